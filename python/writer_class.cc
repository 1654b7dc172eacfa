#include "python/writer_class.h"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/base/excerpt.h"
#include "core/crypto/digest.h"
#include "core/model/payload.h"
#include "python/log_errors.h"
#include "python/module_state.h"
#include "python/record_class.h"
#include "python/writer_async_docs.h"
#include "python/writer_docs.h"
#include "python/writer_gate.h"
#include "python/writer_run_docs.h"
#include "python/writer_run_kinds.h"
#include "python/writer_state.h"

namespace quillmar::py {

namespace {

// The texts this file raises, each made here only.
std::string unsendable_message() { return "quillmar::Writer is unsendable, but sent to another thread"; }
constexpr std::string_view kAlreadyBorrowed = "Already borrowed";
constexpr std::string_view kAlreadyMutablyBorrowed = "Already mutably borrowed";
constexpr std::string_view kDoesNotVerify = "the existing log does not verify under these rules";
constexpr std::string_view kClosed = "this Writer is closed";
std::string unclosed_message(const std::filesystem::path& dir) {
  return "unclosed Writer on the log directory " + quillmar::quote(std::string_view(dir.native())) +
         "; close it, or use it in a with block";
}
std::string cannot_open_message(std::string_view why) { return "cannot open log: " + std::string(why); }
std::string unregistered_signer_message(std::string_view actor) {
  return "signer " + quote(actor) + " is not registered in the rules' author_roles";
}
std::string signer_hex_message(std::string_view actor) {
  return "signer for " + quote(actor) + ": expected 64 hex characters or 32 bytes";
}
std::string signer_bytes_message(std::string_view actor) {
  return "signer for " + quote(actor) + ": expected exactly 32 bytes";
}
std::string signer_type_message(std::string_view actor) {
  return "signer for " + quote(actor) + ": expected a hex string or bytes";
}

WriterState* state_ptr(PyObject* self) { return &value_of<WriterState>(self); }

// Whether `verdict` is a Verdict record that accepts its subject.
bool verdict_accepts(const model::Record& verdict) {
  if (verdict.kind != model::RecordKind::Verdict) return false;
  const auto& d = verdict.data;
  const std::string_view text(reinterpret_cast<const char*>(d.data()), d.size());
  auto data = model::read_payload_as<model::VerdictData>(text);
  return data && data->result == model::VerdictResult::Accept;
}

// ---- construction ------------------------------------------------------------------------------

using Signers = std::map<std::string, crypto::SigningKey, std::less<>>;

bool is_lower_hex64(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The 32-byte seed of one signer's key, or empty with ValueError set.
std::optional<std::vector<uint8_t>> signer_seed(std::string_view actor, PyObject* key) {
  if (PyUnicode_Check(key)) {
    // Surrounding whitespace is a copy-and-paste accident, not part of the key.
    Ref stripped = Ref::steal(PyObject_CallMethod(key, "strip", nullptr));
    if (!stripped) return std::nullopt;
    auto text = to_str(stripped.get(), "signer key");
    if (!text) return std::nullopt;
    if (!is_lower_hex64(*text)) return raise(ErrorKind::Value, signer_hex_message(actor)), std::nullopt;
    std::vector<uint8_t> seed(32);
    for (size_t i = 0; i < 32; ++i) {
      auto nibble = [](char c) { return static_cast<uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
      seed[i] = static_cast<uint8_t>(nibble((*text)[2 * i]) << 4 | nibble((*text)[2 * i + 1]));
    }
    return seed;
  }
  if (PyBytes_Check(key)) {
    auto bytes = to_bytes(key, "signer key");
    if (!bytes) return std::nullopt;
    if (bytes->size() != 32) return raise(ErrorKind::Value, signer_bytes_message(actor)), std::nullopt;
    return std::vector<uint8_t>(bytes->begin(), bytes->end());
  }
  raise(ErrorKind::Value, signer_type_message(actor));
  return std::nullopt;
}

// The signing keys of a `signers` dict, taken in ascending order of actor id so that the first
// offending actor is the same whatever order the dict was built in.
std::optional<Signers> read_signers(PyObject* signers, const verify::VerifierRules& rules) {
  std::vector<std::pair<std::string, PyObject*>> entries;  // values borrowed from the dict
  Ref items = Ref::steal(PyDict_Items(signers));
  if (!items) return std::nullopt;
  const Py_ssize_t count = PyList_Size(items.get());
  for (Py_ssize_t k = 0; k < count; ++k) {
    PyObject* item = PyList_GetItem(items.get(), k);  // borrowed (actor, key) tuple
    auto actor = to_str(PyTuple_GetItem(item, 0), "signers key");
    if (!actor) return std::nullopt;
    entries.emplace_back(std::string(*actor), PyTuple_GetItem(item, 1));
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Signers keys;
  for (const auto& [actor, key] : entries) {
    if (!rules.role_of(actor)) return raise(ErrorKind::Value, unregistered_signer_message(actor)), std::nullopt;
    auto seed = signer_seed(actor, key);
    if (!seed) return std::nullopt;
    auto signing_key = crypto::SigningKey::from_seed(*seed);
    std::fill(seed->begin(), seed->end(), 0);
    if (!signing_key) return raise(ErrorKind::Runtime, "cannot derive a signing key"), std::nullopt;
    keys.emplace(actor, std::move(*signing_key));
  }
  return keys;
}

PyObject* writer_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    static const ArgSpec spec("Writer", {"log_dir", "rules", "signers", "max_log_bytes", "shared"}, 2, 3);
    PyObject* arg[5];
    if (!spec.parse(args, kwargs, arg)) return nullptr;
    auto log_dir = to_str(arg[0], "log_dir");
    if (!log_dir) return nullptr;
    auto rules_text = to_str(arg[1], "rules");
    if (!rules_text) return nullptr;
    if (!absent(arg[2]) && !PyDict_Check(arg[2])) {
      Ref type_name = Ref::steal(PyType_GetName(Py_TYPE(arg[2])));
      if (type_name) PyErr_Format(PyExc_TypeError, "signers must be a dict or None, not %U", type_name.get());
      return nullptr;
    }

    uint64_t max_log_bytes = log::DEFAULT_MAX_LOG_BYTES;
    if (arg[3] != nullptr) {
      auto given = to_u64(arg[3], "max_log_bytes");
      if (!given) return nullptr;
      max_log_bytes = *given;
    }
    bool shared = false;
    if (arg[4] != nullptr) {
      auto given = to_bool(arg[4], "shared");
      if (!given) return nullptr;
      shared = *given;
    }

    auto rules = verify::parse_rules(*rules_text);
    if (!rules) return raise(ErrorKind::Value, verify::invalid_rules_message(rules.error().message));
    Signers signers;
    if (!absent(arg[2])) {
      auto read = read_signers(arg[2], *rules);
      if (!read) return nullptr;
      signers = std::move(*read);
    }

    const std::filesystem::path dir{std::string(*log_dir)};
    std::optional<Result<log::LogWriter>> opened;
    {
      // Opening replays the whole log: other threads need not wait for it.
      WithoutInterpreterLock unlocked;
      opened.emplace(log::LogWriter::open(dir, *rules, max_log_bytes));
    }
    if (!*opened) return raise_log_error(type, opened->error(), cannot_open_message(opened->error().message));
    log::LogWriter& log = **opened;
    auto state = log.initial_state(*rules);
    // Leaving this scope drops the log writer, which releases the directory.
    if (!state) return raise(ErrorKind::Value, kDoesNotVerify);

    return make_instance(type, WriterState(PyThread_get_thread_ident(), ::getpid(), std::move(log), std::move(*rules),
                                           std::move(*state), std::move(signers), shared))
        .release();
  });
}

// ---- members -----------------------------------------------------------------------------------

PyObject* get_head(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    auto access = WriterAccess::shared(self);
    if (!access) return nullptr;
    return hex((*access)->log->head()).release();
  });
}

