#pragma once

// Table tests of generated records: JSON in, and out either the reading's error or the JSON that
// the record writes back. Include only from tests.
//
//   ExpectFailures({{Into<Topology>(), R"({"id":"t"})", "no value given for ..."}});
//   ExpectReadWrite({{ReadWrite<TopologyStats>(), R"({"totalResources":3})",
//                     R"({"totalResources":3})"}});

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kelvane::client::runtime::testing {

// Reads `json` into a fresh record of type R.
template <typename R>
std::function<Result<void>(std::string_view)> Into() {
  return [](std::string_view json) { return R().UnmarshalJSON(json); };
}

// Reads `json` into a fresh record of type R and writes the record back.
template <typename R>
std::function<Result<std::string>(std::string_view)> ReadWrite() {
  return [](std::string_view json) -> Result<std::string> {
    R record;
    KELVANE_CHECK(record.UnmarshalJSON(json));
    return record.MarshalJSON();
  };
}

struct FailureCase {
  std::function<Result<void>(std::string_view)> decode;
  const char* json;
  const char* error;
};

inline void ExpectFailures(std::initializer_list<FailureCase> cases) {
  for (const FailureCase& c : cases) {
    auto read = c.decode(c.json);
    ASSERT_FALSE(read.has_value()) << c.json;
    EXPECT_EQ(read.error().What(), c.error) << c.json;
  }
}

struct ReadWriteCase {
  std::function<Result<std::string>(std::string_view)> read_write;
  const char* json;
  const char* written;
};

inline void ExpectReadWrite(std::initializer_list<ReadWriteCase> cases) {
  for (const ReadWriteCase& c : cases) {
    auto written = c.read_write(c.json);
    ASSERT_TRUE(written.has_value()) << c.json << ": " << written.error().What();
    EXPECT_EQ(*written, c.written) << c.json;
  }
}

}  // namespace kelvane::client::runtime::testing
