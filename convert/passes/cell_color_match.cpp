#include "convert/passes/cell_color_match.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "convert/glyph/glyph_tables.h"
#include "convert/glyph/tile_sampler.h"
#include "core/color_science.h"

namespace pixmill {

namespace {

// Ink pixels of a glyph in all and per quarter: top left, top right, bottom left, bottom right.
struct TShape {
  uint8_t Ch = 0;
  int Cov = 0;
  std::array<int, 4> Quad{};
};

const std::array<TShape, 256>& Shapes() {
  static const std::array<TShape, 256> shapes = [] {
    std::array<TShape, 256> s{};
    for (int ch = 0; ch < 256; ++ch) {
      const TGlyphInfo g = MakeGlyphInfo(static_cast<uint8_t>(ch));
      TShape& t = s[static_cast<size_t>(ch)];
      t.Ch = static_cast<uint8_t>(ch);
      for (int p = 0; p < kTilePixels; ++p)
        if (GlyphInk(g, p)) {
          ++t.Cov;
          ++t.Quad[static_cast<size_t>(((p / kTileW) >= 8 ? 2 : 0) + ((p % kTileW) >= 4 ? 1 : 0))];
        }
    }
    return s;
  }();
  return shapes;
}

struct TLin {
  double R = 0, G = 0, B = 0;
};

double Luma255(const TLin& c) {
  return 255.0 * (0.299 * LinearToSrgb(c.R) + 0.587 * LinearToSrgb(c.G) + 0.114 * LinearToSrgb(c.B));
}

TLin Mix(const TLin& f, const TLin& b, double wf) {
  return TLin{wf * f.R + (1 - wf) * b.R, wf * f.G + (1 - wf) * b.G, wf * f.B + (1 - wf) * b.B};
}

// The flat glyphs a cell may change to: space, shades, full and half blocks.
constexpr std::array<uint8_t, 9> kFlatGlyphs = {32, 176, 177, 178, 219, 220, 221, 222, 223};

struct TRunTables {
  std::array<TLin, 16> Pal{};
  std::array<TLab, 16> PalLab{};
  // Luma and CIELAB of a quarter with q ink pixels (of 32) in F on B: [q][F * 16 + B].
  std::array<std::array<double, 256>, 33> QuarterLuma{};
  std::array<std::array<TLab, 256>, 33> QuarterLab{};
  std::vector<const TShape*> Flat;  // flat glyphs of the glyph set
  // CIELAB of the mean of a cell with `cov` ink pixels in F on B: [cov][F * 16 + B].
  std::vector<std::array<TLab, 256>> MixLab = std::vector<std::array<TLab, 256>>(kTilePixels + 1);
};

TRunTables BuildTables(const TEngine& engine, const TConvertOptions& o) {
  TRunTables t;
  const auto& lin = SrgbByteToLinear();
  for (int i = 0; i < 16; ++i) {
    const TPacked c = engine.PaletteColor(o.Palette, i);
    t.Pal[static_cast<size_t>(i)] = TLin{lin[PackedR(c)], lin[PackedG(c)], lin[PackedB(c)]};
    const TLin& p = t.Pal[static_cast<size_t>(i)];
    t.PalLab[static_cast<size_t>(i)] = LinearRgbToLab(p.R, p.G, p.B);
  }
  for (int q = 0; q <= 32; ++q)
    for (int f = 0; f < 16; ++f)
      for (int b = 0; b < 16; ++b) {
        const TLin c = Mix(t.Pal[static_cast<size_t>(f)], t.Pal[static_cast<size_t>(b)], q / 32.0);
        t.QuarterLuma[static_cast<size_t>(q)][static_cast<size_t>(f * 16 + b)] = Luma255(c);
        t.QuarterLab[static_cast<size_t>(q)][static_cast<size_t>(f * 16 + b)] = LinearRgbToLab(c.R, c.G, c.B);
      }
  for (int cov = 0; cov <= kTilePixels; ++cov)
    for (int f = 0; f < 16; ++f)
      for (int b = 0; b < 16; ++b) {
        const TLin c = Mix(t.Pal[static_cast<size_t>(f)], t.Pal[static_cast<size_t>(b)], cov / 128.0);
        t.MixLab[static_cast<size_t>(cov)][static_cast<size_t>(f * 16 + b)] = LinearRgbToLab(c.R, c.G, c.B);
      }
  const TGlyphCharMap map = BuildGlyphCharMap(GlyphTable(o.GlyphSet));
  for (uint8_t ch : kFlatGlyphs)
    if (map[ch] >= 0) t.Flat.push_back(&Shapes()[ch]);
  return t;
}

// The source side of one cell: its mean colour and the luma and CIELAB of its quarters.
struct TTarget {
  TLab Mean;
  std::array<double, 4> Quad{};
  std::array<TLab, 4> QuadLab{};
};

TTarget TargetOf(const TTile& tile) {
  const auto& lin = SrgbByteToLinear();
  std::array<TLin, 4> q{};
  for (int p = 0; p < kTilePixels; ++p) {
    const TPacked c = tile[static_cast<size_t>(p)];
    TLin& s = q[static_cast<size_t>(((p / kTileW) >= 8 ? 2 : 0) + ((p % kTileW) >= 4 ? 1 : 0))];
    s.R += lin[PackedR(c)];
    s.G += lin[PackedG(c)];
    s.B += lin[PackedB(c)];
  }
  TTarget t;
  TLin m;
  for (size_t i = 0; i < 4; ++i) {
    m.R += q[i].R, m.G += q[i].G, m.B += q[i].B;
    t.Quad[i] = Luma255(TLin{q[i].R / 32, q[i].G / 32, q[i].B / 32});
    t.QuadLab[i] = LinearRgbToLab(q[i].R / 32, q[i].G / 32, q[i].B / 32);
  }
  t.Mean = LinearRgbToLab(m.R / kTilePixels, m.G / kTilePixels, m.B / kTilePixels);
  return t;
}

class TCellMatcher {
 public:
  TCellMatcher(const TRunTables& t, bool ice) : t_(t), ice_(ice) {}

