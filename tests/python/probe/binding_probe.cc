// _quillmar_binding_probe: a test-only module (never in the wheel) that exposes the binding
// layer's conversions, argument parsing and read-only classes to pytest, before the public
// functions that use them exist.
#include "core/base/excerpt.h"
#include "core/model/schema.h"
#include "python/binding.h"
#include "python/module_state.h"
#include "python/record_class.h"

namespace {

using namespace quillmar::py;

// convert(kind, value): converts `value` as the named conversion does and hands the result back.
PyObject* convert(PyObject*, PyObject* args, PyObject* kwargs) {
  // Each entry point wraps its body in guard and returns nullptr whenever argument parsing or a
  // conversion reports failure, leaving that failure for Python to see.
  return guard([&]() -> PyObject* {
    PyObject* in[2];
    // Static, so the spec is built on the first call and reused after.
    static const ArgSpec spec("convert", {"kind", "value"}, 2);
    if (!spec.parse(args, kwargs, in)) return nullptr;
    auto kind = to_str(in[0], "kind");
    if (!kind) return nullptr;
    PyObject* v = in[1];
    // The kind string picks one conversion; each branch converts the value and turns the result
    // back into a Python object, so pytest sees exactly what the conversion accepted.
    if (*kind == "bool") {
      auto b = to_bool(v, "value");
      return b ? boolean(*b).release() : nullptr;
    }
    if (*kind == "str") {
      auto s = to_str(v, "value");
      return s ? str(*s).release() : nullptr;
    }
    if (*kind == "bytes") {
      auto b = to_bytes(v, "value");
      // The bytes object is rebuilt from the converted buffer's data and size, so zero bytes
      // inside it survive.
      return b ? PyBytes_FromStringAndSize(reinterpret_cast<const char*>(b->data()), b->size()) : nullptr;
    }
    if (*kind == "u64") {
      auto n = to_u64(v, "value");
      // The three unsigned widths share one way back to Python; only the conversion that ran
      // differs.
      return n ? quillmar::py::uint(*n).release() : nullptr;
    }
    if (*kind == "u32") {
      auto n = to_u32(v, "value");
      return n ? quillmar::py::uint(*n).release() : nullptr;
    }
    if (*kind == "u8") {
      auto n = to_u8(v, "value");
      return n ? quillmar::py::uint(*n).release() : nullptr;
    }
    if (*kind == "i64") {
      auto n = to_i64(v, "value");
      return n ? integer(*n).release() : nullptr;
    }
    if (*kind == "str_list") {
      auto items = to_str_list(v, "value");
      if (!items) return nullptr;
      std::vector<Ref> out;
      for (const std::string& s : *items) out.push_back(str(s));
      return list(std::move(out)).release();
    }
    // Any other kind name is refused with a Value error.
    return raise(ErrorKind::Value, "unknown conversion");
  });
}

// signature(a, b=None, *, flag=False): the arguments as parsed, absent ones as None.
PyObject* signature(PyObject*, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    PyObject* in[3];
    static const ArgSpec spec("signature", {"a", "b", "flag"}, 1, 2);
    if (!spec.parse(args, kwargs, in)) return nullptr;
    // Starts at false so an omitted flag reads as False; a flag that fails to convert empties the
    // optional and the call returns nullptr.
    std::optional<bool> flag = false;
    if (in[2] != nullptr) flag = to_bool(in[2], "flag");
    if (!flag) return nullptr;
    // PyTuple_Pack takes its own reference to each item, so Py_None, Py_True and Py_False can be
    // passed without one.
    return PyTuple_Pack(3, in[0], absent(in[1]) ? Py_None : in[1], *flag ? Py_True : Py_False);
  });
}

PyObject* quote(PyObject*, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    PyObject* in[1];
    static const ArgSpec spec("quote", {"value"}, 1);
    if (!spec.parse(args, kwargs, in)) return nullptr;
    auto s = to_str(in[0], "value");
    return s ? str(quillmar::quote(*s)).release() : nullptr;
  });
}

// sample_record(signed): a Record view of a fixed record, to exercise the class's getters.
PyObject* sample_record(PyObject* module, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    PyObject* in[1];
    static const ArgSpec spec("sample_record", {"signed"}, 1);
    if (!spec.parse(args, kwargs, in)) return nullptr;
    auto is_signed = to_bool(in[0], "signed");
    if (!is_signed) return nullptr;
    namespace m = quillmar::model;
    m::Record r;
    r.space = m::default_space_id();
    r.thread = r.space;
    // 9007199254740991 is 2^53 - 1, the largest integer inside the I-JSON safe range, so the time
    // getter is exercised at that edge.
    r.time = 9007199254740991;
    // The author name holds double quotes, characters that JSON must escape.
    r.author = {"agent \"7\"", m::AuthorRole::Provider, std::nullopt};
    // Only the signed variant gets a signature, so both the present and the absent signature are
    // reached.
    if (*is_signed) r.author.signature = m::Signature{std::string(64, 'c'), std::vector<uint8_t>(64, 1)};
    r.kind = m::RecordKind::Candidate;
    r.schema = m::schema_id("quillmar.candidate.v1");
    // The raw string keeps the escape as its six characters, so the payload bytes hold the escape
    // and not the decoded letter.
    const std::string payload = R"({"note":"caf\u00e9"})";
    r.data.assign(payload.begin(), payload.end());
    r.refs = {{m::RefType::Cause, quillmar::Digest32{}}, {m::RefType::Use, r.space}};
    r.evidence = m::EvidenceClass::Reported;
    // The record must be sealed before new_record takes it; a failure to seal is raised as a
    // Runtime error.
    if (!m::seal(r)) return raise(ErrorKind::Runtime, "cannot seal");
    return new_record(module, std::move(r)).release();
  });
}

