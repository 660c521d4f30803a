/*
 * Runs the shared record and enumeration conformance suites once for each entry of the Brelto
 * catalogue, so a type added to the catalogue is tested without a change here.
 */
#include "client/runtime/testing_conformance.hpp"

#include "client/brelto/catalog.hpp"

namespace kelvane::client::brelto {
namespace {

using runtime::testing::EnumConformanceTest;
using runtime::testing::RecordConformanceTest;

INSTANTIATE_TEST_SUITE_P(Brelto, RecordConformanceTest,
                         ::testing::ValuesIn(runtime::testing::Entries(CatalogRecords())),
                         runtime::testing::EntryName);
INSTANTIATE_TEST_SUITE_P(Brelto, EnumConformanceTest,
                         ::testing::ValuesIn(runtime::testing::Entries(CatalogEnums())),
                         runtime::testing::EnumName);

}  // namespace
}  // namespace kelvane::client::brelto
