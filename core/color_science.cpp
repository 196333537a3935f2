/*
 * Turns sRGB values into CIELAB and measures how far apart two Lab colours are. A colour goes from
 * encoded to linear light, by SrgbToLinear or the byte table, then through LinearRgbToLab, and two
 * such results go to Ciede2000 or FastCiede2000. The matrix expects linear light, so encoded
 * values give a wrong Lab without any error. The two difference functions hold the same formula,
 * and the fast one hands opposite hues to the full one, so a change to one must be matched in the
 * other.
 */
#include "core/color_science.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pixmill {

namespace {

constexpr double kPi = std::numbers::pi;

double Deg(double rad) {
  return rad * 180.0 / kPi;
}
double Rad(double deg) {
  return deg * kPi / 180.0;
}

// Lab f(t) with the CIE constants.
double LabF(double t) {
  // The two branches meet here: kKappa * kEps is 8, and (8 + 16) / 116 = 6/29, the cube root of
  // kEps.
  constexpr double kEps = 216.0 / 24389.0;
  constexpr double kKappa = 24389.0 / 27.0;
  return t > kEps ? std::cbrt(t) : (kKappa * t + 16.0) / 116.0;
}

// Hue angle in degrees 0..360 of (b, a'), 0 for the achromatic axis.
double HueDeg(double b, double a) {
  if (a == 0.0 && b == 0.0) return 0.0;
  double h = Deg(std::atan2(b, a));
  // atan2 gives -180..180, so -90 becomes 270.
  return h < 0 ? h + 360.0 : h;
}

}  // namespace

