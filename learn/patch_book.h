// The patch book: square fragments (10x10, 5x5, 3x3 cells) cut from imported art, each with a
// 16-byte brightness signature. Saved as a ".pch" file; the PatchStyle pass that pastes them
// lives in convert/passes/patch_style.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/types.h"

namespace pixmill {

using TPatchSignature = std::array<uint8_t, 16>;

struct TPatch {
  uint8_t Size = 0;  // 3, 5 or 10
  TPatchSignature Signature{};
  TCellArray Tile;  // Size x Size cells, row-major
};
using TPatchArray = std::vector<TPatch>;

class TPatchbook {
 public:
  TPatchArray Patches10, Patches5, Patches3;

  void Clear();
  bool HasAny() const { return !Patches10.empty() || !Patches5.empty() || !Patches3.empty(); }
  // Keeps only the patches made entirely of space, light/medium/dark shade and full block.
  void FilterBlocks();
  // Cuts patches of every size from a width x height grid, at most `cap` per list (patches
  // already in a list count towards its cap).
  void Learn(const TCellArray& cells, int32_t width, int32_t height, int32_t cap);
};

// Brightness of a cell: its foreground and background VGA lumas mixed by the share of set
// pixels of its character in the 8x16 font (0-255).
int CellLuma(TCell cell);

// The 4 x 4 grid of mean cell lumas over the n x n area at (x, y); all zero when the buffer
// holds fewer than width x height cells.
TPatchSignature PatchSignature(const TCellArray& cells, int32_t width, int32_t height, int32_t x, int32_t y, int32_t n);
// Sum of the 16 absolute byte differences (0-4080).
int SignatureDistance(const TPatchSignature& a, const TPatchSignature& b);
// 100 - distance * 100 div 4080, clamped to 0-100.
int MatchPercent(int distance);

// Writes the whole book atomically; false on any error (the old file then stays as it was).
bool SavePatchbook(const TPatchbook& book, const std::string& path);
// The most patches of one size a loaded book keeps (the learner never stores more than 6000), so
// that a huge book cannot make every conversion crawl.
inline constexpr int32_t kMaxPatchesPerSize = 50000;

// Reads a ".pch" file into the book. The book is replaced only when the whole file is good; a
// refused file (unreadable, wrong magic, truncated, a bad record) leaves it as it was. Of each size
// only the first kMaxPatchesPerSize patches are kept; `note`, when given, then receives a sentence
// saying so (else it is cleared).
bool LoadPatchbook(TPatchbook& book, const std::string& path, std::string* note = nullptr);

}  // namespace pixmill
