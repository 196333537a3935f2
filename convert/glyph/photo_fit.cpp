#include "convert/glyph/photo_fit.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <exception>
#include <limits>
#include <thread>
#include <vector>

#include "convert/glyph/glyph_tables.h"
#include "convert/glyph/tile_sampler.h"
#include "core/color_science.h"

namespace pixmill {
namespace {

constexpr double kC1 = (0.01 * 255.0) * (0.01 * 255.0);  // the SSIM constants of the quality measure
constexpr double kC2 = (0.03 * 255.0) * (0.03 * 255.0);
constexpr int kHalf = kTilePixels / 2;  // an 8 x 8 half: pixels [0, 64) and [64, 128)
constexpr int kNearest = 3;             // colours tried for ink and for paper
constexpr int kSparse = 12;             // the most ink pixels of a sparse glyph (of 128)
// How far apart in hue two colours may be for the shades and half blocks to mix them: the distance of the pair on
// the opponent axes R - G and (R + G) / 2 - B (0..255 units). In the VGA palette opposite hues (red and cyan, blue
// and yellow, red and green, ...) lie 300-380 apart; every other pair 260 or less (brown and green 259, brown and
// magenta 229, blue and cyan 190, a colour and a grey at most its own chroma).
constexpr double kMixHueDistance = 260;
constexpr int kCands = kPhotoFitMaxCandidates;  // room for the candidates a cell keeps for the second stage

// Built for the wider vector units too, chosen when the program starts by what the CPU has (fused multiply-adds
// stay off, so every build gives the same values).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define PIXMILL_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define PIXMILL_VECTOR_CLONES
#endif

struct TLin {
  double R = 0, G = 0, B = 0;
};

int QuarterOf(int p) {
  return ((p / kTileW) >= 8 ? 2 : 0) + ((p % kTileW) >= 4 ? 1 : 0);
}

// CIELAB as LinearRgbToLab gives it, with a fast cube root, for many colours at once: only for ranking the palette
// by CIE76 distance, where a difference in the last bits changes nothing that matters. The cube root, for t in
// (216 / 24389, a little over 1]: a first guess from the exponent bits (one by one: integer division has no vector
// lanes), then two Halley steps (cubic convergence, from a few percent to the last bits of a double) in vector lanes.
struct TRankingColumns {
  static constexpr size_t kRoom = 512;
  std::vector<double> R = Col(), G = Col(), B = Col(), X = Col(), Y = Col(), Z = Col(), GX = Col(), GY = Col(),
                      GZ = Col(), L = Col(), A = Col(), Bb = Col();
  static std::vector<double> Col() { return std::vector<double>(kRoom); }
};

double CbrtGuess(double t) {
  return std::bit_cast<double>(std::bit_cast<uint64_t>(t) / 3 + 0x2a9f7893782da1ceULL);
}

PIXMILL_VECTOR_CLONES [[gnu::noinline]] void RankingXyz(const double* __restrict r, const double* __restrict g,
                                                        const double* __restrict b, size_t n, double* __restrict x,
                                                        double* __restrict y, double* __restrict z) {
  for (size_t i = 0; i < n; ++i) {
    x[i] = (0.4124564 * r[i] + 0.3575761 * g[i] + 0.1804375 * b[i]) / (0.4124564 + 0.3575761 + 0.1804375);
    y[i] = (0.2126729 * r[i] + 0.7151522 * g[i] + 0.0721750 * b[i]) / (0.2126729 + 0.7151522 + 0.0721750);
    z[i] = (0.0193339 * r[i] + 0.1191920 * g[i] + 0.9503041 * b[i]) / (0.0193339 + 0.1191920 + 0.9503041);
  }
}

PIXMILL_VECTOR_CLONES [[gnu::noinline]] void RankingFinish(const double* __restrict x, const double* __restrict y,
                                                           const double* __restrict z, const double* __restrict gx,
                                                           const double* __restrict gy, const double* __restrict gz,
                                                           size_t n, double* __restrict l, double* __restrict a,
                                                           double* __restrict bb) {
  constexpr double kEps = 216.0 / 24389.0, kKappa = 24389.0 / 27.0;
  auto f = [](double t, double c) {
    for (int k = 0; k < 2; ++k) {
      const double c3 = c * c * c;
      c *= (c3 + 2 * t) / (2 * c3 + t);
    }
    const double lin = (kKappa * t + 16.0) / 116.0;
    return t > kEps ? c : lin;
  };
  for (size_t i = 0; i < n; ++i) {
    const double fx = f(x[i], gx[i]), fy = f(y[i], gy[i]), fz = f(z[i], gz[i]);
    l[i] = 116.0 * fy - 16.0;
    a[i] = 500.0 * (fx - fy);
    bb[i] = 200.0 * (fy - fz);
  }
}

// RankingLab of the first n colours of the columns' R, G, B into L, A, Bb.
void RankingLabs(TRankingColumns& c, size_t n) {
  RankingXyz(c.R.data(), c.G.data(), c.B.data(), n, c.X.data(), c.Y.data(), c.Z.data());
  for (size_t i = 0; i < n; ++i) c.GX[i] = CbrtGuess(c.X[i]), c.GY[i] = CbrtGuess(c.Y[i]), c.GZ[i] = CbrtGuess(c.Z[i]);
  RankingFinish(c.X.data(), c.Y.data(), c.Z.data(), c.GX.data(), c.GY.data(), c.GZ.data(), n, c.L.data(), c.A.data(),
                c.Bb.data());
}

// A glyph as the score sees it: its ink per half and per quarter.
struct TShape {
  uint8_t Ch = 0;
  int Cov = 0;
  std::array<uint64_t, 2> Mask{};
  std::array<int, 2> Half{};
  std::array<int, 4> Quad{};
  // Tried in every colour pair, not only in the colours nearest its ink's and its paper's mean: the shades and the
  // half blocks, the glyphs a mixed colour is drawn with. In a flat cell the ink and the paper have the same mean
  // and so the same nearest colours; the pair of near lightness that mixes the colour quietly is often not among them.
  bool AllPairs = false;
  // Tried with every ink colour (on the papers nearest its paper's mean): the sparse glyphs (dots, commas, dashes).
  // Their paper gives the cell its colour and a few ink pixels of any colour shift it a little, quietly where of near
  // lightness; the mean of so few pixels under the ink says little about which ink helps.
  bool AllInks = false;
};

struct TTables {
  std::array<TLin, 16> Pal{};
  std::array<TLab, 16> PalLab{};
  std::array<double, 16> PalY{};  // luma of the palette colour on the 0..255 scale
  // Luma of a quarter with q ink pixels (of 32) in F on B: [q][F * 16 + B].
  std::array<std::array<double, 256>, 33> QuarterLuma{};
  // CIELAB of a cell's mean with `cov` ink pixels in F on B: [cov][F * 16 + B].
  std::vector<std::array<TLab, 256>> MixLab = std::vector<std::array<TLab, 256>>(kTilePixels + 1);
  std::vector<std::array<double, 256>> MixL = std::vector<std::array<double, 256>>(kTilePixels + 1);  // its L
  std::array<double, 256> PairYF{}, PairYB{};  // luma of F and of B: [F * 16 + B]
  // Whether the shades and half blocks mix F and B. A pair of opposite hues and near lightness mixes a colour that
  // is right from a distance and in luma up close, and is a loud stripe of two hues up close to the eye.
  std::array<bool, 256> Mixes{};
  std::vector<TShape> Shapes;  // the glyph set's patterned glyphs (neither empty nor full), one per bitmap
  std::vector<size_t> Order;   // the order they are scored in: those tried in few colours first
  bool HasFull = false;        // the full block is in the glyph set
  bool HasSpace = false;
  std::array<std::array<uint64_t, 2>, 256> CharMask{};  // every character's bitmap
  std::array<std::array<int, 4>, 256> CharQuad{};       // and its ink per quarter
};

double Luma255(const TLin& c) {
  return 255.0 * (0.299 * LinearToSrgb(c.R) + 0.587 * LinearToSrgb(c.G) + 0.114 * LinearToSrgb(c.B));
}

TLin Mix(const TLin& f, const TLin& b, double wf) {
  return TLin{wf * f.R + (1 - wf) * b.R, wf * f.G + (1 - wf) * b.G, wf * f.B + (1 - wf) * b.B};
}

TTables BuildTables(const TEngine& engine, const TConvertOptions& o) {
  TTables t;
  const auto& lin = SrgbByteToLinear();
  for (size_t i = 0; i < 16; ++i) {
    const TPacked c = engine.PaletteColor(o.Palette, static_cast<int>(i));
    t.Pal[i] = TLin{lin[PackedR(c)], lin[PackedG(c)], lin[PackedB(c)]};
    t.PalLab[i] = LinearRgbToLab(t.Pal[i].R, t.Pal[i].G, t.Pal[i].B);
    t.PalY[i] = 0.299 * PackedR(c) + 0.587 * PackedG(c) + 0.114 * PackedB(c);
  }
  for (size_t f = 0; f < 16; ++f)
    for (size_t b = 0; b < 16; ++b) {
      for (int q = 0; q <= 32; ++q)
        t.QuarterLuma[static_cast<size_t>(q)][f * 16 + b] = Luma255(Mix(t.Pal[f], t.Pal[b], q / 32.0));
      for (int cov = 0; cov <= kTilePixels; ++cov) {
        const TLin c = Mix(t.Pal[f], t.Pal[b], cov / 128.0);
        t.MixLab[static_cast<size_t>(cov)][f * 16 + b] = LinearRgbToLab(c.R, c.G, c.B);
        t.MixL[static_cast<size_t>(cov)][f * 16 + b] = t.MixLab[static_cast<size_t>(cov)][f * 16 + b].L;
      }
      t.PairYF[f * 16 + b] = t.PalY[f];
      {
        const TPacked cf = engine.PaletteColor(o.Palette, static_cast<int>(f));
        const TPacked cb = engine.PaletteColor(o.Palette, static_cast<int>(b));
        auto rg = [](TPacked c) { return static_cast<double>(PackedR(c)) - PackedG(c); };
        auto yb = [](TPacked c) { return (static_cast<double>(PackedR(c)) + PackedG(c)) / 2 - PackedB(c); };
        t.Mixes[f * 16 + b] = std::hypot(rg(cf) - rg(cb), yb(cf) - yb(cb)) <= kMixHueDistance;
      }
      t.PairYB[f * 16 + b] = t.PalY[b];
    }
  for (int ch = 0; ch < 256; ++ch) {
    const TGlyphInfo g = MakeGlyphInfo(static_cast<uint8_t>(ch));
    t.CharMask[static_cast<size_t>(ch)] = g.Mask;
    for (int p = 0; p < kTilePixels; ++p)
      if (GlyphInk(g, p)) ++t.CharQuad[static_cast<size_t>(ch)][static_cast<size_t>(QuarterOf(p))];
  }
  for (const TGlyphInfo& g : GlyphTable(o.GlyphSet)) {
    if (g.Coverage == 0) {
      t.HasSpace = true;
      continue;
    }
    if (g.Coverage == kTilePixels) {
      t.HasFull = t.HasFull || g.Ch == 219;
      continue;
    }
    // Glyphs with the same bitmap draw the same: the first one stands for them.
    if (std::any_of(t.Shapes.begin(), t.Shapes.end(), [&](const TShape& s) { return s.Mask == g.Mask; })) continue;
    TShape s;
    s.Ch = g.Ch;
    s.Cov = g.Coverage;
    s.Mask = g.Mask;
    s.AllPairs = (g.Ch >= 176 && g.Ch <= 178) || (g.Ch >= 220 && g.Ch <= 223);
    s.AllInks = g.Coverage <= kSparse;
    for (int p = 0; p < kTilePixels; ++p)
      if (GlyphInk(g, p)) {
        ++s.Half[static_cast<size_t>(p / kHalf)];
        ++s.Quad[static_cast<size_t>(QuarterOf(p))];
      }
    t.Shapes.push_back(s);
  }
  for (int kind = 0; kind < 3; ++kind)
    for (size_t i = 0; i < t.Shapes.size(); ++i) {
      const TShape& s = t.Shapes[i];
      if ((s.AllPairs ? 2 : s.AllInks ? 1 : 0) == kind) t.Order.push_back(i);
    }
  return t;
}

// The picture's side of one cell.
struct TCellSource {
  std::array<TLin, kTilePixels> Lin{};
  std::array<double, kTilePixels> Y{};  // pixel luma, 0..255
  TLin Sum;
  TLab Mean;
  std::array<double, 4> Quad{};   // luma of the quarters' mean colours
  std::array<double, 2> MeanY{};  // mean pixel luma per half
  std::array<double, 2> VarY{};   // population variance of pixel luma per half
  std::array<double, 2> SumY{};
};

void ReadCell(const TTile& tile, TCellSource& s) {
  const auto& lin = SrgbByteToLinear();
  std::array<TLin, 4> q{};
  std::array<double, 2> syy{};
  s.Sum = TLin{};
  s.SumY = {};
  for (int p = 0; p < kTilePixels; ++p) {
    const TPacked c = tile[static_cast<size_t>(p)];
    const TLin v{lin[PackedR(c)], lin[PackedG(c)], lin[PackedB(c)]};
    s.Lin[static_cast<size_t>(p)] = v;
    const double y = 0.299 * PackedR(c) + 0.587 * PackedG(c) + 0.114 * PackedB(c);
    s.Y[static_cast<size_t>(p)] = y;
    s.SumY[static_cast<size_t>(p / kHalf)] += y;
    syy[static_cast<size_t>(p / kHalf)] += y * y;
    TLin& a = q[static_cast<size_t>(QuarterOf(p))];
    a.R += v.R, a.G += v.G, a.B += v.B;
  }
  for (size_t i = 0; i < 4; ++i) {
    s.Sum.R += q[i].R, s.Sum.G += q[i].G, s.Sum.B += q[i].B;
    s.Quad[i] = Luma255(TLin{q[i].R / 32, q[i].G / 32, q[i].B / 32});
  }
  for (size_t h = 0; h < 2; ++h) {
    s.MeanY[h] = s.SumY[h] / kHalf;
    s.VarY[h] = std::max(0.0, syy[h] / kHalf - s.MeanY[h] * s.MeanY[h]);
  }
  s.Mean = LinearRgbToLab(s.Sum.R / kTilePixels, s.Sum.G / kTilePixels, s.Sum.B / kTilePixels);
}

// What one glyph covers of the cell: the ink's colour sum and its luma sum per half.
struct TInk {
  TLin Sum;
  std::array<double, 2> SumY{};
};

// One of a cell's best candidates: the cell and the CIEDE2000 of its mean colour.
struct TCand {
  TCell Cell;
  double DeltaE = 0;
  double Score = std::numeric_limits<double>::infinity();
  uint32_t Arrival = std::numeric_limits<uint32_t>::max();  // breaks ties: the earlier in the fixed order first
};

// The cheap parts of the score of many candidates at once, as columns: the quarters' luma error, the lightness
// part of the CIEDE2000, and the quarters plus the SSIM part. Without branches, so that the loop runs in vector
// lanes. A column is either a table row (a shape in all 256 colour pairs reads the tables' rows as they are) or
// gathered per candidate.
struct TTermColumns {
  const double *Q0, *Q1, *Q2, *Q3;  // the candidate's quarter luma
  const double* MixL;               // the L of its mean colour
  const double *YF, *YB;            // the luma of its colours
  const double *A0, *A1;            // its ink's share of each half
  const double *Iy0, *Iy1;          // the picture's mean luma under its ink, per half, over the half's pixels
};

struct TTermCell {  // of the cell, and the weights
  double S0, S1, S2, S3, SrcL, Mx0, Mx1, Vx0, Vx1;
  double MeanLuma, QuarterLuma, CellColor, Ssim;
};

PIXMILL_VECTOR_CLONES [[gnu::noinline]] void TermsKernel(const TTermColumns in, const TTermCell c, size_t n,
                                                         double* __restrict quartersOut,
                                                         double* __restrict lightnessOut, double* __restrict partOut) {
  const double *q0 = in.Q0, *q1 = in.Q1, *q2 = in.Q2, *q3 = in.Q3, *mixL = in.MixL, *yfs = in.YF, *ybs = in.YB;
  const double *a0s = in.A0, *a1s = in.A1, *iy0s = in.Iy0, *iy1s = in.Iy1;
  const double s0 = c.S0, s1 = c.S1, s2 = c.S2, s3 = c.S3, srcL = c.SrcL;
  const double mx0 = c.Mx0, mx1 = c.Mx1, vx0 = c.Vx0, vx1 = c.Vx1;
  const double meanLuma = c.MeanLuma, quarterLuma = c.QuarterLuma, cellColor = c.CellColor, ssimWeight = c.Ssim;
  for (size_t k = 0; k < n; ++k) {
    // The quarters' common offset from the picture (dm), then their shape.
    const double d0 = q0[k] - s0, d1 = q1[k] - s1, d2 = q2[k] - s2, d3 = q3[k] - s3;
    double dm = 0;
    dm += d0 / 4, dm += d1 / 4, dm += d2 / 4, dm += d3 / 4;
    double qq = 4 * meanLuma * meanLuma * dm * dm;
    qq += (d0 - dm) * (d0 - dm), qq += (d1 - dm) * (d1 - dm), qq += (d2 - dm) * (d2 - dm), qq += (d3 - dm) * (d3 - dm);
    const double quarters = quarterLuma * std::sqrt(qq / 4);
    // CIEDE2000's lightness term |dL| / SL.
    const double ml = mixL[k];
    const double lbar50 = (ml + srcL) / 2 - 50;
    const double sl = 1 + 0.015 * lbar50 * lbar50 / std::sqrt(20 + lbar50 * lbar50);
    // SSIM of pixel luma per half, from the ink share and the picture's luma under the ink.
    const double yf = yfs[k], yb = ybs[k], a0 = a0s[k], a1 = a1s[k];
    const double my0 = a0 * yf + (1 - a0) * yb, vy0 = a0 * (1 - a0) * (yf - yb) * (yf - yb);
    const double cxy0 = (yf - yb) * (iy0s[k] - a0 * mx0);
    const double my1 = a1 * yf + (1 - a1) * yb, vy1 = a1 * (1 - a1) * (yf - yb) * (yf - yb);
    const double cxy1 = (yf - yb) * (iy1s[k] - a1 * mx1);
    double ssim = ((2 * mx0 * my0 + kC1) * (2 * cxy0 + kC2)) / ((mx0 * mx0 + my0 * my0 + kC1) * (vx0 + vy0 + kC2));
    ssim += ((2 * mx1 * my1 + kC1) * (2 * cxy1 + kC2)) / ((mx1 * mx1 + my1 * my1 + kC1) * (vx1 + vy1 + kC2));
    quartersOut[k] = quarters;
    lightnessOut[k] = cellColor * std::abs(ml - srcL) / sl;
    partOut[k] = quarters + ssimWeight * (1 - ssim / 2);
  }
}

// Candidates gathered for the kernel: their columns, what they are, and the kernel's results.
struct TBatch {
  static constexpr size_t kRoom = 4096;
  std::vector<double> Q0 = Col(), Q1 = Col(), Q2 = Col(), Q3 = Col(), MixL = Col(), YF = Col(), YB = Col(), A0 = Col(),
                      A1 = Col(), Iy0 = Col(), Iy1 = Col(), Quarters = Col(), Lightness = Col(), Part = Col();
  struct TWhat {
    uint8_t Ch;
    uint8_t Cov;
    uint8_t Pair;
    uint32_t Arrival;
  };
  std::vector<TWhat> What = std::vector<TWhat>(kRoom);
  size_t N = 0;
  static std::vector<double> Col() { return std::vector<double>(kRoom); }
};

class TCellFitter {
 public:
  TCellFitter(const TTables& t, const TPhotoFitWeights& w, bool ice)
      : t_(t), w_(w), ice_(ice), keep_(static_cast<size_t>(std::clamp(w.Candidates, 1, kCands))) {}

