#include "app/picture_quality.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/color_metrics.h"
#include "tests/convert/classic_test_util.h"

namespace pixmill::quality {
namespace {

// A smooth colour picture with some detail: ramps in red and green, a checkered blue.
TSourceImage TestPicture(int w, int h) {
  return classic_test::MakeImage(w, h, [w, h](int x, int y) {
    return PackRGB(255 * x / (w - 1), 255 * y / (h - 1), ((x / 24 + y / 40) % 2) ? 200 : 40);
  });
}

TSourceImage FromRgb(const TRgbImage& rgb) {
  TSourceImage img;
  img.Width = rgb.Width;
  img.Height = rgb.Height;
  img.Rgba.resize(static_cast<size_t>(rgb.Width) * static_cast<size_t>(rgb.Height) * 4, 255);
  for (size_t i = 0; i < static_cast<size_t>(rgb.Width) * static_cast<size_t>(rgb.Height); ++i)
    for (size_t c = 0; c < 3; ++c) img.Rgba[i * 4 + c] = rgb.Rgb[i * 3 + c];
  return img;
}

// Published CIEDE2000 test pairs (Sharma, Wu and Dalal, 2005, table 1: pairs 1, 7, 17 and 19).
struct TPair {
  TLab X, Y;
  double DeltaE;
};
class Ciede2000Pairs : public ::testing::TestWithParam<TPair> {};

TEST_P(Ciede2000Pairs, MatchPublishedValue) {
  const TPair& p = GetParam();
  EXPECT_NEAR(Ciede2000(p.X, p.Y), p.DeltaE, 5e-5);
  EXPECT_NEAR(Ciede2000(p.Y, p.X), p.DeltaE, 5e-5);
  EXPECT_NEAR(FastCiede2000(p.X, p.Y), p.DeltaE, 5e-5);
  EXPECT_NEAR(FastCiede2000(p.Y, p.X), p.DeltaE, 5e-5);
}

// The fast form agrees with the full formula over a grid of colours in both orders: equal colours, greys, one grey
// and one colour, near and opposite hues, and the blue region where the rotation term works.
TEST(Ciede2000, FastFormAgreesWithTheFullFormula) {
  std::vector<TLab> grid;
  // (No two hues of the grid add up to 360 degrees: there the standard formula's mean hue jumps between 0 and
  // 360 and the rotation term with it, and which side rounding picks is arbitrary.)
  for (double l : {0.0, 21.0, 50.0, 79.0, 100.0})
    for (double a = -97.3; a <= 100; a += 12.5)
      for (double b = -99.1; b <= 100; b += 12.5) grid.push_back({l, a, b});
  for (const TLab& extra : {TLab{0, 0, 0}, TLab{50, 0, 0}, TLab{100, 0, 0}, TLab{50, 0, -0.001}, TLab{50, -0.001, 0},
                            TLab{60, 1e-9, 1e-9}, TLab{40, 3, -60}})
    grid.push_back(extra);
  double worst = 0;
  for (const TLab& x : grid)
    for (size_t k = 0; k < grid.size(); k += 7) {
      const TLab& y = grid[k];
      worst = std::max(
          {worst, std::abs(FastCiede2000(x, y) - Ciede2000(x, y)), std::abs(FastCiede2000(y, x) - Ciede2000(y, x))});
    }
  EXPECT_LT(worst, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Sharma, Ciede2000Pairs,
                         ::testing::Values(TPair{{50.0, 2.6772, -79.7751}, {50.0, 0.0, -82.7485}, 2.0425},
                                           TPair{{50.0, 0.0, 0.0}, {50.0, -1.0, 2.0}, 2.3669},
                                           TPair{{50.0, 2.5, 0.0}, {73.0, 25.0, -18.0}, 27.1492},
                                           TPair{{50.0, 2.5, 0.0}, {56.0, -27.0, -3.0}, 31.9030}));

TEST(PictureQuality, SrgbRedAndWhiteToLab) {
  const TLab white = LinearRgbToLab(1.0, 1.0, 1.0);
  EXPECT_NEAR(white.L, 100.0, 1e-9);
  EXPECT_NEAR(white.A, 0.0, 1e-9);
  EXPECT_NEAR(white.B, 0.0, 1e-9);
  // sRGB (255, 0, 0) under D65: L 53.24, a 80.09, b 67.20.
  const TLab red = LinearRgbToLab(1.0, 0.0, 0.0);
  EXPECT_NEAR(red.L, 53.24, 0.01);
  EXPECT_NEAR(red.A, 80.09, 0.01);
  EXPECT_NEAR(red.B, 67.20, 0.01);
}

TEST(PictureQuality, AreaAverageWeighsPartlyCoveredPixels) {
  // Three pixels into two: each output covers one whole pixel and half of the middle one.
  const TLinearImage in{3, 1, {0.0, 0.0, 0.0, 0.3, 0.3, 0.3, 0.9, 0.9, 0.9}};
  const TLinearImage out = AreaAverage(in, 2, 1);
  EXPECT_NEAR(out.Rgb[0], (0.0 + 0.15) / 1.5, 1e-12);
  EXPECT_NEAR(out.Rgb[3], (0.15 + 0.9) / 1.5, 1e-12);
}

TEST(PictureQuality, SsimOfFlatPicturesIsTheLuminanceTerm) {
  const std::vector<double> x(49, 100.0), y(49, 110.0);
  // (2 * 100 * 110 + C1) / (100^2 + 110^2 + C1), C1 = (0.01 * 255)^2; the structure terms are C2 / C2.
  EXPECT_NEAR(SsimLuma(x, y, 7, 7), 0.9954764440915066, 1e-12);
}

TEST(PictureQuality, IdenticalPicturesScorePerfect) {
  const TLinearImage pic = ToLinear(TestPicture(451, 300));
  const TQualityScore s = ScorePictures(pic, pic, 20);
  EXPECT_EQ(s.MeanDeltaE, 0.0);
  EXPECT_NEAR(s.Ssim, 1.0, 1e-12);
  EXPECT_NEAR(s.SsimFine, 1.0, 1e-12);
  EXPECT_EQ(s.Rows, 20);
}

TEST(PictureQuality, CellsScorePerfectAgainstTheirOwnDrawing) {
  TCellArray cells(80 * 6);
  for (size_t i = 0; i < cells.size(); ++i) {
    cells[i].Ch = static_cast<uint8_t>(i % 256);
    cells[i].Attr = static_cast<uint8_t>((i * 37) % 256);
  }
  const TColorMetrics metrics;
  const TPreviewColors colors = PreviewColors(metrics);
  const TQualityScore s = ScoreCells(FromRgb(RenderPreviewImage(cells, colors)), cells, colors);
  EXPECT_EQ(s.MeanDeltaE, 0.0);
  EXPECT_NEAR(s.Ssim, 1.0, 1e-12);
  EXPECT_NEAR(s.SsimFine, 1.0, 1e-12);
}

// The same window sums, worked out directly at every position (the measure slides column sums).
double DirectSsim(const std::vector<double>& x, const std::vector<double>& y, int w, int h) {
  const double c1 = 2.55 * 2.55, c2 = 7.65 * 7.65, n = 49;
  double total = 0;
  int count = 0;
  for (int t = 0; t + 7 <= h; ++t)
    for (int l = 0; l + 7 <= w; ++l) {
      double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
      for (int j = 0; j < 7; ++j)
        for (int i = 0; i < 7; ++i) {
          const double a = x[static_cast<size_t>((t + j) * w + l + i)], b = y[static_cast<size_t>((t + j) * w + l + i)];
          sx += a, sy += b, sxx += a * a, syy += b * b, sxy += a * b;
        }
      const double mx = sx / n, my = sy / n;
      const double vx = std::max(0.0, sxx / n - mx * mx), vy = std::max(0.0, syy / n - my * my);
      total += ((2 * mx * my + c1) * (2 * (sxy / n - mx * my) + c2)) / ((mx * mx + my * my + c1) * (vx + vy + c2));
      ++count;
    }
  return total / count;
}

TEST(PictureQuality, SsimEqualsTheWindowFormulaAtEveryPosition) {
  const int w = 23, h = 11;
  std::vector<double> x(static_cast<size_t>(w * h)), y(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    x[i] = static_cast<double>((i * 97) % 256);
    y[i] = static_cast<double>((i * 89 + 13) % 256);
  }
  EXPECT_NEAR(SsimLuma(x, y, w, h), DirectSsim(x, y, w, h), 1e-12);
}

TEST(PictureQuality, FineFigureSeesCharacterNoiseThatTheDistanceFigureDoesNot) {
  // A flat grey picture drawn as flat light grey cells and as letters in light grey on dark grey: at 160 x 2R the
  // letters pass for a grey, at 1:1 they are noise.
  const TColorMetrics metrics;
  const TPreviewColors colors = PreviewColors(metrics);
  TCellArray flat(80 * 6), letters(80 * 6);
  for (size_t i = 0; i < flat.size(); ++i) {
    flat[i] = TCell{32, 0x70};
    letters[i] = TCell{static_cast<uint8_t>('W' + i % 3), 0x87};
  }
  const TSourceImage grey = classic_test::MakeImage(640, 96, [](int, int) { return PackRGB(128, 128, 128); });
  const TQualityScore a = ScoreCells(grey, flat, colors), b = ScoreCells(grey, letters, colors);
  EXPECT_GT(a.SsimFine, 0.9) << a.SsimFine;
  EXPECT_LT(b.SsimFine, 0.2) << b.SsimFine;
  EXPECT_GT(b.Ssim, b.SsimFine + 0.3) << b.Ssim;
}

TEST(PictureQuality, ADifferentPictureScoresWorse) {
  const TLinearImage pic = ToLinear(TestPicture(451, 300));
  TLinearImage blurred = AreaAverage(AreaAverage(pic, 40, 10), 451, 300);  // colours kept roughly, detail lost
  TLinearImage inverted = pic;
  for (double& v : inverted.Rgb) v = 1.0 - v;
  const TQualityScore near = ScorePictures(pic, blurred, 20);
  const TQualityScore far = ScorePictures(pic, inverted, 20);
  EXPECT_GT(near.MeanDeltaE, 0.0);
  EXPECT_LT(near.Ssim, 1.0);
  EXPECT_GT(far.MeanDeltaE, near.MeanDeltaE + 10.0);
  EXPECT_LT(far.Ssim, near.Ssim - 0.2);
}

TEST(PictureQuality, TooFewRowsForTheWindowIsAnError) {
  const TLinearImage pic = ToLinear(TestPicture(64, 64));
  EXPECT_THROW(ScorePictures(pic, pic, 3), PixmillError);
}

}  // namespace
}  // namespace pixmill::quality
