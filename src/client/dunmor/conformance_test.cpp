/*
 * Runs the shared record and enum conformance suites over this client's catalogs, one test
 * instance for each entry, so a record or enum is covered here only if its catalog lists it.
 */
#include "client/runtime/testing_conformance.hpp"

#include "client/dunmor/catalog.hpp"

namespace kelvane::client::dunmor {
namespace {

using runtime::testing::EnumConformanceTest;
using runtime::testing::RecordConformanceTest;

INSTANTIATE_TEST_SUITE_P(Dunmor, RecordConformanceTest,
                         ::testing::ValuesIn(runtime::testing::Entries(CatalogRecords())),
                         runtime::testing::EntryName);
INSTANTIATE_TEST_SUITE_P(Dunmor, EnumConformanceTest,
                         ::testing::ValuesIn(runtime::testing::Entries(CatalogEnums())),
                         runtime::testing::EnumName);

}  // namespace
}  // namespace kelvane::client::dunmor
