// Recording without blocking an event loop: a recording call made under `DeferDurability` is judged
// and staged at once, in the caller's turn, and returns a pending commit instead of waiting for the
// disk; `awaitable_commit` turns that into an awaitable whose durable wait runs on a thread of the
// running loop's executor, the interpreter lock released. Commits awaited concurrently, from tasks
// or threads, are made durable as one group.
#pragma once

#include "core/log/group_commit.h"
#include "core/log/log_writer.h"
#include "python/binding.h"

namespace quillmar::py {

// While one lives on a thread, recording calls of that thread (outside a batch) return a pending
// commit rather than wait for their records to be durable.
class DeferDurability {
 public:
  DeferDurability() : previous_(active_) { active_ = true; }
  DeferDurability(const DeferDurability&) = delete;
  DeferDurability& operator=(const DeferDurability&) = delete;
  ~DeferDurability() { active_ = previous_; }
  static bool active() { return active_; }

 private:
  static thread_local bool active_;
  bool previous_;
};

// A pending commit of the Writer `writer` (new reference), or nullptr with an exception set.
PyObject* new_pending_commit(PyObject* writer, log::GroupCommit::Ticket ticket, const log::CommitOutcome& outcome);

// An awaitable of what a recording call returned: for a pending commit, a coroutine that waits off
// the loop's thread and gives the Commit (passed through `then` when it is not None); for a Commit
// (made inside a batch, already taken), an awaitable already complete with it (or `then`'s value).
// Steals `result`; nullptr with an exception set.
PyObject* awaitable_commit(PyObject* module, PyObject* result, PyObject* then);

}  // namespace quillmar::py
