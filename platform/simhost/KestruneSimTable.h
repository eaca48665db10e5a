// KestruneSimTable: a plain-text table for the main job's report. Columns are
// padded to the widest cell, measured in characters (UTF-8 aware), so that a
// person reads the output easily in a terminal; control characters inside a
// cell are shown escaped ("\n", "\t", ...) so that one row stays one line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace SimHost {

class KestruneSimTable {
 public:
  enum class Align { kLeft, kRight };

  explicit KestruneSimTable(std::vector<std::string> headers, std::vector<Align> align = {});

  void AddRow(std::vector<std::string> cells);
  std::size_t Rows() const { return rows_.size(); }
  // The header, a rule of dashes and every row, each line ended by '\n',
  // columns separated by two spaces; trailing blanks are not written.
  std::string Render() const;

  // Number of characters (code points) of a UTF-8 text.
  static std::size_t DisplayWidth(const std::string& text);
  // The text with control characters written as C escapes.
  static std::string Visible(const std::string& text);

 private:
  std::vector<std::string> headers_;
  std::vector<Align> align_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace SimHost
