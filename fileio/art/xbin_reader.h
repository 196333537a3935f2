// XBIN: a header with the picture's size, an optional palette and font, then plain or compressed cells.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/types.h"

namespace pixmill {

struct TXbinArt {
  TCellArray Cells;  // RowsRead x 80 cells
  int32_t RowsRead = 0;
  int32_t FileRows = 0;               // the header's height
  int32_t FileColumns = 0;            // the header's width: columns past 80 are cut, a narrower picture is padded with
                                      // blanks (space on light grey) on the right
  std::array<TPacked, 16> Palette{};  // the colours of attribute indices 0-15 (8-bit), the VGA ones without a palette
  bool HasPalette = false;
  bool HasFont = false;   // the file's own font is skipped: cells are drawn with the built-in one
  bool NonBlink = false;  // iCE colours: attribute bit 7 selects a bright background
  bool Compressed = false;
};

// XBIN: header, optional palette and font, plain or compressed cells; bytes after the cells (a SAUCE
// record) are not read. At most maxRows rows are kept (none below 1). A file that is not a whole XBIN
// picture raises PixmillError saying what is wrong; memory is bounded by the file's size and the rows kept.
TXbinArt ReadXbinCells(std::string_view bytes, int32_t maxRows);

}  // namespace pixmill
