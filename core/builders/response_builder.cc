// `response`: the run's answer to a request, at the next turn of its conversation; a closing
// response ends the request.
#include "core/builders/run_builders.h"
#include "core/builders/run_support.h"

namespace quillmar::builders {

Result<log::RecordDraft> build_response(const LogView& log, const ResponseArgs& args) {
  auto author = resolve_author(log.rules, args.author);
  if (!author) return std::unexpected(author.error());
  auto request = request_argument(log, args.request);
  if (!request) return std::unexpected(request.error());

  model::ResponseData data;
  data.request_id = request->id;
  data.content = std::string(args.content);
  // The turn is the number of responses to the request accepted so far.
  const auto turns = log.state.response_turns.find(request->id);
  data.turn_index = turns == log.state.response_turns.end() ? 0 : turns->second;
  data.closes_request = args.closes_request;
  log::RecordDraft d = empty_draft(log.rules, std::move(*author), "quillmar.response.v1", model::RecordKind::Response);
  if (auto st = set_payload(d, data); !st) return std::unexpected(st.error());
  d.refs.push_back({model::RefType::Cause, request->id});
  return d;
}

}  // namespace quillmar::builders
