#include "core/lab2000_nearest.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace pixmill {

namespace {

constexpr double kDeg = std::numbers::pi / 180.0;
constexpr double k25p7 = 6103515625.0;  // 25^7
// The hue weighting T of SH lies within [0.3620, 1.5725] over all hues.
constexpr double kTMin = 0.36, kTMax = 1.58;
// sin 60 degrees rounded up: the rotation term is at most RC sin 60.
constexpr double kSin60Up = 0.8660254038;
// Relative slack for the difference between these bounds' arithmetic and the formula's own.
constexpr double kRel = 1e-9;

// cos and sin of the angles the hue weighting T and the rotation term are taken at.
const double kCos30 = std::cos(30.0 * kDeg), kSin30 = std::sin(30.0 * kDeg);
const double kCos6 = std::cos(6.0 * kDeg), kSin6 = std::sin(6.0 * kDeg);
const double kCos63 = std::cos(63.0 * kDeg), kSin63 = std::sin(63.0 * kDeg);
const double kCos275 = std::cos(275.0 * kDeg), kSin275 = std::sin(275.0 * kDeg);
const double kCos100 = std::cos(100.0 * kDeg);

// x^7 by products: close to pow(x, 7) but not always the same double, so for bounds only.
inline double Pow7(double x) {
  const double x2 = x * x;
  return x2 * x2 * x2 * x;
}

// The rotation angle delta-theta of the formula at a mean hue of `hdeg` degrees.
inline double DeltaTheta(double hdeg) {
  const double ex = (hdeg - 275.0) / 25.0;
  return 30.0 * kDeg * std::exp(-(ex * ex));
}

// Bounds of the rotation term RT = -sin(2 delta-theta) RC for the mean hue (x, y) (a unit vector).
// Delta-theta falls off with the distance of the mean hue from 275 degrees, measured without
// wrapping round; the distance round the circle is never larger, so 100 degrees or more round the
// circle leave it below 30 exp(-16) degrees. Nearer (`nearBlue`), the mean hue's angle is worked
// out; at 0 or 360 degrees the formula may stand on either side, so both are allowed.
bool NearBlue(double x, double y) {
  return x * kCos275 + y * kSin275 >= kCos100 - 1e-9;
}
void RotationRange(double x, double y, bool nearBlue, double rc, double& rtLo, double& rtHi) {
  // sin(2 delta-theta) at the largest delta-theta 100 degrees away, and at 0 or 360 degrees.
  static const double kFar = std::sin(2.0 * DeltaTheta(175.0) * (1.0 + 1e-6));
  static const double kWrap = std::sin(2.0 * DeltaTheta(360.0) * (1.0 + 1e-6));
  double sLo = 0.0, sHi = kFar;
  if (nearBlue) {
    double hdeg = std::atan2(y, x) / kDeg;
    if (hdeg < 0.0) hdeg += 360.0;
    if (hdeg < 1e-6 || hdeg > 360.0 - 1e-6) {
      sHi = kWrap;
    } else {
      // sin moves no faster than its argument.
      const double d = DeltaTheta(hdeg);
      const double sd = std::sin(2.0 * d), slack = 2.0 * (d * kRel + 1e-12) + 1e-15;
      sLo = std::max(0.0, sd - slack);
      sHi = sd + slack;
    }
  }
  rtLo = -sHi * rc * (1.0 + kRel) - 1e-15;
  rtHi = -sLo * rc * (1.0 - kRel) + 1e-15;
}

// [lo, hi] of r * w for r in [rLo, rHi].
inline void ScaleRange(double rLo, double rHi, double w, double& lo, double& hi) {
  lo = std::min(rLo * w, rHi * w);
  hi = std::max(rLo * w, rHi * w);
}

// Whether hue (a', b) = ((1 + G) a, b) lies between 15 and 175 degrees, more than 100 degrees
// round the circle from 275, for every G in [0, 0.5] (the test is linear in 1 + G, so its ends
// settle it). Two such hues have their mean hue (the bisector of the shorter arc) there too.
// Chroma C > 1e-9 keeps the formula's hue cut-off away.
bool FarFromBlue(double a, double b, double chroma) {
  static const double kC15 = std::cos(15.0 * kDeg), kS15 = std::sin(15.0 * kDeg);
  static const double kC175 = std::cos(175.0 * kDeg), kS175 = std::sin(175.0 * kDeg);
  if (!(chroma > 1e-9)) return false;
  const double m = 1e-9 * chroma;
  return kC15 * b - kS15 * a > m && kC15 * b - kS15 * 1.5 * a > m && a * kS175 - b * kC175 > m &&
         1.5 * a * kS175 - b * kC175 > m;
}

// floor and ceil of a double well inside the int64_t range.
inline int64_t FloorInt(double v) {
  const int64_t t = static_cast<int64_t>(v);
  return static_cast<double>(t) > v ? t - 1 : t;
}
inline int64_t CeilInt(double v) {
  const int64_t t = static_cast<int64_t>(v);
  return static_cast<double>(t) < v ? t + 1 : t;
}

// The range of 100000 (tl^2 + tc^2 + th^2 + cross) from the bounds of its parts, widened by the
// slack of the two computations.
TLab2000Range Finish(double tl2, double tc, double th2Lo, double th2Hi, double crossLo, double crossHi) {
  const double base = tl2 + tc * tc;
  const double slack = 100000.0 * kRel * (base + th2Hi + std::fabs(crossLo) + std::fabs(crossHi)) + 1.0;
  TLab2000Range r;
  r.Lo = FloorInt(100000.0 * (base + th2Lo + crossLo) - slack) - 1;
  r.Hi = CeilInt(100000.0 * (base + th2Hi + crossHi) + slack) + 1;
  return r;
}

// For every entry: tl^2 as the formula works it out, and 100000 (tl^2 + (da^2 + db^2) / s^2) with
// s = 1 + 0.0225 (C1 + C2), a rough estimate of the distance. Two entries at a time in the same
// steps as one at a time (each step rounds alone), so the values are the same.
void LightParts(const TMetricPoint& pc, const std::array<TMetricPoint, 16>& points, std::array<double, 16>& tl2,
                std::array<double, 16>& est) {
  const __m128d l1 = _mm_set1_pd(pc.v0), a1 = _mm_set1_pd(pc.v1), b1 = _mm_set1_pd(pc.v2), c1 = _mm_set1_pd(pc.v3);
  const __m128d one = _mm_set1_pd(1.0);
  for (size_t i = 0; i < 16; i += 2) {
    const TMetricPoint &q0 = points[i], &q1 = points[i + 1];
    const __m128d l2 = _mm_set_pd(q1.v0, q0.v0), a2 = _mm_set_pd(q1.v1, q0.v1);
    const __m128d b2 = _mm_set_pd(q1.v2, q0.v2), c2 = _mm_set_pd(q1.v3, q0.v3);
    const __m128d lbar = _mm_div_pd(_mm_add_pd(l1, l2), _mm_set1_pd(2.0));
    const __m128d d50 = _mm_sub_pd(lbar, _mm_set1_pd(50.0));
    const __m128d lb50 = _mm_mul_pd(d50, d50);
    const __m128d sl = _mm_add_pd(one, _mm_div_pd(_mm_mul_pd(_mm_set1_pd(0.015), lb50),
                                                  _mm_sqrt_pd(_mm_add_pd(_mm_set1_pd(20.0), lb50))));
    const __m128d tl = _mm_div_pd(_mm_sub_pd(l2, l1), sl);
    const __m128d t2 = _mm_mul_pd(tl, tl);
    const __m128d da = _mm_sub_pd(a2, a1), db = _mm_sub_pd(b2, b1);
    const __m128d s = _mm_add_pd(one, _mm_mul_pd(_mm_set1_pd(0.0225), _mm_add_pd(c1, c2)));
    const __m128d ab = _mm_add_pd(_mm_mul_pd(da, da), _mm_mul_pd(db, db));
    const __m128d e = _mm_mul_pd(_mm_set1_pd(100000.0), _mm_add_pd(t2, _mm_div_pd(ab, _mm_mul_pd(s, s))));
    _mm_storeu_pd(&tl2[i], t2);
    _mm_storeu_pd(&est[i], e);
  }
}

}  // namespace

