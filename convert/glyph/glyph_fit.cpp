// The glyph fitter of the glyphfit and autoshader modes: passes, rows and cells.
//
// Each pass samples nothing new: the adjusted tiles of the whole grid are sampled once per
// conversion (on every core), pre-matched once when the palette cannot change, and every
// candidate glyph of a batch of cells is evaluated on every core (phase A). The cells are then
// finished strictly in order on the calling thread (phase B), where the neighbours, the tone
// diffusion and the palette refit come in. The result equals the one-cell-at-a-time reading.
#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <new>
#include <thread>

#include "convert/glyph/glyph_fit_cell.h"
#include "convert/glyph/glyph_pipeline.h"
#include "convert/classic/sampler.h"

namespace pixmill {

using namespace glyphfit;

namespace {

int MatchPercent(int64_t s) {
  if (s == kMaxScore) return 0;
  const float v = std::nearbyint((1.0f - static_cast<float>(s) / 24969600.0f) * 100.0f);
  return static_cast<int>(std::clamp(v, 0.0f, 100.0f));
}

bool IsErrorDiffusion(TCellDiffusionModel m) {
  const int v = static_cast<int>(m);
  return v >= 3 && v <= 6;
}

}  // namespace

namespace glyphfit {

void Diffuse(TCellDiffusionModel model, int x, int row, int rows, double err, std::vector<double>& cur,
             std::vector<double>& next, std::vector<double>& after) {
  auto add = [&](std::vector<double>& r, int cx, double factor) {
    if (cx >= 0 && cx < kCellCols) r[static_cast<size_t>(cx)] += err * factor;
  };
  const bool hasNext = row < rows - 1, hasAfter = row < rows - 2;
  switch (model) {
    case TCellDiffusionModel::cdmFloydSteinberg:
      add(cur, x + 1, 7.0 / 16);
      if (hasNext) {
        add(next, x - 1, 3.0 / 16);
        add(next, x, 5.0 / 16);
        add(next, x + 1, 1.0 / 16);
      }
      break;
    case TCellDiffusionModel::cdmJJN: {
      const double f7 = static_cast<float>(7.0 / 48), f5 = static_cast<float>(5.0 / 48),
                   f3 = static_cast<float>(3.0 / 48), f1 = static_cast<float>(1.0 / 48);
      add(cur, x + 1, f7);
      add(cur, x + 2, f5);
      if (hasNext) {
        add(next, x - 2, f3);
        add(next, x - 1, f5);
        add(next, x, f7);
        add(next, x + 1, f5);
        add(next, x + 2, f3);
      }
      if (hasAfter) {
        add(after, x - 2, f1);
        add(after, x - 1, f3);
        add(after, x, f5);
        add(after, x + 1, f3);
        add(after, x + 2, f1);
      }
      break;
    }
    case TCellDiffusionModel::cdmAtkinson:
      add(cur, x + 1, 1.0 / 8);
      add(cur, x + 2, 1.0 / 8);
      if (hasNext) {
        add(next, x - 1, 1.0 / 8);
        add(next, x, 1.0 / 8);
        add(next, x + 1, 1.0 / 8);
      }
      if (hasAfter) add(after, x, 1.0 / 8);
      break;
    case TCellDiffusionModel::cdmSierraLite:
      add(cur, x + 1, 2.0 / 4);
      if (hasNext) {
        add(next, x - 1, 1.0 / 4);
        add(next, x, 1.0 / 4);
      }
      break;
    default:
      break;
  }
}
void PrepareGlyphs(const TGlyphInfoArray& table, std::vector<TGlyphPre>& out) {
  out.assign(table.size(), TGlyphPre{});
  for (size_t i = 0; i < table.size(); ++i) {
    TGlyphPre& p = out[i];
    const TGlyphInfo& g = table[i];
    p.Glyph = &g;
    p.Cv = (g.Coverage > 0 && g.Coverage < 128) ? static_cast<float>(g.Coverage) / 128.0f : 0.0f;
    p.InkDiv = TDivisor::Of(static_cast<uint64_t>(std::max(g.Coverage, 1)));
    p.PaperDiv = TDivisor::Of(static_cast<uint64_t>(std::max(128 - g.Coverage, 1)));
    for (int y = 0; y < kTileH; ++y)
      for (int x = 0; x < kTileW; ++x) {
        const int q = y * 8 + x;
        const int self = GlyphInk(g, q) ? 1 : 0;
        const int left = x > 0 ? (GlyphInk(g, q - 1) ? 1 : 0) : self;
        const int right = x < 7 ? (GlyphInk(g, q + 1) ? 1 : 0) : self;
        p.Code[static_cast<size_t>(q)] = static_cast<uint8_t>(left * 4 + self * 2 + right);
      }
    for (int q = 0; q < kTilePixels; ++q) {
      const int code = p.Code[static_cast<size_t>(q)];
      const int k = 2 * ((code >> 1) & 1) + ((code >> 2) & 1) + (code & 1);
      p.K1 += k;
      p.K2 += k * k;
    }
    const double d = 128.0 * p.K2 - p.K1 * p.K1;  // an exact integer, 0 when k is the same everywhere
    p.Fit = d > 0 ? std::array<double, 3>{p.K2 / d, 2.0 * p.K1 / d, 128.0 / d} : std::array<double, 3>{1.0 / 128.0, 0, 0};
    auto nib = [](const std::array<uint64_t, 2>& m, int j) {
      return static_cast<uint8_t>((m[static_cast<size_t>(j >> 4)] >> (4 * (j & 15))) & 15u);
    };
    for (int j = 0; j < 32; ++j) p.Nib[static_cast<size_t>(j)] = nib(g.Mask, j);
    p.RowCount = 0;
    for (int j = 0; j < 32; ++j)
      if (p.Nib[static_cast<size_t>(j)] != 0)
        p.Rows[static_cast<size_t>(p.RowCount++)] = static_cast<uint16_t>(16 * j + p.Nib[static_cast<size_t>(j)]);
    while (p.RowCount % 4 != 0) p.Rows[static_cast<size_t>(p.RowCount++)] = 0;
  }
}
}  // namespace glyphfit

namespace {

void SetUpRun(TRun& run, TEngine& engine, const TSourceImage& image, const TRect& crop, int rows,
              const TConvertOptions& o, const TFitLibraries& libs) {
  run.Engine = &engine;
  run.O = &o;
  run.Libs = &libs;
  run.Image = &image;
  run.Crop = crop;
  run.Rows = rows;
  run.Korvel = o.Mode == TRenderMode::rmKorvelShade;
  run.Cand = run.Korvel ? BuildKorvelCandidates(o.KorvelGlyphSet, o.GradMode)
                        : BuildGlyphCandidates(o.GlyphSet, o.GradMode, o.GradSet);
  PrepareGlyphs(run.Cand.Table, run.Pre);
  run.MaxList = std::max({run.Cand.Fixed.size(), run.Cand.BlockShade.size(), run.Cand.BasicAscii.size(),
                          run.Cand.Smooth.size(), size_t{1}});
  run.Ice = o.IceColors;
  run.FloatMetric = IsFloatMetric(engine.Metric());
  if (run.FloatMetric) {
    run.Shared = std::make_unique<TSharedRows>(18);
    run.SharedNearest = std::make_unique<TSharedNearest>();
  }
  run.SplitActive = (o.ShapeMask && o.ShapeMaskWeight > 0) || (run.Korvel && o.Quality >= 2);
  run.ShapeQ = (run.Korvel && o.Quality >= 2 && o.ShapeMaskWeight <= 0) ? 100 : o.ShapeMaskWeight;
  run.HQSearch = o.Quality >= 2 && !o.DosBoxModel;
  run.Learned = o.UseShaderBin && libs.HasShaderData;
  // KorvelShade weighs and spreads the tone with its own model and amount.
  run.DiffModel = run.Korvel ? static_cast<TCellDiffusionModel>(o.KorvelDiffModel) : o.CellDiffModel;
  run.DiffAmount = run.Korvel ? o.KorvelDiffAmount : o.CellDiffAmount;
  float tw = static_cast<float>(run.Korvel ? o.KorvelTone : o.CellTone) / 100.0f;
  if (tw <= 0 && IsErrorDiffusion(run.DiffModel)) tw = 0.35f;
  run.ToneWeight = tw;
  if (run.Korvel) {
    run.LumaOnly = o.KorvelColorMetric == TKorvelColorMetric::tcmLumaOnly || o.KorvelLumaOnly;
    run.DeferEval = run.HQSearch;
    run.KorvelLib = &engine.Korvel;
    run.KorvelData = engine.Korvel.HasData();
  }
  run.SmearStep = libs.Weights.VerticalSmear > 0 ? RoundHalfEven(libs.Weights.VerticalSmear * 30000.0) : 0;
  run.SmoothStep = o.GlyphSmooth > 0 ? RoundHalfEven(o.GlyphSmooth * 50000.0) : 0;
  run.Sampling = MakeTileSampling(crop, rows, o);
  BuildPaletteTables(run);
}

// Phase A of rows [r0, r1): helper threads start on it at once (Start) while the calling
// thread may still be finishing earlier cells; Finish lets the calling thread join in and
// waits. The cells of the batch are independent, so who evaluates which does not matter.
class TBatchJob {
 public:
  TBatchJob(const TRun& run, const TPassInfo& pass, std::vector<TThreadState>& states, int r0, int r1, TCellWork* works,
            TCand* recs)
      : run_(run), pass_(pass), states_(states), r0_(r0), works_(works), recs_(recs), n_((r1 - r0) * kCellCols) {
    threads_ = std::min(static_cast<int>(states.size()), std::max(1, n_ / 16));
    errors_.resize(static_cast<size_t>(threads_));
  }
  TBatchJob(const TBatchJob&) = delete;
  TBatchJob& operator=(const TBatchJob&) = delete;
  ~TBatchJob() {
    next_.store(n_);
    for (std::thread& t : pool_) t.join();
  }

