#pragma once

// Problem: the error record in which platform services describe a failure (decoded from 4xx
// response bodies) and which identifier validation produces. As an Error it carries itself as
// payload, so callers find it again with error.As<lib::Problem>().

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace kelvane::lib {

struct Problem {
  std::string msg;                                  // JSON "msg"; also the error text
  int status_code = 0;                              // not serialised
  std::string err_code;                             // JSON "errCode"
  nlohmann::json extras = nlohmann::json::array();  // JSON "extras", left out when empty

  const std::string& ErrorText() const { return msg; }

  // {"msg":…,"errCode":…[,"extras":[…]]} and a line break; "<", ">", "&" escaped.
  std::string JSON() const;
  void WriteJSON(std::ostream& out) const;

  // An Error whose text is msg and whose payload is this record.
  Error AsError() const;
};

Problem NewProblem(std::string msg, int status_code, std::string err_code,
                   nlohmann::json extras = nlohmann::json::array());

// Decodes the first JSON value of `body` into a fresh record (unknown keys ignored, keys matched
// as JSON record keys are, base::JsonKeyMatches, the later key winning; status code 0); nullopt
// when it is not such a value.
std::optional<Problem> AsProblem(std::string_view body);

}  // namespace kelvane::lib
