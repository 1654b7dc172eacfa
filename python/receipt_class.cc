#include "python/receipt_class.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/excerpt.h"
#include "core/queries/query_context.h"
#include "python/module_state.h"
#include "python/query_methods.h"
#include "python/record_class.h"

namespace quillmar::py {

namespace {

using queries::QueryContext;
using queries::QueryName;

// The receipt, and the query context its first query builds. A receipt never changes, so one
// context answers every later query on the same object; a receipt that does not replay keeps that
// error instead, so it is not replayed again either.
struct ReceiptView {
  receipt::Receipt receipt;
  std::optional<Result<QueryContext>> context;
  uint64_t contexts_built = 0;
  // Held while the context is built, without the interpreter lock: the first query builds it,
  // and one arriving meanwhile from another thread waits for it rather than build it again.
  struct Building {
    std::mutex mutex;
    std::atomic<bool> ready{false};  // `context` is set, and never changes again
  };
  std::unique_ptr<Building> building = std::make_unique<Building>();
};

ReceiptView& view(PyObject* self) { return value_of<ReceiptView>(self); }

// Built once, while other threads run: a replay of every record. The receipt's records and rules
// never change, and nothing of Python's is touched meanwhile.
const Result<QueryContext>& context_of(ReceiptView& v) {
  if (!v.building->ready.load(std::memory_order_acquire)) {
    WithoutInterpreterLock unlocked;
    std::lock_guard<std::mutex> built(v.building->mutex);
    if (!v.context) {
      v.context.emplace(QueryContext::build(v.receipt.records, v.receipt.rules));
      ++v.contexts_built;
      v.building->ready.store(true, std::memory_order_release);
    }
  }
  return *v.context;
}

PyObject* get_spec_version(PyObject* self, void*) {
  return guard([&] { return str_lossy(view(self).receipt.spec_version).release(); });
}

PyObject* get_records(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    PyObject* module = PyType_GetModule(Py_TYPE(self));
    if (module == nullptr) return nullptr;
    const auto& records = view(self).receipt.records;
    std::vector<Ref> items;
    items.reserve(records.size());
    for (const model::Record& r : records) {
      Ref item = new_record(module, r);
      if (!item) return nullptr;
      items.push_back(std::move(item));
    }
    return list(std::move(items)).release();
  });
}

// Read only once the context is ready: until then a builder may be counting without the lock.
PyObject* get_contexts_built(PyObject* self, void*) {
  ReceiptView& v = view(self);
  return uint(v.building->ready.load(std::memory_order_acquire) ? v.contexts_built : 0).release();
}

Py_ssize_t receipt_length(PyObject* self) { return static_cast<Py_ssize_t>(view(self).receipt.records.size()); }

PyObject* receipt_repr(PyObject* self) {
  return guard([&] {
    const receipt::Receipt& r = view(self).receipt;
    std::string text = "Receipt(spec_version=";
    text += quote(r.spec_version);
    text += ", records=";
    text += std::to_string(r.records.size());
    text += ")";
    return str_lossy(text).release();
  });
}

template <QueryName Name>
PyObject* query_method(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    PyObject* argument = nullptr;
    if constexpr (Name == QueryName::Frontier) {
      static const ArgSpec spec("frontier", {}, 0);
      if (!spec.parse(args, kwargs, {})) return nullptr;
    } else if constexpr (Name == QueryName::Selected) {
      static const ArgSpec spec("selected", {"objective"}, 1);
      if (!spec.parse(args, kwargs, std::span<PyObject*>(&argument, 1))) return nullptr;
    } else {
      static const ArgSpec spec(queries::kQueryNames[static_cast<size_t>(Name)].data(), {"id"}, 1);
      if (!spec.parse(args, kwargs, std::span<PyObject*>(&argument, 1))) return nullptr;
    }
    // The argument is checked before anything is replayed.
    auto query = query_of(Name, argument);
    if (!query) return nullptr;
    const auto& context = context_of(view(self));
    if (!context) return raise_query_error(context.error());
    return answer(*context, *query).release();
  });
}

#define QUILLMAR_QUERY_METHOD(name, Name) \
  {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(query_method<QueryName::Name>)), \
   METH_VARARGS | METH_KEYWORDS,

