// The photo fit (the style "photo"): every cell judged at a viewing distance and at 1:1 by the quality measure.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/picture_quality.h"
#include "classic_test_util.h"
#include "convert/convert_image.h"
#include "convert/glyph/glyph_tables.h"
#include "fileio/image_loader.h"

namespace pixmill {
namespace {

using namespace classic_test;

struct TResult {
  TCellArray Cells;
  quality::TQualityScore Score;
};

// photoFit false: the glyph fit, then (with `match`) the cell colour match, as the photo style drew before.
TResult Convert(const TSourceImage& img, bool photoFit, bool match) {
  TConvertOptions o = PlainOptions();
  o.Mode = TRenderMode::rmGlyphFit;
  o.GlyphSet = TGlyphSetKind::gsFull;
  o.CellColorMatch = match;
  o.PhotoFit = photoFit;
  TEngine e;
  TResult r;
  ConvertImage(e, img, o, r.Cells);
  r.Score = quality::ScoreCells(img, r.Cells, PreviewColors(e));
  return r;
}

// Against the fit with matched cell colours (right colour, noise up close) the drawing comes back at 1:1; against
// the fit alone the picture is closer from a distance, in colour and in structure.
TEST(PhotoFit, PhotographsKeepTheDrawingAndGetTheStructureFromADistance) {
  for (const char* photo : {"chelsea151.bmp", "rocket.jpg"}) {
    const TSourceImage img = LoadSourceImage(std::string(PIXMILL_TEST_DATA) + "/images/" + photo);
    const TResult fit = Convert(img, true, true), matched = Convert(img, false, true),
                  plain = Convert(img, false, false);
    EXPECT_GT(fit.Score.SsimFine, matched.Score.SsimFine + 0.2) << photo;
    EXPECT_LT(fit.Score.MeanDeltaE, plain.Score.MeanDeltaE - 0.5) << photo;
    EXPECT_GT(fit.Score.Ssim, plain.Score.Ssim + 0.03) << photo;
  }
}

// The shades and half blocks mix no opposite hues: a pair such as red and cyan, though right in colour from a
// distance and quiet in luma, is a loud stripe of two hues to the eye up close.
TEST(PhotoFit, ShadesAndHalfBlocksMixNoOppositeHues) {
  const TSourceImage img = LoadSourceImage(std::string(PIXMILL_TEST_DATA) + "/images/chelsea151.bmp");
  auto opposite = [](int f, int b) {
    constexpr std::array<int, 16> kHue = {-1, 4, 2, 3, 0, 5, 1, -1, -1, 4, 2, 3, 0, 5, 1, -1};  // red yellow green ...
    if (kHue[static_cast<size_t>(f)] < 0 || kHue[static_cast<size_t>(b)] < 0) return false;
    const int d = std::abs(kHue[static_cast<size_t>(f)] - kHue[static_cast<size_t>(b)]);
    return std::min(d, 6 - d) == 3;
  };
  const TResult fit = Convert(img, true, true);
  for (const TCell& cell : fit.Cells) {
    const bool mixer = (cell.Ch >= 176 && cell.Ch <= 178) || (cell.Ch >= 220 && cell.Ch <= 223);
    if (mixer)
      ASSERT_FALSE(opposite(cell.Attr & 15, cell.Attr >> 4)) << "char " << int(cell.Ch) << " attr " << int(cell.Attr);
  }
}

// A flat picture is drawn with flat cells, shades, blocks or a sparse dot: no letter or line is used as a colour
// mixer.
TEST(PhotoFit, FlatPicturesGetQuietCells) {
  for (TPacked c : {PackRGB(40, 50, 110), PackRGB(128, 128, 128), PackRGB(230, 150, 60)}) {
    const TResult r = Convert(Uniform(640, 160, c), true, true);
    for (const TCell& cell : r.Cells) {
      ASSERT_TRUE(MakeGlyphInfo(cell.Ch).Coverage <= 8 || (cell.Ch >= 219 && cell.Ch <= 223) ||
                  (cell.Ch >= 176 && cell.Ch <= 178))
          << "colour " << c << ": char " << int(cell.Ch);
    }
  }
}

// Without the colour match the style's fit is the glyph fit as it was (the photo fit needs both).
// A flat olive is drawn yellow, its nearest colour, not the bright green whose lightness is nearer: SSIM forgives a
// flat lightness offset, the colour from across the room does not.
TEST(PhotoFit, AFlatColourKeepsItsHueOverItsLightness) {
  const TResult r = Convert(Uniform(640, 160, PackRGB(202, 215, 54)), true, true);
  for (const TCell& cell : r.Cells) {
    const int drawn = MakeGlyphInfo(cell.Ch).Coverage == 0 ? cell.Attr >> 4 : cell.Attr & 15;
    ASSERT_EQ(drawn, 14) << "char " << int(cell.Ch) << " attr " << int(cell.Attr);
  }
}

TEST(PhotoFit, NeedsTheColourMatch) {
  const TSourceImage img = LoadSourceImage(std::string(PIXMILL_TEST_DATA) + "/images/chelsea151.bmp");
  EXPECT_EQ(Convert(img, true, false).Cells, Convert(img, false, false).Cells);
}

// The cells never depend on the thread count; the bar only moves forward, from the first stage to 100 %.
TEST(PhotoFit, OneThreadAndSeveralGiveTheSameCellsAndTheBarMovesForward) {
  const TSourceImage img = LoadSourceImage(std::string(PIXMILL_TEST_DATA) + "/images/chelsea151.bmp");
  std::vector<TCellArray> cells;
  for (int32_t threads : {1, 3}) {
    TConvertOptions o = PlainOptions();
    o.Mode = TRenderMode::rmGlyphFit;
    o.GlyphSet = TGlyphSetKind::gsFull;
    o.CellColorMatch = true;
    o.PhotoFit = true;
    o.PhotoSweeps = 2;
    o.Threads = threads;
    std::vector<int32_t> seen;
    o.OnProgress = [&](int32_t percent, const std::string&) { seen.push_back(percent); };
    TEngine e;
    cells.emplace_back();
    ConvertImage(e, img, o, cells.back());
    ASSERT_GT(seen.size(), 10u) << threads;
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << threads;
    EXPECT_EQ(seen.back(), 100);
  }
  EXPECT_EQ(cells[0], cells[1]);
}

}  // namespace
}  // namespace pixmill
