#pragma once

// A fake Varnex platform for tests, benchmarks and trying the platform import on one machine: a
// real HTTP server on 127.0.0.1 (cpp-httplib, on its own threads) that serves the Dunmor
// operations of the import under "/dunmor" and the Brelto ones under "/brelto/api", with state
// (platform_state.hpp).
//
//   auto fake = fakes::FakePlatform::Start({.project = "p1"});
//   ASSERT_TRUE(fake.has_value()) << fake.error().What();
//   (*fake)->State().AddTessary("existing");
//   ASSERT_TRUE((*fake)->Script("CreateResource", {.times = 3, .status = 503}));
//   ... point a client at (*fake)->BaseURL() with (*fake)->Token() and project "p1" ...
//   EXPECT_EQ((*fake)->CallsOf("CreateResource").size(), 4u);
//
// Every request, in this order:
//   1. is written to the journal (method, path, sorted query, headers, body or form parts);
//   2. is routed to an operation, or answered 404;
//   3. must carry "Authorization: Bearer <token>" (else 401) and the query parameter orgId
//      naming the project (else 403);
//   4. meets the next scripted failure of its operation, if any: a delay, then a status or a
//      dropped connection (or, after a delay alone, is served as usual);
//   5. has its JSON body decoded as the operation's body record by the generated client's own
//      decoding (UnmarshalJSON), each element of a list body alike; a body that does not decode
//      is answered 400 {"message": <the decoding's error>}. A record that the catalogs do not hold
//      is not checked (MissingRecords lists them; `require_records` makes Start fail instead);
//   6. is served by the state, whose answer is checked against the operation's result record
//      the same way (a fake answer the client could not decode is a 500, never sent as success).
// Error answers are JSON objects {"message": text}.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "client/runtime/record.hpp"
#include "tests/fakes/journal.hpp"
#include "tests/fakes/operations.hpp"
#include "tests/fakes/platform_state.hpp"

namespace kelvane::fakes {

struct FakePlatformOptions {
  int port = 0;            // 0: a free port
  std::string token = {};  // the bearer token expected; empty: a random one (see Token())
  std::string project = "fake-project";  // the orgId expected
  // Fail Start when an operation's body or result record is not generated, instead of serving
  // such bodies unchecked.
  bool require_records = true;
  StateOptions state = {};
};

struct ScriptedFailure {
  int times = 1;   // the number of calls of the operation it applies to
  int status = 0;  // answer this status instead of serving the call (0: serve after the delay)
  std::string body = {};  // the body of that answer
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};  // wait before answering (or dropping)
  bool drop = false;                   // close the connection without any answer
};

class FakePlatform {
 public:
  static Result<std::unique_ptr<FakePlatform>> Start(FakePlatformOptions options = {});
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;
  ~FakePlatform();

  // Stops serving; waiting requests (scripted delays) end at once. Idempotent.
  void Stop();

  int Port() const { return port_; }
  std::string BaseURL() const;  // "http://127.0.0.1:<port>"
  std::string DunmorURL() const { return BaseURL() + std::string(ApiPrefix(Api::kDunmor)); }
  std::string BreltoURL() const { return BaseURL() + std::string(ApiPrefix(Api::kBrelto)); }
  const std::string& Token() const { return options_.token; }
  const std::string& Project() const { return options_.project; }
  // Records that the operations name and the generated catalogs do not hold, sorted.
  const std::vector<std::string>& MissingRecords() const { return missing_records_; }

  // Queues a failure for the next calls of `operation` (after any queued before it).
  Result<void> Script(std::string_view operation, ScriptedFailure failure);
  void ClearScripts();

  std::vector<JournalEntry> Journal() const { return journal_.Entries(); }
  std::vector<JournalEntry> CallsOf(std::string_view operation) const;
  void ClearJournal() { journal_.Clear(); }

  PlatformState& State() { return state_; }
  const PlatformState& State() const { return state_; }

  // Forgets the state, the journal and the scripts.
  void Reset();

  // {"journal": [...], "state": {...}}, the journal's credentials redacted.
  nlohmann::json DumpJson() const;

 private:
  struct Records {
    const client::runtime::RecordDescriptor* body = nullptr;
    const client::runtime::RecordDescriptor* result = nullptr;
  };
  struct Reply {
    int status = 0;
    std::string body;
    std::string content_type;
    bool drop = false;
  };

  explicit FakePlatform(FakePlatformOptions options);
  void Handle(const httplib::Request& request, httplib::Response& response);
  static Reply JsonReply(int status, const nlohmann::json& body);
  Reply Decide(const httplib::Request& request, const std::optional<RouteMatch>& route,
               std::string_view raw_query);
  std::optional<ScriptedFailure> NextScripted(std::string_view operation);
  Reply Serve(const OperationSpec& operation, const Records& records, Call call,
              const httplib::Request& request);
  Reply Finish(const OperationSpec& operation, const Records& records, const Answer& answer);

  FakePlatformOptions options_;
  PlatformState state_;
  fakes::Journal journal_;
  std::map<std::string_view, Records> records_;  // by operation name
  std::vector<std::string> missing_records_;

  std::mutex scripts_mutex_;
  std::map<std::string, std::vector<ScriptedFailure>, std::less<>> scripts_;

  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;

  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
};

}  // namespace kelvane::fakes
