// The client over real loopback HTTP against the desktop stand-in: the exact
// bytes of every request kind, the failure sentences by status and by
// transport failure, discovery among decoys, and cancellation.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DesktopStub.h"
#include "SyncApplyAcknowledgements.h"
#include "SyncHttpClient.h"

namespace LXSync {
namespace {

using std::chrono::milliseconds;
using std::string;
using Testing::DesktopRequestKind;
using Testing::DesktopStub;
using Testing::Fault;
using Testing::RecordedRequest;

constexpr milliseconds kWait{30000};

// Long limits, so that a busy machine cannot turn a slow answer into a
// failure (a test that wants a time-out sets a short limit itself, against a
// request that never ends); an empty scan range, so that discovery asks the
// stored port only.
SyncClientSettings FastSettings() {
  SyncClientSettings settings;
  settings.connect_timeout_ms = 10000;
  settings.total_timeout_ms = 30000;
  settings.discovery_connect_timeout_ms = 10000;
  settings.discovery_total_timeout_ms = 30000;
  settings.discovery_first_port = 0;
  settings.discovery_end_port = 0;
  return settings;
}

SharedCancelFlag NewCancelFlag() { return std::make_shared<std::atomic<bool>>(false); }

bool PortIsFree(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool free =
      ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return free;
}

// The first port of `count` consecutive ports that are free now.
int ReservePortBlock(int count) {
  std::mt19937 random(static_cast<unsigned>(
      std::chrono::steady_clock::now().time_since_epoch().count()));
  std::uniform_int_distribution<int> pick(20000, 60000 - count);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int base = pick(random);
    bool all_free = true;
    for (int i = 0; i < count && all_free; ++i) all_free = PortIsFree(base + i);
    if (all_free) return base;
  }
  return 0;
}

// A loopback port nothing listens on, held for the test's duration: the
// socket is bound but never listens, so that a connection is refused and no
// other server (of a test running beside this one) can take the port.
class DeadPort {
 public:
  explicit DeadPort(int port = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~DeadPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  DeadPort(const DeadPort&) = delete;
  DeadPort& operator=(const DeadPort&) = delete;
  int port() const { return port_; }  // 0 when none could be held

 private:
  int fd_ = -1;
  int port_ = 0;
};

std::unique_ptr<DesktopStub> StartStubOnPort(int port) {
  DesktopStub::Options options;
  options.port = port;
  auto stub = std::make_unique<DesktopStub>(options);
  if (!stub->Start()) return nullptr;
  return stub;
}

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<string> old_;
};

// A server on a loopback address that answers every connection with the
// given bytes and closes it, and keeps what each connection sent up to the
// end of its request head (or its first bytes, when they are not HTTP).
class RawAnswerServer {
 public:
  explicit RawAnswerServer(string reply, const string& address = "127.0.0.1")
      : reply_(std::move(reply)), address_(address) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address.find(':') != string::npos) {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
      v6->sin6_family = AF_INET6;
      ::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr);
      length = sizeof *v6;
    } else {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
      v4->sin_family = AF_INET;
      ::inet_pton(AF_INET, address.c_str(), &v4->sin_addr);
      length = sizeof *v4;
    }
    listen_fd_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&storage), length) != 0 ||
        ::listen(listen_fd_, 8) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
      return;
    }
    port_ = ntohs(storage.ss_family == AF_INET6
                      ? reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port
                      : reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
    thread_ = std::thread([this] {
      while (true) {
        const int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) return;
        Answer(fd);
      }
    });
  }
  ~RawAnswerServer() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }  // 0 when the address could not be bound
  string BaseUrl() const {
    const bool v6 = address_.find(':') != string::npos;
    return "http://" + (v6 ? "[" + address_ + "]" : address_) + ":" + std::to_string(port_);
  }
  // What each connection sent, in order.
  std::vector<string> Received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  void Answer(int fd) {
    string head;
    char buffer[4096];
    // A TLS greeting starts with a byte that no HTTP method does: it is
    // answered at once, as it would otherwise wait for the server.
    while (head.find("\r\n\r\n") == string::npos && head.size() < 65536 &&
           (head.empty() || std::isupper(static_cast<unsigned char>(head[0])))) {
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      head.append(buffer, static_cast<std::size_t>(got));
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.push_back(head);
    }
    (void)::send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(fd);
  }

  string reply_;
  string address_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<string> received_;
};

// A TCP server that answers with bytes that are not HTTP.
class GarbageServer : public RawAnswerServer {
 public:
  GarbageServer() : RawAnswerServer("garbage that is not HTTP\r\n\r\n{}") {}
};

class ClientLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(stub_.Start());
    binding_ = stub_.MakeBinding();
    binding_.document_guid = "GUID-1";
    binding_.document_identity = "/Shows/Main \"A\".vwx";
    binding_.vw_version = "";
    SyncBinding copy = binding_;
    session_ = client_.V2Handshake(copy, NewCancelFlag()).session_id;
    ASSERT_FALSE(session_.empty());
    stub_.ClearRecords();
    stub_.SetApplyWaitLimit(milliseconds(10));
  }
  void TearDown() override {
    EXPECT_TRUE(stub_.Violations().empty())
        << ::testing::PrintToString(stub_.Violations());
  }

  RecordedRequest Only(DesktopRequestKind kind) const {
    const auto requests = stub_.Requests(kind);
    EXPECT_EQ(requests.size(), 1u) << Testing::DesktopRequestKindName(kind);
    return requests.empty() ? RecordedRequest{} : requests.back();
  }

  string V2Path(const string& path) const {
    return "/api/integrations/vectorworks/v2/shows/" + stub_.options().show_id + "/" + path;
  }

  void ExpectV2Request(const RecordedRequest& request, const string& path,
                       const string& body) const {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, V2Path(path));
    EXPECT_EQ(request.body, body) << path;
    EXPECT_EQ(request.Header("User-Agent"), "Kestrune-Sync/0.3.21");
    EXPECT_EQ(request.Header("Accept"), "application/json");
    EXPECT_EQ(request.Header("Content-Type"), "application/json");
    EXPECT_EQ(request.Header("X-LX-API-Key"), stub_.options().api_key);
  }

  DesktopStub stub_;
  SyncBinding binding_;
  SyncHttpClient client_{FastSettings()};
  string session_;  // a session the stand-in issued
};

