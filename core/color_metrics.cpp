/*
 * Measures how far apart two packed colours are under a choice of metrics and finds the nearest
 * entry of a 16-colour or free palette. Floating-point metrics work in two steps: MetricPointOf
 * turns a colour into coordinates, then FloatMetricDistance compares two coordinate sets and
 * rounds to a 64-bit integer; integer metrics work on the bytes directly. TColorMetrics holds the
 * chosen metric, weights and hints, and its setters refresh the cached palette coordinates that
 * the searches read. Configure the metric and hints before searching or building a
 * TPaletteScanner, since the scanner copies palette colours once.
 */
#include "core/color_metrics.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pixmill {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kDeg = std::numbers::pi / 180.0;

// Constants that are the single-precision values of 1/3, 216/24389 and 24389/27.
constexpr double kThird = static_cast<double>(0.33333334f);
constexpr double kLabEpsilon = static_cast<double>(0.008856452f);
constexpr double kLabKappa = static_cast<double>(903.2963f);

// The index acts as bits: 1 adds blue, 2 green, 4 red and 8 brightens. Entry 6 breaks the pattern
// with half green, (170, 85, 0). Searches return these positions, so reordering the table would
// change the meaning of their results.
constexpr std::array<TPacked, 16> kVGA = {
    PackRGB(0, 0, 0),     PackRGB(0, 0, 170),    PackRGB(0, 170, 0),    PackRGB(0, 170, 170),
    PackRGB(170, 0, 0),   PackRGB(170, 0, 170),  PackRGB(170, 85, 0),   PackRGB(170, 170, 170),
    PackRGB(85, 85, 85),  PackRGB(85, 85, 255),  PackRGB(85, 255, 85),  PackRGB(85, 255, 255),
    PackRGB(255, 85, 85), PackRGB(255, 85, 255), PackRGB(255, 255, 85), PackRGB(255, 255, 255)};

// Same hue order as kVGA, so an index keeps its hue when the palette kind changes; entry 7 (192)
// is lighter than entry 8 (128).
constexpr std::array<TPacked, 16> kWin = {
    PackRGB(0, 0, 0),       PackRGB(0, 0, 128),   PackRGB(0, 128, 0),   PackRGB(0, 128, 128),
    PackRGB(128, 0, 0),     PackRGB(128, 0, 128), PackRGB(128, 128, 0), PackRGB(192, 192, 192),
    PackRGB(128, 128, 128), PackRGB(0, 0, 255),   PackRGB(0, 255, 0),   PackRGB(0, 255, 255),
    PackRGB(255, 0, 0),     PackRGB(255, 0, 255), PackRGB(255, 255, 0), PackRGB(255, 255, 255)};

// Built on first use, because std::nearbyint is not usable in a constant expression here as the
// other two tables need.
const std::array<TPacked, 16>& GrayPalette() {
  static const std::array<TPacked, 16> gray = [] {
    std::array<TPacked, 16> g{};
    for (int i = 0; i < 16; ++i) {
      // The step is 255 / 15 = 17, so the entries are 0, 17, 34 up to 255 and rounding never moves
      // a value.
      const int v = static_cast<int>(std::nearbyint(i * 255.0 / 15.0));
      g[static_cast<size_t>(i)] = PackRGB(v, v, v);
    }
    return g;
  }();
  return gray;
}

constexpr TPacked kWhite = PackRGB(255, 255, 255);
constexpr TPacked kBlack = PackRGB(0, 0, 0);

// Products of a fixed coefficient with Lin values, tabulated per byte. A tabulated product is
// the very product the formula computes, so sums of them are bit-identical to the formula.
struct TLinearTables {
  // XYZ rows then OKLab's l, m, s rows: [row][channel][byte].
  std::array<std::array<std::array<double, 256>, 3>, 6> t{};
};

