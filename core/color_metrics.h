// The 16-colour palettes, the colour distances and the nearest-colour searches.
#pragma once

#include <array>
#include <cstdint>

#include "core/types.h"

namespace pixmill {

// sRGB decoding of i / 255 (x = i / 255 in single precision).
const std::array<double, 256>& LinTable();

// Integer luma (77 R + 150 G + 29 B) shr 8.
constexpr int IntLuma(TPacked c) {
  return (77 * PackedR(c) + 150 * PackedG(c) + 29 * PackedB(c)) >> 8;
}
// max(R, G, B) - min(R, G, B).
constexpr int Chroma(TPacked c) {
  const int r = PackedR(c), g = PackedG(c), b = PackedB(c);
  const int mx = r > g ? (r > b ? r : b) : (g > b ? g : b);
  const int mn = r < g ? (r < b ? r : b) : (g < b ? g : b);
  return mx - mn;
}

// The built-in palettes without hints (VGA, Win, Gray), index 0-15.
const std::array<TPacked, 16>& BuiltinPalette(TPaletteKind kind);

// ---------------------------------------------------------------------------
// Integer metrics, inline so that hot loops can call them without dispatch.

constexpr int64_t RGBDistance(TPacked a, TPacked b) {
  const int64_t dr = PackedR(a) - PackedR(b), dg = PackedG(a) - PackedG(b), db = PackedB(a) - PackedB(b);
  return dr * dr + dg * dg + db * db;
}

constexpr int64_t RedmeanDistance(TPacked a, TPacked b) {
  const int64_t r1 = PackedR(a), r2 = PackedR(b);
  const int64_t dr = r1 - r2, dg = PackedG(a) - PackedG(b), db = PackedB(a) - PackedB(b);
  const int64_t rm = (r1 + r2) / 2;
  return (((512 + rm) * dr * dr) >> 8) + 4 * dg * dg + (((767 - rm) * db * db) >> 8);
}

// Fixed-point weights of the YCbCr metric (256 = 100 %).
struct TYCbCrWeights {
  int32_t Wm = 256, Wy = 256, Wcb = 256, Wcr = 256;
};

constexpr int64_t YCbCrDistance(TPacked a, TPacked b, const TYCbCrWeights& w) {
  const int64_t r1 = PackedR(a), g1 = PackedG(a), b1 = PackedB(a);
  const int64_t r2 = PackedR(b), g2 = PackedG(b), b2 = PackedB(b);
  const int64_t dy = ((77 * r1 + 150 * g1 + 29 * b1) >> 8) - ((77 * r2 + 150 * g2 + 29 * b2) >> 8);
  const int64_t dcb = ((128 * b1 - 43 * r1 - 85 * g1) >> 8) - ((128 * b2 - 43 * r2 - 85 * g2) >> 8);
  const int64_t dcr = ((128 * r1 - 107 * g1 - 21 * b1) >> 8) - ((128 * r2 - 107 * g2 - 21 * b2) >> 8);
  const int64_t h = ((2 * static_cast<int64_t>(Chroma(a)) + 256) * w.Wm) >> 8;
  return ((w.Wy * 2 * dy * dy) >> 8) + (((((w.Wcb * dcb * dcb) >> 8) + ((w.Wcr * dcr * dcr) >> 8)) * h) >> 8);
}

// Grey-avoid penalty: a clearly coloured source (chroma > 18) against a near-grey candidate (chroma < 10).
constexpr int64_t GreyAvoidPenaltyOf(TPacked a, TPacked b) {
  if (Chroma(a) <= 18) return 0;
  const int64_t cb = Chroma(b);
  return cb < 10 ? 200 * (10 - cb) * (10 - cb) : 0;
}

// The metrics computed in floating point from per-colour coordinates; every other value (the
// three integer metrics and unknown values, which act as redmean) is integer-only.
constexpr bool IsFloatMetric(TColorMetric m) {
  return m >= TColorMetric::cmLinearRGB && m <= TColorMetric::cmHSVAdaptive;
}

// ---------------------------------------------------------------------------
// Floating-point metrics through per-colour coordinates. A colour's coordinates depend only on
// the colour and the metric, so callers may compute them once per colour (palette entries,
// sampled pixels) and measure pairs with FloatMetricDistance: the result is exactly the value
// the metric gives for the two colours.
//   cmLinearRGB: Lin r, g, b     cmXYZ: X, Y, Z        cmLab76/94/2000: L, a, b, C (chroma)
//   cmOKLab: L, a, b             cmOKLCH: L, C, h      cmHSVAdaptive: H, S, V
struct TMetricPoint {
  double v0 = 0, v1 = 0, v2 = 0, v3 = 0;
};
// Coordinates of c for a floating-point metric (zero for the integer metrics).
TMetricPoint MetricPointOf(TColorMetric metric, TPacked c);
// Bare distance of a floating-point metric between two coordinate sets (a = source side).
int64_t FloatMetricDistance(TColorMetric metric, const TMetricPoint& a, const TMetricPoint& b);

// The colour-metric configuration of the most recent conversion, with its hint palette.
// One instance lives in TEngine; every distance and search of a conversion goes through it.
class TColorMetrics {
 public:
  TColorMetrics();

