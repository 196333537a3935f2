/*
 * Converts between BIN bytes and the cell grid, two bytes per cell with the character first.
 */
#include "fileio/art/bin_file.h"

#include <algorithm>
#include <limits>

namespace pixmill {

TBinCells ReadBinCells(std::string_view bytes, int32_t maxRows) {
  constexpr size_t kRowBytes = kCellCols * 2;
  TBinCells r;
  // A row takes 160 bytes: 4000 bytes make 25 rows, 4001 are refused.
  if (bytes.empty() || bytes.size() % kRowBytes != 0) return r;
  const size_t fileRows = bytes.size() / kRowBytes;
  // Negative limits become 0 before the cast, which would otherwise make them huge. The result is
  // then Ok with no rows.
  const size_t rows = std::min(fileRows, static_cast<size_t>(std::max(0, maxRows)));
  r.Ok = true;
  r.FileRows =
      static_cast<int32_t>(std::min<size_t>(fileRows, static_cast<size_t>(std::numeric_limits<int32_t>::max())));
  r.RowsRead = static_cast<int32_t>(rows);
  r.Cells.resize(rows * kCellCols);
  for (size_t k = 0; k < r.Cells.size(); ++k) {
    r.Cells[k] = TCell{static_cast<uint8_t>(bytes[2 * k]), static_cast<uint8_t>(bytes[2 * k + 1])};
  }
  return r;
}

// Whole rows are not checked here; ReadBinCells accepts the result only for a non-empty multiple
// of 80 cells.
std::string EncodeBin(const TCellArray& cells) {
  std::string out;
  out.resize(cells.size() * 2);
  for (size_t i = 0; i < cells.size(); ++i) {
    out[2 * i] = static_cast<char>(cells[i].Ch);
    out[2 * i + 1] = static_cast<char>(cells[i].Attr);
  }
  return out;
}

void SaveBinFile(const std::string& fileName, const TCellArray& cells, TWriteCancel cancel) {
  WriteFileAtomic(fileName, EncodeBin(cells), TReplaceMode::rmReplace, cancel);
}

}  // namespace pixmill
