// Cell tile sampling: gamma table, bilinear samplers, pre-match, tile operations and the
// grid / cache fast paths (which must answer exactly as the per-pixel functions).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "convert/glyph/tile_sampler.h"
#include "convert/convert_image.h"

namespace pixmill {
namespace {

// Starts opaque white, because all four bytes of a pixel become 255; tests then change only the
// pixels they need.
TSourceImage MakeImage(int w, int h) {
  TSourceImage img;
  img.Width = w;
  img.Height = h;
  img.Rgba.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 255);
  return img;
}

// Components are narrowed to a byte without clamping, so callers pass 0 to 255 or mask first.
void SetPixel(TSourceImage& img, int x, int y, int r, int g, int b, int a = 255) {
  uint8_t* p = img.PixelPtr(x, y);
  p[0] = static_cast<uint8_t>(r);
  p[1] = static_cast<uint8_t>(g);
  p[2] = static_cast<uint8_t>(b);
  p[3] = static_cast<uint8_t>(a);
}

// A deterministic busy picture: gradients, a pattern and a few translucent pixels.
TSourceImage BusyImage(int w, int h) {
  TSourceImage img = MakeImage(w, h);
  // A fixed seed with unsigned wrap-around gives the same picture on every run and platform.
  uint32_t s = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      s = s * 1103515245u + 12345u;
      // Takes five bits from the upper half, 0 to 31, because the low bits of such a generator
      // repeat after short periods.
      const int noise = static_cast<int>((s >> 16) & 31);
      // The mask wraps red past 255 back to small values, which adds hard edges to the smooth
      // ramp. The divisor is held at 1 or more so that a picture one pixel wide or high does not
      // divide by zero. Pixels with x % 7 == 3 and y % 5 == 1 get alpha 100, so alpha weighting is
      // exercised as well.
      SetPixel(img, x, y, (x * 255 / std::max(w - 1, 1) + noise) & 255, (y * 255 / std::max(h - 1, 1)) & 255,
               ((x ^ y) * 37 + noise) & 255, (x % 7 == 3 && y % 5 == 1) ? 100 : 255);
    }
  return img;
}

// Neutral tone settings, so a tile pixel can be compared directly with the bare sampler result.
TConvertOptions PlainOptions() {
  TConvertOptions o;
  o.Gamma = 1;
  o.Contrast = 1;
  o.Saturation = 1;
  o.Brightness = 1;
  o.Palette = TPaletteKind::pkVGA;
  return o;
}

TRect Whole(const TSourceImage& img) {
  return TRect{0, 0, img.Width, img.Height};
}

// ---------------------------------------------------------------------------

TEST(GammaTable, EndsAndKnownValues) {
  const auto& t = GammaLinTable();
  // The ends are compared exactly, since 0 and 1 are fixed points of any positive power.
  EXPECT_EQ(t[0], 0.0);
  EXPECT_EQ(t[255], 1.0);
  EXPECT_NEAR(t[128], 0.21952, 1e-5);
  EXPECT_NEAR(t[64], 0.04777, 1e-5);
  // Entry i is (i / 255 in single precision)^2.2.
  EXPECT_EQ(t[1], std::pow(static_cast<double>(1.0f / 255.0f), 2.2));
  // Strict growth means no two bytes share a linear value, which the inverse needs to bring each
  // byte back.
  for (int i = 1; i < 256; ++i) EXPECT_LT(t[static_cast<size_t>(i - 1)], t[static_cast<size_t>(i)]);
}

TEST(GammaTable, InverseRoundTripsAndClamps) {
  const auto& t = GammaLinTable();
  for (int i = 0; i < 256; ++i) EXPECT_EQ(LinearToByte(t[static_cast<size_t>(i)]), i);
  EXPECT_EQ(LinearToByte(-0.5), 0);
  EXPECT_EQ(LinearToByte(1.5), 255);
  // NaN compares false with everything, so an ordinary clamp could let it through; it has to end
  // at 0.
  EXPECT_EQ(LinearToByte(std::nan("")), 0);
  EXPECT_EQ(LinearToByte(0.5), 186);  // 0.5^(1/2.2) x 255 = 186.07
}