TEST_F(ClientLoopbackTest, ExactBytesOfEveryRequestKind) {
  stub_.SetAdoption(Testing::AdoptionState::InventoryRequired, "ad-1");
  const V2HandshakeResult handshake = client_.V2Handshake(binding_, NewCancelFlag());
  const string session = handshake.session_id;
  ASSERT_FALSE(session.empty());
  EXPECT_TRUE(handshake.adoption_active);
  EXPECT_TRUE(handshake.inventory_required);
  EXPECT_EQ(handshake.adoption_id, "ad-1");
  EXPECT_EQ(binding_.base_url, stub_.BaseUrl());

  const RecordedRequest discovery = Only(DesktopRequestKind::Discovery);
  EXPECT_EQ(discovery.method, "GET");
  EXPECT_EQ(discovery.target, "/api/local-runtime/vectorworks-discovery/");
  EXPECT_EQ(discovery.body, "");
  EXPECT_EQ(discovery.Header("User-Agent"), "Kestrune-Sync/0.3.21");
  EXPECT_EQ(discovery.Header("Accept"), "application/json");
  EXPECT_FALSE(discovery.HasHeader("X-LX-API-Key"));
  EXPECT_FALSE(discovery.HasHeader("Content-Type"));

  ExpectV2Request(Only(DesktopRequestKind::Handshake), "sessions/handshake/",
                  R"({"client_id":"vw-client-GUID-1","document_id":"GUID-1",)"
                  R"("document_identity":"/Shows/Main \"A\".vwx","vw_version":"2025",)"
                  R"("plugin_version":"0.3.21","native_default_geometry":true,)"
                  R"("sync_protocol_version":2,"capabilities":{"apply_ack":true,"field_catalog":true}})");
  const string context =
      R"({"client_id":"vw-client-GUID-1","document_id":"GUID-1","session_id":")" + session + "\"";

  FixturePayload fixture;
  fixture.vectorworks_uid = "u1";
  fixture.kestrune_fixture_id = "k1";
  fixture.field_hash = "Channel=5;";
  fixture.fields = {{"Channel", "5"}};
  client_.V2StageRevisionAdoptionInventory(binding_, session, "ad-1", "42", {fixture});
  ExpectV2Request(Only(DesktopRequestKind::Inventory), "revision-adoptions/ad-1/inventory/",
                  context + R"(,"snapshot_hash":"42","objects":[{"vectorworks_uid":"u1",)"
                            R"("kestrune_fixture_id":"k1","field_hash":"Channel=5;",)"
                            R"("fields":{"Channel":"5"}}]})");
  stub_.SetAdoption(Testing::AdoptionState::None);

  client_.V2UpdateKnownFieldsCatalog(binding_, session, {"Channel", "", "Unit \"N\""});
  ExpectV2Request(Only(DesktopRequestKind::FieldCatalog), "fields/catalog/",
                  context + R"(,"vw_version":"2025","fields":["Channel","","Unit \"N\""]})");

  const V2ObserveResult observed = client_.V2Observe(binding_, session, "vw_timer_1", "timer",
                                                     "full", "42", {fixture}, {"u1"}, {"u1"});
  EXPECT_GE(observed.accepted_candidate_count, 1);
  ExpectV2Request(Only(DesktopRequestKind::Observation), "observations/",
                  context + R"(,"sync_run_id":"vw_timer_1","trigger":"timer",)"
                            R"("observation_type":"full","snapshot_hash":"42","objects":[)"
                            R"({"vectorworks_uid":"u1","kestrune_fixture_id":"k1",)"
                            R"("field_hash":"Channel=5;","fields":{"Channel":"5"}}],)"
                            R"("present_uids":["u1"],"locally_changed_uids":["u1"]})");

  (void)client_.V2CommitCandidates(binding_, session, "vw_timer_1", "timer");
  ExpectV2Request(Only(DesktopRequestKind::Commit), "candidates/commit/",
                  context + R"(,"sync_run_id":"vw_timer_1","trigger":"timer"})");

  stub_.SetApplyWaitLimit(milliseconds(10));
  (void)client_.V2WaitApply(binding_, session, "vw_apply_wait_1", "apply_wait", 5);
  ExpectV2Request(Only(DesktopRequestKind::ApplyWait), "apply/wait/",
                  context + R"(,"sync_run_id":"vw_apply_wait_1","trigger":"apply_wait",)"
                            R"("timeout_seconds":5})");

  const string instruction_id = stub_.QueueUpdateFields("u1", {{"Channel", "7"}});
  const V2PullApplyResult pulled = client_.V2PullApply(binding_, session, "vw_manual_1", "manual");
  ExpectV2Request(Only(DesktopRequestKind::ApplyPull), "apply/pull/",
                  context + R"(,"sync_run_id":"vw_manual_1","trigger":"manual","limit":8})");
  ASSERT_EQ(pulled.instructions.size(), 1u);
  EXPECT_EQ(pulled.instructions[0].instruction_id, instruction_id);
  EXPECT_EQ(pulled.instructions[0].fixture.values, (StringMap{{"Channel", "7"}}));

  // A payload stored under an earlier session goes out with the current one.
  ApplyResult applied;
  applied.rows.push_back(BuildApplyRowResult(pulled.instructions[0].fixture, "applied", "", {}, ""));
  applied.rows[0].instruction_id = instruction_id;
  const string stored = client_.BuildV2AckPayload(binding_, "session-old", "vw_manual_1",
                                                  "manual", pulled.instructions, applied);
  const V2AckResult acked = client_.SendV2Acknowledgement(binding_, stored, session);
  (void)acked;
  ExpectV2Request(Only(DesktopRequestKind::ApplyAck), "apply/ack/",
                  SpliceAcknowledgementSessionId(stored, session));
  EXPECT_NE(Only(DesktopRequestKind::ApplyAck).body.find("\"session_id\":\"" + session + "\""),
            string::npos);
  ASSERT_TRUE(stub_.AckFor(instruction_id).has_value());
  EXPECT_EQ(stub_.AckFor(instruction_id)->status, "applied");

  client_.V2Disconnect(binding_, "");
  ExpectV2Request(Only(DesktopRequestKind::Disconnect), "sessions/disconnect/",
                  R"({"client_id":"vw-client-GUID-1","document_id":"GUID-1","reason":"stopped"})");
}

TEST_F(ClientLoopbackTest, OutsideIdsArePercentEncodedInThePath) {
  DesktopStub::Options options;
  options.show_id = "show 1/../?x#y";
  DesktopStub odd(options);
  ASSERT_TRUE(odd.Start());
  odd.SetAdoption(Testing::AdoptionState::InventoryRequired, "../ad?1");
  SyncBinding binding = odd.MakeBinding();
  client_.V2StageRevisionAdoptionInventory(binding, "", "../ad?1", "h", {});
  const auto requests = odd.Requests(DesktopRequestKind::Inventory);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target,
            "/api/integrations/vectorworks/v2/shows/show%201%2F..%2F%3Fx%23y/"
            "revision-adoptions/..%2Fad%3F1/inventory/");
  EXPECT_EQ(requests[0].show_id, options.show_id);
  EXPECT_EQ(requests[0].adoption_id, "../ad?1");
  EXPECT_EQ(requests[0].status, 200);
  EXPECT_TRUE(odd.Violations().empty());
}

