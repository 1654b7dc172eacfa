#include "python/query_methods.h"

#include <string>

#include "core/model/record_id_argument.h"
#include "python/commit_class.h"

namespace quillmar::py {

std::optional<queries::Query> query_of(queries::QueryName name, PyObject* argument) {
  queries::Query q;
  q.name = name;
  switch (queries::argument_kind(name)) {
    case queries::ArgumentKind::None:
      break;
    case queries::ArgumentKind::Objective: {
      auto objective = to_str(argument, "objective");
      if (!objective) return std::nullopt;
      q.objective = std::string(*objective);
      break;
    }
    case queries::ArgumentKind::RecordId: {
      const std::optional<std::string> commit = commit_id(argument);  // a Commit stands for its id
      auto text = commit ? std::optional<std::string_view>(*commit) : to_str(argument, "id");
      if (!text) return std::nullopt;
      auto id = model::parse_record_id_argument(*text);
      if (!id) {
        raise(ErrorKind::Value, id.error().message);
        return std::nullopt;
      }
      q.id = *id;
      break;
    }
  }
  return q;
}

std::nullptr_t raise_query_error(const Error& error) { return raise(ErrorKind::Value, error.message); }

Ref answer(const queries::QueryContext& context, const queries::Query& query) {
  std::optional<Result<std::string>> answered;
  {
    // The context never changes once built: other threads run while it is asked.
    WithoutInterpreterLock unlocked;
    answered.emplace(queries::run_query(context, query));
  }
  auto& text = *answered;
  if (!text) return Ref::steal(raise_query_error(text.error()));
  // Parsed by Python's own json module, so the dicts and lists are exactly those any other JSON
  // consumer of the same answer gets, keys in the answer's order.
  Ref json_module = Ref::steal(PyImport_ImportModule("json"));
  if (!json_module) return {};
  Ref loads = Ref::steal(PyObject_GetAttrString(json_module.get(), "loads"));
  if (!loads) return {};
  Ref answer_text = str(*text);
  if (!answer_text) return {};
  return Ref::steal(PyObject_CallFunctionObjArgs(loads.get(), answer_text.get(), nullptr));
}

}  // namespace quillmar::py
