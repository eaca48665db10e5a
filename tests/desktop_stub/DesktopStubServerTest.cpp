// The stand-in as a server: starting and stopping, what it records, the
// protocol checks and every fault it can inject.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "DesktopStub.h"
#include "StubTestClient.h"

namespace LXSync::Testing {
namespace {

using std::chrono::milliseconds;
// Discovery sits outside the per-show v2 prefix, so tests join it to BaseUrl directly instead of
// going through V2Url.
constexpr const char* kDiscovery = "/api/local-runtime/vectorworks-discovery/";

// What a test waits for at most, and the slow side of a timed comparison: a
// test asserts at most a tenth of it, so that a busy machine cannot blur the
// two sides.
constexpr milliseconds kLong{60000};

// PluginHeaders gets an empty key here because the stub records a discovery request that carries
// an API key as a violation. The 30000 ms default is shortened by tests that want the client to
// give up first.
TestReply Discover(const DesktopStub& stub, long timeout_ms = 30000) {
  return Send("GET", stub.BaseUrl() + kDiscovery, PluginHeaders("", false), "", timeout_ms);
}

TEST(DesktopStubServerTest, ServesDiscoveryOnAFreePortAndStopsCleanly) {
  DesktopStub stub;
  ASSERT_TRUE(stub.Start());
  // No port was set in Options, so the stub picked a free one; it is nonzero only once Start has
  // bound it.
  ASSERT_GT(stub.Port(), 0);
  EXPECT_EQ(stub.BaseUrl(), "http://127.0.0.1:" + std::to_string(stub.Port()));

  TestReply reply = Discover(stub);
  ASSERT_EQ(reply.code, CURLE_OK);
  EXPECT_EQ(reply.status, 200);
  // The answer is compared byte for byte, so member order, compact spacing and the echoed port all
  // matter.
  EXPECT_EQ(reply.body, R"({"service":"kestrune-vectorworks-discovery","discovery_version":1,)"
                        R"("sync_protocol_version":2,"port":)" +
                            std::to_string(stub.Port()) + "}");
  EXPECT_TRUE(stub.Violations().empty());

  // The address is captured while the stub runs, so the same address can be probed after Stop.
  const std::string base_url = stub.BaseUrl();
  stub.Stop();
  EXPECT_FALSE(stub.IsRunning());
  // A refused connection, rather than a timeout, shows that Stop closed the listening socket.
  EXPECT_EQ(Send("GET", base_url + kDiscovery, PluginHeaders("", false), "").code,
            CURLE_COULDNT_CONNECT);
}

TEST(DesktopStubServerTest, RestartKeepsPortShowAndRecords) {
  DesktopStub stub;
  ASSERT_TRUE(stub.Start());
  const int port = stub.Port();
  ASSERT_EQ(PostV2(stub, "sessions/handshake/", kHandshakeBody).status, 200);
  stub.Stop();
  ASSERT_TRUE(stub.Start());
  EXPECT_EQ(stub.Port(), port);
  EXPECT_EQ(Discover(stub).status, 200);
  // Sessions and the request log both outlive Stop and Start: one handshake before the restart and
  // one discovery after it give the two requests counted here.
  EXPECT_EQ(stub.Sessions().size(), 1u);
  // RequestCount without an argument counts every kind of request.
  EXPECT_EQ(stub.RequestCount(), 2u);
}

TEST(DesktopStubServerTest, GivenPortIsUsedAndABusyPortRefusesToStart) {
  DesktopStub first;
  ASSERT_TRUE(first.Start());
  DesktopStub::Options options;
  // Asking for the port another running stub holds makes the bind fail, so Start returns false
  // instead of picking another port.
  options.port = first.Port();
  DesktopStub second(options);
  EXPECT_FALSE(second.Start());

  const int port = first.Port();
  first.Stop();
  DesktopStub third(options);
  // Once the first stub has stopped, the same fixed port can be bound again.
  ASSERT_TRUE(third.Start());
  EXPECT_EQ(third.Port(), port);
  EXPECT_EQ(Discover(third).status, 200);
}

TEST(DesktopStubServerTest, RecordsMethodTargetHeadersBodyTimeAndAnswer) {
  DesktopStub stub;
  ASSERT_TRUE(stub.Start());
  // The time is taken before sending, so the recorded received_at must not be earlier.
  const auto before = std::chrono::steady_clock::now();
  TestReply reply = PostV2(stub, "sessions/handshake/", kHandshakeBody);
  ASSERT_EQ(reply.status, 200);

  std::vector<RecordedRequest> requests = stub.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& request = requests[0];
  // Sequence numbers start at 1 for the first request a stub records.
  EXPECT_EQ(request.sequence, 1u);
  EXPECT_EQ(request.kind, DesktopRequestKind::Handshake);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api/integrations/vectorworks/v2/shows/show-1/sessions/handshake/");
  EXPECT_EQ(request.show_id, "show-1");
  // The lookup name is lower case, and the test still expects Header to return the key value the
  // client sent.
  EXPECT_EQ(request.Header("x-lx-api-key"), "stub-api-key");
  EXPECT_EQ(request.Header("User-Agent"), "Kestrune-Sync/0.3.21");
  EXPECT_EQ(request.Header("Content-Type"), "application/json");
  EXPECT_FALSE(request.HasHeader("X-Missing"));
  EXPECT_EQ(request.body, kHandshakeBody);
  EXPECT_TRUE(request.body_is_json);
  EXPECT_GE(request.received_at, before);
  EXPECT_TRUE(request.answered);
  EXPECT_FALSE(request.connection_closed);
  EXPECT_EQ(request.status, 200);
  EXPECT_EQ(request.response_body, reply.body);
  // The streamed message is evaluated only when the expectation fails, which is the only case
  // where violations[0] exists.
  EXPECT_TRUE(stub.Violations().empty()) << stub.Violations()[0];

  EXPECT_EQ(stub.RequestCount(DesktopRequestKind::Handshake), 1u);
  EXPECT_EQ(stub.RequestCount(DesktopRequestKind::Discovery), 0u);
  // ClearRecords empties the request log but not the show, so the session opened above survives.
  stub.ClearRecords();
  EXPECT_EQ(stub.RequestCount(), 0u);
  EXPECT_EQ(stub.Sessions().size(), 1u);  // the show stays
}

// Each case departs from what the plug-in must send in one way.
struct ViolationCase {
  // Shown by SCOPED_TRACE, so a failure names the case it came from.
  const char* name;
  std::string method;
  std::string path;  // after the show prefix; "discovery" for the discovery path
  std::vector<std::string> headers;
  std::string body;
  // The status the stub must answer with. Several cases still expect 200 because the stub records
  // the violation but serves the request normally.
  long status;
  // Matched as a substring of any recorded violation, not as the whole text.
  const char* violation;  // a part of the recorded violation
};

// Each case gets a fresh stub, so violations recorded by earlier cases cannot satisfy a later one.
TEST(DesktopStubServerTest, RecordsEveryProtocolViolation) {
  const std::string key = "stub-api-key";
  const std::string ua = "User-Agent: Kestrune-Sync/0.3.21";
  const std::string accept = "Accept: application/json";
  const std::string json = "Content-Type: application/json";
  const std::string api = "X-LX-API-Key: " + key;
  const std::string commit = R"({"client_id":"vw-client","document_id":"vw-client",)"
                             R"("sync_run_id":"r","trigger":"manual"})";
  const std::vector<ViolationCase> cases = {
      {"wrong user agent", "POST", "candidates/commit/",
       {accept, api, json, "User-Agent: curl/8"}, commit, 200, "User-Agent is \"curl/8\""},
      {"no accept", "POST", "candidates/commit/", {ua, api, json}, commit, 200, "Accept is"},
      {"no content type", "POST", "candidates/commit/", {ua, accept, api}, commit, 200,
       "Content-Type is"},
      {"key sent twice", "POST", "candidates/commit/", {ua, accept, api, api, json}, commit, 200,
       "X-LX-API-Key was sent 2 times"},
      {"no key", "POST", "candidates/commit/", {ua, accept, json}, commit, 401,
       "no X-LX-API-Key header"},
      {"invalid json", "POST", "candidates/commit/", {ua, accept, api, json}, "{\"client_id\":", 400,
       "not valid JSON"},
      {"not compact", "POST", "candidates/commit/", {ua, accept, api, json},
       R"({"client_id": "vw-client","document_id":"vw-client","sync_run_id":"r","trigger":"m"})",
       200, "not compact"},
      {"members out of order", "POST", "candidates/commit/", {ua, accept, api, json},
       R"({"document_id":"vw-client","client_id":"vw-client","sync_run_id":"r","trigger":"m"})",
       200, "expected [client_id,document_id,sync_run_id,trigger]"},
      {"client id of another document", "POST", "candidates/commit/", {ua, accept, api, json},
       R"({"client_id":"vw-client-a","document_id":"b","sync_run_id":"r","trigger":"m"})", 200,
       "does not belong"},
      {"unknown session", "POST", "candidates/commit/", {ua, accept, api, json},
       R"({"client_id":"vw-client","document_id":"vw-client","session_id":"nope",)"
       R"("sync_run_id":"r","trigger":"m"})",
       200, "never issued"},
      {"wrong member type", "POST", "apply/pull/", {ua, accept, api, json},
       R"({"client_id":"vw-client","document_id":"vw-client","sync_run_id":"r","trigger":"m",)"
       R"("limit":"8"})",
       200, "\"limit\" is not an integer"},
      {"no body", "POST", "apply/pull/", {ua, accept, api, "Content-Length: 0"}, "", 400,
       "no body"},
      {"get on a v2 path", "GET", "apply/pull/", {ua, accept, api}, "", 405, "method GET"},
      {"unknown path", "POST", "apply/push/", {ua, accept, api, json}, commit, 404,
       "unknown path"},
      {"discovery with a key", "GET", "discovery", {ua, accept, api}, "", 200,
       "discovery request carries an API key"},
      {"discovery posted", "POST", "discovery", {ua, accept, json}, "{}", 405, "method POST"},
  };
  for (const ViolationCase& c : cases) {
    SCOPED_TRACE(c.name);
    DesktopStub stub;
    ASSERT_TRUE(stub.Start());
    const std::string url = c.path == "discovery" ? stub.BaseUrl() + kDiscovery : V2Url(stub, c.path);
    TestReply reply = Send(c.method, url, c.headers, c.body);
    EXPECT_EQ(reply.status, c.status);
    std::vector<std::string> violations = stub.Violations();
    ASSERT_FALSE(violations.empty());
    bool found = false;
    // One request can produce several violations, so the case passes if any one of them contains
    // the expected text.
    for (const std::string& v : violations) found = found || v.find(c.violation) != std::string::npos;
    EXPECT_TRUE(found) << violations[0];
  }
}

// The request carries an explicit Expect: 100-continue header on top of the usual plug-in headers.
TEST(DesktopStubServerTest, AnswersExpectContinueWithoutStalling) {
  DesktopStub stub;
  ASSERT_TRUE(stub.Start());
  std::vector<std::string> headers = PluginHeaders(stub.options().api_key, true);
  headers.push_back("Expect: 100-continue");
  const auto start = std::chrono::steady_clock::now();
  TestReply reply = Send("POST", V2Url(stub, "sessions/handshake/"), headers, kHandshakeBody,
                         kLong.count(), true);
  // The client's timeout is kLong; finishing in under a tenth of that shows the stub dealt with
  // the Expect header itself instead of leaving the client to wait.
  EXPECT_EQ(reply.status, 200);
  // The client waits kLong for "100 Continue" from a server that does not
  // send it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, kLong / 10);
  // The body still arrives whole after the Expect exchange.
  EXPECT_EQ(stub.Requests()[0].body, kHandshakeBody);
}

TEST(DesktopStubServerTest, RejectsWrongKeyAndUnknownShowAndDecodesTheShowSegment) {
  DesktopStub stub;
  ASSERT_TRUE(stub.Start());
  const std::string headers_body = kHandshakeBody;

  TestReply wrong_key = Send("POST", V2Url(stub, "sessions/handshake/"),
                             PluginHeaders("other-key", true), headers_body);
  EXPECT_EQ(wrong_key.status, 401);
  TestReply unknown_show = Send("POST", V2Url(stub, "sessions/handshake/", "show-2"),
                                PluginHeaders("stub-api-key", true), headers_body);
  EXPECT_EQ(unknown_show.status, 404);
  // show%2D1 percent-decodes to show-1, so the stub decodes the show segment before looking the
  // show up.
  TestReply escaped = Send("POST", V2Url(stub, "sessions/handshake/", "show%2D1"),
                           PluginHeaders("stub-api-key", true), headers_body);
  EXPECT_EQ(escaped.status, 200);
  // %2F decodes to a slash only after the path has been split into segments, so the show id
  // becomes show-1/x, which is unknown.
  TestReply escaped_slash = Send("POST", V2Url(stub, "sessions/handshake/", "show-1%2Fx"),
                                 PluginHeaders("stub-api-key", true), headers_body);
  EXPECT_EQ(escaped_slash.status, 404);

  std::vector<RecordedRequest> requests = stub.Requests();
  ASSERT_EQ(requests.size(), 4u);
  // The third and fourth requests are the two escaped ones, and they show the decoded ids.
  EXPECT_EQ(requests[2].show_id, "show-1");
  EXPECT_EQ(requests[3].show_id, "show-1/x");
  // Only the successful handshake opened a session; the refusals are
  // answers, not protocol violations.
  EXPECT_EQ(stub.Sessions().size(), 1u);
  EXPECT_TRUE(stub.Violations().empty()) << stub.Violations()[0];

  // A new key issued: from then on only it is accepted.
  stub.SetApiKey("rotated-key");
  EXPECT_EQ(stub.ApiKey(), "rotated-key");
  // MakeBinding reports the key that is current now, not the one the stub started with.
  EXPECT_EQ(stub.MakeBinding().api_key, "rotated-key");
  EXPECT_EQ(Send("POST", V2Url(stub, "sessions/handshake/"), PluginHeaders("stub-api-key", true),
                 headers_body)
                .status,
            401);
  // PostV2 succeeds after the key change, so it sends the stub's current key.
  EXPECT_EQ(PostV2(stub, "sessions/handshake/", headers_body).status, 200);
}

TEST(DesktopStubServerTest, FaultRespondsWithAnyStatusAndBody) {
  DesktopStub stub;
  ASSERT_TRUE(stub.Start());
  // Without Times the 503 fault stays active for every handshake until ClearFaults. Times(1) on
  // the discovery fault makes it apply once.
  stub.InjectFault(DesktopRequestKind::Handshake, Fault::Status(503, "busy"));
  stub.InjectFault(DesktopRequestKind::Discovery, Fault::Body("{\"service\":").Times(1));

  TestReply handshake = PostV2(stub, "sessions/handshake/", kHandshakeBody);
  EXPECT_EQ(handshake.status, 503);
  EXPECT_EQ(handshake.body, "busy");
  EXPECT_TRUE(stub.Sessions().empty());  // the show never saw it

  TestReply malformed = Discover(stub);
  EXPECT_EQ(malformed.status, 200);
  EXPECT_EQ(malformed.body, "{\"service\":");
  // rfind with position 0 tests for a prefix: the second discovery gets the normal answer again
  // because the one-time fault is spent.
  EXPECT_EQ(Discover(stub).body.rfind("{\"service\":\"kestrune", 0), 0u);  // used up

  stub.ClearFaults();
  // After ClearFaults the handshake reaches the show and succeeds.
  EXPECT_EQ(PostV2(stub, "sessions/handshake/", kHandshakeBody).status, 200);
}

TEST(DesktopStubServerTest, FaultForOnePathLeavesOtherPathsAlone) {
  DesktopStub stub;
  ASSERT_TRUE(stub.Start());
  // A path fault is matched against the full request target, so only this show's pull path is
  // affected.
  stub.InjectFaultForPath("/api/integrations/vectorworks/v2/shows/show-1/apply/pull/",
                          Fault::Status(404));
  const std::string pull = R"({"client_id":"vw-client","document_id":"vw-client",)"
                           R"("sync_run_id":"r","trigger":"manual","limit":8})";
  EXPECT_EQ(PostV2(stub, "apply/pull/", pull).status, 404);
  // The handshake path of the same show is untouched by the pull fault.
  EXPECT_EQ(PostV2(stub, "sessions/handshake/", kHandshakeBody).status, 200);
}

TEST(DesktopStubServerTest, TruncatedAnswerAnnouncesMoreThanItSends) {
  DesktopStub stub;
  ASSERT_TRUE(stub.Start());
  // Truncated(10) sends only the first 10 bytes of the normal body while announcing its full
  // length. That is the 10-character prefix {"service" checked below, and curl reports the
  // shortfall as CURLE_PARTIAL_FILE.
  stub.InjectFault(DesktopRequestKind::Discovery, Fault::Truncated(10));
  TestReply reply = Discover(stub);
  EXPECT_EQ(reply.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(reply.body, "{\"service\"");
  std::vector<RecordedRequest> requests = stub.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The stub closes the connection after the partial body, and the record keeps the bytes actually
  // sent.
  EXPECT_TRUE(requests[0].connection_closed);
  EXPECT_EQ(requests[0].response_body, "{\"service\"");

  // A given body is cut the same way, also when it is shorter than the cut.
  stub.ClearFaults();
  // The given body "{}" is 2 bytes, fewer than the 100-byte cut, so all of it is sent. The client
  // still sees a partial transfer because the announced length is larger than what arrives.
  stub.InjectFault(DesktopRequestKind::Discovery, Fault::Truncated(100, "{}"));
  reply = Discover(stub);
  EXPECT_EQ(reply.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(reply.body, "{}");
}

TEST(DesktopStubServerTest, ClosedConnectionSendsNothing) {
  DesktopStub stub;
  ASSERT_TRUE(stub.Start());
  // CloseConnection drops the connection before any byte of an answer, which curl reports as
  // CURLE_GOT_NOTHING.
  stub.InjectFault(DesktopRequestKind::Handshake, Fault::CloseConnection().Times(1));
  TestReply reply = PostV2(stub, "sessions/handshake/", kHandshakeBody);
  EXPECT_EQ(reply.code, CURLE_GOT_NOTHING);
  EXPECT_TRUE(reply.body.empty());
  std::vector<RecordedRequest> requests = stub.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].connection_closed);
  // The request was received and recorded but never answered.
  EXPECT_FALSE(requests[0].answered);
  // The server goes on serving.
  EXPECT_EQ(PostV2(stub, "sessions/handshake/", kHandshakeBody).status, 200);
}

TEST(DesktopStubServerTest, DelayOutlastsAShortClientTimeout) {
  DesktopStub stub;
  ASSERT_TRUE(stub.Start());
  // The delay is twenty times the client's limit, so that giving up at the
  // limit and waiting for the answer stay far apart on a busy machine.
  stub.InjectFault(DesktopRequestKind::Discovery, Fault::Delay(kLong).Times(1));
  const auto start = std::chrono::steady_clock::now();
  // The client gives up after 3000 ms; 60000 / 3000 is the factor of twenty named above.
  TestReply reply = Discover(stub, 3000);
  EXPECT_EQ(reply.code, CURLE_OPERATION_TIMEDOUT);
  // Under kLong/10 (6000 ms) means the client stopped at its own limit rather than waiting out the
  // delay.
  EXPECT_LT(std::chrono::steady_clock::now() - start, kLong / 10);
  // The request arrived and is still delayed: the client gave up, not the
  // server.
  std::vector<RecordedRequest> requests = stub.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].answered);

