// The XBIN writer: header, palette in VGA DAC values, font, runs kept within their row and chosen for
// size, the plain form when runs would not pay, and the SAUCE record.
#include "fileio/art/xbin_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fileio/art/ansi_writer.h"
#include "fileio/art/bin_file.h"
#include "fileio_test_util.h"

namespace pixmill {
namespace {

uint8_t U8(const std::string& s, size_t at) {
  return static_cast<uint8_t>(s.at(at));
}

TXbinPalette Vga() {
  return {PackRGB(0, 0, 0),     PackRGB(0, 0, 170),    PackRGB(0, 170, 0),    PackRGB(0, 170, 170),
          PackRGB(170, 0, 0),   PackRGB(170, 0, 170),  PackRGB(170, 85, 0),   PackRGB(170, 170, 170),
          PackRGB(85, 85, 85),  PackRGB(85, 85, 255),  PackRGB(85, 255, 85),  PackRGB(85, 255, 255),
          PackRGB(255, 85, 85), PackRGB(255, 85, 255), PackRGB(255, 255, 85), PackRGB(255, 255, 255)};
}

std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

TEST(XbinWriter, DacValuesRoundToTheNearest) {
  // v * 63 / 255 and back v * 255 / 63, worked out by hand.
  const std::vector<std::pair<int, int>> toDac = {{0, 0},    {17, 4},   {85, 21}, {128, 32},
                                                  {170, 42}, {221, 55}, {255, 63}};
  for (const auto& [v8, v6] : toDac) EXPECT_EQ(XbinDacOf8Bit(v8), v6) << v8;
  const std::vector<std::pair<int, int>> to8 = {{0, 0}, {4, 16}, {21, 85}, {32, 130}, {42, 170}, {55, 223}, {63, 255}};
  for (const auto& [v6, v8] : to8) EXPECT_EQ(Xbin8BitOfDac(v6), v8) << v6;
}

TEST(XbinWriter, HeaderPaletteFontAndSauce) {
  const TCellArray cells(3 * kCellCols, TCell{0xB1, 0x9E});
  TXbinExportOptions o = DefaultXbinExportOptions("/some/where/night sky.xb");
  EXPECT_EQ(o.Title, "night sky");
  o.IncludeFont = true;
  const std::string f = EncodeXbin(cells, Vga(), o, "/some/where/night sky.xb", "20240315");

  EXPECT_EQ(f.substr(0, 5), "XBIN\x1a");
  EXPECT_EQ(U8(f, 5) | U8(f, 6) << 8, 80);
  EXPECT_EQ(U8(f, 7) | U8(f, 8) << 8, 3);
  EXPECT_EQ(U8(f, 9), 16);
  EXPECT_EQ(U8(f, 10), 1 | 2 | 4 | 8);  // palette, font, compressed, non-blink
  const std::string palette = f.substr(11, 48);
  EXPECT_EQ(palette.substr(0, 6), Bytes({0, 0, 0, 0, 0, 42}));
  EXPECT_EQ(palette.substr(18, 3), Bytes({42, 21, 0}));  // brown
  EXPECT_EQ(palette.substr(24, 6), Bytes({21, 21, 21, 21, 21, 63}));
  EXPECT_EQ(palette.substr(45, 3), Bytes({63, 63, 63}));
  EXPECT_EQ(f.substr(59, 4096), std::string(reinterpret_cast<const char*>(BiosFont8x16.data()), 4096));
  // Three rows of one cell: two runs each (16 + 64 cells), never one run across rows.
  const std::string row = Bytes({0xC0 | 15, 0xB1, 0x9E, 0xC0 | 63, 0xB1, 0x9E});
  const size_t data = 59 + 4096;
  EXPECT_EQ(f.substr(data, 18), row + row + row);

  // End-of-file byte, then the SAUCE record of an XBin file.
  ASSERT_EQ(f.size(), data + 18 + 1 + 128);
  EXPECT_EQ(U8(f, data + 18), 0x1A);
  const std::string sauce = f.substr(f.size() - 128);
  EXPECT_EQ(sauce.substr(0, 7), "SAUCE00");
  EXPECT_EQ(sauce.substr(7, 35), "night sky" + std::string(26, ' '));
  EXPECT_EQ(sauce.substr(42, 20), "vezodivoz" + std::string(11, ' '));
  EXPECT_EQ(sauce.substr(82, 8), "20240315");
  const uint32_t fileSize = U8(sauce, 90) | U8(sauce, 91) << 8 | U8(sauce, 92) << 16 | U8(sauce, 93) << 24;
  EXPECT_EQ(fileSize, data + 18);
  EXPECT_EQ(U8(sauce, 94), 6);                           // DataType XBin
  EXPECT_EQ(U8(sauce, 95), 0);                           // FileType
  EXPECT_EQ(sauce.substr(96, 4), std::string(4, '\0'));  // TInfo1/TInfo2 unused: the header holds the size
  EXPECT_EQ(U8(sauce, 104), 0);                          // no comments
  EXPECT_EQ(U8(sauce, 105), 0);                          // the non-blink flag lives in the header
}

TEST(XbinWriter, FlagsFollowTheOptions) {
  const TCellArray cells(kCellCols, TCell{0x20, 0x07});
  TXbinExportOptions o;
  o.IceColors = false;
  o.AddSauce = false;
  const std::string f = EncodeXbin(cells, Vga(), o, "a.xb");
  EXPECT_EQ(U8(f, 10), 1 | 4);
  EXPECT_EQ(f.size(), 11u + 48 + 6) << "no font, no SAUCE";
}

// Each row on its own: the fewest bytes, and the same bytes every time. Lengths worked out by hand.
TEST(XbinWriter, RunsTakeTheFewestBytes) {
  struct TCase {
    const char* Name;
    std::vector<TCell> Row;
    size_t Bytes;
  };
  auto row = [](auto cellAt) {
    std::vector<TCell> r;
    for (int c = 0; c < kCellCols; ++c) r.push_back(cellAt(c));
    return r;
  };
  const std::vector<TCase> cases = {
      {"one cell", row([](int) {
         return TCell{0xDB, 0x1F};
       }),
       6},
      // one attribute: 2 runs of type 2, 2 + n bytes each
      {"one attribute", row([](int c) {
         return TCell{static_cast<uint8_t>(c), 0x4E};
       }),
       84},
      {"one character", row([](int c) {
         return TCell{0xB0, static_cast<uint8_t>(c)};
       }),
       84},
      // nothing repeats: two plain runs
      {"noise", row([](int c) {
         return TCell{static_cast<uint8_t>(c), static_cast<uint8_t>(c + 1)};
       }),
       162},
      // three equal cells inside noise: plain 10 (21) + both 3 (3) + plain 67 (2 headers + 134)
      {"three equal in noise", row([](int c) {
         return c >= 10 && c < 13 ? TCell{0xDB, 0x11} : TCell{static_cast<uint8_t>(c), static_cast<uint8_t>(c + 1)};
       }),
       160},
      // half one cell, half noise: both 40 (3) + plain 40 (81)
      {"half flat", row([](int c) {
         return c < 40 ? TCell{0x20, 0x07} : TCell{static_cast<uint8_t>(c), static_cast<uint8_t>(c + 1)};
       }),
       84},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TCellArray cells(c.Row.begin(), c.Row.end());
    const std::string data = EncodeXbinImageData(cells);
    EXPECT_EQ(data.size(), c.Bytes);
    EXPECT_EQ(EncodeXbinImageData(cells), data);
  }
}

TEST(XbinWriter, PlainCellsWhenRunsWouldNotPay) {
  TCellArray cells(2 * kCellCols);
  for (size_t i = 0; i < cells.size(); ++i) cells[i] = TCell{static_cast<uint8_t>(i), static_cast<uint8_t>(i + 1)};
  TXbinExportOptions o;
  o.AddSauce = false;
  const std::string f = EncodeXbin(cells, Vga(), o, "a.xb");
  EXPECT_EQ(U8(f, 10) & 4, 0);
  EXPECT_EQ(f.substr(59), EncodeBin(cells));
}

TEST(XbinWriter, SizesItCannotHold) {
  EXPECT_EQ(EncodeXbin(TCellArray(79), Vga(), TXbinExportOptions{}, "a.xb"), "");
  EXPECT_THROW(EncodeXbin(TCellArray(65536u * kCellCols), Vga(), TXbinExportOptions{}, "a.xb"), PixmillError);
}

TEST(XbinWriter, SaveWritesTheFileOrSaysWhyNot) {
  test::TTempDir dir;
  const TCellArray cells(2 * kCellCols, TCell{0xDC, 0x2A});
  const std::string path = dir.File("art.xb");
  TXbinExportOptions o;
  o.AddSauce = false;
  SaveXbinFile(path, cells, Vga(), o);
  EXPECT_EQ(test::ReadAll(path), EncodeXbin(cells, Vga(), o, path));
  const std::string missing = dir.File("no/such/folder/art.xb");
  try {
    SaveXbinFile(missing, cells, Vga(), o);
    ADD_FAILURE() << "saved";
  } catch (const PixmillError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + missing + "\": No such file or directory");
  }
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"art.xb"});
}

}  // namespace
}  // namespace pixmill
