// The 16-colour palettes, the colour distances and the nearest-colour searches.
#pragma once

#include <array>
#include <cstdint>

#include "core/pixmill_types.h"

namespace pixmill {

// sRGB decoding of i / 255 (x = i / 255 in single precision).
const std::array<double, 256>& LinTable();

// Integer luma (77 R + 150 G + 29 B) shr 8.
constexpr int IntLuma(TPacked c) { return (77 * PackedR(c) + 150 * PackedG(c) + 29 * PackedB(c)) >> 8; }
// max(R, G, B) - min(R, G, B).
int Chroma(TPacked c);

// The colour-metric configuration of the most recent conversion, with its hint palette.
// One instance lives in TEngine; every distance and search of a conversion goes through it.
class TColorMetrics {
 public:
  TColorMetrics();

  TPacked PaletteColor(TPaletteKind kind, int index) const;
  void ConfigureMetric(TColorMetric metric, bool greyAvoid, int huePercent, int lumaPercent, int bluePercent,
                       int redPercent);
  void SetColorHints(const TColorHintArray& hints, int tolerance);
  void SetUseHintPalette(bool flag);
  void SetHintPaletteEntry(int index, TPacked color);

  // Configured metric plus the grey-avoid penalty (a = source, b = candidate). 64-bit: never wraps.
  int64_t ColorDistance(TPacked a, TPacked b) const;
  // ColorDistance plus the hint bias toward palette index `index` of b.
  int64_t PaletteDistance(TPacked a, TPacked b, int index) const;
  // Squared integer-luma difference plus the hint bias; no grey-avoid penalty.
  int64_t LumaDistance(TPacked a, TPacked b, int index) const;
  int NearestPaletteIndex(TPacked color, TPaletteKind kind) const;
  int NearestInPalette(TPacked color, const TRGBArray& palette) const;

  // The bare metric without the grey-avoid penalty (for callers that hoist the metric choice).
  int64_t MetricDistance(TColorMetric metric, TPacked a, TPacked b) const;
  // The hint bias (<= 0 contribution, returned as the amount to subtract), 0 when inactive.
  int64_t HintBias(TPacked a, int index) const;
  bool HintBiasActive() const { return !useHintPalette_ && hintT_ > 0 && !hints_.empty(); }
  int64_t GreyAvoidPenalty(TPacked a, TPacked b) const;

  TColorMetric Metric() const { return metric_; }
  bool GreyAvoid() const { return greyAvoid_; }
  bool UseHintPalette() const { return useHintPalette_; }
  bool HintPaletteHinted(int index) const { return hinted_[static_cast<size_t>(index & 15)]; }
  const TColorHintArray& Hints() const { return hints_; }
  int64_t HintRadius() const { return hintT_; }

 private:
  TColorMetric metric_ = TColorMetric::cmRedmean;
  bool greyAvoid_ = false;
  int32_t wm_ = 256, wy_ = 256, wcb_ = 256, wcr_ = 256;
  TColorHintArray hints_;
  int64_t hintT_ = 0;
  std::array<TRGB, 16> hintPalette_{};
  std::array<bool, 16> hinted_{};
  bool useHintPalette_ = false;
};

}  // namespace pixmill
