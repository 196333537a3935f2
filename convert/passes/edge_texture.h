// Edge texture pass: half-block cells on a colour boundary become shade characters carrying the
// colour across the boundary. EdgeTexturePass itself is declared in convert/glyph_pipeline.h.
#pragma once

#include "core/types.h"

namespace pixmill {

// Shade level of a cell with k differing neighbours: 0, 50, 75 or 100 for k = 1..4 (0 for k = 0).
int EdgeShadeLevel(int differing);

// Margin l = KorvelBlockThreshold + KorvelShadeWeight div 20, at most 50.
int EdgeShadeMargin(const TConvertOptions& options);

// Shade character of level h (176 up to 33, 177 up to 66, 178 above), moved one step darker or
// lighter by the shade-weight bias (KorvelShadeWeight - 100) div 50.
uint8_t EdgeShadeChar(int level, int shadeWeight);

}  // namespace pixmill