// LinearToByte must agree with the direct formula LinearToBytePow for every input, not only for
// values from the table. Even steps over 0 to 1 cover the range, and the second loop covers the
// places where one unit in the last place changes the byte.
TEST(GammaTable, TableInverseEqualsTheFormulaEverywhere) {
  for (int k = 0; k <= 100000; ++k) {
    const double x = k / 100000.0;
    ASSERT_EQ(LinearToByte(x), LinearToBytePow(x)) << x;
  }
  // Around every rounding boundary, to the last bit.
  for (int b = 1; b < 256; ++b) {
    // The linear value where rounding switches from byte b - 1 to b. The walk starts 40
    // representable doubles below it and takes 80 steps up, so both sides of the switch are
    // tested.
    double x = std::pow((b - 0.5) / 255.0, 2.2);
    for (int i = 0; i < 40; ++i) x = std::nextafter(x, 0.0);
    for (int i = 0; i < 80; ++i, x = std::nextafter(x, 1.0)) ASSERT_EQ(LinearToByte(x), LinearToBytePow(x)) << b;
  }
}

// ---------------------------------------------------------------------------

TEST(Bilinear, EdgeCases) {
  // Red encodes the column (0, 60, 120, 180) and green the row (0, 100), so an expected colour
  // shows which pixels were blended and with what weight.
  TSourceImage img = MakeImage(4, 2);
  for (int x = 0; x < 4; ++x) {
    SetPixel(img, x, 0, x * 60, 0, 0);
    SetPixel(img, x, 1, x * 60, 100, 0);
  }
  // U and V run from the first to the last pixel of the crop, so the position is u * (width - 1)
  // and 1.0 lands exactly on the last column. The right and bottom edges of the crop are
  // exclusive.
  struct {
    TRect Crop;
    double U, V;
    TPacked Expect;
  } cases[] = {
      {{0, 0, 4, 2}, 0.0, 0.0, PackRGB(0, 0, 0)},
      {{0, 0, 4, 2}, 1.0, 1.0, PackRGB(180, 100, 0)},
      // px = 3 x 0.5 = 1.5 between 60 and 120; py = 0.5 between 0 and 100.
      {{0, 0, 4, 2}, 0.5, 0.5, PackRGB(90, 50, 0)},
      // One pixel wide: every u maps to x0.
      {{2, 0, 3, 2}, 0.0, 0.0, PackRGB(120, 0, 0)},
      {{2, 0, 3, 2}, 0.77, 0.0, PackRGB(120, 0, 0)},
      {{2, 0, 3, 2}, 1.0, 0.0, PackRGB(120, 0, 0)},
      // Half to even: 0.5 x 0 + 0.5 x 100 = 50; 0.25 x 60 = 15; 1/6 steps...
      {{0, 0, 2, 2}, 0.25, 0.0, PackRGB(15, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.U);
    EXPECT_EQ(SampleBilinear(img, c.Crop, c.U, c.V), c.Expect);
  }
}

TEST(Bilinear, HalvesRoundToEven) {
  TSourceImage img = MakeImage(2, 1);
  SetPixel(img, 0, 0, 0, 1, 3);
  SetPixel(img, 1, 0, 255, 2, 4);
  // 127.5 -> 128, 1.5 -> 2, 3.5 -> 4
  EXPECT_EQ(SampleBilinear(img, Whole(img), 0.5, 0.0), PackRGB(128, 2, 4));
}

// Blending happens on linear values weighted by alpha, then goes back to a byte. A plain byte
// average of black and white would give 128, not 186.
TEST(Bilinear, LinearLightWithAlpha) {
  TSourceImage img = MakeImage(2, 1);
  SetPixel(img, 0, 0, 0, 0, 0);
  SetPixel(img, 1, 0, 255, 255, 255);
  // Half black, half white in linear light: 0.5 -> 186.
  EXPECT_EQ(SampleBilinearLinear(img, Whole(img), 0.5, 0.0), PackRGB(186, 186, 186));
  // A transparent neighbour does not darken: only the white pixel counts.
  SetPixel(img, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(SampleBilinearLinear(img, Whole(img), 0.5, 0.0), PackRGB(255, 255, 255));
  // A fully transparent neighbourhood gives black.
  SetPixel(img, 1, 0, 255, 255, 255, 0);
  // With a total alpha of zero there is no weight to divide by, so the answer is defined as black.
  EXPECT_EQ(SampleBilinearLinear(img, Whole(img), 0.5, 0.0), PackRGB(0, 0, 0));
}

TEST(Bilinear, EmptyRectangleSamplesBlackWithoutReadingOutside) {
  const TSourceImage img = BusyImage(200, 100);
  // A selection wholly beyond the right edge, as the selection clamp leaves it.
  const TRect outside{250, 0, 200, 10};
  // Right is less than left here, a width of -50. The samplers have to notice this before they
  // form an address, since column 250 does not exist in a picture 200 wide.
  EXPECT_EQ(SampleBilinear(img, outside, 0.5, 0.5), 0u);
  EXPECT_EQ(SampleBilinearLinear(img, outside, 0.5, 0.5), 0u);
  EXPECT_EQ(SampleSupersampled(img, outside, 3, true, 0.5f, 0.5f, 0.01f, 0.01f), 0u);
  TTileGrid grid;
  // An empty crop is still a valid request: the grid is built and filled with black, whereas a
  // grid of zero rows is refused.
  ASSERT_TRUE(SampleTileGrid(img, outside, 2, PlainOptions(), grid, 1));
  for (const TTile& t : grid.Tiles)
    for (TPacked c : t) ASSERT_EQ(c, 0u);
}

TEST(Supersampled, SmallCountsAndFlatAreas) {
  const TSourceImage img = BusyImage(50, 40);
  const TRect r = Whole(img);
  for (bool linear : {false, true}) {
    // A count of 0 is treated as 1, and with one sub-sample the result is the ordinary sampler's,
    // where the linear flag selects which of the two.
    EXPECT_EQ(SampleSupersampled(img, r, 0, linear, 0.3f, 0.6f, 0.01f, 0.01f),
              SampleSupersampled(img, r, 1, linear, 0.3f, 0.6f, 0.01f, 0.01f));
    EXPECT_EQ(SampleSupersampled(img, r, 1, linear, 0.3f, 0.6f, 0.01f, 0.01f),
              linear ? SampleBilinearLinear(img, r, 0.3f, 0.6f) : SampleBilinear(img, r, 0.3f, 0.6f));
  }
  TSourceImage flat = MakeImage(9, 9);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x) SetPixel(flat, x, y, 10, 128, 250);
  // Averaging in linear light and converting back must return the very same byte on a flat area,
  // for even and odd counts alike.
  for (int n : {2, 3, 5})
    EXPECT_EQ(SampleSupersampled(flat, Whole(flat), n, false, 0.5f, 0.5f, 0.2f, 0.2f), PackRGB(10, 128, 250));
}

TEST(Supersampled, TwoByTwoAveragesInLinearLight) {
  // Columns black | white; four sub-samples straddle the edge: two black, two white.
  TSourceImage img = MakeImage(2, 2);
  for (int y = 0; y < 2; ++y) {
    SetPixel(img, 0, y, 0, 0, 0);
    SetPixel(img, 1, y, 255, 255, 255);
  }
  // u = 0.5, du = 1: sub-sample columns at 0.25 and 0.75 -> px 0.25 and 0.75 -> bytes 64 and 191.
  const double a = GammaLinTable()[64], b = GammaLinTable()[191];
  // The linear flag only decides how each sub-sample is interpolated; the sub-samples are averaged
  // in linear light in either case. Here each is first rounded to a byte, 64 or 191, and the mean
  // of about 0.0478 and 0.5295 becomes byte 145, where a byte average would give about 128.
  const uint8_t expect = LinearToBytePow((a + b + a + b) / 4);
  EXPECT_EQ(SampleSupersampled(img, Whole(img), 2, false, 0.5f, 0.5f, 1.0f, 1.0f), PackRGB(expect, expect, expect));
}

// ---------------------------------------------------------------------------

class TileSampling : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.ConfigureMetric(TColorMetric::cmRGB, false, 100, 100, 100, 100);
    engine_.SetColorHints({}, 0);
    engine_.SetUseHintPalette(false);
  }
  TEngine engine_;
};

