// Cells, attributes, rectangles, character text, the BIOS font and glyph drawing.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "core/types.h"

namespace pixmill {
namespace {

// Checks the cell helpers against tables of expected results, and the 8x16 font and its drawing
// bit by bit. Glyph cuts one character out of the flat font table as 16 row bytes, top row first,
// with the highest bit as the leftmost column; the font tests build on it. The drawing tests hand
// DrawBiosGlyph a canvas that records rectangles instead of painting, so their number, order and
// edges can be compared.
std::array<uint8_t, 16> Glyph(int code) {
  std::array<uint8_t, 16> g{};
  // Code 65 takes bytes 1040 to 1055. The index isn't checked here, so callers keep code within 0
  // to 255.
  for (int r = 0; r < 16; ++r) g[static_cast<size_t>(r)] = BiosFont8x16[static_cast<size_t>(code * 16 + r)];
  return g;
}

int SetPixels(int code) {
  int n = 0;
  for (uint8_t row : Glyph(code)) n += std::popcount(row);
  return n;
}

// The pattern length times repeat must not exceed 16, since i isn't checked; two bytes repeated 8
// times fill the glyph exactly. Rows not reached stay zero.
std::array<uint8_t, 16> Rows(std::initializer_list<uint8_t> pattern, int repeat) {
  std::array<uint8_t, 16> g{};
  size_t i = 0;
  for (int k = 0; k < repeat; ++k)
    for (uint8_t b : pattern) g[i++] = b;
  return g;
}

TEST(Attributes, PackingMasksBackgroundWithoutIce) {
  // Background 9 loses its top bit without iCE: 9 & 7 = 1, giving 0x1E. With iCE all four bits
  // stay, giving 0x9E.
  EXPECT_EQ(PackAttr(14, 9, false), 0x1E);
  EXPECT_EQ(PackAttr(14, 9, true), 0x9E);
  EXPECT_EQ(PackAttr(7, 0, false), 0x07);
  EXPECT_EQ(PackAttr(31, 15, true), 0xFF);  // foreground masked to 4 bits
}

TEST(ClampSelection, DocumentedCases) {
  struct Case {
    TRect in;
    int w, h;
    TRect expected;
  };
  // Right and Bottom are exclusive, so a single pixel at 199 ends at 200. In the first case Left
  // and Right swap to 100 and 300, then 300 is clipped to 200. In the second only Right is
  // clipped, which leaves Left 250 above Right 200: an empty result can have its edges reversed.
  // On a 0 by 0 image the growth to one pixel doesn't happen.
  const Case cases[] = {
      {{300, 50, 100, 10}, 200, 100, {100, 10, 200, 50}},  // swapped and clipped
      {{250, 0, 260, 10}, 200, 100, {250, 0, 200, 10}},    // beyond the image: stays empty
      {{-5, -5, 10, 10}, 200, 100, {0, 0, 10, 10}},
      {{20, 30, 20, 30}, 200, 100, {20, 30, 21, 31}},  // zero size grows to one pixel
      {{199, 99, 199, 99}, 200, 100, {199, 99, 200, 100}},
      {{0, 0, 0, 0}, 0, 0, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const TRect r = ClampSelection(c.in, c.w, c.h);
    EXPECT_EQ(r, c.expected) << c.in.Left << "," << c.in.Top << "," << c.in.Right << "," << c.in.Bottom << " -> "
                             << r.Left << "," << r.Top << "," << r.Right << "," << r.Bottom;
  }
}

TEST(CellCharToUnicode, Mapping) {
  struct Case {
    int code;
    const char* text;
  };
  const Case cases[] = {{32, " "},       {33, "!"},       {65, "A"},       {126, "~"},      {176, "\u2591"},
                        {177, "\u2592"}, {178, "\u2593"}, {219, "\u2588"}, {220, "\u2584"}, {221, "\u258C"},
                        {222, "\u2590"}, {223, "\u2580"}, {196, "?"},      {0, "?"},        {127, "?"},
                        {31, "?"},       {255, "?"},      {179, "?"}};
  for (const Case& c : cases) EXPECT_EQ(CellCharToUnicode(static_cast<uint8_t>(c.code)), c.text) << c.code;
  EXPECT_EQ(CellCharToUnicode(177), "\xE2\x96\x92");  // one code point, three UTF-8 bytes
}

// ---------------------------------------------------------------------------
// Font

TEST(BiosFont, FixedGlyphsHaveExactRows) {
  struct Case {
    int code;
    std::array<uint8_t, 16> rows;
    int pixels;
  };
  // 0xDD and 0x77 have six set bits each, 96 over 16 rows. The last row has 0x7F with seven bits
  // instead, hence 97 pixels in the table.
  std::array<uint8_t, 16> dark = Rows({0xDD, 0x77}, 8);
  dark[15] = 0x7F;
  std::array<uint8_t, 16> lower{}, upper{}, square{};
  // The lower half block has nine rows (7 to 15, 72 pixels) and the upper one eight (0 to 7, 64
  // pixels), so both cover row 7.
  for (int r = 7; r < 16; ++r) lower[static_cast<size_t>(r)] = 0xFF;
  for (int r = 0; r < 8; ++r) upper[static_cast<size_t>(r)] = 0xFF;
  for (int r = 4; r <= 10; ++r) square[static_cast<size_t>(r)] = 0x7C;
  const Case cases[] = {
      {0, {}, 0},
      {32, {}, 0},
      {255, {}, 0},
      {176, Rows({0x22, 0x88}, 8), 32},
      {177, Rows({0x55, 0xAA}, 8), 64},
      {178, dark, 97},
      {219, Rows({0xFF}, 16), 128},
      {220, lower, 72},
      {221, Rows({0xF0}, 16), 64},
      {222, Rows({0x0F}, 16), 64},
      {223, upper, 64},
      {254, square, 35},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Glyph(c.code), c.rows) << c.code;
    EXPECT_EQ(SetPixels(c.code), c.pixels) << c.code;
  }
}

TEST(BiosFont, LinesRunThroughTheCell) {
  // 0x18 sets columns 3 and 4 in all 16 rows, so the line continues into the cells above and
  // below.
  EXPECT_EQ(Glyph(179), Rows({0x18}, 16));
  std::array<uint8_t, 16> h{};
  h[7] = 0xFF;
  EXPECT_EQ(Glyph(196), h);
  // Every box-drawing glyph touches the edges it joins: 197 (cross) reaches all four.
  const auto cross = Glyph(197);
  EXPECT_NE(cross[0], 0);
  EXPECT_NE(cross[15], 0);
  EXPECT_EQ(cross[7], 0xFF);
}

TEST(BiosFont, OrdinaryCharactersAreVgaShapes) {
  // Every printable ASCII character and every graphic code 1-31 and 127-254 has ink.
  for (int c = 1; c < 255; ++c) {
    // The space is blank by design; 0 and 255 lie outside the loop for the same reason.
    if (c == 32) continue;
    EXPECT_GT(SetPixels(c), 0) << c;
  }
  // Lower-case letters start at row 5; descenders reach row 14.
  auto firstRow = [](int code) {
    const auto g = Glyph(code);
    for (int r = 0; r < 16; ++r)
      if (g[static_cast<size_t>(r)] != 0) return r;
    // A blank glyph yields -1, which matches no expected row and so fails the check.
    return -1;
  };
  auto lastRow = [](int code) {
    const auto g = Glyph(code);
    for (int r = 15; r >= 0; --r)
      if (g[static_cast<size_t>(r)] != 0) return r;
    return -1;
  };
  for (int c : {'a', 'c', 'e', 'g', 'm', 'o', 'p', 'q', 's', 'u', 'w', 'x', 'y', 'z'})
    EXPECT_EQ(firstRow(c), 5) << static_cast<char>(c);
  for (int c : {'g', 'p', 'q', 'y'}) EXPECT_EQ(lastRow(c), 14) << static_cast<char>(c);
  // Distinct letters have distinct shapes.
  EXPECT_NE(Glyph('O'), Glyph('0'));
  EXPECT_NE(Glyph('l'), Glyph('1'));
}

// ---------------------------------------------------------------------------
// DrawBiosGlyph

struct TFill {
  // x1 and y1 are exclusive: a single pixel at column 2, row 0 is {2, 0, 3, 1}.
  int32_t x0, y0, x1, y1;
  TPacked color;
  friend bool operator==(const TFill&, const TFill&) = default;
};

// Keeps the rectangles in call order, so a test can tell the background fill at index 0 from the
// ink after it.
class TRecordingCanvas : public TGlyphCanvas {
 public:
  void FillRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1, TPacked color) override {
    fills.push_back({x0, y0, x1, y1, color});
  }
  std::vector<TFill> fills;
};

TDOSXBound UniformX(int scale) {
  TDOSXBound b{};
  // Eight columns need nine boundaries: column k spans entries k to k + 1. UniformY does the same
  // with 17 boundaries for 16 rows.
  for (int k = 0; k <= 8; ++k) b[static_cast<size_t>(k)] = k * scale;
  return b;
}
TDOSYBound UniformY(int scale) {
  TDOSYBound b{};
  for (int k = 0; k <= 16; ++k) b[static_cast<size_t>(k)] = k * scale;
  return b;
}

constexpr TPacked kFg = PackRGB(255, 255, 85);
constexpr TPacked kBg = PackRGB(0, 0, 170);

TEST(DrawBiosGlyph, FullBlockIsSixteenRowRectangles) {
  TRecordingCanvas canvas;
  DrawBiosGlyph(&canvas, 10, 20, UniformX(2), UniformY(3), 219, kFg, kBg);
  // One background fill plus one per glyph row: equal neighbouring rows aren't merged into a
  // taller rectangle.
  ASSERT_EQ(canvas.fills.size(), 17u);
  // The boundaries are offsets from the origin: 10 + 8 * 2 = 26 and 20 + 16 * 3 = 68.
  EXPECT_EQ(canvas.fills[0], (TFill{10, 20, 26, 68, kBg}));
  for (int j = 0; j < 16; ++j)
    EXPECT_EQ(canvas.fills[static_cast<size_t>(j) + 1], (TFill{10, 20 + 3 * j, 26, 23 + 3 * j, kFg})) << j;
}

TEST(DrawBiosGlyph, RunsAreFilledWhole) {
  TRecordingCanvas canvas;
  // 176: rows alternate 0x22 (columns 2 and 6) and 0x88 (columns 0 and 4): two one-pixel runs per row.
  DrawBiosGlyph(&canvas, 0, 0, UniformX(1), UniformY(1), 176, kFg, kBg);
  ASSERT_EQ(canvas.fills.size(), 1u + 32u);
  EXPECT_EQ(canvas.fills[1], (TFill{2, 0, 3, 1, kFg}));
  EXPECT_EQ(canvas.fills[2], (TFill{6, 0, 7, 1, kFg}));
  EXPECT_EQ(canvas.fills[3], (TFill{0, 1, 1, 2, kFg}));
  // 221: one run of four columns per row.
  canvas.fills.clear();
  DrawBiosGlyph(&canvas, 0, 0, UniformX(1), UniformY(1), 221, kFg, kBg);
  ASSERT_EQ(canvas.fills.size(), 17u);
  // Index 5 is glyph row 4, because index 0 holds the background.
  EXPECT_EQ(canvas.fills[5], (TFill{0, 4, 4, 5, kFg}));
  // A blank glyph fills only the background.
  canvas.fills.clear();
  DrawBiosGlyph(&canvas, 0, 0, UniformX(1), UniformY(1), 32, kFg, kBg);
  EXPECT_EQ(canvas.fills.size(), 1u);
}

TEST(DrawBiosGlyph, SkipsEmptyRectanglesAndNullCanvas) {
  DrawBiosGlyph(nullptr, 0, 0, UniformX(1), UniformY(1), 219, kFg, kBg);  // no crash, nothing to do
  // At a small zoom several glyph rows share one screen row: rows of zero height are skipped.
  TDOSYBound yb{};
  // The boundaries run 0, 0, 1, 1, 2 and so on. Row 0 spans 0 to 0 and is skipped, row 1 spans 0
  // to 1 and is drawn, which leaves the eight odd rows.
  for (int k = 0; k <= 16; ++k) yb[static_cast<size_t>(k)] = k / 2;  // 8 screen rows
  TRecordingCanvas canvas;
  DrawBiosGlyph(&canvas, 0, 0, UniformX(1), yb, 219, kFg, kBg);
  EXPECT_EQ(canvas.fills.size(), 1u + 8u);
  for (size_t i = 1; i < canvas.fills.size(); ++i) {
    EXPECT_GT(canvas.fills[i].x1, canvas.fills[i].x0);
    EXPECT_GT(canvas.fills[i].y1, canvas.fills[i].y0);
  }
}

}  // namespace
}  // namespace pixmill
