// The CIEDE2000 ranges and the nearest-entry search against the full formula.
#include "core/lab2000_nearest.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace pixmill {
namespace {

constexpr TColorMetric kM = TColorMetric::cmLab2000;

TMetricPoint Lab(TPacked c) {
  return MetricPointOf(kM, c);
}

// ((L2 - L1) / SL)^2 as the formula works it out.
double Tl2(const TMetricPoint& p, const TMetricPoint& q) {
  const double lbar = (p.v0 + q.v0) / 2.0;
  const double lb50 = (lbar - 50.0) * (lbar - 50.0);
  const double sl = 1.0 + 0.015 * lb50 / std::sqrt(20.0 + lb50);
  const double tl = (q.v0 - p.v0) / sl;
  return tl * tl;
}

// Colours that reach the awkward corners: greys (chroma from rounding alone), black, hues near
// blue (where the rotation term lives), pairs of opposite hues, and the cube's corners.
std::vector<TPacked> Awkward() {
  std::vector<TPacked> v;
  for (int k = 0; k < 256; k += 5) v.push_back(PackRGB(k, k, k));
  for (int k = 0; k < 256; k += 15) {
    v.push_back(PackRGB(k, k, 255));
    v.push_back(PackRGB(k / 2, 0, 255 - k / 3));
    v.push_back(PackRGB(255, 255, k));
    v.push_back(PackRGB(k, 255 - k, 128));
    v.push_back(PackRGB(128 + k / 2, 128, 128 - k / 2));
    v.push_back(PackRGB(128 - k / 2, 128, 128 + k / 2));
    v.push_back(PackRGB(k, k + (k < 255 ? 1 : 0), k));
  }
  for (int m = 0; m < 8; ++m) v.push_back(PackRGB((m & 1) * 255, ((m >> 1) & 1) * 255, ((m >> 2) & 1) * 255));
  return v;
}

void ExpectWithin(TPacked a, TPacked b) {
  const TMetricPoint p = Lab(a), q = Lab(b);
  const int64_t d = FloatMetricDistance(kM, p, q);
  const bool far = Lab2000FarFromBlue(p) && Lab2000FarFromBlue(q);
  ASSERT_LE(Lab2000QuickLow(p, q, Tl2(p, q), far), d) << a << " " << b;
  ASSERT_LE(Lab2000QuickLow(p, q, Tl2(p, q), false), d) << a << " " << b;
  // With a cut-off the range may stop at a coarser lower bound; what it gives must still hold.
  for (int64_t cutoff : {std::numeric_limits<int64_t>::max(), d / 2, d - 3, int64_t{-1}}) {
    const TLab2000Range r = Lab2000Range(p, q, Tl2(p, q), cutoff);
    ASSERT_LE(r.Lo, d) << a << " " << b << " cut-off " << cutoff;
    if (cutoff == std::numeric_limits<int64_t>::max() || r.Hi != std::numeric_limits<int64_t>::max()) {
      ASSERT_GE(r.Hi, d) << a << " " << b << " cut-off " << cutoff;
    }
  }
}

TEST(Lab2000Range, HoldsTheFormulasValue) {
  const std::vector<TPacked> awkward = Awkward();
  for (TPacked a : awkward)
    for (TPacked b : awkward) ExpectWithin(a, b);
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int k = 0; k < 200000; ++k)
    ExpectWithin(PackRGB(byte(rng), byte(rng), byte(rng)), PackRGB(byte(rng), byte(rng), byte(rng)));
}

TEST(Lab2000Range, IsNarrowAwayFromTheCutOffs) {
  // Far from blue and from grey the range is a few units wide.
  const TMetricPoint p = Lab(PackRGB(200, 60, 40)), q = Lab(PackRGB(40, 180, 60));
  const TLab2000Range r = Lab2000Range(p, q, Tl2(p, q));
  EXPECT_LE(r.Hi - r.Lo, 16);
}

// The first least distance (plus grey-avoid penalty) by the full formula.
int FullNearest(TPacked c, const std::array<TPacked, 16>& pal, bool greyAvoid) {
  const TMetricPoint pc = Lab(c);
  int best = 0;
  int64_t bestD = 0;
  for (int i = 0; i < 16; ++i) {
    const TPacked e = pal[static_cast<size_t>(i)];
    const int64_t d = FloatMetricDistance(kM, pc, Lab(e)) + (greyAvoid ? GreyAvoidPenaltyOf(c, e) : 0);
    if (i == 0 || d < bestD) {
      best = i;
      bestD = d;
    }
  }
  return best;
}

TEST(NearestLab2000, AgreesWithTheFullSearch) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> byte(0, 255);
  std::array<TPacked, 16> own{};  // repeated entries make ties; the lower index must win them
  for (size_t i = 0; i < 16; ++i)
    own[i] = i % 5 == 4 ? own[i - 3] : PackRGB(byte(rng), byte(rng), byte(rng));
  const std::array<std::array<TPacked, 16>, 4> palettes = {BuiltinPalette(TPaletteKind::pkVGA),
                                                           BuiltinPalette(TPaletteKind::pkWin),
                                                           BuiltinPalette(TPaletteKind::pkGray), own};
  std::vector<TPacked> colours = Awkward();
  for (int k = 0; k < 12000; ++k) colours.push_back(PackRGB(byte(rng), byte(rng), byte(rng)));
  for (const auto& pal : palettes) {
    std::array<TMetricPoint, 16> points{};
    for (size_t i = 0; i < 16; ++i) points[i] = Lab(pal[i]);
    for (bool grey : {false, true}) {
      for (TPacked c : colours)
        ASSERT_EQ(NearestLab2000(c, Lab(c), pal, points, grey), FullNearest(c, pal, grey)) << c << " grey " << grey;
      for (TPacked c : pal) ASSERT_EQ(NearestLab2000(c, Lab(c), pal, points, grey), FullNearest(c, pal, grey));
    }
  }
}

}  // namespace
}  // namespace pixmill
