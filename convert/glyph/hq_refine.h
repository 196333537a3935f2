// High-quality refine sweep: keeps every cell's character and foreground and reconsiders the
// background against a supersampled, gamma-correct rendering of the source. HQRefine itself is
// declared in convert/glyph_pipeline.h; this header adds its parts and a variant that reuses
// tiles the fitter already sampled.
#pragma once

#include <cstdint>

#include "convert/glyph/tile_sampler.h"
#include "learn/engine.h"
#include "core/types.h"

namespace pixmill {

// Sum over the 128 pixels of PaletteDistance(pixel, palette[i], i), i = fg where the character's
// font bit is set and bg elsewhere.
int64_t GlyphError(const TEngine& engine, const TTile& block, const TPalette16& palette, uint8_t ch, int fg, int bg);

// Number of existing neighbours (left, right, up, down) of cell (x, y) whose background
// (masked with 7 unless iCE) differs from `bg`.
int NeighbourMismatch(const TCellArray& cells, int rows, int x, int y, int bg, bool iceColors);

// HQRefine with the adjusted tiles of this conversion when `presampled` holds them
// (TileGridFits); otherwise it samples them itself. Same cells either way.
void HQRefine(TEngine& engine, const TSourceImage& image, const TRect& crop, int rows, const TConvertOptions& options,
              TCellArray& cells, const TTileGrid* presampled);

}  // namespace pixmill