  // Chooses glyph and colours for one cell; returns the cell unchanged unless a change scores better.
  TCell Match(const TTarget& target, TCell cell) {
    target_ = &target;
    const int fg0 = cell.Attr & 15, bg0 = ice_ ? (cell.Attr >> 4) : ((cell.Attr >> 4) & 7);
    const TShape& own = Shapes()[cell.Ch];
    double best = Score(own, fg0, bg0, std::numeric_limits<double>::infinity());
    TCell out = cell;
    auto consider = [&](const TShape& s) {
      for (int F = 0; F < 16; ++F)
        for (int B = 0; B < (ice_ ? 16 : 8); ++B) {
          // A glyph in one colour is the space or the full block in it.
          if (F == B && s.Cov != 0) continue;
          if (s.Cov == 0 && F != fg0) continue;    // the space keeps the cell's foreground
          if (s.Cov == 128 && B != bg0) continue;  // the full block keeps its background
          const double v = Score(s, F, B, best);
          if (v < best) {
            best = v;
            out = TCell{s.Ch, PackAttr(F, B, ice_)};
          }
        }
    };
    consider(own);
    for (const TShape* s : t_.Flat)
      if (s->Ch != own.Ch) consider(*s);
    return out;
  }

 private:
  // Score of shape s drawn in F on B, or a value >= `bound` when it cannot beat it.
  double Score(const TShape& s, int F, int B, double bound) const {
    const TTarget& tg = *target_;
    const size_t pair = static_cast<size_t>(F * 16 + B);
    double e2 = 0, c2 = 0;
    for (size_t q = 0; q < 4; ++q) {
      const double d = t_.QuarterLuma[static_cast<size_t>(s.Quad[q])][pair] - tg.Quad[q];
      e2 += d * d;
      const TLab& a = t_.QuarterLab[static_cast<size_t>(s.Quad[q])][pair];
      const TLab& b = tg.QuadLab[q];
      c2 += (a.A - b.A) * (a.A - b.A) + (a.B - b.B) * (a.B - b.B);
    }
    const double luma = kCellMatchLumaWeight * std::sqrt(e2 / 4) + kCellMatchChromaWeight * std::sqrt(c2 / 4);
    const TLab& mix = t_.MixLab[static_cast<size_t>(s.Cov)][pair];
    // CIEDE2000 is at least its lightness term |dL| / SL: skip the full formula when that already loses.
    const double lbar50 = (mix.L + tg.Mean.L) / 2 - 50;
    const double sl = 1 + 0.015 * lbar50 * lbar50 / std::sqrt(20 + lbar50 * lbar50);
    if (luma + std::abs(mix.L - tg.Mean.L) / sl >= bound) return bound;
    return luma + Ciede2000(tg.Mean, mix);
  }

  const TRunTables& t_;
  bool ice_;
  const TTarget* target_ = nullptr;
};

}  // namespace

void MatchCellColors(const TEngine& engine, const TSourceImage& image, const TRect& crop, int rows,
                     const TConvertOptions& o, TCellArray& cells) {
  if (rows < 1 || cells.size() < static_cast<size_t>(rows) * kCellCols) return;
  const TRunTables tables = BuildTables(engine, o);
  const TTileSampling sampling = MakeTileSampling(crop, rows, o);
  const unsigned hc = std::thread::hardware_concurrency();
  const int threads = static_cast<int>(std::clamp<unsigned>(hc == 0 ? 1 : hc, 1, 8));
  // Cells are independent of each other: blocks of rows go to every core, the cancel flag is
  // checked between blocks.
  constexpr int kBlockRows = 8;
  for (int r0 = 0; r0 < rows; r0 += kBlockRows) {
    CheckCancel(o);
    const int n = std::min(kBlockRows, rows - r0) * kCellCols;
    std::atomic<int> next{0};
    auto work = [&] {
      TCellMatcher matcher(tables, o.IceColors);
      TTile tile;
      for (int i = next.fetch_add(1); i < n; i = next.fetch_add(1)) {
        const int row = r0 + i / kCellCols, col = i % kCellCols;
        SampleAdjustedTile(image, sampling, col, row, tile);
        TCell& c = cells[static_cast<size_t>(row) * kCellCols + static_cast<size_t>(col)];
        c = matcher.Match(TargetOf(tile), c);
      }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < std::min(threads, n / 16 + 1); ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
  }
}

}  // namespace pixmill
