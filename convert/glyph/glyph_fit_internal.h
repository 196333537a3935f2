// Working data of the fast glyph fitter, shared by its source files (not a public interface).
//
// The fit of one pass runs in two phases. Phase A evaluates every candidate glyph of a cell
// (colours, pixel score, two-tone alternative, HQ colour search, shade blend, edge penalty):
// none of that depends on the cells of the current pass, so it runs for a batch of cells on
// several threads. Phase B then walks the cells in order on the calling thread: neighbour
// penalties, the choice of the best glyph, colour refinement, writing, tone diffusion and the
// palette refit. Every value is computed exactly as the plain reading would compute it;
// tables only avoid recomputing the same numbers.
#pragma once

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "convert/glyph/glyph_fit.h"
#include "convert/glyph/glyph_tables.h"
#include "convert/glyph/tile_sampler.h"
#include "learn/engine.h"

namespace pixmill::glyphfit {

inline constexpr int64_t kMaxScore = std::numeric_limits<int64_t>::max();

// nearest(x), halves to even, exact for every double (the default rounding mode is assumed).
inline int64_t RoundHalfEven(double x) {
  constexpr double kTwo52 = 4503599627370496.0;
  if (x >= 0 ? x < kTwo52 : x > -kTwo52) {
    const double c = x >= 0 ? kTwo52 : -kTwo52;
    return static_cast<int64_t>((x + c) - c);
  }
  return static_cast<int64_t>(std::nearbyint(x));
}

// nearest(sum / n) for sum >= 0, n > 0, halves to even: the value the double quotient rounds to.
inline int64_t DivRound(int64_t sum, int64_t n) {
  const int64_t q = sum / n, r2 = 2 * (sum % n);
  if (r2 > n) return q + 1;
  if (r2 == n) return q + (q & 1);
  return q;
}

inline TPacked MeanColor(int64_t r, int64_t g, int64_t b, int64_t n) {
  return PackRGB(ClampByte(DivRound(r, n)), ClampByte(DivRound(g, n)), ClampByte(DivRound(b, n)));
}

// Division of a tile channel sum (at most 128 x 255) by a pixel count 1..128 through a
// multiplier: Magic = ceil(2^32 / n) gives the exact quotient for every such sum.
struct TDivisor {
  uint64_t N = 1;
  uint64_t Magic = uint64_t{1} << 32;
  static TDivisor Of(uint64_t n) { return TDivisor{n, ((uint64_t{1} << 32) + n - 1) / n}; }
  uint8_t Round(uint64_t sum) const {  // ClampByte(nearest(sum / N)); the mean of bytes is a byte
    const uint64_t q = (sum * Magic) >> 32, r2 = 2 * (sum - q * N);
    return static_cast<uint8_t>(r2 > N ? q + 1 : (r2 == N ? q + (q & 1) : q));
  }
};

inline bool IsShadeChar(uint8_t ch) {
  return ch == 176 || ch == 177 || ch == 178;
}
inline bool IsBlockChar(uint8_t ch) {
  return ch == 32 || ch == 219 || IsShadeChar(ch);
}
inline int ShadeIndex(uint8_t ch) {
  return ch - 176;
}  // 0, 1, 2 for 176, 177, 178
inline float ShadeFraction(uint8_t ch) {
  return ch == 176 ? 0.25f : (ch == 177 ? 0.5f : 0.75f);
}

// ---------------------------------------------------------------------------
// Per-thread cache of the 16 palette distances of a colour (PaletteDistance against every
// working palette entry) and its nearest index. A small direct-mapped table sits in front; the
// floating-point metrics, whose evaluation is costly, also keep every colour seen in a growing
// table behind it. A row returned by Row is valid until the next call.

struct TDistRow {
  std::array<int64_t, 16> D;
  int32_t Nearest;
};

// Rows of the floating-point metrics shared by all threads of a run: a fixed open-addressing
// table whose keys carry the palette epoch, so a palette change empties it at once. Rows are
// kept as 32-bit distances (a row with a larger value is not kept). A row that another thread
// is still filling is simply computed again.
class TSharedRows {
 public:
  explicit TSharedRows(uint32_t bits);
  // `out` receives the row of c: from the table, or through `fill` (kept when there is room).
  template <typename Fill>
  void Get(TPacked c, uint64_t epoch, TDistRow& out, Fill fill);