// The formula's squared difference is tl^2 + tc^2 + th^2 + RT tc th. Of its hue parts: with both
// chromas C' clear of the formula's own cut-offs, the mean hue is the direction of the sum of the
// two unit hue vectors (the bisector of the shorter arc, which is what the formula's case split
// picks) and 2 sqrt(C'1 C'2) sin(dh'/2) is sqrt(C'1 C'2) times the chord between them, signed as
// sin(h'2 - h'1). With C'1 C'2 below the cut-off both hue parts are zero. Anywhere else (near the
// cut-offs, or hues almost opposite, where the formula's case split may go either way) only
// |dH'| <= 2 sqrt(C'1 C'2), T >= kTMin and |RT| <= RC sin 60 are used.
namespace {

// Lab2000Range with `far` = FarFromBlue of both colours given (read only with a cutoff).
TLab2000Range RangeOf(const TMetricPoint& p, const TMetricPoint& q, double tl2, int64_t cutoff, bool far) {
  const double cbar = (p.v3 + q.v3) / 2.0;
  const double cbar7 = Pow7(cbar);
  const double g = 0.5 * (1.0 - std::sqrt(cbar7 / (cbar7 + k25p7)));
  const double a1 = (1.0 + g) * p.v1, a2 = (1.0 + g) * q.v1;
  const double c1 = std::sqrt(a1 * a1 + p.v2 * p.v2), c2 = std::sqrt(a2 * a2 + q.v2 * q.v2);
  const double cc = c1 * c2;
  const double cbarp = (c1 + c2) / 2.0;
  const double tc = (c2 - c1) / (1.0 + 0.045 * cbarp);
  const double cbarp7 = Pow7(cbarp);
  const double rc = 2.0 * std::sqrt(cbarp7 / (cbarp7 + k25p7));
  if (cutoff < std::numeric_limits<int64_t>::max()) {
    // Without the hue angles: dH'^2 is the squared difference of (a', b) less dC'^2, SH is at
    // most 1 + 0.015 C' kTMax, and the cross term takes at most |RT| / 2 of the two squares.
    const double da = a2 - a1, db = q.v2 - p.v2, dc = c2 - c1;
    const double dh2 = da * da + db * db - dc * dc - 1e-12 * (a1 * a1 + a2 * a2 + p.v2 * p.v2 + q.v2 * q.v2 + 1.0);
    const double shMax = 1.0 + 0.015 * cbarp * kTMax;
    // Away from blue on both sides |RT| is next to nothing (see RotationRange).
    const double keep = far ? 1.0 - 1e-6 : std::max(0.0, 1.0 - rc * kSin60Up / 2.0 - 1e-6);
    const double v = tl2 + keep * (tc * tc + std::max(0.0, dh2) / (shMax * shMax));
    const int64_t lb = FloorInt(100000.0 * v * (1.0 - 1e-6)) - 2;
    if (lb > cutoff) return TLab2000Range{lb, std::numeric_limits<int64_t>::max()};
  }
  double th2Lo = 0.0, th2Hi = 0.0, crossLo = 0.0, crossHi = 0.0;
  bool known = cc < 1e-13;  // no hue parts at all
  if (!known && cc > 1e-11 && c1 > 1e-9 && c2 > 1e-9) {
    const double r1 = 1.0 / c1, r2 = 1.0 / c2;
    const double u1x = a1 * r1, u1y = p.v2 * r1, u2x = a2 * r2, u2y = q.v2 * r2;
    const double vx = u1x + u2x, vy = u1y + u2y;
    const double vn2 = vx * vx + vy * vy;
    if (vn2 > 1e-8) {
      known = true;
      const double rn = 1.0 / std::sqrt(vn2);
      const double x = vx * rn, y = vy * rn;
      const double cos2 = x * x - y * y, sin2 = 2.0 * x * y;
      const double cos3 = cos2 * x - sin2 * y, sin3 = sin2 * x + cos2 * y;
      const double cos4 = cos2 * cos2 - sin2 * sin2, sin4 = 2.0 * sin2 * cos2;
      const double t = 1.0 - 0.17 * (x * kCos30 + y * kSin30) + 0.24 * cos2 + 0.32 * (cos3 * kCos6 - sin3 * kSin6) -
                       0.20 * (cos4 * kCos63 + sin4 * kSin63);
      const double sh = 1.0 + 0.015 * cbarp * t;
      const double dx = u2x - u1x, dy = u2y - u1y;
      const double th = std::sqrt(cc * (dx * dx + dy * dy)) / sh;
      th2Lo = th2Hi = th * th;
      const double s = u1x * u2y - u1y * u2x;  // sin(h'2 - h'1)
      const double w = tc * th;
      auto cross = [&](double rtLo, double rtHi) {
        if (s > 1e-10) {
          ScaleRange(rtLo, rtHi, w, crossLo, crossHi);
        } else if (s < -1e-10) {
          ScaleRange(rtLo, rtHi, -w, crossLo, crossHi);
        } else {
          crossHi = std::max(std::fabs(rtLo), std::fabs(rtHi)) * std::fabs(w);
          crossLo = -crossHi;
        }
      };
      const bool blue = NearBlue(x, y);
      if (blue && cutoff < std::numeric_limits<int64_t>::max()) {
        // Near blue, |RT| <= RC first: the angle is worked out only if that does not settle it.
        cross(-rc * (1.0 + kRel) - 1e-15, 1e-15);
        const TLab2000Range coarse = Finish(tl2, tc, th2Lo, th2Hi, crossLo, crossHi);
        if (coarse.Lo > cutoff) return TLab2000Range{coarse.Lo, std::numeric_limits<int64_t>::max()};
      }
      double rtLo = 0.0, rtHi = 0.0;
      RotationRange(x, y, blue, rc, rtLo, rtHi);
      cross(rtLo, rtHi);
    }
  }
  if (!known) {
    const double thMax = 2.0 * std::sqrt(cc) * (1.0 + kRel) / (1.0 + 0.015 * cbarp * kTMin);
    th2Hi = thMax * thMax;
    crossHi = rc * kSin60Up * (1.0 + kRel) * std::fabs(tc) * thMax;
    crossLo = -crossHi;
  }
  return Finish(tl2, tc, th2Lo, th2Hi, crossLo, crossHi);
}

}  // namespace

