// The retro shade pass: which cells it touches, the four styles, the pass kinds and the
// four-pass sequence.
#include "convert/passes/retro_shade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace pixmill {
namespace {

constexpr int kW = 9, kH = 7;

// A grid of one character with a different attribute in every cell.
TCellArray Filled(uint8_t ch) {
  TCellArray cells(kW * kH);
  for (int i = 0; i < kW * kH; ++i) cells[static_cast<size_t>(i)] = {ch, static_cast<uint8_t>(i * 37 + 5)};
  return cells;
}

// The shade glyphs and the full block in turn.
TCellArray Shades() {
  const uint8_t chars[] = {0xB0, 0xB1, 0xB2, 0xDB};
  TCellArray cells = Filled(0);
  for (size_t i = 0; i < cells.size(); ++i) cells[i].Ch = chars[i % 4];
  return cells;
}

bool SameAttrs(const TCellArray& a, const TCellArray& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](TCell x, TCell y) { return x.Attr == y.Attr; });
}

TEST(RetroShade, NothingHappensWithoutStyleStrengthOrGrid) {
  struct Case {
    const char* name;
    TKorvelRetroStyle style;
    int strength;
    int w, h;
    size_t cells;
  };
  const Case cases[] = {
      {"neutral", TKorvelRetroStyle::trsNeutral, 100, kW, kH, kW * kH},
      {"strength 0", TKorvelRetroStyle::trsCgaCrunch, 0, kW, kH, kW * kH},
      {"negative strength", TKorvelRetroStyle::trsGrainy, -3, kW, kH, kW * kH},
      {"zero width", TKorvelRetroStyle::trsGrainy, 100, 0, kH, kW * kH},
      {"buffer too small", TKorvelRetroStyle::trsGrainy, 100, kW, kH, kW * kH - 1},
  };
  for (const Case& c : cases) {
    TCellArray cells = Shades();
    cells.resize(c.cells);
    const TCellArray before = cells;
    ApplyRetroShade(cells, c.w, c.h, c.style, c.strength, true, TKorvelRetroPass::trpTopToBottom);
    EXPECT_EQ(cells, before) << c.name;
  }
}

TEST(RetroShade, FullStrengthTouchesEveryShadeCell) {
  // CGA crunch: every light, medium and dark shade becomes light shade or full block.
  TCellArray cells = Shades();
  ApplyRetroShade(cells, kW, kH, TKorvelRetroStyle::trsCgaCrunch, 250, false, TKorvelRetroPass::trpTopToBottom);
  const TCellArray before = Shades();
  bool sawLight = false, sawFull = false;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (before[i].Ch == 0xDB) {
      EXPECT_EQ(cells[i].Ch, 0xDB) << i;  // full blocks excluded
      continue;
    }
    EXPECT_TRUE(cells[i].Ch == 0xB0 || cells[i].Ch == 0xDB) << i;
    sawLight |= cells[i].Ch == 0xB0;
    sawFull |= cells[i].Ch == 0xDB;
  }
  EXPECT_TRUE(sawLight && sawFull);
  EXPECT_TRUE(SameAttrs(cells, before));

  // Grainy moves every medium shade one level up or down.
  TCellArray medium = Filled(0xB1);
  ApplyRetroShade(medium, kW, kH, TKorvelRetroStyle::trsGrainy, 100, true, TKorvelRetroPass::trpTopToBottom);
  for (const TCell c : medium) EXPECT_TRUE(c.Ch == 0xB0 || c.Ch == 0xB2);
}

TEST(RetroShade, FullBlocksOnlyWhenIncluded) {
  for (const bool include : {false, true}) {
    TCellArray cells = Filled(0xDB);
    ApplyRetroShade(cells, kW, kH, TKorvelRetroStyle::trsCgaCrunch, 100, include, TKorvelRetroPass::trpTopToBottom);
    const long changed = std::count_if(cells.begin(), cells.end(), [](TCell c) { return c.Ch != 0xDB; });
    if (include) {
      EXPECT_GT(changed, 0);
      for (const TCell c : cells) EXPECT_TRUE(c.Ch == 0xB0 || c.Ch == 0xDB);
    } else {
      EXPECT_EQ(changed, 0);
    }
  }
}

TEST(RetroShade, OtherCharactersNeverChange) {
  for (const uint8_t ch : {uint8_t{'A'}, uint8_t{0x20}, uint8_t{0xDC}, uint8_t{0xDD}, uint8_t{0xDE}, uint8_t{0xDF}}) {
    for (int style = 1; style <= 4; ++style) {
      TCellArray cells = Filled(ch);
      ApplyRetroPasses(cells, kW, kH, static_cast<TKorvelRetroStyle>(style), 100, true, 4);
      EXPECT_EQ(cells, Filled(ch)) << int{ch} << " style " << style;
    }
  }
}

