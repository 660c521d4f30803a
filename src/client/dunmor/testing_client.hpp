#pragma once

// Requests as the Dunmor operation tables expect them on the wire, written by method, path and
// what the operation offers (testing_operations.hpp has the client and the table rows), and the
// tables that OperationTableTest runs. Include only from tests of this client.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/dunmor/testing_operations.hpp"

namespace kelvane::client::dunmor::testing {

using runtime::testing::OperationTableParam;
using runtime::testing::SentPart;
using runtime::testing::Summarise;

inline const std::string kJson = "application/json";
inline const std::string kMultipart = "multipart/form-data";

// The headers of a request: Accept and Content-Type when not empty, and the user agent.
inline Headers Sent(std::string_view accept, std::string_view content_type) {
  Headers headers;
  if (!accept.empty()) headers.emplace_back("Accept", accept);
  if (!content_type.empty()) headers.emplace_back("Content-Type", content_type);
  headers.emplace_back("User-Agent", kAgent);
  return headers;
}

// A request without a body (a multipart one without a part has none either).
inline ExpectedRequest Request(std::string method, std::string path_and_query,
                               std::string_view accept, std::string_view content_type = "") {
  return {std::move(method), kBase + path_and_query, Sent(accept, content_type), "", {}};
}

// A request with a JSON body, written here without its final newline.
inline ExpectedRequest JsonRequest(std::string method, std::string path_and_query,
                                   std::string_view accept, std::string body) {
  return {
      std::move(method), kBase + path_and_query, Sent(accept, kJson), std::move(body) + "\n", {}};
}

// A multipart request with its parts.
inline ExpectedRequest MultipartRequest(std::string method, std::string path_and_query,
                                        std::string_view accept, std::vector<SentPart> parts) {
  return {std::move(method), kBase + path_and_query,
          Sent(accept, "multipart/form-data; boundary={boundary}"), "", std::move(parts)};
}

inline SentPart FilePart(std::string part, std::string file_name, std::string content) {
  return {std::move(part), std::move(file_name), "application/octet-stream", std::move(content)};
}
inline SentPart FieldPart(std::string name, std::string value) {
  return {std::move(name), "", "", std::move(value)};
}

// The same row with a file result: its result is the answer's bytes under any content type.
inline OperationCase BytesResult(OperationCase row) {
  row.bytes_result = true;
  return row;
}

using CaseMaker = std::vector<OperationCase> (*)(RecordingHarness&, APIClient&);

// A table of OperationTableTest over a fresh client for every test.
inline OperationTableParam Table(std::string name, CaseMaker make) {
  return {std::move(name), [make] { return TableOf(make); }};
}

}  // namespace kelvane::client::dunmor::testing