// A quality setting above zero switches to the linear-light sampler even when no supersampling is
// asked for.
TEST_F(TileSampling, QualityWithoutSupersampleIsOneLinearSample) {
  const TSourceImage img = BusyImage(120, 70);
  TConvertOptions o = PlainOptions();
  o.Quality = 1;
  o.HQSupersample = 0;
  const int rows = 5;
  for (auto [col, row, x, y] : {std::array<int, 4>{0, 0, 0, 0}, {79, 4, 7, 15}, {33, 2, 3, 9}}) {
    // The centre of the tile pixel as a fraction of the 80 * 8 = 640 pixel wide grid: column 33, x
    // = 3 gives (3.5 + 264) / 640, about 0.418. The arithmetic stays in single precision because
    // the result is compared exactly.
    const float u = (static_cast<float>(x) + 0.5f + static_cast<float>(col * 8)) / 640.0f;
    const float v = (static_cast<float>(y) + 0.5f + static_cast<float>(row * 16)) / static_cast<float>(rows * 16);
    EXPECT_EQ(SampleTilePixel(engine_, img, Whole(img), rows, o, col, row, x, y),
              SampleBilinearLinear(img, Whole(img), u, v));
  }
}

// With a custom palette an ordered 4 x 4 offset is added before the nearest entry is chosen. At
// (4, 8) the matrix value is 0, so full strength gives (0 - 7.5) / 16 * 96 = -45.
TEST_F(TileSampling, PreMatchedCentreWithCustomPaletteIsShiftedBy45) {
  TConvertOptions o = PlainOptions();
  o.PalMatch = true;
  o.PreMatchPalette = {TRGB{55, 55, 55}, TRGB{100, 100, 100}};
  o.PreMatchBayerStrength = 100;
  // (100, 100, 100) - 45 = (55, 55, 55): the first entry, an exact hit.
  EXPECT_EQ(PreMatchPixel(engine_, PackRGB(100, 100, 100), o, 4, 8), PackRGB(55, 55, 55));
  // Without strength there is no offset, and the same colour now hits the second entry exactly.
  o.PreMatchBayerStrength = 0;
  EXPECT_EQ(PreMatchPixel(engine_, PackRGB(100, 100, 100), o, 4, 8), PackRGB(100, 100, 100));
  // Strength clamps to 100; B4[1][1] = 4 gives nearest(-3.5 x 0.0625 x 96) = -21.
  o.PreMatchBayerStrength = 250;
  // The entries 79 and 80 lie next to each other so that an offset wrong by one is visible: -20
  // would pick 80.
  o.PreMatchPalette = {TRGB{0, 0, 0}, TRGB{79, 79, 79}, TRGB{80, 80, 80}};
  EXPECT_EQ(PreMatchPixel(engine_, PackRGB(100, 100, 100), o, 5, 9), PackRGB(79, 79, 79));
  // Without a custom palette: the built-in palette, no offset. (128,128,128) -> VGA 7.
  o.PreMatchPalette.clear();
  // 128 is 42 away from 170 but 43 from 85, so even a downward offset of 1 would tip the choice to
  // the darker grey.
  EXPECT_EQ(PreMatchPixel(engine_, PackRGB(128, 128, 128), o, 4, 8), PackRGB(170, 170, 170));
}

