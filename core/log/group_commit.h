// Group commit: many callers' commits made durable together. A caller stages its commit with the
// writer's mutex held (judging is serial, and the log's order is the order of judgement), then
// waits here until its records are durable. While one group is being written, the commits staged
// meanwhile wait; when it is done, one of their callers leads the next group, which holds all of
// them: one intent, their frames in order, one flush. The mutex is free while a group is written,
// so staging, judging and reading go on meanwhile.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "core/log/log_error.h"
#include "core/log/log_writer.h"
#include "core/log/tracked_state.h"

namespace quillmar::log {

class GroupCommit {
 public:
  // A staged commit's place in the queue.
  struct Ticket {
    uint64_t sequence = 0;
  };

  // With `lock` held on the owner's mutex, right after `LogWriter::stage`: the commit's ticket.
  Ticket enqueue() { return Ticket{++staged_}; }

  // With `lock` held: waits until the ticket's commit is durable, leading the writing of a group
  // whenever none is being written. Returns with `lock` held; it is released while waiting and
  // while writing. `can_lead` tells whether a group may be written now (it may not while a batch
  // is open, whose end writes what is staged); `state` is the writer's state, taken back with the
  // commits of a group that could not be written. The error is the group's own failure for every
  // commit of the group and every commit staged behind it.
  template <class CanLead>
  [[nodiscard]] Status wait(Ticket ticket, LogWriter& log, TrackedState& state, std::unique_lock<std::mutex>& lock,
                            CanLead can_lead) {
    for (;;) {
      if (auto done = settled(ticket)) return *done;
      if (!writing_ && can_lead()) {
        lead(log, state, lock);
      } else {
        changed_.wait(lock);
      }
    }
  }

  // With `lock` held: how the ticket's commit ended, when it has (durable, or failed with its
  // group), without waiting.
  std::optional<Status> settled(Ticket ticket) const {
    if (ticket.sequence <= durable_) return Status{};
    if (failure_ && ticket.sequence <= failure_->last) return Status(std::unexpected(failure_->error));
    return std::nullopt;
  }

  // With `lock` held: waits until every commit staged so far is durable (or has failed).
  template <class CanLead>
  void drain(LogWriter& log, TrackedState& state, std::unique_lock<std::mutex>& lock, CanLead can_lead) {
    (void)wait(Ticket{staged_}, log, state, lock, can_lead);
    while (writing_) changed_.wait(lock);
  }

  // Whether commits are staged that are neither durable nor failed.
  bool pending() const { return staged_ > durable_ && !(failure_ && failure_->last >= staged_); }
  // Whether a group is being written now (its frames are out of the writer's hands).
  bool writing() const { return writing_; }
  // Wakes every waiter, for a change they may be waiting for (a batch ended).
  void notify() { changed_.notify_all(); }
  // With `lock` held: waits until `ready()` holds, woken by `notify` (and by every group written).
  template <class Ready>
  void wait_until(std::unique_lock<std::mutex>& lock, Ready ready) {
    changed_.wait(lock, ready);
  }
  // How many groups have been written, and how many commits they held.
  uint64_t groups() const { return groups_; }

 private:
  void lead(LogWriter& log, TrackedState& state, std::unique_lock<std::mutex>& lock) {
    const uint64_t last = staged_;
    auto group = log.take_group();
    if (!group) {
      failure_ = Failure{last, group.error()};
      changed_.notify_all();
      return;
    }
    writing_ = true;
    bool reached_file = false;
    lock.unlock();
    Status written = log.write_group(*group, reached_file);
    lock.lock();
    writing_ = false;
    Status finished = log.finish_group(*group, written, reached_file, state);
    if (finished) {
      durable_ = last;
      ++groups_;
    } else {
      // Commits staged while this group was written were judged behind it: they fail with it.
      failure_ = Failure{staged_, finished.error()};
    }
    changed_.notify_all();
  }

  struct Failure {
    uint64_t last;  // every ticket up to this one failed
    Error error;
  };
  std::condition_variable changed_;
  uint64_t staged_ = 0;   // the last ticket handed out
  uint64_t durable_ = 0;  // every ticket up to this one is durable
  bool writing_ = false;
  std::optional<Failure> failure_;
  uint64_t groups_ = 0;
};

}  // namespace quillmar::log
