// The options that say what a checker of checkpoints trusts, shared by `verify` and `validate`:
//   --log-key KEY  --origin TEXT  --witness-key KEY (repeatable)  --witnesses K
// or a trust policy naming the logs, the witnesses and the quorum:
//   --policy FILE  [--origin TEXT]
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/anchor/checkpoint.h"
#include "core/anchor/note.h"
#include "core/anchor/policy.h"
#include "core/base/error.h"

namespace quillmar::cli {

class TrustOptions {
 public:
  // Takes args[i] (and its value) when it is one of these options: true, with `i` moved past the
  // value; `problem` is set when the option is malformed.
  bool take(std::span<char* const> args, size_t& i, std::string& problem);
  // What makes the options unusable together (empty when nothing): no log key, more witnesses
  // asked for than keys given.
  std::string usage_problem() const;
  // Reads the keys named and checks the origin; what is wrong when they cannot be used.
  [[nodiscard]] Status load();
  bool has_log_key() const { return log_key_arg_ != nullptr || policy_arg_ != nullptr; }
  bool any_given() const {
    return log_key_arg_ != nullptr || policy_arg_ != nullptr || origin_ || !witness_args_.empty() ||
           min_witnesses_ > 0;
  }
  // Valid after a successful load(), as long as this object lives and is not moved.
  anchor::TrustedKeys trusted() const;

 private:
  const char* log_key_arg_ = nullptr;
  const char* policy_arg_ = nullptr;
  std::optional<anchor::Policy> policy_;
  std::optional<std::string> origin_;
  std::vector<const char*> witness_args_;
  size_t min_witnesses_ = 0;
  bool min_given_ = false;
  std::optional<anchor::NoteVerifier> log_key_;
  std::vector<anchor::NoteVerifier> witnesses_;
  std::vector<const anchor::NoteVerifier*> witness_ptrs_;
};

}  // namespace quillmar::cli
