// `candidate`: a proposed source state, with how it arose (from nothing, continuing a chosen
// candidate, derived from earlier records, or upgrading one) and how its source is bound (the git
// tree its author reports, or the content of a directory through a manifest).
#include "core/builders/builders.h"
#include "core/builders/draft_support.h"

#include "core/json/quoted.h"
#include "core/model/record_id_argument.h"
#include "core/source/manifest.h"

namespace quillmar::builders {
namespace {

using model::CandidateBasis;

// The lineage candidate_basis works out: the basis kind, the parent that only a continuation has,
// and the ids that become the draft's Cause refs in order. With none of continues, derives_from or
// upgrades given, it stays Root with no parent and no causes.
struct Basis {
  CandidateBasis basis = CandidateBasis::Root;
  std::optional<Digest32> parent;
  std::vector<Digest32> causes;
};

// An upgrade restates a live candidate (same tree) with more behind it, typically a manifest
// binding or artifacts: the target must be an accepted, unretracted Candidate of this log whose
// reported tree is the one given.
Result<Digest32> upgrade_target(const LogView& log, std::string_view upgrades, std::string_view git_tree) {
  // A target id that does not parse fails as Malformed before the log is consulted.
  auto id = model::parse_record_id_argument(upgrades);
  if (!id) return std::unexpected(id.error());
  const model::Record* target = log.log.find(*id);
  std::optional<model::CandidateData> data;
  // A record of another kind and a Candidate whose payload does not read as CandidateData both
  // leave `data` empty, so both get the same "is not a Candidate" refusal.
  if (target != nullptr && target->kind == model::RecordKind::Candidate) {
    auto read = model::read_payload_as<model::CandidateData>(
        std::string_view(reinterpret_cast<const char*>(target->data.data()), target->data.size()));
    if (read) data = std::move(*read);
  }
  const std::string named = json::quoted(upgrades);
  if (!data) return refuse("upgrades target " + named + " is not a Candidate in this log");
  // The checks run as kind, accepted, unretracted, tree; the first that fails decides the message.
  if (!log.state.accepted(*id)) return refuse("upgrades target " + named + " is not an accepted Candidate");
  if (log.state.retracted_records.contains(*id)) {
    return refuse("upgrades target " + named + " is retracted; upgrade a live candidate");
  }
  // The trees are compared as strings, byte for byte, so the same tree written in another letter
  // case is refused.
  if (data->source.git.tree != git_tree) {
    return refuse("refusing upgrade: git_tree " + json::quoted(git_tree) + " differs from the target's tree " +
                  json::quoted(data->source.git.tree));
  }
  return *id;
}

// build_candidate has already refused more than one of continues, derives_from and upgrades, so at
// most one branch applies. For example, continues=X with parent=Y gives Continuation, parent Y and
// causes [X]. A parent without continues is refused rather than ignored.
Result<Basis> candidate_basis(const LogView& log, const CandidateArgs& args) {
  Basis b;
  if (args.continues) {
    // The parent is parsed before the continued id, so when both are malformed the parent's error
    // is the one reported.
    if (!args.parent) return refuse("continues requires parent (the continued candidate id)");
    auto parent = model::parse_record_id_argument(*args.parent);
    if (!parent) return std::unexpected(parent.error());
    auto continues = model::parse_record_id_argument(*args.continues);
    if (!continues) return std::unexpected(continues.error());
    b.basis = CandidateBasis::Continuation;
    b.parent = *parent;
    b.causes.push_back(*continues);
  } else if (args.parent) {
    return refuse("parent is only valid with continues");
  } else if (args.derives_from) {
    if (args.derives_from->empty()) return refuse("derives_from requires at least one id");
    auto ids = parse_record_ids(*args.derives_from);
    if (!ids) return std::unexpected(ids.error());
    b.basis = CandidateBasis::Derivation;
    b.causes = std::move(*ids);
  } else if (args.upgrades) {
    auto target = upgrade_target(log, *args.upgrades, args.git_tree);
    if (!target) return std::unexpected(target.error());
    b.basis = CandidateBasis::Derivation;
    b.causes.push_back(*target);
  }
  return b;
}

// The git fields are kept in both cases. A manifest adds the hash of the walked directory's
// entries and switches the binding to Manifest; without one, the binding keeps its default.
Result<model::SourceBinding> source_binding(const CandidateArgs& args, model::GitAlgo algo) {
  model::SourceBinding s;
  s.git = {algo, std::string(args.git_tree),
           args.git_commit ? std::optional<std::string>(*args.git_commit) : std::nullopt};
  if (!args.manifest) return s;  // the author's word for the tree: binding "reported"
  auto entries = source::walk_tree(*args.manifest);
  // The walk's error code is kept and only its message is rewritten to name the path.
  if (!entries) return fail(entries.error().code, source::cannot_walk_message(*args.manifest, entries.error().message));
  auto hash = source::manifest_hash(*entries);
  if (!hash) return std::unexpected(hash.error());
  s.manifest_hash = *hash;
  s.binding = model::BindingMode::Manifest;
  return s;
}

}  // namespace

// The checks that need only the arguments come first, then the basis, which reads the log, and
// last the source, which walks the directory. An argument error is therefore reported without
// touching the disk.
Result<log::RecordDraft> build_candidate(const LogView& log, const CandidateArgs& args) {
  auto author = resolve_author(log.rules, args.author);
  if (!author) return std::unexpected(author.error());
  std::optional<std::vector<model::ArtifactRef>> artifacts;
  if (args.artifacts) {
    auto parsed = source::parse_artifacts(*args.artifacts);
    if (!parsed) return std::unexpected(parsed.error());
    artifacts = std::move(*parsed);
  }
  auto algo = model::parse_enum<model::GitAlgo>(args.algo);
  if (!algo) return malformed("invalid algo " + json::quoted(args.algo));
  // Presence is what counts: a derives_from given as an empty list still counts as given here.
  if (int(args.continues.has_value()) + int(args.derives_from.has_value()) + int(args.upgrades.has_value()) > 1) {
    return refuse("continues, derives_from, and upgrades are mutually exclusive");
  }
  auto basis = candidate_basis(log, args);
  if (!basis) return std::unexpected(basis.error());
  auto source = source_binding(args, *algo);
  if (!source) return std::unexpected(source.error());

  model::CandidateData data;
  data.source = std::move(*source);
  data.basis = basis->basis;
  data.parent = basis->parent;
  if (args.note) data.note = std::string(*args.note);
  data.artifacts = std::move(artifacts);
  log::RecordDraft d =
      empty_draft(log.rules, std::move(*author), "quillmar.candidate.v1", model::RecordKind::Candidate);
  if (auto st = set_payload(d, data); !st) return std::unexpected(st.error());
  // The Cause refs follow the basis's order: for a Continuation, the continued candidate only,
  // since the parent is kept in the payload.
  add_refs(d, model::RefType::Cause, basis->causes);
  return d;
}

}  // namespace quillmar::builders
