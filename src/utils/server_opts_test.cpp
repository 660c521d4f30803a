/*
 * Checks the validation order of the options record and the effect of its enhancers on a request
 * held in memory, with no network. The enhancers are created while the record is still empty and
 * run again after it is filled, so the same callbacks must give different results.
 */
#include "utils/server_opts.hpp"

#include <gtest/gtest.h>

namespace kelvane::utils {
namespace {

TEST(ServerOptsTest, IsValidReportsTheFirstMissingField) {
  ServerOpts opts;
  // Each step fills just the field reported last, so the next error shows which check follows.
  EXPECT_EQ(opts.IsValid().error().What(), "base url not provided");
  opts.base_url = "https://api.example.com";
  EXPECT_EQ(opts.IsValid().error().What(), "varnex token not provided");
  opts.varnex_token = "t";
  EXPECT_EQ(opts.IsValid().error().What(), "project is not specified");
  opts.project_id = "p";
  EXPECT_TRUE(opts.IsValid());
  EXPECT_EQ(ValidateServerOpts(nullptr).error().What(),
            "brelto client coundn't be initialized, server options not provided");
}

TEST(ServerOptsTest, EnhancersReadTheRecordWhenTheyRun) {
  ServerOpts opts;
  auto authorize = opts.AuthorizationRequestEnhancer();
  auto scope = opts.ProjectIDRequestEnhancer();
  http::HttpRequest request;
  request.url = "https://api.example.com/v1/x?b=2&a=1+2&bad=%zz#frag";
  // The lower-case name checks that header names match regardless of case: the old value must be
  // replaced, not joined by a second header.
  request.SetHeader("authorization", "Basic old");
  authorize(request);
  scope(request);
  EXPECT_EQ(request.Header("Authorization"), "Bearer ");
  EXPECT_EQ(request.url, "https://api.example.com/v1/x?b=2&a=1+2&bad=%zz#frag");  // untouched

  opts.varnex_token = "tok";
  opts.project_id = "p 1&";
  authorize(request);
  scope(request);
  EXPECT_EQ(request.Header("AUTHORIZATION"), "Bearer tok");
  EXPECT_EQ(request.headers.size(), 1u);
  // Re-encoding sorts the names, drops the undecodable "bad=%zz" pair and keeps the fragment. The
  // value "p 1&" becomes "p+1%26", so its "&" cannot split the query.
  EXPECT_EQ(request.url, "https://api.example.com/v1/x?a=1+2&b=2&orgId=p+1%26#frag");

  // An orgId already present is kept, and the record's value follows it.
  request.url = "https://api.example.com/v1/x?orgId=q";
  scope(request);
  EXPECT_EQ(request.url, "https://api.example.com/v1/x?orgId=q&orgId=p+1%26");
  request.url = "https://api.example.com/v1";
  scope(request);
  EXPECT_EQ(request.url, "https://api.example.com/v1?orgId=p+1%26");
}

}  // namespace
}  // namespace kelvane::utils
