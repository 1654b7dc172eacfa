// What a quillmar.Writer holds, and the gate every call on it passes: the thread check, then a
// borrow of the state for the length of the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/anchor/log_hashes.h"
#include "core/crypto/ed25519.h"
#include "core/log/log_writer.h"
#include "core/log/tracked_state.h"
#include "core/queries/query_context.h"
#include "core/verify/rules.h"
#include "python/binding.h"

namespace quillmar::py {

struct WriterState {
  WriterState(unsigned long thread, int64_t process, log::LogWriter log, verify::VerifierRules rules,
              log::TrackedState state, std::map<std::string, crypto::SigningKey, std::less<>> signers)
      : thread(thread), process(process), log(std::move(log)), rules(std::move(rules)), state(std::move(state)),
        signers(std::move(signers)) {}

  unsigned long thread;  // the creating thread: the only one that may use the Writer
  int64_t process;       // the creating process: a forked child may not use it
  // The open log; empty once the Writer is closed, which released the directory lock and the file.
  std::optional<log::LogWriter> log;
  verify::VerifierRules rules;
  log::TrackedState state;  // always the state of `log` as it stands: only commits advance it
  std::map<std::string, crypto::SigningKey, std::less<>> signers;
  // The marks of the open batches (Writer.batch), outermost first.
  std::vector<log::LogWriter::BatchMark> batches;
  // Positive: that many shared borrows are running; -1: one exclusive borrow is.
  int borrows = 0;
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
  static std::optional<WriterAccess> exclusive(PyObject* self);

  WriterAccess(WriterAccess&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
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

// Raises RuntimeError for `what` (a receipt, a checkpoint) asked for while a batch is open: it would
// hand records over as committed that are not durable yet. Returns nullptr.
std::nullptr_t refuse_in_batch(std::string_view what);

}  // namespace quillmar::py
