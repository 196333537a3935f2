// Readers of existing text-mode art: ANSI files (two readers with different rules, one that keeps
// every character and one that folds characters into the shading and block glyphs), TheDraw
// BIN files and XBIN files. Each turns the file's bytes into the 80-column cell grid the converter
// produces.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/types.h"

namespace pixmill {

struct TAnsiCells {
  TCellArray Cells;      // UsedRows x 80 cells (rows below the used ones are never read)
  int32_t UsedRows = 0;  // 0 only when the maximum row count is below 1
};

// Glyph counts of the shade reader: one per glyph it writes, and their total.
struct TAnsiShadeCounts {
  int32_t Spaces = 0;        // 0x20
  int32_t LightShades = 0;   // 0xB0
  int32_t MediumShades = 0;  // 0xB1
  int32_t DarkShades = 0;    // 0xB2
  int32_t FullBlocks = 0;    // 0xDB
  int32_t LowerHalves = 0;   // 0xDC
  int32_t LeftHalves = 0;    // 0xDD
  int32_t RightHalves = 0;   // 0xDE
  int32_t UpperHalves = 0;   // 0xDF
  int32_t ShadeCells = 0;    // every write of one of the nine
};

struct TAnsiShades {
  TCellArray Cells;  // UsedRows x 80 cells
  int32_t UsedRows = 0;
  TAnsiShadeCounts Counts;
};

struct TBinCells {
  bool Ok = false;   // false: the size is not a whole number (at least one) of 80-cell rows
  TCellArray Cells;  // RowsRead x 80 cells
  int32_t RowsRead = 0;
  int32_t FileRows = 0;
};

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

// The bytes of an art file without its trailing metadata: a SAUCE record, the COMNT block
// before it and the one 0x1A before them. Other bytes are returned unchanged.
std::string_view ArtPictureBytes(std::string_view bytes);

// The general ANSI reader: every character kept as it is. `ice`: blink means a bright background.
TAnsiCells ReadAnsiCells(std::string_view bytes, int32_t maxRows, bool ice);
// The shade reader: characters folded into space, light/medium/dark shade and the block glyphs.
TAnsiShades ReadAnsiShades(std::string_view bytes, int32_t maxRows, bool ice);
// TheDraw BIN: character and attribute byte per cell, 80 cells per row, no header.
TBinCells ReadBinCells(std::string_view bytes, int32_t maxRows);
// XBIN: header, optional palette and font, plain or compressed cells; bytes after the cells (a SAUCE
// record) are not read. At most maxRows rows are kept (none below 1). A file that is not a whole XBIN
// picture raises PixmillError saying what is wrong; memory is bounded by the file's size and the rows kept.
TXbinArt ReadXbinCells(std::string_view bytes, int32_t maxRows);

}  // namespace pixmill
