#include "python/writer_arguments.h"

#include "python/commit_class.h"
#include "python/log_errors.h"
#include "python/writer_async.h"

namespace quillmar::py {

std::string commit_failed_message(std::string_view why) { return "commit failed: " + std::string(why); }

namespace {

// One value of an artifact dict: missing or None is absent; anything but a str is a type error.
bool artifact_field(PyObject* dict, const char* key, Held& held, std::optional<std::string_view>& out) {
  Ref name = Ref::steal(PyUnicode_FromString(key));
  if (!name) return false;
  PyObject* value = PyDict_GetItemWithError(dict, name.get());  // borrowed; null and no error when missing
  if (value == nullptr) return PyErr_Occurred() == nullptr;
  if (value == Py_None) return true;
  held.objects.push_back(Ref::borrow(value));
  const std::string what = std::string("artifact ") + key;
  return get_opt_str(value, what.c_str(), out);
}

}  // namespace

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

bool get_id(PyObject* o, const char* what, Held& held, std::string_view& out) {
  if (std::optional<std::string> id = commit_id(o)) {
    held.lists.push_back({std::move(*id)});
    out = held.lists.back().front();
    return true;
  }
  return get_str(o, what, out);
}

bool get_opt_id(PyObject* o, const char* what, Held& held, std::optional<std::string_view>& out) {
  if (absent(o)) return true;
  out.emplace();
  return get_id(o, what, held, *out);
}

bool get_id_list(PyObject* o, const char* what, Held& held, std::vector<std::string_view>& out) {
  // Each Commit in the sequence becomes its id's text; the rest is checked as any list of str.
  if (PySequence_Check(o) && !PyUnicode_Check(o)) {
    const Py_ssize_t size = PySequence_Size(o);
    if (size < 0) return false;
    bool any_commit = false;
    for (Py_ssize_t k = 0; k < size && !any_commit; ++k) {
      Ref item = Ref::steal(PySequence_GetItem(o, k));
      if (!item) return false;
      any_commit = commit_id(item.get()).has_value();
    }
    if (any_commit) {
      Ref texts = Ref::steal(PyList_New(size));
      if (!texts) return false;
      for (Py_ssize_t k = 0; k < size; ++k) {
        Ref item = Ref::steal(PySequence_GetItem(o, k));
        if (!item) return false;
        const std::optional<std::string> id = commit_id(item.get());
        Ref text = id ? str(*id) : std::move(item);
        if (!text) return false;
        PyList_SetItem(texts.get(), k, text.release());  // steals
      }
      return get_list(texts.get(), what, held, out);
    }
  }
  return get_list(o, what, held, out);
}

bool get_opt_id_list(PyObject* o, const char* what, Held& held, std::optional<std::vector<std::string_view>>& out) {
  if (absent(o)) return true;
  out.emplace();
  return get_id_list(o, what, held, *out);
}

bool get_opt_path(PyObject* o, const char* what, std::optional<std::string>& out) {
  if (absent(o)) return true;
  out = to_path(o, what);
  return out.has_value();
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

PyObject* commit_draft(PyObject* self, WriterState& w, const Result<log::RecordDraft>& draft) {
  if (!draft) return raise(ErrorKind::Value, draft.error().message);
  auto signer = w.signers.find(draft->author.id);
  const crypto::SigningKey* key = signer == w.signers.end() ? nullptr : &signer->second;
  std::optional<Result<log::CommitOutcome>> committed;
  if (DeferDurability::active() && w.log->batch_depth() == 0) {
    // An awaited commit: judged now, in the turn; its caller awaits the disk off the loop's thread.
    auto staged = w.log->stage(*draft, w.rules, w.state, key);
    if (!staged) {
      return raise_log_error(Py_TYPE(self), staged.error(), commit_failed_message(staged.error().message));
    }
    w.queries.reset();
    return new_pending_commit(self, w.group->enqueue(), staged->outcome);
  }
  if (w.shared && w.log->batch_depth() == 0) {
    // Judged now, in the turn; made durable with whatever else is staged by then.
    auto staged = w.log->stage(*draft, w.rules, w.state, key);
    if (!staged) {
      committed.emplace(std::unexpected(staged.error()));
    } else {
      w.queries.reset();
      const log::GroupCommit::Ticket ticket = w.group->enqueue();
      if (Status durable = wait_durable(w, ticket); !durable) {
        committed.emplace(std::unexpected(durable.error()));
      } else {
        committed.emplace(staged->outcome);
      }
    }
  } else {
    // Appended behind everything staged outside a batch, once that is durable.
    if (w.log->batch_depth() == 0) drain(w);
    // The commit's four flushes are waits on the disk; the turn keeps every other call of this
    // Writer out meanwhile, and the call touches nothing of Python's.
    WithoutInterpreterLock unlocked;
    committed.emplace(w.log->commit(*draft, w.rules, w.state, key));
    keep_hashes(w);
  }
  if (!*committed) {
    return raise_log_error(Py_TYPE(self), committed->error(), commit_failed_message(committed->error().message));
  }
  PyObject* module = PyType_GetModule(Py_TYPE(self));
  if (module == nullptr) return nullptr;
  return new_commit(module, **committed).release();
}

}  // namespace quillmar::py
