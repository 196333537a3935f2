// Palettes, colour distances, hints and the nearest-colour searches.
#include "core/color_metrics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/color_metrics.h"

namespace pixmill {
namespace {

// Pins the observable behaviour of TColorMetrics with exact integers. The tests configure an
// object, then compare palette lookups, pairwise distances and search winners with fixed values or
// with a simpler route to the same answer. Distances build on each other: a metric value, plus a
// grey-avoid penalty, minus a hint bias tied to a palette index, with the searches picking the
// smallest total. Metric, hints and the hint-palette switch persist in the object between calls,
// so tests that reuse one must set again whatever the next case depends on.
constexpr TPacked P(int r, int g, int b) {
  return PackRGB(r, g, b);
}
using M = TColorMetric;

// Passing 100 for all four percentages gives weights of 256, which the shift by 8 in the YCbCr
// formula cancels out, so expected values can be worked out from the unweighted terms.
void ConfigureNeutral(TColorMetrics& m, TColorMetric metric, bool greyAvoid = false) {
  m.ConfigureMetric(metric, greyAvoid, 100, 100, 100, 100);
}

// ---------------------------------------------------------------------------
// Palettes

TEST(PaletteColor, BuiltinTablesAndGrey) {
  TColorMetrics m;
  EXPECT_EQ(m.PaletteColor(TPaletteKind::pkVGA, 6), P(170, 85, 0));
  EXPECT_EQ(m.PaletteColor(TPaletteKind::pkVGA, 14), P(255, 255, 85));
  // In this table index 7 is lighter than index 8, so the pair would catch the two greys being
  // swapped.
  EXPECT_EQ(m.PaletteColor(TPaletteKind::pkWin, 7), P(192, 192, 192));
  EXPECT_EQ(m.PaletteColor(TPaletteKind::pkWin, 8), P(128, 128, 128));
  // The step of 17 makes the ramp end exactly on white, as 15 x 17 = 255.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m.PaletteColor(TPaletteKind::pkGray, i), P(i * 17, i * 17, i * 17)) << i;
}

TEST(PaletteColor, OutOfRangeIndexes) {
  TColorMetrics m;
  struct Case {
    TPaletteKind kind;
    int index;
    TPacked expected;
  };
  // The fixed tables and the grey ramp treat bad indexes differently. VGA and Win give white on
  // both sides of the range, while grey clamps, so -1 gives black and 16 gives white.
  const Case cases[] = {
      {TPaletteKind::pkVGA, 16, P(255, 255, 255)},     {TPaletteKind::pkVGA, -1, P(255, 255, 255)},
      {TPaletteKind::pkWin, 16, P(255, 255, 255)},     {TPaletteKind::pkWin, -7, P(255, 255, 255)},
      {TPaletteKind::pkGray, -1, P(0, 0, 0)},          {TPaletteKind::pkGray, 16, P(255, 255, 255)},
      {static_cast<TPaletteKind>(9), 1, P(0, 0, 170)},  // unknown kind reads as VGA
  };
  for (const Case& c : cases)
    EXPECT_EQ(m.PaletteColor(c.kind, c.index), c.expected) << static_cast<int>(c.kind) << "/" << c.index;
}

TEST(HintPalette, AveragesHintsWeightedByStrength) {
  TColorMetrics m;
  // The blue mean is (200 x 1 + 100 x 3) / 4 = 125; an unweighted mean would give 150.
  m.SetColorHints({{TRGB{0, 0, 200}, 9, 1}, {TRGB{0, 0, 100}, 9, 3}}, 10);
  m.SetUseHintPalette(true);
  // A hinted entry replaces the colour in every palette kind, since the hint palette is consulted
  // before the kind matters.
  for (auto kind : {TPaletteKind::pkVGA, TPaletteKind::pkWin, TPaletteKind::pkGray})
    EXPECT_EQ(m.PaletteColor(kind, 9), P(0, 0, 125));
  EXPECT_EQ(m.PaletteColor(TPaletteKind::pkVGA, 8), P(85, 85, 85));  // not hinted
  // Switching the hint palette off brings back the built-in colour without touching the hint list.
  m.SetUseHintPalette(false);
  EXPECT_EQ(m.PaletteColor(TPaletteKind::pkVGA, 9), P(85, 85, 255));
}

TEST(HintPalette, IndexClampStrengthFloorAndHalfEven) {
  TColorMetrics m;
  // Index 40 lands on 15; strength 0 and negative count as weight 1.
  m.SetColorHints({{TRGB{10, 0, 1}, 40, 0},
                   {TRGB{11, 0, 2}, 15, -5},  // means 10.5 -> 10, 1.5 -> 2
                   {TRGB{1, 1, 1}, 2, 1}},
                  0);
  m.SetUseHintPalette(true);
  // Both hints fall on entry 15 with equal weight, so red is (10 + 11) / 2 and blue (1 + 2) / 2.
  // Rounding halves up would turn the red into 11, and truncating would turn the blue into 1; only
  // half-to-even gives 10 and 2.
  EXPECT_EQ(m.PaletteColor(TPaletteKind::pkVGA, 15), P(10, 0, 2));
  EXPECT_EQ(m.PaletteColor(TPaletteKind::pkVGA, 99), P(10, 0, 2));  // index clamped before the lookup
  EXPECT_EQ(m.PaletteColor(TPaletteKind::pkVGA, 2), P(1, 1, 1));
  EXPECT_TRUE(m.HintPaletteHinted(15));
  // A new hint list clears the hinted flags of entries it does not name.
  m.SetColorHints({{TRGB{5, 5, 5}, 3, 1}}, 0);
  EXPECT_FALSE(m.HintPaletteHinted(15));
  // With its flag cleared, entry 15 falls back to the built-in white even though the hint palette
  // is still on.
  EXPECT_EQ(m.PaletteColor(TPaletteKind::pkVGA, 15), P(255, 255, 255));
  EXPECT_EQ(m.PaletteColor(TPaletteKind::pkVGA, 3), P(5, 5, 5));
}

TEST(HintPalette, SetEntryClampsIndex) {
  TColorMetrics m;
  m.SetUseHintPalette(true);
  // Setting an entry directly also marks it as hinted, because the lookups below return it with no
  // hint list given. Indexes clamp to 0..15 both when writing and when reading.
  m.SetHintPaletteEntry(20, P(1, 2, 3));
  m.SetHintPaletteEntry(-3, P(4, 5, 6));
  EXPECT_EQ(m.PaletteColor(TPaletteKind::pkVGA, 15), P(1, 2, 3));
  EXPECT_EQ(m.PaletteColor(TPaletteKind::pkVGA, 0), P(4, 5, 6));
  EXPECT_EQ(m.PaletteColor(TPaletteKind::pkVGA, -9), P(4, 5, 6));
}

// ---------------------------------------------------------------------------
// Configuration

TEST(ConfigureMetric, FixedPointWeights) {
  TColorMetrics m;
  struct Case {
    int hue, luma, blue, red;
    TYCbCrWeights expected;  // Wm, Wy, Wcb, Wcr
  };
  // Each percentage becomes a weight of percent x 256 / 100, rounded to nearest. The limits
  // differ: hue stops at 400 % (401 gives 1024), the other three at 500 % (501 and 600 give 1280).
  // Zero and negative values are replaced by 100 % before the 10 % floor applies, so -4 gives 256
  // and not 26.
  const Case cases[] = {
      {100, 100, 100, 100, {256, 256, 256, 256}},
      {130, 130, 0, -4, {333, 333, 256, 256}},  // 332.8 -> 333; 0 and below read as 100
      {5, 5, 9, 10, {26, 26, 26, 26}},          // raised to 10 %: 25.6 -> 26
      {401, 501, 600, 500, {1024, 1280, 1280, 1280}},
  };
  for (const Case& c : cases) {
    m.ConfigureMetric(M::cmYCbCr, false, c.hue, c.luma, c.blue, c.red);
    EXPECT_EQ(m.Weights().Wm, c.expected.Wm) << c.hue;
    EXPECT_EQ(m.Weights().Wy, c.expected.Wy) << c.luma;
    EXPECT_EQ(m.Weights().Wcb, c.expected.Wcb) << c.blue;
    EXPECT_EQ(m.Weights().Wcr, c.expected.Wcr) << c.red;
  }
}

TEST(ConfigureMetric, InitialStateIsRedmeanWithoutPenalty) {
  TColorMetrics m;
  EXPECT_EQ(m.Metric(), M::cmRedmean);
  // The flag needs its own check: the distance below starts from black, which has no chroma, so it
  // would come out the same with the penalty on.
  EXPECT_FALSE(m.GreyAvoid());
  // Redmean by hand: the mean red is 255 / 2 = 127, so the terms are (639 x 65025) shr 8 = 162308,
  // 4 x 65025 = 260100 and (640 x 65025) shr 8 = 162562, which add up to 584970. Each shift
  // truncates separately; shifting the sum once would give 584971.
  EXPECT_EQ(m.ColorDistance(P(0, 0, 0), P(255, 255, 255)), 584970);
}

// ---------------------------------------------------------------------------
// Distances

struct MetricCase {
  TColorMetric metric;
  // Order matters: a is the source colour and b the candidate, and some metrics give another value
  // when they are swapped.
  TPacked a, b;
  // Needs 64 bits, because one of the Lab94 values does not fit in 32.
  int64_t expected;
  const char* source;
};

// Integer metric values worked out by hand from the formulas.
const MetricCase kIntegerCases[] = {
    {M::cmRedmean, P(0, 0, 0), P(255, 255, 255), 584970, "documented example"},
    {M::cmRedmean, P(255, 0, 0), P(170, 0, 0), 20433, "documented example"},
    {M::cmYCbCr, P(0, 0, 0), P(255, 255, 255), 130050, "documented example (all weights 100 %)"},
    {M::cmYCbCr, P(255, 0, 0), P(170, 0, 0), 7114, "documented example (all weights 100 %)"},
    {M::cmRGB, P(128, 128, 128), P(170, 170, 170), 5292, "3 x 42^2"},
    {M::cmRGB, P(128, 128, 128), P(85, 85, 85), 5547, "3 x 43^2"},
    // Any other value acts as redmean.
    {static_cast<TColorMetric>(42), P(255, 0, 0), P(170, 0, 0), 20433, "unknown metric reads as redmean"},
};

// Floating-point metric values computed with an independent Python (IEEE double, C libm pow/atan2/
// sin/cos/exp, float32 steps via struct) transcription of the formulas; they pin the exact rounding.
const MetricCase kFloatCases[] = {
    {M::cmLinearRGB, P(0, 0, 0), P(255, 255, 255), 3000000, "Lin[255] = 1 exactly"},
    {M::cmLinearRGB, P(200, 40, 40), P(128, 128, 128), 206612, "python reference"},
    {M::cmLinearRGB, P(12, 200, 90), P(85, 255, 85), 186166, "python reference"},
    {M::cmXYZ, P(255, 0, 0), P(0, 0, 255), 940278, "python reference"},
    {M::cmXYZ, P(0, 0, 0), P(255, 255, 255), 3088944, "python reference"},
    {M::cmLab76, P(0, 0, 0), P(255, 255, 255), 10000001, "python reference (L of white 100.0000038)"},
    {M::cmLab76, P(255, 0, 0), P(0, 0, 255), 31086641, "python reference"},
    {M::cmLab76, P(12, 200, 90), P(85, 255, 85), 936169, "python reference"},
    {M::cmLab94, P(255, 0, 0), P(0, 0, 255), 498160192, "python reference"},
    {M::cmLab94, P(200, 40, 40), P(128, 128, 128), 37948031, "python reference"},
    {M::cmLab94, P(255, 255, 255), P(0, 0, 255), 2248814889LL, "python reference; beyond 32 bits"},
    {M::cmLab2000, P(0, 0, 0), P(255, 255, 255), 1000000077, "python reference (achromatic branch)"},
    {M::cmLab2000, P(255, 0, 0), P(0, 0, 255), 279643908, "python reference"},
    {M::cmLab2000, P(200, 40, 40), P(128, 128, 128), 85998945, "python reference"},
    {M::cmLab2000, P(12, 200, 90), P(85, 255, 85), 19279649, "python reference"},
    {M::cmLab2000, P(128, 128, 128), P(100, 100, 100), 12259555, "python reference (greys)"},
    {M::cmOKLab, P(0, 0, 0), P(255, 255, 255), 1000000, "python reference"},
    {M::cmOKLab, P(255, 0, 0), P(0, 0, 255), 288465, "python reference"},
    {M::cmOKLCH, P(255, 0, 0), P(0, 0, 255), 10995615, "python reference"},
    {M::cmOKLCH, P(12, 200, 90), P(85, 255, 85), 49018, "python reference"},
    {M::cmOKLCH, P(0, 0, 0), P(255, 255, 255), 3460583, "python reference"},
    {M::cmHSVAdaptive, P(0, 0, 0), P(255, 255, 255), 1000000, "dV = 1, S = 0, H = 0"},
    {M::cmHSVAdaptive, P(255, 0, 0), P(0, 0, 255), 79230991, "python reference"},
    {M::cmHSVAdaptive, P(200, 40, 40), P(128, 128, 128), 399723, "python reference"},
    {M::cmHSVAdaptive, P(12, 200, 90), P(85, 255, 85), 1689724, "python reference"},
    {M::cmHSVAdaptive, P(128, 128, 128), P(100, 100, 100), 12057, "python reference (greys)"},
};

TEST(ColorDistance, IntegerMetrics) {
  TColorMetrics m;
  for (const MetricCase& c : kIntegerCases) {
    ConfigureNeutral(m, c.metric);
    EXPECT_EQ(m.ColorDistance(c.a, c.b), c.expected) << static_cast<int>(c.metric) << ": " << c.source;
  }
}

TEST(ColorDistance, FloatMetrics) {
  TColorMetrics m;
  for (const MetricCase& c : kFloatCases) {
    ConfigureNeutral(m, c.metric);
    // The comparison is exact, with no tolerance, so a change in evaluation order or in float
    // versus double steps can fail here even when the colours look the same.
    EXPECT_EQ(m.ColorDistance(c.a, c.b), c.expected) << static_cast<int>(c.metric) << ": " << c.source;
  }
}

TEST(ColorDistance, YCbCrWeightsScaleTheTerms) {
  TColorMetrics m;
  // ColorMatch 130 gives Wm 333: h = (766 x 333) shr 8 = 996; (196 + 1764) x 996 shr 8 = 7625; + 1250.
  m.ConfigureMetric(M::cmYCbCr, false, 130, 100, 100, 100);
  // With neutral weights the factor stays 766: 1960 x 766 shr 8 = 5864, + 1250 = 7114, the value
  // in the integer table. Only the chroma part reacts to the hue weight.
  EXPECT_EQ(m.ColorDistance(P(255, 0, 0), P(170, 0, 0)), 8875);
  // Luma 200 %: (512 x 2 x 65025) shr 8 = 260100.
  m.ConfigureMetric(M::cmYCbCr, false, 100, 200, 100, 100);
  EXPECT_EQ(m.ColorDistance(P(0, 0, 0), P(255, 255, 255)), 260100);
  // The hue factor follows the chroma of the first (source) colour only, so the metric is not symmetric.
  ConfigureNeutral(m, M::cmYCbCr);
  EXPECT_NE(m.ColorDistance(P(255, 0, 0), P(128, 128, 128)), m.ColorDistance(P(128, 128, 128), P(255, 0, 0)));
}

TEST(ColorDistance, IdenticalColoursAreZero) {
  TColorMetrics m;
  const TPacked colours[] = {P(0, 0, 0), P(255, 255, 255), P(12, 200, 90), P(255, 0, 0)};
  for (int k = 0; k <= 10; ++k) {
    // Grey-avoid is on to show that it cannot disturb the zero: a grey source is never penalised,
    // and a coloured one compared with itself is not a grey candidate.
    ConfigureNeutral(m, static_cast<TColorMetric>(k), true);
    for (TPacked c : colours) EXPECT_EQ(m.ColorDistance(c, c), 0) << k;
  }
}

TEST(ColorDistance, PrecomputedPointsGiveTheSameValues) {
  TColorMetrics m;
  // The fixed seed keeps the colours the same for a given build, so a failure can be repeated from
  // the printed values.
  std::mt19937 rng(12345);
  for (int k = 0; k <= 10; ++k) {
    const auto metric = static_cast<TColorMetric>(k);
    ConfigureNeutral(m, metric, true);
    for (int i = 0; i < 300; ++i) {
      const TPacked a = rng() & 0xFFFFFF;
      // The first 16 rounds use the VGA palette as candidates. That guarantees real greys, which
      // random colours seldom are, so the penalty takes part in the comparison.
      const TPacked b = i < 16 ? m.PaletteColor(TPaletteKind::pkVGA, i) : (rng() & 0xFFFFFF);
      ASSERT_EQ(m.PointColorDistance(a, MetricPointOf(metric, a), b, MetricPointOf(metric, b)), m.ColorDistance(a, b))
          << k << " " << a << " " << b;
      // Splits the total into its two parts: ColorDistance is the bare metric plus the penalty,
      // with no hint bias included.
      ASSERT_EQ(m.MetricDistance(metric, a, b) + m.GreyAvoidPenalty(a, b), m.ColorDistance(a, b)) << k;
    }
  }
}

TEST(GreyAvoid, PenaltyOnlyForColouredSourceAgainstGrey) {
  struct Case {
    TPacked a, b;
    int64_t penalty;
  };
  // The penalty is 200 x (10 - candidate chroma)^2 for candidates below chroma 10, and applies
  // only when the source chroma is above 18. The last two rows sit on either side of that source
  // limit, and the rows with chroma 8 and 9 show the quick fall towards zero.
  const Case cases[] = {
      {P(200, 40, 40), P(128, 128, 128), 20000},  // 200 x 10^2
      {P(200, 40, 40), P(128, 120, 128), 800},    // candidate chroma 8: 200 x 2^2
      {P(200, 40, 40), P(150, 130, 130), 0},      // candidate chroma 20
      {P(200, 40, 40), P(130, 121, 130), 200},    // candidate chroma 9: 200 x 1^2
      {P(118, 100, 100), P(0, 0, 0), 0},          // source chroma 18: never
      {P(119, 100, 100), P(0, 0, 0), 20000},      // source chroma 19
  };
  TColorMetrics m;
  for (const Case& c : cases) {
    ConfigureNeutral(m, M::cmRGB, false);
    // Measured with the penalty off, so the subtraction below isolates it from the metric value.
    const int64_t plain = m.ColorDistance(c.a, c.b);
    ConfigureNeutral(m, M::cmRGB, true);
    EXPECT_EQ(m.ColorDistance(c.a, c.b) - plain, c.penalty) << c.a << " " << c.b;
    // No hints are set, so PaletteDistance has no bias to subtract and must show the same penalty.
    EXPECT_EQ(m.PaletteDistance(c.a, c.b, 3) - plain, c.penalty);
  }
}

TEST(GreyAvoid, NotAddedToLumaDistance) {
  TColorMetrics m;
  ConfigureNeutral(m, M::cmRGB, true);
  // This pair would earn the full 20000 in ColorDistance, so a penalty leaking into the luma path
  // would be plain to see.
  const int64_t dy = IntLuma(P(200, 40, 40)) - IntLuma(P(128, 128, 128));
  EXPECT_EQ(m.LumaDistance(P(200, 40, 40), P(128, 128, 128), 7), dy * dy);
}

// ---------------------------------------------------------------------------
// Hint bias

TEST(HintBias, DocumentedExample) {
  TColorMetrics m;
  ConfigureNeutral(m, M::cmRGB);
  m.SetColorHints({{TRGB{200, 0, 0}, 4, 1000}}, 10);
  m.SetUseHintPalette(false);
  // The radius is a squared distance over three channels: 3 x 10^2 = 300.
  ASSERT_EQ(m.HintRadius(), 300);
  const TPacked src = P(210, 0, 0);  // squared distance 100 from the hint
  const TPacked pal4 = m.PaletteColor(TPaletteKind::pkVGA, 4);
  // The bias fades linearly with squared distance: 1000 x (300 - 100) / 300 = 666 after
  // truncation. The plain distance is 40^2 = 1600, leaving 934, so the clamp at zero plays no part
  // here.
  EXPECT_EQ(m.PaletteDistance(src, pal4, 4), m.ColorDistance(src, pal4) - 666);
  // The bias belongs to the hinted index, so other entries keep their plain distance even though
  // the source lies inside the hint's radius.
  for (int i : {0, 3, 5, 12})
    EXPECT_EQ(m.PaletteDistance(src, m.PaletteColor(TPaletteKind::pkVGA, i), i),
              m.ColorDistance(src, m.PaletteColor(TPaletteKind::pkVGA, i)));
  // The bias applies to the luma distance too.
  const int64_t dy = IntLuma(src) - IntLuma(pal4);
  // The two lumas are only about a dozen apart, so their squared difference is below 666 and this
  // case ends at the zero floor.
  EXPECT_EQ(m.LumaDistance(src, pal4, 4), dy * dy > 666 ? dy * dy - 666 : 0);
}

TEST(HintBias, OutsideRadiusClampAndNegativeStrength) {
  TColorMetrics m;
  ConfigureNeutral(m, M::cmRGB);
  m.SetUseHintPalette(false);
  // Squared distance 300 is not below T = 300: no bias.
  m.SetColorHints({{TRGB{200, 0, 0}, 4, 1000}}, 10);
  EXPECT_EQ(m.PaletteDistance(P(210, 10, 10), P(170, 0, 0), 4), m.ColorDistance(P(210, 10, 10), P(170, 0, 0)));
  // The total never goes below zero.
  EXPECT_EQ(m.PaletteDistance(P(200, 0, 0), P(201, 0, 0), 4), 0);
  EXPECT_EQ(m.LumaDistance(P(200, 0, 0), P(200, 0, 0), 4), 0);
  // Two hints of the same index add up; a negative strength pushes away, truncated toward zero:
  // 1000 x 200 / 300 = 666 and -1000 x 200 / 300 = -666 (not -667).
  m.SetColorHints({{TRGB{200, 0, 0}, 4, 1000}, {TRGB{200, 0, 0}, 4, 1000}}, 10);
  // Each hint is truncated before the sum: 666 + 666 = 1332, whereas summing first would give 2000
  // x 200 / 300 = 1333. The candidate is black and not the palette's colour 4, which shows that
  // the bias follows the index argument and not the candidate colour.
  EXPECT_EQ(m.PaletteDistance(P(210, 0, 0), P(0, 0, 0), 4), 44100 - 1332);
  m.SetColorHints({{TRGB{200, 0, 0}, 4, -1000}}, 10);
  EXPECT_EQ(m.PaletteDistance(P(210, 0, 0), P(0, 0, 0), 4), 44100 + 666);
}

TEST(HintBias, SwitchedOffByHintPaletteOrZeroTolerance) {
  TColorMetrics m;
  ConfigureNeutral(m, M::cmRGB);
  const TPacked src = P(210, 0, 0), cand = P(0, 0, 0);
  // Zero tolerance gives a radius of 0, and no squared distance is below that, so the hint never
  // applies.
  m.SetColorHints({{TRGB{200, 0, 0}, 4, 1000}}, 0);
  m.SetUseHintPalette(false);
  EXPECT_EQ(m.PaletteDistance(src, cand, 4), 44100);
  m.SetColorHints({{TRGB{200, 0, 0}, 4, 1000}}, 300);  // tolerance clamped to 255
  // Without the clamp the radius would be 3 x 300^2 = 270000 instead of 195075.
  EXPECT_EQ(m.HintRadius(), 255 * 255 * 3);
  m.SetUseHintPalette(true);
  // The hint palette and the bias exclude each other: hints act either by replacing entries or by
  // pulling distances, never both at once.
  EXPECT_EQ(m.PaletteDistance(src, cand, 4), 44100);
  m.SetUseHintPalette(false);
  // Now the hint counts almost in full: 1000 x (195075 - 100) / 195075 = 999.
  EXPECT_LT(m.PaletteDistance(src, cand, 4), 44100);
  m.SetColorHints({}, 10);
  EXPECT_EQ(m.PaletteDistance(src, cand, 4), 44100);
}

// ---------------------------------------------------------------------------
// Searches

TEST(NearestPaletteIndex, DocumentedExampleAndTies) {
  TColorMetrics m;
  ConfigureNeutral(m, M::cmRGB);
  // Grey 7 is 3 x 42^2 = 5292 away and grey 8 is 3 x 43^2 = 5547, a narrow win for 7.
  EXPECT_EQ(m.NearestPaletteIndex(P(128, 128, 128), TPaletteKind::pkVGA), 7);
  // (0, 0, 85) is 7225 from both black (0) and blue (1): the lower index wins.
  EXPECT_EQ(m.NearestPaletteIndex(P(0, 0, 85), TPaletteKind::pkVGA), 0);
  // Two identical hint palette entries: the lower index wins.
  m.SetUseHintPalette(true);
  // The higher index is written first, so a result of 3 comes from the scan order and not from the
  // order of the calls.
  m.SetHintPaletteEntry(9, P(1, 2, 3));
  m.SetHintPaletteEntry(3, P(1, 2, 3));
  EXPECT_EQ(m.NearestPaletteIndex(P(1, 2, 3), TPaletteKind::pkWin), 3);
}

TEST(NearestPaletteIndex, HintBiasCanWin) {
  TColorMetrics m;
  ConfigureNeutral(m, M::cmRGB);
  m.SetUseHintPalette(false);
  // (100, 100, 100) is nearest to 8 (85, 85, 85); a strong hint pulls it to 7.
  EXPECT_EQ(m.NearestPaletteIndex(P(100, 100, 100), TPaletteKind::pkVGA), 8);
  m.SetColorHints({{TRGB{100, 100, 100}, 7, 100000}}, 20);
  // Entry 7 starts at 3 x 70^2 = 14700 against 675 for entry 8. The bias of 100000 drives it down
  // to the floor of 0, which still beats 675.
  EXPECT_EQ(m.NearestPaletteIndex(P(100, 100, 100), TPaletteKind::pkVGA), 7);
}

// The searches reuse per-colour coordinates; they must pick exactly what a plain scan with
// PaletteDistance / ColorDistance picks, for every metric, with and without hints.
TEST(Searches, AgreeWithPlainScans) {
  TColorMetrics m;
  std::mt19937 rng(99);
  const TRGBArray custom = {{0, 0, 0}, {200, 30, 30}, {30, 200, 30}, {90, 90, 200}, {240, 240, 240}, {128, 64, 0}};
  for (int k = 0; k <= 11; ++k) {
    // Variant 0 is the bare metric, variant 1 adds grey-avoid and hint bias, and variant 2 keeps
    // grey-avoid but turns the hints into palette entries. All settings are applied again for each
    // variant because m carries them over.
    for (int variant = 0; variant < 3; ++variant) {
      // Unequal percentages make sure a search that ignored the configured YCbCr weights would
      // disagree with the plain scan.
      m.ConfigureMetric(static_cast<TColorMetric>(k), variant != 0, 130, 100, 110, 120);
      m.SetColorHints(
          variant == 0 ? TColorHintArray{} : TColorHintArray{{TRGB{200, 100, 50}, 6, 400}, {TRGB{20, 20, 90}, 1, 200}},
          variant == 0 ? 0 : 40);
      m.SetUseHintPalette(variant == 2);
      for (int i = 0; i < 200; ++i) {
        const TPacked c = rng() & 0xFFFFFF;
        for (auto kind : {TPaletteKind::pkVGA, TPaletteKind::pkWin, TPaletteKind::pkGray}) {
          int best = 0;
          int64_t bestD = 0;
          for (int j = 0; j < 16; ++j) {
            const int64_t d = m.PaletteDistance(c, m.PaletteColor(kind, j), j);
            // The strict comparison keeps the lowest index on a tie, the same rule the searches
            // must follow.
            if (j == 0 || d < bestD) best = j, bestD = d;
          }
          ASSERT_EQ(m.NearestPaletteIndex(c, kind), best) << k << " " << variant << " " << c;
        }
        int best = 0;
        int64_t bestD = 0;
        for (size_t j = 0; j < custom.size(); ++j) {
          // The custom-palette scan uses ColorDistance, since hints refer to the 16 built-in
          // indexes and must not affect it.
          const int64_t d = m.ColorDistance(c, PackRGB(custom[j]));
          if (j == 0 || d < bestD) best = static_cast<int>(j), bestD = d;
        }
        ASSERT_EQ(m.NearestInPalette(c, custom), best) << k << " " << c;
      }
    }
  }
}

// The prepared search must pick exactly what NearestPaletteIndex picks: every metric value (the
// unknown ones act as redmean), grey-avoid, hint bias and hint palette, all palette kinds, and
// colours from a lattice that reaches the cube's corners (the largest distances) plus known ties.
TEST(PaletteScanner, AgreesWithNearestPaletteIndex) {
  TColorMetrics m;
  // (0, 0, 85) is the black and blue tie from the VGA test above, where a faster search could
  // easily pick the other index.
  std::vector<TPacked> colours = {P(0, 0, 85), P(128, 128, 128), P(255, 0, 255), P(1, 2, 3)};
  // Steps of 15 and 17 both divide 255, so each loop ends exactly on 255 and the lattice includes
  // all eight corners.
  for (int r = 0; r < 256; r += 15) {
    for (int g = 0; g < 256; g += 17) {
      for (int b = 0; b < 256; b += 15) colours.push_back(P(r, g, b));
    }
  }
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) colours.push_back(rng() & 0xFFFFFF);
  for (int k = 0; k <= 11; ++k) {
    for (int variant = 0; variant < 4; ++variant) {
      // Odd variants turn grey-avoid on, and variants 2 and 3 bring in hints, so the bias is
      // tested without the penalty and the hint palette with it.
      m.ConfigureMetric(static_cast<TColorMetric>(k), variant % 2 == 1, 130, 100, 110, 120);
      m.SetColorHints(variant < 2 ? TColorHintArray{} : TColorHintArray{{TRGB{200, 100, 50}, 6, 400}}, 40);
      m.SetUseHintPalette(variant == 3);
      // Must come after SetColorHints, which clears the hinted flag of entries its list does not
      // name and would drop entry 5.
      if (variant == 3) m.SetHintPaletteEntry(5, P(90, 160, 20));
      for (auto kind : {TPaletteKind::pkVGA, TPaletteKind::pkWin, TPaletteKind::pkGray}) {
        // Built only once metric, hints and palette switch are all set, and built anew for each
        // kind. No setting changes while a scanner is in use.
        const TPaletteScanner scan(m, kind);
        for (const TPacked c : colours) {
          ASSERT_EQ(scan.Nearest(c), m.NearestPaletteIndex(c, kind)) << k << " " << variant << " " << c;
        }
      }
    }
  }
}

TEST(NearestInPalette, ScanRules) {
  TColorMetrics m;
  ConfigureNeutral(m, M::cmRGB);
  // An empty palette also returns 0, so a caller cannot tell it from a match on the first entry.
  EXPECT_EQ(m.NearestInPalette(P(1, 2, 3), {}), 0);
  const TRGBArray pal = {{10, 10, 10}, {20, 20, 20}, {0, 0, 0}, {20, 20, 20}, {16, 16, 16}};
  // Entry 3 holds the same colour, and the first of the two wins.
  EXPECT_EQ(m.NearestInPalette(P(20, 20, 20), pal), 1);  // exact match ends the scan
  EXPECT_EQ(m.NearestInPalette(P(15, 15, 15), pal), 4);  // 3 beats the 75 of entries 0, 1, 3
  EXPECT_EQ(m.NearestInPalette(P(15, 15, 15), TRGBArray{{10, 10, 10}, {20, 20, 20}}), 0);  // tie: first
}

TEST(NearestInPalette, NoHintBiasButGreyAvoid) {
  TColorMetrics m;
  ConfigureNeutral(m, M::cmRGB);
  m.SetUseHintPalette(false);
  m.SetColorHints({{TRGB{15, 15, 15}, 1, 1000000}}, 50);
  // Both entries are 75 away. If the hint on index 1 were applied here, its strength would make
  // entry 1 win, so a result of 0 proves that it is ignored.
  EXPECT_EQ(m.NearestInPalette(P(15, 15, 15), TRGBArray{{10, 10, 10}, {20, 20, 20}}), 0);
  // (200, 150, 150) is 1700 from the grey (170, 170, 170) and 4825 from (255, 120, 120); the grey-avoid
  // penalty adds 20000 to the grey.
  const TRGBArray pal = {{170, 170, 170}, {255, 120, 120}};
  EXPECT_EQ(m.NearestInPalette(P(200, 150, 150), pal), 0);
  ConfigureNeutral(m, M::cmRGB, true);
  // The source chroma of 50 is above the limit, so the grey now costs 21700 and loses to 4825.
  EXPECT_EQ(m.NearestInPalette(P(200, 150, 150), pal), 1);
}

TEST(Tables, LinearisationAndHelpers) {
  const auto& lin = LinTable();
  // The end points are compared exactly, while the inner values below allow a few units in the
  // last place.
  EXPECT_EQ(lin[0], 0.0);
  EXPECT_EQ(lin[255], 1.0);
  // i = 10 is on the linear segment, 11 on the power segment (python reference values).
  EXPECT_DOUBLE_EQ(lin[10], 0.003035269942907357);
  EXPECT_DOUBLE_EQ(lin[11], 0.0033465358583530474);
  EXPECT_DOUBLE_EQ(lin[128], 0.21586052772625525);
  // Chroma is the largest channel minus the smallest, here 130 - 121, so any grey gives 0.
  EXPECT_EQ(Chroma(P(130, 121, 130)), 9);
  EXPECT_EQ(Chroma(P(7, 7, 7)), 0);
  EXPECT_EQ(IntLuma(P(255, 255, 255)), 255);
  EXPECT_EQ(IntLuma(P(255, 0, 0)), 76);
}

}  // namespace
}  // namespace pixmill
