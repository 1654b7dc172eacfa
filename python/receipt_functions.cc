/*
 * Provides the module-level functions read and validate. Each parses its arguments, checks that
 * data is bytes, and then parses or replays the receipt with the interpreter lock released. read
 * wraps the parsed receipt in a Receipt object and raises ValueError for bytes it cannot parse.
 * validate first reads the profile and requirement arguments, then returns a Report for any
 * receipt, together with the requirements the report leaves unmet.
 */
#include "python/receipt_functions.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/anchor/requirements.h"
#include "core/json/json_reader.h"
#include "core/receipt/receipt.h"
#include "core/validation/validate.h"
#include "python/receipt_class.h"
#include "python/report_class.h"
#include "python/requirement_arguments.h"

namespace quillmar::py {

namespace {

// One message serves two cases: an argument that is neither a str nor a sequence, and a sequence
// holding a non-str item.
constexpr std::string_view kRequireProfileMessage = "require_profile must be a profile id (str) or a list of ids";

// The requested profile ids: none, one str, or a sequence of str. Anything else is refused with
// ValueError, a str that cannot be encoded with the UnicodeEncodeError (a ValueError too).
std::optional<std::vector<std::string>> requested_profiles(PyObject* o) {
  // When no argument is given, the result is an empty list, so no profile is requested.
  std::vector<std::string> ids;
  if (absent(o)) return ids;
  // A str is tested before the sequence branch because a str is itself a sequence. Without this
  // order, "ab" would be read as the two ids "a" and "b".
  if (PyUnicode_Check(o)) {
    auto id = to_str(o, "require_profile");
    if (!id) return std::nullopt;
    ids.emplace_back(*id);
    return ids;
  }
  // bytes and bytearray are sequences, but they are refused here by type. Otherwise an empty b""
  // would pass as an empty list of ids, since its items are never inspected.
  if (PyBytes_Check(o) || PyByteArray_Check(o) || !PySequence_Check(o)) {
    raise(ErrorKind::Value, kRequireProfileMessage);
    return std::nullopt;
  }
  const Py_ssize_t size = PySequence_Size(o);
  // A negative size means PySequence_Size has already set an exception, which is passed on
  // unchanged.
  if (size < 0) return std::nullopt;
  for (Py_ssize_t k = 0; k < size; ++k) {
    Ref item = Ref::steal(PySequence_GetItem(o, k));
    if (!item) return std::nullopt;
    // The whole argument is refused at the first non-str item. For example, ["a", 1] raises
    // ValueError at index 1, and no partial list is returned.
    if (!PyUnicode_Check(item.get())) {
      raise(ErrorKind::Value, kRequireProfileMessage);
      return std::nullopt;
    }
    auto id = to_str(item.get(), "require_profile");
    if (!id) return std::nullopt;
    ids.emplace_back(*id);
  }
  return ids;
}

// Because PyModule_AddFunctions registers the function, `module` is the module object. new_receipt
// uses it to find the Receipt class in that module's state.
PyObject* read(PyObject* module, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    static const ArgSpec spec("read", {"data"}, 1);
    PyObject* data_arg = nullptr;
    if (!spec.parse(args, kwargs, std::span<PyObject*>(&data_arg, 1))) return nullptr;
    auto data = to_bytes(data_arg, "data");
    if (!data) return nullptr;
    // The bytes object cannot change and is held by the call's arguments: parsed while other
    // threads run.
    const std::string_view bytes(reinterpret_cast<const char*>(data->data()), data->size());
    // Declared outside the unlocked block so that the result outlives it and is used only after
    // the interpreter lock is held again.
    std::optional<Result<receipt::Receipt>> read;
    {
      WithoutInterpreterLock unlocked;
      read.emplace(json::padding_on_last_page(bytes) ? receipt::read_receipt(json::PaddedText{bytes})
                                                     : receipt::read_receipt(bytes));
    }
    auto& parsed = *read;
    // A parse failure becomes ValueError. Its text is built from the reader's message by
    // not_parseable_message.
    if (!parsed) return raise(ErrorKind::Value, receipt::not_parseable_message(parsed.error().message));
    return new_receipt(module, std::move(*parsed)).release();
  });
}