  // The `keep_` best candidates of the cell by the cell's own score, best first (the rest of the list unscored).
  const std::array<TCand, kCands>& Fit(const TCellSource& src) {
    src_ = &src;
    if (++stamp_ == 0) {  // the stamps wrapped: forget every old entry
      std::fill(memo_.begin(), memo_.end(), TMemo{});
      stamp_ = 1;
    }
    top_.fill(TCand{});
    best_ = std::numeric_limits<double>::infinity();
    bestArrival_ = std::numeric_limits<uint32_t>::max();
    // Every candidate has its place in a fixed order (flat cells, the full block, then the glyph set's shapes, each
    // in its colours' order), and the list keeps equal scores in that order: so the list does not depend on the
    // order the candidates are scored in. The cheap ones that are likely good go first, for a tight bound early;
    // the shapes tried in many colour pairs go last, where the bound spares most of their work.
    const int bgs = ice_ ? 16 : 8;
    cell_ = TTermCell{src.Quad[0], src.Quad[1], src.Quad[2], src.Quad[3],    src.Mean.L,   src.MeanY[0], src.MeanY[1],
                      src.VarY[0], src.VarY[1], w_.MeanLuma, w_.QuarterLuma, w_.CellColor, w_.Ssim};
    arrival_ = 0;
    if (t_.HasSpace || !t_.HasFull)
      for (int b = 0; b < bgs; ++b) Gather(kEmpty, 32, 7, b, {});
    arrival_ = 1u << kArrivalShift;
    if (t_.HasFull && !ice_)
      for (int f = 8; f < 16; ++f) Gather(kFull, 219, f, 0, src.SumY);
    // Every shape's ink, then the colours the palette is ranked against (its paper's and its ink's mean) all at
    // once, in chunks.
    const size_t shapes = t_.Order.size();
    inks_.resize(shapes);
    for (size_t k = 0; k < shapes; ++k) inks_[k] = InkOf(t_.Shapes[t_.Order[k]]);
    constexpr size_t kChunk = TRankingColumns::kRoom / 2;
    for (size_t from = 0; from < shapes; from += kChunk) {
      const size_t to = std::min(shapes, from + kChunk);
      for (size_t k = from; k < to; ++k) {
        const TShape& s = t_.Shapes[t_.Order[k]];
        const TInk& ink = inks_[k];
        const size_t at = 2 * (k - from);
        if (s.AllPairs) {  // not ranked
          for (size_t j : {at, at + 1}) ranking_.R[j] = ranking_.G[j] = ranking_.B[j] = 0.5;
          continue;
        }
        const double ni = s.Cov, np = kTilePixels - s.Cov;
        ranking_.R[at] = (src.Sum.R - ink.Sum.R) / np;
        ranking_.G[at] = (src.Sum.G - ink.Sum.G) / np;
        ranking_.B[at] = (src.Sum.B - ink.Sum.B) / np;
        ranking_.R[at + 1] = ink.Sum.R / ni;
        ranking_.G[at + 1] = ink.Sum.G / ni;
        ranking_.B[at + 1] = ink.Sum.B / ni;
      }
      RankingLabs(ranking_, 2 * (to - from));
      for (size_t k = from; k < to; ++k) {
        const size_t i = t_.Order[k], at = 2 * (k - from);
        arrival_ = static_cast<uint32_t>(i + 2) << kArrivalShift;
        FitShape(t_.Shapes[i], inks_[k], TLab{ranking_.L[at], ranking_.A[at], ranking_.Bb[at]},
                 TLab{ranking_.L[at + 1], ranking_.A[at + 1], ranking_.Bb[at + 1]});
      }
    }
    Flush();
    return top_;
  }

