// The Korvelshade library: how artists use the nine shading and block glyphs, counted per
// structural key of the cell's surroundings at three scales. The KorvelShade render mode turns
// the counts into a prior for its colour choices. Saved as a ".korvel.json" style file.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/pixmill_types.h"

namespace pixmill {

using TPalette16 = std::array<TPacked, 16>;

inline constexpr int kKorvelKeys = 432;

// Glyph counters of the shade-only learner (and of the shade reader).
struct TKorvelShadeCounters {
  int32_t Tried3 = 0, Tried5 = 0, Tried10 = 0;
  int32_t Added3 = 0, Added5 = 0, Added10 = 0;
  int32_t Blocked3 = 0, Blocked5 = 0, Blocked10 = 0;
};

class TKorvelLibrary {
 public:
  TKorvelLibrary();
  void Reset();
  void ClearDedupe();
  bool HasData() const { return HasAny; }
  // Sums of the glyph totals of the 3x3, 5x5 and 10x10 keys.
  std::array<uint32_t, 3> SizeTotals() const;

  void LearnShadePatches(const TCellArray& cells, int32_t width, int32_t height, int32_t dedupeCap, int32_t weight,
                         TKorvelShadeCounters& counters);
  void LearnPatches(const TCellArray& cells, int32_t width, int32_t height, int32_t dedupeCap, int32_t weight);

  double GlyphScore(uint32_t key, uint8_t ch, int fg, int bg, bool kept, const TPalette16& palette) const;
  double Prior(uint32_t key3, uint32_t key5, uint32_t key10, uint8_t ch, int fg, int bg, uint8_t leftAttr,
               uint8_t upAttr, bool hasLeft, bool hasUp, const TPalette16& palette) const;

  // Tables (all zero after Reset).
  std::vector<std::array<uint32_t, 9>> GlyphCounts;   // [key][slot]
  std::vector<uint32_t> GlyphTotals;                  // [key]
  std::vector<std::array<uint32_t, 3>> PolarityCounts;
  std::vector<uint32_t> PolarityTotals;
  std::vector<std::array<uint32_t, 2>> KeepBgCounts;
  std::vector<uint32_t> KeepBgTotals;
  std::vector<std::array<uint32_t, 256>> PairCounts;  // [key][fg * 16 + bg]
  std::vector<uint32_t> PairTotals;
  bool HasAny = false;
};

// Structural key of an n x n window of palette indices (0 when the window is not n x n).
uint32_t KorvelKey(int n, const std::vector<uint8_t>& colors, const TPalette16& palette);

}  // namespace pixmill
