// Cell colour match: after any mode but KorvelShade, every cell's colours (and among the flat glyphs its glyph)
// are chosen for the cell's mean colour and quarter lightness. Judged by the same measure the quality table uses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/picture_quality.h"
#include "convert/convert_image.h"
#include "convert/glyph/glyph_tables.h"
#include "fileio/image_loader.h"
#include "classic_test_util.h"

namespace pixmill {
namespace {

using namespace classic_test;

struct TResult {
  TCellArray Cells;
  quality::TQualityScore Score;
};

TResult Convert(const TSourceImage& img, TConvertOptions o, bool match) {
  o.CellColorMatch = match;
  TEngine e;
  TResult r;
  ConvertImage(e, img, o, r.Cells);
  r.Score = quality::ScoreCells(img, r.Cells, PreviewColors(e));
  return r;
}

// The pass trades a cell's mean colour against the lightness of its quarters, so on a made-up picture either
// figure may move; on real photographs both must be far better, in the mode "photo" uses and in a block mode.
TEST(CellColorMatch, PhotographsComeCloserByBothFigures) {
  struct Case {
    const char* photo;
    TRenderMode mode;
  };
  for (const Case& c : {Case{"chelsea151.bmp", TRenderMode::rmGlyphFit}, Case{"rocket.jpg", TRenderMode::rmHybrid}}) {
    const TSourceImage img = LoadSourceImage(std::string(PIXMILL_TEST_DATA) + "/images/" + c.photo);
    TConvertOptions o = PlainOptions();
    o.Mode = c.mode;
    o.GlyphSet = TGlyphSetKind::gsFull;
    o.PalMatch = true;
    const TResult off = Convert(img, o, false), on = Convert(img, o, true);
    EXPECT_LT(on.Score.MeanDeltaE, off.Score.MeanDeltaE - 3) << c.photo;
    EXPECT_GT(on.Score.Ssim, off.Score.Ssim + 0.1) << c.photo;
  }
}

// A colour between two palette entries (an evening sky between blue and dark grey): pixel by pixel it is all
// one of them.
const TSourceImage& Sky() {
  static const TSourceImage sky = Uniform(640, 160, PackRGB(40, 50, 110));
  return sky;
}

TEST(CellColorMatch, AColourBetweenEntriesIsMixed) {
  TConvertOptions o = PlainOptions();
  o.Rows = 10;
  const TSourceImage& sky = Sky();
  const TResult off = Convert(sky, o, false), on = Convert(sky, o, true);
  EXPECT_LT(on.Score.MeanDeltaE, off.Score.MeanDeltaE / 2) << off.Score.MeanDeltaE << " -> " << on.Score.MeanDeltaE;
  // Every cell of a flat picture ends the same: a two-colour shade or half block, not one solid entry.
  const TCell first = on.Cells.front();
  for (const TCell& c : on.Cells) EXPECT_EQ(c, first);
  EXPECT_NE(first.Attr & 15, first.Attr >> 4);
  EXPECT_TRUE(first.Ch == 176 || first.Ch == 177 || first.Ch == 178 || (first.Ch >= 220 && first.Ch <= 223))
      << int{first.Ch};
}

// Orange between brown and light red: light red over green averages to it too, but as stripes of two far-apart
// hues. A flat area is drawn without half blocks.
TEST(CellColorMatch, AFlatAreaGetsNoStripes) {
  TConvertOptions o = PlainOptions();
  o.Rows = 10;
  for (const TCell& c : Convert(Uniform(640, 160, PackRGB(200, 120, 60)), o, true).Cells)
    ASSERT_TRUE(c.Ch < 220 || c.Ch > 223) << int{c.Ch} << " attr " << int{c.Attr};
}

TEST(CellColorMatch, EdgesInsideACellBecomeHalfBlocks) {
  // Left 4 pixels of each cell dark, right 4 light, in a flat-coloured band: only a half block draws that.
  const TSourceImage img =
      MakeImage(640, 160, [](int x, int) { return (x % 8) < 4 ? PackRGB(0, 0, 0) : PackRGB(255, 255, 255); });
  TConvertOptions o = PlainOptions();
  o.Rows = 10;
  const TResult on = Convert(img, o, true);
  const TEngine e;
  const auto luma = [&](int index) { return IntLuma(e.PaletteColor(TPaletteKind::pkVGA, index)); };
  for (const TCell& c : on.Cells) {
    const int fg = c.Attr & 15, bg = c.Attr >> 4;
    const bool leftDark = (c.Ch == 221 && luma(fg) + 100 < luma(bg)) || (c.Ch == 222 && luma(bg) + 100 < luma(fg));
    ASSERT_TRUE(leftDark) << int{c.Ch} << " attr " << int{c.Attr};
  }
}

TEST(CellColorMatch, KeepsToTheBlinkBackgroundsAndTheGlyphSet) {
  // Bright yellow wants a bright background; without iCE there is none. The ASCII set has no shades or blocks.
  const TSourceImage img = Uniform(640, 160, PackRGB(250, 240, 120));
  TConvertOptions o = PlainOptions();
  o.Rows = 10;
  o.IceColors = false;
  for (const TCell& c : Convert(img, o, true).Cells) EXPECT_LT(c.Attr >> 4, 8);

  o.IceColors = true;
  o.Mode = TRenderMode::rmGlyphFit;
  o.GlyphSet = TGlyphSetKind::gsAscii;
  const TGlyphCharMap ascii = BuildGlyphCharMap(GlyphTable(TGlyphSetKind::gsAscii));
  for (const TCell& c : Convert(Sky(), o, true).Cells) EXPECT_GE(ascii[c.Ch], 0) << int{c.Ch};
  for (const TCell& c : Convert(Gradient(640, 160), o, true).Cells) EXPECT_GE(ascii[c.Ch], 0) << int{c.Ch};
}

TEST(CellColorMatch, KorvelShadeIsLeftAlone) {
  TConvertOptions o = PlainOptions();
  o.Rows = 10;
  o.Mode = TRenderMode::rmKorvelShade;
  o.KorvelGlyphSet = TGlyphSetKind::gsBlocks;
  const TSourceImage& sky = Sky();
  EXPECT_EQ(Convert(sky, o, true).Cells, Convert(sky, o, false).Cells);
}

}  // namespace
}  // namespace pixmill
