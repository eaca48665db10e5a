// The HTTP transport of SyncHttpClient: one libcurl easy request per call,
// and the user sentences for failing requests.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "SyncHttpClient.h"

namespace LXSync {

namespace {

// libcurl's global start-up, once per process; its result code is kept for
// the life of the process and the start-up is never attempted again.
CURLcode EnsureCurlInitialized() {
  static const CURLcode result = curl_global_init(CURL_GLOBAL_ALL);
  return result;
}

// Owns a libcurl resource and gives it back with `Release`.
template <auto Release>
struct CurlReleaser {
  template <typename T>
  void operator()(T* resource) const {
    Release(resource);
  }
};
using EasyHandle = std::unique_ptr<CURL, CurlReleaser<curl_easy_cleanup>>;
using HeaderList = std::unique_ptr<curl_slist, CurlReleaser<curl_slist_free_all>>;
using UrlHandle = std::unique_ptr<CURLU, CurlReleaser<curl_url_cleanup>>;
using CurlText = std::unique_ptr<char, CurlReleaser<curl_free>>;

[[noreturn]] void ThrowPrepareFailure() {
  throw UserFacingSyncError("Could not prepare a network request.");
}

// The response buffer and its limit, for the write callback.
struct ResponseBuffer {
  std::string body;
  std::uint64_t limit = 0;
  bool too_large = false;  // set when the callback refused bytes past limit
};

// The write callback: appends the received bytes to the response buffer;
// bytes that would take it past its limit end the transfer instead.
size_t AppendCurlResponse(char* data, size_t size, size_t count, void* user_data) {
  if (size != 0 && count > std::numeric_limits<size_t>::max() / size) {
    return 0;  // a write error: the transfer is aborted
  }
  const size_t bytes = size * count;
  auto* buffer = static_cast<ResponseBuffer*>(user_data);
  if (bytes > buffer->limit - buffer->body.size()) {
    buffer->too_large = true;
    return 0;  // a write error: the transfer is aborted
  }
  buffer->body.append(data, bytes);
  return bytes;
}

std::string CurlRequestFailure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "The server could not be found.";
    case CURLE_COULDNT_CONNECT:
      return "Could not connect to the sync service.";
    case CURLE_OPERATION_TIMEDOUT:
      return "The connection timed out.";
    case CURLE_SSL_CONNECT_ERROR:
      return "Could not establish a secure connection.";
    default:
      return "Could not complete the network request.";
  }
}


void AppendHeader(HeaderList& list, const std::string& line) {
  curl_slist* extended = curl_slist_append(list.get(), line.c_str());
  if (extended == nullptr) ThrowPrepareFailure();
  list.release();
  list.reset(extended);
}

template <typename Value>
void SetOption(CURL* handle, CURLoption option, Value value) {
  if (curl_easy_setopt(handle, option, value) != CURLE_OK) {
    ThrowPrepareFailure();
  }
}

}  // namespace

bool HoldsControlByte(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

void RequireDeliveredStatus(SyncRequestKind kind, std::int32_t status) {
  // Redirects are not followed, and an interim or missing status means
  // nothing was accepted.
  if (status < 200 || status > 299) {
    throw SyncHttpStatusError(
        DescribeHttpFailure(kind, static_cast<std::uint32_t>(status)), status);
  }
}

namespace {

// The v2 requests' path after the base URL, up to the show id.
constexpr std::string_view kV2ShowsPath = "/api/integrations/vectorworks/v2/shows/";

// HTTP drops this white space from either end of a header value.
bool IsHeaderWhiteSpace(char c) { return c == ' ' || c == '\t'; }

bool IsSendableApiKey(const std::string& api_key) {
  if (HoldsControlByte(api_key)) return false;
  return api_key.empty() ||
         (!IsHeaderWhiteSpace(api_key.front()) && !IsHeaderWhiteSpace(api_key.back()));
}

// Our own refusals of a URL's form, before libcurl is asked.
bool HasSendableForm(std::string_view url) {
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F || c == '?' || c == '#' || c == '@') return false;
  }

  // The scheme, in either case.
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return false;
  std::string scheme(url.substr(0, scheme_end));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https") return false;

  // The authority: a host (an IPv6 address in brackets) and an optional port.
  const std::string_view rest = url.substr(scheme_end + 3);
  const std::string_view authority = rest.substr(0, rest.find('/'));
  std::string_view host = authority;
  std::string_view port;
  bool has_port = false;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      has_port = true;
      port = after.substr(1);
    }
  } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    has_port = true;
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return false;
  if (!has_port) return true;  // the scheme's own port

  // Decimal digits only (leading zeros read as the library reads them),
  // 1 to 65535.
  if (port.empty()) return false;
  std::uint32_t value = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return false;
  }
  return value >= 1;
}

