// Taint propagation: everything that Uses or Requires a withdrawn record, however indirectly,
// is tainted. Each record is expanded once: the insert into the tainted set is the visit mark.
#include <vector>

#include "core/verify/judging.h"

namespace quillmar::verify {

void taint_with_propagation(DerivedState& s, const Digest32& id) {
  std::vector<Digest32> stack{id};
  while (!stack.empty()) {
    const Digest32 x = stack.back();
    stack.pop_back();
    if (!s.tainted_records.insert(x).second) continue;
    if (auto it = s.epistemic_dependents.find(x); it != s.epistemic_dependents.end()) {
      it->second.for_each_unordered([&](const Digest32& dependent) { stack.push_back(dependent); });
    }
  }
}

}  // namespace quillmar::verify
