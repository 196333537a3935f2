// The ANSI and BIN art readers: cursor and colour rules, the differences between the two ANSI
// readers, metadata stripping, real art from the shared set, and hostile input.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "../common/test_files.h"
#include "fileio/art/ansi_export_opts.h"
#include "fileio/art/ansi_reader.h"
#include "fileio/art/ansi_writer.h"
#include "fileio/art/bin_file.h"
#include "fileio/art/sauce.h"

namespace pixmill {
namespace {

using namespace std::string_literals;

const std::string E = "\x1b";
constexpr int32_t kHugeRows = std::numeric_limits<int32_t>::max();

TCell At(const TCellArray& cells, int row, int col) {
  return cells.at(static_cast<size_t>(row) * kCellCols + col);
}

struct TPos {
  int Row = -1;
  int Col = -1;
  friend bool operator==(const TPos&, const TPos&) = default;
};

void PrintTo(const TPos& p, std::ostream* os) {
  *os << "(" << p.Row << "," << p.Col << ")";
}

TPos FindFirst(const TCellArray& cells, uint8_t ch) {
  for (size_t i = 0; i < cells.size(); ++i) {
    if (cells[i].Ch == ch) return {static_cast<int>(i / kCellCols), static_cast<int>(i % kCellCols)};
  }
  return {};
}

// ---------------------------------------------------------------------------
// Cursor rules

struct TCursorCase {
  std::string Input;  // ends with the character whose cell is looked up
  TPos Cells;         // where the general reader puts it
  TPos Shades;        // where the shade reader puts it
};

TEST(ArtReader, CursorRulesOfBothReaders) {
  const std::vector<TCursorCase> cases = {
      {E + "[CX", {0, 1}, {0, 1}},
      {E + "[0CX", {0, 0}, {0, 0}},
      {E + "[;5HX", {0, 4}, {4, 0}},
      {E + "[3;5HX", {2, 4}, {2, 4}},
      {E + "[3;5fX", {2, 4}, {2, 4}},
      {E + "[0;0HX", {0, 0}, {0, 0}},
      {E + "[5GX", {0, 4}, {0, 0}},
      {"abcde" + E + "[2DX", {0, 3}, {0, 3}},
      {"abcde" + E + "[-2DX", {0, 3}, {0, 7}},
      {"\n\n\n" + E + "[2AX", {1, 0}, {1, 0}},
      {E + "[2BX", {2, 0}, {2, 0}},
      {E + "[99999999999999999999CX", {0, 79}, {0, 0}},
      {E + "[2147483647CX", {0, 79}, {0, 79}},
      {E + "[1?2CX", {0, 12}, {0, 12}},
      {"abc" + E + "[s\r\n" + E + "[uX", {0, 3}, {0, 3}},
      {"abc" + E + "7\r\n" + E + "8X", {0, 3}, {1, 0}},
      {E + "[uX", {0, 0}, {0, 0}},
      {"ab\tX", {0, 8}, {0, 2}},
      {E + "[76C\tX", {0, 79}, {0, 76}},
      {"ab\bX", {0, 2}, {0, 1}},
      {"\bX", {0, 0}, {0, 0}},
      {"ab\nX", {1, 0}, {1, 2}},
      {"ab\rX", {0, 0}, {0, 0}},
      {"ab" + E + "xX", {0, 2}, {0, 2}},
      {E + "[?25hX", {0, 0}, {0, 0}},
      {"a\x00\x01\x1a"
       "bX"s,
       {0, 2},
       {0, 2}},
  };
  for (const TCursorCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Input));
    std::string input = c.Input;
    input.back() = '@';  // the one character the shade reader folds to 0xB2 here
    EXPECT_EQ(FindFirst(ReadAnsiCells(input, 25, true).Cells, '@'), c.Cells);
    EXPECT_EQ(FindFirst(ReadAnsiShades(input, 25, true).Cells, 0xB2), c.Shades);
  }
}

TEST(ArtReader, EightyColumnLineAndLineEndLeaveAnEmptyRow) {
  const std::string line(80, 'a');
  for (const std::string& input : {line + "\r\nX", line + "\nX"}) {
    const TAnsiCells c = ReadAnsiCells(input, 25, true);
    EXPECT_EQ(FindFirst(c.Cells, 'X'), (TPos{2, 0}));
    EXPECT_EQ(c.UsedRows, 3);
    EXPECT_EQ(At(c.Cells, 1, 0), (TCell{0x20, 0x07}));
  }
  EXPECT_EQ(ReadAnsiShades(line + "\r\nX", 25, true).UsedRows, 3);
  // Rows made by the wrap alone: the row after the last full one is used too.
  EXPECT_EQ(ReadAnsiCells(std::string(160, 'a'), 25, true).UsedRows, 3);
  EXPECT_EQ(ReadAnsiShades(std::string(160, 'a'), 25, true).UsedRows, 2);
}