 private:
  struct TCompactRow {
    std::array<uint32_t, 16> D;
    int32_t Nearest;
  };
  static constexpr uint64_t kReady = uint64_t{1} << 31;
  uint32_t bits_;
  std::unique_ptr<std::atomic<uint64_t>[]> keys_;  // epoch << 32 | ready bit | (colour + 1)
  std::unique_ptr<TCompactRow[]> rows_;
  std::atomic<uint64_t> countEpoch_{0};
  std::atomic<uint32_t> count_{0};
};

template <typename Fill>
void TSharedRows::Get(TPacked c, uint64_t epoch, TDistRow& out, Fill fill) {
  const uint64_t key = (epoch << 32) | (static_cast<uint64_t>(c) + 1);
  const uint32_t mask = (1u << bits_) - 1;
  uint32_t h = (c * 0x9E3779B1u) >> (32 - bits_);
  for (int probe = 0; probe < 64; ++probe, h = (h + 1) & mask) {
    uint64_t k = keys_[h].load(std::memory_order_acquire);
    if (k == (key | kReady)) {
      const TCompactRow& r = rows_[h];
      for (size_t i = 0; i < 16; ++i) out.D[i] = r.D[i];
      out.Nearest = r.Nearest;
      return;
    }
    if (k == key) break;               // being filled elsewhere
    if ((k >> 32) == epoch) continue;  // another colour of this epoch
    // Empty for this epoch: claim it unless the table is full enough.
    uint64_t ce = countEpoch_.load(std::memory_order_relaxed);
    if (ce != epoch && countEpoch_.compare_exchange_strong(ce, epoch)) count_.store(0);
    if (count_.load(std::memory_order_relaxed) > (1u << bits_) / 2) break;
    if (keys_[h].compare_exchange_strong(k, key, std::memory_order_acq_rel)) {
      count_.fetch_add(1, std::memory_order_relaxed);
      fill(c, out);
      bool fits = true;
      for (size_t i = 0; i < 16; ++i) fits = fits && out.D[i] >= 0 && out.D[i] <= 0xFFFFFFFFll;
      if (fits) {
        TCompactRow& r = rows_[h];
        for (size_t i = 0; i < 16; ++i) r.D[i] = static_cast<uint32_t>(out.D[i]);
        r.Nearest = out.Nearest;
        keys_[h].store(key | kReady, std::memory_order_release);
      }
      return;
    }
    if ((k & ~kReady) == key) break;  // claimed by another thread meanwhile
  }
  fill(c, out);
}

// Nearest palette indices of a run shared by all threads (floating-point metrics): one 64-bit
// word per colour, epoch << 32 | index << 25 | (colour + 1).
class TSharedNearest {
 public:
  explicit TSharedNearest(uint32_t bits) : bits_(bits), words_(new std::atomic<uint64_t>[size_t{1} << bits]) {
    for (size_t i = 0; i < (size_t{1} << bits); ++i) words_[i].store(0, std::memory_order_relaxed);
  }
  // The index of c, or -1.
  int Find(TPacked c, uint64_t epoch) const {
    const uint32_t mask = (1u << bits_) - 1;
    uint32_t h = (c * 0x9E3779B1u) >> (32 - bits_);
    for (int probe = 0; probe < 16; ++probe, h = (h + 1) & mask) {
      const uint64_t v = words_[h].load(std::memory_order_relaxed);
      if ((v >> 32) != epoch) return -1;
      if ((v & 0x1FFFFFFu) == c + 1u) return static_cast<int>((v >> 25) & 15u);
    }
    return -1;
  }
  void Put(TPacked c, uint64_t epoch, int index) {
    const uint64_t word = (epoch << 32) | (static_cast<uint64_t>(index) << 25) | (c + 1u);
    const uint32_t mask = (1u << bits_) - 1;
    uint32_t h = (c * 0x9E3779B1u) >> (32 - bits_);
    for (int probe = 0; probe < 16; ++probe, h = (h + 1) & mask) {
      uint64_t v = words_[h].load(std::memory_order_relaxed);
      while ((v >> 32) != epoch) {
        if (words_[h].compare_exchange_weak(v, word, std::memory_order_relaxed)) return;
      }
      if ((v & 0x1FFFFFFu) == c + 1u) return;
    }
  }