  TPacked PaletteColor(TPaletteKind kind, int index) const;
  // The 16 entries PaletteColor gives for a kind (hint palette included).
  std::array<TPacked, 16> PaletteColors(TPaletteKind kind) const;
  void ConfigureMetric(TColorMetric metric, bool greyAvoid, int huePercent, int lumaPercent, int bluePercent,
                       int redPercent);
  void SetColorHints(const TColorHintArray& hints, int tolerance);
  void SetUseHintPalette(bool flag);
  void SetHintPaletteEntry(int index, TPacked color);

  // Configured metric plus the grey-avoid penalty (a = source, b = candidate). 64-bit: never wraps.
  int64_t ColorDistance(TPacked a, TPacked b) const {
    int64_t d;
    switch (metric_) {
      case TColorMetric::cmRGB:
        d = RGBDistance(a, b);
        break;
      case TColorMetric::cmYCbCr:
        d = YCbCrDistance(a, b, weights_);
        break;
      case TColorMetric::cmLinearRGB:
      case TColorMetric::cmXYZ:
      case TColorMetric::cmLab76:
      case TColorMetric::cmLab94:
      case TColorMetric::cmLab2000:
      case TColorMetric::cmOKLab:
      case TColorMetric::cmOKLCH:
      case TColorMetric::cmHSVAdaptive:
        d = FloatDistance(metric_, a, b);
        break;
      default:
        d = RedmeanDistance(a, b);
        break;
    }
    return greyAvoid_ ? d + GreyAvoidPenaltyOf(a, b) : d;
  }
  // ColorDistance plus the hint bias toward palette index `index` of b.
  int64_t PaletteDistance(TPacked a, TPacked b, int index) const;
  // Squared integer-luma difference plus the hint bias; no grey-avoid penalty.
  int64_t LumaDistance(TPacked a, TPacked b, int index) const;
  int NearestPaletteIndex(TPacked color, TPaletteKind kind) const;
  int NearestInPalette(TPacked color, const TRGBArray& palette) const;

  // The bare metric without the grey-avoid penalty (for callers that hoist the metric choice).
  int64_t MetricDistance(TColorMetric metric, TPacked a, TPacked b) const;
  // Sum of the hint subtractions for source a and candidate index (0 when inactive); the biased
  // distance is max(0, distance - HintBias).
  int64_t HintBias(TPacked a, int index) const;
  bool HintBiasActive() const { return !useHintPalette_ && hintT_ > 0 && !hints_.empty(); }
  int64_t GreyAvoidPenalty(TPacked a, TPacked b) const { return greyAvoid_ ? GreyAvoidPenaltyOf(a, b) : 0; }

  // Coordinates (for the configured metric) of entry `index` (0-15) as PaletteColor gives it.
  const TMetricPoint& PalettePoint(TPaletteKind kind, int index) const;