// Filled once, on the first call. LinTable is read during that fill, which is fine because it is
// itself a function-local static and gets built on demand.
const TLinearTables& LinearTables() {
  static const TLinearTables tables = [] {
    static constexpr double kCoef[6][3] = {
        {0.4124564, 0.3575761, 0.1804375},          {0.2126729, 0.7151522, 0.072175},
        {0.0193339, 0.119192, 0.9503041},           {0.4122214708, 0.5363325363, 0.0514459929},
        {0.2119034982, 0.6806995451, 0.1073969566}, {0.0883024619, 0.2817188376, 0.6299787005}};
    const auto& lin = LinTable();
    TLinearTables t;
    for (size_t row = 0; row < 6; ++row)
      for (size_t ch = 0; ch < 3; ++ch)
        for (size_t i = 0; i < 256; ++i) t.t[row][ch][i] = kCoef[row][ch] * lin[i];
    return t;
  }();
  return tables;
}

// Adds the red, green and blue products in that order; regrouping the sum could change the last
// bits and so a rounded distance.
inline double LinearRow(const TLinearTables& t, size_t row, TPacked c) {
  return t.t[row][0][static_cast<size_t>(PackedR(c))] + t.t[row][1][static_cast<size_t>(PackedG(c))] +
         t.t[row][2][static_cast<size_t>(PackedB(c))];
}

// Cube root above the threshold and a straight line below it, which avoids the root's steep slope
// near zero. For t = 0 it gives 16 / 116, so LabPoint's 116 * fy - 16 comes out as 0 for black.
inline double LabF(double t) {
  return t > kLabEpsilon ? std::pow(t, kThird) : (kLabKappa * t + 16.0) / 116.0;
}

// Dividing by 0.95047, 1 and 1.08883, the sums of the three XYZ coefficient rows, maps white to 1
// on each axis. Greys therefore get equal fx, fy and fz, and a and b near 0.
TMetricPoint LabPoint(TPacked c) {
  const auto& t = LinearTables();
  const double x = LinearRow(t, 0, c), y = LinearRow(t, 1, c), z = LinearRow(t, 2, c);
  const double fx = LabF(x / 0.95047), fy = LabF(y / 1.0), fz = LabF(z / 1.08883);
  TMetricPoint p;
  p.v0 = 116.0 * fy - 16.0;
  p.v1 = 500.0 * (fx - fy);
  p.v2 = 200.0 * (fy - fz);
  // Chroma is stored with the point because Lab94 and Lab2000 both need it for each pair; Lab76
  // ignores it.
  p.v3 = std::sqrt(p.v1 * p.v1 + p.v2 * p.v2);
  return p;
}

// Mixes linear RGB into three responses, takes their cube roots and mixes again. The inputs are
// never negative, so pow is defined, and black yields 0 on all axes.
TMetricPoint OKLabPoint(TPacked c) {
  const auto& t = LinearTables();
  const double l = std::pow(LinearRow(t, 3, c), kThird);
  const double m = std::pow(LinearRow(t, 4, c), kThird);
  const double s = std::pow(LinearRow(t, 5, c), kThird);
  TMetricPoint p;
  p.v0 = 0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s;
  p.v1 = 1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s;
  p.v2 = 0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s;
  return p;
}

TMetricPoint HSVPoint(TPacked c) {
  const double r = static_cast<double>(static_cast<float>(PackedR(c)) / 255.0f);
  const double g = static_cast<double>(static_cast<float>(PackedG(c)) / 255.0f);
  const double b = static_cast<double>(static_cast<float>(PackedB(c)) / 255.0f);
  const double mx = std::max(r, std::max(g, b));
  const double mn = std::min(r, std::min(g, b));
  const double d = mx - mn;
  TMetricPoint p;
  p.v2 = mx;
  // Black would divide by zero, so its saturation is set to 0.
  p.v1 = mx <= 1e-12 ? 0.0 : d / mx;
  double h = 0.0;
  // A grey has no hue and keeps 0. Otherwise the largest channel picks the sector, with ties going
  // to red, then green. Magenta (1, 0, 1) takes the red branch: h = (0 - 1) / 1 = -1, which
  // becomes -pi/3 and then wraps to 5*pi/3.
  if (d > 1e-12) {
    if (r == mx)
      h = (g - b) / d;
    else if (g == mx)
      h = 2.0 + (b - r) / d;
    else
      h = 4.0 + (r - g) / d;
    h = h * (kPi / 3.0);
    if (h < 0.0) h += kTwoPi;
  }
  p.v0 = h;
  return p;
}

