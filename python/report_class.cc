/*
 * Exposes a CheckedReport to Python as quillmar.Report. Its getters convert fields of the core
 * report into new str, int, bool, list and dict objects on each access. `ok` and
 * `requirements_met` also read the `unmet` texts stored next to the report. Truth testing raises
 * TypeError, so callers must ask `status` or `ok` explicitly. As with Record, add_report_class
 * stores the type in the module state, and new_report relies on it having run.
 */
#include "python/report_class.h"

#include <string>
#include <utility>
#include <vector>

#include "core/base/excerpt.h"
#include "core/json/enum_names.h"
#include "python/module_state.h"

namespace quillmar::py {

namespace {

using receipt::Report;

// The texts this file raises, each made here only.
constexpr std::string_view kNoTruthValue =
    "a Report has no truth value: test `report.ok` (clean, and every requirement met) or compare "
    "`report.status`";

// Accessors into the stored CheckedReport: the core report and the texts of requirements it does
// not meet.
const Report& rep(PyObject* self) { return value_of<CheckedReport>(self).report; }
const std::vector<std::string>& unmet(PyObject* self) { return value_of<CheckedReport>(self).unmet; }

// Uses sorted() so the list ascends by id whatever the set's internal order, giving one hex string
// per id.
Ref hex_list(const verify::IdSet& ids) {
  std::vector<Ref> items;
  items.reserve(ids.size());
  for (const Digest32& id : ids.sorted()) items.push_back(hex(id));
  return list(std::move(items));
}

// An absent text becomes None, and a present one goes through str_lossy. An empty string therefore
// stays "", distinct from None.
Ref optional_text(const std::optional<std::string>& text) {
  return text ? str_lossy(*text) : Ref::borrow(Py_None);
}

// `met` is computed by p.met() at conversion time. An empty declaration_matches maps to None
// rather than False, and clauses keep their order in p.clauses.
Ref profile_dict(const receipt::ProfileResult& p) {
  std::vector<Ref> clauses;
  clauses.reserve(p.clauses.size());
  for (const receipt::ClauseResult& c : p.clauses) {
    clauses.push_back(dict({{"id", str_lossy(c.id)}, {"passed", boolean(c.passed)}, {"detail", str_lossy(c.detail)}}));
  }
  return dict({
      {"id", str_lossy(p.id)},
      {"hash", hex(p.hash)},
      {"status", str(json::name(p.status))},
      {"declared", boolean(p.declared)},
      {"declaration_matches", p.declaration_matches ? boolean(*p.declaration_matches) : Ref::borrow(Py_None)},
      {"met", boolean(p.met())},
      {"clauses", list(std::move(clauses))},
  });
}

// Status goes through lower_name ("clean", "tainted", "invalid"), while `reason` and each
// profile's status use json::name.
PyObject* get_status(PyObject* self, void*) { return str(receipt::lower_name(rep(self).status)).release(); }

// Compares with Clean alone, so both tainted and invalid reports give False.
PyObject* get_is_clean(PyObject* self, void*) {
  return boolean(rep(self).status == receipt::ReportStatus::Clean).release();
}

PyObject* get_reason(PyObject* self, void*) {
  const auto& reason = rep(self).reason;
  return (reason ? str(json::name(*reason)) : Ref::borrow(Py_None)).release();
}

PyObject* get_problem(PyObject* self, void*) {
  return guard([&] { return optional_text(rep(self).problem).release(); });
}

PyObject* get_spec_version(PyObject* self, void*) {
  return guard([&] { return str_lossy(rep(self).spec_version).release(); });
}

PyObject* get_record_count(PyObject* self, void*) { return uint(rep(self).record_count).release(); }

PyObject* get_checked_records(PyObject* self, void*) { return uint(rep(self).checked_records).release(); }

PyObject* get_last_time(PyObject* self, void*) { return uint(rep(self).last_time).release(); }

PyObject* get_head_hash(PyObject* self, void*) {
  return guard([&] { return hex(rep(self).head_hash).release(); });
}

PyObject* get_rules_hash(PyObject* self, void*) {
  return guard([&] { return hex(rep(self).rules_hash).release(); });
}

PyObject* get_retracted(PyObject* self, void*) {
  return guard([&] { return hex_list(rep(self).retracted).release(); });
}

PyObject* get_tainted(PyObject* self, void*) {
  return guard([&] { return hex_list(rep(self).tainted).release(); });
}

// Builds `restorations` by hand because its keys are hex strings made at run time. Entries come
// from sorted(), so the keys are inserted in ascending id order.
PyObject* get_standing(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    const verify::Standing& s = rep(self).standing;
    Ref restorations = Ref::steal(PyDict_New());
    if (!restorations) return nullptr;
    for (const auto* entry : s.restorations.sorted()) {
      Ref key = hex(entry->first);
      Ref value = hex_list(entry->second);
      // A failed key, value or insertion stops the loop with that call's exception set, and the
      // partly filled dict is released with `restorations`.
      if (!key || !value || PyDict_SetItem(restorations.get(), key.get(), value.get()) < 0) return nullptr;
    }
    return dict({{"compromised", hex_list(s.compromised)},
                 {"unsound", hex_list(s.unsound)},
                 {"restorations", std::move(restorations)}})
        .release();
  });
}

