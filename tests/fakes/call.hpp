#pragma once

// One request as the fake platform's state serves it, and the answer it gives.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelvane::fakes {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The first value under `name`, or nothing.
std::optional<std::string> FirstValue(const Pairs& pairs, std::string_view name);

// One part of a multipart form.
struct FilePart {
  std::string name;
  std::string file_name;
  std::string content_type;
  std::string content;
};

struct Call {
  Pairs path_params;    // decoded, in path order
  Pairs query;          // decoded, in the order received
  nlohmann::json body;  // the JSON body, null when the operation takes none
  std::vector<FilePart> parts;

  std::string PathParam(std::string_view name) const {
    return FirstValue(path_params, name).value_or("");
  }
  std::optional<std::string> Query(std::string_view name) const { return FirstValue(query, name); }
  // A flag query parameter: set when its value is "true".
  bool Flag(std::string_view name) const { return Query(name) == "true"; }
};

struct Answer {
  int status = 200;
  std::optional<nlohmann::json> body;  // nothing: an empty body
};

// An error answer: {"message": text}.
Answer ErrorAnswer(int status, std::string message);

}  // namespace kelvane::fakes