  // A delayed normal answer still arrives when the client waits long enough.
  stub.InjectFault(DesktopRequestKind::Discovery, Fault::Delay(milliseconds(30)).Times(1));
  // The default 30000 ms client timeout easily outlasts a 30 ms delay.
  TestReply slow = Discover(stub);
  EXPECT_EQ(slow.status, 200);
}

TEST(DesktopStubServerTest, HoldKeepsTheRequestUntilReleased) {
  DesktopStub stub;
  ASSERT_TRUE(stub.Start());
  // Hold parks the next handshake inside the stub until ReleaseHeld; Times(1) limits it to that
  // one request.
  stub.InjectFault(DesktopRequestKind::Handshake, Fault::Hold().Times(1));
  // PostV2 blocks until the answer arrives, so it runs on another thread while this thread
  // inspects and releases the held request.
  auto pending = std::async(std::launch::async,
                            [&] { return PostV2(stub, "sessions/handshake/", kHandshakeBody); });
  // This waits until the request has actually been parked, so the checks below do not race the
  // client.
  ASSERT_TRUE(stub.WaitForHeld(1, kLong));
  EXPECT_EQ(stub.HeldCount(), 1u);
  // After 20 ms the client is still waiting, which shows the request really is held.
  EXPECT_EQ(pending.wait_for(milliseconds(20)), std::future_status::timeout);
  // A held request has not reached the show yet, so no session exists.
  EXPECT_TRUE(stub.Sessions().empty());
  stub.ReleaseHeld();
  TestReply reply = pending.get();
  EXPECT_EQ(reply.status, 200);  // then answered normally
  EXPECT_EQ(stub.Sessions().size(), 1u);
  // Release empties the held set.
  EXPECT_EQ(stub.HeldCount(), 0u);
}

