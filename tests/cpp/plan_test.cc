// Plans: the request they are for, well-formed tasks, finished tasks' results, no dependency
// cycle, and a status that agrees with the tasks.
#include <gtest/gtest.h>

#include "tests/cpp/log_builder.h"
#include "tests/cpp/test_support.h"

namespace quillmar::verify {
namespace {

using namespace testing;
using model::PlanStatus;
using model::PlanTask;
using model::TaskStatus;

// Adds a Plan record for `request` with the given tasks and status, always with a Cause ref to
// that request, and returns the verifier's judgement instead of requiring acceptance, so cases can
// expect refusals; the status defaults to Running.
Judgement plan(LogBuilder& b, const Digest32& request, std::vector<PlanTask> tasks,
               PlanStatus status = PlanStatus::Running) {
  return b.add({.payload = plan_data(request, std::move(tasks), status), .refs = {cause(request)}}).judgement;
}

// A request with an action whose result is accepted: {request, result}.
std::pair<Digest32, Digest32> request_with_result(LogBuilder& b) {
  // Each of the four records is accepted in turn, so the result is tied, through its action, to
  // this request and no other.
  const Digest32 req = b.request();
  const Digest32 cap = b.accepted({.payload = capability_data()});
  // The action names the request and carries a require ref to the capability accepted just before
  // it.
  const Digest32 action = b.accepted({.payload = action_data(req), .refs = {require(cap)}});
  return {req, b.accepted({.payload = result_data(action), .refs = {cause(action)}})};
}

// A task carrying a result record id; the status is left to the caller so that Failed and Pending
// tasks with results can be tried too.
PlanTask finished(std::string id, const Digest32& result, TaskStatus status = TaskStatus::Done) {
  PlanTask t = plan_task(std::move(id), status);
  t.result_record_id = result;
  return t;
}

// Each case builds its own log, returns the judgement of its last record, and names the outcome
// expect_judgements must see.
TEST(PlanKind, Judgements) {
  const JudgementCase cases[] = {
      {"one pending task, running", [](LogBuilder& b) { return plan(b, b.request(), {plan_task("t1")}); }, "Accept"},
      {"no Cause ref",
       [](LogBuilder& b) { return b.add({.payload = plan_data(b.request())}).judgement; }, "RequestMissing"},
      {"a Cause ref to another request",
       [](LogBuilder& b) {
         const Digest32 req = b.request();
         const Digest32 other = b.request();
         // The payload names `req` but the Cause points at `other`, so the plan has no valid Cause
         // for its own request.
         return b.add({.payload = plan_data(req), .refs = {cause(other)}}).judgement;
       },
       "RequestMissing"},
      {"a closed request",
       [](LogBuilder& b) {
         const Digest32 req = b.request();
         // A response is accepted for the request first (its last argument true), so a plan added
         // after it finds no open request.
         b.accepted({.payload = response_data(req, 0, true)});
         return plan(b, req, {plan_task("t1")});
       },
       "RequestMissing"},
      {"no tasks", [](LogBuilder& b) { return plan(b, b.request(), {}); }, "InvalidPayload"},
      {"two tasks with one id",
       [](LogBuilder& b) { return plan(b, b.request(), {plan_task("t1"), plan_task("t1")}); }, "InvalidPayload"},
      {"a dependency on no task",
       [](LogBuilder& b) { return plan(b, b.request(), {plan_task("t1", TaskStatus::Pending, {"t9"})}); },
       "InvalidPayload"},
      {"inputs from no task",
       [](LogBuilder& b) {
         PlanTask t = plan_task("t1");
         // The task takes inputs from "t0", which is not a task of this plan, so it is refused
         // like a dependency on no task.
         t.inputs_from = {"t0"};
         return plan(b, b.request(), {t});
       },
       "InvalidPayload"},
      {"a chain of dependencies",
       [](LogBuilder& b) {
         // Acyclic: t3 depends on both t1 and t2, and t2 also depends on t1, so the graph is a
         // chain with one shortcut.
         return plan(b, b.request(),
                     {plan_task("t1"), plan_task("t2", TaskStatus::Pending, {"t1"}),
                      plan_task("t3", TaskStatus::Pending, {"t1", "t2"})});
       },
       "Accept"},
      {"a cycle of dependencies",
       [](LogBuilder& b) {
         // t1 waits on t3, t3 on t2 and t2 on t1: a three-step cycle that no topological order can
         // break.
         return plan(b, b.request(),
                     {plan_task("t1", TaskStatus::Pending, {"t3"}), plan_task("t2", TaskStatus::Pending, {"t1"}),
                      plan_task("t3", TaskStatus::Pending, {"t2"})});
       },
       "InvalidPayload"},
      {"a task that depends on itself",
       [](LogBuilder& b) { return plan(b, b.request(), {plan_task("t1", TaskStatus::Pending, {"t1"})}); },
       "InvalidPayload"},
      {"completed while a task is pending",
       [](LogBuilder& b) {
         // Completed needs every task Done, and t2 is still Pending.
         return plan(b, b.request(), {plan_task("t1", TaskStatus::Done), plan_task("t2")}, PlanStatus::Completed);
       },
       "InvalidPayload"},
      {"completed with every task done",
       [](LogBuilder& b) { return plan(b, b.request(), {plan_task("t1", TaskStatus::Done)}, PlanStatus::Completed); },
       "Accept"},
      {"running with every task done",
       [](LogBuilder& b) { return plan(b, b.request(), {plan_task("t1", TaskStatus::Done)}); }, "InvalidPayload"},
      {"abandoned after a failure",
       [](LogBuilder& b) {
         // Abandoned is accepted only when some task Failed or was Skipped and none is still
         // Running, as the cases below show.
         return plan(b, b.request(), {plan_task("t1", TaskStatus::Done), plan_task("t2", TaskStatus::Failed)},
                     PlanStatus::Abandoned);
       },
       "Accept"},
      {"abandoned with a skipped task",
       [](LogBuilder& b) { return plan(b, b.request(), {plan_task("t1", TaskStatus::Skipped)}, PlanStatus::Abandoned); },
       "Accept"},
      {"abandoned while a task runs",
       [](LogBuilder& b) {
         return plan(b, b.request(), {plan_task("t1", TaskStatus::Failed), plan_task("t2", TaskStatus::Running)},
                     PlanStatus::Abandoned);
       },
       "InvalidPayload"},
      {"abandoned with nothing failed or skipped",
       [](LogBuilder& b) { return plan(b, b.request(), {plan_task("t1", TaskStatus::Done)}, PlanStatus::Abandoned); },
       "InvalidPayload"},
      {"a done task with its result",
       [](LogBuilder& b) {
         const auto [req, r] = request_with_result(b);
         // t2 is left Pending so that the Running status still agrees with the tasks.
         return plan(b, req, {finished("t1", r), plan_task("t2")});
       },
       "Accept"},
      {"a failed task with its result",
       [](LogBuilder& b) {
         const auto [req, r] = request_with_result(b);
         return plan(b, req, {finished("t1", r, TaskStatus::Failed), plan_task("t2")});
       },
       "Accept"},
      {"a pending task with a result",
       [](LogBuilder& b) {
         const auto [req, r] = request_with_result(b);
         // A Pending task may not carry a result, even one that belongs to its own request.
         return plan(b, req, {finished("t1", r, TaskStatus::Pending)});
       },
       "InvalidPayload"},
      {"a result that is a Request",
       [](LogBuilder& b) {
         const Digest32 req = b.request();
         // The id names a record that is in the log and belongs to this request, but that record
         // is the Request itself and not a result.
         return plan(b, req, {finished("t1", req), plan_task("t2")});
       },
       "InvalidPayload"},
      {"a result of an action for another request",
       [](LogBuilder& b) {
         const auto [other, r] = request_with_result(b);
         // The result is a real, accepted result, but its action was for `other`, not for the
         // request this plan serves.
         return plan(b, b.request(), {finished("t1", r), plan_task("t2")});
       },
       "InvalidPayload"},
      {"a result not in the log",
       [](LogBuilder& b) { return plan(b, b.request(), {finished("t1", filled(5)), plan_task("t2")}); },
       "InvalidPayload"},
  };
  // Runs every case in a fresh log and compares outcomes by name.
  expect_judgements(cases);
}

TEST(PlanKind, EffectsOnTheState) {
  LogBuilder b;
  const Digest32 req = b.request();
  // The first accepted plan becomes the request's active plan.
  const Digest32 p1 = b.accepted({.payload = plan_data(req), .refs = {cause(req)}});
  EXPECT_EQ(b.state().active_plans.at(req), p1);
  // A plan with a replace ref to p1 takes over as the active plan, and p1 is recorded as replaced.
  const Digest32 p2 = b.accepted({.payload = plan_data(req), .refs = {cause(req), replace(p1)}});
  EXPECT_EQ(b.state().active_plans.at(req), p2);
  EXPECT_TRUE(b.state().replaced_records.contains(p1));
  // Replacing p2 with a Completed plan clears the request's entry in active_plans instead of
  // pointing it at the new plan.
  b.accepted({.payload = plan_data(req, {plan_task("t1", TaskStatus::Done)}, PlanStatus::Completed),
              .refs = {cause(req), replace(p2)}});
  EXPECT_FALSE(b.state().active_plans.contains(req));
  // With no plan active, a closing response for the request is accepted.
  EXPECT_EQ(outcome(b.add({.payload = response_data(req, 0, true)}).judgement), "Accept");
}

}  // namespace
}  // namespace quillmar::verify
