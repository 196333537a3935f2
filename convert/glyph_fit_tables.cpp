// Tables of the fast glyph fitter: the per-thread palette distance cache, the palette-derived
// tables and the batched DOSBox error.
#include <algorithm>
#include <cmath>

#include "convert/glyph_fit_internal.h"

namespace pixmill::glyphfit {

namespace {
// Rows live in fixed blocks of this many, so a row keeps its address when more blocks are added.
constexpr uint32_t kChunk = 4096;
constexpr uint32_t kMaxEntries = 1u << 18;
// Takes the top bits of the wrapped product, so the result is below 1 << bits. bits must be 1 to
// 31 to keep the shift valid.
inline uint32_t HashColor(TPacked c, uint32_t bits) { return (c * 0x9E3779B1u) >> (32 - bits); }
}  // namespace

void TDistCache::Bind(const TEngine* engine, const TPalette16& palette, uint64_t epoch) {
  // The epoch stands for changes that the engine pointer and palette do not show: Fill also reads
  // the metric and hint bias through the engine, so rows from an older epoch may be stale.
  if (engine == engine_ && epoch == epoch_ && palette == palette_) return;
  engine_ = engine;
  palette_ = palette;
  epoch_ = epoch;
  floatMetric_ = IsFloatMetric(engine->Metric());
  if (floatMetric_)
    for (int i = 0; i < 16; ++i) points_[static_cast<size_t>(i)] = MetricPointOf(engine->Metric(), palette[static_cast<size_t>(i)]);
  Clear();
}

// Row blocks stay allocated and are overwritten as count_ restarts at 0, so references from Row
// must not be used past this point. Key 0 marks an empty place.
void TDistCache::Clear() {
  bits_ = 12;
  keys_.assign(size_t{1} << bits_, 0);
  slots_.assign(size_t{1} << bits_, 0);
  count_ = 0;
  lastRow_ = nullptr;
  // Marks that no row is remembered. Row must not be asked for this value: its key c + 1 would
  // wrap to 0, the empty mark.
  lastColor_ = 0xFFFFFFFFu;
}

// The limit is checked here and not in Row, so rows handed out within a cell are not recycled. The
// count may therefore pass kMaxEntries until the next call.
void TDistCache::BeginCell() {
  if (count_ >= kMaxEntries) Clear();
}

void TDistCache::Fill(TPacked c, TDistRow& row) const {
  const TEngine& e = *engine_;
  if (floatMetric_) {
    const TMetricPoint pc = MetricPointOf(e.Metric(), c);
    for (int i = 0; i < 16; ++i)
      row.D[static_cast<size_t>(i)] =
          e.PointColorDistance(c, pc, palette_[static_cast<size_t>(i)], points_[static_cast<size_t>(i)]);
  } else {
    for (int i = 0; i < 16; ++i) row.D[static_cast<size_t>(i)] = e.ColorDistance(c, palette_[static_cast<size_t>(i)]);
  }
  // The bias comes off before the nearest entry is chosen, so Nearest follows the biased
  // distances, floored at zero.
  if (e.HintBiasActive()) {
    for (int i = 0; i < 16; ++i) {
      const int64_t b = row.D[static_cast<size_t>(i)] - e.HintBias(c, i);
      row.D[static_cast<size_t>(i)] = b < 0 ? 0 : b;
    }
  }
  int best = 0;
  // The strict comparison gives ties to the lowest palette index.
  for (int i = 1; i < 16; ++i)
    if (row.D[static_cast<size_t>(i)] < row.D[static_cast<size_t>(best)]) best = i;
  row.Nearest = best;
}

// Only keys and slot numbers are rehashed; the rows stay put, so references and lastRow_ survive.
void TDistCache::Grow() {
  const uint32_t nb = bits_ + 1;
  std::vector<uint32_t> nk(size_t{1} << nb, 0), ns(size_t{1} << nb, 0);
  const uint32_t mask = (1u << nb) - 1;
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == 0) continue;
    uint32_t h = HashColor(keys_[i] - 1, nb);
    while (nk[h] != 0) h = (h + 1) & mask;
    nk[h] = keys_[i];
    ns[h] = slots_[i];
  }
  keys_.swap(nk);
  slots_.swap(ns);
  bits_ = nb;
}

