// The XBIN reader: header, optional palette and font, then the cells, plain or as runs.
#include "fileio/art/xbin_reader.h"

#include <algorithm>
#include <string>

#include "core/color_metrics.h"
#include "fileio/art/xbin_writer.h"

namespace pixmill {

namespace {

constexpr TCell kBlank{0x20, 0x07};
constexpr size_t kPaletteBytes = 48;
constexpr int kMaxFontSize = 32;

[[noreturn]] void Fail(const std::string& why) {
  throw PixmillError("Not a readable XBIN file: " + why);
}

// The casts to uint8_t stop bytes above 127 from sign-extending. The caller must have checked that
// at + 1 is inside b.
size_t Le16(std::string_view b, size_t at) {
  return static_cast<uint8_t>(b[at]) | (static_cast<size_t>(static_cast<uint8_t>(b[at + 1])) << 8);
}

// Where decoded cells go: the first 80 columns of the rows that are kept, in file order.
class TCellSink {
 public:
  // keptCells_ counts cells in the file's width, not in 80-column rows, because Put compares it
  // with file positions.
  TCellSink(TXbinArt& art, size_t width, size_t keptRows) : art_(art), width_(width), keptCells_(keptRows * width) {}

  // Cells first .. first + n - 1 (in the file's width) get cellAt(0 .. n - 1).
  template <typename F>
  void Put(size_t first, size_t n, F cellAt) {
    // Splits the range at the file's row ends. With width 100, first 90 and n 20, the first pass
    // covers columns 90-99 of row 0 and stores nothing; the second stores cellAt(10 .. 19) at
    // Cells[80 .. 89].
    size_t i = 0;
    while (i < n && first + i < keptCells_) {
      const size_t k = first + i;
      const size_t row = k / width_, col = k % width_;
      const size_t span = std::min(n - i, width_ - col);
      for (size_t j = 0; col + j < static_cast<size_t>(kCellCols) && j < span; ++j) {
        art_.Cells[row * kCellCols + col + j] = cellAt(i + j);
      }
      i += span;
    }
  }

