// The requirements a caller sets on `quillmar.validate`: pins of the rules hash and head hash, and a
// checkpoint with the keys it is checked against. Read from the call's arguments before validation
// starts, so that a mistake in them raises instead of reading as an unmet requirement.
#pragma once

#include <optional>
#include <vector>

#include "core/anchor/note.h"
#include "core/anchor/policy.h"
#include "core/anchor/requirements.h"
#include "python/binding.h"

namespace quillmar::py {

struct RequirementArgs {
  PyObject* rules_hash = nullptr;
  PyObject* head = nullptr;
  PyObject* checkpoint = nullptr;
  PyObject* log_key = nullptr;
  PyObject* witness_keys = nullptr;
  PyObject* witnesses = nullptr;
  PyObject* origin = nullptr;
  PyObject* policy = nullptr;
};

// The requirements and the keys they point to. It owns the keys and cannot move, so the pointers in
// `requirements()` stay valid for its life; it holds no Python object and may be used without the
// interpreter lock.
class CallerRequirements {
 public:
  CallerRequirements() = default;
  CallerRequirements(const CallerRequirements&) = delete;
  CallerRequirements& operator=(const CallerRequirements&) = delete;

  // False with an exception set: TypeError for a wrong type, ValueError for a malformed hash or key,
  // an origin that is not one line, a witness count out of range, or key arguments without a
  // checkpoint (and a checkpoint without its log key).
  bool read(const RequirementArgs& args);

  const anchor::Requirements& requirements() const { return requirements_; }
  // Whether checking needs the receipt's record ids.
  bool needs_ids() const { return requirements_.checkpoint.has_value(); }

 private:
  std::optional<anchor::NoteVerifier> log_key_;
  std::optional<anchor::Policy> policy_;
  std::vector<anchor::NoteVerifier> witness_keys_;
  std::vector<const anchor::NoteVerifier*> witness_key_ptrs_;
  anchor::Requirements requirements_;
};

}  // namespace quillmar::py
