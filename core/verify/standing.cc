// The standing section, derived once from the final state of a successful replay: unsound
// selections, the live reaffirmations that restore them, and compromised candidates.
//
// Replacements form a forest (each Selection replaces at most one earlier Selection), so the live
// Selections that replace an unsound one "directly or through a chain" are exactly its live
// descendants. One depth-first numbering of the forest turns each such set into a range of live
// Selections ordered by entry number, so no chain is ever walked more than once.
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "core/verify/judging.h"

namespace quillmar::verify {
namespace {

constexpr uint32_t kNone = UINT32_MAX;

struct SelectionEntry {
  Digest32 id;
  const model::SelectionData* data;
  std::optional<Digest32> replaces;
  bool withdrawn;             // retracted or tainted
  uint32_t parent = kNone;    // the entry it replaces, when that is in the table
  std::vector<uint32_t> children;
  uint32_t enter = 0, leave = 0;  // depth-first numbers: descendants enter within (enter, leave]
};

struct CandidateEntry {
  const model::Record* record;
  const model::CandidateData* data;
};

class StandingBuilder {
 public:
  StandingBuilder(const DerivedState& s, const RecordIndex& index) : s_(s), index_(index) {}

  Standing build() {
    collect();
    number_forest();
    index_live();
    Standing out;
    for (const SelectionEntry& e : selections_) {
      if (!e.withdrawn) continue;
      out.unsound.insert(e.id);
      IdSet restoring;
      for_each_live_descendant(e, [&](const SelectionEntry& live) { restoring.insert(live.id); });
      if (!restoring.empty()) out.restorations.emplace(e.id, std::move(restoring));
    }
    const std::vector<bool> sound = soundness();
    for (size_t i = 0; i < candidates_.size(); ++i) {
      if (!sound[i]) out.compromised.insert(candidates_[i].record->id);
    }
    return out;
  }

 private:
  bool withdrawn(const Digest32& id) const {
    return s_.retracted_records.contains(id) || s_.tainted_records.contains(id);
  }

  // The selection and candidate tables; a payload that does not read leaves its record out.
  void collect() {
    for (size_t pos = 0; pos < index_.size(); ++pos) {
      const RecordKind kind = index_.kind(pos);
      if (kind != RecordKind::Selection && kind != RecordKind::Candidate) continue;
      const model::Record& r = index_.at(pos);
      if (!s_.accepted(r.id)) continue;
      const model::Payload* p = index_.payload(pos);
      if (p == nullptr) continue;
      if (r.kind == RecordKind::Selection) {
        if (const auto* d = std::get_if<model::SelectionData>(p)) {
          selection_at_.emplace(r.id, static_cast<uint32_t>(selections_.size()));
          selections_.push_back(SelectionEntry{r.id, d, replace_target(r), withdrawn(r.id), kNone, {}, 0, 0});
        }
      } else if (const auto* d = std::get_if<model::CandidateData>(p)) {
        candidate_at_.emplace(r.id, static_cast<uint32_t>(candidates_.size()));
        candidates_.push_back(CandidateEntry{&r, d});
      }
    }
    for (uint32_t i = 0; i < selections_.size(); ++i) {
      SelectionEntry& e = selections_[i];
      if (!e.replaces) continue;
      if (auto it = selection_at_.find(*e.replaces); it != selection_at_.end()) {
        e.parent = it->second;
        selections_[it->second].children.push_back(i);
      }
    }
  }

  void number_forest() {
    uint32_t clock = 0;
    std::vector<std::pair<uint32_t, bool>> stack;  // (entry, children pushed)
    for (uint32_t root = 0; root < selections_.size(); ++root) {
      if (selections_[root].parent != kNone) continue;
      stack.emplace_back(root, false);
      while (!stack.empty()) {
        auto [i, expanded] = stack.back();
        stack.pop_back();
        if (expanded) {
          selections_[i].leave = clock;
          continue;
        }
        selections_[i].enter = ++clock;
        stack.emplace_back(i, true);
        for (uint32_t child : selections_[i].children) stack.emplace_back(child, false);
      }
    }
  }

  // Live selections by entry number, and for each chosen candidate the entry numbers of the live
  // selections that chose it.
  void index_live() {
    for (uint32_t i = 0; i < selections_.size(); ++i) {
      const SelectionEntry& e = selections_[i];
      if (e.withdrawn) continue;
      live_by_entry_.push_back(i);
      if (e.data->selected) {
        for (const Digest32& c : *e.data->selected) chosen_by_[c].push_back(e.enter);
      }
    }
    std::sort(live_by_entry_.begin(), live_by_entry_.end(),
              [&](uint32_t a, uint32_t b) { return selections_[a].enter < selections_[b].enter; });
    for (auto& [candidate, entries] : chosen_by_) std::sort(entries.begin(), entries.end());
  }

