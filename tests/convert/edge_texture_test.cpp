// Edge texture pass: shade levels, margins, the bias and the boundary colour.
#include <gtest/gtest.h>

#include "convert/passes/edge_texture.h"
#include "convert/glyph/glyph_pipeline.h"
#include "convert/convert_image.h"

namespace pixmill {
namespace {

TEST(EdgeTexture, ShadeLevelsPerDifferingNeighbours) {
  const int expect[] = {0, 0, 50, 75, 100};
  for (int k = 0; k <= 4; ++k) EXPECT_EQ(EdgeShadeLevel(k), expect[k]) << k;
}

TEST(EdgeTexture, MarginAndShadeCharacter) {
  struct {
    int Threshold, Weight, Margin;
  } margins[] = {{0, 0, 0}, {0, 120, 6}, {0, 150, 7}, {10, 199, 19}, {45, 200, 50}, {50, 200, 50}};
  for (const auto& c : margins) {
    TConvertOptions o;
    o.KorvelBlockThreshold = c.Threshold;
    o.KorvelShadeWeight = c.Weight;
    EXPECT_EQ(EdgeShadeMargin(o), c.Margin) << c.Threshold << " " << c.Weight;
  }
  struct {
    int Level, Weight, Ch;
  } shades[] = {
      {0, 100, 176},  {33, 100, 176},  {34, 100, 177}, {66, 100, 177},
      {67, 100, 178}, {100, 100, 178}, {50, 149, 177},  // (149 - 100) div 50 = 0
      {50, 150, 178}, {75, 200, 178},                   // never darker than 178
      {50, 51, 177},                                    // (51 - 100) div 50 = 0 (truncating toward zero)
      {50, 50, 176},  {75, 0, 177},    {0, 0, 176},     // never lighter than 176
  };
  for (const auto& c : shades) EXPECT_EQ(EdgeShadeChar(c.Level, c.Weight), c.Ch) << c.Level << " " << c.Weight;
}

class EdgePass : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.ConfigureMetric(TColorMetric::cmRGB, false, 100, 100, 100, 100);
    opt_.KorvelEdgeShade = true;
    opt_.Palette = TPaletteKind::pkVGA;
    opt_.KorvelShadeWeight = 120;  // margin 6
  }
  // 3 x 3 grid of full blocks around a half block in the centre.
  TCellArray Grid(uint8_t centreCh, uint8_t centreAttr, uint8_t left, uint8_t right, uint8_t up, uint8_t down) {
    TCellArray c(9, TCell{219, centreAttr});
    c[4] = TCell{centreCh, centreAttr};
    c[3].Attr = left;
    c[5].Attr = right;
    c[1].Attr = up;
    c[7].Attr = down;
    return c;
  }
  TEngine engine_;
  TConvertOptions opt_;
};

TEST_F(EdgePass, OffLeavesEverythingAlone) {
  opt_.KorvelEdgeShade = false;
  TCellArray cells = Grid(220, 0x14, 0x10, 0x10, 0x10, 0x10);
  const TCellArray before = cells;
  EdgeTexturePass(engine_, cells, 3, 3, opt_);
  EXPECT_EQ(cells, before);
}

TEST_F(EdgePass, TwoDifferingNeighboursGiveTheMiddleShade) {
  // Up differs in background (blue vs green: 57800), down in foreground (red vs black: 28900).
  TCellArray cells = Grid(220, 0x14, 0x14, 0x14, 0x24, 0x10);
  EdgeTexturePass(engine_, cells, 3, 3, opt_);
  EXPECT_EQ(cells[4].Ch, 177);
  EXPECT_EQ(cells[4].Attr, 0x24);  // g = 2 becomes the background, the foreground stays
  // Weight 150: margin 7 and bias +1, one step darker.
  opt_.KorvelShadeWeight = 150;
  cells = Grid(220, 0x14, 0x14, 0x14, 0x24, 0x10);
  EdgeTexturePass(engine_, cells, 3, 3, opt_);
  EXPECT_EQ(cells[4].Ch, 178);
}

