/*
 * Measures how close a rendering comes to its source picture. Both are converted to linear light
 * and area-averaged to shared sizes: one pixel per character cell for the mean CIEDE2000 colour
 * difference, then two pixels per cell each way and a finer size for SSIM on luma. The source side
 * can be prepared once as a TScoreReference and compared with many renderings of the same row
 * count. The ScoreCells overloads draw the cells first and then take the same path. Sizes that do
 * not fit raise PixmillError.
 */
#include "app/picture_quality.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace pixmill::quality {

namespace {

// Stride is the number of bytes per pixel, of which the first three are read. The buffer must hold
// width * height * Stride bytes; its length is not checked here.
template <int Stride>
TLinearImage LinearFromBytes(int32_t width, int32_t height, const uint8_t* bytes) {
  const auto& lin = SrgbByteToLinear();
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

// Gives each output pixel the input range it covers, with partly covered pixels weighted by their
// share. From 5 to 2 pixels the scale is 2.5: output 0 covers 0 to 2.5 and takes pixels 0, 1, 2
// with weights 0.4, 0.4, 0.2; output 1 starts at pixel 2 with 0.2, 0.4, 0.4. It also works for
// enlarging, where a range may lie within one input pixel. `out` must not be 0.
std::vector<TSpan> Spans(int32_t in, int32_t out) {
  std::vector<TSpan> spans(static_cast<size_t>(out));
  const double scale = static_cast<double>(in) / out;
  for (int32_t o = 0; o < out; ++o) {
    const double lo = o * scale, hi = (o + 1) * scale;
    const auto first = static_cast<int32_t>(std::floor(lo));
    // The -1 leaves out a pixel that merely starts where the range ends, and std::min keeps a
    // rounded-up `hi` from reaching past the last input pixel.
    const auto last = std::min(in - 1, static_cast<int32_t>(std::ceil(hi)) - 1);
    TSpan& s = spans[static_cast<size_t>(o)];
    s.First = first;
    for (int32_t i = first; i <= last; ++i) {
      const double w = std::min<double>(hi, i + 1) - std::max<double>(lo, i);
      // Dividing by the scale makes the weights of a span add up to 1, apart from rounding, so a
      // flat area keeps its value. The 0.0 guards against a tiny negative overlap from rounding.
      s.Weights.push_back(std::max(0.0, w) / scale);
    }
  }
  return spans;
}

}  // namespace

TLinearImage ToLinear(const TSourceImage& image) {
  // The fourth byte of each pixel is skipped, so transparency has no influence and the stored
  // colour counts in full.
  return LinearFromBytes<4>(image.Width, image.Height, image.Rgba.data());
}

TLinearImage ToLinear(const TRgbImage& image) {
  return LinearFromBytes<3>(image.Width, image.Height, image.Rgb.data());
}

TLinearImage AreaAverage(const TLinearImage& image, int32_t width, int32_t height) {
  // Also protects Spans from dividing by zero and from an input without pixels.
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
    // Adds whole weighted rows of the intermediate picture to the output row, which starts at
    // zero.
    for (size_t k = 0; k < s.Weights.size(); ++k) {
      const double* src = tmp.data() + (static_cast<size_t>(s.First) + k) * static_cast<size_t>(width) * 3;
      for (size_t i = 0; i < static_cast<size_t>(width) * 3; ++i) dst[i] += s.Weights[k] * src[i];
    }
  }
  return out;
}

// Compares pixels at the same position only, so both pictures must have been brought to one size.
// Identical pictures give 0, and larger means further apart.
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
    // The weights apply to the sRGB-encoded channels, not to the linear ones. They add up to 1, so
    // linear white (1, 1, 1) gives 255, the range the SSIM constants are built for.
    y[i] = 255.0 * (0.299 * LinearToSrgb(image.Rgb[i * 3]) + 0.587 * LinearToSrgb(image.Rgb[i * 3 + 1]) +
                    0.114 * LinearToSrgb(image.Rgb[i * 3 + 2]));
  }
  return y;
}

