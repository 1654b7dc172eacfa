/*
 * Tests how checkpoint policies are parsed and how open_checkpoint applies one: a fixture
 * generates keys, writes a policy of two witness groups, and builds checkpoint notes signed by the
 * log and by chosen witnesses. The tests check that quorums combine group thresholds, that the log
 * is picked by the checkpoint's origin, that a pinned origin must also match, and that malformed
 * policy text is refused with a message naming the line. Keys must be made in SetUp before
 * note_cosigned_by or the policy text can use them.
 */
#include "core/anchor/policy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/anchor/checkpoint.h"
#include "core/anchor/note.h"

namespace quillmar::anchor {
namespace {

// Holds, for each test id, the parsed signer and the verifier text; emplace leaves an id that
// already exists unchanged.
struct Keys {
  std::map<std::string, NoteSigner> signers;
  std::map<std::string, std::string> verifiers;
  void make(const std::string& id, const std::string& name, KeyType type = KeyType::Ed25519) {
    auto k = generate_key(name, type);
    signers.emplace(id, *NoteSigner::parse(k->signer));
    verifiers.emplace(id, k->verifier);
  }
};

// The document's example, with keys: two groups of three witnesses, two of the first and one of
// the second required. Witnesses of both key types.
class PolicyExample : public ::testing::Test {
 protected:
  // Builds the policy with a comment line, blank lines, Ed25519 X witnesses and Cosignature-type Y
  // witnesses, so both key types take part in one quorum.
  void SetUp() override {
    keys.make("log", "example.com/log");
    for (const char* w : {"X1", "X2", "X3"}) keys.make(w, std::string("x.example/") + w);
    for (const char* w : {"Y1", "Y2", "Y3"}) keys.make(w, std::string("y.example/") + w, KeyType::Cosignature);
    text = "# two organisations\nlog " + keys.verifiers["log"] + "\n\n";
    for (const char* w : {"X1", "X2", "X3"}) text += "witness " + std::string(w) + " " + keys.verifiers[w] + "\n";
    text += "group X-witnesses 2 X1 X2 X3\n\n";
    for (const char* w : {"Y1", "Y2", "Y3"}) {
      // Y lines start with a tab, use a tab and double spaces between fields, end with spaces and
      // carry the optional URL, so the parser must accept whitespace runs and a trailing URL.
      text += "\twitness  " + std::string(w) + "\t" + keys.verifiers[w] + " https://y.example/" + w + "  \n";
    }
    // X-and-Y needs all of its two members: both group thresholds must be met at once.
    text += "group Y-witnesses any Y1 Y2 Y3\n\ngroup X-and-Y all X-witnesses Y-witnesses\nquorum X-and-Y\n";
  }

  // Signs a size-7 checkpoint for `origin` with the log key first, then with each named witness in
  // order, and returns the note text.
  std::string note_cosigned_by(const std::vector<std::string>& witnesses, const std::string& origin = "example.com/log") {
    Note note{checkpoint_text(Checkpoint{origin, 7, {}, {}}), {}};
    note = *add_signature(std::move(note), keys.signers.at("log"));
    for (const std::string& w : witnesses) note = *add_signature(std::move(note), keys.signers.at(w));
    return serialize_note(note);
  }

