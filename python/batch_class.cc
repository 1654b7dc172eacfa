// Writer.batch: a with block whose commits are made durable together at its end. Inside it every
// recording call is built, judged and returned as a Commit as usual, and what the Writer reads
// back (its records, head, queries) includes them; the log writer holds their frames and writes
// them all when the block ends, under one intent with one flush. A block that raises takes its
// commits back instead, so that nothing it committed is ever written or kept: the Writer is again
// what it was when the block began, and stays usable. Batches nest; an inner block that raises
// takes back only its own commits, and only the outermost block's end writes.
#include <unistd.h>

#include <algorithm>
#include <string>

#include "core/base/excerpt.h"
#include "python/log_errors.h"
#include "python/module_state.h"
#include "python/writer_arguments.h"
#include "python/writer_docs.h"
#include "python/writer_class.h"

namespace quillmar::py {
namespace {

// The texts this file raises, each made here only.
constexpr std::string_view kEnteredOnce = "a batch is entered once";
constexpr std::string_view kEndsInOrder = "a batch ends once, after it was entered and after the batches begun inside it";
constexpr std::string_view kEndsWhereBegun = "a batch ends in the thread and the task that began it";
std::string abandoned_message(const std::filesystem::path& dir) {
  return "a batch of the Writer on the log directory " + quillmar::quote(std::string_view(dir.native())) +
         " was never ended; its commits were taken back";
}

struct BatchState {
  Ref writer;
  size_t depth = 0;  // once entered, its place among the Writer's open batches (1: the outermost)
  bool entered = false;
  bool ended = false;
};

BatchState& batch_of(PyObject* self) { return value_of<BatchState>(self); }

// No batch is open any more: the calls of other contexts waiting for that go on.
void release_batches(WriterState& w) {
  w.batch_thread = 0;
  w.batch_task = Ref();
  w.group->notify();
}

PyObject* enter(PyObject* self) {
  BatchState& b = batch_of(self);
  if (b.entered) return raise(ErrorKind::Runtime, kEnteredOnce);
  auto access = WriterAccess::exclusive(b.writer.get());
  if (!access) return nullptr;
  WriterState& w = **access;
  // What other threads staged before the batch is theirs to wait for, not the batch's to write.
  if (w.log->batch_depth() == 0) drain(w);
  auto mark = w.log->begin_batch();
  if (!mark) {
    return raise_log_error(Py_TYPE(b.writer.get()), mark.error(), commit_failed_message(mark.error().message));
  }
  if (w.batches.empty()) {
    Ref task = current_task();
    if (!task) {
      (void)w.log->discard_batch(*mark, w.state);
      return nullptr;
    }
    w.batch_thread = PyThread_get_thread_ident();
    w.batch_task = std::move(task);
  }
  w.batches.push_back(*mark);
  b.entered = true;
  b.depth = w.batches.size();
  return Py_NewRef(self);
}

// Ends the batch: written when the block ended normally, taken back when it raised (whose
// exception goes on). Returns False, or nullptr with the exception of a failed end.
PyObject* exit_batch(PyObject* self, PyObject* args) {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  if (!PyArg_UnpackTuple(args, "__exit__", 3, 3, &type, &value, &traceback)) return nullptr;
  BatchState& b = batch_of(self);
  if (!b.entered || b.ended) return raise(ErrorKind::Runtime, kEndsInOrder);
  const bool failed = type != Py_None;
  // A Writer closed inside the block took the batch's commits with it, unwritten: the block's own
  // exception says more than "closed" would.
  if (failed && !value_of<WriterState>(b.writer.get()).log) {
    b.ended = true;
    Py_RETURN_FALSE;
  }
  auto access = WriterAccess::for_batch_end(b.writer.get());
  if (!access) return nullptr;
  WriterState& w = **access;
  if (w.batches.size() != b.depth) return raise(ErrorKind::Runtime, kEndsInOrder);
  if (w.batch_thread != PyThread_get_thread_ident()) return raise(ErrorKind::Runtime, kEndsWhereBegun);
  Ref task = current_task();
  if (!task) return nullptr;
  if (task.get() != w.batch_task.get()) return raise(ErrorKind::Runtime, kEndsWhereBegun);
  const log::LogWriter::BatchMark mark = w.batches.back();
  w.batches.pop_back();
  b.ended = true;
  Status ended;
  if (failed) {
    ended = w.log->discard_batch(mark, w.state);
  } else {
    // The end waits on the disk; the borrow keeps every other call of this Writer out.
    WithoutInterpreterLock unlocked;
    ended = w.log->end_batch(mark, w.state);
  }
  // Records were taken back unless the batch was written: a context built over them must go.
  if (failed || !ended) w.queries.reset();
  if (w.batches.empty()) release_batches(w);
  keep_hashes(w);
  if (!ended) {
    return raise_log_error(Py_TYPE(b.writer.get()), ended.error(), commit_failed_message(ended.error().message));
  }
  Py_RETURN_FALSE;
}

PyObject* batch_enter(PyObject* self, PyObject*) { return guard([&] { return enter(self); }); }

PyObject* batch_exit(PyObject* self, PyObject* args) { return guard([&] { return exit_batch(self, args); }); }

PyObject* batch_repr(PyObject* self) {
  return guard([&]() -> PyObject* {
    const BatchState& b = batch_of(self);
    const char* phase = b.ended ? "ended" : b.entered ? "open" : "not entered";
    return str(std::string("Batch(") + phase + ")").release();
  });
}

// A batch entered and never ended (its `__exit__` not called) would keep the Writer batching for
// good, every later commit held and never written: it is taken back, with a warning, on whatever
// thread of the Writer's process it is dropped, in the Writer's turn.
void batch_dealloc(PyObject* self) {
  BatchState& b = batch_of(self);
  if (b.entered && !b.ended && b.writer) {
    WriterState& w = value_of<WriterState>(b.writer.get());
    if (w.process == ::getpid()) {
      PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
      PyErr_Fetch(&type, &value, &traceback);
      {
        WriterTurn turn(w);
        // A call of the Writer running on this thread (the batch went inside it) leaves it to
        // that call's end; see WriterAccess.
        if (w.log && b.depth <= w.batches.size()) {
          if (w.borrows == 0) {
            discard_from(w, b.depth);
          } else {
            w.abandoned_from = w.abandoned_from == 0 ? b.depth : std::min(w.abandoned_from, b.depth);
          }
          const std::string message = abandoned_message(w.log->dir());
          if (PyErr_WarnEx(PyExc_ResourceWarning, message.c_str(), 1) < 0) {
            Ref where = str_lossy(message);
            PyErr_WriteUnraisable(where.get());
          }
        }
      }
      PyErr_Restore(type, value, traceback);
    }
  }
  destroy_instance<BatchState>(self);
}

PyMethodDef batch_methods[] = {
    {"__enter__", batch_enter, METH_NOARGS, writer_docs::kBatchEnterDoc},
    {"__exit__", batch_exit, METH_VARARGS, writer_docs::kBatchExitDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot batch_slots[] = {
    {Py_tp_doc, const_cast<char*>(writer_docs::kBatchClassDoc)},
    {Py_tp_methods, batch_methods},
    {Py_tp_repr, reinterpret_cast<void*>(batch_repr)},
    {Py_tp_dealloc, reinterpret_cast<void*>(batch_dealloc)},
    {0, nullptr},
};

const PyType_Spec batch_spec = {
    .name = "quillmar.Batch",
    .basicsize = static_cast<int>(sizeof(Instance<BatchState>)),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT,
    .slots = batch_slots,
};

}  // namespace

PyObject* writer_batch(PyObject* self, PyObject*) {
  return guard([&]() -> PyObject* {
    {
      auto access = WriterAccess::shared(self);
      if (!access) return nullptr;
    }
    PyObject* module = PyType_GetModule(Py_TYPE(self));
    if (module == nullptr) return nullptr;
    auto* type = reinterpret_cast<PyTypeObject*>(state_of(module).batch_type);
    return make_instance(type, BatchState{Ref::borrow(self)}).release();
  });
}

void discard_from(WriterState& w, size_t depth) {
  const log::LogWriter::BatchMark mark = w.batches[depth - 1];
  w.batches.resize(depth - 1);
  (void)w.log->discard_batch(mark, w.state);
  w.queries.reset();
  keep_hashes(w);
  if (w.batches.empty()) release_batches(w);
}

std::nullptr_t refuse_in_batch(std::string_view what) {
  return raise(ErrorKind::Runtime,
               std::string(what) + " cannot be made while a batch is open: its records are not durable yet");
}

int add_batch_class(PyObject* module) {
  Ref type = make_class(module, batch_spec);
  if (!type) return -1;
  if (PyModule_AddType(module, reinterpret_cast<PyTypeObject*>(type.get())) < 0) return -1;
  ModuleState& state = state_of(module);
  PyObject* previous = state.batch_type;
  state.batch_type = type.release();
  Py_XDECREF(previous);
  return 0;
}

}  // namespace quillmar::py