struct TGridCase {
  int Quality;
  int Supersample;
  double Gamma, Contrast, Saturation, Brightness;
  TRect Crop;
};

// SampleTileGrid prepares all tiles at once and has to return exactly what SampleTilePixel and
// SampleCellCentre compute one by one. The cases combine no, double and triple supersampling with
// tone changes, a partial crop and a crop one pixel wide.
TEST_F(TileSampling, GridEqualsPerPixelSampling) {
  const TSourceImage img = BusyImage(157, 93);
  const TGridCase cases[] = {
      {0, 0, 1, 1, 1, 1, {0, 0, 157, 93}},
      {2, 2, 1, 1, 1, 1, {0, 0, 157, 93}},
      {2, 3, 1.3, 1.1, 0.9, 1.05, {10, 7, 120, 60}},
      {1, 1, 0.8, 1, 1.2, 1, {5, 5, 6, 90}},
  };
  const int rows = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Supersample);
    TConvertOptions o = PlainOptions();
    o.Quality = c.Quality;
    o.HQSupersample = c.Supersample;
    o.Gamma = c.Gamma;
    o.Contrast = c.Contrast;
    o.Saturation = c.Saturation;
    o.Brightness = c.Brightness;
    TTileGrid g1, g3;
    // The two grids differ only in the last argument, which must not influence a single pixel.
    ASSERT_TRUE(SampleTileGrid(img, c.Crop, rows, o, g1, 1));
    ASSERT_TRUE(SampleTileGrid(img, c.Crop, rows, o, g3, 3));
    EXPECT_TRUE(TileGridFits(g1, img, c.Crop, rows, o));
    // A grid belongs to the row count it was sampled for; reusing it for another would put the
    // tiles in the wrong places.
    EXPECT_FALSE(TileGridFits(g1, img, c.Crop, rows + 1, o));
    for (int row = 0; row < rows; ++row)
      for (int col = 0; col < 80; ++col) {
        ASSERT_EQ(g1.Tile(col, row), g3.Tile(col, row));
        ASSERT_EQ(g1.Centre(col, row), SampleCellCentre(engine_, img, c.Crop, rows, o, col, row));
        for (int y = 0; y < 16; ++y)
          for (int x = 0; x < 8; ++x)
            ASSERT_EQ(g1.Tile(col, row)[static_cast<size_t>(y * 8 + x)],
                      SampleTilePixel(engine_, img, c.Crop, rows, o, col, row, x, y))
                << col << "," << row << " " << x << "," << y;
      }
  }
}

