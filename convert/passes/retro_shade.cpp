/*
 * Moves shade characters up or down a four-step scale from light shade to full block, on cells
 * picked by a hash of position and colours. ApplyRetroShade does one pass: ShadeLevel reads the
 * step, RetroHash decides whether the cell is touched, and NewLevel uses the same hash to choose
 * the new step. The ApplyRetroPasses overloads chain such passes over one buffer. No random state
 * is kept, so equal input gives equal output.
 */
#include "convert/passes/retro_shade.h"

#include <algorithm>

namespace pixmill {

namespace {

// Shade level of a character: 0-3, or -1 when the pass leaves it alone.
int ShadeLevel(uint8_t ch, bool includeFullBlocks) {
  switch (ch) {
    case 0xB0:
      return 0;
    case 0xB1:
      return 1;
    case 0xB2:
      return 2;
    case 0xDB:
      return includeFullBlocks ? 3 : -1;
    default:
      return -1;
  }
}

constexpr uint8_t kLevelChar[4] = {0xB0, 0xB1, 0xB2, 0xDB};

uint32_t RetroHash(uint32_t d, uint32_t c, uint32_t fg, uint32_t bg) {
  // Unsigned arithmetic wraps, which keeps the hash well defined. As every multiplier is odd, the
  // lowest bit of the result depends only on the lowest bits of the four inputs, so it alternates
  // like a checkerboard within an area of one attribute.
  const uint32_t mixed = (d * 73856093u) ^ (c * 19349663u) ^ (fg * 83492791u) ^ (bg * 2654435761u);
  return mixed * 1664525u + 1013904223u;
}

// The result may lie outside 0 to 3 (trsBlocky can turn 3 into 5, trsScanline 0 into -2); the
// caller clamps it before indexing kLevelChar.
int NewLevel(TKorvelRetroStyle style, int level, int strength, uint32_t h, uint32_t c) {
  const bool bit0 = (h & 1u) != 0;
  const bool bit1 = (h & 2u) != 0;
  switch (style) {
    case TKorvelRetroStyle::trsBlocky:
      return level + (strength >= 50 ? 1 : 0) + (bit0 ? 0 : 1);
    case TKorvelRetroStyle::trsCgaCrunch:
      return bit0 ? 3 : 0;
    case TKorvelRetroStyle::trsGrainy:
      return bit0 ? level + 1 : level - 1;
    case TKorvelRetroStyle::trsScanline: {
      // The direction follows the parity of the hashed row, which trpBottomToTop mirrors: with 50
      // rows the parity flips, with 25 it stays.
      int n = (c & 1u) != 0 ? level + 1 : level - 1;
      if (strength >= 60 && !bit1) n += bit0 ? 1 : -1;
      return n;
    }
    default:
      return level;
  }
}

}  // namespace

void ApplyRetroShade(TCellArray& cells, int32_t width, int32_t height, TKorvelRetroStyle style, int32_t strength,
                     bool includeFullBlocks, TKorvelRetroPass pass) {
  if (style == TKorvelRetroStyle::trsNeutral || strength <= 0 || width <= 0 || height <= 0) return;
  // Dividing avoids an overflowing width * height. For 80 x 25, 1999 cells give 24, which is below
  // 25, so nothing is changed.
  if (cells.size() / static_cast<size_t>(width) < static_cast<size_t>(height)) return;
  strength = std::min(strength, 100);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      TCell& cell = cells[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
      const int level = ShadeLevel(cell.Ch, includeFullBlocks);
      if (level < 0) continue;
      uint32_t d = static_cast<uint32_t>(x), c = static_cast<uint32_t>(y);
      if (pass == TKorvelRetroPass::trpBottomToTop) c = static_cast<uint32_t>(height - 1 - y);
      if (pass == TKorvelRetroPass::trpRightToLeft) d = static_cast<uint32_t>(width - 1 - x);
      const uint32_t h = RetroHash(d, c, cell.Attr & 15u, cell.Attr >> 4);
      // The remainder runs from 0 to 99, so strength 30 admits remainders 0 to 29 and strength 100
      // admits every shade cell.
      if (h % 100u >= static_cast<uint32_t>(strength)) continue;
      // A cell raised to 0xDB is left alone by later passes unless includeFullBlocks is set.
      cell.Ch = kLevelChar[std::clamp(NewLevel(style, level, strength, h, c), 0, 3)];
    }
  }
}

void ApplyRetroPasses(TCellArray& cells, int32_t width, int32_t height, TKorvelRetroStyle style, int32_t strength,
                      bool includeBlocks, int32_t passCount) {
  if (passCount < 2) {
    ApplyRetroShade(cells, width, height, style, strength, includeBlocks, TKorvelRetroPass::trpTopToBottom);
    return;
  }
  // The first two kinds hash the same coordinates, so they pick the same cells with the same bits,
  // and trsGrainy can move a cell from level 1 to 2 and then to 3.
  for (const auto pass : {TKorvelRetroPass::trpLeftToRight, TKorvelRetroPass::trpTopToBottom,
                          TKorvelRetroPass::trpBottomToTop, TKorvelRetroPass::trpRightToLeft}) {
    ApplyRetroShade(cells, width, height, style, strength, includeBlocks, pass);
  }
}

void ApplyRetroPasses(TCellArray& cells, int32_t width, int32_t height, int32_t style, int32_t strength,
                      bool includeBlocks, const std::vector<int32_t>& passKinds) {
  const auto s = static_cast<TKorvelRetroStyle>(std::clamp(style, 0, 4));
  // An empty list leaves the buffer unchanged, whereas a passCount of 0 in the other overload
  // still runs one pass.
  for (const int32_t kind : passKinds) {
    ApplyRetroShade(cells, width, height, s, strength, includeBlocks,
                    static_cast<TKorvelRetroPass>(std::clamp(kind, 0, 3)));
  }
}

}  // namespace pixmill