// Linear probing ends at the colour's key or at an empty place, where a new row is filled. Growth
// keeps the table at most half full, so an empty place is always found.
const TDistRow& TDistCache::Row(TPacked c) {
  if (c == lastColor_) return *lastRow_;
  const uint32_t mask = (1u << bits_) - 1;
  uint32_t h = HashColor(c, bits_);
  const uint32_t key = c + 1;
  while (keys_[h] != 0) {
    if (keys_[h] == key) {
      const uint32_t s = slots_[h];
      lastColor_ = c;
      lastRow_ = &chunks_[s / kChunk][s % kChunk];
      return *lastRow_;
    }
    h = (h + 1) & mask;
  }
  const uint32_t s = count_++;
  // After Clear the old blocks are reused. Slot 4096 is row 0 of block 1.
  if (s / kChunk >= chunks_.size()) chunks_.push_back(std::make_unique<TDistRow[]>(kChunk));
  TDistRow& row = chunks_[s / kChunk][s % kChunk];
  Fill(c, row);
  keys_[h] = key;
  slots_[h] = s;
  // Runs after the key is stored so that the new entry moves too; h is stale afterwards. With 12
  // bits, the 2049th entry triggers it (4098 > 4096).
  if (count_ * 2 > (1u << bits_)) Grow();
  lastColor_ = c;
  lastRow_ = &row;
  return row;
}

void BuildPaletteTables(TRun& run) {
  TPaletteTables& t = run.Tab;
  const TEngine& e = *run.Engine;
  for (int i = 0; i < 16; ++i) {
    t.Pal[static_cast<size_t>(i)] = e.PaletteColor(run.O->Palette, i);
    t.Lin[static_cast<size_t>(i)] = LinearizeColor(t.Pal[static_cast<size_t>(i)]);
    t.Luma[static_cast<size_t>(i)] = IntLuma(t.Pal[static_cast<size_t>(i)]);
  }
  if (run.O->DosBoxModel) {
    // Each pixel is blended in linear light from itself at weight 2 and its side neighbours at
    // weight 1. Code bit 2 is the pixel, 4 the left and 1 the right neighbour, set for foreground.
    // Code 3 gives (3F + B) / 4.
    t.Rend.resize(256);
    for (int F = 0; F < 16; ++F)
      for (int B = 0; B < 16; ++B)
        for (int code = 0; code < 8; ++code) {
          const TLinRGB& c = t.Lin[static_cast<size_t>((code & 2) ? F : B)];
          const TLinRGB& l = t.Lin[static_cast<size_t>((code & 4) ? F : B)];
          const TLinRGB& r = t.Lin[static_cast<size_t>((code & 1) ? F : B)];
          t.Rend[static_cast<size_t>(F * 16 + B)][static_cast<size_t>(code)] =
              TLinRGB{(2.0 * c.R + l.R + r.R) / 4.0, (2.0 * c.G + l.G + r.G) / 4.0, (2.0 * c.B + l.B + r.B) / 4.0};
        }
  }
  for (int B = 0; B < 16; ++B)
    for (int m = 0; m < 16; ++m)
      t.BlockDist[static_cast<size_t>(B * 16 + m)] = e.ColorDistance(t.Pal[static_cast<size_t>(B)], t.Pal[static_cast<size_t>(m)]);
  // Blend and BlendPt are filled only under this condition; otherwise they keep their earlier
  // contents.
  if (!run.O->DosBoxModel && run.O->ShadeBlend > 0) {
    for (int s = 0; s < 3; ++s) {
      const float cv = ShadeFraction(static_cast<uint8_t>(176 + s));
      for (int F = 0; F < 16; ++F)
        for (int B = 0; B < 16; ++B) {
          const TPacked c = ShadeBlendColor(t.Pal[static_cast<size_t>(F)], t.Pal[static_cast<size_t>(B)], cv);
          t.Blend[static_cast<size_t>(s)][static_cast<size_t>(F * 16 + B)] = c;
          t.BlendPt[static_cast<size_t>(s)][static_cast<size_t>(F * 16 + B)] =
              run.FloatMetric ? MetricPointOf(e.Metric(), c) : TMetricPoint{};
        }
    }
  }
  // Lets a cache bound with this epoch see that its rows are out of date.
  ++run.Epoch;
}

