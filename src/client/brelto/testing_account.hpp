#pragma once

// The Brelto client over the recording transport, for the table tests of its operations: the
// base URL and user agent every request carries, the header sets an operation sends, and a
// table of operation cases made afresh on its own client. Include only from tests.

#include <memory>
#include <string>
#include <vector>

#include "client/brelto/client.hpp"
#include "client/brelto/configuration.hpp"
#include "client/brelto/model_user.hpp"
#include "client/runtime/testing_operations.hpp"

namespace kelvane::client::brelto::testing {

using runtime::testing::Headers;

inline const std::string kBase = "http://platform.test/brelto/api";
inline const std::string kAgent = "kelvane-brelto-client";

// An operation with a JSON body and a result, with a result only, with a body only, with neither.
inline Headers JsonHeaders() {
  return {
      {"Accept", "application/json"}, {"Content-Type", "application/json"}, {"User-Agent", kAgent}};
}
inline Headers ReadHeaders() { return {{"Accept", "application/json"}, {"User-Agent", kAgent}}; }
inline Headers WriteHeaders() {
  return {{"Content-Type", "application/json"}, {"User-Agent", kAgent}};
}
inline Headers PlainHeaders() { return {{"User-Agent", kAgent}}; }

// A Brelto client whose requests the harness records.
struct Account {
  runtime::testing::RecordingHarness h{NewConfiguration(), kBase};
  std::shared_ptr<APIClient> client = NewAPIClient(h.Config());
};

// A table of the cases that `cases` lists for a fresh client.
template <typename MakeCases>
runtime::testing::OperationTable AccountTable(MakeCases cases) {
  auto account = std::make_shared<Account>();
  std::vector<runtime::testing::OperationCase> list = cases(account->h, *account->client);
  return {account, &account->h, std::move(list), &ContextServerIndex};
}

}  // namespace kelvane::client::brelto::testing
