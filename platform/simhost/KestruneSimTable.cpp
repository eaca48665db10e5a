/*
 * Lays out a plain-text table for a terminal. Each cell is escaped and cut when it is added, so
 * rows stay one line and columns stay bounded. Render then sizes every column to its widest cell,
 * counted in UTF-8 code points, and writes the header, a dash rule and the rows. Shown does all
 * the escaping and cutting, and Visible is Shown with no width limit.
 */
#include "KestruneSimTable.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace SimHost {

KestruneSimTable::KestruneSimTable(std::vector<std::string> headers, std::vector<Align> align)
    : headers_(std::move(headers)), align_(std::move(align)) {
  // Columns given no alignment default to left. Extra alignments beyond the header count are
  // dropped, so align_ always has one entry per column.
  align_.resize(headers_.size(), Align::kLeft);
}

void KestruneSimTable::AddRow(std::vector<std::string> cells) {
  // Short rows are padded with empty cells and long rows are truncated to the header count. Render
  // relies on this to index widths_ and align_ by cell position.
  cells.resize(headers_.size());
  // The cut here uses the default kMaxCellWidth, so no cell in rows_ is wider than 80 characters.
  for (std::string& cell : cells) cell = Shown(cell);
  rows_.push_back(std::move(cells));
}

namespace {

// How a control character is shown, or nullptr for any other byte.
const char* Escape(unsigned char c, char (&buffer)[8]) {
  // Only bytes below 0x20 and 0x7F are escaped. Every byte from 0x80 up returns nullptr, so UTF-8
  // sequences pass through untouched.
  switch (c) {
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      if (c >= 0x20 && c != 0x7F) return nullptr;
      // Any other control byte becomes four characters, for example 0x1B as "\x1B".
      std::snprintf(buffer, sizeof(buffer), "\\x%02X", c);
      return buffer;
  }
}

bool IsContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::size_t KestruneSimTable::DisplayWidth(const std::string& text) {
  std::size_t width = 0;
  // Counts only bytes that do not match 10xxxxxx. "é" (two bytes) counts 1, and an escape such as
  // "\t" counts 2.
  for (const unsigned char c : text) width += (c & 0xC0) != 0x80 ? 1 : 0;
  return width;
}

std::string KestruneSimTable::Visible(const std::string& text) {
  return Shown(text, std::string::npos);
}

std::string KestruneSimTable::Shown(const std::string& text, std::size_t max_width) {
  // A limit of 0 is treated as 1, so a cut always leaves room for at least the mark.
  if (max_width == 0) max_width = 1;
  std::string out;
  std::size_t width = 0;
  // The length of `out` while it leaves room for the mark.
  std::size_t before_mark = 0;
  char buffer[8];
  for (std::size_t i = 0; i < text.size();) {
    // One unit: an escaped control character, or a character with its
    // continuation bytes (a stray continuation byte has no width).
    const char* escaped = Escape(static_cast<unsigned char>(text[i]), buffer);
    std::size_t end = i + 1;
    std::size_t unit_width = 0;
    if (escaped != nullptr) {
      unit_width = std::strlen(escaped);
    } else {
      // A stray continuation byte counts 0 wide but is still copied, together with any
      // continuation bytes that follow it.
      unit_width = IsContinuationByte(static_cast<unsigned char>(text[i])) ? 0 : 1;
      while (end < text.size() && IsContinuationByte(static_cast<unsigned char>(text[end]))) ++end;
    }
    // The whole unit is dropped rather than split. For "abcd" with max_width 3, "a" and "b" set
    // before_mark to 2, "c" reaches width 3 without moving it, and "d" overflows, so the result is
    // "ab…", which is 3 wide with the mark. "abc" fits and comes back unmarked.
    if (width + unit_width > max_width) {
      out.resize(before_mark);
      out += kCutMark;
      return out;
    }
    if (escaped != nullptr) {
      out += escaped;
    } else {
      out.append(text, i, end - i);
    }
    width += unit_width;
    // before_mark only advances while one column is still free, so the mark never pushes the
    // result past max_width.
    if (width < max_width) before_mark = out.size();
    i = end;
  }
  return out;
}

std::string KestruneSimTable::Render() const {
  std::vector<std::size_t> widths(headers_.size(), 0);
  for (std::size_t i = 0; i < headers_.size(); ++i) widths[i] = DisplayWidth(headers_[i]);
  for (const auto& row : rows_)
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], DisplayWidth(row[i]));

  std::string out;
  auto line = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      // Cannot go negative, because widths[i] was taken as the maximum over this very cell.
      const std::string padding(widths[i] - DisplayWidth(cells[i]), ' ');
      if (i > 0) text += "  ";
      text += align_[i] == Align::kRight ? padding + cells[i] : cells[i] + padding;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out += text;
    out += '\n';
  };
  line(headers_);
  std::vector<std::string> rule;
  // Each rule cell is exactly as wide as its column, so the rule lines up under the header.
  for (const std::size_t width : widths) rule.emplace_back(width, '-');
  line(rule);
  for (const auto& row : rows_) line(row);
  return out;
}

}  // namespace SimHost