// The cell at (3, 2) with attribute 0x17 (fg 7, bg 1), top-to-bottom pass, so (D, C) = (3, 2):
//   3 * 73856093   = 0x0D34DD17
//   2 * 19349663   = 0x024E813E
//   7 * 83492791   = 0x22D5FE01
//   1 * 2654435761 = 0x9E3779B1
//   xor            = 0xB398DB99
//   h = 0xB398DB99 * 1664525 + 1013904223 (mod 2^32) = 0xB4A21024 = 3030519844
// h mod 100 = 44, bit0 = 0, bit1 = 0: touched from strength 45 on.
TEST(RetroShade, HandComputedHash) {
  struct Case {
    TKorvelRetroStyle style;
    uint8_t from;
    int strength;
    uint8_t to;
  };
  const Case cases[] = {
      {TKorvelRetroStyle::trsGrainy, 0xB1, 44, 0xB1},     // 44 is not below 44: untouched
      {TKorvelRetroStyle::trsGrainy, 0xB1, 45, 0xB0},     // bit0 clear: one level down
      {TKorvelRetroStyle::trsCgaCrunch, 0xB2, 45, 0xB0},  // bit0 clear: level 0
      {TKorvelRetroStyle::trsBlocky, 0xB0, 45, 0xB1},     // 0 + 0 + 1
      {TKorvelRetroStyle::trsBlocky, 0xB1, 50, 0xDB},     // 1 + 1 + 1
      {TKorvelRetroStyle::trsScanline, 0xB2, 45, 0xB1},   // C even: one level down
      {TKorvelRetroStyle::trsScanline, 0xB2, 60, 0xB0},   // then bit1 clear, bit0 clear: one more down
  };
  for (const Case& c : cases) {
    TCellArray cells(kW * kH, TCell{0x20, 0x17});
    const size_t at = 2 * kW + 3;
    cells[at].Ch = c.from;
    ApplyRetroShade(cells, kW, kH, c.style, c.strength, true, TKorvelRetroPass::trpTopToBottom);
    EXPECT_EQ(cells[at], (TCell{c.to, 0x17})) << static_cast<int>(c.style) << " " << c.strength;
  }
}

TCellArray FlipRows(const TCellArray& a) {
  TCellArray b(a.size());
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) b[static_cast<size_t>((kH - 1 - y) * kW + x)] = a[static_cast<size_t>(y * kW + x)];
  }
  return b;
}

TCellArray FlipColumns(const TCellArray& a) {
  TCellArray b(a.size());
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) b[static_cast<size_t>(y * kW + kW - 1 - x)] = a[static_cast<size_t>(y * kW + x)];
  }
  return b;
}

TEST(RetroShade, PassKindsOnlyMirrorTheHashCoordinates) {
  const auto run = [](TCellArray cells, TKorvelRetroPass pass) {
    ApplyRetroShade(cells, kW, kH, TKorvelRetroStyle::trsScanline, 70, true, pass);
    return cells;
  };
  const TCellArray start = Shades();
  const TCellArray down = run(start, TKorvelRetroPass::trpTopToBottom);
  EXPECT_NE(down, start);
  EXPECT_EQ(run(start, TKorvelRetroPass::trpTopToBottom), down);  // deterministic
  EXPECT_EQ(run(start, TKorvelRetroPass::trpLeftToRight), down);
  EXPECT_EQ(run(start, TKorvelRetroPass::trpBottomToTop),
            FlipRows(run(FlipRows(start), TKorvelRetroPass::trpTopToBottom)));
  EXPECT_EQ(run(start, TKorvelRetroPass::trpRightToLeft),
            FlipColumns(run(FlipColumns(start), TKorvelRetroPass::trpTopToBottom)));
}

TEST(RetroShade, PassSequence) {
  const TCellArray start = Shades();
  const auto style = TKorvelRetroStyle::trsGrainy;
  TCellArray one = start, expectOne = start;
  ApplyRetroShade(expectOne, kW, kH, style, 40, true, TKorvelRetroPass::trpTopToBottom);
  for (const int count : {-1, 0, 1}) {
    one = start;
    ApplyRetroPasses(one, kW, kH, style, 40, true, count);
    EXPECT_EQ(one, expectOne) << count;
  }

  TCellArray four = start, expectFour = start;
  for (int kind = 0; kind < 4; ++kind) {
    ApplyRetroShade(expectFour, kW, kH, style, 40, true, static_cast<TKorvelRetroPass>(kind));
  }
  ApplyRetroPasses(four, kW, kH, style, 40, true, 2);
  EXPECT_EQ(four, expectFour);
  EXPECT_NE(four, expectOne);

  // The plain-value form, as a settings plan holds them.
  TCellArray plan = start;
  ApplyRetroPasses(plan, kW, kH, 3, 40, true, std::vector<int32_t>{0, 1, 2, 3});
  EXPECT_EQ(plan, expectFour);
  plan = start;
  ApplyRetroPasses(plan, kW, kH, 3, 40, true, std::vector<int32_t>{1});
  EXPECT_EQ(plan, expectOne);

  // Left-to-right and top-to-bottom hash alike: the grainy style moves a medium shade twice in
  // the same direction, ending at light shade or full block.
  TCellArray twice = Filled(0xB1);
  ApplyRetroShade(twice, kW, kH, style, 100, true, TKorvelRetroPass::trpLeftToRight);
  ApplyRetroShade(twice, kW, kH, style, 100, true, TKorvelRetroPass::trpTopToBottom);
  for (const TCell c : twice) EXPECT_TRUE(c.Ch == 0xB0 || c.Ch == 0xDB);
}

}  // namespace
}  // namespace pixmill
