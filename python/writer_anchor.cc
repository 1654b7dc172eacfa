// What anchors a Writer's log outside it: the head hash over its record ids, and checkpoints signed
// with the log's key, which a receipt of the log (or of any later state of it) is checked against.
#include <string>
#include <vector>

#include "core/anchor/checkpoint.h"
#include "core/anchor/note.h"
#include "python/writer_state.h"

namespace quillmar::py {

void keep_hashes(WriterState& w) {
  if (w.log) w.hashes.follow(w.log->records());
}

PyObject* writer_get_head_hash(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    auto access = WriterAccess::shared(self);
    if (!access) return nullptr;
    WriterState& w = **access;
    {
      // The hashes are kept as records arrive; only the first call after opening a long log hashes
      // it, and other threads run meanwhile. The turn keeps the log as it is.
      WithoutInterpreterLock unlocked;
      keep_hashes(w);
    }
    return hex(w.hashes.head_hash()).release();
  });
}

PyObject* writer_checkpoint(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    auto access = WriterAccess::shared(self);
    if (!access) return nullptr;
    static const ArgSpec spec("checkpoint", {"key", "origin"}, 1);
    PyObject* arg[2] = {nullptr, nullptr};
    if (!spec.parse(args, kwargs, arg)) return nullptr;
    if (!(*access)->batches.empty()) return refuse_in_batch("a checkpoint");
    auto key_text = to_str(arg[0], "key");
    if (!key_text) return nullptr;
    auto signer = anchor::NoteSigner::parse(*key_text);
    if (!signer) return raise(ErrorKind::Value, signer.error().message);
    anchor::Checkpoint checkpoint;
    if (absent(arg[1])) {
      checkpoint.origin = signer->name();
    } else {
      auto origin = to_str(arg[1], "origin");
      if (!origin) return nullptr;
      checkpoint.origin = std::string(*origin);
    }

    WriterState& w = **access;
    Result<std::string> note;
    {
      // The hashes are kept as records arrive; only the first call after opening a long log
      // hashes it, and other threads run meanwhile. This Writer's records cannot change: its calls
      // are taken one at a time, and this one holds the Writer.
      WithoutInterpreterLock unlocked;
      keep_hashes(w);
      checkpoint.size = w.hashes.size();
      checkpoint.root = w.hashes.merkle().root();
      note = anchor::sign_checkpoint(checkpoint, *signer);
    }
    if (!note) return raise(ErrorKind::Value, note.error().message);
    return str(*note).release();
  });
}

}  // namespace quillmar::py
