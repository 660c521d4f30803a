// The fake platform's gate and machinery: authorisation, the project check, the journal, body
// and answer checks against the generated records, and scripted failures.

#include "tests/fakes/fake_platform.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "base/strings.hpp"
#include "tests/fakes/catalog.hpp"
#include "tests/fakes/testing_client.hpp"

namespace kelvane::fakes {
namespace {

using nlohmann::json;
using testing::BodyJson;
using testing::kTessarys;
using testing::PlatformFixture;
using testing::Status;

// The id goes into the path as it is: a caller whose id holds a slash must pass it escaped, such
// as "a%2Fb".
std::string MetadataPath(const std::string& topology_id) {
  return "/dunmor/v1/topologies/" + topology_id + "/metadata";
}

TEST(FakePlatformTest, RefusesAMissingOrWrongTokenThenAMissingOrWrongProject) {
  PlatformFixture p({.token = "s3cret", .project = "p1"});
  struct Case {
    std::string authorization;  // "" sends none
    std::string query;
    int status;
  };
  // The first three cases fail on the token although the project is right, and "Basic s3cret"
  // shows that the scheme counts and not just the secret. Giving orgId twice is refused even
  // though one of the values is p1.
  const Case cases[] = {
      {"", "?orgId=p1", 401},
      {"Bearer wrong", "?orgId=p1", 401},
      {"Basic s3cret", "?orgId=p1", 401},
      {"Bearer s3cret", "", 403},
      {"Bearer s3cret", "?orgId=p2", 403},
      {"Bearer s3cret", "?orgId=p1&orgId=p2", 403},
      {"Bearer s3cret", "?orgId=p1", 200},
  };
  for (const Case& c : cases) {
    httplib::Headers headers;
    if (!c.authorization.empty()) headers.emplace("Authorization", c.authorization);
    // Goes through the bare client with headers made here, because the fixture's own Get sends
    // valid credentials and the project.
    auto answer = p.client->Get(kTessarys + c.query, headers);
    ASSERT_TRUE(answer) << c.authorization << c.query;
    EXPECT_EQ(answer->status, c.status) << c.authorization << c.query;
    if (c.status != 200) {
      EXPECT_TRUE(BodyJson(answer).contains("message")) << answer->body;
    }
  }
  const auto journal = p.fake->Journal();
  // Refused requests are in the journal too, and under their operation, since routing comes before
  // the token check.
  ASSERT_EQ(journal.size(), std::size(cases));
  for (size_t i = 0; i < journal.size(); ++i) {
    EXPECT_EQ(journal[i].status, cases[i].status);
    EXPECT_EQ(journal[i].operation, "GetTessarys");
  }
}

TEST(FakePlatformTest, AnUnknownPathOrMethodIsA404InTheJournal) {
  PlatformFixture p;
  EXPECT_EQ(Status(p.client->Get(p.InProject("/dunmor/v1/nothing"), p.Auth())), 404);
  // The path exists for GET, yet an unsupported method is answered 404 like an unknown path, not
  // 405.
  EXPECT_EQ(Status(p.client->Delete(p.InProject(kTessarys), p.Auth())), 404);
  // The same operation path without its API prefix matches nothing.
  EXPECT_EQ(Status(p.client->Get(p.InProject("/v1/tessarys"), p.Auth())), 404);
  // Sent without token or project: the answer is 404 and not 401 because routing comes first.
  EXPECT_EQ(BodyJson(p.client->Get("/dunmor/v1/nothing"))["message"],
            "no operation GET /dunmor/v1/nothing");
  // An empty operation name marks a request that matched no route.
  for (const JournalEntry& entry : p.fake->Journal()) EXPECT_EQ(entry.operation, "");
}

TEST(FakePlatformTest, TheJournalKeepsEachRequestAndTheDumpHidesTheToken) {
  PlatformFixture p({.token = "s3cret", .project = "p1"});
  const std::string tessary = p.fake->State().AddTessary("t");
  const std::string topology = *p.fake->State().TopologyIdOf(tessary);
  // Query parameters out of order, one escaped, and a path parameter holding an escaped slash.
  auto read = p.client->Get(MetadataPath("a%2Fb") + "?z=1&orgId=p1&b=x%20y&b=0", p.Auth());
  ASSERT_TRUE(read);
  // The escaped slash does not split the path: the route still matches with one id, which is
  // decoded to "a/b" before the state looks for it. The 404 is therefore the state's, not the
  // router's.
  EXPECT_EQ(read->status, 404);
  EXPECT_EQ(BodyJson(read)["message"], "topology a/b not found");
  ASSERT_EQ(Status(p.Post(MetadataPath(topology), R"({"files":{}})")), 200);
  ASSERT_EQ(Status(p.Upload("/dunmor/v1/topologies/" + topology + "/tf-blocks/outputs",
                            "output \"x\" {}\n")),
            201);

  const auto journal = p.fake->Journal();
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_EQ(journal[0].method, "GET");
  // The path is kept as sent, still escaped, while the query below is decoded.
  EXPECT_EQ(journal[0].path, "/dunmor/v1/topologies/a%2Fb/metadata");
  EXPECT_EQ(journal[0].operation, "GetTopologyMetadata");
  // Sorted by name alone: the two values of b stay in the order sent, "x y" before "0", where a
  // sort by value as well would swap them.
  EXPECT_EQ(journal[0].query, (Pairs{{"b", "x y"}, {"b", "0"}, {"orgId", "p1"}, {"z", "1"}}));
  // The lookup ignores case, and the journal in memory keeps the real token. Hiding it is left to
  // DumpJson.
  EXPECT_EQ(journal[0].Header("authorization"), "Bearer s3cret");
  EXPECT_EQ(journal[0].status, 404);
  EXPECT_EQ(journal[1].method, "POST");
  EXPECT_EQ(journal[1].body, R"({"files":{}})");
  EXPECT_EQ(journal[1].Header("Content-Type"), "application/json");
  EXPECT_EQ(journal[1].status, 200);
  // An upload is recorded as form parts, each with its field name, file name and content.
  ASSERT_EQ(journal[2].parts.size(), 1u);
  EXPECT_EQ(journal[2].parts[0].name, "hcl");
  EXPECT_EQ(journal[2].parts[0].file_name, "blocks.tf");
  EXPECT_EQ(journal[2].parts[0].content, "output \"x\" {}\n");
  for (const JournalEntry& entry : journal) {
    // The order ignores case, so the comparison has to lower both names first.
    EXPECT_TRUE(std::is_sorted(entry.headers.begin(), entry.headers.end(),
                               [](const auto& a, const auto& b) {
                                 return base::AsciiLower(a.first) < base::AsciiLower(b.first);
                               }));
    // cpp-httplib's server can add entries such as REMOTE_ADDR to a request's headers; the journal
    // must hold what the client sent.
    EXPECT_EQ(entry.Header("REMOTE_ADDR"), "");
  }

  const json dump = p.fake->DumpJson();
  EXPECT_EQ(dump["journal"].size(), 3u);
  // Searches the serialized text and not one field, so a token in any part of the journal or state
  // would be found.
  EXPECT_EQ(dump.dump().find("s3cret"), std::string::npos);
  EXPECT_NE(dump.dump().find(R"(["Authorization","<redacted>"])"), std::string::npos);
  EXPECT_EQ(dump["state"]["topologies"][0]["blocks"]["outputs"][0]["hcl"], "output \"x\" {}\n");

  p.fake->ClearJournal();
  EXPECT_TRUE(p.fake->Journal().empty());
  // Recording goes on after a clear: the new call is the one entry that CallsOf finds.
  ASSERT_TRUE(p.Get(kTessarys));
  EXPECT_EQ(p.fake->CallsOf("GetTessarys").size(), 1u);
}

// Bodies are read by the generated record's own decoding, and what the fake keeps is returned
// as sent, additional properties included.
TEST(FakePlatformTest, ABodyThatItsRecordRefusesIsA400WithTheDecodingError) {
  PlatformFixture p;
  // Without this record the bodies below would be served unchecked, and the cases would fail for a
  // reason that has nothing to do with the decoding.
  ASSERT_NE(FindRecord(Api::kDunmor, "TopologyMetadata"), nullptr);
  const std::string topology = *p.fake->State().TopologyIdOf(p.fake->State().AddTessary("t"));
  const std::string path = MetadataPath(topology);
  struct Case {
    std::string body;
    // An empty message means that just the status is checked, as for "[]".
    std::string message;
  };
  // The first two cases lack one required property each, the next two are not complete JSON, and
  // the last two are valid JSON of the wrong kind. null has a message of its own, outside the
  // decoding's errors.
  const Case refused[] = {
      {R"({"files":{"a.txt":{"name":"a.txt"}}})", "no value given for required property content"},
      {R"({"files":{"a.txt":{"content":"x"}}})", "no value given for required property name"},
      {R"({"files":`)", "invalid character '`' looking for beginning of value"},
      {"", "unexpected end of JSON input"},
      {"[]", ""},
      {"null", "the request body must be a JSON object"},
  };
  for (const Case& c : refused) {
    auto answer = p.Post(path, c.body);
    ASSERT_TRUE(answer) << c.body;
    EXPECT_EQ(answer->status, 400) << c.body;
    if (!c.message.empty()) {
      EXPECT_EQ(BodyJson(answer)["message"], c.message) << c.body;
    }
  }
  // Checked after all refused bodies: none of them may have reached the state, so the metadata is
  // still the empty object.
  EXPECT_EQ(p.fake->State().Metadata(topology), json::object());

  // "extra" and "owner" are the additional properties: they have to survive both the check of the
  // body and the storing.
  const json sent = {
      {"files", {{"docs/a.md", {{"name", "docs/a.md"}, {"content", "# A"}, {"extra", 1}}}}},
      {"owner", {{"team", "x"}}}};
  auto stored = p.Post(path, sent.dump());
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->status, 200) << stored->body;
  EXPECT_EQ(BodyJson(stored), sent);
  EXPECT_EQ(BodyJson(p.Get(path, "includeFileContents=true")), sent);
  // Unless includeFileContents is true, a read keeps each file's entry with its other properties
  // and blanks the content. Leaving the parameter out and sending false give the same answer.
  json without_contents = sent;
  without_contents["files"]["docs/a.md"]["content"] = "";
  EXPECT_EQ(BodyJson(p.Get(path)), without_contents);
  EXPECT_EQ(BodyJson(p.Get(path, "includeFileContents=false")), without_contents);
}

TEST(FakePlatformTest, AnAnswerTheClientCouldNotDecodeIsA500) {
  PlatformFixture p;
  const std::string topology = *p.fake->State().TopologyIdOf(p.fake->State().AddTessary("t"));
  // Written straight into the state, which skips the check of request bodies; over HTTP this file
  // without content would be refused with 400.
  ASSERT_TRUE(p.fake->State().SetMetadata(topology, {{"files", {{"a", {{"name", "a"}}}}}}));
  auto answer = p.Get(MetadataPath(topology), "includeFileContents=true");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 500);
  // The text after the colon is the same decoding error that a bad request body gets; the record's
  // name in front tells which answer was at fault.
  EXPECT_EQ(BodyJson(answer)["message"],
            "the fake platform's answer is no TopologyMetadata: no value given for required "
            "property content");
}