 private:
  static constexpr int kArrivalShift = 10;  // room for 1024 colour pairs per shape
  inline static const TShape kEmpty{32, 0, {}, {}, {}};
  inline static const TShape kFull{219, kTilePixels, {~0ull, ~0ull}, {kHalf, kHalf}, {32, 32, 32, 32}};

  TInk InkOf(const TShape& s) const {
    const TCellSource& src = *src_;
    TInk ink;
    for (size_t h = 0; h < 2; ++h)
      for (uint64_t m = s.Mask[h]; m != 0; m &= m - 1) {
        const auto p = static_cast<size_t>(std::countr_zero(m)) + h * kHalf;
        const TLin& v = src.Lin[p];
        ink.Sum.R += v.R, ink.Sum.G += v.G, ink.Sum.B += v.B;
        ink.SumY[h] += src.Y[p];
      }
    return ink;
  }

  // One shape's candidates, with the ranking colours of its paper's and its ink's mean.
  void FitShape(const TShape& s, const TInk& ink, const TLab& paperLab, const TLab& inkLab) {
    if (s.AllPairs) {
      AllPairs(s, ink.SumY);
      return;
    }
    const auto bs = Nearest(paperLab, ice_ ? 16 : 8);
    if (s.AllInks) {
      for (int f = 0; f < 16; ++f)
        for (int b : bs)
          if (f != b) Gather(s, s.Ch, f, b, ink.SumY);
      return;
    }
    const auto fs = Nearest(inkLab, 16);
    for (int f : fs)
      for (int b : bs)
        if (f != b) Gather(s, s.Ch, f, b, ink.SumY);
  }