  // ColorDistance from precomputed coordinates (a, b the packed colours the points were made from).
  int64_t PointColorDistance(TPacked a, const TMetricPoint& pa, TPacked b, const TMetricPoint& pb) const {
    const int64_t d = IsFloatMetric(metric_) ? FloatMetricDistance(metric_, pa, pb) : MetricDistance(metric_, a, b);
    return greyAvoid_ ? d + GreyAvoidPenaltyOf(a, b) : d;
  }

  TColorMetric Metric() const { return metric_; }
  bool GreyAvoid() const { return greyAvoid_; }
  const TYCbCrWeights& Weights() const { return weights_; }
  bool UseHintPalette() const { return useHintPalette_; }
  bool HintPaletteHinted(int index) const {
    return hinted_[static_cast<size_t>(index < 0 ? 0 : (index > 15 ? 15 : index))];
  }
  const TColorHintArray& Hints() const { return hints_; }
  int64_t HintRadius() const { return hintT_; }

 private:
  static int64_t FloatDistance(TColorMetric metric, TPacked a, TPacked b);
  template <class Dist>
  int ScanPalette(TPacked color, const std::array<TPacked, 16>& pal, Dist dist) const;
  void RefreshPoints();
  void RefreshHintPoint(size_t k);

  TColorMetric metric_ = TColorMetric::cmRedmean;
  bool greyAvoid_ = false;
  TYCbCrWeights weights_;
  TColorHintArray hints_;
  int64_t hintT_ = 0;
  std::array<TRGB, 16> hintPalette_{};
  std::array<bool, 16> hinted_{};
  bool useHintPalette_ = false;
  // Coordinates of the built-in palettes and the hint palette for the configured metric, kept up to
  // date by the setters so that searches need not recompute them.
  std::array<std::array<TMetricPoint, 16>, 3> builtinPoints_{};
  std::array<TMetricPoint, 16> hintPoints_{};
};


// NearestPaletteIndex(c, kind) prepared once for a conversion: the integer metrics without a hint
// bias are scanned inline over the 16 entries in 32-bit arithmetic (every distance and penalty stays
// below 2^21); every other configuration goes through NearestPaletteIndex itself. Nearest(c) equals
// metrics.NearestPaletteIndex(c, kind) as long as the metric configuration is not changed.
class TPaletteScanner {
 public:
  TPaletteScanner(const TColorMetrics& metrics, TPaletteKind kind);

  int Nearest(TPacked c) const {
    switch (mode_) {
      case TMode::RGB:
        return Scan<TMode::RGB>(c);
      case TMode::Redmean:
        return Scan<TMode::Redmean>(c);
      default:
        return metrics_.NearestPaletteIndex(c, kind_);
    }
  }

 private:
  enum class TMode { RGB, Redmean, General };

  template <TMode M>
  int Scan(TPacked c) const {
    const int r = PackedR(c), g = PackedG(c), b = PackedB(c);
    const bool coloured = greyAvoid_ && Chroma(c) > 18;
    int best = 0;
    int32_t bestD = 0;
    for (int i = 0; i < 16; ++i) {
      const size_t k = static_cast<size_t>(i);
      const int32_t dr = r - r_[k], dg = g - g_[k], db = b - b_[k];
      int32_t d;
      if constexpr (M == TMode::RGB) {
        d = dr * dr + dg * dg + db * db;
      } else {
        const int32_t rm = (r + r_[k]) / 2;
        d = (((512 + rm) * dr * dr) >> 8) + 4 * dg * dg + (((767 - rm) * db * db) >> 8);
      }
      if (coloured) d += penalty_[k];
      if (i == 0 || d < bestD) {
        best = i;
        bestD = d;
      }
    }
    return best;
  }

  const TColorMetrics& metrics_;
  TPaletteKind kind_;
  TMode mode_ = TMode::General;
  bool greyAvoid_ = false;
  std::array<int32_t, 16> r_{}, g_{}, b_{}, penalty_{};
};

}  // namespace pixmill
