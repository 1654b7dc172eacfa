// Writer.aio and the pending commits its methods await.
#include "python/writer_async.h"

#include <unistd.h>

#include "python/commit_class.h"
#include "python/log_errors.h"
#include "python/module_state.h"
#include "python/writer_arguments.h"
#include "python/writer_class.h"
#include "python/writer_async_docs.h"
#include "python/writer_docs.h"
#include "python/writer_run_kinds.h"
#include "python/writer_state.h"

namespace quillmar::py {

// Being thread_local, a deferral set by one thread's awaitable call is seen only by the commits
// made on that thread, so plain Writer calls on other threads keep waiting for the disk as usual.
thread_local bool DeferDurability::active_ = false;

namespace {

// How awaited commits are settled, per event loop: each awaited commit is a future of the loop;
// one job on the loop's executor at a time waits (without the interpreter lock) until every commit
// pending when it started is durable, then settles all their futures in one callback on the loop.
// The loop's thread does no more per commit than make and await its future. A cancelled await
// leaves its commit to finish on its own: it was judged, and is written with its group.
constexpr const char kSettleSource[] =
    "import asyncio, weakref\n"
    "class Settler:\n"
    "    def __init__(self, loop):\n"
    "        self.loop, self.waiting, self.running = loop, [], False\n"
    "    def add(self, pending):\n"
    "        future = self.loop.create_future()\n"
    "        self.waiting.append((pending, future))\n"
    "        if not self.running:\n"
    "            self.start()\n"
    "        return future\n"
    "    def start(self):\n"
    "        batch, self.waiting, self.running = self.waiting, [], True\n"
    "        job = self.loop.run_in_executor(None, wait_all, [p for p, _ in batch])\n"
    "        job.add_done_callback(lambda job: self.settle(batch, job))\n"
    "    def settle(self, batch, job):\n"
    "        error = job.exception() if not job.cancelled() else asyncio.CancelledError()\n"
    "        outcomes = [(False, error)] * len(batch) if error is not None else job.result()\n"
    "        for (_, future), (ok, value) in zip(batch, outcomes):\n"
    "            if not future.done():\n"
    "                future.set_result(value) if ok else future.set_exception(value)\n"
    "        self.running = False\n"
    "        if self.waiting:\n"
    "            self.start()\n"
    "settlers = weakref.WeakKeyDictionary()\n"
    "async def settle(pending, then):\n"
    "    loop = asyncio.get_running_loop()\n"
    "    settler = settlers.get(loop)\n"
    "    if settler is None:\n"
    "        settler = settlers[loop] = Settler(loop)\n"
    "    commit = await settler.add(pending)\n"
    "    return commit if then is None else then(commit)\n";

// ---- pending commits ----------------------------------------------------------------------------

struct PendingCommit {
  // A strong reference that keeps the Writer alive until wait_all has settled this commit; once
  // the collector clears it, wait_all refuses the pending commit with a RuntimeError.
  Ref writer;
  // The ticket that commit_draft got from the Writer's group when it staged the record; wait_all
  // hands it back to the group to ask whether it is durable yet.
  log::GroupCommit::Ticket ticket;
  // The outcome judged when the record was staged; it becomes a Commit only after its ticket is
  // settled without error.
  log::CommitOutcome outcome;

