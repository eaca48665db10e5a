/*
 * Runs a loopback HTTP server that stands in for the desktop side of the sync protocol. Every
 * request goes through Impl::Handle, which records it and checks it for problems under the mutex
 * `mu`, then applies the first matching injected fault (delay, hold, close, canned answer or
 * truncation), then asks Answer, which handles discovery and the key, show and body checks before
 * passing the request to DesktopShow. One mutex guards the records, faults, key and show, and one
 * condition variable wakes test waits, held requests and apply waits whenever any of them changes.
 * Start binds and starts the listening thread; Stop wakes every parked handler before stopping the
 * server, and each accessor returns a copy taken under the lock.
 */
#include "DesktopStub.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include <httplib.h>

#include "DesktopProtocol.h"
#include "DesktopShow.h"

namespace LXSync::Testing {
namespace {

// Rules are tried in the order they were added, and the first match whose times is not zero wins.
// A positive times counts down with each use, and a negative one is never decremented, so that
// rule applies forever.
struct FaultRule {
  DesktopRequestKind kind = DesktopRequestKind::Any;
  std::string path;  // matches instead of the kind when not empty
  Fault fault;
};

// Gives the port in host order for IPv4 and IPv6 sockets. Any other family gives -1, which never
// equals a real port, so such descriptors are never matched.
int PortOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  }
  return -1;
}

// Shuts down the server side of the connection between the two ports, so
// that the client sees the connection closed without any answer. The HTTP
// library does not hand out the descriptor of a connection, so it is found
// among the process's descriptors by its address pair (only the accepted
// socket of this connection has it; non-sockets fail getsockname). The
// library still owns the descriptor and closes it later.
void ShutdownConnection(int local_port, int remote_port) {
  // This relies on Linux's /proc. If the directory cannot be opened, nothing is shut down and the
  // client gets the handler's status 500 instead.
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Skips names that are not whole numbers, such as "." and "..", and the descriptor of the
    // directory stream itself.
    if (end == entry->d_name || *end != '\0' || fd == dirfd(dir)) continue;
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t local_size = sizeof(local);
    socklen_t peer_size = sizeof(peer);
    // Both calls must succeed. A listening socket has no peer, so getpeername fails and that
    // socket is skipped.
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
      continue;
    }
    // Only ports are compared, not addresses. For example, with the server on 8123 and a client on
    // 50412, only the socket whose local port is 8123 and whose peer port is 50412 is shut down.
    if (PortOf(local) == local_port && PortOf(peer) == remote_port) {
      shutdown(static_cast<int>(fd), SHUT_RDWR);
    }
  }
  closedir(dir);
}

// A wanted kind of Any matches every actual kind, while any other wanted kind matches only itself.
bool KindMatches(DesktopRequestKind wanted, DesktopRequestKind actual) {
  return wanted == DesktopRequestKind::Any || wanted == actual;
}

}  // namespace

struct DesktopStub::Impl {
  // The key starts as the configured one and can later be replaced by SetApiKey, while `options`
  // stays constant.
  explicit Impl(Options opts) : options(std::move(opts)), api_key(options.api_key) {}

  void Handle(const httplib::Request& req, httplib::Response& res);
  ShowAnswer Answer(DesktopRequestKind kind, const ClassifiedTarget& target,
                    const httplib::Request& req, const Json* body, std::uint64_t sequence);
  std::string Dump(const Json& json) const {
    return json.dump(-1, ' ', escape_non_ascii, nlohmann::detail::error_handler_t::replace);
  }
  // Notes how the request with this sequence number was answered (it may
  // have been cleared from the records meanwhile).
  void Finish(std::uint64_t sequence, int status, const std::string& body, bool closed) {
    std::lock_guard<std::mutex> lock(mu);
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
      if (it->sequence != sequence) continue;
      it->answered = !closed || !body.empty();
      it->connection_closed = closed;
      it->status = status;
      it->response_body = body;
      break;
    }
    cv.notify_all();
  }
  // Caller holds `mu`.
  void AddViolation(std::uint64_t sequence, const httplib::Request& req,
                    const std::string& problem) {
    // Produces entries such as "#7 POST /some/path: problem", so each violation can be traced to
    // its request sequence number.
    violations.push_back("#" + std::to_string(sequence) + " " + req.method + " " + req.target +
                         ": " + problem);
  }
  template <class Predicate>
  bool WaitUntil(std::chrono::milliseconds timeout, Predicate predicate) const {
    // Returns the predicate's final value, which is false on timeout. The predicate always runs
    // with `mu` held.
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, timeout, predicate);
  }

  const Options options;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;
  bool running = false;

  // `mu` guards every member below it except escape_non_ascii, which is atomic because Dump reads
  // it without the lock.
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  bool stopping = false;
  std::string api_key;  // the key accepted now
  std::uint64_t last_sequence = 0;
  std::vector<RecordedRequest> requests;
  std::vector<std::string> violations;
  std::vector<FaultRule> faults;
  // Counts the requests now parked in a hold. Each hold waits until release_generation differs
  // from the value it saw when it started.
  std::size_t held = 0;
  std::uint64_t release_generation = 0;
  // A negative value means apply waits are not capped.
  std::chrono::milliseconds wait_limit{-1};
  std::atomic<bool> escape_non_ascii{false};
  DesktopShow show;
};