  void Start() {
    for (int t = 1; t < threads_; ++t) pool_.emplace_back([this, t] { Guarded(t); });
  }
  void Finish() {
    Guarded(0);
    for (std::thread& t : pool_) t.join();
    pool_.clear();
    for (const std::exception_ptr& e : errors_)
      if (e) std::rethrow_exception(e);
  }

 private:
  void Guarded(int tid) {
    try {
      TThreadState& ts = states_[static_cast<size_t>(tid)];
      PrepareThread(run_, ts);
      for (;;) {
        const int i = next_.fetch_add(1);
        if (i >= n_) break;
        EvaluateCell(run_, pass_, ts, r0_ + i / kCellCols, i % kCellCols, works_[i],
                     recs_ + static_cast<size_t>(i) * run_.MaxList);
      }
    } catch (...) {
      errors_[static_cast<size_t>(tid)] = std::current_exception();
      next_.store(n_);
    }
  }

  const TRun& run_;
  const TPassInfo& pass_;
  std::vector<TThreadState>& states_;
  int r0_;
  TCellWork* works_;
  TCand* recs_;
  int n_;
  int threads_ = 1;
  std::atomic<int> next_{0};
  std::vector<std::thread> pool_;
  std::vector<std::exception_ptr> errors_;
};

struct TRecord {
  const TGlyphInfo* Glyph = nullptr;
  int Fg = 7;
  int Bg = 0;
  int64_t Score = kMaxScore;
};

struct TPassState {
  int Pass = 1;
  int P = 1;
  bool Refit = false;
  bool ErrDiff = false;
  bool Ordered = false;
  int Amount = 0;
  std::vector<double> ECur, ENext, EAfter;
  std::array<bool, 16> Hinted{};
  std::array<std::array<int64_t, 4>, 16> Acc{};
};

// Rendered tone of a glyph in (fg, bg): integer luma, or linear luma in KorvelShade.
int64_t RenderedTone(const TRun& run, const TGlyphInfo& g, int fg, int bg) {
  const float cv = static_cast<float>(g.Coverage) / 128.0f;
  const auto& lum = run.Tab;
  if (run.Korvel) {
    const double r0 = (lum.LinLuma[static_cast<size_t>(bg)] * static_cast<double>(1.0f - cv) +
                       static_cast<double>(cv) * lum.LinLuma[static_cast<size_t>(fg)]) *
                      255.0;
    return std::clamp<int64_t>(RoundHalfEven(r0), 0, 255);
  }
  const double r0 = static_cast<double>(lum.Luma[static_cast<size_t>(bg)]) * static_cast<double>(1.0f - cv) +
                    static_cast<double>(lum.Luma[static_cast<size_t>(fg)]) * static_cast<double>(cv);
  return std::clamp<int64_t>(RoundHalfEven(r0), 0, 255);
}

// The render report's share of one cell (KorvelShade, last pass).
void ReportCell(const TRun& run, const TCellWork& w, TCell before, TCell after, int64_t score, int match, int64_t t,
                int64_t r) {
  TKorvelRenderReport& rep = *run.O->Report;
  ++rep.CellsProcessed;
  if (before != after) ++rep.CellsChanged;
  if (run.O->KorvelGlyphOnly == 1 && w.Lock) ++rep.GlyphOnlyLocked;
  if (run.KorvelData) ++rep.StylePriorUsed;
  if (w.Ctx.EdgeActive) ++rep.EdgeForceCells;
  rep.BestErrSum += score;
  rep.BestErrMin = std::min(rep.BestErrMin, score);
  rep.BestErrMax = std::max(rep.BestErrMax, score);
  rep.MatchPctSum += match;
  rep.ToneErrSum += t - r;
  rep.ToneErrAbsSum += t >= r ? t - r : r - t;
}

// Target tone of a cell (KorvelShade: the cell's value in the tone field), dithered.
int64_t TargetTone(const TRun& run, const TPassState& ps, const TCellWork& w, size_t ci, int row, int col) {
  int64_t t = run.Korvel ? run.Target[ci] : std::clamp<int64_t>(w.SumY / 128, 0, 255);
  if (ps.Ordered) t = std::clamp<int64_t>(t + OrderedToneOffset(run.DiffModel, ps.Amount, row, col), 0, 255);
  if (ps.ErrDiff)
    t = std::clamp<int64_t>(RoundHalfEven(static_cast<double>(t) + ps.ECur[static_cast<size_t>(col)]), 0, 255);
  return t;
}

// The finished left and upper neighbours of a cell (empty cells where there are none).
struct TNeighbours {
  bool HasUp = false, HasLeft = false;
  TCell Up, Left;
  int UpFg = 0, UpBg = 0, LeftFg = 0, LeftBg = 0;
};

TNeighbours NeighboursOf(const TRun& run, const TCellArray& cells, size_t ci, int row, int col) {
  TNeighbours n;
  n.HasUp = row > 0;
  n.HasLeft = col > 0;
  n.Up = n.HasUp ? cells[ci - kCellCols] : TCell{};
  n.Left = n.HasLeft ? cells[ci - 1] : TCell{};
  n.UpFg = n.Up.Attr & 15;
  n.UpBg = run.Ice ? (n.Up.Attr >> 4) : ((n.Up.Attr >> 4) & 7);
  n.LeftFg = n.Left.Attr & 15;
  n.LeftBg = run.Ice ? (n.Left.Attr >> 4) : ((n.Left.Attr >> 4) & 7);
  return n;
}

// KorvelShade: publishes the tone and the neighbours to the fit context, and evaluates the
// candidates now when their colour list reads the neighbours.
void PublishKorvelContext(const TRun& run, TThreadState& ts, TCellWork& w, TCand* recs, const TNeighbours& n,
                          int64_t t) {
  w.Ctx.Tone = static_cast<int32_t>(t);
  w.Ctx.HasLeft = n.HasLeft;
  w.Ctx.HasUp = n.HasUp;
  w.Ctx.LeftAttr = n.Left.Attr;
  w.Ctx.UpAttr = n.Up.Attr;
  if (run.DeferEval) EvaluateCandidates(run, ts, w, recs);
}

// The candidate of lowest score with the neighbour terms, and the best block character.
void ChooseGlyph(const TRun& run, const TCellWork& w, const TCand* recs, const TNeighbours& n, TRecord& best,
                 TRecord& bestBlock) {
  const TGlyphInfoArray& list = *w.List;
  best.Glyph = bestBlock.Glyph = &list.front();
  for (size_t i = 0; i < list.size(); ++i) {
    const TCand& r = recs[i];
    if (r.Flags & kCandSkip) continue;
    int64_t e = r.E;
    const int fg = r.Fg, bg = r.Bg;
    if (run.SmearStep != 0 && n.HasUp) e += run.SmearStep * ((fg != n.UpFg ? 1 : 0) + (bg != n.UpBg ? 1 : 0));
    if (run.SmoothStep != 0) {
      int64_t k = 0;
      if (n.HasLeft) k += (fg != n.LeftFg ? 1 : 0) + (bg != n.LeftBg ? 1 : 0);
      if (n.HasUp) k += (fg != n.UpFg ? 1 : 0) + (bg != n.UpBg ? 1 : 0);
      e += run.SmoothStep * k;
    }
    if (!run.Ice && fg >= 9 && fg <= 15) e = e > 12000 ? e - 12000 : 0;
    if (e < best.Score) best = TRecord{&list[i], fg, bg, e};
    if (IsBlockChar(list[i].Ch) && e < bestBlock.Score) bestBlock = TRecord{&list[i], fg, bg, e};
  }
}

// Blocks only above a match: the best block character takes the cell (refined against the
// cell's mean, and the neighbourhood mean too when the best glyph matches poorly).
void PreferBlock(const TRun& run, TThreadState& ts, const TCellWork& w, TPairScorer& scorer, int bestMatch,
                 TRecord& best, TRecord& bestBlock) {
  const TConvertOptions& o = *run.O;
  if (o.AutoShaderBlocksOnlyPct <= 0 || MatchPercent(bestBlock.Score) < o.AutoShaderBlocksOnlyPct) return;
  scorer.Refine(run.PreOf(*bestBlock.Glyph), w.M, w.MeanIdx, bestBlock.Fg, bestBlock.Bg);
  if (o.AutoShader3x3BelowPct > 0 && bestMatch < o.AutoShader3x3BelowPct) {
    int nm = ts.Cache.Nearest(w.N);
    if (!run.Ice) nm &= 7;
    scorer.Refine(run.PreOf(*bestBlock.Glyph), w.N, nm, bestBlock.Fg, bestBlock.Bg);
  }
  best.Glyph = bestBlock.Glyph;
  best.Fg = bestBlock.Fg;
  best.Bg = bestBlock.Bg;
}

// Writes the chosen glyph with its refined colours; a glyph-only lock keeps the cell's colours,
// which stand as the cell's colours from here on.
void WriteCell(const TRun& run, const TCellWork& w, TPairScorer& scorer, TRecord& best, TCell& cell) {
  if (w.Lock) {
    best.Fg = w.LockFg;
    best.Bg = w.LockBg;
    cell.Ch = best.Glyph->Ch;
    return;
  }
  scorer.Refine(run.PreOf(*best.Glyph), w.M, w.MeanIdx, best.Fg, best.Bg);
  cell.Ch = best.Glyph->Ch;
  cell.Attr = PackAttr(best.Fg, best.Bg, run.Ice);
}

// Adds the pixels the cell draws with a hinted entry to that entry's refit sums.
void AccumulateRefit(TPassState& ps, const TCellWork& w, const TRecord& best, int bg) {
  for (int p = 0; p < kTilePixels; ++p) {
    const int idx = GlyphInk(*best.Glyph, p) ? best.Fg : bg;
    if (!ps.Hinted[static_cast<size_t>(idx)]) continue;
    const TPacked c = w.S[static_cast<size_t>(p)];
    auto& a = ps.Acc[static_cast<size_t>(idx)];
    a[0] += PackedR(c);
    a[1] += PackedG(c);
    a[2] += PackedB(c);
    a[3] += 1;
  }
}

// Phase B of one cell: target tone, neighbour terms, the choice, refinement, writing,
// diffusion and refit accumulation.
void FinishCell(const TRun& run, TThreadState& ts, TPassState& ps, TCellWork& w, TCand* recs, int row, int col,
                TCellArray& cells) {
  const size_t ci = static_cast<size_t>(row) * kCellCols + static_cast<size_t>(col);
  const int64_t t = TargetTone(run, ps, w, ci, row, col);
  const TNeighbours n = NeighboursOf(run, cells, ci, row, col);
  if (run.Korvel) PublishKorvelContext(run, ts, w, recs, n, t);
  TRecord best, bestBlock;
  ChooseGlyph(run, w, recs, n, best, bestBlock);

  TPairScorer scorer(run, ts, w, static_cast<int32_t>(t));
  const int bestMatch = MatchPercent(best.Score);
  PreferBlock(run, ts, w, scorer, bestMatch, best, bestBlock);
  const TCell before = cells[ci];
  WriteCell(run, w, scorer, best, cells[ci]);

  const int bgM = run.Ice ? best.Bg : (best.Bg & 7);
  const bool report = run.Korvel && run.O->Report != nullptr && ps.Pass == ps.P;
  if (ps.ErrDiff || report) {
    const int64_t r = RenderedTone(run, *best.Glyph, best.Fg, bgM);
    if (report) ReportCell(run, w, before, cells[ci], best.Score, bestMatch, t, r);
    if (ps.ErrDiff) {
      const double err = static_cast<double>(t - r) * static_cast<double>(static_cast<float>(ps.Amount) / 100.0f);
      Diffuse(run.DiffModel, col, row, run.Rows, err, ps.ECur, ps.ENext, ps.EAfter);
    }
  }
  if (ps.Refit && ps.Pass < ps.P) AccumulateRefit(ps, w, best, bgM);
}

// Per-pass state: previous cells, extrapolation factor, which tone diffusion is active.
void BeginPass(TRun& run, int pass, const TCellArray& cells, TPassState& ps, TPassInfo& info, TCellArray& prev) {
  ps.Pass = pass;
  if (ps.Refit && pass < ps.P) ps.Acc = {};
  info.Pass = pass;
  if (pass >= 2) {
    prev = cells;
    info.Prev = &prev;
    info.K = 0.5f / static_cast<float>(pass - 1);
    run.Extrap.Prepare(info.K, run.Tab.Pal);
  }
  ps.Amount = std::clamp(run.DiffAmount, 0, 100);
  const int mv = static_cast<int>(run.DiffModel);
  ps.ErrDiff = pass == ps.P && ps.Amount > 0 && mv >= 3 && mv <= 6;
  ps.Ordered = pass == ps.P && ps.Amount > 0 && (mv == 1 || mv == 2);
  if (ps.ErrDiff) {
    ps.ECur.assign(kCellCols, 0.0);
    ps.ENext.assign(kCellCols, 0.0);
    ps.EAfter.assign(kCellCols, 0.0);
  }
}

// Pulls every hinted entry a quarter of the way toward the mean of the pixels drawn with it.
void RefitPalette(TRun& run, TPassState& ps) {
  TEngine& engine = *run.Engine;
  for (int i = 0; i < 16; ++i) {
    const auto& a = ps.Acc[static_cast<size_t>(i)];
    if (!ps.Hinted[static_cast<size_t>(i)] || a[3] <= 0) continue;
    const TPacked mean = MeanColor(a[0], a[1], a[2], a[3]);
    const TPacked old = engine.PaletteColor(run.O->Palette, i);
    const TPacked nc = PackRGB(ClampByte(RoundHalfEven(PackedR(mean) * 0.25 + PackedR(old) * 0.75)),
                               ClampByte(RoundHalfEven(PackedG(mean) * 0.25 + PackedG(old) * 0.75)),
                               ClampByte(RoundHalfEven(PackedB(mean) * 0.25 + PackedB(old) * 0.75)));
    engine.SetHintPaletteEntry(i, nc);
  }
  BuildPaletteTables(run);
  if (ps.Pass >= 2) run.Extrap.Prepare(run.Extrap.K, run.Tab.Pal);
}

}  // namespace

int OrderedToneOffset(TCellDiffusionModel model, int amount, int row, int col) {
  const float af = static_cast<float>(std::clamp(amount, 0, 100)) / 100.0f;
  float br;
  if (model == TCellDiffusionModel::cdmOrderedBayer8)
    br = (static_cast<float>(kBayer8[static_cast<size_t>(row & 7)][static_cast<size_t>(col & 7)]) - 31.5f) * 0.015625f;
  else if (model == TCellDiffusionModel::cdmOrderedBayer4)
    br = (static_cast<float>(kBayer4[static_cast<size_t>(row & 3)][static_cast<size_t>(col & 3)]) - 7.5f) * 0.0625f;
  else
    return 0;
  return static_cast<int>(RoundHalfEven(static_cast<double>(af) * 64.0 * static_cast<double>(br)));
}

namespace {

// Passes, hint refit and the hinted entries of a call.
TPassState MakePassState(const TConvertOptions& o) {
  TPassState ps;
  ps.P = std::max(o.AutoShaderPasses, 1);
  for (const TColorHint& h : o.Hints) ps.Hinted[std::min<size_t>(h.Index, 15)] = true;
  ps.Refit = o.UseHintPalette && o.RefitHintedPaletteEachPass && ps.P > 1 && !o.Hints.empty();
  return ps;
}

void ResetKorvelReport(const TConvertOptions& o, int rows) {
  if (o.Report == nullptr) return;
  *o.Report = TKorvelRenderReport{};
  o.Report->GridW = kCellCols;
  o.Report->GridH = rows;
  o.Report->BestErrMin = kMaxScore;
}

// The batches of phase A of one pass. Without a palette refit, phase A of the next batch runs
// on the other cores while this thread finishes the current batch. A refit changes the palette
// after every row, so then each row is evaluated only when the row before it is finished.
// Without a refit and with several passes, every cell keeps its own work and records for the
// whole call (when they fit in kKeepBytes), so that a later pass can keep a cell's evaluation.
class TBatchQueue {
 public:
  static constexpr size_t kKeepBytes = size_t{192} << 20;

