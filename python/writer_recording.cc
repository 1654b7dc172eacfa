// The six recording methods of the evolution kinds: Python arguments into the builders' argument
// structs (writer_arguments.h), the builder's draft (its refusal raised as ValueError), then the
// commit, signed with the author's key when the Writer holds one.
#include "python/writer_arguments.h"

namespace quillmar::py {

PyObject* writer_request(PyObject* self, PyObject* a, PyObject* kw) {
  return guard([&]() -> PyObject* {
    auto access = WriterAccess::exclusive(self);
    if (!access) return nullptr;
    // Static, so the spec is built on the first call and reused; a single count equal to the
    // number of names (as for retract and usage) makes every name required, and each slot of arg
    // below takes the value of the name at the same index.
    static const ArgSpec spec("request", {"author", "objective"}, 2);
    PyObject* arg[2];
    // parse fills all of arg or returns false, in which case the call ends before any conversion.
    if (!spec.parse(a, kw, arg)) return nullptr;
    builders::RequestArgs args;
    // The || chain stops at the first argument that fails to convert, so the error raised names
    // the earliest bad argument in the spec's order and later ones are never read.
    if (!get_str(arg[0], "author", args.author) || !get_str(arg[1], "objective", args.objective)) return nullptr;
    // The builder is passed as a function, so every recording method ends the same way and differs
    // only in its struct and its builder; the access taken above is still held during the commit.
    return record(self, *access, args, builders::build_request);
  });
}

PyObject* writer_requirement(PyObject* self, PyObject* a, PyObject* kw) {
  return guard([&]() -> PyObject* {
    auto access = WriterAccess::exclusive(self);
    if (!access) return nullptr;
    // Four of the seven names come first (author, request, key, description); the last three are
    // read with get_flag and get_opt_str.
    static const ArgSpec spec("requirement",
                              {"author", "request", "key", "description", "required", "expected_evidence",
                               "provenance"},
                              4, 4);
    PyObject* arg[7];
    if (!spec.parse(a, kw, arg)) return nullptr;
    builders::RequirementArgs args;
    Held held;  // a Commit given for a record id: its id text
    // held is declared in the lambda, so it lives through record below, which reads the view
    // get_id leaves in args.request.
    if (!get_str(arg[0], "author", args.author) || !get_id(arg[1], "request", held, args.request) ||
        !get_str(arg[2], "key", args.key) || !get_str(arg[3], "description", args.description) ||
        !get_flag(arg[4], "required", args.required) ||
        !get_opt_str(arg[5], "expected_evidence", args.expected_evidence) ||
        !get_opt_str(arg[6], "provenance", args.provenance)) {
      return nullptr;
    }
    return record(self, *access, args, builders::build_requirement);
  });
}

PyObject* writer_candidate(PyObject* self, PyObject* a, PyObject* kw) {
  return guard([&]() -> PyObject* {
    auto access = WriterAccess::exclusive(self);
    if (!access) return nullptr;
    // Only author and git_tree are required; every id argument from continues to artifacts shares
    // the one held.
    static const ArgSpec spec("candidate",
                              {"author", "git_tree", "git_commit", "algo", "note", "continues", "parent",
                               "derives_from", "upgrades", "manifest", "artifacts"},
                              2, 2);
    PyObject* arg[11];
    if (!spec.parse(a, kw, arg)) return nullptr;
    builders::CandidateArgs args;
    Held held;
    std::optional<std::string> manifest;
    // algo is read only when passed (a non-null slot), so an omitted algo leaves args.algo as
    // CandidateArgs initialises it.
    if (!get_str(arg[0], "author", args.author) || !get_str(arg[1], "git_tree", args.git_tree) ||
        !get_opt_str(arg[2], "git_commit", args.git_commit) ||
        (arg[3] != nullptr && !get_str(arg[3], "algo", args.algo)) || !get_opt_str(arg[4], "note", args.note) ||
        !get_opt_id(arg[5], "continues", held, args.continues) || !get_opt_id(arg[6], "parent", held, args.parent) ||
        !get_opt_id_list(arg[7], "derives_from", held, args.derives_from) ||
        !get_opt_id(arg[8], "upgrades", held, args.upgrades) || !get_opt_path(arg[9], "manifest", manifest) ||
        !get_artifacts(arg[10], held, args.artifacts)) {
      return nullptr;
    }
    // The path is read into a local optional and moved into args only when one was given, so an
    // omitted manifest leaves args.manifest at its default.
    if (manifest) args.manifest = std::move(*manifest);
    return record(self, *access, args, builders::build_candidate);
  });
}

PyObject* writer_evaluate(PyObject* self, PyObject* a, PyObject* kw) {
  return guard([&]() -> PyObject* {
    auto access = WriterAccess::exclusive(self);
    if (!access) return nullptr;
    static const ArgSpec spec("evaluate",
                              {"author", "candidate", "criterion", "passed", "failed", "score", "scale", "procedure",
                               "uses", "blocked", "insufficient", "stale", "not_run", "evaluator",
                               "evaluator_version", "procedure_hash", "input_hash", "basis", "requirements",
                               "artifacts", "attested"},
                              3, 3);
    // The array must keep the size and order of the spec's 21 names, since each get_* call reads
    // its argument by index.
    PyObject* arg[21];
    if (!spec.parse(a, kw, arg)) return nullptr;
    builders::EvaluateArgs args;
    Held held;
    if (!get_str(arg[0], "author", args.author) || !get_id(arg[1], "candidate", held, args.candidate) ||
        !get_str(arg[2], "criterion", args.criterion) || !get_flag(arg[3], "passed", args.passed) ||
        !get_flag(arg[4], "failed", args.failed)) {
      return nullptr;
    }
    // score and scale are converted only when given; to_i64 and to_u8 return an empty optional for
    // a value they cannot convert, which ends the call. Converting them here, between the flags,
    // keeps errors in the order of the names.
    if (!absent(arg[5])) {
      auto score = to_i64(arg[5], "score");
      if (!score) return nullptr;
      args.score = *score;
    }
    if (!absent(arg[6])) {
      auto scale = to_u8(arg[6], "scale");
      if (!scale) return nullptr;
      args.scale = *scale;
    }
    if (!get_opt_str(arg[7], "procedure", args.procedure) || !get_opt_id_list(arg[8], "uses", held, args.uses) ||
        !get_flag(arg[9], "blocked", args.blocked) || !get_flag(arg[10], "insufficient", args.insufficient) ||
        !get_flag(arg[11], "stale", args.stale) || !get_flag(arg[12], "not_run", args.not_run) ||
        !get_opt_str(arg[13], "evaluator", args.evaluator) ||
        !get_opt_str(arg[14], "evaluator_version", args.evaluator_version) ||
        !get_opt_str(arg[15], "procedure_hash", args.procedure_hash) ||
        !get_opt_str(arg[16], "input_hash", args.input_hash) || !get_opt_str(arg[17], "basis", args.basis) ||
        !get_opt_id_list(arg[18], "requirements", held, args.requirements) ||
        !get_artifacts(arg[19], held, args.artifacts) || !get_flag(arg[20], "attested", args.attested)) {
      return nullptr;
    }
    // Looked up after every argument converts: the builder is told whether the Writer holds a
    // signer under this author's name, and the caller has no say in it.
    args.author_has_signer = (*access)->signers.contains(args.author);
    return record(self, *access, args, builders::build_evaluation);
  });
}

PyObject* writer_select(PyObject* self, PyObject* a, PyObject* kw) {
  return guard([&]() -> PyObject* {
    auto access = WriterAccess::exclusive(self);
    if (!access) return nullptr;
    // consider is one of the three required names and is read with get_id_list, while choose and
    // uses_eval use get_opt_id_list.
    static const ArgSpec spec(
        "select", {"author", "objective", "consider", "choose", "uses_eval", "none", "replaces", "rationale"}, 3, 3);
    PyObject* arg[8];
    if (!spec.parse(a, kw, arg)) return nullptr;
    builders::SelectArgs args;
    Held held;
    if (!get_str(arg[0], "author", args.author) || !get_str(arg[1], "objective", args.objective) ||
        !get_id_list(arg[2], "consider", held, args.consider) || !get_opt_id_list(arg[3], "choose", held, args.choose) ||
        !get_opt_id_list(arg[4], "uses_eval", held, args.uses_eval) || !get_flag(arg[5], "none", args.none) ||
        !get_opt_id(arg[6], "replaces", held, args.replaces) || !get_opt_str(arg[7], "rationale", args.rationale)) {
      return nullptr;
    }
    return record(self, *access, args, builders::build_selection);
  });
}

PyObject* writer_retract(PyObject* self, PyObject* a, PyObject* kw) {
  return guard([&]() -> PyObject* {
    auto access = WriterAccess::exclusive(self);
    if (!access) return nullptr;
    // All three names are required, as the single count shows.
    static const ArgSpec spec("retract", {"author", "target", "reason"}, 3);
    PyObject* arg[3];
    if (!spec.parse(a, kw, arg)) return nullptr;
    builders::RetractArgs args;
    Held held;  // a Commit given for a record id: its id text
    // target goes through get_id, so a Commit or an id text both name the record to retract.
    if (!get_str(arg[0], "author", args.author) || !get_id(arg[1], "target", held, args.target) ||
        !get_str(arg[2], "reason", args.reason)) {
      return nullptr;
    }
    return record(self, *access, args, builders::build_retraction);
  });
}

}  // namespace quillmar::py