PyObject* get_records(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    auto access = WriterAccess::shared(self);
    if (!access) return nullptr;
    PyObject* module = PyType_GetModule(Py_TYPE(self));
    if (module == nullptr) return nullptr;
    const auto records = (*access)->log->records();
    std::vector<Ref> items;
    items.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
      // The log was verified when it was opened and each commit judged: a subject its Verdict
      // accepted passed the signature check. A rejected one may not have reached it.
      const bool accepted = records[i].kind != model::RecordKind::Verdict && i + 1 < records.size() &&
                            verdict_accepts(records[i + 1]);
      const SignatureCheck check = accepted ? SignatureCheck::Verified : SignatureCheck::NotVerified;
      items.push_back(new_record(module, records[i], check));
      if (!items.back()) return nullptr;
    }
    return list(std::move(items)).release();
  });
}

Py_ssize_t writer_len(PyObject* self) {
  return guard([&]() -> Py_ssize_t {
    auto access = WriterAccess::shared(self);
    if (!access) return -1;
    return static_cast<Py_ssize_t>((*access)->log->size());
  });
}

PyObject* writer_repr(PyObject* self) {
  return guard([&]() -> PyObject* {
    auto access = WriterAccess::shared(self);
    if (!access) return nullptr;
    return str("Writer(records=" + std::to_string((*access)->log->size()) + ")").release();
  });
}

