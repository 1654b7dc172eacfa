/*
 * Parses the line form of a trust policy into log keys, witness keys and groups, and decides
 * whether a set of cosigning witnesses meets its quorum. Witnesses and groups share one names_
 * table in line order, each entry pointing into witnesses_ or groups_; group members and the
 * quorum are positions in that table. Since a member must be defined on an earlier line, every
 * group follows its members in names_, which lets quorum_met evaluate in one forward pass. Logs
 * are kept apart and are found by key name through log_for.
 */
#include "core/anchor/policy.h"

#include <algorithm>
#include <charconv>

#include "core/base/excerpt.h"

namespace quillmar::anchor {
namespace {

// Passes tab, newline and 0x20 to 0xFF except 0x7F; carriage return is below 0x20, so a file with
// CRLF line ends is refused.
bool allowed_byte(unsigned char c) { return c == '\t' || c == '\n' || (c >= 0x20 && c != 0x7F); }

// Splits on runs of spaces and tabs and drops empty items: " log  k\tu " gives "log", "k" and "u".
std::vector<std::string_view> items_of(std::string_view line) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    if (end > at) out.push_back(line.substr(at, end - at));
    at = end;
  }
  return out;
}

}  // namespace

Result<Policy> Policy::parse(std::string_view text) {
  Policy p;
  size_t line_number = 0;
  auto refuse = [&](const std::string& what) {
    return fail(ErrorCode::Malformed, "policy line " + std::to_string(line_number) + ": " + what);
  };
  auto find_name = [&](std::string_view name) -> std::optional<size_t> {
    for (size_t i = 0; i < p.names_.size(); ++i) {
      if (p.names_[i].name == name) return i;
    }
    return std::nullopt;
  };
  auto new_name = [&](std::string_view name) -> std::string {
    if (name == "none") return "the name none is predefined";
    if (find_name(name)) return "the name " + excerpt(name) + " is defined twice";
    return {};
  };
  auto read_key = [&](std::string_view vkey, std::string_view what) -> Result<NoteVerifier> {
    auto key = NoteVerifier::parse(vkey);
    if (!key) return refuse(std::string(what) + " key: " + key.error().message);
    return key;
  };
  // All bytes are checked before any line is read, so this error names a byte offset rather than a
  // line.
  for (size_t i = 0; i < text.size(); ++i) {
    if (!allowed_byte(static_cast<unsigned char>(text[i]))) {
      return fail(ErrorCode::Malformed,
                  "the policy holds a control character (byte " + std::to_string(i) + "): only tab and newline are allowed");
    }
  }
  bool quorum_seen = false;
  for (std::string_view rest = text; !rest.empty();) {
    const size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    // Counted before blank and comment lines are skipped, so the numbers in messages are the
    // file's own lines, counting from 1.
    ++line_number;
    const std::vector<std::string_view> items = items_of(line);
    if (items.empty() || items[0].starts_with('#')) continue;
    const std::string_view keyword = items[0];
    if (keyword == "log") {
      if (items.size() < 2 || items.size() > 3) return refuse("a log line is: log <vkey> [<url>]");
      auto key = read_key(items[1], "the log");
      if (!key) return std::unexpected(key.error());
      // Only Ed25519 keys are taken as logs. Duplicates are found by public key, so two logs may
      // share a key name, and log_for then returns the earlier one.
      if (key->type() != KeyType::Ed25519) return refuse("the log key " + excerpt(key->name()) + " is not an Ed25519 key");
      for (const NoteVerifier& l : p.logs_) {
        if (l.public_key() == key->public_key()) return refuse("the log key " + excerpt(key->name()) + " is listed twice");
      }
      if (p.logs_.size() == kMaxPolicyLogs) return refuse("more than " + std::to_string(kMaxPolicyLogs) + " logs");
      p.logs_.push_back(std::move(*key));
    } else if (keyword == "witness") {
      if (items.size() < 3 || items.size() > 4) return refuse("a witness line is: witness <name> <vkey> [<url>]");
      if (const std::string problem = new_name(items[1]); !problem.empty()) return refuse(problem);
      auto key = read_key(items[2], "the witness");
      if (!key) return std::unexpected(key.error());
      for (const NoteVerifier& w : p.witnesses_) {
        if (w.public_key() == key->public_key()) {
          return refuse("the witness key of " + excerpt(items[1]) + " is listed twice");
        }
      }
      if (p.witnesses_.size() == kMaxPolicyWitnesses) {
        return refuse("more than " + std::to_string(kMaxPolicyWitnesses) + " witnesses");
      }
      // The names_ entry records the witness's position before the push, which keeps names_ and
      // witnesses_ aligned.
      p.names_.push_back(Named{std::string(items[1]), false, p.witnesses_.size()});
      p.witnesses_.push_back(std::move(*key));
    } else if (keyword == "group") {
      if (items.size() < 4) return refuse("a group line is: group <name> all|any|<k> <name>...");
      if (const std::string problem = new_name(items[1]); !problem.empty()) return refuse(problem);
      Group g;
      // Members resolve only against names already defined, so a group cannot name itself or a
      // later name; a repeated member is refused, so quorum_met never counts one witness twice.
      for (size_t m = 3; m < items.size(); ++m) {
        if (items[m] == "none") return refuse("none cannot be a group member");
        const auto member = find_name(items[m]);
        if (!member) return refuse("the member " + excerpt(items[m]) + " is not defined on an earlier line");
        if (std::find(g.members.begin(), g.members.end(), *member) != g.members.end()) {
          return refuse("the member " + excerpt(items[m]) + " is listed twice");
        }
        g.members.push_back(*member);
      }
      const std::string_view k = items[2];
      // For "group g 2 a b c" the threshold is 2 of 3; "all" gives 3 and "any" gives 1. A zero, a
      // number above the member count, a sign or trailing characters are refused.
      if (k == "all") {
        g.threshold = g.members.size();
      } else if (k == "any") {
        g.threshold = 1;
      } else {
        size_t value = 0;
        const auto [end, ec] = std::from_chars(k.data(), k.data() + k.size(), value, 10);
        if (ec != std::errc() || end != k.data() + k.size() || k.starts_with('+') || value < 1 ||
            value > g.members.size()) {
          return refuse("the threshold " + excerpt(k) + " is not all, any or a number from 1 to " +
                        std::to_string(g.members.size()));
        }
        g.threshold = value;
      }
      if (p.groups_.size() == kMaxPolicyGroups) return refuse("more than " + std::to_string(kMaxPolicyGroups) + " groups");
      p.names_.push_back(Named{std::string(items[1]), true, p.groups_.size()});
      p.groups_.push_back(std::move(g));
    } else if (keyword == "quorum") {
      if (items.size() != 2) return refuse("a quorum line is: quorum <name>");
      if (quorum_seen) return refuse("a second quorum line");
      quorum_seen = true;
      // quorum_name_ is kept even for none so quorum_name() can report it; quorum_ stays empty for
      // none.
      p.quorum_name_ = std::string(items[1]);
      if (items[1] != "none") {
        const auto q = find_name(items[1]);
        if (!q) return refuse("the quorum " + excerpt(items[1]) + " is not defined on an earlier line");
        p.quorum_ = *q;
      }
    } else {
      return refuse("unknown keyword " + excerpt(keyword));
    }
  }
  if (!quorum_seen) return fail(ErrorCode::Malformed, "the policy has no quorum line");
  return p;
}

