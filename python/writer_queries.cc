// The Writer's receipt and its seven lineage queries. A query answers from a context built by
// replaying the log; the context is kept until the log grows, so repeated questions about an
// unchanged log replay it once.
#include <optional>
#include <string>
#include <vector>

#include "core/model/record_id_argument.h"
#include "python/commit_class.h"
#include "core/profiles/declare.h"
#include "core/queries/queries.h"
#include "core/receipt/receipt.h"
#include "python/writer_state.h"

namespace quillmar::py {

namespace {

// The context for the log as it stands, built when the log has grown since the last one.
const queries::QueryContext* query_context(WriterState& w) {
  if (!w.queries || w.queries_built_at != w.log->size()) {
    w.queries.reset();
    const auto records = w.log->records();
    std::optional<Result<queries::QueryContext>> built;
    {
      // A replay of the whole log: other threads run meanwhile. The turn keeps the log as it is.
      WithoutInterpreterLock unlocked;
      built.emplace(queries::QueryContext::build(std::vector<model::Record>(records.begin(), records.end()), w.rules));
    }
    if (!*built) return raise(ErrorKind::Value, built->error().message);
    w.queries.emplace(std::move(**built));
    w.queries_built_at = w.log->size();
  }
  return &*w.queries;
}

// The answer's JSON text as Python values, through the standard library's reader, so that the
// dicts keep the text's member order exactly.
PyObject* loads(const std::string& text) {
  Ref json = Ref::steal(PyImport_ImportModule("json"));
  if (!json) return nullptr;
  Ref loads_fn = Ref::steal(PyObject_GetAttrString(json.get(), "loads"));
  if (!loads_fn) return nullptr;
  Ref arg = str(text);
  if (!arg) return nullptr;
  return PyObject_CallFunctionObjArgs(loads_fn.get(), arg.get(), nullptr);
}

// Each query's parameters, in the order of `QueryName`.
const ArgSpec& arguments_of(queries::QueryName name) {
  static const ArgSpec specs[] = {
      ArgSpec("descent", {"id"}, 1),  ArgSpec("descendants", {"id"}, 1), ArgSpec("siblings", {"id"}, 1),
      ArgSpec("frontier", {}, 0),     ArgSpec("standing", {"id"}, 1),    ArgSpec("evidence", {"id"}, 1),
      ArgSpec("selected", {"objective"}, 1),
  };
  return specs[static_cast<size_t>(name)];
}

// One query: its argument read (an id is checked before anything is replayed), then answered.
PyObject* ask(PyObject* self, PyObject* args, PyObject* kwargs, queries::QueryName name) {
  return guard([&]() -> PyObject* {
    auto access = WriterAccess::shared(self);
    if (!access) return nullptr;
    const queries::ArgumentKind kind = queries::argument_kind(name);
    PyObject* arg[1] = {nullptr};
    if (!arguments_of(name).parse(args, kwargs, std::span(arg, kind == queries::ArgumentKind::None ? 0 : 1))) {
      return nullptr;
    }
    queries::Query query;
    query.name = name;
    if (kind == queries::ArgumentKind::Objective) {
      auto objective = to_str(arg[0], "objective");
      if (!objective) return nullptr;
      query.objective = std::string(*objective);
    } else if (kind == queries::ArgumentKind::RecordId) {
      const std::optional<std::string> commit = commit_id(arg[0]);  // a Commit stands for its id
      auto text = commit ? std::optional<std::string_view>(*commit) : to_str(arg[0], "id");
      if (!text) return nullptr;
      auto id = model::parse_record_id_argument(*text);
      if (!id) return raise(ErrorKind::Value, id.error().message);
      query.id = *id;
    }
    const queries::QueryContext* context = query_context(**access);
    if (context == nullptr) return nullptr;
    std::optional<Result<std::string>> answer;
    {
      WithoutInterpreterLock unlocked;
      answer.emplace(queries::run_query(*context, query));
    }
    if (!*answer) return raise(ErrorKind::Value, (*answer).error().message);
    return loads(**answer);
  });
}

}  // namespace

PyObject* writer_receipt(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    auto access = WriterAccess::shared(self);
    if (!access) return nullptr;
    static const ArgSpec spec("receipt", {"profiles"}, 0);
    PyObject* arg[1];
    if (!spec.parse(args, kwargs, arg)) return nullptr;
    if (!(*access)->batches.empty()) return refuse_in_batch("a receipt");
    std::vector<std::string> ids;
    if (!absent(arg[0])) {
      auto listed = to_str_list(arg[0], "profiles");
      if (!listed) return nullptr;
      ids = std::move(*listed);
    }
    const WriterState& w = **access;
    std::string failure;
    bool invalid = false;
    std::optional<std::string> bytes;
    {
      // Exporting and serialising cost time in the log's length: other threads run meanwhile.
      WithoutInterpreterLock unlocked;
      auto declared = profiles::declare_profiles(receipt::export_receipt(w.log->records(), w.rules), ids);
      if (!declared) {
        invalid = true;
        failure = declared.error().message;
      } else if (auto serialized = receipt::serialize_receipt(*declared); !serialized) {
        failure = serialized.error().message;
      } else {
        bytes.emplace(std::move(*serialized));
      }
    }
    if (!bytes) return raise(invalid ? ErrorKind::Value : ErrorKind::Runtime, failure);
    return PyBytes_FromStringAndSize(bytes->data(), static_cast<Py_ssize_t>(bytes->size()));
  });
}

PyObject* writer_descent(PyObject* s, PyObject* a, PyObject* k) { return ask(s, a, k, queries::QueryName::Descent); }
PyObject* writer_descendants(PyObject* s, PyObject* a, PyObject* k) {
  return ask(s, a, k, queries::QueryName::Descendants);
}
PyObject* writer_siblings(PyObject* s, PyObject* a, PyObject* k) { return ask(s, a, k, queries::QueryName::Siblings); }
PyObject* writer_frontier(PyObject* s, PyObject* a, PyObject* k) { return ask(s, a, k, queries::QueryName::Frontier); }
PyObject* writer_standing(PyObject* s, PyObject* a, PyObject* k) { return ask(s, a, k, queries::QueryName::Standing); }
PyObject* writer_evidence(PyObject* s, PyObject* a, PyObject* k) { return ask(s, a, k, queries::QueryName::Evidence); }
PyObject* writer_selected(PyObject* s, PyObject* a, PyObject* k) { return ask(s, a, k, queries::QueryName::Selected); }

}  // namespace quillmar::py
