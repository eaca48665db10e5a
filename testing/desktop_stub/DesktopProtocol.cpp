/*
 * Checks what the plug-in sends against the protocol and returns every departure as text instead
 * of stopping at the first. ClassifyTarget turns a target path into a request kind: the discovery
 * path exactly, or the v2 shows prefix, a show id and a suffix from a fixed table or the adoption
 * inventory pattern. CheckRequest checks duplicate and required headers and the method, then hands
 * v2 bodies to CheckBody. CheckBody builds the expected member list, compares member names in
 * order, checks each member's type, and then checks values specific to the kind. Json is the
 * ordered variant, so member order survives parsing and can be compared.
 */
#include "DesktopProtocol.h"

#include <strings.h>

#include <cstddef>
#include <utility>

namespace LXSync::Testing {
namespace {

// The JSON types a body member may be required to have. HasType tests a value against one, and
// TypeName words it for messages.
enum class JsonType { String, Bool, Integer, Object, Array };

struct Member {
  const char* name;
  JsonType type;
};

struct V2Path {
  const char* path;  // after "<show>/"
  DesktopRequestKind kind;
};

// Each path is matched by exact equality with what follows the show id, trailing slash included.
// For example, "sessions/handshake" without its slash falls through to "unknown path".
constexpr V2Path kV2Paths[] = {
    {"sessions/handshake/", DesktopRequestKind::Handshake},
    {"sessions/disconnect/", DesktopRequestKind::Disconnect},
    {"fields/catalog/", DesktopRequestKind::FieldCatalog},
    {"observations/", DesktopRequestKind::Observation},
    {"candidates/commit/", DesktopRequestKind::Commit},
    {"apply/wait/", DesktopRequestKind::ApplyWait},
    {"apply/pull/", DesktopRequestKind::ApplyPull},
    {"apply/ack/", DesktopRequestKind::ApplyAck},
};

// The inventory target is revision-adoptions/<id>/inventory/. It is the only v2 path with a
// variable segment, so it is matched apart from kV2Paths.
constexpr std::string_view kAdoptionsPrefix = "revision-adoptions/";
constexpr std::string_view kInventorySuffix = "/inventory/";

// The members each v2 body carries after its request context, in order.
const std::vector<Member>& KindMembers(DesktopRequestKind kind) {
  using T = JsonType;
  // A kind with no list of its own gets kNone, and its body may then carry only client_id,
  // document_id and an optional session_id.
  static const std::vector<Member> kNone;
  // Static locals are built once, on first use, and live for the program, so the returned
  // references stay valid.
  static const std::vector<Member> kHandshake = {
      {"document_identity", T::String},    {"vw_version", T::String},
      {"plugin_version", T::String},       {"native_default_geometry", T::Bool},
      {"sync_protocol_version", T::Integer}, {"capabilities", T::Object}};
  static const std::vector<Member> kDisconnect = {{"reason", T::String}};
  static const std::vector<Member> kCatalog = {{"vw_version", T::String}, {"fields", T::Array}};
  static const std::vector<Member> kInventory = {{"snapshot_hash", T::String},
                                                 {"objects", T::Array}};
  static const std::vector<Member> kObservation = {
      {"sync_run_id", T::String},   {"trigger", T::String}, {"observation_type", T::String},
      {"snapshot_hash", T::String}, {"objects", T::Array},  {"present_uids", T::Array},
      {"locally_changed_uids", T::Array}};
  static const std::vector<Member> kCommit = {{"sync_run_id", T::String}, {"trigger", T::String}};
  static const std::vector<Member> kWait = {
      {"sync_run_id", T::String}, {"trigger", T::String}, {"timeout_seconds", T::Integer}};
  static const std::vector<Member> kPull = {
      {"sync_run_id", T::String}, {"trigger", T::String}, {"limit", T::Integer}};
  static const std::vector<Member> kAck = {
      {"sync_run_id", T::String}, {"trigger", T::String}, {"acks", T::Array}};
  switch (kind) {
    case DesktopRequestKind::Handshake: return kHandshake;
    case DesktopRequestKind::Disconnect: return kDisconnect;
    case DesktopRequestKind::FieldCatalog: return kCatalog;
    case DesktopRequestKind::Inventory: return kInventory;
    case DesktopRequestKind::Observation: return kObservation;
    case DesktopRequestKind::Commit: return kCommit;
    case DesktopRequestKind::ApplyWait: return kWait;
    case DesktopRequestKind::ApplyPull: return kPull;
    case DesktopRequestKind::ApplyAck: return kAck;
    default: return kNone;
  }
}

bool HasType(const Json& value, JsonType type) {
  switch (type) {
    case JsonType::String: return value.is_string();
    case JsonType::Bool: return value.is_boolean();
    // In the JSON library, is_number_integer holds for signed and unsigned integers but not for
    // floating numbers.
    case JsonType::Integer: return value.is_number_integer();
    case JsonType::Object: return value.is_object();
    case JsonType::Array: return value.is_array();
  }
  // Reached only for a value outside the enumerators.
  return false;
}

const char* TypeName(JsonType type) {
  switch (type) {
    case JsonType::String: return "a string";
    case JsonType::Bool: return "a boolean";
    case JsonType::Integer: return "an integer";
    case JsonType::Object: return "an object";
    case JsonType::Array: return "an array";
  }
  return "?";
}

// Names are joined without quotes: {"a","b"} gives "[a,b]", and no names give "[]".
std::string JoinNames(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ",";
    out += names[i];
  }
  return out + "]";
}

// Every kind other than these three is treated as a v2 call that needs an API key and a body.
bool IsV2(DesktopRequestKind kind) {
  return kind != DesktopRequestKind::Discovery && kind != DesktopRequestKind::Unknown &&
         kind != DesktopRequestKind::Any;
}

// Names are compared without case, so "user-agent" and "User-Agent" are counted together. The
// count is used to report a header sent more than once.
std::size_t HeaderCount(const RecordedRequest& request, const char* name) {
  std::size_t count = 0;
  for (const auto& header : request.headers) {
    if (strcasecmp(header.first.c_str(), name) == 0) ++count;
  }
  return count;
}

// A missing or non-array member is left to CheckBody's name and type checks. Only the first bad
// element is reported, so one broken array adds one problem.
void CheckStringArray(const Json& body, const char* name, bool allow_empty,
                      std::vector<std::string>& problems) {
  auto it = body.find(name);
  if (it == body.end() || !it->is_array()) return;
  for (const auto& element : *it) {
    if (!element.is_string()) {
      problems.push_back(std::string("\"") + name + "\" holds a value that is not a string");
      return;
    }
    if (!allow_empty && element.get_ref<const std::string&>().empty()) {
      problems.push_back(std::string("\"") + name + "\" holds an empty string");
      return;
    }
  }
}

// Each object's member names must be exactly these four in this order. Checking stops at the first
// bad object.
void CheckFixtureObjects(const Json& body, std::vector<std::string>& problems) {
  auto it = body.find("objects");
  if (it == body.end() || !it->is_array()) return;
  // With ordered JSON, a fixture object that holds the right members in another order still fails
  // this comparison.
  const std::vector<std::string> expected = {"vectorworks_uid", "kestrune_fixture_id",
                                             "field_hash", "fields"};
  for (const auto& object : *it) {
    if (!object.is_object()) {
      problems.push_back("\"objects\" holds a value that is not an object");
      return;
    }
    std::vector<std::string> names;
    for (const auto& item : object.items()) names.push_back(item.key());
    if (names != expected) {
      problems.push_back("a fixture object has the members " + JoinNames(names) + ", expected " +
                         JoinNames(expected));
      return;
    }
    bool ok = object["vectorworks_uid"].is_string() &&
              object["kestrune_fixture_id"].is_string() && object["field_hash"].is_string() &&
              object["fields"].is_object();
    if (ok) {
      // Every value in "fields" must be a string. An empty "fields" object passes.
      for (const auto& field : object["fields"]) ok = ok && field.is_string();
    }
    if (!ok) {
      problems.push_back("a fixture object has a member of the wrong type");
      return;
    }
  }
}

void CheckBody(DesktopRequestKind kind, const Json& body, const std::string& expected_user_agent,
               std::vector<std::string>& problems) {
  if (!body.is_object()) {
    problems.push_back("the body is not a JSON object");
    return;
  }
  // On Handshake and Disconnect, a session_id is not added to the expected list, so one sent there
  // shows up as a mismatch of member names.
  const bool session_allowed =
      kind != DesktopRequestKind::Handshake && kind != DesktopRequestKind::Disconnect;
  std::vector<Member> members = {{"client_id", JsonType::String},
                                 {"document_id", JsonType::String}};
  // session_id is optional. When present, it is expected directly after document_id, so its
  // position is still checked.
  if (session_allowed && body.contains("session_id")) {
    members.push_back({"session_id", JsonType::String});
  }
  for (const Member& member : KindMembers(kind)) members.push_back(member);

  std::vector<std::string> actual;
  for (const auto& item : body.items()) actual.push_back(item.key());
  std::vector<std::string> expected;
  for (const Member& member : members) expected.push_back(member.name);
  // One problem reports both lists. For example, actual [client_id,document_id,reason,x] against
  // expected [client_id,document_id,reason].
  if (actual != expected) {
    problems.push_back("the body has the members " + JoinNames(actual) + ", expected " +
                       JoinNames(expected));
  }
  // Types are checked even when the names differ, but only for members that are present. Missing
  // ones were already reported by the name comparison.
  for (const Member& member : members) {
    auto it = body.find(member.name);
    if (it != body.end() && !HasType(*it, member.type)) {
      problems.push_back(std::string("\"") + member.name + "\" is not " + TypeName(member.type));
    }
  }

  auto client = body.find("client_id");
  auto document = body.find("document_id");
  if (client != body.end() && document != body.end() && client->is_string() &&
      document->is_string()) {
    const std::string& client_id = client->get_ref<const std::string&>();
    const std::string& document_id = document->get_ref<const std::string&>();
    // For example, document_id "abc" requires client_id "vw-client-abc". The bare "vw-client"
    // passes only when document_id is also "vw-client".
    const bool matches = (document_id == "vw-client" && client_id == "vw-client") ||
                         client_id == "vw-client-" + document_id;
    if (!matches) problems.push_back("\"client_id\" does not belong to \"document_id\"");
  }
  auto session = body.find("session_id");
  if (session != body.end() && session->is_string() &&
      session->get_ref<const std::string&>().empty()) {
    problems.push_back("\"session_id\" is empty");
  }

  switch (kind) {
    case DesktopRequestKind::Handshake: {
      const Json capabilities = {{"apply_ack", true}, {"field_catalog", true}};
      // Comparing the dumps demands exactly these two members, in this order, with nothing more.
      // An absent member dumps as null and fails.
      if (body.value("capabilities", Json()).dump() != capabilities.dump()) {
        problems.push_back("\"capabilities\" is not {\"apply_ack\":true,\"field_catalog\":true}");
      }
      // An absent member reads as null, which differs from true, so absence is reported here as
      // well.
      if (body.value("native_default_geometry", Json()) != Json(true)) {
        problems.push_back("\"native_default_geometry\" is not true");
      }
      if (body.value("sync_protocol_version", Json()) != Json(2)) {
        problems.push_back("\"sync_protocol_version\" is not 2");
      }
      const std::string prefix = "Kestrune-Sync/";
      // Only when the expected user agent begins with the prefix does plugin_version have to equal
      // the rest of the agent after it.
      if (expected_user_agent.rfind(prefix, 0) == 0) {
        const std::string version = expected_user_agent.substr(prefix.size());
        if (body.value("plugin_version", Json()) != Json(version)) {
          problems.push_back("\"plugin_version\" is not \"" + version + "\"");
        }
      }
      break;
    }
    case DesktopRequestKind::FieldCatalog:
      CheckStringArray(body, "fields", true, problems);
      break;
    case DesktopRequestKind::Inventory:
      CheckFixtureObjects(body, problems);
      break;
    case DesktopRequestKind::Observation: {
      CheckFixtureObjects(body, problems);
      CheckStringArray(body, "present_uids", true, problems);
      // present_uids may hold empty strings, but locally_changed_uids may not.
      CheckStringArray(body, "locally_changed_uids", false, problems);
      const Json type = body.value("observation_type", Json());
      // An absent or non-string member reads as something other than both strings and is reported.
      if (type != Json("full") && type != Json("delta")) {
        problems.push_back("\"observation_type\" is neither \"full\" nor \"delta\"");
      }
      break;
    }
    case DesktopRequestKind::ApplyWait:
      // The default of 1 lets an absent member pass here, and a non-integer one is skipped. Both
      // cases were already reported by the name and type checks.
      if (body.value("timeout_seconds", Json(1)).is_number_integer() &&
          body.value("timeout_seconds", Json(1)).get<long long>() <= 0) {
        problems.push_back("\"timeout_seconds\" is not positive");
      }
      break;
    case DesktopRequestKind::ApplyPull:
      if (body.value("limit", Json(1)).is_number_integer() &&
          body.value("limit", Json(1)).get<long long>() <= 0) {
        problems.push_back("\"limit\" is not positive");
      }
      break;
    default:
      break;
  }
}

}  // namespace

