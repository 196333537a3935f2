// Options of the glyph-fit golden tests: the main window's defaults as BuildConvertOptions gives
// them, in glyphfit or autoshader mode, optionally with the "hqmode" style and its high-quality
// adjustment. Kept in one place so the golden values stay tied to one construction.
#pragma once

#include <algorithm>
#include <cmath>

#include "convert/glyph_pipeline.h"
#include "core/engine.h"
#include "core/pixmill_types.h"

namespace pixmill::testing_glyph {

inline TConvertOptions DefaultGlyphOptions(TRenderMode mode, bool hq) {
  TConvertOptions o;
  ApplyStylePreset(hq ? "hqmode" : "ice", o);
  o.Aspect = 0.55;
  o.Palette = TPaletteKind::pkVGA;
  o.PalMatch = true;
  o.PreMatchBayerStrength = 50;
  o.ColorMetric = TColorMetric::cmRedmean;
  o.ColorMatch = 130;
  o.YWeight = 100;
  o.CbWeight = 110;
  o.CrWeight = 120;
  o.HintTolerance = 50;
  o.Hints.clear();
  o.UseHintPalette = true;
  o.PostFix = true;
  o.PostFixPct = 90;
  o.RefitHintedPaletteEachPass = true;
  o.Rows = -1;
  o.WinX = 4;
  o.WinY = 4;
  o.UseSelection = false;
  o.Selection = TRect{};
  o.IceColors = true;
  o.Dither = TDitherMode::dmFS;
  o.DitherStrength = 1.0;
  o.CellDiffModel = TCellDiffusionModel::cdmOff;
  o.CellDiffAmount = 35;
  o.CellTone = 0;
  o.Mode = mode;
  o.Gamma = 1.0;
  o.Contrast = 1.1;
  o.Saturation = 1.05;
  o.Brightness = 1.0;
  o.GlyphSet = TGlyphSetKind::gsLines;
  o.KorvelGlyphSet = TGlyphSetKind::gsAnsiBlocksPixel;
  o.GlyphSmooth = 0.15;
  o.GradMode = TGradientMode::gmOff;
  o.GradSet = 2;
  o.ShadeBlend = 0.65;
  o.BlockUpWeight = 100;
  o.BlockDownWeight = 100;
  o.ShadeBlockWeight = 100;
  o.UseShaderBin = false;
  o.ShaderBinStrict = false;
  o.AutoShaderPasses = 4;
  o.AutoShader3x3BelowPct = 70;
  o.AutoShaderBlocksOnlyPct = 88;
  o.DosBoxModel = true;
  o.ShapeMask = true;
  o.ShapeMaskWeight = 110;
  o.KorvelStrength = 100;
  o.KorvelLumaOnly = true;
  o.KorvelTone = 35;
  o.KorvelAutoShader = true;
  o.KorvelWindow = 10;
  o.KorvelStep = 5;
  o.KorvelDiffModel = TKorvelDiffusionModel::tdmOrderedBayer4;
  o.KorvelDiffAmount = 20;
  o.KorvelColorMetric = TKorvelColorMetric::tcmLumaOnly;
  o.KorvelGlyphOnly = 0;
  o.KorvelEdgeShade = true;
  o.KorvelEdgeSample = 3;
  o.KorvelBlockThreshold = 20;
  o.KorvelShadeWeight = 120;
  o.KorvelCornersShadesOnly = true;
  if (hq && o.Quality == 2) {
    o.PalMatch = true;
    o.ColorMetric = TColorMetric::cmLab2000;
    o.ColorMatch = std::max(o.ColorMatch, 140);
    o.WinX = std::max(o.WinX, 5);
    o.WinY = std::max(o.WinY, 5);
    o.HQSupersample = std::max(o.HQSupersample, 2);
    if (!(o.HQSharpen > 0)) o.HQSharpen = 0.14;
    o.AutoShaderPasses = std::max(o.AutoShaderPasses, 6);
    o.DosBoxModel = true;
    o.ShapeMask = true;
    o.ShapeMaskWeight = std::max(o.ShapeMaskWeight, 130);
    o.RefitHintedPaletteEachPass = true;
  }
  return o;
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