TEST(ArtReader, LineFeedAloneKeepsTheColumnOnlyInTheShadeReader) {
  const std::string input = "ab\ncd\nef";
  const TAnsiCells c = ReadAnsiCells(input, 25, true);
  const TAnsiShades s = ReadAnsiShades(input, 25, true);
  EXPECT_EQ(At(c.Cells, 2, 0).Ch, 'e');
  EXPECT_EQ(At(s.Cells, 2, 4).Ch, 0xB1);
  EXPECT_EQ(At(s.Cells, 2, 3).Ch, 0x20);
}

// ---------------------------------------------------------------------------
// Colours

struct TSgrCase {
  std::string Sgr;  // written before a space
  bool Ice;
  uint8_t Attr;
};

TEST(ArtReader, SgrColoursMapAnsiDigitsToDosAttributes) {
  const std::vector<TSgrCase> cases = {
      {E + "[1;5;44m", true, 0x9F},   // bold white on bright blue
      {E + "[1;5;44m", false, 0x1F},  // blink without iCE is not a bright background
      {E + "[31m", true, 0x04},       // red is DOS 4
      {E + "[34;41m", true, 0x41},    // blue on red
      {E + "[36;43m", true, 0x63},    // cyan on brown
      {E + "[93m", true, 0x0E},       // bright yellow: brown + bold
      {E + "[102m", true, 0xA7},      // bright green background
      {E + "[1;31m" + E + "[m", true, 0x07},
      {E + "[1;31;0m", true, 0x07},
      {E + "[1;m", true, 0x0F},  // the empty tail adds no 0: bold stays
      {E + "[5;m", true, 0x87},  // ... and the list is [5]
      {E + "[44;49m", true, 0x07},
      {E + "[1;39m", true, 0x07},
      {E + "[1;22m", true, 0x07},
      {E + "[5;25m", true, 0x07},
      {E + "[44;101;40m", true, 0x07},  // 40-47 turn the bright background off
      {E + "[38;5;105m", true, 0xD7},   // 256-colour codes read as 5 (blink) and 105
      {E + "[99999999999999999999;31m", true, 0x04},
      {E + "[77;31m", true, 0x04},  // unknown numbers are ignored
  };
  for (const TSgrCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Sgr) + (c.Ice ? " ice" : ""));
    EXPECT_EQ(At(ReadAnsiCells(c.Sgr + " ", 25, c.Ice).Cells, 0, 0), (TCell{0x20, c.Attr}));
    const TCell shade = At(ReadAnsiShades(c.Sgr + " ", 25, c.Ice).Cells, 0, 0);
    EXPECT_EQ(shade.Attr, c.Attr);
    EXPECT_EQ(shade.Ch, (c.Attr >> 4) != 0 ? 0xDB : 0x20);  // a coloured space becomes a full block
  }
}

TEST(ArtReader, ShadeReaderParameterRuns) {
  // A minus makes the number negative (ignored by SGR), a run with a misplaced sign or beyond the
  // 32-bit range reads as 0 (a reset).
  const std::vector<TSgrCase> cases = {
      {E + "[-5;31m", true, 0x04}, {E + "[1;3?1m", true, 0x0C},
      {E + "[1;3-1m", true, 0x07}, {E + "[1;2147483648m", true, 0x07},
      {E + "[1;+m", true, 0x07},   {E + "[1;;m", true, 0x0F},  // empty runs add nothing
  };
  for (const TSgrCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Sgr));
    EXPECT_EQ(At(ReadAnsiShades(c.Sgr + "A", 25, c.Ice).Cells, 0, 0).Attr, c.Attr);
  }
}

