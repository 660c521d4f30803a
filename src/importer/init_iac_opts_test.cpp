/*
 * Checks the values of a record built without options and the result when two options set the same
 * field.
 */
#include "importer/init_iac_opts.hpp"

#include <gtest/gtest.h>

namespace kelvane::importer {
namespace {

TEST(InitIaCOptsTest, DefaultsAndLaterOptionWins) {
  const InitIaCOpts defaults = NewInitIaCOpts();
  EXPECT_FALSE(defaults.GetWipeExistingIaC());
  EXPECT_EQ(defaults.GetIacName(), "");
  EXPECT_FALSE(defaults.GetFailIfIaCNotFound());

  // The two names have other options between them: "first" is stored, then overwritten by
  // "second".
  const InitIaCOpts opts = NewInitIaCOpts({WithIacName("first"), WithWipeExistingIaC(true),
                                           WithFailIfIaCNotFound(true), WithIacName("second")});
  EXPECT_TRUE(opts.GetWipeExistingIaC());
  EXPECT_EQ(opts.GetIacName(), "second");
  EXPECT_TRUE(opts.GetFailIfIaCNotFound());
}

}  // namespace
}  // namespace kelvane::importer
