// The host application's saved settings: text values by category and key.
// They outlive a module: a test or program keeps one object (shared) across
// simulated host sessions, or saves it to a file and loads it in the next
// process.
//
// File format: one entry per line, "category<TAB>key<TAB>value", each field
// with backslash, tab, line feed and carriage return escaped as \\ \t \n \r.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace SimHost {

class SimSavedSettings {
 public:
  std::optional<std::string> Read(const std::string& category, const std::string& key) const;
  void Write(const std::string& category, const std::string& key, const std::string& value);
  void Erase(const std::string& category, const std::string& key);
  void Clear();
  std::map<std::pair<std::string, std::string>, std::string> Entries() const;

  // False when the file cannot be read or written. Loading replaces the
  // current entries; a file that does not exist loads as empty (true).
  bool LoadFromFile(const std::string& path);
  bool SaveToFile(const std::string& path) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

}  // namespace SimHost
