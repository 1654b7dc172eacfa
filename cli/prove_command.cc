// quillmar prove inclusion SOURCE ID [--size N] [--rules FILE]
// quillmar prove consistency SOURCE --from M [--to N] [--rules FILE]
//
// Prints a Merkle proof over a receipt's or a log's record ids: that a record is in the tree of a
// checkpoint, or that one checkpoint's tree is a prefix of another's.
#include <string>
#include <string_view>

#include "cli/anchor_input.h"
#include "cli/command.h"
#include "cli/output.h"
#include "core/anchor/merkle.h"
#include "core/anchor/checkpoint.h"
#include "core/anchor/proof.h"
#include "core/anchor/tlog_proof.h"
#include "core/base/excerpt.h"
#include "core/crypto/key_text.h"

namespace quillmar::cli {
namespace {

// Reports `problem` with the prove usage text after it, on standard error; the status is what
// usage_error gives (kFailed).
int usage(std::string_view problem) { return usage_error(problem, kProveCommand.usage); }

// Filled by `parse`. The `const char*` fields point at strings in `args`, so they stay valid only
// as long as those strings do. `format` keeps "json" unless --format is given, and `format_given`
// turns a second --format into an unexpected argument.
struct Arguments {
  std::string_view kind;
  const char* source = nullptr;
  const char* id = nullptr;
  const char* rules = nullptr;
  const char* checkpoint = nullptr;
  std::string_view format = "json";
  bool format_given = false;
  // Each stays empty until its option is given. `count` refuses a second occurrence by checking
  // whether the optional is already set.
  std::optional<uint64_t> size, from, to;
};

// Parses into `a`; an empty text when the arguments are fine, else what is wrong.
std::string parse(std::span<char* const> args, Arguments& a) {
  // The kind must come first: `args[0]` is taken as it is, so an option placed before it is
  // reported as an unknown proof.
  if (args.empty()) return "prove takes inclusion or consistency";
  a.kind = args[0];
  if (a.kind != "inclusion" && a.kind != "consistency") return "unknown proof `" + crypto::shown_value(a.kind) + "`";
  // Reads the number after the option at `args[i]` and moves `i` onto it. It fails when no
  // argument follows or the option was already given. Example: `--size 7` sets `size` to 7 and
  // leaves `i` on "7". A value that parse_count does not read leaves `into` empty, and the error
  // quotes that value.
  auto count = [&](size_t& i, std::optional<uint64_t>& into, std::string_view name) -> std::string {
    if (i + 1 >= args.size() || into) return std::string(name) + " needs one number";
    into = parse_count(args[++i]);
    return into ? std::string() : std::string(name) + " takes a number, not `" + crypto::shown_value(args[i]) + "`";
  };
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    std::string problem;
    // Options that take a value match only when a value follows and they are not yet set.
    // Otherwise they fall through to the later branches and end as "unexpected argument".
    if (arg == "--rules" && i + 1 < args.size() && a.rules == nullptr) {
      a.rules = args[++i];
    } else if (arg == "--checkpoint" && a.kind == "inclusion" && i + 1 < args.size() && a.checkpoint == nullptr) {
      a.checkpoint = args[++i];
    } else if (arg == "--format" && a.kind == "inclusion" && i + 1 < args.size() && !a.format_given) {
      a.format = args[++i];
      a.format_given = true;
      // A bad --format value ends parsing at once, before the remaining arguments are looked at.
      if (a.format != "json" && a.format != "tlog-proof") return "--format takes json or tlog-proof";
    } else if (arg == "--size" && a.kind == "inclusion") {
      problem = count(i, a.size, "--size");
    } else if (arg == "--from" && a.kind == "consistency") {
      problem = count(i, a.from, "--from");
    } else if (arg == "--to" && a.kind == "consistency") {
      problem = count(i, a.to, "--to");
    } else if ((!arg.starts_with("-") || arg == "-") && a.source == nullptr) {
      a.source = args[i];
    } else if (!arg.starts_with("-") && a.kind == "inclusion" && a.id == nullptr) {
      a.id = args[i];
    } else {
      problem = "unexpected argument `" + crypto::shown_value(arg) + "`";
    }
    if (!problem.empty()) return problem;
  }
  // These checks need every argument seen first, because options and positionals may come in any
  // order.
  if (a.source == nullptr) return "prove needs a SOURCE";
  if (a.kind == "inclusion" && a.id == nullptr) return "prove inclusion needs a record ID";
  if (a.kind == "consistency" && !a.from) return "prove consistency needs --from M";
  if (a.format == "tlog-proof" && a.checkpoint == nullptr) return "--format tlog-proof needs --checkpoint NOTE";
  if (a.format != "tlog-proof" && a.checkpoint != nullptr) return "--checkpoint goes with --format tlog-proof";
  // The note's checkpoint already fixes the tree size, so --size given with it is refused rather
  // than one of them being ignored.
  if (a.checkpoint != nullptr && a.size) return "--size is the checkpoint's with --checkpoint: give one of them";
  return {};
}

int prove_command(std::span<char* const> args) {
  // Help is checked before parsing, so `--help` anywhere is answered even among arguments that
  // would not parse.
  if (asks_for_help(args)) return print_text(kProveCommand.usage);
  Arguments a;
  if (const std::string problem = parse(args, a); !problem.empty()) return usage(problem);

  SourceOutcome loaded = load_anchored_source(a.source, a.rules);
  if (!loaded.source) return fail_with(loaded.status, loaded.message);
  const std::vector<Digest32>& ids = loaded.source->ids;
  // The tree holds every id of SOURCE. Each proof below names a prefix size, and the tree gives
  // roots and paths for that prefix.
  const anchor::MerkleTree tree = anchor::MerkleTree::from_ids(ids);

  std::string out;
  if (a.kind == "inclusion" && a.checkpoint != nullptr) {
    auto index = index_of_record(a.id, ids);
    // A Malformed lookup error gives kFailed. Any other failure to find the record gives kRefused.
    if (!index) return fail_with(index.error().code == ErrorCode::Malformed ? kFailed : kRefused, index.error().message);
    auto note_text = read_small_file(a.checkpoint);
    if (!note_text) return fail_with(kFailed, note_text.error().message);
    // The note's form only: whoever checks the proof checks its signatures against their keys.
    auto note = anchor::parse_note(*note_text);
    if (!note) return fail_with(kRefused, "the checkpoint note is malformed: " + note.error().message);
    auto checkpoint = anchor::parse_checkpoint(note->text);
    if (!checkpoint) return fail_with(kRefused, checkpoint.error().message);
    // The root of the first `checkpoint->size` records of SOURCE. It must equal the note's root,
    // or the path printed would not lead to the root the note signs.
    auto root = tree.root(checkpoint->size);
    if (!root) return fail_with(kRefused, root.error().message);
    if (*root != checkpoint->root) {
      return fail_with(kRefused, "the checkpoint's root is not the root of the first " +
                                     std::to_string(checkpoint->size) + " records of " + path_excerpt(a.source));
    }
    // The audit path is taken in the checkpoint's tree, not in the tree of all records.
    auto hashes = tree.inclusion_proof(*index, checkpoint->size);
    if (!hashes) return fail_with(kRefused, hashes.error().message);
    const Digest32& id = ids[*index];
    // The proof carries the leaf id's bytes, its index, the path and the note text exactly as it
    // was read.
    out = anchor::tlog_proof_text(
        anchor::TlogProof{std::vector<uint8_t>(id.begin(), id.end()), *index, std::move(*hashes), *note_text});
    // The text is written as tlog_proof_text returns it. Unlike the JSON path at the end, no
    // newline is added here.
    if (auto st = write_output(out); !st) return fail_with(kFailed, st.error().message);
    return kSuccess;
  }
  if (a.kind == "inclusion") {
    auto index = index_of_record(a.id, ids);
    if (!index) return fail_with(index.error().code == ErrorCode::Malformed ? kFailed : kRefused, index.error().message);
    // Without --size the proof is over every record. Example: with 10 ids and no --size, record 3
    // is proved in the tree of size 10.
    const uint64_t size = a.size.value_or(ids.size());
    auto hashes = tree.inclusion_proof(*index, size);
    if (!hashes) return fail_with(kRefused, hashes.error().message);
    out = anchor::proof_json(anchor::InclusionProof{*index, size, ids[*index], std::move(*hashes)});
  } else {
    const uint64_t to = a.to.value_or(ids.size());
    // Without --to the later tree is the whole SOURCE. The size limits are checked by
    // consistency_proof, and its errors give kRefused.
    auto hashes = tree.consistency_proof(*a.from, to);
    if (!hashes) return fail_with(kRefused, hashes.error().message);
    out = anchor::proof_json(anchor::ConsistencyProof{*a.from, to, std::move(*hashes)});
  }
  // The JSON object is followed by a newline so the output ends as a line.
  if (auto st = write_output(out + "\n"); !st) return fail_with(kFailed, st.error().message);
  return kSuccess;
}

}  // namespace

