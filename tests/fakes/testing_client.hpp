#pragma once

// A fake platform started for one test, with a plain cpp-httplib client that sends raw requests
// to it, authorised for its token and project unless told otherwise. Include only from tests.

#include <httplib.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/fakes/fake_platform.hpp"

namespace kelvane::fakes::testing {

inline constexpr const char* kTessarys = "/brelto/api/v1/tessarys";

class PlatformFixture {
 public:
  explicit PlatformFixture(FakePlatformOptions options = {}) {
    auto started = FakePlatform::Start(std::move(options));
    if (!started) {
      ADD_FAILURE() << started.error().What();
      return;
    }
    fake = std::move(*started);
    client = std::make_unique<httplib::Client>("127.0.0.1", fake->Port());
  }

  httplib::Headers Auth() const { return {{"Authorization", "Bearer " + fake->Token()}}; }
  // The path with the project's orgId in front of `query` ("a=1&b=2").
  std::string InProject(std::string path, std::string_view query = "") const {
    path += "?orgId=" + fake->Project();
    if (!query.empty()) path += "&" + std::string(query);
    return path;
  }

  httplib::Result Get(const std::string& path, std::string_view query = "") const {
    return client->Get(InProject(path, query), Auth());
  }
  httplib::Result Post(const std::string& path, const std::string& body,
                       std::string_view query = "") const {
    return client->Post(InProject(path, query), Auth(), body, "application/json");
  }
  httplib::Result Put(const std::string& path, const std::string& body) const {
    return client->Put(InProject(path), Auth(), body, "application/json");
  }
  httplib::Result Upload(const std::string& path, const std::string& hcl,
                         const std::string& part = "hcl") const {
    const httplib::MultipartFormDataItems items = {{part, hcl, "blocks.tf", "text/plain"}};
    return client->Post(InProject(path), Auth(), items);
  }

  std::unique_ptr<FakePlatform> fake;
  std::unique_ptr<httplib::Client> client;
};

// The answer's status, -1 when there is no answer.
inline int Status(const httplib::Result& result) { return result ? result->status : -1; }

// The answer's body as JSON (a discarded value when it is none).
inline nlohmann::json BodyJson(const httplib::Result& result) {
  if (!result) return nullptr;
  return nlohmann::json::parse(result->body, nullptr, false);
}

}  // namespace kelvane::fakes::testing
