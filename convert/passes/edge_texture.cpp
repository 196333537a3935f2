/*
 * Turns half-block cells (220 to 223) that border differently coloured cells into shade characters
 * and gives them a colour from across the border. EdgeTexturePass counts a cell's differing
 * neighbours, EdgeShadeLevel maps the count to a level, EdgeShadeMargin sets which levels qualify,
 * and EdgeShadeChar picks the character. Cells are rewritten in place, so a cell sees its left and
 * upper neighbours with their new colours.
 */
#include "convert/passes/edge_texture.h"

#include <algorithm>

#include "convert/glyph/glyph_pipeline.h"

namespace pixmill {

int EdgeShadeLevel(int differing) {
  switch (differing) {
    case 2:
      return 50;
    case 3:
      return 75;
    case 4:
      return 100;
    default:
      return 0;
  }
}

int EdgeShadeMargin(const TConvertOptions& options) {
  // Level 50 passes the margin test only with a margin below 50, and level 75 only below 25, so a
  // margin at the cap of 50 lets no level through that test.
  return std::min(options.KorvelBlockThreshold + options.KorvelShadeWeight / 20, 50);
}

uint8_t EdgeShadeChar(int level, int shadeWeight) {
  int shade = level <= 33 ? 176 : (level <= 66 ? 177 : 178);
  // The division truncates toward zero, so weights 51 to 149 give no bias. At 150, level 50 moves
  // from 177 to 178.
  const int bias = std::clamp((shadeWeight - 100) / 50, -2, 2);
  if (bias >= 1 && shade < 178) ++shade;
  if (bias <= -1 && shade > 176) --shade;
  return static_cast<uint8_t>(shade);
}

void EdgeTexturePass(TEngine& engine, TCellArray& cells, int width, int rows, const TConvertOptions& options) {
  if (!options.KorvelEdgeShade || width < 1 || rows < 1) return;
  if (cells.size() < static_cast<size_t>(width) * static_cast<size_t>(rows)) return;
  const bool ice = options.IceColors;
  TPacked pal[16];
  for (int i = 0; i < 16; ++i) pal[i] = engine.PaletteColor(options.Palette, i);
  const int margin = EdgeShadeMargin(options);
  auto at = [&](int x, int y) -> TCell& { return cells[static_cast<size_t>(y) * width + static_cast<size_t>(x)]; };
  auto bgOf = [&](const TCell& c) { return ice ? (c.Attr >> 4) : ((c.Attr >> 4) & 7); };

  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < width; ++x) {
      TCell& cell = at(x, y);
      const int f = cell.Attr & 15;
      const int b = bgOf(cell);
      const int nx[4] = {x - 1, x + 1, x, x};
      const int ny[4] = {y, y, y - 1, y + 1};
      int k = 0;
      int g = b;
      int64_t best = 0;
      for (int n = 0; n < 4; ++n) {
        if (nx[n] < 0 || nx[n] >= width || ny[n] < 0 || ny[n] >= rows) continue;
        const TCell& nc = at(nx[n], ny[n]);
        const int nf = nc.Attr & 15;
        const int nb = bgOf(nc);
        if (nb == b && nf == f) continue;
        ++k;
        if (nb != b) {
          const int64_t d = engine.ColorDistance(pal[b], pal[nb]);
          // Background and foreground differences compete for the one largest distance; on a tie
          // the earlier neighbour wins.
          if (d > best) {
            best = d;
            g = nb;
          }
        }
        if (nf != f) {
          const int64_t d = engine.ColorDistance(pal[f], pal[nf]);
          if (d > best) {
            best = d;
            g = nf;
          }
        }
      }
      if (k == 0) continue;
      const int h = EdgeShadeLevel(k);
      const bool qualifies = (options.KorvelCornersShadesOnly && k >= 3) || (margin < h && h < 100 - margin);
      if (!qualifies || cell.Ch < 220 || cell.Ch > 223) continue;
      cell.Ch = EdgeShadeChar(h, options.KorvelShadeWeight);
      // Without ice colours a background holds only 0 to 7, so a bright g becomes the foreground
      // and f is dropped: b = 1, g = 12 gives 0x1C.
      if (!ice && g > 7) {
        cell.Attr = static_cast<uint8_t>((b & 7) * 16 + g);
      } else {
        cell.Attr = static_cast<uint8_t>(g * 16 + f);
      }
    }
}

}  // namespace pixmill
