#include "core/model/canonical_record_read.h"

#include <cstring>

#include "core/json/enum_names.h"
#include "core/json/plain_bytes.h"
#include "core/json/safe_integer.h"

namespace quillmar::model {
namespace {

// A cursor over the record's text. Every step either matches and moves on, or declines by
// returning false; the text is followed by padding, so the block reads may look past `end`.
class Matcher {
 public:
  Matcher(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  const char* at() const { return p_; }

  // Compared eight bytes at a time, unrolled for each literal's length: a call of memcmp per
  // member name cost more than the comparison.
  template <size_t N>
  bool literal(const char (&s)[N]) {
    constexpr size_t n = N - 1;
    if (static_cast<size_t>(end_ - p_) < n) return false;
    if constexpr (n >= 8) {
      uint64_t diff = 0;
      for (size_t i = 0; i + 8 <= n; i += 8) diff |= load8(p_ + i) ^ load8(s + i);
      diff |= load8(p_ + n - 8) ^ load8(s + n - 8);
      if (diff != 0) return false;
    } else {
      for (size_t i = 0; i < n; ++i) {
        if (p_[i] != s[i]) return false;
      }
    }
    p_ += n;
    return true;
  }

  // A string of printable ASCII without quote or backslash: the strings canonical text writes as
  // they are. Its body is returned without the quotes.
  bool plain_string(std::string_view& out) {
    if (p_ == end_ || *p_ != '"') return false;
    const char* body = p_ + 1;
    const char* q = body;
    while (q < end_) {
      const auto c = static_cast<unsigned char>(*q);
      if (c == '"') break;
      if (c < 0x20 || c > 0x7E || c == '\\') return false;
      ++q;
    }
    if (q == end_) return false;
    out = std::string_view(body, static_cast<size_t>(q - body));
    p_ = q + 1;
    return true;
  }

  template <class E>
  bool name(E& out) {
    std::string_view s;
    if (!plain_string(s)) return false;
    const auto e = json::parse_enum<E>(s);
    if (!e) return false;
    out = *e;
    return true;
  }

  // A byte array in the plain form canonical text gives it; `out` holds exactly its elements, in
  // one allocation of their size (the block reader grows its output in steps).
  bool bytes(std::vector<uint8_t>& out) {
    if (p_ == end_ || *p_ != '[') return false;
    std::vector<uint8_t>& scratch = scratch_bytes();
    const json::PlainBytes plain = json::read_plain_bytes(p_, end_, scratch);
    if (plain.close == nullptr || plain.spaced) return false;
    out.assign(scratch.data(), scratch.data() + plain.count);
    p_ = plain.close + 1;
    return true;
  }

  bool digest(Digest32& out) {
    if (p_ == end_ || *p_ != '[') return false;
    std::vector<uint8_t>& scratch = scratch_bytes();
    const json::PlainBytes plain = json::read_plain_bytes(p_, end_, scratch);
    if (plain.close == nullptr || plain.spaced || plain.count != out.size()) return false;
    std::memcpy(out.data(), scratch.data(), out.size());
    p_ = plain.close + 1;
    return true;
  }

  // An unsigned integer as canonical text writes it: no sign, fraction, exponent or leading zero,
  // within the safe integers.
  bool safe_uint(uint64_t& out) {
    const char* q = p_;
    uint64_t n = 0;
    while (q < end_ && static_cast<unsigned char>(*q - '0') <= 9) {
      if (q - p_ == 16) return false;  // 17 digits are past 2^53 - 1
      n = n * 10 + static_cast<uint64_t>(*q - '0');
      ++q;
    }
    if (q == p_ || (*p_ == '0' && q - p_ > 1) || n > json::kMaxSafeInteger) return false;
    out = n;
    p_ = q;
    return true;
  }

 private:
  static uint64_t load8(const char* at) {
    uint64_t x;
    std::memcpy(&x, at, 8);
    return x;
  }

  // The thread's buffer for the block reader; one payload past 1 MiB does not stay in it.
  static std::vector<uint8_t>& scratch_bytes() {
    thread_local std::vector<uint8_t> scratch;
    if (scratch.size() > (size_t{1} << 20)) std::vector<uint8_t>().swap(scratch);
    return scratch;
  }

  const char* p_;
  const char* end_;
};

// Where the two members the content form leaves out lie in the text.
struct Cuts {
  const char* signature_begin = nullptr;  // `,"signature":null` of an unsigned author, if so
  const char* signature_end = nullptr;
  const char* id_begin = nullptr;  // `,"id":[...]`
  const char* id_end = nullptr;
};

// The stored form's layout: members in canonical order, nothing between the tokens.
bool match_record(Matcher& m, Record& r, Cuts& cuts) {
  std::string_view s;
  if (!m.literal(R"({"author":{"id":)") || !m.plain_string(s)) return false;
  r.author.id.assign(s);
  if (const char* before = m.at(); m.literal(R"(,"signature":null)")) {
    cuts.signature_begin = before;
    cuts.signature_end = m.at();
    r.author.signature.reset();
  } else {
    Signature& sig = r.author.signature.emplace();
    if (!m.literal(R"(,"signature":{"key_id":)") || !m.plain_string(s)) return false;
    sig.key_id.assign(s);
    if (!m.literal(R"(,"sig":)") || !m.bytes(sig.sig) || !m.literal("}")) return false;
  }
  if (!m.literal(R"(,"type":)") || !m.name(r.author.type)) return false;
  if (!m.literal(R"(},"data":)") || !m.bytes(r.data)) return false;
  if (!m.literal(R"(,"evidence":)") || !m.name(r.evidence)) return false;
  cuts.id_begin = m.at();
  if (!m.literal(R"(,"id":)") || !m.digest(r.id)) return false;
  cuts.id_end = m.at();
  if (!m.literal(R"(,"kind":)") || !m.name(r.kind)) return false;
  if (!m.literal(R"(,"refs":[)")) return false;
  r.refs.clear();
  if (!m.literal("]")) {
    do {
      Ref& ref = r.refs.emplace_back();
      if (!m.literal(R"({"target":)") || !m.digest(ref.target)) return false;
      if (!m.literal(R"(,"type":)") || !m.name(ref.type) || !m.literal("}")) return false;
    } while (m.literal(","));
    if (!m.literal("]")) return false;
  }
  if (!m.literal(R"(,"schema":)") || !m.digest(r.schema)) return false;
  if (!m.literal(R"(,"space":)") || !m.digest(r.space)) return false;
  if (!m.literal(R"(,"thread":)") || !m.digest(r.thread)) return false;
  if (!m.literal(R"(,"time":)") || !m.safe_uint(r.time)) return false;
  return m.literal("}");
}

}  // namespace

CanonicalRecordRead read_canonical_record(std::string_view text, Record& r) {
  Matcher m(text);
  Cuts cuts;
  if (!match_record(m, r, cuts)) return {};
  text = std::string_view(text.data(), m.at());
  // The content form is the text without the id member and, when unsigned, the null signature.
  thread_local crypto::Sha256 h;
  const char* p = text.data();
  if (cuts.signature_begin != nullptr) {
    h.update(std::string_view(p, cuts.signature_begin));
    p = cuts.signature_end;
  }
  h.update(std::string_view(p, cuts.id_begin));
  h.update(std::string_view(cuts.id_end, text.data() + text.size()));
  return {.length = text.size(), .id_holds = h.finish() == r.id};
}

}  // namespace quillmar::model
