// The six recording methods: Python arguments into the builders' argument structs (type errors
// are raised here), the builder's draft (its refusal raised as ValueError), then the commit, signed
// with the author's key when the Writer holds one.
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "python/builders/builders.h"
#include "python/commit_class.h"
#include "python/log_errors.h"
#include "python/writer_state.h"

namespace quillmar::py {

namespace {

std::string commit_failed_message(std::string_view why) { return "commit failed: " + std::string(why); }

// Argument conversion. Each returns false with the exception set. The views point into the Python
// objects of the call, or into `Held` storage that lives as long as the call.
struct Held {
  std::deque<std::vector<std::string>> lists;  // copies of list arguments
  std::vector<Ref> objects;                     // items of artifact sequences, kept alive
};

bool get_str(PyObject* o, const char* what, std::string_view& out) {
  auto s = to_str(o, what);
  if (!s) return false;
  out = *s;
  return true;
}

bool get_opt_str(PyObject* o, const char* what, std::optional<std::string_view>& out) {
  if (absent(o)) return true;
  auto s = to_str(o, what);
  if (!s) return false;
  out = *s;
  return true;
}

// A flag: not given keeps the default; None is refused like any other non-bool.
bool get_flag(PyObject* o, const char* what, bool& out) {
  if (o == nullptr) return true;
  auto b = to_bool(o, what);
  if (!b) return false;
  out = *b;
  return true;
}

bool get_list(PyObject* o, const char* what, Held& held, std::vector<std::string_view>& out) {
  auto items = to_str_list(o, what);
  if (!items) return false;
  held.lists.push_back(std::move(*items));
  out.assign(held.lists.back().begin(), held.lists.back().end());
  return true;
}

bool get_opt_list(PyObject* o, const char* what, Held& held, std::optional<std::vector<std::string_view>>& out) {
  if (absent(o)) return true;
  out.emplace();
  return get_list(o, what, held, *out);
}

// One value of an artifact dict: missing or None is absent; anything but a str is a type error.
bool artifact_field(PyObject* dict, const char* key, Held& held, std::optional<std::string_view>& out) {
  PyObject* value = PyDict_GetItemString(dict, key);  // borrowed; no exception for a missing key
  if (value == nullptr || value == Py_None) return true;
  held.objects.push_back(Ref::borrow(value));
  const std::string what = std::string("artifact ") + key;
  return get_opt_str(value, what.c_str(), out);
}

// A sequence of "scheme:digest[:name]" strings and dicts. The whole argument as a str, bytes or
// dict is refused: each is iterable, and never what a caller means.
bool get_artifacts(PyObject* o, Held& held, std::optional<std::vector<source::ArtifactInput>>& out) {
  if (absent(o)) return true;
  if (PyUnicode_Check(o) || PyBytes_Check(o) || PyDict_Check(o) || !PySequence_Check(o)) {
    Ref type_name = Ref::steal(PyType_GetName(Py_TYPE(o)));
    if (type_name) PyErr_Format(PyExc_TypeError, "artifacts must be a sequence of str or dict, not %U", type_name.get());
    return false;
  }
  const Py_ssize_t size = PySequence_Size(o);
  if (size < 0) return false;
  out.emplace();
  out->reserve(static_cast<size_t>(size));
  for (Py_ssize_t k = 0; k < size; ++k) {
    Ref item = Ref::steal(PySequence_GetItem(o, k));
    if (!item) return false;
    PyObject* entry = item.get();
    held.objects.push_back(std::move(item));
    if (PyUnicode_Check(entry)) {
      std::string_view text;
      if (!get_str(entry, "artifact", text)) return false;
      out->emplace_back(text);
    } else if (PyDict_Check(entry)) {
      source::ArtifactFields fields;
      if (!artifact_field(entry, "scheme", held, fields.scheme)) return false;
      if (!artifact_field(entry, "digest", held, fields.digest)) return false;
      if (!artifact_field(entry, "name", held, fields.name)) return false;
      out->emplace_back(fields);
    } else {
      out->emplace_back(source::UnsupportedArtifactEntry{});
    }
  }
  return true;
}

// Builds with `build`, then commits: the common tail of every recording method.
template <class Args, class Build>
PyObject* record(PyObject* self, WriterAccess& access, const Args& args, Build build) {
  WriterState& w = *access;
  const builders::LogView view{w.rules, *w.log, w.state.get()};
  auto draft = build(view, args);
  if (!draft) return raise(ErrorKind::Value, draft.error().message);
  auto signer = w.signers.find(draft->author.id);
  const crypto::SigningKey* key = signer == w.signers.end() ? nullptr : &signer->second;
  std::optional<log::LogResult<log::CommitOutcome>> committed;
  {
    // The commit's four flushes are waits on the disk; the borrow keeps every other call of this
    // Writer out meanwhile, and the call touches nothing of Python's.
    WithoutInterpreterLock unlocked;
    committed.emplace(w.log->commit(*draft, w.rules, w.state, key));
  }
  if (!*committed) {
    return raise_log_error(Py_TYPE(self), committed->error(), commit_failed_message(committed->error().message()));
  }
  PyObject* module = PyType_GetModule(Py_TYPE(self));
  if (module == nullptr) return nullptr;
  return new_commit(module, **committed).release();
}

}  // namespace

PyObject* writer_request(PyObject* self, PyObject* a, PyObject* kw) {
  return guard([&]() -> PyObject* {
    auto access = WriterAccess::exclusive(self);
    if (!access) return nullptr;
    static const ArgSpec spec("request", {"author", "objective"}, 2);
    PyObject* arg[2];
    if (!spec.parse(a, kw, arg)) return nullptr;
    builders::RequestArgs args;
    if (!get_str(arg[0], "author", args.author) || !get_str(arg[1], "objective", args.objective)) return nullptr;
    return record(self, *access, args, builders::build_request);
  });
}

PyObject* writer_requirement(PyObject* self, PyObject* a, PyObject* kw) {
  return guard([&]() -> PyObject* {
    auto access = WriterAccess::exclusive(self);
    if (!access) return nullptr;
    static const ArgSpec spec("requirement",
                              {"author", "request", "key", "description", "required", "expected_evidence",
                               "provenance"},
                              4, 4);
    PyObject* arg[7];
    if (!spec.parse(a, kw, arg)) return nullptr;
    builders::RequirementArgs args;
    if (!get_str(arg[0], "author", args.author) || !get_str(arg[1], "request", args.request) ||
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
    static const ArgSpec spec("candidate",
                              {"author", "git_tree", "git_commit", "algo", "note", "continues", "parent",
                               "derives_from", "upgrades", "manifest", "artifacts"},
                              2, 2);
    PyObject* arg[11];
    if (!spec.parse(a, kw, arg)) return nullptr;
    builders::CandidateArgs args;
    Held held;
    std::optional<std::string_view> manifest;
    if (!get_str(arg[0], "author", args.author) || !get_str(arg[1], "git_tree", args.git_tree) ||
        !get_opt_str(arg[2], "git_commit", args.git_commit) ||
        (arg[3] != nullptr && !get_str(arg[3], "algo", args.algo)) || !get_opt_str(arg[4], "note", args.note) ||
        !get_opt_str(arg[5], "continues", args.continues) || !get_opt_str(arg[6], "parent", args.parent) ||
        !get_opt_list(arg[7], "derives_from", held, args.derives_from) ||
        !get_opt_str(arg[8], "upgrades", args.upgrades) || !get_opt_str(arg[9], "manifest", manifest) ||
        !get_artifacts(arg[10], held, args.artifacts)) {
      return nullptr;
    }
    if (manifest) args.manifest = std::string(*manifest);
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
    PyObject* arg[21];
    if (!spec.parse(a, kw, arg)) return nullptr;
    builders::EvaluateArgs args;
    Held held;
    if (!get_str(arg[0], "author", args.author) || !get_str(arg[1], "candidate", args.candidate) ||
        !get_str(arg[2], "criterion", args.criterion) || !get_flag(arg[3], "passed", args.passed) ||
        !get_flag(arg[4], "failed", args.failed)) {
      return nullptr;
    }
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
    if (!get_opt_str(arg[7], "procedure", args.procedure) || !get_opt_list(arg[8], "uses", held, args.uses) ||
        !get_flag(arg[9], "blocked", args.blocked) || !get_flag(arg[10], "insufficient", args.insufficient) ||
        !get_flag(arg[11], "stale", args.stale) || !get_flag(arg[12], "not_run", args.not_run) ||
        !get_opt_str(arg[13], "evaluator", args.evaluator) ||
        !get_opt_str(arg[14], "evaluator_version", args.evaluator_version) ||
        !get_opt_str(arg[15], "procedure_hash", args.procedure_hash) ||
        !get_opt_str(arg[16], "input_hash", args.input_hash) || !get_opt_str(arg[17], "basis", args.basis) ||
        !get_opt_list(arg[18], "requirements", held, args.requirements) ||
        !get_artifacts(arg[19], held, args.artifacts) || !get_flag(arg[20], "attested", args.attested)) {
      return nullptr;
    }
    args.author_has_signer = (*access)->signers.contains(args.author);
    return record(self, *access, args, builders::build_evaluation);
  });
}

PyObject* writer_select(PyObject* self, PyObject* a, PyObject* kw) {
  return guard([&]() -> PyObject* {
    auto access = WriterAccess::exclusive(self);
    if (!access) return nullptr;
    static const ArgSpec spec(
        "select", {"author", "objective", "consider", "choose", "uses_eval", "none", "replaces", "rationale"}, 3, 3);
    PyObject* arg[8];
    if (!spec.parse(a, kw, arg)) return nullptr;
    builders::SelectArgs args;
    Held held;
    if (!get_str(arg[0], "author", args.author) || !get_str(arg[1], "objective", args.objective) ||
        !get_list(arg[2], "consider", held, args.consider) || !get_opt_list(arg[3], "choose", held, args.choose) ||
        !get_opt_list(arg[4], "uses_eval", held, args.uses_eval) || !get_flag(arg[5], "none", args.none) ||
        !get_opt_str(arg[6], "replaces", args.replaces) || !get_opt_str(arg[7], "rationale", args.rationale)) {
      return nullptr;
    }
    return record(self, *access, args, builders::build_selection);
  });
}

PyObject* writer_retract(PyObject* self, PyObject* a, PyObject* kw) {
  return guard([&]() -> PyObject* {
    auto access = WriterAccess::exclusive(self);
    if (!access) return nullptr;
    static const ArgSpec spec("retract", {"author", "target", "reason"}, 3);
    PyObject* arg[3];
    if (!spec.parse(a, kw, arg)) return nullptr;
    builders::RetractArgs args;
    if (!get_str(arg[0], "author", args.author) || !get_str(arg[1], "target", args.target) ||
        !get_str(arg[2], "reason", args.reason)) {
      return nullptr;
    }
    return record(self, *access, args, builders::build_retraction);
  });
}

}  // namespace quillmar::py