// One row of the failure table: how to send a request of a kind.
struct KindCase {
  DesktopRequestKind stub_kind;
  SyncRequestKind kind;
  std::function<void(const SyncHttpClient&, SyncBinding&, const string&)> send;
};

std::vector<KindCase> EveryKind() {
  FixturePayload fixture;
  fixture.vectorworks_uid = "u";
  return {
      {DesktopRequestKind::Handshake, SyncRequestKind::Handshake,
       [](const SyncHttpClient& c, SyncBinding& b, const string& s) { (void)s; (void)c.V2Handshake(b, nullptr); }},
      {DesktopRequestKind::Disconnect, SyncRequestKind::Disconnect,
       [](const SyncHttpClient& c, SyncBinding& b, const string& s) { (void)s; c.V2Disconnect(b, "reset"); }},
      {DesktopRequestKind::FieldCatalog, SyncRequestKind::FieldCatalog,
       [](const SyncHttpClient& c, SyncBinding& b, const string& s) { c.V2UpdateKnownFieldsCatalog(b, s, {"A"}); }},
      {DesktopRequestKind::Inventory, SyncRequestKind::Observation,
       [fixture](const SyncHttpClient& c, SyncBinding& b, const string& s) {
         c.V2StageRevisionAdoptionInventory(b, s, "ad-1", "h", {fixture});
       }},
      {DesktopRequestKind::Observation, SyncRequestKind::Observation,
       [fixture](const SyncHttpClient& c, SyncBinding& b, const string& s) {
         (void)c.V2Observe(b, s, "r", "timer", "delta", "h", {fixture}, {"u"}, {});
       }},
      {DesktopRequestKind::Commit, SyncRequestKind::Commit,
       [](const SyncHttpClient& c, SyncBinding& b, const string& s) { (void)c.V2CommitCandidates(b, s, "r", "t"); }},
      {DesktopRequestKind::ApplyWait, SyncRequestKind::ApplyWait,
       [](const SyncHttpClient& c, SyncBinding& b, const string& s) { (void)c.V2WaitApply(b, s, "r", "apply_wait", 1); }},
      {DesktopRequestKind::ApplyPull, SyncRequestKind::ApplyPull,
       [](const SyncHttpClient& c, SyncBinding& b, const string& s) { (void)c.V2PullApply(b, s, "r", "t"); }},
      {DesktopRequestKind::ApplyAck, SyncRequestKind::ApplyAck,
       [](const SyncHttpClient& c, SyncBinding& b, const string& s) {
         const string payload = c.BuildV2AckPayload(b, "old", "r", "apply_ack", {}, {});
         (void)c.SendV2Acknowledgement(b, payload, s);
       }},
  };
}

string FailureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const UserFacingSyncError& error) {
    return error.what();
  }
  return "(no failure)";
}

TEST_F(ClientLoopbackTest, FailureSentenceByKindAndStatus) {
  stub_.SetAdoption(Testing::AdoptionState::InventoryRequired, "ad-1");
  const std::vector<int> statuses = {101, 204, 299, 302, 304, 399, 400, 401, 403,
                                     404, 409, 426, 499, 500, 503, 599};
  for (const KindCase& kind : EveryKind()) {
    for (const int status : statuses) {
      stub_.ClearFaults();
      stub_.InjectFault(kind.stub_kind, Fault::Status(status, R"({"detail":"x"})").Times(1));
      SyncBinding binding = binding_;
      const string got = FailureOf([&] { kind.send(client_, binding, session_); });
      const string expected = status >= 200 && status < 300
                                  ? "(no failure)"
                                  : DescribeHttpFailure(kind.kind, status);
      EXPECT_EQ(got, expected) << Testing::DesktopRequestKindName(kind.stub_kind) << " "
                               << status;
    }
  }
}

// The one success rule behind every request kind: 2xx only. An interim
// answer and a transfer that carried no status at all were not delivered.
TEST(DeliveredStatusTest, OnlyTwoHundredsAreDelivered) {
  for (int value = 0; value <= 8; ++value) {
    const auto kind = static_cast<SyncRequestKind>(value);
    for (const int status : {0, 1, 100, 101, 199, 300, 399, 400, 600}) {
      EXPECT_EQ(FailureOf([&] { RequireDeliveredStatus(kind, status); }),
                DescribeHttpFailure(kind, static_cast<std::uint32_t>(status)))
          << value << " " << status;
    }
    for (const int status : {200, 204, 299}) {
      EXPECT_EQ(FailureOf([&] { RequireDeliveredStatus(kind, status); }), "(no failure)")
          << value << " " << status;
    }
  }
}

TEST(DescribeHttpFailureTest, SentenceTable) {
  struct Case {
    SyncRequestKind kind;
    std::uint32_t status;
    const char* sentence;
  };
  const auto k = [](int value) { return static_cast<SyncRequestKind>(value); };
  const std::vector<Case> cases = {
      {k(0), 401, "The API key was rejected. Reconnect this document in Kestrune."},
      {k(7), 403, "The API key was rejected. Reconnect this document in Kestrune."},
      {k(0), 404, "The linked show is no longer available."},
      {k(4), 404, "Could not save the Vectorworks changes."},
      {k(3), 426, "Update the Vectorworks plugin before syncing."},
      {k(0), 426, "Update the Vectorworks plugin before syncing."},
      {k(6), 500, "The sync service is temporarily unavailable."},
      {k(0), 599, "The sync service is temporarily unavailable."},
      {k(2), 4000000000u, "The sync service is temporarily unavailable."},
      {k(0), 400, "Could not start synchronization."},
      {k(1), 404, "Could not close the sync session."},
      {k(2), 400, "Could not update the Vectorworks field list."},
      {k(3), 404, "Could not send the Vectorworks changes."},
      {k(4), 409, "Could not save the Vectorworks changes."},
      {k(5), 499, "Could not check for shared show changes."},
      {k(6), 404, "Could not download shared show changes."},
      {k(7), 400, "Could not confirm the applied changes."},
      {k(5), 302, "Could not check for shared show changes."},
      {k(6), 0, "Could not download shared show changes."},
      {k(8), 400, "Could not complete synchronization."},
      {k(-1), 404, "Could not complete synchronization."},
      {k(8), 401, "The API key was rejected. Reconnect this document in Kestrune."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DescribeHttpFailure(c.kind, c.status), c.sentence)
        << static_cast<int>(c.kind) << " " << c.status;
  }
}