// The host that a transfer of `url` connects to, or asks a proxy for, as
// libcurl reads it: an IPv4 address in dotted form, an IPv6 address in
// brackets, a name in its ASCII form. Absent when libcurl refuses the URL, so
// that every transfer of it would fail before anything is sent.
std::optional<std::string> TransferHost(const std::string& url) {
  (void)EnsureCurlInitialized();  // libcurl is started before any other use
  const UrlHandle parsed(curl_url());
  if (!parsed) return std::nullopt;
  // The flags a transfer reads the URL it is given with.
  if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(),
                   CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  char* host = nullptr;
#ifdef CURLU_PUNYCODE
  // A transfer converts an international name as this does; a libcurl
  // without that conversion uses the name as written.
  CURLUcode got = curl_url_get(parsed.get(), CURLUPART_HOST, &host, CURLU_PUNYCODE);
  if (got == CURLUE_LACKS_IDN) got = curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0);
#else
  const CURLUcode got = curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0);
#endif
  const CurlText owned(host);
  if (got != CURLUE_OK || !owned) return std::nullopt;
  return std::string(owned.get());
}

// The host of a request that can be made with this URL and API key; absent
// when it cannot.
std::optional<std::string> SendableRequestHost(const std::string& url, const std::string& api_key) {
  if (!IsSendableApiKey(api_key) || !HasSendableForm(url)) return std::nullopt;
  return TransferHost(url);
}

// True for an IPv4 address (host byte order) that a connection takes to this
// computer: 127.0.0.0/8, and the unspecified address 0.0.0.0.
bool IsThisComputerV4(std::uint32_t address) { return (address >> 24) == 127 || address == 0; }

// True for a host of this computer, as `TransferHost` gives it: localhost and
// the names under it (which libcurl resolves to this computer itself), an
// address in 127.0.0.0/8, ::1, the unspecified addresses (which a connection
// takes to this computer), and these as IPv6-mapped IPv4. A host may end in
// the root's dot, which libcurl keeps and which names the same host; an
// address left as a name is read in every form the system's resolver reads.
bool IsLoopbackHost(std::string host) {
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    in6_addr address{};
    if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &address) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&address) || IN6_IS_ADDR_UNSPECIFIED(&address)) return true;
    if (!IN6_IS_ADDR_V4MAPPED(&address)) return false;
    std::uint32_t mapped = 0;
    std::memcpy(&mapped, &address.s6_addr[12], sizeof mapped);
    return IsThisComputerV4(ntohl(mapped));
  }
  while (!host.empty() && host.back() == '.') host.pop_back();
  in_addr address{};
  if (inet_aton(host.c_str(), &address) != 0) return IsThisComputerV4(ntohl(address.s_addr));
  constexpr std::string_view kUnder = ".localhost";
  return host == "localhost" ||
         (host.size() >= kUnder.size() &&
          host.compare(host.size() - kUnder.size(), kUnder.size(), kUnder) == 0);
}

}  // namespace

bool IsSendableConnection(const std::string& base_url, const std::string& api_key) {
  // Judged as part of the URL that a v2 request is made with: the show id and
  // the request path that follow are percent-encoded text, which reads the
  // same behind any base URL.
  return SendableRequestHost(base_url + std::string(kV2ShowsPath), api_key).has_value();
}

void RequireSendableBinding(const SyncBinding& binding) {
  if (!IsSendableConnection(binding.base_url, binding.api_key)) ThrowPrepareFailure();
}

std::string DescribeHttpFailure(SyncRequestKind kind, std::uint32_t status) {
  if (status == 401 || status == 403) {
    return "The API key was rejected. Reconnect this document in Kestrune.";
  }
  if (status == 404 && kind == SyncRequestKind::Handshake) {
    return "The linked show is no longer available.";
  }
  if (status == 426) return "Update the Vectorworks plugin before syncing.";
  if (status >= 500) return "The sync service is temporarily unavailable.";
  return DescribeRequestFailure(kind);
}

std::string DescribeRequestFailure(SyncRequestKind kind) {
  switch (kind) {
    case SyncRequestKind::Handshake:
      return "Could not start synchronization.";
    case SyncRequestKind::Disconnect:
      return "Could not close the sync session.";
    case SyncRequestKind::FieldCatalog:
      return "Could not update the Vectorworks field list.";
    case SyncRequestKind::Observation:
      return "Could not send the Vectorworks changes.";
    case SyncRequestKind::Commit:
      return "Could not save the Vectorworks changes.";
    case SyncRequestKind::ApplyWait:
      return "Could not check for shared show changes.";
    case SyncRequestKind::ApplyPull:
      return "Could not download shared show changes.";
    case SyncRequestKind::ApplyAck:
      return "Could not confirm the applied changes.";
  }
  return "Could not complete synchronization.";
}