  // A shape in every colour pair: the kernel reads the tables' rows as they are, in pair order.
  void AllPairs(const TShape& s, const std::array<double, 2>& inkY) {
    Flush();  // the list is filled in arrival order
    const double a0 = s.Half[0] / static_cast<double>(kHalf), a1 = s.Half[1] / static_cast<double>(kHalf);
    const double iy0 = inkY[0] / kHalf, iy1 = inkY[1] / kHalf;
    std::fill_n(batch_.A0.begin(), 256, a0);
    std::fill_n(batch_.A1.begin(), 256, a1);
    std::fill_n(batch_.Iy0.begin(), 256, iy0);
    std::fill_n(batch_.Iy1.begin(), 256, iy1);
    auto row = [&](int q) { return t_.QuarterLuma[static_cast<size_t>(q)].data(); };
    const TTermColumns in{row(s.Quad[0]),
                          row(s.Quad[1]),
                          row(s.Quad[2]),
                          row(s.Quad[3]),
                          t_.MixL[static_cast<size_t>(s.Cov)].data(),
                          t_.PairYF.data(),
                          t_.PairYB.data(),
                          batch_.A0.data(),
                          batch_.A1.data(),
                          batch_.Iy0.data(),
                          batch_.Iy1.data()};
    TermsKernel(in, cell_, 256, batch_.Quarters.data(), batch_.Lightness.data(), batch_.Part.data());
    for (int f = 0; f < 16; ++f)
      for (int b = 0; b < (ice_ ? 16 : 8); ++b) {
        const uint32_t arrival = arrival_++;
        const auto pair = static_cast<size_t>(f * 16 + b);
        if (f != b && t_.Mixes[pair])
          Offer(s.Cov, s.Ch, f, b, batch_.Quarters[pair], batch_.Lightness[pair], batch_.Part[pair], arrival);
      }
  }