 private:
  uint32_t bits_;
  std::unique_ptr<std::atomic<uint64_t>[]> words_;
};

class TDistCache {
 public:
  TDistCache();
  // Binds to the run's metric state and palette; `epoch` changes whenever the palette does.
  void Bind(const TEngine* engine, const TPalette16& palette, uint64_t epoch, TSharedRows* shared,
            TSharedNearest* nearest = nullptr);
  const TDistRow& Row(TPacked c);
  // NearestPaletteIndex(c): from a row when one is at hand, else from a cache of its own.
  int Nearest(TPacked c);

 private:
  static constexpr uint32_t kFrontBits = 12;
  static constexpr uint32_t kNearBits = 16;
  int ComputeNearest(TPacked c);
  void Clear();
  void Fill(TPacked c, TDistRow& row) const;

  const TEngine* engine_ = nullptr;
  TPalette16 palette_{};
  std::array<TMetricPoint, 16> points_{};
  bool floatMetric_ = false;
  uint64_t epoch_ = ~uint64_t{0};
  std::vector<uint32_t> frontKeys_;  // colour + 1, 0 = empty
  std::unique_ptr<TDistRow[]> front_;
  std::vector<uint32_t> nearKeys_;  // colour + 1, 0 = empty
  std::vector<uint8_t> nearIdx_;
  bool pruneLab2000_ = false;  // nearest search with lightness bounds (CIEDE2000, no hint bias)
  TSharedRows* shared_ = nullptr;
  TSharedNearest* sharedNearest_ = nullptr;
};

// ---------------------------------------------------------------------------
// Glyph data derived once per run.

struct TGlyphPre {
  const TGlyphInfo* Glyph = nullptr;
  std::array<uint8_t, kTilePixels> Code{};  // DOSBox neighbourhood: 4 left ink, 2 own ink, 1 right ink
  std::array<uint8_t, 32> Nib{};            // ink bits of pixels 4j..4j+3
  double K1 = 0;                            // sum over pixels of k = 2 own + left + right ink bits
  double K2 = 0;                            // sum of k squared
  float Cv = 0;                             // Coverage / 128 when 0 < Coverage < 128, else 0
  TDivisor InkDiv, PaperDiv;                // by Coverage and by 128 - Coverage (1 when 0)
};

// Sums of per-pixel values over a pixel set given as 32 nibbles, four pixels per look-up.
template <typename V>
struct TNibbleSums {
  std::array<std::array<V, 16>, 32> T;
  template <typename Get>
  void Build(Get get) {
    for (int j = 0; j < 32; ++j) {
      auto& t = T[static_cast<size_t>(j)];
      t[0] = V{};
      for (int nib = 1; nib < 16; ++nib)
        t[static_cast<size_t>(nib)] = t[static_cast<size_t>(nib & (nib - 1))] + get(4 * j + CountrZero(nib));
    }
  }
  V Sum(const std::array<uint8_t, 32>& nib) const {
    if constexpr (std::is_integral_v<V>) {
      // Integer sums do not depend on the order: four independent chains.
      V s0{}, s1{}, s2{}, s3{};
      for (size_t j = 0; j < 32; j += 4) {
        s0 += T[j][nib[j]];
        s1 += T[j + 1][nib[j + 1]];
        s2 += T[j + 2][nib[j + 2]];
        s3 += T[j + 3][nib[j + 3]];
      }
      return (s0 + s1) + (s2 + s3);
    } else {
      V s{};
      for (int j = 0; j < 32; ++j) s += T[static_cast<size_t>(j)][nib[static_cast<size_t>(j)]];
      return s;
    }
  }
  V Ink(const TGlyphPre& g) const { return Sum(g.Nib); }