TEST_F(EdgePass, BrightBoundaryColourBecomesTheForegroundWithoutIce) {
  // Left has fg 12 (21675 from red 4), down fg 6 (7225): g = 12.
  TCellArray cells = Grid(221, 0x14, 0x1C, 0x14, 0x14, 0x16);
  EdgeTexturePass(engine_, cells, 3, 3, opt_);
  EXPECT_EQ(cells[4].Ch, 177);
  EXPECT_EQ(cells[4].Attr, 0x1C);
  opt_.IceColors = true;
  cells = Grid(221, 0x14, 0x1C, 0x14, 0x14, 0x16);
  EdgeTexturePass(engine_, cells, 3, 3, opt_);
  EXPECT_EQ(cells[4].Attr, 0xC4);
}

TEST_F(EdgePass, QualificationByMarginAndCorners) {
  struct {
    int Threshold;
    bool Corners;
    uint8_t L, R, U, D;  // neighbour attributes; centre is 0x14
    uint8_t ExpectCh;
  } cases[] = {
      {0, false, 0x10, 0x14, 0x14, 0x14, 223},   // k = 1, h = 0: never
      {0, false, 0x10, 0x10, 0x10, 0x14, 178},   // k = 3, h = 75: 6 < 75 < 94
      {30, false, 0x10, 0x10, 0x10, 0x14, 223},  // margin 36: 75 < 64 fails
      {30, true, 0x10, 0x10, 0x10, 0x14, 178},   // corners: k >= 3 qualifies
      {0, false, 0x10, 0x10, 0x10, 0x10, 223},   // k = 4, h = 100: 100 < 94 fails
      {0, true, 0x10, 0x10, 0x10, 0x10, 178},   {44, false, 0x10, 0x10, 0x14, 0x14, 223},  // margin 50: 50 < 50 fails
      {43, false, 0x10, 0x10, 0x14, 0x14, 177},                                            // margin 49
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Threshold << " " << c.Corners << " " << int(c.L) << int(c.U) << int(c.D));
    opt_.KorvelBlockThreshold = c.Threshold;
    opt_.KorvelCornersShadesOnly = c.Corners;
    TCellArray cells = Grid(223, 0x14, c.L, c.R, c.U, c.D);
    EdgeTexturePass(engine_, cells, 3, 3, opt_);
    EXPECT_EQ(cells[4].Ch, c.ExpectCh);
  }
}

TEST_F(EdgePass, OnlyHalfBlocksChange) {
  for (int ch : {32, 176, 177, 178, 219, 254, 65, 219}) {
    TCellArray cells = Grid(static_cast<uint8_t>(ch), 0x14, 0x10, 0x10, 0x14, 0x14);
    const TCellArray before = cells;
    EdgeTexturePass(engine_, cells, 3, 3, opt_);
    EXPECT_EQ(cells, before) << ch;
  }
}

TEST_F(EdgePass, BadSizesAreIgnored) {
  TCellArray cells(5, TCell{220, 0x14});
  const TCellArray before = cells;
  EdgeTexturePass(engine_, cells, 3, 3, opt_);  // too short for 3 x 3
  EdgeTexturePass(engine_, cells, 0, 3, opt_);
  EdgeTexturePass(engine_, cells, 3, -1, opt_);
  EXPECT_EQ(cells, before);
}

TEST_F(EdgePass, LaterCellsSeeReworkedNeighbours) {
  // Row 0: A has two differing neighbours and becomes a shade with background 0. Row 1: B
  // differs from its left neighbour and, only because A was reworked, from the cell above.
  TCellArray cells = {TCell{219, 0x10}, TCell{220, 0x14}, TCell{219, 0x10},
                      TCell{219, 0x10}, TCell{220, 0x14}, TCell{219, 0x14}};
  EdgeTexturePass(engine_, cells, 3, 2, opt_);
  EXPECT_EQ(cells[1], (TCell{177, 0x04}));
  EXPECT_EQ(cells[4], (TCell{177, 0x04}));
}

}  // namespace
}  // namespace pixmill