  // One candidate into the batch, with the next arrival.
  void Gather(const TShape& s, uint8_t ch, int f, int b, const std::array<double, 2>& inkY) {
    if (batch_.N == TBatch::kRoom) Flush();
    const size_t k = batch_.N++;
    const size_t pair = static_cast<size_t>(f * 16 + b);
    batch_.Q0[k] = t_.QuarterLuma[static_cast<size_t>(s.Quad[0])][pair];
    batch_.Q1[k] = t_.QuarterLuma[static_cast<size_t>(s.Quad[1])][pair];
    batch_.Q2[k] = t_.QuarterLuma[static_cast<size_t>(s.Quad[2])][pair];
    batch_.Q3[k] = t_.QuarterLuma[static_cast<size_t>(s.Quad[3])][pair];
    batch_.MixL[k] = t_.MixL[static_cast<size_t>(s.Cov)][pair];
    batch_.YF[k] = t_.PalY[static_cast<size_t>(f)];
    batch_.YB[k] = t_.PalY[static_cast<size_t>(b)];
    batch_.A0[k] = s.Half[0] / static_cast<double>(kHalf);
    batch_.A1[k] = s.Half[1] / static_cast<double>(kHalf);
    batch_.Iy0[k] = inkY[0] / kHalf;
    batch_.Iy1[k] = inkY[1] / kHalf;
    batch_.What[k] = TBatch::TWhat{ch, static_cast<uint8_t>(s.Cov), static_cast<uint8_t>(pair), arrival_++};
  }

  // Scores the gathered candidates and offers them to the list in the order they were gathered.
  void Flush() {
    if (batch_.N == 0) return;
    const TTermColumns in{batch_.Q0.data(),   batch_.Q1.data(),  batch_.Q2.data(), batch_.Q3.data(),
                          batch_.MixL.data(), batch_.YF.data(),  batch_.YB.data(), batch_.A0.data(),
                          batch_.A1.data(),   batch_.Iy0.data(), batch_.Iy1.data()};
    TermsKernel(in, cell_, batch_.N, batch_.Quarters.data(), batch_.Lightness.data(), batch_.Part.data());
    for (size_t k = 0; k < batch_.N; ++k) {
      const TBatch::TWhat& w = batch_.What[k];
      Offer(w.Cov, w.Ch, w.Pair >> 4, w.Pair & 15, batch_.Quarters[k], batch_.Lightness[k], batch_.Part[k], w.Arrival);
    }
    batch_.N = 0;
  }

  // The kNearest palette entries [0, n) closest to `lab` (CIE76), nearest first (of equal distances the first).
  std::array<int, kNearest> Nearest(const TLab& lab, int n) const {
    static_assert(kNearest == 3);
    int i0 = 0, i1 = 0, i2 = 0;
    constexpr double kFar = std::numeric_limits<double>::infinity();
    double d0 = kFar, d1 = kFar, d2 = kFar;
    for (int i = 0; i < n; ++i) {
      const TLab& p = t_.PalLab[static_cast<size_t>(i)];
      const double d = (p.L - lab.L) * (p.L - lab.L) + (p.A - lab.A) * (p.A - lab.A) + (p.B - lab.B) * (p.B - lab.B);
      if (d < d0) {
        d2 = d1, i2 = i1, d1 = d0, i1 = i0, d0 = d, i0 = i;
      } else if (d < d1) {
        d2 = d1, i2 = i1, d1 = d, i1 = i;
      } else if (d < d2) {
        d2 = d, i2 = i;
      }
    }
    return {i0, i1, i2};
  }

  // Whether a candidate scoring `v` (or at least `v`) at this arrival enters the list.
  bool Enters(double v, uint32_t arrival) const { return v < best_ || (v == best_ && arrival < bestArrival_); }

