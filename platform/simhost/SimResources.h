// Resource texts of the modules the simulated host has loaded, by resource
// file, resource name and key.
//
// A resource file named F is found in a search directory as the directory
// "F.vwr"; each text resource R in it is the file "F.vwr/Strings/R.vwstrings"
// with lines of the form
//     "Key" = "Text";
// (backslash escapes \" \\ \n \t inside the quotes; lines starting with // and
// blank lines are skipped). Files are read on first look-up of their name.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace SimHost {

class SimResources {
 public:
  void AddSearchDirectory(const std::string& directory);
  // A text set directly (takes precedence over files).
  void SetString(const std::string& file, const std::string& resource, const std::string& key,
                 const std::string& text);
  std::optional<std::string> Lookup(const std::string& file, const std::string& resource,
                                    const std::string& key);

  // Parses one .vwstrings text into key → text; false on a malformed line.
  static bool ParseStrings(const std::string& content, std::map<std::string, std::string>& out);

 private:
  void LoadFile(const std::string& file);

  std::vector<std::string> directories_;
  std::set<std::string> loaded_files_;
  std::map<std::tuple<std::string, std::string, std::string>, std::string> strings_;
};

}  // namespace SimHost