 private:
  static int CountrZero(int v) { return __builtin_ctz(static_cast<unsigned>(v)); }
};

struct TVec3 {
  double R = 0, G = 0, B = 0;
  TVec3 operator+(const TVec3& o) const { return TVec3{R + o.R, G + o.G, B + o.B}; }
  TVec3& operator+=(const TVec3& o) {
    R += o.R;
    G += o.G;
    B += o.B;
    return *this;
  }
};

// Moments of a DOSBox-blurred tile. The error of glyph g in (F, B) is a sum over pixels of
// (b - r)^2 with r the smeared rendering, r = B + (F - B) k / 4 up to rounding, so it follows
// from the sums of b, b^2 and b k per channel. DosBoxScore uses them to get the rounded score
// and falls back to the plain pixel-by-pixel sum whenever the value lies so near a rounding
// boundary that the two summation orders could round differently.
struct TPaletteTables;

struct TDosMoments {
  // Over the ink pixels q of a glyph, sum b k = sum of z_q with z_q = 2 b_q + b of the right
  // neighbour + b of the left neighbour (b_q itself standing in for a missing one).
  TNibbleSums<TVec3> Z;
  std::array<double, 3> Sum{};
  std::array<double, 3> Sum2{};
  void Build(const TLinearTile& blurred);
  // sum of b k per channel for a glyph
  std::array<double, 3> W1(const TGlyphPre& g) const;
};
int64_t DosBoxScore(const TPaletteTables& tab, const TLinearTile& blurred, const std::array<double, 3>& sum,
                    const std::array<double, 3>& sum2, const TGlyphPre& g, const std::array<double, 3>& w1, int F,
                    int B);
// sum of b k per channel for a glyph, straight from the blurred tile (no table).
std::array<double, 3> DosW1Direct(const TLinearTile& blurred, const TGlyphPre& g);

// Palette-derived tables, rebuilt whenever the working palette changes.
struct TPaletteTables {
  TPalette16 Pal{};
  TLinPalette16 Lin{};
  std::array<int32_t, 16> Luma{};
  std::array<double, 16> LinLuma{};  // 0.2126 R + 0.7152 G + 0.0722 B of the linear entries
  // DOSBox rendering of each neighbourhood code for every (fg, bg): [fg * 16 + bg][code].
  std::vector<std::array<TLinRGB, 8>> Rend;
  // ColorDistance(palette[B], palette[m]) at [B * 16 + m].
  std::array<int64_t, 256> BlockDist{};
  // Shade blend colours of 176, 177, 178 for every (F, B) at [shade][F * 16 + B], with their
  // metric points.
  std::array<std::array<TPacked, 256>, 3> Blend{};
  std::array<std::array<TMetricPoint, 256>, 3> BlendPt{};
};

// Everything that stays fixed during a run (or changes only with the palette).
struct TRun {
  TEngine* Engine = nullptr;
  const TConvertOptions* O = nullptr;
  const TFitLibraries* Libs = nullptr;
  TGlyphCandidates Cand;
  std::vector<TGlyphPre> Pre;  // indexed like Cand.Table
  size_t MaxList = 0;          // longest candidate list
  TPaletteTables Tab;
  uint64_t Epoch = 0;
  std::unique_ptr<TSharedRows> Shared;  // floating-point metrics only
  std::unique_ptr<TSharedNearest> SharedNearest;
  bool Ice = true;
  bool FloatMetric = false;
  bool SplitActive = false;
  bool HQSearch = false;   // Quality >= 2 and no DOSBox model
  bool Learned = false;    // UseShaderBin with learnt data
  float ToneWeight = 0;    // tone term weight of the pair score
  int64_t SmearStep = 0;   // nearest(VerticalSmear x 30000), 0 when off
  int64_t SmoothStep = 0;  // nearest(GlyphSmooth x 50000), 0 when off
  // Tiles
  const TSourceImage* Image = nullptr;
  TRect Crop;
  int Rows = 0;
  TTileGrid Grid;
  bool HaveGrid = false;
  TTileSampling Sampling;

