// Whether cells read from an art file hold any art at all. An empty or blank file reads as one row of
// spaces; learning from it would fill the libraries with nothing and report success.
#pragma once

#include <cstdint>
#include <string>

#include "core/types.h"

namespace pixmill {

// True when one of the first `rows` rows has a cell that shows something: a character other than a blank
// (0, space, 255) or a background other than black.
bool CellsHoldArt(const TCellArray& cells, int32_t rows);

// True when the ANSI file at `path` can be read and its first `maxRows` rows hold art (CellsHoldArt).
bool AnsiFileHoldsArt(const std::string& path, int32_t maxRows, bool ice);

}  // namespace pixmill
