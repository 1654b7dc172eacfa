/*
 * Checks that head returns the id of the last record, and all zeros for no records, and that
 * head_hash is the SHA-256 of every record id concatenated in order.
 */
#include "core/model/head.h"

#include <gtest/gtest.h>

#include "core/crypto/digest.h"
#include "tests/cpp/test_support.h"

namespace quillmar::model {
namespace {

using model::Record;
using testing::sample_record;

TEST(Head, EmptyAndNonEmpty) {
  EXPECT_EQ(crypto::to_lower_hex(head({})), std::string(64, '0'));
  EXPECT_EQ(crypto::to_lower_hex(head_hash({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::vector<Record> records = {sample_record(false), sample_record(true)};
  EXPECT_EQ(head(records), records[1].id);
  std::string ids;
  // Each id contributes its 32 raw bytes, in record order.
  for (const Record& r : records) ids.append(reinterpret_cast<const char*>(r.id.data()), 32);
  EXPECT_EQ(head_hash(records), crypto::sha256(ids));
  // Order matters.
  const std::vector<Record> reversed = {records[1], records[0]};
  EXPECT_NE(head_hash(reversed), head_hash(records));
}

}  // namespace
}  // namespace quillmar::model