// Brings an angle difference into [-pi, pi].
inline double WrapPi(double d) {
  // One turn is enough because the callers subtract angles that lie within a single turn of each
  // other. For example 350 - 10 = 340 degrees becomes -20.
  if (d > kPi) return d - kTwoPi;
  if (d < -kPi) return d + kTwoPi;
  return d;
}

inline int64_t Nearest(double v) {
  return static_cast<int64_t>(std::nearbyint(v));
}

// Returns the squared difference, without a final root, since only the ordering matters to a
// search. The chroma and hue divisors use c1 alone, so swapping source and candidate can change
// the result.
int64_t Lab94(const TMetricPoint& p1, const TMetricPoint& p2) {
  const double dl = p1.v0 - p2.v0, da = p1.v1 - p2.v1, db = p1.v2 - p2.v2;
  const double c1 = p1.v3;
  const double dc = c1 - p2.v3;
  // The hue part is what remains of the a/b distance after removing the chroma part. Rounding can
  // push it slightly below zero, which would make sqrt return NaN.
  double dh2 = da * da + db * db - dc * dc;
  if (dh2 < 0.0) dh2 = 0.0;
  const double dh = std::sqrt(dh2);
  const double tc = dc / (1.0 + 0.045 * c1);
  const double th = dh / (1.0 + 0.015 * c1);
  return Nearest(100000.0 * (dl * dl + tc * tc + th * th));
}

// CIEDE2000 with unit weights, left squared like Lab94 and scaled by 100000. Angles are in radians
// throughout, apart from hdeg.
int64_t Lab2000(const TMetricPoint& p1, const TMetricPoint& p2) {
  static const double k25p7 = std::pow(25.0, 7.0);
  const double L1 = p1.v0, a1 = p1.v1, b1 = p1.v2;
  const double L2 = p2.v0, a2 = p2.v1, b2 = p2.v2;
  const double cbar = (p1.v3 + p2.v3) / 2.0;
  const double cbar7 = std::pow(cbar, 7.0);
  // G is 0.5 at zero chroma and falls towards 0 for vivid colours, so the a axis is stretched
  // mainly for near-greys.
  const double G = 0.5 * (1.0 - std::sqrt(cbar7 / (cbar7 + k25p7)));
  const double a1p = (1.0 + G) * a1, a2p = (1.0 + G) * a2;
  const double c1p = std::sqrt(a1p * a1p + b1 * b1), c2p = std::sqrt(a2p * a2p + b2 * b2);
  auto hueOf = [](double b, double ap, double cp) {
    // A neutral colour has no meaningful angle, so its hue is fixed at 0; the cc test below relies
    // on this.
    if (cp <= 1e-12) return 0.0;
    double h = std::atan2(b, ap);
    if (h < 0.0) h += kTwoPi;
    return h;
  };
  const double h1p = hueOf(b1, a1p, c1p), h2p = hueOf(b2, a2p, c2p);
  const double cc = c1p * c2p;
  double hbar, dhp;
  // Averages the hues across the shorter arc. For 350 and 20 degrees the gap is over 180 and the
  // sum is 370, so the mean is (370 - 360) / 2 = 5, not 185, and the difference -330 wraps to 30.
  // For 10 and 200 the sum is below 360, giving (210 + 360) / 2 = 285.
  if (cc >= 1e-12) {
    if (std::fabs(h1p - h2p) <= kPi)
      hbar = (h1p + h2p) / 2.0;
    else if (h1p + h2p >= kTwoPi)
      hbar = (h1p + h2p - kTwoPi) / 2.0;
    else
      hbar = (h1p + h2p + kTwoPi) / 2.0;
    dhp = WrapPi(h2p - h1p);
  } else {
    // At least one colour is neutral with hue 0, so the sum is simply the hue of the other one,
    // and no hue difference is counted.
    hbar = h1p + h2p;
    dhp = 0.0;
  }
  const double dLp = L2 - L1;
  const double dCp = c2p - c1p;
  const double dHp = 2.0 * std::sqrt(cc) * std::sin(dhp / 2.0);
  const double lbar = (L1 + L2) / 2.0;
  const double lb50 = (lbar - 50.0) * (lbar - 50.0);
  const double sl = 1.0 + 0.015 * lb50 / std::sqrt(20.0 + lb50);
  const double cbarp = (c1p + c2p) / 2.0;
  const double sc = 1.0 + 0.045 * cbarp;
  const double t = 1.0 - 0.17 * std::cos(hbar - 30.0 * kDeg) + 0.24 * std::cos(2.0 * hbar) +
                   0.32 * std::cos(3.0 * hbar + 6.0 * kDeg) - 0.20 * std::cos(4.0 * hbar - 63.0 * kDeg);
  const double sh = 1.0 + 0.015 * cbarp * t;
  const double hdeg = hbar / kDeg;
  const double ex = (hdeg - 275.0) / 25.0;
  // Peaks at 30 degrees when the mean hue is 275, in the blues, and fades quickly on both sides;
  // it drives the chroma-hue cross term rt.
  const double dtheta = 30.0 * kDeg * std::exp(-(ex * ex));
  const double cbarp7 = std::pow(cbarp, 7.0);
  const double rc = 2.0 * std::sqrt(cbarp7 / (cbarp7 + k25p7));
  const double rt = -std::sin(2.0 * dtheta) * rc;
  const double tl = dLp / sl, tc = dCp / sc, th = dHp / sh;
  double e2 = tl * tl + tc * tc + th * th + rt * tc * th;
  // The cross term can be negative, so the total is kept from dropping below zero.
  if (e2 < 0.0) e2 = 0.0;
  return Nearest(100000.0 * e2);
}

