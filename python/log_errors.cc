#include "python/log_errors.h"

#include <optional>
#include <string>
#include <vector>

#include "core/crypto/digest.h"
#include "core/json/enum_names.h"
#include "core/log/log_snapshot.h"
#include "core/model/record.h"
#include "core/verify/replay.h"

#include "python/module_state.h"

namespace quillmar::py {

namespace {

struct ErrorClass {
  const char* name;  // dotted, as the exception shows it
  const char* attribute;
  const char* doc;
  PyObject* ModuleState::*slot;
  PyObject* ModuleState::*parent = nullptr;  // a class made before it; RuntimeError when none
  bool value_error = false;                   // a ValueError as well
};

// The same texts stand in quillmar/__init__.pyi, which the tests compare with the module.
const ErrorClass kClasses[] = {
    {"quillmar.LogLockedError", "LogLockedError",
     "The log directory is locked by another writer, in this process or another.",
     &ModuleState::log_locked_error},
    {"quillmar.WriterPoisonedError", "WriterPoisonedError",
     "A commit of this writer entered its durable phase and did not finish: the\n"
     "writer refuses every further commit. Close it and open the log again, which\n"
     "repairs it.",
     &ModuleState::writer_poisoned_error},
    {"quillmar.LogCorruptError", "LogCorruptError",
     "The log's records contradict themselves: a frame that is not a record, a\n"
     "length prefix damaged before the end of the file, or records that do not\n"
     "replay under the rules given. The log is left as it is.",
     &ModuleState::log_corrupt_error},
    {"quillmar.LogRulesMismatchError", "LogRulesMismatchError",
     "The log's records are intact (each id is its record's hash, the times run\n"
     "1, 2, 3, ...) but do not replay under the rules given to `Writer`: the rules\n"
     "differ from those the log was written under (or its records were rewritten\n"
     "whole). The message names the first record that fails and why. A\n"
     "`LogCorruptError`, as this failure was before it had a class of its own,\n"
     "and a `ValueError`, as a log that does not verify under the rules given.",
     &ModuleState::log_rules_mismatch_error, &ModuleState::log_corrupt_error, true},
    {"quillmar.LogFullError", "LogFullError",
     "The log has reached its size limit (`max_log_bytes`) or used up its logical\n"
     "times: it accepts no further commits.",
     &ModuleState::log_full_error},
};

PyObject* ModuleState::*slot_for(const Error& error) {
  if (const std::optional<log::LogErrorKind> kind = error.log_kind()) {
    switch (*kind) {
      case log::LogErrorKind::Locked:
        return &ModuleState::log_locked_error;
      case log::LogErrorKind::Poisoned:
        return &ModuleState::writer_poisoned_error;
      case log::LogErrorKind::LogTooLarge:
      case log::LogErrorKind::TimeExhausted:
        return &ModuleState::log_full_error;
      default:
        break;
    }
  }
  // A failure of the log or of a layer under it (a stored record that does not decode, records
  // that do not replay): the code says whether the stored log contradicts itself.
  if (log::is_corruption(error)) return &ModuleState::log_corrupt_error;
  return nullptr;
}

// The first record of an intact log that does not replay under `rules`: where the rules part
// from those the log was written under.
struct RulesMismatch {
  uint64_t time = 0;
  Digest32 id{};
  std::optional<ReasonCode> reason;
};

// Whether a log that failed replay at open failed for its rules: its frames all hold records, each
// record's id is the hash of its content and the times count up from 1, so the bytes are as they
// were written; and replay under `rules` stops at a record. Nothing when the record file does not
// read now, or its records do not hold together: that is damage, not a question of rules.
std::optional<RulesMismatch> rules_mismatch(const std::filesystem::path& dir, const verify::VerifierRules& rules,
                                            uint64_t max_log_bytes) {
  auto snapshot = log::read_log_snapshot(log::posix_file_system(), dir, max_log_bytes);
  if (!snapshot) return std::nullopt;
  const std::vector<model::Record>& records = snapshot->records;
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].time != i + 1) return std::nullopt;
    const auto id = model::record_id(records[i]);
    if (!id || *id != records[i].id) return std::nullopt;
  }
  const verify::ReplayOutcome outcome = verify::replay(records, rules);
  if (!outcome.failed || outcome.checked_records >= records.size()) return std::nullopt;
  const model::Record& first = records[outcome.checked_records];
  return RulesMismatch{first.time, first.id, outcome.reason};
}

std::string rules_mismatch_message(std::string_view message, const RulesMismatch& m) {
  return std::string(message) +
         "; the records are intact, so the rules differ from those the log was written under (or its records "
         "were rewritten whole): the first record that does not replay is at time " +
         std::to_string(m.time) + ", id " + crypto::to_lower_hex(m.id) +
         (m.reason ? ", " + std::string(json::name(*m.reason)) : std::string());
}

}  // namespace

std::nullptr_t raise_open_error(PyTypeObject* type, const Error& error, std::string_view message,
                                const std::filesystem::path& dir, const verify::VerifierRules& rules,
                                uint64_t max_log_bytes) {
  if (error.log_kind() == log::LogErrorKind::ReplayFailed) {
    std::optional<RulesMismatch> mismatch;
    {
      WithoutInterpreterLock unlocked;  // reads and replays the whole log once more
      mismatch = rules_mismatch(dir, rules, max_log_bytes);
    }
    PyObject* module = mismatch ? PyType_GetModule(type) : nullptr;
    if (module != nullptr && state_of(module).log_rules_mismatch_error != nullptr) {
      Ref text = str_lossy(rules_mismatch_message(message, *mismatch));
      if (text) PyErr_SetObject(state_of(module).log_rules_mismatch_error, text.get());
      return nullptr;
    }
    PyErr_Clear();
  }
  return raise_log_error(type, error, message);
}

int add_log_error_classes(PyObject* module) {
  ModuleState& state = state_of(module);
  for (const ErrorClass& c : kClasses) {
    PyObject* parent = c.parent ? state.*c.parent : PyExc_RuntimeError;
    Ref bases = Ref::steal(c.value_error ? PyTuple_Pack(2, parent, PyExc_ValueError) : PyTuple_Pack(1, parent));
    if (!bases) return -1;
    Ref cls = Ref::steal(PyErr_NewExceptionWithDoc(c.name, c.doc, bases.get(), nullptr));
    if (!cls) return -1;
    if (PyModule_AddObjectRef(module, c.attribute, cls.get()) < 0) return -1;
    PyObject* previous = state.*c.slot;
    state.*c.slot = cls.release();
    Py_XDECREF(previous);
  }
  return 0;
}

std::nullptr_t raise_log_error(PyTypeObject* type, const Error& error, std::string_view message) {
  PyObject* ModuleState::*slot = slot_for(error);
  PyObject* module = slot ? PyType_GetModule(type) : nullptr;
  PyObject* cls = module ? state_of(module).*slot : nullptr;
  if (cls == nullptr) {
    PyErr_Clear();  // no module to ask: the cause is lost, the text and the base class are not
    return raise(ErrorKind::Runtime, message);
  }
  Ref text = str_lossy(message);
  if (text) PyErr_SetObject(cls, text.get());
  return nullptr;
}

}  // namespace quillmar::py
