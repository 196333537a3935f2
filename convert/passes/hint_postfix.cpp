// Hint post-fix: snaps a cell's foreground or background to the palette index of the best-matching hint.
#include "convert/passes/hint_postfix.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "convert/classic/sampler.h"

namespace pixmill {

namespace {

int64_t SquaredDistance(TPacked a, TPacked b) {
  const int64_t dr = PackedR(a) - PackedR(b), dg = PackedG(a) - PackedG(b), db = PackedB(a) - PackedB(b);
  return dr * dr + dg * dg + db * db;
}

}  // namespace

void HintPostFix(const TEngine& engine, const TSourceImage& image, const TRect& crop, int rows,
                 const TConvertOptions& options, TCellArray& cells) {
  if (rows < 1 || cells.empty() || !options.PostFix || options.Hints.empty() || options.HintTolerance < 1) return;
  const int64_t tol = std::min<int64_t>(options.HintTolerance, int64_t{1} << 30);  // no overflow below
  // D is the squared distance at which the match falls to 0, a difference of tol in all three
  // channels. Tolerance 10 gives D = 300, so a squared distance of 75 scores 100 - 7500 / 300 =
  // 75.
  const int64_t D = std::max<int64_t>(tol * tol * 3, 1);
  const int64_t q = std::clamp(options.PostFixPct, 0, 100);
  const TColorAdjuster adjust(options.Gamma, options.Contrast, options.Saturation, options.Brightness);

  std::vector<TPacked> hintColours;
  hintColours.reserve(options.Hints.size());
  // Hints get the same adjustment as the cell averages below, so that both sides of the comparison
  // are adjusted colours.
  for (const TColorHint& h : options.Hints) hintColours.push_back(adjust.Apply(PackRGB(h.Color)));
  std::array<TPacked, 16> pal{};
  for (int i = 0; i < 16; ++i) pal[static_cast<size_t>(i)] = engine.PaletteColor(options.Palette, i);

  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < kCellCols; ++x) {
      const size_t k = static_cast<size_t>(y) * kCellCols + static_cast<size_t>(x);
      // Indexes only grow from here, so a buffer shorter than the grid ends the whole pass.
      if (k >= cells.size()) return;
      const TPacked colour = adjust.Apply(CellAverage(image, x, y, kCellCols, rows, options.WinX, options.WinY, crop));
      int64_t bestMatch = std::numeric_limits<int64_t>::min();
      size_t best = 0;
      for (size_t h = 0; h < hintColours.size(); ++h) {
        const int64_t match = 100 - SquaredDistance(colour, hintColours[h]) * 100 / D;
        if (match > bestMatch) {
          bestMatch = match;
          best = h;
        }
      }
      const int o = options.Hints[best].Index;
      // Only the best hint counts: if its index is above 15, the cell stays as it is and the
      // second best is not tried. Since q is at least 0, negative matches fail too.
      if (o > 15 || bestMatch < q) continue;
      TCell& cell = cells[k];
      int f = cell.Attr & 15;
      int b = cell.Attr >> 4;
      if (!options.IceColors) b &= 7;
      const TPacked po = pal[static_cast<size_t>(o)];
      // The hint replaces whichever of the cell's two colours is nearer to it in the palette, the
      // foreground on a tie. Without ice colours a background cannot hold 8 to 15, so such a hint
      // goes to the foreground even when the background is nearer.
      if ((options.IceColors || o < 8) &&
          SquaredDistance(po, pal[static_cast<size_t>(b)]) < SquaredDistance(po, pal[static_cast<size_t>(f)])) {
        b = o;
      } else {
        f = o;
      }
      cell.Attr = PackAttr(f, b, options.IceColors);
    }
  }
}

}  // namespace pixmill
