#include "lib/problems.hpp"

#include <sstream>

#include "base/json_writer.hpp"
#include "base/strings.hpp"

namespace kelvane::lib {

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

// Like a JSON decoder into a record: a member absent or null leaves the field as it is; a member
// of the wrong type is a failure.
bool DecodeText(const nlohmann::json& value, std::string& field) {
  if (value.is_null()) return true;
  if (!value.is_string()) return false;
  field = value.get<std::string>();
  return true;
}

}  // namespace

std::optional<Problem> AsProblem(std::string_view body) {
  nlohmann::json value;
  try {
    std::istringstream in{std::string(body)};
    in >> value;  // reads one value, ignoring what follows
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  Problem problem;
  if (value.is_null()) return problem;
  if (!value.is_object()) return std::nullopt;
  for (const auto& [key, member] : value.items()) {
    const std::string lower = base::AsciiLower(key);
    if (lower == "msg") {
      if (!DecodeText(member, problem.msg)) return std::nullopt;
    } else if (lower == "errcode") {
      if (!DecodeText(member, problem.err_code)) return std::nullopt;
    } else if (lower == "extras") {
      if (member.is_null()) continue;
      if (!member.is_array()) return std::nullopt;
      problem.extras = member;
    }
  }
  return problem;
}

}  // namespace kelvane::lib
