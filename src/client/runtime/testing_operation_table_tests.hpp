#pragma once

// The tests of OperationTableTest (testing_operations.hpp), run over every table that a test
// program instantiates. Include from exactly one file of each test program: the tests are
// defined where this is included, and a second inclusion would define them twice.

#include "client/runtime/testing_operations.hpp"

namespace kelvane::client::runtime::testing {

TEST_P(OperationTableTest, GoldenRequestsAndDecodedResults) { ExpectGoldenRequests(h_, cases_); }

TEST_P(OperationTableTest, BareRunsSendTheirDefaultsOrRefuseWithoutTheirBody) {
  ExpectBareRuns(h_, cases_);
}

TEST_P(OperationTableTest, FailuresBeforeAnAnswer) {
  ExpectServerSelectionFailsFirst(h_, cases_, *table_.server_index);
  ExpectPreparationFailure(h_, cases_);
  ExpectSendingFailure(h_, cases_);
}

TEST_P(OperationTableTest, FailureStatusesEmptyAnswersAndUndecodableAnswers) {
  ExpectFailureStatus(h_, cases_);
  ExpectEmptySuccess(h_, cases_);
  ExpectUndefinedResponseType(h_, cases_);
}

}  // namespace kelvane::client::runtime::testing