PyObject* get_profiles(PyObject* self, void*) {
  return guard([&] {
    std::vector<Ref> items;
    items.reserve(rep(self).profiles.size());
    for (const receipt::ProfileResult& p : rep(self).profiles) items.push_back(profile_dict(p));
    return list(std::move(items)).release();
  });
}

// Depends only on `unmet` and not on status, so a tainted receipt with no unmet requirement still
// gives True here.
PyObject* get_requirements_met(PyObject* self, void*) { return boolean(unmet(self).empty()).release(); }

// Both must hold. For example, a clean report with one unmet pin gives False, and a tainted report
// with nothing unmet also gives False.
PyObject* get_ok(PyObject* self, void*) {
  return boolean(rep(self).status == receipt::ReportStatus::Clean && unmet(self).empty()).release();
}

// A report has no truth value: "was it read?" and "did it pass?" are different questions, and a
// truthy report of a forged history would answer the second wrongly.
int report_bool(PyObject*) {
  // Every truth test raises TypeError with kNoTruthValue and returns -1, the failure value nb_bool
  // expects.
  raise(ErrorKind::Type, kNoTruthValue);
  return -1;
}

PyObject* get_unmet(PyObject* self, void*) {
  return guard([&] {
    std::vector<Ref> items;
    items.reserve(unmet(self).size());
    for (const std::string& text : unmet(self)) items.push_back(str_lossy(text));
    return list(std::move(items)).release();
  });
}

// Uses str_lossy because spec_version is text taken from the receipt, so it may hold bytes that
// are not valid UTF-8.
PyObject* report_repr(PyObject* self) {
  return guard([&] {
    const Report& r = rep(self);
    std::string text = "Report(status=";
    text += quote(receipt::lower_name(r.status));
    text += ", records=";
    text += std::to_string(r.record_count);
    text += ", spec_version=";
    text += quote(r.spec_version);
    text += ")";
    return str_lossy(text).release();
  });
}

// `str(report)` gives the full render_text output, while `repr` gives only status, record count
// and spec version.
PyObject* report_str(PyObject* self) {
  return guard([&] { return str_lossy(receipt::render_text(rep(self))).release(); });
}

