// Cell colour match, the last step of a glyph-mode conversion when CellColorMatch is on.
//
// The glyph fit matches a cell pixel by pixel against the 16 colours, so a colour that lies between
// two palette entries (a dark blue evening sky between blue and dark grey) ends as the nearer entry
// over a whole area. Seen from a viewing distance, what counts is the colour of the cell as a whole
// and the lightness of its parts. This step looks at each cell again: its colours, and its glyph among
// the space, shade and block glyphs of the glyph set, are chosen so that the cell's mean colour (in
// linear light, judged by CIEDE2000) and the lightness and hue of its four quarters (4 x 8 pixels
// each) come closest to the source. A cell keeps what it has unless the change scores strictly better.
#pragma once

#include "core/types.h"
#include "learn/engine.h"

namespace pixmill {

// The score of a cell: the CIEDE2000 of its mean colour, plus these weights times the root mean square
// over its quarters of the luma error (0..255) and of the CIELAB a/b error. The chroma term keeps a flat
// area from being drawn as stripes of two far-apart hues that only average to the right colour.
inline constexpr double kCellMatchLumaWeight = 0.5;
inline constexpr double kCellMatchChromaWeight = 0.3;

// Rewrites `cells` (80 x rows, as the fit left them) against the adjusted source tiles of the
// conversion. Uses the engine's current palette (hinted entries included).
void MatchCellColors(const TEngine& engine, const TSourceImage& image, const TRect& crop, int rows,
                     const TConvertOptions& options, TCellArray& cells);

}  // namespace pixmill
