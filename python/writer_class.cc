#include "python/writer_class.h"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/base/excerpt.h"
#include "core/crypto/digest.h"
#include "core/crypto/key_text.h"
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
constexpr std::string_view kBatchInAnotherTask =
    "a batch of this Writer is open in another task of this thread; commit from that task, or after its batch "
    "ends";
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
std::string signer_text_message(std::string_view actor, std::string_view why) {
  return "signer for " + quote(actor) + ": " + std::string(why);
}
std::string unpinned_signer_message(std::string_view actor, std::string_view key_id) {
  return "signer for " + quote(actor) + ": its public key " + std::string(key_id) +
         " is not among the keys the rules pin for " + quote(actor) + " (author_keys); its records would be rejected";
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

// One signer's key: a signer key text or 64 lowercase hex digits of its seed (a str), or the 32 bytes
// of its seed (or a key file's bytes); empty with ValueError set.
std::optional<crypto::SigningKey> signer_key(std::string_view actor, PyObject* key) {
  const bool is_bytes = PyBytes_Check(key);
  if (!is_bytes && !PyUnicode_Check(key)) return raise(ErrorKind::Value, signer_type_message(actor)), std::nullopt;
  auto data = is_bytes ? to_bytes(key, "signer key") : to_str(key, "signer key").transform([](std::string_view t) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(t.data()), t.size());
  });
  if (!data) return std::nullopt;
  auto signing = crypto::signing_key_from(*data, is_bytes);
  if (signing) return std::move(*signing);
  switch (signing.error().kind) {
    case crypto::SigningKeyRefusal::Kind::NotHex: return raise(ErrorKind::Value, signer_hex_message(actor)), std::nullopt;
    case crypto::SigningKeyRefusal::Kind::NotThirtyTwo:
      return raise(ErrorKind::Value, signer_bytes_message(actor)), std::nullopt;
    case crypto::SigningKeyRefusal::Kind::SignerText: break;
  }
  return raise(ErrorKind::Value, signer_text_message(actor, signing.error().why)), std::nullopt;
}

// A signer must sign with a key the rules pin for its actor, when they pin any: otherwise its
// first record would be committed, rejected, for good.
bool signer_pinned(std::string_view actor, const crypto::SigningKey& key, const verify::VerifierRules& rules) {
  auto pinned = rules.author_keys.find(actor);
  if (pinned == rules.author_keys.end() || pinned->second.empty() || pinned->second.contains(key.public_key())) {
    return true;
  }
  raise(ErrorKind::Value, unpinned_signer_message(actor, key.key_id()));
  return false;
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
    auto signing_key = signer_key(actor, key);
    if (!signing_key || !signer_pinned(actor, *signing_key, rules)) return std::nullopt;
    keys.emplace(actor, std::move(*signing_key));
  }
  return keys;
}

PyObject* writer_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    static const ArgSpec spec("Writer", {"log_dir", "rules", "signers", "max_log_bytes", "shared"}, 2, 3);
    PyObject* arg[5];
    if (!spec.parse(args, kwargs, arg)) return nullptr;
    auto log_dir = to_path(arg[0], "log_dir");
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

    const std::filesystem::path dir{std::move(*log_dir)};
    std::optional<Result<log::LogWriter>> opened;
    {
      // Opening replays the whole log: other threads need not wait for it.
      WithoutInterpreterLock unlocked;
      opened.emplace(log::LogWriter::open(dir, *rules, max_log_bytes));
    }
    if (!*opened) {
      return raise_open_error(type, opened->error(), cannot_open_message(opened->error().message), dir, *rules,
                              max_log_bytes);
    }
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
    state->batch_thread = 0;
    state->batch_task = Ref();
    state->abandoned_from = 0;
    state->log.reset();
    // Calls of other threads waiting for a batch to end find the Writer closed.
    state->group->notify();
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

