/*
 * Exposes verify::default_rules_text to Python as default_rules. A static ArgSpec parses eight
 * parameters, and convert turns each argument into a field of verify::DefaultRulesArgs. The core
 * then produces JSON text, which is returned as a str. Arguments are converted in parameter order
 * and conversion stops at the first failure, with its Python exception set, so the core is called
 * only with fully converted input. A core error becomes RuntimeError when its code is NotCanonical
 * and ValueError otherwise.
 */
#include "python/default_rules.h"

#include <string>

#include "core/verify/default_rules.h"

namespace quillmar::py {
namespace {

// Every (str key, value) of a dict; `take` converts one value and returns false with an exception
// set when it cannot.
template <class Take>
bool for_each_str_key(PyObject* o, const char* what, const char* expected, Take take) {
  // Checked before for_each_item, which needs a dict; the message names the actual type, e.g.
  // "authors must be a dict from str to str, not list". If the type name cannot be read, that
  // call's error stays set instead.
  if (!PyDict_Check(o)) {
    Ref type_name = Ref::steal(PyType_GetName(Py_TYPE(o)));
    if (type_name) PyErr_Format(PyExc_TypeError, "%s must be %s, not %U", what, expected, type_name.get());
    return false;
  }
  // Built once per call so that key messages read e.g. "authors keys"; key_what outlives the walk,
  // so its c_str stays valid throughout.
  const std::string key_what = std::string(what) + " keys";
  return for_each_item(o, [&](PyObject* key, PyObject* value) {
    auto actor = to_str(key, key_what.c_str());
    // The key is copied into an owned string because take stores it in `out`, which outlives the
    // snapshot holding the key object.
    return actor && take(std::string(*actor), value);
  });
}

// Leaves `out` untouched when the argument is missing or None, so the field keeps its
// DefaultRulesArgs default; a given sequence replaces the field whole.
bool to_str_set(PyObject* o, const char* what, std::vector<std::string>& out) {
  if (absent(o)) return true;
  auto items = to_str_list(o, what);
  if (!items) return false;
  out = std::move(*items);
  return true;
}

// Converts every argument first, so that a wrong type is a TypeError whatever the values hold.
bool convert(std::span<PyObject*> a, verify::DefaultRulesArgs& out) {
  // authors is required, so a[0] is never null here; dict keys are unique, so emplace drops no
  // actor.
  const bool authors_ok = for_each_str_key(a[0], "authors", "a dict from str to str", [&](std::string actor, PyObject* v) {
    auto role = to_str(v, "authors values");
    if (!role) return false;
    out.authors.emplace(std::move(actor), std::string(*role));
    return true;
  });
  if (!authors_ok) return false;
  // None is not treated as absent here: it reaches to_u32 and raises TypeError, because this
  // parameter's default is a number, not None.
  if (a[1] != nullptr) {
    auto n = to_u32(a[1], "max_context");
    if (!n) return false;
    out.max_context = *n;
  }
  // The || stops at the first failure, so reaffirmers is not converted once admins has failed.
  if (!to_str_set(a[2], "admins", out.admins) || !to_str_set(a[3], "reaffirmers", out.reaffirmers)) return false;
  // signed is a flag: only a missing argument keeps the default, and None reaches to_bool, which
  // refuses it.
  if (a[4] != nullptr) {
    auto flag = to_bool(a[4], "signed");
    if (!flag) return false;
    out.require_signatures = *flag;
  }
  // Each author_keys value goes through to_str_list, so a bare str value is refused instead of
  // being split into characters.
  if (!absent(a[5])) {
    const bool keys_ok = for_each_str_key(a[5], "author_keys", "a dict from str to a sequence of str",
                                          [&](std::string actor, PyObject* v) {
                                            auto keys = to_str_list(v, "author_keys values");
                                            if (!keys) return false;
                                            out.author_keys.emplace(std::move(actor), std::move(*keys));
                                            return true;
                                          });
    if (!keys_ok) return false;
  }
  if (!absent(a[6])) {
    auto types = to_str_list(a[6], "summary_types");
    if (!types) return false;
    out.summary_types = std::move(*types);
  }
  return to_str_set(a[7], "signed_kinds", out.signed_kinds);
}

PyObject* default_rules(PyObject*, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    // Static, so the spec is built once and reused by every call. required=1 makes only authors
    // mandatory, and positional=6 makes summary_types and signed_kinds (indices 6 and 7)
    // keyword-only.
    static const ArgSpec spec("default_rules",
                              {"authors", "max_context", "admins", "reaffirmers", "signed", "author_keys",
                               "summary_types", "signed_kinds"},
                              1, 6);
    // One slot per parameter, in the spec's order; parse leaves nullptr for an optional parameter
    // that was not given.
    PyObject* a[8];
    if (!spec.parse(args, kwargs, a)) return nullptr;
    verify::DefaultRulesArgs init;
    if (!convert(a, init)) return nullptr;
    auto text = verify::default_rules_text(init);
    if (!text) {
      // Only serialisation fails as the module's own fault; everything else is the arguments'.
      return raise(text.error().code == ErrorCode::NotCanonical ? ErrorKind::Runtime : ErrorKind::Value,
                   text.error().message);
    }
    return str(*text).release();
  });
}