// Records of the import road that are not generated yet are served unchecked, and listed; with
// require_records the fake refuses to start instead.
TEST(FakePlatformTest, RecordsMissingFromTheCatalogsAreListedOrRefused) {
  // A set drops the records that several operations share and sorts the rest, which matches the
  // order of MissingRecords.
  std::set<std::string> expected;
  for (const OperationSpec& op : Operations()) {
    for (std::string_view record : {op.body_record, op.result_record}) {
      // An empty record name means that the operation names none for that side. The expectation is
      // worked out from the same tables that the fake uses, so the test holds whether or not
      // records are missing.
      if (!record.empty() && FindRecord(op.api, record) == nullptr) {
        expected.insert(std::string(record));
      }
    }
  }
  PlatformFixture p;
  EXPECT_EQ(p.fake->MissingRecords(), std::vector<std::string>(expected.begin(), expected.end()));
  // The decoding tests above depend on this record, so it may not be among the missing ones.
  EXPECT_EQ(std::count(expected.begin(), expected.end(), "TopologyMetadata"), 0);

  auto strict = FakePlatform::Start({.require_records = true});
  // A strict start succeeds exactly when nothing is missing; the message is compared only in the
  // other case.
  EXPECT_EQ(strict.has_value(), expected.empty());
  if (!strict) {
    EXPECT_EQ(strict.error().What(),
              "the fake platform cannot check these records, they are not generated: " +
                  base::JoinStrings(p.fake->MissingRecords(), ", "));
  }
}

