#include "core/profiles/evaluate.h"

#include <algorithm>

namespace quillmar::profiles {
namespace {

bool listed(const std::vector<ProfileResult>& results, std::string_view id) {
  return std::any_of(results.begin(), results.end(), [&](const ProfileResult& r) { return r.id == id; });
}

}  // namespace

ProfileResult evaluate_profile(std::string_view id, const receipt::Receipt&, const receipt::Report&) {
  // No profile table is registered yet: every id evaluates as one this build does not know.
  ProfileResult r;
  r.id = std::string(id);
  r.status = ProfileStatus::Unknown;
  return r;
}

std::vector<ProfileResult> evaluate_profiles(const receipt::Receipt& receipt, const receipt::Report& report,
                                             std::span<const std::string> requested) {
  std::vector<ProfileResult> out;
  out.reserve(receipt.profiles.size() + requested.size());
  for (const receipt::ProfileRef& declaration : receipt.profiles) {
    ProfileResult r = evaluate_profile(declaration.id, receipt, report);
    r.declared = true;
    // Whether the declaration names the evaluated table is only known for a registered table.
    out.push_back(std::move(r));
  }
  for (const std::string& id : requested) {
    if (!listed(out, id)) out.push_back(evaluate_profile(id, receipt, report));
  }
  return out;
}

}  // namespace quillmar::profiles