  Keys keys;
  std::string text;
};

// A case is met exactly when at least two X and at least one Y cosign: {"X3","Y1","Y2"} has only
// one X and fails, and {"X1","X2"} has no Y.
TEST_F(PolicyExample, TheQuorumNeedsTwoXAndOneY) {
  auto policy = Policy::parse(text);
  ASSERT_TRUE(policy.has_value()) << policy.error().message;
  EXPECT_EQ(policy->logs().size(), 1u);
  ASSERT_EQ(policy->witnesses().size(), 6u);
  const struct {
    std::vector<std::string> cosigned;
    bool met;
  } cases[] = {
      {{"X1", "X2", "Y1"}, true},  {{"X2", "X3", "Y3"}, true},   {{"X1", "X2", "X3", "Y1", "Y2", "Y3"}, true},
      {{"X1", "Y1"}, false},       {{"X1", "X2"}, false},        {{"Y1", "Y2", "Y3"}, false},
      {{}, false},                 {{"X3", "Y1", "Y2"}, false},
  };
  for (const auto& c : cases) {
    // TrustedKeys holds a pointer to the policy, which must outlive each call.
    TrustedKeys trusted{.policy = &*policy};
    auto got = open_checkpoint(note_cosigned_by(c.cosigned), trusted);
    std::string who;
    // The cosigner list is printed with any failure to show which case broke.
    for (const std::string& w : c.cosigned) who += w + " ";
    if (c.met) {
      ASSERT_TRUE(got.has_value()) << who << got.error().message;
      EXPECT_EQ(got->size, 7u);
    } else {
      ASSERT_FALSE(got.has_value()) << who;
      EXPECT_EQ(got.error().message, "the checkpoint's cosignatures do not meet the policy's quorum X-and-Y") << who;
    }
  }
}

// With two logs in one policy, the log whose key must sign is the one named by the checkpoint's
// origin, not any log the policy lists.
TEST_F(PolicyExample, TheLogIsTheOneTheOriginNames) {
  keys.make("other", "example.com/other-log");
  // The second log is prepended, so the policy now lists two logs under one set of witnesses and
  // one quorum.
  const std::string two_logs = "log " + keys.verifiers["other"] + "\n" + text;
  auto policy = Policy::parse(two_logs);
  ASSERT_TRUE(policy.has_value()) << policy.error().message;
  TrustedKeys trusted{.policy = &*policy};
  // The other log's own checkpoint, cosigned as the quorum asks.
  Note other{checkpoint_text(Checkpoint{"example.com/other-log", 3, {}, {}}), {}};
  other = *add_signature(std::move(other), keys.signers.at("other"));
  for (const char* w : {"X1", "X2", "Y1"}) other = *add_signature(std::move(other), keys.signers.at(w));
  EXPECT_TRUE(open_checkpoint(serialize_note(other), trusted).has_value());
  // The log's checkpoint signed by the other log only: not the log of its origin.
  Note forged{checkpoint_text(Checkpoint{"example.com/log", 3, {}, {}}), {}};
  // Every signature a checkpoint of the other log needs is present, but the origin says
  // example.com/log, whose key did not sign.
  forged = *add_signature(std::move(forged), keys.signers.at("other"));
  for (const char* w : {"X1", "X2", "Y1"}) forged = *add_signature(std::move(forged), keys.signers.at(w));
  auto refused = open_checkpoint(serialize_note(forged), trusted);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "the checkpoint is not signed by the log key example.com/log");
  // The origin matches no log line, so the checkpoint is refused before any signature is weighed.
  auto unknown = open_checkpoint(note_cosigned_by({"X1", "X2", "Y1"}, "example.com/log/v2"), trusted);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message, "the policy names no log of origin example.com/log/v2");
  // An origin pinned besides the policy must match too.
  TrustedKeys pinned{.origin = "example.com/other-log", .policy = &*policy};
  auto pinned_other = open_checkpoint(note_cosigned_by({"X1", "X2", "Y1"}), pinned);
  ASSERT_FALSE(pinned_other.has_value());
  EXPECT_EQ(pinned_other.error().message, "the checkpoint is for origin example.com/log, not example.com/other-log");
}

TEST_F(PolicyExample, QuorumNoneNeedsOnlyTheLog) {
  // "none" is a predefined quorum name that asks for no cosignatures at all.
  auto policy = Policy::parse("log " + keys.verifiers["log"] + "\nquorum none\n");
  ASSERT_TRUE(policy.has_value()) << policy.error().message;
  TrustedKeys trusted{.policy = &*policy};
  EXPECT_TRUE(open_checkpoint(note_cosigned_by({}), trusted).has_value());
  // A single witness as the quorum.
  auto one = Policy::parse("log " + keys.verifiers["log"] + "\nwitness W " + keys.verifiers["Y2"] + "\nquorum W");
  ASSERT_TRUE(one.has_value()) << one.error().message;
  TrustedKeys by_one{.policy = &*one};
  EXPECT_TRUE(open_checkpoint(note_cosigned_by({"Y2"}), by_one).has_value());
  // Y1's key is not in this policy, so its cosignature counts for nothing and the quorum W goes
  // unmet.
  EXPECT_FALSE(open_checkpoint(note_cosigned_by({"Y1"}), by_one).has_value());
}