// Every attribute written by the ANSI writer reads back unchanged: the writer and both readers
// agree on the colour order.
TEST(ArtReader, WriterOutputReadsBackWithTheSameAttributes) {
  TCellArray cells(4 * kCellCols);
  for (size_t i = 0; i < cells.size(); ++i)
    cells[i] = TCell{static_cast<uint8_t>(0xB0 + i % 3), static_cast<uint8_t>(i)};
  TAnsiExportOptions o = DefaultAnsiExportOptions("x.ans", "");
  o.IceColors = true;
  const std::string bytes = EncodeAnsi(cells, o, "x.ans", "");
  const TAnsiCells c = ReadAnsiCells(bytes, 25, true);
  ASSERT_EQ(c.UsedRows, 5);  // the last row is full, so the wrap opens one more
  EXPECT_EQ(TCellArray(c.Cells.begin(), c.Cells.begin() + 4 * kCellCols), cells);
  const TAnsiShades s = ReadAnsiShades(bytes, 25, true);
  ASSERT_EQ(s.UsedRows, 25);  // the writer clears the screen first: the shade reader erases every row
  EXPECT_EQ(TCellArray(s.Cells.begin(), s.Cells.begin() + 4 * kCellCols), cells);
}

// ---------------------------------------------------------------------------
// Erasing

struct TEraseCase {
  std::string Command;
  int CellsErased;   // general reader, over its 4 used rows
  int ShadesErased;  // shade reader
  int ShadesUsed;    // the shade reader's used rows: erasing the display reaches the last row
  TPos CellsNext;    // where the next character lands
  TPos ShadesNext;
};

TEST(ArtReader, EraseModes) {
  // Three full rows of 'a', the cursor at row 1, column 2, a red background, then the command.
  const std::string setup = std::string(240, 'a') + E + "[2;3H" + E + "[41m";
  const std::vector<TEraseCase> cases = {
      {E + "[J", 78 + 80 + 80, 78 + 23 * 80, 25, {1, 2}, {1, 2}},
      {E + "[0J", 78 + 80 + 80, 78 + 23 * 80, 25, {1, 2}, {1, 2}},
      {E + "[1J", 80 + 3, 0, 3, {1, 2}, {1, 2}},
      {E + "[2J", 320, 25 * 80, 25, {1, 2}, {0, 0}},
      {E + "[3J", 0, 0, 3, {1, 2}, {1, 2}},
      {E + "[K", 78, 78, 3, {1, 2}, {1, 2}},
      {E + "[1K", 3, 3, 3, {1, 2}, {1, 2}},
      {E + "[2K", 80, 80, 3, {1, 2}, {1, 2}},
      {E + "[5K", 0, 0, 3, {1, 2}, {1, 2}},
  };
  const TCell erased{0x20, 0x47};
  for (const TEraseCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Command));
    const TAnsiCells cells = ReadAnsiCells(setup + c.Command, 25, true);
    ASSERT_EQ(cells.UsedRows, 4);
    EXPECT_EQ(std::count(cells.Cells.begin(), cells.Cells.end(), erased), c.CellsErased);
    const TAnsiShades shades = ReadAnsiShades(setup + c.Command, 25, true);
    ASSERT_EQ(shades.UsedRows, c.ShadesUsed);
    EXPECT_EQ(std::count(shades.Cells.begin(), shades.Cells.end(), erased), c.ShadesErased);  // not 0xDB
    EXPECT_EQ(shades.Counts.Spaces, c.ShadesErased);
    EXPECT_EQ(shades.Counts.ShadeCells, 240 + c.ShadesErased);
    EXPECT_EQ(FindFirst(ReadAnsiCells(setup + c.Command + "X", 25, true).Cells, 'X'), c.CellsNext);
    EXPECT_EQ(FindFirst(ReadAnsiShades(setup + c.Command + "@", 25, true).Cells, 0xB2), c.ShadesNext);
  }
}