  // KorvelShade texture pass
  bool Korvel = false;
  bool DeferEval = false;  // candidates are evaluated in phase B (their colour list reads the neighbours)
  bool LumaOnly = false;   // pixel scores of the pair score and the split in luma distance
  int64_t ShapeQ = 0;      // shape weight percent of the two-tone alternative
  TCellDiffusionModel DiffModel = TCellDiffusionModel::cdmOff;
  int32_t DiffAmount = 0;
  const TKorvelLibrary* KorvelLib = nullptr;
  bool KorvelData = false;
  std::vector<int32_t> Target;                 // target tone field, 80 x rows
  std::vector<uint8_t> Dominant;               // dominant colour per cell
  std::vector<std::array<uint16_t, 16>> Hist;  // colour histogram per cell

  const TGlyphPre& PreOf(const TGlyphInfo& g) const { return Pre[static_cast<size_t>(Cand.CharMap[g.Ch])]; }
};

void BuildPaletteTables(TRun& run);
// The derived data of every glyph of a table, in the table's order.
void PrepareGlyphs(const TGlyphInfoArray& table, std::vector<TGlyphPre>& out);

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
  // DOSBox model: the blurred tile and its channel sums of b and b^2
  TLinearTile Blurred;
  std::array<double, 3> BSum{};
  std::array<double, 3> BSum2{};
};

// Per-thread state of phase A (and of phase B on the calling thread).
// Per-thread scratch of the candidate evaluation.
struct TCellScratch {
  TNibbleSums<uint64_t> Rgb;
  TNibbleSums<int64_t> Delta;
  std::array<TNibbleSums<int64_t>, 16> Col;
  TDosMoments Moments;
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
    for (int p = 0; p < kTilePixels; ++p)
      for (int c = 0; c < 16; ++c)
        LD[static_cast<size_t>(p)][static_cast<size_t>(c)] =
            engine.LumaDistance(tile[static_cast<size_t>(p)], pal[static_cast<size_t>(c)], c);
  }
  std::vector<uint8_t> Window;  // KorvelShade window colours
};

// Everything phase A needs to know about the pass.
struct TPassInfo {
  int Pass = 1;
  float K = 0;                           // extrapolation factor (pass >= 2)
  const TCellArray* Prev = nullptr;      // the cells as the previous pass left them
  const TCellArray* Cur = nullptr;       // the cell buffer (KorvelShade lock reads a cell before it is written)
  std::vector<TTile>* SCache = nullptr;  // pre-matched source tiles kept across passes, or null
  bool SCacheFilled = false;
};

void PrepareThread(const TRun& run, TThreadState& ts);
// Forces the number of threads of later fits (0: one per core, at most 8).
void SetThreadCountForTesting(int n);
void EvaluateCell(const TRun& run, const TPassInfo& pass, TThreadState& ts, int row, int col, TCellWork& w,
                  TCand* recs);
// The candidate evaluation of a prepared cell (EvaluateCell runs it unless run.DeferEval).
void EvaluateCandidates(const TRun& run, TThreadState& ts, TCellWork& w, TCand* recs);

// ---------------------------------------------------------------------------
// KorvelShade

// Linear luma nearest(255 x (0.2126 R + 0.7152 G + 0.0722 B)) of a colour's linear values, 0..255.
int LinearLuma(TPacked c);
// nearest(1e6 x squared distance) of the linear values of two colours.
int64_t LinearDistance(TPacked a, TPacked b);
// Tone field, dominant colours and histograms of every cell (once per call).
void BuildKorvelField(TRun& run, std::vector<TThreadState>& states);
// Lock, window keys and edge facts of a prepared cell.
void KorvelCellFacts(const TRun& run, const TPassInfo& pass, TThreadState& ts, int row, int col, TCellWork& w);

// ---------------------------------------------------------------------------
// Phase B helpers

// The fast pair score / refinement of phase B for one cell.
class TPairScorer {
 public:
  TPairScorer(const TRun& run, TThreadState& ts, const TCellWork& w, int32_t tone);
  // RefineColors of glyph g with the given mean colour and index.
  void Refine(const TGlyphPre& g, TPacked meanColor, int meanIndex, int& fg, int& bg);

 private:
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
