// A record whose text is exactly its canonical stored form, read by matching that layout byte for
// byte, and its id checked against the text itself.
//
// Writers give every record of a log and of a receipt in its canonical stored form, and such a
// text holds the content form too: the same bytes without the `id` member and, for an unsigned
// author, without `"signature":null`. Reading it here skips the general reader, and hashing those
// pieces of the text skips writing the content form again for the id. Anything else -- whitespace,
// another member order, an escape, a non-ASCII or control character in a string, a number spelled
// otherwise, a name no enumeration has, a wrong length, a time beyond the safe integers -- is
// declined: the caller then reads the text with the general reader, which words any fault, and
// computes the id the usual way. A record taken here is the record the general reader gives, and
// its text is what `canonical_record(record, RecordForm::Stored)` writes.
#pragma once

#include <string_view>

#include "core/model/record.h"

namespace quillmar::model {

struct CanonicalRecordRead {
  size_t length = 0;      // the record's text, from its opening brace to its closing one; 0: declined
  bool id_holds = false;  // taken, and the stated id is the SHA-256 of the content form
  bool taken() const { return length != 0; }
};

// The record whose text starts at the start of `text`; what follows its closing brace is not
// looked at. `text` is followed by at least `json::kReadPadding` readable bytes. When the record is
// declined, `out` is left in no particular state.
CanonicalRecordRead read_canonical_record(std::string_view text, Record& out);

}  // namespace quillmar::model