TEST(FakePlatformTest, ScriptedStatusesAnswerTheNextCallsOfOneOperationInOrder) {
  PlatformFixture p;
  // Queues two failures for one operation: the first covers two calls, the second, with the
  // default times of 1, the third call.
  ASSERT_TRUE(p.fake->Script(
      "GetTessarys", {.times = 2, .status = 503, .body = "down", .content_type = "text/plain"}));
  ASSERT_TRUE(p.fake->Script("GetTessarys", {.status = 409, .body = R"({"message":"busy"})"}));
  // An unknown operation and a count below 1 are refused when scripted, so a mistyped name does
  // not go unnoticed as a failure that no call meets.
  EXPECT_FALSE(p.fake->Script("NoSuchOperation", {.status = 500}));
  EXPECT_FALSE(p.fake->Script("GetTessarys", {.times = 0, .status = 500}));

  const std::string topology = *p.fake->State().TopologyIdOf(p.fake->State().AddTessary("t"));
  EXPECT_EQ(Status(p.Get(MetadataPath(topology))), 200);  // another operation: not scripted
  std::vector<int> statuses;
  for (int i = 0; i < 4; ++i) {
    auto answer = p.Get(kTessarys);
    ASSERT_TRUE(answer);
    statuses.push_back(answer->status);
    // The scripted body and content type are sent unchanged, without being wrapped into a JSON
    // error.
    if (i == 0) {
      EXPECT_EQ(answer->body, "down");
      EXPECT_EQ(answer->get_header_value("Content-Type"), "text/plain");
    }
  }
  // Calls one and two meet the first failure, call three the second, and call four finds the queue
  // empty and is served.
  EXPECT_EQ(statuses, (std::vector<int>{503, 503, 409, 200}));

  // Refused calls do not reach the operation and use up nothing.
  ASSERT_TRUE(p.fake->Script("GetTessarys", {.status = 502}));
  // No token is sent, so the request is refused before the scripts are looked at, and the 502 is
  // still there for the next call.
  EXPECT_EQ(Status(p.client->Get(kTessarys)), 401);
  EXPECT_EQ(Status(p.Get(kTessarys)), 502);
  p.fake->ClearScripts();
  // This failure is queued and cleared before a call can meet it, so the next call is served.
  ASSERT_TRUE(p.fake->Script("GetTessarys", {.status = 502}));
  p.fake->ClearScripts();
  EXPECT_EQ(Status(p.Get(kTessarys)), 200);
}

