// The engine's only way to the host application. Implemented by the host
// adapter in the module and by in-memory fakes in tests.
//
// Contract: the engine calls every operation on the host thread only. The
// implementation lives for the whole process; the engine never destroys it.
// The order of the virtual operations is fixed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SyncRecords.h"

namespace LXSync {

class IVWHost {
 public:
  virtual ~IVWHost() = default;

  // Non-empty text naming the active drawing, stable for the same file.
  virtual std::string GetActiveDocumentIdentity() const = 0;

  // Host saved settings; absent when nothing is stored or reading fails.
  virtual std::optional<std::string> GetDocumentSetting(const std::string& key) const = 0;
  virtual void SetDocumentSetting(const std::string& key, const std::string& value) = 0;
  virtual void ClearDocumentSetting(const std::string& key) = 0;

  // Values kept inside the drawing itself; they travel with copies of the file.
  virtual std::optional<std::string> GetPortableDocumentSetting(const std::string& key) const = 0;
  virtual void SetPortableDocumentSetting(const std::string& key, const std::string& value) = 0;
  virtual void ClearPortableDocumentSettings() = 0;

  // Modal one-field prompt: the entered text on accept, else the default.
  virtual std::string PromptText(const std::string& message, const std::string& default_value) = 0;

  virtual void Log(const std::string& message, AlertSeverity severity) = 0;
  virtual void ShowLog() = 0;
  virtual void UpdateMinorAlert() = 0;
  virtual void ClearErrorAlert() = 0;

  virtual std::vector<FixturePayload> ExtractLightingDevices(
      const StringMap& field_mapping, const std::vector<std::string>& known_fields) = 0;
  virtual std::vector<std::string> ExtractAllLightingDeviceFieldNames() = 0;
  virtual ApplyResult ApplyInboundFixtures(const std::vector<FixturePayload>& fixtures) = 0;

  // Whether the saved setting holds exactly `text`; absent when nothing is
  // stored or reading fails, as GetDocumentSetting. Lets a large stored text
  // be checked against a known copy without handing it over; a host that
  // can compare in place overrides it.
  virtual std::optional<bool> DocumentSettingEquals(const std::string& key,
                                                    std::string_view text) const {
    const std::optional<std::string> stored = GetDocumentSetting(key);
    if (!stored) return std::nullopt;
    return *stored == text;
  }

  // Tells apart the drawings open now: a text that stays the same for the
  // drawing in front while it is open (through its saves, Save As included)
  // and differs from that of every other open drawing, even one with the
  // same identity and the same data store (untitled drawings, copies,
  // drawings made from one template). Empty when the host cannot tell.
  virtual std::string GetActiveDocumentInstance() const = 0;
};

}  // namespace LXSync
