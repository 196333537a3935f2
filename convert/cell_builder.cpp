// Classic cell builder: block patterns, shade blends and half blocks from the 2x2 samples of each cell.
#include "convert/cell_builder.h"

#include <algorithm>

#include "convert/pixmill_colorbook.h"
#include "convert/sampler.h"

namespace pixmill {

namespace {

// CP437 codes of the space, the three shades and the full block. The position is the level k,
// shared with kShadeWeights and the last index of Blend, so the orders must stay in step.
constexpr std::array<uint8_t, 5> kShadeChars{32, 176, 177, 178, 219};
// Share of the foreground in each level; the background takes the rest.
constexpr std::array<double, 5> kShadeWeights{0.0, 0.25, 0.5, 0.75, 1.0};

// CP437 block codes, named after the part of the cell that the foreground covers.
constexpr uint8_t kFull = 219, kLower = 220, kLeft = 221, kRight = 222, kUpper = 223;

// Averages each channel with integer division, so 255 and 0 give 127.
TPacked Avg2(TPacked a, TPacked b) {
  return PackRGB((PackedR(a) + PackedR(b)) / 2, (PackedG(a) + PackedG(b)) / 2, (PackedB(a) + PackedB(b)) / 2);
}

// Sums all four before dividing, which loses less than averaging two averages: channel values 3,
// 0, 1, 0 give 1 here, but 0 by way of Avg2.
TPacked Avg4(const TQuarters& q) {
  return PackRGB((PackedR(q.TL) + PackedR(q.TR) + PackedR(q.BL) + PackedR(q.BR)) / 4,
                 (PackedG(q.TL) + PackedG(q.TR) + PackedG(q.BL) + PackedG(q.BR)) / 4,
                 (PackedB(q.TL) + PackedB(q.TR) + PackedB(q.BL) + PackedB(q.BR)) / 4);
}

TCellCandidate Make(int64_t error, uint8_t ch, int fg, int bg) {
  return TCellCandidate{error, ch, static_cast<uint8_t>(fg), static_cast<uint8_t>(bg)};
}

// Error of a two-colour glyph: the covered quarters against the foreground, the others against the background.
int64_t HalfError(TPacked in1, TPacked in2, TPacked fg, TPacked out1, TPacked out2, TPacked bg) {
  // A sum over four quarters, which puts it on the same scale as the full-block error and the
  // shade error.
  return SquaredRgb(in1, fg) + SquaredRgb(in2, fg) + SquaredRgb(out1, bg) + SquaredRgb(out2, bg);
}

// First minimum of ColorDistance over the allowed backgrounds.
int NearestBackground(const TCellBuilderContext& ctx, TPacked c) {
  // The limit matters without iCE colours, when only indexes 0 to 7 can be backgrounds. On a tie
  // the lowest index stays.
  int best = 0;
  int64_t bestD = kNoCandidate;
  for (int b = 0; b <= ctx.BgLimit; ++b) {
    const int64_t d = ctx.Engine.ColorDistance(c, ctx.Pal[static_cast<size_t>(b)]);
    if (d < bestD) {
      bestD = d;
      best = b;
    }
  }
  return best;
}

// Equal errors keep the current candidate, so the order of the calls settles ties. A missing
// candidate holds the largest error and therefore cannot replace anything.
void KeepIfBetter(TCellCandidate& current, const TCellCandidate& cand) {
  if (cand.Error < current.Error) current = cand;
}

// Half block with nearest-colour halves: `in` halves take the foreground, `out` halves the background.
TCellCandidate NearestHalf(const TCellBuilderContext& ctx, uint8_t ch, TPacked in1, TPacked in2, TPacked out1,
                           TPacked out2) {
  // The colours are picked from the averaged halves, but the error below is measured against the
  // original quarters, so detail lost within a half still counts.
  const int fg = ctx.Engine.NearestPaletteIndex(Avg2(in1, in2), ctx.Palette);
  const int bg = NearestBackground(ctx, Avg2(out1, out2));
  return Make(HalfError(in1, in2, ctx.Pal[static_cast<size_t>(fg)], out1, out2, ctx.Pal[static_cast<size_t>(bg)]), ch,
              fg, bg);
}

int BackgroundOf(const TCell& cell) { return cell.Attr >> 4; }

// Penalises a candidate whose background differs from the finished cells on its left and above.
void AddNeighbourBackgroundPenalty(TCellCandidate& cand, const TCellArray& cells, size_t index, int x, int y,
                                   bool uniform) {
  // Adding to the error of a missing candidate would overflow, and it would no longer be
  // recognised as missing.
  if (!cand.Exists()) return;
  int64_t pen = 0;
  // Relies on cells being built left to right and top to bottom, so both neighbours are final. Two
  // differing neighbours cost 24000, or 12000 when the quarters are not uniform.
  if (x > 0 && BackgroundOf(cells[index - 1]) != cand.Bg) pen += 12000;
  if (y > 0 && BackgroundOf(cells[index - kCellCols]) != cand.Bg) pen += 12000;
  if (!uniform) pen /= 2;
  cand.Error += pen;
}

struct TModeFlags {
  bool Pattern = false;  // block-pattern candidate
  bool Shade = false;    // shade / half-block candidate
  bool Cartoon = false;
};

// The colouring-book mode does not reach the default branch, because BuildCells returns before
// asking for flags.
TModeFlags FlagsFor(TRenderMode mode) {
  switch (mode) {
    case TRenderMode::rmHires: return {true, false, false};
    case TRenderMode::rmShades: return {false, true, false};
    case TRenderMode::rmCartoon: return {true, true, true};
    default: return {true, true, false};  // hybrid
  }
}

// Chooses and writes one cell of a classic mode other than the colouring book.
void BuildOneCell(const TCellBuilderContext& ctx, const TModeFlags& flags, TGlyphSetKind glyphSet, const uint8_t* top,
                  const uint8_t* bottom, int x, int y, TCellArray& cells) {
  // Each cell covers two samples across and two down: x = 3 reads columns 6 and 7 of both rows.
  const int iTL = top[2 * x], iTR = top[2 * x + 1], iBL = bottom[2 * x], iBR = bottom[2 * x + 1];
  const bool uniform = iTL == iTR && iTL == iBL && iTL == iBR;
  // The context caches only the first 16 colours; higher sample indexes are looked up in the
  // engine.
  auto pal = [&](int i) { return i < 16 ? ctx.Pal[static_cast<size_t>(i)] : ctx.Engine.PaletteColor(ctx.Palette, i); };
  const TQuarters q{pal(iTL), pal(iTR), pal(iBL), pal(iBR)};
  const bool ansi = glyphSet == TGlyphSetKind::gsAnsiBlocks || glyphSet == TGlyphSetKind::gsAnsiBlocksPixel;
  const bool pixel = glyphSet == TGlyphSetKind::gsAnsiBlocksPixel;
  const size_t index = static_cast<size_t>(y) * kCellCols + static_cast<size_t>(x);

  TBlockPattern pattern;
  // Both ANSI glyph sets exclude left and right half blocks. When this step is skipped, the
  // candidate stays missing and the four averages stay 0.
  if (flags.Pattern) pattern = ChooseBlockPattern(ctx, q, flags.Cartoon, !ansi);
  // A reference, so the penalty added later reaches pattern.Cand; chosen is a separate copy.
  TCellCandidate& p = pattern.Cand;
  TCellCandidate chosen = p;
  if (flags.Shade) {
    TCellCandidate s = ChooseShadeOrHalf(ctx, q, !ansi);
    if (pixel && s.Ch >= 176 && s.Ch <= 178 && p.Exists()) {
      if (uniform) {
        // On a uniform cell a shade glyph must beat the block by more than 15 percent: against
        // 1000, an error of 849 stays and 850 is dropped.
        if (100 * s.Error >= 85 * p.Error) s.Error = kNoCandidate;
      } else if (100 * s.Error < 120 * p.Error) {
        // On a mixed cell a shade may be up to 20 percent worse and still gets a discount: 1100
        // against 1000 becomes 990.
        s.Error = 90 * s.Error / 100;
      } else {
        s.Error = kNoCandidate;
      }
    }
    if (pixel) {
      // Added after the percentage tests, which compare the errors without neighbour costs.
      AddNeighbourBackgroundPenalty(p, cells, index, x, y, uniform);
      AddNeighbourBackgroundPenalty(s, cells, index, x, y, uniform);
    }
    if (flags.Pattern && s.Exists()) {
      // The averages exist only when the pattern step ran, hence the flag test above. The larger
      // of the two contrasts counts: halves 100 apart in one channel give 10000, which adds 10000,
      // or 40000 in cartoon mode.
      const int64_t m = std::max(SquaredRgb(pattern.Top, pattern.Bottom), SquaredRgb(pattern.Left, pattern.Right));
      if (m >= 8000) s.Error += flags.Cartoon ? 4 * m : m;
    }
    // A tie goes to the block pattern. A shade is dropped only when a pattern exists, so one real
    // candidate remains.
    chosen = s.Error < p.Error ? s : p;
  }
  cells[index].Ch = chosen.Ch;
  cells[index].Attr = PackAttr(chosen.Fg, chosen.Bg, ctx.IceColors);
}

}  // namespace

// Channels count equally; the largest possible result is 3 * 255 * 255 = 195075.
int64_t SquaredRgb(TPacked a, TPacked b) {
  const int64_t dr = PackedR(a) - PackedR(b), dg = PackedG(a) - PackedG(b), db = PackedB(a) - PackedB(b);
  return dr * dr + dg * dg + db * db;
}

TCellBuilderContext::TCellBuilderContext(const TEngine& engine, TPaletteKind palette, bool iceColors)
    : Engine(engine), Palette(palette), IceColors(iceColors), BgLimit(iceColors ? 15 : 7) {
  // The blends below read Pal, so it must be filled first.
  for (int i = 0; i < 16; ++i) Pal[static_cast<size_t>(i)] = engine.PaletteColor(palette, i);
  for (size_t b = 0; b < 16; ++b) {
    for (size_t f = 0; f < 16; ++f) {
      for (size_t k = 0; k < 5; ++k) {
        const double w = kShadeWeights[k];
        const TPacked bg = Pal[b], fg = Pal[f];
        // At level 1 a background channel of 0 and a foreground channel of 200 mix to 50.
        Blend[b][f][k] = PackRGB(RoundClampByte(PackedR(bg) * (1 - w) + PackedR(fg) * w),
                                 RoundClampByte(PackedG(bg) * (1 - w) + PackedG(fg) * w),
                                 RoundClampByte(PackedB(bg) * (1 - w) + PackedB(fg) * w));
      }
    }
  }
}

TBlockPattern ChooseBlockPattern(const TCellBuilderContext& ctx, const TQuarters& q, bool cartoon,
                                 bool allowVertical) {
  TBlockPattern r;
  r.Top = Avg2(q.TL, q.TR);
  r.Bottom = Avg2(q.BL, q.BR);
  r.Left = Avg2(q.TL, q.BL);
  r.Right = Avg2(q.TR, q.BR);
  const TPacked all = Avg4(q);
  // Without iCE colours a bright background falls back to its dark partner, 12 to 4. Unlike
  // NearestBackground, this does not search again, and bc measures the error with the colour that
  // results.
  const int mask = ctx.IceColors ? 15 : 7;
  const TEngine& e = ctx.Engine;
  auto fc = [&](int i) { return ctx.Pal[static_cast<size_t>(i)]; };
  auto bc = [&](int i) { return ctx.Pal[static_cast<size_t>(i & mask)]; };

  const int iTop = e.NearestPaletteIndex(r.Top, ctx.Palette);
  const int iBottom = e.NearestPaletteIndex(r.Bottom, ctx.Palette);
  const int iAll = e.NearestPaletteIndex(all, ctx.Palette);
  const TPacked fAll = fc(iAll);
  const TCellCandidate full = Make(
      SquaredRgb(q.TL, fAll) + SquaredRgb(q.TR, fAll) + SquaredRgb(q.BL, fAll) + SquaredRgb(q.BR, fAll), kFull, iAll,
      iAll & mask);
  const TCellCandidate upper =
      Make(HalfError(q.TL, q.TR, fc(iTop), q.BL, q.BR, bc(iBottom)), kUpper, iTop, iBottom & mask);
  // With iCE colours this has the same error as the upper half. Without them it can be exact where
  // the upper half is not: top 4 and bottom 12 need the 12 as foreground.
  const TCellCandidate lower =
      Make(HalfError(q.BL, q.BR, fc(iBottom), q.TL, q.TR, bc(iTop)), kLower, iBottom, iTop & mask);
  TCellCandidate left, right;
  int iLeft = 0, iRight = 0;
  if (allowVertical) {
    iLeft = e.NearestPaletteIndex(r.Left, ctx.Palette);
    iRight = e.NearestPaletteIndex(r.Right, ctx.Palette);
    left = Make(HalfError(q.TL, q.BL, fc(iLeft), q.TR, q.BR, bc(iRight)), kLeft, iLeft, iRight & mask);
    right = Make(HalfError(q.TR, q.BR, fc(iRight), q.TL, q.BL, bc(iLeft)), kRight, iRight, iLeft & mask);
  }

  if (cartoon) {
    // Across a clear edge a half block is preferred unless the full block is much better.
    TCellCandidate half;
    // 2500 equals a difference of 50 in a single channel. Without such an edge, half stays missing
    // and the normal comparison follows.
    if (iTop != iBottom && SquaredRgb(fc(iTop), fc(iBottom)) >= 2500) {
      KeepIfBetter(half, upper);
      KeepIfBetter(half, lower);
    }
    if (allowVertical && iLeft != iRight && SquaredRgb(fc(iLeft), fc(iRight)) >= 2500) {
      KeepIfBetter(half, left);
      KeepIfBetter(half, right);
    }
    // The full block wins only below 10/13 of the half-block error: against 1300, a full error of
    // 1000 still gives the half block and 999 does not. Exists comes first because ten times the
    // missing value would overflow.
    if (half.Exists() && 13 * full.Error >= 10 * half.Error) {
      r.Cand = half;
      return r;
    }
  }
  // Starting from the full block makes it win ties.
  r.Cand = full;
  KeepIfBetter(r.Cand, upper);
  KeepIfBetter(r.Cand, lower);
  KeepIfBetter(r.Cand, left);  // missing candidates never win
  KeepIfBetter(r.Cand, right);
  return r;
}

TCellCandidate ChooseShadeOrHalf(const TCellBuilderContext& ctx, const TQuarters& q, bool allowVertical) {
  const TPacked avg = Avg4(q);
  const int ar = PackedR(avg), ag = PackedG(avg), ab = PackedB(avg);
  TCellCandidate best;
  for (int b = 0; b <= ctx.BgLimit; ++b) {
    for (int f = 0; f < 16; ++f) {
      const auto& blends = ctx.Blend[static_cast<size_t>(b)][static_cast<size_t>(f)];
      const bool bright = f >= 9;
      for (int k = 0; k < 5; ++k) {
        const TPacked c = blends[static_cast<size_t>(k)];
        const int64_t dr = ar - PackedR(c), dg = ag - PackedG(c), db = ab - PackedB(c);
        // Multiplied by four to match the half-block errors, which add up four quarters.
        int64_t n = 4 * (dr * dr + dg * dg + db * db);
        if (bright) {
          if (!ctx.IceColors) {
            // Foregrounds from 9 up get a reduction that stops at 0. Without iCE colours an error
            // of 20000 becomes 8000, and at level 0 it drops further to 0.
            n = std::max<int64_t>(n - 12000, 0);
            if (k == 0) n = std::max<int64_t>(n - 18000, 0);
          } else if (k == 0) {
            n = std::max<int64_t>(n - 3000, 0);
          }
        }
        // The first of equal blends stays, in the order background, foreground, level.
        if (n < best.Error) best = Make(n, kShadeChars[static_cast<size_t>(k)], f, b);
      }
    }
  }
  KeepIfBetter(best, NearestHalf(ctx, kUpper, q.TL, q.TR, q.BL, q.BR));
  KeepIfBetter(best, NearestHalf(ctx, kLower, q.BL, q.BR, q.TL, q.TR));
  if (allowVertical) {
    KeepIfBetter(best, NearestHalf(ctx, kLeft, q.TL, q.BL, q.TR, q.BR));
    KeepIfBetter(best, NearestHalf(ctx, kRight, q.TR, q.BR, q.TL, q.BL));
  }
  // The glyph hides its background, so one fixed value is stored; later neighbour comparisons see
  // this 0.
  if (best.Ch == kFull) best.Bg = 0;
  return best;
}

void BuildCells(const TEngine& engine, const std::vector<uint8_t>& grid, int rows, bool iceColors, TRenderMode mode,
                TPaletteKind palette, const TConvertOptions& options, int progressBase, int progressSpan,
                TCellArray& cells) {
  if (mode == TRenderMode::rmColorBook) {
    ColorBook(engine, grid, rows, palette, cells);
    return;
  }
  // A cell row takes two sample rows of 160, so 25 rows need 8000 samples. A smaller grid or no
  // rows returns with the cells unchanged.
  if (rows < 1 || grid.size() < static_cast<size_t>(rows) * 320) return;
  const size_t needed = static_cast<size_t>(rows) * kCellCols;
  // The array only grows; cells beyond the needed rows keep their content.
  if (cells.size() < needed) cells.resize(needed);
  const TCellBuilderContext ctx(engine, palette, iceColors);
  const TModeFlags flags = FlagsFor(mode);
  for (int y = 0; y < rows; ++y) {
    CheckCancel(options);
    if (options.OnProgress && y % 4 == 0) {
      // With 25 rows, base 10 and span 80, row 12 reports 12 * 80 / 24 + 10 = 50. The max avoids
      // division by zero for a single row, and the 64-bit product avoids overflow.
      ReportProgress(options, static_cast<int32_t>((int64_t{y} * progressSpan) / std::max(rows - 1, 1) + progressBase),
                     "");
    }
    const uint8_t* top = grid.data() + static_cast<size_t>(2 * y) * 160;
    const uint8_t* bottom = top + 160;
    for (int x = 0; x < kCellCols; ++x) BuildOneCell(ctx, flags, options.GlyphSet, top, bottom, x, y, cells);
  }
}

}  // namespace pixmill
