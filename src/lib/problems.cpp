#include "lib/problems.hpp"

#include <string>

#include "base/json_doc.hpp"
#include "base/json_writer.hpp"

namespace kelvane::lib {

// The members in the record's order, as a struct is written (base::WriteJson sorts keys).
std::string Problem::JSON() const {
  std::string out = "{\"msg\":";
  base::AppendJsonString(out, msg);
  out += ",\"errCode\":";
  base::AppendJsonString(out, err_code);
  if (extras.is_array() && !extras.empty()) {
    auto text = base::WriteJson(extras);
    out += ",\"extras\":";
    out += text ? *text : "null";
  }
  out += "}\n";
  return out;
}

void Problem::WriteJSON(std::ostream& out) const {
  const std::string text = JSON();
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.clear();  // a write failure is ignored
}

Error Problem::AsError() const { return Error::WithPayload(msg, *this); }

Problem NewProblem(std::string msg, int status_code, std::string err_code, nlohmann::json extras) {
  return Problem{std::move(msg), status_code, std::move(err_code), std::move(extras)};
}

namespace {

// Like a JSON decoder into a record: a member null leaves the field as it is; a member of the
// wrong type is a failure.
bool DecodeText(base::JsonNode value, std::string& field) {
  if (value.IsNull()) return true;
  if (value.Kind() != base::JsonKind::kString) return false;
  field = value.String();
  return true;
}

}  // namespace

std::optional<Problem> AsProblem(std::string_view body) {
  auto doc = base::JsonDoc::ParseFirst(body);  // one value, whatever follows it
  if (!doc) return std::nullopt;
  const base::JsonNode root = doc->Root();
  Problem problem;
  if (root.IsNull()) return problem;
  if (!root.IsObject()) return std::nullopt;
  for (auto [key_node, member] : root.Members()) {
    const std::string key = key_node.String();
    if (base::JsonKeyMatches(key, "msg")) {
      if (!DecodeText(member, problem.msg)) return std::nullopt;
    } else if (base::JsonKeyMatches(key, "errCode")) {
      if (!DecodeText(member, problem.err_code)) return std::nullopt;
    } else if (base::JsonKeyMatches(key, "extras")) {
      if (member.IsNull()) continue;
      if (!member.IsArray()) return std::nullopt;
      problem.extras = nlohmann::json::parse(member.Raw(), nullptr, /*allow_exceptions=*/false);
      if (problem.extras.is_discarded()) return std::nullopt;
    }
  }
  return problem;
}

}  // namespace kelvane::lib
