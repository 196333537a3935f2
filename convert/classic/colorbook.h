// Colouring-book render mode: flat regions of full blocks with black outlines between them.
#pragma once

#include <cstdint>
#include <vector>

#include "learn/engine.h"
#include "core/types.h"

namespace pixmill {

// Builds the whole colouring-book picture from the 160 x (2 x rows) sample grid. Writes nothing when rows < 1
// or the grid holds fewer than 320 x rows samples. Never writes a background other than 0.
void ColorBook(const TEngine& engine, const std::vector<uint8_t>& grid, int rows, TPaletteKind palette,
               TCellArray& cells);

}  // namespace pixmill
