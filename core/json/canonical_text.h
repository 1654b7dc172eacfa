// Canonical bytes of a JSON text, streamed from the reader without building a value tree.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/function_ref.h"
#include "core/json/json_reader.h"

namespace quillmar::json {

// The canonical form of a JSON text as one pass over the text leaves it: every value in canonical
// form in document order, and for each object whose members did not come in canonical order, that
// order. Written out in canonical order with each byte copied once, so an object nested in many
// unsorted objects is not copied once per level, and the whole need never exist twice in memory.
class CanonicalText {
 public:
  // Hands the canonical bytes to `sink` in order, in pieces; stops at the first failure of the sink.
  [[nodiscard]] Status write_to(FunctionRef<Status(std::string_view)> sink) const;
  // The buffer given to `canonicalize` with the canonical bytes after its content (the pass's own
  // buffer when no object was out of order).
  std::string bytes() &&;
  // The length of the canonical bytes.
  size_t size() const { return staging_.size() - skipped_; }

 private:
  friend class Canonicalizer;
  friend std::optional<Status> canonicalize_elements_to(PaddedText text, FunctionRef<Status(std::string_view)> sink,
                                                        ReadOptions options, size_t& handed);
  template <class Text>
  friend Result<CanonicalText> canonicalize_any(Text text, std::string buffer, ReadOptions options,
                                                FunctionRef<Status(std::string_view)>* sink);
  // Hands everything written so far to `sink` and starts afresh, keeping the caller's content.
  [[nodiscard]] Status hand_over(FunctionRef<Status(std::string_view)> sink);

  // An object whose members are written out in another order than they were met.
  struct Reordered {
    uint64_t begin, end;       // its members in `staging_`, without the braces
    size_t members;            // its members' starts in `member_starts_`, their order in `member_order_`
    uint32_t count;
    size_t inner, inner_count;  // reordered objects inside its members, in `inner_`, by position
  };

  template <class Sink>
  [[nodiscard]] Status emit(uint64_t begin, uint64_t end, std::span<const uint32_t> inside, Sink& sink) const;
  template <class Sink>
  [[nodiscard]] Status emit_object(const Reordered& object, Sink& sink) const;

  std::string staging_;
  size_t skipped_ = 0;  // bytes at the start of `staging_` that are not part of the text (a caller's)
  std::vector<Reordered> reordered_;
  std::vector<uint64_t> member_starts_;  // per reordered object, its members' starts in document order
  std::vector<uint32_t> member_order_;   // per reordered object, member positions in canonical order
  std::vector<uint32_t> inner_;          // reordered objects inside a reordered object's members
  std::vector<uint32_t> outermost_;      // reordered objects inside no other, by position
};

// The canonical form of a padded text. `buffer` becomes the pass's working buffer (give one
// reserved to the text's size to spare its growth); its content stays in front of the text's and
// is not part of it.
[[nodiscard]] Result<CanonicalText> canonicalize(PaddedText text, std::string buffer = {}, ReadOptions options = {});

// The canonical form of a padded text, handed to `sink` in order as the text is read: when the text
// is an array, the canonical form of its first elements goes out as soon as a megabyte of it is
// complete, so a long list is never held whole. On failure `sink` has had a prefix of the
// canonical form (nothing for a text under a megabyte), and then the error is returned.
[[nodiscard]] Status canonicalize_to(PaddedText text, FunctionRef<Status(std::string_view)> sink,
                                     ReadOptions options = {});

// How `canonicalize_to` reads a long list: a text that is one array of objects and arrays, each
// element read as a text of its own (json/member_array.h), so that the reader's structural index
// covers one element at a time. The canonical form goes to `sink` a megabyte at a time. None when
// the text is not such an array or an element does not read: `handed` then says how many bytes
// `sink` has had, a prefix of the canonical form, for the whole reading to go on from. A failure of
// `sink` is returned.
[[nodiscard]] std::optional<Status> canonicalize_elements_to(PaddedText text,
                                                             FunctionRef<Status(std::string_view)> sink,
                                                             ReadOptions options, size_t& handed);

[[nodiscard]] Result<std::string> canonicalize_text(std::string_view text, ReadOptions options = {});

// The same, reading a padded text in place and appending to `out` (which the caller may have
// sized). On failure `out` holds an unspecified prefix.
[[nodiscard]] Status canonicalize_text(PaddedText text, std::string& out, ReadOptions options = {});

}  // namespace quillmar::json