// Only %XX escapes are decoded; '+' stays as it is. A decoded byte may be anything, '/' included.
bool PercentDecode(std::string_view text, std::string& out) {
  out.clear();
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Two characters must follow the '%'. In "a%41" (size 4), i = 1 and i + 2 = 3 < 4, which
    // passes. A trailing "%" or "%4" fails.
    if (i + 2 >= text.size()) return false;
    const int high = hex(text[i + 1]);
    const int low = hex(text[i + 2]);
    if (high < 0 || low < 0) return false;
    // High digit times 16 plus low: "%2F" gives 2*16 + 15 = 47.
    out.push_back(static_cast<char>(high * 16 + low));
    // Skips the two hex digits; the loop's ++i then steps past the second.
    i += 2;
  }
  return true;
}

ClassifiedTarget ClassifyTarget(std::string_view target) {
  ClassifiedTarget result;
  // With no '?', find gives npos and substr keeps the whole target.
  const std::size_t query = target.find('?');
  std::string_view path = target.substr(0, query);
  // The path is kept even when classification fails, so a failed result can still report it.
  result.path = std::string(path);
  if (path == kDiscoveryPath) {
    result.kind = DesktopRequestKind::Discovery;
    return result;
  }
  const std::string_view prefix = kV2ShowsPrefix;
  if (path.substr(0, prefix.size()) != prefix) {
    result.problem = "unknown path";
    return result;
  }
  std::string_view rest = path.substr(prefix.size());
  const std::size_t slash = rest.find('/');
  // A slash at position 0 means an empty show id ("shows//..."). No slash at all means there is
  // nothing after the id.
  if (slash == std::string_view::npos || slash == 0) {
    result.problem = "no show id in the path";
    return result;
  }
  // The id is decoded only after the split, so an escaped slash inside it cannot split the path.
  if (!PercentDecode(rest.substr(0, slash), result.show_id)) {
    result.problem = "broken percent-escape in the show id";
    return result;
  }
  const std::string_view sub = rest.substr(slash + 1);
  for (const V2Path& entry : kV2Paths) {
    if (sub == entry.path) {
      result.kind = entry.kind;
      return result;
    }
  }
  // Requiring more than 19 + 11 = 30 characters leaves the id at least one character. For example,
  // "revision-adoptions//inventory/" is exactly 30 characters and is refused.
  if (sub.size() > kAdoptionsPrefix.size() + kInventorySuffix.size() &&
      sub.substr(0, kAdoptionsPrefix.size()) == kAdoptionsPrefix &&
      sub.substr(sub.size() - kInventorySuffix.size()) == kInventorySuffix) {
    const std::string_view id = sub.substr(
        kAdoptionsPrefix.size(), sub.size() - kAdoptionsPrefix.size() - kInventorySuffix.size());
    // An id that holds a slash does not match and falls through to "unknown path".
    if (id.find('/') == std::string_view::npos) {
      if (!PercentDecode(id, result.adoption_id)) {
        result.problem = "broken percent-escape in the adoption id";
        return result;
      }
      result.kind = DesktopRequestKind::Inventory;
      return result;
    }
  }
  // The show id decoded above is cleared, so an unknown path returns no partial id.
  result.show_id.clear();
  result.problem = "unknown path";
  return result;
}

