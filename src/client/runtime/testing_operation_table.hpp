#pragma once

// The checks that OperationTableTest runs over every instantiated table. Include from exactly
// one file of a test program (the tests are defined where this is included, and gtest runs them
// over the tables that any file of the program instantiates).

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