TEST_F(ClientLoopbackTest, TransportFailures) {
  SyncBinding refused = binding_;
  const DeadPort dead;
  refused.base_url = "http://127.0.0.1:" + std::to_string(dead.port());
  EXPECT_EQ(FailureOf([&] { (void)client_.V2CommitCandidates(refused, session_, "r", "t"); }),
            "Could not connect to the sync service.");

  // The answer comes a minute late; the client gives up after a second.
  SyncClientSettings short_limit = FastSettings();
  short_limit.total_timeout_ms = 1000;
  stub_.InjectFault(DesktopRequestKind::Observation, Fault::Delay(milliseconds(60000)).Times(1));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(FailureOf([&] {
              (void)SyncHttpClient(short_limit)
                  .V2Observe(binding_, session_, "r", "t", "delta", "h", {}, {}, {});
            }),
            "The connection timed out.");
  EXPECT_LT(std::chrono::steady_clock::now() - started, milliseconds(6000));
  stub_.ClearFaults();

  GarbageServer garbage;
  SyncBinding garbled = binding_;
  garbled.base_url = "http://127.0.0.1:" + std::to_string(garbage.port());
  EXPECT_EQ(FailureOf([&] { (void)client_.V2PullApply(garbled, session_, "r", "t"); }),
            "Could not complete the network request.");

  stub_.InjectFault(DesktopRequestKind::ApplyPull, Fault::CloseConnection().Times(1));
  EXPECT_EQ(FailureOf([&] { (void)client_.V2PullApply(binding_, session_, "r", "t"); }),
            "Could not complete the network request.");
  stub_.InjectFault(DesktopRequestKind::ApplyPull, Fault::Truncated(10).Times(1));
  EXPECT_EQ(FailureOf([&] { (void)client_.V2PullApply(binding_, session_, "r", "t"); }),
            "Could not complete the network request.");
  // A malformed but complete answer is no failure: its members keep defaults.
  stub_.InjectFault(DesktopRequestKind::ApplyPull,
                    Fault::Body(R"({"instructions":[{"instruction_id":"i")").Times(1));
  const V2PullApplyResult partial = client_.V2PullApply(binding_, session_, "r", "t");
  EXPECT_TRUE(partial.instructions.empty());
}

TEST_F(ClientLoopbackTest, OnlyHttpAndHttpsAreSpoken) {
  // A file where a file URL would find it, so that reading it would succeed.
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("lxsync-client-" + std::to_string(::getpid()));
  const std::filesystem::path target =
      root / "api/integrations/vectorworks/v2/shows" / stub_.options().show_id / "candidates/commit";
  std::filesystem::create_directories(target.parent_path());
  std::ofstream(target) << R"({"candidate_count":1})";
  for (const string& base : {"file://" + root.string(),
                            "ftp://127.0.0.1:" + std::to_string(stub_.Port()),
                            "gopher://127.0.0.1:" + std::to_string(stub_.Port())}) {
    SyncBinding binding = binding_;
    binding.base_url = base;
    EXPECT_EQ(FailureOf([&] { (void)client_.V2CommitCandidates(binding, session_, "r", "t"); }),
              "Could not prepare a network request.")
        << base;
  }
  // A redirect is not followed, whatever it points at.
  stub_.InjectFault(DesktopRequestKind::Commit,
                    Fault::Status(302, "").Times(1));
  EXPECT_EQ(FailureOf([&] { (void)client_.V2CommitCandidates(binding_, session_, "r", "t"); }),
            "Could not save the Vectorworks changes.");
  EXPECT_EQ(stub_.RequestCount(DesktopRequestKind::Any), 1u);
  std::filesystem::remove_all(root);
}

TEST_F(ClientLoopbackTest, ApiKeyWithControlByteSendsNothing) {
  for (const string& key : {string("key\r\nX-Evil: 1"), string("key\n"), string("k\0y", 3),
                           string("key\x7f")}) {
    SyncBinding binding = binding_;
    binding.api_key = key;
    EXPECT_EQ(FailureOf([&] { (void)client_.V2Handshake(binding, NewCancelFlag()); }),
              "Could not prepare a network request.");
    EXPECT_EQ(FailureOf([&] { client_.V2Disconnect(binding, "stopped"); }),
              "Could not prepare a network request.");
    EXPECT_EQ(FailureOf([&] { (void)client_.V2PullApply(binding, session_, "r", "t"); }),
              "Could not prepare a network request.");
  }
  EXPECT_EQ(stub_.RequestCount(DesktopRequestKind::Any), 0u);
}

// The base URLs and API keys that no request can ever be made with, and
// forms that are used as they are.
struct ConnectionCase {
  string base_url;
  string api_key;
  bool sendable;
};

std::vector<ConnectionCase> ConnectionTable(const string& port) {
  const string base = "http://127.0.0.1:" + port;
  std::vector<ConnectionCase> cases = {
      // Schemes other than http and https, or none at all.
      {"ftp://127.0.0.1:" + port, "k", false},
      {"file:///tmp/show", "k", false},
      {"gopher://127.0.0.1:" + port, "k", false},
      {"127.0.0.1:" + port, "k", false},
      {"http:/127.0.0.1:" + port, "k", false},
      {"", "k", false},
      // No host.
      {"http://", "k", false},
      {"http:///api", "k", false},
      {"https://:" + port, "k", false},
      // User information, a query or a fragment, anywhere.
      {"http://a@127.0.0.1:" + port + "/", "k", false},
      {"http://a@127.0.0.1:" + port, "k", false},
      {base + "@127.0.0.1:" + port, "k", false},
      {base + "/@", "k", false},
      {base + "/#", "k", false},
      {base + "/?", "k", false},
      {base + "?x=1", "k", false},
      {base + "#top", "k", false},
      {base + "/?/", "k", false},
      // A space or a control byte, anywhere.
      {" " + base, "k", false},
      {base + " ", "k", false},
      {base + "/a b", "k", false},
      {base + "\n", "k", false},
      {base + "\r\n", "k", false},
      {base + string(1, '\0'), "k", false},
      {base + "\x1b", "k", false},
      {base + "\x7f", "k", false},
      {"http://127.0.0.1:" + port + "\t", "k", false},
      // A port outside 1 to 65535, or not a number.
      {"http://127.0.0.1:0", "k", false},
      {"http://127.0.0.1:00000", "k", false},
      {"http://127.0.0.1:65536", "k", false},
      {"http://127.0.0.1:70000/api", "k", false},
      {"http://127.0.0.1:99999999999999999999", "k", false},
      {"http://127.0.0.1:-1", "k", false},
      {"http://127.0.0.1:+80", "k", false},
      {"http://127.0.0.1:80a", "k", false},
      {"http://127.0.0.1:", "k", false},
      {"http://127.0.0.1:/api", "k", false},
      {"http://127.0.0.1:80:81", "k", false},
      {"http://[::1]:0", "k", false},
      {"http://[::1", "k", false},
      {"http://[]:80", "k", false},
      // Hosts that libcurl's own reading of a URL refuses: an IPv6 address
      // that is none, an encoded byte that decodes to one a host cannot hold
      // (here the colon before the port), a name that cannot be written in
      // ASCII form.
      {"http://[zz]:" + port, "k", false},
      {"http://127.0.0.1%3a" + port, "k", false},
      {"http://local%2fhost:" + port, "k", false},
      {string("http://ex") + '\xff' + "ample:" + port, "k", false},
      // An API key holding a control byte: it would end the header line.
      {base, "key\r\nX-Evil: 1", false},
      {base, "key\n", false},
      {base, string("k\0y", 3), false},
      {base, "key\x1b", false},
      {base, "key\x7f", false},
      // White space at either end of an API key: HTTP drops it from a header
      // value, so no service could ever match the key.
      {base, " key", false},
      {base, "key ", false},
      {base, "\tkey", false},
      {base, "key\t", false},
      {base, " ", false},
      // Usable forms.
      {base, "k", true},
      {base + "/", "k", true},
      {base + "/kestrune/sync", "k", true},
      {"https://127.0.0.1:" + port, "k", true},
      {"http://localhost:" + port, "k", true},
      {"https://localhost:" + port + "/base/", "k", true},
      {"http://127.0.0.1:1", "k", true},
      {"http://127.0.0.1:65535", "k", true},
      {"http://127.0.0.1:08080", "k", true},
      {"HTTP://127.0.0.1:" + port, "k", true},
      {"Https://sync.example", "k", true},
      {"http://sync.example", "k", true},
      {"https://sync.example/kestrune", "k", true},
      {"http://[::1]:" + port, "k", true},
      {"http://[::1]", "k", true},
      {base, "", true},
      {base, "key with spaces and \xc3\xa9", true},
      {"http://LOCALHOST:" + port, "k", true},
      {"http://sync.localhost:" + port, "k", true},
      {"http://127.1:" + port, "k", true},
      {"http://[0:0::1]:" + port, "k", true},
      {"http://sync-1.example_x", "k", true},
  };
  // A host holding a byte that libcurl refuses in a host name.
  for (const char c : string("*<>{}\"\\,;=()!$^+&'`[]")) {
    cases.push_back({"http://local" + string(1, c) + "host:" + port, "k", false});
  }
  return cases;
}

