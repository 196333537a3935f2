// TheDraw BIN: a character and an attribute byte per cell, 80 cells per row, no header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/types.h"
#include "fileio/atomic_file.h"

namespace pixmill {

struct TBinCells {
  bool Ok = false;   // false: the size is not a whole number (at least one) of 80-cell rows
  TCellArray Cells;  // RowsRead x 80 cells
  int32_t RowsRead = 0;
  int32_t FileRows = 0;
};

// Reads the cells, at most maxRows rows.
TBinCells ReadBinCells(std::string_view bytes, int32_t maxRows);

// The cell buffer's bytes: character then attribute for every cell, no header.
std::string EncodeBin(const TCellArray& cells);

// Writes the BIN file (an empty buffer gives an empty file).
void SaveBinFile(const std::string& fileName, const TCellArray& cells, TWriteCancel cancel = nullptr);

}  // namespace pixmill
