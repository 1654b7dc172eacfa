// `plan`: the tasks a Provider means to carry out for an open Request, in plan order. Every
// check of the tasks is decided here, with a message naming the task: what the tasks are, how
// they depend on each other, the results they record and how their statuses fit the plan's.
// Whether the request is still open is the verifier's to judge.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/builders/run_builders.h"
#include "core/builders/run_support.h"

#include "core/model/record_id_argument.h"

namespace quillmar::builders {
namespace {

using model::PlanStatus;
using model::TaskStatus;

std::string task_named(size_t index) { return "plan task " + std::to_string(index); }

// One task from its arguments, its own fields checked.
Result<model::PlanTask> plan_task(size_t index, const PlanTaskArgs& a) {
  const std::string named = task_named(index);
  if (a.unknown_key) return malformed(named + " has unknown key " + json::quoted(*a.unknown_key));
  const std::pair<std::string_view, bool> required[] = {
      {"id", a.id.has_value()},
      {"description", a.description.has_value()},
      {"kind", a.kind.has_value()},
      {"done_when", a.done_when.has_value()},
  };
  for (const auto& [key, given] : required) {
    if (!given) return malformed(named + " requires " + std::string(key));
  }
  if (a.id->empty() || a.description->empty()) return refuse(named + ": id and description must be non-empty");
  // Each named value is checked with the task named in front of the message.
  const auto in_task = [&](const Error& e) { return fail(e.code, named + ": " + e.message); };
  model::PlanTask t;
  auto kind = enum_argument<model::TaskKind>("kind", *a.kind);
  if (!kind) return in_task(kind.error());
  auto done_when = enum_argument<model::DoneWhen>("done_when", *a.done_when);
  if (!done_when) return in_task(done_when.error());
  auto status = enum_argument<TaskStatus>("status", a.status.value_or("pending"));
  if (!status) return in_task(status.error());
  auto on_failure = enum_argument<model::OnFailure>("on_failure", a.on_failure.value_or("abort"));
  if (!on_failure) return in_task(on_failure.error());
  if (a.result_record_id) {
    auto id = model::parse_record_id_argument(*a.result_record_id);
    if (!id) return in_task(id.error());
    t.result_record_id = *id;
  }
  t.id = std::string(*a.id);
  t.description = std::string(*a.description);
  t.kind = *kind;
  if (a.tool_hint) t.tool_hint = std::string(*a.tool_hint);
  t.inputs_from.assign(a.inputs_from.begin(), a.inputs_from.end());
  if (a.produces) t.produces = std::string(*a.produces);
  t.done_when = *done_when;
  t.status = *status;
  t.depends_on.assign(a.depends_on.begin(), a.depends_on.end());
  t.on_failure = *on_failure;
  return t;
}

// Task ids are unique, and every task names only tasks of the plan.
Status tasks_linked(const std::vector<model::PlanTask>& tasks, std::map<std::string_view, size_t>& ids) {
  for (size_t i = 0; i < tasks.size(); ++i) {
    if (!ids.emplace(tasks[i].id, i).second) {
      return refuse("plan task id " + json::quoted(tasks[i].id) + " appears more than once");
    }
  }
  for (const model::PlanTask& t : tasks) {
    for (const std::string& dep : t.depends_on) {
      if (!ids.contains(dep)) {
        return refuse("plan task " + json::quoted(t.id) + " depends on " + json::quoted(dep) +
                      ", which is not a task of the plan");
      }
    }
    for (const std::string& input : t.inputs_from) {
      if (!ids.contains(input)) {
        return refuse("plan task " + json::quoted(t.id) + " reads inputs from " + json::quoted(input) +
                      ", which is not a task of the plan");
      }
    }
  }
  return {};
}

// A finished task's result: an accepted Result of this log answering an action for the request.
Status result_recorded(const LogView& log, const Digest32& request, const model::PlanTask& t) {
  const std::string named = "plan task " + json::quoted(t.id);
  if (t.status != TaskStatus::Done && t.status != TaskStatus::Failed) {
    return refuse(named + " has a result_record_id, so its status must be done or failed");
  }
  const std::string result_text = crypto::to_lower_hex(*t.result_record_id);
  const model::Record* result = accepted_record(log, *t.result_record_id, model::RecordKind::Result);
  const auto r = result ? payload_of<model::ResultData>(*result) : std::nullopt;
  if (!r) return refuse(named + ": result_record_id " + result_text + " is not an accepted Result in this log");
  const model::Record* action = log.log.find(r->action_id);
  const auto a = action ? payload_of<model::ActionData>(*action) : std::nullopt;
  if (!a || a->request_id != request) {
    return refuse(named + ": result " + result_text + " answers no action of the plan's request");
  }
  return {};
}

// Kahn's order of the tasks after those they depend on. A task left unordered waits for one of
// its dependencies that is also left: following those from the first such task in plan order
// comes round to a cycle, which the message spells out.
Status acyclic(const std::vector<model::PlanTask>& tasks, const std::map<std::string_view, size_t>& ids) {
  std::vector<size_t> waiting(tasks.size(), 0);
  std::vector<std::vector<size_t>> unblocks(tasks.size());
  for (size_t i = 0; i < tasks.size(); ++i) {
    for (const std::string& dep : tasks[i].depends_on) {
      ++waiting[i];
      unblocks[ids.at(dep)].push_back(i);
    }
  }
  std::vector<size_t> ready;
  for (size_t i = 0; i < tasks.size(); ++i) {
    if (waiting[i] == 0) ready.push_back(i);
  }
  while (!ready.empty()) {
    const size_t i = ready.back();
    ready.pop_back();
    for (size_t next : unblocks[i]) {
      if (--waiting[next] == 0) ready.push_back(next);
    }
  }
  const auto left = std::find_if(waiting.begin(), waiting.end(), [](size_t n) { return n != 0; });
  if (left == waiting.end()) return {};
  std::vector<size_t> path{static_cast<size_t>(left - waiting.begin())};
  while (true) {
    const model::PlanTask& t = tasks[path.back()];
    const auto dep = std::find_if(t.depends_on.begin(), t.depends_on.end(),
                                  [&](const std::string& d) { return waiting[ids.at(d)] != 0; });
    const size_t next = ids.at(*dep);
    if (const auto seen = std::find(path.begin(), path.end(), next); seen != path.end()) {
      std::string cycle;
      for (auto it = seen; it != path.end(); ++it) cycle += json::quoted(tasks[*it].id) + " -> ";
      return refuse("plan tasks depend on each other in a cycle: " + cycle + json::quoted(tasks[next].id));
    }
    path.push_back(next);
  }
}

Status status_fits(PlanStatus status, const std::vector<model::PlanTask>& tasks) {
  const auto any = [&](std::initializer_list<TaskStatus> statuses) {
    return std::any_of(tasks.begin(), tasks.end(), [&](const model::PlanTask& t) {
      return std::find(statuses.begin(), statuses.end(), t.status) != statuses.end();
    });
  };
  switch (status) {
    case PlanStatus::Running:
      if (!any({TaskStatus::Pending, TaskStatus::Running})) return refuse("a running plan needs a task pending or running");
      break;
    case PlanStatus::Completed:
      if (any({TaskStatus::Pending, TaskStatus::Running, TaskStatus::Failed, TaskStatus::Skipped})) {
        return refuse("a completed plan needs every task done");
      }
      break;
    case PlanStatus::Abandoned:
      if (any({TaskStatus::Pending, TaskStatus::Running}) || !any({TaskStatus::Failed, TaskStatus::Skipped})) {
        return refuse("an abandoned plan needs no task pending or running, and one failed or skipped");
      }
      break;
  }
  return {};
}

}  // namespace

Result<log::RecordDraft> build_plan(const LogView& log, const PlanArgs& args) {
  auto author = resolve_author(log.rules, args.author);
  if (!author) return std::unexpected(author.error());
  auto request = request_argument(log, args.request);
  if (!request) return std::unexpected(request.error());
  auto status = enum_argument<PlanStatus>("status", args.status);
  if (!status) return std::unexpected(status.error());
  if (args.tasks.empty()) return refuse("plan requires at least one task");
  model::PlanData data;
  data.request_id = request->id;
  data.status = *status;
  for (size_t i = 0; i < args.tasks.size(); ++i) {
    auto task = plan_task(i, args.tasks[i]);
    if (!task) return std::unexpected(task.error());
    data.tasks.push_back(std::move(*task));
  }
  std::map<std::string_view, size_t> ids;
  if (auto st = tasks_linked(data.tasks, ids); !st) return std::unexpected(st.error());
  for (const model::PlanTask& t : data.tasks) {
    if (!t.result_record_id) continue;
    if (auto st = result_recorded(log, request->id, t); !st) return std::unexpected(st.error());
  }
  if (auto st = acyclic(data.tasks, ids); !st) return std::unexpected(st.error());
  if (auto st = status_fits(data.status, data.tasks); !st) return std::unexpected(st.error());

  log::RecordDraft d = empty_draft(log.rules, std::move(*author), "quillmar.plan.v1", model::RecordKind::Plan);
  if (auto st = set_payload(d, data); !st) return std::unexpected(st.error());
  d.refs.push_back({model::RefType::Cause, request->id});
  // The plan of a request that already has a live one is its next version.
  if (const auto live = log.state.active_plans.find(request->id); live != log.state.active_plans.end()) {
    replace_live(d, live->second);
  }
  return d;
}

}  // namespace quillmar::builders