int64_t OKLCH(const TMetricPoint& p1, const TMetricPoint& p2) {
  const double dl = p1.v0 - p2.v0, dc = p1.v1 - p2.v1;
  const double dh = WrapPi(p1.v2 - p2.v2);
  // Hue difference weighs more as the less colourful of the two gains chroma, from a base weight
  // of 1. Using the smaller chroma keeps the measure symmetric.
  const double th = (2.0 * std::min(p1.v1, p2.v1) + 1.0) * dh;
  return Nearest(1000000.0 * (dl * dl + dc * dc + th * th));
}

int64_t HSVAdaptive(const TMetricPoint& p1, const TMetricPoint& p2) {
  const double dh = WrapPi(p1.v0 - p2.v0);
  const double ds = p1.v1 - p2.v1, dv = p1.v2 - p2.v2;
  // The hue weight runs from 0.25 when either colour has no saturation to 4.25 when both are fully
  // saturated, while saturation differences count half as much as value differences.
  const double th = (4.0 * std::min(p1.v1, p2.v1) + 0.25) * dh;
  return Nearest(1000000.0 * (0.5 * ds * ds + dv * dv + th * th));
}

inline int64_t Sq3Scaled(double scale, const TMetricPoint& p1, const TMetricPoint& p2) {
  const double d0 = p1.v0 - p2.v0, d1 = p1.v1 - p2.v1, d2 = p1.v2 - p2.v2;
  return Nearest(scale * (d0 * d0 + d1 * d1 + d2 * d2));
}

}  // namespace

const std::array<double, 256>& LinTable() {
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    for (int i = 0; i < 256; ++i) {
      const double x = static_cast<double>(static_cast<float>(i) / 255.0f);
      // The sRGB curve has a linear foot: byte 10 (0.0392) is divided by 12.92, while byte 11
      // (0.0431) already takes the power branch.
      t[static_cast<size_t>(i)] = x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    }
    return t;
  }();
  return table;
}

