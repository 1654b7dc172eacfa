/*
 * Provides generate_key and verifier_key to Python as thin wrappers over anchor::generate_key and
 * anchor::NoteSigner::parse. Each function parses one argument with a static ArgSpec and returns a
 * str. Core failures become ValueError, except an Io failure while generating a key, which becomes
 * RuntimeError.
 */
#include "python/key_functions.h"

#include <sodium.h>

#include <string>
#include <string_view>

#include "core/anchor/note.h"

namespace quillmar::py {
namespace {

PyObject* generate_key(PyObject*, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    // One required parameter, which may be passed by position or as name=.
    static const ArgSpec spec("generate_key", {"name"}, 1);
    PyObject* arg = nullptr;
    // A one-element span over a single local serves as the output array.
    if (!spec.parse(args, kwargs, std::span<PyObject*>(&arg, 1))) return nullptr;
    auto name = to_str(arg, "name");
    if (!name) return nullptr;
    auto key = anchor::generate_key(*name);
    // An Io error is not the caller's fault and becomes RuntimeError; any other error concerns the
    // name and becomes ValueError.
    if (!key) return raise(key.error().code == ErrorCode::Io ? ErrorKind::Runtime : ErrorKind::Value, key.error().message);
    Ref text = str(key->signer);
    // Zeroes the C++ copy of the secret once the Python str holds its own copy, before key is
    // destroyed; the str's memory is not wiped.
    sodium_memzero(key->signer.data(), key->signer.size());
    return text.release();
  });
}

PyObject* verifier_key(PyObject*, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    static const ArgSpec spec("verifier_key", {"signer"}, 1);
    PyObject* arg = nullptr;
    if (!spec.parse(args, kwargs, std::span<PyObject*>(&arg, 1))) return nullptr;
    std::string_view text;
    // Bytes are taken as a key file's contents; anything else goes through to_str, so a wrong type
    // raises TypeError naming signer.
    if (PyBytes_Check(arg)) {
      auto bytes = to_bytes(arg, "signer");
      if (!bytes) return nullptr;
      // The view points into the bytes object, which the caller's argument tuple keeps alive for
      // the rest of this call.
      text = std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    } else {
      auto s = to_str(arg, "signer");
      if (!s) return nullptr;
      text = *s;
    }
    auto signer = anchor::NoteSigner::parse(text);
    // Every parse failure becomes ValueError carrying the core's message, which is all the caller
    // sees of what went wrong.
    if (!signer) return raise(ErrorKind::Value, signer.error().message);
    return str(signer->verifier_text()).release();
  });
}

// The same texts stand in quillmar.pyi, which the tests compare with the module.
constexpr const char kGenerateKeyDoc[] =
    "generate_key(name)\n"
    "--\n"
    "\n"
    "Make a new Ed25519 key named `name` and return its signer key text,\n"
    "`PRIVATE+KEY+name+hash+data`, as `quillmar key generate` writes it.\n"
    "\n"
    "The text is the secret: it signs records (`Writer(signers={actor: text})`)\n"
    "and checkpoints (`Writer.checkpoint(text)`). Keep it where only its owner\n"
    "can read it. [`verifier_key`] gives the public half, which the rules pin\n"
    "(`default_rules(author_keys={actor: [verifier]})`) and checkers take.\n"
    "\n"
    "`name` (a log's origin, a witness's or an actor's name) must not be empty\n"
    "and may hold no '+', no white space, no control character and no invisible\n"
    "format or bidirectional character (else `ValueError`).";

// A signature line, then "--" and a blank line: CPython takes the first part as the text signature
// and the rest as __doc__.
constexpr const char kVerifierKeyDoc[] =
    "verifier_key(signer)\n"
    "--\n"
    "\n"
    "Return the verifier key text `name+hash+data` of a signer key text, as\n"
    "`quillmar key verifier` prints it.\n"
    "\n"
    "`signer` is the signer key text (a str, or the bytes of a key file);\n"
    "white space around it is ignored. Anything else raises `ValueError`,\n"
    "whose message never shows any part of what was given.";

// The cast through void(*)() lets three-argument functions sit in PyCFunction fields;
// METH_KEYWORDS makes the interpreter pass them the kwargs dict.
PyMethodDef functions[] = {
    {"generate_key", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(generate_key)),
     METH_VARARGS | METH_KEYWORDS, kGenerateKeyDoc},
    {"verifier_key", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(verifier_key)),
     METH_VARARGS | METH_KEYWORDS, kVerifierKeyDoc},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Returns 0, or -1 with an exception set, as PyModule_AddFunctions reports.
int add_key_functions(PyObject* module) { return PyModule_AddFunctions(module, functions); }

}  // namespace quillmar::py