// arg[0] is data and arg[1] is require_profile. arg[2] through arg[9] are the requirement
// keywords, in the order of the spec's names.
PyObject* validate(PyObject* module, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    static const ArgSpec spec("validate",
                              {"data", "require_profile", "rules_hash", "head", "checkpoint", "log_key",
                               "witness_keys", "witnesses", "origin", "policy"},
                              1, 2);
    // Zero-initialised, so any argument the caller leaves out stays nullptr.
    PyObject* arg[10] = {};
    if (!spec.parse(args, kwargs, arg)) return nullptr;
    auto data = to_bytes(arg[0], "data");
    if (!data) return nullptr;
    // The profile and requirement arguments are checked before any replay. A malformed one raises,
    // whereas a bad receipt only gives an invalid Report.
    auto requested = requested_profiles(arg[1]);
    if (!requested) return nullptr;
    CallerRequirements requirements;
    if (!requirements.read(RequirementArgs{.rules_hash = arg[2],
                                           .head = arg[3],
                                           .checkpoint = arg[4],
                                           .log_key = arg[5],
                                           .witness_keys = arg[6],
                                           .witnesses = arg[7],
                                           .origin = arg[8],
                                           .policy = arg[9]})) {
      return nullptr;
    }

    // The bytes object cannot change and is held by the call's arguments, so it may be read while
    // other threads run. In place when the padding the reader reads ahead into falls on the last
    // page of the bytes; otherwise copied into the reader's own padded buffer, kept for the thread's
    // next receipt. A receipt over the size limit is refused from its length.
    const std::string_view bytes(reinterpret_cast<const char*>(data->data()), data->size());
    // Collects both the report and the requirements it leaves unmet, which new_report turns into
    // one Report object.
    CheckedReport checked;
    {
      WithoutInterpreterLock unlocked;
      // The record ids are kept only when a checkpoint needs them.
      std::vector<Digest32> ids;
      // With nullptr the validator does not collect record ids. `ids` then stays empty but is
      // still passed to unmet_requirements.
      std::vector<Digest32>* ids_out = requirements.needs_ids() ? &ids : nullptr;
      checked.report = json::padding_on_last_page(bytes)
                           ? validation::validate_receipt(json::PaddedText{bytes}, receipt::ReceiptLimits{}, *requested,
                                                       ids_out)
                           : validation::validate_receipt(bytes, receipt::ReceiptLimits{}, *requested, ids_out);
      // The unmet requirements are worked out in the same unlocked block, from the finished report
      // and the requirements read earlier. status itself is not changed.
      checked.unmet = anchor::unmet_requirements(checked.report, ids, requirements.requirements());
    }
    // The Report class comes from this module's state, in the same way as read's Receipt.
    return new_report(module, std::move(checked)).release();
  });
}

// Each docstring opens with a signature line followed by "--", which Python takes as the
// function's text signature.
PyMethodDef receipt_functions[] = {
    {"validate", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(validate)), METH_VARARGS | METH_KEYWORDS,
     "validate(data, require_profile=None, *, rules_hash=None, head=None, checkpoint=None, log_key=None, "
     "witness_keys=None, witnesses=0, origin=None, policy=None)\n--\n\n"
     "Validate a receipt offline and return a [`Report`]. This performs the same\n"
     "replay the `quillmar validate` CLI does: ids, chain, every verdict\n"
     "re-derived, evidence, taint, and the standing section. `data` must be\n"
     "`bytes` (a `bytearray`, `memoryview` or `str` raises `TypeError`). It never\n"
     "raises for an invalid receipt - an unparseable or failing receipt returns\n"
     "a `Report` with `status == \"invalid\"` and `problem` or `reason` set.\n"
     "\n"
     "`require_profile` is None, one profile id (e.g. `\"quillmar-core-v1\"`) or a\n"
     "list of ids. The requested profiles are evaluated on top of the verdict and\n"
     "reported in `Report.profiles` after the declared ones, in request order; an\n"
     "unknown id is reported with status `\"Unknown\"`, never raised. Any other\n"
     "value raises `ValueError`.\n"
     "\n"
     "The keyword arguments set requirements, which `Report.requirements_met`\n"
     "and `Report.unmet` answer without changing `status`: every declared or\n"
     "requested profile must be met; `rules_hash` and `head` (64 lowercase hex\n"
     "characters) pin the report's hashes; `checkpoint` (a signed checkpoint\n"
     "note, str or bytes) must be signed by `log_key` (a verifier key text),\n"
     "name `origin` (by default the log key's name), carry the cosignatures of\n"
     "at least `witnesses` of `witness_keys`, and have the root of the\n"
     "receipt's first records. Witness keys may be of type 0x04 (timestamped\n"
     "cosignatures) or plain Ed25519 keys. `policy` (a trust policy's text:\n"
     "log, witness, group and quorum lines) replaces `log_key`, `witness_keys`\n"
     "and `witnesses`: the note must be signed by the policy's log named by its\n"
     "origin and cosigned as its quorum says. A malformed hash, key, policy or\n"
     "origin, a `witnesses` count above `len(witness_keys)`, a checkpoint\n"
     "without `log_key` or `policy`, `policy` with keys, and key arguments\n"
     "without a checkpoint raise `ValueError`."},
    {"read", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(read)), METH_VARARGS | METH_KEYWORDS,
     "read(data)\n--\n\n"
     "Parse a receipt for inspection. `data` must be `bytes` (else `TypeError`);\n"
     "raises `ValueError` if the bytes are not a parseable receipt. Reading does\n"
     "not verify - use [`validate`] for the decision."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Each function is bound with this module as its first argument. That is how read and validate
// reach the module's state.
int add_receipt_functions(PyObject* module) { return PyModule_AddFunctions(module, receipt_functions); }

}  // namespace quillmar::py
