// The patch book: square fragments (10x10, 5x5, 3x3 cells) cut from imported art, each with a
// 16-byte brightness signature, and the PatchStyle pass that pastes the closest fragment over a
// freshly converted tile when it matches well enough. Saved as a ".pch" file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/pixmill_types.h"

namespace pixmill {

struct TPatch {
  uint8_t Size = 0;  // 3, 5 or 10
  std::array<uint8_t, 16> Signature{};
  TCellArray Tile;  // Size x Size cells, row-major
};
using TPatchArray = std::vector<TPatch>;

enum class TPatchApplyMode : uint8_t { pamFull = 0, pamGlyphOnly = 1 };

class TPatchbook {
 public:
  TPatchArray Patches10, Patches5, Patches3;

  void Clear();
  bool HasAny() const { return !Patches10.empty() || !Patches5.empty() || !Patches3.empty(); }
  // Keeps only the patches made entirely of space, light/medium/dark shade and full block.
  void FilterBlocks();
  // Cuts patches of every size from a width x height grid, at most `cap` per list.
  void Learn(const TCellArray& cells, int32_t width, int32_t height, int32_t cap);
};

std::array<uint8_t, 16> PatchSignature(const TCellArray& cells, int32_t width, int32_t height, int32_t x, int32_t y,
                                       int32_t n);

// The post-pass over a finished cell buffer (see TPatchApplyMode for what a paste writes).
void PatchStylePass(const TPatchbook& book, TCellArray& cells, int32_t width, int32_t height, bool use10, bool use5,
                    bool use3, int32_t loops, int32_t minMatch, uint8_t applyMode);

bool SavePatchbook(const TPatchbook& book, const std::string& path);
bool LoadPatchbook(TPatchbook& book, const std::string& path);

}  // namespace pixmill