  TBatchQueue(const TRun& run, const TPassState& ps, std::vector<TThreadState>& states)
      : run_(run), states_(states), batchRows_(ps.Refit ? 1 : 4), overlap_(!ps.Refit && states.size() > 1) {
    const size_t cells = static_cast<size_t>(run.Rows) * kCellCols;
    keep_ = !ps.Refit && ps.P > 1 && cells * (sizeof(TCellWork) + run.MaxList * sizeof(TCand)) <= kKeepBytes;
    const size_t per = keep_ ? cells : static_cast<size_t>(batchRows_) * kCellCols;
    for (size_t i = 0; i < (keep_ ? 1 : 2); ++i) {
      works_[i].resize(per);
      recs_[i].resize(per * run.MaxList);
    }
  }

  // Whether the cells keep their evaluations from pass to pass.
  bool Keeps() const { return keep_; }
  // Makes the cells of `row` ready for phase B (at the first row of a batch: evaluates its
  // batch, waiting for it when it was started ahead).
  void ReachRow(const TPassInfo& info, int row) {
    if (row % batchRows_ != 0) return;
    const int b = row / batchRows_;
    if (!pending_) Launch(info, b);
    pending_->Finish();
    pending_.reset();
    cur_ = Buffer(b);
    if (overlap_ && (b + 1) * batchRows_ < run_.Rows) Launch(info, b + 1);
  }
  TCellWork& Work(int row, int col) { return works_[cur_][Index(row, col)]; }
  TCand* Recs(int row, int col) { return recs_[cur_].data() + Index(row, col) * run_.MaxList; }
  // Stops a batch started ahead (a pass ends or an error leaves the pass).
  void Drop() { pending_.reset(); }