void DesktopStub::Impl::Handle(const httplib::Request& req, httplib::Response& res) {
  const ClassifiedTarget target = ClassifyTarget(req.target);
  Json body;
  bool parsed = false;
  std::uint64_t sequence = 0;
  std::optional<Fault> fault;
  {
    std::lock_guard<std::mutex> lock(mu);
    RecordedRequest record;
    // Sequence numbers start at 1 and are handed out under the lock, so they follow the order in
    // which requests reach the lock.
    sequence = ++last_sequence;
    record.sequence = sequence;
    record.kind = target.kind;
    record.method = req.method;
    record.target = req.target;
    record.show_id = target.show_id;
    record.adoption_id = target.adoption_id;
    for (const auto& header : req.headers) record.headers.push_back(header);
    record.body = req.body;
    record.received_at = std::chrono::steady_clock::now();

    std::vector<std::string> problems;
    if (!target.problem.empty()) problems.push_back(target.problem);
    if (!req.body.empty()) {
      try {
        body = Json::parse(req.body);
        parsed = true;
        // The body must re-serialize to exactly the bytes that were sent, so any difference, such
        // as extra spacing, is reported. Only the first 200 bytes are quoted.
        if (body.dump() != req.body) {
          problems.push_back("the body is not compact JSON: " + req.body.substr(0, 200));
        }
      } catch (const std::exception& error) {
        problems.push_back(std::string("the body is not valid JSON (") + error.what() + ")");
      }
    }
    record.body_is_json = parsed;
    CheckRequest(record, parsed ? &body : nullptr, options.user_agent, problems);
    // Discovery requests and bodies that are not objects skip the session check.
    if (parsed && body.is_object() && target.kind != DesktopRequestKind::Discovery) {
      show.CheckSession(body, problems);
    }
    for (const std::string& problem : problems) AddViolation(sequence, req, problem);
    // The record is stored only after its problems are added, so a waiter that wakes on it already
    // sees its violations.
    requests.push_back(std::move(record));

    // For example, a rule with times 2 faults the first two matching requests and lets the third
    // through, while a rule with times -1 faults every match.
    for (FaultRule& rule : faults) {
      const bool matches =
          rule.path.empty() ? KindMatches(rule.kind, target.kind) : rule.path == target.path;
      if (!matches || rule.fault.times == 0) continue;
      if (rule.fault.times > 0) --rule.fault.times;
      fault = rule.fault;
      break;
    }
    cv.notify_all();
  }

  // The delay and the hold both wait on the condition variable, which releases `mu`, so other
  // requests and test calls keep running. Stop ends either one early. A hold remembers the current
  // generation and waits for the next ReleaseHeld, and the notify lets WaitForHeld see the new
  // count.
  if (fault) {
    std::unique_lock<std::mutex> lock(mu);
    if (fault->delay.count() > 0) {
      cv.wait_for(lock, fault->delay, [&] { return stopping; });
    }
    if (fault->hold) {
      ++held;
      cv.notify_all();
      const std::uint64_t generation = release_generation;
      cv.wait(lock, [&] { return stopping || release_generation != generation; });
      --held;
    }
  }

  // Finish runs before the shutdown, so a test woken by the client's error already sees
  // connection_closed. The 500 only gives the library a status for a socket that is already shut.
  if (fault && fault->action == Fault::Action::Close) {
    Finish(sequence, 0, {}, true);  // recorded before the client can see it
    ShutdownConnection(req.local_port, req.remote_port);
    res.status = 500;
    return;
  }
  // The show is never consulted here, so its state stays as it was.
  if (fault && fault->action == Fault::Action::Respond) {
    res.status = fault->status;
    res.set_content(fault->body, fault->content_type.c_str());
    Finish(sequence, fault->status, fault->body, false);
    return;
  }

  ShowAnswer answer;
  try {
    // Answer can throw, for example on Json type errors. The throw becomes a 500 and a violation,
    // so the client still gets an answer.
    answer = Answer(target.kind, target, req, parsed ? &body : nullptr, sequence);
  } catch (const std::exception& error) {
    std::lock_guard<std::mutex> lock(mu);
    AddViolation(sequence, req, std::string("the stand-in could not answer: ") + error.what());
    answer = {500, Json{{"detail", "Stand-in failure."}}};
  }
  std::string text = Dump(answer.body);
  // The truncated text is the fault's own body if it has one, otherwise the real answer, whose
  // show state has already changed. The announced length always exceeds the bytes sent: a full
  // body of 50 with keep 10 announces 50 and sends 10, and keep 80 is clamped to 50, announcing 51
  // and sending 50. The provider returns false after its one write, which ends the body short.
  if (fault && fault->action == Fault::Action::Truncate) {
    const std::string full = fault->body.empty() ? text : fault->body;
    const std::size_t keep = std::min(fault->keep_bytes, full.size());
    std::string part = full.substr(0, keep);
    const std::size_t announced = std::max(full.size(), keep + 1);
    res.status = fault->body.empty() ? answer.status : fault->status;
    res.set_content_provider(announced, fault->content_type.c_str(),
                             [part](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset == 0 && !part.empty()) sink.write(part.data(), part.size());
                               return false;
                             });
    Finish(sequence, res.status, part, true);
    return;
  }
  res.status = answer.status;
  res.set_content(text, "application/json");
  Finish(sequence, answer.status, text, false);
}