// Rows that no character reached yet still read as erased when one reaches them later, also with
// a row limit far beyond the rows kept.
TEST(ArtReader, RowsErasedBeforeTheyAreWrittenReadAsErased) {
  const std::string input = E + "[41m" + E + "[5;1H" + E + "[J" +    // red from row 4 down
                            E + "[42m" + E + "[10;1H" + E + "[1J" +  // green above row 9, row 9 col 0
                            E + "[m" + E + "[20;80HX";
  for (int32_t maxRows : {25, kHugeRows}) {
    const TAnsiCells c = ReadAnsiCells(input, maxRows, true);
    ASSERT_EQ(c.UsedRows, 21);
    EXPECT_EQ(At(c.Cells, 0, 0), (TCell{0x20, 0x27}));
    EXPECT_EQ(At(c.Cells, 4, 79), (TCell{0x20, 0x27}));
    EXPECT_EQ(At(c.Cells, 9, 0), (TCell{0x20, 0x27}));
    EXPECT_EQ(At(c.Cells, 9, 1), (TCell{0x20, 0x47}));
    EXPECT_EQ(At(c.Cells, 19, 78), (TCell{0x20, 0x47}));
    EXPECT_EQ(At(c.Cells, 19, 79), (TCell{'X', 0x07}));
    EXPECT_EQ(At(c.Cells, 20, 0), (TCell{0x20, 0x47}));
  }
  const TAnsiShades s = ReadAnsiShades(E + "[44m" + E + "[2J" + E + "[m" + E + "[3;1HA", 25, true);
  ASSERT_EQ(s.UsedRows, 25);
  EXPECT_EQ(At(s.Cells, 24, 79), (TCell{0x20, 0x17}));
  EXPECT_EQ(At(s.Cells, 1, 5), (TCell{0x20, 0x17}));
  EXPECT_EQ(At(s.Cells, 2, 1), (TCell{0x20, 0x17}));
}

// ---------------------------------------------------------------------------
// Shade folding

TEST(ArtReader, ShadeReaderFoldsCharactersIntoShadingGlyphs) {
  struct TFold {
    std::string Input;
    uint8_t Glyph;
  };
  const std::vector<TFold> cases = {
      {"A", 0xB1},
      {" ", 0x20},
      {".", 0x20},
      {"\\", 0x20},
      {"`", 0x20},
      {"#", 0xB2},
      {"%", 0xB2},
      {"&", 0xB2},
      {"*", 0xB2},
      {"@", 0xB2},
      {",", 0xB0},
      {":", 0xB0},
      {";", 0xB0},
      {"\xb0", 0xB0},
      {"\xb1", 0xB1},
      {"\xb2", 0xB2},
      {"\xdb", 0xDB},
      {"\xdc", 0xDC},
      {"\xdd", 0xDD},
      {"\xde", 0xDE},
      {"\xdf", 0xDF},
      {"\xc4", 0xB1},
      {"\xe2\x96\x80", 0xDF},
      {"\xe2\x96\x84", 0xDC},
      {"\xe2\x96\x88", 0xDB},
      {"\xe2\x96\x8c", 0xDD},
      {"\xe2\x96\x90", 0xDE},
      {"\xe2\x96\x91", 0xB0},
      {"\xe2\x96\x92", 0xB1},
      {"\xe2\x96\x93", 0xB2},
      {"\xe2\x96\x81", 0x20},
      {E + "[44m ", 0xDB},
  };
  for (const TFold& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Input));
    const TAnsiShades s = ReadAnsiShades(c.Input + "A", 25, true);
    EXPECT_EQ(At(s.Cells, 0, 0).Ch, c.Glyph);
    EXPECT_EQ(At(s.Cells, 0, 1).Ch, 0xB1);  // the next character lands in the next column
  }
  // E2 96 without a third byte: two characters of their own. The general reader keeps bytes.
  const TAnsiShades cut = ReadAnsiShades("\xe2\x96", 25, true);
  EXPECT_EQ(At(cut.Cells, 0, 1).Ch, 0xB1);
  const TAnsiCells raw = ReadAnsiCells("\xe2\x96\x80", 25, true);
  EXPECT_EQ(At(raw.Cells, 0, 2).Ch, 0x80);
}

TEST(ArtReader, ShadeReaderCountsEveryWrite) {
  const TAnsiShades s = ReadAnsiShades("A .\xb0\xdb\xdb" + E + "[44m " + E + "[m\xe2\x96\x80#,\xdd\xde\xdc", 25, true);
  EXPECT_EQ(s.Counts.Spaces, 2);
  EXPECT_EQ(s.Counts.LightShades, 2);
  EXPECT_EQ(s.Counts.MediumShades, 1);
  EXPECT_EQ(s.Counts.DarkShades, 1);
  EXPECT_EQ(s.Counts.FullBlocks, 3);
  EXPECT_EQ(s.Counts.UpperHalves, 1);
  EXPECT_EQ(s.Counts.LeftHalves, 1);
  EXPECT_EQ(s.Counts.RightHalves, 1);
  EXPECT_EQ(s.Counts.LowerHalves, 1);
  EXPECT_EQ(s.Counts.ShadeCells, 13);
}

// ---------------------------------------------------------------------------
// Row limits