// The registration of `prove`: its name, synopsis and summary, the usage text shown for --help and
// usage errors, and the function run for it.
const Command kProveCommand = {
    .name = "prove",
    .synopsis = "inclusion|consistency SOURCE ...",
    .summary = "a Merkle inclusion or consistency proof",
    .usage = "usage: quillmar prove inclusion SOURCE ID [--size N] [--rules FILE]\n"
             "       quillmar prove inclusion SOURCE ID --checkpoint NOTE --format tlog-proof [--rules FILE]\n"
             "       quillmar prove consistency SOURCE --from M [--to N] [--rules FILE]\n"
             "\n"
             "Prints a proof over the Merkle tree of SOURCE's record ids, as one JSON object, the\n"
             "hashes in base64. `inclusion`: record ID (64 hex digits, or the first 4 or more of them)\n"
             "is in the tree of the first N records (all of them by default):\n"
             "  {\"index\": I, \"size\": N, \"leaf\": ID, \"hashes\": [...]}   (the audit path)\n"
             "`consistency`: the tree of the first M records is a prefix of the tree of the first N\n"
             "(all of them by default):\n"
             "  {\"from\": M, \"to\": N, \"hashes\": [...]}\n"
             "With --format tlog-proof and the checkpoint NOTE of SOURCE (signed, perhaps cosigned),\n"
             "prints a self-contained proof (c2sp.org/tlog-proof@v1): the record id on its extra line,\n"
             "the index, the audit path in NOTE's tree, then NOTE verbatim; `quillmar verify proof`\n"
             "checks it with the keys alone.\n"
             "SOURCE is a receipt file ('-' reads standard input), or with --rules a log directory;\n"
             "one that does not validate is refused. `quillmar verify` checks a proof against\n"
             "checkpoints without SOURCE.\n"
             "\n"
             "Exit status: 0 printed, 1 a SOURCE that does not validate, a record id it does not hold or\n"
             "sizes it cannot prove, 2 a usage error (an id prefix that names no record or several),\n"
             "input that cannot be read.\n",
    .run = prove_command,
};

}  // namespace quillmar::cli