// The checks run in a fixed order: unknown path 404, wrong method 405, discovery without a key,
// wrong key 401, wrong show 404, body not an object 400. A wrong key therefore gives 401 even when
// the show id is also wrong.
ShowAnswer DesktopStub::Impl::Answer(DesktopRequestKind kind, const ClassifiedTarget& target,
                                     const httplib::Request& req, const Json* body,
                                     std::uint64_t sequence) {
  if (kind == DesktopRequestKind::Unknown) return {404, Json{{"detail", "Not found."}}};
  if (req.method != ExpectedMethod(kind)) return {405, Json{{"detail", "Method not allowed."}}};
  if (kind == DesktopRequestKind::Discovery) {
    Json answer;
    answer["service"] = "kestrune-vectorworks-discovery";
    answer["discovery_version"] = 1;
    answer["sync_protocol_version"] = 2;
    // Reports the port the server is bound to now, which may have been chosen at Start.
    answer["port"] = port;
    return {200, answer};
  }
  // The key is read under the lock because SetApiKey may replace it from another thread.
  const bool key_accepted = [&] {
    std::lock_guard<std::mutex> lock(mu);
    return req.has_header("X-LX-API-Key") && req.get_header_value("X-LX-API-Key") == api_key;
  }();
  if (!key_accepted) return {401, Json{{"detail", "Invalid API key."}}};
  if (target.show_id != options.show_id) return {404, Json{{"detail", "Show not found."}}};
  if (body == nullptr || !body->is_object()) {
    return {400, Json{{"detail", "The body must be a JSON object."}}};
  }

  // An integer timeout_seconds is clamped to at least 0 and turned into milliseconds, and any
  // other value gives 0. A positive wait_limit then caps it, so 30 with a limit of 200 ms waits at
  // most 200 ms. The answer comes from show.Wait whether the wait timed out or not, still under
  // the lock.
  if (kind == DesktopRequestKind::ApplyWait) {
    auto seconds = body->value("timeout_seconds", Json(0));
    std::chrono::milliseconds limit(
        seconds.is_number_integer() ? std::max<long long>(0, seconds.get<long long>()) * 1000 : 0);
    std::unique_lock<std::mutex> lock(mu);
    if (wait_limit.count() >= 0) limit = std::min(limit, wait_limit);
    cv.wait_for(lock, limit, [&] { return stopping || show.HasPendingInstructions(); });
    return show.Wait(*body);
  }

  std::lock_guard<std::mutex> lock(mu);
  switch (kind) {
    case DesktopRequestKind::Handshake: return show.Handshake(*body);
    case DesktopRequestKind::Disconnect: return show.Disconnect(*body);
    case DesktopRequestKind::FieldCatalog: return show.FieldCatalog(*body);
    case DesktopRequestKind::Inventory: return show.Inventory(target.adoption_id, *body);
    case DesktopRequestKind::Observation: return show.Observation(*body);
    case DesktopRequestKind::Commit: return show.Commit(*body);
    case DesktopRequestKind::ApplyPull: return show.Pull(*body);
    // Problems from the ack become violations of this request, and the notify wakes tests waiting
    // on ack records.
    case DesktopRequestKind::ApplyAck: {
      std::vector<std::string> problems;
      ShowAnswer answer = show.Ack(*body, problems);
      for (const std::string& problem : problems) AddViolation(sequence, req, problem);
      cv.notify_all();
      return answer;
    }
    default: return {404, Json{{"detail", "Not found."}}};
  }
}

