// Pre-render filters: the numeric cases worked out by hand from the kernels and tone maps.
#include <gtest/gtest.h>

#include <initializer_list>

#include "ui/image_filters.h"

using namespace pixmill;
using namespace pixmill::ui;

namespace {

// A grey picture (R = G = B = value) from rows of values, alpha 0 so that writes of 255 show.
TSourceImage Grey(std::initializer_list<std::initializer_list<int>> rows) {
  // Rows are appended in reading order, top row first and left to right, which is the layout the
  // tests read back through PixelPtr.
  TSourceImage img;
  img.Height = static_cast<int32_t>(rows.size());
  // The first row alone sets the width, so the list needs at least one row and all rows the same
  // length; otherwise Rgba would not hold Width * Height pixels.
  img.Width = static_cast<int32_t>(rows.begin()->size());
  for (const auto& row : rows)
    for (int v : row) {
      // Values must lie in 0..255; the cast wraps anything larger, so 256 would silently become 0.
      const auto b = static_cast<uint8_t>(v);
      img.Rgba.insert(img.Rgba.end(), {b, b, b, 0});
    }
  return img;
}

// Unlike Grey this gives opaque pixels, and the three channels may differ, which lets a test
// notice channels being mixed up.
TSourceImage Solid(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  TSourceImage img;
  img.Width = w;
  img.Height = h;
  for (int i = 0; i < w * h; ++i) img.Rgba.insert(img.Rgba.end(), {r, g, b, 255});
  return img;
}

// Reading red alone is enough for pictures made by Grey, whose three channels start out equal.
int R(const TSourceImage& img, int x, int y) {
  return img.PixelPtr(x, y)[0];
}

// Works on its own copy of the picture and passes a second copy as the untouched one. The check is
// EXPECT because ASSERT can only be used in functions returning void.
TSourceImage Filtered(TImageFilter f, TSourceImage img) {
  const TSourceImage original = img;
  EXPECT_TRUE(ApplyFilter(static_cast<int32_t>(f), img, original));
  return img;
}

}  // namespace

struct ToneCase {
  // Printed on failure, since the numbers alone would not tell which rounding or clamping case
  // broke.
  const char* name;
  // The raw number handed to ApplyFilter, not the enum.
  int filter;
  int in;
  int out;
};

class ToneFilterTest : public ::testing::TestWithParam<ToneCase> {};

TEST_P(ToneFilterTest, MapsEveryChannel) {
  const ToneCase& c = GetParam();
  TSourceImage img = Solid(2, 2, static_cast<uint8_t>(c.in), static_cast<uint8_t>(c.in), static_cast<uint8_t>(c.in));
  const TSourceImage original = img;
  ASSERT_TRUE(ApplyFilter(c.filter, img, original));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(img.PixelPtr(x, y)[k], c.out) << c.name;
}

// Filter 5 gives the middle of a band 64 wide: 191 is in band 2, so 2 * 64 + 32 = 160. The wants
// for 6 and 7 fit 128 + (v - 128) * 1.15 and * 0.85: 58 gives 128 - 80.5 = 47.5, which goes to the
// even 48, while 78 gives 70.5 and goes down to 70.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToneFilterTest,
    ::testing::Values(
        ToneCase{"posterize 0", 5, 0, 32}, ToneCase{"posterize 63", 5, 63, 32}, ToneCase{"posterize 64", 5, 64, 96},
        ToneCase{"posterize 191", 5, 191, 160}, ToneCase{"posterize 192", 5, 192, 224},
        ToneCase{"posterize 255", 5, 255, 224}, ToneCase{"contrast+ 128 stays", 6, 128, 128},
        ToneCase{"contrast+ 0 (-19 clamped)", 6, 0, 0}, ToneCase{"contrast+ 255 (274 clamped)", 6, 255, 255},
        ToneCase{"contrast+ 100 -> 95.8", 6, 100, 96}, ToneCase{"contrast+ 58 -> 47.5 half to even", 6, 58, 48},
        ToneCase{"contrast+ 78 -> 70.5 half to even", 6, 78, 70},
        ToneCase{"contrast+ 138 -> 139.5 half to even", 6, 138, 140}, ToneCase{"contrast- 0 -> 19.2", 7, 0, 19},
        ToneCase{"contrast- 255 -> 235.95", 7, 255, 236}, ToneCase{"contrast- 18 -> 34.5 half to even", 7, 18, 34},
        ToneCase{"contrast- 38 -> 51.5 half to even", 7, 38, 52}, ToneCase{"contrast- 128 stays", 7, 128, 128}));

