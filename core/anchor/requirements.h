// What a caller requires of a receipt beyond its own consistency: the report says the receipt
// agrees with itself; requirements say it is the history the caller was promised. A requirement
// is a profile the receipt claims or the caller asks for (it must be met), a pinned rules hash or
// head hash, or a checkpoint signed by the log's key (and cosigned by enough witnesses) whose tree
// the receipt's first records must form.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/anchor/checkpoint.h"
#include "core/base/digest32.h"
#include "core/receipt/report.h"

namespace quillmar::anchor {

struct Requirements {
  std::optional<Digest32> rules_hash;
  std::optional<Digest32> head;
  std::optional<std::string> checkpoint;  // the note; checked against `trusted`
  TrustedKeys trusted;
};

// The requirements `report` does not meet, one text each, in this order: profiles (in the
// report's order), the rules hash, the head hash, the checkpoint. `ids` are the receipt's record
// ids in order, as validation read them; empty when it stopped on a problem. Texts repeat input
// only escaped and bounded.
std::vector<std::string> unmet_requirements(const receipt::Report& report, std::span<const Digest32> ids,
                                            const Requirements& requirements);

// Whether the receipt's first records form the checkpoint's tree (the receipt may be longer).
[[nodiscard]] Status check_checkpoint_tree(const Checkpoint& checkpoint, std::span<const Digest32> ids);

}  // namespace quillmar::anchor
