// The readers of ANSI files: two readers with different rules, one that keeps every character and
// one that folds characters into the shading and block glyphs. Each turns the file's bytes into the
// 80-column cell grid the converter produces.
#pragma once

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

// The general ANSI reader: every character kept as it is. `ice`: blink means a bright background.
TAnsiCells ReadAnsiCells(std::string_view bytes, int32_t maxRows, bool ice);
// The shade reader's fold of one character into space, light/medium/dark shade or a block glyph: those nine are kept,
// a few light and dark punctuation characters become space, light or dark shade, everything else medium shade.
uint8_t FoldShadeGlyph(uint8_t ch);
// The shade reader: characters folded into space, light/medium/dark shade and the block glyphs.
TAnsiShades ReadAnsiShades(std::string_view bytes, int32_t maxRows, bool ice);

}  // namespace pixmill
