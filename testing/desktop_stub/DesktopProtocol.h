// What the desktop stand-in knows about the wire protocol itself: which
// request a method and target name, and what the plug-in must send for each
// kind (headers, method, the members of the JSON body in their order). Pure
// functions; the stand-in calls them while it records a request.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "DesktopStubRecords.h"

namespace LXSync::Testing {

using Json = nlohmann::ordered_json;

inline constexpr const char* kDiscoveryPath = "/api/local-runtime/vectorworks-discovery/";
inline constexpr const char* kV2ShowsPrefix = "/api/integrations/vectorworks/v2/shows/";

struct ClassifiedTarget {
  DesktopRequestKind kind = DesktopRequestKind::Unknown;
  std::string path;         // the target without its query, as sent
  std::string show_id;      // decoded
  std::string adoption_id;  // decoded
  std::string problem;      // why the target is not understood, if it is not
};

// Classifies a request target by its path alone.
ClassifiedTarget ClassifyTarget(std::string_view target);

// Decodes %XX escapes; false for a broken escape.
bool PercentDecode(std::string_view text, std::string& out);

// The method the plug-in must use for the kind ("GET" or "POST").
const char* ExpectedMethod(DesktopRequestKind kind);

// Appends to `problems` every way in which the request departs from what the
// plug-in must send. `body` is the parsed body, or null when there is none or
// it did not parse (the caller reports that).
void CheckRequest(const RecordedRequest& request, const Json* body,
                  const std::string& expected_user_agent, std::vector<std::string>& problems);

}  // namespace LXSync::Testing
