#include "core/anchor/log_hashes.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/anchor/merkle.h"
#include "core/model/head.h"

namespace quillmar::anchor {
namespace {

std::vector<model::Record> records(size_t n, uint8_t salt) {
  std::vector<model::Record> out(n);
  for (size_t i = 0; i < n; ++i) {
    out[i].id.fill(salt);
    out[i].id[0] = static_cast<uint8_t>(i);
    out[i].id[1] = static_cast<uint8_t>(i >> 8);
  }
  return out;
}

std::vector<Digest32> ids_of(std::span<const model::Record> rs) {
  std::vector<Digest32> out;
  for (const model::Record& r : rs) out.push_back(r.id);
  return out;
}

void expect_follows(const LogHashes& h, std::span<const model::Record> rs, const char* when) {
  EXPECT_EQ(h.size(), rs.size()) << when;
  EXPECT_EQ(h.head_hash(), model::head_hash(rs)) << when;
  EXPECT_EQ(h.merkle().root(), MerkleTree::from_ids(ids_of(rs)).root()) << when;
}

// The log grows a record or a batch at a time, and a batch is taken back and others appended in
// its place, as many as it had: the digests are those of the records the log holds.
TEST(LogHashes, FollowTheLogThroughGrowthAndBatchesTakenBack) {
  LogHashes h;
  std::vector<model::Record> log;
  expect_follows(h, log, "empty");
  const std::vector<model::Record> first = records(300, 1);
  for (size_t n = 1; n <= 37; ++n) {
    log.assign(first.begin(), first.begin() + n);
    h.follow(log);
    expect_follows(h, log, "growing by one");
  }
  log.assign(first.begin(), first.begin() + 200);
  h.follow(log);
  expect_follows(h, log, "a batch of 163");
  // Taken back to 150, followed there, then 50 others: the same count as before.
  const std::vector<model::Record> others = records(50, 2);
  log.resize(150);
  h.follow(log);
  expect_follows(h, log, "taken back");
  log.insert(log.end(), others.begin(), others.end());
  h.follow(log);
  expect_follows(h, log, "others in their place");
  EXPECT_NE(h.head_hash(), model::head_hash(std::span(first).first(200)));
  // Following the same records again changes nothing; reading does not disturb the running digest.
  const Digest32 head = h.head_hash();
  h.follow(log);
  EXPECT_EQ(h.head_hash(), head);
  log.push_back(first[250]);
  h.follow(log);
  expect_follows(h, log, "one more after reading");
}

}  // namespace
}  // namespace quillmar::anchor
