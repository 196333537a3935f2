#include "convert/passes/patch_style.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace pixmill {

namespace {

constexpr int kSizes[3] = {10, 5, 3};

const TPatchArray& ListOfSize(const TPatchbook& book, int n) {
  return n == 10 ? book.Patches10 : n == 5 ? book.Patches5 : book.Patches3;
}

bool HoldsGrid(const TCellArray& cells, int32_t width, int32_t height) {
  return width > 0 && height > 0 && cells.size() / static_cast<size_t>(width) >= static_cast<size_t>(height);
}

// Index of the signature closest to `sig`, the first one on a tie; `bestDistance` receives its distance.
size_t ClosestSignature(const std::vector<TPatchSignature>& sigs, const TPatchSignature& sig, int& bestDistance) {
  size_t best = 0;
  bestDistance = 4081;
  for (size_t i = 0; i < sigs.size(); ++i) {
    const int d = SignatureDistance(sigs[i], sig);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
      if (d == 0) break;  // nothing later can be strictly closer
    }
  }
  return best;
}

void PasteTile(const TPatch& patch, TCellArray& cells, int32_t width, int32_t height, int32_t x, int32_t y,
               bool glyphOnly) {
  const int n = patch.Size;
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      const size_t src = static_cast<size_t>(r * n + c);
      if (src >= patch.Tile.size() || y + r >= height || x + c >= width) continue;
      TCell& dst = cells[static_cast<size_t>(y + r) * static_cast<size_t>(width) + static_cast<size_t>(x + c)];
      dst.Ch = patch.Tile[src].Ch;
      if (!glyphOnly) dst.Attr = patch.Tile[src].Attr;
    }
  }
}

}  // namespace

void PatchStylePass(const TPatchbook& book, TCellArray& cells, int32_t width, int32_t height, bool use10, bool use5,
                    bool use3, int32_t loops, int32_t minMatch, uint8_t applyMode) {
  if (!book.HasAny() || !HoldsGrid(cells, width, height)) return;
  loops = std::clamp(loops, 1, 8);
  minMatch = std::clamp(minMatch, 0, 100);
  const bool glyphOnly = applyMode == static_cast<uint8_t>(TPatchApplyMode::pamGlyphOnly);
  const bool use[3] = {use10, use5, use3};
  // The signatures of each list side by side, so the scan per tile walks one compact array.
  std::vector<TPatchSignature> sigs[3];
  for (int s = 0; s < 3; ++s) {
    if (!use[s]) continue;
    const TPatchArray& list = ListOfSize(book, kSizes[s]);
    sigs[s].reserve(list.size());
    for (const TPatch& p : list) sigs[s].push_back(p.Signature);
  }
  for (int loop = 0; loop < loops; ++loop) {
    for (int s = 0; s < 3; ++s) {
      if (sigs[s].empty()) continue;
      const TPatchArray& list = ListOfSize(book, kSizes[s]);
      const int n = kSizes[s];
      for (int32_t y = 0; y + n <= height; y += n) {
        for (int32_t x = 0; x + n <= width; x += n) {
          const TPatchSignature sig = PatchSignature(cells, width, height, x, y, n);
          int distance = 0;
          const size_t best = ClosestSignature(sigs[s], sig, distance);
          if (MatchPercent(distance) >= minMatch) PasteTile(list[best], cells, width, height, x, y, glyphOnly);
        }
      }
    }
  }
}

}  // namespace pixmill
