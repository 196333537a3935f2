// Classic-mode sampling: the sample grid, window averages, image adjustment, pre-match and dithers.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/types.h"
#include "learn/engine.h"

namespace pixmill {

// Gamma and contrast per channel, then saturation, then brightness.
TPacked AdjustColor(TPacked color, double gamma, double contrast, double saturation, double brightness);

// Plain average of the raw pixels in the window of sample (c, l) of a C x L grid.
TPacked CellAverage(const TSourceImage& image, int c, int l, int C, int L, int winX, int winY, const TRect& crop);

// What SampleImage samples and how.
struct TSampleRequest {
  int Lines = 0;  // lines of the grid (two per text row)
  int WinX = 1;   // averaging window of a sample, in pixels
  int WinY = 1;
  TRect Crop;
  double Gamma = 1;  // adjustment: gamma and contrast per channel, then saturation, then brightness
  double Contrast = 1;
  double Saturation = 1;
  double Brightness = 1;
  TDitherMode Dither = TDitherMode::dmNone;
  double DitherStrength = 0;
  TPaletteKind Palette = TPaletteKind::pkVGA;
  bool PreMatch = false;  // average adjusted, pre-matched pixels instead of adjusting the average
  int ProgressBase = 0;   // progress is reported from base to base + span
  int ProgressSpan = 0;
};

// Average of adjusted and pre-matched pixels in the window of sample (c, l) of a C x request.Lines grid (the
// request's window, crop and adjustment).
TPacked SampleWindowPreMatched(const TEngine& engine, const TSourceImage& image, int c, int l, int C,
                               const TSampleRequest& request, const TConvertOptions& options);

// Fills the 160 x lines grid of palette indices. Polls the options' cancel flag.
void SampleImage(const TEngine& engine, const TSourceImage& image, const TSampleRequest& request,
                 const TConvertOptions& options, std::vector<uint8_t>& grid);

// ---------------------------------------------------------------------------
// Helpers shared by the classic passes.

// ClampByte(nearest(x)) with halves to even; NaN gives 0.
inline uint8_t RoundClampByte(double x) {
  if (!(x > 0.0)) return 0;
  if (x >= 255.0) return 255;
  return static_cast<uint8_t>(std::nearbyint(x));
}

// The Bayer 4x4 matrix, rows by line (y and 3), columns by x and 3.
inline constexpr std::array<std::array<int, 4>, 4> kBayer4{
    {{{0, 8, 2, 10}}, {{12, 4, 14, 6}}, {{3, 11, 1, 9}}, {{15, 7, 13, 5}}}};

// AdjustColor for one fixed set of adjustment values, with the per-channel steps in tables.
// Apply(c) equals AdjustColor(c, gamma, contrast, saturation, brightness) bit for bit.
class TColorAdjuster {
 public:
  TColorAdjuster(double gamma, double contrast, double saturation, double brightness);
  TPacked Apply(TPacked color) const;

 private:
  std::array<uint8_t, 256> gammaContrast_{};
  std::array<uint8_t, 256> bright_{};
  double saturation_ = 1.0;
  bool doSaturation_ = false;
  bool doBright_ = false;
};

}  // namespace pixmill
