// The cell buffer drawn as a picture in memory with the built-in 8x16 BIOS font, as the preview shows it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/color_metrics.h"
#include "core/types.h"

namespace pixmill {

// An 8-bit RGB picture, row-major, 3 bytes per pixel.
struct TRgbImage {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint8_t> Rgb;  // Width * Height * 3 bytes

  const uint8_t* PixelPtr(int x, int y) const {
    return Rgb.data() + (static_cast<size_t>(y) * static_cast<size_t>(Width) + static_cast<size_t>(x)) * 3;
  }
  TPacked Pixel(int x, int y) const {
    const uint8_t* p = PixelPtr(x, y);
    return PackRGB(p[0], p[1], p[2]);
  }
};

using TPreviewColors = std::array<TPacked, 16>;

// The 16 preview colours: always the VGA palette as the metric state gives it (hinted colours of the last
// conversion when it used the hint palette).
inline TPreviewColors PreviewColors(const TColorMetrics& metrics) {
  TPreviewColors c{};
  for (int i = 0; i < 16; ++i) c[static_cast<size_t>(i)] = metrics.PaletteColor(TPaletteKind::pkVGA, i);
  return c;
}

// Draws cells.size() / 80 rows of 80 cells, each cell 8 * scale by 16 * scale pixels (scale 1..8): its glyph in
// the foreground colour (attribute & 15) on the background colour (attribute >> 4, so 8..15 are bright).
// An empty picture when there is not one whole row; PixmillError when the picture would pass 2^31 lines.
TRgbImage RenderPreviewImage(const TCellArray& cells, const TPreviewColors& colors, int scale = 1);

inline TRgbImage RenderPreviewImage(const TCellArray& cells, const TColorMetrics& metrics, int scale = 1) {
  return RenderPreviewImage(cells, PreviewColors(metrics), scale);
}

}  // namespace pixmill
