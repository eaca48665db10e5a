/*
 * A scriptable Vectorworks host for tests: a test sets its public members (settings, fixtures,
 * prompt answers, failure switches, hooks) and then reads back what the code under test did. Each
 * host method first appends a Call with its operation name, a short argument text and the calling
 * thread to a list guarded by calls_mutex_, which the count and thread queries read. Switches such
 * as drop_setting_writes or fail_portable_reads make an operation lose or fail only after it is
 * recorded.
 */
#include "FakeVWHost.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace LXSync {

namespace {

// Records a write by key and value length only, e.g. key "k" with value "abc" gives "k (3 bytes)",
// so the value never enters the call list.
std::string SizeSummary(const std::string& key, const std::string& value) {
  return key + " (" + std::to_string(value.size()) + " bytes)";
}

}  // namespace

FakeVWHost::FakeVWHost() : host_thread_(std::this_thread::get_id()) {}

std::string FakeVWHost::NewDrawingInstance() {
  // One counter shared by every instance and thread in the process, so names run "drawing-1",
  // "drawing-2" and do not repeat.
  static std::atomic<unsigned> next{1};
  return "drawing-" + std::to_string(next++);
}

std::string FakeVWHost::GetActiveDocumentInstance() const {
  Record("GetActiveDocumentInstance", "");
  return document_instance;
}

// Const so that getters can record too, which requires calls_ and calls_mutex_ to be mutable.
void FakeVWHost::Record(std::string operation, std::string arguments) const {
  std::lock_guard<std::mutex> lock(calls_mutex_);
  calls_.push_back(Call{std::move(operation), std::move(arguments), std::this_thread::get_id()});
}

std::vector<FakeVWHost::Call> FakeVWHost::Calls() const {
  std::lock_guard<std::mutex> lock(calls_mutex_);
  return calls_;
}

std::size_t FakeVWHost::CallCount(std::string_view operation) const {
  std::lock_guard<std::mutex> lock(calls_mutex_);
  return static_cast<std::size_t>(std::count_if(
      calls_.begin(), calls_.end(), [&](const Call& c) { return c.operation == operation; }));
}

// Matches when the recorded arguments begin with the prefix; a setting key as prefix also matches
// longer keys that start with it.
std::size_t FakeVWHost::CallCount(std::string_view operation,
                                  std::string_view arguments_prefix) const {
  std::lock_guard<std::mutex> lock(calls_mutex_);
  return static_cast<std::size_t>(std::count_if(calls_.begin(), calls_.end(), [&](const Call& c) {
    return c.operation == operation &&
           std::string_view(c.arguments).substr(0, arguments_prefix.size()) == arguments_prefix;
  }));
}

std::size_t FakeVWHost::TotalCallCount() const {
  std::lock_guard<std::mutex> lock(calls_mutex_);
  return calls_.size();
}

bool FakeVWHost::AllCallsFrom(std::thread::id thread) const {
  std::lock_guard<std::mutex> lock(calls_mutex_);
  return std::all_of(calls_.begin(), calls_.end(),
                     [&](const Call& c) { return c.thread == thread; });
}

void FakeVWHost::ClearCalls() {
  std::lock_guard<std::mutex> lock(calls_mutex_);
  calls_.clear();
}

bool FakeVWHost::LogContains(std::string_view text) const {
  return std::any_of(log_lines.begin(), log_lines.end(),
                     [&](const LogLine& l) { return l.message.find(text) != std::string::npos; });
}

// Returns the first setting, in the store's iteration order, whose value contains the key as
// given, its bytes as uppercase hex (e.g. "ab" becomes "6162"), or the literal LXCFG1; empty when
// none does.
std::string FakeVWHost::SettingHoldingSecret(std::string_view api_key) const {
  std::string hex;
  for (const unsigned char c : api_key) {
    static constexpr const char* kDigits = "0123456789ABCDEF";
    hex += kDigits[c >> 4];
    hex += kDigits[c & 0xF];
  }
  for (const auto& [key, value] : settings) {
    if (value.find(api_key) != std::string::npos || value.find(hex) != std::string::npos ||
        value.find("LXCFG1") != std::string::npos) {
      return key;
    }
  }
  return std::string();
}

std::string FakeVWHost::GetActiveDocumentIdentity() const {
  Record("GetActiveDocumentIdentity", "");
  return document_identity;
}