// The grid holds samples before the palette match, and the matcher applies that match tile by
// tile. Doing it in two steps has to give the same colours as the per-pixel functions, which
// sample and match in one call.
TEST_F(TileSampling, PreMatcherFollowsTheHintPalette) {
  const TSourceImage img = BusyImage(90, 60);
  for (bool custom : {false, true}) {
    SCOPED_TRACE(custom);
    TConvertOptions o = PlainOptions();
    o.PalMatch = true;
    o.UseHintPalette = true;
    if (custom) {
      o.PreMatchPalette = {TRGB{0, 0, 0}, TRGB{200, 30, 30}, TRGB{30, 200, 90}, TRGB{240, 240, 240}};
      o.PreMatchBayerStrength = 60;
    }
    engine_.SetColorHints({TColorHint{TRGB{0, 0, 200}, 9, 1}}, 10);
    engine_.SetUseHintPalette(true);
    const int rows = 2;
    TTileGrid grid;
    ASSERT_TRUE(SampleTileGrid(img, Whole(img), rows, o, grid, 2));
    TTilePreMatcher m;
    InitTilePreMatcher(m, engine_, o);
    // The first round fills the matcher's cache under the old palette; the second changes an
    // entry, so any answer kept from the first round would show up as a difference.
    for (int round = 0; round < 2; ++round) {
      if (round == 1) engine_.SetHintPaletteEntry(9, PackRGB(120, 20, 200));  // a refit moves entry 9
      // A palette change reaches the matcher only through this call, so it has to come after the
      // change and before the next match.
      RefreshTilePreMatcher(m);
      for (int row = 0; row < rows; ++row)
        for (int col = 0; col < 80; col += 3) {
          TTile t;
          PreMatchTile(m, grid.Tile(col, row), col, row, t);
          for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 8; ++x)
              ASSERT_EQ(t[static_cast<size_t>(y * 8 + x)],
                        SampleTilePixel(engine_, img, Whole(img), rows, o, col, row, x, y));
          ASSERT_EQ(PreMatchCentre(m, grid.Centre(col, row), col, row),
                    SampleCellCentre(engine_, img, Whole(img), rows, o, col, row));
        }
    }
  }
}

TEST_F(TileSampling, PreMatcherStaysExactWhileItGrowsAndAcrossManyPaletteChanges) {
  engine_.ConfigureMetric(TColorMetric::cmRedmean, true, 100, 100, 100, 100);
  engine_.SetColorHints({TColorHint{TRGB{10, 200, 10}, 2, 1}}, 10);
  engine_.SetUseHintPalette(true);
  TConvertOptions o = PlainOptions();
  o.PalMatch = true;
  o.UseHintPalette = true;
  TTilePreMatcher m;
  InitTilePreMatcher(m, engine_, o);
  // Far more colours than the first cache holds: it grows and keeps answering exactly.
  uint32_t seed = 7;
  // 300000 draws from 16.7 million colours are nearly all different, so the cache meets both
  // growth and collisions. Each answer is checked at once against PreMatchPixel, which shows a
  // wrong entry at the step where it appears.
  for (int i = 0; i < 300000; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const TPacked c = (seed >> 8) & 0xFFFFFF;
    ASSERT_EQ(PreMatch(m, c, i, i >> 3), PreMatchPixel(engine_, c, o, i, i >> 3)) << i;
  }
  // Confirms that the cache did grow; otherwise the loop above would have tested its starting size
  // only.
  EXPECT_GT(m.CacheBits, 16);
  // More palette changes than the cache has generations.
  const TPacked probe = PackRGB(40, 120, 40);
  // 33000 steps are just more than 2^15 = 32768, enough for a generation counter of that range to
  // start over. An entry stored long ago must not pass for a current one then.
  for (int i = 0; i < 33000; ++i) {
    // On even steps entry 2 is only 10 per channel away from the probe and wins; on odd steps that
    // colour is gone from the palette. The right answer therefore changes at every step and an
    // outdated one cannot go unnoticed.
    engine_.SetHintPaletteEntry(2, i % 2 ? PackRGB(0, 170, 0) : PackRGB(50, 110, 50));
    RefreshTilePreMatcher(m);
    ASSERT_EQ(PreMatch(m, probe, 0, 0), PreMatchPixel(engine_, probe, o, 0, 0)) << i;
  }
}

TEST(TileGrid, RefusesEmptyAndOversizedGrids) {
  const TSourceImage img = BusyImage(10, 10);
  TTileGrid g;
  // Zero rows are refused and the grid stays empty, so a caller has to look at the result before
  // it reads any tile.
  EXPECT_FALSE(SampleTileGrid(img, Whole(img), 0, PlainOptions(), g));
  EXPECT_TRUE(g.Tiles.empty());
  // The division drops the remainder, so one row more is the smallest row count that exceeds the
  // cell limit.
  EXPECT_FALSE(SampleTileGrid(img, Whole(img), static_cast<int>(kTileGridMaxCells / 80) + 1, PlainOptions(), g));
}