TEST(SendableConnectionTest, RefusedAndAcceptedForms) {
  for (const ConnectionCase& c : ConnectionTable("51003")) {
    EXPECT_EQ(IsSendableConnection(c.base_url, c.api_key), c.sendable)
        << ::testing::PrintToString(c.base_url) << " " << ::testing::PrintToString(c.api_key);
  }
}

// A refused base URL or key makes no request of any kind, discovery
// included: a query or fragment would move every path behind it, user
// information would be sent as credentials and may hide another host, and a
// port out of range would still reach the network.
TEST_F(ClientLoopbackTest, UnusableConnectionSendsNothing) {
  for (const ConnectionCase& c : ConnectionTable(std::to_string(stub_.Port()))) {
    // Without a base URL the binding is incomplete, which some requests
    // report in a sentence of their own.
    if (c.sendable || c.base_url.empty()) continue;
    for (const KindCase& kind : EveryKind()) {
      SyncBinding binding = binding_;
      binding.base_url = c.base_url;
      binding.api_key = c.api_key;
      EXPECT_EQ(FailureOf([&] { kind.send(client_, binding, session_); }),
                "Could not prepare a network request.")
          << ::testing::PrintToString(c.base_url) << " " << ::testing::PrintToString(c.api_key)
          << " " << Testing::DesktopRequestKindName(kind.stub_kind);
    }
  }
  // The transport itself refuses them too, whoever builds the URL.
  for (const string& url :
       {string("http://127.0.0.1:0/api/local-runtime/vectorworks-discovery/"),
        string("http://127.0.0.1:65536/api/local-runtime/vectorworks-discovery/")}) {
    EXPECT_EQ(FailureOf([&] { (void)SyncHttpClient::PerformHttpRequest("GET", url, "", ""); }),
              "Could not prepare a network request.")
        << url;
  }
  EXPECT_EQ(stub_.RequestCount(DesktopRequestKind::Any), 0u);
}

// A JSON answer of exactly `size` bytes.
string AnswerOfSize(std::size_t size) { return R"({"x":")" + string(size - 8, 'a') + R"("})"; }

// An answer body over the limit ends the transfer as a failed request of its
// kind; one of exactly the limit is read.
TEST_F(ClientLoopbackTest, AnswerOverTheLimitFailsWithTheKindsSentence) {
  constexpr std::size_t kLimit = 4096;
  SyncClientSettings settings = FastSettings();
  settings.max_answer_bytes = kLimit;
  const SyncHttpClient limited(settings);
  for (const KindCase& kind : EveryKind()) {
    const string name = Testing::DesktopRequestKindName(kind.stub_kind);
    stub_.ClearFaults();
    stub_.InjectFault(kind.stub_kind, Fault::Body(AnswerOfSize(kLimit)).Times(1));
    SyncBinding binding = binding_;
    EXPECT_EQ(FailureOf([&] { kind.send(limited, binding, session_); }), "(no failure)") << name;
    stub_.InjectFault(kind.stub_kind, Fault::Body(AnswerOfSize(kLimit + 1)).Times(1));
    binding = binding_;
    EXPECT_EQ(FailureOf([&] { kind.send(limited, binding, session_); }),
              DescribeRequestFailure(kind.kind))
        << name;
  }
  stub_.ClearFaults();

  // An answer that announces no length is stopped as it arrives.
  for (const std::size_t size : {kLimit, kLimit + 1}) {
    RawAnswerServer server(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
        "Connection: close\r\n\r\n" +
        AnswerOfSize(size));
    SyncBinding binding = binding_;
    binding.base_url = server.BaseUrl();
    EXPECT_EQ(FailureOf([&] { (void)limited.V2PullApply(binding, session_, "r", "t"); }),
              size == kLimit ? "(no failure)" : "Could not download shared show changes.")
        << size;
  }

  // The production limit: 64 MiB, one byte more fails.
  EXPECT_EQ(SyncClientSettings().max_answer_bytes, 64 * 1024 * 1024);
  stub_.InjectFault(DesktopRequestKind::ApplyPull,
                    Fault::Body(AnswerOfSize(64 * 1024 * 1024 + 1)).Times(1));
  EXPECT_EQ(FailureOf([&] { (void)client_.V2PullApply(binding_, session_, "r", "t"); }),
            "Could not download shared show changes.");
}

