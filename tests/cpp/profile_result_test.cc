/*
 * Checks two things of a profile result: that met() holds for a Conformant status whose
 * declaration is absent or matches and for none of the other cases listed, and that short_id
 * renders the first six bytes of a digest as twelve lowercase hex digits.
 */
#include "core/receipt/profile_result.h"

#include <gtest/gtest.h>

namespace quillmar::receipt {
namespace {

TEST(ProfileResult, MetOnlyWhenConformantAndNotMisclaimed) {
  struct Case {
    ProfileStatus status;
    std::optional<bool> matches;
    bool met;
  };
  const Case cases[] = {
      {ProfileStatus::Conformant, std::nullopt, true},  {ProfileStatus::Conformant, true, true},
      {ProfileStatus::Conformant, false, false},        {ProfileStatus::NonConformant, true, false},
      {ProfileStatus::NonConformant, std::nullopt, false}, {ProfileStatus::Unknown, std::nullopt, false},
  };
  for (const Case& c : cases) {
    ProfileResult p;
    p.status = c.status;
    p.declaration_matches = c.matches;
    // value_or(2) prints 2 when no declaration was given, so a failing case reads apart from true
    // (1) and false (0).
    EXPECT_EQ(p.met(), c.met) << static_cast<int>(c.status) << " " << c.matches.value_or(2);
  }
}

TEST(ProfileResult, ShortIdIsTheFirstTwelveHexDigits) {
  Digest32 id{};
  // Bytes run 0x9a, 0x9b, … so the first six give "9a9b9c9d9e9f" and any later byte leaking into
  // the id would show.
  for (int i = 0; i < 32; ++i) id[i] = static_cast<uint8_t>(0x9a + i);
  EXPECT_EQ(short_id(id), "9a9b9c9d9e9f");
}

}  // namespace
}  // namespace quillmar::receipt
