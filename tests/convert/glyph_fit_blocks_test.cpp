// Building blocks of the glyph fitter: two-tone split, DOSBox model, nearest lists, tone dither
// offsets, and the fast fitter's tables against the plain computations they stand for.
#include <gtest/gtest.h>

#include <bit>
#include <random>

#include "convert/glyph/glyph_fit.h"
#include "convert/glyph/glyph_fit_run.h"
#include "convert/convert_image.h"

namespace pixmill {
namespace {

TTile FlatTile(TPacked c) {
  TTile t;
  t.fill(c);
  return t;
}

// The ice flag decides how many background indices a split may use: with it on, a background such
// as 14 is allowed, and with it off the background keeps only its low three bits, 0 to 7.
TConvertOptions IceOptions(bool ice) {
  TConvertOptions o;
  o.Palette = TPaletteKind::pkVGA;
  o.IceColors = ice;
  return o;
}

// Scans the full glyph set in table order. A missing character throws, so a test stops there
// instead of scoring some other glyph. The result refers to the table entry itself, not a copy, so
// it stays valid only as long as the table does.
const TGlyphInfo& GlyphOf(uint8_t ch) {
  const TGlyphInfoArray& t = GlyphTable(TGlyphSetKind::gsFull);
  for (const TGlyphInfo& g : t)
    if (g.Ch == ch) return g;
  throw std::runtime_error("glyph not in table");
}

// Keeps each colour at its palette index, so the DOSBox tests can pass plain indices such as 15 or
// 0 as foreground and background while the error is computed in linear light.
TLinPalette16 LinearVga(const TEngine& e) {
  TLinPalette16 lin;
  for (int i = 0; i < 16; ++i) lin[static_cast<size_t>(i)] = LinearizeColor(e.PaletteColor(TPaletteKind::pkVGA, i));
  return lin;
}

TEST(TwoToneSplit, FlatTileKeepsTheDefaults) {
  TEngine e;
  const TTwoToneSplit s = TwoToneSplit(e, FlatTile(PackRGB(120, 60, 30)), IceOptions(true));
  EXPECT_EQ(s.Fg, 7);
  EXPECT_EQ(s.Bg, 0);
  EXPECT_EQ(s.Weight, 0);
  // The OR is zero only when both mask words are, so one check covers all 128 pixels.
  EXPECT_EQ(s.Mask[0] | s.Mask[1], 0u);
}

TEST(TwoToneSplit, BlackAndWhiteHalvesSplitIntoWhiteOverBlack) {
  TEngine e;
  TTile t = FlatTile(PackRGB(0, 0, 0));
  // A tile is 8 pixels wide and stored row by row, so pixels 64 to 127 are the lower eight rows.
  // They fill exactly the second mask word, which is why the expected masks are all zeros and all
  // ones.
  for (int p = 64; p < 128; ++p) t[static_cast<size_t>(p)] = PackRGB(255, 255, 255);
  const TTwoToneSplit s = TwoToneSplit(e, t, IceOptions(true));
  EXPECT_EQ(s.Fg, 15);
  EXPECT_EQ(s.Bg, 0);
  // d2 = 3 x 255^2 = 195075; div 8 = 24384, clamped to 18000.
  EXPECT_EQ(s.Weight, 18000);
  EXPECT_EQ(s.Mask[0], 0u);
  EXPECT_EQ(s.Mask[1], ~uint64_t{0});
}

TEST(TwoToneSplit, WithoutIceOnlyTheBackgroundIsMasked) {
  TEngine e;
  // Plain RGB without penalties lets the distances below be worked out by hand.
  e.ConfigureMetric(TColorMetric::cmRGB, false, 100, 100, 100, 100);
  TTile t = FlatTile(PackRGB(255, 255, 85));                                        // yellow 14
  for (int p = 0; p < 40; ++p) t[static_cast<size_t>(p)] = PackRGB(255, 255, 255);  // white 15
  const TTwoToneSplit ice = TwoToneSplit(e, t, IceOptions(true));
  const TTwoToneSplit noIce = TwoToneSplit(e, t, IceOptions(false));
  EXPECT_EQ(ice.Fg, 15);
  EXPECT_EQ(ice.Bg, 14);
  EXPECT_EQ(noIce.Fg, 15);
  // The background is cut by masking, not by a new search: 14 & 7 = 6. A search of indices 0 to 7
  // would pick grey 7 instead, which is only 3 x 85^2 = 21675 from this yellow.
  EXPECT_EQ(noIce.Bg, 14 & 7);
  // d2 = 170^2 = 28900 -> 3612
  EXPECT_EQ(ice.Weight, 3612);
}

TEST(TwoToneSplit, NearColoursBelowTheThresholdStayFlat) {
  TEngine e;
  TTile t = FlatTile(PackRGB(100, 100, 100));
  t[5] = PackRGB(108, 108, 108);  // squared distance 192 < 200
  EXPECT_EQ(TwoToneSplit(e, t, IceOptions(true)).Weight, 0);
  t[5] = PackRGB(109, 109, 109);  // 243: split, but d2 <= 799 gives weight 0
  const TTwoToneSplit s = TwoToneSplit(e, t, IceOptions(true));
  // 243 div 8 would be 30, but weights below 100 are dropped: 799 div 8 = 99 is the last value to
  // become 0.
  EXPECT_EQ(s.Weight, 0);
  // The weight is 0 with and without a split, so the mask is what tells the two apart. Pixel 5
  // lies in the first word.
  EXPECT_NE(s.Mask[0], 0u);
}

TEST(DosBox, FlatTileAgainstItsOwnColourScoresZero) {
  TEngine e;
  const TPacked c = e.PaletteColor(TPaletteKind::pkVGA, 3);
  TLinearTile blurred;
  DosBoxBlurTile(FlatTile(c), blurred);
  // Character 32 shows only background and 219 only foreground, so colour 3 moves from the second
  // index to the first. The unused colour 0 must add nothing to the score. The blur leaves a flat
  // tile flat, since its weights add up to 1.
  EXPECT_EQ(DosBoxError(GlyphOf(32), 0, 3, LinearVga(e), blurred), 0);
  EXPECT_EQ(DosBoxError(GlyphOf(219), 3, 0, LinearVga(e), blurred), 0);
}

TEST(DosBox, FullBlockWhiteOnABlackTile) {
  TEngine e;
  TLinearTile blurred;
  DosBoxBlurTile(FlatTile(PackRGB(0, 0, 0)), blurred);
  // Every channel of every pixel is off by 1: 128 x 3 x 1 = 384, times 1e6.
  EXPECT_EQ(DosBoxError(GlyphOf(219), 15, 0, LinearVga(e), blurred), 384000000);
}

TEST(DosBox, BlurSmearsHorizontallyOnly) {
  TTile t = FlatTile(PackRGB(0, 0, 0));
  // White is 1.0 in linear light, so each blurred value below is directly the filter weight: 2/4
  // for the pixel itself and 1/4 for each side neighbour. One row down is index 3 + 8 = 11.
  t[3] = PackRGB(255, 255, 255);  // row 0, x = 3
  TLinearTile b;
  DosBoxBlurTile(t, b);
  EXPECT_DOUBLE_EQ(b[3].R, 0.5);
  EXPECT_DOUBLE_EQ(b[2].R, 0.25);
  EXPECT_DOUBLE_EQ(b[4].G, 0.25);
  EXPECT_DOUBLE_EQ(b[11].B, 0.0);  // the pixel below
  // At the tile edge the missing neighbour is the pixel itself: (2 + 1 + 0) / 4.
  t = FlatTile(PackRGB(0, 0, 0));
  t[0] = PackRGB(255, 255, 255);
  DosBoxBlurTile(t, b);
  EXPECT_DOUBLE_EQ(b[0].R, 0.75);
}

TEST(NearestPaletteList, OrdersByDistanceWithLowerIndexFirstOnTies) {
  TEngine e;
  e.ConfigureMetric(TColorMetric::cmRGB, false, 100, 100, 100, 100);
  TPalette16 pal;
  for (int i = 0; i < 16; ++i) pal[static_cast<size_t>(i)] = e.PaletteColor(TPaletteKind::pkVGA, i);
  // (128,128,128): 7 at 5292, 8 at 5547.
  TIndexList l = NearestPaletteList(e, pal, PackRGB(128, 128, 128), 2, 15);
  ASSERT_EQ(l.Count, 2);
  // Worked distances: 170 - 128 = 42 gives 3 x 42^2 = 5292, and 128 - 85 = 43 gives 3 x 43^2 =
  // 5547. A margin this small would change order under another metric, hence the explicit
  // configuration above.
  EXPECT_EQ(l.Index[0], 7);
  EXPECT_EQ(l.Index[1], 8);
  // Black: 0, then 8 (21675); 1 (0,0,170), 2 (0,170,0), 4 (170,0,0) tie at 28900 and keep index order.
  l = NearestPaletteList(e, pal, PackRGB(0, 0, 0), 5, 15);
  EXPECT_EQ(l.Index[0], 0);
  EXPECT_EQ(l.Index[1], 8);
  EXPECT_EQ(l.Index[2], 1);
  EXPECT_EQ(l.Index[3], 2);
  EXPECT_EQ(l.Index[4], 4);
  // The highest index bounds the list.
  l = NearestPaletteList(e, pal, PackRGB(255, 255, 255), 6, 7);
  // Indices 0 to 7 leave eight candidates, enough for the six requested, so the bound does not
  // shorten the list here.
  EXPECT_EQ(l.Count, 6);
  for (int i = 0; i < l.Count; ++i) EXPECT_LE(l.Index[static_cast<size_t>(i)], 7);
  // White itself is entry 15, an exact match that the bound excludes. Light grey 7 is the closest
  // of those left.
  EXPECT_EQ(l.Index[0], 7);
}

TEST(ShadeBlend, MixesInLinearLight) {
  // Half white, half black in linear light is 0.5, which is 186 after the inverse conversion.
  const TPacked c = ShadeBlendColor(PackRGB(255, 255, 255), PackRGB(0, 0, 0), 0.5f);
  // 186 pins a plain power curve of 2.2: 255 x 0.5^(1/2.2) is about 186.1. The piecewise sRGB
  // curve would give 188, and averaging the stored bytes would give about 128.
  EXPECT_EQ(PackedR(c), 186);
  // Mixing a colour with itself must survive the trip to linear light and back without any channel
  // drifting by one.
  EXPECT_EQ(ShadeBlendColor(PackRGB(10, 20, 30), PackRGB(10, 20, 30), 0.25f), PackRGB(10, 20, 30));
}

// Ordered tone dither: nearest(a / 100 x 64 x bracket), bracket and a / 100 in single precision.
TEST(ToneDither, OrderedOffsetsStayWithinTheirBounds) {
  // The amount is a percentage, and row and column count character cells, not pixels.
  struct Case {
    TCellDiffusionModel model;
    int amount, row, col, expected;
  };
  // The Bayer 8 rows ending in .5 fix the rounding rule: 60 - 31.5 = 28.5 must give 28, while
  // rounding halves away from zero would give 29. The full-strength Bayer 4 offsets are whole
  // numbers, since each step of the pattern is worth 0.0625 x 64 = 4.
  const Case cases[] = {
      {TCellDiffusionModel::cdmOrderedBayer4, 100, 0, 0, -30},  // B4 = 0: (0 - 7.5) x 0.0625 x 64
      {TCellDiffusionModel::cdmOrderedBayer4, 100, 1, 2, 26},   // B4 = 14: 6.5 x 0.0625 x 64
      {TCellDiffusionModel::cdmOrderedBayer4, 100, 3, 0, 30},   // B4 = 15: 7.5 x 0.0625 x 64 = 30
      {TCellDiffusionModel::cdmOrderedBayer4, 50, 0, 0, -15},
      {TCellDiffusionModel::cdmOrderedBayer4, 100, 4, 4, -30},  // the pattern repeats every 4 cells
      {TCellDiffusionModel::cdmOrderedBayer8, 100, 0, 0, -32},  // -31.5 rounds to the even -32
      {TCellDiffusionModel::cdmOrderedBayer8, 100, 0, 7, 32},   // Bayer8 = 63: 31.5 -> 32
      {TCellDiffusionModel::cdmOrderedBayer8, 100, 8, 15, 32},
      {TCellDiffusionModel::cdmOrderedBayer8, 100, 0, 3, 28},  // Bayer8 = 60: 28.5 -> the even 28
      {TCellDiffusionModel::cdmOrderedBayer8, 0, 0, 3, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OrderedToneOffset(c.model, c.amount, c.row, c.col), c.expected)
        << static_cast<int>(c.model) << " a=" << c.amount << " (" << c.row << "," << c.col << ")";
  }
  // Eight by eight cells cover four periods of the 4 x 4 pattern, so both extremes are met.
  // Starting at 0 is fine because the offsets lie on both sides of it.
  int lo = 0, hi = 0;
  for (int r = 0; r < 8; ++r)
    for (int col = 0; col < 8; ++col) {
      lo = std::min(lo, OrderedToneOffset(TCellDiffusionModel::cdmOrderedBayer4, 100, r, col));
      hi = std::max(hi, OrderedToneOffset(TCellDiffusionModel::cdmOrderedBayer4, 100, r, col));
    }
  EXPECT_EQ(lo, -30);
  EXPECT_EQ(hi, 30);
}

// ---------------------------------------------------------------------------
// The fast fitter's tables against the plain computations

TEST(FastTables, DistanceRowsEqualPaletteDistanceForEveryMetric) {
  // The fixed seed makes a failure repeatable with the same standard library.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255);
  TColorHintArray hints{{TRGB{200, 30, 40}, 4, 900}, {TRGB{20, 200, 40}, 10, 20000}, {TRGB{90, 90, 200}, 4, 50}};
  // Walks the metrics by number, so it relies on the enumerators being consecutive from 0. A
  // metric placed after cmHSVAdaptive would not be covered until this bound is moved.
  for (int m = 0; m <= static_cast<int>(TColorMetric::cmHSVAdaptive); ++m) {
    // Variant 0 is the bare metric, 1 adds the grey-avoid penalty, and 2 adds colour hints on top
    // of that, so a mismatch in one variant points at the term it introduces.
    for (int variant = 0; variant < 3; ++variant) {
      TEngine e;
      e.ConfigureMetric(static_cast<TColorMetric>(m), variant != 0, 130, 100, 110, 120);
      e.SetColorHints(variant == 2 ? hints : TColorHintArray{}, 60);
      TPalette16 pal;
      for (int i = 0; i < 16; ++i) pal[static_cast<size_t>(i)] = e.PaletteColor(TPaletteKind::pkWin, i);
      glyphfit::TSharedRows shared(10);
      glyphfit::TDistCache cache;
      // Only floating-point metrics get the shared table. The others bind with a null pointer, so
      // the cache has to work in both setups.
      cache.Bind(&e, pal, 1, IsFloatMetric(e.Metric()) ? &shared : nullptr);
      for (int k = 0; k < 300; ++k) {
        const TPacked c = PackRGB(byte(rng), byte(rng), byte(rng));
        const glyphfit::TDistRow& row = cache.Row(c);
        for (int i = 0; i < 16; ++i)
          ASSERT_EQ(row.D[static_cast<size_t>(i)], e.PaletteDistance(c, pal[static_cast<size_t>(i)], i))
              << "metric " << m << " variant " << variant << " index " << i;
        // The row for this colour has just been fetched, so this checks the nearest entry
        // alongside existing rows. The lookup without rows has its own test below.
        ASSERT_EQ(cache.Nearest(c), e.NearestPaletteIndex(c, TPaletteKind::pkWin)) << "metric " << m;
      }
    }
  }
}

// A small shared table over more colours than it keeps, read back through a second cache (the
// rows it kept and the ones it had to compute again), then under a new palette and epoch.
TEST(FastTables, SharedRowsPastTheirCapacityAndAcrossEpochs) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> byte(0, 255);
  TEngine e;
  e.ConfigureMetric(TColorMetric::cmLab2000, true, 130, 100, 100, 100);
  glyphfit::TSharedRows shared(8);  // keeps at most 129 rows
  // 600 colours against a limit of 129 rows means that most of them cannot be kept and must be
  // computed again.
  std::vector<TPacked> colours(600);
  for (TPacked& c : colours) c = PackRGB(byte(rng), byte(rng), byte(rng));
  for (TPaletteKind kind : {TPaletteKind::pkVGA, TPaletteKind::pkWin}) {
    // The shared table outlives the palette change and the same colours are asked again, so the
    // epoch has to keep rows stored for the first palette from answering for the second. A stale
    // row would show up as a wrong distance.
    const uint64_t epoch = kind == TPaletteKind::pkVGA ? 1 : 2;
    TPalette16 pal;
    for (int i = 0; i < 16; ++i) pal[static_cast<size_t>(i)] = e.PaletteColor(kind, i);
    // Each pass binds a new private cache. In the second pass, rows kept from the first can
    // therefore come only from the shared table.
    for (int pass = 0; pass < 2; ++pass) {
      glyphfit::TDistCache cache;
      cache.Bind(&e, pal, epoch, &shared);
      for (TPacked c : colours) {
        const glyphfit::TDistRow& row = cache.Row(c);
        for (int i = 0; i < 16; ++i)
          ASSERT_EQ(row.D[static_cast<size_t>(i)], e.PaletteDistance(c, pal[static_cast<size_t>(i)], i))
              << "epoch " << epoch << " pass " << pass << " colour " << c;
        ASSERT_EQ(row.Nearest, e.NearestPaletteIndex(c, kind));
      }
    }
  }
}

TEST(FastTables, NearestIndexWithoutRowsEqualsTheFullSearch) {
  // The nearest-only path (bounded CIEDE2000 search and its own cache) must agree with
  // NearestPaletteIndex, ties to the lower index included.
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> byte(0, 255);
  for (TColorMetric m : {TColorMetric::cmLab2000, TColorMetric::cmRedmean, TColorMetric::cmOKLab}) {
    for (bool grey : {false, true}) {
      for (TPaletteKind kind : {TPaletteKind::pkVGA, TPaletteKind::pkGray}) {
        TEngine e;
        e.ConfigureMetric(m, grey, 130, 100, 100, 100);
        TPalette16 pal;
        for (int i = 0; i < 16; ++i) pal[static_cast<size_t>(i)] = e.PaletteColor(kind, i);
        glyphfit::TSharedRows shared(10);
        glyphfit::TDistCache cache;
        cache.Bind(&e, pal, 1, IsFloatMetric(m) ? &shared : nullptr);
        for (int k = 0; k < 3000; ++k) {
          // The first 256 colours run through every grey level, where the grey palette is most
          // likely to produce close calls. The remaining 2744 are random.
          const TPacked c = (k < 256) ? PackRGB(k, k, k) : PackRGB(byte(rng), byte(rng), byte(rng));
          // Row is not called anywhere in this test, so the answer cannot be read from a distance
          // row that the test itself requested.
          ASSERT_EQ(cache.Nearest(c), e.NearestPaletteIndex(c, kind))
              << "metric " << static_cast<int>(m) << " colour " << c;
        }
        for (int i = 0; i < 16; ++i)  // palette entries themselves (distance 0 against a tie)
          ASSERT_EQ(cache.Nearest(pal[static_cast<size_t>(i)]),
                    e.NearestPaletteIndex(pal[static_cast<size_t>(i)], kind));
      }
    }
  }
}

// The bounded CIEDE2000 search skips entries by a lightness bound and then by a bound on the whole
// formula; over a grid of colours spanning the cube it must give the full search's answer.
TEST(FastTables, BoundedCiede2000SearchAgreesOnAColourGrid) {
  for (bool grey : {false, true}) {
    for (TPaletteKind kind : {TPaletteKind::pkVGA, TPaletteKind::pkWin}) {
      TEngine e;
      e.ConfigureMetric(TColorMetric::cmLab2000, grey, 130, 100, 100, 100);
      TPalette16 pal;
      for (int i = 0; i < 16; ++i) pal[static_cast<size_t>(i)] = e.PaletteColor(kind, i);
      glyphfit::TDistCache cache;
      cache.Bind(&e, pal, 1, nullptr);
      // Each channel takes 43 values, giving 79507 colours per combination. The starts 0, 1 and 2
      // with step 6 mean no two channels are ever equal, so the grid contains no pure grey; the
      // grey ramp in the previous test covers those.
      for (int r = 0; r < 256; r += 6)
        for (int g = 1; g < 256; g += 6)
          for (int b = 2; b < 256; b += 6) {
            const TPacked c = PackRGB(r, g, b);
            ASSERT_EQ(cache.Nearest(c), e.NearestPaletteIndex(c, kind)) << r << "," << g << "," << b;
          }
    }
  }
}

TEST(FastTables, RoundingHelpersMatchTheDoubleQuotient) {
  for (int64_t n = 1; n <= 128; ++n) {
    const glyphfit::TDivisor d = glyphfit::TDivisor::Of(static_cast<uint64_t>(n));
    // 128 x 255 = 32640 is the largest sum one channel can reach over a tile. Every sum is tried
    // for the full 128 pixels, and every seventh for smaller counts.
    for (int64_t s = 0; s <= 128 * 255; s += (n == 128 ? 1 : 7)) {
      // In the default rounding mode nearbyint sends halves to the even number: 7 / 2 = 3.5
      // becomes 4, and 21 / 2 = 10.5 becomes 10. Both helpers must do the same.
      const int64_t expect = static_cast<int64_t>(std::nearbyint(static_cast<double>(s) / static_cast<double>(n)));
      ASSERT_EQ(glyphfit::DivRound(s, n), expect) << s << "/" << n;
      // TDivisor is held only to quotients that fit a channel value. Larger ones, such as 32640 /
      // 1, are checked for DivRound alone.
      if (expect <= 255) {
        ASSERT_EQ(d.Round(static_cast<uint64_t>(s)), expect) << s << "/" << n;
      }
    }
  }
  for (double x : {0.5, 1.5, 2.5, -0.5, -1.5, 1e15 + 0.5, 123456.49999999, 7.0, -3.2})
    EXPECT_EQ(glyphfit::RoundHalfEven(x), static_cast<int64_t>(std::nearbyint(x))) << x;
}

// The batched searches (on whichever vector unit this processor has) give the scalar metric's
// distances and its first nearest entry, grey-avoid penalty included.
TEST(FastTables, BatchedPaletteSearchesEqualTheScalarMetric) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> byte(0, 255);
  const std::array<TPacked, 16>& vga = BuiltinPalette(TPaletteKind::pkVGA);
  std::array<TPacked, 16> ties = vga;
  // Entry 3's own colour is among the inputs below, so it meets a tie at equal distance and index
  // 3 must win over 9.
  ties[9] = ties[3];  // equal entries: the lower index wins
  for (const auto& pal : {vga, ties})
    for (bool redmean : {false, true})
      for (bool grey : {false, true}) {
        const glyphfit::TSimdPalette sp = glyphfit::MakeSimdPalette(pal, redmean, grey);
        // 203 leaves a remainder for 4, 8 or 16 lanes (16 x 12 + 11), so the leftover colours
        // after the last whole vector are tested too.
        std::vector<TPacked> cols(203);  // not a whole number of vectors
        for (TPacked& c : cols) c = PackRGB(byte(rng), byte(rng), byte(rng));
        for (size_t k = 0; k < 16; ++k) cols[k] = pal[k];
        // The scalar reference: the penalty is added to the distance before any comparison, so it
        // can change which entry is nearest.
        auto dist = [&](TPacked c, size_t i) {
          const int64_t d = redmean ? RedmeanDistance(c, pal[i]) : RGBDistance(c, pal[i]);
          return grey ? d + GreyAvoidPenaltyOf(c, pal[i]) : d;
        };
        std::vector<uint8_t> near(cols.size());
        glyphfit::NearestBatch(sp, cols.data(), cols.size(), near.data());
        std::vector<int32_t> d5(cols.size()), d12(cols.size());
        glyphfit::DistancePairBatch(sp, 5, 12, cols.data(), cols.size(), d5.data(), d12.data());
        for (size_t k = 0; k < cols.size(); ++k) {
          size_t best = 0;
          // Starting at entry 0 and replacing only on a strictly smaller distance keeps the lowest
          // index on ties, the rule the batch must follow.
          for (size_t i = 1; i < 16; ++i)
            if (dist(cols[k], i) < dist(cols[k], best)) best = i;
          ASSERT_EQ(near[k], best) << k;
          ASSERT_EQ(d5[k], dist(cols[k], 5)) << k;
          ASSERT_EQ(d12[k], dist(cols[k], 12)) << k;
          std::array<int32_t, 16> row;
          // DistanceRow does two jobs in one call: it fills all 16 distances and returns the index
          // of the nearest.
          ASSERT_EQ(glyphfit::DistanceRow(sp, cols[k], row.data()), static_cast<int>(best));
          for (size_t i = 0; i < 16; ++i) ASSERT_EQ(row[i], dist(cols[k], i)) << k << " " << i;
        }
      }
}