// A value that holds a Python object, as the Writer will hold its signers: the instance template's
// garbage-collection support must let a cycle through it be collected.
struct Held {
  Ref object;
  // Visits the held object so the collector sees the reference from a Holder; with clear, this
  // lets a Holder that reaches itself through what it holds be collected.
  int traverse(visitproc visit, void* arg) {
    Py_VISIT(object.get());
    return 0;
  }
  // Assigning an empty Ref drops the reference, which breaks the cycle.
  void clear() { object = Ref(); }
};

PyObject* get_held(PyObject* self, void*) {
  // A cleared Holder has a null object, which is reported as None.
  PyObject* o = value_of<Held>(self).object.get();
  return Ref::borrow(o != nullptr ? o : Py_None).release();
}

PyGetSetDef holder_getters[] = {
    {"held", get_held, nullptr, "The object held.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The traverse and clear slots are used by the collector only because the spec below sets
// Py_TPFLAGS_HAVE_GC.
PyType_Slot holder_slots[] = {
    {Py_tp_getset, holder_getters},
    {Py_tp_traverse, reinterpret_cast<void*>(traverse_instance<Held>)},
    {Py_tp_clear, reinterpret_cast<void*>(clear_instance<Held>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(destroy_gc_instance<Held>)},
    {0, nullptr},
};

const PyType_Spec holder_spec = {
    .name = "_quillmar_binding_probe.Holder",
    .basicsize = static_cast<int>(sizeof(Instance<Held>)),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    .slots = holder_slots,
};

// hold(obj): a Holder holding `obj`.
PyObject* hold(PyObject* module, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    PyObject* in[1];
    static const ArgSpec spec("hold", {"obj"}, 1);
    if (!spec.parse(args, kwargs, in)) return nullptr;
    // The Holder type is looked up on the module, where exec_probe added it; steal takes over the
    // new reference that PyObject_GetAttrString returns.
    Ref type = Ref::steal(PyObject_GetAttrString(module, "Holder"));
    if (!type) return nullptr;
    return make_instance(reinterpret_cast<PyTypeObject*>(type.get()), Held{Ref::borrow(in[0])}).release();
  });
}

// Each function takes keyword arguments, so it is cast to PyCFunction through a plain function
// pointer and flagged METH_VARARGS | METH_KEYWORDS; each docstring opens with the signature line
// and the -- marker that CPython reads as the text signature.
PyMethodDef methods[] = {
    {"convert", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(convert)), METH_VARARGS | METH_KEYWORDS,
     "convert(kind, value)\n--\n\n"},
    {"signature", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(signature)),
     METH_VARARGS | METH_KEYWORDS, "signature(a, b=None, *, flag=False)\n--\n\n"},
    {"quote", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(quote)), METH_VARARGS | METH_KEYWORDS,
     "quote(value)\n--\n\n"},
    {"sample_record", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(sample_record)),
     METH_VARARGS | METH_KEYWORDS, "sample_record(signed)\n--\n\n"},
    {"hold", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(hold)), METH_VARARGS | METH_KEYWORDS,
     "hold(obj)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

int exec_probe(PyObject* module) {
  return guard([&]() -> int {
    // The record class is added first, then Holder; any failure returns -1, which makes the import
    // fail.
    if (add_record_class(module) < 0) return -1;
    Ref holder = make_class(module, holder_spec);
    if (!holder) return -1;
    return PyModule_AddType(module, reinterpret_cast<PyTypeObject*>(holder.get()));
  });
}

// Python creates the module object itself; this exec slot then adds the types to it.
PyModuleDef_Slot slots[] = {{Py_mod_exec, reinterpret_cast<void*>(exec_probe)}, {0, nullptr}};

// m_size reserves a ModuleState in each module object, and the traverse, clear and free hooks look
// after it.
PyModuleDef probe_def = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "_quillmar_binding_probe",
    .m_doc = "",
    .m_size = sizeof(ModuleState),
    .m_methods = methods,
    .m_slots = slots,
    .m_traverse = traverse_module,
    .m_clear = clear_module,
    .m_free = free_module,
};

}  // namespace

// PyModuleDef_Init hands back the definition for multi-phase initialization; exec_probe runs
// later, when Python creates the module.
PyMODINIT_FUNC PyInit__quillmar_binding_probe() { return PyModuleDef_Init(&probe_def); }