TEST(Filters, GrayscaleWeights) {
  struct C {
    uint8_t r, g, b;
    int want;
  };
  // The wants fit weights of 0.30, 0.59 and 0.11: blue alone is 28.05 -> 28, where a weight of
  // 0.114 would give 29. The mixed colour is 3 + 11.8 + 3.3 = 18.1 -> 18. White must stay 255, so
  // the weights may not lose anything in their sum.
  for (const C& c : {C{255, 0, 0, 76}, C{0, 255, 0, 150}, C{0, 0, 255, 28}, C{255, 255, 255, 255}, C{10, 20, 30, 18}}) {
    TSourceImage img = Filtered(TImageFilter::ifGrayscale, Solid(1, 1, c.r, c.g, c.b));
    const uint8_t* p = img.PixelPtr(0, 0);
    EXPECT_EQ(p[0], c.want);
    EXPECT_EQ(p[1], c.want);
    EXPECT_EQ(p[2], c.want);
  }
}

TEST(Filters, SharpenUsesCrossKernelWithClampedBorder) {
  // Centre 100 among 50s: 5*100 - 4*50 = 300 -> 255. Left middle: 250 - 50 (clamped self) - 100 - 50 - 50 = 0.
  // Corner: 250 - 50 - 50 - 50 - 50 = 50 (two neighbours are the corner itself).
  TSourceImage img = Filtered(TImageFilter::ifSharpen, Grey({{50, 50, 50}, {50, 100, 50}, {50, 50, 50}}));
  EXPECT_EQ(R(img, 1, 1), 255);
  EXPECT_EQ(R(img, 0, 1), 0);
  EXPECT_EQ(R(img, 0, 0), 50);
  EXPECT_EQ(R(img, 2, 2), 50);
  // Top middle: 250 - 50 (clamped self) - 50 - 50 - 100 (the centre below) = 0.
  EXPECT_EQ(R(img, 1, 0), 0);
}

TEST(Filters, SharpenKeepsUniformPicture) {
  // On a flat picture 5v - 4v = v, at the border too because clamping repeats the same value.
  // Three different channel values show that each channel is filtered by itself.
  TSourceImage img = Filtered(TImageFilter::ifSharpen, Solid(5, 4, 77, 140, 3));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) {
      EXPECT_EQ(img.PixelPtr(x, y)[0], 77);
      EXPECT_EQ(img.PixelPtr(x, y)[1], 140);
      EXPECT_EQ(img.PixelPtr(x, y)[2], 3);
    }
}

TEST(Filters, BlurReadsTheUnfilteredCopyAndTruncates) {
  // 90 in the corner: the clamped neighbourhood of (0,0) holds it 4 times (360/9 = 40), of (1,0) twice
  // (180/9 = 20), of (1,1) once (10). Had (0,0) been blurred first, (1,0) would read 40 and give 8.
  TSourceImage img = Filtered(TImageFilter::ifBlur, Grey({{90, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}));
  EXPECT_EQ(R(img, 0, 0), 40);
  EXPECT_EQ(R(img, 1, 0), 20);
  EXPECT_EQ(R(img, 0, 1), 20);
  EXPECT_EQ(R(img, 1, 1), 10);
  // The neighbourhood of (2,2) covers columns and rows 1 to 3, so the 90 at (0,0) is out of reach.
  EXPECT_EQ(R(img, 2, 2), 0);
  // 100 / 9 = 11.1 truncates to 11.
  TSourceImage one = Filtered(TImageFilter::ifBlur, Grey({{0, 0, 0}, {0, 100, 0}, {0, 0, 0}}));
  EXPECT_EQ(R(one, 1, 1), 11);
  // The corner's clamped neighbourhood holds the centre pixel once, hence the same 11.
  EXPECT_EQ(R(one, 0, 0), 11);
}

TEST(Filters, EdgeDetectUniformIsBlack) {
  TSourceImage img = Filtered(TImageFilter::ifEdgeDetect, Solid(6, 5, 200, 100, 50));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(img.PixelPtr(x, y)[k], 0) << x << "," << y;
}

TEST(Filters, EdgeDetectMagnitudeIntegerPartAndSaturation) {
  // A vertical step 0 | 10: at column 1, gx = 10 + 20 + 10 = 40, gy = 0 (rows equal, border rows
  // clamped) -> 40. Column 0 sees its clamped self on the left and 0 on the right -> 0.
  TSourceImage step = Filtered(TImageFilter::ifEdgeDetect, Grey({{0, 0, 10, 10}, {0, 0, 10, 10}, {0, 0, 10, 10}}));
  EXPECT_EQ(R(step, 0, 1), 0);
  EXPECT_EQ(R(step, 1, 0), 40);
  EXPECT_EQ(R(step, 1, 2), 40);
  EXPECT_EQ(R(step, 2, 1), 40);
  // The last column sees 10 on its left and its clamped self, also 10, on its right.
  EXPECT_EQ(R(step, 3, 1), 0);
  // One 10 at (2,2): at (1,1) gx = gy = 10, sqrt(200) = 14.14 -> 14.
  TSourceImage diag = Filtered(TImageFilter::ifEdgeDetect, Grey({{0, 0, 0}, {0, 0, 0}, {0, 0, 10}}));
  EXPECT_EQ(R(diag, 1, 1), 14);
  // A full step 0 | 255: 1020 -> 255.
  TSourceImage hard = Filtered(TImageFilter::ifEdgeDetect, Grey({{0, 0, 255, 255}}));
  EXPECT_EQ(R(hard, 1, 0), 255);
  // Column 2 has 0 on its left and 255 on its right, so it saturates just like column 1.
  EXPECT_EQ(R(hard, 2, 0), 255);
}

TEST(Filters, WritesOpaqueAlpha) {
  // Starts at 1 because filter 0 copies the untouched picture, whose alpha is 0 here.
  for (int f = 1; f <= 7; ++f) {
    TSourceImage img = Grey({{10, 20}, {30, 40}});
    const TSourceImage original = img;
    ASSERT_TRUE(ApplyFilter(f, img, original));
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) EXPECT_EQ(img.Alpha(x, y), 255) << "filter " << f;
  }
}