double SrgbToLinear(double c) {
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double LinearToSrgb(double c) {
  // Out-of-range light is cut to 0..1 first, so this undoes SrgbToLinear just within that range.
  c = std::clamp(c, 0.0, 1.0);
  return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

const std::array<double, 256>& SrgbByteToLinear() {
  // Built once, on the first call; the returned reference stays valid until the program ends.
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    for (int i = 0; i < 256; ++i) t[static_cast<size_t>(i)] = SrgbToLinear(i / 255.0);
    return t;
  }();
  return table;
}

TLab LinearRgbToLab(double r, double g, double b) {
  // sRGB primaries, D65 white (IEC 61966-2-1 matrix); white point from the same matrix so that white maps to
  // a = b = 0 exactly.
  const double x = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
  const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
  const double z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
  constexpr double kXn = 0.4124564 + 0.3575761 + 0.1804375;
  constexpr double kYn = 0.2126729 + 0.7151522 + 0.0721750;
  constexpr double kZn = 0.0193339 + 0.1191920 + 0.9503041;
  const double fx = LabF(x / kXn), fy = LabF(y / kYn), fz = LabF(z / kZn);
  return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

double Ciede2000(const TLab& p, const TLab& q) {
  const double c1 = std::hypot(p.A, p.B), c2 = std::hypot(q.A, q.B);
  const double cMean = (c1 + c2) / 2.0;
  const double c7 = std::pow(cMean, 7.0);
  // G is 0.5 at the grey axis and nears 0 for strong colours. It stretches a but not b, so chroma
  // and hue have to be worked out again from a1 and a2.
  const double g = 0.5 * (1.0 - std::sqrt(c7 / (c7 + std::pow(25.0, 7.0))));
  const double a1 = (1.0 + g) * p.A, a2 = (1.0 + g) * q.A;
  const double cp1 = std::hypot(a1, p.B), cp2 = std::hypot(a2, q.B);
  const double h1 = HueDeg(p.B, a1), h2 = HueDeg(q.B, a2);

  const double dL = q.L - p.L;
  const double dC = cp2 - cp1;
  double dh = 0.0;
  if (cp1 * cp2 != 0.0) {
    dh = h2 - h1;
    // Takes the shorter way round: hues 350 and 10 give -340, which becomes 20.
    if (dh > 180.0) dh -= 360.0;
    if (dh < -180.0) dh += 360.0;
  }
  const double dH = 2.0 * std::sqrt(cp1 * cp2) * std::sin(Rad(dh / 2.0));

  const double lMean = (p.L + q.L) / 2.0;
  const double cpMean = (cp1 + cp2) / 2.0;
  // An achromatic colour has hue 0 from HueDeg, so the plain sum is already the other colour's hue
  // and must not be halved.
  double hMean = h1 + h2;
  if (cp1 * cp2 != 0.0) {
    if (std::abs(h1 - h2) <= 180.0) {
      hMean /= 2.0;
    } else {
      // The midpoint of the shorter arc: 200 and 10 give (210 + 360) / 2 = 285, while 350 and 30
      // give (380 - 360) / 2 = 10.
      hMean = (h1 + h2 < 360.0) ? (h1 + h2 + 360.0) / 2.0 : (h1 + h2 - 360.0) / 2.0;
    }
  }
  const double t = 1.0 - 0.17 * std::cos(Rad(hMean - 30.0)) + 0.24 * std::cos(Rad(2.0 * hMean)) +
                   0.32 * std::cos(Rad(3.0 * hMean + 6.0)) - 0.20 * std::cos(Rad(4.0 * hMean - 63.0));
  const double dTheta = 30.0 * std::exp(-std::pow((hMean - 275.0) / 25.0, 2.0));
  const double cp7 = std::pow(cpMean, 7.0);
  const double rc = 2.0 * std::sqrt(cp7 / (cp7 + std::pow(25.0, 7.0)));
  const double l50 = (lMean - 50.0) * (lMean - 50.0);
  const double sl = 1.0 + 0.015 * l50 / std::sqrt(20.0 + l50);
  const double sc = 1.0 + 0.045 * cpMean;
  const double sh = 1.0 + 0.015 * cpMean * t;
  // Zero or negative, so chroma and hue differences of the same sign shorten the distance. Its
  // size stays below 2, which keeps the sum under the final root from going negative.
  const double rt = -std::sin(Rad(2.0 * dTheta)) * rc;
  const double tl = dL / sl, tc = dC / sc, th = dH / sh;
  return std::sqrt(tl * tl + tc * tc + th * th + rt * tc * th);
}

// Opposite hues, where the mean hue depends on the order of the angles, go to the full formula.
double FastCiede2000(const TLab& p, const TLab& q) {
  constexpr double k25p7 = 6103515625.0;  // 25^7
  auto pow7 = [](double x) {
    const double x2 = x * x, x3 = x2 * x;
    return x3 * x3 * x;
  };
  const double cMean = (std::sqrt(p.A * p.A + p.B * p.B) + std::sqrt(q.A * q.A + q.B * q.B)) / 2.0;
  const double c7 = pow7(cMean);
  const double g = 0.5 * (1.0 - std::sqrt(c7 / (c7 + k25p7)));
  const double a1 = (1.0 + g) * p.A, a2 = (1.0 + g) * q.A;
  const double cp1 = std::sqrt(a1 * a1 + p.B * p.B), cp2 = std::sqrt(a2 * a2 + q.B * q.B);
  double dH = 0, ch = 1, sh = 0;  // the hue difference term, cos and sin of the mean hue
  if (cp1 * cp2 != 0.0) {
    const double dot = a1 * a2 + p.B * q.B, cross = a1 * q.B - p.B * a2;
    // (mx, my) is the sum of the two unit hue vectors: length 2 for equal hues, near 0 for
    // opposite ones, where rounding would decide its direction.
    const double mx = a1 / cp1 + a2 / cp2, my = p.B / cp1 + q.B / cp2, m = std::sqrt(mx * mx + my * my);
    if (m < 1e-6) return Ciede2000(p, q);
    // 2 (C1 C2 - dot) = 2 cross^2 / (C1 C2 + dot): the second form has no cancellation for near hues (and
    // gives 0 for equal ones), the first none for far ones.
    dH = dot >= 0 ? std::abs(cross) * std::sqrt(2.0 / (cp1 * cp2 + dot))
                  : std::sqrt(std::max(0.0, 2.0 * (cp1 * cp2 - dot)));
    // The root loses the sign, which matters in the rt * tc * th term.
    if (cross < 0) dH = -dH;
    ch = mx / m, sh = my / m;
  } else if (cp1 + cp2 != 0.0) {  // one achromatic: the other's hue
    const double c = cp1 + cp2;
    ch = (a1 + a2) / c, sh = (p.B + q.B) / c;
  }
  constexpr double kDeg = 3.14159265358979323846 / 180.0;
  const double c2 = ch * ch - sh * sh, s2 = 2 * ch * sh;
  const double c3 = c2 * ch - s2 * sh, s3 = s2 * ch + c2 * sh;
  const double c4 = c2 * c2 - s2 * s2, s4 = 2 * s2 * c2;
  const double t = 1.0 - 0.17 * (ch * std::cos(30 * kDeg) + sh * std::sin(30 * kDeg)) + 0.24 * c2 +
                   0.32 * (c3 * std::cos(6 * kDeg) - s3 * std::sin(6 * kDeg)) -
                   0.20 * (c4 * std::cos(63 * kDeg) + s4 * std::sin(63 * kDeg));
  double hMean = std::atan2(sh, ch) / kDeg;
  // The distance from 275 is not wrapped, so hue 275, which atan2 gives as -85, has to be brought
  // back to 0..360.
  if (hMean < 0) hMean += 360.0;
  const double dTheta = 30.0 * std::exp(-((hMean - 275.0) / 25.0) * ((hMean - 275.0) / 25.0));
  const double cpMean = (cp1 + cp2) / 2.0;
  const double cp7 = pow7(cpMean);
  const double rc = 2.0 * std::sqrt(cp7 / (cp7 + k25p7));
  const double lMean = (p.L + q.L) / 2.0, l50 = (lMean - 50.0) * (lMean - 50.0);
  const double sl = 1.0 + 0.015 * l50 / std::sqrt(20.0 + l50), sc = 1.0 + 0.045 * cpMean;
  const double shh = 1.0 + 0.015 * cpMean * t;
  const double rt = -std::sin(2.0 * dTheta * kDeg) * rc;
  const double tl = (q.L - p.L) / sl, tc = (cp2 - cp1) / sc, th = dH / shh;
  return std::sqrt(tl * tl + tc * tc + th * th + rt * tc * th);
}

}  // namespace pixmill