TEST(ArtReader, RowLimit) {
  std::string lines;
  for (int k = 0; k < 20; ++k) lines += std::string(1, static_cast<char>('a' + k)) + "\r\n";
  const TAnsiCells c = ReadAnsiCells(lines, 10, true);
  EXPECT_EQ(c.UsedRows, 10);
  EXPECT_EQ(c.Cells.size(), 10u * kCellCols);
  EXPECT_EQ(At(c.Cells, 9, 0).Ch, 'j');  // reading stopped at the tenth line feed
  const TAnsiShades s = ReadAnsiShades(lines, 10, true);
  EXPECT_EQ(s.UsedRows, 10);
  EXPECT_EQ(At(s.Cells, 9, 0).Ch, 0xB1);
  EXPECT_EQ(s.Counts.ShadeCells, 20);  // the last row was written eleven times

  for (int32_t maxRows : {0, -1, std::numeric_limits<int32_t>::min()}) {
    const TAnsiCells none = ReadAnsiCells(lines, maxRows, true);
    EXPECT_EQ(none.UsedRows, 0);
    EXPECT_TRUE(none.Cells.empty());
    const TAnsiShades one = ReadAnsiShades(lines, maxRows, true);
    EXPECT_EQ(one.UsedRows, 1);
    EXPECT_EQ(one.Cells.size(), size_t{kCellCols});
  }
  // A huge limit costs only the rows the file reaches.
  const TAnsiCells big = ReadAnsiCells("a\r\nb", kHugeRows, true);
  EXPECT_EQ(big.UsedRows, 2);
  EXPECT_EQ(big.Cells.size(), 2u * kCellCols);
  EXPECT_EQ(ReadAnsiShades("a\r\nb", kHugeRows, true).Cells.size(), 2u * kCellCols);
}

TEST(ArtReader, BinSizeRule) {
  struct TBinCase {
    size_t Size;
    int32_t MaxRows;
    bool Ok;
    int32_t RowsRead;
  };
  const std::vector<TBinCase> cases = {
      {4000, 100, true, 25}, {4128, 100, false, 0}, {0, 100, false, 0}, {161, 100, false, 0},      {162, 100, false, 0},
      {320, 1, true, 1},     {320, 0, true, 0},     {320, -7, true, 0}, {160, kHugeRows, true, 1},
  };
  for (const TBinCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Size << " bytes, max " << c.MaxRows);
    std::string bytes(c.Size, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    const TBinCells b = ReadBinCells(bytes, c.MaxRows);
    EXPECT_EQ(b.Ok, c.Ok);
    EXPECT_EQ(b.RowsRead, c.RowsRead);
    EXPECT_EQ(b.Cells.size(), static_cast<size_t>(c.RowsRead) * kCellCols);
    if (c.Ok) {
      EXPECT_EQ(b.FileRows, static_cast<int32_t>(c.Size / 160));
    }
    for (size_t k = 0; k < b.Cells.size(); ++k) {
      ASSERT_EQ(b.Cells[k], (TCell{static_cast<uint8_t>(bytes[2 * k]), static_cast<uint8_t>(bytes[2 * k + 1])}));
    }
  }
}

// ---------------------------------------------------------------------------
// Metadata

std::string Sauce(uint8_t comments) {
  TSauceFields f;
  f.Title = "T";
  f.Rows = 1;
  std::string r = EncodeSauceRecord(f);
  r[104] = static_cast<char>(comments);
  return r;
}

TEST(ArtReader, PictureBytesLeaveOutSauceComntAndEofByte) {
  const std::string comnt = EncodeComntBlock("pic.png");
  ASSERT_EQ(comnt.substr(0, 5), "COMNT");
  struct TCase {
    std::string Bytes;
    std::string Picture;
  };
  const std::vector<TCase> cases = {
      {"pic\x1a" + comnt + Sauce(1), "pic"},
      {"pic\x1a" + Sauce(0), "pic"},
      {"pic" + Sauce(0), "pic"},
      {"pic\x1a\x1a" + Sauce(0), "pic\x1a"},              // only the one before the metadata
      {"pic\x1a" + comnt + Sauce(0), "pic\x1a" + comnt},  // no comment announced: COMNT is picture
      {"pic\x1a" + comnt + Sauce(2), "pic\x1a" + comnt},  // announced where it is not
      {"pic\x1a" + Sauce(255), "pic"},                    // announced before the start of the file
      {"pic\x1a" + comnt + Sauce(1).substr(0, 121), "pic\x1a" + comnt + Sauce(1).substr(0, 121)},
      {Sauce(1), ""},
      {"pic\x1a", "pic\x1a"},
      {"", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Bytes.substr(0, 12)));
    EXPECT_EQ(ArtPictureBytes(c.Bytes), c.Picture);
  }
  const TAnsiCells cells = ReadAnsiCells("ab\x1a" + comnt + Sauce(1), 25, true);
  EXPECT_EQ(cells.UsedRows, 1);
  EXPECT_EQ(FindFirst(cells.Cells, 'S'), TPos{});
  EXPECT_EQ(ReadAnsiShades("ab\x1a" + comnt + Sauce(1), 25, true).Counts.ShadeCells, 2);
}

