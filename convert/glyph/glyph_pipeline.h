// Stages of the glyph pipeline (glyphfit, autoshader, KorvelShade) called by ConvertImage.
#pragma once

#include "convert/glyph/tile_sampler.h"
#include "core/types.h"
#include "learn/engine.h"

namespace pixmill {

// Fits glyph and colours per cell into `cells` (already 80 x rows; existing contents are kept
// where the fitter leaves a cell alone). Polls the cancel flag. With `keepGrid`, the adjusted
// tiles the fit sampled end up there, with the pre-matched tiles of its last pass when the
// palette stayed the same throughout (see TTileGrid), for a later stage to reuse; a grid already
// there that fits this picture, crop, rows and sampling (TileGridFits) is used instead of
// sampling again, and its pre-matched tiles too when their key is this fit's.
void FitGlyphs(TEngine& engine, const TSourceImage& image, const TRect& crop, int rows, const TConvertOptions& options,
               TCellArray& cells, TTileGrid* keepGrid = nullptr);

// Edge texture pass over the finished cells.
void EdgeTexturePass(TEngine& engine, TCellArray& cells, int width, int rows, const TConvertOptions& options);

// High-quality refine sweep over the finished cells. (convert/hq_refine.h has the form that
// takes the fit's grid.)
void HQRefine(TEngine& engine, const TSourceImage& image, const TRect& crop, int rows, const TConvertOptions& options,
              TCellArray& cells);

}  // namespace pixmill