TEST_F(ClientLoopbackTest, PerformHttpRequestReturnsAnyStatusWithTrimmedBody) {
  stub_.InjectFault(DesktopRequestKind::Commit, Fault::Status(500, "  \n{\"a\": 1}\t\r\n").Times(1));
  const HttpResponse response = SyncHttpClient::PerformHttpRequest(
      "POST", SyncHttpClient::BuildV2Url(binding_, "candidates/commit/"), binding_.api_key,
      R"({"client_id":"vw-client","document_id":"vw-client","sync_run_id":"r","trigger":"t"})",
      1000, 3000);
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, "{\"a\": 1}");

  // Without a key and a body: neither header, and the method as given.
  const HttpResponse discovery = SyncHttpClient::PerformHttpRequest(
      "GET", stub_.BaseUrl() + "/api/local-runtime/vectorworks-discovery/", "", "");
  EXPECT_EQ(discovery.status, 200);
  const RecordedRequest sent = stub_.Requests(DesktopRequestKind::Discovery).back();
  EXPECT_FALSE(sent.HasHeader("X-LX-API-Key"));
  EXPECT_FALSE(sent.HasHeader("Content-Type"));
}

// A request to this computer never goes through a proxy, whatever the case
// of its scheme and host and however this computer is written (the loopback
// and the unspecified addresses, in any form, and names with a trailing dot):
// the proxy would see the API key, and cannot reach the desktop application.
// Every other host keeps the proxy that the environment names, for plain HTTP
// or for every scheme.
TEST(TransportProxyTest, LoopbackHostsBypassTheProxyOtherHostsDoNot) {
  const string answer =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
      "Connection: close\r\n\r\n{}";
  // Where a request can arrive: the proxy, or a server on a loopback address.
  std::map<string, std::unique_ptr<RawAnswerServer>> servers;
  servers["proxy"] = std::make_unique<RawAnswerServer>(
      "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  for (const char* address : {"127.0.0.1", "127.0.0.2", "::1"}) {
    servers[address] = std::make_unique<RawAnswerServer>(answer, address);
  }
  for (const auto& [name, server] : servers) ASSERT_NE(server->port(), 0) << name;
  const auto port = [&](const char* name) { return std::to_string(servers[name]->port()); };
  const string proxy_url = "http://127.0.0.1:" + port("proxy");
  const ScopedEnv no_proxy("no_proxy", "");
  const ScopedEnv no_proxy_upper("NO_PROXY", "");

  const string p1 = port("127.0.0.1");
  const string p2 = port("127.0.0.2");
  const string p6 = port("::1");
  struct Case {
    string base_url;
    string reaches;  // the server that receives the request
    // A name with a trailing dot is looked up by the system's resolver, which
    // may not know it: the request then reaches nothing at all.
    bool if_resolved = false;
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + p1, "127.0.0.1"},
      {"HTTP://127.0.0.1:" + p1, "127.0.0.1"},
      {"http://127.1:" + p1, "127.0.0.1"},
      {"http://2130706433:" + p1, "127.0.0.1"},
      {"http://0x7f000001:" + p1, "127.0.0.1"},
      {"http://127.0.0.2:" + p2, "127.0.0.2"},
      {"http://localhost:" + p1, "127.0.0.1"},
      {"http://LocalHost:" + p1 + "/", "127.0.0.1"},
      {"Http://LOCALHOST:" + p1, "127.0.0.1"},
      {"http://sync.localhost:" + p1, "127.0.0.1"},
      {"http://.localhost:" + p1, "127.0.0.1"},
      {"https://localhost:" + p1, "127.0.0.1"},
      {"http://[::1]:" + p6, "::1"},
      {"http://[0:0::1]:" + p6, "::1"},
      {"http://[0:0:0:0:0:0:0:1]:" + p6, "::1"},
      {"HTTP://[::1]:" + p6, "::1"},
      {"http://[::FFFF:127.0.0.1]:" + p1, "127.0.0.1"},
      // The unspecified addresses, which a connection takes for this computer.
      {"http://0.0.0.0:" + p1, "127.0.0.1"},
      {"http://0:" + p1, "127.0.0.1"},
      {"http://[::]:" + p6, "::1"},
      {"http://[::ffff:0.0.0.0]:" + p1, "127.0.0.1"},
      // Names of this computer with the root's trailing dot.
      {"http://localhost.:" + p1, "127.0.0.1", true},
      {"http://LOCALHOST.:" + p1, "127.0.0.1", true},
      {"http://sub.localhost.:" + p1, "127.0.0.1", true},
      {"http://localhost..:" + p1, "127.0.0.1", true},
      {"http://127.0.0.1.:" + p1, "127.0.0.1", true},
      {"http://127.1.:" + p1, "127.0.0.1", true},
      // Names that merely begin like this computer's, and other hosts.
      {"http://localhost.example:" + p1, "proxy"},
      {"http://127.0.0.1.example:" + p1, "proxy"},
      {"http://sync.example:8080", "proxy"},
      {"https://sync.example", "proxy"},
  };
  for (const char* variable : {"http_proxy", "all_proxy"}) {
    const bool all = string(variable) == "all_proxy";
    const ScopedEnv http_proxy("http_proxy", all ? "" : proxy_url);
    const ScopedEnv https_proxy("https_proxy", all ? "" : proxy_url);
    const ScopedEnv all_proxy("all_proxy", all ? proxy_url : "");
    for (const Case& c : cases) {
      SCOPED_TRACE(string(variable) + " " + c.base_url);
      std::map<string, std::size_t> before;
      for (const auto& [name, server] : servers) before[name] = server->Received().size();
      string failure;
      try {
        (void)SyncHttpClient::PerformHttpRequest("GET", c.base_url + "/api/probe/", "key-secret",
                                                 "", 10000, 30000);
      } catch (const UserFacingSyncError& error) {
        // A TLS request to a plain server, the proxy's refusal, or a name
        // that is not found.
        failure = error.what();
      }
      for (const auto& [name, server] : servers) {
        const std::vector<string> received = server->Received();
        const std::size_t arrived = received.size() - before[name];
        if (name == c.reaches && c.if_resolved && arrived == 0) {
          EXPECT_EQ(failure, "The server could not be found.") << name;
        } else {
          EXPECT_EQ(arrived, name == c.reaches ? 1u : 0u) << name;
        }
        if (name == "proxy" && c.reaches == "proxy" && arrived > 0) {
          // What the proxy is for: it is asked for the other host.
          const bool secure = c.base_url.compare(0, 8, "https://") == 0;
          EXPECT_EQ(received.back().compare(0, secure ? 8 : 4, secure ? "CONNECT " : "GET "), 0)
              << received.back();
        }
      }
    }
  }
}

TEST_F(ClientLoopbackTest, HandshakeWithoutLoopbackPortSkipsDiscovery) {
  SyncBinding by_name = binding_;
  by_name.base_url = "http://localhost:" + std::to_string(stub_.Port());
  const V2HandshakeResult result = client_.V2Handshake(by_name, NewCancelFlag());
  EXPECT_FALSE(result.session_id.empty());
  EXPECT_EQ(by_name.base_url, "http://localhost:" + std::to_string(stub_.Port()));
  EXPECT_EQ(stub_.RequestCount(DesktopRequestKind::Discovery), 0u);
  EXPECT_EQ(stub_.RequestCount(DesktopRequestKind::Handshake), 1u);
}