HttpResponse SyncHttpClient::PerformHttpRequest(const std::string& method,
                                                const std::string& url,
                                                const std::string& api_key,
                                                const std::string& body) {
  const SyncClientSettings defaults;
  return PerformHttpRequest(method, url, api_key, body,
                            defaults.connect_timeout_ms,
                            defaults.total_timeout_ms);
}

HttpResponse SyncHttpClient::PerformHttpRequest(
    const std::string& method, const std::string& url,
    const std::string& api_key, const std::string& body,
    std::int32_t connect_timeout_ms, std::int32_t total_timeout_ms) {
  return PerformHttpRequest(method, url, api_key, body, connect_timeout_ms, total_timeout_ms,
                            kMaxAnswerBytes);
}

HttpResponse SyncHttpClient::PerformHttpRequest(const std::string& method, const std::string& url,
                                                const std::string& api_key, const std::string& body,
                                                std::int32_t connect_timeout_ms,
                                                std::int32_t total_timeout_ms,
                                                std::int64_t max_answer_bytes) {
  if (EnsureCurlInitialized() != CURLE_OK) {
    throw UserFacingSyncError("Could not initialize network access.");
  }
  const std::optional<std::string> host = SendableRequestHost(url, api_key);
  if (!host) ThrowPrepareFailure();

  EasyHandle handle(curl_easy_init());
  if (!handle) ThrowPrepareFailure();

  HeaderList headers;
  AppendHeader(headers, "Accept: application/json");
  if (!api_key.empty()) AppendHeader(headers, "X-LX-API-Key: " + api_key);
  if (!body.empty()) AppendHeader(headers, "Content-Type: application/json");

  const std::string user_agent = kSyncUserAgent;
  ResponseBuffer response;
  response.limit = static_cast<std::uint64_t>(std::max<std::int64_t>(max_answer_bytes, 0));
  CURL* curl = handle.get();
  SetOption(curl, CURLOPT_URL, url.c_str());
  SetOption(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  SetOption(curl, CURLOPT_HTTPHEADER, headers.get());
  SetOption(curl, CURLOPT_USERAGENT, user_agent.c_str());
  SetOption(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout_ms));
  SetOption(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(total_timeout_ms));
  SetOption(curl, CURLOPT_NOSIGNAL, 1L);
  // This computer is never asked for through a proxy, which could not reach
  // the desktop application and would see the API key; every other host keeps
  // libcurl's own proxy handling.
  if (IsLoopbackHost(*host)) SetOption(curl, CURLOPT_NOPROXY, "*");
  // Only plain and secure HTTP, for the request and for any redirect.
  SetOption(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  SetOption(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  SetOption(curl, CURLOPT_WRITEFUNCTION, &AppendCurlResponse);
  SetOption(curl, CURLOPT_WRITEDATA, static_cast<void*>(&response));
  // An answer that announces a larger body is refused before any of it is
  // read; one that does not is stopped by the write callback.
  SetOption(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(response.limit));
  if (!body.empty()) {
    SetOption(curl, CURLOPT_POSTFIELDS, body.c_str());
    SetOption(curl, CURLOPT_POSTFIELDSIZE_LARGE,
              static_cast<curl_off_t>(body.size()));
  }

  const CURLcode performed = curl_easy_perform(curl);
  if (performed == CURLE_FILESIZE_EXCEEDED ||
      (performed == CURLE_WRITE_ERROR && response.too_large)) {
    throw SyncAnswerTooLargeError();
  }
  if (performed != CURLE_OK) {
    throw UserFacingSyncError(CurlRequestFailure(performed));
  }

  long status = 0;
  if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
      status < 0 || status > std::numeric_limits<std::int32_t>::max()) {
    throw UserFacingSyncError(
        "Received an invalid response from the sync service.");
  }
  return HttpResponse{static_cast<std::int32_t>(status), Trim(response.body)};
}

std::string SyncHttpClient::BuildV2Url(const SyncBinding& binding,
                                       const std::string& path) {
  return binding.base_url + std::string(kV2ShowsPath) + PercentEncodePathSegment(binding.show_id) +
         "/" + path;
}

std::string SyncHttpClient::PostV2(const SyncBinding& binding,
                                   const std::string& path,
                                   const std::string& body,
                                   SyncRequestKind kind) const {
  RequireSendableBinding(binding);
  HttpResponse response = PerformV2Request(BuildV2Url(binding, path), binding.api_key, body, kind);
  RequireDeliveredStatus(kind, response.status);
  return std::move(response.body);
}

HttpResponse SyncHttpClient::PerformV2Request(const std::string& url, const std::string& api_key,
                                              const std::string& body, SyncRequestKind kind) const {
  try {
    return PerformHttpRequest("POST", url, api_key, body, settings_.connect_timeout_ms,
                              settings_.total_timeout_ms, settings_.max_answer_bytes);
  } catch (const SyncAnswerTooLargeError&) {
    throw UserFacingSyncError(DescribeRequestFailure(kind));
  }
}

}  // namespace LXSync
