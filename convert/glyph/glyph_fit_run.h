// Working data of the fast glyph fitter, shared by its source files (not a public interface).
//
// The fit of one pass runs in two phases. Phase A evaluates every candidate glyph of a cell
// (colours, pixel score, two-tone alternative, HQ colour search, shade blend, edge penalty):
// none of that depends on the cells of the current pass, so it runs for a batch of cells on
// several threads. Phase B then walks the cells in order on the calling thread: neighbour
// penalties, the choice of the best glyph, colour refinement, writing, tone diffusion and the
// palette refit. Every value is computed exactly as the plain reading would compute it;
// tables only avoid recomputing the same numbers.
//
// This header holds what stays fixed during a run: the derived glyph data, the palette tables
// and the run record (glyph_fit_cell.h has the per-cell work of the two phases).
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "convert/glyph/glyph_fit.h"
#include "convert/glyph/glyph_fit_dist_cache.h"
#include "convert/glyph/glyph_fit_numbers.h"
#include "convert/glyph/glyph_tables.h"
#include "convert/glyph/tile_sampler.h"
#include "learn/engine.h"

namespace pixmill::glyphfit {

// ---------------------------------------------------------------------------
// Glyph data derived once per run.

struct TGlyphPre {
  const TGlyphInfo* Glyph = nullptr;
  std::array<uint8_t, kTilePixels> Code{};  // DOSBox neighbourhood: 4 left ink, 2 own ink, 1 right ink
  std::array<uint8_t, 32> Nib{};            // ink bits of pixels 4j..4j+3
  // The non-zero nibbles as table rows 16 j + Nib[j], padded with row 0 (an empty nibble, whose
  // sums are zero) to a multiple of four: the ink sums of a glyph read only these rows.
  std::array<uint16_t, 32> Rows{};
  int32_t RowCount = 0;
  double K1 = 0;                            // sum over pixels of k = 2 own + left + right ink bits
  double K2 = 0;                            // sum of k squared
  // The least-squares fit of a channel by B + D k / 4 over free B and D (see DosLowerBound):
  // Fit[0] S^2 - Fit[1] S W1 + Fit[2] W1^2 for a channel sum S and its W1.
  std::array<double, 3> Fit{};
  float Cv = 0;                             // Coverage / 128 when 0 < Coverage < 128, else 0
  TDivisor InkDiv, PaperDiv;                // by Coverage and by 128 - Coverage (1 when 0)
};

// Sums of per-pixel integers over a pixel set given as 32 nibbles, four pixels per look-up:
// row 16 j + nib holds the sum over the pixels 4j + k whose bit k is set in nib.
template <typename V>
struct TNibbleSums {
  static_assert(std::is_integral_v<V>, "integer sums do not depend on the order of the rows");
  std::array<V, 512> T;
  template <typename Get>
  void Build(Get get) {
    for (size_t j = 0; j < 32; ++j) {
      V* t = T.data() + 16 * j;
      t[0] = V{};
      for (int nib = 1; nib < 16; ++nib)
        t[nib] = t[nib & (nib - 1)] + get(4 * static_cast<int>(j) + CountrZero(nib));
    }
  }
  // The sum over the glyph's ink pixels (its non-zero nibbles, four independent chains).
  V Ink(const TGlyphPre& g) const {
    V s0{}, s1{}, s2{}, s3{};
    for (int k = 0; k < g.RowCount; k += 4) {
      s0 += T[g.Rows[static_cast<size_t>(k)]];
      s1 += T[g.Rows[static_cast<size_t>(k + 1)]];
      s2 += T[g.Rows[static_cast<size_t>(k + 2)]];
      s3 += T[g.Rows[static_cast<size_t>(k + 3)]];
    }
    return (s0 + s1) + (s2 + s3);
  }

