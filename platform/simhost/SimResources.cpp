#include "SimResources.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace SimHost {
namespace {

// Reads a quoted string starting at text[i] == '"'; advances i past it.
bool ReadQuoted(const std::string& text, std::size_t& i, std::string& out) {
  // Accepts only the escapes \n, \t, \" and \\. Any other escape, or a line ending before the
  // closing quote, fails. For example, "a\"b" gives a"b and leaves i just past the final quote.
  if (i >= text.size() || text[i] != '"') return false;
  out.clear();
  for (++i; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      ++i;
      return true;
    }
    if (c == '\\') {
      if (++i >= text.size()) return false;
      switch (text[i]) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        default: return false;
      }
    } else {
      out += c;
    }
  }
  return false;
}

// Skipping \r lets files with CRLF line endings parse.
void SkipBlanks(const std::string& text, std::size_t& i) {
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
}

}  // namespace

void SimResources::AddSearchDirectory(const std::string& directory) {
  directories_.push_back(directory);
  // Strings already read stay in strings_.
  loaded_files_.clear();  // look again with the new directory
}

void SimResources::SetString(const std::string& file, const std::string& resource,
                             const std::string& key, const std::string& text) {
  strings_[{file, resource, key}] = text;
}

std::optional<std::string> SimResources::Lookup(const std::string& file,
                                                const std::string& resource,
                                                const std::string& key) {
  auto found = strings_.find({file, resource, key});
  // A file is read only on a miss, and only once until a new directory is added. A key still
  // missing after the read gives nullopt without reading again.
  if (found == strings_.end() && !loaded_files_.count(file)) {
    LoadFile(file);
    found = strings_.find({file, resource, key});
  }
  if (found == strings_.end()) return std::nullopt;
  return found->second;
}

bool SimResources::ParseStrings(const std::string& content,
                                std::map<std::string, std::string>& out) {
  std::istringstream lines(content);
  std::string line;
  while (std::getline(lines, line)) {
    std::size_t i = 0;
    SkipBlanks(line, i);
    // Blank lines and lines starting with // are skipped; comments are not allowed after an entry.
    if (i >= line.size() || line.compare(i, 2, "//") == 0) continue;
    std::string key;
    std::string text;
    if (!ReadQuoted(line, i, key)) return false;
    SkipBlanks(line, i);
    if (i >= line.size() || line[i] != '=') return false;
    ++i;
    SkipBlanks(line, i);
    if (!ReadQuoted(line, i, text)) return false;
    SkipBlanks(line, i);
    // Anything after the semicolon is ignored. One malformed line makes the whole file fail.
    if (i >= line.size() || line[i] != ';') return false;
    // When a key appears twice in one file, the later line wins.
    out[key] = text;
  }
  return true;
}

void SimResources::LoadFile(const std::string& file) {
  namespace fs = std::filesystem;
  // The file is marked as read before the search, so a file found in no directory is not searched
  // again.
  loaded_files_.insert(file);
  for (const std::string& directory : directories_) {
    const fs::path strings = fs::path(directory) / (file + ".vwr") / "Strings";
    std::error_code error;
    if (!fs::is_directory(strings, error)) continue;
    for (const auto& entry : fs::directory_iterator(strings, error)) {
      if (entry.path().extension() != ".vwstrings") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream content;
      content << in.rdbuf();
      std::map<std::string, std::string> parsed;
      // A file that fails to parse is skipped whole; the folder's other files still load.
      if (!ParseStrings(content.str(), parsed)) continue;
      const std::string resource = entry.path().stem().string();
      // emplace never overwrites, so values from SetString and from earlier reads win.
      for (const auto& [key, text] : parsed) strings_.emplace(std::make_tuple(file, resource, key), text);
    }
    // Stops at the first directory that has the Strings folder; later directories are never read
    // for this file.
    return;
  }
}

}  // namespace SimHost