// ---------------------------------------------------------------------------
// Real art

std::string ArtDir() {
  return std::string(PIXMILL_TEST_DATA) + "/art";
}

std::string ReadArt(const std::string& name) {
  const std::string path = ArtDir() + "/" + name;
  if (!std::filesystem::exists(path)) return {};
  return test::ReadAll(path);
}

#define SKIP_WITHOUT_ART()                                                             \
  do {                                                                                 \
    if (!std::filesystem::is_directory(ArtDir())) GTEST_SKIP() << "no shared art set"; \
  } while (false)

int Occurrences(std::string_view text, std::string_view what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ArtReaderRealArt, EveryFileIsReadByEveryReader) {
  SKIP_WITHOUT_ART();
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(ArtDir())) {
    if (e.path().extension() == ".md") continue;
    ++files;
    SCOPED_TRACE(e.path().filename().string());
    const std::string bytes = test::ReadAll(e.path().string());
    for (bool ice : {false, true}) {
      const TAnsiCells c = ReadAnsiCells(bytes, 5000, ice);
      EXPECT_GE(c.UsedRows, 18);
      EXPECT_EQ(c.Cells.size(), static_cast<size_t>(c.UsedRows) * kCellCols);
      const TAnsiShades s = ReadAnsiShades(bytes, 5000, ice);
      EXPECT_GE(s.UsedRows, 18);
      EXPECT_EQ(s.Cells.size(), static_cast<size_t>(s.UsedRows) * kCellCols);
      EXPECT_GT(s.Counts.ShadeCells, 0);
      // The trailing SAUCE record never shows up as text: "SAUCE00" appears in the cells only as
      // often as in the picture bytes (bs-alove.ans draws it as part of the art; the cut-short
      // record of ansi-proof.ans is not a record).
      if (e.path().extension() != ".bin") {
        std::string text;
        for (const TCell& cell : c.Cells) text += static_cast<char>(cell.Ch);
        EXPECT_EQ(Occurrences(text, "SAUCE00"), Occurrences(ArtPictureBytes(bytes), "SAUCE00"));
      }
    }
    ReadBinCells(bytes, 5000);
  }
  EXPECT_GE(files, 18);
}

TEST(ArtReaderRealArt, RowsAgreeWithTheSauceRecord) {
  SKIP_WITHOUT_ART();
  struct TArtRows {
    std::string Name;
    int SauceRows;  // -1: no SAUCE record
    int CellRows;
    int ShadeRows;
  };
  // The general reader counts the row a final line end opens; the shade reader only rows written.
  // LF-only lines continue at the column in the shade reader (MATRIX.ANS); UTF-8 block characters
  // are three bytes each to the general reader (retrotxt.utf8ans).
  const std::vector<TArtRows> cases = {
      {"bs-alove.ans", 59, 60, 59},
      {"n-silove.ans", 34, 35, 34},
      {"MB4K.ans", 31, 31, 31},
      {"alpha-king-moebius-masked.ans", 24, 25, 24},
      {"numpad_mappings.ans", 24, 24, 19},
      {"cheatsheet.ans", 50, 50, 48},
      {"ZII-RTXT.ans", 31, 32, 31},
      {"retrotxt.ans", 31, 31, 31},
      {"MATRIX.ANS", 24, 25, 46},
      {"MMENU.ANS", 22, 23, 22},
      {"pablodraw-README.ans", 171, 172, 171},
      {"cl!-al02.ans", -1, 29, 28},
      {"retrotxt.utf8ans", -1, 73, 26},
      {"file_id.utf8.ans", -1, 26, 24},
      {"demo_ticker_status_bar.ans", -1, 18, 5000},  // erases the display: the shade reader's rows reach the last
      {"ecma48-hvp.ans", -1, 36, 36},
      {"ansi-proof.ans", -1, 94, 5000},  // its SAUCE record is cut short: read as text
  };
  for (const TArtRows& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string bytes = ReadArt(c.Name);
    ASSERT_FALSE(bytes.empty());
    const std::string_view picture = ArtPictureBytes(bytes);
    if (c.SauceRows < 0) {
      EXPECT_EQ(picture.size(), bytes.size());
    } else {
      ASSERT_LE(picture.size() + 128, bytes.size());
      const size_t record = bytes.size() - 128;
      EXPECT_EQ(static_cast<uint8_t>(bytes[record + 98]) | (static_cast<uint8_t>(bytes[record + 99]) << 8),
                c.SauceRows);
    }
    EXPECT_EQ(ReadAnsiCells(bytes, 5000, true).UsedRows, c.CellRows);
    EXPECT_EQ(ReadAnsiShades(bytes, 5000, true).UsedRows, c.ShadeRows);
  }
  // The COMNT blocks: 1, 2 and 3 lines.
  EXPECT_EQ(ReadArt("alpha-king-moebius-masked.ans").size() -
                ArtPictureBytes(ReadArt("alpha-king-moebius-masked.ans")).size(),
            128u + 5 + 64);  // no 0x1A before its COMNT block
  EXPECT_EQ(ReadArt("ZII-RTXT.ans").size() - ArtPictureBytes(ReadArt("ZII-RTXT.ans")).size(), 128u + 5 + 128 + 1);
  EXPECT_EQ(ReadArt("retrotxt.ans").size() - ArtPictureBytes(ReadArt("retrotxt.ans")).size(), 128u + 5 + 192 + 1);
}