// Moves the 2-1-1 horizontal blend from the glyph to the source, so a glyph's correlation becomes
// a plain sum over pixels. At columns 0 and 7 the pixel stands in for its missing neighbour, which
// keeps the blend inside the row.
void TDosMoments::Build(const TLinearTile& blurred) {
  Z.Build([&](int p) {
    const int x = p & 7;
    const TLinRGB& b = blurred[static_cast<size_t>(p)];
    const TLinRGB& r = blurred[static_cast<size_t>(x < 7 ? p + 1 : p)];
    const TLinRGB& l = blurred[static_cast<size_t>(x > 0 ? p - 1 : p)];
    return TVec3{2.0 * b.R + r.R + l.R, 2.0 * b.G + r.G + l.G, 2.0 * b.B + r.B + l.B};
  });
  Sum = {0, 0, 0};
  Sum2 = {0, 0, 0};
  for (const TLinRGB& b : blurred) {
    Sum[0] += b.R;
    Sum[1] += b.G;
    Sum[2] += b.B;
    Sum2[0] += b.R * b.R;
    Sum2[1] += b.G * b.G;
    Sum2[2] += b.B * b.B;
  }
}

// Depends on the glyph and tile but not on colours, so one result serves every F and B pair.
std::array<double, 3> TDosMoments::W1(const TGlyphPre& g) const {
  const TVec3 s = Z.Sum(g.Nib);
  return {s.R, s.G, s.B};
}

namespace {

// The plain reading: pixel by pixel, R, G, B within a pixel, one rounding at the end.
int64_t DosBoxSequential(const TPaletteTables& tab, const TLinearTile& blurred, const TGlyphPre& g, int F, int B) {
  const std::array<TLinRGB, 8>& rend = tab.Rend[static_cast<size_t>(F * 16 + B)];
  double sum = 0.0;
  for (int p = 0; p < kTilePixels; ++p) {
    const TLinRGB& s = blurred[static_cast<size_t>(p)];
    const TLinRGB& r = rend[g.Code[static_cast<size_t>(p)]];
    double d = s.R - r.R;
    sum += d * d;
    d = s.G - r.G;
    sum += d * d;
    d = s.B - r.B;
    sum += d * d;
  }
  // Floating-point addition depends on order, so reordering the loop could change which side of a
  // half the result falls on.
  return RoundHalfEven(1e6 * sum);
}

}  // namespace

// Expands the squared error over 128 pixels, so no pixel loop is needed. With k as four times a
// pixel's foreground share, K1 and K2 act as the sums of k and k squared. One channel with source
// 0.5, background 0, foreground 1 and k = 4 throughout: 32 - 0.5 * 256 + 2048 / 16 = 32, which is
// 128 * 0.25.
int64_t DosBoxScore(const TPaletteTables& tab, const TLinearTile& blurred, const TDosMoments& m, const TGlyphPre& g,
                    const std::array<double, 3>& w1, int F, int B) {
  const TLinRGB& lf = tab.Lin[static_cast<size_t>(F)];
  const TLinRGB& lb = tab.Lin[static_cast<size_t>(B)];
  const double bc[3] = {lb.R, lb.G, lb.B};
  const double dc[3] = {lf.R - lb.R, lf.G - lb.G, lf.B - lb.B};
  double s = 0;
  for (size_t c = 0; c < 3; ++c) {
    const double beta2 = m.Sum2[c] - 2.0 * bc[c] * m.Sum[c] + 128.0 * bc[c] * bc[c];
    const double betaK = w1[c] - bc[c] * g.K1;
    s += beta2 - 0.5 * dc[c] * betaK + dc[c] * dc[c] * g.K2 / 16.0;
  }
  // Every rounding difference between this sum and the plain one is below 1e-4 after the
  // scaling (the sum is at most 384); only values within 1e-3 of a half need the plain sum.
  const double v = 1e6 * s;
  const double fl = std::floor(v);
  const double fr = v - fl;
  // A fraction of 0.4995 goes to the plain sum; 0.7 is rounded up directly. Exact halves thus
  // never reach the simple rounding below.
  if (fr > 0.499 && fr < 0.501) return DosBoxSequential(tab, blurred, g, F, B);
  return static_cast<int64_t>(fr > 0.5 ? fl + 1.0 : fl);
}

}  // namespace pixmill::glyphfit