 private:
  TXbinArt& art_;
  size_t width_;
  size_t keptCells_;
};

// Runs: a byte with the type in its top 2 bits and count - 1 in its low 6, then the bytes the type asks for.
void ReadRuns(std::string_view data, size_t total, TCellSink& sink) {
  // Dropped rows are still decoded, so damage below the kept rows also raises an error. Each run
  // is checked before Put reads its bytes.
  size_t at = 0, cell = 0;
  auto byte = [&](size_t k) { return static_cast<uint8_t>(data[k]); };
  while (cell < total) {
    if (at >= data.size()) {
      Fail("the compressed data ends after " + std::to_string(cell) + " of " + std::to_string(total) + " cells");
    }
    const int type = byte(at) >> 6;
    // The lead byte 0xC4 gives type 3 and n = 5, followed by 2 bytes; 0x42 gives type 1 and n = 3,
    // followed by one character and 3 attributes.
    const size_t n = (byte(at) & 63u) + 1;
    const size_t need = type == 0 ? 2 * n : (type == 3 ? 2 : 1 + n);
    // The subtraction cannot wrap, since at is below data.size() here.
    if (data.size() - at - 1 < need) Fail("the compressed data ends inside a run at cell " + std::to_string(cell));
    // A run may cross a row end, which Put handles, but not the end of the picture.
    if (n > total - cell) Fail("a run at cell " + std::to_string(cell) + " goes past the end of the picture");
    const size_t p = at + 1;
    switch (type) {
      case 0:
        sink.Put(cell, n, [&](size_t k) { return TCell{byte(p + 2 * k), byte(p + 2 * k + 1)}; });
        break;
      case 1:
        sink.Put(cell, n, [&](size_t k) { return TCell{byte(p), byte(p + 1 + k)}; });
        break;
      case 2:
        sink.Put(cell, n, [&](size_t k) { return TCell{byte(p + 1 + k), byte(p)}; });
        break;
      default:
        sink.Put(cell, n, [&](size_t) { return TCell{byte(p), byte(p + 1)}; });
        break;
    }
    at = p + need;
    cell += n;
  }
}

}  // namespace

TXbinArt ReadXbinCells(std::string_view bytes, int32_t maxRows) {
  if (bytes.size() < 5 || bytes.substr(0, 5) != std::string_view("XBIN\x1a", 5)) {
    Fail("it does not start with the XBIN signature");
  }
  if (bytes.size() < kXbinHeaderSize) Fail("the header is cut short");
  TXbinArt art;
  const size_t width = Le16(bytes, 5), height = Le16(bytes, 7);
  const int fontSize = static_cast<uint8_t>(bytes[9]);
  const uint8_t flags = static_cast<uint8_t>(bytes[10]);
  if (width == 0 || height == 0) {
    Fail("the picture has no cells (width " + std::to_string(width) + ", height " + std::to_string(height) + ")");
  }
  art.FileColumns = static_cast<int32_t>(width);
  art.FileRows = static_cast<int32_t>(height);
  art.HasPalette = (flags & kXbinFlagPalette) != 0;
  art.HasFont = (flags & kXbinFlagFont) != 0;
  art.Compressed = (flags & kXbinFlagCompressed) != 0;
  art.NonBlink = (flags & kXbinFlagNonBlink) != 0;

  size_t at = kXbinHeaderSize;
  art.Palette = BuiltinPalette(TPaletteKind::pkVGA);
  if (art.HasPalette) {
    // at stays within bytes.size(), because every section is checked before at moves past it; the
    // unsigned subtraction relies on that.
    if (bytes.size() - at < kPaletteBytes) Fail("the palette is cut short");
    // A stored 42 becomes 170 and 63 becomes 255, while 64 loses its top bit and becomes 0.
    for (size_t i = 0; i < 16; ++i) {
      // A VGA DAC keeps the low 6 bits of what it is given.
      auto dac = [&](size_t k) { return Xbin8BitOfDac(static_cast<uint8_t>(bytes[at + 3 * i + k]) & 63); };
      art.Palette[i] = PackRGB(dac(0), dac(1), dac(2));
    }
    at += kPaletteBytes;
  }
  if (art.HasFont) {
    if (fontSize < 1 || fontSize > kMaxFontSize) {
      Fail("font size " + std::to_string(fontSize) + " is outside 1-" + std::to_string(kMaxFontSize));
    }
    // A 16-line font takes 4096 bytes, or 8192 with 512 characters. The size is used just to find
    // where the cells begin.
    const size_t fontBytes = static_cast<size_t>(fontSize) * 256 * ((flags & kXbinFlag512Chars) != 0 ? 2 : 1);
    if (bytes.size() - at < fontBytes) Fail("the font is cut short");
    at += fontBytes;
  }

  const std::string_view data = bytes.substr(at);
  // Both factors are at most 65535, so the product fits even in 32 bits.
  const size_t total = width * height;
  // Every run takes at least 3 bytes for at most 64 cells; plain cells take 2 bytes each.
  const size_t reach = art.Compressed ? data.size() / 3 * 64 : data.size() / 2;
  // Runs before the cell buffer is allocated, so a tiny file cannot claim a huge picture. For
  // plain cells it also guarantees that the reads below stay inside data; for runs it is just an
  // upper limit, and ReadRuns checks the rest.
  if (total > reach) {
    Fail("the image data is cut short (" + std::to_string(width) + " x " + std::to_string(height) + " cells, " +
         std::to_string(data.size()) + " bytes of data)");
  }
  // A negative maxRows has to become 0 before the cast, or it would turn into a huge row count.
  const size_t kept = std::min(height, static_cast<size_t>(std::max(0, maxRows)));
  art.RowsRead = static_cast<int32_t>(kept);
  // The blanks remain to the right of a picture narrower than 80 columns, because Put writes
  // nothing past the file's width.
  art.Cells.assign(kept * kCellCols, kBlank);
  TCellSink sink(art, width, kept);
  if (art.Compressed) {
    ReadRuns(data, total, sink);
  } else {
    sink.Put(0, total, [&](size_t k) {
      return TCell{static_cast<uint8_t>(data[2 * k]), static_cast<uint8_t>(data[2 * k + 1])};
    });
  }
  return art;
}

}  // namespace pixmill