namespace {

enum class Borrow { Shared, Peek, Exclusive, BatchEnd };

std::optional<WriterAccess> borrow(WriterState* state, Borrow kind, WriterAccess (*make)(WriterState*)) {
  if (!usable(*state)) return std::nullopt;
  const bool outermost = state->turn_depth == 1;
  if (outermost && kind != Borrow::BatchEnd && !state->batches.empty() &&
      !clear_of_foreign_batch(*state, kind != Borrow::Exclusive)) {
    give_turn(*state);
    return std::nullopt;
  }
  if (kind == Borrow::Exclusive || kind == Borrow::BatchEnd) {
    if (state->borrows != 0) {
      give_turn(*state);
      return raise(ErrorKind::Runtime, kAlreadyBorrowed), std::nullopt;
    }
    state->borrows = -1;
    return make(state);
  }
  if (state->borrows < 0) {
    give_turn(*state);
    return raise(ErrorKind::Runtime, kAlreadyMutablyBorrowed), std::nullopt;
  }
  ++state->borrows;
  // What a call reads is the log on disk: commits of other threads still on their way are waited
  // for first (by the outermost call only: a nested one reads what its caller reads).
  if (kind == Borrow::Shared && outermost && state->log->batch_depth() == 0) drain(*state);
  return make(state);
}

}  // namespace

Ref current_task() {
  PyObject* modules = PyImport_GetModuleDict();                  // borrowed
  PyObject* asyncio = PyDict_GetItemString(modules, "asyncio");  // borrowed; absent: no task
  if (asyncio == nullptr) return Ref::borrow(Py_None);
  Ref loop = Ref::steal(PyObject_CallMethod(asyncio, "_get_running_loop", nullptr));
  if (!loop) return {};
  if (loop.get() == Py_None) return loop;
  return Ref::steal(PyObject_CallMethod(asyncio, "current_task", "O", loop.get()));
}

bool clear_of_foreign_batch(WriterState& w, bool reading) {
  const unsigned long here = PyThread_get_thread_ident();
  if (here == w.batch_thread) {
    if (reading) return true;
    Ref task = current_task();
    if (!task) return false;
    if (task.get() == w.batch_task.get()) return true;
    return raise(ErrorKind::Runtime, kBatchInAnotherTask), false;
  }
  // Another thread's batch: its records are not durable, and not this call's to join or read.
  without_turn(w, [&](std::unique_lock<std::mutex>& lock) {
    w.group->wait_until(lock, [&w] { return !w.log || w.log->batch_depth() == 0; });
  });
  if (!w.log) return raise(ErrorKind::Runtime, kClosed), false;
  return true;
}

std::optional<WriterAccess> WriterAccess::shared(PyObject* self) {
  return borrow(state_ptr(self), Borrow::Shared, [](WriterState* s) { return WriterAccess(s); });
}

std::optional<WriterAccess> WriterAccess::peek(PyObject* self) {
  return borrow(state_ptr(self), Borrow::Peek, [](WriterState* s) { return WriterAccess(s); });
}

std::optional<WriterAccess> WriterAccess::exclusive(PyObject* self) {
  return borrow(state_ptr(self), Borrow::Exclusive, [](WriterState* s) { return WriterAccess(s); });
}

std::optional<WriterAccess> WriterAccess::for_batch_end(PyObject* self) {
  return borrow(state_ptr(self), Borrow::BatchEnd, [](WriterState* s) { return WriterAccess(s); });
}

WriterAccess::~WriterAccess() {
  if (state_ == nullptr) return;
  if (state_->borrows < 0) {
    state_->borrows = 0;
  } else {
    --state_->borrows;
  }
  // A Batch dropped during this call: taken back now that nothing of the Writer is lent out.
  if (state_->borrows == 0 && state_->abandoned_from != 0 && state_->log) {
    const size_t depth = state_->abandoned_from;
    state_->abandoned_from = 0;
    if (depth <= state_->batches.size()) discard_from(*state_, depth);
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
