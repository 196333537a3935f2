// The classic sampler: image adjustment, window averages, palette pre-match and the dithers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "classic_test_util.h"
#include "convert/classic/sampler.h"

namespace pixmill {
namespace {

using namespace classic_test;

constexpr int kCols = 160;

// ---------------------------------------------------------------------------
// AdjustColor

struct AdjustCase {
  const char* name;
  TPacked in;
  double gamma, contrast, saturation, brightness;
  TPacked out;
};

TEST(ClassicAdjustColor, WorkedValues) {
  const AdjustCase cases[] = {
      {"identity", PackRGB(12, 200, 77), 1, 1, 1, 1, PackRGB(12, 200, 77)},
      {"gamma 2 turns 64 into 128", PackRGB(64, 64, 64), 2.0, 1, 1, 1, PackRGB(128, 128, 128)},
      {"contrast 1.5 turns 200 into 236", PackRGB(200, 128, 0), 1, 1.5, 1, 1, PackRGB(236, 128, 0)},
      {"brightness 1.2 turns 250 into 255", PackRGB(250, 100, 0), 1, 1, 1, 1.2, PackRGB(255, 120, 0)},
      {"gamma before contrast", PackRGB(100, 100, 100), 2.0, 1.5, 1, 1, PackRGB(176, 176, 176)},
      {"gamma 0 is skipped", PackRGB(64, 64, 64), 0.0, 1, 1, 1, PackRGB(64, 64, 64)},
      {"negative gamma is skipped", PackRGB(64, 64, 64), -1.0, 1, 1, 1, PackRGB(64, 64, 64)},
      {"saturation around the mean", PackRGB(100, 50, 0), 1, 1, 2.0, 1, PackRGB(150, 50, 0)},
      {"saturation 0 gives the rounded mean", PackRGB(10, 0, 0), 1, 1, 0.0, 1, PackRGB(3, 3, 3)},
      {"halves go to even", PackRGB(5, 7, 1), 1, 1, 1, 0.5, PackRGB(2, 4, 0)},
      {"within 1e-9 of 1 is skipped", PackRGB(5, 7, 1), 1 + 1e-10, 1 - 1e-10, 1 + 1e-10, 0.5, PackRGB(2, 4, 0)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AdjustColor(c.in, c.gamma, c.contrast, c.saturation, c.brightness), c.out) << c.name;
  }
}

TEST(ClassicAdjustColor, TableFormMatchesTheFormulaBitForBit) {
  const double settings[][4] = {{1, 1.1, 1.05, 1},
                                {0.95, 1.25, 1.2, 1},
                                {2.2, 0.7, 0.3, 1.3},
                                {0.1, 3, 3, 0.1},
                                {1.5, 1, 1, 1},
                                {1, 1, 1.7, 2.9},
                                {std::nan(""), std::nan(""), std::nan(""), std::nan("")}};
  for (const auto& s : settings) {
    const TColorAdjuster adj(s[0], s[1], s[2], s[3]);
    for (int r = 0; r < 256; r += 5) {
      for (int g = 0; g < 256; g += 7) {
        for (int b = 0; b < 256; b += 11) {
          const TPacked c = PackRGB(r, g, b);
          ASSERT_EQ(adj.Apply(c), AdjustColor(c, s[0], s[1], s[2], s[3])) << r << "," << g << "," << b;
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Window averages

// Pixel (x, y) carries x in red and y in green.
TSourceImage CoordImage(int w, int h) {
  return MakeImage(w, h, [](int x, int y) { return PackRGB(x, y, 200); });
}

TEST(ClassicCellAverage, SinglePixelAtTheTruncatedCentre) {
  const TSourceImage img = CoordImage(5, 5);
  const TRect all{0, 0, 5, 5};
  // cx = ((2c + 1) * 5) div 4: c = 0 -> 1, c = 1 -> 3.
  EXPECT_EQ(CellAverage(img, 0, 0, 2, 2, 1, 1, all), PackRGB(1, 1, 200));
  EXPECT_EQ(CellAverage(img, 1, 1, 2, 2, 1, 1, all), PackRGB(3, 3, 200));
}

TEST(ClassicCellAverage, WindowIsClippedAndTheMeanTruncated) {
  const TSourceImage img = CoordImage(10, 10);
  const TRect all{0, 0, 10, 10};
  // Centre x = 1 (c = 0 of 5): window -1 .. 2 clipped to 0 .. 2, mean of 0, 1, 2 = 1; y centre 1, window 0..1.
  EXPECT_EQ(CellAverage(img, 0, 0, 5, 5, 4, 2, all), PackRGB(1, 0, 200));
  // Two pixels 4 and 5 (centre 5, window 4 .. 5): (4 + 5) / 2 truncates to 4.
  EXPECT_EQ(CellAverage(img, 2, 2, 5, 5, 2, 1, all), PackRGB(4, 5, 200));
  // Window inside a crop rectangle starting at (6, 6): clipped to the rectangle.
  EXPECT_EQ(CellAverage(img, 0, 0, 1, 1, 20, 1, TRect{6, 6, 8, 8}), PackRGB(6, 7, 200));
}

TEST(ClassicCellAverage, EmptyRectangleIsBlack) {
  const TSourceImage img = Uniform(200, 100, PackRGB(90, 90, 90));
  const TRect outside = ClampSelection(TRect{250, 0, 260, 10}, 200, 100);
  ASSERT_LT(outside.Width(), 0);
  EXPECT_EQ(CellAverage(img, 3, 0, kCols, 8, 4, 4, outside), PackRGB(0, 0, 0));
}

class ClassicPreMatch : public ::testing::Test {
 protected:
  void SetUp() override { ConfigurePlain(engine); }
  TEngine engine;
  TConvertOptions o = PlainOptions();
};

TEST_F(ClassicPreMatch, SinglePixelAtTheNearestCentre) {
  // Column x holds VGA colour x, so pre-matching keeps it.
  const TSourceImage img = MakeImage(5, 1, [&](int x, int) { return engine.PaletteColor(TPaletteKind::pkVGA, x); });
  const TRect all{0, 0, 5, 1};
  // Nearest centre: nearest(5 * 1.5 / 2) = 4, where the truncated centre would be 3.
  EXPECT_EQ(SampleWindowPreMatched(engine, img, 1, 0, 2, TSampleRequest{1, 1, 1, all, 1, 1, 1, 1}, o),
            engine.PaletteColor(TPaletteKind::pkVGA, 4));
  EXPECT_EQ(CellAverage(img, 1, 0, 2, 1, 1, 1, all), engine.PaletteColor(TPaletteKind::pkVGA, 3));
}

TEST_F(ClassicPreMatch, EmptyRectangleSamplesTheWholeImage) {
  const TSourceImage img = Gradient(200, 100);
  const TRect outside = ClampSelection(TRect{250, 0, 260, 10}, 200, 100);
  const TRect all{0, 0, 200, 100};
  for (int c : {0, 17, 80, 159}) {
    EXPECT_EQ(SampleWindowPreMatched(engine, img, c, 3, kCols, TSampleRequest{8, 4, 4, outside, 1, 1.1, 1.05, 1}, o),
              SampleWindowPreMatched(engine, img, c, 3, kCols, TSampleRequest{8, 4, 4, all, 1, 1.1, 1.05, 1}, o))
        << c;
  }
}

TEST_F(ClassicPreMatch, AveragesSnappedPixels) {
  // Pixels (10, 10, 10) and (160, 160, 160) snap to black and light grey; the mean of those is (85, 85, 85).
  const TSourceImage img =
      MakeImage(2, 1, [](int x, int) { return x == 0 ? PackRGB(10, 10, 10) : PackRGB(160, 160, 160); });
  EXPECT_EQ(SampleWindowPreMatched(engine, img, 0, 0, 1, TSampleRequest{1, 2, 1, TRect{0, 0, 2, 1}, 1, 1, 1, 1}, o),
            PackRGB(85, 85, 85));
}

TEST_F(ClassicPreMatch, CustomPaletteWithBayerOffset) {
  const TSourceImage img = Uniform(4, 4, PackRGB(90, 90, 90));
  const TRect all{0, 0, 4, 4};
  o.PreMatchPalette = {TRGB{0, 0, 0}, TRGB{100, 100, 100}};
  // Sample (0, 0) of 4 x 4 is pixel (0, 0): Bayer value 0.
  auto sample00 = [&] {
    return SampleWindowPreMatched(engine, img, 0, 0, 4, TSampleRequest{4, 1, 1, all, 1, 1, 1, 1}, o);
  };
  o.PreMatchBayerStrength = 0;
  EXPECT_EQ(sample00(), PackRGB(100, 100, 100));
  o.PreMatchBayerStrength = 100;  // offset nearest(-7.5 * 0.0625 * 96) = -45: 45 is nearer black
  EXPECT_EQ(sample00(), PackRGB(0, 0, 0));
  o.PreMatchBayerStrength = 500;  // clamped to 100
  EXPECT_EQ(sample00(), PackRGB(0, 0, 0));
  // Strength 50: -22.5 rounds to -22 (half to even), so 68 is nearer 135 than 0.
  o.PreMatchPalette = {TRGB{0, 0, 0}, TRGB{135, 135, 135}};
  o.PreMatchBayerStrength = 50;
  EXPECT_EQ(sample00(), PackRGB(135, 135, 135));
  // One colour is not a custom palette: the VGA palette is used and the offset is off.
  o.PreMatchPalette = {TRGB{0, 0, 0}};
  EXPECT_EQ(sample00(), PackRGB(85, 85, 85));
}

// ---------------------------------------------------------------------------
// SampleImage

std::vector<uint8_t> Sample(const TEngine& e, const TSourceImage& img, int lines, int win, TDitherMode dither,
                            double strength, TPaletteKind pal, bool preMatch, const TConvertOptions& o,
                            TRect crop = TRect{-1, -1, -1, -1}) {
  if (crop.Left == -1) crop = TRect{0, 0, img.Width, img.Height};
  std::vector<uint8_t> grid(static_cast<size_t>(kCols) * lines, 99);
  SampleImage(e, img, TSampleRequest{lines, win, win, crop, 1, 1, 1, 1, dither, strength, pal, preMatch, 0, 75}, o,
              grid);
  return grid;
}

class ClassicSampleImage : public ::testing::Test {
 protected:
  void SetUp() override { ConfigurePlain(engine); }
  TEngine engine;
  TConvertOptions o = PlainOptions();
};

TEST_F(ClassicSampleImage, CheckerMapsToBlackAndWhite) {
  const TSourceImage img = MakeImage(2, 2, [](int x, int y) { return (x + y) % 2 ? PackRGB(255, 255, 255) : 0; });
  // Truncated centres: columns 0..79 read pixel 0, 80..159 pixel 1; line 0 reads row 0, line 1 row 1.
  const auto grid = Sample(engine, img, 2, 1, TDitherMode::dmNone, 1, TPaletteKind::pkVGA, false, o);
  for (int l = 0; l < 2; ++l) {
    for (int c = 0; c < kCols; ++c) {
      const int x = c < 80 ? 0 : 1;
      EXPECT_EQ(grid[static_cast<size_t>(l * kCols + c)], (x + l) % 2 ? 15 : 0) << c << "," << l;
    }
  }
  // Pre-matched samples use the nearest centre, which moves the split to column 40.
  const auto pre = Sample(engine, img, 2, 1, TDitherMode::dmNone, 1, TPaletteKind::pkVGA, true, o);
  EXPECT_EQ(pre[39], 0);
  EXPECT_EQ(pre[40], 15);
  for (uint8_t v : pre) EXPECT_TRUE(v == 0 || v == 15);
}

TEST_F(ClassicSampleImage, ZeroStrengthDithersEqualPlainQuantising) {
  const TSourceImage img = Gradient(320, 60);
  const auto plain = Sample(engine, img, 12, 2, TDitherMode::dmNone, 1, TPaletteKind::pkVGA, false, o);
  for (TDitherMode d : {TDitherMode::dmBayer4, TDitherMode::dmFS, TDitherMode::dmAtkinson, TDitherMode::dmJJN,
                        TDitherMode::dmStucki, TDitherMode::dmSierraLite}) {
    EXPECT_EQ(Sample(engine, img, 12, 2, d, 0, TPaletteKind::pkVGA, false, o), plain) << static_cast<int>(d);
    EXPECT_NE(Sample(engine, img, 12, 2, d, 1, TPaletteKind::pkVGA, false, o), plain) << static_cast<int>(d);
    EXPECT_EQ(Sample(engine, img, 12, 2, d, -2, TPaletteKind::pkVGA, false, o), plain) << "negative strength";
  }
}

TEST_F(ClassicSampleImage, FloydSteinbergWorkedLine) {
  // Grey 8 on the grey palette: 8 -> 0 (error +8), 8 + 3.5 = 11.5 -> 12 -> 17 (error -5),
  // 8 - 2.1875 -> 6 -> 0 (error +6), 8 + 2.625 -> 11 -> 17, ...: the samples alternate.
  const TSourceImage img = Uniform(kCols, 1, PackRGB(8, 8, 8));
  const auto grid = Sample(engine, img, 1, 1, TDitherMode::dmFS, 1, TPaletteKind::pkGray, false, o);
  for (int c = 0; c < 7; ++c) EXPECT_EQ(grid[static_cast<size_t>(c)], c % 2) << c;
}

TEST_F(ClassicSampleImage, ErrorComesFromTheClampedValue) {
  // Sample 1 is white plus a carried +3.5: clamped to 255 it matches white exactly and passes no error on,
  // so sample 2 (grey 8) stays black; an unclamped error would push it to 10 and grey 17.
  const TSourceImage img = MakeImage(
      kCols, 1, [](int x, int) { return x == 1 ? PackRGB(255, 255, 255) : (x == 0 || x == 2 ? PackRGB(8, 8, 8) : 0); });
  const auto grid = Sample(engine, img, 1, 1, TDitherMode::dmFS, 1, TPaletteKind::pkGray, false, o);
  EXPECT_EQ(grid[0], 0);
  EXPECT_EQ(grid[1], 15);
  EXPECT_EQ(grid[2], 0);
}

TEST_F(ClassicSampleImage, StrongerDitherAmplifiesTheError) {
  // The error is multiplied by the strength, which is clamped to 3.
  const TSourceImage img = Uniform(kCols, 1, PackRGB(8, 8, 8));
  const auto s1 = Sample(engine, img, 1, 1, TDitherMode::dmFS, 1, TPaletteKind::pkGray, false, o);
  const auto s3 = Sample(engine, img, 1, 1, TDitherMode::dmFS, 5, TPaletteKind::pkGray, false, o);  // clamped to 3
  const auto s3b = Sample(engine, img, 1, 1, TDitherMode::dmFS, 3, TPaletteKind::pkGray, false, o);
  EXPECT_EQ(s3, s3b);
  EXPECT_NE(s1, s3);
}

TEST_F(ClassicSampleImage, ErrorDoesNotWrapToTheNextLine) {
  // Left half exactly black (no error of its own), right half a grey that leaves errors at the right edge.
  const TSourceImage img = MakeImage(kCols, 4, [](int x, int) { return x < 80 ? 0 : PackRGB(120, 120, 120); });
  for (TDitherMode d : {TDitherMode::dmFS, TDitherMode::dmAtkinson, TDitherMode::dmJJN, TDitherMode::dmStucki,
                        TDitherMode::dmSierraLite}) {
    const auto grid = Sample(engine, img, 4, 1, d, 3, TPaletteKind::pkGray, false, o);
    for (int l = 0; l < 4; ++l) {
      for (int c = 0; c < 70; ++c) EXPECT_EQ(grid[static_cast<size_t>(l * kCols + c)], 0) << c << "," << l;
    }
  }
}

TEST_F(ClassicSampleImage, BayerOffsetsFollowTheMatrix) {
  // Grey 8 sits just below the midpoint 8.5 of grey 0 and grey 17: offsets >= +1 (Bayer value >= 8 at strength 1:
  // ((b + 0.5) * 0.0625 - 0.5) * 32 = 2b - 15) lift it to 17, the others keep it at 0.
  const TSourceImage img = Uniform(kCols, 4, PackRGB(8, 8, 8));
  const auto grid = Sample(engine, img, 4, 1, TDitherMode::dmBayer4, 1, TPaletteKind::pkGray, false, o);
  for (int l = 0; l < 4; ++l) {
    for (int c = 0; c < 8; ++c) {
      const int b = kBayer4[static_cast<size_t>(l & 3)][static_cast<size_t>(c & 3)];
      const int expected = 8 + (2 * b - 15) >= 9 ? 1 : 0;
      EXPECT_EQ(grid[static_cast<size_t>(l * kCols + c)], expected) << c << "," << l;
    }
  }
}

TEST_F(ClassicSampleImage, EmptyRectangleWithoutPreMatchIsBlack) {
  const TSourceImage img = Uniform(200, 100, PackRGB(255, 255, 255));
  const TRect outside = ClampSelection(TRect{250, 0, 260, 10}, 200, 100);
  const auto off = Sample(engine, img, 4, 4, TDitherMode::dmNone, 1, TPaletteKind::pkVGA, false, o, outside);
  const auto on = Sample(engine, img, 4, 4, TDitherMode::dmNone, 1, TPaletteKind::pkVGA, true, o, outside);
  EXPECT_EQ(off, std::vector<uint8_t>(off.size(), 0));
  EXPECT_EQ(on, std::vector<uint8_t>(on.size(), 15));
}

TEST_F(ClassicSampleImage, PreMatchedGridEqualsTheSampleByIndividualWindows) {
  // Noise with many distinct colours, so remembered pixel colours must never be mixed up.
  uint32_t seed = 12345;
  const TSourceImage img = MakeImage(397, 211, [&](int, int) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<TPacked>(seed >> 8) & 0xFFFFFF;
  });
  ConfigurePlain(engine, TColorMetric::cmRedmean, true);
  const TRect all{0, 0, img.Width, img.Height};
  for (bool custom : {false, true}) {
    if (custom) {
      o.PreMatchPalette = {TRGB{0, 0, 0}, TRGB{200, 40, 40}, TRGB{40, 200, 90}, TRGB{250, 250, 250}};
      o.PreMatchBayerStrength = 70;
    }
    // Line counts on both sides of the two-thread split, whole picture and a crop.
    for (const auto& [lines, rect] : {std::pair{8, all}, std::pair{13, TRect{17, 9, 301, 190}}, std::pair{3, all}}) {
      std::vector<uint8_t> grid(static_cast<size_t>(kCols * lines));
      SampleImage(engine, img,
                  TSampleRequest{lines, 5, 3, rect, 0.9, 1.2, 1.1, 1.05, TDitherMode::dmNone, 1, TPaletteKind::pkVGA,
                                 true, 0, 75},
                  o, grid);
      for (int l = 0; l < lines; ++l) {
        for (int c = 0; c < kCols; ++c) {
          const TPacked w = SampleWindowPreMatched(engine, img, c, l, kCols,
                                                   TSampleRequest{lines, 5, 3, rect, 0.9, 1.2, 1.1, 1.05}, o);
          ASSERT_EQ(grid[static_cast<size_t>(l * kCols + c)], engine.NearestPaletteIndex(w, TPaletteKind::pkVGA))
              << c << "," << l << " lines " << lines << " custom " << custom;
        }
      }
    }
  }
}

TEST_F(ClassicSampleImage, ReportsEveryFourthLine) {
  std::vector<std::pair<int, std::string>> reports;
  o.OnProgress = [&](int p, const std::string& m) { reports.emplace_back(p, m); };
  Sample(engine, Uniform(10, 10, 0), 9, 1, TDitherMode::dmNone, 1, TPaletteKind::pkVGA, false, o);
  // (l * 75) div 8 for l = 0, 4, 8.
  const std::vector<std::pair<int, std::string>> expected{{0, ""}, {37, ""}, {75, ""}};
  EXPECT_EQ(reports, expected);
}

TEST_F(ClassicSampleImage, CancelStopsBeforeTheNextLine) {
  volatile bool cancel = true;
  o.Cancel = &cancel;
  std::vector<uint8_t> grid(kCols * 4, 99);
  try {
    SampleImage(engine, Uniform(10, 10, 0),
                TSampleRequest{4, 1, 1, TRect{0, 0, 10, 10}, 1, 1, 1, 1, TDitherMode::dmFS, 1, TPaletteKind::pkVGA,
                               false, 0, 75},
                o, grid);
    FAIL() << "no error";
  } catch (const PixmillError& e) {
    EXPECT_STREQ(e.what(), "Canceled");
  }
  EXPECT_EQ(grid, std::vector<uint8_t>(kCols * 4, 99));
}

TEST_F(ClassicSampleImage, CancelDuringPreMatchLeavesTheGridAlone) {
  volatile bool cancel = true;
  o.Cancel = &cancel;
  std::vector<uint8_t> grid(kCols * 40, 99);
  try {
    SampleImage(engine, Gradient(200, 120),
                TSampleRequest{40, 4, 4, TRect{0, 0, 200, 120}, 1, 1, 1, 1, TDitherMode::dmFS, 1, TPaletteKind::pkVGA,
                               true, 0, 75},
                o, grid);
    FAIL() << "no error";
  } catch (const PixmillError& e) {
    EXPECT_STREQ(e.what(), "Canceled");
  }
  EXPECT_EQ(grid, std::vector<uint8_t>(kCols * 40, 99));
}

}  // namespace
}  // namespace pixmill
