// Classic cell builder: turns each 2x2 block of the sample grid into one character and two colours.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "learn/engine.h"
#include "core/types.h"

namespace pixmill {

// Error of a missing or dropped candidate.
inline constexpr int64_t kNoCandidate = std::numeric_limits<int64_t>::max();

struct TCellCandidate {
  int64_t Error = kNoCandidate;
  uint8_t Ch = 0;
  uint8_t Fg = 0;
  uint8_t Bg = 0;
  bool Exists() const { return Error != kNoCandidate; }
};

// The four quarter colours of a cell: top-left, top-right, bottom-left, bottom-right.
struct TQuarters {
  TPacked TL = 0, TR = 0, BL = 0, BR = 0;
};

// The block-pattern choice with the averaged halves it was built from.
struct TBlockPattern {
  TCellCandidate Cand;
  TPacked Top = 0, Bottom = 0, Left = 0, Right = 0;
};

// What one BuildCells call prepares once: the palette colours, all shade blends in scan order, and a memo of
// the nearest-colour searches (their results depend only on the colour while the metric stays configured).
class TCellBuilderContext {
 public:
  TCellBuilderContext(const TEngine& engine, TPaletteKind palette, bool iceColors);

  // NearestPaletteIndex over all 16 colours.
  int Nearest(TPacked c) const;
  // First minimum of ColorDistance over the allowed backgrounds 0 .. BgLimit.
  int NearestBackground(TPacked c) const;

  const TEngine& Engine;
  TPaletteKind Palette;
  bool IceColors;
  int BgLimit;                    // 15 with iCE colours, else 7
  std::array<TPacked, 16> Pal{};  // PaletteColor(Palette, i)

  // Shade blends in the order background, foreground, level: entry (b * 16 + f) * 5 + k.
  static constexpr int kBlends = 16 * 16 * 5;
  std::array<int32_t, kBlends> BlendR{}, BlendG{}, BlendB{};
  std::array<int32_t, kBlends> Reduction{};  // bright-foreground reduction of the entry

 private:
  struct TMemo {
    uint32_t Key = 0;  // colour | 1 << 24 for the full search, | 2 << 24 for the background search; 0 empty
    int32_t Index = 0;
  };
  static constexpr int kMemoBits = 12;
  mutable std::vector<TMemo> memo_;
  int Remember(uint32_t key, int index) const;
};

// Squared RGB distance of two colours.
int64_t SquaredRgb(TPacked a, TPacked b);

// Block-pattern candidate (full block or a half block) of one cell. `cartoon` enables the edge preference.
TBlockPattern ChooseBlockPattern(const TCellBuilderContext& ctx, const TQuarters& q, bool cartoon, bool allowVertical);

// Shade-blend or nearest-colour half-block candidate of one cell.
TCellCandidate ChooseShadeOrHalf(const TCellBuilderContext& ctx, const TQuarters& q, bool allowVertical);

// Fills all 80 x rows cells from the 160 x (2 x rows) sample grid. Reports progress from base to base + span
// with an empty message and polls the cancel flag every row (except in the colouring-book mode).
void BuildCells(const TEngine& engine, const std::vector<uint8_t>& grid, int rows, bool iceColors, TRenderMode mode,
                TPaletteKind palette, const TConvertOptions& options, int progressBase, int progressSpan,
                TCellArray& cells);

}  // namespace pixmill
