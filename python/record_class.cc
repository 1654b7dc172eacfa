/*
 * Exposes a model::Record to Python as a read-only object. Each instance wraps a RecordView, and
 * every getter reads through rec() to turn one field into a new Python object. add_record_class
 * builds the type from record_spec and stores it in the module state. new_record looks the type up
 * there, so it works only after add_record_class has succeeded for that module. The signature flag
 * is fixed when the view is built, from the SignatureCheck the caller passes and the record's own
 * signature.
 */
#include "python/record_class.h"

#include "core/base/excerpt.h"
#include "python/module_state.h"

#include <string>
#include <utility>

namespace quillmar::py {

namespace {

using model::Record;

// The value held inside each Python instance. No getter has a setter, so nothing here changes
// after new_record builds it.
struct RecordView {
  Record record;
  bool signature_verified = false;  // a signature that a verifier checked and found valid
};

// Shared accessor behind every field getter; the getters differ only in which field they convert
// and how.
const Record& rec(PyObject* self) { return value_of<RecordView>(self).record; }

PyObject* get_id(PyObject* self, void*) {
  return guard([&] { return hex(rec(self).id).release(); });
}

PyObject* get_kind(PyObject* self, void*) { return enum_name(rec(self).kind).release(); }

PyObject* get_time(PyObject* self, void*) { return uint(rec(self).time).release(); }

PyObject* get_author_id(PyObject* self, void*) { return str(rec(self).author.id).release(); }

PyObject* get_author_type(PyObject* self, void*) { return enum_name(rec(self).author.type).release(); }

PyObject* get_signed(PyObject* self, void*) { return boolean(rec(self).author.signature.has_value()).release(); }

// Reads the flag stored at construction, not the record, whereas `signed` only tests that a
// signature is present.
PyObject* get_signature_verified(PyObject* self, void*) {
  return boolean(value_of<RecordView>(self).signature_verified).release();
}

PyObject* get_evidence(PyObject* self, void*) { return enum_name(rec(self).evidence).release(); }

PyObject* get_schema(PyObject* self, void*) {
  return guard([&] { return hex(rec(self).schema).release(); });
}

// Builds a fresh list of fresh dicts on each access, in the record's own ref order, so changing
// the returned list leaves the record as it was.
PyObject* get_refs(PyObject* self, void*) {
  return guard([&] {
    std::vector<Ref> items;
    items.reserve(rec(self).refs.size());
    for (const model::Ref& ref : rec(self).refs) {
      items.push_back(dict({{"type", enum_name(ref.type)}, {"target", hex(ref.target)}}));
    }
    return list(std::move(items)).release();
  });
}

PyObject* get_payload_json(PyObject* self, void*) {
  const auto& data = rec(self).data;
  // The bytes are viewed as chars without a copy, and the view spans exactly data.size() bytes, so
  // embedded NUL bytes are kept rather than ending the text.
  return str_lossy(std::string_view(reinterpret_cast<const char*>(data.data()), data.size())).release();
}

// Short form: kind, time and only the first 12 lowercase hex characters of the id, followed by
// "...".
PyObject* record_repr(PyObject* self) {
  return guard([&] {
    const Record& r = rec(self);
    std::string text = "Record(kind=";
    text += quote(model::name(r.kind));
    text += ", time=";
    text += std::to_string(r.time);
    text += ", id=";
    text += crypto::to_lower_hex(r.id).substr(0, 12);
    text += "...)";
    return str(text).release();
  });
}

// Ends with the all-null entry CPython uses as the terminator. Every entry has a null setter, so
// assigning any of these attributes raises.
PyGetSetDef record_getters[] = {
    {"id", get_id, nullptr, "Content-address id, lowercase hex.", nullptr},
    {"kind", get_kind, nullptr, "Record kind (e.g. `\"Candidate\"`, `\"Selection\"`, `\"Verdict\"`).", nullptr},
    {"time", get_time, nullptr, "Logical time (1-based commit counter). Every record has its own: a\n"
     "commit's subject and its Verdict take two.", nullptr},
    {"author_id", get_author_id, nullptr, "Author actor id.", nullptr},
    {"author_type", get_author_type, nullptr,
     "Author role (`\"User\"`, `\"Provider\"`, `\"System\"`, `\"Executor\"`,\n"
     "`\"Verifier\"`).",
     nullptr},
    {"signed", get_signed, nullptr,
     "Whether the author carries a signature; not that it is valid (see\n"
     "`signature_verified`).",
     nullptr},
    {"signature_verified", get_signature_verified, nullptr,
     "Whether a verifier checked the record's signature and found it valid:\n"
     "True only for a signed record accepted by the log of the `Writer` it comes\n"
     "from. A rejected record's signature is not verified (the verifier stops\n"
     "at the first failing check), nor is any signature of a receipt that was\n"
     "read and not validated.",
     nullptr},
    {"evidence", get_evidence, nullptr,
     "Evidence class (`\"Deterministic\"`, `\"Verified\"`, `\"Reported\"`,\n"
     "`\"Inferred\"`, `\"Assumed\"`).",
     nullptr},
    {"schema", get_schema, nullptr, "Schema id, lowercase hex.", nullptr},
    {"refs", get_refs, nullptr, "Typed edges to prior records, as `{\"type\": str, \"target\": hex}` dicts.",
     nullptr},
    {"payload_json", get_payload_json, nullptr,
     "The raw payload as a JSON string (parse with `json.loads`). This is the\n"
     "record's canonical `data` bytes, decoded as UTF-8. Bytes that are not\n"
     "valid UTF-8 are replaced by U+FFFD, and a receipt that was read and not\n"
     "validated may hold data that is not canonical.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr const char kRecordDoc[] =
    "One record in a receipt. A read-only view; the enum-valued fields (`kind`,\n"
    "`author_type`, `evidence`, and each ref's `type`) are shown as their\n"
    "variant names.";

PyType_Slot record_slots[] = {
    {Py_tp_doc, const_cast<char*>(kRecordDoc)},
    {Py_tp_getset, record_getters},
    {Py_tp_repr, reinterpret_cast<void*>(record_repr)},
    {Py_tp_dealloc, reinterpret_cast<void*>(destroy_instance<RecordView>)},
    {0, nullptr},
};

// basicsize is that of Instance<RecordView>, the wrapper make_instance fills, and
// destroy_instance<RecordView> in the slots is its matching dealloc. No GC flag is set, and no
// traverse or clear slot is given.
const PyType_Spec record_spec = {
    .name = "quillmar.Record",
    .basicsize = static_cast<int>(sizeof(Instance<RecordView>)),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT,
    .slots = record_slots,
};

}  // namespace

int add_record_class(PyObject* module) {
  Ref type = make_class(module, record_spec);
  if (!type) return -1;
  // On either failure the new class is released when `type` goes out of scope, and the module
  // state keeps its old value.
  if (PyModule_AddType(module, reinterpret_cast<PyTypeObject*>(type.get())) < 0) return -1;
  ModuleState& state = state_of(module);
  // The new type is stored before the old one is dropped. Py_XDECREF also covers the first run,
  // when the slot is still null.
  PyObject* previous = state.record_type;
  state.record_type = type.release();
  Py_XDECREF(previous);
  return 0;
}

Ref new_record(PyObject* module, Record record, SignatureCheck check) {
  PyObject* type = state_of(module).record_type;
  // Without a registered class, this raises RuntimeError and returns an empty Ref instead of
  // building an instance.
  if (type == nullptr) {
    raise(ErrorKind::Runtime, "quillmar.Record is not initialised");
    return {};
  }
  // Both conditions must hold. Verified for an unsigned record gives False, so signature_verified
  // True always implies signed True.
  const bool verified = check == SignatureCheck::Verified && record.author.signature.has_value();
  return make_instance(reinterpret_cast<PyTypeObject*>(type), RecordView{std::move(record), verified});
}

}  // namespace quillmar::py
