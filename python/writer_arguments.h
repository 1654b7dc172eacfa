// What every recording method of quillmar.Writer does with its arguments: Python values into the
// builders' argument structs (type errors are raised here), then the draft committed, signed with
// the author's key when the Writer holds one. Each conversion returns false with the exception
// set. The views point into the Python objects of the call, or into `Held` storage that lives as
// long as the call.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/builders/builders.h"
#include "python/writer_state.h"

namespace quillmar::py {

struct Held {
  std::deque<std::vector<std::string>> lists;  // copies of list arguments
  std::vector<Ref> objects;                     // items of artifact sequences, kept alive
};

bool get_str(PyObject* o, const char* what, std::string_view& out);
bool get_opt_str(PyObject* o, const char* what, std::optional<std::string_view>& out);
// A flag: not given keeps the default; None is refused like any other non-bool.
bool get_flag(PyObject* o, const char* what, bool& out);
bool get_list(PyObject* o, const char* what, Held& held, std::vector<std::string_view>& out);
bool get_opt_list(PyObject* o, const char* what, Held& held, std::optional<std::vector<std::string_view>>& out);
// A record id: its hex text, or a Commit, which stands for its record's id (kept in `held`).
bool get_id(PyObject* o, const char* what, Held& held, std::string_view& out);
bool get_opt_id(PyObject* o, const char* what, Held& held, std::optional<std::string_view>& out);
// A sequence of record ids, each its hex text or a Commit.
bool get_id_list(PyObject* o, const char* what, Held& held, std::vector<std::string_view>& out);
bool get_opt_id_list(PyObject* o, const char* what, Held& held, std::optional<std::vector<std::string_view>>& out);
// A file-system path: str, bytes or any os.PathLike; absent or None leaves `out` empty.
bool get_opt_path(PyObject* o, const char* what, std::optional<std::string>& out);
// A sequence of "scheme:digest[:name]" strings and dicts; absent or None leaves `out` empty.
bool get_artifacts(PyObject* o, Held& held, std::optional<std::vector<source::ArtifactInput>>& out);

// "commit failed: {}" around a log error's text.
std::string commit_failed_message(std::string_view why);

// Commits a built draft of the Writer `self` and returns its Commit; a refused draft raises
// ValueError with its message, a failed commit RuntimeError.
PyObject* commit_draft(PyObject* self, WriterState& w, const Result<log::RecordDraft>& draft);

// Builds with `build`, then commits: the common tail of every recording method.
template <class Args, class Build>
PyObject* record(PyObject* self, WriterAccess& access, const Args& args, Build build) {
  WriterState& w = *access;
  const builders::LogView view{w.rules, *w.log, w.state.get()};
  return commit_draft(self, w, build(view, args));
}

}  // namespace quillmar::py
