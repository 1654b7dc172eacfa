// Trust policies for checkpoints, in the line form transparency-log verifiers share:
//
//   log <vkey> [<url>]                      a log whose signature a checkpoint may carry
//   witness <name> <vkey> [<url>]           a witness, named for the lines below
//   group <name> all|any|<k> <member>...    witnessed when k of its members are (any: 1, all: n)
//   quorum <name>|none                      what must witness a checkpoint; exactly one line
//
// Items are separated by spaces and tabs; empty lines and lines starting with "#" are ignored. A
// group or the quorum names only witnesses and groups defined on earlier lines, each member at most
// once; `none` is predefined for the quorum and no member. No two logs, and no two witnesses,
// wrap the same public key. The file's bytes are tab, newline, 0x20-0x7E and 0x80-0xFF; names are
// compared as bytes. A checkpoint meets a policy when one of its logs, the one whose key name is
// the checkpoint's origin, signed it and the quorum witnessed it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/anchor/note.h"
#include "core/base/error.h"

namespace quillmar::anchor {

// Limits well above what any real policy holds.
inline constexpr size_t kMaxPolicyLogs = 256;
inline constexpr size_t kMaxPolicyWitnesses = 256;
inline constexpr size_t kMaxPolicyGroups = 256;

class Policy {
 public:
  // The policy's text; what is wrong with it names the line.
  [[nodiscard]] static Result<Policy> parse(std::string_view text);

  const std::vector<NoteVerifier>& logs() const { return logs_; }
  const std::vector<NoteVerifier>& witnesses() const { return witnesses_; }
  // The log key whose name is `origin`, if the policy lists one.
  const NoteVerifier* log_for(std::string_view origin) const;
  // Whether the quorum is met when the witnesses at these positions of witnesses() cosigned.
  bool quorum_met(const std::vector<bool>& cosigned) const;
  // The quorum in words, for a refusal: "none", a witness's name, or a group's.
  const std::string& quorum_name() const { return quorum_name_; }

 private:
  // A name of the policy: witness `index` (group false) or group `index` (group true).
  struct Named {
    std::string name;
    bool group = false;
    size_t index = 0;
  };
  struct Group {
    size_t threshold = 0;
    std::vector<size_t> members;  // positions in names_
  };
  std::vector<NoteVerifier> logs_;
  std::vector<NoteVerifier> witnesses_;
  std::vector<Group> groups_;
  std::vector<Named> names_;
  std::optional<size_t> quorum_;  // a position in names_; none: `quorum none`
  std::string quorum_name_;
};

}  // namespace quillmar::anchor
