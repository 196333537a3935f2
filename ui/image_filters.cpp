#include "ui/image_filters.h"

#include <algorithm>
#include <cmath>

namespace pixmill::ui {

namespace {

// Reads channel c of the pixel at (x, y), with coordinates clamped into the picture.
class TClampedReader {
 public:
  explicit TClampedReader(const TSourceImage& img) : img_(img) {}
  int At(int x, int y, int c) const {
    x = std::clamp(x, 0, img_.Width - 1);
    y = std::clamp(y, 0, img_.Height - 1);
    return img_.PixelPtr(x, y)[c];
  }

 private:
  const TSourceImage& img_;
};

int SharpenAt(const TClampedReader& p, int x, int y, int c) {
  return 5 * p.At(x, y, c) - p.At(x - 1, y, c) - p.At(x + 1, y, c) - p.At(x, y - 1, c) - p.At(x, y + 1, c);
}

int BlurAt(const TClampedReader& p, int x, int y, int c) {
  int sum = 0;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) sum += p.At(x + dx, y + dy, c);
  return sum / 9;
}

int EdgeAt(const TClampedReader& p, int x, int y, int c) {
  auto q = [&](int dx, int dy) { return p.At(x + dx, y + dy, c); };
  const int gx = -q(-1, -1) + q(1, -1) - 2 * q(-1, 0) + 2 * q(1, 0) - q(-1, 1) + q(1, 1);
  const int gy = -q(-1, -1) - 2 * q(0, -1) - q(1, -1) + q(-1, 1) + 2 * q(0, 1) + q(1, 1);
  const double mag = std::sqrt(static_cast<double>(gx) * gx + static_cast<double>(gy) * gy);
  const int v = static_cast<int>(mag);  // integer part
  return v >= 256 ? 255 : v;
}

// Writes f(x, y, channel) for every pixel, reading neighbours from a copy of the picture.
template <typename F>
void NeighbourhoodFilter(TSourceImage& img, F f) {
  const TSourceImage copy = img;
  const TClampedReader reader(copy);
  for (int y = 0; y < img.Height; ++y) {
    for (int x = 0; x < img.Width; ++x) {
      uint8_t* d = img.PixelPtr(x, y);
      for (int c = 0; c < 3; ++c) d[c] = ClampByte(f(reader, x, y, c));
      d[3] = 255;
    }
  }
}

// Replaces every channel by map(channel).
template <typename F>
void ToneFilter(TSourceImage& img, F map) {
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

uint8_t GrayscaleValue(uint8_t r, uint8_t g, uint8_t b) { return ClampByte((r * 30 + g * 59 + b * 11) / 100); }

uint8_t PosterizeValue(uint8_t c) { return ClampByte((c / 64) * 64 + 32); }

uint8_t ContrastValue(uint8_t c, double factor) {
  return ClampByte(static_cast<int64_t>(std::nearbyint((static_cast<double>(c) - 128.0) * factor + 128.0)));
}

bool ApplyFilter(int32_t n, TSourceImage& source, const TSourceImage& untouched) {
  if (source.Empty() || untouched.Empty()) return false;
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
  return false;
}

}  // namespace pixmill::ui