std::optional<std::string> FakeVWHost::GetDocumentSetting(const std::string& key) const {
  Record("GetDocumentSetting", key);
  // Reads fail for every key or only for the keys in failing_setting_keys; a failure looks the
  // same as an absent key.
  if (fail_setting_reads || failing_setting_keys.count(key) != 0) return std::nullopt;
  auto it = settings.find(key);
  if (it == settings.end()) return std::nullopt;
  return it->second;
}

void FakeVWHost::SetDocumentSetting(const std::string& key, const std::string& value) {
  Record("SetDocumentSetting", SizeSummary(key, value));
  // The call is still recorded, so a test sees writes that were lost.
  if (drop_setting_writes) return;
  settings[key] = value;
}

void FakeVWHost::ClearDocumentSetting(const std::string& key) {
  Record("ClearDocumentSetting", key);
  if (drop_setting_writes) return;
  // Chooses between removing the key and leaving it with an empty value.
  if (clear_removes_setting) {
    settings.erase(key);
  } else {
    settings[key] = std::string();
  }
}

std::optional<std::string> FakeVWHost::GetPortableDocumentSetting(const std::string& key) const {
  Record("GetPortableDocumentSetting", key);
  if (fail_portable_reads) return std::nullopt;
  auto it = portable_settings.find(key);
  // The drawing's store reports an empty value as absent.
  if (it == portable_settings.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

void FakeVWHost::SetPortableDocumentSetting(const std::string& key, const std::string& value) {
  Record("SetPortableDocumentSetting", SizeSummary(key, value));
  // An empty key is ignored; an empty value is stored but reads back as absent.
  if (drop_portable_writes || key.empty()) return;
  portable_settings[key] = value;
}

void FakeVWHost::ClearPortableDocumentSettings() {
  Record("ClearPortableDocumentSettings", "");
  if (drop_portable_writes) return;
  portable_settings.clear();
}

std::string FakeVWHost::PromptText(const std::string& message, const std::string& default_value) {
  Record("PromptText", message);
  prompt_messages.push_back(message);
  // Answers are used first in, first out; once they run out each prompt returns its default.
  if (prompt_answers.empty()) return default_value;
  std::string answer = std::move(prompt_answers.front());
  prompt_answers.pop_front();
  return answer;
}

void FakeVWHost::Log(const std::string& message, AlertSeverity severity) {
  // The recorded text is the severity's integer value, a space, then the message.
  Record("Log", std::to_string(static_cast<int>(severity)) + " " + message);
  log_lines.push_back(LogLine{message, severity});
}

void FakeVWHost::ShowLog() {
  Record("ShowLog", "");
  ++show_log_count;
}

void FakeVWHost::UpdateMinorAlert() {
  Record("UpdateMinorAlert", "");
  ++update_minor_alert_count;
}

void FakeVWHost::ClearErrorAlert() {
  Record("ClearErrorAlert", "");
  ++clear_error_alert_count;
}

std::vector<FixturePayload> FakeVWHost::ExtractLightingDevices(
    const StringMap& field_mapping, const std::vector<std::string>& known_fields) {
  Record("ExtractLightingDevices", std::to_string(field_mapping.size()) + " mapped, " +
                                       std::to_string(known_fields.size()) + " known");
  // A set hook replaces the stored fixtures entirely.
  if (extract_hook) return extract_hook(field_mapping, known_fields);
  return fixtures;
}

std::vector<std::string> FakeVWHost::ExtractAllLightingDeviceFieldNames() {
  Record("ExtractAllLightingDeviceFieldNames", "");
  if (field_names_hook) return field_names_hook();
  return field_names;
}

ApplyResult FakeVWHost::ApplyInboundFixtures(const std::vector<FixturePayload>& batch) {
  Record("ApplyInboundFixtures", std::to_string(batch.size()) + " fixtures");
  // Kept before the hook runs, so applied_batches lists the batch whatever the hook returns.
  applied_batches.push_back(batch);
  if (apply_hook) return apply_hook(batch);
  ApplyResult result;
  // Without a hook each fixture gets one applied row, so applied_total equals the batch size.
  for (const FixturePayload& fixture : batch) {
    result.rows.push_back(BuildApplyRowResult(fixture, kRowStatusApplied, "", {}, ""));
    ++result.applied_total;
  }
  return result;
}

}  // namespace LXSync
