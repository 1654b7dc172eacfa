/*
 * Collects the trust options from the command line, checks how they combine, then turns them into
 * the keys or policy a checkpoint is opened with. Callers run take() over each argument, then
 * usage_problem(), then load(), and call trusted() only after a successful load(). The option
 * values stay as pointers into the arguments until load() reads them. trusted() hands out pointers
 * into this object's own members, so those members must stay in place.
 */
#include "cli/trust_options.h"

#include "cli/anchor_input.h"
#include "core/base/excerpt.h"

namespace quillmar::cli {

// Only these five options are claimed; anything else returns false so that the caller's own
// parsing sees it. A repeated option still stores its latest value, but it also sets the problem,
// and both callers stop on that problem.
bool TrustOptions::take(std::span<char* const> args, size_t& i, std::string& problem) {
  const std::string_view arg = args[i];
  if (arg != "--log-key" && arg != "--origin" && arg != "--witness-key" && arg != "--witnesses" &&
      arg != "--policy") {
    return false;
  }
  if (i + 1 >= args.size()) {
    problem = std::string(arg) + " needs a value";
    return true;
  }
  const char* value = args[++i];
  if (arg == "--log-key") {
    if (log_key_arg_ != nullptr) problem = "--log-key is given twice";
    log_key_arg_ = value;
  } else if (arg == "--policy") {
    if (policy_arg_ != nullptr) problem = "--policy is given twice";
    policy_arg_ = value;
  } else if (arg == "--origin") {
    if (origin_) problem = "--origin is given twice";
    origin_ = value;
  } else if (arg == "--witness-key") {
    witness_args_.push_back(value);
  } else {
    const auto k = parse_count(value);
    // A value that is not a count, or a second --witnesses, sets the problem; a value that is not
    // a count is stored as 0.
    if (!k || min_given_) problem = "--witnesses takes one number";
    min_witnesses_ = k.value_or(0);
    min_given_ = true;
  }
  return true;
}

std::string TrustOptions::usage_problem() const {
  if (policy_arg_ != nullptr) {
    if (log_key_arg_ != nullptr || !witness_args_.empty() || min_given_) {
      return "--policy names the log and the witnesses: give no --log-key, --witness-key or --witnesses with it";
    }
    return {};
  }
  if (log_key_arg_ == nullptr) return "a checkpoint is checked with --log-key KEY or --policy FILE";
  if (min_witnesses_ > witness_args_.size()) {
    return "--witnesses " + std::to_string(min_witnesses_) + " asks for more cosignatures than the " +
           std::to_string(witness_args_.size()) + " --witness-key given";
  }
  return {};
}

Status TrustOptions::load() {
  if (origin_) {
    if (auto st = anchor::check_origin(*origin_); !st) return st;
  }
  if (policy_arg_ != nullptr) {
    auto text = read_small_file(policy_arg_);
    if (!text) return std::unexpected(text.error());
    auto policy = anchor::Policy::parse(*text);
    if (!policy) return fail(ErrorCode::Malformed, path_excerpt(policy_arg_) + ": " + policy.error().message);
    policy_.emplace(std::move(*policy));
    return {};
  }
  auto log = read_verifier_key(log_key_arg_, "--log-key");
  if (!log) return std::unexpected(log.error());
  log_key_.emplace(std::move(*log));
  witnesses_.clear();
  for (const char* w : witness_args_) {
    auto key = read_verifier_key(w, "--witness-key");
    if (!key) return std::unexpected(key.error());
    witnesses_.push_back(std::move(*key));
  }
  // The pointers are taken only once witnesses_ is complete, because growing that vector would
  // move its elements and leave earlier pointers dangling.
  witness_ptrs_.clear();
  for (const anchor::NoteVerifier& w : witnesses_) witness_ptrs_.push_back(&w);
  return {};
}

anchor::TrustedKeys TrustOptions::trusted() const {
  if (policy_) return anchor::TrustedKeys{nullptr, origin_, {}, 0, &*policy_};
  return anchor::TrustedKeys{&*log_key_, origin_, witness_ptrs_, min_witnesses_};
}

}  // namespace quillmar::cli
