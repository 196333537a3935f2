// What the KorvelShade texture pass adds to the glyph fitter: the tone field (a smoothed map of
// how bright every cell should be, with the dominant colour and colour histogram of each cell),
// the glyph-only lock, the neighbourhood windows scored by the Korvelshade library, the edge
// facts of cells where two dominant colours meet, and the terms these add to the pair score.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "convert/glyph/glyph_fit_cell.h"
#include "convert/classic/sampler.h"

namespace pixmill {

using namespace glyphfit;

// Slides a w x w window over the tone grid in steps of s and spreads each window's mean back over
// its cells with weights that fall off from the middle. A cell's result is the weighted mean of
// all windows that covered it. `tones` must hold at least rows * kCellCols entries. When the grid
// is smaller than one window, the tones come back unchanged.
std::vector<int32_t> ToneBoxAverage(const std::vector<int32_t>& tones, int rows, int w, int s) {
  w = std::clamp(w, 3, 20);
  s = std::clamp(s, 1, 10);
  const int o = w / 2;
  const size_t n = static_cast<size_t>(std::max(rows, 0)) * kCellCols;
  std::vector<int64_t> sum(n, 0), weight(n, 0);
  for (int by = 0; by + w <= rows; by += s)
    for (int bx = 0; bx + w <= kCellCols; bx += s) {
      int64_t total = 0;
      for (int j = 0; j < w; ++j)
        for (int k = 0; k < w; ++k)
          total += tones[static_cast<size_t>(by + j) * kCellCols + static_cast<size_t>(bx + k)];
      const int64_t avg = std::clamp<int64_t>(total / (w * w), 0, 255);
      for (int j = 0; j < w; ++j)
        for (int k = 0; k < w; ++k) {
          // The weight falls with the city-block distance from (o, o) and never drops below 1, so
          // every covered cell has a non-zero divisor. For w = 5, o is 2: the middle gets 2 - 0 +
          // 1 = 3, while a corner gives 2 - 4 + 1 = -1 and is raised to 1.
          const int64_t wt = std::max(1, o - (std::abs(o - k) + std::abs(o - j)) + 1);
          const size_t i = static_cast<size_t>(by + j) * kCellCols + static_cast<size_t>(bx + k);
          sum[i] += wt * avg;
          weight[i] += wt;
        }
    }
  // Starting from a copy matters because only whole windows are visited. With 27 rows, w = 10 and
  // s = 5, the last window starts at row 15 and ends at row 24, so rows 25 and 26 have weight 0
  // and keep their own tone.
  std::vector<int32_t> out(tones.begin(), tones.begin() + static_cast<std::ptrdiff_t>(n));
  for (size_t i = 0; i < n; ++i)
    if (weight[i] > 0) out[i] = static_cast<int32_t>(std::clamp<int64_t>(sum[i] / weight[i], 0, 255));
  return out;
}

// Returns a signed amount for one character and colour pair, built from two independent parts: the
// edge rules, which use what EdgeFacts stored in the context, and the learned prior, which uses
// the window keys. Either part can be off, and outside KorvelShade the result is 0.
int64_t KorvelPairTerms(const TEngine& engine, const TConvertOptions& o, const TPalette16& palette,
                        const TFitContext& c, uint8_t ch, int F, int B) {
  if (!c.Korvel) return 0;
  int64_t e = 0;
  if (o.KorvelEdgeShade && c.EdgeActive) {
    // Both orders count, because swapping ink and paper still shows the same two colours.
    const bool edgePair = (F == c.EdgeCentre && B == c.EdgeOther) || (F == c.EdgeOther && B == c.EdgeCentre);
    if (!edgePair) e += 2500;
    if (ch == 176 || ch == 177 || ch == 178) {
      // With two differing neighbours this is -(2 * 1500 + 12000) = -15000, and each further one
      // lowers it by another 1500.
      e -= static_cast<int64_t>(c.EdgeCount) * 1500 + 12000;
    } else if (ch == 219) {
      e -= 3500;
    } else if (ch >= 220 && ch <= 223) {
      // EdgePct is 100 for an even split, so 40 already means a fifth of the samples lie nearer
      // the other colour. Half blocks then cost 40 * 50 + 8500 = 10500.
      if (c.EdgePct > 39) {
        e += static_cast<int64_t>(c.EdgePct) * 50 + 8500;
      } else if (c.EdgeCount != 1) {
        e += static_cast<int64_t>(c.EdgeCount) * 800 + 5200;
      } else {
        // EdgeDir runs 1 left, 2 right, 3 up, 4 down, as set by EdgeFacts. The half block that
        // fits is the one whose ink half lies on that side: 221 left, 222 right, 223 upper, 220
        // lower.
        const bool faces = (c.EdgeDir == 1 && ch == 221) || (c.EdgeDir == 2 && ch == 222) ||
                           (c.EdgeDir == 3 && ch == 223) || (c.EdgeDir == 4 && ch == 220);
        e += faces ? -450 : 600;
      }
    } else {
      e += 9000;
    }
  }
  if (engine.Korvel.HasData()) {
    const double prior =
        engine.Korvel.Prior(c.Key3, c.Key5, c.Key10, ch, F, B, c.LeftAttr, c.UpAttr, c.HasLeft, c.HasUp, palette);
    // KorvelStrength is a percentage: a prior of 0.4 at strength 50 takes 0.4 * 0.5 * 9000 = 1800
    // off the sum.
    const float strength = static_cast<float>(o.KorvelStrength) / 100.0f;
    e -= RoundHalfEven(prior * static_cast<double>(strength) * 9000.0);
  }
  return e;
}

namespace glyphfit {

// Stores each channel's weighted linear value for all 256 byte values, so that a pixel's luma
// needs no multiplication by the Rec. 709 weights.
TLinearLumaTerms::TLinearLumaTerms() {
  const auto& t = GammaLinTable();
  for (size_t i = 0; i < 256; ++i) {
    R[i] = 0.2126 * t[i];
    G[i] = 0.7152 * t[i];
    B[i] = 0.0722 * t[i];
  }
}

// Built on first use. C++ makes the initialisation of a local static thread-safe, which matters
// because the workers of BuildKorvelField reach it through CellTone.
const TLinearLumaTerms& LinearLumaTerms() {
  static const TLinearLumaTerms terms;
  return terms;
}

int LinearLuma(TPacked c) {
  return LinearLumaWith(LinearLumaTerms(), c);
}

// Squared distance in linear light, scaled by 1e6 so that small differences survive rounding to an
// integer: 0.01 in one channel alone gives 100.
int64_t LinearDistance(TPacked a, TPacked b) {
  const TLinRGB la = LinearizeColor(a), lb = LinearizeColor(b);
  const double dr = la.R - lb.R, dg = la.G - lb.G, db = la.B - lb.B;
  return RoundHalfEven(1e6 * (dr * dr + dg * dg + db * db));
}

namespace {

// Tone, histogram and dominant colour of one cell from its adjusted (not pre-matched) tile.
void CellTone(TRun& run, TThreadState& ts, const TTile& tile, size_t ci, int32_t& tone) {
  int64_t sum = 0;
  const TLinearLumaTerms& lt = LinearLumaTerms();
  std::array<uint16_t, 16>& h = run.Hist[ci];
  h.fill(0);
  // The nearest entries of the whole tile at once on the vector unit when it stands in for the
  // metric (the same first nearest index as the cache's rows give).
  std::array<uint8_t, kTilePixels> near;
  if (ts.Cache.Simd().Usable)
    NearestBatch(ts.Cache.Simd(), tile.data(), kTilePixels, near.data());
  else
    for (size_t p = 0; p < kTilePixels; ++p) near[p] = static_cast<uint8_t>(ts.Cache.Nearest(tile[p]));
  for (size_t p = 0; p < kTilePixels; ++p) {
    sum += LinearLumaWith(lt, tile[p]);
    ++h[static_cast<size_t>(near[p] & 15)];
  }
  // The tone has to be final before the search below, which uses it to settle ties.
  tone = static_cast<int32_t>(std::clamp<int64_t>(sum / 128, 0, 255));
  int dom = 0;
  for (int i = 1; i < 16; ++i) {
    const int ci16 = h[static_cast<size_t>(i)], cd = h[static_cast<size_t>(dom)];
    if (ci16 > cd) {
      dom = i;
    } else if (ci16 == cd && ci16 > 0) {
      // On equal counts the entry whose luma is nearer the cell's tone wins. With tone 100 and
      // lumas 40 and 120, the second wins by 20 against 60. If that ties too, the lower index
      // stays.
      const int li = run.Tab.Luma[static_cast<size_t>(i)], ld = run.Tab.Luma[static_cast<size_t>(dom)];
      if (std::abs(li - tone) < std::abs(ld - tone)) dom = i;
    }
  }
  run.Dominant[ci] = static_cast<uint8_t>(dom);
}

// Colour of the sub-sample (i, j) of an s x s grid over cell (col, row), sampled, adjusted and
// pre-matched as the cell-centre sample is (the caller brings the pre-matcher up to date with the
// palette first).
TPacked EdgeSample(const TRun& run, TThreadState& ts, int col, int row, int i, int j, int s) {
  const float sf = static_cast<float>(s);
  // Samples sit at the middle of their sub-cells. For s = 2, i = 1 and col = 3 this is (4 * 1.5 +
  // 24) / 640, that is x = 30 on the 640-wide canvas.
  const float u = ((8.0f / sf) * (static_cast<float>(i) + 0.5f) + static_cast<float>(col * 8)) / 640.0f;
  const float v = ((16.0f / sf) * (static_cast<float>(j) + 0.5f) + static_cast<float>(row * 16)) /
                  static_cast<float>(run.Rows * 16);
  const TTileSampling& sm = run.Sampling;
  TPacked c = SampleSupersampled(*run.Image, sm.Crop, sm.N, sm.Linear, u, v, 1.0f / 640.0f,
                                 1.0f / static_cast<float>(run.Rows * 16));
  c = AdjustColor(c, sm.Gamma, sm.Contrast, sm.Saturation, sm.Brightness);
  // Every sub-sample passes the cell centre as its position, not its own, so samples of one cell
  // differ only by colour here.
  if (run.O->PalMatch) c = PreMatch(ts.PreMatch, c, col * 8 + 4, row * 16 + 8);
  return c;
}

// Compares the cell's dominant colour with those of its four neighbours, picks the most distant
// one as the other side of the edge, then samples the source to see how evenly the two share the
// cell. Reads run.Dominant, so BuildKorvelField must have finished.
void EdgeFacts(const TRun& run, TThreadState& ts, int row, int col, TFitContext& c) {
  const auto dom = [&](int r, int k) { return static_cast<int>(run.Dominant[static_cast<size_t>(r) * kCellCols + k]); };
  const int centre = dom(row, col);
  c.EdgeCentre = c.EdgeOther = centre;
  c.EdgeCount = c.EdgeDir = c.EdgePct = 0;
  c.EdgeActive = false;
  const int dx[4] = {-1, 1, 0, 0}, dy[4] = {0, 0, -1, 1};
  int64_t bestD = 0;
  int dir = 0;
  for (int k = 0; k < 4; ++k) {
    const int x = col + dx[k], y = row + dy[k];
    if (x < 0 || x >= kCellCols || y < 0 || y >= run.Rows) continue;
    const int n = dom(y, x);
    if (n == centre) continue;
    ++c.EdgeCount;
    const int64_t d =
        run.Engine->ColorDistance(run.Tab.Pal[static_cast<size_t>(centre)], run.Tab.Pal[static_cast<size_t>(n)]);
    // The strict comparison keeps the first of equally distant neighbours, in the order left,
    // right, up, down. Neighbours at distance 0 are counted but leave dir at 0.
    if (d > bestD) {
      bestD = d;
      dir = k + 1;
      c.EdgeOther = n;
    }
  }
  if (dir == 0 || !run.O->KorvelEdgeShade) return;
  c.EdgeActive = true;
  c.EdgeDir = dir;
  const int s = std::clamp(run.O->KorvelEdgeSample, 2, 6);
  const TPacked pc = run.Tab.Pal[static_cast<size_t>(c.EdgeCentre)], po = run.Tab.Pal[static_cast<size_t>(c.EdgeOther)];
  int nCentre = 0, nOther = 0;
  if (run.O->PalMatch) RefreshTilePreMatcher(ts.PreMatch);  // the palette stays put for the whole cell
  for (int j = 0; j < s; ++j)
    for (int i = 0; i < s; ++i) {
      const TPacked smp = EdgeSample(run, ts, col, row, i, j, s);
      // A sample equally far from both colours counts for the centre.
      if (LinearDistance(smp, pc) > LinearDistance(smp, po))
        ++nOther;
      else
        ++nCentre;
    }
  const int total = nCentre + nOther;
  if (total > 0) {
    // Twice the smaller share, in percent: 3 of 9 samples give 3 * 200 / 9, rounded to 67.
    const float pct =
        std::nearbyint(static_cast<float>(std::min(nCentre, nOther)) * 200.0f / static_cast<float>(total));
    c.EdgePct = static_cast<int32_t>(std::clamp(pct, 0.0f, 100.0f));
  }
  // Without iCE colours a background has only three bits, so 12 becomes 4. This comes last because
  // the distances above need the full palette index.
  if (!run.Ice) c.EdgeOther &= 7;
}

// Collects the dominant colours of an n x n window, row by row, into the thread's reusable buffer
// and turns them into a key. Positions off the grid repeat the nearest border cell, so the window
// is always full.
uint32_t WindowKey(const TRun& run, TThreadState& ts, int row, int col, int n, int lo) {
  std::vector<uint8_t>& wnd = ts.Window;
  wnd.resize(static_cast<size_t>(n) * static_cast<size_t>(n));
  size_t k = 0;
  for (int dy = lo; dy < lo + n; ++dy)
    for (int dx = lo; dx < lo + n; ++dx) {
      const int y = std::clamp(row + dy, 0, run.Rows - 1), x = std::clamp(col + dx, 0, kCellCols - 1);
      wnd[k++] = run.Dominant[static_cast<size_t>(y) * kCellCols + static_cast<size_t>(x)];
    }
  return KorvelKey(n, wnd, run.Tab.Pal);
}

}  // namespace

// Fills Hist, Dominant and Target for the whole grid, which the per-cell functions below rely on.
// `states` must not be empty: the calling thread works with states[0].
void BuildKorvelField(TRun& run, std::vector<TThreadState>& states) {
  const size_t n = static_cast<size_t>(run.Rows) * kCellCols;
  std::vector<int32_t> tones(n, 0);
  run.Dominant.assign(n, 0);
  run.Hist.assign(n, {});
  // Cells do not depend on each other: rows are shared out between the threads.
  std::atomic<int> nextRow{0};
  auto work = [&](TThreadState& ts) {
    PrepareThread(run, ts);
    TTile tile;
    // Each fetch_add hands a row to exactly one thread, and a row's cells are written only by its
    // owner, so the arrays need no lock.
    for (int row = nextRow.fetch_add(1); row < run.Rows; row = nextRow.fetch_add(1)) {
      for (int col = 0; col < kCellCols; ++col) {
        const size_t ci = static_cast<size_t>(row) * kCellCols + static_cast<size_t>(col);
        if (run.HaveGrid)
          tile = run.Grid.Tile(col, row);
        else
          SampleAdjustedTile(*run.Image, run.Sampling, col, row, tile);
        CellTone(run, ts, tile, ci, tones[ci]);
      }
    }
  };
  CheckCancel(*run.O);
  std::vector<std::thread> pool;
  // At most one thread per four rows: 25 rows use no more than 6.
  const size_t threads = std::min(states.size(), static_cast<size_t>(std::max(run.Rows / 4, 1)));
  for (size_t t = 1; t < threads; ++t) pool.emplace_back([&, t] { work(states[t]); });
  work(states[0]);
  for (std::thread& t : pool) t.join();
  CheckCancel(*run.O);
  if (!run.O->KorvelAutoShader) {
    run.Target = std::move(tones);
    return;
  }
  const std::vector<int32_t> f1 = ToneBoxAverage(tones, run.Rows, 10, 5);
  const std::vector<int32_t> f2 = ToneBoxAverage(tones, run.Rows, 5, 2);
  const std::vector<int32_t> f3 = ToneBoxAverage(tones, run.Rows, 3, 1);
  run.Target.assign(n, 0);
  // The weights add up to 42, so a flat area keeps its tone. Averages of 100, 120 and 140 give
  // (1000 + 2160 + 1960) / 42 = 121.
  for (size_t i = 0; i < n; ++i)
    run.Target[i] = static_cast<int32_t>(
        std::clamp<int64_t>((10 * int64_t{f1[i]} + 18 * int64_t{f2[i]} + 14 * int64_t{f3[i]}) / 42, 0, 255));
}

// In glyph-only mode, pins the cell to the colours it has in the pass's current grid. Attribute 0
// or no current grid leaves it unlocked. Attribute 0x9E locks foreground 14 and background 9 with
// iCE colours, or 1 without.
void KorvelLock(const TRun& run, const TPassInfo& pass, int row, int col, TCellWork& w) {
  const size_t ci = static_cast<size_t>(row) * kCellCols + static_cast<size_t>(col);
  w.Lock = false;
  w.LockFg = w.LockBg = 0;
  if (run.O->KorvelGlyphOnly == 1 && pass.Cur != nullptr) {
    const uint8_t attr = (*pass.Cur)[ci].Attr;
    if (attr != 0) {
      w.Lock = true;
      w.LockFg = static_cast<int8_t>(attr & 15);
      w.LockBg = static_cast<int8_t>(run.Ice ? (attr >> 4) : ((attr >> 4) & 7));
    }
  }
}

void KorvelCellFacts(const TRun& run, const TPassInfo& pass, TThreadState& ts, int row, int col, TCellWork& w) {
  KorvelLock(run, pass, row, col, w);
  TFitContext& c = w.Ctx;
  // Clears the whole context, including the left and upper attributes that KorvelPairTerms reads,
  // so those have to be filled in after this call. The lock lives outside the context and
  // survives.
  c = TFitContext{};
  c.Korvel = true;
  if (run.KorvelData) {
    c.Key3 = WindowKey(run, ts, row, col, 3, -1);
    c.Key5 = WindowKey(run, ts, row, col, 5, -2);
    // An even window has no middle cell: offsets run from -5 to 4, one further up and left than
    // down and right.
    c.Key10 = WindowKey(run, ts, row, col, 10, -5);
  }
  EdgeFacts(run, ts, row, col, c);
}

}  // namespace glyphfit

}  // namespace pixmill
