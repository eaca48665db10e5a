// The main job's report table: a very long cell is cut at a fixed width, at
// a character, with a mark that the text goes on, so that every table stays
// readable and its size grows only with its rows.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "KestruneSimTable.h"

namespace {

using SimHost::KestruneSimTable;

constexpr std::size_t kWidth = 80;
constexpr const char* kMark = "\xE2\x80\xA6";  // "…"

std::string Repeat(const std::string& text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// The table's lines, without their line feeds.
std::vector<std::string> Lines(const std::string& rendered) {
  std::vector<std::string> lines;
  std::istringstream in(rendered);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(KestruneSimTableTest, CellsAreCutAtACharacterWithAMark) {
  struct Case {
    const char* name;
    std::string cell;
    std::string shown;
  };
  const Case cases[] = {
      {"as wide as allowed", Repeat("a", kWidth), Repeat("a", kWidth)},
      {"one character more", Repeat("a", kWidth + 1), Repeat("a", kWidth - 1) + kMark},
      {"two-byte characters", Repeat("\xC3\xA9", 200), Repeat("\xC3\xA9", kWidth - 1) + kMark},
      {"three-byte characters", "a" + Repeat("\xE2\x82\xAC", 200),
       "a" + Repeat("\xE2\x82\xAC", kWidth - 2) + kMark},
      {"four-byte characters", Repeat("\xF0\x9D\x84\x9E", 200),
       Repeat("\xF0\x9D\x84\x9E", kWidth - 1) + kMark},
      {"line feeds shown escaped", Repeat("\n", 200), Repeat("\\n", (kWidth - 1) / 2) + kMark},
      {"an escape is never split", Repeat("a", kWidth - 3) + "\x01" + "b",
       Repeat("a", kWidth - 3) + kMark},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KestruneSimTable table({"Value"});
    table.AddRow({c.cell});
    const std::vector<std::string> lines = Lines(table.Render());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], c.shown);
    EXPECT_LE(KestruneSimTable::DisplayWidth(lines[2]), kWidth);
  }
}

// A device that holds a very long value (a service sent a huge "Color"):
// the other rows are not padded to it, and the table's size is bounded by
// its rows.
TEST(KestruneSimTableTest, AHugeCellKeepsTheTableBoundedByItsRows) {
  KestruneSimTable table({"Device", "Color", "Unit"},
                         {KestruneSimTable::Align::kLeft, KestruneSimTable::Align::kLeft,
                          KestruneSimTable::Align::kRight});
  constexpr std::size_t kRows = 200;
  table.AddRow({"dev-0", std::string(1'000'000, 'x'), "1"});
  for (std::size_t i = 1; i < kRows; ++i) table.AddRow({"dev-" + std::to_string(i), "R26", "12"});
  const std::string rendered = table.Render();
  EXPECT_LT(rendered.size(), (kRows + 2) * (3 * kWidth + 4 * 3 + 4));
  const std::vector<std::string> lines = Lines(rendered);
  ASSERT_EQ(lines.size(), kRows + 2);
  EXPECT_NE(lines[2].find(std::string(kWidth - 1, 'x') + kMark), std::string::npos);
  // The right-aligned column still lines up.
  for (std::size_t i = 2; i < lines.size(); ++i) {
    EXPECT_EQ(KestruneSimTable::DisplayWidth(lines[i]), KestruneSimTable::DisplayWidth(lines[0]))
        << lines[i].substr(0, 200);
  }
}

}  // namespace
