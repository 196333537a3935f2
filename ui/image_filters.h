// The eight pre-render filters of the image view, on the 8-bit working picture.
// Plain pixel math without Qt, so it can be tested and reused on its own.
#pragma once

#include <array>
#include <cstdint>

#include "core/types.h"

namespace pixmill::ui {

// Filter numbers, in the order of the buttons on "Image Adjustments".
enum class TImageFilter : int32_t {
  ifResetToOriginal = 0,
  ifGrayscale = 1,
  ifSharpen = 2,
  ifBlur = 3,
  ifEdgeDetect = 4,
  ifPosterize = 5,
  ifContrastUp = 6,
  ifContrastDown = 7,
};
constexpr int32_t kFilterCount = 8;

// Button captions, index = filter number: "Reset to Original", "Grayscale", ... "Contrast -".
const std::array<const char*, kFilterCount>& FilterButtonCaptions();

// Resizes `destination` to the size of `source` and copies every pixel.
void CopyImage(const TSourceImage& source, TSourceImage& destination);

// Applies filter `n` (0-7) to `source`. Filter 0 copies `untouched` back into `source`.
// Needs both pictures with a non-zero size; returns false (nothing changed) otherwise and
// for a number outside 0-7. Every written pixel gets alpha 255. Neighbours are read from a
// copy taken before the filter, and a neighbour outside the picture is its nearest border pixel.
bool ApplyFilter(int32_t n, TSourceImage& source, const TSourceImage& untouched);

// Per-channel tone maps of the point filters (value 0-255 in, clamped 0-255 out).
uint8_t GrayscaleValue(uint8_t r, uint8_t g, uint8_t b);  // (30 R + 59 G + 11 B) div 100
uint8_t PosterizeValue(uint8_t c);                        // (c div 64) * 64 + 32
uint8_t ContrastValue(uint8_t c, double factor);          // nearest((c - 128) * factor + 128)

}  // namespace pixmill::ui
