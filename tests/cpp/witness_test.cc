#include "core/anchor/witness.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/anchor/merkle.h"
#include "temp_dir.h"
#include "tests/cpp/power_loss_file_system.h"

namespace quillmar::anchor {
namespace {

struct Log {
  NoteSigner signer = *NoteSigner::parse(generate_key("log.example")->signer);
  NoteVerifier verifier = *NoteVerifier::parse(signer.verifier_text());
  MerkleTree tree;
  explicit Log(uint64_t n, uint8_t salt = 0) {
    std::vector<Digest32> ids(n);
    for (uint64_t i = 0; i < n; ++i) ids[i].fill(static_cast<uint8_t>(i + salt));
    tree = MerkleTree::from_ids(ids);
  }
  std::string note(uint64_t size) const {
    return *sign_checkpoint(Checkpoint{"log.example", size, *tree.root(size), {}}, signer);
  }
  ConsistencyProof proof(uint64_t from, uint64_t to) const { return {from, to, *tree.consistency_proof(from, to)}; }
};

class Witness : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::filesystem::path state = dir.path() / "state";
  NoteSigner witness = *NoteSigner::parse(generate_key("witness.example")->signer);
  NoteVerifier witness_key = *NoteVerifier::parse(witness.verifier_text());

  Result<std::string> cosign_note(const Log& log, const std::string& note, const ConsistencyProof* proof = nullptr) {
    return cosign(state, CosignRequest{note, &log.verifier, &witness, proof});
  }
};

TEST_F(Witness, CosignsAFirstCheckpointAndConsistentSuccessors) {
  const Log log(20);
  auto first = cosign_note(log, log.note(5));
  ASSERT_TRUE(first.has_value()) << first.error().message;
  // Both signatures verify on what it returns.
  const NoteVerifier* keys[] = {&log.verifier, &witness_key};
  EXPECT_EQ(verified_signers(*parse_note(*first), keys)->size(), 2u);
  EXPECT_EQ((std::filesystem::status(state).permissions() & std::filesystem::perms::others_all),
            std::filesystem::perms::none);

  // The same checkpoint again, then successors each proven from the size held.
  EXPECT_TRUE(cosign_note(log, log.note(5)).has_value());
  const ConsistencyProof p5_12 = log.proof(5, 12);
  EXPECT_TRUE(cosign_note(log, log.note(12), &p5_12).has_value());
  const ConsistencyProof p12_20 = log.proof(12, 20);
  EXPECT_TRUE(cosign_note(log, log.note(20), &p12_20).has_value());
}

TEST_F(Witness, RefusesSplitViewsAndUnprovenHistories) {
  const Log log(20);
  const Log fork(20, 100);  // another history under the same key
  ASSERT_TRUE(cosign_note(log, log.note(10)).has_value());

  auto sign_other_root = [&](uint64_t size) {
    return *sign_checkpoint(Checkpoint{"log.example", size, *fork.tree.root(size), {}}, log.signer);
  };
  const ConsistencyProof stale = log.proof(5, 15);
  const ConsistencyProof from_fork = fork.proof(10, 15);
  const ConsistencyProof p10_15 = log.proof(10, 15);
  const struct {
    const char* name;
    std::string note;
    const ConsistencyProof* proof;
    const char* refusal;
  } cases[] = {
      {"a smaller size", log.note(9), nullptr,
       "split view: the checkpoint of log.example has 9 records, fewer than the 10 already cosigned"},
      {"the same size, another root", sign_other_root(10), nullptr,
       "split view: the checkpoint of log.example has 10 records and another root than the one already cosigned"},
      {"a larger size without a proof", log.note(15), nullptr, "a consistency proof from 10 to 15 records is needed"},
      {"a proof from another size", log.note(15), &stale,
       "the consistency proof is from 5 to 15 records, not from 10 to 15"},
      {"a proof of another history", sign_other_root(15), &p10_15, nullptr},
      {"another history with its own proof", sign_other_root(15), &from_fork, nullptr},
      {"signed by another key", *sign_checkpoint(Checkpoint{"log.example", 15, *log.tree.root(15), {}}, fork.signer),
       &p10_15, "the checkpoint is not signed by the log key log.example"},
  };
  for (const auto& c : cases) {
    auto got = cosign_note(log, c.note, c.proof);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().code, ErrorCode::Refused) << c.name;
    if (c.refusal != nullptr) {
      EXPECT_EQ(got.error().message, c.refusal) << c.name;
    }
  }
  // None of the refusals moved the state: the honest successor is still taken.
  EXPECT_TRUE(cosign_note(log, log.note(15), &p10_15).has_value());
}

TEST_F(Witness, KeepsOneStateAnOriginAndRefusesStateItCannotRead) {
  const Log log(8);
  ASSERT_TRUE(cosign_note(log, log.note(4)).has_value());
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(state)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".lock", witness_state_name("log.example")}));

  std::ofstream(state / witness_state_name("log.example"), std::ios::trunc) << "not a checkpoint";
  auto got = cosign_note(log, log.note(4));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().code, ErrorCode::Corrupt);
}

// The power goes at every step of two cosignings in turn (a first checkpoint, then a proven
// successor), and once more after both answered. Afterwards the state is a checkpoint the witness
// reads, never less than what it answered for: a cosignature that left the witness is never
// forgotten. Without the flush of the new state before its rename, or of the directory after it,
// some step here leaves an empty or an old state behind an answer.
TEST(WitnessPowerLoss, AnAnsweredCosignatureIsNeverForgottenWhereverThePowerGoes) {
  const Log log(20);
  const NoteSigner witness = *NoteSigner::parse(generate_key("witness.example")->signer);
  const std::filesystem::path state = "/srv/witness/state";
  const std::string first = log.note(5);
  const std::string second = log.note(12);
  const ConsistencyProof p5_12 = log.proof(5, 12);
  uint64_t tried = 0;
  for (uint64_t at = 0;; ++at) {
    testing::PowerLossFileSystem files;
    files.lose_power_at(at);
    uint64_t answered = 0;
    if (cosign(state, CosignRequest{first, &log.verifier, &witness, nullptr, &files})) answered = 5;
    if (answered == 5 && cosign(state, CosignRequest{second, &log.verifier, &witness, &p5_12, &files})) answered = 12;
    const bool lost = !files.powered();
    files.restore_power();  // and drops what was not flushed, power lost or not
    const auto held = files.contents(state / witness_state_name("log.example"));
    if (held) {
      auto checkpoint = parse_checkpoint(*held);
      ASSERT_TRUE(checkpoint.has_value()) << "power lost at step " << at << ": the state is "
                                          << ::testing::PrintToString(*held);
      EXPECT_GE(checkpoint->size, answered) << "power lost at step " << at;
    } else {
      EXPECT_EQ(answered, 0u) << "power lost at step " << at << ": the answered state is gone";
    }
    // The witness works on what is left: the successor is taken (from the state held, whichever).
    const ConsistencyProof* proof = held ? &p5_12 : nullptr;
    auto again = cosign(state, CosignRequest{second, &log.verifier, &witness, proof, &files});
    EXPECT_TRUE(again.has_value()) << "power lost at step " << at << ": " << again.error().message;
    ++tried;
    if (!lost) break;  // the power outlasted both cosignings: every step has been tried
  }
  EXPECT_GT(tried, 10u);
}

}  // namespace
}  // namespace quillmar::anchor