  // Visiting the Writer lets the collector find a cycle that runs through a pending commit and its
  // Writer.
  int traverse(visitproc visit, void* arg) {
    Py_VISIT(writer.get());
    return 0;
  }
  void clear() { writer = Ref(); }
};

// No methods or getters: a pending commit is only carried from commit_draft to the settle
// coroutine and on to wait_all.
PyType_Slot pending_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(traverse_instance<PendingCommit>)},
    {Py_tp_clear, reinterpret_cast<void*>(clear_instance<PendingCommit>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(destroy_gc_instance<PendingCommit>)},
    {0, nullptr},
};

// This type is not added to the module; it is reached only through the module state's
// pending_commit_type.
const PyType_Spec pending_spec = {
    .name = "quillmar.PendingCommit",
    .basicsize = static_cast<int>(sizeof(Instance<PendingCommit>)),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    .slots = pending_slots,
};

// The exception now raised, taken out as an object.
Ref take_exception() {
  // PyErr_Fetch clears the error indicator and hands over owned references; normalizing turns a
  // bare type into an instance, and the traceback is attached so the exception keeps it when a
  // future raises it later. With no exception set, the returned Ref is empty.
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (traceback != nullptr && value != nullptr) PyException_SetTraceback(value, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  return Ref::steal(value);
}

// wait_all(pendings): waits, without the interpreter lock and on whatever thread calls it, until
// every pending commit of the list is settled, and gives a list of (True, Commit) or (False,
// exception) in the same order. The Writers' turns are taken without the interpreter lock too:
// nothing of Python's is touched while they are held.
PyObject* wait_all(PyObject* module, PyObject* pendings) {
  return guard([&]() -> PyObject* {
    ModuleState& ms = state_of(module);
    // A list copy keeps the items fixed and alive, so the borrowed items from PyList_GetItem stay
    // valid through both passes.
    Ref items = Ref::steal(PySequence_List(pendings));
    if (!items) return nullptr;
    const Py_ssize_t count = PyList_Size(items.get());
    std::vector<PendingCommit*> pending;
    for (Py_ssize_t k = 0; k < count; ++k) {
      PyObject* item = PyList_GetItem(items.get(), k);
      if (Py_TYPE(item) != reinterpret_cast<PyTypeObject*>(ms.pending_commit_type)) {
        return raise(ErrorKind::Type, "wait_all takes pending commits");
      }
      PendingCommit& p = value_of<PendingCommit>(item);
      if (!p.writer) return raise(ErrorKind::Runtime, "a pending commit was cleared");
      pending.push_back(&p);
    }
    // A Writer that belongs to another process is neither locked nor waited on; the second pass
    // reports it as a wrong-process error.
    const int64_t here = ::getpid();
    // An empty entry means no status was ever obtained, because the Writer's log was gone;
    // otherwise it holds the durable or failed Status.
    std::vector<std::optional<Status>> settled(pending.size());
    {
      WithoutInterpreterLock unlocked;
      // The last first: once it is durable, so are the ones of the same Writer before it.
      for (size_t k = pending.size(); k-- > 0;) {
        WriterState& w = value_of<WriterState>(pending[k]->writer.get());
        if (w.process != here) continue;
        // Holding the Writer's turn keeps its other calls out while its group is asked. settled()
        // comes first so that a ticket already made durable by a later ticket waited on earlier in
        // this loop costs no further wait.
        std::unique_lock<std::mutex> lock(*w.turn);
        settled[k] = w.group->settled(pending[k]->ticket);
        // A null log means the Writer was closed, so the entry stays empty.
        if (!settled[k] && w.log) {
          settled[k] = w.group->wait(pending[k]->ticket, *w.log, w.state, lock, [&w] { return w.log->batch_depth() == 0; });
        }
      }
    }
    std::vector<Ref> outcomes;
    for (size_t k = 0; k < pending.size(); ++k) {
      PyObject* writer = pending[k]->writer.get();
      WriterState& w = value_of<WriterState>(writer);
      Ref value;
      bool ok = false;
      // The checks run in this order: wrong process, closed before written, failed write, then
      // success with a new Commit.
      if (w.process != here) {
        // Each failure is raised and at once taken back out as an object, so it becomes the
        // (False, exception) entry for this commit alone; wait_all as a whole fails only if a
        // Commit, an exception object or a tuple cannot be made.
        raise(ErrorKind::Runtime, log::LogError::wrong_process(w.process, here).message);
      } else if (!settled[k]) {
        raise(ErrorKind::Runtime, commit_failed_message("the Writer was closed before its commit was written"));
      } else if (!*settled[k]) {
        raise_log_error(Py_TYPE(writer), settled[k]->error(), commit_failed_message(settled[k]->error().message));
      } else {
        value = new_commit(module, pending[k]->outcome);
        if (!value) return nullptr;
        ok = true;
      }
      if (!ok) {
        value = take_exception();
        if (!value) return nullptr;
      }
      Ref pair = Ref::steal(PyTuple_Pack(2, ok ? Py_True : Py_False, value.get()));
      if (!pair) return nullptr;
      outcomes.push_back(std::move(pair));
    }
    // The order matches the input list, which the Settler zips with its futures.
    return list(std::move(outcomes)).release();
  });
}

// METH_O hands the single list argument straight to wait_all; binding this def with the module as
// self is what gives wait_all its module state.
PyMethodDef wait_all_def = {"wait_all", wait_all, METH_O, nullptr};

// ---- quillmar.AsyncWriter ----------------------------------------------------------------------

struct AsyncWriter {
  // A strong reference to the Writer whose recording methods this view wraps; empty once the
  // collector clears it.
  Ref writer;
  int traverse(visitproc visit, void* arg) {
    Py_VISIT(writer.get());
    return 0;
  }
  void clear() { writer = Ref(); }
};

using Method = PyObject* (*)(PyObject*, PyObject*, PyObject*);

// The awaitable form of the Writer's recording method F.
template <Method F>
PyObject* awaitable(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    AsyncWriter& view = value_of<AsyncWriter>(self);
    if (!view.writer) return raise(ErrorKind::Runtime, "this view was cleared");
    PyObject* module = PyType_GetModule(Py_TYPE(self));
    if (module == nullptr) return nullptr;
    PyObject* result = nullptr;
    {
      // For the call of F only, commit_draft (when no batch is open) stages the record and returns
      // a pending commit instead of waiting for the disk. Inside a batch it returns a finished
      // Commit, which awaitable_commit wraps as already completed.
      DeferDurability deferred;
      result = F(view.writer.get(), args, kwargs);
    }
    if (result == nullptr) return nullptr;
    return awaitable_commit(module, result, Py_None);
  });
}