// Releases the directory lock and the record file now; later calls raise. Closing a closed Writer
// does nothing. In a forked child it gives back the child's copies of the handles only: the lock
// belongs to the opener's handles, which the parent still holds.
PyObject* writer_close(PyObject* self, PyObject*) {
  return guard([&]() -> PyObject* {
    WriterState* state = state_ptr(self);
    if (!state->shared && state->thread != PyThread_get_thread_ident()) {
      return raise(ErrorKind::Runtime, unsendable_message());
    }
    // A shared Writer closes once the calls of other threads have returned. A forked child has no
    // such calls, and must not wait for a turn its parent's threads may have held when it forked.
    std::optional<WriterTurn> turn;
    if (state->process == ::getpid()) turn.emplace(*state);
    // A call of this Writer is running (this is a callback inside it): its log cannot go under it.
    if (state->borrows != 0) return raise(ErrorKind::Runtime, kAlreadyBorrowed);
    // Commits other threads wait for are made durable first: each of them was judged. Meanwhile
    // another thread may have closed the Writer.
    if (turn && state->log && state->log->batch_depth() == 0) drain(*state);
    if (!state->log) Py_RETURN_NONE;
    state->queries.reset();
    // An open batch's commits go with the log, never written; its end then finds the Writer closed.
    state->batches.clear();
    state->log.reset();
    Py_RETURN_NONE;
  });
}

PyObject* writer_enter(PyObject* self, PyObject*) {
  return guard([&]() -> PyObject* {
    auto access = WriterAccess::shared(self);
    if (!access) return nullptr;
    return Py_NewRef(self);
  });
}

// Closes the Writer at the end of a with block, however the block ends, whatever other references
// to it remain. An exception from the block goes on.
PyObject* writer_exit(PyObject* self, PyObject* args) {
  PyObject *exc_type = nullptr, *exc_value = nullptr, *traceback = nullptr;
  if (!PyArg_ParseTuple(args, "OOO:__exit__", &exc_type, &exc_value, &traceback)) return nullptr;
  return writer_close(self, nullptr);
}

// A Writer that goes while still open releases the directory all the same, and says so: the lock
// was held for as long as the garbage collector took to get to it.
void writer_dealloc(PyObject* self) {
  WriterState& state = value_of<WriterState>(self);
  if (state.log && state.process == ::getpid()) {
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    const std::string message = unclosed_message(state.log->dir());
    // Without this object as the warning's source: it is being destroyed, and must not be kept.
    if (PyErr_WarnEx(PyExc_ResourceWarning, message.c_str(), 1) < 0) {
      Ref where = str_lossy(message);
      PyErr_WriteUnraisable(where.get());
    }
    PyErr_Restore(type, value, traceback);
  }
  destroy_instance<WriterState>(self);
}

