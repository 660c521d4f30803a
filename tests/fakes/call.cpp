/*
 * Looks names up in ordered pair lists by an exact, case-sensitive scan, and builds the JSON body
 * of error answers.
 */
#include "tests/fakes/call.hpp"

namespace kelvane::fakes {

std::optional<std::string> FirstValue(const Pairs& pairs, std::string_view name) {
  for (const auto& [key, value] : pairs) {
    if (key == name) return value;
  }
  return std::nullopt;
}

Answer ErrorAnswer(int status, std::string message) {
  return Answer{status, nlohmann::json{{"message", std::move(message)}}};
}

}  // namespace kelvane::fakes
