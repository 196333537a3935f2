// libFuzzer target: the patch book loader (".pch") on arbitrary bytes, then the PatchStylePass
// with the loaded book over a small grid, in both paste modes and with the block filter.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_files.h"
#include "convert/passes/patch_style.h"
#include "learn/patch_book.h"

namespace {

using pixmill::TCell;
using pixmill::TCellArray;
using pixmill::TPatchbook;

bool SameLists(const pixmill::TPatchArray& a, const pixmill::TPatchArray& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].Size != b[i].Size || a[i].Signature != b[i].Signature || a[i].Tile != b[i].Tile) return false;
  }
  return true;
}

bool SameBooks(const TPatchbook& a, const TPatchbook& b) {
  return SameLists(a.Patches10, b.Patches10) && SameLists(a.Patches5, b.Patches5) && SameLists(a.Patches3, b.Patches3);
}

// A grid of shades and blocks in changing colours, wide and tall enough for every patch size
// with partial tiles at the right and bottom edges.
TCellArray SampleGrid(int32_t width, int32_t height) {
  static const uint8_t kGlyphs[] = {0x20, 0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0xDF, 'a'};
  TCellArray cells(static_cast<size_t>(width) * height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const int k = x * 7 + y * 13;
      cells[static_cast<size_t>(y) * width + x] = TCell{kGlyphs[k % 8], static_cast<uint8_t>((k * 37) & 0xFF)};
    }
  }
  return cells;
}

// A book holding one 3 x 3 patch, to see that a refused file leaves the book as it was.
TPatchbook MarkerBook() {
  TPatchbook book;
  pixmill::TPatch p;
  p.Size = 3;
  p.Signature.fill(7);
  p.Tile.assign(9, TCell{0xB1, 0x1E});
  book.Patches3.push_back(p);
  return book;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = pixmill::fuzz::TempFolder() + "/book.pch";
  pixmill::fuzz::WriteBytes(path, data, size);
  const TPatchbook marker = MarkerBook();
  TPatchbook book = marker;
  if (!pixmill::LoadPatchbook(book, path)) {
    if (!SameBooks(book, marker)) std::abort();
    return 0;
  }
  // Every record is of its list's size.
  for (const auto* list : {&book.Patches10, &book.Patches5, &book.Patches3}) {
    for (const pixmill::TPatch& p : *list) {
      if (p.Tile.size() != static_cast<size_t>(p.Size) * p.Size) std::abort();
    }
  }
  // What was loaded saves and loads back the same.
  const std::string again = pixmill::fuzz::TempFolder() + "/again.pch";
  if (!pixmill::SavePatchbook(book, again)) std::abort();
  TPatchbook back;
  if (!pixmill::LoadPatchbook(back, again) || !SameBooks(back, book)) std::abort();

  constexpr int32_t kWidth = 23, kHeight = 17;
  const TCellArray grid = SampleGrid(kWidth, kHeight);
  for (uint8_t mode : {uint8_t{0}, uint8_t{1}}) {
    TCellArray cells = grid;
    pixmill::PatchStylePass(book, cells, kWidth, kHeight, true, true, true, 1 + mode, mode == 0 ? 0 : 60, mode);
    if (cells.size() != grid.size()) std::abort();
  }
  book.FilterBlocks();
  TCellArray cells = grid;
  pixmill::PatchStylePass(book, cells, kWidth, kHeight, true, false, true, 2, 0, 0);
  if (cells.size() != grid.size()) std::abort();
  return 0;
}
