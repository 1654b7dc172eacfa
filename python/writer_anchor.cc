// What anchors a Writer's log outside it: the head hash over its record ids, and checkpoints signed
// with the log's key, which a receipt of the log (or of any later state of it) is checked against.
#include <string>
#include <vector>

#include "core/anchor/checkpoint.h"
#include "core/anchor/merkle.h"
#include "core/anchor/note.h"
#include "core/model/head.h"
#include "python/writer_state.h"

namespace quillmar::py {

PyObject* writer_get_head_hash(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    auto access = WriterAccess::shared(self);
    if (!access) return nullptr;
    Digest32 head;
    {
      // A hash over every record id: other threads run meanwhile; the turn keeps the log as it is.
      WithoutInterpreterLock unlocked;
      head = model::head_hash((*access)->log->records());
    }
    return hex(head).release();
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

    const WriterState& w = **access;
    Result<std::string> note;
    {
      // Hashing every id of a long log takes a while: other threads run meanwhile. This Writer's
      // records cannot change: its calls are taken one at a time, and this one holds the Writer.
      WithoutInterpreterLock unlocked;
      std::vector<Digest32> ids;
      ids.reserve(w.log->size());
      for (const model::Record& record : w.log->records()) ids.push_back(record.id);
      checkpoint.size = ids.size();
      checkpoint.root = anchor::MerkleTree::from_ids(ids).root();
      note = anchor::sign_checkpoint(checkpoint, *signer);
    }
    if (!note) return raise(ErrorKind::Value, note.error().message);
    return str(*note).release();
  });
}

}  // namespace quillmar::py
