/*
 * Supplies the text behind quillmar explain: a meaning and its usual causes for each reason code,
 * plus a table of failure causes keyed by clause id that adds to the statements the profile tables
 * carry. The reason table is indexed directly by the enum value, and two compile-time checks keep
 * that indexing valid. Clauses are found by scanning the built-in profiles in order. The
 * formatting functions turn one explanation into the short text the explain command prints, while
 * reference_page renders every entry as a single Markdown page and refuses when any built-in
 * clause lacks a cause.
 */
#include "cli/explanations.h"

#include <array>

#include "core/json/enum_names.h"

namespace quillmar::cli {
namespace {

using model::ReasonCode;

// Lists the reason codes in the enumeration's order, so that explain_reason can index the table by
// the code's value. A code added to the enum needs its entry at the same position here, or the
// checks below stop the build. Each entry holds the code, what it means and what usually causes
// it.
constexpr ReasonExplanation kReasons[] = {
    {ReasonCode::UnknownSchema,
     "The record's schema id is not in the rules' kind_schema_map, or the rules map it but the verifier knows no "
     "payload for it.",
     "Rules written for an older or newer set of schemas; a record made by another program with a schema name "
     "spelled differently; a receipt validated under its declared spec version, which does not include the schema."},
    {ReasonCode::KindSchemaMismatch,
     "The rules map the record's schema to another kind than the record's own (for a Verdict: its schema is not the "
     "Verdict schema).",
     "A record built by hand with the kind and the schema of different kinds, or rules whose kind_schema_map pairs "
     "a schema with the wrong kind."},
    {ReasonCode::SignatureMissing,
     "The record is unsigned, but the rules require a signature on its kind, or its author is pinned in "
     "author_keys (an attested evaluation and an external-receipt Result must be signed too).",
     "The Writer was opened without a signing key for that actor (signers=...), or the rules were made with "
     "--signed, --signed-kind or --key after the program that writes the log was set up."},
    {ReasonCode::SignatureInvalid,
     "The record's signature does not verify, or it verifies with a key that is not among the keys pinned for its "
     "author.",
     "The wrong seed given for the actor, a key rotated without updating author_keys, or a record changed after it "
     "was signed (its content no longer matches what was signed)."},
    {ReasonCode::RefUnresolved,
     "A ref names a record that is not in the log before this one, or a Require ref names a record that is "
     "rejected, retracted or tainted.",
     "An id copied from another log or mistyped; a record that rests (Require) on something that was retracted or "
     "tainted in the meantime; a Retraction of a record that does not exist."},
    {ReasonCode::RefCrossSpace,
     "A ref names a record of another space.",
     "Records of two logs (two spaces) mixed together, or a ref built from an id of another log."},
    {ReasonCode::RequestMissing,
     "The request the record answers is not an accepted, open Request of its thread (for a Request: its parent "
     "request was rejected).",
     "An Action, Response, Plan or Refusal that names a request id that was never accepted, one already closed by "
     "a closing Response, or one of another thread."},
    {ReasonCode::CapabilityMissing,
     "No live Capability lets the Action's author run actions of its class and scope.",
     "No capability granted for that actor and action class; the capability was retracted or tainted, or its "
     "expiry time has passed (an Action at the expiry time itself is already too late)."},
    {ReasonCode::CapabilityDenied,
     "The Capability for the Action's author and class says Deny.",
     "A class of actions deliberately denied to the agent, or a Deny capability that replaced an earlier Auto or "
     "Ask one."},
    {ReasonCode::ApprovalMissing,
     "The Action needs an approval (its capability says Ask), or the rules require one for the Selection, and no "
     "usable Approval is found.",
     "The approval never recorded; an exact approval given for other arguments (another scope, other params) than "
     "the action was given; the approval retracted or tainted."},
    {ReasonCode::ApprovalExpired,
     "The Approval that would cover the Action or Selection has expired.",
     "A long gap between approving and acting: the approval's expiry time was reached (an Action at the expiry "
     "time itself is already too late)."},
    {ReasonCode::ActionClosed,
     "The Result or Refusal names an Action that is not open: it already has its Result, or it is of another thread "
     "or space.",
     "A second Result recorded for the same action (a retry recorded as a new result instead of a new Action), or "
     "the wrong action id."},
    {ReasonCode::ReplacementInvalid,
     "A Replace ref on a kind that cannot replace, or naming a record that is not an accepted record of the same "
     "kind, or a replacement the kind's compatibility rule refuses.",
     "Replacing a record of another kind, a rejected one, or one that is not in the log; changing what a "
     "replacement may not change (such as the actor or class of a Capability)."},
    {ReasonCode::ExternalReceiptRequired,
     "The action ran externally, so its Result must carry the external-receipt schema, and it does not.",
     "A Result of an action with exec_mode External recorded as a plain Result instead of as the executor's signed "
     "receipt."},
    {ReasonCode::EvidenceBelowThreshold,
     "The evidence class derived for the record is weaker than the rules' evidence threshold for its kind.",
     "The record uses or requires a record that is retracted, tainted or weaker (its evidence falls to Assumed), or "
     "rules that ask more of the kind than its schema gives (Reported for a Candidate, Reported for an Evaluation, "
     "Inferred for a Selection)."},
    {ReasonCode::Refused,
     "A record was refused; no check of the verifier gives this code, it is carried by Verdicts and Refusals that "
     "say so.",
     "A Refusal that names no more specific reason, or a Verdict written by another program."},
    {ReasonCode::InvalidPayload,
     "The record is malformed: its id is not its hash, refs are out of order or repeated, the space is wrong, the "
     "declared evidence is not the derived one, the payload does not read or is not canonical, or a kind check "
     "failed on the payload's content.",
     "A record edited after it was sealed, a payload written by hand that is not in canonical form or misses a "
     "member, a log damaged on disk; for a kind check, a payload field that contradicts the log (the wrong thread, "
     "a target of the wrong kind)."},
    {ReasonCode::InvalidCheckpoint,
     "A checkpoint was refused; no check of the verifier gives this code, it is a name that Verdicts and Refusals "
     "may carry.",
     "A Refusal written by another program about a checkpoint."},
    {ReasonCode::AuthorRoleInvalid,
     "The author's role does not admit the kind, or the rules bind the author id to another role (or not at all); "
     "also a Requirement marked user-authored by a Provider, or a Retraction of another actor's record by an actor "
     "who is not an admin.",
     "An actor missing from the rules' author_roles, bound to another role than the program claims, or retracting "
     "what someone else wrote without --admin."},
    {ReasonCode::AuthorityRefMissing,
     "The Action lacks the Require refs to the Capability (and, under Ask, to the Approval) that authorise it.",
     "An Action recorded by hand without its Require refs; the Writer's action and tool_call find them in the log "
     "and add them."},
    {ReasonCode::SourceBindingInvalid,
     "The Candidate's source binding is malformed: the tree id does not fit its algorithm, hex digits are not "
     "lowercase, or a manifest binding has no manifest hash.",
     "A SHA-256 tree id given as sha1 (or the reverse), an upper-case git tree id, a manifest binding recorded "
     "without hashing the tree."},
    {ReasonCode::LineageInvalid,
     "The Candidate's lineage does not satisfy its basis: a root with a parent or more than one request, a "
     "continuation whose parent was not chosen by its anchor Selection.",
     "Continuing from a candidate that the selection considered but did not choose, or from a selection that chose "
     "none; with reject_compromised_continuation, continuing from a tainted selection."},
    {ReasonCode::PayloadRefUnresolved,
     "An id inside the payload (a parent, an evaluated candidate, a considered candidate) does not name an accepted "
     "Candidate of the space.",
     "Evaluating or selecting a candidate that was rejected, or an id that belongs to another log."},
    {ReasonCode::EvaluationInvalid,
     "The Evaluation is inconsistent: no Use ref to its candidate, an empty evaluator id, requirements out of order "
     "or repeated, or a requirement that is not accepted or not used.",
     "An Evaluation recorded by hand without its refs, or naming requirements of another request."},
    {ReasonCode::SelectionInvalid,
     "The Selection is inconsistent: too few or too many considered candidates, repeats, a chosen candidate that "
     "was not considered, a used evaluation of another candidate, no evaluation when the rules require one, a "
     "chosen candidate below the rules' min_binding, or Require refs that are not the chosen set.",
     "Choosing a candidate without an evaluation (selection_requires_evaluation), choosing a reported candidate "
     "under min_binding manifest, or a choice list that differs from the considered list."},
    {ReasonCode::ReaffirmationInvalid,
     "A reaffirming Selection changes the objective of the Selection it replaces, or its author may not reaffirm.",
     "The objective retyped with a small difference, or a reaffirmation by an actor missing from "
     "reaffirmation_actors."},
    {ReasonCode::ArtifactRefInvalid,
     "An artifact reference is malformed or the list is out of order or repeated.",
     "A digest of the wrong length or in upper case, an unknown scheme, or artifacts listed in another order than "
     "the canonical one."},
    {ReasonCode::RequirementInvalid,
     "The Requirement is inconsistent: an empty key or description, not exactly one Cause ref to an accepted Request "
     "of its thread, or a key already in force for that request.",
     "Recording the same requirement key twice under one request (retract the first to change it), or a "
     "requirement of a rejected request."},
};
// The table must have as many entries as kReasonCodeNames; an entry missing or left over fails the
// build.
static_assert(std::size(kReasons) == std::size(model::kReasonCodeNames));

// Checks each position in turn, requiring entry i to hold the code whose value is i; swapping the
// first two entries, for example, returns false at i = 0.
constexpr bool in_enumeration_order() {
  for (size_t i = 0; i < std::size(kReasons); ++i) {
    if (static_cast<size_t>(kReasons[i].code) != i) return false;
  }
  return true;
}
// Evaluated at compile time, so an entry out of order stops the build instead of showing another
// code's text.
static_assert(in_enumeration_order());

// The fails-when text for one clause id; the clause's statement stays in its profile table.
struct ClauseCause {
  std::string_view clause;
  std::string_view causes;
};

// Keyed by clause id alone, not by profile, and order here does not matter because cause_of scans
// the whole table. An id listed twice would only ever show its first entry. Every clause of a
// built-in profile needs an entry: reference_page fails without one, and explain_clause returns an
// empty cause.
constexpr ClauseCause kClauseCauses[] = {
    {"B1", "The receipt is invalid: see its reject reason or problem."},
    {"B2", "Rules with an empty author_roles (replay itself refuses a record whose author the rules do not "
           "name)."},
    {"B3", "Rules written by hand without evidence_thresholds for Candidate, Evaluation and Selection, or with a "
           "threshold weaker than the schema's base class; `quillmar rules init` writes them."},
    {"B4", "max_context_records set to 0 or above 100000."},
    {"B5", "Never fails: it reports who may retract and reaffirm."},
    {"B6", "Never fails: it reports how the accepted candidates are bound to their sources."},
    {"S0", "The receipt does not conform to quillmar-core-v1 (see its clauses), or declares it with another table."},
    {"S1", "Rules made without --signed: signatures are not required on every kind of the decision record."},
    {"S2", "An actor who authored an accepted Candidate, Evaluation, Selection, Retraction or Requirement has no "
           "pinned key: add --key ACTOR=HEX to the rules."},
    {"S3", "A Selection that chose a candidate used an evaluation that is not attested (not signed by an "
           "independent evaluator under quillmar.evaluation.attested.v1)."},
    {"D0", "No accepted Selection chooses a candidate with evaluations bound to the requirements of one request."},
    {"D1", "A required requirement has no passing evaluation among those the claim used: a test not run, or run "
           "and failed."},
    {"D2", "The claim used an evaluation of a required requirement that did not pass."},
    {"D3", "The claim chose several candidates or none, an evaluation judged another candidate, carries no "
           "evidence, or cites an artifact that neither the candidate nor a Result of the thread has."},
    {"D4", "The agent that proposed the candidate also evaluated it."},
    {"D5", "An evaluation without an evaluator binding (id, procedure hash, input hash) or without a declared "
           "basis: a v1 evaluation, or a v2 one recorded without them."},
    {"D6", "The receipt does not conform to quillmar-core-v1 (see its clauses), or declares it with another table."},
    {"D7", "The claim's Selection was retracted, is tainted by a retraction of what it rested on, or is unsound."},
};

// Scans linearly and returns the first match. An id missing from the table gives an empty view,
// which reference_page treats as an error and clause_text prints as an empty fails line.
std::string_view cause_of(std::string_view clause) {
  for (const ClauseCause& c : kClauseCauses) {
    if (c.clause == clause) return c.causes;
  }
  return {};
}

}  // namespace

// Indexes the table directly by the code's value; the compile-time checks above make that position
// hold this code's entry.
const ReasonExplanation& explain_reason(model::ReasonCode code) { return kReasons[static_cast<size_t>(code)]; }

// Searches the built-in profiles in kBuiltInProfiles' order and returns the first clause whose id
// matches. The result refers to the table and the clause by pointer rather than copying them. Each
// id in kBuiltInProfiles must have a table, because the pointer is used without a check.
std::optional<ClauseExplanation> explain_clause(std::string_view id) {
  for (std::string_view profile_id : kBuiltInProfiles) {
    const profiles::ProfileTable* table = profiles::profile_table(profile_id);
    for (const profiles::ProfileClause& c : table->clauses) {
      if (c.id == id) return ClauseExplanation{table, &c, cause_of(c.id)};
    }
  }
  return std::nullopt;
}

// Three lines: the code's name, then the means and usually lines, each indented by two spaces with
// the values aligned in one column.
std::string reason_text(const ReasonExplanation& e) {
  return std::string(json::name(e.code)) + ": reason code\n  means:   " + std::string(e.means) +
         "\n  usually: " + std::string(e.causes) + "\n";
}

// Like reason_text, but the header names the profile the clause was found in, and its lines are
// states and fails.
std::string clause_text(const ClauseExplanation& e) {
  return e.clause->id + ": clause of the profile " + e.profile->id + "\n  states:  " + e.clause->statement +
         "\n  fails:   " + std::string(e.causes) + "\n";
}

// A header with the profile's id and version, then one line per clause in table order, giving the
// id and the statement separated by two spaces.
std::string profile_text(const profiles::ProfileTable& table) {
  std::string out = table.id + ": profile, version " + std::to_string(table.version) + "\n";
  for (const profiles::ProfileClause& c : table.clauses) out += "  " + c.id + "  " + c.statement + "\n";
  return out;
}

// Builds the whole Markdown page in memory: a section for each reason code in enumeration order,
// then a table for each built-in profile. It refuses with Malformed at the first clause that has
// no cause, so no partial page is ever returned.
Result<std::string> reference_page() {
  std::string out =
      "# Reason codes and profile clauses\n"
      "\n"
      "What `quillmar explain CODE` prints, for every reason code a Verdict or a report names and every\n"
      "clause of the built-in profiles. This page is written by `quillmar explain --reference` each\n"
      "time the documentation is built.\n"
      "\n"
      "## Reason codes\n"
      "\n"
      "A rejected record's Verdict, and an invalid report, name one of these.\n";
  // Each code gets a level-three heading with its name in backticks, its meaning as a paragraph,
  // and its causes after "Usually:".
  for (const ReasonExplanation& e : kReasons) {
    out += "\n### `" + std::string(json::name(e.code)) + "`\n\n" + std::string(e.means) + "\n\nUsually: " +
           std::string(e.causes) + "\n";
  }
  out +=
      "\n## Profile clauses\n"
      "\n"
      "A profile is a table of clauses that a receipt claims to meet; `quillmar validate` evaluates each\n"
      "and reports it `ok` or `FAIL` with a detail. The statements are the tables' own text.\n";
  for (std::string_view profile_id : kBuiltInProfiles) {
    const profiles::ProfileTable* table = profiles::profile_table(profile_id);
    // Each profile gets a heading with its version, followed by the header and separator rows of a
    // three-column table; statements and causes go into the cells as they are.
    out += "\n### `" + table->id + "` (version " + std::to_string(table->version) + ")\n\n| clause | states | fails when |\n|---|---|---|\n";
    for (const profiles::ProfileClause& c : table->clauses) {
      const std::string_view causes = cause_of(c.id);
      // The page's only failure: a clause of a built-in profile with no entry in kClauseCauses.
      if (causes.empty()) return fail(ErrorCode::Malformed, "clause " + c.id + " of " + table->id + " has no explanation");
      out += "| " + c.id + " | " + c.statement + " | " + std::string(causes) + " |\n";
    }
  }
  return out;
}

}  // namespace quillmar::cli
