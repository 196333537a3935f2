// XBIN files: the writer and the reader meet (cells, palette, flags), the reader takes what other
// encoders may write (runs across rows, other widths, no palette) and refuses broken files with a
// message saying what is wrong.
#include "fileio/art/xbin_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../common/test_files.h"
#include "core/color_metrics.h"
#include "fileio/art/xbin_writer.h"

namespace pixmill {
namespace {

std::string Header(int width, int height, int fontSize, int flags) {
  std::string h = "XBIN\x1a";
  for (int v : {width, height}) {
    h.push_back(static_cast<char>(v & 0xFF));
    h.push_back(static_cast<char>(v >> 8));
  }
  h.push_back(static_cast<char>(fontSize));
  h.push_back(static_cast<char>(flags));
  return h;
}

std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

// Rows with long stretches of one cell, of one character, of one attribute, and plain noise, so
// every run type has work to do.
TCellArray MixedCells(int rows) {
  TCellArray cells(static_cast<size_t>(rows) * kCellCols);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < kCellCols; ++c) {
      TCell& cell = cells[static_cast<size_t>(r) * kCellCols + c];
      if (c < 30) {
        cell = TCell{0xDB, static_cast<uint8_t>(0x10 + r)};
      } else if (c < 45) {
        cell = TCell{0xB1, static_cast<uint8_t>(c * 7)};
      } else if (c < 60) {
        cell = TCell{static_cast<uint8_t>(c * 13 + r), 0x9E};
      } else {
        cell = TCell{static_cast<uint8_t>(c * 31 + r * 7), static_cast<uint8_t>(c * 17 + r)};
      }
    }
  }
  return cells;
}

TXbinPalette SomePalette() {
  TXbinPalette p{};
  for (int i = 0; i < 16; ++i) p[static_cast<size_t>(i)] = PackRGB(i * 17, 255 - i * 9, (i * 53) & 255);
  return p;
}

// What a viewer shows for an 8-bit colour stored as a 6-bit DAC value.
TPacked ThroughDac(TPacked c) {
  auto v = [](int x) { return Xbin8BitOfDac(XbinDacOf8Bit(x)); };
  return PackRGB(v(PackedR(c)), v(PackedG(c)), v(PackedB(c)));
}

TEST(XbinRoundTrip, CellsPaletteAndFlagsComeBack) {
  struct TCase {
    const char* Name;
    TCellArray Cells;
    bool Ice, Font, Sauce;
    bool Compressed;  // what the writer must have chosen
  };
  TCellArray noise(2 * kCellCols);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = TCell{static_cast<uint8_t>(i), static_cast<uint8_t>(i * 3 + 1)};
  const std::vector<TCase> cases = {
      {"mixed, iCE, font, SAUCE", MixedCells(7), true, true, true, true},
      {"mixed, blink, no font", MixedCells(3), false, false, true, true},
      {"mixed, no SAUCE", MixedCells(1), true, false, false, true},
      {"one blank row", TCellArray(kCellCols, TCell{0x20, 0x07}), false, true, false, true},
      {"noise stays plain", noise, true, false, true, false},
  };
  const TXbinPalette palette = SomePalette();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TXbinExportOptions o = DefaultXbinExportOptions("/x/art.xb");
    o.IceColors = c.Ice;
    o.IncludeFont = c.Font;
    o.AddSauce = c.Sauce;
    const std::string file = EncodeXbin(c.Cells, palette, o, "/x/art.xb", "20240102");
    const TXbinArt art = ReadXbinCells(file, 100000);
    EXPECT_EQ(art.Cells, c.Cells);
    EXPECT_EQ(art.RowsRead, static_cast<int32_t>(c.Cells.size() / kCellCols));
    EXPECT_EQ(art.FileRows, art.RowsRead);
    EXPECT_EQ(art.FileColumns, 80);
    EXPECT_TRUE(art.HasPalette);
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(art.Palette[i], ThroughDac(palette[i])) << i;
    EXPECT_EQ(art.NonBlink, c.Ice);
    EXPECT_EQ(art.HasFont, c.Font);
    EXPECT_EQ(art.Compressed, c.Compressed);
    EXPECT_EQ(file.size() >= 128 && file.compare(file.size() - 128, 7, "SAUCE00") == 0, c.Sauce);
  }
}

TEST(XbinRoundTrip, RowLimitKeepsTheFirstRows) {
  const TCellArray cells = MixedCells(6);
  const std::string file = EncodeXbin(cells, SomePalette(), TXbinExportOptions{}, "a.xb");
  const TXbinArt art = ReadXbinCells(file, 4);
  EXPECT_EQ(art.RowsRead, 4);
  EXPECT_EQ(art.FileRows, 6);
  EXPECT_EQ(art.Cells, TCellArray(cells.begin(), cells.begin() + 4 * kCellCols));
  EXPECT_EQ(ReadXbinCells(file, 0).Cells.size(), 0u);
}