// Returns the first listed log whose key name equals origin byte for byte, or null when none does.
const NoteVerifier* Policy::log_for(std::string_view origin) const {
  for (const NoteVerifier& l : logs_) {
    if (l.name() == origin) return &l;
  }
  return nullptr;
}

bool Policy::quorum_met(const std::vector<bool>& cosigned) const {
  // With quorum none, any set of cosignatures, even an empty one, meets the quorum.
  if (!quorum_) return true;
  // Names in the order of their lines: a group's members are all before it.
  std::vector<bool> witnessed(names_.size(), false);
  // Names after the quorum's position cannot be its members, so the pass stops there; positions
  // beyond cosigned's end count as not cosigned. Example: witnesses a, b, c, quorum group g 2 a b
  // c, cosigned {true, false, true}: a and c are witnessed, a count of 2 meets threshold 2.
  for (size_t i = 0; i <= *quorum_; ++i) {
    const Named& n = names_[i];
    if (!n.group) {
      witnessed[i] = n.index < cosigned.size() && cosigned[n.index];
      continue;
    }
    const Group& g = groups_[n.index];
    size_t count = 0;
    for (size_t m : g.members) count += witnessed[m] ? 1 : 0;
    witnessed[i] = count >= g.threshold;
  }
  return witnessed[*quorum_];
}

}  // namespace quillmar::anchor
