// The recording methods of an agent run: capabilities, approvals, actions, results, responses,
// plans, usage, refusals and summaries. Python arguments into the run builders' argument structs
// (type errors are raised here), then the draft committed as every recording method commits it.
#include "python/writer_run_kinds.h"

#include <string>
#include <string_view>
#include <variant>

#include "core/builders/run_builders.h"
#include "python/json_argument.h"
#include "python/writer_arguments.h"

namespace quillmar::py {
namespace {

// Raises TypeError in the form "<what> must be <expected>, not <type name>", e.g. "tasks must be a
// sequence of dict, not str". PyType_GetName returns a new reference, hence the steal; if it
// fails, the error it set is the one left, and callers return false either way.
void wrong_type(PyObject* o, const char* what, const char* expected) {
  Ref type_name = Ref::steal(PyType_GetName(Py_TYPE(o)));
  if (type_name) PyErr_Format(PyExc_TypeError, "%s must be %s, not %U", what, expected, type_name.get());
}

// An absent value leaves out untouched, so an omitted expiry stays an empty optional; a value
// to_u64 cannot convert returns false.
bool get_opt_u64(PyObject* o, const char* what, std::optional<uint64_t>& out) {
  if (absent(o)) return true;
  auto n = to_u64(o, what);
  if (!n) return false;
  out = *n;
  return true;
}

// A str or None (absent) held by a dict the caller keeps alive.
bool dict_str(PyObject* value, const std::string& what, std::optional<std::string_view>& out) {
  // A None value leaves out empty, the same as a missing key; what is the full label, e.g. "plan
  // task 0 kind", and its c_str lives through the call.
  if (value == Py_None) return true;
  return get_opt_str(value, what.c_str(), out);
}

// A plan task: a dict whose values are str, None, or for the two lists, sequences of str.
bool get_task(PyObject* o, size_t index, Held& held, builders::PlanTaskArgs& out) {
  // The label every error for this task starts with: index 2 gives "plan task 2", and its key
  // "kind" gives "plan task 2 kind".
  const std::string named = "plan task " + std::to_string(index);
  if (!PyDict_Check(o)) {
    wrong_type(o, named.c_str(), "a dict");
    return false;
  }
  using Field = std::optional<std::string_view> builders::PlanTaskArgs::*;
  // Each known str key paired with the PlanTaskArgs member it fills; static, so it is built once
  // and shared by every call.
  static const std::pair<std::string_view, Field> kText[] = {
      {"id", &builders::PlanTaskArgs::id},
      {"description", &builders::PlanTaskArgs::description},
      {"kind", &builders::PlanTaskArgs::kind},
      {"done_when", &builders::PlanTaskArgs::done_when},
      {"tool_hint", &builders::PlanTaskArgs::tool_hint},
      {"produces", &builders::PlanTaskArgs::produces},
      {"status", &builders::PlanTaskArgs::status},
      {"result_record_id", &builders::PlanTaskArgs::result_record_id},
      {"on_failure", &builders::PlanTaskArgs::on_failure},
  };
  using List = std::vector<std::string_view> builders::PlanTaskArgs::*;
  // The two keys whose values are lists of str rather than a single str.
  static const std::pair<std::string_view, List> kLists[] = {
      {"inputs_from", &builders::PlanTaskArgs::inputs_from},
      {"depends_on", &builders::PlanTaskArgs::depends_on},
  };
  // The callback returns false at the first bad key or value, and that false becomes get_task's
  // result.
  return for_each_item(o, [&](PyObject* key, PyObject* value) {
    // The views taken below point into the key and the value: kept alive past the snapshot.
    held.objects.push_back(Ref::borrow(key));
    held.objects.push_back(Ref::borrow(value));
    std::string_view name;
    // A non-str key fails here under the label "plan task N keys".
    if (!get_str(key, (named + " keys").c_str(), name)) return false;
    const std::string what = named + " " + std::string(name);
    bool known = false;
    // The names in each table are distinct, so at most one entry matches; the loop runs on past it
    // without effect.
    for (const auto& [field, member] : kText) {
      if (name != field) continue;
      known = true;
      if (!dict_str(value, what, out.*member)) return false;
    }
    for (const auto& [field, member] : kLists) {
      if (name != field) continue;
      known = true;
      // A None list leaves the member empty; otherwise get_list is given held, so the views it
      // takes of the list's str items stay alive too.
      if (value != Py_None && !get_list(value, what.c_str(), held, out.*member)) return false;
    }
    // Only the first unknown key is kept, as a view into the key object held above; later unknown
    // keys are passed over and reading goes on.
    if (!known && !out.unknown_key) out.unknown_key = name;
    return true;
  });
}

bool get_tasks(PyObject* o, Held& held, std::vector<builders::PlanTaskArgs>& out) {
  // str and bytes pass PySequence_Check, so they are refused first, so that "abc" is not read as
  // three tasks; a dict is refused by name as well.
  if (PyUnicode_Check(o) || PyBytes_Check(o) || PyDict_Check(o) || !PySequence_Check(o)) {
    wrong_type(o, "tasks", "a sequence of dict");
    return false;
  }
  const Py_ssize_t size = PySequence_Size(o);
  // PySequence_Size returns -1 with an error already set, e.g. for an object with no length.
  if (size < 0) return false;
  // Sized up front so each task is filled in place at its index; if one fails, the later entries
  // stay default, but the caller returns nullptr anyway.
  out.resize(static_cast<size_t>(size));
  for (Py_ssize_t k = 0; k < size; ++k) {
    Ref item = Ref::steal(PySequence_GetItem(o, k));
    if (!item) return false;
    // The raw pointer is taken before the Ref moves into held, since the moved-from Ref no longer
    // holds it; held then keeps the item alive for the views get_task leaves in out.
    PyObject* task = item.get();
    held.objects.push_back(std::move(item));
    if (!get_task(task, static_cast<size_t>(k), held, out[static_cast<size_t>(k)])) return false;
  }
  return true;
}

// The action an approval names: its digest as a str, or a dict of the arguments `action` takes.
bool get_approved_action(PyObject* o, Held& held,
                         std::optional<std::variant<builders::ApprovedActionFields, std::string_view>>& out) {
  // An omitted action leaves out empty.
  if (absent(o)) return true;
  // A str is taken as the digest as it is; its length and hex form are not checked here.
  if (PyUnicode_Check(o)) {
    std::string_view digest;
    if (!get_str(o, "action", digest)) return false;
    out = digest;
    return true;
  }
  // Anything else, such as a tuple of arguments, is a TypeError.
  if (!PyDict_Check(o)) {
    wrong_type(o, "action", "a str (an action digest) or a dict");
    return false;
  }
  builders::ApprovedActionFields f;
  using Field = std::optional<std::string_view> builders::ApprovedActionFields::*;
  static const std::pair<std::string_view, Field> kText[] = {
      {"author", &builders::ApprovedActionFields::author},
      {"request", &builders::ApprovedActionFields::request},
      {"action_class", &builders::ApprovedActionFields::action_class},
      {"scope", &builders::ApprovedActionFields::scope},
      {"exec_mode", &builders::ApprovedActionFields::exec_mode},
  };
  // Fields go into the local f and reach out only after every item reads, so a failed read leaves
  // out as it was.
  const bool read = for_each_item(o, [&](PyObject* key, PyObject* value) {
    // The views taken below point into the key and the value: kept alive past the snapshot.
    held.objects.push_back(Ref::borrow(key));
    held.objects.push_back(Ref::borrow(value));
    std::string_view name;
    if (!get_str(key, "action keys", name)) return false;
    const std::string what = "action " + std::string(name);
    bool known = false;
    for (const auto& [field, member] : kText) {
      if (name != field) continue;
      known = true;
      if (!dict_str(value, what, f.*member)) return false;
    }
    // params is the one key converted as a JSON value rather than a str, by the same to_json_value
    // writer_action uses for its params; an unconvertible value stops the reading.
    if (name == "params") {
      known = true;
      auto params = to_json_value(value, "action params");
      if (!params) return false;
      f.params = std::move(*params);
    }
    // As in get_task, only the first unknown key is kept, and reading goes on past it.
    if (!known && !f.unknown_key) f.unknown_key = name;
    return true;
  });
  if (!read) return false;
  out = std::move(f);
  return true;
}

// Bytes as they are, or a str as its UTF-8 bytes.
bool get_claim(PyObject* o, std::string_view& out) {
  // bytes is checked first; a bytes subclass passes PyBytes_Check, while a bytearray or memoryview
  // falls through to the TypeError below.
  if (PyBytes_Check(o)) {
    auto bytes = to_bytes(o, "claim");
    if (!bytes) return false;
    // The view is built with an explicit size, so embedded zero bytes are part of the claim.
    out = std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    return true;
  }
  // A str is read through get_str, the same reader as every other text argument.
  if (PyUnicode_Check(o)) return get_str(o, "claim", out);
  wrong_type(o, "claim", "bytes or str");
  return false;
}

}  // namespace

PyObject* writer_capability(PyObject* self, PyObject* a, PyObject* kw) {
  return guard([&]() -> PyObject* {
    auto access = WriterAccess::exclusive(self);
    if (!access) return nullptr;
    static const ArgSpec spec("capability", {"author", "actor", "action_class", "scope", "mode", "expiry"}, 3, 3);
    PyObject* arg[6];
    if (!spec.parse(a, kw, arg)) return nullptr;
    builders::CapabilityArgs args;
    // mode is read only when passed, leaving args.mode as CapabilityArgs has it; scope and expiry
    // stay empty optionals when absent.
    if (!get_str(arg[0], "author", args.author) || !get_str(arg[1], "actor", args.actor) ||
        !get_str(arg[2], "action_class", args.action_class) || !get_opt_str(arg[3], "scope", args.scope) ||
        (arg[4] != nullptr && !get_str(arg[4], "mode", args.mode)) || !get_opt_u64(arg[5], "expiry", args.expiry)) {
      return nullptr;
    }
    return record(self, *access, args, builders::build_capability);
  });
}

PyObject* writer_approval(PyObject* self, PyObject* a, PyObject* kw) {
  return guard([&]() -> PyObject* {
    auto access = WriterAccess::exclusive(self);
    if (!access) return nullptr;
    // Only author is positional and required; the other five are keyword-only and each may be
    // omitted.
    static const ArgSpec spec("approval", {"author", "action_class", "actor", "scope", "expiry", "action"}, 1, 1);
    PyObject* arg[6];
    if (!spec.parse(a, kw, arg)) return nullptr;
    builders::ApprovalArgs args;
    Held held;
    // held keeps alive the keys and values of an action dict, since the views get_approved_action
    // takes of them end up in args.action.
    if (!get_str(arg[0], "author", args.author) || !get_opt_str(arg[1], "action_class", args.action_class) ||
        !get_opt_str(arg[2], "actor", args.actor) || !get_opt_str(arg[3], "scope", args.scope) ||
        !get_opt_u64(arg[4], "expiry", args.expiry) || !get_approved_action(arg[5], held, args.action)) {
      return nullptr;
    }
    return record(self, *access, args, builders::build_approval);
  });
}

PyObject* writer_action(PyObject* self, PyObject* a, PyObject* kw) {
  return guard([&]() -> PyObject* {
    auto access = WriterAccess::exclusive(self);
    if (!access) return nullptr;
    static const ArgSpec spec("action", {"author", "request", "action_class", "params", "scope", "exec_mode"}, 4, 4);
    PyObject* arg[6];
    if (!spec.parse(a, kw, arg)) return nullptr;
    builders::ActionArgs args;
    Held held;  // a Commit given for a record id: its id text
    if (!get_str(arg[0], "author", args.author) || !get_id(arg[1], "request", held, args.request) ||
        !get_str(arg[2], "action_class", args.action_class)) {
      return nullptr;
    }
    // params is converted between the str arguments so that errors follow the order of the names;
    // to_json_value returns an empty optional for a value it cannot convert, ending the call.
    auto params = to_json_value(arg[3], "params");
    if (!params) return nullptr;
    args.params = std::move(*params);
    // exec_mode is read only when passed, so an omitted one leaves args.exec_mode at its default.
    if (!get_opt_str(arg[4], "scope", args.scope) ||
        (arg[5] != nullptr && !get_str(arg[5], "exec_mode", args.exec_mode))) {
      return nullptr;
    }
    return record(self, *access, args, builders::build_action);
  });
}

PyObject* writer_result(PyObject* self, PyObject* a, PyObject* kw) {
  return guard([&]() -> PyObject* {
    auto access = WriterAccess::exclusive(self);
    if (!access) return nullptr;
    static const ArgSpec spec("result", {"author", "action", "status", "output", "artifacts"}, 4, 4);
    PyObject* arg[5];
    if (!spec.parse(a, kw, arg)) return nullptr;
    builders::ResultArgs args;
    Held held;
    if (!get_str(arg[0], "author", args.author) || !get_id(arg[1], "action", held, args.action) ||
        !get_str(arg[2], "status", args.status) || !get_str(arg[3], "output", args.output) ||
        !get_artifacts(arg[4], held, args.artifacts)) {
      return nullptr;
    }
    // Set after every argument converts, from whether the Writer's signers include this author;
    // this flag is how the builder learns of the Writer's signers.
    args.author_has_signer = (*access)->signers.contains(args.author);
    return record(self, *access, args, builders::build_result);
  });
}

PyObject* writer_response(PyObject* self, PyObject* a, PyObject* kw) {
  return guard([&]() -> PyObject* {
    auto access = WriterAccess::exclusive(self);
    if (!access) return nullptr;
    static const ArgSpec spec("response", {"author", "request", "content", "closes_request"}, 3, 3);
    PyObject* arg[4];
    if (!spec.parse(a, kw, arg)) return nullptr;
    builders::ResponseArgs args;
    Held held;  // a Commit given for a record id: its id text
    // closes_request goes through get_flag like the other boolean keywords.
    if (!get_str(arg[0], "author", args.author) || !get_id(arg[1], "request", held, args.request) ||
        !get_str(arg[2], "content", args.content) || !get_flag(arg[3], "closes_request", args.closes_request)) {
      return nullptr;
    }
    return record(self, *access, args, builders::build_response);
  });
}

PyObject* writer_plan(PyObject* self, PyObject* a, PyObject* kw) {
  return guard([&]() -> PyObject* {
    auto access = WriterAccess::exclusive(self);
    if (!access) return nullptr;
    static const ArgSpec spec("plan", {"author", "request", "tasks", "status"}, 3, 3);
    PyObject* arg[4];
    if (!spec.parse(a, kw, arg)) return nullptr;
    builders::PlanArgs args;
    Held held;
    // status is read only when passed; the tasks' views are kept alive by held through record.
    if (!get_str(arg[0], "author", args.author) || !get_id(arg[1], "request", held, args.request) ||
        !get_tasks(arg[2], held, args.tasks) || (arg[3] != nullptr && !get_str(arg[3], "status", args.status))) {
      return nullptr;
    }
    return record(self, *access, args, builders::build_plan);
  });
}

PyObject* writer_usage(PyObject* self, PyObject* a, PyObject* kw) {
  return guard([&]() -> PyObject* {
    auto access = WriterAccess::exclusive(self);
    if (!access) return nullptr;
    // A single count equal to the five names: all are required, as in kUsageDoc's signature.
    static const ArgSpec spec("usage", {"author", "used_record", "consuming_record", "role", "outcome"}, 5);
    PyObject* arg[5];
    if (!spec.parse(a, kw, arg)) return nullptr;
    builders::UsageArgs args;
    Held held;  // a Commit given for a record id: its id text
    if (!get_str(arg[0], "author", args.author) || !get_id(arg[1], "used_record", held, args.used_record) ||
        !get_id(arg[2], "consuming_record", held, args.consuming_record) || !get_str(arg[3], "role", args.role) ||
        !get_str(arg[4], "outcome", args.outcome)) {
      return nullptr;
    }
    return record(self, *access, args, builders::build_usage);
  });
}

PyObject* writer_refusal(PyObject* self, PyObject* a, PyObject* kw) {
  return guard([&]() -> PyObject* {
    auto access = WriterAccess::exclusive(self);
    if (!access) return nullptr;
    static const ArgSpec spec("refusal", {"author", "target", "target_kind", "reason_code"}, 3, 3);
    PyObject* arg[4];
    if (!spec.parse(a, kw, arg)) return nullptr;
    builders::RefusalArgs args;
    Held held;  // a Commit given for a record id: its id text
    // target_kind is taken as plain text here; which kinds are allowed is not checked in this
    // method.
    if (!get_str(arg[0], "author", args.author) || !get_id(arg[1], "target", held, args.target) ||
        !get_str(arg[2], "target_kind", args.target_kind) || !get_opt_str(arg[3], "reason_code", args.reason_code)) {
      return nullptr;
    }
    return record(self, *access, args, builders::build_refusal);
  });
}

PyObject* writer_summary(PyObject* self, PyObject* a, PyObject* kw) {
  return guard([&]() -> PyObject* {
    auto access = WriterAccess::exclusive(self);
    if (!access) return nullptr;
    static const ArgSpec spec("summary", {"author", "subject", "summary_type", "claim", "scope", "uses"}, 4, 4);
    PyObject* arg[6];
    if (!spec.parse(a, kw, arg)) return nullptr;
    builders::SummaryArgs args;
    Held held;
    // get_claim takes no label argument: its errors always name "claim".
    if (!get_str(arg[0], "author", args.author) || !get_id(arg[1], "subject", held, args.subject) ||
        !get_str(arg[2], "summary_type", args.summary_type) || !get_claim(arg[3], args.claim) ||
        !get_opt_str(arg[4], "scope", args.scope) || !get_opt_id_list(arg[5], "uses", held, args.uses)) {
      return nullptr;
    }
    return record(self, *access, args, builders::build_summary);
  });
}

}  // namespace quillmar::py