// Decoders of other programs' files: runs that run on into the next row, widths other than 80,
// no palette (the VGA colours), a 512-character font, and a SAUCE record behind the cells.
TEST(XbinReader, ReadsWhatOtherEncodersWrite) {
  // 3 x 2 cells: one type-3 run over all six cells, crossing the row end.
  const std::string narrow = Header(3, 2, 16, 4) + Bytes({0xC0 | 5, 0xB2, 0x1C}) + "\x1aSAUCE00";
  const TXbinArt a = ReadXbinCells(narrow, 10);
  ASSERT_EQ(a.Cells.size(), 2u * kCellCols);
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < kCellCols; ++c) {
      const TCell want = c < 3 ? TCell{0xB2, 0x1C} : TCell{0x20, 0x07};
      EXPECT_EQ(a.Cells[static_cast<size_t>(r) * kCellCols + c], want) << r << "," << c;
    }
  }
  EXPECT_FALSE(a.HasPalette);
  EXPECT_EQ(a.Palette, BuiltinPalette(TPaletteKind::pkVGA));

  // 100 x 1 plain cells: columns 80-99 are cut. A 512-character font of 8 lines comes first.
  std::string wide = Header(100, 1, 8, 2 | 16) + std::string(8 * 512, '\x55');
  for (int c = 0; c < 100; ++c) wide += Bytes({c, 0x70 + (c & 15)});
  const TXbinArt b = ReadXbinCells(wide, 10);
  ASSERT_EQ(b.Cells.size(), static_cast<size_t>(kCellCols));
  EXPECT_EQ(b.FileColumns, 100);
  EXPECT_EQ(b.Cells[79], (TCell{79, 0x70 + 15}));

  // Run types 1 and 2 over 80 x 1, crossing nothing: 40 cells of one character, 40 of one attribute.
  std::string runs = Header(80, 1, 16, 4) + Bytes({0x40 | 39, 'x'});
  for (int k = 0; k < 40; ++k) runs.push_back(static_cast<char>(k));
  runs += Bytes({0x80 | 39, 0x4E});
  for (int k = 0; k < 40; ++k) runs.push_back(static_cast<char>('a' + k % 26));
  const TXbinArt r = ReadXbinCells(runs, 1);
  EXPECT_EQ(r.Cells[5], (TCell{'x', 5}));
  EXPECT_EQ(r.Cells[41], (TCell{'b', 0x4E}));
}

TEST(XbinReader, PaletteValuesScaleFrom6Bits) {
  std::string file = Header(80, 1, 16, 1);
  for (int i = 0; i < 16; ++i) file += Bytes({i * 4, 63, i == 15 ? 0xFF : 0});  // 0xFF: a DAC keeps 63
  file += std::string(160, '\x07');
  const TXbinArt art = ReadXbinCells(file, 1);
  EXPECT_EQ(art.Palette[0], PackRGB(0, 255, 0));
  EXPECT_EQ(art.Palette[1], PackRGB(16, 255, 0));      // 4 * 255 / 63 = 16.19
  EXPECT_EQ(art.Palette[8], PackRGB(130, 255, 0));     // 32 * 255 / 63 = 129.52
  EXPECT_EQ(art.Palette[15], PackRGB(243, 255, 255));  // 60 * 255 / 63 = 242.86
}

TEST(XbinReader, RefusesBrokenFilesSayingWhy) {
  struct TCase {
    const char* Name;
    std::string Bytes;
    const char* Message;
  };
  const std::string plainRow = std::string(160, '\x07');
  std::string halfPlain = Header(80, 1, 16, 4) + Bytes({39});
  halfPlain += std::string(80, 'a');
  const std::vector<TCase> cases = {
      {"empty", "", "XBIN signature"},
      {"ANSI text", "\x1b[0mhello", "XBIN signature"},
      {"signature without 0x1A", "XBIN " + plainRow, "XBIN signature"},
      {"short header", Header(80, 1, 16, 0).substr(0, 9), "header is cut short"},
      {"zero height", Header(80, 0, 16, 0) + plainRow, "no cells"},
      {"palette cut", Header(80, 1, 16, 1) + std::string(47, '\0'), "palette is cut short"},
      {"font cut", Header(80, 1, 16, 2) + std::string(4095, '\0'), "font is cut short"},
      {"font size 33", Header(80, 1, 33, 2) + std::string(33 * 256, '\0') + plainRow, "font size 33"},
      {"plain cells cut", Header(80, 1, 16, 0) + plainRow.substr(1), "image data is cut short"},
      {"huge size, little data", Header(65535, 65535, 16, 4) + std::string(300, '\xFF'), "image data is cut short"},
      {"run cut", Header(80, 1, 16, 4) + Bytes({0xC0 | 63, 1, 2, 15, 'a', 7, 'b'}), "ends inside a run at cell 64"},
      {"run past the end", Header(80, 1, 16, 4) + Bytes({0xC0 | 63, 1, 2, 0xC0 | 16, 3, 4}), "past the end"},
      {"runs stop early", halfPlain, "ends after 40 of 80 cells"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      (void)ReadXbinCells(c.Bytes, 5000);
      ADD_FAILURE() << "read";
    } catch (const PixmillError& e) {
      EXPECT_NE(std::string(e.what()).find("Not a readable XBIN file"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
    }
  }
}

// The hand-made broken files kept for the fuzzer and the bad-input test are all refused.
TEST(XbinReader, RefusesTheKeptBadFiles) {
  int seen = 0;
  for (const auto& e : std::filesystem::directory_iterator(std::string(PIXMILL_TEST_DATA) + "/bad")) {
    const std::string name = e.path().filename().string();
    if (name.rfind("xbin_", 0) != 0) continue;
    SCOPED_TRACE(name);
    ++seen;
    EXPECT_THROW((void)ReadXbinCells(test::ReadAll(e.path().string()), 5000), PixmillError);
  }
  EXPECT_GE(seen, 5);
}

}  // namespace
}  // namespace pixmill