const char* ExpectedMethod(DesktopRequestKind kind) {
  // Every kind but Discovery expects POST, Unknown included, though CheckRequest skips the method
  // check for Unknown.
  return kind == DesktopRequestKind::Discovery ? "GET" : "POST";
}

void CheckRequest(const RecordedRequest& request, const Json* body,
                  const std::string& expected_user_agent, std::vector<std::string>& problems) {
  // Duplicates are reported per header name; the value checks below run regardless.
  for (const char* name : {"User-Agent", "Accept", "Content-Type", "X-LX-API-Key"}) {
    const std::size_t count = HeaderCount(request, name);
    if (count > 1) {
      problems.push_back(std::string("the header ") + name + " was sent " + std::to_string(count) +
                         " times");
    }
  }
  if (request.Header("User-Agent") != expected_user_agent) {
    problems.push_back("User-Agent is \"" + request.Header("User-Agent") + "\", expected \"" +
                       expected_user_agent + "\"");
  }
  if (request.Header("Accept") != "application/json") {
    problems.push_back("Accept is \"" + request.Header("Accept") + "\", expected application/json");
  }
  // Content-Type must be absent without a body and exactly "application/json" with one, so a value
  // with parameters such as a charset fails.
  if (request.body.empty()) {
    if (request.HasHeader("Content-Type")) problems.push_back("Content-Type without a body");
  } else if (request.Header("Content-Type") != "application/json") {
    problems.push_back("Content-Type is \"" + request.Header("Content-Type") +
                       "\", expected application/json");
  }
  // An unknown target gets only the header checks above.
  if (request.kind == DesktopRequestKind::Unknown) return;
  if (request.method != ExpectedMethod(request.kind)) {
    problems.push_back("method " + request.method + ", expected " + ExpectedMethod(request.kind));
  }
  // Discovery must carry neither an API key nor a body, and nothing more is checked for it.
  if (request.kind == DesktopRequestKind::Discovery) {
    if (request.HasHeader("X-LX-API-Key")) {
      problems.push_back("the discovery request carries an API key");
    }
    if (!request.body.empty()) problems.push_back("the discovery request has a body");
    return;
  }
  if (IsV2(request.kind)) {
    if (request.Header("X-LX-API-Key").empty()) problems.push_back("no X-LX-API-Key header");
    if (request.body.empty()) problems.push_back("no body");
    // The body's members are checked only when it parsed; an empty body was already reported as
    // "no body".
    if (body != nullptr) CheckBody(request.kind, *body, expected_user_agent, problems);
  }
}

}  // namespace LXSync::Testing