DesktopStub::DesktopStub() : DesktopStub(Options()) {}

DesktopStub::DesktopStub(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

DesktopStub::~DesktopStub() { Stop(); }

bool DesktopStub::Start() {
  Impl& impl = *impl_;
  // Calling Start while running does nothing and reports success.
  if (impl.running) return true;
  // A client that gives up before its answer is written must not kill the
  // process through SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);

  auto server = std::make_unique<httplib::Server>();
  // Plain SO_REUSEADDR (the library's default adds SO_REUSEPORT, which would
  // let two servers share a port silently).
  server->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  // With one request per connection, ShutdownConnection's port pair identifies exactly one
  // request. The one-second timeouts keep idle clients from holding worker threads.
  server->set_keep_alive_max_count(1);
  server->set_read_timeout(1, 0);
  server->set_write_timeout(1, 0);
  auto handler = [&impl](const httplib::Request& req, httplib::Response& res) {
    impl.Handle(req, res);
  };
  // Every method and path reaches Handle, so unknown paths and wrong methods are recorded and
  // answered by Answer instead of the library.
  server->Get(".*", handler);
  server->Post(".*", handler);
  server->Put(".*", handler);
  server->Patch(".*", handler);
  server->Delete(".*", handler);
  server->Options(".*", handler);

  int port = impl.options.port;
  // When the configured port is 0, a restart reuses the port picked the first time, so URLs handed
  // out earlier stay valid.
  if (impl.port != 0 && port == 0) port = impl.port;  // a restart keeps its port
  if (port == 0) {
    port = server->bind_to_any_port("127.0.0.1");
    if (port <= 0) return false;
  } else if (!server->bind_to_port("127.0.0.1", port)) {
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(impl.mu);
    impl.stopping = false;
    impl.port = port;
  }
  impl.server = std::move(server);
  // The thread uses a raw pointer to the server. impl.server keeps ownership until Stop resets it
  // after the join.
  impl.thread = std::thread([s = impl.server.get()] { s->listen_after_bind(); });
  // Polls for at most five seconds and then reports success whether or not the server says it is
  // running.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!impl.server->is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  impl.running = true;
  return true;
}

// `stopping` is set and announced first, so handlers parked in a delay, hold or apply wait return.
// Otherwise a parked handler could keep the server's shutdown, and then the join, waiting.
void DesktopStub::Stop() {
  Impl& impl = *impl_;
  if (!impl.running) return;
  {
    std::lock_guard<std::mutex> lock(impl.mu);
    impl.stopping = true;
    impl.cv.notify_all();
  }
  impl.server->stop();
  impl.thread.join();
  impl.server.reset();
  impl.running = false;
}

bool DesktopStub::IsRunning() const { return impl_->running; }

int DesktopStub::Port() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->port;
}

std::string DesktopStub::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(Port()); }

const DesktopStub::Options& DesktopStub::options() const { return impl_->options; }

std::string DesktopStub::ApiKey() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->api_key;
}

void DesktopStub::SetApiKey(std::string api_key) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->api_key = std::move(api_key);
}

// Uses the key accepted now, so a binding made after SetApiKey carries the new key.
SyncBinding DesktopStub::MakeBinding() const {
  SyncBinding binding;
  binding.base_url = BaseUrl();
  binding.show_id = impl_->options.show_id;
  binding.api_key = ApiKey();
  binding.enabled = true;
  return binding;
}

std::vector<RecordedRequest> DesktopStub::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests;
}

std::vector<RecordedRequest> DesktopStub::Requests(DesktopRequestKind kind) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::vector<RecordedRequest> out;
  for (const RecordedRequest& request : impl_->requests) {
    if (KindMatches(kind, request.kind)) out.push_back(request);
  }
  return out;
}

