// Stages of the glyph pipeline (glyphfit, autoshader, KorvelShade) called by ConvertImage.
#pragma once

#include "learn/engine.h"
#include "core/pixmill_types.h"

namespace pixmill {

// Selects the glyph table of the KorvelShade texture pass.
void BuildGlyphTable(TEngine& engine, TGlyphSetKind kind);

// Fits glyph and colours per cell into `cells` (already 80 x rows; existing contents are kept
// where the fitter leaves a cell alone). Polls the cancel flag.
void FitGlyphs(TEngine& engine, const TSourceImage& image, const TRect& crop, int rows, const TConvertOptions& options,
               TCellArray& cells);

// Edge texture pass over the finished cells.
void EdgeTexturePass(TEngine& engine, TCellArray& cells, int width, int rows, const TConvertOptions& options);

// High-quality refine sweep over the finished cells.
void HQRefine(TEngine& engine, const TSourceImage& image, const TRect& crop, int rows, const TConvertOptions& options,
              TCellArray& cells);

}  // namespace pixmill
