// Writer.tool_call: one tool call as a context manager. Entry records the Action through the
// Writer's `action`, exit records the Result through its `result`, so a tool call is exactly those
// two commits. Everything that could keep the Result from being built is checked when the handle
// is made, before the Action is written: a tool call never leaves an action behind that its
// result cannot close, unless the verifier decides otherwise.
//
// The async protocol does the same work: `__aenter__` and `__aexit__` judge their commit at once,
// and the awaitable they return waits for the disk on a thread of the loop's executor, so the event
// loop runs other tasks meanwhile; tool calls awaited together are written as one group.
#include <string>

#include "core/log/log_writer.h"
#include "core/builders/draft_support.h"
#include "core/builders/run_builders.h"
#include "python/module_state.h"
#include "python/writer_arguments.h"
#include "python/writer_async.h"
#include "python/writer_run_docs.h"
#include "python/writer_run_kinds.h"

namespace quillmar::py {
namespace {

// ---- quillmar.RecordRejected ------------------------------------------------------------------

// Raises RecordRejected("{what} rejected ({reason})") carrying `commit`; returns nullptr.
std::nullptr_t raise_rejected(PyObject* module, std::string_view what, PyObject* commit) {
  PyObject* type = state_of(module).record_rejected;
  const auto& outcome = value_of<log::CommitOutcome>(commit);
  const std::string message =
      std::string(what) + " rejected (" + std::string(outcome.reason ? model::name(*outcome.reason) : "") + ")";
  Ref text = str(message);
  if (!text) return nullptr;
  Ref error = Ref::steal(PyObject_CallFunctionObjArgs(type, text.get(), nullptr));
  if (!error) return nullptr;
  if (PyObject_SetAttrString(error.get(), "commit", commit) < 0) return nullptr;
  PyErr_SetObject(type, error.get());
  return nullptr;
}

bool accepted(PyObject* commit) { return value_of<log::CommitOutcome>(commit).result == model::VerdictResult::Accept; }

// ---- an awaitable that is already complete -----------------------------------------------------

struct Completed {
  Ref value;
  int traverse(visitproc visit, void* arg) {
    Py_VISIT(value.get());
    return 0;
  }
  void clear() { value = Ref(); }
};

PyObject* completed_await(PyObject* self) { return Py_NewRef(self); }

// The first step ends the iteration with the value; StopIteration is made by hand so that a
// value that is itself a tuple or an exception arrives as it is.
PyObject* completed_next(PyObject* self) {
  Completed& c = value_of<Completed>(self);
  PyObject* value = c.value ? c.value.get() : Py_None;
  Ref stop = Ref::steal(PyObject_CallFunctionObjArgs(PyExc_StopIteration, value, nullptr));
  if (stop) PyErr_SetObject(PyExc_StopIteration, stop.get());
  c.value = Ref();
  return nullptr;
}

PyType_Slot completed_slots[] = {
    {Py_am_await, reinterpret_cast<void*>(completed_await)},
    {Py_tp_iter, reinterpret_cast<void*>(completed_await)},
    {Py_tp_iternext, reinterpret_cast<void*>(completed_next)},
    {Py_tp_traverse, reinterpret_cast<void*>(traverse_instance<Completed>)},
    {Py_tp_clear, reinterpret_cast<void*>(clear_instance<Completed>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(destroy_gc_instance<Completed>)},
    {0, nullptr},
};

const PyType_Spec completed_spec = {
    .name = "quillmar.ToolCallStep",
    .basicsize = static_cast<int>(sizeof(Instance<Completed>)),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    .slots = completed_slots,
};

PyObject* completed(PyObject* module, Ref value) {
  if (!value) return nullptr;
  auto* type = reinterpret_cast<PyTypeObject*>(state_of(module).tool_call_step_type);
  return make_instance(type, Completed{std::move(value)}).release();
}

// ---- quillmar.ToolCall ---------------------------------------------------------------------------

struct ToolCallState {
  Ref writer;
  Ref action_args;    // the positional arguments of Writer.action
  Ref action_kwargs;  // its keyword arguments (scope, exec_mode)
  std::string executor;
  Ref output;  // a str, or None
  Ref action;  // the Action's Commit, once entered
  Ref result;  // the Result's Commit, once exited
  bool entered = false;
  bool exited = false;
  bool exit_failed = false;  // the block raised

  int traverse(visitproc visit, void* arg) {
    Py_VISIT(writer.get());
    Py_VISIT(action_args.get());
    Py_VISIT(action_kwargs.get());
    Py_VISIT(output.get());
    Py_VISIT(action.get());
    Py_VISIT(result.get());
    return 0;
  }
  void clear() {
    writer = action_args = action_kwargs = output = action = result = Ref();
  }
};

ToolCallState& call_of(PyObject* self) { return value_of<ToolCallState>(self); }

constexpr std::string_view kToolCallInBatch =
    "a tool call cannot run inside a batch: its action must be durable before the tool runs";

// Checks, then records the Action: its Commit, or its pending commit under DeferDurability.
PyObject* begin_enter(PyObject* self) {
  ToolCallState& call = call_of(self);
  if (call.entered) return raise(ErrorKind::Runtime, "a tool call is entered once");
  {
    // The tool runs inside the block: its Action must be on stable storage before, which inside a
    // batch it would not be until the batch ends.
    auto access = WriterAccess::peek(call.writer.get());
    if (!access) return nullptr;
    if (!(*access)->batches.empty()) return raise(ErrorKind::Runtime, kToolCallInBatch);
  }
  PyObject* commit = writer_action(call.writer.get(), call.action_args.get(), call.action_kwargs.get());
  if (commit != nullptr) call.entered = true;
  return commit;
}

// The Action is durable: the handle when it was accepted.
PyObject* finish_enter(PyObject* self, PyObject* commit) {
  ToolCallState& call = call_of(self);
  if (!call.entered || call.action) return raise(ErrorKind::Runtime, "a tool call is entered once");
  PyObject* module = PyType_GetModule(Py_TYPE(self));
  if (module == nullptr) return nullptr;
  call.action = Ref::borrow(commit);
  if (!accepted(commit)) return raise_rejected(module, "action", commit);
  return Py_NewRef(self);
}

PyObject* enter(PyObject* self) {
  Ref commit = Ref::steal(begin_enter(self));
  if (!commit) return nullptr;
  return finish_enter(self, commit.get());
}

// "TimeoutError: no answer in 30 s", or the type's name alone for an exception without a message.
Ref failure_text(PyObject* type, PyObject* value) {
  Ref name = Ref::steal(PyType_GetName(reinterpret_cast<PyTypeObject*>(type)));
  if (!name) return {};
  Ref message = Ref::steal(value == Py_None ? PyUnicode_FromString("") : PyObject_Str(value));
  if (!message) return {};
  if (PyUnicode_GetLength(message.get()) == 0) return name;
  return Ref::steal(PyUnicode_FromFormat("%U: %U", name.get(), message.get()));
}

// Records the Result: its Commit, or its pending commit under DeferDurability.
PyObject* begin_exit(PyObject* self, PyObject* args) {
  ToolCallState& call = call_of(self);
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  if (!PyArg_UnpackTuple(args, "__exit__", 3, 3, &type, &value, &traceback)) return nullptr;
  if (!call.entered || !call.action || !accepted(call.action.get()) || call.exited) {
    return raise(ErrorKind::Runtime, "a tool call is exited once, after it was entered and its action accepted");
  }
  const bool failed = type != Py_None;
  Ref output = failed ? failure_text(type, value)
                      : (call.output && call.output.get() != Py_None ? call.output : Ref::steal(PyUnicode_FromString("")));
  if (!output) return nullptr;
  Ref id = Ref::steal(PyObject_GetAttrString(call.action.get(), "id"));
  if (!id) return nullptr;
  Ref executor = str(call.executor);
  Ref status = str(failed ? "Failure" : "Success");
  if (!executor || !status) return nullptr;
  Ref result_args = Ref::steal(PyTuple_Pack(4, executor.get(), id.get(), status.get(), output.get()));
  if (!result_args) return nullptr;
  call.exited = true;
  call.exit_failed = failed;
  return writer_result(call.writer.get(), result_args.get(), nullptr);
}

// The Result is durable: False (the block's exception, if any, goes on), or RecordRejected.
PyObject* finish_exit(PyObject* self, PyObject* commit) {
  ToolCallState& call = call_of(self);
  if (!call.exited || call.result) {
    return raise(ErrorKind::Runtime, "a tool call is exited once, after it was entered and its action accepted");
  }
  PyObject* module = PyType_GetModule(Py_TYPE(self));
  if (module == nullptr) return nullptr;
  call.result = Ref::borrow(commit);
  // A rejected result after a block that failed is in `result`; the block's exception says more.
  if (!call.exit_failed && !accepted(commit)) return raise_rejected(module, "result", commit);
  Py_RETURN_FALSE;
}

PyObject* exit_call(PyObject* self, PyObject* args) {
  Ref commit = Ref::steal(begin_exit(self, args));
  if (!commit) return nullptr;
  return finish_exit(self, commit.get());
}

PyObject* tool_call_enter(PyObject* self, PyObject*) { return guard([&] { return enter(self); }); }

PyObject* tool_call_exit(PyObject* self, PyObject* args) { return guard([&] { return exit_call(self, args); }); }

// The async protocol: the commit is judged when `__aenter__`/`__aexit__` is called, and awaiting
// it waits for the disk off the event loop's thread (writer_async.h).
PyObject* tool_call_aenter(PyObject* self, PyObject*) {
  return guard([&]() -> PyObject* {
    PyObject* module = PyType_GetModule(Py_TYPE(self));
    if (module == nullptr) return nullptr;
    PyObject* commit = nullptr;
    {
      DeferDurability deferred;
      commit = begin_enter(self);
    }
    if (commit == nullptr) return nullptr;
    Ref then = Ref::steal(PyObject_GetAttrString(self, "_entered"));
    if (!then) return Py_DECREF(commit), nullptr;
    return awaitable_commit(module, commit, then.get());
  });
}

PyObject* tool_call_aexit(PyObject* self, PyObject* args) {
  return guard([&]() -> PyObject* {
    PyObject* module = PyType_GetModule(Py_TYPE(self));
    if (module == nullptr) return nullptr;
    PyObject* commit = nullptr;
    {
      DeferDurability deferred;
      commit = begin_exit(self, args);
    }
    if (commit == nullptr) return nullptr;
    Ref then = Ref::steal(PyObject_GetAttrString(self, "_exited"));
    if (!then) return Py_DECREF(commit), nullptr;
    return awaitable_commit(module, commit, then.get());
  });
}

PyObject* tool_call_entered(PyObject* self, PyObject* commit) {
  return guard([&] { return finish_enter(self, commit); });
}

PyObject* tool_call_exited(PyObject* self, PyObject* commit) {
  return guard([&] { return finish_exit(self, commit); });
}

PyObject* get_action(PyObject* self, void*) {
  const Ref& action = call_of(self).action;
  return Py_NewRef(action ? action.get() : Py_None);
}

PyObject* get_result(PyObject* self, void*) {
  const Ref& result = call_of(self).result;
  return Py_NewRef(result ? result.get() : Py_None);
}

PyObject* get_output(PyObject* self, void*) {
  const Ref& output = call_of(self).output;
  return Py_NewRef(output ? output.get() : Py_None);
}

int set_output(PyObject* self, PyObject* value, void*) {
  if (value == nullptr) {
    raise(ErrorKind::Type, "output cannot be deleted; set it to None");
    return -1;
  }
  if (value != Py_None && !PyUnicode_Check(value)) {
    Ref type_name = Ref::steal(PyType_GetName(Py_TYPE(value)));
    if (type_name) PyErr_Format(PyExc_TypeError, "output must be str or None, not %U", type_name.get());
    return -1;
  }
  call_of(self).output = Ref::borrow(value);
  return 0;
}

PyObject* tool_call_repr(PyObject* self) {
  return guard([&]() -> PyObject* {
    const ToolCallState& call = call_of(self);
    const char* phase = call.result ? "done" : call.entered ? "running" : "not entered";
    return str(std::string("ToolCall(") + phase + ")").release();
  });
}

PyGetSetDef tool_call_getters[] = {
    {"action", get_action, nullptr, "The Commit of the Action, once the call is entered; None before.", nullptr},
    {"result", get_result, nullptr, "The Commit of the Result, once the call is exited; None before.", nullptr},
    {"output", get_output, set_output,
     "What the tool produced, recorded as the Result's output when the block\n"
     "ends normally (a str, or None for an empty output).",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef tool_call_methods[] = {
    {"__enter__", tool_call_enter, METH_NOARGS, "Record the Action; the handle when it is accepted."},
    {"__exit__", tool_call_exit, METH_VARARGS, "Record the Result; the block's exception, if any, goes on."},
    {"__aenter__", tool_call_aenter, METH_NOARGS, "`__enter__`, as an awaitable."},
    {"__aexit__", tool_call_aexit, METH_VARARGS, "`__exit__`, as an awaitable."},
    {"_entered", tool_call_entered, METH_O, "The Action's Commit taken in, once durable (the async protocol's step)."},
    {"_exited", tool_call_exited, METH_O, "The Result's Commit taken in, once durable (the async protocol's step)."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot tool_call_slots[] = {
    {Py_tp_doc, const_cast<char*>(writer_docs::kToolCallClassDoc)},
    {Py_tp_getset, tool_call_getters},
    {Py_tp_methods, tool_call_methods},
    {Py_tp_repr, reinterpret_cast<void*>(tool_call_repr)},
    {Py_tp_traverse, reinterpret_cast<void*>(traverse_instance<ToolCallState>)},
    {Py_tp_clear, reinterpret_cast<void*>(clear_instance<ToolCallState>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(destroy_gc_instance<ToolCallState>)},
    {0, nullptr},
};

const PyType_Spec tool_call_spec = {
    .name = "quillmar.ToolCall",
    .basicsize = static_cast<int>(sizeof(Instance<ToolCallState>)),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    .slots = tool_call_slots,
};

// The texts tool_call raises, each made here only.
std::string executor_count_message(size_t count) {
  return "executor is required: the rules bind " + std::to_string(count) + " actors to the Executor role";
}

// The executor given, or the one actor the rules bind to the Executor role.
std::optional<std::string> executor_of(const verify::VerifierRules& rules, PyObject* given) {
  if (!absent(given)) {
    auto name = to_str(given, "executor");
    if (!name) return std::nullopt;
    return std::string(*name);
  }
  std::vector<std::string_view> executors;
  for (const auto& [actor, role] : rules.author_roles) {
    if (role == model::AuthorRole::Executor) executors.push_back(actor);
  }
  if (executors.size() != 1) return raise(ErrorKind::Value, executor_count_message(executors.size())), std::nullopt;
  return std::string(executors.front());
}

}  // namespace

PyObject* completed_awaitable(PyObject* module, Ref value) { return completed(module, std::move(value)); }

PyObject* writer_tool_call(PyObject* self, PyObject* a, PyObject* kw) {
  return guard([&]() -> PyObject* {
    static const ArgSpec spec(
        "tool_call", {"author", "request", "action_class", "params", "executor", "scope", "exec_mode"}, 4, 4);
    PyObject* arg[7];
    if (!spec.parse(a, kw, arg)) return nullptr;
    std::string executor;
    {
      auto access = WriterAccess::peek(self);
      if (!access) return nullptr;
      auto chosen = executor_of((*access)->rules, arg[4]);
      if (!chosen) return nullptr;
      executor = std::move(*chosen);
      auto registered = builders::resolve_author((*access)->rules, executor);
      if (!registered) return raise(ErrorKind::Value, registered.error().message);
      // An external action's result must be signed by a pinned executor: known now, so refused now.
      if (arg[6] != nullptr && PyUnicode_Check(arg[6])) {
        auto mode = to_str(arg[6], "exec_mode");
        if (!mode) return nullptr;
        if (*mode == "External") {
          auto st = builders::external_result_author((*access)->rules, executor, (*access)->signers.contains(executor));
          if (!st) return raise(ErrorKind::Value, st.error().message);
        }
      }
    }
    Ref args = Ref::steal(PyTuple_Pack(4, arg[0], arg[1], arg[2], arg[3]));
    Ref kwargs = Ref::steal(PyDict_New());
    if (!args || !kwargs) return nullptr;
    if (arg[5] != nullptr && PyDict_SetItemString(kwargs.get(), "scope", arg[5]) < 0) return nullptr;
    if (arg[6] != nullptr && PyDict_SetItemString(kwargs.get(), "exec_mode", arg[6]) < 0) return nullptr;
    PyObject* module = PyType_GetModule(Py_TYPE(self));
    if (module == nullptr) return nullptr;
    auto* type = reinterpret_cast<PyTypeObject*>(state_of(module).tool_call_type);
    ToolCallState call;
    call.writer = Ref::borrow(self);
    call.action_args = std::move(args);
    call.action_kwargs = std::move(kwargs);
    call.executor = std::move(executor);
    call.output = Ref::borrow(Py_None);
    return make_instance(type, std::move(call)).release();
  });
}

int add_tool_call_classes(PyObject* module) {
  Ref tool_call = make_class(module, tool_call_spec);
  if (!tool_call) return -1;
  if (PyModule_AddType(module, reinterpret_cast<PyTypeObject*>(tool_call.get())) < 0) return -1;
  Ref step = make_class(module, completed_spec);
  if (!step) return -1;
  // `commit` is set on every instance raised; the class holds None so that it is always there.
  Ref attributes = dict({{"commit", Ref::borrow(Py_None)}});
  if (!attributes) return -1;
  Ref rejected = Ref::steal(PyErr_NewExceptionWithDoc("quillmar.RecordRejected", writer_docs::kRecordRejectedDoc,
                                                      nullptr, attributes.get()));
  if (!rejected) return -1;
  if (PyModule_AddObjectRef(module, "RecordRejected", rejected.get()) < 0) return -1;
  ModuleState& state = state_of(module);
  // The state owns one reference to each; whatever it held before (a module executed twice) goes.
  for (auto [slot, value] : {std::pair{&state.tool_call_type, &tool_call}, std::pair{&state.tool_call_step_type, &step},
                             std::pair{&state.record_rejected, &rejected}}) {
    PyObject* previous = *slot;
    *slot = value->release();
    Py_XDECREF(previous);
  }
  return 0;
}

}  // namespace quillmar::py