TEST(DesktopStubServerTest, HeldFaultActsAfterRelease) {
  DesktopStub stub;
  ASSERT_TRUE(stub.Start());
  // Held() combines a fault with holding: the request is parked first, and the 404 is sent only
  // after release.
  stub.InjectFault(DesktopRequestKind::Discovery, Fault::Status(404).Held());
  auto pending = std::async(std::launch::async, [&] { return Discover(stub); });
  ASSERT_TRUE(stub.WaitForHeld(1, kLong));
  stub.ReleaseHeld();
  EXPECT_EQ(pending.get().status, 404);
}

TEST(DesktopStubServerTest, StopReleasesHeldRequests) {
  DesktopStub stub;
  ASSERT_TRUE(stub.Start());
  // The Any kind with no Times holds every request of every kind.
  stub.InjectFault(DesktopRequestKind::Any, Fault::Hold());
  // The client would wait kLong; Stop() must not wait for it to give up.
  auto pending = std::async(std::launch::async, [&] { return Discover(stub, 2 * kLong.count()); });
  ASSERT_TRUE(stub.WaitForHeld(1, kLong));
  const auto start = std::chrono::steady_clock::now();
  stub.Stop();
  // Stop must free held requests instead of waiting for their clients, and it finishes in under
  // 6000 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - start, kLong / 10);
  pending.get();  // answered or dropped, but not hanging
}

}  // namespace
}  // namespace LXSync::Testing