  // A scored candidate to the list. The score only grows from the cheap terms (the SSIM term is at least 0, the
  // CIEDE2000 at least its lightness term |dL| / SL): what loses on them is left before the colour difference.
  // (A NaN never enters the list.)
  [[gnu::always_inline]] inline void Offer(int cov, uint8_t ch, int f, int b, double quarters, double lightness,
                                           double part, uint32_t arrival) {
    if (!Enters(quarters, arrival) || !Enters(quarters + lightness, arrival)) return;
    if (!Enters(part + lightness, arrival)) return;
    const size_t pair = static_cast<size_t>(f * 16 + b);
    const TLab& mix = t_.MixLab[static_cast<size_t>(cov)][pair];
    // Glyphs of the same ink count in the same colours mix the same colour: its difference is worked out once.
    TMemo& memo = memo_[static_cast<size_t>(cov) * 256 + pair];
    if (memo.Stamp != stamp_) memo = TMemo{stamp_, FastCiede2000(src_->Mean, mix)};
    const double de = memo.DeltaE;
    const double v = part + w_.CellColor * de;
    if (!Enters(v, arrival)) return;
    // Into the sorted list; best_ is the last entry's score, the bound to beat.
    size_t k = keep_ - 1;
    while (k > 0 && (top_[k - 1].Score > v || (top_[k - 1].Score == v && top_[k - 1].Arrival > arrival))) {
      top_[k] = top_[k - 1];
      --k;
    }
    top_[k] = TCand{TCell{ch, PackAttr(f, b, ice_)}, de, v, arrival};
    best_ = top_[keep_ - 1].Score;
    bestArrival_ = top_[keep_ - 1].Arrival;
  }

  const TTables& t_;
  TPhotoFitWeights w_;
  bool ice_;
  size_t keep_;
  // The cell's CIEDE2000 by (ink count, colour pair), valid where the stamp is the cell's.
  struct TMemo {
    uint32_t Stamp = 0;
    double DeltaE = 0;
  };
  std::vector<TMemo> memo_ = std::vector<TMemo>((kTilePixels + 1) * 256);
  uint32_t stamp_ = 0;
  const TCellSource* src_ = nullptr;
  double best_ = 0;
  TTermCell cell_{};
  TBatch batch_;
  std::vector<TInk> inks_;
  TRankingColumns ranking_;
  uint32_t bestArrival_ = 0;
  uint32_t arrival_ = 0;
  std::array<TCand, kCands> top_{};
};

// Tiles sampled in linear light with enough sub-samples per pixel to average the picture's own pixels, as the
// quality measure does.
TTileSampling PhotoSampling(const TSourceImage& image, const TRect& crop, int rows, const TConvertOptions& o) {
  TTileSampling s = MakeTileSampling(crop, rows, o);
  const double across = static_cast<double>(std::max(crop.Right - crop.Left, 1)) / (kCellCols * kTileW);
  const double down = static_cast<double>(std::max(crop.Bottom - crop.Top, 1)) / (rows * 16.0);
  (void)image;
  s.Linear = true;
  s.N = std::clamp(static_cast<int>(std::ceil(std::max(across, down))), 1, 4);
  return s;
}

// The screen at 1:1 (pixel luma, 640 x 16R) and from a distance (quarter luma, 160 x 2R), of the picture and of
// the cells as they stand.
struct TScreens {
  int W = kCellCols * kTileW, H = 0, QW = kCellCols * 2, QH = 0;
  std::vector<double> SrcY, RendY, SrcQ, RendQ;
};

void StoreSource(const TCellSource& src, int row, int col, TScreens& sc) {
  for (int p = 0; p < kTilePixels; ++p)
    sc.SrcY[static_cast<size_t>((row * 16 + p / kTileW) * sc.W + col * kTileW + p % kTileW)] =
        src.Y[static_cast<size_t>(p)];
  for (int k = 0; k < 4; ++k)
    sc.SrcQ[static_cast<size_t>((row * 2 + k / 2) * sc.QW + col * 2 + k % 2)] = src.Quad[static_cast<size_t>(k)];
}

// Draws `cell` into the luma pictures y (stride w, cell at x0, y0) and q (stride qw, cell at qx0, qy0).
void Paint(const TTables& t, TCell cell, bool ice, double* y, int w, int x0, int y0, double* q, int qw, int qx0,
           int qy0) {
  const int f = cell.Attr & 15, b = ice ? (cell.Attr >> 4) : ((cell.Attr >> 4) & 7);
  const auto& mask = t.CharMask[cell.Ch];
  const double yf = t.PalY[static_cast<size_t>(f)], yb = t.PalY[static_cast<size_t>(b)];
  for (int p = 0; p < kTilePixels; ++p)
    y[(y0 + p / kTileW) * w + x0 + p % kTileW] = ((mask[static_cast<size_t>(p >> 6)] >> (p & 63)) & 1u) ? yf : yb;
  const size_t pair = static_cast<size_t>(f * 16 + b);
  for (int k = 0; k < 4; ++k)
    q[(qy0 + k / 2) * qw + qx0 + k % 2] =
        t.QuarterLuma[static_cast<size_t>(t.CharQuad[cell.Ch][static_cast<size_t>(k)])][pair];
}

// One screen's region around a cell (the cell and the 6 pixels each side that its windows reach), the picture's
// and the cells' luma there, and the integral images the 7 x 7 windows are summed from: of the picture (x, x^2),
// and of the cells (y, y^2, x y). Only the rows from the cell's top down change with the cell's choice.
struct TPlane {
  int W = 0, H = 0, CellTop = 0;
  std::vector<double> X, Y;
  std::array<std::vector<double>, 5> Sums;  // x, y, x^2, y^2, x y; (W + 1) x (H + 1), first row and column 0
  std::vector<double> WinX, WinVX;          // per window: the picture's mean and variance
  std::vector<double> WinSsim;              // a row of windows' SSIM

  void Load(const std::vector<double>& src, const std::vector<double>& rend, int stride, int xa, int ya, int w, int h,
            int cellTop) {
    W = w, H = h, CellTop = cellTop;
    X.resize(static_cast<size_t>(w * h));
    Y.resize(X.size());
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) {
        const size_t from = static_cast<size_t>((ya + j) * stride + xa + i), to = static_cast<size_t>(j * w + i);
        X[to] = src[from];
        Y[to] = rend[from];
      }
    const auto w1 = static_cast<size_t>(w + 1);
    for (auto& v : Sums) {
      v.resize(w1 * static_cast<size_t>(h + 1));
      std::fill(v.begin(), v.begin() + static_cast<long>(w1), 0.0);
      for (size_t j = 1; j <= static_cast<size_t>(h); ++j) v[j * w1] = 0.0;
    }
    Integrate(0, H, true);
    Integrate(0, CellTop, false);
    // The picture's side of every window does not change with the cell: its mean and variance once.
    WinX.resize(W >= 7 && H >= 7 ? static_cast<size_t>((W - 6) * (H - 6)) : 0);
    WinVX.resize(WinX.size());
    WinSsim.resize(static_cast<size_t>(std::max(W - 6, 0)));
    for (int top = 0; top + 7 <= H; ++top)
      for (int left = 0; left + 7 <= W; ++left) {
        const size_t a = static_cast<size_t>(top) * w1 + static_cast<size_t>(left), b = a + 7, c = a + 7 * w1,
                     d = c + 7;
        const double v0 = (Sums[0][d] - Sums[0][b] - Sums[0][c] + Sums[0][a]) / 49;
        const double v2 = (Sums[2][d] - Sums[2][b] - Sums[2][c] + Sums[2][a]) / 49;
        const auto at = static_cast<size_t>(top * (W - 6) + left);
        WinX[at] = v0;
        WinVX[at] = std::max(0.0, v2 - v0 * v0);
      }
  }

