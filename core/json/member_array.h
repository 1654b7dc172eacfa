// The elements of one large array of a JSON text (the records of a receipt, the items of a list),
// found by a scan of the text alone, so that each
// element can be read as a document of its own. A reader's structural index (four bytes for every
// bracket, comma, colon, quote and scalar of the text) then covers one element at a time and stays
// in the cache, however long the text: reading a whole 44 MB document at once writes and reads
// back about twice that in index, from memory, and faults in the pages to hold it.
//
// The scan follows strings and brackets and nothing else: it checks none of the grammar that a
// reader of the pieces checks, and it declines whatever it does not recognise (returns false). A
// text it splits is exactly the text before the array with "[]" for it, the text after, and the
// elements, each an object or an array, with only whitespace and single commas between them:
// reading those pieces checks every byte of the text that reading it whole would check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/base/function_ref.h"
#include "core/json/json_reader.h"

namespace quillmar::json {

struct ElementSpan {
  uint32_t begin;  // the element's opening bracket or brace
  uint32_t end;    // one past the one that closes it
};

struct MemberArray {
  size_t open = 0;   // the array's '['
  size_t close = 0;  // its ']'
  std::vector<ElementSpan> elements;
};

// Finds the array that is the value of the member named `key` of the root object: the first member
// of the root whose name is written exactly `"key"` (no escapes) and whose value starts with '['.
// Declines a text in which no such array is found, an element that is neither an object nor an
// array, anything but whitespace and single commas between the elements, brackets that do not
// balance and a string that does not close before the array does. Reads at most `kReadPadding`
// bytes past the text's end.
[[nodiscard]] bool find_member_array(PaddedText text, std::string_view key, MemberArray& out);

// Offered each element of the array at its opening bracket (its offset in the text), before the
// scan looks for its end: returns the offset one past the element's closing bracket when the
// caller has read the element itself, or 0 to let the scan find the end. An element a caller
// takes is one whose reading found it a whole, balanced object or array; the scan goes on after it.
using ElementTaker = FunctionRef<size_t(size_t begin)>;
[[nodiscard]] bool find_member_array(PaddedText text, std::string_view key, MemberArray& out, ElementTaker take);

// The same for a text that is one array and whitespace around it.
[[nodiscard]] bool find_root_array(PaddedText text, MemberArray& out);

}  // namespace quillmar::json