const std::array<TPacked, 16>& BuiltinPalette(TPaletteKind kind) {
  switch (kind) {
    case TPaletteKind::pkWin:
      return kWin;
    case TPaletteKind::pkGray:
      return GrayPalette();
    default:
      return kVGA;
  }
}

TMetricPoint MetricPointOf(TColorMetric metric, TPacked c) {
  switch (metric) {
    case TColorMetric::cmLinearRGB: {
      const auto& lin = LinTable();
      return TMetricPoint{lin[static_cast<size_t>(PackedR(c))], lin[static_cast<size_t>(PackedG(c))],
                          lin[static_cast<size_t>(PackedB(c))], 0.0};
    }
    case TColorMetric::cmXYZ: {
      const auto& t = LinearTables();
      return TMetricPoint{LinearRow(t, 0, c), LinearRow(t, 1, c), LinearRow(t, 2, c), 0.0};
    }
    case TColorMetric::cmLab76:
    case TColorMetric::cmLab94:
    case TColorMetric::cmLab2000:
      return LabPoint(c);
    case TColorMetric::cmOKLab:
      return OKLabPoint(c);
    case TColorMetric::cmOKLCH: {
      const TMetricPoint ok = OKLabPoint(c);
      // Polar form of OKLab: lightness, chroma, then hue from atan2 in [-pi, pi], unlike the HSV
      // hue, which starts at 0.
      return TMetricPoint{ok.v0, std::sqrt(ok.v1 * ok.v1 + ok.v2 * ok.v2), std::atan2(ok.v2, ok.v1), 0.0};
    }
    case TColorMetric::cmHSVAdaptive:
      return HSVPoint(c);
    default:
      return TMetricPoint{};
  }
}