TLab2000Range Lab2000Range(const TMetricPoint& p, const TMetricPoint& q, double tl2, int64_t cutoff) {
  const bool far = cutoff < std::numeric_limits<int64_t>::max() && FarFromBlue(p.v1, p.v2, p.v3) &&
                   FarFromBlue(q.v1, q.v2, q.v3);
  return RangeOf(p, q, tl2, cutoff, far);
}

bool Lab2000FarFromBlue(const TMetricPoint& p) {
  return FarFromBlue(p.v1, p.v2, p.v3);
}

namespace {

// Bounds of SC and of the rotation term's weight by the mean chroma C-bar = (C1 + C2) / 2, in
// bands of width 2 (band k holds [2k, 2k + 2)). G falls as C-bar grows, so C-bar' <= (1 + G) C-bar
// is at most (2k + 2)(1 + G(2k)); SC and RC grow with C-bar'. Past the last band only G <= 0.5
// and RC <= 2 are used.
struct TChromaBands {
  static constexpr int kCount = 80;
  std::array<double, kCount> ScMax{}, Keep{};
};

const TChromaBands& ChromaBands() {
  static const TChromaBands bands = [] {
    TChromaBands b;
    for (int k = 0; k < TChromaBands::kCount; ++k) {
      const double lo = 2.0 * k, hi = lo + 2.0;
      const double g = 0.5 * (1.0 - std::sqrt(std::pow(lo, 7.0) / (std::pow(lo, 7.0) + k25p7)));
      const double cbarp = hi * (1.0 + g) * (1.0 + 1e-6);
      const double rc = 2.0 * std::sqrt(std::pow(cbarp, 7.0) / (std::pow(cbarp, 7.0) + k25p7)) * (1.0 + 1e-6);
      b.ScMax[static_cast<size_t>(k)] = 1.0 + 0.045 * cbarp;
      b.Keep[static_cast<size_t>(k)] = std::max(0.0, 1.0 - rc * kSin60Up / 2.0 - 1e-6);
    }
    return b;
  }();
  return bands;
}

// SH stays below SC (T < 3). The chroma and hue parts add up to the squared distance of (a', b),
// less 4 C'1 C'2 when the formula drops the hue part (C'1 C'2 below its cut-off, 1e-12), and a'
// only grows a. The rotation term is at most RC sin 60 degrees times tc th, which is at most half
// the sum of their squares (and next to nothing when both hues stay clear of blue).
inline int64_t QuickLow(const TChromaBands& bands, const TMetricPoint& p, const TMetricPoint& q, double tl2,
                        bool far) {
  const double da = q.v1 - p.v1, db = q.v2 - p.v2;
  const double e = da * da + db * db - 1e-11 * (p.v1 * p.v1 + q.v1 * q.v1 + p.v2 * p.v2 + q.v2 * q.v2 + 1.0);
  const double cbar = (p.v3 + q.v3) / 2.0;
  double sc = 1.0 + 0.0675 * cbar * (1.0 + 1e-6), keep = 1.0 - kSin60Up - 1e-6;
  if (cbar >= 0.0 && cbar < 2.0 * TChromaBands::kCount) {
    const size_t k = static_cast<size_t>(cbar * 0.5);
    sc = bands.ScMax[k];
    keep = bands.Keep[k];
  }
  if (far) keep = 1.0 - 1e-6;
  const double v = tl2 + keep * std::max(0.0, e) / (sc * sc);
  return FloorInt(100000.0 * v * (1.0 - 1e-6)) - 2;
}

}  // namespace

