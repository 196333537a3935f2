// The glyph fit written straight from its rules, one metric evaluation at a time, kept as the
// reference the fast fitter must match cell for cell. Slow: use it on small pictures only.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "convert/glyph/glyph_fit.h"
#include "convert/glyph/glyph_fit_cell.h"
#include "convert/glyph/glyph_tables.h"
#include "convert/classic/sampler.h"
#include "convert/glyph/tile_sampler.h"

namespace pixmill::reference {

namespace detail {

// Stands for "no score yet": the searches below start from it so that the first real score is
// taken, and MatchPercent turns it into 0 percent.
constexpr int64_t kMaxScore = std::numeric_limits<int64_t>::max();

// Follows the current rounding mode, by default ties to even: 2.5 becomes 2 and 3.5 becomes 4.
// Adding a half and truncating would give 3 for the first and change cells on ties.
inline int64_t Nearest(double x) {
  return static_cast<int64_t>(std::nearbyint(x));
}
inline bool IsShadeGlyph(uint8_t ch) {
  return ch == 176 || ch == 177 || ch == 178;
}
// Every code other than 176 and 177 gets 0.75, so the caller must have checked IsShadeGlyph first.
inline float ShadeCv(uint8_t ch) {
  return ch == 176 ? 0.25f : (ch == 177 ? 0.5f : 0.75f);
}
inline int64_t PixelDist(const TFitFrame& f, TPacked a, int idx) {
  return f.Engine->PaletteDistance(a, (*f.Palette)[static_cast<size_t>(idx)], idx);
}
// Error of one glyph in one colour pair over the whole tile; lower is better. The DOSBox model
// compares in linear light against the blurred tile, so Blurred must be filled before the call.
// Otherwise each pixel is measured against the foreground where the glyph has ink and the
// background elsewhere.
inline int64_t PixelScore(const TFitFrame& f, const TGlyphInfo& g, int fg, int bg) {
  if (f.Options->DosBoxModel) return DosBoxError(g, fg, bg, *f.LinPalette, *f.Blurred);
  int64_t e = 0;
  for (int p = 0; p < kTilePixels; ++p) e += PixelDist(f, (*f.Tile)[static_cast<size_t>(p)], GlyphInk(g, p) ? fg : bg);
  return e;
}
// Rounds each channel on its own. The count n must not be zero, which is why callers test coverage
// or pixel counts before they ask for a mean.
inline TPacked MeanOfSums(int64_t r, int64_t g, int64_t b, int64_t n) {
  const double d = static_cast<double>(n);
  return PackRGB(ClampByte(Nearest(static_cast<double>(r) / d)), ClampByte(Nearest(static_cast<double>(g) / d)),
                 ClampByte(Nearest(static_cast<double>(b) / d)));
}

// The best candidate so far. If every glyph of a cell is skipped, the record keeps colours 7 on 0
// and the unset score, and only the glyph set by the caller is real.
struct TRecord {
  const TGlyphInfo* Glyph = nullptr;
  int Fg = 7;
  int Bg = 0;
  int64_t Score = kMaxScore;
};

// Linear scale from score to percent, rounded and held within 0 to 100: score 0 gives 100,
// 12484800 gives 50, and 24969600 or more gives 0.
inline int MatchPercent(int64_t s) {
  if (s == kMaxScore) return 0;
  const float v = std::nearbyint((1.0f - static_cast<float>(s) / 24969600.0f) * 100.0f);
  return static_cast<int>(std::clamp(v, 0.0f, 100.0f));
}

// Fills the plain and the linear palette together, because the two pixel scores read different
// ones and must agree on the colours. It has to run again after each change to the engine's
// palette.
inline void ReadPalette(const TEngine& engine, const TConvertOptions& o, TPalette16& pal, TLinPalette16& lin) {
  for (int i = 0; i < 16; ++i) {
    pal[static_cast<size_t>(i)] = engine.PaletteColor(o.Palette, i);
    lin[static_cast<size_t>(i)] = LinearizeColor(pal[static_cast<size_t>(i)]);
  }
}

}  // namespace detail

// Fits each cell in row order, for each pass in turn. A pass reads the finished cells of the pass
// before it, plus the cells above and to the left that it has just written itself, so the visiting
// order is part of the result. With palette refit on, the engine's hint palette stays changed
// after the return.
inline void ReferenceFitGlyphs(TEngine& engine, const TSourceImage& image, const TRect& crop, int rows,
                               const TConvertOptions& o, TCellArray& cells, const TFitLibraries& libs) {
  using namespace detail;
  if (o.Mode == TRenderMode::rmKorvelShade) throw PixmillError("Render mode not available yet");
  if (rows < 1) return;
  const TGlyphCandidates cand = BuildGlyphCandidates(o.GlyphSet, o.GradMode, o.GradSet);
  const size_t total = static_cast<size_t>(rows) * kCellCols;
  // Cells of the right size keep their old content until their turn comes, so a cancelled run
  // leaves the later rows as they were.
  if (cells.size() != total) cells.resize(total);
  TPalette16 pal{};
  TLinPalette16 lin{};
  ReadPalette(engine, o, pal, lin);
  // Zero or negative pass counts still give one pass, which is then both the first and the last.
  const int P = std::max(o.AutoShaderPasses, 1);
  std::array<bool, 16> hinted{};
  // Hint indices above 15 count as entry 15, which keeps the write inside the array.
  for (const TColorHint& h : o.Hints) hinted[std::min<size_t>(h.Index, 15)] = true;
  // A refit serves the pass that follows it, so a single pass has no use for one.
  const bool refit = o.UseHintPalette && o.RefitHintedPaletteEachPass && P > 1 && !o.Hints.empty();
  std::array<std::array<int64_t, 4>, 16> acc{};
  const bool ice = o.IceColors;
  const TShaderWeights& w = libs.Weights;
  const bool splitActive = o.ShapeMask && o.ShapeMaskWeight > 0;
  const int64_t q = o.ShapeMaskWeight;
  TCellArray prev;

  for (int pass = 1; pass <= P; ++pass) {
    if (refit && pass < P) acc = {};
    float k = 0;
    if (pass >= 2) {
      // This pass overwrites cells as it goes, so the whole earlier result is copied first. The
      // factor k shrinks with each pass: 0.5 in pass 2, 0.25 in pass 3, about 0.167 in pass 4.
      prev = cells;
      k = 0.5f / static_cast<float>(pass - 1);
    }
    const TCellDiffusionModel model = o.CellDiffModel;
    const int amount = std::clamp(o.CellDiffAmount, 0, 100);
    const int mv = static_cast<int>(model);
    // Tone diffusion belongs to the last pass alone; earlier passes run as if it were off. Model
    // values 3 to 6 carry errors on to later cells, while 1 and 2 add a fixed pattern.
    const bool errDiff = pass == P && amount > 0 && mv >= 3 && mv <= 6;
    const bool ordered = pass == P && amount > 0 && (mv == 1 || mv == 2);
    std::vector<double> eCur, eNext, eAfter;
    if (errDiff) eCur.assign(kCellCols, 0.0), eNext.assign(kCellCols, 0.0), eAfter.assign(kCellCols, 0.0);

    for (int row = 0; row < rows; ++row) {
      if (errDiff && row > 0) {
        // Moves the error rows up by one: the next row becomes current and the one after it
        // becomes next. The old current row ends up in eAfter and must be cleared, or its spent
        // errors would be applied again two rows later.
        eCur.swap(eNext);
        eNext.swap(eAfter);
        std::fill(eAfter.begin(), eAfter.end(), 0.0);
      }
      // Checked once per row, before any cell of the row is written, so a cancel leaves whole rows
      // behind.
      CheckCancel(o);
      if (o.OnProgress) {
        if (row == 0) o.OnProgress(0, "Fitting glyphs / shading...");
        // Each pass counts from 0 to 100 here. With 9 rows the reports come at rows 0, 4 and 8 as
        // 0, 50 and 100; the max avoids a division by zero for a single row.
        if (row % 4 == 0) o.OnProgress(row * 100 / std::max(rows - 1, 1), "");
      }
      for (int col = 0; col < kCellCols; ++col) {
        const size_t ci = static_cast<size_t>(row) * kCellCols + static_cast<size_t>(col);
        TTile S{}, T{};
        for (int y = 0; y < kTileH; ++y)
          for (int x = 0; x < kTileW; ++x)
            S[static_cast<size_t>(y * 8 + x)] = SampleTilePixel(engine, image, crop, rows, o, col, row, x, y);
        // S stays the picture as sampled, while T is the tile that gets scored. From the second
        // pass on, T is built from S and what the previous pass drew in this cell, using the
        // palette as it stands after any refit.
        if (pass == 1)
          T = S;
        else
          ExtrapolateTile(S, prev[ci], cand.Table, cand.CharMap, pal, k, T);
        if (o.Quality >= 2 && o.HQSharpen > 0) SharpenTile(T, o.HQSharpen);
        // The distance table serves only the wider colour search further down. It must be built
        // after sharpening, since it measures T.
        const bool hasD = o.Quality >= 2 && !o.DosBoxModel;
        std::vector<std::array<int64_t, 16>> D;
        if (hasD) {
          D.resize(kTilePixels);
          for (int p = 0; p < kTilePixels; ++p)
            for (int c = 0; c < 16; ++c)
              D[static_cast<size_t>(p)][static_cast<size_t>(c)] =
                  engine.PaletteDistance(T[static_cast<size_t>(p)], pal[static_cast<size_t>(c)], c);
        }
        // Statistics
        int64_t sr = 0, sg = 0, sb = 0, sumY = 0, sumY2 = 0;
        int minY = 255, maxY = 0;
        for (int p = 0; p < kTilePixels; ++p) {
          const TPacked c = T[static_cast<size_t>(p)];
          sr += PackedR(c);
          sg += PackedG(c);
          sb += PackedB(c);
          const int y = IntLuma(c);
          minY = std::min(minY, y);
          maxY = std::max(maxY, y);
          sumY += y;
          sumY2 += static_cast<int64_t>(y) * y;
        }
        const TPacked M = MeanOfSums(sr, sg, sb, 128);
        const int64_t contrast = maxY - minY;
        // Both divisions truncate, and the candidate choice depends on the exact result. For 64
        // pixels of luma 100 and 64 of 101, the mean becomes 100 and the mean square 10100, so the
        // variance is 100 although the true one is 0.25.
        int64_t variance = sumY2 / 128 - (sumY / 128) * (sumY / 128);
        if (variance < 0) variance = 0;
        int m = engine.NearestPaletteIndex(M, o.Palette);
        // Without iCE colours a background has only entries 0 to 7, and m is compared with
        // backgrounds, so the bright bit is dropped.
        if (!ice) m &= 7;
        // Target tone
        int64_t t = std::clamp<int64_t>(sumY / 128, 0, 255);
        // Shifts the tone by a pattern fixed to the cell position. At amount 100 a Bayer 8 entry
        // of 0 gives -31.5, which rounds to -32; a Bayer 4 entry of 0 gives -30.
        if (ordered) {
          const float af = static_cast<float>(amount) / 100.0f;
          float br;
          if (model == TCellDiffusionModel::cdmOrderedBayer8)
            br = (static_cast<float>(kBayer8[static_cast<size_t>(row & 7)][static_cast<size_t>(col & 7)]) - 31.5f) *
                 0.015625f;
          else
            br = (static_cast<float>(kBayer4[static_cast<size_t>(row & 3)][static_cast<size_t>(col & 3)]) - 7.5f) *
                 0.0625f;
          t += Nearest(static_cast<double>(af) * 64.0 * static_cast<double>(br));
          t = std::clamp<int64_t>(t, 0, 255);
        }
        // The carried error is added to the tone and the sum is clamped again. The error passed on
        // later is measured from this corrected tone.
        if (errDiff) t = std::clamp<int64_t>(Nearest(static_cast<double>(t) + eCur[static_cast<size_t>(col)]), 0, 255);
        // Neighbourhood mean
        TPacked N = M;
        if (o.AutoShader3x3BelowPct > 0) {
          int64_t nr = 0, ng = 0, nb = 0;
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
              // Positions beyond the edge repeat the edge cell, so there are always nine samples.
              // In the top left corner the cell itself counts four times.
              const int cc = std::clamp(col + dx, 0, kCellCols - 1), rr = std::clamp(row + dy, 0, rows - 1);
              const TPacked c = SampleCellCentre(engine, image, crop, rows, o, cc, rr);
              nr += PackedR(c);
              ng += PackedG(c);
              nb += PackedB(c);
            }
          N = MeanOfSums(nr, ng, nb, 9);
        }
        TTwoToneSplit split;
        if (splitActive) split = TwoToneSplit(engine, T, o);
        TLinearTile blurred{};
        if (o.DosBoxModel) DosBoxBlurTile(T, blurred);
        const TGlyphInfoArray& list = CandidatesForCell(cand, contrast, variance);
        TRecord best, bestBlock;
        // Gives both records a valid glyph even when strict learned pairs skip every candidate.
        // The list must not be empty.
        best.Glyph = bestBlock.Glyph = &list.front();
        TFitFrame frame;
        frame.Engine = &engine;
        frame.Options = &o;
        frame.Palette = &pal;
        frame.LinPalette = &lin;
        frame.Tile = &T;
        frame.Blurred = &blurred;
        frame.Libraries = &libs;
        // The candidate scores below do not read the tone; it travels with the frame to
        // RefineColors.
        frame.Context.Tone = static_cast<int32_t>(t);

        // Both neighbours come from the current pass, not from prev. Border cells lack one or
        // both, and the penalties below skip the missing ones.
        const bool hasUp = row > 0, hasLeft = col > 0;
        const TCell up = hasUp ? cells[ci - kCellCols] : TCell{};
        const TCell left = hasLeft ? cells[ci - 1] : TCell{};
        // The low four bits hold the foreground and the high four the background. Without iCE the
        // top bit is no colour: attribute 0x9F reads as 15 on 1.
        const int upFg = up.Attr & 15, upBg = ice ? (up.Attr >> 4) : ((up.Attr >> 4) & 7);
        const int leftFg = left.Attr & 15, leftBg = ice ? (left.Attr >> 4) : ((left.Attr >> 4) & 7);

        for (const TGlyphInfo& g : list) {
          // Empty and full glyphs get 0, which keeps them out of the shade blend and the edge
          // penalty.
          float cv = (g.Coverage > 0 && g.Coverage < 128) ? static_cast<float>(g.Coverage) / 128.0f : 0.0f;
          int64_t is[3] = {0, 0, 0}, ps[3] = {0, 0, 0};
          for (int p = 0; p < kTilePixels; ++p) {
            const TPacked c = T[static_cast<size_t>(p)];
            int64_t* s = GlyphInk(g, p) ? is : ps;
            s[0] += PackedR(c);
            s[1] += PackedG(c);
            s[2] += PackedB(c);
          }
          int fg = 0, bg = 0;
          // The starting pair is the palette colour nearest to the mean under the ink and the one
          // nearest to the mean of the rest. A glyph with no ink keeps foreground 0 and a full one
          // keeps background 0, as there are no pixels to average.
          if (g.Coverage > 0) fg = engine.NearestPaletteIndex(MeanOfSums(is[0], is[1], is[2], g.Coverage), o.Palette);
          if (g.Coverage < 128)
            bg = engine.NearestPaletteIndex(MeanOfSums(ps[0], ps[1], ps[2], 128 - g.Coverage), o.Palette);
          if (!ice) bg &= 7;
          int64_t e = 0;
          bool learned = false;
          if (o.UseShaderBin && libs.HasShaderData) {
            const TFitColorPairs* pl = &libs.GlyphPairs[g.Ch];
            // A glyph without pairs of its own is dropped in strict mode and otherwise borrows the
            // common list. If that is empty too, learned stays false and the ordinary search takes
            // over.
            if (pl->empty()) {
              if (o.ShaderBinStrict) continue;
              pl = &libs.AllPairs;
            }
            if (!pl->empty()) {
              learned = true;
              int64_t be = kMaxScore;
              int bf = fg, bb = bg;
              for (const TFitColorPair& pr : *pl) {
                const int F = pr.Fg & 15, B = ice ? (pr.Bg & 15) : (pr.Bg & 7);
                int64_t pe = PixelScore(frame, g, F, B);
                if (!o.DosBoxModel && o.ShadeBlend > 0 && cv > 0 && cv < 1) {
                  const double s = o.ShadeBlend;
                  const TPacked blend = ShadeBlendColor(pal[static_cast<size_t>(F)], pal[static_cast<size_t>(B)], cv);
                  // One colour distance times 128 is on the scale of a sum over the tile's pixels,
                  // so the two can be mixed by ShadeBlend.
                  const int64_t b = engine.ColorDistance(M, blend) * 128;
                  pe = Nearest(static_cast<double>(b) * s + static_cast<double>(pe) * (1.0 - s));
                }
                if (w.BlockStrength > 0)
                  pe += Nearest(static_cast<double>(
                                    engine.ColorDistance(pal[static_cast<size_t>(B)], pal[static_cast<size_t>(m)])) *
                                w.BlockStrength * 16.0);
                // Strictly lower, so the earlier pair in the list wins a tie. The other searches
                // here settle ties the same way, and changing one changes cells.
                if (pe < be) {
                  be = pe;
                  bf = F;
                  bb = B;
                }
              }
              e = be;
              fg = bf;
              bg = bb;
            }
          }
          if (!learned) {
            e = PixelScore(frame, g, fg, bg);
            if (splitActive && split.Weight > 0) {
              // Tries the split's two colours both ways round: A puts split.Fg on the ink, Bs puts
              // it on the rest. Each then pays for pixels where ink and mask disagree. With weight
              // 100, q 50 and n 28, A pays 1400 and Bs, with 100 mismatches, pays 5000.
              int64_t A = 0, Bs = 0, n = 0;
              for (int p = 0; p < kTilePixels; ++p) {
                const TPacked c = T[static_cast<size_t>(p)];
                const bool ink = GlyphInk(g, p);
                A += PixelDist(frame, c, ink ? split.Fg : split.Bg);
                Bs += PixelDist(frame, c, ink ? split.Bg : split.Fg);
                const bool mk = ((split.Mask[static_cast<size_t>(p >> 6)] >> (p & 63)) & 1u) != 0;
                if (mk != ink) ++n;
              }
              // Turned round, a bright split.Fg would have to be a background, which needs iCE.
              // The price is far below the int64 limit, so adding the mask penalty next does not
              // overflow as it would with kMaxScore.
              if (!ice && split.Fg >= 8) Bs = (int64_t{1} << 61) - 1;
              A += (split.Weight * n * q) / 100;
              Bs += (split.Weight * (128 - n) * q) / 100;
              int64_t alt;
              int af, ab;
              if (Bs < A) {
                alt = Bs;
                af = split.Bg;
                ab = ice ? split.Fg : (split.Fg & 7);
              } else {
                alt = A;
                af = split.Fg;
                ab = split.Bg;
              }
              if (alt < e) {
                e = alt;
                fg = af;
                bg = ab;
              }
            }
            // KorvelShade split-pair check attaches here.
            if (hasD) {
              std::array<int, 16> lst{};
              int cnt = 0;
              std::array<bool, 16> in{};
              auto push = [&](int c) {
                lst[static_cast<size_t>(cnt++)] = c;
                in[static_cast<size_t>(c)] = true;
              };
              // The list may hold a colour twice, for example when split.Fg equals fg. Repeats
              // cost time but cannot change the result, because equal pairs are skipped and only a
              // lower score wins.
              push(fg);
              push(bg);
              if (splitActive) {
                push(split.Fg);
                push(split.Bg);
              }
              // Adds the four unused colours with the smallest total distance to the tile; the
              // lower index wins a tie.
              for (int rep = 0; rep < 4; ++rep) {
                int bc = -1;
                int64_t bs = kMaxScore;
                for (int c = 0; c < 16; ++c) {
                  if (in[static_cast<size_t>(c)]) continue;
                  int64_t s = 0;
                  for (int p = 0; p < kTilePixels; ++p) s += D[static_cast<size_t>(p)][static_cast<size_t>(c)];
                  if (bc < 0 || s < bs) {
                    bs = s;
                    bc = c;
                  }
                }
                if (bc < 0) break;
                push(bc);
              }
              for (int i = 0; i < cnt; ++i)
                for (int j = 0; j < cnt; ++j) {
                  const int F = lst[static_cast<size_t>(i)], B = lst[static_cast<size_t>(j)];
                  // Both orders of each pair come up in the loops, so only equal colours and
                  // backgrounds that need iCE are left out.
                  if (F == B || (!ice && B >= 8)) continue;
                  int64_t s = 0;
                  for (int p = 0; p < kTilePixels; ++p)
                    s += D[static_cast<size_t>(p)][static_cast<size_t>(GlyphInk(g, p) ? F : B)];
                  if (s < e) {
                    e = s;
                    fg = F;
                    bg = B;
                  }
                }
            }
            if (!o.DosBoxModel && o.ShadeBlend > 0 && IsShadeGlyph(g.Ch) && g.Coverage >= 1 && g.Coverage <= 127) {
              // Replaces the measured coverage by the nominal one, and the edge penalty below then
              // uses this value too.
              cv = ShadeCv(g.Ch);
              const double s = o.ShadeBlend;
              const int64_t b0 = engine.ColorDistance(M, ShadeBlendColor(pal[static_cast<size_t>(fg)],
                                                                         pal[static_cast<size_t>(bg)], cv)) *
                                 128;
              int64_t bd = kMaxScore;
              int sf = fg, sbk = bg;
              for (int F = 0; F < 16; ++F)
                for (int B0 = 0; B0 < 16; ++B0) {
                  // Without iCE each background is visited twice, as B0 and B0 + 8. The second
                  // visit has the same distance and cannot win.
                  const int B = ice ? B0 : (B0 & 7);
                  int64_t d = engine.ColorDistance(
                      M, ShadeBlendColor(pal[static_cast<size_t>(F)], pal[static_cast<size_t>(B)], cv));
                  // Favours bright foregrounds in the search only; the floor at 0 keeps the
                  // distance from going negative.
                  if (!ice && F >= 9 && F <= 15) d = d > 96 ? d - 96 : 0;
                  if (d < bd) {
                    bd = d;
                    sf = F;
                    sbk = B;
                  }
                }
              // Both sides use the pixel score of the old pair, so the comparison rests on the
              // blended colours alone. On a tie the old pair stays.
              const int64_t current = Nearest(static_cast<double>(b0) * s + static_cast<double>(e) * (1.0 - s));
              const int64_t searched = Nearest(static_cast<double>(bd * 128) * s + static_cast<double>(e) * (1.0 - s));
              if (searched < current) {
                fg = sf;
                bg = sbk;
                e = searched;
              } else {
                e = current;
              }
            }
          }
          // Penalties
          if (w.EdgeKeep > 0 && contrast > 40 && cv > 0 && cv < 1)
            e += Nearest(static_cast<double>((1.0f - cv) * cv) *
                         (static_cast<double>(contrast - 40) * w.EdgeKeep * 4500.0));
          if (w.VerticalSmear > 0 && hasUp) {
            // Counts how many of the two colours differ from the cell above. At weight 0.2 each
            // one costs 6000.
            const int64_t n = (fg != upFg ? 1 : 0) + (bg != upBg ? 1 : 0);
            e += Nearest(w.VerticalSmear * 30000.0) * n;
          }
          if (o.GlyphSmooth > 0) {
            // Counts up to four colour changes, two per neighbour. At GlyphSmooth 0.1 each costs
            // 5000, so a cell that shares nothing with either neighbour pays 20000.
            int64_t n = 0;
            if (hasLeft) n += (fg != leftFg ? 1 : 0) + (bg != leftBg ? 1 : 0);
            if (hasUp) n += (fg != upFg ? 1 : 0) + (bg != upBg ? 1 : 0);
            e += Nearest(o.GlyphSmooth * 50000.0) * n;
          }
          // The discount comes after all penalties. Scores that reach 0 are tied, and the glyph
          // earlier in the list wins.
          if (!ice && fg >= 9 && fg <= 15) e = e > 12000 ? e - 12000 : 0;
          if (e < best.Score) best = TRecord{&g, fg, bg, e};
          if ((g.Ch == 32 || g.Ch == 219 || IsShadeGlyph(g.Ch)) && e < bestBlock.Score)
            bestBlock = TRecord{&g, fg, bg, e};
        }
        // Finishing
        const int bestMatch = MatchPercent(best.Score), blockMatch = MatchPercent(bestBlock.Score);
        // With no block glyph among the candidates the block match is 0 percent, which never
        // reaches a threshold above 0, so the unset record is not used.
        if (o.AutoShaderBlocksOnlyPct > 0 && blockMatch >= o.AutoShaderBlocksOnlyPct) {
          RefineColors(frame, *bestBlock.Glyph, M, m, bestBlock.Fg, bestBlock.Bg);
          if (o.AutoShader3x3BelowPct > 0 && bestMatch < o.AutoShader3x3BelowPct) {
            int nm = engine.NearestPaletteIndex(N, o.Palette);
            if (!ice) nm &= 7;
            RefineColors(frame, *bestBlock.Glyph, N, nm, bestBlock.Fg, bestBlock.Bg);
          }
          best.Glyph = bestBlock.Glyph;
          best.Fg = bestBlock.Fg;
          best.Bg = bestBlock.Bg;
        }
        // Runs for the block choice as well, on top of the refinement it has already had above.
        RefineColors(frame, *best.Glyph, M, m, best.Fg, best.Bg);
        cells[ci].Ch = best.Glyph->Ch;
        cells[ci].Attr = PackAttr(best.Fg, best.Bg, ice);
        // KorvelShade report update attaches here.
        if (errDiff) {
          const float cvb = static_cast<float>(best.Glyph->Coverage) / 128.0f;
          const int bgM = ice ? best.Bg : (best.Bg & 7);
          // Mean luma of the drawn cell, weighted by ink. With half the cell inked, foreground
          // luma 200 and background 100 it is 150; a wanted tone of 160 leaves 10, of which amount
          // 60 passes on 6.
          const double r0 =
              static_cast<double>(IntLuma(pal[static_cast<size_t>(bgM)])) * static_cast<double>(1.0f - cvb) +
              static_cast<double>(IntLuma(pal[static_cast<size_t>(best.Fg)])) * static_cast<double>(cvb);
          const int64_t r = std::clamp<int64_t>(Nearest(r0), 0, 255);
          const double err = static_cast<double>(t - r) * static_cast<double>(static_cast<float>(amount) / 100.0f);
          glyphfit::Diffuse(model, col, row, rows, err, eCur, eNext, eAfter);
        }
        if (refit && pass < P) {
          const int bgM = ice ? best.Bg : (best.Bg & 7);
          for (int p = 0; p < kTilePixels; ++p) {
            const int idx = GlyphInk(*best.Glyph, p) ? best.Fg : bgM;
            if (!hinted[static_cast<size_t>(idx)]) continue;
            // Takes the sampled picture, not the working tile, so the palette moves towards real
            // picture colours and not extrapolated ones.
            const TPacked c = S[static_cast<size_t>(p)];
            auto& a = acc[static_cast<size_t>(idx)];
            a[0] += PackedR(c);
            a[1] += PackedG(c);
            a[2] += PackedB(c);
            a[3] += 1;
          }
        }
      }
      if (refit && pass < P) {
        for (int i = 0; i < 16; ++i) {
          const auto& a = acc[static_cast<size_t>(i)];
          // Hinted entries that no pixel was drawn with have no mean and keep their colour.
          if (!hinted[static_cast<size_t>(i)] || a[3] <= 0) continue;
          const TPacked mean = MeanOfSums(a[0], a[1], a[2], a[3]);
          const TPacked old = engine.PaletteColor(o.Palette, i);
          // Moves a quarter of the way to the mean: 100 with a mean of 200 becomes 125.
          const TPacked nc = PackRGB(ClampByte(Nearest(PackedR(mean) * 0.25 + PackedR(old) * 0.75)),
                                     ClampByte(Nearest(PackedG(mean) * 0.25 + PackedG(old) * 0.75)),
                                     ClampByte(Nearest(PackedB(mean) * 0.25 + PackedB(old) * 0.75)));
          engine.SetHintPaletteEntry(i, nc);
        }
        // The frames of the next pass read these two arrays, so without this step the fit would go
        // on with the old colours.
        ReadPalette(engine, o, pal, lin);
      }
    }
  }
}

}  // namespace pixmill::reference
