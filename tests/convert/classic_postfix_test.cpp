// The hint post-fix pass of the classic modes.
#include <gtest/gtest.h>

#include <vector>

#include "convert/passes/hint_postfix.h"
#include "classic_test_util.h"

namespace pixmill {
namespace {

using namespace classic_test;

class ClassicPostFix : public ::testing::Test {
 protected:
  void SetUp() override {
    ConfigurePlain(engine);
    o.PostFix = true;
    o.PostFixPct = 90;
    o.HintTolerance = 10;  // D = 300
    o.WinX = o.WinY = 4;
  }
  // One row of cells, all white on black, over a uniform picture; returns cell 0 after the pass.
  TCell Fix(TPacked picture, const TColorHintArray& hints, TCell start = TCell{219, 0x0F}) {
    o.Hints = hints;
    TCellArray cells(80, start);
    HintPostFix(engine, Uniform(80, 16, picture), TRect{0, 0, 80, 16}, 1, o, cells);
    for (const TCell& c : cells) EXPECT_EQ(c, cells[0]) << "a uniform picture treats every cell alike";
    return cells[0];
  }
  static TColorHint Hint(int r, int g, int b, int index) {
    return TColorHint{TRGB{static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)},
                      static_cast<uint8_t>(index), 100};
  }

  TEngine engine;
  TConvertOptions o = PlainOptions();
};

TEST_F(ClassicPostFix, MatchPercentThreshold) {
  // 10 units away in each channel: match = 100 - 3 x 100 x 100 div 300 = 0.
  o.PostFixPct = 0;
  EXPECT_EQ(Fix(PackRGB(110, 110, 110), {Hint(100, 100, 100, 1)}).Attr, 0x1F);
  o.PostFixPct = 1;
  EXPECT_EQ(Fix(PackRGB(110, 110, 110), {Hint(100, 100, 100, 1)}).Attr, 0x0F);
}

TEST_F(ClassicPostFix, NothingWithoutTheSwitchHintsOrTolerance) {
  o.PostFix = false;
  EXPECT_EQ(Fix(PackRGB(100, 100, 100), {Hint(100, 100, 100, 1)}), (TCell{219, 0x0F}));
  o.PostFix = true;
  o.HintTolerance = 0;
  EXPECT_EQ(Fix(PackRGB(100, 100, 100), {Hint(100, 100, 100, 1)}), (TCell{219, 0x0F}));
  o.HintTolerance = 10;
  EXPECT_EQ(Fix(PackRGB(100, 100, 100), {}), (TCell{219, 0x0F}));
  EXPECT_EQ(Fix(PackRGB(100, 100, 100), {Hint(100, 100, 100, 16)}), (TCell{219, 0x0F})) << "index beyond 15";
}

TEST_F(ClassicPostFix, ForegroundOrBackgroundByNearness) {
  struct Case {
    const char* name;
    int index;
    bool ice;
    int attr;
  };
  const Case cases[] = {
      {"grey 8 is nearer black: background with iCE", 8, true, 0x8F},
      {"without iCE 8..15 only ever become the foreground", 8, false, 0x08},
      {"grey 7 is nearer white: foreground", 7, false, 0x07},
      {"blue is nearer black: background", 1, false, 0x1F},
      {"white is already the foreground", 15, true, 0x0F},
  };
  for (const auto& c : cases) {
    o.IceColors = c.ice;
    const TCell r = Fix(PackRGB(100, 100, 100), {Hint(100, 100, 100, c.index)});
    EXPECT_EQ(r.Attr, c.attr) << c.name;
    EXPECT_EQ(r.Ch, 219) << "the character is never changed";
  }
}

TEST_F(ClassicPostFix, BestHintWinsFirstOnATie) {
  // (104, 100, 100) is 16 from the first hint and from the second: the first wins; the third is nearer.
  EXPECT_EQ(Fix(PackRGB(104, 100, 100), {Hint(100, 100, 100, 1), Hint(108, 100, 100, 2)}).Attr, 0x1F);
  EXPECT_EQ(Fix(PackRGB(104, 100, 100), {Hint(100, 100, 100, 1), Hint(108, 100, 100, 2), Hint(104, 100, 101, 3)}).Attr,
            0x3F);
}

TEST_F(ClassicPostFix, HintsPassThroughTheSameAdjustment) {
  // Contrast 2 takes both the picture and the hint from 100 to 72: a perfect match. Were the hint left
  // unadjusted, the match would be far below 90.
  o.Contrast = 2.0;
  EXPECT_EQ(Fix(PackRGB(100, 100, 100), {Hint(100, 100, 100, 1)}).Attr, 0x1F);
  EXPECT_EQ(Fix(PackRGB(100, 100, 100), {Hint(72, 72, 72, 1)}).Attr, 0x0F);
}

TEST_F(ClassicPostFix, RunsAtTheEndOfAClassicConversion) {
  TConvertOptions conv = PlainOptions();
  conv.Mode = TRenderMode::rmHires;
  conv.Rows = 2;
  conv.Hints = {Hint(100, 100, 100, 13)};
  conv.HintTolerance = 10;
  conv.PostFixPct = 90;
  conv.UseHintPalette = false;
  TCellArray cells;
  conv.PostFix = false;
  ConvertImage(engine, Uniform(64, 64, PackRGB(100, 100, 100)), conv, cells);
  for (const TCell& c : cells) ASSERT_EQ(c, (TCell{219, 0x88}));  // grey 8 on grey 8
  conv.PostFix = true;
  ConvertImage(engine, Uniform(64, 64, PackRGB(100, 100, 100)), conv, cells);
  // Pink 13 is as far from grey 8 as a foreground as it is as a background: the foreground takes it.
  for (const TCell& c : cells) ASSERT_EQ(c, (TCell{219, 0x8D}));
}

}  // namespace
}  // namespace pixmill