// ---------------------------------------------------------------------------

TPalette16 VgaPalette() {
  TEngine e;
  TPalette16 p{};
  for (int i = 0; i < 16; ++i) p[static_cast<size_t>(i)] = e.PaletteColor(TPaletteKind::pkVGA, i);
  return p;
}

// The low four bits of the attribute choose the foreground and the high four the background. 0x9E
// is thus colour 14 on colour 9, and bit 7 counts as part of the background colour, not as
// blinking.
TEST(TileOps, RenderCellTile) {
  const auto& table = GlyphTable(TGlyphSetKind::gsBlocks);
  const TGlyphCharMap map = BuildGlyphCharMap(table);
  const TPalette16 pal = VgaPalette();
  TTile t;
  // 220 (lower half) in yellow on blue (bright background 9 as stored, iCE).
  RenderCellTile(TCell{220, 0x9E}, table, map, pal, t);
  // The glyph's ink is taken from MakeGlyphInfo and not from the table, which gives the rendered
  // tile an independent reference.
  const TGlyphInfo g = MakeGlyphInfo(220);
  for (int p = 0; p < 128; ++p)
    ASSERT_EQ(t[static_cast<size_t>(p)], GlyphInk(g, p) ? PackRGB(255, 255, 85) : PackRGB(85, 85, 255)) << p;
  // 'A' is not in the block table: a solid background tile.
  RenderCellTile(TCell{'A', 0x4F}, table, map, pal, t);
  // 0x4F has background 4, which is this red; its white foreground must not appear in any pixel.
  for (TPacked c : t) ASSERT_EQ(c, PackRGB(170, 0, 0));
}

// Moves the target away from what the previous pass drew: out = S + (S - R) * k, so a colour that
// came out too bright is aimed lower next time. The factor 0.5 / (pass - 1) shrinks from 0.5 to
// 0.25 to a sixth, which calms the correction as the passes go on.
TEST(TileOps, ExtrapolationFactorsPerPass) {
  const auto& table = GlyphTable(TGlyphSetKind::gsBlocks);
  const TGlyphCharMap map = BuildGlyphCharMap(table);
  TPalette16 pal{};
  pal[1] = PackRGB(200, 40, 97);  // what the previous pass drew
  TTile src;
  src.fill(PackRGB(100, 100, 100));
  // A full block has ink in every pixel, so R is palette entry 1 throughout and the whole tile has
  // one expected value.
  const TCell prev{219, 0x01};  // full block in colour 1
  struct {
    int Pass;
    TPacked Expect;
  } cases[] = {
      // S (1 + k) - R k per channel: 150 - 100 = 50 | 150 - 20 = 130 | 150 - 48.5 = 101.5 -> 102
      {2, PackRGB(50, 130, 102)},
      // k = 0.25: 125 - 50 = 75 | 125 - 10 = 115 | 125 - 24.25 = 100.75 -> 101
      {3, PackRGB(75, 115, 101)},
      // k = float(1/6): 100 + 3k = 100.50000001 -> 101 (the exact sixth would give 100.5 -> 100)
      {4, PackRGB(83, 110, 101)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Pass);
    // Kept in single precision because the tie in the last case depends on it.
    const float k = 0.5f / static_cast<float>(c.Pass - 1);
    TTile out;
    ExtrapolateTile(src, prev, table, map, pal, k, out);
    for (TPacked v : out) ASSERT_EQ(v, c.Expect);
  }
  // Clamped at both ends; and in place.
  src.fill(PackRGB(250, 5, 0));
  pal[1] = PackRGB(0, 255, 0);
  // Source and output are the same tile. The channels come to 375, -120 and 0, so red is held at
  // 255 and green at 0.
  ExtrapolateTile(src, prev, table, map, pal, 0.5f, src);
  EXPECT_EQ(src[0], PackRGB(255, 0, 0));
}

TEST(TileOps, ExtrapolationAgainstACharacterOutsideTheTable) {
  const auto& table = GlyphTable(TGlyphSetKind::gsBlocks);
  const TGlyphCharMap map = BuildGlyphCharMap(table);
  TPalette16 pal{};
  pal[2] = PackRGB(60, 60, 60);  // background
  pal[15] = PackRGB(255, 0, 0);  // foreground, unused: 'x' is not in the table
  TTile src;
  src.fill(PackRGB(100, 100, 100));
  TTile out;
  // The character renders as plain background, so R is 60 and the result is 150 - 30 = 120. Had
  // the red foreground been used, the red channel would fall to about 22.
  ExtrapolateTile(src, TCell{'x', 0x2F}, table, map, pal, 0.5f, out);
  for (TPacked v : out) ASSERT_EQ(v, PackRGB(120, 120, 120));
}