  // Rows [from, to) of the picture's sums (`source`) or of the cells' sums.
  void Integrate(int from, int to, bool source) {
    const auto w1 = static_cast<size_t>(W + 1);
    for (int j = from; j < to; ++j) {
      std::array<double, 3> run{};
      for (int i = 0; i < W; ++i) {
        const double a = X[static_cast<size_t>(j * W + i)], b = Y[static_cast<size_t>(j * W + i)];
        const size_t at = static_cast<size_t>(j + 1) * w1 + static_cast<size_t>(i + 1);
        if (source) {
          run[0] += a, run[1] += a * a;
          Sums[0][at] = Sums[0][at - w1] + run[0];
          Sums[2][at] = Sums[2][at - w1] + run[1];
        } else {
          run[0] += b, run[1] += b * b, run[2] += a * b;
          Sums[1][at] = Sums[1][at - w1] + run[0];
          Sums[3][at] = Sums[3][at - w1] + run[1];
          Sums[4][at] = Sums[4][at - w1] + run[2];
        }
      }
    }
  }

  // The sum of 1 - SSIM over every 7 x 7 window of the region, with the cells' rows from the cell's top
  // integrated again (after the cell is drawn into Y).
  double Loss() {
    if (W < 7 || H < 7) return 0;
    Integrate(CellTop, H, false);
    const auto w1 = static_cast<size_t>(W + 1);
    const int n = W - 6;
    double total = 0;
    for (int top = 0; top + 7 <= H; ++top) {
      // A row of windows' SSIM in vector lanes, then summed in order.
      const size_t a = static_cast<size_t>(top) * w1, c = a + 7 * w1;
      const double *y = Sums[1].data(), *yy = Sums[3].data(), *xy = Sums[4].data();
      const double *wx = WinX.data() + top * n, *wvx = WinVX.data() + top * n;
      double* __restrict out = WinSsim.data();
      for (int left = 0; left < n; ++left) {
        const size_t i = static_cast<size_t>(left);
        const double v0 = wx[i];
        const double v1 = (y[c + i + 7] - y[a + i + 7] - y[c + i] + y[a + i]) / 49;
        const double v3 = (yy[c + i + 7] - yy[a + i + 7] - yy[c + i] + yy[a + i]) / 49;
        const double v4 = (xy[c + i + 7] - xy[a + i + 7] - xy[c + i] + xy[a + i]) / 49;
        const double vy = std::max(0.0, v3 - v1 * v1);
        out[i] = ((2 * v0 * v1 + kC1) * (2 * (v4 - v0 * v1) + kC2)) / ((v0 * v0 + v1 * v1 + kC1) * (wvx[i] + vy + kC2));
      }
      for (int left = 0; left < n; ++left) total += out[left];
    }
    return (W - 6) * (H - 6) - total;
  }
};

// The windows of the quality measure around one cell, at 1:1 and at 160 x 2R, with its neighbours as they stand;
// kept per thread.
class TCellWindows {
 public:
  void Prepare(const TScreens& sc, int row, int col) {
    auto region = [](int at, int size, int limit) {
      return std::pair<int, int>{std::max(0, at * size - 6), std::min(limit, at * size + size + 6)};
    };
    const auto [xa, xb] = region(col, kTileW, sc.W);
    const auto [ya, yb] = region(row, 16, sc.H);
    const auto [qxa, qxb] = region(col, 2, sc.QW);
    const auto [qya, qyb] = region(row, 2, sc.QH);
    row_ = row, col_ = col, xa_ = xa, ya_ = ya, qxa_ = qxa, qya_ = qya;
    fine_.Load(sc.SrcY, sc.RendY, sc.W, xa, ya, xb - xa, yb - ya, row * 16 - ya);
    coarse_.Load(sc.SrcQ, sc.RendQ, sc.QW, qxa, qya, qxb - qxa, qyb - qya, row * 2 - qya);
  }

  // How far the windows fall short of SSIM 1 with `cell` drawn: (fine, coarse) sums of 1 - SSIM over the windows
  // that overlap the cell.
  std::pair<double, double> Loss(const TTables& t, bool ice, TCell cell) {
    Paint(t, cell, ice, fine_.Y.data(), fine_.W, col_ * kTileW - xa_, row_ * 16 - ya_, coarse_.Y.data(), coarse_.W,
          col_ * 2 - qxa_, row_ * 2 - qya_);
    return {fine_.Loss(), coarse_.Loss()};
  }