TEST_F(ClientLoopbackTest, HandshakeTrailingSlashesAndDisconnectPreconditions) {
  binding_.base_url += "//";
  (void)client_.V2Handshake(binding_, NewCancelFlag());
  EXPECT_EQ(binding_.base_url, stub_.BaseUrl());

  SyncBinding incomplete = binding_;
  incomplete.api_key.clear();
  client_.V2Disconnect(incomplete, "stopped");
  EXPECT_EQ(FailureOf([&] { client_.V2UpdateKnownFieldsCatalog(incomplete, session_, {}); }),
            "The sync setup is incomplete.");
  EXPECT_EQ(FailureOf([&] {
              client_.V2StageRevisionAdoptionInventory(binding_, session_, "", "h", {});
            }),
            "The revision adoption session is missing.");
  EXPECT_EQ(stub_.RequestCount(DesktopRequestKind::Disconnect), 0u);
  EXPECT_EQ(stub_.RequestCount(DesktopRequestKind::FieldCatalog), 0u);
  EXPECT_EQ(stub_.RequestCount(DesktopRequestKind::Inventory), 0u);
}

TEST_F(ClientLoopbackTest, CancelledBeforeHandshakeSendsNothing) {
  auto flag = NewCancelFlag();
  flag->store(true);
  EXPECT_EQ(FailureOf([&] { (void)client_.V2Handshake(binding_, flag); }),
            "The request was canceled.");
  EXPECT_FALSE(SyncHttpClient::DiscoverLocalBaseUrl(binding_.base_url, flag).has_value());
  EXPECT_EQ(stub_.RequestCount(DesktopRequestKind::Any), 0u);
}

TEST_F(ClientLoopbackTest, CancelledWhileTheHandshakeIsUnderWay) {
  stub_.InjectFault(DesktopRequestKind::Handshake, Fault::Hold());
  auto flag = NewCancelFlag();
  std::thread canceller([&] {
    if (stub_.WaitForHeld(1, kWait)) flag->store(true);
    stub_.ReleaseHeld();
  });
  // The answer is a success, but the run was cancelled meanwhile.
  EXPECT_EQ(FailureOf([&] { (void)client_.V2Handshake(binding_, flag); }),
            "The request was canceled.");
  canceller.join();
  ASSERT_TRUE(stub_.WaitForAnswered(DesktopRequestKind::Handshake, 1, kWait));
  EXPECT_EQ(stub_.Requests(DesktopRequestKind::Handshake).back().status, 200);
}

TEST_F(ClientLoopbackTest, DesktopAppGoneIsReported) {
  const DeadPort dead;
  binding_.base_url = "http://127.0.0.1:" + std::to_string(dead.port());
  EXPECT_EQ(FailureOf([&] { (void)client_.V2Handshake(binding_, NewCancelFlag()); }),
            "The desktop app was not found. Start Kestrune and try again.");
}

// Decoys on the scanned ports in front of the desktop application.
class DiscoveryDecoyTest : public ::testing::Test {
 protected:
  static constexpr int kPorts = 8;

  void SetUp() override {
    for (int attempt = 0; attempt < 5 && !started_; ++attempt) started_ = StartAll();
    ASSERT_TRUE(started_) << "no block of free loopback ports";
  }

  bool StartAll() {
    stubs_.clear();
    base_ = ReservePortBlock(kPorts);
    if (base_ == 0) return false;
    nowhere_ = std::make_unique<DeadPort>(base_ + 4);
    if (nowhere_->port() == 0) return false;
    // base+0 wrong service, base+1 names another port, base+2 answers 404,
    // base+3 hangs, base+4 listens nowhere, base+5 is the desktop app,
    // base+6 a second desktop app that must never be asked.
    for (const int offset : {0, 1, 2, 3, 5, 6}) {
      auto stub = StartStubOnPort(base_ + offset);
      if (!stub) return false;
      stubs_[offset] = std::move(stub);
    }
    using Kind = DesktopRequestKind;
    stubs_[0]->InjectFault(Kind::Discovery,
                           Fault::Body(R"({"service":"something-else","discovery_version":1,)"
                                       R"("sync_protocol_version":2,"port":)" +
                                       std::to_string(base_) + "}"));
    stubs_[1]->InjectFault(Kind::Discovery,
                           Fault::Body(R"({"service":"kestrune-vectorworks-discovery",)"
                                       R"("discovery_version":1,"sync_protocol_version":2,"port":)" +
                                       std::to_string(base_ + 5) + "}"));
    stubs_[2]->InjectFault(Kind::Discovery, Fault::Status(404));
    stubs_[3]->InjectFault(Kind::Discovery, Fault::Hold());
    dead_stored_ = std::make_unique<DeadPort>();
    dead_stored_port_ = dead_stored_->port();
    return dead_stored_port_ != 0;
  }

  void TearDown() override {
    for (auto& [offset, stub] : stubs_) {
      stub->ReleaseHeld();
      EXPECT_TRUE(stub->Violations().empty()) << offset;
    }
  }

  // The hanging decoy costs the whole discovery limit; the long probe wait
  // costs nothing (a loopback port accepts or refuses at once) but keeps a
  // listening port from being skipped when the probe loses its turn.
  SyncClientSettings Settings() const {
    SyncClientSettings settings = FastSettings();
    settings.discovery_connect_timeout_ms = 3000;
    settings.discovery_total_timeout_ms = 3000;
    settings.probe_wait_ms = 10000;
    settings.discovery_first_port = base_;
    settings.discovery_end_port = base_ + kPorts;
    return settings;
  }

  std::map<int, std::unique_ptr<DesktopStub>> stubs_;
  std::unique_ptr<DeadPort> nowhere_;      // base+4
  std::unique_ptr<DeadPort> dead_stored_;  // the stored port, outside the block
  int base_ = 0;
  int dead_stored_port_ = 0;
  bool started_ = false;
};

TEST_F(DiscoveryDecoyTest, FindsTheDesktopAppBehindDecoysAndPostsThere) {
  SyncBinding binding = stubs_[5]->MakeBinding();
  binding.base_url = "http://127.0.0.1:" + std::to_string(dead_stored_port_) + "/";
  const V2HandshakeResult result = SyncHttpClient(Settings()).V2Handshake(binding, NewCancelFlag());
  EXPECT_FALSE(result.session_id.empty());
  EXPECT_EQ(binding.base_url, "http://127.0.0.1:" + std::to_string(base_ + 5));

  for (const int offset : {0, 1, 2, 3, 5}) {
    EXPECT_EQ(stubs_[offset]->RequestCount(DesktopRequestKind::Discovery), 1u) << offset;
  }
  for (const int offset : {0, 1, 2, 3, 6}) {
    EXPECT_EQ(stubs_[offset]->RequestCount(DesktopRequestKind::Handshake), 0u) << offset;
  }
  EXPECT_EQ(stubs_[6]->RequestCount(DesktopRequestKind::Any), 0u);
  EXPECT_EQ(stubs_[5]->RequestCount(DesktopRequestKind::Handshake), 1u);
}