// The scale keeps fractions when rounding to an integer and differs by metric: black to white is
// about 3,000,000 in linear RGB but 10,000,000 in Lab76. Distances are therefore comparable only
// within one metric, and a hint of given strength weighs differently in each.
int64_t FloatMetricDistance(TColorMetric metric, const TMetricPoint& a, const TMetricPoint& b) {
  switch (metric) {
    case TColorMetric::cmLinearRGB:
    case TColorMetric::cmXYZ:
    case TColorMetric::cmOKLab:
      return Sq3Scaled(1000000.0, a, b);
    case TColorMetric::cmLab76:
      return Sq3Scaled(1000.0, a, b);
    case TColorMetric::cmLab94:
      return Lab94(a, b);
    case TColorMetric::cmLab2000:
      return Lab2000(a, b);
    case TColorMetric::cmOKLCH:
      return OKLCH(a, b);
    case TColorMetric::cmHSVAdaptive:
      return HSVAdaptive(a, b);
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------

TColorMetrics::TColorMetrics() {
  // Makes the cached coordinates match the default metric, so a fresh object is consistent before
  // ConfigureMetric runs.
  RefreshPoints();
}

void TColorMetrics::RefreshPoints() {
  // The slot is the numeric value of the palette kind and must agree with the mapping in
  // PalettePoint: 1 for pkWin, 2 for pkGray, 0 for the rest.
  for (size_t kind = 0; kind < 3; ++kind) {
    const auto& pal = BuiltinPalette(static_cast<TPaletteKind>(kind));
    for (size_t i = 0; i < 16; ++i) builtinPoints_[kind][i] = MetricPointOf(metric_, pal[i]);
  }
  for (size_t k = 0; k < 16; ++k) RefreshHintPoint(k);
}

void TColorMetrics::RefreshHintPoint(size_t k) {
  hintPoints_[k] = MetricPointOf(metric_, PackRGB(hintPalette_[k]));
}

const TMetricPoint& TColorMetrics::PalettePoint(TPaletteKind kind, int index) const {
  const size_t k = static_cast<size_t>(std::clamp(index, 0, 15));
  // Must pick between hint and built-in colour just as PaletteColor does, or float searches would
  // measure a different colour from the one shown for that index.
  if (useHintPalette_ && hinted_[k]) return hintPoints_[k];
  const size_t kk = kind == TPaletteKind::pkWin ? 1 : (kind == TPaletteKind::pkGray ? 2 : 0);
  return builtinPoints_[kk][k];
}

int64_t TColorMetrics::FloatDistance(TColorMetric metric, TPacked a, TPacked b) {
  return FloatMetricDistance(metric, MetricPointOf(metric, a), MetricPointOf(metric, b));
}

// Uses the metric passed in, not the configured one, but the YCbCr weights still come from the
// configuration. Unknown values fall back to redmean.
int64_t TColorMetrics::MetricDistance(TColorMetric metric, TPacked a, TPacked b) const {
  switch (metric) {
    case TColorMetric::cmRGB:
      return RGBDistance(a, b);
    case TColorMetric::cmYCbCr:
      return YCbCrDistance(a, b, weights_);
    case TColorMetric::cmLinearRGB:
    case TColorMetric::cmXYZ:
    case TColorMetric::cmLab76:
    case TColorMetric::cmLab94:
    case TColorMetric::cmLab2000:
    case TColorMetric::cmOKLab:
    case TColorMetric::cmOKLCH:
    case TColorMetric::cmHSVAdaptive:
      return FloatDistance(metric, a, b);
    default:
      return RedmeanDistance(a, b);
  }
}

TPacked TColorMetrics::PaletteColor(TPaletteKind kind, int index) const {
  // With the hint palette on, only hinted entries are replaced; the others fall through to the
  // built-in colours.
  if (useHintPalette_) {
    const size_t k = static_cast<size_t>(std::clamp(index, 0, 15));
    if (hinted_[k]) return PackRGB(hintPalette_[k]);
  }
  if (kind == TPaletteKind::pkGray) {
    if (index < 0) return kBlack;
    if (index > 15) return kWhite;
    return GrayPalette()[static_cast<size_t>(index)];
  }
  const auto& table = kind == TPaletteKind::pkWin ? kWin : kVGA;
  // Index 15 takes this path too, which agrees with the tables since entry 15 is white in both.
  if (index < 0 || index > 14) return kWhite;
  return table[static_cast<size_t>(index)];
}

std::array<TPacked, 16> TColorMetrics::PaletteColors(TPaletteKind kind) const {
  std::array<TPacked, 16> p{};
  for (int i = 0; i < 16; ++i) p[static_cast<size_t>(i)] = PaletteColor(kind, i);
  return p;
}

void TColorMetrics::ConfigureMetric(TColorMetric metric, bool greyAvoid, int huePercent, int lumaPercent,
                                    int bluePercent, int redPercent) {
  metric_ = metric;
  greyAvoid_ = greyAvoid;
  auto fixed = [](int percent) {
    // Percent to 8-bit fixed point: 100 gives 256, 50 gives 128 and 10 gives 25.6, rounded to 26.
    return static_cast<int32_t>(std::nearbyint(static_cast<float>(percent) * 256.0f / 100.0f));
  };
  auto channel = [&](int percent) {
    // Zero or a negative percentage means the neutral 100 for these three weights. The hue weight
    // has no such default, so 0 there is clamped to 10.
    if (percent <= 0) percent = 100;
    return fixed(std::clamp(percent, 10, 500));
  };
  weights_.Wm = fixed(std::clamp(huePercent, 10, 400));
  weights_.Wy = channel(lumaPercent);
  weights_.Wcb = channel(bluePercent);
  weights_.Wcr = channel(redPercent);
  // Has to follow the assignment of metric_, because the cached coordinates are computed for that
  // metric.
  RefreshPoints();
}

// Each palette entry with hints gets the strength-weighted mean of their colours. Two hints for
// one index with red 100 at strength 1 and red 200 at strength 3 give (100 + 600) / 4 = 175. The
// earlier hint marks are cleared first, including those set by SetHintPaletteEntry.
void TColorMetrics::SetColorHints(const TColorHintArray& hints, int tolerance) {
  hints_ = hints;
  hinted_.fill(false);
  std::array<int64_t, 16> sr{}, sg{}, sb{}, sw{};
  for (const TColorHint& h : hints_) {
    const size_t k = std::min<size_t>(h.Index, 15);
    // A strength below 1 counts as 1, so the divisor sw is never zero for a hinted entry.
    const int64_t w = std::max<int64_t>(h.Strength, 1);
    sr[k] += w * h.Color.R;
    sg[k] += w * h.Color.G;
    sb[k] += w * h.Color.B;
    sw[k] += w;
    hinted_[k] = true;
  }
  for (size_t k = 0; k < 16; ++k) {
    if (!hinted_[k]) continue;
    const double w = static_cast<double>(sw[k]);
    hintPalette_[k] =
        TRGB{ClampByte(Nearest(static_cast<double>(sr[k]) / w)), ClampByte(Nearest(static_cast<double>(sg[k]) / w)),
             ClampByte(Nearest(static_cast<double>(sb[k]) / w))};
    RefreshHintPoint(k);
  }
  const int64_t t = std::clamp(tolerance, 0, 255);
  // Radius in the squared units of RGBDistance: the distance when all three channels differ by the
  // tolerance, so 10 gives 300. A tolerance of 0 turns the bias off.
  hintT_ = t * t * 3;
}

void TColorMetrics::SetUseHintPalette(bool flag) {
  // No refresh is needed, since both coordinate sets are kept current. Turning the flag on also
  // disables the hint bias, so hints act either as replaced colours or as a bias, not both.
  useHintPalette_ = flag;
}

void TColorMetrics::SetHintPaletteEntry(int index, TPacked color) {
  const size_t k = static_cast<size_t>(std::clamp(index, 0, 15));
  hintPalette_[k] = UnpackRGB(color);
  // Marks the entry as hinted, yet it shows only while the hint palette is in use, and the next
  // SetColorHints call clears the mark.
  hinted_[k] = true;
  RefreshHintPoint(k);
}

int64_t TColorMetrics::HintBias(TPacked a, int index) const {
  if (!HintBiasActive()) return 0;
  int64_t sum = 0;
  for (const TColorHint& h : hints_) {
    if (static_cast<int>(h.Index) != index) continue;
    const int64_t d = RGBDistance(a, PackRGB(h.Color));
    // The pull fades linearly from full strength at the hint colour to 0 at the radius. With
    // strength 100, radius 300 and d = 75 it is 100 * 225 / 300 = 75. Several hints for the same
    // index add up.
    if (d < hintT_) sum += (static_cast<int64_t>(h.Strength) * (hintT_ - d)) / hintT_;
  }
  return sum;
}

int64_t TColorMetrics::PaletteDistance(TPacked a, TPacked b, int index) const {
  const int64_t d = ColorDistance(a, b);
  if (!HintBiasActive()) return d;
  const int64_t biased = d - HintBias(a, index);
  // Clamped at 0, so strongly favoured entries can tie, and the search then decides by index
  // order.
  return biased < 0 ? 0 : biased;
}

int64_t TColorMetrics::LumaDistance(TPacked a, TPacked b, int index) const {
  const int64_t dy = IntLuma(a) - IntLuma(b);
  const int64_t d = dy * dy;
  if (!HintBiasActive()) return d;
  const int64_t biased = d - HintBias(a, index);
  return biased < 0 ? 0 : biased;
}

// Scans the 16 entries with a bare metric `dist(colour, index)`, adding the grey-avoid penalty and
// the hint bias exactly as PaletteDistance does; the first strict minimum wins.
template <class Dist>
int TColorMetrics::ScanPalette(TPacked color, const std::array<TPacked, 16>& pal, Dist dist) const {
  // Checked once here so that scans without a bias skip the per-entry HintBias call, which loops
  // over the hints.
  const bool bias = HintBiasActive();
  int best = 0;
  int64_t bestD = 0;
  for (int i = 0; i < 16; ++i) {
    const TPacked pc = pal[static_cast<size_t>(i)];
    int64_t d = dist(pc, i);
    // The penalty goes in before the bias is subtracted and clamped; the other order would give
    // different results whenever the clamp applies.
    if (greyAvoid_) d += GreyAvoidPenaltyOf(color, pc);
    if (bias) {
      d -= HintBias(color, i);
      if (d < 0) d = 0;
    }
    if (i == 0 || d < bestD) {
      best = i;
      bestD = d;
    }
  }
  return best;
}

int TColorMetrics::NearestPaletteIndex(TPacked color, TPaletteKind kind) const {
  // Without the hint palette the built-in table already holds the right colours, so the
  // entry-by-entry lookup is skipped.
  const std::array<TPacked, 16> pal = useHintPalette_ ? PaletteColors(kind) : BuiltinPalette(kind);
  switch (metric_) {
    case TColorMetric::cmRGB:
      return ScanPalette(color, pal, [&](TPacked c, int) { return RGBDistance(color, c); });
    case TColorMetric::cmYCbCr:
      return ScanPalette(color, pal, [&](TPacked c, int) { return YCbCrDistance(color, c, weights_); });
    default:
      if (IsFloatMetric(metric_)) {
        // The source is converted once and the 16 candidates come from the cache, which avoids
        // repeating the costly pow calls per entry.
        const TMetricPoint pa = MetricPointOf(metric_, color);
        return ScanPalette(color, pal,
                           [&](TPacked, int i) { return FloatMetricDistance(metric_, pa, PalettePoint(kind, i)); });
      }
      return ScanPalette(color, pal, [&](TPacked c, int) { return RedmeanDistance(color, c); });
  }
}

// Searches a caller's palette, applying the grey-avoid penalty but no hint bias, as hints belong
// to the 16 fixed indices. An empty palette returns 0, so callers must check for it before
// indexing.
int TColorMetrics::NearestInPalette(TPacked color, const TRGBArray& palette) const {
  const bool pointed = IsFloatMetric(metric_);
  const TMetricPoint pa = pointed ? MetricPointOf(metric_, color) : TMetricPoint{};
  int best = 0;
  int64_t bestD = 0;
  for (size_t i = 0; i < palette.size(); ++i) {
    const TPacked pc = PackRGB(palette[i]);
    const int64_t d =
        pointed ? PointColorDistance(color, pa, pc, MetricPointOf(metric_, pc)) : ColorDistance(color, pc);
    // Distances are never negative, so the first zero is already the first minimum and the scan
    // can stop.
    if (d == 0) return static_cast<int>(i);
    if (i == 0 || d < bestD) {
      best = static_cast<int>(i);
      bestD = d;
    }
  }
  return best;
}


// Keeps a reference to metrics, which must outlive the scanner.
TPaletteScanner::TPaletteScanner(const TColorMetrics& metrics, TPaletteKind kind)
    : metrics_(metrics), kind_(kind), greyAvoid_(metrics.GreyAvoid()) {
  const TColorMetric m = metrics.Metric();
  // These cases stay in General mode, where Nearest forwards to NearestPaletteIndex and the arrays
  // below go unused.
  if (metrics.HintBiasActive() || IsFloatMetric(m) || m == TColorMetric::cmYCbCr) return;
  mode_ = m == TColorMetric::cmRGB ? TMode::RGB : TMode::Redmean;
  const std::array<TPacked, 16> pal = metrics.UseHintPalette() ? metrics.PaletteColors(kind) : BuiltinPalette(kind);
  for (size_t k = 0; k < 16; ++k) {
    r_[k] = PackedR(pal[k]);
    g_[k] = PackedG(pal[k]);
    b_[k] = PackedB(pal[k]);
    const int32_t cb = Chroma(pal[k]);
    // Depends only on the candidate, so it can be tabulated: chroma 0 costs 20000, chroma 4 costs
    // 200 * 6 * 6 = 7200, and 10 or more costs nothing. Scan adds it only when grey avoidance is
    // on and the source chroma exceeds 18.
    penalty_[k] = cb < 10 ? 200 * (10 - cb) * (10 - cb) : 0;
  }
}

}  // namespace pixmill