// The same picture as ANSI and as BIN: equal cells only when ANSI colour digits are mapped to DOS
// attributes. Row 40 of the ANSI file holds NUL bytes where the BIN has spaces; the general reader
// skips them. The final line end of the ANSI file opens one more, empty row.
TEST(ArtReaderRealArt, AnsiAndBinTwinsAgree) {
  SKIP_WITHOUT_ART();
  const TAnsiCells ans = ReadAnsiCells(ReadArt("bs-alove.ans"), 5000, false);
  const TBinCells bin = ReadBinCells(ReadArt("bs-alove.bin"), 5000);
  ASSERT_TRUE(bin.Ok);
  ASSERT_EQ(bin.RowsRead, 59);
  ASSERT_EQ(ans.UsedRows, 60);
  int differingRows = 0;
  for (int row = 0; row < 59; ++row) {
    const auto a = ans.Cells.begin() + row * kCellCols;
    const auto b = bin.Cells.begin() + row * kCellCols;
    if (!std::equal(a, a + kCellCols, b)) {
      ++differingRows;
      EXPECT_EQ(row, 40);
    }
  }
  EXPECT_EQ(differingRows, 1);
  for (int col = 0; col < kCellCols; ++col) EXPECT_EQ(At(ans.Cells, 59, col), (TCell{0x20, 0x07}));
  // The shade reader with its own rules reaches the same 59 rows.
  EXPECT_EQ(ReadAnsiShades(ReadArt("bs-alove.ans"), 5000, false).UsedRows, 59);
}

// The same logo in CP437 and in UTF-8: the shade reader gives the same glyphs and colours.
TEST(ArtReaderRealArt, Cp437AndUtf8TwinsGiveTheSameShades) {
  SKIP_WITHOUT_ART();
  const TAnsiShades cp = ReadAnsiShades(ReadArt("retrotxt.ans"), 5000, true);
  const TAnsiShades utf = ReadAnsiShades(ReadArt("retrotxt.utf8ans"), 5000, true);
  ASSERT_EQ(utf.UsedRows, 26);
  ASSERT_GE(cp.UsedRows, 26);
  EXPECT_TRUE(std::equal(utf.Cells.begin(), utf.Cells.end(), cp.Cells.begin()));
  EXPECT_EQ(utf.Counts.LightShades, 210);
  EXPECT_EQ(utf.Counts.DarkShades, 177);
  EXPECT_EQ(utf.Counts.FullBlocks, 160);
  EXPECT_EQ(utf.Counts.LowerHalves, 250);
  EXPECT_EQ(utf.Counts.LeftHalves, 4);
  EXPECT_EQ(utf.Counts.RightHalves, 1);
  EXPECT_EQ(utf.Counts.UpperHalves, 329);
}

