// Small fixtures shared by the classic-mode conversion tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "convert/convert_image.h"
#include "core/types.h"

namespace pixmill::classic_test {

inline TSourceImage MakeImage(int w, int h, const std::function<TPacked(int x, int y)>& colour) {
  TSourceImage img;
  img.Width = w;
  img.Height = h;
  img.Rgba.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = img.PixelPtr(x, y);
      const TPacked c = colour(x, y);
      p[0] = static_cast<uint8_t>(PackedR(c));
      p[1] = static_cast<uint8_t>(PackedG(c));
      p[2] = static_cast<uint8_t>(PackedB(c));
      p[3] = 255;
    }
  }
  return img;
}

inline TSourceImage Uniform(int w, int h, TPacked c) {
  return MakeImage(w, h, [c](int, int) { return c; });
}

// A smooth colourful test picture (gradients in all three channels).
inline TSourceImage Gradient(int w, int h) {
  return MakeImage(w, h, [w, h](int x, int y) {
    return PackRGB(x * 255 / std::max(w - 1, 1), y * 255 / std::max(h - 1, 1), ((x + y) * 97) % 256);
  });
}

// Metric without penalties or hints: plain RGB distance unless told otherwise.
inline void ConfigurePlain(TEngine& e, TColorMetric metric = TColorMetric::cmRGB, bool greyAvoid = false) {
  e.ConfigureMetric(metric, greyAvoid, 100, 100, 100, 100);
  e.SetColorHints({}, 0);
  e.SetUseHintPalette(false);
}

// Options with the image adjustment switched off and the given sampling settings.
inline TConvertOptions PlainOptions() {
  TConvertOptions o;
  o.Aspect = 0.55;
  o.Palette = TPaletteKind::pkVGA;
  o.ColorMetric = TColorMetric::cmRGB;
  o.Gamma = o.Contrast = o.Saturation = o.Brightness = 1.0;
  o.WinX = o.WinY = 4;
  o.Rows = -1;
  o.IceColors = true;
  o.Dither = TDitherMode::dmNone;
  o.Mode = TRenderMode::rmHybrid;
  o.GlyphSet = TGlyphSetKind::gsLines;
  return o;
}

}  // namespace pixmill::classic_test
