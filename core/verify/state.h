// The derived state: what the accepted subjects of a log have established so far. Only `apply`
// changes it (and `applied_up_to` the replay walk, `derive_state` and the writer). Every set and
// map is ordered by key, so equal states compare equal and iterate alike.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "core/base/digest32.h"
#include "core/verify/id_containers.h"

namespace quillmar::verify {

// IdSet and IdMap iterate in ascending id order, as every set and map of ids that reaches a result
// does, and look ids up by hash (core/verify/id_containers.h).

// A live Capability's key: who may act, in which class of action, in which scope.
struct CapabilityKey {
  std::string actor_id;
  std::string action_class;
  Digest32 scope{};
  auto operator<=>(const CapabilityKey&) const = default;
};

// A class Approval's key; no actor means any actor.
struct ClassApprovalKey {
  std::string action_class;
  std::optional<std::string> actor_id;
  Digest32 scope{};
  auto operator<=>(const ClassApprovalKey&) const = default;
};

struct UsageKey {
  Digest32 used_record{};
  std::string role;
  auto operator<=>(const UsageKey&) const = default;
};

struct UsageCounters {
  uint64_t done = 0;
  uint64_t not_done = 0;
  uint64_t no_change = 0;
  bool operator==(const UsageCounters&) const = default;
};

struct RequirementEntry {
  Digest32 request{};
  std::string key;
  bool operator==(const RequirementEntry&) const = default;
};

struct DerivedState {
  IdSet accepted_records;
  IdSet active_requests;
  std::map<CapabilityKey, Digest32> active_capabilities;
  IdMap<Digest32> valid_approvals;  // approval digest -> exact Approval id
  std::map<ClassApprovalKey, Digest32> class_approvals;
  IdSet open_actions;
  IdMap<Digest32> action_to_request;
  IdMap<Digest32> active_summaries;  // summary key (a digest) -> Summary id
  IdSet replaced_records;
  IdMap<uint64_t> request_open_action_count;  // no entry at zero
  std::map<UsageKey, UsageCounters> usage_counts;
  IdMap<Digest32> active_plans;     // Request id -> live Plan id
  IdMap<uint32_t> response_turns;   // saturating
  IdMap<CapabilityKey> capability_index;
  IdMap<Digest32> exact_approval_index;  // Approval id -> approval digest
  IdMap<ClassApprovalKey> class_approval_index;
  IdSet retracted_records;
  IdSet tainted_records;
  IdMap<IdSet> epistemic_dependents;  // id -> accepted records that Use or Require it
  IdMap<std::set<std::string>> requirement_keys;  // Request id -> keys in force
  IdMap<RequirementEntry> requirement_index;      // Requirement id -> request and key
  uint64_t applied_up_to = 0;

  bool operator==(const DerivedState&) const = default;

  bool accepted(const Digest32& id) const { return accepted_records.contains(id); }
  // Accepted, and neither retracted nor tainted.
  bool live(const Digest32& id) const {
    return accepted(id) && !retracted_records.contains(id) && !tainted_records.contains(id);
  }
};

}  // namespace quillmar::verify
