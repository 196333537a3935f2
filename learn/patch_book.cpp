/*
 * Cuts overlapping square fragments out of a cell grid, describes each by a 4 x 4 grid of mean
 * brightness, and keeps them in three lists by size that can be written to and read from a binary
 * file. Learn goes through the sizes and has LearnSize copy the cells and ask PatchSignature for
 * the brightness, which comes from one shared luma table. SignatureDistance and MatchPercent then
 * turn two signatures into a score. Saving and loading visit the sizes in the same order, and
 * loading fills a temporary book that replaces the caller's only after all three lists have
 * parsed.
 */
#include "learn/patch_book.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "core/color_metrics.h"
#include "fileio/atomic_file.h"
#include "fileio/read_file.h"

namespace pixmill {

namespace {

// The order is part of the file format: SavePatchbook writes the lists in it and LoadPatchbook
// expects them in it. ReadPatchList refuses a record whose size differs from the list being read,
// so reordering would make existing files with patches unreadable.
constexpr int kSizes[3] = {10, 5, 3};

bool InBlockSet(uint8_t ch) {
  return ch == 0x20 || ch == 0xB0 || ch == 0xB1 || ch == 0xB2 || ch == 0xDB;
}

// Cell luma for every (character, attribute) pair, index ch * 256 + attr.
const std::array<uint8_t, 65536>& CellLumaTable() {
  // Built on the first call, under the language's guarantee that a local static is initialised
  // once even with several threads; later calls only return the reference.
  static const std::array<uint8_t, 65536> table = [] {
    std::array<uint8_t, 65536> t{};
    std::array<int, 256> setPixels{};
    for (int ch = 0; ch < 256; ++ch) {
      int n = 0;
      // The font has 16 bytes per character, one per pixel row, so the sum of set bits runs from 0
      // to 128.
      for (int row = 0; row < 16; ++row) n += __builtin_popcount(BiosFont8x16[static_cast<size_t>(ch * 16 + row)]);
      setPixels[static_cast<size_t>(ch)] = n;
    }
    const auto& vga = BuiltinPalette(TPaletteKind::pkVGA);
    for (int ch = 0; ch < 256; ++ch) {
      const int n = setPixels[static_cast<size_t>(ch)];
      for (int attr = 0; attr < 256; ++attr) {
        const int fg = IntLuma(vga[static_cast<size_t>(attr & 15)]);
        const int bg = IntLuma(vga[static_cast<size_t>(attr >> 4)]);
        // Mean over the 128 pixels of the glyph, weighted by set and unset ones. With fg 200, bg
        // 40 and n 32: (6400 + 3840) / 128 = 80. A glyph without set pixels gives exactly bg, a
        // completely filled one exactly fg.
        t[static_cast<size_t>(ch * 256 + attr)] = static_cast<uint8_t>((fg * n + bg * (128 - n)) / 128);
      }
    }
    return t;
  }();
  return table;
}

// One axis of a sub-block: the start and end of its range clamped separately into 0 .. limit - 1.
void SubRange(int64_t origin, int64_t n, int k, int64_t limit, int64_t& first, int64_t& last) {
  // Integer quarters differ in length: for n = 10 they cover offsets 0-1, 2-4, 5-6 and 7-9. For n
  // = 3 quarter 0 has no cells and last becomes origin - 1, which the caller recognises as an
  // empty range; at origin 0 the clamp raises it to 0, so the range covers one cell.
  first = std::clamp<int64_t>(origin + (k * n) / 4, 0, limit - 1);
  last = std::clamp<int64_t>(origin + ((k + 1) * n) / 4 - 1, 0, limit - 1);
}

// Sizes other than 10 and 5 fall through to Patches3, so callers must pass values taken from
// kSizes.
TPatchArray* ListOfSize(TPatchbook& book, int n) {
  return n == 10 ? &book.Patches10 : n == 5 ? &book.Patches5 : &book.Patches3;
}
const TPatchArray& ListOfSize(const TPatchbook& book, int n) {
  return n == 10 ? book.Patches10 : n == 5 ? book.Patches5 : book.Patches3;
}

// Divides instead of multiplying, so a huge width and height cannot overflow the comparison. The
// width test has to come first, as it also guards the division by zero.
bool HoldsGrid(const TCellArray& cells, int32_t width, int32_t height) {
  return width > 0 && height > 0 && cells.size() / static_cast<size_t>(width) >= static_cast<size_t>(height);
}

}  // namespace

int CellLuma(TCell cell) {
  return CellLumaTable()[static_cast<size_t>(cell.Ch) * 256 + cell.Attr];
}

void TPatchbook::Clear() {
  Patches10.clear();
  Patches5.clear();
  Patches3.clear();
}

void TPatchbook::FilterBlocks() {
  const auto notBlocks = [](const TPatch& p) {
    // Only the characters are tested, not the colours. A patch with an empty tile counts as all
    // blocks and stays.
    return !std::all_of(p.Tile.begin(), p.Tile.end(), [](TCell c) { return InBlockSet(c.Ch); });
  };
  for (TPatchArray* list : {&Patches10, &Patches5, &Patches3}) std::erase_if(*list, notBlocks);
}

namespace {

// Cuts the n x n patches at steps of n div 2 into `list` until it holds `limit` patches.
void LearnSize(const TCellArray& cells, int32_t width, int32_t height, int n, size_t limit, TPatchArray& list) {
  // Steps are 5, 2 and 1 cells for sizes 10, 5 and 3, so neighbouring patches overlap. A patch
  // that would cross the right or bottom edge is not cut: with width 80 and n = 10, x runs from 0
  // to 70.
  const int step = std::max(1, n / 2);
  for (int32_t y = 0; y + n <= height; y += step) {
    for (int32_t x = 0; x + n <= width; x += step) {
      // Tested before each patch and ends both loops. Since the scan goes row by row from the top,
      // a reached limit favours the upper part of the picture.
      if (list.size() >= limit) return;
      TPatch p;
      p.Size = static_cast<uint8_t>(n);
      p.Signature = PatchSignature(cells, width, height, x, y, n);
      p.Tile.resize(static_cast<size_t>(n * n));
      for (int r = 0; r < n; ++r) {
        // The row offset is widened before the multiplication. Reading n cells from here relies on
        // Learn having checked the grid with HoldsGrid and on the loop bounds.
        const auto row = cells.begin() + static_cast<ptrdiff_t>(y + r) * width + x;
        std::copy(row, row + n, p.Tile.begin() + r * n);
      }
      list.push_back(std::move(p));
    }
  }
}

}  // namespace

void TPatchbook::Learn(const TCellArray& cells, int32_t width, int32_t height, int32_t cap) {
  if (!HoldsGrid(cells, width, height)) return;
  // A cap of zero or less becomes a limit of 0, so nothing is added. The limit applies to each
  // list separately, and patches from earlier calls stay in front.
  const size_t limit = cap > 0 ? static_cast<size_t>(cap) : 0;
  for (const int n : kSizes) LearnSize(cells, width, height, n, limit, *ListOfSize(*this, n));
}

TPatchSignature PatchSignature(const TCellArray& cells, int32_t width, int32_t height, int32_t x, int32_t y,
                               int32_t n) {
  TPatchSignature sig{};
  if (!HoldsGrid(cells, width, height)) return sig;
  const auto& lumas = CellLumaTable();
  // Row quarters are the outer loop, column quarters the inner one, so sig[j * 4 + l] is
  // row-major. The area may reach beyond the grid, because SubRange pulls its bounds back to the
  // nearest edge cells.
  for (int j = 0; j < 4; ++j) {
    int64_t y0, y1;
    SubRange(y, n, j, height, y0, y1);
    for (int l = 0; l < 4; ++l) {
      int64_t x0, x1;
      SubRange(x, n, l, width, x0, x1);
      if (y1 < y0 || x1 < x0) continue;  // no cell covered: 0
      int64_t sum = 0;
      for (int64_t yy = y0; yy <= y1; ++yy) {
        const TCell* row = &cells[static_cast<size_t>(yy * width)];
        for (int64_t xx = x0; xx <= x1; ++xx) {
          sum += lumas[static_cast<size_t>(row[xx].Ch) * 256 + row[xx].Attr];
        }
      }
      // Both bounds are inclusive, hence the + 1. For n = 10 at (0, 0), j = 1 and l = 1 cover rows
      // 2-4 and columns 2-4, so a sum of 1000 over 9 cells gives 111.
      const int64_t count = (y1 - y0 + 1) * (x1 - x0 + 1);
      sig[static_cast<size_t>(j * 4 + l)] = static_cast<uint8_t>(std::clamp<int64_t>(sum / count, 0, 255));
    }
  }
  return sig;
}

int SignatureDistance(const TPatchSignature& a, const TPatchSignature& b) {
  int d = 0;
  for (size_t i = 0; i < 16; ++i) d += std::abs(int{a[i]} - int{b[i]});
  return d;
}

int MatchPercent(int distance) {
  // The division rounds down, so distances up to 40 still give 100 and 41 is the first to give 99;
  // 100 therefore does not mean equal signatures. A distance of 1000 gives 100 - 24 = 76.
  return std::clamp(100 - distance * 100 / 4080, 0, 100);
}

// ---------------------------------------------------------------------------
// The ".pch" file

namespace {

void PutI32(std::string& out, int32_t v) {
  // Shifting an unsigned copy writes the low byte first on any host: 50000 (0xC350) becomes 50 C3
  // 00 00.
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

// A forward cursor over a string it does not own, which must outlive it. A read that does not fit
// returns false without moving the position or touching the output, so pos_ never passes the end
// and Remaining cannot wrap around.
class TByteReader {
 public:
  explicit TByteReader(const std::string& data) : data_(data) {}
  size_t Remaining() const { return data_.size() - pos_; }
  bool Bytes(void* out, size_t n) {
    if (Remaining() < n) return false;
    std::memcpy(out, data_.data() + pos_, n);
    pos_ += n;
    return true;
  }
  bool Skip(size_t n) {
    if (Remaining() < n) return false;
    pos_ += n;
    return true;
  }
  bool I32(int32_t& v) {
    uint8_t b[4];
    if (!Bytes(b, 4)) return false;
    // Each byte is widened to unsigned first, so a top byte of 0x80 or more is not shifted into
    // the sign bit of an int. This is the inverse of PutI32.
    v = static_cast<int32_t>(uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24);
    return true;
  }

 private:
  const std::string& data_;
  size_t pos_ = 0;
};

// One list of patches of size n, of which the first `keep` are stored; false on a truncated list or a
// record that does not fit its list. `count` receives the number of patches in the file.
bool ReadPatchList(TByteReader& in, int n, size_t keep, TPatchArray& list, int32_t& count) {
  count = 0;
  if (!in.I32(count)) return false;
  if (count < 0) count = 0;
  const size_t cellCount = static_cast<size_t>(n * n);
  // Size byte, signature, cell count and two bytes per cell: 39, 71 or 221 bytes for n = 3, 5 or
  // 10.
  const size_t recordBytes = 1 + 16 + 4 + 2 * cellCount;
  // Compares the count with what the remaining bytes could hold before anything is reserved, so a
  // false count cannot trigger a large allocation.
  if (static_cast<size_t>(count) > in.Remaining() / recordBytes) return false;
  list.reserve(std::min(static_cast<size_t>(count), keep));
  for (int32_t i = 0; i < count; ++i) {
    TPatch p;
    int32_t cells = 0;
    if (!in.Bytes(&p.Size, 1) || !in.Bytes(p.Signature.data(), 16) || !in.I32(cells)) return false;
    if (cells < 0) cells = 0;
    if (p.Size != n || static_cast<size_t>(cells) != cellCount) return false;
    // Surplus records still pass the checks above and are stepped over, which leaves the reader at
    // the start of the next list.
    if (list.size() >= keep) {  // checked, not kept
      if (!in.Skip(2 * cellCount)) return false;
      continue;
    }
    p.Tile.resize(cellCount);
    for (TCell& c : p.Tile) {
      if (!in.Bytes(&c.Ch, 1) || !in.Bytes(&c.Attr, 1)) return false;
    }
    list.push_back(std::move(p));
  }
  return true;
}

std::string LimitNote(const std::string& path, const int32_t (&counts)[3]) {
  std::string sizes;
  for (size_t s = 0; s < 3; ++s) {
    // The counts are those stated in the file, not the numbers kept, so the sentence can name how
    // many there were.
    if (counts[s] <= kMaxPatchesPerSize) continue;
    const std::string n = std::to_string(kSizes[s]);
    sizes += (sizes.empty() ? "" : ", ") + std::to_string(counts[s]) + " patches of " + n + "x" + n + " cells";
  }
  if (sizes.empty()) return {};
  return "The patch book " + path + " holds " + sizes + "; only the first " + std::to_string(kMaxPatchesPerSize) +
         " of each size are used.";
}

}  // namespace

bool SavePatchbook(const TPatchbook& book, const std::string& path) {
  try {
    // Layout: four magic bytes, a version, then for each size a patch count followed by its
    // records. ReadPatchList expects the same field order.
    std::string out = "PCH1";
    PutI32(out, 1);
    for (const int n : kSizes) {
      const TPatchArray& list = ListOfSize(book, n);
      PutI32(out, static_cast<int32_t>(list.size()));
      for (const TPatch& p : list) {
        out.push_back(static_cast<char>(p.Size));
        out.append(reinterpret_cast<const char*>(p.Signature.data()), p.Signature.size());
        PutI32(out, static_cast<int32_t>(p.Tile.size()));
        for (const TCell c : p.Tile) {
          out.push_back(static_cast<char>(c.Ch));
          out.push_back(static_cast<char>(c.Attr));
        }
      }
    }
    WriteFileAtomic(path, out);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool LoadPatchbook(TPatchbook& book, const std::string& path, std::string* note) {
  if (note != nullptr) note->clear();
  try {
    std::string data;
    if (ReadFileLimited(path, kMaxLibraryFileBytes, data) != TReadStatus::rsOk) return false;
    TByteReader in(data);
    char magic[4];
    int32_t version = 0;  // read and ignored, like the fourth magic byte
    if (!in.Bytes(magic, 4) || !in.I32(version)) return false;
    if (magic[0] != 'P' || magic[1] != 'C' || magic[2] != 'H') return false;
    // Parsing into a local book means that an early return or an exception during parsing discards
    // the partial lists and leaves the caller's book alone.
    TPatchbook loaded;
    int32_t counts[3] = {};
    for (size_t s = 0; s < 3; ++s) {
      const int n = kSizes[s];
      if (!ReadPatchList(in, n, kMaxPatchesPerSize, *ListOfSize(loaded, n), counts[s])) return false;
    }
    book = std::move(loaded);
    if (note != nullptr) *note = LimitNote(path, counts);
    return true;
  } catch (const std::exception&) {  // out of memory on a huge but well-formed file
    return false;
  }
}

}  // namespace pixmill