// The sharpen and the extrapolation against their plain readings, one value at a time, on
// random tiles (busy, and with flat patches, where the blur leaves values as they were).
TEST(TileOps, SharpenAndExtrapolationEqualTheirPlainReadings) {
  const auto& lin = GammaLinTable();
  // The reference sharpen: a 1-2-1 blur across and then down, after which each value moves away
  // from its blurred one by the given amount. At the tile border the pixel itself stands in for
  // the missing neighbour, so a tile depends on nothing outside it.
  auto plainSharpen = [&](TTile& tile, double amount) {
    double L[3][16][8], H[3][16][8];
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 8; ++x)
        for (int c = 0; c < 3; ++c) L[c][y][x] = lin[(tile[static_cast<size_t>(y * 8 + x)] >> (8 * c)) & 255u];
    for (int c = 0; c < 3; ++c)
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x)
          H[c][y][x] = (L[c][y][x > 0 ? x - 1 : x] + 2 * L[c][y][x] + L[c][y][x < 7 ? x + 1 : x]) / 4;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 8; ++x) {
        const TPacked old = tile[static_cast<size_t>(y * 8 + x)];
        int out[3];
        for (int c = 0; c < 3; ++c) {
          const double blur = (H[c][y > 0 ? y - 1 : y][x] + 2 * H[c][y][x] + H[c][y < 15 ? y + 1 : y][x]) / 4;
          const double l = L[c][y][x];
          // Where the blur changes nothing the old byte is kept as it is, with no trip through the
          // power function that could move it.
          out[c] = blur == l ? static_cast<int>((old >> (8 * c)) & 255u)
                             : LinearToBytePow(std::clamp(l + (l - blur) * amount, 0.0, 1.0));
        }
        // Writing in place is possible because all reads of neighbours go to L and H, which were
        // filled from the untouched tile.
        tile[static_cast<size_t>(y * 8 + x)] = PackRGB(out[0], out[1], out[2]);
      }
  };
  const auto& table = GlyphTable(TGlyphSetKind::gsBlocks);
  const TGlyphCharMap map = BuildGlyphCharMap(table);
  std::mt19937 rng(5);
  // The standard does not fix how this distribution maps the generator's output, so the tiles may
  // differ between libraries. The test does not mind, as both sides work on the same tile.
  std::uniform_int_distribution<int> byte(0, 255);
  for (int k = 0; k < 200; ++k) {
    TTile t;
    for (TPacked& v : t) v = PackRGB(byte(rng), byte(rng), byte(rng));
    // Every second round flattens the upper eight rows, so unchanged pixels and a hard border to
    // the busy half occur in one tile.
    if (k % 2 == 1)
      for (int p = 0; p < 64; ++p) t[static_cast<size_t>(p)] = t[0];
    const double amount = (k % 5 + 1) / 5.0;
    TTile fast = t, plain = t;
    SharpenTile(fast, amount);
    plainSharpen(plain, amount);
    ASSERT_EQ(fast, plain) << k;

    TPalette16 pal;
    for (TPacked& v : pal) v = PackRGB(byte(rng), byte(rng), byte(rng));
    const TCell prev{table[static_cast<size_t>(k) % table.size()].Ch, static_cast<uint8_t>(byte(rng))};
    // Cycles through 1/2, 1/4, 1/6 and 1/8, the factors of passes 2 to 5.
    const float kf = 0.5f / static_cast<float>(k % 4 + 1);
    TTile r, ext;
    RenderCellTile(prev, table, map, pal, r);
    ExtrapolateTile(t, prev, table, map, pal, kf, ext);
    for (size_t p = 0; p < 128; ++p) {
      int ch[3];
      for (int c = 0; c < 3; ++c) {
        const int sv = static_cast<int>((t[p] >> (8 * c)) & 255u), rv = static_cast<int>((r[p] >> (8 * c)) & 255u);
        // Computed in double from the single-precision factor, rounded half to even and only then
        // clamped. Another order or precision could move a tie by one and break the exact
        // comparison.
        ch[c] = ClampByte(std::llrint(sv * (1.0 + kf) - rv * static_cast<double>(kf)));
      }
      ASSERT_EQ(ext[p], PackRGB(ch[0], ch[1], ch[2])) << k << " " << p;
    }
  }
}