TEST(FastTables, DosBoxScoreFromMomentsEqualsThePlainSum) {
  TEngine e;
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> byte(0, 255), idx(0, 15);
  TConvertOptions o;
  o.DosBoxModel = true;
  glyphfit::TRun run;
  // The run holds pointers to the local engine and options, so both must be set before the palette
  // tables are built and must outlive the run.
  run.Engine = &e;
  run.O = &o;
  glyphfit::BuildPaletteTables(run);
  const TGlyphInfoArray& table = GlyphTable(TGlyphSetKind::gsFull);
  const TGlyphCandidates cand = BuildGlyphCandidates(TGlyphSetKind::gsFull, TGradientMode::gmOff, 0);
  std::vector<glyphfit::TGlyphPre> pre;
  glyphfit::PrepareGlyphs(cand.Table, pre);
  for (int k = 0; k < 400; ++k) {
    TTile t;
    // Mix palette colours (as pre-matched tiles are) with free colours.
    for (TPacked& c : t)
      c = (k % 2) ? run.Tab.Pal[static_cast<size_t>(idx(rng))] : PackRGB(byte(rng), byte(rng), byte(rng));
    TLinearTile blurred;
    DosBoxBlurTile(t, blurred);
    glyphfit::TDosMoments m;
    m.Build(blurred);
    for (int j = 0; j < 8; ++j) {
      // The range comes from the full glyph table, but the index is used on cand.Table and pre, so
      // those two must have at least as many entries and share one order.
      const size_t gi = static_cast<size_t>(rng() % table.size());
      const int F = idx(rng), B = idx(rng);
      const int64_t plain = DosBoxError(cand.Table[gi], F, B, run.Tab.Lin, blurred);
      // The same score is reached in three ways: from the moment rows, from a direct sum over the
      // glyph's pixels, and from a prepared cell. Each must equal the plain per-pixel result
      // exactly, as the scores are integers and a difference of one could change which glyph wins.
      ASSERT_EQ(glyphfit::DosBoxScore(run.Tab, blurred, m.Sum, m.Sum2, pre[gi], m.W1(pre[gi]), F, B), plain)
          << "glyph " << int(cand.Table[gi].Ch) << " pair " << F << "/" << B;
      ASSERT_EQ(glyphfit::DosBoxScore(run.Tab, blurred, m.Sum, m.Sum2, pre[gi], glyphfit::DosW1Direct(blurred, pre[gi]),
                                      F, B),
                plain);
      glyphfit::TDosCell cell;
      cell.Blurred = blurred;
      cell.Prepare(run.Tab, m);
      ASSERT_EQ(glyphfit::DosBoxScore(run.Tab, cell, pre[gi], m.W1(pre[gi]), F, B), plain);
    }
  }
}

