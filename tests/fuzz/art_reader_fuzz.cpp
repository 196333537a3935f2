// libFuzzer target: the ANSI readers (every character kept, shades folded) and the TheDraw BIN
// reader. The first two bytes choose the reader and its parameters, the rest is the file:
//   byte 0: bit 0 iCE; bits 1-2 the reader (0 cells, 1 shades, 2 BIN, 3 all three); bit 3 read the
//           bytes as they are rather than without SAUCE/COMNT; bits 4-6 the row limit:
//           0-2 -> 1 + byte1 * 8 (1..2041), 3 -> 1 + byte1, 4 -> byte1 - 8 (-8..247), 5 -> 5000,
//           6 -> 2^31-1, 7 -> 100000;
//   byte 1: the row limit's value.
// A huge row limit must not cost more memory than the rows every file may reach (100000); such
// grids take long to build, so they come up for one input in four.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "fileio/art/ansi_reader.h"
#include "fileio/art/bin_file.h"
#include "fileio/art/sauce.h"

namespace {

constexpr int64_t kCols = 80;

int32_t RowLimit(uint8_t flags, uint8_t value) {
  switch ((flags >> 4) & 7) {
    case 3:
      return 1 + value;
    case 4:
      return static_cast<int32_t>(value) - 8;
    case 5:
      return 5000;
    case 6:
      return std::numeric_limits<int32_t>::max();
    case 7:
      return 100000;
    default:
      return 1 + value * 8;
  }
}

void CheckGrid(const pixmill::TCellArray& cells, int32_t rows, int32_t maxRows) {
  if (rows < 0 || rows > std::max(maxRows, 1)) std::abort();
  if (static_cast<int64_t>(cells.size()) != int64_t{rows} * kCols) std::abort();
}

// The ANSI readers never go further down than 100000 rows, or the file's size plus 1024 rows when
// that is more: a few bytes cannot make the grid as large as a huge row limit.
void CheckReach(int32_t rows, std::string_view bytes) {
  if (rows > std::max<int64_t>(100000, static_cast<int64_t>(bytes.size()) + 1024)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  const bool ice = (flags & 1) != 0;
  const int reader = (flags >> 1) & 3;
  const bool raw = (flags & 8) != 0;
  const int32_t maxRows = RowLimit(flags, data[1]);
  const std::string_view file(reinterpret_cast<const char*>(data + 2), size - 2);

  const std::string_view picture = pixmill::ArtPictureBytes(file);
  if (picture.size() > file.size() || picture.data() != file.data()) std::abort();
  const std::string_view bytes = raw ? file : picture;

  if (reader == 0 || reader == 3) {
    const pixmill::TAnsiCells a = pixmill::ReadAnsiCells(bytes, maxRows, ice);
    if (maxRows < 1 && a.UsedRows != 0) std::abort();
    if (maxRows >= 1 && a.UsedRows < 1) std::abort();
    CheckGrid(a.Cells, a.UsedRows, maxRows);
    CheckReach(a.UsedRows, bytes);
  }
  if (reader == 1 || reader == 3) {
    const pixmill::TAnsiShades s = pixmill::ReadAnsiShades(bytes, maxRows, ice);
    if (s.UsedRows < 1) std::abort();
    CheckGrid(s.Cells, s.UsedRows, maxRows);
    CheckReach(s.UsedRows, bytes);
    const pixmill::TAnsiShadeCounts& c = s.Counts;
    const int64_t sum = int64_t{c.Spaces} + c.LightShades + c.MediumShades + c.DarkShades + c.FullBlocks +
                        c.LowerHalves + c.LeftHalves + c.RightHalves + c.UpperHalves;
    // The counters saturate at 2^31-1; below that they add up.
    if (c.ShadeCells < std::numeric_limits<int32_t>::max() && sum != c.ShadeCells) std::abort();
  }
  if (reader == 2 || reader == 3) {
    const pixmill::TBinCells b = pixmill::ReadBinCells(bytes, maxRows);
    const bool whole = !bytes.empty() && bytes.size() % (kCols * 2) == 0;
    if (b.Ok != whole) std::abort();
    if (b.Ok) {
      if (b.FileRows != static_cast<int64_t>(bytes.size() / (kCols * 2))) std::abort();
      if (b.RowsRead != std::min<int64_t>(b.FileRows, std::max(0, maxRows))) std::abort();
    }
    CheckGrid(b.Cells, b.RowsRead, std::max(maxRows, 0));
  }
  return 0;
}
