// Classic cell builder: block patterns, shade blends and half blocks from the 2x2 samples of each cell.
#include "convert/classic/cell_builder.h"

#include <algorithm>
#include <limits>

#include "convert/classic/colorbook.h"
#include "convert/classic/sampler.h"

namespace pixmill {

namespace {

// CP437 codes from space through the three shades to the full block, indexed by level k.
// ChooseShadeOrHalf recovers k as the entry number modulo 5, so the order must match
// kShadeWeights.
constexpr std::array<uint8_t, 5> kShadeChars{32, 176, 177, 178, 219};
constexpr std::array<double, 5> kShadeWeights{0.0, 0.25, 0.5, 0.75, 1.0};

// CP437 codes of the full block and its halves; the name tells which part shows the foreground.
constexpr uint8_t kFull = 219, kLower = 220, kLeft = 221, kRight = 222, kUpper = 223;

// Works per channel and drops the remainder: 10 and 13 give 11.
TPacked Avg2(TPacked a, TPacked b) {
  return PackRGB((PackedR(a) + PackedR(b)) / 2, (PackedG(a) + PackedG(b)) / 2, (PackedB(a) + PackedB(b)) / 2);
}

// One division after the full sum, so the remainder is dropped once rather than at each step of
// nested averages.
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
  // All four quarters are counted, so glyphs of different shapes can be compared directly.
  return SquaredRgb(in1, fg) + SquaredRgb(in2, fg) + SquaredRgb(out1, bg) + SquaredRgb(out2, bg);
}

// Needs a strictly smaller error, so the candidate offered first wins a tie and a missing one
// changes nothing.
void KeepIfBetter(TCellCandidate& current, const TCellCandidate& cand) {
  if (cand.Error < current.Error) current = cand;
}

// Half block with nearest-colour halves: `in` halves take the foreground, `out` halves the background.
TCellCandidate NearestHalf(const TCellBuilderContext& ctx, uint8_t ch, TPacked in1, TPacked in2, TPacked out1,
                           TPacked out2) {
  // Both searches go through the memo. They see the averaged halves, while the error uses the
  // separate quarters.
  const int fg = ctx.Nearest(Avg2(in1, in2));
  const int bg = ctx.NearestBackground(Avg2(out1, out2));
  return Make(HalfError(in1, in2, ctx.Pal[static_cast<size_t>(fg)], out1, out2, ctx.Pal[static_cast<size_t>(bg)]), ch,
              fg, bg);
}

int BackgroundOf(const TCell& cell) {
  return cell.Attr >> 4;
}

// Penalises a candidate whose background differs from the finished cells on its left and above.
void AddNeighbourBackgroundPenalty(TCellCandidate& cand, const TCellArray& cells, size_t index, int x, int y,
                                   bool uniform) {
  // A missing candidate holds the largest int64_t, and a penalty on top of that would overflow.
  if (!cand.Exists()) return;
  int64_t pen = 0;
  // The first column and first row have no neighbour on that side. One differing neighbour costs
  // 12000 on a uniform cell and 6000 on a mixed one.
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

// Hires leaves out the shade step and with it the neighbour penalties; the shades mode leaves out
// the block pattern, so its candidate stays missing.
TModeFlags FlagsFor(TRenderMode mode) {
  switch (mode) {
    case TRenderMode::rmHires:
      return {true, false, false};
    case TRenderMode::rmShades:
      return {false, true, false};
    case TRenderMode::rmCartoon:
      return {true, true, true};
    default:
      return {true, true, false};  // hybrid
  }
}

// Chooses and writes one cell of a classic mode other than the colouring book.
void BuildOneCell(const TCellBuilderContext& ctx, const TModeFlags& flags, TGlyphSetKind glyphSet, const uint8_t* top,
                  const uint8_t* bottom, int x, int y, TCellArray& cells) {
  const int iTL = top[2 * x], iTR = top[2 * x + 1], iBL = bottom[2 * x], iBR = bottom[2 * x + 1];
  // Compares sample indexes, so two different indexes with the same colour do not count as
  // uniform.
  const bool uniform = iTL == iTR && iTL == iBL && iTL == iBR;
  // Samples may hold indexes of 16 and above, which lie outside Pal and are fetched from the
  // engine.
  auto pal = [&](int i) { return i < 16 ? ctx.Pal[static_cast<size_t>(i)] : ctx.Engine.PaletteColor(ctx.Palette, i); };
  const TQuarters q{pal(iTL), pal(iTR), pal(iBL), pal(iBR)};
  const bool ansi = glyphSet == TGlyphSetKind::gsAnsiBlocks || glyphSet == TGlyphSetKind::gsAnsiBlocksPixel;
  const bool pixel = glyphSet == TGlyphSetKind::gsAnsiBlocksPixel;
  const size_t index = static_cast<size_t>(y) * kCellCols + static_cast<size_t>(x);

  TBlockPattern pattern;
  // Vertical halves are allowed only outside the two ANSI glyph sets.
  if (flags.Pattern) pattern = ChooseBlockPattern(ctx, q, flags.Cartoon, !ansi);
  TCellCandidate& p = pattern.Cand;
  TCellCandidate chosen = p;
  if (flags.Shade) {
    TCellCandidate s = ChooseShadeOrHalf(ctx, q, !ansi);
    if (pixel && s.Ch >= 176 && s.Ch <= 178 && p.Exists()) {
      if (uniform) {
        // A shade must be clearly better where all samples agree: with a block error of 2000, 1699
        // survives and 1700 is dropped. If the block is exact, with error 0, the shade is dropped
        // too.
        if (100 * s.Error >= 85 * p.Error) s.Error = kNoCandidate;
      } else if (100 * s.Error < 120 * p.Error) {
        // Where samples differ, a shade below 120 percent of the block error is kept and lowered
        // by a tenth: 2300 against 2000 becomes 2070.
        s.Error = 90 * s.Error / 100;
      } else {
        s.Error = kNoCandidate;
      }
    }
    if (pixel) {
      // Both candidates are charged alike, and only after the ratio tests, since the penalties
      // would distort those ratios.
      AddNeighbourBackgroundPenalty(p, cells, index, x, y, uniform);
      AddNeighbourBackgroundPenalty(s, cells, index, x, y, uniform);
    }
    if (flags.Pattern && s.Exists()) {
      const int64_t m = std::max(SquaredRgb(pattern.Top, pattern.Bottom), SquaredRgb(pattern.Left, pattern.Right));
      // A strong edge between halves makes the candidate of the shade step dearer, even if it is a
      // half block. Halves 90 apart in one channel give 8100, so that is added, or 32400 in
      // cartoon mode; at 80 apart, 6400 adds nothing.
      if (m >= 8000) s.Error += flags.Cartoon ? 4 * m : m;
    }
    // Without a block pattern p holds the largest error, so the shade candidate wins here.
    chosen = s.Error < p.Error ? s : p;
  }
  cells[index].Ch = chosen.Ch;
  cells[index].Attr = PackAttr(chosen.Fg, chosen.Bg, ctx.IceColors);
}

}  // namespace

// Zero means equal colours. The maximum is 195075, and even four such distances fit in 32 bits.
int64_t SquaredRgb(TPacked a, TPacked b) {
  const int64_t dr = PackedR(a) - PackedR(b), dg = PackedG(a) - PackedG(b), db = PackedB(a) - PackedB(b);
  return dr * dr + dg * dg + db * db;
}

TCellBuilderContext::TCellBuilderContext(const TEngine& engine, TPaletteKind palette, bool iceColors)
    : Engine(engine), Palette(palette), IceColors(iceColors), BgLimit(iceColors ? 15 : 7) {
  // Must come before the blend loops, which read Pal.
  for (int i = 0; i < 16; ++i) Pal[static_cast<size_t>(i)] = engine.PaletteColor(palette, i);
  for (size_t b = 0; b < 16; ++b) {
    for (size_t f = 0; f < 16; ++f) {
      for (size_t k = 0; k < 5; ++k) {
        // Background 2, foreground 3, level 1 gives (2 * 16 + 3) * 5 + 1 = 176. With the
        // background outermost, the entries usable without iCE colours are simply the first 640.
        const size_t i = (b * 16 + f) * 5 + k;
        const double w = kShadeWeights[k];
        const TPacked bg = Pal[b], fg = Pal[f];
        BlendR[i] = RoundClampByte(PackedR(bg) * (1 - w) + PackedR(fg) * w);
        BlendG[i] = RoundClampByte(PackedG(bg) * (1 - w) + PackedG(fg) * w);
        BlendB[i] = RoundClampByte(PackedB(bg) * (1 - w) + PackedB(fg) * w);
        // Bright foregrounds are favoured: without iCE by 12000 (and 18000 more for the plain background),
        // with iCE by 3000 for the plain background only. max(max(n - a, 0) - b, 0) = max(n - a - b, 0).
        int32_t red = 0;
        if (f >= 9) red = !iceColors ? (k == 0 ? 30000 : 12000) : (k == 0 ? 3000 : 0);
        Reduction[i] = red;
      }
    }
  }
  // Creates 4096 empty slots. A stored key has one of the two tag bits set, so the empty key 0
  // matches no search.
  memo_.resize(size_t{1} << kMemoBits);
}

// Replaces whatever the slot held, so colliding colours cost a repeated search, not a wrong
// answer. It writes to the memo although it is const, so one context must not be used by two
// threads at once.
int TCellBuilderContext::Remember(uint32_t key, int index) const {
  // The product wraps at 32 bits and its top 12 bits select slot 0 to 4095. Both lookups must
  // compute the slot in the same way.
  TMemo& m = memo_[(key * 2654435761u) >> (32 - kMemoBits)];
  m.Key = key;
  m.Index = index;
  return index;
}

int TCellBuilderContext::Nearest(TPacked c) const {
  // The tag sits above the 24 colour bits and keeps these results apart from the background
  // searches.
  const uint32_t key = c | (1u << 24);
  const TMemo& m = memo_[(key * 2654435761u) >> (32 - kMemoBits)];
  // The whole key is compared, since different colours can share a slot.
  if (m.Key == key) return m.Index;
  return Remember(key, Engine.NearestPaletteIndex(c, Palette));
}

int TCellBuilderContext::NearestBackground(TPacked c) const {
  // The same colour can need another answer here: its nearest colour may be 12, while without iCE
  // colours only 0 to 7 are allowed.
  const uint32_t key = c | (2u << 24);
  const TMemo& m = memo_[(key * 2654435761u) >> (32 - kMemoBits)];
  if (m.Key == key) return m.Index;
  int best = 0;
  int64_t bestD = kNoCandidate;
  for (int b = 0; b <= BgLimit; ++b) {
    const int64_t d = Engine.ColorDistance(c, Pal[static_cast<size_t>(b)]);
    // Strict, so the lowest index wins among equal distances.
    if (d < bestD) {
      bestD = d;
      best = b;
    }
  }
  return Remember(key, best);
}

TBlockPattern ChooseBlockPattern(const TCellBuilderContext& ctx, const TQuarters& q, bool cartoon, bool allowVertical) {
  TBlockPattern r;
  r.Top = Avg2(q.TL, q.TR);
  r.Bottom = Avg2(q.BL, q.BR);
  r.Left = Avg2(q.TL, q.BL);
  r.Right = Avg2(q.TR, q.BR);
  const TPacked all = Avg4(q);
  // Clears the bright bit of a background when iCE colours are off, 9 to 1. The errors use the
  // masked colour, so they describe what the cell will show.
  const int mask = ctx.IceColors ? 15 : 7;
  auto fc = [&](int i) { return ctx.Pal[static_cast<size_t>(i)]; };
  auto bc = [&](int i) { return ctx.Pal[static_cast<size_t>(i & mask)]; };

  const int iTop = ctx.Nearest(r.Top);
  const int iBottom = ctx.Nearest(r.Bottom);
  const int iAll = ctx.Nearest(all);
  const TPacked fAll = fc(iAll);
  const TCellCandidate full =
      Make(SquaredRgb(q.TL, fAll) + SquaredRgb(q.TR, fAll) + SquaredRgb(q.BL, fAll) + SquaredRgb(q.BR, fAll), kFull,
           iAll, iAll & mask);
  const TCellCandidate upper =
      Make(HalfError(q.TL, q.TR, fc(iTop), q.BL, q.BR, bc(iBottom)), kUpper, iTop, iBottom & mask);
  // The same split as the upper half with the colour roles swapped. Without iCE colours this lets
  // a bright bottom stay bright as the foreground.
  const TCellCandidate lower =
      Make(HalfError(q.BL, q.BR, fc(iBottom), q.TL, q.TR, bc(iTop)), kLower, iBottom, iTop & mask);
  // Both stay missing when vertical halves are not allowed, and the comparisons below then pass
  // over them.
  TCellCandidate left, right;
  int iLeft = 0, iRight = 0;
  if (allowVertical) {
    iLeft = ctx.Nearest(r.Left);
    iRight = ctx.Nearest(r.Right);
    left = Make(HalfError(q.TL, q.BL, fc(iLeft), q.TR, q.BR, bc(iRight)), kLeft, iLeft, iRight & mask);
    right = Make(HalfError(q.TR, q.BR, fc(iRight), q.TL, q.BL, bc(iLeft)), kRight, iRight, iLeft & mask);
  }

  if (cartoon) {
    // Across a clear edge a half block is preferred unless the full block is much better.
    TCellCandidate half;
    // Different indexes are not enough; the colours must also be at least 50 apart in one channel,
    // or as far in combination.
    if (iTop != iBottom && SquaredRgb(fc(iTop), fc(iBottom)) >= 2500) {
      KeepIfBetter(half, upper);
      KeepIfBetter(half, lower);
    }
    if (allowVertical && iLeft != iRight && SquaredRgb(fc(iLeft), fc(iRight)) >= 2500) {
      KeepIfBetter(half, left);
      KeepIfBetter(half, right);
    }
    // Against a half-block error of 2600, a full-block error of 2000 still yields the half block,
    // while 1999 goes on to the normal comparison. The Exists test also guards the multiplication
    // from overflow.
    if (half.Exists() && 13 * full.Error >= 10 * half.Error) {
      r.Cand = half;
      return r;
    }
  }
  r.Cand = full;
  KeepIfBetter(r.Cand, upper);
  KeepIfBetter(r.Cand, lower);
  KeepIfBetter(r.Cand, left);  // missing candidates never win
  KeepIfBetter(r.Cand, right);
  return r;
}

TCellCandidate ChooseShadeOrHalf(const TCellBuilderContext& ctx, const TQuarters& q, bool allowVertical) {
  const TPacked avg = Avg4(q);
  const int32_t ar = PackedR(avg), ag = PackedG(avg), ab = PackedB(avg);
  // All blends at once (the loop vectorises), then the first strict minimum in scan order.
  const int count = (ctx.BgLimit + 1) * 16 * 5;
  // Left uninitialised; only the first count entries are written and read, 640 or 1280 of them.
  std::array<int32_t, TCellBuilderContext::kBlends> n;
  int32_t low = std::numeric_limits<int32_t>::max();
  for (int i = 0; i < count; ++i) {
    const int32_t dr = ar - ctx.BlendR[static_cast<size_t>(i)], dg = ag - ctx.BlendG[static_cast<size_t>(i)],
                  db = ab - ctx.BlendB[static_cast<size_t>(i)];
    // The factor four matches the four quarters summed by HalfError. The largest value, 4 * 195075
    // = 780300, fits in int32_t, and the clamp keeps the reduction from giving a negative error.
    const int32_t v = std::max(4 * (dr * dr + dg * dg + db * db) - ctx.Reduction[static_cast<size_t>(i)], 0);
    n[static_cast<size_t>(i)] = v;
    low = std::min(low, v);
  }
  // The minimum alone does not tell which blend it came from, so its first position is looked up;
  // that settles ties by the lowest background, then foreground, then level.
  int first = 0;
  while (first < count - 1 && n[static_cast<size_t>(first)] != low) ++first;
  // Undoes the table index: 176 gives level 176 % 5 = 1, foreground 35 % 16 = 3 and background 176
  // / 80 = 2.
  TCellCandidate best = Make(low, kShadeChars[static_cast<size_t>(first % 5)], (first / 5) % 16, first / 80);
  KeepIfBetter(best, NearestHalf(ctx, kUpper, q.TL, q.TR, q.BL, q.BR));
  KeepIfBetter(best, NearestHalf(ctx, kLower, q.BL, q.BR, q.TL, q.TR));
  if (allowVertical) {
    KeepIfBetter(best, NearestHalf(ctx, kLeft, q.TL, q.BL, q.TR, q.BR));
    KeepIfBetter(best, NearestHalf(ctx, kRight, q.TR, q.BR, q.TL, q.BL));
  }
  // The background is invisible under a full block; the fixed 0 is what the neighbour penalty
  // compares.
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
  // 320 is two sample rows of 160, the height of one cell row. Too few samples leave the cells as
  // they were.
  if (rows < 1 || grid.size() < static_cast<size_t>(rows) * 320) return;
  const size_t needed = static_cast<size_t>(rows) * kCellCols;
  if (cells.size() < needed) cells.resize(needed);
  // Built once for the whole call, so the blends are computed once and the memo carries over from
  // cell to cell.
  const TCellBuilderContext ctx(engine, palette, iceColors);
  const TModeFlags flags = FlagsFor(mode);
  for (int y = 0; y < rows; ++y) {
    CheckCancel(options);
    if (options.OnProgress && y % 4 == 0) {
      // With 41 rows, base 0 and span 100, row 20 reports 20 * 100 / 40 = 50. A single row divides
      // by 1 instead of 0.
      ReportProgress(options, static_cast<int32_t>((int64_t{y} * progressSpan) / std::max(rows - 1, 1) + progressBase),
                     "");
    }
    const uint8_t* top = grid.data() + static_cast<size_t>(2 * y) * 160;
    const uint8_t* bottom = top + 160;
    // The order from left to right matters, because the penalty reads the cell just written.
    for (int x = 0; x < kCellCols; ++x) BuildOneCell(ctx, flags, options.GlyphSet, top, bottom, x, y, cells);
  }
}

}  // namespace pixmill