// LF-only and line-end-free files.
TEST(ArtReaderRealArt, FilesWithoutCrLf) {
  SKIP_WITHOUT_ART();
  // alpha-king: rows by the 80-column wrap alone, 24 full rows.
  const TAnsiCells king = ReadAnsiCells(ReadArt("alpha-king-moebius-masked.ans"), 5000, true);
  EXPECT_EQ(king.UsedRows, 25);
  for (int row = 0; row < 24; ++row) EXPECT_NE(At(king.Cells, row, 79), (TCell{0x20, 0x07})) << row;
  // demo_ticker_status_bar: rows by ESC[row;1H only.
  EXPECT_EQ(ReadAnsiCells(ReadArt("demo_ticker_status_bar.ans"), 5000, true).UsedRows, 18);
  // With a row limit both stop (or stay) at the limit.
  EXPECT_EQ(ReadAnsiCells(ReadArt("pablodraw-README.ans"), 10, true).UsedRows, 10);
  EXPECT_EQ(ReadAnsiShades(ReadArt("pablodraw-README.ans"), 10, true).UsedRows, 10);
}

// ---------------------------------------------------------------------------
// Hostile input

TEST(ArtReader, HostileInputIsReadWithoutHarm) {
  const std::vector<std::string> inputs = {
      E + "[" + std::string(1000000, ';') + "1m" + "A",
      E + "[" + std::string(1000000, '9') + "CA",
      E + "[" + std::string(1000000, '-') + "CA",
      E + "[12;3",
      "ab" + E,
      E,
      E + "[",
      std::string(100, '\0'),
      E + "[2147483647;2147483647HA",
      E + "[2147483647B" + E + "[2147483647AA",
      [] {
        std::string s;
        for (int k = 0; k < 20000; ++k) s += E + "[2J" + E + "[1J" + E + "[400;80HA";
        return s;
      }(),
  };
  for (const std::string& in : inputs) {
    SCOPED_TRACE(testing::PrintToString(in.substr(0, 16)));
    for (int32_t maxRows : {1, 25, kHugeRows}) {
      const TAnsiCells c = ReadAnsiCells(in, maxRows, true);
      EXPECT_EQ(c.Cells.size(), static_cast<size_t>(c.UsedRows) * kCellCols);
      EXPECT_LE(c.UsedRows, std::max<int64_t>(static_cast<int64_t>(in.size()) + 1024, 100000));
      const TAnsiShades s = ReadAnsiShades(in, maxRows, true);
      EXPECT_EQ(s.Cells.size(), static_cast<size_t>(s.UsedRows) * kCellCols);
      EXPECT_LE(s.UsedRows, std::max<int64_t>(static_cast<int64_t>(in.size()) + 1024, 100000));
      EXPECT_GE(s.Counts.ShadeCells, 0);
    }
  }
  // The endless list still ends in its last parameter; the endless number saturates.
  EXPECT_EQ(At(ReadAnsiCells(inputs[0], 25, true).Cells, 0, 0), (TCell{'A', 0x0F}));
  EXPECT_EQ(FindFirst(ReadAnsiCells(inputs[1], 25, true).Cells, 'A'), (TPos{0, 79}));
  // An unterminated sequence ends the general reader; the shade reader drops it.
  // (the line feed inside it moves nothing).
  for (const std::string& in : {"ab" + E + "[12;3\r\n", "ab" + E + "[12;3\r\n\x01"}) {
    const TAnsiCells c = ReadAnsiCells(in, 25, true);
    EXPECT_EQ(c.UsedRows, 1);
    EXPECT_EQ(c.Cells[1], (TCell{'b', 0x07}));
  }
  const TAnsiShades s = ReadAnsiShades("ab" + E + "[12;3\r\n", 25, true);
  EXPECT_EQ(s.UsedRows, 1);
  EXPECT_EQ(s.Counts.ShadeCells, 2);
}

TEST(ArtReader, BadFixturesAreReadWithoutHarm) {
  const std::string dir = test::DataFile("bad");
  int seen = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("art_", 0) != 0) continue;
    ++seen;
    SCOPED_TRACE(name);
    const std::string bytes = test::ReadAll(e.path().string());
    EXPECT_GE(ReadAnsiCells(bytes, 500, true).UsedRows, 1);
    EXPECT_GE(ReadAnsiShades(bytes, 500, true).UsedRows, 1);
    EXPECT_FALSE(ReadBinCells(bytes, 500).Ok && name.find("bin") != std::string::npos);
  }
  EXPECT_GE(seen, 3);
}

}  // namespace
}  // namespace pixmill
