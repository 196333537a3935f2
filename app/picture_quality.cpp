#include "app/picture_quality.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace pixmill::quality {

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
  constexpr double kEps = 216.0 / 24389.0;
  constexpr double kKappa = 24389.0 / 27.0;
  return t > kEps ? std::cbrt(t) : (kKappa * t + 16.0) / 116.0;
}

// Hue angle in degrees 0..360 of (b, a'), 0 for the achromatic axis.
double HueDeg(double b, double a) {
  if (a == 0.0 && b == 0.0) return 0.0;
  double h = Deg(std::atan2(b, a));
  return h < 0 ? h + 360.0 : h;
}

}  // namespace

double SrgbToLinear(double c) {
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double LinearToSrgb(double c) {
  c = std::clamp(c, 0.0, 1.0);
  return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

namespace {

const std::array<double, 256>& LinearTable() {
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    for (int i = 0; i < 256; ++i) t[static_cast<size_t>(i)] = SrgbToLinear(i / 255.0);
    return t;
  }();
  return table;
}

template <int Stride>
TLinearImage LinearFromBytes(int32_t width, int32_t height, const uint8_t* bytes) {
  const auto& lin = LinearTable();
  TLinearImage out{width, height, {}};
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  out.Rgb.resize(n * 3);
  for (size_t i = 0; i < n; ++i)
    for (size_t c = 0; c < 3; ++c) out.Rgb[i * 3 + c] = lin[bytes[i * Stride + c]];
  return out;
}

// Weights of input pixels [first, first + weights.size()) for one output pixel along one axis.
struct TSpan {
  int32_t First = 0;
  std::vector<double> Weights;
};

std::vector<TSpan> Spans(int32_t in, int32_t out) {
  std::vector<TSpan> spans(static_cast<size_t>(out));
  const double scale = static_cast<double>(in) / out;
  for (int32_t o = 0; o < out; ++o) {
    const double lo = o * scale, hi = (o + 1) * scale;
    const auto first = static_cast<int32_t>(std::floor(lo));
    const auto last = std::min(in - 1, static_cast<int32_t>(std::ceil(hi)) - 1);
    TSpan& s = spans[static_cast<size_t>(o)];
    s.First = first;
    for (int32_t i = first; i <= last; ++i) {
      const double w = std::min<double>(hi, i + 1) - std::max<double>(lo, i);
      s.Weights.push_back(std::max(0.0, w) / scale);
    }
  }
  return spans;
}

}  // namespace

TLinearImage ToLinear(const TSourceImage& image) {
  return LinearFromBytes<4>(image.Width, image.Height, image.Rgba.data());
}

TLinearImage ToLinear(const TRgbImage& image) {
  return LinearFromBytes<3>(image.Width, image.Height, image.Rgb.data());
}

TLinearImage AreaAverage(const TLinearImage& image, int32_t width, int32_t height) {
  if (image.Width < 1 || image.Height < 1 || width < 1 || height < 1) throw PixmillError("Invalid image dimensions.");
  const std::vector<TSpan> xs = Spans(image.Width, width), ys = Spans(image.Height, height);
  // Columns first into a width x image.Height picture, then rows.
  std::vector<double> tmp(static_cast<size_t>(width) * static_cast<size_t>(image.Height) * 3, 0.0);
  for (int32_t y = 0; y < image.Height; ++y) {
    const double* row = image.Rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(image.Width) * 3;
    double* dst = tmp.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 3;
    for (int32_t x = 0; x < width; ++x) {
      const TSpan& s = xs[static_cast<size_t>(x)];
      for (size_t k = 0; k < s.Weights.size(); ++k)
        for (size_t c = 0; c < 3; ++c) dst[x * 3 + c] += s.Weights[k] * row[(static_cast<size_t>(s.First) + k) * 3 + c];
    }
  }
  TLinearImage out{width, height, std::vector<double>(static_cast<size_t>(width) * static_cast<size_t>(height) * 3)};
  for (int32_t y = 0; y < height; ++y) {
    const TSpan& s = ys[static_cast<size_t>(y)];
    double* dst = out.Rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 3;
    for (size_t k = 0; k < s.Weights.size(); ++k) {
      const double* src = tmp.data() + (static_cast<size_t>(s.First) + k) * static_cast<size_t>(width) * 3;
      for (size_t i = 0; i < static_cast<size_t>(width) * 3; ++i) dst[i] += s.Weights[k] * src[i];
    }
  }
  return out;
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
  const double g = 0.5 * (1.0 - std::sqrt(c7 / (c7 + std::pow(25.0, 7.0))));
  const double a1 = (1.0 + g) * p.A, a2 = (1.0 + g) * q.A;
  const double cp1 = std::hypot(a1, p.B), cp2 = std::hypot(a2, q.B);
  const double h1 = HueDeg(p.B, a1), h2 = HueDeg(q.B, a2);

  const double dL = q.L - p.L;
  const double dC = cp2 - cp1;
  double dh = 0.0;
  if (cp1 * cp2 != 0.0) {
    dh = h2 - h1;
    if (dh > 180.0) dh -= 360.0;
    if (dh < -180.0) dh += 360.0;
  }
  const double dH = 2.0 * std::sqrt(cp1 * cp2) * std::sin(Rad(dh / 2.0));

  const double lMean = (p.L + q.L) / 2.0;
  const double cpMean = (cp1 + cp2) / 2.0;
  double hMean = h1 + h2;
  if (cp1 * cp2 != 0.0) {
    if (std::abs(h1 - h2) <= 180.0) {
      hMean /= 2.0;
    } else {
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
  const double rt = -std::sin(Rad(2.0 * dTheta)) * rc;
  const double tl = dL / sl, tc = dC / sc, th = dH / sh;
  return std::sqrt(tl * tl + tc * tc + th * th + rt * tc * th);
}

double MeanCiede2000(const TLinearImage& x, const TLinearImage& y) {
  if (x.Width != y.Width || x.Height != y.Height || x.Width < 1 || x.Height < 1)
    throw PixmillError("Invalid image dimensions.");
  const size_t n = static_cast<size_t>(x.Width) * static_cast<size_t>(x.Height);
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const TLab a = LinearRgbToLab(x.Rgb[i * 3], x.Rgb[i * 3 + 1], x.Rgb[i * 3 + 2]);
    const TLab b = LinearRgbToLab(y.Rgb[i * 3], y.Rgb[i * 3 + 1], y.Rgb[i * 3 + 2]);
    sum += Ciede2000(a, b);
  }
  return sum / static_cast<double>(n);
}

std::vector<double> Luma255(const TLinearImage& image) {
  const size_t n = static_cast<size_t>(image.Width) * static_cast<size_t>(image.Height);
  std::vector<double> y(n);
  for (size_t i = 0; i < n; ++i) {
    y[i] = 255.0 * (0.299 * LinearToSrgb(image.Rgb[i * 3]) + 0.587 * LinearToSrgb(image.Rgb[i * 3 + 1]) +
                    0.114 * LinearToSrgb(image.Rgb[i * 3 + 2]));
  }
  return y;
}

double SsimLuma(const std::vector<double>& x, const std::vector<double>& y, int32_t width, int32_t height) {
  if (width < kSsimWindow || height < kSsimWindow || x.size() != y.size() ||
      x.size() != static_cast<size_t>(width) * static_cast<size_t>(height))
    throw PixmillError("Invalid image dimensions.");
  constexpr double kC1 = (0.01 * 255.0) * (0.01 * 255.0);
  constexpr double kC2 = (0.03 * 255.0) * (0.03 * 255.0);
  constexpr double kN = kSsimWindow * kSsimWindow;
  double total = 0.0;
  int64_t count = 0;
  for (int32_t top = 0; top + kSsimWindow <= height; ++top) {
    for (int32_t left = 0; left + kSsimWindow <= width; ++left) {
      double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
      for (int32_t j = 0; j < kSsimWindow; ++j) {
        const size_t row = static_cast<size_t>(top + j) * static_cast<size_t>(width);
        for (int32_t i = 0; i < kSsimWindow; ++i) {
          const double a = x[row + static_cast<size_t>(left + i)], b = y[row + static_cast<size_t>(left + i)];
          sx += a, sy += b, sxx += a * a, syy += b * b, sxy += a * b;
        }
      }
      const double mx = sx / kN, my = sy / kN;
      const double vx = std::max(0.0, sxx / kN - mx * mx), vy = std::max(0.0, syy / kN - my * my);
      const double cxy = sxy / kN - mx * my;
      total += ((2 * mx * my + kC1) * (2 * cxy + kC2)) / ((mx * mx + my * my + kC1) * (vx + vy + kC2));
      ++count;
    }
  }
  return total / static_cast<double>(count);
}

TQualityScore ScorePictures(const TLinearImage& source, const TLinearImage& rendering, int32_t rows) {
  if (rows * 2 < kSsimWindow) throw PixmillError("Invalid image dimensions.");
  TQualityScore score;
  score.Rows = rows;
  score.MeanDeltaE = MeanCiede2000(AreaAverage(source, kCellCols, rows), AreaAverage(rendering, kCellCols, rows));
  const TLinearImage s2 = AreaAverage(source, kCellCols * 2, rows * 2);
  const TLinearImage r2 = AreaAverage(rendering, kCellCols * 2, rows * 2);
  score.Ssim = SsimLuma(Luma255(s2), Luma255(r2), s2.Width, s2.Height);
  return score;
}

TQualityScore ScoreCells(const TSourceImage& source, const TCellArray& cells, const TPreviewColors& colors) {
  const TRgbImage drawn = RenderPreviewImage(cells, colors);
  return ScorePictures(ToLinear(source), ToLinear(drawn), static_cast<int32_t>(cells.size() / kCellCols));
}

}  // namespace pixmill::quality
