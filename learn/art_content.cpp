#include "learn/art_content.h"

#include <algorithm>

#include "fileio/art/ansi_reader.h"
#include "fileio/read_file.h"

namespace pixmill {

bool CellsHoldArt(const TCellArray& cells, int32_t rows) {
  const size_t n = std::min(cells.size(), static_cast<size_t>(std::max(rows, 0)) * kCellCols);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t ch = cells[i].Ch;
    const bool blank = ch == 0 || ch == 32 || ch == 255;
    if (!blank || (cells[i].Attr >> 4) != 0) return true;
  }
  return false;
}

bool AnsiFileHoldsArt(const std::string& path, int32_t maxRows, bool ice) {
  std::string bytes;
  if (ReadFileLimited(path, kMaxArtFileBytes, bytes) != TReadStatus::rsOk) return false;
  const TAnsiCells art = ReadAnsiCells(bytes, std::max(maxRows, 1), ice);
  return CellsHoldArt(art.Cells, art.UsedRows);
}

}  // namespace pixmill