// Averages the SSIM of all window positions, moved one pixel at a time and with equal weight for
// each pixel in a window. With a window of 7, a 10 x 8 picture has 4 * 2 = 8 positions. Identical
// inputs give 1, apart from rounding.
double SsimLuma(const std::vector<double>& x, const std::vector<double>& y, int32_t width, int32_t height) {
  if (width < kSsimWindow || height < kSsimWindow || x.size() != y.size() ||
      x.size() != static_cast<size_t>(width) * static_cast<size_t>(height))
    throw PixmillError("Invalid image dimensions.");
  // These come to 6.5025 and 58.5225. They keep the divisor above zero: for two black windows both
  // fractions reduce to the constants and the result is 1.
  constexpr double kC1 = (0.01 * 255.0) * (0.01 * 255.0);
  constexpr double kC2 = (0.03 * 255.0) * (0.03 * 255.0);
  constexpr double kN = kSsimWindow * kSsimWindow;
  const auto w = static_cast<size_t>(width);
  // Sums over the window's column (7 rows from `top`) for every column, then over 7 neighbouring columns.
  std::array<std::vector<double>, 5> col;
  for (auto& c : col) c.assign(w, 0.0);
  double total = 0.0;
  int64_t count = 0;
  for (int32_t top = 0; top + kSsimWindow <= height; ++top) {
    // The column sums are built anew for each `top` instead of being updated from the previous
    // one, so no rounding error carries over from row to row.
    for (auto& c : col) std::fill(c.begin(), c.end(), 0.0);
    for (int32_t j = 0; j < kSsimWindow; ++j) {
      const size_t row = static_cast<size_t>(top + j) * w;
      for (size_t i = 0; i < w; ++i) {
        const double a = x[row + i], b = y[row + i];
        // The order is a, b, a*a, b*b, a*b; the window sums below pick the columns by the same
        // indexes.
        col[0][i] += a, col[1][i] += b, col[2][i] += a * a, col[3][i] += b * b, col[4][i] += a * b;
      }
    }
    for (int32_t left = 0; left + kSsimWindow <= width; ++left) {
      double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
      for (int32_t i = 0; i < kSsimWindow; ++i) {
        const auto k = static_cast<size_t>(left + i);
        sx += col[0][k], sy += col[1][k], sxx += col[2][k], syy += col[3][k], sxy += col[4][k];
      }
      const double mx = sx / kN, my = sy / kN;
      // The variance is the mean of the squares minus the square of the mean. In flat areas
      // rounding can push that just below zero, hence the clamp.
      const double vx = std::max(0.0, sxx / kN - mx * mx), vy = std::max(0.0, syy / kN - my * my);
      // Not clamped, because a negative covariance is a real result: the two windows then vary in
      // opposite directions.
      const double cxy = sxy / kN - mx * my;
      total += ((2 * mx * my + kC1) * (2 * cxy + kC2)) / ((mx * mx + my * my + kC1) * (vx + vy + kC2));
      ++count;
    }
  }
  // The size check at the top ensures at least one window, so count is not 0.
  return total / static_cast<double>(count);
}

TScoreReference ScoreReference(const TLinearImage& source, int32_t rows) {
  // The luma picture with two pixels per cell has to hold one SSIM window: with 7, four rows (8
  // pixels) are enough and three (6) are not.
  if (rows * 2 < kSsimWindow) throw PixmillError("Invalid image dimensions.");
  TScoreReference r;
  r.Rows = rows;
  // Kept as linear RGB because MeanCiede2000 converts to Lab itself; the other two are stored as
  // luma.
  r.Coarse = AreaAverage(source, kCellCols, rows);
  r.Luma2 = Luma255(AreaAverage(source, kCellCols * 2, rows * 2));
  r.Luma16 = Luma255(AreaAverage(source, kFineWidth, FineHeight(rows)));
  return r;
}

TQualityScore ScorePictures(const TScoreReference& reference, const TLinearImage& rendering) {
  const int32_t rows = reference.Rows;
  if (rows * 2 < kSsimWindow) throw PixmillError("Invalid image dimensions.");
  TQualityScore score;
  score.Rows = rows;
  score.MeanDeltaE = MeanCiede2000(reference.Coarse, AreaAverage(rendering, kCellCols, rows));
  score.Ssim = SsimLuma(reference.Luma2, Luma255(AreaAverage(rendering, kCellCols * 2, rows * 2)), kCellCols * 2,
                        rows * 2);
  // A rendering drawn with the 8x16 font is at that size already.
  const bool atSize = rendering.Width == kFineWidth && rendering.Height == FineHeight(rows);
  // Skipping the average only saves work: at equal size each span is one pixel with weight 1, so
  // the picture would come back unchanged.
  const std::vector<double> r16 = Luma255(atSize ? rendering : AreaAverage(rendering, kFineWidth, FineHeight(rows)));
  score.SsimFine = SsimLuma(reference.Luma16, r16, kFineWidth, FineHeight(rows));
  return score;
}

TQualityScore ScorePictures(const TLinearImage& source, const TLinearImage& rendering, int32_t rows) {
  // Prepares the source anew on each call; to score several renderings of one source, keep a
  // TScoreReference and use the other overload.
  return ScorePictures(ScoreReference(source, rows), rendering);
}

TQualityScore ScoreCells(const TSourceImage& source, const TCellArray& cells, const TPreviewColors& colors) {
  return ScoreCells(ToLinear(source), cells, colors);
}

TQualityScore ScoreCells(const TLinearImage& source, const TCellArray& cells, const TPreviewColors& colors) {
  const TRgbImage drawn = RenderPreviewImage(cells, colors);
  return ScorePictures(source, ToLinear(drawn), static_cast<int32_t>(cells.size() / kCellCols));
}

TQualityScore ScoreCells(const TScoreReference& reference, const TCellArray& cells, const TPreviewColors& colors) {
  const auto rows = static_cast<int32_t>(cells.size() / kCellCols);
  // The sizes inside the reference follow from its row count, so cells with another count cannot
  // be compared with it; this is tested before the costly drawing.
  if (rows != reference.Rows) throw PixmillError("Invalid image dimensions.");
  return ScorePictures(reference, ToLinear(RenderPreviewImage(cells, colors)));
}

}  // namespace pixmill::quality