TEST(Filters, ResetRestoresTheLoadedPictureAfterSeveralFilters) {
  const TSourceImage untouched = Grey({{10, 200, 30}, {40, 50, 255}});
  TSourceImage work = untouched;
  for (int f : {1, 2, 4, 5, 6}) ASSERT_TRUE(ApplyFilter(f, work, untouched));
  // Makes sure the reset below has something to undo. The alpha bytes alone already differ: 255
  // after a filter, 0 from Grey.
  EXPECT_NE(work.Rgba, untouched.Rgba);
  ASSERT_TRUE(ApplyFilter(0, work, untouched));
  EXPECT_EQ(work.Width, untouched.Width);
  EXPECT_EQ(work.Height, untouched.Height);
  EXPECT_EQ(work.Rgba, untouched.Rgba);
}

TEST(Filters, ResetTakesTheUntouchedSize) {
  const TSourceImage untouched = Solid(3, 2, 1, 2, 3);
  // Both sides differ from the untouched picture, so the reset has to shrink the buffer from 196
  // to 24 bytes as well as change the two sizes.
  TSourceImage work = Solid(7, 7, 9, 9, 9);
  ASSERT_TRUE(ApplyFilter(0, work, untouched));
  EXPECT_EQ(work.Width, 3);
  EXPECT_EQ(work.Height, 2);
  EXPECT_EQ(work.Rgba, untouched.Rgba);
}

TEST(Filters, UnknownNumberOrMissingPictureChangesNothing) {
  const TSourceImage untouched = Solid(2, 2, 1, 2, 3);
  TSourceImage work = Solid(2, 2, 100, 150, 200);
  const TSourceImage before = work;
  // 8 and -1 are the nearest numbers outside the valid range 0 to 7.
  EXPECT_FALSE(ApplyFilter(8, work, untouched));
  EXPECT_FALSE(ApplyFilter(-1, work, untouched));
  EXPECT_EQ(work.Rgba, before.Rgba);

  TSourceImage empty;
  EXPECT_FALSE(ApplyFilter(1, empty, untouched));
  EXPECT_FALSE(ApplyFilter(1, work, TSourceImage{}));
  // Even a reset is refused when there is no untouched picture; otherwise it would wipe the
  // working one.
  EXPECT_FALSE(ApplyFilter(0, work, TSourceImage{}));
  EXPECT_EQ(work.Rgba, before.Rgba);
}

TEST(Filters, CopyImageResizesAndCopies) {
  const TSourceImage src = Grey({{1, 2, 3}});
  TSourceImage dst = Solid(5, 5, 0, 0, 0);
  CopyImage(src, dst);
  EXPECT_EQ(dst.Width, 3);
  EXPECT_EQ(dst.Height, 1);
  EXPECT_EQ(dst.Rgba, src.Rgba);
}

TEST(Filters, ButtonCaptionsInFilterOrder) {
  // The index of a caption is the filter number that ApplyFilter takes, so reordering this list
  // would make buttons run the wrong filter.
  const auto& c = FilterButtonCaptions();
  EXPECT_STREQ(c[0], "Reset to Original");
  EXPECT_STREQ(c[4], "Edge Detect");
  EXPECT_STREQ(c[7], "Contrast -");
}