int64_t Lab2000QuickLow(const TMetricPoint& p, const TMetricPoint& q, double tl2, bool far) {
  return QuickLow(ChromaBands(), p, q, tl2, far);
}

TLab2000Palette MakeLab2000Palette(const std::array<TPacked, 16>& palette, const std::array<TMetricPoint, 16>& points) {
  TLab2000Palette p;
  p.Points = points;
  for (size_t i = 0; i < 16; ++i) {
    const int64_t cb = Chroma(palette[i]);
    p.GreyPenalty[i] = cb < 10 ? 200 * (10 - cb) * (10 - cb) : 0;
    if (FarFromBlue(points[i].v1, points[i].v2, points[i].v3)) p.FarMask |= 1u << i;
  }
  return p;
}

int NearestLab2000(TPacked c, const TMetricPoint& pc, const std::array<TPacked, 16>& palette,
                   const std::array<TMetricPoint, 16>& points, bool greyAvoid) {
  return NearestLab2000(c, pc, MakeLab2000Palette(palette, points), greyAvoid);
}

// Three steps, each dearer than the one before: for every entry a bound from the lightness
// difference alone (the other parts of the squared difference add up to no less than zero, as
// |RT| <= 2) and a rough estimate; the ranges of Lab2000Range, the entry with the least estimate
// first, for the entries that may still beat the smallest upper end met (and still may by
// Lab2000QuickLow); the full formula only when more than one entry is left with a chance.
int NearestLab2000(TPacked c, const TMetricPoint& pc, const TLab2000Palette& palette, bool greyAvoid) {
  const std::array<TMetricPoint, 16>& points = palette.Points;
  const bool grey = greyAvoid && Chroma(c) > 18;
  const uint32_t farMask = FarFromBlue(pc.v1, pc.v2, pc.v3) ? palette.FarMask : 0u;
  const TChromaBands& bands = ChromaBands();
  std::array<int64_t, 16> lb, lo;
  static constexpr std::array<int64_t, 16> kNoPenalty{};
  const std::array<int64_t, 16>& penalty = grey ? palette.GreyPenalty : kNoPenalty;
  std::array<double, 16> tl2, est;
  LightParts(pc, points, tl2, est);
  double guessEst = 0.0;
  size_t guess = 0;
  for (size_t i = 0; i < 16; ++i) {
    // 100000 tl^2 is not negative: the conversion rounds it down.
    lb[i] = static_cast<int64_t>(100000.0 * tl2[i] * (1.0 - 1e-9)) - 2 + penalty[i];
    const double e = est[i] + static_cast<double>(penalty[i]);
    if (i == 0 || e < guessEst) {
      guessEst = e;
      guess = i;
    }
  }
  int64_t bestHi = std::numeric_limits<int64_t>::max();
  uint32_t ranged = 0;
  auto range = [&](size_t i) {
    const int64_t cut = bestHi == std::numeric_limits<int64_t>::max() ? bestHi : bestHi - penalty[i];
    const TLab2000Range r = RangeOf(pc, points[i], tl2[i], cut, ((farMask >> i) & 1u) != 0);
    lo[i] = std::max(lb[i], r.Lo + penalty[i]);
    if (r.Hi != std::numeric_limits<int64_t>::max()) bestHi = std::min(bestHi, r.Hi + penalty[i]);
    ranged |= 1u << i;
  };
  range(guess);
  for (size_t i = 0; i < 16; ++i) {
    if (i == guess || lb[i] > bestHi) continue;
    lb[i] = std::max(lb[i], QuickLow(bands, pc, points[i], tl2[i], ((farMask >> i) & 1u) != 0) + penalty[i]);
    if (lb[i] <= bestHi) range(i);
  }
  int left = 0, only = -1;
  for (size_t i = 0; i < 16; ++i)
    if (((ranged >> i) & 1u) != 0 && lo[i] <= bestHi) {
      ++left;
      only = static_cast<int>(i);
    }
  if (left == 1) return only;
  // In index order, so that the first of equal distances wins.
  int64_t best = 0;
  int bestIdx = -1;
  for (size_t i = 0; i < 16; ++i) {
    if (((ranged >> i) & 1u) == 0 || lo[i] > bestHi || (bestIdx >= 0 && lo[i] > best)) continue;
    const int64_t d = FloatMetricDistance(TColorMetric::cmLab2000, pc, points[i]) + penalty[i];
    if (bestIdx < 0 || d < best) {
      best = d;
      bestIdx = static_cast<int>(i);
    }
  }
  return bestIdx;
}

}  // namespace pixmill