TEST_F(PolicyExample, MalformedPoliciesAreRefusedNamingTheLine) {
  const std::string log = "log " + keys.verifiers["log"] + "\n";
  const std::string x1 = "witness X1 " + keys.verifiers["X1"] + "\n";
  const std::string x2 = "witness X2 " + keys.verifiers["X2"] + "\n";
  // Each message is compared as a prefix of the error; for the carriage return the byte number
  // counts from 0, so with "quorum none" being 11 characters the "\r" sits at log.size() + 11.
  const struct {
    const char* name;
    std::string text;
    std::string message;
  } cases[] = {
      {"no quorum", log + x1, "the policy has no quorum line"},
      {"two quorums", log + x1 + "quorum X1\nquorum none\n", "policy line 4: a second quorum line"},
      {"a quorum not yet defined", log + "quorum X1\n" + x1, "policy line 2: the quorum X1 is not defined on an earlier line"},
      {"a member not yet defined", log + "group G any X1\n" + x1 + "quorum G\n",
       "policy line 2: the member X1 is not defined on an earlier line"},
      {"a member twice", log + x1 + x2 + "group G 2 X1 X1\nquorum G\n", "policy line 4: the member X1 is listed twice"},
      {"none as a member", log + x1 + "group G any X1 none\nquorum G\n", "policy line 3: none cannot be a group member"},
      {"a threshold of 0", log + x1 + "group G 0 X1\nquorum G\n",
       "policy line 3: the threshold 0 is not all, any or a number from 1 to 1"},
      {"a threshold above n", log + x1 + x2 + "group G 3 X1 X2\nquorum G\n",
       "policy line 4: the threshold 3 is not all, any or a number from 1 to 2"},
      {"a threshold with a sign", log + x1 + "group G +1 X1\nquorum G\n",
       "policy line 3: the threshold +1 is not all, any or a number from 1 to 1"},
      {"a group with no member", log + x1 + "group G any\nquorum G\n",
       "policy line 3: a group line is: group <name> all|any|<k> <name>..."},
      {"a name twice", log + x1 + "witness X1 " + keys.verifiers["X2"] + "\nquorum X1\n",
       "policy line 3: the name X1 is defined twice"},
      {"a group named as a witness", log + x1 + "group X1 any X1\nquorum X1\n", "policy line 3: the name X1 is defined twice"},
      {"the name none", log + "witness none " + keys.verifiers["X1"] + "\nquorum none\n",
       "policy line 2: the name none is predefined"},
      {"a witness key twice", log + x1 + "witness X9 " + keys.verifiers["X1"] + "\nquorum X1\n",
       "policy line 3: the witness key of X9 is listed twice"},
      {"a log key twice", log + log + "quorum none\n", "policy line 2: the log key example.com/log is listed twice"},
      {"a log key of type 0x04", "log " + keys.verifiers["Y1"] + "\nquorum none\n",
       "policy line 1: the log key y.example/Y1 is not an Ed25519 key"},
      {"an unknown keyword", log + "witnesses 2\nquorum none\n", "policy line 2: unknown keyword witnesses"},
      {"a witness line without its key", log + "witness X1\nquorum none\n",
       "policy line 2: a witness line is: witness <name> <vkey> [<url>]"},
      {"a log line with two URLs", "log " + keys.verifiers["log"] + " https://a https://b\nquorum none\n",
       "policy line 1: a log line is: log <vkey> [<url>]"},
      {"a quorum of two names", log + x1 + x2 + "quorum X1 X2\n", "policy line 4: a quorum line is: quorum <name>"},
      {"a carriage return", log + "quorum none\r\n",
       "the policy holds a control character (byte " + std::to_string(log.size() + 11) +
           "): only tab and newline are allowed"},
  };
  for (const auto& c : cases) {
    auto got = Policy::parse(c.text);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().message.substr(0, c.message.size()), c.message) << c.name;
  }
  // The same key under another name is the same key: a log and a witness may share none with another
  // of their kind, but a key's name differing changes nothing.
  const std::string renamed_key =
      NoteVerifier::from_public_key("example.com/renamed", NoteVerifier::parse(keys.verifiers["log"])->public_key())
          ->text();
  // The log key again under the name example.com/renamed: duplicates are found by public key, and
  // the message names the second line's key name.
  auto renamed = Policy::parse(log + "log " + renamed_key + "\nquorum none\n");
  ASSERT_FALSE(renamed.has_value());
  EXPECT_EQ(renamed.error().message, "policy line 2: the log key example.com/renamed is listed twice");
}

}  // namespace
}  // namespace quillmar::anchor