PyMethodDef receipt_methods[] = {
    QUILLMAR_QUERY_METHOD("descent", Descent)
    "descent($self, id)\n--\n\n"
    "q1: where the candidate `id` comes from. Returns `{\"line\": [{\"node\", \"via\"}],\n"
    "\"target\"}`: every record its lineage reaches, breadth first, each once, with\n"
    "the label of the edge that first reached it (`\"continuation-anchor\"`,\n"
    "`\"parent\"` or `\"derivation\"`)."},
    QUILLMAR_QUERY_METHOD("descendants", Descendants)
    "descendants($self, id)\n--\n\n"
    "q2: the accepted candidates whose descent passes through the record `id`\n"
    "(of any kind), in log order. Returns `{\"descendants\": [node], \"target\"}`."},
    QUILLMAR_QUERY_METHOD("siblings", Siblings)
    "siblings($self, id)\n--\n\n"
    "q3: the accepted candidates of the same generation as the candidate `id`\n"
    "(the same basis and the same Cause targets), in log order. Returns\n"
    "`{\"siblings\": [node], \"target\"}`; a root candidate has none."},
    QUILLMAR_QUERY_METHOD("frontier", Frontier)
    "frontier($self)\n--\n\n"
    "q4: the accepted candidates still awaiting a decision (`\"unconsidered\"`) or\n"
    "chosen but not yet continued (`\"selected-no-continuation\"`). Returns\n"
    "`{\"frontier\": [{\"node\", \"reason\"}]}`."},
    QUILLMAR_QUERY_METHOD("standing", Standing)
    "standing($self, id)\n--\n\n"
    "q5: the standing of the record `id` and the live selections that restore it.\n"
    "Returns `{\"node\", \"restorations\": [hex]}`."},
    QUILLMAR_QUERY_METHOD("evidence", Evidence)
    "evidence($self, id)\n--\n\n"
    "q6: the selections a candidate or selection `id` rests on, each with the\n"
    "evaluations it used. Returns `{\"rests_on\": [{\"evidence\", \"selection\"}],\n"
    "\"target\"}`."},
    QUILLMAR_QUERY_METHOD("selected", Selected)
    "selected($self, objective)\n--\n\n"
    "q7: the accepted selections that chose for exactly this `objective`, in log\n"
    "order. Returns `{\"objective\", \"selections\": [{\"chosen\", \"evidence\",\n"
    "\"selection\"}]}`."},
    {nullptr, nullptr, 0, nullptr},
};

#undef QUILLMAR_QUERY_METHOD

PyGetSetDef receipt_getters[] = {
    {"spec_version", get_spec_version, nullptr, "Spec version the receipt declares (e.g. `\"0.3\"`).", nullptr},
    {"records", get_records, nullptr, "The records in order, from genesis (subjects and verdicts).", nullptr},
    {"_query_contexts_built", get_contexts_built, nullptr,
     "How many times this object has replayed its records for a query: 0 before\n"
     "the first query, 1 after it, whatever follows.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr const char kReceiptDoc[] =
    "A parsed receipt, for inspection. Reading does not verify: call\n"
    "[`validate`] for the Clean / Tainted / Invalid decision. A record's fields\n"
    "are as recorded; only replay confirms they are consistent.\n"
    "\n"
    "The receipt also answers the named query set (`descent`,\n"
    "`descendants`, `siblings`, `frontier`, `standing`, `evidence`,\n"
    "`selected`); those methods replay the receipt first and raise\n"
    "`ValueError` if it does not verify. They raise `ValueError` too for an\n"
    "`id` that is not 64 lowercase hex characters, an unknown or rejected\n"
    "record, or a record of the wrong kind.";

PyType_Slot receipt_slots[] = {
    {Py_tp_doc, const_cast<char*>(kReceiptDoc)},
    {Py_tp_getset, receipt_getters},
    {Py_tp_methods, receipt_methods},
    {Py_tp_repr, reinterpret_cast<void*>(receipt_repr)},
    {Py_sq_length, reinterpret_cast<void*>(receipt_length)},
    {Py_tp_dealloc, reinterpret_cast<void*>(destroy_instance<ReceiptView>)},
    {0, nullptr},
};

const PyType_Spec receipt_spec = {
    .name = "quillmar.Receipt",
    .basicsize = static_cast<int>(sizeof(Instance<ReceiptView>)),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT,
    .slots = receipt_slots,
};

}  // namespace

int add_receipt_class(PyObject* module) {
  Ref type = make_class(module, receipt_spec);
  if (!type) return -1;
  if (PyModule_AddType(module, reinterpret_cast<PyTypeObject*>(type.get())) < 0) return -1;
  ModuleState& state = state_of(module);
  PyObject* previous = state.receipt_type;
  state.receipt_type = type.release();
  Py_XDECREF(previous);
  return 0;
}

Ref new_receipt(PyObject* module, receipt::Receipt receipt) {
  PyObject* type = state_of(module).receipt_type;
  if (type == nullptr) {
    raise(ErrorKind::Runtime, "quillmar.Receipt is not initialised");
    return {};
  }
  return make_instance(reinterpret_cast<PyTypeObject*>(type), ReceiptView{std::move(receipt), std::nullopt, 0, std::make_unique<ReceiptView::Building>()});
}

}  // namespace quillmar::py