// record_count, checked_records and last_time have no docstring. Every entry has a null setter, so
// the view rejects assignment.
PyGetSetDef report_getters[] = {
    {"status", get_status, nullptr, "`\"clean\"`, `\"tainted\"`, or `\"invalid\"`.", nullptr},
    {"is_clean", get_is_clean, nullptr, "True only for a `\"clean\"` receipt.", nullptr},
    {"reason", get_reason, nullptr, "Verifier reason code for the first violation when replay failed.", nullptr},
    {"problem", get_problem, nullptr,
     "Structural problem (unparseable bytes, unsupported spec version) when\n"
     "validation could not even reach replay; also a size, record, payload or\n"
     "ref limit exceeded, or malformed profile declarations. A report with a\n"
     "problem has no `reason` and evaluates no profiles.",
     nullptr},
    {"spec_version", get_spec_version, nullptr, "Spec version the receipt declared (empty string if unparseable). Empty\n"
     "too for bytes over the size limit, which are not parsed.",
     nullptr},
    {"record_count", get_record_count, nullptr, nullptr, nullptr},
    {"checked_records", get_checked_records, nullptr, nullptr, nullptr},
    {"last_time", get_last_time, nullptr, nullptr, nullptr},
    {"head_hash", get_head_hash, nullptr,
     "Lowercase hex of the SHA-256 head hash (compare against an anchored\n"
     "head attestation).",
     nullptr},
    {"rules_hash", get_rules_hash, nullptr,
     "Lowercase hex of the SHA-256 rules hash (compare against rules agreed\n"
     "out of band).",
     nullptr},
    {"retracted", get_retracted, nullptr, "Hex ids of retracted records.", nullptr},
    {"tainted", get_tainted, nullptr, "Hex ids of tainted records.", nullptr},
    {"standing", get_standing, nullptr,
     "The replay-derived standing section (spec 0.3) as a dict:\n"
     "`{\"compromised\": [hex], \"unsound\": [hex], \"restorations\": {hex: [hex]}}`.\n"
     "`compromised` holds candidates, `unsound` selections, and `restorations`\n"
     "maps an unsound selection to the selections that restore it; ids ascend.",
     nullptr},
    {"profiles", get_profiles, nullptr,
     "Profile results as dicts, declared profiles first in declaration order,\n"
     "then requested ids the receipt did not declare, in request order. Keys:\n"
     "`\"id\"`, `\"hash\"` (hex of the evaluated clause table, zeros when the id\n"
     "is unknown), `\"status\"` (`\"Conformant\"`, `\"NonConformant\"` or\n"
     "`\"Unknown\"`), `\"declared\"`, `\"declaration_matches\"` (`None` when not\n"
     "declared or unknown), `\"met\"` and `\"clauses\"` (dicts with `\"id\"`,\n"
     "`\"passed\"` and `\"detail\"`, in table order).",
     nullptr},
    {"requirements_met", get_requirements_met, nullptr,
     "True when every requirement holds: each profile the receipt declares or\n"
     "the caller requested is met, and so is every pin and checkpoint given to\n"
     "`validate`. Independent of `status`: a clean receipt can fail a\n"
     "requirement, and a requirement cannot make a receipt clean.",
     nullptr},
    {"ok", get_ok, nullptr,
     "True exactly when the receipt is clean and every requirement holds\n"
     "(`is_clean and requirements_met`): the one answer to \"did it pass?\". A\n"
     "report has no truth value: `if report:` raises `TypeError`.",
     nullptr},
    {"unmet", get_unmet, nullptr,
     "One text per requirement that does not hold, in this order: profiles (in\n"
     "the order of `profiles`), the rules hash, the head hash, the checkpoint.\n"
     "Empty exactly when `requirements_met` is True.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr const char kReportDoc[] =
    "The result of validating a receipt. A read-only view of the core report:\n"
    "every field is re-derived by validation, never trusted from the receipt.";

// Py_nb_bool attaches report_bool, which makes `if report:` and `bool(report)` raise.
PyType_Slot report_slots[] = {
    {Py_tp_doc, const_cast<char*>(kReportDoc)},
    {Py_tp_getset, report_getters},
    {Py_tp_repr, reinterpret_cast<void*>(report_repr)},
    {Py_tp_str, reinterpret_cast<void*>(report_str)},
    {Py_nb_bool, reinterpret_cast<void*>(report_bool)},
    {Py_tp_dealloc, reinterpret_cast<void*>(destroy_instance<CheckedReport>)},
    {0, nullptr},
};

const PyType_Spec report_spec = {
    .name = "quillmar.Report",
    .basicsize = static_cast<int>(sizeof(Instance<CheckedReport>)),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT,
    .slots = report_slots,
};

}  // namespace

int add_report_class(PyObject* module) {
  Ref type = make_class(module, report_spec);
  if (!type) return -1;
  // If adding to the module fails, the class is released with `type` and the module state stays
  // unchanged.
  if (PyModule_AddType(module, reinterpret_cast<PyTypeObject*>(type.get())) < 0) return -1;
  ModuleState& state = state_of(module);
  // Same replacement order as the Record class: store the new type first, then drop any type a
  // previous module execution left in the slot.
  PyObject* previous = state.report_type;
  state.report_type = type.release();
  Py_XDECREF(previous);
  return 0;
}

Ref new_report(PyObject* module, CheckedReport report) {
  PyObject* type = state_of(module).report_type;
  // Without a registered class, this raises RuntimeError and returns an empty Ref. The report
  // passed in is then destroyed with the argument.
  if (type == nullptr) {
    raise(ErrorKind::Runtime, "quillmar.Report is not initialised");
    return {};
  }
  return make_instance(reinterpret_cast<PyTypeObject*>(type), std::move(report));
}

}  // namespace quillmar::py