 private:
  size_t Buffer(int b) const { return keep_ ? 0 : static_cast<size_t>(b & 1); }
  size_t Index(int row, int col) const {
    return static_cast<size_t>(keep_ ? row : row % batchRows_) * kCellCols + static_cast<size_t>(col);
  }
  void Launch(const TPassInfo& info, int b) {
    const size_t buf = Buffer(b), first = Index(b * batchRows_, 0);
    pending_ = std::make_unique<TBatchJob>(run_, info, states_, b * batchRows_,
                                           std::min((b + 1) * batchRows_, run_.Rows), works_[buf].data() + first,
                                           recs_[buf].data() + first * run_.MaxList);
    pending_->Start();
  }

  const TRun& run_;
  std::vector<TThreadState>& states_;
  int batchRows_;
  bool overlap_;
  bool keep_ = false;
  std::array<std::vector<TCellWork, THugePageAllocator<TCellWork>>, 2> works_;
  std::array<std::vector<TCand, THugePageAllocator<TCand>>, 2> recs_;
  std::unique_ptr<TBatchJob> pending_;
  size_t cur_ = 0;
};

// Moves the rows of the tone error on by one row.
void ShiftErrorRows(TPassState& ps) {
  ps.ECur.swap(ps.ENext);
  ps.ENext.swap(ps.EAfter);
  std::fill(ps.EAfter.begin(), ps.EAfter.end(), 0.0);
}

// Pass k of P fills its own P-th of the bar, so the bar moves on through every pass instead of
// starting over.
void ReportRowProgress(const TConvertOptions& o, int pass, int passes, int row, int rows) {
  if (!o.OnProgress) return;
  const int done = (pass - 1) * 100;
  const int p = std::max(passes, 1);
  if (row == 0) o.OnProgress(done / p, "Fitting glyphs / shading...");
  if (row % 4 == 0) o.OnProgress((done + row * 100 / std::max(rows - 1, 1)) / p, "");
}

// One pass over every row: phase A in batches, phase B cell by cell in order.
void RunPass(TRun& run, TPassState& ps, const TPassInfo& info, std::vector<TThreadState>& states, TBatchQueue& batches,
             TCellArray& cells) {
  const TConvertOptions& o = *run.O;
  for (int row = 0; row < run.Rows; ++row) {
    if (ps.ErrDiff && row > 0) ShiftErrorRows(ps);
    CheckCancel(o);
    ReportRowProgress(o, ps.Pass, ps.P, row, run.Rows);
    batches.ReachRow(info, row);
    for (int col = 0; col < kCellCols; ++col)
      FinishCell(run, states[0], ps, batches.Work(row, col), batches.Recs(row, col), row, col, cells);
    if (ps.Refit && ps.Pass < ps.P) RefitPalette(run, ps);
  }
  batches.Drop();
}

// Hands the fit's tiles to the caller; the pre-matched tiles were made once, under the palette
// that held for the whole fit.
void KeepTiles(TRun& run, const TPassInfo& info, TTileBuffer& sCache, TTileGrid& keepGrid) {
  keepGrid = std::move(run.Grid);
  keepGrid.PreMatched.clear();
  if (info.SCacheFilled) {
    keepGrid.PreMatched = std::move(sCache);
    keepGrid.PreMatchedKey = MakePreMatchKey(*run.Engine, *run.O);
  }
}

}  // namespace

void FitGlyphsWith(TEngine& engine, const TSourceImage& image, const TRect& crop, int rows, const TConvertOptions& o,
                   TCellArray& cells, const TFitLibraries& libs, TTileGrid* keepGrid) {
  if (rows < 1) return;
  const size_t total = static_cast<size_t>(rows) * kCellCols;
  if (cells.size() != total) cells.resize(total);

  TRun run;
  SetUpRun(run, engine, image, crop, rows, o, libs);
  TPassState ps = MakePassState(o);
  std::vector<TThreadState> states(static_cast<size_t>(WorkerThreads(o)));
  // A grid an earlier fit of the same picture, crop, rows and sampling left in keepGrid is taken
  // as it stands rather than sampled again.
  if (keepGrid != nullptr && TileGridFits(*keepGrid, image, crop, rows, o)) {
    run.Grid = std::move(*keepGrid);
    run.HaveGrid = true;
  } else {
    run.HaveGrid = SampleTileGrid(image, crop, rows, o, run.Grid, static_cast<int>(states.size()));
  }
  if (run.Korvel) {
    ResetKorvelReport(o, rows);
    BuildKorvelField(run, states);
  }
  // Pre-matched source tiles stay valid for the whole call unless the palette is refitted (and
  // those of the grid's earlier fit serve when they were matched the same way).
  TPassInfo info;
  TTileBuffer sCache;
  if (!ps.Refit && run.HaveGrid) {
    if (run.Grid.PreMatched.size() == total && run.Grid.PreMatchedKey == MakePreMatchKey(engine, o)) {
      sCache = std::move(run.Grid.PreMatched);
      info.SCacheFilled = true;
    } else {
      sCache.resize(total);
    }
  }
  run.Grid.PreMatched.clear();

  TCellArray prev;
  info.SCache = sCache.empty() ? nullptr : &sCache;
  info.Cur = &cells;
  TBatchQueue batches(run, ps, states);  // after what its jobs read, so that it stops them first
  for (int pass = 1; pass <= ps.P; ++pass) {
    BeginPass(run, pass, cells, ps, info, prev);
    info.Reuse = pass > 1 && batches.Keeps();
    RunPass(run, ps, info, states, batches, cells);
    if (!sCache.empty()) info.SCacheFilled = true;
  }
  if (keepGrid != nullptr && run.HaveGrid) KeepTiles(run, info, sCache, *keepGrid);
}

void FitGlyphs(TEngine& engine, const TSourceImage& image, const TRect& crop, int rows, const TConvertOptions& options,
               TCellArray& cells, TTileGrid* keepGrid) {
  const TFitLibraries libs = FitLibrariesOf(engine);
  FitGlyphsWith(engine, image, crop, rows, options, cells, libs, keepGrid);
}

}  // namespace pixmill