std::size_t DesktopStub::RequestCount(DesktopRequestKind kind) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return static_cast<std::size_t>(
      std::count_if(impl_->requests.begin(), impl_->requests.end(),
                    [&](const RecordedRequest& r) { return KindMatches(kind, r.kind); }));
}

bool DesktopStub::WaitForRequests(DesktopRequestKind kind, std::size_t count,
                                  std::chrono::milliseconds timeout) const {
  const Impl& impl = *impl_;
  return impl.WaitUntil(timeout, [&] {
    return static_cast<std::size_t>(
               std::count_if(impl.requests.begin(), impl.requests.end(),
                             [&](const RecordedRequest& r) { return KindMatches(kind, r.kind); })) >=
           count;
  });
}

// A request counts once it was answered or its connection was closed, whether by a Close fault or
// a truncation.
bool DesktopStub::WaitForAnswered(DesktopRequestKind kind, std::size_t count,
                                  std::chrono::milliseconds timeout) const {
  const Impl& impl = *impl_;
  return impl.WaitUntil(timeout, [&] {
    return static_cast<std::size_t>(std::count_if(
               impl.requests.begin(), impl.requests.end(), [&](const RecordedRequest& r) {
                 return KindMatches(kind, r.kind) && (r.answered || r.connection_closed);
               })) >= count;
  });
}

std::vector<std::string> DesktopStub::Violations() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->violations;
}

// Faults, show state and the sequence counter are kept, so numbering continues after a clear.
void DesktopStub::ClearRecords() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->requests.clear();
  impl_->violations.clear();
}

// Rules are appended, so a rule added earlier takes precedence over later ones for the same
// request.
void DesktopStub::InjectFault(DesktopRequestKind kind, Fault fault) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->faults.push_back(FaultRule{kind, {}, std::move(fault)});
}

void DesktopStub::InjectFaultForPath(std::string path, Fault fault) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->faults.push_back(FaultRule{DesktopRequestKind::Any, std::move(path), std::move(fault)});
}

void DesktopStub::ClearFaults() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->faults.clear();
}

std::size_t DesktopStub::HeldCount() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->held;
}

bool DesktopStub::WaitForHeld(std::size_t count, std::chrono::milliseconds timeout) const {
  const Impl& impl = *impl_;
  return impl.WaitUntil(timeout, [&] { return impl.held >= count; });
}

// Bumping the generation frees every request held at this moment. A request held later waits for
// the next call.
void DesktopStub::ReleaseHeld() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  ++impl_->release_generation;
  impl_->cv.notify_all();
}

void DesktopStub::SetFieldMapping(std::map<std::string, std::string> sync_key_to_field) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->show.SetFieldMapping(std::move(sync_key_to_field));
}

void DesktopStub::SetKnownFields(std::vector<std::string> fields) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->show.SetKnownFields(std::move(fields));
}

void DesktopStub::SetRequiresFullObservation(bool required) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->show.SetRequiresFullObservation(required);
}

void DesktopStub::SetVwVersion(std::string version) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->show.SetVwVersion(std::move(version));
}

void DesktopStub::SetAdoption(AdoptionState state, std::string adoption_id) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->show.SetAdoption(state, std::move(adoption_id));
}

AdoptionState DesktopStub::Adoption() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->show.adoption();
}

// A negative limit removes the cap, which is the default.
void DesktopStub::SetApplyWaitLimit(std::chrono::milliseconds limit) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->wait_limit = limit;
}

// No lock is needed because the flag is atomic and Dump reads it outside `mu`.
void DesktopStub::SetEscapeNonAscii(bool escape) { impl_->escape_non_ascii = escape; }

std::string DesktopStub::QueueInstruction(InstructionSpec spec) {
  std::vector<InstructionSpec> one;
  one.push_back(std::move(spec));
  return QueueInstructions(std::move(one)).front();
}

std::vector<std::string> DesktopStub::QueueInstructions(std::vector<InstructionSpec> specs) {
  std::vector<std::string> ids;
  ids.reserve(specs.size());
  std::lock_guard<std::mutex> lock(impl_->mu);
  for (InstructionSpec& spec : specs) ids.push_back(impl_->show.Queue(std::move(spec)));
  // Waiting apply requests re-check their predicate and return as soon as instructions are
  // pending.
  impl_->cv.notify_all();  // wakes apply waits
  return ids;
}

