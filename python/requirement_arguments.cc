/*
 * Turns the Python arguments of `validate` into anchor::Requirements held by CallerRequirements,
 * raising on the first bad argument. read first takes the rules_hash and head pins. Without a
 * checkpoint, it then refuses any checkpoint-only argument. With one, it parses the note and
 * origin and takes one of two branches: a policy that names the log and witnesses, or an explicit
 * log key with optional witness keys and a minimum witness count. The trusted keys in
 * requirements_ point into this object's own members, which is why it cannot be copied.
 */
#include "python/requirement_arguments.h"

#include <string>
#include <string_view>

#include "core/crypto/digest.h"

namespace quillmar::py {

namespace {

// The texts this file raises, each made here only.
std::string not_hex_message(const char* what) { return std::string(what) + " must be 64 lowercase hex characters"; }
constexpr std::string_view kCheckpointNeedsLogKey =
    "checkpoint needs log_key (the verifier key of the log that signed it) or policy";
std::string needs_checkpoint_message(const char* what) {
  return std::string(what) + " is used only to check a checkpoint: give checkpoint too";
}
constexpr std::string_view kPolicyOrKeys =
    "policy names the log and the witnesses: give no log_key, witness_keys or witnesses with it";
std::string witness_count_message(size_t keys) {
  return "witnesses must be between 0 and " + std::to_string(keys) + ", the number of witness_keys";
}

// A value that is not a str fails in to_str, which leaves its own exception set. A str that does
// not parse as 32 bytes of lowercase hex raises ValueError.
std::optional<Digest32> read_pin(PyObject* o, const char* what) {
  auto text = to_str(o, what);
  if (!text) return std::nullopt;
  auto digest = crypto::parse_lower_hex32(*text);
  // On a parse failure `digest` is empty, so returning it hands the caller nullopt with the
  // ValueError already set.
  if (!digest) raise(ErrorKind::Value, not_hex_message(what));
  return digest;
}

std::optional<anchor::NoteVerifier> read_key(PyObject* o, const std::string& what) {
  auto text = to_str(o, what.c_str());
  if (!text) return std::nullopt;
  auto key = anchor::NoteVerifier::parse(*text);
  // The comma expression raises first and then yields nullopt. The parser's message is prefixed
  // with the argument's name, such as "log_key: ...".
  if (!key) return raise(ErrorKind::Value, what + ": " + key.error().message), std::nullopt;
  return std::move(*key);
}

// The note: a str, or bytes as they were received (their text is checked with the note).
std::optional<std::string> read_note(PyObject* o) {
  // Bytes are tested first and kept byte for byte, not decoded here.
  if (PyBytes_Check(o)) {
    auto bytes = to_bytes(o, "checkpoint");
    if (!bytes) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  }
  if (!PyUnicode_Check(o)) {
    // If PyType_GetName itself fails, its own exception is left in place of the TypeError.
    Ref type_name = Ref::steal(PyType_GetName(Py_TYPE(o)));
    if (type_name) PyErr_Format(PyExc_TypeError, "checkpoint must be a str or bytes, not %U", type_name.get());
    return std::nullopt;
  }
  auto text = to_str(o, "checkpoint");
  if (!text) return std::nullopt;
  return std::string(*text);
}

// A count from 0 to `keys`. Any int outside that range, however large, is the same mistake.
std::optional<size_t> read_witness_count(PyObject* o, size_t keys) {
  // bool is refused even though it is an int subclass, so `witnesses=True` raises TypeError rather
  // than counting as 1.
  if (!PyLong_Check(o) || PyBool_Check(o)) {
    Ref type_name = Ref::steal(PyType_GetName(Py_TYPE(o)));
    if (type_name) PyErr_Format(PyExc_TypeError, "witnesses must be an int, not %U", type_name.get());
    return std::nullopt;
  }
  int overflow = 0;
  // `overflow` is set for values beyond long long, so 10**30 and -5 both fall into the same
  // ValueError below.
  const long long n = PyLong_AsLongLongAndOverflow(o, &overflow);
  // A return of -1 with an error set means the conversion itself failed. A genuine -1 has no error
  // set and is rejected by the range check instead.
  if (n == -1 && PyErr_Occurred()) return std::nullopt;
  // With keys = 2, the values 0, 1 and 2 pass and 3 raises. The unsigned cast is reached only once
  // n is known to be non-negative.
  if (overflow != 0 || n < 0 || static_cast<unsigned long long>(n) > keys) {
    return raise(ErrorKind::Value, witness_count_message(keys)), std::nullopt;
  }
  return static_cast<size_t>(n);
}

}  // namespace

// Stops at the first failure with an exception set. Fields assigned before that point, such as the
// pins, stay set.
bool CallerRequirements::read(const RequirementArgs& args) {
  if (!absent(args.rules_hash)) {
    auto pin = read_pin(args.rules_hash, "rules_hash");
    if (!pin) return false;
    requirements_.rules_hash = *pin;
  }
  if (!absent(args.head)) {
    auto pin = read_pin(args.head, "head");
    if (!pin) return false;
    requirements_.head = *pin;
  }
  // Without a checkpoint, every argument that only serves a checkpoint check is refused, named in
  // the order listed.
  if (absent(args.checkpoint)) {
    // Keys given without a note would check nothing, and the caller would believe they had.
    for (auto [o, what] : {std::pair{args.log_key, "log_key"}, std::pair{args.witness_keys, "witness_keys"},
                           std::pair{args.origin, "origin"}, std::pair{args.policy, "policy"}}) {
      if (!absent(o)) return raise(ErrorKind::Value, needs_checkpoint_message(what)), false;
    }
    // With no keys, the bound is 0: `witnesses=0` passes silently, and `witnesses=1` raises
    // "between 0 and 0".
    if (!absent(args.witnesses) && !read_witness_count(args.witnesses, 0)) return false;
    return true;
  }

  auto note = read_note(args.checkpoint);
  if (!note) return false;
  std::optional<std::string> origin;
  if (!absent(args.origin)) {
    auto text = to_str(args.origin, "origin");
    if (!text) return false;
    // check_origin decides whether the origin is acceptable. Its error message becomes the
    // ValueError text unchanged.
    if (auto st = anchor::check_origin(*text); !st) return raise(ErrorKind::Value, st.error().message), false;
    origin = std::string(*text);
  }
  if (!absent(args.policy)) {
    // A policy is exclusive with every explicit key argument, and any of them alongside it raises
    // ValueError.
    if (!absent(args.log_key) || !absent(args.witness_keys) || !absent(args.witnesses)) {
      return raise(ErrorKind::Value, kPolicyOrKeys), false;
    }
    auto text = to_str(args.policy, "policy");
    if (!text) return false;
    auto policy = anchor::Policy::parse(*text);
    if (!policy) return raise(ErrorKind::Value, "policy: " + policy.error().message), false;
    // The policy must be stored in policy_ before its address goes into `trusted`. A pointer to
    // the local `policy` would dangle once read returns.
    policy_.emplace(std::move(*policy));
    requirements_.checkpoint = std::move(*note);
    requirements_.trusted = anchor::TrustedKeys{
        .log = nullptr, .origin = std::move(origin), .witnesses = {}, .min_witnesses = 0, .policy = &*policy_};
    return true;
  }
  // Without a policy, the log key is mandatory and witness keys stay optional.
  if (absent(args.log_key)) return raise(ErrorKind::Value, kCheckpointNeedsLogKey), false;
  log_key_ = read_key(args.log_key, "log_key");
  if (!log_key_) return false;
  if (!absent(args.witness_keys)) {
    auto texts = to_str_list(args.witness_keys, "witness_keys");
    if (!texts) return false;
    witness_keys_.reserve(texts->size());
    // The index goes into the message, so a bad third key reports "witness_keys[2]: ...".
    for (size_t k = 0; k < texts->size(); ++k) {
      auto key = anchor::NoteVerifier::parse((*texts)[k]);
      if (!key) {
        raise(ErrorKind::Value, "witness_keys[" + std::to_string(k) + "]: " + key.error().message);
        return false;
      }
      witness_keys_.push_back(std::move(*key));
    }
  }
  size_t min_witnesses = 0;
  if (!absent(args.witnesses)) {
    // The upper bound is the number of witness keys given, so with no witness_keys only 0 is
    // accepted.
    auto count = read_witness_count(args.witnesses, witness_keys_.size());
    if (!count) return false;
    min_witnesses = *count;
  }

  // Pointers are taken only after witness_keys_ has stopped growing. Earlier, a push_back that
  // reallocated would have left them dangling.
  for (const anchor::NoteVerifier& key : witness_keys_) witness_key_ptrs_.push_back(&key);
  requirements_.checkpoint = std::move(*note);
  requirements_.trusted = anchor::TrustedKeys{
      .log = &*log_key_,
      .origin = std::move(origin),
      .witnesses = witness_key_ptrs_,
      .min_witnesses = min_witnesses,
  };
  return true;
}

}  // namespace quillmar::py