// The vector sums of the moment rows give W1Delta's doubles bit for bit, the integer lane included.
TEST(FastTables, VectorMomentSumsEqualTheScalarSums) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> byte(0, 255);
  // The integers travel in a lane of doubles. Even 128 values of 2^30 add up to only 2^37, far
  // below 2^53, so every sum stays exact and converts back without loss.
  std::uniform_int_distribution<int64_t> lane(-(int64_t{1} << 30), int64_t{1} << 30);
  const TGlyphCandidates cand = BuildGlyphCandidates(TGlyphSetKind::gsFull, TGradientMode::gmOff, 0);
  std::vector<glyphfit::TGlyphPre> pre;
  glyphfit::PrepareGlyphs(cand.Table, pre);
  // These pointers lead into the elements of pre, so pre must not be resized or reordered while
  // they are in use.
  std::vector<const uint16_t*> rows;
  std::vector<int32_t> counts;
  for (const glyphfit::TGlyphPre& p : pre) {
    rows.push_back(p.Rows.data());
    counts.push_back(p.RowCount);
  }
  for (int k = 0; k < 20; ++k) {
    TTile t;
    for (TPacked& c : t) c = PackRGB(byte(rng), byte(rng), byte(rng));
    std::array<int64_t, kTilePixels> ints;
    for (int64_t& v : ints) v = lane(rng);
    TLinearTile blurred;
    DosBoxBlurTile(t, blurred);
    glyphfit::TDosMoments m;
    m.Build(blurred, ints.data());
    // Four doubles per glyph: the three colour channels, then the integer lane at offset 3.
    std::vector<double> sums(4 * pre.size());
    glyphfit::SumRows4(m.Z.data()->data(), rows.data(), counts.data(), pre.size(), sums.data());
    for (size_t i = 0; i < pre.size(); ++i) {
      std::array<double, 3> w1;
      int64_t l3 = 0;
      m.W1Delta(pre[i], w1, l3);
      // Compared with no tolerance. Adding doubles in another order can change the last bits, so
      // the vector code has to add the rows in an order that gives the scalar result.
      for (size_t c = 0; c < 3; ++c) ASSERT_EQ(sums[4 * i + c], w1[c]) << "glyph " << int(cand.Table[i].Ch);
      ASSERT_EQ(static_cast<int64_t>(sums[4 * i + 3]), l3) << "glyph " << int(cand.Table[i].Ch);
    }
  }
}

TEST(FastTables, PopCountOfMasks) {
  // The pairs cover the empty mask, the maximum of 64 + 64 = 128, a single bit at either end of
  // the 128, and mixed patterns, so a word that is dropped or counted twice shows up.
  const uint64_t cases[][2] = {{0, 0},
                               {~0ull, ~0ull},
                               {1, 0},
                               {0, 1ull << 63},
                               {0x8000000000000001ull, 0xF0F0F0F0F0F0F0F0ull},
                               {0x123456789ABCDEFull, 0xFEDCBA9876543210ull}};
  for (const auto& c : cases)
    EXPECT_EQ(glyphfit::PopCount128(c[0], c[1]), std::popcount(c[0]) + std::popcount(c[1]));
}

}  // namespace
}  // namespace pixmill
