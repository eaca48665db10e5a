// KestruneSimTable: a plain-text table for the main job's report. Columns are
// padded to the widest cell, measured in characters (UTF-8 aware), so that a
// person reads the output easily in a terminal; control characters inside a
// cell are shown escaped ("\n", "\t", ...) so that one row stays one line. A
// cell wider than kMaxCellWidth is cut at a character and ends with a mark
// that the text goes on, so that one very long value neither widens every
// row nor makes the table's size grow with anything but its rows.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace SimHost {

class KestruneSimTable {
 public:
  enum class Align { kLeft, kRight };

  // The widest a cell is shown, in characters, the mark included.
  static constexpr std::size_t kMaxCellWidth = 80;
  // Ends a cut cell: "…".
  static constexpr const char* kCutMark = "\xE2\x80\xA6";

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
  // Visible(text), cut to at most `max_width` characters (at least 1) where
  // it is wider: its first characters, never part of one or of an escape,
  // then kCutMark. Reads no more of the text than it shows.
  static std::string Shown(const std::string& text, std::size_t max_width = kMaxCellWidth);

 private:
  std::vector<std::string> headers_;
  std::vector<Align> align_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace SimHost
