/*
 * Keeps the settings in a mutex-guarded map keyed by category and key, and reads or writes them as
 * one escaped, tab-separated line per entry. Loading parses the whole file into a separate map and
 * only then swaps it in under the lock, so a malformed line leaves the current entries as they
 * were. Saving takes a snapshot through Entries(), writes it to a temporary file and renames that
 * file over the target.
 */
#include "SimSavedSettings.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace SimHost {
namespace {

// Escapes only the four characters that would break the line format, so every tab left in a
// written line separates fields and every line feed ends an entry.
std::string Escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// Splits on unescaped tabs and undoes Escape in one pass. It fails on a lone backslash at the end,
// on an unknown escape, and unless exactly three fields result. Example: the line a, TAB, b,
// backslash, t, c, TAB, v gives the fields "a", "b<tab>c" and "v".
bool SplitAndUnescape(const std::string& line, std::vector<std::string>& fields) {
  fields.assign(1, std::string());
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\t') {
      fields.emplace_back();
    } else if (c == '\\') {
      if (++i >= line.size()) return false;
      switch (line[i]) {
        case '\\': fields.back() += '\\'; break;
        case 't': fields.back() += '\t'; break;
        case 'n': fields.back() += '\n'; break;
        case 'r': fields.back() += '\r'; break;
        default: return false;
      }
    } else {
      fields.back() += c;
    }
  }
  return fields.size() == 3;
}

}  // namespace

std::optional<std::string> SimSavedSettings::Read(const std::string& category,
                                                  const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find({category, key});
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

void SimSavedSettings::Write(const std::string& category, const std::string& key,
                             const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_[{category, key}] = value;
}

void SimSavedSettings::Erase(const std::string& category, const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.erase({category, key});
}

void SimSavedSettings::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
}

std::map<std::pair<std::string, std::string>, std::string> SimSavedSettings::Entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_;
}

bool SimSavedSettings::LoadFromFile(const std::string& path) {
  std::error_code error;
  // Only a missing file clears the entries and succeeds. When exists itself reports an error, the
  // code goes on to open the file, and the open decides the result.
  if (!std::filesystem::exists(path, error) && !error) {
    Clear();
    return true;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::map<std::pair<std::string, std::string>, std::string> loaded;
  std::string line;
  std::vector<std::string> fields;
  while (std::getline(in, line)) {
    // Empty lines are skipped rather than treated as malformed.
    if (line.empty()) continue;
    if (!SplitAndUnescape(line, fields)) return false;
    // A later line with the same category and key overwrites an earlier one.
    loaded[{fields[0], fields[1]}] = fields[2];
  }
  std::lock_guard<std::mutex> lock(mutex_);
  entries_ = std::move(loaded);
  return true;
}

bool SimSavedSettings::SaveToFile(const std::string& path) const {
  std::ostringstream text;
  for (const auto& [where, value] : Entries()) {
    text << Escape(where.first) << '\t' << Escape(where.second) << '\t' << Escape(value) << '\n';
  }
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text.str();
    if (!out.flush()) return false;
  }
  // The data goes to path + ".tmp" first, so a failed write never truncates the existing settings
  // file. The result is false when the rename fails, and the temporary file is then left in place.
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace SimHost
