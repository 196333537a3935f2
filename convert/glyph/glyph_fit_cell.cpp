// Phase A of the fast glyph fitter: preparing one cell and evaluating every candidate glyph.
// Nothing here reads the cells of the current pass, so cells can be evaluated in any order and
// on any thread.
#include <algorithm>
#include <cmath>
#include <utility>

#include "convert/glyph/glyph_fit_cell.h"

namespace pixmill::glyphfit {

namespace {

constexpr uint64_t kM21 = (uint64_t{1} << 21) - 1;
constexpr int64_t kHuge = (int64_t{1} << 61) - 1;

// The sRGB two-tone split over the tile's distinct colours (the same groups, centres and mask
// as the pixel-by-pixel reading, since a pixel's group depends only on its colour).
TTwoToneSplit FastSplit(const TTile& tile, bool ice, TDistCache& cache) {
  TTwoToneSplit s;
  int dark = 0, bright = 0, minY = 0, maxY = 0;
  std::array<TPacked, kTilePixels> uc;
  std::array<int32_t, kTilePixels> cnt{};
  std::array<uint8_t, kTilePixels> idx;
  std::array<uint16_t, 256> slot;
  slot.fill(0xFFFF);
  int nu = 0;
  minY = 256;
  maxY = -1;
  for (int p = 0; p < kTilePixels; ++p) {
    const TPacked c = tile[static_cast<size_t>(p)];
    const int y = IntLuma(c);
    // The first darkest and the first brightest pixel, by selection (no pattern to predict).
    const bool darker = y < minY, brighter = y > maxY;
    minY = darker ? y : minY;
    dark = darker ? p : dark;
    maxY = brighter ? y : maxY;
    bright = brighter ? p : bright;
    uint32_t h = (c * 0x9E3779B1u) >> 24;
    while (slot[h] != 0xFFFF && uc[slot[h]] != c) h = (h + 1) & 255;
    if (slot[h] == 0xFFFF) {
      slot[h] = static_cast<uint16_t>(nu);
      uc[static_cast<size_t>(nu++)] = c;
    }
    idx[static_cast<size_t>(p)] = static_cast<uint8_t>(slot[h]);
    ++cnt[slot[h]];
  }
  TPacked c0 = tile[static_cast<size_t>(dark)], c1 = tile[static_cast<size_t>(bright)];
  if (RGBDistance(c0, c1) < 200) return s;
  std::array<uint8_t, kTilePixels> group{};
  for (int it = 0; it < 6; ++it) {
    int64_t sum[2][3] = {{0, 0, 0}, {0, 0, 0}};
    int64_t n[2] = {0, 0};
    for (int u = 0; u < nu; ++u) {
      const TPacked c = uc[static_cast<size_t>(u)];
      const int gi = RGBDistance(c, c1) < RGBDistance(c, c0) ? 1 : 0;
      const int64_t k = cnt[static_cast<size_t>(u)];
      group[static_cast<size_t>(u)] = static_cast<uint8_t>(gi);
      sum[gi][0] += k * PackedR(c);
      sum[gi][1] += k * PackedG(c);
      sum[gi][2] += k * PackedB(c);
      n[gi] += k;
    }
    if (n[0] > 0) c0 = MeanColor(sum[0][0], sum[0][1], sum[0][2], n[0]);
    if (n[1] > 0) c1 = MeanColor(sum[1][0], sum[1][1], sum[1][2], n[1]);
  }
  const int fgGroup = IntLuma(c1) > IntLuma(c0) ? 1 : 0;
  for (int p = 0; p < kTilePixels; ++p)
    if (group[idx[static_cast<size_t>(p)]] == fgGroup) s.Mask[static_cast<size_t>(p >> 6)] |= uint64_t{1} << (p & 63);
  s.Fg = cache.Nearest(fgGroup == 1 ? c1 : c0);
  s.Bg = cache.Nearest(fgGroup == 1 ? c0 : c1);
  if (!ice) s.Bg &= 7;
  const int64_t d = RGBDistance(c0, c1);
  s.Weight = d > 799 ? std::clamp<int64_t>(d / 8, 150, 18000) : 0;
  return s;
}

void PrepareTiles(const TRun& run, const TPassInfo& pass, TThreadState& ts, int row, int col, TCellWork& w) {
  const TConvertOptions& o = *run.O;
  const size_t ci = static_cast<size_t>(row) * kCellCols + static_cast<size_t>(col);
  if (pass.SCache != nullptr && pass.SCacheFilled) {
    w.S = (*pass.SCache)[ci];
  } else {
    TTile adjusted;
    if (run.HaveGrid)
      adjusted = run.Grid.Tile(col, row);
    else
      SampleAdjustedTile(*run.Image, run.Sampling, col, row, adjusted);
    if (o.PalMatch && o.PreMatchPalette.size() < 2 && ts.Cache.Simd().Usable) {
      // Pre-match to the working palette: the entry nearest to each pixel.
      std::array<uint8_t, kTilePixels> idx;
      NearestBatch(ts.Cache.Simd(), adjusted.data(), kTilePixels, idx.data());
      for (size_t p = 0; p < kTilePixels; ++p) w.S[p] = run.Tab.Pal[idx[p]];
    } else if (o.PalMatch && o.PreMatchPalette.size() < 2) {
      for (int p = 0; p < kTilePixels; ++p)
        w.S[static_cast<size_t>(p)] =
            run.Tab.Pal[static_cast<size_t>(ts.Cache.Nearest(adjusted[static_cast<size_t>(p)]))];
    } else if (o.PalMatch) {
      RefreshTilePreMatcher(ts.PreMatch);
      PreMatchTile(ts.PreMatch, adjusted, col, row, w.S);
    } else {
      w.S = adjusted;
    }
    if (pass.SCache != nullptr) (*pass.SCache)[ci] = w.S;
  }
  if (pass.Pass == 1)
    w.T = w.S;
  else
    run.Extrap.Apply(w.S, (*pass.Prev)[ci], run.Cand, w.T);
  if (o.Quality >= 2 && o.HQSharpen > 0) SharpenTile(w.T, o.HQSharpen);
}

// Mean colour and index, luma contrast and variance, neighbourhood mean and two-tone split.
// (KorvelShade measures Y in linear light here and splits with TwoToneSplitLinear at HQ.)
void CellStatistics(const TRun& run, TThreadState& ts, int row, int col, TCellWork& w) {
  const TConvertOptions& o = *run.O;
  int64_t sr = 0, sg = 0, sb = 0, sumY = 0, sumY2 = 0;
  int minY = 255, maxY = 0;
  const TLinearLumaTerms* lt = run.Korvel ? &LinearLumaTerms() : nullptr;
  for (int p = 0; p < kTilePixels; ++p) {
    const TPacked c = w.T[static_cast<size_t>(p)];
    sr += PackedR(c);
    sg += PackedG(c);
    sb += PackedB(c);
    const int y = lt != nullptr ? LinearLumaWith(*lt, c) : IntLuma(c);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
    sumY += y;
    sumY2 += static_cast<int64_t>(y) * y;
  }
  w.M = MeanColor(sr, sg, sb, 128);
  w.Contrast = maxY - minY;
  w.Variance = std::max<int64_t>(0, sumY2 / 128 - (sumY / 128) * (sumY / 128));
  w.SumY = sumY;
  w.MeanIdx = ts.Cache.Nearest(w.M);
  if (!run.Ice) w.MeanIdx &= 7;
  w.N = w.M;
  if (o.AutoShader3x3BelowPct > 0) {
    int64_t nr = 0, ng = 0, nb = 0;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int cc = std::clamp(col + dx, 0, kCellCols - 1), rr = std::clamp(row + dy, 0, run.Rows - 1);
        TPacked c = run.HaveGrid ? run.Grid.Centre(cc, rr) : SampleAdjustedCentre(*run.Image, run.Sampling, cc, rr);
        if (o.PalMatch && o.PreMatchPalette.size() < 2)
          c = run.Tab.Pal[static_cast<size_t>(ts.Cache.Nearest(c))];
        else if (o.PalMatch)
          c = PreMatchCentre(ts.PreMatch, c, cc, rr);
        nr += PackedR(c);
        ng += PackedG(c);
        nb += PackedB(c);
      }
    w.N = MeanColor(nr, ng, nb, 9);
  }
  w.Split = TTwoToneSplit{};
  if (run.SplitActive) {
    if (run.Korvel && o.Quality >= 2)
      w.Split = TwoToneSplitWith(w.T, run.Ice, true, [&](TPacked c) { return ts.Cache.Nearest(c); });
    else
      w.Split = FastSplit(w.T, run.Ice, ts.Cache);
  }
}

int64_t EdgePenalty(const TRun& run, const TCellWork& w, float cv) {
  const double ek = run.Libs->Weights.EdgeKeep;
  if (!(ek > 0) || w.Contrast <= 40 || !(cv > 0 && cv < 1)) return 0;
  return RoundHalfEven(static_cast<double>((1.0f - cv) * cv) * (static_cast<double>(w.Contrast - 40) * ek * 4500.0));
}

// Shade blend search of one shade for the cell's mean colour (the same for every glyph).
void PrepareBlend(const TRun& run, const TCellWork& w, TCellScratch& sc, int s) {
  if (sc.BlendReady[static_cast<size_t>(s)]) return;
  const TEngine& e = *run.Engine;
  const TMetricPoint pm = run.FloatMetric ? MetricPointOf(e.Metric(), w.M) : TMetricPoint{};
  auto& d = sc.BlendDist[static_cast<size_t>(s)];
  for (int i = 0; i < 256; ++i) {
    const TPacked b = run.Tab.Blend[static_cast<size_t>(s)][static_cast<size_t>(i)];
    d[static_cast<size_t>(i)] =
        run.FloatMetric
            ? e.PointColorDistance(w.M, pm, b, run.Tab.BlendPt[static_cast<size_t>(s)][static_cast<size_t>(i)])
            : e.ColorDistance(w.M, b);
  }
  int64_t bd = kMaxScore;
  int bf = 0, bb = 0;
  for (int F = 0; F < 16; ++F)
    for (int B0 = 0; B0 < 16; ++B0) {
      const int B = run.Ice ? B0 : (B0 & 7);
      int64_t v = d[static_cast<size_t>(F * 16 + B)];
      if (!run.Ice && F >= 9 && F <= 15) v = v > 96 ? v - 96 : 0;
      if (v < bd) {
        bd = v;
        bf = F;
        bb = B;
      }
    }
  sc.BlendBestD[static_cast<size_t>(s)] = bd;
  sc.BlendBestF[static_cast<size_t>(s)] = bf;
  sc.BlendBestB[static_cast<size_t>(s)] = bb;
  sc.BlendReady[static_cast<size_t>(s)] = true;
}

// Pixel score of (F, B) for a glyph through the distance tables (no DOSBox model).
struct TInkSums {
  TInkSums(const TCellScratch* sc, const TGlyphPre* g) : Sc(sc), G(g) {}
  const TCellScratch* Sc;
  const TGlyphPre* G;
  std::array<int64_t, 16> V;  // valid where Have has the bit
  uint32_t Have = 0;
  int64_t Ink(int c) {
    if (!(Have & (1u << c))) {
      V[static_cast<size_t>(c)] = Sc->Col[static_cast<size_t>(c)].Ink(*G);
      Have |= 1u << c;
    }
    return V[static_cast<size_t>(c)];
  }
};

// Learned pairs: every pair scored in list order, the lowest kept.
void ScoreLearned(const TRun& run, const TCellWork& w, TCellScratch& sc, const TGlyphPre& pre,
                  const std::array<int64_t, 16>& colTot, const TFitColorPairs& pairs, int& fg, int& bg, int64_t& e) {
  const TConvertOptions& o = *run.O;
  const TEngine& eng = *run.Engine;
  TInkSums ink(&sc, &pre);
  const std::array<double, 3> w1 = o.DosBoxModel ? sc.Moments.W1(pre) : std::array<double, 3>{};
  int64_t be = kMaxScore;
  int bf = fg, bb = bg;
  for (const TFitColorPair& pr : pairs) {
    const int F = pr.Fg & 15, B = run.Ice ? (pr.Bg & 15) : (pr.Bg & 7);
    int64_t pe;
    if (o.DosBoxModel) {
      pe = DosBoxScore(run.Tab, w.Dos, pre, w1, F, B);
    } else {
      pe = ink.Ink(F) + colTot[static_cast<size_t>(B)] - ink.Ink(B);
      if (o.ShadeBlend > 0 && pre.Cv > 0 && pre.Cv < 1) {
        const double s = o.ShadeBlend;
        const TPacked blend =
            ShadeBlendColor(run.Tab.Pal[static_cast<size_t>(F)], run.Tab.Pal[static_cast<size_t>(B)], pre.Cv);
        const int64_t b = (run.Korvel ? LinearDistance(w.M, blend) : eng.ColorDistance(w.M, blend)) * 128;
        pe = RoundHalfEven(static_cast<double>(b) * s + static_cast<double>(pe) * (1.0 - s));
      }
    }
    const double bs = run.Libs->Weights.BlockStrength;
    if (bs > 0)
      pe += RoundHalfEven(static_cast<double>(run.Tab.BlockDist[static_cast<size_t>(B * 16 + w.MeanIdx)]) * bs * 16.0);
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

}  // namespace

void PrepareThread(const TRun& run, TThreadState& ts) {
  ts.Cache.Bind(run.Engine, run.Tab.Pal, run.Epoch, run.Shared.get(), run.SharedNearest.get());
  if (!ts.PreMatchReady) {
    InitTilePreMatcher(ts.PreMatch, *run.Engine, *run.O);
    ts.PreMatchReady = true;
  }
}

namespace {

// Per-cell sums every candidate draws on.
struct TCellTables {
  uint64_t RgbTot = 0;               // packed channel sums of the tile
  std::array<int64_t, 16> ColTot{};  // sum over pixels of D[p][c] (no DOSBox model)
  int64_t TotSf = 0, TotSb = 0;      // sums of D[p][split fg], D[p][split bg]
  bool Alt = false;                  // the two-tone alternative applies
  bool DeltaSums = false;            // the alternative reads Delta and TotSf / TotSb (DOSBox or luma only)
  bool DeltaInZ = false;             // DOSBox model: the ink sum of the differences comes with W1
};

inline uint64_t PackedSum(TPacked c) {
  return static_cast<uint64_t>(PackedR(c)) | (static_cast<uint64_t>(PackedG(c)) << 21) |
         (static_cast<uint64_t>(PackedB(c)) << 42);
}

constexpr int64_t kExactLane = int64_t{1} << 40;

// Distances of every pixel to the two split colours (DOSBox model): their differences and sums.
void PairSplitDeltas(TThreadState& ts, const TCellWork& w, TCellTables& tb, bool pairOnly,
                     std::array<int64_t, kTilePixels>& delta) {
  const TTwoToneSplit& split = w.Split;
  const size_t sf = static_cast<size_t>(split.Fg), sb = static_cast<size_t>(split.Bg);
  const auto& D = ts.D;
  std::array<int32_t, kTilePixels> bf, bb;
  const bool batch = pairOnly && ts.Cache.Simd().Usable;
  if (batch) DistancePairBatch(ts.Cache.Simd(), split.Fg, split.Bg, w.T.data(), kTilePixels, bf.data(), bb.data());
  for (size_t p = 0; p < kTilePixels; ++p) {
    const int64_t df = batch ? bf[p] : (pairOnly ? ts.Cache.Distance(w.T[p], split.Fg) : D[p][sf]);
    const int64_t db = batch ? bb[p] : (pairOnly ? ts.Cache.Distance(w.T[p], split.Bg) : D[p][sb]);
    delta[p] = df - db;
    tb.TotSf += df;
    tb.TotSb += db;
  }
}

// The same in luma distance (KorvelShade luma only with the DOSBox model).
// Only the distances to the two split colours are needed (as FillLumaDistances gives them).
void LumaSplitDeltas(const TRun& run, const TCellWork& w, TCellTables& tb, std::array<int64_t, kTilePixels>& delta) {
  const int sf = w.Split.Fg, sb = w.Split.Bg;
  const TEngine& e = *run.Engine;
  const TPacked pf = run.Tab.Pal[static_cast<size_t>(sf)], pb = run.Tab.Pal[static_cast<size_t>(sb)];
  const bool bias = e.HintBiasActive();
  const int64_t yf = IntLuma(pf), yb = IntLuma(pb);
  tb.TotSf = tb.TotSb = 0;
  for (size_t p = 0; p < kTilePixels; ++p) {
    const TPacked c = w.T[p];
    const int64_t y = IntLuma(c);
    const int64_t df = bias ? e.LumaDistance(c, pf, sf) : (y - yf) * (y - yf);
    const int64_t db = bias ? e.LumaDistance(c, pb, sb) : (y - yb) * (y - yb);
    delta[p] = df - db;
    tb.TotSf += df;
    tb.TotSb += db;
  }
  tb.DeltaSums = true;
}

void BuildCellTablesPlain(const TRun& run, TThreadState& ts, TCellScratch& sc, TCellWork& w, TCellTables& tb) {
  const TTwoToneSplit& split = w.Split;
  tb.Alt = run.SplitActive && split.Weight > 0;
  std::array<uint64_t, kTilePixels> packed;
  for (size_t p = 0; p < kTilePixels; ++p) {
    packed[p] = PackedSum(w.T[p]);
    tb.RgbTot += packed[p];
  }
  sc.Rgb.Build([&](int p) { return packed[static_cast<size_t>(p)]; });
  w.RgbTot = tb.RgbTot;
  const bool dos = run.O->DosBoxModel;
  // With the DOSBox model the alternative needs only the distances to the two split colours.
  const bool pairOnly = dos && ts.Cache.IntegerMetric();
  // KorvelShade in luma only puts luma distances in their place (LumaSplitDeltas, BuildLumaSplitTables).
  const bool lumaSplit = dos && tb.Alt && run.LumaOnly;
  if (!dos || (tb.Alt && !pairOnly && !lumaSplit)) ts.FillDistances(w.T);
  const auto& D = ts.D;
  if (!dos) {
    for (size_t c = 0; c < 16; ++c) {
      sc.Col[c].Build([&](int p) { return D[static_cast<size_t>(p)][c]; });
      for (int p = 0; p < kTilePixels; ++p) tb.ColTot[c] += D[static_cast<size_t>(p)][c];
    }
    tb.TotSf = tb.ColTot[static_cast<size_t>(split.Fg)];
    tb.TotSb = tb.ColTot[static_cast<size_t>(split.Bg)];
    sc.BlendReady = {false, false, false};
    return;
  }
  DosBoxBlurTile(w.T, w.Dos.Blurred);
  std::array<int64_t, kTilePixels> delta;
  if (tb.Alt) {
    if (lumaSplit)
      LumaSplitDeltas(run, w, tb, delta);
    else
      PairSplitDeltas(ts, w, tb, pairOnly, delta);
    // The differences ride in the moment table's spare lane while their sums stay exact integers
    // in a double (far below 2^53); otherwise they get a table of their own.
    tb.DeltaInZ = std::all_of(delta.begin(), delta.end(), [](int64_t d) { return d > -kExactLane && d < kExactLane; });
    if (!tb.DeltaInZ) sc.Delta.Build([&](int p) { return delta[static_cast<size_t>(p)]; });
  }
  sc.Moments.Build(w.Dos.Blurred, tb.DeltaInZ ? delta.data() : nullptr);
  w.Dos.Prepare(run.Tab, sc.Moments);
}

// Luma-distance sums of the split colours (KorvelShade luma only, no DOSBox model): the
// alternative then reads them through the ink differences, as with the DOSBox model.
void BuildLumaSplitTables(const TRun& run, TThreadState& ts, TCellScratch& sc, const TCellWork& w, TCellTables& tb) {
  ts.FillLumaDistances(*run.Engine, run.Tab.Pal, w.T);
  const size_t sf = static_cast<size_t>(w.Split.Fg), sb = static_cast<size_t>(w.Split.Bg);
  const auto& L = ts.LD;
  sc.Delta.Build([&](int p) { return L[static_cast<size_t>(p)][sf] - L[static_cast<size_t>(p)][sb]; });
  tb.TotSf = tb.TotSb = 0;
  for (int p = 0; p < kTilePixels; ++p) {
    tb.TotSf += L[static_cast<size_t>(p)][sf];
    tb.TotSb += L[static_cast<size_t>(p)][sb];
  }
  tb.DeltaSums = true;
}

void BuildCellTables(const TRun& run, TThreadState& ts, TCellScratch& sc, TCellWork& w, TCellTables& tb) {
  BuildCellTablesPlain(run, ts, sc, w, tb);
  if (tb.Alt && run.LumaOnly && !run.O->DosBoxModel) BuildLumaSplitTables(run, ts, sc, w, tb);
}
// The glyph's colours: the palette entries nearest to the ink mean and the paper mean.
[[gnu::always_inline]] inline TPacked InkMean(const TGlyphPre& pre, uint64_t ink) {
  return PackRGB(pre.InkDiv.Round(ink & kM21), pre.InkDiv.Round((ink >> 21) & kM21), pre.InkDiv.Round(ink >> 42));
}
[[gnu::always_inline]] inline TPacked PaperMean(const TGlyphPre& pre, uint64_t paper) {
  return PackRGB(pre.PaperDiv.Round(paper & kM21), pre.PaperDiv.Round((paper >> 21) & kM21),
                 pre.PaperDiv.Round(paper >> 42));
}

// The glyph's colours: the palette entries nearest to the ink mean and the paper mean (`near`
// holds the two when they were looked up for the whole list at once).
void MeanColours(const TRun& run, TThreadState& ts, const TCellScratch& sc, const TCellTables& tb, const TGlyphPre& pre,
                 const uint8_t* near, int& fg, int& bg) {
  const int cov = pre.Glyph->Coverage;
  fg = bg = 0;
  if (near != nullptr) {
    if (cov > 0) fg = near[0];
    if (cov < 128) bg = near[1];
  } else {
    const uint64_t ink = sc.Rgb.Ink(pre);
    const uint64_t paper = tb.RgbTot - ink;
    if (cov > 0) fg = ts.Cache.Nearest(InkMean(pre, ink));
    if (cov < 128) bg = ts.Cache.Nearest(PaperMean(pre, paper));
  }
  if (!run.Ice) bg &= 7;
}

// The nearest entries of the ink and paper means of every glyph of the list, two per glyph.
void MeanColourBatch(const TRun& run, TThreadState& ts, TCellScratch& sc, const TCellTables& tb,
                     const TGlyphInfoArray& list) {
  sc.MeanCols.resize(2 * list.size());
  sc.MeanNear.resize(2 * list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    const TGlyphPre& pre = run.PreOf(list[i]);
    const uint64_t ink = sc.Rgb.Ink(pre);
    sc.MeanCols[2 * i] = pre.Glyph->Coverage > 0 ? InkMean(pre, ink) : 0;
    sc.MeanCols[2 * i + 1] = pre.Glyph->Coverage < 128 ? PaperMean(pre, tb.RgbTot - ink) : 0;
  }
  ts.Cache.NearestMany(sc.MeanCols.data(), sc.MeanCols.size(), sc.MeanNear.data());
}

// The two-tone alternative: the split colours drawn with the glyph, either way round, plus the
// shape mismatch term.
[[gnu::always_inline]] inline void TwoToneAlternative(const TRun& run, const TCellWork& w, const TCellScratch& sc,
                                                      const TCellTables& tb, const TGlyphPre& pre, TInkSums& inks,
                                                      int64_t zDelta, int64_t& altE, int& altF, int& altB) {
  const TTwoToneSplit& split = w.Split;
  const bool ice = run.Ice;
  int64_t A, Bs;
  if (run.O->DosBoxModel || tb.DeltaSums) {
    const int64_t d = tb.DeltaInZ ? zDelta : sc.Delta.Ink(pre);
    A = tb.TotSb + d;
    Bs = tb.TotSf - d;
  } else {
    A = inks.Ink(split.Fg) + tb.TotSb - inks.Ink(split.Bg);
    Bs = inks.Ink(split.Bg) + tb.TotSf - inks.Ink(split.Fg);
  }
  const TGlyphInfo& g = *pre.Glyph;
  const int64_t n = PopCount128(g.Mask[0] ^ split.Mask[0], g.Mask[1] ^ split.Mask[1]);
  const int64_t q = run.ShapeQ;
  if (!ice && split.Fg >= 8) Bs = kHuge;
  A += (split.Weight * n * q) / 100;
  Bs += (split.Weight * (128 - n) * q) / 100;
  // Selections rather than branches: which way round wins follows no pattern.
  const bool swap = Bs < A;
  altE = swap ? Bs : A;
  altF = swap ? split.Bg : split.Fg;
  altB = swap ? (ice ? split.Fg : (split.Fg & 7)) : split.Bg;
}

// KorvelShade at high quality: the split colours drawn with the glyph, then the other way round.
void SplitPairCheck(const TRun& run, const TCellWork& w, TCellScratch& sc, const TCellTables& tb, const TGlyphPre& pre,
                    TInkSums& inks, int64_t& e, int& fg, int& bg) {
  const int sf = w.Split.Fg, sb = w.Split.Bg;
  auto score = [&](int F, int B) {
    if (run.O->DosBoxModel) return DosBoxScore(run.Tab, w.Dos, pre, sc.Moments.W1(pre), F, B);
    return inks.Ink(F) + tb.ColTot[static_cast<size_t>(B)] - inks.Ink(B);
  };
  const int64_t e2 = score(sf, sb);
  if (e2 < e) {
    e = e2;
    fg = sf;
    bg = sb;
  }
  if (run.Ice || sf <= 7) {
    const int64_t e3 = score(sb, sf);
    if (e3 < e) {
      e = e3;
      fg = sb;
      bg = sf;
    }
  }
}

// The rest of the KorvelShade colour list: the cell's most frequent colours, the neighbours'
// colours, then black and white.
void KorvelColourList(const TRun& run, const TCellWork& w, std::array<int, 16>& lst, int& cnt, uint32_t& in) {
  auto push = [&](int c) {
    if (cnt < 16 && !(in & (1u << c))) {
      lst[static_cast<size_t>(cnt++)] = c;
      in |= 1u << c;
    }
  };
  const size_t ci = static_cast<size_t>(w.Row) * kCellCols + static_cast<size_t>(w.Col);
  const auto& h = run.Hist[ci];
  for (int rep = 0; rep < 6; ++rep) {
    int bc = -1;
    for (int c = 0; c < 16; ++c)
      if (!(in & (1u << c)) && (bc < 0 || h[static_cast<size_t>(c)] > h[static_cast<size_t>(bc)])) bc = c;
    if (bc < 0 || h[static_cast<size_t>(bc)] < 1) break;
    push(bc);
  }
  const TFitContext& c = w.Ctx;
  if (c.HasLeft) {
    push(c.LeftAttr & 15);
    push(run.Ice ? (c.LeftAttr >> 4) : ((c.LeftAttr >> 4) & 7));
  }
  if (c.HasUp) {
    push(c.UpAttr & 15);
    push(run.Ice ? (c.UpAttr >> 4) : ((c.UpAttr >> 4) & 7));
  }
  push(0);
  push(15);
}

// HQ colour search over the glyph's, the split's and the four best-fitting colours.
void HQColourSearch(const TRun& run, const TCellWork& w, const TCellTables& tb, TInkSums& inks, int64_t& e, int& fg,
                    int& bg) {
  std::array<int, 16> lst{};
  int cnt = 0;
  uint32_t in = 0;
  auto push = [&](int c) {
    lst[static_cast<size_t>(cnt++)] = c;
    in |= 1u << c;
  };
  push(fg);
  push(bg);
  if (run.SplitActive) {
    push(w.Split.Fg);
    push(w.Split.Bg);
  }
  if (run.Korvel) KorvelColourList(run, w, lst, cnt, in);
  for (int rep = 0; rep < (run.Korvel ? 0 : 4); ++rep) {
    int bc = -1;
    for (int c = 0; c < 16; ++c)
      if (!(in & (1u << c)) && (bc < 0 || tb.ColTot[static_cast<size_t>(c)] < tb.ColTot[static_cast<size_t>(bc)]))
        bc = c;
    if (bc < 0) break;
    push(bc);
  }
  for (int a = 0; a < cnt; ++a)
    for (int b = 0; b < cnt; ++b) {
      const int F = lst[static_cast<size_t>(a)], B = lst[static_cast<size_t>(b)];
      if (F == B || (!run.Ice && B >= 8)) continue;
      const int64_t s = inks.Ink(F) + tb.ColTot[static_cast<size_t>(B)] - inks.Ink(B);
      if (s < e) {
        e = s;
        fg = F;
        bg = B;
      }
    }
}

// Shade blend of a shade glyph: its pair and the best blended pair against the mean colour.
void ShadeBlendStep(const TRun& run, const TCellWork& w, TCellScratch& sc, uint8_t ch, int64_t& e, int& fg, int& bg) {
  const int si = ShadeIndex(ch);
  PrepareBlend(run, w, sc, si);
  const double s = run.O->ShadeBlend;
  const int64_t b0 =
      (run.Korvel ? LinearDistance(w.M, run.Tab.Blend[static_cast<size_t>(si)][static_cast<size_t>(fg * 16 + bg)])
                  : sc.BlendDist[static_cast<size_t>(si)][static_cast<size_t>(fg * 16 + bg)]) *
      128;
  const int64_t current = RoundHalfEven(static_cast<double>(b0) * s + static_cast<double>(e) * (1.0 - s));
  const int64_t searched = RoundHalfEven(static_cast<double>(sc.BlendBestD[static_cast<size_t>(si)] * 128) * s +
                                         static_cast<double>(e) * (1.0 - s));
  if (searched < current) {
    fg = sc.BlendBestF[static_cast<size_t>(si)];
    bg = sc.BlendBestB[static_cast<size_t>(si)];
    e = searched;
  } else {
    e = current;
  }
}

// One candidate glyph: its colours and score up to the neighbour terms.
void EvaluateGlyph(const TRun& run, TThreadState& ts, TCellScratch& sc, const TCellWork& w, const TCellTables& tb,
                   const TGlyphPre& pre, const uint8_t* near, const double* moments, TCand& rec) {
  const TConvertOptions& o = *run.O;
  const TGlyphInfo& g = *pre.Glyph;
  rec.Flags = 0;
  float cv = pre.Cv;
  int fg, bg;
  MeanColours(run, ts, sc, tb, pre, near, fg, bg);
  if (run.Learned) {
    const TFitColorPairs* pl = &run.Libs->GlyphPairs[g.Ch];
    if (pl->empty()) {
      if (o.ShaderBinStrict) {
        rec.Flags = kCandSkip;
        return;
      }
      pl = &run.Libs->AllPairs;
    }
    // A glyph-only lock admits only the cell's own colours.
    const TFitColorPairs locked{TFitColorPair{static_cast<uint8_t>(w.LockFg), static_cast<uint8_t>(w.LockBg)}};
    if (w.Lock && !pl->empty()) pl = &locked;
    if (!pl->empty()) {
      int64_t e = 0;
      ScoreLearned(run, w, sc, pre, tb.ColTot, *pl, fg, bg, e);
      rec.E = e + EdgePenalty(run, w, cv);
      rec.Fg = static_cast<int8_t>(fg);
      rec.Bg = static_cast<int8_t>(bg);
      return;
    }
  }
  const bool dos = o.DosBoxModel;
  TInkSums inks(&sc, &pre);
  int64_t altE = kMaxScore;
  int altF = 0, altB = 0;
  std::array<double, 3> w1{};
  int64_t zDelta = 0;
  if (dos) {
    w1 = {moments[0], moments[1], moments[2]};
    zDelta = static_cast<int64_t>(moments[3]);
  }
  if (tb.Alt) TwoToneAlternative(run, w, sc, tb, pre, inks, zDelta, altE, altF, altB);
  int64_t e = dos ? DosBoxScore(run.Tab, w.Dos, pre, w1, fg, bg)
                  : inks.Ink(fg) + tb.ColTot[static_cast<size_t>(bg)] - inks.Ink(bg);
  const bool alt = altE < e;
  e = alt ? altE : e;
  fg = alt ? altF : fg;
  bg = alt ? altB : bg;
  if (run.Korvel && o.Quality >= 2 && run.SplitActive) SplitPairCheck(run, w, sc, tb, pre, inks, e, fg, bg);
  if (run.HQSearch && !w.Lock) HQColourSearch(run, w, tb, inks, e, fg, bg);
  if (!dos && o.ShadeBlend > 0 && IsShadeChar(g.Ch) && g.Coverage >= 1 && g.Coverage <= 127) {
    cv = ShadeFraction(g.Ch);
    ShadeBlendStep(run, w, sc, g.Ch, e, fg, bg);
  }
  rec.E = e + EdgePenalty(run, w, cv);
  rec.Fg = static_cast<int8_t>(fg);
  rec.Bg = static_cast<int8_t>(bg);
}

// The moment sums (W1 and the integer lane, as TDosMoments::W1Delta adds them) of every glyph of
// the list, on the vector unit.
void GlyphMoments(const TRun& run, TCellScratch& sc, const TGlyphInfoArray& list) {
  if (sc.RowsFor != &list) {
    sc.RowPtr.resize(list.size());
    sc.RowCnt.resize(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
      const TGlyphPre& pre = run.PreOf(list[i]);
      sc.RowPtr[i] = pre.Rows.data();
      sc.RowCnt[i] = pre.RowCount;
    }
    sc.RowsFor = &list;
  }
  sc.W1s.resize(4 * list.size());
  SumRows4(sc.Moments.Z.data()->data(), sc.RowPtr.data(), sc.RowCnt.data(), list.size(), sc.W1s.data());
}

// A tile of one colour c with the DOSBox model (no learned pairs, no KorvelShade): every ink and
// paper mean is c itself, so every glyph gets the colours (n, n) of n = the entry nearest to c,
// except where a coverage of 0 or 128 leaves a colour 0 or the background loses its bright bit.
// The split is flat (no alternative) and the contrast 0 (no edge penalty). With F = B every pair
// term of the moment score is an exact zero, so the score is the cell's Beta2[n] rounded, the same
// for every glyph; the plain sum it may fall back on renders every pixel in the one colour too.
bool FlatCandidates(const TRun& run, TThreadState& ts, TCellScratch& sc, const TCellWork& w, const TCellTables& tb,
                    TCand* recs) {
  if (!run.O->DosBoxModel || run.Learned || run.Korvel || tb.Alt || w.Lock) return false;
  const TPacked c = w.T[0];
  if (!std::all_of(w.T.begin(), w.T.end(), [c](TPacked p) { return p == c; })) return false;
  const int n = ts.Cache.Nearest(c);
  const TGlyphInfoArray& list = *w.List;
  int64_t same = 0;
  bool haveSame = false;
  for (size_t i = 0; i < list.size(); ++i) {
    const TGlyphPre& pre = run.PreOf(list[i]);
    const int cov = pre.Glyph->Coverage;
    const int fg = cov > 0 ? n : 0;
    const int bg = cov < 128 ? (run.Ice ? n : (n & 7)) : 0;
    int64_t e;
    if (fg == bg && haveSame) {
      e = same;
    } else {
      e = DosBoxScore(run.Tab, w.Dos, pre, sc.Moments.W1(pre), fg, bg);
      if (fg == bg) {
        same = e;
        haveSame = true;
      }
    }
    recs[i] = TCand{e, static_cast<int8_t>(fg), static_cast<int8_t>(bg), 0};
  }
  return true;
}

// A lower bound of glyph g's DOSBox score in any two colours. The smeared rendering is
// B + (F - B) k / 4 per pixel, so per channel no choice of colours, palette entries or not, does
// better than the least-squares fit of the blurred values b by B + D k / 4 over free B and D:
// sum b^2 - (K2 S^2 - 2 K1 S W1 + 128 W1^2) / (128 K2 - K1^2) with S = sum b (S^2 / 128 when k is
// the same everywhere, the denominator then 0), from the glyph's Fit coefficients. Summed over the
// channels this is sum b^2 - Fit[0] sum S^2 + Fit[1] sum S W1 - Fit[2] sum W1^2, whose glyph-free
// parts the cell gives once (TBoundCell). The rounding errors of these few terms are far below a
// unit of the score; the bound leaves 16 units (and the score's own rounding) aside.
struct TBoundCell {
  double Sum2 = 0;  // sum b^2 over the channels
  double SumSq = 0;  // sum S^2 over the channels
  std::array<double, 3> Sum{};
  explicit TBoundCell(const TDosCell& cell) : Sum(cell.Sum) {
    Sum2 = (cell.Sum2[0] + cell.Sum2[1]) + cell.Sum2[2];
    SumSq = (Sum[0] * Sum[0] + Sum[1] * Sum[1]) + Sum[2] * Sum[2];
  }
};
[[gnu::always_inline]] inline int64_t DosLowerBound(const TGlyphPre& g, const TBoundCell& cell, const double* w1) {
  const double sw = (cell.Sum[0] * w1[0] + cell.Sum[1] * w1[1]) + cell.Sum[2] * w1[2];
  const double ww = (w1[0] * w1[0] + w1[1] * w1[1]) + w1[2] * w1[2];
  const double v = 1e6 * ((cell.Sum2 - g.Fit[0] * cell.SumSq) + (g.Fit[1] * sw - g.Fit[2] * ww));
  // At most floor(v) (one below it at a negative whole number).
  return static_cast<int64_t>(v) - (v < 0 ? 1 : 0) - 16;
}

// The candidates of a cell with the DOSBox model, skipping those that provably cannot be chosen.
// ChooseGlyph adds to a candidate's score between nbMin (a bright foreground without iCE takes
// off up to 12000) and nbMax (the smear and smoothing steps); a candidate whose lower bound (the
// least of its DOSBox bound and its exact two-tone alternative) with nbMin added exceeds the
// score of one already evaluated with nbMax added loses to it, so it is marked skipped. Candidates
// go in order of their bounds, so the best ones set the bar early; the block characters are
// always evaluated (the best of them is kept for the blocks-only rule).
void PrunedCandidates(const TRun& run, TThreadState& ts, TCellScratch& sc, const TCellWork& w, const TCellTables& tb,
                      TCand* recs) {
  const TGlyphInfoArray& list = *w.List;
  GlyphMoments(run, sc, list);
  const int64_t nbMax = 2 * run.SmearStep + 4 * run.SmoothStep, nbMin = run.Ice ? 0 : -12000;
  const TBoundCell bc(w.Dos);
  int64_t ub = kMaxScore;
  auto evaluate = [&](size_t i) {
    EvaluateGlyph(run, ts, sc, w, tb, run.PreOf(list[i]), nullptr, sc.W1s.data() + 4 * i, recs[i]);
    ub = std::min(ub, std::max<int64_t>(recs[i].E, 0) + nbMax);
  };
  sc.Low.clear();
  for (size_t i = 0; i < list.size(); ++i) {
    if (IsBlockChar(list[i].Ch)) {
      evaluate(i);
      continue;
    }
    const TGlyphPre& pre = run.PreOf(list[i]);
    const double* m = sc.W1s.data() + 4 * i;
    int64_t low = DosLowerBound(pre, bc, m);
    if (tb.Alt) {
      TInkSums inks(&sc, &pre);
      int64_t altE = kMaxScore;
      int altF = 0, altB = 0;
      TwoToneAlternative(run, w, sc, tb, pre, inks, static_cast<int64_t>(m[3]), altE, altF, altB);
      low = std::min(low, altE);
    }
    recs[i].Flags = kCandSkip;
    // The bar only comes down, so a candidate above it now would stop the walk below when its
    // turn came (every one after it has a bound at least as high): it is left out at once.
    if (low + nbMin <= ub) sc.Low.emplace_back(low, static_cast<uint32_t>(i));
  }
  const auto later = [](const std::pair<int64_t, uint32_t>& a, const std::pair<int64_t, uint32_t>& b) { return b < a; };
  std::make_heap(sc.Low.begin(), sc.Low.end(), later);
  while (!sc.Low.empty()) {
    std::pop_heap(sc.Low.begin(), sc.Low.end(), later);
    const auto [low, i] = sc.Low.back();
    sc.Low.pop_back();
    if (low + nbMin > ub) break;
    evaluate(i);
  }
}

}  // namespace

void EvaluateCandidates(const TRun& run, TThreadState& ts, TCellWork& w, TCand* recs) {
  TCellScratch& sc = ts.Scratch();
  TCellTables tb;
  BuildCellTables(run, ts, sc, w, tb);
  if (FlatCandidates(run, ts, sc, w, tb, recs)) return;
  if (run.O->DosBoxModel && !run.Learned && !run.Korvel && !run.HQSearch && !w.Lock) {
    PrunedCandidates(run, ts, sc, w, tb, recs);
    return;
  }
  const TGlyphInfoArray& list = *w.List;
  const bool batch = ts.Cache.Simd().Usable;
  if (batch) MeanColourBatch(run, ts, sc, tb, list);
  if (run.O->DosBoxModel) GlyphMoments(run, sc, list);
  for (size_t i = 0; i < list.size(); ++i)
    EvaluateGlyph(run, ts, sc, w, tb, run.PreOf(list[i]), batch ? sc.MeanNear.data() + 2 * i : nullptr,
                  sc.W1s.data() + 4 * i, recs[i]);
}

void EvaluateCell(const TRun& run, const TPassInfo& pass, TThreadState& ts, int row, int col, TCellWork& w,
                  TCand* recs) {
  w.Row = row;
  w.Col = col;
  bool keptFacts = false;
  if (pass.Reuse) {
    // KorvelShade: the lock reads the cell buffer, so it is looked at again first.
    const TTile before = w.T;
    const bool lock = w.Lock;
    const int8_t lockFg = w.LockFg, lockBg = w.LockBg;
    PrepareTiles(run, pass, ts, row, col, w);
    if (run.Korvel) KorvelLock(run, pass, row, col, w);
    if (w.T == before && w.Lock == lock && w.LockFg == lockFg && w.LockBg == lockBg) return;
    // The KorvelShade window keys and edge facts read the dominant colours, the picture and the
    // palette alone, none of which changes while the cells keep their work: they stand (the
    // tone and the neighbours of the context are published anew before anything reads them).
    keptFacts = true;
  } else {
    PrepareTiles(run, pass, ts, row, col, w);
  }
  w.Refined = {};
  CellStatistics(run, ts, row, col, w);
  if (run.Korvel && !keptFacts) KorvelCellFacts(run, pass, ts, row, col, w);
  w.List = &CandidatesForCell(run.Cand, w.Contrast, w.Variance);
  if (!run.DeferEval) EvaluateCandidates(run, ts, w, recs);
}

}  // namespace pixmill::glyphfit
