// Options of the glyph-fit golden tests: the main window's defaults in glyphfit or autoshader mode,
// optionally with the "hqmode" style and its high-quality adjustment.
#pragma once

#include <algorithm>
#include <cmath>

#include "convert/glyph/glyph_pipeline.h"
#include "convert/convert_image.h"
#include "core/types.h"
#include "default_options.h"

namespace pixmill::testing_glyph {

inline TConvertOptions DefaultGlyphOptions(TRenderMode mode, bool hq) {
  return testing_defaults::DefaultRenderOptions(mode, hq ? "hqmode" : "ice");
}

// What ConvertImage does before the glyph pipeline: configure the metric, the hints and the
// hint palette, take the whole picture, work out the rows and size the cells. Returns rows.
inline int PrepareFit(TEngine& engine, const TSourceImage& image, const TConvertOptions& o, TRect& crop,
                      TCellArray& cells) {
  engine.ConfigureMetric(o.ColorMetric, o.PalMatch, o.ColorMatch, o.YWeight, o.CbWeight, o.CrWeight);
  engine.SetColorHints(o.Hints, o.HintTolerance);
  engine.SetUseHintPalette(o.UseHintPalette);
  crop = TRect{0, 0, image.Width, image.Height};
  int rows = o.Rows;
  if (rows < 1) {
    const double r = static_cast<double>(crop.Height()) / std::max(crop.Width(), 1) * 80.0 * o.Aspect;
    rows = std::max(1, static_cast<int>(std::nearbyint(r)));
  }
  cells.assign(static_cast<size_t>(rows) * kCellCols, TCell{});
  return rows;
}

// FNV-1a 64 of the cell bytes (character, attribute, cell by cell).
inline uint64_t CellsFnv(const TCellArray& cells) {
  uint64_t h = 14695981039346656037ull;
  for (const TCell& c : cells) {
    h = (h ^ c.Ch) * 1099511628211ull;
    h = (h ^ c.Attr) * 1099511628211ull;
  }
  return h;
}

}  // namespace pixmill::testing_glyph
