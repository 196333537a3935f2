// The per-cell work of the fast glyph fitter (not a public interface): phase A (candidate
// evaluation of one cell, on any thread), the KorvelShade cell facts and phase B (the pair
// scorer, tone diffusion) on the calling thread. See glyph_fit_run.h for the run it reads.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "convert/glyph/glyph_fit_run.h"

namespace pixmill::glyphfit {

// ---------------------------------------------------------------------------
// Phase A: one cell.

// Flags of a candidate record.
inline constexpr uint8_t kCandSkip = 1;  // skipped: strict learned pairs and none for this glyph

struct TCand {
  int64_t E = 0;  // score with the edge penalty, before the neighbour terms
  int8_t Fg = 0;
  int8_t Bg = 0;
  uint8_t Flags = 0;
};

struct TCellWork {
  TTile S{};      // source tile (pre-matched)
  TTile T{};      // working tile
  TPacked M = 0;  // mean colour
  uint64_t RgbTot = 0;  // channel sums of T in 21-bit fields (R, G << 21, B << 42)
  int32_t MeanIdx = 0;
  TPacked N = 0;  // neighbourhood mean
  int64_t Contrast = 0;
  int64_t Variance = 0;
  int64_t SumY = 0;
  TTwoToneSplit Split;
  const TGlyphInfoArray* List = nullptr;
  // KorvelShade: the glyph-only lock and the facts of the fit context
  int32_t Row = 0;
  int32_t Col = 0;
  bool Lock = false;
  int8_t LockFg = 0;
  int8_t LockBg = 0;
  TFitContext Ctx;
  // DOSBox model: the blurred tile, its channel sums of b and b^2 and the per-background terms
  TDosCell Dos;
  // The last colour refinements of this evaluation: glyph, mean colour and index, tone, the
  // neighbours the KorvelShade terms read and the colours in and out (nothing else a refinement
  // reads changes from pass to pass).
  struct TRefined {
    const TGlyphPre* G = nullptr;
    TPacked Mean = 0;
    int32_t MeanIdx = 0, Tone = 0;
    bool HasLeft = false, HasUp = false;
    uint8_t LeftAttr = 0, UpAttr = 0;
    int8_t InFg = 0, InBg = 0, Fg = 0, Bg = 0;
  };
  mutable std::array<TRefined, 3> Refined{};
  mutable uint32_t RefinedNext = 0;
};

// Per-thread state of phase A (and of phase B on the calling thread).
// Per-thread scratch of the candidate evaluation.
struct TCellScratch {
  TNibbleSums<uint64_t> Rgb;
  TNibbleSums<int64_t> Delta;
  std::array<TNibbleSums<int64_t>, 16> Col;
  TDosMoments Moments;
  // Ink and paper mean colours of a candidate list and their nearest entries
  std::vector<TPacked> MeanCols;
  std::vector<uint8_t> MeanNear;
  // DOSBox model: the row lists of the glyphs of a candidate list, and their moment sums (four
  // lanes per glyph: W1 and the ink sum of the moment table's integer lane)
  const TGlyphInfoArray* RowsFor = nullptr;
  std::vector<const uint16_t*> RowPtr;
  std::vector<int32_t> RowCnt;
  std::vector<double> W1s;
  // Candidates not yet evaluated, by their lower bound
  std::vector<std::pair<int64_t, uint32_t>> Low;
  // Phase B pair scorer
  std::array<int64_t, 256> ScorerBlend;
  std::array<std::array<int64_t, 256>, 3> BlendDist;
  std::array<bool, 3> BlendReady{};
  std::array<int64_t, 3> BlendBestD{};
  std::array<int, 3> BlendBestF{}, BlendBestB{};
};

struct TThreadState {
  TCellScratch& Scratch() {
    if (!scratch_) scratch_ = std::make_unique<TCellScratch>();
    return *scratch_;
  }
  std::unique_ptr<TCellScratch> scratch_;
  TDistCache Cache;
  TTilePreMatcher PreMatch;
  bool PreMatchReady = false;
  // PaletteDistance of every pixel of the current tile to the 16 palette entries.
  std::array<std::array<int64_t, 16>, kTilePixels> D;
  void FillDistances(const TTile& tile) {
    for (int p = 0; p < kTilePixels; ++p) D[static_cast<size_t>(p)] = Cache.Row(tile[static_cast<size_t>(p)]).D;
  }
  // LumaDistance of every pixel of the current tile to the 16 palette entries (KorvelShade luma only).
  std::array<std::array<int64_t, 16>, kTilePixels> LD;
  void FillLumaDistances(const TEngine& engine, const TPalette16& pal, const TTile& tile) {
    if (engine.HintBiasActive()) {
      for (int p = 0; p < kTilePixels; ++p)
        for (int c = 0; c < 16; ++c)
          LD[static_cast<size_t>(p)][static_cast<size_t>(c)] =
              engine.LumaDistance(tile[static_cast<size_t>(p)], pal[static_cast<size_t>(c)], c);
      return;
    }
    // Without the hint bias the distance is the squared difference of the two integer lumas.
    std::array<int64_t, 16> py;
    for (size_t c = 0; c < 16; ++c) py[c] = IntLuma(pal[c]);
    for (size_t p = 0; p < kTilePixels; ++p) {
      const int64_t y = IntLuma(tile[p]);
      for (size_t c = 0; c < 16; ++c) LD[p][c] = (y - py[c]) * (y - py[c]);
    }
  }
  std::vector<uint8_t> Window;  // KorvelShade window colours
};

// Everything phase A needs to know about the pass.
struct TPassInfo {
  int Pass = 1;
  float K = 0;                           // extrapolation factor (pass >= 2)
  const TCellArray* Prev = nullptr;      // the cells as the previous pass left them
  const TCellArray* Cur = nullptr;       // the cell buffer (KorvelShade lock reads a cell before it is written)
  TTileBuffer* SCache = nullptr;  // pre-matched source tiles kept across passes, or null
  bool SCacheFilled = false;
  // Every cell's work and records still hold what the previous pass evaluated under the same
  // palette: a cell whose working tile comes out the same keeps them (phase A reads nothing else).
  bool Reuse = false;
};

void PrepareThread(const TRun& run, TThreadState& ts);
// Phase A of one cell. With pass.Reuse, `w` and `recs` hold the cell's previous evaluation.
void EvaluateCell(const TRun& run, const TPassInfo& pass, TThreadState& ts, int row, int col, TCellWork& w,
                  TCand* recs);
// The candidate evaluation of a prepared cell (EvaluateCell runs it unless run.DeferEval).
void EvaluateCandidates(const TRun& run, TThreadState& ts, TCellWork& w, TCand* recs);

// ---------------------------------------------------------------------------
// KorvelShade

// Linear luma nearest(255 x (0.2126 R + 0.7152 G + 0.0722 B)) of a colour's linear values, 0..255.
int LinearLuma(TPacked c);
// The three weighted terms of the linear luma for every byte (the same products, made once).
struct TLinearLumaTerms {
  std::array<double, 256> R, G, B;
  TLinearLumaTerms();
};
const TLinearLumaTerms& LinearLumaTerms();
inline int LinearLumaWith(const TLinearLumaTerms& t, TPacked c) {
  const double y = t.R[static_cast<size_t>(PackedR(c))] + t.G[static_cast<size_t>(PackedG(c))] +
                   t.B[static_cast<size_t>(PackedB(c))];
  return static_cast<int>(std::clamp<int64_t>(RoundHalfEven(255.0 * y), 0, 255));
}
// nearest(1e6 x squared distance) of the linear values of two colours.
int64_t LinearDistance(TPacked a, TPacked b);
// Tone field, dominant colours and histograms of every cell (once per call).
void BuildKorvelField(TRun& run, std::vector<TThreadState>& states);
// The glyph-only lock of a cell: its colours as the cell buffer holds them now.
void KorvelLock(const TRun& run, const TPassInfo& pass, int row, int col, TCellWork& w);
// Lock, window keys and edge facts of a prepared cell.
void KorvelCellFacts(const TRun& run, const TPassInfo& pass, TThreadState& ts, int row, int col, TCellWork& w);

// ---------------------------------------------------------------------------
// Phase B helpers

// The fast pair score / refinement of phase B for one cell.
class TPairScorer {
 public:
  TPairScorer(const TRun& run, TThreadState& ts, const TCellWork& w, int32_t tone);
  // RefineColors of glyph g with the given mean colour and index (outside KorvelShade the same
  // refinement of the cell's current evaluation is looked up rather than searched again).
  void Refine(const TGlyphPre& g, TPacked meanColor, int meanIndex, int& fg, int& bg);