TEST(FakePlatformTest, AScriptedDropClosesTheConnectionWithoutAnAnswer) {
  PlatformFixture p;
  ASSERT_TRUE(p.fake->Script("GetTessarys", {.times = 2, .drop = true}));
  for (int i = 0; i < 2; ++i) {
    auto dropped = p.Get(kTessarys);
    // No response arrives at all, so the client's result is empty and holds no status.
    EXPECT_FALSE(dropped);
  }
  auto served = p.Get(kTessarys);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  const auto journal = p.fake->Journal();
  // One entry for each call: a client that silently repeated a dropped request would leave more.
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_TRUE(journal[0].dropped);
  // A dropped call keeps status 0, because no answer was sent.
  EXPECT_EQ(journal[0].status, 0);
  EXPECT_TRUE(journal[1].dropped);
  EXPECT_FALSE(journal[2].dropped);
}

TEST(FakePlatformTest, AScriptedDelayHoldsTheAnswerWithTheRequestAlreadyInTheJournal) {
  PlatformFixture p;
  ASSERT_TRUE(p.fake->Script("GetTessarys", {.delay = std::chrono::milliseconds(300)}));
  const auto start = std::chrono::steady_clock::now();
  // The request runs on another thread because it blocks for the whole delay, while this one
  // watches the journal.
  auto waiting = std::async(std::launch::async, [&p] { return p.Get(kTessarys); });
  // Looks about every millisecond, at most 1000 times, so that the test fails instead of hanging
  // when no request arrives.
  for (int i = 0; i < 1000 && p.fake->Journal().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(p.fake->Journal().size(), 1u);
  auto answer = waiting.get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);  // a delay alone, then served
  // `start` was taken before the request, so the time can only be longer than the delay. There is
  // no upper limit, which a slow machine might break.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  // The entry made when the request came in now carries the status of its answer.
  EXPECT_EQ(p.fake->Journal()[0].status, 200);

  // A delay with a status, and one that Stop cuts short: stopping never waits it out.
  ASSERT_TRUE(
      p.fake->Script("GetTessarys", {.status = 503, .delay = std::chrono::milliseconds(10)}));
  EXPECT_EQ(Status(p.Get(kTessarys)), 503);
  ASSERT_TRUE(p.fake->Script("GetTessarys", {.delay = std::chrono::minutes(10)}));
  httplib::Client impatient("127.0.0.1", p.fake->Port());
  // The timeout is 0 s and 100,000 µs, so this client gives up after 100 ms while the server's
  // handler still waits out its ten minutes.
  impatient.set_read_timeout(0, 100'000);
  EXPECT_FALSE(impatient.Get(p.InProject(kTessarys), p.Auth()));
  const auto stopping = std::chrono::steady_clock::now();
  p.fake->Stop();
  // A minute is far below the scripted ten, so passing means that Stop woke the handler; it is
  // also long enough for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::minutes(1));
}

TEST(FakePlatformTest, StartsOnAGivenPortUnlessItIsTaken) {
  PlatformFixture first;
  auto second = FakePlatform::Start({.port = first.fake->Port()});
  // Two fakes cannot share a port: the second start fails with an error instead of taking over
  // some of the connections.
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().What(),
            fmt::format("cannot listen on 127.0.0.1:{}", first.fake->Port()));
  const int port = first.fake->Port();
  // Stop gives the port back while the first object still exists, so a new fake can listen on the
  // same one.
  first.fake->Stop();
  auto again = FakePlatform::Start({.port = port});
  ASSERT_TRUE(again.has_value()) << again.error().What();
  EXPECT_EQ((*again)->BaseURL(), fmt::format("http://127.0.0.1:{}", port));
}

TEST(FakePlatformTest, ResetForgetsStateJournalAndScripts) {
  PlatformFixture p;
  p.fake->State().AddTessary("t");
  ASSERT_TRUE(p.fake->Script("GetTessarys", {.status = 500}));
  // Only asks that an answer arrives, whatever its status; the call puts an entry into the journal
  // for Reset to remove.
  ASSERT_TRUE(p.Get(kTessarys));
  p.fake->Reset();
  EXPECT_TRUE(p.fake->Journal().empty());
  EXPECT_TRUE(p.fake->State().Tessarys().empty());
  auto answer = p.Get(kTessarys);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(BodyJson(answer), json::array());
  // Identifiers start again from 1.
  EXPECT_EQ(p.fake->State().AddTessary("t"), "tessary-1");
}

}  // namespace
}  // namespace kelvane::fakes
