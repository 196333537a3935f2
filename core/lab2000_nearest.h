// The nearest of 16 palette entries under CIEDE2000 without working out most distances in full.
#pragma once

#include <array>
#include <cstdint>
#include <limits>

#include "core/color_metrics.h"

namespace pixmill {

// Bounds of FloatMetricDistance(cmLab2000, p, q): Lo <= distance <= Hi. They come from the same
// formula worked out without trigonometry: the mean hue as the bisector of the two hue directions,
// the hue difference from the chord between them, the rotation term bounded (or, near blue, worked
// out on its own), all with a safety margin far above the rounding of either computation.
struct TLab2000Range {
  int64_t Lo = 0;
  int64_t Hi = 0;
};
// p, q as MetricPointOf(cmLab2000, colour) gives them; `tl2` is ((Lq - Lp) / SL)^2 as the formula
// computes it (the lightness part, which the search has at hand already). When a coarser lower
// bound from the lightness and chroma parts alone exceeds `cutoff`, Lo is that bound and Hi is
// left at the largest int64_t.
TLab2000Range Lab2000Range(const TMetricPoint& p, const TMetricPoint& q, double tl2,
                           int64_t cutoff = std::numeric_limits<int64_t>::max());

// A lower bound of FloatMetricDistance(cmLab2000, p, q) without the weighting of a' (G) or any
// root: the chroma and hue parts together are at least the squared (a, b) difference over the
// largest SC, and the rotation term takes at most half of them times sin 60 degrees (next to
// nothing when both hues stay clear of blue). `tl2` as for Lab2000Range; `far` says that both
// colours stay clear of blue (Lab2000FarFromBlue).
int64_t Lab2000QuickLow(const TMetricPoint& p, const TMetricPoint& q, double tl2, bool far);
// Whether a colour's hue, whatever weighting of a' the formula applies, stays more than 100
// degrees round the circle from 275 degrees (p as MetricPointOf(cmLab2000, colour) gives it).
bool Lab2000FarFromBlue(const TMetricPoint& p);

// What NearestLab2000 needs of the palette, worked out once per palette.
struct TLab2000Palette {
  std::array<TMetricPoint, 16> Points{};   // MetricPointOf(cmLab2000, palette[i])
  std::array<int64_t, 16> GreyPenalty{};  // GreyAvoidPenaltyOf(c, palette[i]) for a c with Chroma(c) > 18
  uint32_t FarMask = 0;                    // bit i: Lab2000FarFromBlue(Points[i])
};
TLab2000Palette MakeLab2000Palette(const std::array<TPacked, 16>& palette, const std::array<TMetricPoint, 16>& points);

// The first index i with the least FloatMetricDistance(cmLab2000, pc, points[i]) plus, when
// `greyAvoid`, GreyAvoidPenaltyOf(c, palette[i]); pc = MetricPointOf(cmLab2000, c) and
// points[i] = MetricPointOf(cmLab2000, palette[i]). The full formula is worked out only for the
// entries whose bounds leave them a chance.
int NearestLab2000(TPacked c, const TMetricPoint& pc, const std::array<TPacked, 16>& palette,
                   const std::array<TMetricPoint, 16>& points, bool greyAvoid);
// The same with the palette's part made ahead (MakeLab2000Palette of the same palette and points).
int NearestLab2000(TPacked c, const TMetricPoint& pc, const TLab2000Palette& palette, bool greyAvoid);

}  // namespace pixmill