 private:
  void Search(const TGlyphPre& g, TPacked meanColor, int meanIndex, int& fg, int& bg);
  int64_t Extra(const TGlyphPre& g, int F, int B, int meanIndex) const;
  int64_t Finish(const TGlyphPre& g, int64_t e, int F, int B, int meanIndex) const;
  int64_t PixelScoreTable(int F, int B) const;
  void PrepareGlyph(const TGlyphPre& g);
  void PrepareMean(TPacked meanColor);
  int64_t ShadeMix(const TGlyphPre& g, int64_t e, int F, int B) const;
  void ScoreList(const TGlyphPre& g, const int* pairs, int n, int meanIndex, int64_t& best, int& bestF, int& bestB);

  const TRun& run_;
  TThreadState& ts_;
  const TCellWork& w_;
  int32_t tone_;
  const TGlyphPre* w1For_ = nullptr;
  std::array<double, 3> w1_{};
  // Per-pixel distance rows of T (for the table pixel score)
  bool haveRows_ = false;
  std::array<int64_t, 16> colTotal_{};
  // Per glyph ink sums of each colour's distances
  const TGlyphPre* sumsFor_ = nullptr;
  std::array<int64_t, 16> inkSum_{};
  // Shade blend distances for the current mean colour
  TPacked meanColor_ = 0;
  bool meanSet_ = false;
  TMetricPoint meanPt_{};
  std::array<int64_t, 256>& blendDist_;
  mutable std::array<bool, 256> blendValid_;
};

// Spreads a cell's tone error over the next cells of this row and the rows below, for the
// error-diffusion models of the cell grid.
void Diffuse(TCellDiffusionModel model, int x, int row, int rows, double err, std::vector<double>& cur,
             std::vector<double>& next, std::vector<double>& after);

}  // namespace pixmill::glyphfit
