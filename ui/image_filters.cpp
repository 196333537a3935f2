/*
 * Applies one numbered filter in place to a picture held as four bytes per pixel. ApplyFilter
 * checks both pictures, then either copies the untouched one back, changes each pixel by itself,
 * or runs a 3 x 3 kernel through NeighbourhoodFilter. Kernels and value functions do the
 * arithmetic for one channel, while the two templates own the loops. Because the result replaces
 * the input, filters add up until filter 0 restores the untouched picture.
 */
#include "ui/image_filters.h"

#include <algorithm>
#include <cmath>

namespace pixmill::ui {

namespace {

// The 3 x 3 neighbourhood of one pixel, with coordinates outside the picture replaced by the
// nearest border pixel: At(dx, dy, c) is channel c of the pixel at (x + dx, y + dy).
struct TNeighbours {
  // These point into the copy made by NeighbourhoodFilter, so they are valid only while that copy
  // lives.
  std::array<const uint8_t*, 3> Rows;  // lines y - 1, y, y + 1 (clamped)
  std::array<size_t, 3> Cols;          // byte offsets of columns x - 1, x, x + 1 (clamped)
  int At(int dx, int dy, int c) const {
    return Rows[static_cast<size_t>(dy + 1)][Cols[static_cast<size_t>(dx + 1)] + c];
  }
};

// The weights sum to 1, so a flat area keeps its value. A pixel of 100 among four neighbours of 90
// gives 500 - 360 = 140. The result can fall below 0 or above 255; the caller clamps it.
int SharpenAt(const TNeighbours& p, int c) {
  return 5 * p.At(0, 0, c) - p.At(-1, 0, c) - p.At(1, 0, c) - p.At(0, -1, c) - p.At(0, 1, c);
}

int BlurAt(const TNeighbours& p, int c) {
  int sum = 0;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) sum += p.At(dx, dy, c);
  return sum / 9;
}

// Gradient size from a horizontal and a vertical difference, each weighted 1-2-1. A vertical edge
// from 10 to 20 gives gx = 40 and gy = 0, so 40; a flat area gives 0.
int EdgeAt(const TNeighbours& p, int c) {
  auto q = [&](int dx, int dy) { return p.At(dx, dy, c); };
  const int gx = -q(-1, -1) + q(1, -1) - 2 * q(-1, 0) + 2 * q(1, 0) - q(-1, 1) + q(1, 1);
  const int gy = -q(-1, -1) - 2 * q(0, -1) - q(1, -1) + q(-1, 1) + 2 * q(0, 1) + q(1, 1);
  const double mag = std::sqrt(static_cast<double>(gx) * gx + static_cast<double>(gy) * gy);
  const int v = static_cast<int>(mag);  // integer part
  return v >= 256 ? 255 : v;
}

// Writes f(neighbourhood, channel) for every pixel, top to bottom and left to right, reading
// the neighbours from a copy taken before the filter.
template <typename F>
void NeighbourhoodFilter(TSourceImage& img, F f) {
  // Without the copy, the pixels above and to the left would already be filtered when they are
  // read as neighbours.
  const TSourceImage copy = img;
  const int w = img.Width, h = img.Height;
  TNeighbours n{};
  for (int y = 0; y < h; ++y) {
    n.Rows = {copy.PixelPtr(0, std::max(y - 1, 0)), copy.PixelPtr(0, y), copy.PixelPtr(0, std::min(y + 1, h - 1))};
    uint8_t* d = img.PixelPtr(0, y);
    for (int x = 0; x < w; ++x, d += 4) {
      n.Cols = {static_cast<size_t>(std::max(x - 1, 0)) * 4, static_cast<size_t>(x) * 4,
                static_cast<size_t>(std::min(x + 1, w - 1)) * 4};
      for (int c = 0; c < 3; ++c) d[c] = ClampByte(f(n, c));
      d[3] = 255;
    }
  }
}

// Replaces every channel by map(channel).
template <typename F>
void ToneFilter(TSourceImage& img, F map) {
  // The map runs 256 times in total instead of three times per pixel, which matters for the
  // floating-point contrast map.
  std::array<uint8_t, 256> lut{};
  for (int v = 0; v < 256; ++v) lut[static_cast<size_t>(v)] = map(static_cast<uint8_t>(v));
  const size_t n = static_cast<size_t>(img.Width) * static_cast<size_t>(img.Height);
  uint8_t* p = img.Rgba.data();
  for (size_t i = 0; i < n; ++i, p += 4) {
    p[0] = lut[p[0]];
    p[1] = lut[p[1]];
    p[2] = lut[p[2]];
    p[3] = 255;
  }
}

}  // namespace

