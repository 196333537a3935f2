// The photo fit: the glyph fit of the style "photo", which judges every cell at a viewing distance and at 1:1.
//
// For every cell it tries every glyph of the glyph set, each in the palette colours nearest to the mean colours of
// the pixels its ink and its paper cover, and scores it by three parts, each what one of the quality figures sees
// of the cell (the best few go on to a second stage that scores them with their neighbours drawn):
//   - the CIEDE2000 of the cell's mean colour in linear light (the colour from across the room);
//   - the root mean square luma error of its four quarters (4 x 8 pixels; the shape from across the room);
//   - one minus the SSIM of luma at 1:1 (the screen up close).
// The SSIM term decides how much colour a cell trades for structure: where the picture is flat, any pattern is
// noise up close and a flat cell (or the quietest pattern that gets the colour) wins; where it has an edge or
// texture, the glyph whose ink follows it scores its structure back. A dense letter used only as a colour mixer
// loses there, however right its mean colour.
#pragma once

#include "core/types.h"
#include "learn/engine.h"

namespace pixmill {

// The weights, against one CIEDE2000 unit of the cell's mean colour. The first stage ranks every glyph and colour
// pair of a cell by the cell alone: the CIEDE2000 (weighed `CellColor`), the root mean square quarter luma error (per
// luma unit, 0..255; the quarters' common offset from the picture counts `MeanLuma` of its size, as SSIM forgives a
// flat lightness offset far more than a wrong shape) and 1 - SSIM of the cell's two 8 x 8 halves; it keeps the best
// few (`Candidates`). The second stage chooses among those, and among the cells its four neighbours hold, with the
// neighbours drawn: the CIEDE2000 plus the sum of 1 - SSIM over every window of the quality measure that overlaps the
// cell, at 1:1 (per 128 windows, a cell's pixels) and at 160 x 2R (per 4 windows). Chosen on half A of the shared
// photos (bench/quality_table.py) and confirmed on half B.
constexpr int kPhotoFitMaxCandidates = 10;

struct TPhotoFitWeights {
  double CellColor = 1.15;
  double QuarterLuma = 0.4;
  double MeanLuma = 0.5;
  double Ssim = 45.0;
  double FineWindows = 45.0;
  double CoarseWindows = 20.0;
  int Sweeps = 1;      // passes of the second stage over the grid
  int Candidates = 6;  // 2..kPhotoFitMaxCandidates
};

// Writes all cells (80 x rows) of the picture's crop box. Uses the engine's current palette; honours the glyph
// set, iCE colours, the picture adjustments and the cancel token of `options`.
void FitPhotoCells(const TEngine& engine, const TSourceImage& image, const TRect& crop, int rows,
                   const TConvertOptions& options, TCellArray& cells, const TPhotoFitWeights& weights = {});

}  // namespace pixmill
