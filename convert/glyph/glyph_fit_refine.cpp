// Phase B of the fast glyph fitter: the pair score and the colour refinement of one cell,
// computed from the palette tables and the per-thread distance cache.
#include <algorithm>

#include "convert/glyph/glyph_fit_cell.h"

namespace pixmill::glyphfit {

namespace {

// The first n indices of 0..highest in order of increasing distance (stable).
TIndexList SortedList(const TDistRow& row, int n, int highest) {
  // highest may be at most 15, because the key and index arrays hold 16 entries. When n exceeds
  // highest + 1, the list is simply shorter, so callers must loop to Count and not to n.
  TIndexList out;
  const int count = highest + 1;
  // Distances below 2^59 and the index make distinct keys in the same order: the least key n
  // times over, without a branch on the distances.
  std::array<uint64_t, 16> key;
  // A single negative or huge distance turns the packed keys off for the whole row and the
  // insertion sort below takes over; the keys already built are then ignored.
  bool fits = true;
  for (int i = 0; i < count; ++i) {
    const int64_t d = row.D[static_cast<size_t>(i)];
    fits = fits && d >= 0 && d < (int64_t{1} << 59);
    // The distance sits above four index bits, so a tie is decided by the index: distance 5 gives
    // 83 at index 3 and 87 at index 7, and 3 comes out first.
    key[static_cast<size_t>(i)] = (static_cast<uint64_t>(d) << 4) | static_cast<uint64_t>(i);
  }
  if (fits) {
    out.Count = std::min(n, count);
    for (int k = 0; k < out.Count; ++k) {
      uint64_t m = key[0];
      for (int i = 1; i < count; ++i) m = std::min(m, key[static_cast<size_t>(i)]);
      out.Index[static_cast<size_t>(k)] = static_cast<uint8_t>(m & 15u);
      // A taken key becomes the largest value, which no real key reaches (they stay below 2^63).
      // Count never exceeds the number of keys, so each round still finds an unused one.
      key[m & 15u] = ~uint64_t{0};
    }
    return out;
  }
  std::array<uint8_t, 16> idx{};
  for (int i = 0; i < count; ++i) {
    // Insertion keeps equal distances in index order.
    int j = i;
    while (j > 0 && row.D[idx[static_cast<size_t>(j - 1)]] > row.D[static_cast<size_t>(i)]) {
      idx[static_cast<size_t>(j)] = idx[static_cast<size_t>(j - 1)];
      --j;
    }
    idx[static_cast<size_t>(j)] = static_cast<uint8_t>(i);
  }
  out.Count = std::min(n, count);
  for (int i = 0; i < out.Count; ++i) out.Index[static_cast<size_t>(i)] = idx[static_cast<size_t>(i)];
  return out;
}

// Weight 100 is neutral. Lower scores win, so a heavier weight gives a negative offset:
// ShadeBlockWeight 150 yields 12000 - 18000 = -6000, while 50 yields +6000. Finish limits this raw
// value before it counts.
int64_t OffsetRaw(const TConvertOptions& o, uint8_t ch) {
  int64_t off = 0;
  if (o.ShadeBlockWeight != 100 && IsShadeChar(ch)) off = 12000 - static_cast<int64_t>(o.ShadeBlockWeight) * 120;
  if (o.BlockUpWeight != 100 && ch == 223) off += 8000 - static_cast<int64_t>(o.BlockUpWeight) * 80;
  if (o.BlockDownWeight != 100 && ch == 220) off += 8000 - static_cast<int64_t>(o.BlockDownWeight) * 80;
  return off;
}

}  // namespace

TPairScorer::TPairScorer(const TRun& run, TThreadState& ts, const TCellWork& w, int32_t tone)
    : run_(run), ts_(ts), w_(w), tone_(tone), blendDist_(ts.Scratch().ScorerBlend) {}

// Block-strength and tone terms of (F, B): everything the score adds to the pixel score
// before the preference offset.
int64_t TPairScorer::Extra(const TGlyphPre& g, int F, int B, int meanIndex) const {
  int64_t x = 0;
  const double bs = run_.Libs->Weights.BlockStrength;
  // Measures how far the background lies from the palette entry at meanIndex: a table distance of
  // 100 at strength 0.5 adds 100 * 0.5 * 16 = 800.
  if (bs > 0)
    x += RoundHalfEven(static_cast<double>(run_.Tab.BlockDist[static_cast<size_t>(B * 16 + meanIndex)]) * bs * 16.0);
  const float tw = run_.ToneWeight;
  if (tw > 0) {
    const uint8_t ch = g.Glyph->Ch;
    const float cv = IsShadeChar(ch) ? ShadeFraction(ch) : static_cast<float>(g.Glyph->Coverage) / 128.0f;
    // The cell's expected luma is the paper and ink lumas mixed by ink share. With B at 0, F at
    // 200 and half coverage it is 100; against a tone of 110 the difference of 10 costs 10 * 10 *
    // 24 = 2400 before the weight.
    const double r0 = static_cast<double>(run_.Tab.Luma[static_cast<size_t>(B)]) * static_cast<double>(1.0f - cv) +
                      static_cast<double>(run_.Tab.Luma[static_cast<size_t>(F)]) * static_cast<double>(cv);
    const int64_t r = std::clamp<int64_t>(RoundHalfEven(r0), 0, 255);
    const int64_t dt = tone_ - r;
    x += RoundHalfEven(static_cast<double>(dt * dt * 24) * static_cast<double>(tw));
  }
  if (run_.Korvel) x += KorvelPairTerms(*run_.Engine, *run_.O, run_.Tab.Pal, w_.Ctx, g.Glyph->Ch, F, B);
  return x;
}

int64_t TPairScorer::Finish(const TGlyphPre& g, int64_t e, int F, int B, int meanIndex) const {
  // The extra terms go in first because the limit on the offset is taken from the complete score.
  e += Extra(g, F, B, meanIndex);
  int64_t off = OffsetRaw(*run_.O, g.Glyph->Ch);
  // The offset may move the score by a third of its size, but the limit itself stays within 1200
  // to 20000. A score of 9000 allows 3000, so an offset of -6000 becomes -3000; a score of 0 still
  // allows 1200.
  const int64_t u = std::clamp<int64_t>((e < 0 ? -e : e) / 3, 1200, 20000);
  off = std::clamp<int64_t>(off, -u, u);
  return e + off;
}

// The paper pixels' distance to B is the whole tile's distance to B less that of the ink pixels,
// so a pair costs three look-ups. PrepareGlyph must have run for the same glyph.
int64_t TPairScorer::PixelScoreTable(int F, int B) const {
  return inkSum_[static_cast<size_t>(F)] + colTotal_[static_cast<size_t>(B)] - inkSum_[static_cast<size_t>(B)];
}

void TPairScorer::PrepareGlyph(const TGlyphPre& g) {
  // With the DOSBox model ScoreList works from moments and never reads these sums.
  if (run_.O->DosBoxModel) return;
  // KorvelShade in luma only scores pixels by luma distance.
  const auto& D = run_.LumaOnly ? ts_.LD : ts_.D;
  // The distance rows and the column totals depend on the tile alone, so one fill serves every
  // glyph this scorer meets.
  if (!haveRows_) {
    if (run_.LumaOnly)
      ts_.FillLumaDistances(*run_.Engine, run_.Tab.Pal, w_.T);
    else
      ts_.FillDistances(w_.T);
    colTotal_.fill(0);
    for (int p = 0; p < kTilePixels; ++p)
      for (int c = 0; c < 16; ++c)
        colTotal_[static_cast<size_t>(c)] += D[static_cast<size_t>(p)][static_cast<size_t>(c)];
    haveRows_ = true;
  }
  // Glyphs are recognised by address, so a TGlyphPre must neither move nor change while the scorer
  // is in use.
  if (sumsFor_ == &g) return;
  inkSum_.fill(0);
  for (int p = 0; p < kTilePixels; ++p) {
    if (!GlyphInk(*g.Glyph, p)) continue;
    const auto& r = D[static_cast<size_t>(p)];
    for (int c = 0; c < 16; ++c) inkSum_[static_cast<size_t>(c)] += r[static_cast<size_t>(c)];
  }
  sumsFor_ = &g;
}

void TPairScorer::PrepareMean(TPacked meanColor) {
  if (meanSet_ && meanColor == meanColor_) return;
  meanColor_ = meanColor;
  meanSet_ = true;
  if (run_.FloatMetric) meanPt_ = MetricPointOf(run_.Engine->Metric(), meanColor);
  // Blend distances are measured from the mean colour, so a new mean makes them void.
  blendValid_.fill(false);
}

int64_t TPairScorer::ShadeMix(const TGlyphPre& g, int64_t e, int F, int B) const {
  const TConvertOptions& o = *run_.O;
  const uint8_t ch = g.Glyph->Ch;
  if (o.DosBoxModel || !(o.ShadeBlend > 0) || !IsShadeChar(ch) || g.Glyph->Coverage < 1 || g.Glyph->Coverage > 127)
    return e;
  const size_t i = static_cast<size_t>(F * 16 + B);
  if (!blendValid_[i]) {
    const int s = ShadeIndex(ch);
    const TPacked b = run_.Tab.Blend[static_cast<size_t>(s)][i];
    blendDist_[i] = run_.FloatMetric ? run_.Engine->PointColorDistance(meanColor_, meanPt_, b,
                                                                       run_.Tab.BlendPt[static_cast<size_t>(s)][i])
                                     : run_.Engine->ColorDistance(meanColor_, b);
    blendValid_[i] = true;
  }
  const double s = o.ShadeBlend;
  // The factor 128 lifts one colour distance to the scale of a sum over the tile's 128 pixels.
  // With s = 0.25, a blend distance of 10 and e = 2000, the result is 320 + 1500 = 1820.
  return RoundHalfEven(static_cast<double>(blendDist_[i] * 128) * s + static_cast<double>(e) * (1.0 - s));
}

// best, bestF and bestB carry over from call to call, so successive lists compete with each other.
// Only a strictly lower score replaces the best, hence the earlier pair wins a tie and the order
// of the lists matters.
void TPairScorer::ScoreList(const TGlyphPre& g, const int* pairs, int n, int meanIndex, int64_t& best, int& bestF,
                            int& bestB) {
  if (!run_.O->DosBoxModel) {
    for (int i = 0; i < n; ++i) {
      const int F = pairs[i] >> 4, B = pairs[i] & 15;
      const int64_t s = Finish(g, ShadeMix(g, PixelScoreTable(F, B), F, B), F, B, meanIndex);
      if (s < best) {
        best = s;
        bestF = F;
        bestB = B;
      }
    }
    return;
  }
  if (w1For_ != &g) {
    w1_ = DosW1Direct(w_.Dos.Blurred, g);
    w1For_ = &g;
  }
  // The terms Finish adds are at least the glyph's preference offset when that is negative (the
  // block term, with no negative block distance, and the tone term are not) plus, in KorvelShade
  // without library data, the glyph's edge term (the pair's edge term is 0 or 2500): a pair whose
  // moment score with these reaches the best so far cannot replace it. The library's style prior
  // has no such floor.
  const bool bound = run_.Tab.BlockDistNonNegative && !(run_.Korvel && run_.KorvelData);
  // Finish can only pull the offset towards zero, so the raw negative value is a true lower limit;
  // a positive offset may be cut down, so it counts as 0 here.
  int64_t low = std::min<int64_t>(OffsetRaw(*run_.O, g.Glyph->Ch), 0);
  if (run_.Korvel && bound) {
    const TFitContext& c = w_.Ctx;
    low += KorvelPairTerms(*run_.Engine, *run_.O, run_.Tab.Pal, c, g.Glyph->Ch, c.EdgeCentre, c.EdgeOther);
  }
  for (int i = 0; i < n; ++i) {
    const int F = pairs[i] >> 4, B = pairs[i] & 15;
    const int64_t e = DosBoxScore(run_.Tab, w_.Dos, g, w1_, F, B);
    // Equality may be skipped too, because a pair that merely ties would not replace the best.
    if (bound && e + low >= best) continue;
    const int64_t s = Finish(g, e, F, B, meanIndex);
    if (s < best) {
      best = s;
      bestF = F;
      bestB = B;
    }
  }
}

void TPairScorer::Refine(const TGlyphPre& g, TPacked meanColor, int meanIndex, int& fg, int& bg) {
  const TFitContext& c = w_.Ctx;
  // The remembered result holds only if everything compared here agrees, including the neighbours'
  // attributes, which the pair terms can read through the context. A new input to the score must
  // join this comparison.
  for (const TCellWork::TRefined& r : w_.Refined)
    if (r.G == &g && r.Mean == meanColor && r.MeanIdx == meanIndex && r.Tone == tone_ && r.InFg == fg &&
        r.InBg == bg && r.HasLeft == c.HasLeft && r.HasUp == c.HasUp && r.LeftAttr == c.LeftAttr &&
        r.UpAttr == c.UpAttr) {
      fg = r.Fg;
      bg = r.Bg;
      return;
    }
  // Search overwrites fg and bg, while the record must be keyed by the values that came in.
  const int inFg = fg, inBg = bg;
  Search(g, meanColor, meanIndex, fg, bg);
  // The records are reused in turn, so the oldest one gives way when all are taken.
  TCellWork::TRefined& r = w_.Refined[w_.RefinedNext++ % w_.Refined.size()];
  r = TCellWork::TRefined{&g, meanColor, meanIndex, tone_, c.HasLeft, c.HasUp, c.LeftAttr, c.UpAttr};
  r.InFg = static_cast<int8_t>(inFg);
  r.InBg = static_cast<int8_t>(inBg);
  r.Fg = static_cast<int8_t>(fg);
  r.Bg = static_cast<int8_t>(bg);
}

// Scores the current pair, then the learnt pairs, then up to 36 pairs near the ink and paper
// means, and last up to 36 around the winner so far. fg and bg change only at the end.
void TPairScorer::Search(const TGlyphPre& g, TPacked meanColor, int meanIndex, int& fg, int& bg) {
  const TConvertOptions& o = *run_.O;
  const TGlyphInfo& gi = *g.Glyph;
  // Ink sums over the glyph's ink pixels, paper sums as the rest of the tile's sums; the three
  // channels ride in 21-bit fields of one integer (a tile's channel sum is below 2^15).
  constexpr uint64_t kField = (uint64_t{1} << 21) - 1;
  uint64_t ink = 0;
  for (size_t half = 0; half < 2; ++half)
    for (uint64_t m = gi.Mask[half]; m != 0; m &= m - 1) {
      const TPacked c = w_.T[64 * half + static_cast<size_t>(__builtin_ctzll(m))];
      ink += static_cast<uint64_t>(PackedR(c)) | (static_cast<uint64_t>(PackedG(c)) << 21) |
             (static_cast<uint64_t>(PackedB(c)) << 42);
    }
  // The ink pixels are part of the tile, so no field of the difference goes below zero and borrows
  // from the next one. RgbTot must use the same field layout.
  const uint64_t paper = w_.RgbTot - ink;
  auto field = [&](uint64_t sum, int k) { return static_cast<int64_t>((sum >> (21 * k)) & kField); };
  // The divisor is kept at 1 or more for a glyph without ink, whose sums are 0; the paper mean
  // does the same for a full block.
  const TPacked inkMean = MeanColor(field(ink, 0), field(ink, 1), field(ink, 2), std::max(gi.Coverage, 1));
  const TPacked paperMean =
      MeanColor(field(paper, 0), field(paper, 1), field(paper, 2), std::max(128 - gi.Coverage, 1));
  const int hiBg = o.IceColors ? 15 : 7;
  // Row returns a cache slot that a later colour may overwrite. SortedList copies the indices out
  // before the next Row call, so the two lists cannot disturb each other.
  const TIndexList f1 = SortedList(ts_.Cache.Row(inkMean), 6, 15);
  const TIndexList b1 = SortedList(ts_.Cache.Row(paperMean), 6, hiBg);
  PrepareGlyph(g);
  PrepareMean(meanColor);

  std::array<bool, 256> tried{};
  int bestF = fg, bestB = bg;
  int64_t best = kMaxScore;
  {
    // The current pair is not marked as tried. Meeting it again in a later list is harmless, since
    // an equal score replaces nothing.
    const int cur = fg * 16 + bg;
    ScoreList(g, &cur, 1, meanIndex, best, bestF, bestB);
  }
  int pairs[300];
  int n = 0;
  const TFitLibraries& libs = *run_.Libs;
  if (o.UseShaderBin && libs.HasShaderData) {
    const TFitColorPairs* list = &libs.GlyphPairs[gi.Ch];
    if (list->empty() && !o.ShaderBinStrict) list = &libs.AllPairs;
    // The cap matches the size of pairs. Pairs with a background above hiBg are dropped below, as
    // are repeats.
    const size_t cnt = std::min<size_t>(list->size(), 300);
    for (size_t i = 0; i < cnt; ++i) {
      const int F = (*list)[i].Fg, B = (*list)[i].Bg;
      if (F > 15 || B > hiBg || tried[static_cast<size_t>(F * 16 + B)]) continue;
      tried[static_cast<size_t>(F * 16 + B)] = true;
      pairs[n++] = F * 16 + B;
    }
    ScoreList(g, pairs, n, meanIndex, best, bestF, bestB);
  }
  n = 0;
  for (int i = 0; i < f1.Count; ++i)
    for (int j = 0; j < b1.Count; ++j) {
      const int F = f1.Index[static_cast<size_t>(i)], B = b1.Index[static_cast<size_t>(j)];
      if (tried[static_cast<size_t>(F * 16 + B)]) continue;
      tried[static_cast<size_t>(F * 16 + B)] = true;
      pairs[n++] = F * 16 + B;
    }
  ScoreList(g, pairs, n, meanIndex, best, bestF, bestB);
  // The second round starts from the winner's own palette colours, so it can reach pairs that lie
  // near neither mean. Pairs tried before are left out.
  const TIndexList f2 = SortedList(ts_.Cache.Row(run_.Tab.Pal[static_cast<size_t>(bestF)]), 6, 15);
  const TIndexList b2 = SortedList(ts_.Cache.Row(run_.Tab.Pal[static_cast<size_t>(bestB)]), 6, hiBg);
  n = 0;
  for (int i = 0; i < f2.Count; ++i)
    for (int j = 0; j < b2.Count; ++j) {
      const int F = f2.Index[static_cast<size_t>(i)], B = b2.Index[static_cast<size_t>(j)];
      if (tried[static_cast<size_t>(F * 16 + B)]) continue;
      tried[static_cast<size_t>(F * 16 + B)] = true;
      pairs[n++] = F * 16 + B;
    }
  ScoreList(g, pairs, n, meanIndex, best, bestF, bestB);
  fg = bestF;
  bg = bestB;
}

}  // namespace pixmill::glyphfit