// The same text stands in quillmar/__init__.pyi, which the tests compare with the module.
constexpr const char kDefaultRulesDoc[] =
    "default_rules(authors, max_context=200, admins=None, reaffirmers=None, signed=False, author_keys=None, *, summary_types=None, signed_kinds=None)\n"
    "--\n"
    "\n"
    "Build a starter verifier-rules JSON string, binding each actor id to a role.\n"
    "\n"
    "The Python counterpart to `quillmar rules init`: it removes the need to\n"
    "hand-author a rules object before opening a [`Writer`].\n"
    "\n"
    "`authors` maps an actor id to one of `user`, `provider`, `system`,\n"
    "`executor` or `verifier` (case-insensitive). The result is a JSON string\n"
    "ready to pass to `Writer`.\n"
    "\n"
    "`admins` lists actors allowed to retract records they did not author (a\n"
    "Retraction is otherwise valid only from the target's own author, and an\n"
    "Executor may never author one). `reaffirmers`, when non-empty, restricts\n"
    "reaffirming selections to the listed actors. Both must also appear in\n"
    "`authors`: an actor with no role binding could never author an accepted\n"
    "record.\n"
    "\n"
    "`max_context` is the declared `max_context_records`. `signed=True` requires\n"
    "signatures on Candidate, Evaluation, Selection, Retraction and Requirement\n"
    "records. `author_keys` pins actors to their Ed25519 public keys (each a\n"
    "verifier key text `name+hash+data` as [`verifier_key`] and `quillmar key\n"
    "generate` give it, or 64 lowercase hex characters; white space around it\n"
    "is ignored): every record a pinned actor authors must be signed with one\n"
    "of them; like `admins`, a pinned actor must also appear in `authors`.\n"
    "\n"

    "Like `quillmar rules init`, the result carries the `quillmar-core-v1`\n"
    "baseline evidence thresholds (Candidate Reported, Evaluation Reported,\n"
    "Selection Inferred - the schema base classes).\n"
    "\n"
    "An agent run's records need these roles: a User or the System grants a\n"
    "Capability, a User gives an Approval, a Provider takes an Action and\n"
    "writes a Response, Plan or Summary, an Executor records a Result (signed,\n"
    "with its key in `author_keys`, for an external action), a User or the\n"
    "System records a Refusal, a Provider or the System records Usage.\n"
    "`summary_types` limits the summary types allowed (all four when None:\n"
    "Procedure, Pattern, Lesson, StateSnapshot); `signed_kinds` names further\n"
    "kinds whose records must be signed, such as `[\"Approval\", \"Result\"]`.\n"
    "\n"
    "Example:\n"
    "\n"
    "    rules = quillmar.default_rules(\n"
    "        {\"agent\": \"provider\", \"evaluator\": \"provider\"},\n"
    "        admins=[\"agent\"],\n"
    "    )\n"
    "    writer = quillmar.Writer(\"./log\", rules)";

// The cast through a plain function pointer lets a three-argument function sit in the PyCFunction
// field; METH_KEYWORDS makes the interpreter pass it the kwargs dict.
PyMethodDef functions[] = {
    {"default_rules", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(default_rules)),
     METH_VARARGS | METH_KEYWORDS, kDefaultRulesDoc},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// PyModule_AddFunctions returns 0, or -1 with an exception set, which matches the convention the
// header declares.
int add_default_rules_function(PyObject* module) { return PyModule_AddFunctions(module, functions); }

}  // namespace quillmar::py