 private:
  static int CountrZero(int v) { return __builtin_ctz(static_cast<unsigned>(v)); }
};

// Moments of a DOSBox-blurred tile. The error of glyph g in (F, B) is a sum over pixels of
// (b - r)^2 with r the smeared rendering, r = B + (F - B) k / 4 up to rounding, so it follows
// from the sums of b, b^2 and b k per channel. DosBoxScore uses them to get the rounded score
// and falls back to the plain pixel-by-pixel sum whenever the value lies so near a rounding
// boundary that the two summation orders could round differently.
struct TPaletteTables;

struct TDosMoments {
  // Over the ink pixels q of a glyph, sum b k = sum of z_q with z_q = 2 b_q + b of the right
  // neighbour + b of the left neighbour (b_q itself standing in for a missing one). The three
  // channels sit in four-wide rows so that whole rows add at once; the fourth lane carries an
  // integer per pixel (or zero).
  using TRow4 = std::array<double, 4>;
  alignas(32) std::array<TRow4, 512> Z;  // row 16 j + nib, as TNibbleSums
  std::array<double, 3> Sum{};
  std::array<double, 3> Sum2{};
  // `lane3` (or null for zeros): an integer per pixel whose ink sums come with W1Delta.
  void Build(const TLinearTile& blurred, const int64_t* lane3 = nullptr);
  // sum of b k per channel for a glyph
  std::array<double, 3> W1(const TGlyphPre& g) const;
  // W1 and the glyph's ink sum of the integers given to Build (exact while they stay below 2^40).
  void W1Delta(const TGlyphPre& g, std::array<double, 3>& w1, int64_t& lane3) const;
};

// A blurred tile with its channel sums, and for every background B the part of the score that
// does not depend on the glyph: sum2 - 2 B sum + 128 B^2 over the channels.
struct TDosCell {
  TLinearTile Blurred;
  std::array<double, 3> Sum{};
  std::array<double, 3> Sum2{};
  std::array<double, 16> Beta2{};  // summed over the channels
  void Prepare(const TPaletteTables& tab, const TDosMoments& m);
};

int64_t DosBoxScore(const TPaletteTables& tab, const TLinearTile& blurred, const std::array<double, 3>& sum,
                    const std::array<double, 3>& sum2, const TGlyphPre& g, const std::array<double, 3>& w1, int F,
                    int B);
// The same score from the cell's and the palette's tables (the moment sum in another order),
// defined below.
inline int64_t DosBoxScore(const TPaletteTables& tab, const TDosCell& cell, const TGlyphPre& g,
                           const std::array<double, 3>& w1, int F, int B);
// The plain reading of the score: pixel by pixel, R, G, B within a pixel, one rounding at the end.
int64_t DosBoxSequential(const TPaletteTables& tab, const TLinearTile& blurred, const TGlyphPre& g, int F, int B);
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
  // Per (fg, bg) at [fg * 16 + bg], with d = fg - bg per linear channel and b = bg: d/2 per
  // channel, the sum of d b / 2 and the sum of d^2 / 16.
  std::vector<std::array<double, 5>> DosPair;
  // ColorDistance(palette[B], palette[m]) at [B * 16 + m].
  std::array<int64_t, 256> BlockDist{};
  bool BlockDistNonNegative = true;  // no entry of BlockDist is below zero
  // Shade blend colours of 176, 177, 178 for every (F, B) at [shade][F * 16 + B], with their
  // metric points.
  std::array<std::array<TPacked, 256>, 3> Blend{};
  std::array<std::array<TMetricPoint, 256>, 3> BlendPt{};
};

// ExtrapolateTile through tables: with the factor k of a pass and the working palette fixed, a
// channel of S (1 + k) - R k with R a palette colour depends only on the entry, the channel and
// the source byte, so every such value is worked out once, by the same expression.
struct TExtrapolation {
  float K = -1;
  TPalette16 Pal{};
  std::array<uint8_t, 48 * 256> T{};  // at (entry * 3 + channel) * 256 + source byte
  // Rebuilds the tables unless they already hold k and pal.
  void Prepare(float k, const TPalette16& pal);
  // ExtrapolateTile(source, prev, cand.Table, cand.CharMap, Pal, K, out); out may be source.
  void Apply(const TTile& source, TCell prev, const TGlyphCandidates& cand, TTile& out) const;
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
  TExtrapolation Extrap;  // the current pass's factor (pass >= 2) and palette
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

// The score of a moment sum s (see DosBoxScore) rounded as the plain sum rounds, or the plain sum.
// Every rounding difference between the two sums is below 1e-4 after the scaling (the sum is at
// most 384); only values within 1e-3 of a half need the plain sum. The scaled value is never far
// below zero, so truncation gives its floor except below zero. No branch depends on which way
// the value rounds (that would be a coin toss for the branch predictor).
inline int64_t RoundDosSum(double s, const TPaletteTables& tab, const TLinearTile& blurred, const TGlyphPre& g, int F,
                           int B) {
  const double v = 1e6 * s;
  const double fl = v >= 0 ? static_cast<double>(static_cast<int64_t>(v)) : std::floor(v);
  const double fr = v - fl;
  if (std::fabs(fr - 0.5) < 0.001) [[unlikely]]
    return DosBoxSequential(tab, blurred, g, F, B);
  return static_cast<int64_t>(fl) + static_cast<int64_t>(fr > 0.5);
}

// The moment sum regrouped: per channel the score adds beta2 - (d/2) (w1 - b K1) + d^2 K2 / 16, so
// it is the cell's beta2 total + K1 sum(d b / 2) + K2 sum(d^2 / 16) - sum((d/2) w1). The terms are
// at most a few hundred and the regrouping adds a dozen roundings of at most 6e-14 each, under
// 1e-6 after the scaling: far inside the margin before RoundDosSum falls back to the plain sum.
inline int64_t DosBoxScore(const TPaletteTables& tab, const TDosCell& cell, const TGlyphPre& g,
                           const std::array<double, 3>& w1, int F, int B) {
  const std::array<double, 5>& pr = tab.DosPair[static_cast<size_t>(F * 16 + B)];
  const double s = (cell.Beta2[static_cast<size_t>(B)] + (g.K1 * pr[3] + g.K2 * pr[4])) -
                   ((pr[0] * w1[0] + pr[1] * w1[1]) + pr[2] * w1[2]);
  return RoundDosSum(s, tab, cell.Blurred, g, F, B);
}

void BuildPaletteTables(TRun& run);
// The derived data of every glyph of a table, in the table's order.
void PrepareGlyphs(const TGlyphInfoArray& table, std::vector<TGlyphPre>& out);

}  // namespace pixmill::glyphfit