TEST(TileOps, SharpenNoOpCases) {
  TTile busy;
  for (int p = 0; p < 128; ++p) busy[static_cast<size_t>(p)] = PackRGB(p * 2, 255 - p, (p * 37) & 255);
  // An amount that is not greater than zero, NaN included, must leave the tile untouched to the
  // last bit.
  for (double amount : {0.0, -1.0, std::nan("")}) {
    TTile t = busy;
    SharpenTile(t, amount);
    EXPECT_EQ(t, busy);
  }
  TTile flat;
  flat.fill(PackRGB(17, 128, 240));
  // On a flat tile value and blur are equal, so there is no difference to amplify, however large
  // the amount.
  for (double amount : {0.14, 0.5, 1.0, 7.0}) {
    TTile t = flat;
    SharpenTile(t, amount);
    EXPECT_EQ(t, flat);
  }
}

TEST(TileOps, SharpenArithmetic) {
  // A 200 pixel at (3, 7) on 128. With g = lin(128), h = lin(200), worked by hand:
  //   centre:     blur = (3g + h) / 4,  value h + (h - blur) a
  //   left/right: blur = (7g + h) / 8,  value g + (g - blur) a
  //   up/down:    blur = (7g + h) / 8 as well
  //   far away:   unchanged
  const double g = GammaLinTable()[128], h = GammaLinTable()[200];
  for (double a : {0.5, 1.0, 3.0}) {
    SCOPED_TRACE(a);
    // Amounts above 1 act as 1, so the run with 3.0 has to give the same bytes as the run with
    // 1.0.
    const double ea = std::min(a, 1.0);
    TTile t;
    t.fill(PackRGB(128, 128, 128));
    t[7 * 8 + 3] = PackRGB(200, 200, 200);
    SharpenTile(t, a);
    // Across, the centre blurs to (g + 2h + g) / 4 = (g + h) / 2; the rows above and below are
    // still g there, so going down gives (g + (g + h) + g) / 4 = (3g + h) / 4.
    const uint8_t centre = LinearToBytePow(h + (h - (3 * g + h) / 4) * ea);
    const uint8_t side = LinearToBytePow(g + (g - (7 * g + h) / 8) * ea);
    EXPECT_EQ(t[7 * 8 + 3], PackRGB(centre, centre, centre));
    EXPECT_EQ(t[7 * 8 + 2], PackRGB(side, side, side));
    EXPECT_EQ(t[7 * 8 + 4], PackRGB(side, side, side));
    EXPECT_EQ(t[6 * 8 + 3], PackRGB(side, side, side));
    EXPECT_EQ(t[8 * 8 + 3], PackRGB(side, side, side));
    EXPECT_EQ(t[0], PackRGB(128, 128, 128));
  }
  // Amount 1: the centre reaches 238, its neighbours fall to 115.
  TTile t;
  t.fill(PackRGB(128, 128, 128));
  t[7 * 8 + 3] = PackRGB(200, 200, 200);
  SharpenTile(t, 1.0);
  // In linear values the centre is 0.586 with a blur of 0.311 and rises to 0.861, byte 238. Its
  // neighbour at 0.220 has a blur of 0.265 and drops to 0.174, byte 115.
  EXPECT_EQ(PackedR(t[7 * 8 + 3]), 238);
  EXPECT_EQ(PackedR(t[7 * 8 + 2]), 115);
}

TEST(TileOps, SharpenUsesThePixelItselfBeyondTheEdge) {
  // A bright left column: in its rows the blur of x = 0 sees itself as its left neighbour.
  const double g = GammaLinTable()[100], h = GammaLinTable()[160];
  TTile t;
  t.fill(PackRGB(100, 100, 100));
  // The column runs the full height, so the vertical blur changes nothing and only the horizontal
  // edge rule is tested. That holds in the top and bottom rows too, where the border pixel is
  // repeated.
  for (int y = 0; y < 16; ++y) t[static_cast<size_t>(y * 8)] = PackRGB(160, 160, 160);
  SharpenTile(t, 1.0);
  // x = 0: horizontal blur (h + 2h + g) / 4, vertical blur of a column that is the same all down.
  const uint8_t edge = LinearToBytePow(h + (h - (3 * h + g) / 4));
  // The pixel at x = 1 sees the bright column on its left and plain background on its right. It is
  // darker than its blur, so sharpening lowers it further.
  const uint8_t next = LinearToBytePow(g + (g - (h + 2 * g + g) / 4));
  for (int y = 0; y < 16; ++y) {
    ASSERT_EQ(PackedG(t[static_cast<size_t>(y * 8)]), edge) << y;
    ASSERT_EQ(PackedG(t[static_cast<size_t>(y * 8 + 1)]), next) << y;
    // Column 5 is out of reach of the bright column, as the blur looks only one pixel to each
    // side, and must keep its exact byte.
    ASSERT_EQ(PackedG(t[static_cast<size_t>(y * 8 + 5)]), 100) << y;
  }
}

}  // namespace
}  // namespace pixmill
