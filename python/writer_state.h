// What a quillmar.Writer holds, and the gate every call on it passes: the process check, the
// thread check (or, for a shared Writer, its turn at the Writer's mutex), then a borrow of the state
// for the length of the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/anchor/log_hashes.h"
#include "core/crypto/ed25519.h"
#include "core/log/group_commit.h"
#include "core/log/log_writer.h"
#include "core/log/tracked_state.h"
#include "core/queries/query_context.h"
#include "core/verify/rules.h"
#include "python/binding.h"

namespace quillmar::py {

struct WriterState {
  WriterState(unsigned long thread, int64_t process, log::LogWriter log, verify::VerifierRules rules,
              log::TrackedState state, std::map<std::string, crypto::SigningKey, std::less<>> signers, bool shared)
      : thread(thread), process(process), log(std::move(log)), rules(std::move(rules)), state(std::move(state)),
        signers(std::move(signers)), shared(shared), turn(std::make_unique<std::mutex>()),
        group(std::make_unique<log::GroupCommit>()) {}

  unsigned long thread;  // the creating thread: the only one that may use an unshared Writer
  int64_t process;       // the creating process: a forked child may not use it
  // The open log; empty once the Writer is closed, which released the directory lock and the file.
  std::optional<log::LogWriter> log;
  verify::VerifierRules rules;
  log::TrackedState state;  // always the state of `log` as it stands: only commits advance it
  std::map<std::string, crypto::SigningKey, std::less<>> signers;
  // The marks of the open batches (Writer.batch), outermost first.
  std::vector<log::LogWriter::BatchMark> batches;
  // The context the open batches belong to: the thread, and the asyncio task (None outside one)
  // that entered the outermost. Commits from any other context never join them: another thread's
  // wait for the batches to end, another task's are refused.
  unsigned long batch_thread = 0;
  Ref batch_task;
  // Set when a Batch was dropped while a call of this Writer ran on its thread: the batches from
  // this depth on are taken back when that call ends. 0: none.
  size_t abandoned_from = 0;
  // Positive: that many shared borrows are running; -1: one exclusive borrow is.
  int borrows = 0;
  // A shared Writer (Writer(..., shared=True)) serves every thread of its process. Every call takes
  // `turn` (waiting for it without the interpreter lock) and holds it until it returns, except
  // while it waits for its commit to be durable; a call re-entering from the thread that holds it
  // meets the borrow checks. An unshared Writer's turn is contended only by the threads that make
  // its awaited commits durable. `turn_holder`, `turn_depth` and `borrows` change only under the
  // interpreter lock and with the turn held.
  bool shared = false;
  std::unique_ptr<std::mutex> turn;
  // The commits staged and waiting to be durable; its waits are made with `turn` held.
  std::unique_ptr<log::GroupCommit> group;
  unsigned long turn_holder = 0;  // the thread whose call holds `turn`; 0 for none
  int turn_depth = 0;             // how many calls of that thread are inside
  // The last query context and the log length it was built at: records are only ever appended,
  // so an unchanged length means unchanged records.
  std::optional<queries::QueryContext> queries;
  size_t queries_built_at = 0;
  // The Merkle hashes and the head hash of the log's record ids, kept as records arrive.
  anchor::LogHashes hashes;
};

// Brings `w.hashes` to the log as it stands: appends the ids of new records, and forgets those a
// discarded batch took back. Called after every commit and every batch's end, so that records taken
// back and others appended in their place are never mistaken for the old ones; and before the
// hashes are read (a Writer opened on a long log follows it there, once).
void keep_hashes(WriterState& w);

// A borrow of a Writer's state for one call. Taken after the process, thread and open checks; a
// call that re-enters the same Writer (a callback run while converting an argument, say) and needs
// what is already lent out is refused with RuntimeError. Recording calls borrow exclusively, all
// others shared. Every borrow holds an open log.
class WriterAccess {
 public:
  // Empty with an exception set when the call comes from another process or thread, the Writer is
  // closed, or the state is lent.
  static std::optional<WriterAccess> shared(PyObject* self);
  // A shared borrow that does not wait for other threads' commits to be durable: for a look at
  // what does not change with the log (the rules, the signers, the open batches).
  static std::optional<WriterAccess> peek(PyObject* self);
  static std::optional<WriterAccess> exclusive(PyObject* self);
  // An exclusive borrow for a batch's own end, which passes no check of the batch's context.
  static std::optional<WriterAccess> for_batch_end(PyObject* self);

  WriterAccess(WriterAccess&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  WriterAccess(const WriterAccess&) = delete;
  WriterAccess& operator=(WriterAccess&&) = delete;
  ~WriterAccess();

  WriterState& operator*() const { return *state_; }
  WriterState* operator->() const { return state_; }

 private:
  explicit WriterAccess(WriterState* state) : state_(state) {}
  WriterState* state_;
};

// The methods of the class, each defined beside its kind: recording (writer_recording.cc), the
// receipt and the queries (writer_queries.cc), the head hash and checkpoints (writer_anchor.cc).
PyObject* writer_request(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* writer_requirement(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* writer_candidate(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* writer_evaluate(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* writer_select(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* writer_retract(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* writer_receipt(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* writer_descent(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* writer_descendants(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* writer_siblings(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* writer_frontier(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* writer_standing(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* writer_evidence(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* writer_selected(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* writer_checkpoint(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* writer_get_head_hash(PyObject* self, void*);
PyObject* writer_batch(PyObject* self, PyObject* args);
PyObject* writer_get_aio(PyObject* self, void*);

// A shared Writer's turn for the calling thread, waited for without the interpreter lock; for an
// unshared Writer, nothing. Re-entrant on the holding thread. Used by the gate and by calls that
// manage the Writer's life (close, a batch's end) and pass no borrow checks of their own.
void take_turn(WriterState& state);
void give_turn(WriterState& state);
class WriterTurn {
 public:
  explicit WriterTurn(WriterState& state) : state_(state) { take_turn(state_); }
  WriterTurn(const WriterTurn&) = delete;
  WriterTurn& operator=(const WriterTurn&) = delete;
  ~WriterTurn() { give_turn(state_); }

 private:
  WriterState& state_;
};

// With the calling thread's turn held: waits, without the interpreter lock and with the turn given
// up meanwhile, until the commit of `ticket` is durable, leading the writing of groups as needed.
// Returns with the turn held again, as it was.
[[nodiscard]] Status wait_durable(WriterState& w, log::GroupCommit::Ticket ticket);
// The same until nothing staged outside a batch is waiting: before anything is appended or read as
// the log on disk.
void drain(WriterState& w);

// The asyncio task running on this thread, or None (also when asyncio was never imported).
Ref current_task();
// With the turn held and a borrow about to be taken: whether the call may go on with the open
// batches as they are. A call of their own context may; one from another thread waits (the turn
// given up meanwhile) until they end; one from another task of their thread is refused (it would
// wait for itself), with RuntimeError. `reading` calls of the batch's thread are let through.
bool clear_of_foreign_batch(WriterState& w, bool reading);

// Takes back the open batches from `depth` (1: the outermost) on, as a batch that raised.
void discard_from(WriterState& w, size_t depth);

// Raises RuntimeError for `what` (a receipt, a checkpoint) asked for while a batch is open: it would
// hand records over as committed that are not durable yet. Returns nullptr.
std::nullptr_t refuse_in_batch(std::string_view what);

}  // namespace quillmar::py
