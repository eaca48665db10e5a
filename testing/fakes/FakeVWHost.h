// An in-memory host for engine tests.
//
// Implements every IVWHost operation over plain members that a test sets up
// and inspects directly. Every call is recorded with its operation name, a
// short summary of its arguments (setting values appear only as their size, so
// large texts and secrets are not copied into the record) and the id of the
// thread that made it, so tests can prove that the engine calls the host from
// the host thread only.
//
// Saved settings behave like the real host's: ClearDocumentSetting writes the
// empty text, so a cleared key reads back as present and empty (set
// clear_removes_setting to make it disappear instead). Knobs make reads fail,
// which the host interface reports as an absent value.
//
// Recording is guarded by a mutex so that a stray call from another thread is
// recorded rather than racing; the knobs and stored values themselves are
// meant to be touched by the test between engine calls.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "IVWHost.h"

namespace LXSync {

class FakeVWHost : public IVWHost {
 public:
  struct Call {
    std::string operation;  // the IVWHost operation name, e.g. "SetDocumentSetting"
    std::string arguments;  // short summary
    std::thread::id thread;
  };

  struct LogLine {
    std::string message;
    AlertSeverity severity;
  };

  using ExtractHook =
      std::function<std::vector<FixturePayload>(const StringMap&, const std::vector<std::string>&)>;
  using FieldNamesHook = std::function<std::vector<std::string>()>;
  using ApplyHook = std::function<ApplyResult(const std::vector<FixturePayload>&)>;

  FakeVWHost();

  // --- Scripted state -------------------------------------------------------

  // What GetActiveDocumentIdentity answers.
  std::string document_identity = "active-document";
  // What GetActiveDocumentInstance answers: which open drawing is in front.
  // Unique in the process, so that no two fakes (nor two drawings a test
  // makes with NewDrawingInstance) are ever taken for the same drawing.
  std::string document_instance = NewDrawingInstance();
  static std::string NewDrawingInstance();

  // Host saved settings and the drawing's portable settings.
  std::map<std::string, std::string> settings;
  std::map<std::string, std::string> portable_settings;

  // Reads that fail (answer absent) although a value is stored.
  bool fail_setting_reads = false;
  bool fail_portable_reads = false;
  std::set<std::string> failing_setting_keys;
  // Writes that the host drops silently.
  bool drop_setting_writes = false;
  bool drop_portable_writes = false;
  // ClearDocumentSetting erases the key instead of writing the empty text.
  bool clear_removes_setting = false;

  // PromptText answers these in order; once empty it returns the default.
  std::deque<std::string> prompt_answers;

  // Lighting Device operations. Without a hook, extraction returns `fixtures`,
  // the field catalog returns `field_names`, and apply answers one "applied"
  // row per fixture. Every apply batch is kept in `applied_batches`.
  ExtractHook extract_hook;
  FieldNamesHook field_names_hook;
  ApplyHook apply_hook;
  std::vector<FixturePayload> fixtures;
  std::vector<std::string> field_names;
  std::vector<std::vector<FixturePayload>> applied_batches;

  // --- Captured output ------------------------------------------------------

  std::vector<LogLine> log_lines;
  std::vector<std::string> prompt_messages;
  int show_log_count = 0;
  int update_minor_alert_count = 0;
  int clear_error_alert_count = 0;

  // --- Call record ----------------------------------------------------------

  std::vector<Call> Calls() const;
  std::size_t CallCount(std::string_view operation) const;
  std::size_t TotalCallCount() const;
  // Calls of the given operation whose summary starts with `arguments_prefix`.
  std::size_t CallCount(std::string_view operation, std::string_view arguments_prefix) const;
  // True when every recorded call came from `thread`.
  bool AllCallsFrom(std::thread::id thread) const;
  void ClearCalls();

  // The thread that constructed the fake: the "host thread" by default.
  std::thread::id host_thread() const { return host_thread_; }
  bool AllCallsFromHostThread() const { return AllCallsFrom(host_thread_); }

  // True when any log line contains `text` (e.g. to prove a secret is absent).
  bool LogContains(std::string_view text) const;
  // The first saved setting whose value holds `api_key` (as text or in the
  // uppercase hexadecimal form a connection blob carries) or a connection
  // blob; empty when none does.
  std::string SettingHoldingSecret(std::string_view api_key) const;

  // --- IVWHost --------------------------------------------------------------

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
  std::string GetActiveDocumentInstance() const override;

 private:
  void Record(std::string operation, std::string arguments) const;

  std::thread::id host_thread_;
  mutable std::mutex calls_mutex_;
  mutable std::vector<Call> calls_;
};

}  // namespace LXSync
