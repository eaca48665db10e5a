// A bare libcurl client for the stand-in's own tests: sends exactly the
// headers and body it is given and reports the transfer's result code. Its
// default limit is long: a busy machine must not turn a slow answer into a
// failure.
#pragma once

#include <curl/curl.h>

#include <string>
#include <vector>

#include "DesktopStub.h"

namespace LXSync::Testing {

struct TestReply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
};

inline std::vector<std::string> PluginHeaders(const std::string& api_key, bool with_body) {
  std::vector<std::string> headers = {"Accept: application/json",
                                      "User-Agent: Kestrune-Sync/0.3.21"};
  if (!api_key.empty()) headers.push_back("X-LX-API-Key: " + api_key);
  if (with_body) headers.push_back("Content-Type: application/json");
  return headers;
}

inline TestReply Send(const std::string& method, const std::string& url,
                      const std::vector<std::string>& headers, const std::string& body,
                      long timeout_ms = 30000, bool allow_expect = false) {
  TestReply reply;
  CURL* curl = curl_easy_init();
  curl_slist* list = nullptr;
  // "Accept:" and "User-Agent:" with no value remove curl's own lines, so
  // that a test can leave them out on purpose.
  list = curl_slist_append(list, "Accept:");
  list = curl_slist_append(list, "User-Agent:");
  if (!allow_expect) list = curl_slist_append(list, "Expect:");
  // A server that never answers "100 Continue" stalls the body for the whole
  // transfer limit, far longer than any answer takes.
  if (allow_expect) curl_easy_setopt(curl, CURLOPT_EXPECT_100_TIMEOUT_MS, timeout_ms);
  for (const std::string& header : headers) list = curl_slist_append(list, header.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  if (!body.empty()) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  reply.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return reply;
}

inline std::string V2Url(const DesktopStub& stub, const std::string& path,
                         const std::string& show_segment = {}) {
  return stub.BaseUrl() + "/api/integrations/vectorworks/v2/shows/" +
         (show_segment.empty() ? stub.options().show_id : show_segment) + "/" + path;
}

// Posts a body the way the plug-in does.
inline TestReply PostV2(const DesktopStub& stub, const std::string& path, const std::string& body,
                        long timeout_ms = 30000) {
  return Send("POST", V2Url(stub, path), PluginHeaders(stub.ApiKey(), true), body, timeout_ms);
}

inline const char* kHandshakeBody =
    R"({"client_id":"vw-client-doc-1","document_id":"doc-1","document_identity":"ident-1",)"
    R"("vw_version":"2025","plugin_version":"0.3.21","native_default_geometry":true,)"
    R"("sync_protocol_version":2,"capabilities":{"apply_ack":true,"field_catalog":true}})";

}  // namespace LXSync::Testing
