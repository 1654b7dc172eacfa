// quillmar.Writer: a log directory opened for recording, held by one Python object on one thread.
#pragma once

#include "python/binding.h"

namespace quillmar::py {

// Creates the class, keeps it in the module's state and adds it to `module`. 0 on success, -1 with
// an exception set.
int add_writer_class(PyObject* module);
// The same for quillmar.Batch, the context manager Writer.batch returns.
int add_batch_class(PyObject* module);
// quillmar.AsyncWriter (Writer.aio) and the pending commits its methods await.
int add_async_classes(PyObject* module);

}  // namespace quillmar::py