InstructionSpec DesktopStub::UpdateFieldsSpec(const std::string& vectorworks_uid, FieldValues values,
                                              const std::string& kestrune_fixture_id) {
  InstructionSpec spec;
  spec.operation = "update_fields";
  spec.vectorworks_uid = vectorworks_uid;
  spec.kestrune_fixture_id = kestrune_fixture_id;
  spec.values = std::move(values);
  return spec;
}

InstructionSpec DesktopStub::CreateObjectSpec(const std::string& kestrune_fixture_id,
                                              const std::string& symbol_name, FieldValues values) {
  InstructionSpec spec;
  spec.operation = "create_object";
  // The object does not exist yet, so its uid is made from the fixture id: "F12" becomes
  // "new-F12".
  spec.vectorworks_uid = "new-" + kestrune_fixture_id;
  spec.kestrune_fixture_id = kestrune_fixture_id;
  spec.symbol_name = symbol_name;
  spec.values = std::move(values);
  return spec;
}

InstructionSpec DesktopStub::RepairObjectSpec(const std::string& vectorworks_uid,
                                              const std::string& kestrune_fixture_id,
                                              const std::string& symbol_name) {
  InstructionSpec spec;
  spec.operation = "repair_object";
  spec.vectorworks_uid = vectorworks_uid;
  spec.kestrune_fixture_id = kestrune_fixture_id;
  spec.symbol_name = symbol_name;
  return spec;
}

InstructionSpec DesktopStub::DeleteObjectSpec(const std::string& vectorworks_uid,
                                              const std::string& kestrune_fixture_id) {
  InstructionSpec spec;
  spec.operation = "delete_object";
  spec.vectorworks_uid = vectorworks_uid;
  spec.kestrune_fixture_id = kestrune_fixture_id;
  return spec;
}

std::string DesktopStub::QueueUpdateFields(const std::string& vectorworks_uid, FieldValues values,
                                           const std::string& kestrune_fixture_id) {
  return QueueInstruction(UpdateFieldsSpec(vectorworks_uid, std::move(values), kestrune_fixture_id));
}

std::string DesktopStub::QueueCreateObject(const std::string& kestrune_fixture_id,
                                           const std::string& symbol_name, FieldValues values) {
  return QueueInstruction(CreateObjectSpec(kestrune_fixture_id, symbol_name, std::move(values)));
}

std::string DesktopStub::QueueRepairObject(const std::string& vectorworks_uid,
                                           const std::string& kestrune_fixture_id,
                                           const std::string& symbol_name) {
  return QueueInstruction(RepairObjectSpec(vectorworks_uid, kestrune_fixture_id, symbol_name));
}

std::string DesktopStub::QueueDeleteObject(const std::string& vectorworks_uid,
                                           const std::string& kestrune_fixture_id) {
  return QueueInstruction(DeleteObjectSpec(vectorworks_uid, kestrune_fixture_id));
}

std::vector<InstructionRecord> DesktopStub::Instructions() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->show.instructions();
}

std::size_t DesktopStub::PendingInstructionCount() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->show.PendingInstructionCount();
}

std::vector<AckRecord> DesktopStub::Acks() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->show.acks();
}

// Searches newest first, so if an instruction was acked more than once, the latest ack is
// returned.
std::optional<AckRecord> DesktopStub::AckFor(const std::string& instruction_id) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  const auto& acks = impl_->show.acks();
  for (auto it = acks.rbegin(); it != acks.rend(); ++it) {
    if (it->instruction_id == instruction_id) return *it;
  }
  return std::nullopt;
}

std::optional<AckedField> DesktopStub::FieldAckFor(const std::string& instruction_id,
                                                   const std::string& vw_field) const {
  // AckFor takes the lock and returns a copy, so the field search below runs without the lock.
  std::optional<AckRecord> ack = AckFor(instruction_id);
  if (!ack) return std::nullopt;
  for (const AckedField& field : ack->fields) {
    if (field.vw_field == vw_field) return field;
  }
  return std::nullopt;
}

std::vector<SessionRecord> DesktopStub::Sessions() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->show.sessions();
}

std::vector<DisconnectRecord> DesktopStub::Disconnects() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->show.disconnects();
}

std::vector<CatalogRecord> DesktopStub::Catalogs() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->show.catalogs();
}

std::vector<ObservationRecord> DesktopStub::Observations() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->show.observations();
}

std::vector<InventoryRecord> DesktopStub::Inventories() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->show.inventories();
}

std::vector<CommitRecord> DesktopStub::Commits() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->show.commits();
}

std::map<std::string, ObservedFixture> DesktopStub::ShowFixtures() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->show.fixtures();
}

}  // namespace LXSync::Testing
