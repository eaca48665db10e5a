// The engine's host interface for the host application of the 2026 SDK
// generation: the one implementation of LXSync::IVWHost in the module.
//
// Who calls it: the engine (through IVWHost), the engine provider and fixture
// creation, all on the host thread. What it owns: the state of the transient
// message it showed (shown, severity, deadline on the monotonic clock). The
// sync log (the latest 80 lines of this host session) is process-wide storage
// of the adapter's source file, guarded by its own mutex.
//
// What it never does: raise an error on a host failure (reads give absent
// values or the fallback identity, write results are not looked at), hold the
// log mutex while calling the host, or clear a transient message it did not
// show itself.
//
// The single instance is constant-initialised, so it exists before the first
// call and lives until the process ends.
//
// The three Lighting Device operations are defined with the Lighting Device
// work (VW2026HostAdapterExtract.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "IVWHost.h"
#include "SyncRecords.h"

namespace LXSync {

class VW2026HostAdapter final : public IVWHost {
 public:
  // Nanoseconds of a monotonic clock.
  using MonotonicClock = std::int64_t (*)();

  constexpr VW2026HostAdapter() = default;
  VW2026HostAdapter(const VW2026HostAdapter&) = delete;
  VW2026HostAdapter& operator=(const VW2026HostAdapter&) = delete;
  ~VW2026HostAdapter() override = default;

  std::string GetActiveDocumentIdentity() const override;
  std::optional<std::string> GetDocumentSetting(const std::string& key) const override;
  void SetDocumentSetting(const std::string& key, const std::string& value) override;
  void ClearDocumentSetting(const std::string& key) override;
  std::optional<std::string> GetPortableDocumentSetting(const std::string& key) const override;
  void SetPortableDocumentSetting(const std::string& key, const std::string& value) override;
  void ClearPortableDocumentSettings() override;
  std::string PromptText(const std::string& message, const std::string& default_value) override;
  void Log(const std::string& message, AlertSeverity severity) override;
  void ShowLog() override;
  void UpdateMinorAlert() override;
  void ClearErrorAlert() override;
  std::vector<FixturePayload> ExtractLightingDevices(
      const StringMap& field_mapping, const std::vector<std::string>& known_fields) override;
  std::vector<std::string> ExtractAllLightingDeviceFieldNames() override;
  ApplyResult ApplyInboundFixtures(const std::vector<FixturePayload>& fixtures) override;
  std::optional<bool> DocumentSettingEquals(const std::string& key,
                                            std::string_view text) const override;
  // The active document's document-level object, which every open document
  // has apart: its handle as text.
  std::string GetActiveDocumentInstance() const override;

  // Replaces the monotonic clock of the alert deadlines (null: the steady
  // clock). For tests.
  void SetMonotonicClockForTesting(MonotonicClock clock) { monotonic_clock_ = clock; }

 private:
  std::int64_t MonotonicNow() const;
  void ShowAlert(AlertSeverity severity);
  void ResetAlert();
  void ClearDisplayedMinorAlert();

  bool alert_shown = false;
  AlertSeverity alert_severity = AlertSeverity::Info;
  std::int64_t alert_deadline = 0;  // nanoseconds of the monotonic clock
  MonotonicClock monotonic_clock_ = nullptr;
};

// The single adapter; never fails and makes no host call.
VW2026HostAdapter& GetVW2026HostAdapter();

}  // namespace LXSync
