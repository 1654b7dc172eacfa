// The extension module `quillmar._quillmar`, whose names the package `quillmar` re-exports (its
// classes keep the names "quillmar.X"): one execution step that fills a fresh module object, whose state holds the
// classes it made.
#include "python/binding.h"
#include "python/commit_class.h"
#include "python/default_rules.h"
#include "python/key_functions.h"
#include "python/log_errors.h"
#include "python/module_state.h"
#include "python/receipt_class.h"
#include "python/receipt_functions.h"
#include "python/record_class.h"
#include "python/report_class.h"
#include "python/writer_class.h"
#include "python/writer_run_kinds.h"

#ifndef QUILLMAR_VERSION
#error "QUILLMAR_VERSION comes from the core target's compile definitions"
#endif

namespace {

// Fills one fresh module object, run through the Py_mod_exec slot. The steps run in order and stop
// at the first one that reports -1. Returning -1 makes the import fail. Classes already stored in
// the state by earlier steps are released later through clear_module.
int exec_module(PyObject* module) {
  return quillmar::py::guard([&]() -> int {
    // The version text is fixed when the extension is built, from the compile definition the
    // #error above insists on.
    if (PyModule_AddStringConstant(module, "__version__", QUILLMAR_VERSION) < 0) return -1;
    if (quillmar::py::add_receipt_functions(module) < 0) return -1;
    if (quillmar::py::add_default_rules_function(module) < 0) return -1;
    if (quillmar::py::add_key_functions(module) < 0) return -1;
    if (quillmar::py::add_report_class(module) < 0) return -1;
    if (quillmar::py::add_receipt_class(module) < 0) return -1;
    if (quillmar::py::add_record_class(module) < 0) return -1;
    if (quillmar::py::add_writer_class(module) < 0) return -1;
    if (quillmar::py::add_log_error_classes(module) < 0) return -1;
    if (quillmar::py::add_commit_class(module) < 0) return -1;
    if (quillmar::py::add_tool_call_classes(module) < 0) return -1;
    if (quillmar::py::add_batch_class(module) < 0) return -1;
    if (quillmar::py::add_async_classes(module) < 0) return -1;
    // Reached only when every step returned 0. The module is then complete, with its functions,
    // classes and exceptions, and its state holds the classes.
    return 0;
  });
}

// exec_module is the only slot. The {0, nullptr} entry ends the list.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

// The same text stands in quillmar/__init__.pyi (the package's docstring), which the tests compare
// with the module.
constexpr const char kModuleDoc[] =
    "A tamper-evident decision log for AI agent runs.\n"
    "\n"
    "Each step of a run (what a person requested and required, the candidates\n"
    "proposed, their evaluations, the selections among them and the retractions of\n"
    "records found wrong) is a record: a statement by one author whose payload is\n"
    "canonical JSON, whose id is the SHA-256 of its canonical content, and which may\n"
    "carry its author's Ed25519 signature. A verifier judges every record against\n"
    "a rules object, and a log exports as a receipt that anyone can validate\n"
    "offline.\n"
    "\n"
    "read(data) parses receipt bytes into a Receipt for inspection and its\n"
    "lineage queries; validate(data) replays them offline into a Report, the\n"
    "decision on them. Writer records a run into a log directory and exports its\n"
    "receipt; each of its recording methods returns a Commit, and its batch()\n"
    "returns a Batch, a context manager whose with block's commits are made\n"
    "durable together at the block's end. Its tool_call\n"
    "records one tool call, an action and its result, through a ToolCall\n"
    "context manager, and raises RecordRejected when the verifier rejects a\n"
    "record the call needs accepted. Its aio is an AsyncWriter, whose methods\n"
    "record as the Writer's do and are awaited off the event loop's thread.\n"
    "Record is a read-only view of one record.\n"
    "default_rules builds starter rules for a new log, binding each actor to a\n"
    "role. generate_key makes an Ed25519 signer key text for a Writer's signers\n"
    "and verifier_key gives its public half for the rules' author_keys, as the\n"
    "quillmar key command does. A failure of a log raises RuntimeError, as LogLockedError,\n"
    "WriterPoisonedError, LogCorruptError or LogFullError when that is its cause;\n"
    "LogRulesMismatchError, a LogCorruptError, when the log's intact records do\n"
    "not replay under the rules given.";

// Because m_size is the size of ModuleState, Python gives each module object its own state. The
// fields start out null until exec_module's steps fill them. m_methods is empty because the
// functions are added during execution by add_receipt_functions and the other add calls. The
// traverse, clear and free hooks tie the stored classes to the module's lifetime.
PyModuleDef module_def = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "quillmar._quillmar",
    .m_doc = kModuleDoc,
    .m_size = sizeof(quillmar::py::ModuleState),
    .m_methods = nullptr,
    .m_slots = module_slots,
    .m_traverse = quillmar::py::traverse_module,
    .m_clear = quillmar::py::clear_module,
    .m_free = quillmar::py::free_module,
};

}  // namespace

// Returns the definition rather than a built module, so this is multi-phase initialisation. Python
// creates the module object and then runs exec_module on it. The name PyInit__quillmar matches the
// module's last name component, _quillmar.
PyMODINIT_FUNC PyInit__quillmar() { return PyModuleDef_Init(&module_def); }
