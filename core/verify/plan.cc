// Plans: the tasks an agent run means to carry out for an open Request, in plan order.
#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/verify/judging.h"

namespace quillmar::verify {
namespace {

using model::PlanStatus;
using model::ReasonCode;
using model::TaskStatus;

using TaskIds = std::unordered_map<std::string_view, size_t>;

// Task ids are unique and every task names only tasks of the plan.
bool tasks_well_formed(const model::PlanData& d, TaskIds& ids) {
  // A plan with no tasks is not well formed.
  if (d.tasks.empty()) return false;
  for (size_t i = 0; i < d.tasks.size(); ++i) {
    // A repeated task id makes emplace fail. The string_view keys point into d's task ids, so ids
    // must not outlive d, and acyclic reuses the map.
    if (!ids.emplace(d.tasks[i].id, i).second) return false;
  }
  // Both depends_on and inputs_from may name only tasks of this plan; an unknown id fails the
  // plan.
  const auto known = [&](const std::string& id) { return ids.contains(id); };
  return std::all_of(d.tasks.begin(), d.tasks.end(), [&](const model::PlanTask& t) {
    return std::all_of(t.depends_on.begin(), t.depends_on.end(), known) &&
           std::all_of(t.inputs_from.begin(), t.inputs_from.end(), known);
  });
}

// A finished task's result is an accepted Result of this thread and space, answering an Action
// for the plan's request.
bool result_fits(const Judging& j, const model::PlanData& d, const model::PlanTask& t) {
  // A result id on a task that is neither Done nor Failed rejects the plan.
  if (t.status != TaskStatus::Done && t.status != TaskStatus::Failed) return false;
  const model::Record* result = j.accepted_of_kind(*t.result_record_id, RecordKind::Result);
  if (result == nullptr || !j.same_thread_and_space(*result)) return false;
  const auto* r = j.read<model::ResultData>(result->id);
  // The Result's action must resolve and read as an Action whose request is this plan's request.
  if (r == nullptr || j.find(r->action_id) == nullptr) return false;
  const auto* action = j.read<model::ActionData>(r->action_id);
  return action != nullptr && action->request_id == d.request_id;
}

// Kahn's algorithm: every task can be ordered after those it depends on.
bool acyclic(const model::PlanData& d, const TaskIds& ids) {
  // waiting counts each task's unmet dependencies and unblocks lists the tasks that depend on it.
  // If A depends on B and B on A, both wait on 1, nothing is ready, and ordered stays 0 against 2
  // tasks.
  std::vector<size_t> waiting(d.tasks.size(), 0);
  std::vector<std::vector<size_t>> unblocks(d.tasks.size());
  for (size_t i = 0; i < d.tasks.size(); ++i) {
    for (const std::string& dep : d.tasks[i].depends_on) {
      // A dependency listed twice is counted twice and unblocks its dependent twice, so the counts
      // still reach zero.
      ++waiting[i];
      unblocks[ids.at(dep)].push_back(i);
    }
  }
  std::vector<size_t> ready;
  for (size_t i = 0; i < waiting.size(); ++i) {
    if (waiting[i] == 0) ready.push_back(i);
  }
  size_t ordered = 0;
  while (!ready.empty()) {
    const size_t i = ready.back();
    ready.pop_back();
    ++ordered;
    for (size_t next : unblocks[i]) {
      if (--waiting[next] == 0) ready.push_back(next);
    }
  }
  return ordered == d.tasks.size();
}

// Running needs some Pending or Running task, and Completed needs every task Done. Abandoned needs
// none Pending or Running and at least one Failed or Skipped, so tasks Done and Skipped pass as
// Abandoned but fail as Completed.
bool status_consistent(const model::PlanData& d) {
  const auto any = [&](std::initializer_list<TaskStatus> statuses) {
    return std::any_of(d.tasks.begin(), d.tasks.end(), [&](const model::PlanTask& t) {
      return std::find(statuses.begin(), statuses.end(), t.status) != statuses.end();
    });
  };
  switch (d.status) {
    case PlanStatus::Running: return any({TaskStatus::Pending, TaskStatus::Running});
    case PlanStatus::Completed:
      return std::all_of(d.tasks.begin(), d.tasks.end(), [](const model::PlanTask& t) { return t.status == TaskStatus::Done; });
    case PlanStatus::Abandoned:
      return !any({TaskStatus::Pending, TaskStatus::Running}) && any({TaskStatus::Failed, TaskStatus::Skipped});
  }
  return false;
}

}  // namespace

Judgement check_plan(const Judging& j, const model::PlanData& d) {
  const auto causes = j.refs_of(RefType::Cause);
  // There must be exactly one Cause ref, it must name request_id, and that request must still be
  // active.
  if (causes.size() != 1 || causes.front().target != d.request_id || !j.state.active_requests.contains(d.request_id)) {
    return ReasonCode::RequestMissing;
  }
  const model::Record* request = j.find(d.request_id);
  if (request == nullptr || !j.same_thread_and_space(*request)) return ReasonCode::RequestMissing;
  TaskIds ids;
  if (!tasks_well_formed(d, ids)) return ReasonCode::InvalidPayload;
  for (const model::PlanTask& t : d.tasks) {
    // Only tasks that name a result are checked against it; a task without one passes this loop
    // whatever its status.
    if (t.result_record_id && !result_fits(j, d, t)) return ReasonCode::InvalidPayload;
  }
  if (!acyclic(d, ids) || !status_consistent(d)) return ReasonCode::InvalidPayload;
  return kAccepted;
}

void apply_plan(DerivedState& s, const model::Record& r, const model::PlanData& d) {
  // A Running plan becomes the request's active plan, replacing any earlier entry. Any other
  // status removes the request's entry.
  if (const auto replaced = replace_target(r)) s.replaced_records.insert(*replaced);
  if (d.status == PlanStatus::Running) {
    s.active_plans[d.request_id] = r.id;
  } else {
    s.active_plans.erase(d.request_id);
  }
}

}  // namespace quillmar::verify
