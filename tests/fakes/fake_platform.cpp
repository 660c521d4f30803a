#include "tests/fakes/fake_platform.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <sys/socket.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <set>

#include <fmt/core.h>

#include "base/json_doc.hpp"
#include "base/json_writer.hpp"
#include "base/strings.hpp"
#include "http/http_request.hpp"
#include "lib/logger.hpp"
#include "tests/fakes/catalog.hpp"

namespace kelvane::fakes {

using nlohmann::json;
namespace runtime = client::runtime;

namespace {

// Headers that cpp-httplib adds to a received request itself.
constexpr std::string_view kPseudoHeaders[] = {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR",
                                               "LOCAL_PORT"};

// Gives 32 hex digits for 16 random bytes, or an empty string when RAND_bytes fails, which Start
// reports as an error.
std::string RandomToken() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// Ports are stored in network byte order, hence ntohs. Other address families, such as Unix
// sockets, give -1.
int PortOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  }
  return -1;
}

// Shuts the server's end of the request's connection down, so that the client sees it closed
// without any answer. cpp-httplib does not hand the socket to handlers; it is the descriptor
// whose own port is the server's and whose peer port is the client's.
void DropConnection(const httplib::Request& request) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t local_size = sizeof local;
    socklen_t peer_size = sizeof peer;
    // Files and pipes fail the first call. The listening socket has the server's port too, but no
    // peer, so it fails the second.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
      continue;
    }
    // Both ports must match, because a client in this same process has its end in the list too,
    // with the ports swapped: for server port 8080 and client port 50000, only the pair local
    // 8080, peer 50000 is the server's end. The descriptor is shut down but not closed, since
    // cpp-httplib still owns it.
    if (PortOf(local) == request.local_port && PortOf(peer) == request.remote_port) {
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

// The stable sort keeps repeated names in the order received: b=2&a=1&b=1 gives a=1, b=2, b=1.
Pairs SortedQuery(std::string_view raw_query) {
  Pairs query = http::ParseQuery(raw_query);
  std::stable_sort(query.begin(), query.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return query;
}

// Names keep their spelling but are ordered without regard to case, so the journal does not depend
// on how a client capitalises them.
Pairs SortedHeaders(const httplib::Headers& received) {
  Pairs headers;
  for (const auto& [name, value] : received) {
    const bool pseudo = std::find(std::begin(kPseudoHeaders), std::end(kPseudoHeaders), name) !=
                        std::end(kPseudoHeaders);
    if (!pseudo) headers.emplace_back(name, value);
  }
  std::stable_sort(headers.begin(), headers.end(), [](const auto& a, const auto& b) {
    return base::AsciiLower(a.first) < base::AsciiLower(b.first);
  });
  return headers;
}

std::vector<FilePart> FormParts(const httplib::Request& request) {
  std::vector<FilePart> parts;
  for (const auto& [name, file] : request.files) {
    parts.push_back(FilePart{file.name, file.filename, file.content_type, file.content});
  }
  return parts;
}

// The whole value is compared, so the case of "Bearer" and the single space after it count.
bool Authorized(const httplib::Request& request, const std::string& token) {
  return request.has_header("Authorization") &&
         request.get_header_value("Authorization") == "Bearer " + token;
}

// Every orgId of the query names the project, and there is one at least.
bool InProject(const Pairs& query, const std::string& project) {
  // Stays false when the query has no orgId, which refuses the request as a wrong one does. For
  // project p, orgId=p&orgId=q is refused too.
  bool any = false;
  for (const auto& [name, value] : query) {
    if (name != "orgId") continue;
    if (value != project) return false;
    any = true;
  }
  return any;
}

// Decodes a JSON text as the record, or, for a list, each element of the array as the record.
Result<void> DecodeBody(const runtime::RecordDescriptor& record, std::string_view text, bool list) {
  if (!list) return DecodeRecord(record, text);
  KELVANE_TRY(const base::JsonDoc doc, base::JsonDoc::Parse(text));
  if (!doc.Root().IsArray()) return {};  // refused below, as any body of the wrong kind
  // Each element is decoded from its own piece of the text, and the first failure ends the loop.
  // An empty array passes.
  for (base::JsonNode element : doc.Root().Elements()) {
    KELVANE_CHECK(DecodeRecord(record, element.Raw()));
  }
  return {};
}

}  // namespace

FakePlatform::Reply FakePlatform::JsonReply(int status, const json& body) {
  Result<std::string> text = base::WriteJson(body);
  // The error goes out as plain text, because writing JSON is what has just failed.
  if (!text) return Reply{500, text.error().What(), "text/plain", false};
  return Reply{status, std::move(*text), "application/json", false};
}

// state_ is built from options_, not from the moved-from parameter, so options_ must be declared
// before state_ in the class.
FakePlatform::FakePlatform(FakePlatformOptions options)
    : options_(std::move(options)), state_(options_.state) {}

Result<std::unique_ptr<FakePlatform>> FakePlatform::Start(FakePlatformOptions options) {
  if (options.token.empty()) options.token = RandomToken();
  if (options.token.empty()) return Fail("cannot make a random token");
  std::unique_ptr<FakePlatform> fake(new FakePlatform(std::move(options)));

  // A set, so that a record shared by several operations is named once, and in sorted order.
  std::set<std::string> missing;
  for (const OperationSpec& op : Operations()) {
    // The index operator makes an entry even for an operation without records, which lets Decide
    // use at() for any routed operation.
    Records& records = fake->records_[op.name];
    if (!op.body_record.empty()) {
      records.body = FindRecord(op.api, op.body_record);
      if (records.body == nullptr) missing.insert(std::string(op.body_record));
    }
    if (!op.result_record.empty()) {
      records.result = FindRecord(op.api, op.result_record);
      if (records.result == nullptr) missing.insert(std::string(op.result_record));
    }
  }
  fake->missing_records_.assign(missing.begin(), missing.end());
  if (!missing.empty()) {
    const std::string names = base::JoinStrings(fake->missing_records_, ", ");
    if (fake->options_.require_records) {
      return Fail("the fake platform cannot check these records, they are not generated: {}",
                  names);
    }
    // The set is the same for every start of this build: tell it once.
    static std::once_flag told;
    std::call_once(told, [&] {
      lib::GetLogger().Warn("Fake platform does not check records that are not generated",
                            {{"records", fake->missing_records_}});
    });
  }

  httplib::Server& server = fake->server_;
  // The handler keeps a plain pointer, so the fake must stay at its heap address while the server
  // runs; the destructor stops the server before the members go.
  const auto handler = [raw = fake.get()](const httplib::Request& request,
                                          httplib::Response& response) {
    raw->Handle(request, response);
  };
  // Every path, every method: routing is ours, on the path as received.
  const std::string any_path = "[\\s\\S]*";
  server.Get(any_path, handler);
  server.Post(any_path, handler);
  server.Put(any_path, handler);
  server.Patch(any_path, handler);
  server.Delete(any_path, handler);
  server.Options(any_path, handler);
  // Without it the server's separate header and body writes wait for delayed ACKs.
  server.set_tcp_nodelay(true);
  // Answers go out uncompressed: compressing them (the client accepts gzip and brotli) would
  // make the fake the slowest part of every run it serves, and measures nothing of ours.
  server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response&) {
    // The header is erased before Handle runs, so the journal does not show it either.
    const_cast<httplib::Request&>(request).headers.erase("Accept-Encoding");
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // cpp-httplib's default shares the port with any other listener (SO_REUSEPORT), which would
  // split the requests between two fakes; a port in use must be an error instead.
  server.set_socket_options([](socket_t sock) {
    const int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Port 0 asks for any free port. When binding a given port fails, port_ keeps its initial value,
  // which must not be positive for the check below to notice.
  if (fake->options_.port == 0) {
    fake->port_ = server.bind_to_any_port("127.0.0.1");
  } else if (server.bind_to_port("127.0.0.1", fake->options_.port)) {
    fake->port_ = fake->options_.port;
  }
  if (fake->port_ <= 0) {
    return Fail("cannot listen on 127.0.0.1:{}", fake->options_.port);
  }
  // The port is bound before the thread starts, so Start itself can report a port in use and
  // BaseURL is already right when it returns.
  fake->thread_ = std::thread([&server] { server.listen_after_bind(); });
  // stop() only takes effect once the accept loop runs; wait for it, boundedly.
  for (int i = 0; i < 10000 && !server.is_running(); ++i) {
    // At most 10000 waits of 1 ms, so about ten seconds or a little more; after that Start returns
    // all the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return fake;
}

FakePlatform::~FakePlatform() { Stop(); }

void FakePlatform::Stop() {
  {
    // The flag is set under the mutex that Decide waits with, so a handler about to sleep cannot
    // miss the wake-up. Without the wake-up, stopping could last as long as the longest scripted
    // delay.
    std::lock_guard lock(stop_mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  server_.stop();
  // The joinable check lets the destructor call Stop again after an explicit Stop.
  if (thread_.joinable()) thread_.join();
}

std::string FakePlatform::BaseURL() const { return fmt::format("http://127.0.0.1:{}", port_); }

Result<void> FakePlatform::Script(std::string_view operation, ScriptedFailure failure) {
  // A misspelt operation would otherwise leave a script that no call ever uses up.
  if (FindOperation(operation) == nullptr) {
    return Fail("the fake platform serves no operation {}", operation);
  }
  // NextScripted removes a failure when its count reaches exactly 0; one starting at 0 would step
  // to -1 and stay.
  if (failure.times < 1) return Fail("a scripted failure applies to one call at least");
  std::lock_guard lock(scripts_mutex_);
  auto it = scripts_.find(operation);
  // The 0 is the size of the new queue: the operation starts with no failures.
  if (it == scripts_.end()) it = scripts_.emplace(std::string(operation), 0).first;
  it->second.push_back(std::move(failure));
  return {};
}

void FakePlatform::ClearScripts() {
  std::lock_guard lock(scripts_mutex_);
  scripts_.clear();
}

std::optional<ScriptedFailure> FakePlatform::NextScripted(std::string_view operation) {
  std::lock_guard lock(scripts_mutex_);
  const auto it = scripts_.find(operation);
  if (it == scripts_.end() || it->second.empty()) return std::nullopt;
  // Copied before the count goes down, as the erase may destroy the original. With two failures
  // queued, of times 2 and 1, calls one and two get the first, call three the second, and call
  // four is served normally.
  ScriptedFailure failure = it->second.front();
  if (--it->second.front().times == 0) it->second.erase(it->second.begin());
  return failure;
}

std::vector<JournalEntry> FakePlatform::CallsOf(std::string_view operation) const {
  std::vector<JournalEntry> calls;
  // Matching entries are moved out, which relies on Entries() giving a copy and not the journal's
  // own storage.
  for (JournalEntry& entry : journal_.Entries()) {
    if (entry.operation == operation) calls.push_back(std::move(entry));
  }
  return calls;
}

// The three are cleared one after the other, not as one step, so call this between requests. Port,
// token and options stay as they are.
void FakePlatform::Reset() {
  state_.Reset();
  journal_.Clear();
  ClearScripts();
}

json FakePlatform::DumpJson() const {
  return json{{"journal", journal_.ToJson()}, {"state", state_.ToJson()}};
}

void FakePlatform::Handle(const httplib::Request& request, httplib::Response& response) {
  const auto started = std::chrono::steady_clock::now();
  // Read when the entry is completed, so a scripted delay counts as handling time.
  const auto handling = [&] {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 started);
  };
  // The target is still percent-encoded, unlike request.path, so an encoded slash inside a
  // parameter is not taken for a separator. Without a question mark, the substr below takes the
  // whole target as the path.
  const size_t question = request.target.find('?');
  const std::string raw_query =
      question == std::string::npos ? "" : request.target.substr(question + 1);
  JournalEntry entry;
  entry.method = request.method;
  entry.path = request.target.substr(0, question);
  entry.query = SortedQuery(raw_query);
  entry.headers = SortedHeaders(request.headers);
  entry.body = request.body;
  entry.parts = FormParts(request);
  const std::optional<RouteMatch> route = MatchRoute(request.method, entry.path);
  if (route) entry.operation = route->operation->name;
  // Added before the request is decided, so refused, dropped and failing requests are journaled
  // too. The route is matched first because the entry is moved away here.
  const size_t index = journal_.Add(std::move(entry));

  Reply reply;
  try {
    reply = Decide(request, route, raw_query);
  } catch (const std::exception& e) {
    // An exception becomes a JSON answer here, so the journal entry is still completed below.
    reply = JsonReply(500, json{{"message", e.what()}});
  }
  if (reply.drop) {
    DropConnection(request);
    // Status 0 stands for no answer, as the client gets none.
    journal_.Complete(index, 0, true, handling());
    return;
  }
  response.status = reply.status;
  // An empty body sets no content, and so no content type.
  if (!reply.body.empty()) response.set_content(reply.body, reply.content_type);
  journal_.Complete(index, reply.status, false, handling());
}

FakePlatform::Reply FakePlatform::Decide(const httplib::Request& request,
                                         const std::optional<RouteMatch>& route,
                                         std::string_view raw_query) {
  const auto refuse = [](int status, std::string message) {
    return JsonReply(status, json{{"message", std::move(message)}});
  };
  if (!route) {
    return refuse(404, fmt::format("no operation {} {}", request.method,
                                   request.target.substr(0, request.target.find('?'))));
  }
  if (!Authorized(request, options_.token)) return refuse(401, "missing or wrong bearer token");
  Call call;
  call.path_params = route->path_params;
  // Parsed again because the journal's copy is sorted, while Call keeps the order received.
  call.query = http::ParseQuery(raw_query);
  if (!InProject(call.query, options_.project)) {
    return refuse(403, "the query parameter orgId must name the project");
  }
  const OperationSpec& operation = *route->operation;
  // Comes after the route, token and project checks, so a refused request does not use up a
  // scripted failure.
  if (const std::optional<ScriptedFailure> scripted = NextScripted(operation.name)) {
    if (scripted->delay.count() > 0) {
      std::unique_lock lock(stop_mutex_);
      // The wait releases the mutex, so delayed requests do not hold each other up, and Stop can
      // end it early.
      stop_cv_.wait_for(lock, scripted->delay, [this] { return stopping_; });
    }
    if (scripted->drop) return Reply{0, "", "", true};
    // Status 0 without a drop means a delay only: the call is then served as usual.
    if (scripted->status != 0) {
      return Reply{scripted->status, scripted->body, scripted->content_type, false};
    }
  }
  return Serve(operation, records_.at(operation.name), std::move(call), request);
}

FakePlatform::Reply FakePlatform::Serve(const OperationSpec& operation, const Records& records,
                                        Call call, const httplib::Request& request) {
  if (operation.body == BodyKind::kRecord || operation.body == BodyKind::kRecordList) {
    const bool list = operation.body == BodyKind::kRecordList;
    if (auto syntax = base::JsonDoc::Parse(request.body); !syntax) {
      return Finish(operation, records, ErrorAnswer(400, syntax.error().What()));
    }
    // Null when the operation names no record or its record is not generated; then only the syntax
    // and the kind of the body are checked.
    if (records.body != nullptr) {
      if (auto decoded = DecodeBody(*records.body, request.body, list); !decoded) {
        return Finish(operation, records, ErrorAnswer(400, decoded.error().What()));
      }
    }
    // This is a second parser, which may refuse a text that the first one took; its exception
    // becomes a 400 as well.
    try {
      call.body = json::parse(request.body);
    } catch (const json::exception& e) {
      return Finish(operation, records, ErrorAnswer(400, e.what()));
    }
    // DecodeBody lets a list body that is not an array through, so it is refused here: {} sent for
    // a list gives 400 "the request body must be a JSON array".
    if (list ? !call.body.is_array() : !call.body.is_object()) {
      return Finish(operation, records,
                    ErrorAnswer(400, fmt::format("the request body must be a JSON {}",
                                                 list ? "array" : "object")));
    }
  }
  call.parts = FormParts(request);
  return Finish(operation, records, state_.Serve(operation, call));
}

FakePlatform::Reply FakePlatform::Finish(const OperationSpec& operation, const Records& records,
                                         const Answer& answer) {
  // An answer without a body is not checked against the result record, even if the operation names
  // one.
  if (!answer.body) return Reply{answer.status, "", "", false};
  Reply reply = JsonReply(answer.status, *answer.body);
  // The fake's own answers must be what the client can read.
  if (reply.status < 300 && records.result != nullptr) {
    if (auto decoded = DecodeBody(*records.result, reply.body, operation.result_list); !decoded) {
      lib::GetLogger().Error("Fake platform answer does not decode",
                             {{"operation", operation.name}, lib::ErrorAttr(decoded.error())});
      // The 500 carries the decoding error to the caller. The state has already served the call,
      // so changes it made remain.
      return JsonReply(
          500, json{{"message", fmt::format("the fake platform's answer is no {}: {}",
                                            operation.result_record, decoded.error().What())}});
    }
  }
  return reply;
}

}  // namespace kelvane::fakes
