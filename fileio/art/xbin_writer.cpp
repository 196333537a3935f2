/*
 * Encodes 80-column rows as one XBIN byte string in memory, then hands it to the atomic file
 * writer. AppendRow chooses the runs of a row by dynamic programming and AppendRun emits them;
 * EncodeXbin keeps the packed data only when it is smaller than the plain cells. Header, palette,
 * font and data follow the order ReadXbinCells expects, and the SAUCE record comes last because it
 * holds the length of what precedes it.
 */
#include "fileio/art/xbin_writer.h"

#include <algorithm>
#include <limits>

#include "fileio/art/ansi_export_opts.h"
#include "fileio/art/bin_file.h"
#include "fileio/art/sauce.h"
#include "fileio/atomic_file.h"

namespace pixmill {
namespace {

// The count is stored as n - 1 in 6 bits, hence 64.
constexpr int kMaxRun = 64;
constexpr uint8_t kFontSize = 16;
constexpr uint8_t kXbinDataType = 6;

// The values are the top two bits of a run's lead byte, so they are part of the file format.
enum TRunType : uint8_t { rtPlain = 0, rtSameChar = 1, rtSameAttr = 2, rtSameBoth = 3 };

// Bytes a run of `n` cells takes.
constexpr int RunBytes(TRunType t, int n) {
  // Includes the lead byte and must agree with what AppendRun writes, or the chosen split is no
  // longer the cheapest. Three cells cost 7, 5, 5 or 3 bytes by type.
  switch (t) {
    case rtPlain:
      return 1 + 2 * n;
    case rtSameChar:
    case rtSameAttr:
      return 2 + n;
    case rtSameBoth:
      return 3;
  }
  return 1 + 2 * n;
}

void AppendRun(std::string& out, const TCell* cells, TRunType t, int n) {
  // n must be 1-64, or it would spill into the type bits. Type 3 with n = 5 gives 0xC4.
  out.push_back(static_cast<char>((t << 6) | (n - 1)));
  switch (t) {
    case rtPlain:
      for (int k = 0; k < n; ++k) {
        out.push_back(static_cast<char>(cells[k].Ch));
        out.push_back(static_cast<char>(cells[k].Attr));
      }
      break;
    case rtSameChar:
      out.push_back(static_cast<char>(cells[0].Ch));
      for (int k = 0; k < n; ++k) out.push_back(static_cast<char>(cells[k].Attr));
      break;
    case rtSameAttr:
      out.push_back(static_cast<char>(cells[0].Attr));
      for (int k = 0; k < n; ++k) out.push_back(static_cast<char>(cells[k].Ch));
      break;
    case rtSameBoth:
      out.push_back(static_cast<char>(cells[0].Ch));
      out.push_back(static_cast<char>(cells[0].Attr));
      break;
  }
}

// One row split into its cheapest runs. best[j] is the fewest bytes for the first j cells; the run that ends at j
// is the first cheapest one found scanning run types 3, 1, 2, 0 and, for each, lengths from the longest down, so
// the choice is fixed for given cells.
void AppendRow(std::string& out, const TCell* row) {
  constexpr int n = kCellCols;
  // Lengths of the stretches of equal characters / attributes / cells that end at each column (inclusive).
  std::array<int, n> sameCh{}, sameAttr{}, sameBoth{};
  // Characters A A B give sameCh 1, 2, 1: a run ending at a column can be at most that long.
  for (int c = 0; c < n; ++c) {
    const bool ch = c > 0 && row[c].Ch == row[c - 1].Ch;
    const bool at = c > 0 && row[c].Attr == row[c - 1].Attr;
    sameCh[c] = ch ? sameCh[c - 1] + 1 : 1;
    sameAttr[c] = at ? sameAttr[c - 1] + 1 : 1;
    sameBoth[c] = ch && at ? sameBoth[c - 1] + 1 : 1;
  }
  std::array<int, n + 1> best{};
  std::array<uint8_t, n + 1> runLen{};
  std::array<TRunType, n + 1> runType{};
  for (int j = 1; j <= n; ++j) {
    // Every shorter prefix already has its final cost, and a plain run of one cell is possible at
    // any j, so this maximum is replaced before a later j adds to it.
    best[j] = std::numeric_limits<int>::max();
    const int end = j - 1;
    for (TRunType t : {rtSameBoth, rtSameChar, rtSameAttr, rtPlain}) {
      int longest = std::min(kMaxRun, j);
      if (t == rtSameBoth) longest = std::min(longest, sameBoth[end]);
      if (t == rtSameChar) longest = std::min(longest, sameCh[end]);
      if (t == rtSameAttr) longest = std::min(longest, sameAttr[end]);
      for (int len = longest; len >= 1; --len) {
        const int cost = best[j - len] + RunBytes(t, len);
        // The strict comparison keeps the first of equal costs. For 80 identical cells, the
        // 64-cell run ending at 80 costs best[16] + 3 = 6 and stays, so the row becomes 16 cells,
        // then 64.
        if (cost < best[j]) {
          best[j] = cost;
          runLen[j] = static_cast<uint8_t>(len);
          runType[j] = t;
        }
      }
    }
  }
  std::array<int, n> starts{};
  int count = 0;
  // Walks back from the row's end and collects the end of each run. The loop below takes them in
  // reverse so that the runs come out left to right; in the example the array holds 80, 16.
  for (int j = n; j > 0; j -= runLen[j]) starts[count++] = j;
  while (count > 0) {
    const int j = starts[--count];
    AppendRun(out, row + (j - runLen[j]), runType[j], runLen[j]);
  }
}

void AppendLE16(std::string& out, size_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

}  // namespace

TXbinExportOptions DefaultXbinExportOptions(const std::string& outputFileName) {
  TXbinExportOptions o;
  o.Title = AnsiTitleFromFileName(outputFileName);
  return o;
}

std::string EncodeXbinImageData(const TCellArray& cells) {
  std::string out;
  const size_t rows = cells.size() / kCellCols;
  out.reserve(rows * (kCellCols + 8));
  for (size_t r = 0; r < rows; ++r) AppendRow(out, cells.data() + r * kCellCols);
  return out;
}

std::string EncodeXbin(const TCellArray& cells, const TXbinPalette& palette, const TXbinExportOptions& o,
                       const std::string& outputFileName, const std::string& sauceDate) {
  const size_t rows = cells.size() / kCellCols;
  if (rows < 1) return {};
  if (rows > std::numeric_limits<uint16_t>::max()) {
    throw PixmillError("An XBIN file holds at most 65535 rows; this picture has " + std::to_string(rows) + ".");
  }
  const size_t count = rows * kCellCols;
  const std::string packed = EncodeXbinImageData(cells);
  // A row without repeats needs two plain runs, 162 bytes against 160 uncompressed, so packing can
  // lose. A tie is stored plain.
  const bool compress = packed.size() < count * 2;

  std::string out = "XBIN\x1a";
  AppendLE16(out, kCellCols);
  AppendLE16(out, rows);
  out.push_back(static_cast<char>(kFontSize));
  uint8_t flags = kXbinFlagPalette;
  if (o.IncludeFont) flags |= kXbinFlagFont;
  if (compress) flags |= kXbinFlagCompressed;
  if (o.IceColors) flags |= kXbinFlagNonBlink;
  out.push_back(static_cast<char>(flags));
  // The file keeps 6 bits per channel, so a colour may shift slightly: 170 is stored as 42 and
  // reads back as 170, but 128 is stored as 32 and reads back as 130.
  for (TPacked c : palette) {
    out.push_back(static_cast<char>(XbinDacOf8Bit(PackedR(c))));
    out.push_back(static_cast<char>(XbinDacOf8Bit(PackedG(c))));
    out.push_back(static_cast<char>(XbinDacOf8Bit(PackedB(c))));
  }
  if (o.IncludeFont) out.append(reinterpret_cast<const char*>(BiosFont8x16.data()), BiosFont8x16.size());
  if (compress) {
    out += packed;
  } else {
    // The limit drops the cells of an incomplete last row, which the header's row count leaves out
    // as well.
    out.append(EncodeBin(cells), 0, count * 2);
  }
  if (!o.AddSauce) return out;

  TSauceFields f = SauceTextFields(o.Title, o.Author, o.Group, outputFileName, sauceDate);
  // Taken before the end-of-file byte is appended, since the size covers the content alone.
  f.FileSize = static_cast<uint32_t>(out.size());
  f.DataType = kXbinDataType;
  f.FileType = 0;
  f.Width = 0;  // the header holds the size
  f.Rows = 0;
  out.push_back(kSauceEofByte);
  out += EncodeSauceRecord(f);
  return out;
}

void SaveXbinFile(const std::string& fileName, const TCellArray& cells, const TXbinPalette& palette,
                  const TXbinExportOptions& o, TWriteCancel cancel) {
  // EncodeXbin returns an empty string here, and writing that would replace an existing file with
  // an empty one.
  if (cells.size() < static_cast<size_t>(kCellCols)) return;
  // The bytes are complete before the target is touched, so a picture with too many rows throws
  // and leaves the old file as it was.
  WriteFileAtomic(fileName, EncodeXbin(cells, palette, o, fileName), TReplaceMode::rmReplace, cancel);
}

}  // namespace pixmill