 private:
  TPlane fine_, coarse_;
  int row_ = 0, col_ = 0, xa_ = 0, ya_ = 0, qxa_ = 0, qya_ = 0;
};

// What the second stage chooses among for one cell: its candidates, then the cells its four neighbours hold (so that
// a flat area can settle on one fill instead of two near colours in patches), each once, with the CIEDE2000 of its
// mean colour against the cell's.
struct TChoices {
  std::array<TCell, kCands + 4> Cell{};
  std::array<double, kCands + 4> DeltaE{};
  size_t N = 0;
  void Add(TCell cell, double deltaE) {
    Cell[N] = cell;
    DeltaE[N++] = deltaE;
  }
  bool Has(TCell cell) const {
    return std::find(Cell.begin(), Cell.begin() + static_cast<long>(N), cell) != Cell.begin() + static_cast<long>(N);
  }
};

TChoices ChoicesOf(const TTables& t, const TCellArray& cells, const std::array<TCand, kCands>& cands, const TLab& mean,
                   bool ice, int row, int col) {
  TChoices ch;
  for (const TCand& cand : cands) {
    if (!std::isfinite(cand.Score)) break;
    ch.Add(cand.Cell, cand.DeltaE);
  }
  const int rows = static_cast<int>(cells.size()) / kCellCols;
  constexpr std::array<std::array<int, 2>, 4> kAround{{{0, -1}, {0, 1}, {-1, 0}, {1, 0}}};
  for (const auto& [dr, dc] : kAround) {
    const int r = row + dr, c = col + dc;
    if (r < 0 || r >= rows || c < 0 || c >= kCellCols) continue;
    const TCell cell = cells[static_cast<size_t>(r * kCellCols + c)];
    if (ch.Has(cell)) continue;
    const int f = cell.Attr & 15, b = ice ? (cell.Attr >> 4) : ((cell.Attr >> 4) & 7);
    const auto& quad = t.CharQuad[cell.Ch];
    const auto cov = static_cast<size_t>(quad[0] + quad[1] + quad[2] + quad[3]);
    ch.Add(cell, FastCiede2000(mean, t.MixLab[cov][static_cast<size_t>(f * 16 + b)]));
  }
  return ch;
}

// Runs fn(i) for i in [0, n) on up to `threads` threads; rethrows the first error.
template <class Fn>
void ParallelFor(int n, int threads, const TConvertOptions& o, Fn fn) {
  std::atomic<int> next{0};
  std::atomic<bool> stop{false};
  std::vector<std::exception_ptr> errors(static_cast<size_t>(threads));
  auto work = [&](int id) {
    try {
      for (int i = next.fetch_add(1); i < n && !stop; i = next.fetch_add(1)) {
        CheckCancel(o);
        fn(i, id);
      }
    } catch (...) {
      errors[static_cast<size_t>(id)] = std::current_exception();
      stop = true;
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < std::min(threads, n); ++t) pool.emplace_back(work, t);
  work(0);
  for (std::thread& t : pool) t.join();
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
}

}  // namespace

void FitPhotoCells(const TEngine& engine, const TSourceImage& image, const TRect& crop, int rows,
                   const TConvertOptions& o, TCellArray& cells, const TPhotoFitWeights& weights) {
  if (rows < 1) return;
  const size_t n = static_cast<size_t>(rows) * kCellCols;
  cells.resize(n);
  const TTables tables = BuildTables(engine, o);
  const TTileSampling sampling = PhotoSampling(image, crop, rows, o);
  const bool ice = o.IceColors;
  const int threads = WorkerThreads(o);
  TScreens sc;
  sc.H = rows * 16;
  sc.QH = rows * 2;
  sc.SrcY.assign(static_cast<size_t>(sc.W * sc.H), 0.0);
  sc.RendY = sc.SrcY;
  sc.SrcQ.assign(static_cast<size_t>(sc.QW * sc.QH), 0.0);
  sc.RendQ = sc.SrcQ;
  auto paint = [&](size_t i) {
    const int row = static_cast<int>(i / kCellCols), col = static_cast<int>(i % kCellCols);
    Paint(tables, cells[i], ice, sc.RendY.data(), sc.W, col * kTileW, row * 16, sc.RendQ.data(), sc.QW, col * 2,
          row * 2);
  };

  // First each cell on its own: its best candidates by its own score (every row on every core).
  std::vector<std::array<TCand, kCands>> cands(n);
  std::vector<TLab> means(n);
  std::vector<TCellFitter> fitters(static_cast<size_t>(threads), TCellFitter(tables, weights, ice));
  // The bar: the first stage fills it to kFirstStage %, the sweeps the rest. Only the calling thread (id 0)
  // reports, as the progress callback expects.
  constexpr int kFirstStage = 70;
  std::atomic<int> rowsDone{0};
  ParallelFor(rows, threads, o, [&](int row, int id) {
    TTile tile;
    TCellSource src;
    for (int col = 0; col < kCellCols; ++col) {
      const size_t i = static_cast<size_t>(row) * kCellCols + static_cast<size_t>(col);
      SampleAdjustedTile(image, sampling, col, row, tile);
      ReadCell(tile, src);
      StoreSource(src, row, col, sc);
      cands[i] = fitters[static_cast<size_t>(id)].Fit(src);
      means[i] = src.Mean;
      cells[i] = cands[i][0].Cell;
      paint(i);
    }
    const int done = rowsDone.fetch_add(1) + 1;
    if (id == 0) ReportProgress(o, done * kFirstStage / rows, "");
  });

  // Then each cell among its candidates and its neighbours' cells, with its neighbours as they stand, by the quality
  // figures' own windows. Cells two apart in both directions share no 1:1 window, so the four phases of (row, column)
  // parity are each decided at once from the same picture of the cells and then drawn.
  std::vector<TCellWindows> scratch(static_cast<size_t>(threads));
  std::vector<int> phase;
  std::vector<TCell> picked;
  for (int sweep = 0; sweep < weights.Sweeps; ++sweep) {
    if (sweep > 0 && o.OnPhotoSweep) o.OnPhotoSweep(sweep, cells);
    for (int ph = 0; ph < 4; ++ph) {
      phase.clear();
      for (int r = ph / 2; r < rows; r += 2)
        for (int c = ph % 2; c < kCellCols; c += 2) phase.push_back(r * kCellCols + c);
      picked.assign(phase.size(), TCell{});
      ParallelFor(static_cast<int>(phase.size()), threads, o, [&](int k, int id) {
        const auto i = static_cast<size_t>(phase[static_cast<size_t>(k)]);
        const int row = static_cast<int>(i / kCellCols), col = static_cast<int>(i % kCellCols);
        const TChoices choices = ChoicesOf(tables, cells, cands[i], means[i], ice, row, col);
        TCellWindows& windows = scratch[static_cast<size_t>(id)];
        windows.Prepare(sc, row, col);
        double best = std::numeric_limits<double>::infinity();
        for (size_t c = 0; c < choices.N; ++c) {
          const auto [fine, coarse] = windows.Loss(tables, ice, choices.Cell[c]);
          const double v = choices.DeltaE[c] + weights.FineWindows * fine / 128 + weights.CoarseWindows * coarse / 4;
          if (v < best) best = v, picked[static_cast<size_t>(k)] = choices.Cell[c];
        }
      });
      for (size_t k = 0; k < phase.size(); ++k) {
        const auto i = static_cast<size_t>(phase[k]);
        cells[i] = picked[k];
        paint(i);
      }
      ReportProgress(o, kFirstStage + (100 - kFirstStage) * (sweep * 4 + ph + 1) / (4 * weights.Sweeps), "");
    }
  }
}

}  // namespace pixmill
