/*
 * Checks that each approval digest is the SHA-256 of a JSON array written out by hand. The action
 * digest puts the bot name before the payload bytes. The selection digest adds a versioned tag and
 * the replaced selection, which is null when absent. A non-finite parameter makes the action
 * digest fail.
 */
#include "core/verify/approval_digest.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/crypto/digest.h"

namespace quillmar::verify {
namespace {

using namespace model;

TEST(ApprovalDigest, ActionAndSelection) {
  ActionData action;
  action.request_id.fill(1);
  action.action_class = "deploy";
  action.scope.fill(2);
  action.exec_mode = ExecMode::External;
  action.params = json::JsonObject{{"b", 1.5}, {"a", "x"}};
  std::string action_bytes = *payload_bytes(action);
  EXPECT_EQ(*action_digest("bot", action), crypto::sha256("[\"bot\"," + action_bytes + "]"));
  EXPECT_NE(*action_digest("bot2", action), *action_digest("bot", action));

  SelectionData sel;
  sel.objective = "pick";
  sel.considered = {Digest32{}};
  sel.selected = std::vector<Digest32>{Digest32{}};
  const std::string sel_bytes = *payload_bytes(sel);
  EXPECT_EQ(*selection_approval_digest("agent", std::nullopt, sel),
            crypto::sha256("[\"quillmar.selection-approval.v0.3\",\"agent\",null," + sel_bytes + "]"));
  Digest32 replaced;
  replaced.fill(255);
  std::string arr = "[";
  // A present replaced digest appears as 32 decimal integers, here all 255, joined by commas with
  // none before the first.
  for (int i = 0; i < 32; ++i) arr += i ? ",255" : "255";
  arr += "]";
  EXPECT_EQ(*selection_approval_digest("agent", replaced, sel),
            crypto::sha256("[\"quillmar.selection-approval.v0.3\",\"agent\"," + arr + "," + sel_bytes + "]"));

  action.params = json::JsonValue(std::nan(""));
  EXPECT_EQ(action_digest("bot", action).error().message, "non-finite number in JCS input");
}

}  // namespace
}  // namespace quillmar::verify