PyGetSetDef writer_getters[] = {
    {"head", get_head, nullptr, writer_docs::kHeadDoc, nullptr},
    {"records", get_records, nullptr, writer_docs::kRecordsDoc, nullptr},
    {"head_hash", writer_get_head_hash, nullptr, writer_docs::kHeadHashDoc, nullptr},
    {"aio", writer_get_aio, nullptr, writer_docs::kAioDoc, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

template <PyObject* (*F)(PyObject*, PyObject*, PyObject*)>
constexpr PyCFunction method() {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(F));
}

PyMethodDef writer_methods[] = {
    {"request", method<writer_request>(), METH_VARARGS | METH_KEYWORDS, writer_docs::kRequestDoc},
    {"requirement", method<writer_requirement>(), METH_VARARGS | METH_KEYWORDS, writer_docs::kRequirementDoc},
    {"candidate", method<writer_candidate>(), METH_VARARGS | METH_KEYWORDS, writer_docs::kCandidateDoc},
    {"evaluate", method<writer_evaluate>(), METH_VARARGS | METH_KEYWORDS, writer_docs::kEvaluateDoc},
    {"select", method<writer_select>(), METH_VARARGS | METH_KEYWORDS, writer_docs::kSelectDoc},
    {"retract", method<writer_retract>(), METH_VARARGS | METH_KEYWORDS, writer_docs::kRetractDoc},
    {"capability", method<writer_capability>(), METH_VARARGS | METH_KEYWORDS, writer_docs::kCapabilityDoc},
    {"approval", method<writer_approval>(), METH_VARARGS | METH_KEYWORDS, writer_docs::kApprovalDoc},
    {"action", method<writer_action>(), METH_VARARGS | METH_KEYWORDS, writer_docs::kActionDoc},
    {"result", method<writer_result>(), METH_VARARGS | METH_KEYWORDS, writer_docs::kResultDoc},
    {"response", method<writer_response>(), METH_VARARGS | METH_KEYWORDS, writer_docs::kResponseDoc},
    {"plan", method<writer_plan>(), METH_VARARGS | METH_KEYWORDS, writer_docs::kPlanDoc},
    {"usage", method<writer_usage>(), METH_VARARGS | METH_KEYWORDS, writer_docs::kUsageDoc},
    {"refusal", method<writer_refusal>(), METH_VARARGS | METH_KEYWORDS, writer_docs::kRefusalDoc},
    {"summary", method<writer_summary>(), METH_VARARGS | METH_KEYWORDS, writer_docs::kSummaryDoc},
    {"tool_call", method<writer_tool_call>(), METH_VARARGS | METH_KEYWORDS, writer_docs::kToolCallDoc},
    {"run", method<writer_run>(), METH_VARARGS | METH_KEYWORDS, writer_docs::kRunDoc},
    {"tool", method<writer_tool>(), METH_VARARGS | METH_KEYWORDS, writer_docs::kToolDoc},
    {"batch", writer_batch, METH_NOARGS, writer_docs::kBatchDoc},
    {"receipt", method<writer_receipt>(), METH_VARARGS | METH_KEYWORDS, writer_docs::kReceiptDoc},
    {"descent", method<writer_descent>(), METH_VARARGS | METH_KEYWORDS, writer_docs::kDescentDoc},
    {"descendants", method<writer_descendants>(), METH_VARARGS | METH_KEYWORDS, writer_docs::kDescendantsDoc},
    {"siblings", method<writer_siblings>(), METH_VARARGS | METH_KEYWORDS, writer_docs::kSiblingsDoc},
    {"frontier", method<writer_frontier>(), METH_VARARGS | METH_KEYWORDS, writer_docs::kFrontierDoc},
    {"standing", method<writer_standing>(), METH_VARARGS | METH_KEYWORDS, writer_docs::kStandingDoc},
    {"evidence", method<writer_evidence>(), METH_VARARGS | METH_KEYWORDS, writer_docs::kEvidenceDoc},
    {"selected", method<writer_selected>(), METH_VARARGS | METH_KEYWORDS, writer_docs::kSelectedDoc},
    {"checkpoint", method<writer_checkpoint>(), METH_VARARGS | METH_KEYWORDS, writer_docs::kCheckpointDoc},
    {"close", writer_close, METH_NOARGS, writer_docs::kCloseDoc},
    {"__enter__", writer_enter, METH_NOARGS, writer_docs::kEnterDoc},
    {"__exit__", writer_exit, METH_VARARGS, writer_docs::kExitDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot writer_slots[] = {
    {Py_tp_doc, const_cast<char*>(writer_docs::kWriterDoc)},
    {Py_tp_new, reinterpret_cast<void*>(writer_new)},
    {Py_tp_getset, writer_getters},
    {Py_tp_methods, writer_methods},
    {Py_tp_repr, reinterpret_cast<void*>(writer_repr)},
    {Py_sq_length, reinterpret_cast<void*>(writer_len)},
    {Py_tp_dealloc, reinterpret_cast<void*>(writer_dealloc)},
    {0, nullptr},
};

const PyType_Spec writer_spec = {
    .name = "quillmar.Writer",
    .basicsize = static_cast<int>(sizeof(Instance<WriterState>)),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT,
    .slots = writer_slots,
};

}  // namespace

// ---- the gate ----------------------------------------------------------------------------------

namespace {

// The checks before any borrow: the process, the thread (an unshared Writer), then, in the
// caller's turn, that the Writer is open. Takes the turn on success only.
bool usable(WriterState& state) {
  if (const int64_t here = ::getpid(); here != state.process) {
    // A child forked with the Writer: the log's single writer is the parent's.
    return raise(ErrorKind::Runtime, log::LogError::wrong_process(state.process, here).message), false;
  }
  if (!state.shared && state.thread != PyThread_get_thread_ident()) {
    return raise(ErrorKind::Runtime, unsendable_message()), false;
  }
  take_turn(state);
  if (!state.log) {
    give_turn(state);
    return raise(ErrorKind::Runtime, kClosed), false;
  }
  return true;
}

}  // namespace

void take_turn(WriterState& state) {
  const unsigned long here = PyThread_get_thread_ident();
  if (state.turn_holder != here) {
    if (!state.turn->try_lock()) {
      // The holder may be waiting for the interpreter lock: never wait for the turn holding it.
      WithoutInterpreterLock unlocked;
      state.turn->lock();
    }
    state.turn_holder = here;
  }
  ++state.turn_depth;
}

void give_turn(WriterState& state) {
  if (--state.turn_depth > 0) return;
  state.turn_holder = 0;
  state.turn->unlock();
}

namespace {

// Runs `wait` (given the turn's lock) without the interpreter lock, the turn free for others while
// it waits; the calling thread's hold on the turn is put back as it was.
template <class Wait>
void without_turn(WriterState& w, Wait wait) {
  const unsigned long holder = w.turn_holder;
  const int depth = w.turn_depth;
  const int borrows = w.borrows;
  w.turn_holder = 0;
  w.turn_depth = 0;
  w.borrows = 0;
  {
    WithoutInterpreterLock unlocked;
    std::unique_lock<std::mutex> lock(*w.turn, std::adopt_lock);
    wait(lock);
    lock.release();
  }
  w.turn_holder = holder;
  w.turn_depth = depth;
  w.borrows = borrows;
}

// A group may be written unless a batch is open: the batch's end writes what is staged.
auto can_lead(WriterState& w) {
  return [&w] { return w.log->batch_depth() == 0; };
}

}  // namespace

Status wait_durable(WriterState& w, log::GroupCommit::Ticket ticket) {
  Status waited;
  without_turn(w, [&](std::unique_lock<std::mutex>& lock) {
    waited = w.group->wait(ticket, *w.log, w.state, lock, can_lead(w));
  });
  return waited;
}

void drain(WriterState& w) {
  if (!w.group->pending() && !w.group->writing()) return;
  without_turn(w, [&](std::unique_lock<std::mutex>& lock) { w.group->drain(*w.log, w.state, lock, can_lead(w)); });
}

std::optional<WriterAccess> WriterAccess::shared(PyObject* self) {
  WriterState* state = state_ptr(self);
  if (!usable(*state)) return std::nullopt;
  if (state->borrows < 0) {
    give_turn(*state);
    return raise(ErrorKind::Runtime, kAlreadyMutablyBorrowed), std::nullopt;
  }
  ++state->borrows;
  // What a call reads is the log on disk: commits of other threads still on their way are waited
  // for first (by the outermost call only: a nested one reads what its caller reads).
  if (state->turn_depth == 1 && state->log->batch_depth() == 0) drain(*state);
  return WriterAccess(state);
}

std::optional<WriterAccess> WriterAccess::peek(PyObject* self) {
  WriterState* state = state_ptr(self);
  if (!usable(*state)) return std::nullopt;
  if (state->borrows < 0) {
    give_turn(*state);
    return raise(ErrorKind::Runtime, kAlreadyMutablyBorrowed), std::nullopt;
  }
  ++state->borrows;
  return WriterAccess(state);
}

std::optional<WriterAccess> WriterAccess::exclusive(PyObject* self) {
  WriterState* state = state_ptr(self);
  if (!usable(*state)) return std::nullopt;
  if (state->borrows != 0) {
    give_turn(*state);
    return raise(ErrorKind::Runtime, kAlreadyBorrowed), std::nullopt;
  }
  state->borrows = -1;
  return WriterAccess(state);
}

WriterAccess::~WriterAccess() {
  if (state_ == nullptr) return;
  if (state_->borrows < 0) {
    state_->borrows = 0;
  } else {
    --state_->borrows;
  }
  give_turn(*state_);
}

int add_writer_class(PyObject* module) {
  Ref type = make_class(module, writer_spec);
  if (!type) return -1;
  if (PyModule_AddType(module, reinterpret_cast<PyTypeObject*>(type.get())) < 0) return -1;
  ModuleState& state = state_of(module);
  PyObject* previous = state.writer_type;
  state.writer_type = type.release();
  Py_XDECREF(previous);
  return 0;
}

}  // namespace quillmar::py