  template <class Fn>
  void for_each_live_descendant(const SelectionEntry& e, Fn&& fn) const {
    auto first = std::upper_bound(live_by_entry_.begin(), live_by_entry_.end(), e.enter,
                                  [&](uint32_t enter, uint32_t i) { return enter < selections_[i].enter; });
    for (auto it = first; it != live_by_entry_.end() && selections_[*it].enter <= e.leave; ++it) fn(selections_[*it]);
  }

  // Whether a live Selection replacing `anchor`, directly or through a chain, chose `candidate`.
  bool restored_choice(const Digest32& anchor, const Digest32& candidate) const {
    const auto a = selection_at_.find(anchor);
    const auto chosen = chosen_by_.find(candidate);
    if (a == selection_at_.end() || chosen == chosen_by_.end()) return false;
    const SelectionEntry& e = selections_[a->second];
    const auto it = std::upper_bound(chosen->second.begin(), chosen->second.end(), e.enter);
    return it != chosen->second.end() && *it <= e.leave;
  }

  // The predecessors whose soundness a candidate's depends on (none for a root or a retracted one);
  // kNone stands for a predecessor outside the table, which counts as not sound.
  std::vector<uint32_t> predecessors(const CandidateEntry& c) const {
    std::vector<uint32_t> out;
    if (s_.retracted_records.contains(c.record->id)) return out;
    switch (c.data->basis) {
      case model::CandidateBasis::Root: break;
      case model::CandidateBasis::Derivation:
        for (const model::Ref& ref : c.record->refs) {
          if (ref.type != RefType::Cause) continue;
          if (auto it = candidate_at_.find(ref.target); it != candidate_at_.end()) out.push_back(it->second);
        }
        break;
      case model::CandidateBasis::Continuation: {
        auto it = c.data->parent ? candidate_at_.find(*c.data->parent) : candidate_at_.end();
        out.push_back(it == candidate_at_.end() ? kNone : it->second);
        break;
      }
    }
    return out;
  }

  bool sound_given(const CandidateEntry& c, const std::vector<uint32_t>& preds, const std::vector<uint8_t>& sound) const {
    if (s_.retracted_records.contains(c.record->id)) return false;
    const auto pred_sound = [&](uint32_t p) { return p != kNone && sound[p] != 0; };
    switch (c.data->basis) {
      case model::CandidateBasis::Root: return true;
      case model::CandidateBasis::Derivation: return std::all_of(preds.begin(), preds.end(), pred_sound);
      case model::CandidateBasis::Continuation: {
        if (!pred_sound(preds.front())) return false;
        const model::Ref* anchor = nullptr;
        for (const model::Ref& ref : c.record->refs) {
          if (ref.type == RefType::Cause) {
            anchor = &ref;
            break;
          }
        }
        if (anchor == nullptr || !withdrawn(anchor->target)) return true;
        return restored_choice(anchor->target, *c.data->parent);
      }
    }
    return false;
  }

  // Every candidate after its predecessors: depth-first with an explicit stack, each done once.
  std::vector<bool> soundness() const {
    enum : uint8_t { kUnseen, kOpen, kDone };
    std::vector<uint8_t> mark(candidates_.size(), kUnseen);
    std::vector<uint8_t> sound(candidates_.size(), 0);
    std::vector<std::pair<uint32_t, bool>> stack;
    for (uint32_t start = 0; start < candidates_.size(); ++start) {
      if (mark[start] != kUnseen) continue;
      stack.emplace_back(start, false);
      while (!stack.empty()) {
        auto [i, expanded] = stack.back();
        stack.pop_back();
        if (mark[i] == kDone) continue;
        const std::vector<uint32_t> preds = predecessors(candidates_[i]);
        if (expanded) {
          sound[i] = sound_given(candidates_[i], preds, sound) ? 1 : 0;
          mark[i] = kDone;
          continue;
        }
        mark[i] = kOpen;
        stack.emplace_back(i, true);
        for (uint32_t p : preds) {
          if (p != kNone && mark[p] == kUnseen) stack.emplace_back(p, false);
        }
      }
    }
    return {sound.begin(), sound.end()};
  }

  const DerivedState& s_;
  const RecordIndex& index_;
  std::vector<SelectionEntry> selections_;
  IdMap<uint32_t> selection_at_;
  std::vector<CandidateEntry> candidates_;
  IdMap<uint32_t> candidate_at_;
  std::vector<uint32_t> live_by_entry_;
  std::unordered_map<Digest32, std::vector<uint32_t>, IdHash> chosen_by_;
};

}  // namespace

Standing derive_standing(const DerivedState& s, const RecordIndex& index) { return StandingBuilder(s, index).build(); }

}  // namespace quillmar::verify