const std::array<const char*, kFilterCount>& FilterButtonCaptions() {
  static const std::array<const char*, kFilterCount> captions{
      "Reset to Original", "Grayscale", "Sharpen", "Blur", "Edge Detect", "Posterize", "Contrast +", "Contrast -"};
  return captions;
}

void CopyImage(const TSourceImage& source, TSourceImage& destination) {
  destination.Width = source.Width;
  destination.Height = source.Height;
  destination.Rgba = source.Rgba;
}

// The weights sum to 100, so a grey pixel keeps its value. Pure red gives 255 * 30 / 100 = 76.
uint8_t GrayscaleValue(uint8_t r, uint8_t g, uint8_t b) {
  return ClampByte((r * 30 + g * 59 + b * 11) / 100);
}

// Leaves four levels: 32, 96, 160 and 224. For example 100 / 64 = 1, which gives 96.
uint8_t PosterizeValue(uint8_t c) {
  return ClampByte((c / 64) * 64 + 32);
}

// 128 is the fixed point. With factor 1.15, 200 becomes 72 * 1.15 + 128 = 210.8, so 211, and 255
// reaches 274 before the clamp.
uint8_t ContrastValue(uint8_t c, double factor) {
  return ClampByte(static_cast<int64_t>(std::nearbyint((static_cast<double>(c) - 128.0) * factor + 128.0)));
}

bool ApplyFilter(int32_t n, TSourceImage& source, const TSourceImage& untouched) {
  if (source.Empty() || untouched.Empty()) return false;
  // The loops below walk the raw buffer by width and height, so a buffer of another length must be
  // refused first.
  if (source.Rgba.size() != static_cast<size_t>(source.Width) * static_cast<size_t>(source.Height) * 4) return false;
  switch (static_cast<TImageFilter>(n)) {
    case TImageFilter::ifResetToOriginal:
      CopyImage(untouched, source);
      return true;
    case TImageFilter::ifGrayscale: {
      const size_t count = static_cast<size_t>(source.Width) * static_cast<size_t>(source.Height);
      uint8_t* p = source.Rgba.data();
      for (size_t i = 0; i < count; ++i, p += 4) {
        const uint8_t g = GrayscaleValue(p[0], p[1], p[2]);
        p[0] = p[1] = p[2] = g;
        p[3] = 255;
      }
      return true;
    }
    case TImageFilter::ifSharpen:
      NeighbourhoodFilter(source, SharpenAt);
      return true;
    case TImageFilter::ifBlur:
      NeighbourhoodFilter(source, BlurAt);
      return true;
    case TImageFilter::ifEdgeDetect:
      NeighbourhoodFilter(source, EdgeAt);
      return true;
    case TImageFilter::ifPosterize:
      ToneFilter(source, PosterizeValue);
      return true;
    case TImageFilter::ifContrastUp:
      ToneFilter(source, [](uint8_t c) { return ContrastValue(c, 1.15); });
      return true;
    case TImageFilter::ifContrastDown:
      ToneFilter(source, [](uint8_t c) { return ContrastValue(c, 0.85); });
      return true;
  }
  // A number that matches no case lands here with the picture unchanged.
  return false;
}

}  // namespace pixmill::ui
