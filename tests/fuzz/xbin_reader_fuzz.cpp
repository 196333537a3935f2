// libFuzzer target: the XBIN reader. The first byte chooses the row limit (0-63: that many rows;
// 64-127: 5000; 128-191: 2^31-1; 192-255: -1), the rest is the file. A file that is read must give a
// grid of the rows it says, no more than the limit and the file allow; it then goes through the
// writer and back and must come out the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "core/types.h"
#include "fileio/art/xbin_reader.h"
#include "fileio/art/xbin_writer.h"

namespace {

int32_t RowLimit(uint8_t b) {
  if (b < 64) return b;
  if (b < 128) return 5000;
  if (b < 192) return std::numeric_limits<int32_t>::max();
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int32_t maxRows = RowLimit(data[0]);
  const std::string_view file(reinterpret_cast<const char*>(data + 1), size - 1);
  pixmill::TXbinArt art;
  try {
    art = pixmill::ReadXbinCells(file, maxRows);
  } catch (const pixmill::PixmillError&) {
    return 0;
  }
  if (art.FileColumns < 1 || art.FileRows < 1) std::abort();
  if (art.RowsRead < 0 || art.RowsRead > art.FileRows || art.RowsRead > std::max(maxRows, 0)) std::abort();
  if (art.Cells.size() != static_cast<size_t>(art.RowsRead) * pixmill::kCellCols) std::abort();
  for (pixmill::TPacked c : art.Palette) {
    if (c > 0xFFFFFF) std::abort();
  }
  if (art.RowsRead < 1) return 0;

  pixmill::TXbinExportOptions o;
  o.IceColors = art.NonBlink;
  o.IncludeFont = art.HasFont;
  const std::string again = pixmill::EncodeXbin(art.Cells, art.Palette, o, "fuzz.xb", "20000101");
  const pixmill::TXbinArt back = pixmill::ReadXbinCells(again, maxRows);
  if (back.Cells != art.Cells || back.Palette != art.Palette || back.NonBlink != art.NonBlink) std::abort();
  return 0;
}