template <Method F>
constexpr PyCFunction method() {
  // The cast through a plain function pointer lets a three-argument function sit in a PyCFunction
  // slot; METH_VARARGS | METH_KEYWORDS makes Python call it with args and kwargs.
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(awaitable<F>));
}

PyObject* async_writer_repr(PyObject* self) {
  return guard([&]() -> PyObject* {
    const AsyncWriter& view = value_of<AsyncWriter>(self);
    if (!view.writer) return str("AsyncWriter()").release();
    Ref inner = Ref::steal(PyObject_Repr(view.writer.get()));
    if (!inner) return nullptr;
    return PyUnicode_FromFormat("AsyncWriter(%U)", inner.get());
  });
}

PyObject* async_writer_get_writer(PyObject* self, void*) {
  const AsyncWriter& view = value_of<AsyncWriter>(self);
  return Py_NewRef(view.writer ? view.writer.get() : Py_None);
}

// Each entry pairs a Python name with the awaitable form of the matching Writer method and its
// doc, e.g. writer_request takes writer_docs::kAio_writer_request.
#define QM_AWAITABLE(name, fn) \
  {name, method<fn>(), METH_VARARGS | METH_KEYWORDS, writer_docs::kAio_##fn}

PyMethodDef async_writer_methods[] = {
    QM_AWAITABLE("request", writer_request),
    QM_AWAITABLE("requirement", writer_requirement),
    QM_AWAITABLE("candidate", writer_candidate),
    QM_AWAITABLE("evaluate", writer_evaluate),
    QM_AWAITABLE("select", writer_select),
    QM_AWAITABLE("retract", writer_retract),
    QM_AWAITABLE("capability", writer_capability),
    QM_AWAITABLE("approval", writer_approval),
    QM_AWAITABLE("action", writer_action),
    QM_AWAITABLE("result", writer_result),
    QM_AWAITABLE("response", writer_response),
    QM_AWAITABLE("plan", writer_plan),
    QM_AWAITABLE("usage", writer_usage),
    QM_AWAITABLE("refusal", writer_refusal),
    QM_AWAITABLE("summary", writer_summary),
    {nullptr, nullptr, 0, nullptr},
};
#undef QM_AWAITABLE

PyGetSetDef async_writer_getters[] = {
    {"writer", async_writer_get_writer, nullptr, "The Writer these methods record through.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot async_writer_slots[] = {
    {Py_tp_doc, const_cast<char*>(writer_docs::kAsyncWriterDoc)},
    {Py_tp_methods, async_writer_methods},
    {Py_tp_getset, async_writer_getters},
    {Py_tp_repr, reinterpret_cast<void*>(async_writer_repr)},
    {Py_tp_traverse, reinterpret_cast<void*>(traverse_instance<AsyncWriter>)},
    {Py_tp_clear, reinterpret_cast<void*>(clear_instance<AsyncWriter>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(destroy_gc_instance<AsyncWriter>)},
    {0, nullptr},
};

const PyType_Spec async_writer_spec = {
    .name = "quillmar.AsyncWriter",
    .basicsize = static_cast<int>(sizeof(Instance<AsyncWriter>)),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    .slots = async_writer_slots,
};

// The coroutine function `settle`, compiled once per module.
Ref make_settle(PyObject* module) {
  Ref code = Ref::steal(Py_CompileString(kSettleSource, "<quillmar>", Py_file_input));
  if (!code) return {};
  Ref globals = Ref::steal(PyDict_New());
  if (!globals) return {};
  Ref builtins = Ref::steal(PyImport_ImportModule("builtins"));
  if (!builtins || PyDict_SetItemString(globals.get(), "__builtins__", builtins.get()) < 0) return {};
  // Binding wait_all_def to the module gives wait_all the module as self, so the Settler's
  // executor job can reach the module state.
  Ref waiter = Ref::steal(PyCFunction_New(&wait_all_def, module));
  if (!waiter || PyDict_SetItemString(globals.get(), "wait_all", waiter.get()) < 0) return {};
  Ref ran = Ref::steal(PyEval_EvalCode(code.get(), globals.get(), globals.get()));
  if (!ran) return {};
  // The returned function holds its globals, so the settlers registry built above lives as long as
  // the module keeps settle.
  PyObject* settle = PyDict_GetItemString(globals.get(), "settle");  // borrowed
  // The comma expression sets the error and returns an empty Ref, which callers read as failure.
  if (settle == nullptr) return raise(ErrorKind::Runtime, "cannot define the awaited commit"), Ref();
  return Ref::borrow(settle);
}

}  // namespace

PyObject* new_pending_commit(PyObject* writer, log::GroupCommit::Ticket ticket, const log::CommitOutcome& outcome) {
  PyObject* module = PyType_GetModule(Py_TYPE(writer));
  if (module == nullptr) return nullptr;
  auto* type = reinterpret_cast<PyTypeObject*>(state_of(module).pending_commit_type);
  // The type comes from the module state that add_async_classes fills in, so that must have run
  // before any awaited commit.
  return make_instance(type, PendingCommit{Ref::borrow(writer), ticket, outcome}).release();
}

// Takes ownership of result. A pending commit becomes the settle coroutine, which awaits its loop
// future and applies then; any other result has then applied now, and the value is returned as an
// awaitable that is already done.
PyObject* awaitable_commit(PyObject* module, PyObject* result, PyObject* then) {
  Ref owned = Ref::steal(result);
  ModuleState& state = state_of(module);
  if (Py_TYPE(result) == reinterpret_cast<PyTypeObject*>(state.pending_commit_type)) {
    return PyObject_CallFunctionObjArgs(state.settle, result, then, nullptr);
  }
  Ref value = then == Py_None ? owned : Ref::steal(PyObject_CallFunctionObjArgs(then, result, nullptr));
  if (!value) return nullptr;
  return completed_awaitable(module, std::move(value));
}

PyObject* writer_get_aio(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    PyObject* module = PyType_GetModule(Py_TYPE(self));
    if (module == nullptr) return nullptr;
    auto* type = reinterpret_cast<PyTypeObject*>(state_of(module).async_writer_type);
    // Each read of aio makes a new view that references this Writer.
    return make_instance(type, AsyncWriter{Ref::borrow(self)}).release();
  });
}

int add_async_classes(PyObject* module) {
  // Both types and settle are made before any state slot is touched, so a failure leaves the
  // module state unchanged and the Refs drop whatever was made.
  Ref pending = make_class(module, pending_spec);
  if (!pending) return -1;
  Ref view = make_class(module, async_writer_spec);
  if (!view) return -1;
  if (PyModule_AddType(module, reinterpret_cast<PyTypeObject*>(view.get())) < 0) return -1;
  Ref settle = make_settle(module);
  if (!settle) return -1;
  ModuleState& state = state_of(module);
  // Each slot takes ownership of its new object and drops the old one, so running this again
  // replaces the previous objects.
  for (auto [slot, value] : {std::pair{&state.pending_commit_type, &pending}, std::pair{&state.async_writer_type, &view},
                             std::pair{&state.settle, &settle}}) {
    PyObject* previous = *slot;
    *slot = value->release();
    Py_XDECREF(previous);
  }
  return 0;
}

}  // namespace quillmar::py