TEST_F(DiscoveryDecoyTest, StoredPortIsAskedFirst) {
  SyncBinding binding = stubs_[6]->MakeBinding();
  EXPECT_EQ(SyncHttpClient::DiscoverLocalBaseUrl(binding.base_url, nullptr, Settings()),
            stubs_[6]->BaseUrl());
  for (const int offset : {0, 1, 2, 3, 5}) {
    EXPECT_EQ(stubs_[offset]->RequestCount(DesktopRequestKind::Any), 0u) << offset;
  }
}

TEST_F(DiscoveryDecoyTest, CancelDuringDiscoveryStopsAfterTheCurrentCandidate) {
  SyncBinding binding = stubs_[5]->MakeBinding();
  binding.base_url = "http://127.0.0.1:" + std::to_string(dead_stored_port_);
  auto flag = NewCancelFlag();
  std::thread canceller([&] {
    if (stubs_[3]->WaitForHeld(1, kWait)) flag->store(true);
  });
  EXPECT_EQ(FailureOf([&] { (void)SyncHttpClient(Settings()).V2Handshake(binding, flag); }),
            "The request was canceled.");
  canceller.join();
  EXPECT_EQ(stubs_[5]->RequestCount(DesktopRequestKind::Any), 0u);
}

TEST(DiscoveryTest, LoopbackPortRules) {
  using D = LocalEndpointDiscovery;
  EXPECT_EQ(D::DesktopLoopbackPort("http://127.0.0.1:51003"), 51003);
  EXPECT_EQ(D::DesktopLoopbackPort(" \thttp://127.0.0.1:51003///\n"), 51003);
  EXPECT_EQ(D::DesktopLoopbackPort("http://127.0.0.1:1024"), 1024);
  EXPECT_EQ(D::DesktopLoopbackPort("http://127.0.0.1:65535"), 65535);
  for (const char* url : {"http://127.0.0.1:51003/api", "http://localhost:51003",
                          "http://127.0.0.1:80", "http://127.0.0.1:70000", "http://127.0.0.1:",
                          "HTTP://127.0.0.1:51003", "https://127.0.0.1:51003",
                          "http://127.0.0.1:+5100", "http://127.0.0.1:99999999999", ""}) {
    EXPECT_EQ(D::DesktopLoopbackPort(url), std::nullopt) << url;
  }
}

TEST(DiscoveryTest, CandidateOrder) {
  using D = LocalEndpointDiscovery;
  const auto inside = D::CandidateOrigins("http://127.0.0.1:51003");
  ASSERT_EQ(inside.size(), 512u);
  EXPECT_EQ(inside[0], (D::Candidate{51003, "http://127.0.0.1:51003"}));
  EXPECT_EQ(inside[1].first, 51000);
  EXPECT_EQ(inside[3].first, 51002);
  EXPECT_EQ(inside[4].first, 51004);
  EXPECT_EQ(inside.back(), (D::Candidate{51511, "http://127.0.0.1:51511"}));
  const auto outside = D::CandidateOrigins("http://127.0.0.1:8080");
  ASSERT_EQ(outside.size(), 513u);
  EXPECT_EQ(outside[0].first, 8080);
  EXPECT_EQ(outside[1].first, 51000);
  EXPECT_TRUE(D::CandidateOrigins("http://localhost:8080").empty());
  EXPECT_FALSE(SyncHttpClient::DiscoverLocalBaseUrl("http://localhost:8080", nullptr));

  // A scanned range reaching past the ports that exist gives only those that
  // do, so that no origin is longer than the longest one.
  SyncClientSettings wide;
  wide.discovery_first_port = -2;
  wide.discovery_end_port = 2;
  EXPECT_EQ(
      D::CandidateOrigins("http://127.0.0.1:8080", wide),
      (std::vector<D::Candidate>{{8080, "http://127.0.0.1:8080"}, {1, "http://127.0.0.1:1"}}));
  wide.discovery_first_port = 65534;
  wide.discovery_end_port = 100000;
  EXPECT_EQ(D::CandidateOrigins("http://127.0.0.1:8080", wide),
            (std::vector<D::Candidate>{{8080, "http://127.0.0.1:8080"},
                                       {65534, "http://127.0.0.1:65534"},
                                       {65535, std::string(D::kLongestOrigin)}}));
  EXPECT_EQ(D::LongestBaseUrlAfterDiscovery("http://127.0.0.1:8080"), D::kLongestOrigin);
  EXPECT_EQ(D::LongestBaseUrlAfterDiscovery("http://127.0.0.1:08080///"),
            "http://127.0.0.1:08080///");
  EXPECT_EQ(D::LongestBaseUrlAfterDiscovery("http://localhost:8080"), "http://localhost:8080");
}

TEST(DiscoveryTest, ProbeWaitIsRoundedUpToWholeMilliseconds) {
  using std::chrono::microseconds;
  using std::chrono::nanoseconds;
  struct Case {
    std::chrono::steady_clock::duration left;
    int expected;
  };
  const std::vector<Case> cases = {
      {milliseconds(2), 2},        {microseconds(1999), 2}, {microseconds(1001), 2},
      {milliseconds(1), 1},        {nanoseconds(1), 1},     {nanoseconds(0), 0},
      {microseconds(-500), 0},     {milliseconds(-3), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LocalEndpointDiscovery::RemainingProbeWaitMs(c.left), c.expected)
        << std::chrono::duration_cast<nanoseconds>(c.left).count() << " ns";
  }
}

TEST(DiscoveryTest, AcceptanceOfAnAnswer) {
  const auto answer = [](int status, const string& body) { return HttpResponse{status, body}; };
  const string good = R"({"service":"kestrune-vectorworks-discovery","discovery_version":1,)"
                      R"("sync_protocol_version":2,"port":51007})";
  using D = LocalEndpointDiscovery;
  EXPECT_TRUE(D::IsDiscoveryAnswer(answer(200, good), 51007));
  EXPECT_FALSE(D::IsDiscoveryAnswer(answer(200, good), 51008));
  EXPECT_FALSE(D::IsDiscoveryAnswer(answer(204, good), 51007));
  EXPECT_FALSE(D::IsDiscoveryAnswer(
      answer(200, R"({"service":"kestrune-vectorworks-discovery","discovery_version":2,)"
                  R"("sync_protocol_version":2,"port":51007})"),
      51007));
  EXPECT_FALSE(D::IsDiscoveryAnswer(
      answer(200, R"({"service":"kestrune-vectorworks-discovery",)"
                  R"("sync_protocol_version":2,"port":51007})"),
      51007));
}

}  // namespace
}  // namespace LXSync
