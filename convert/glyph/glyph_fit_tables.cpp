// Tables of the fast glyph fitter: the per-thread palette distance cache, the palette-derived
// tables and the batched DOSBox error.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "convert/glyph/glyph_fit_run.h"
#include "convert/glyph/huge_page_alloc.h"
#include "core/lab2000_nearest.h"

namespace pixmill::glyphfit {

namespace {
// Takes the top bits of the product, which depend on all lower bits of the colour: colour 1 with 8
// bits gives slot 0x9E = 158. bits must lie between 1 and 32, as a shift by 32 is undefined.
inline uint32_t HashColor(TPacked c, uint32_t bits) {
  return (c * 0x9E3779B1u) >> (32 - bits);
}
}  // namespace

// There is room for rows in only half the slots, plus one: 10 bits give 1024 slots and 513 rows.
// The rowOf_ entries start out uninitialised and mean nothing until they are written.
TSharedRows::TSharedRows(uint32_t bits)
    : bits_(bits),
      capacity_((1u << bits) / 2 + 1),
      keys_(new std::atomic<uint64_t>[size_t{1} << bits]),
      rowOf_(new uint32_t[size_t{1} << bits]),
      rows_(new TCompactRow[capacity_]) {
  // Relaxed stores are enough because no other thread can reach the table while it is being
  // constructed.
  for (size_t i = 0; i < (size_t{1} << bits); ++i) keys_[i].store(0, std::memory_order_relaxed);
}

namespace {

// The 16 MB of the shared nearest table: zeroed pages mapped as they are first touched, on huge pages, so that the
// scattered look-ups meet a handful of pages (few faults and few misses of the address translation) instead of
// thousands.
constexpr size_t kNearestBytes = size_t{1} << 24;

}  // namespace

// The size must equal the one given to MapHugePages in Reset, since the deleter receives only the
// pointer.
void TSharedNearest::TFree::operator()(uint8_t* p) const {
  UnmapHugePages(p, kNearestBytes);
}

TSharedNearest::TSharedNearest() {
  // Moves bit k of a byte to position 3k, leaving two free bits after each: 5 (bits 0 and 2)
  // becomes 1 + 64 = 65.
  for (uint32_t v = 0; v < 256; ++v)
    for (uint32_t k = 0; k < 8; ++k) spread_[v] |= ((v >> k) & 1u) << (3 * k);
  Reset();
}

// Raising the generation replaces clearing 16 MB. One mapping serves generations 1 to 15, so 14
// resets cost only an increment and the next one maps anew. No other thread may be in a look-up
// meanwhile, as the storage can change.
void TSharedNearest::Reset() {
  // A fresh zeroed table only when the generations run out.
  if (bytes_ && generation_ < 15) {
    ++generation_;
    return;
  }
  // The new pages are mapped before the old ones are released, so both tables exist for a moment.
  bytes_.reset(static_cast<uint8_t*>(MapHugePages(kNearestBytes)));
  generation_ = 1;
}

// Zero marks an empty entry in the key tables. Stored keys are therefore the colour plus one,
// which keeps black (0) apart from an empty slot.
TDistCache::TDistCache()
    : frontKeys_(size_t{1} << kFrontBits, 0),
      front_(new TDistRow[size_t{1} << kFrontBits]),
      nearKeys_(size_t{1} << kNearBits, 0),
      nearIdx_(size_t{1} << kNearBits, 0),
      manyKeys_(size_t{1} << kManyBits, 0),
      manyIdx_(size_t{1} << kManyBits, 0),
      recent_(size_t{1} << kRecentBits, 0) {}

void TDistCache::Bind(const TEngine* engine, const TPalette16& palette, uint64_t epoch, TSharedRows* shared,
                      TSharedNearest* nearest) {
  // The shared tables are taken over before the early return, because they may differ even when
  // engine, palette and epoch do not.
  shared_ = shared;
  sharedNearest_ = nearest;
  if (engine == engine_ && epoch == epoch_ && palette == palette_) return;
  engine_ = engine;
  palette_ = palette;
  epoch_ = epoch;
  floatMetric_ = IsFloatMetric(engine->Metric());
  if (floatMetric_)
    for (int i = 0; i < 16; ++i)
      points_[static_cast<size_t>(i)] = MetricPointOf(engine->Metric(), palette[static_cast<size_t>(i)]);
  // The pruned search is given grey avoidance but no hint bias, so with a bias active the nearest
  // entry has to come from a full row.
  pruneLab2000_ = engine->Metric() == TColorMetric::cmLab2000 && !engine->HintBiasActive();
  if (pruneLab2000_) lab2000_ = MakeLab2000Palette(palette, points_);
  simd_ = MakeSimdPalette(palette, engine->Metric() != TColorMetric::cmRGB, engine->GreyAvoid());
  // The vector row covers only the RGB and redmean distances with the grey penalty. Floating-point
  // metrics, YCbCr and the hint bias go through the plain code in Fill.
  simd_.Usable =
      SimdVectorUnit() && !floatMetric_ && engine->Metric() != TColorMetric::cmYCbCr && !engine->HintBiasActive();
  Clear();
}

// Clearing the keys is enough: a stored value is read only after its key has matched.
void TDistCache::Clear() {
  std::fill(frontKeys_.begin(), frontKeys_.end(), 0u);
  std::fill(nearKeys_.begin(), nearKeys_.end(), 0u);
  std::fill(manyKeys_.begin(), manyKeys_.end(), 0u);
  std::fill(recent_.begin(), recent_.end(), 0u);
}

// Answers known colours at once and collects the rest for one batch. For a, b, a with only b
// known, the misses are a, a at positions 0 and 2; the repeat is computed twice with the same
// result.
void TDistCache::NearestMany(const TPacked* colours, size_t n, uint8_t* out) {
  missCols_.clear();
  missAt_.clear();
  for (size_t i = 0; i < n; ++i) {
    const TPacked c = colours[i];
    const uint32_t h = HashColor(c, kManyBits);
    if (manyKeys_[h] == c + 1) {
      out[i] = manyIdx_[h];
    } else {
      missCols_.push_back(c);
      missAt_.push_back(static_cast<uint32_t>(i));
    }
  }
  missNear_.resize(missCols_.size());
  // The batch sees simd_ and not the engine, so neither hint bias nor a floating-point metric
  // enters its answers.
  NearestBatch(simd_, missCols_.data(), missCols_.size(), missNear_.data());
  for (size_t k = 0; k < missCols_.size(); ++k) {
    const TPacked c = missCols_[k];
    const uint32_t h = HashColor(c, kManyBits);
    manyKeys_[h] = c + 1;
    manyIdx_[h] = missNear_[k];
    // The answer is taken from the batch result and not from the table, where a later miss with
    // the same hash may replace the entry.
    out[missAt_[k]] = missNear_[k];
  }
}

int TDistCache::Nearest(TPacked c) {
  const uint32_t f = HashColor(c, kFrontBits);
  if (sharedNearest_ != nullptr) {
    // A small table of the colours met last in front of the shared one (whose look-ups mostly
    // miss the processor's caches).
    const uint32_t h = HashColor(c, kRecentBits);
    // An entry packs the colour plus one above four bits of index: black with nearest 7 is 16 + 7
    // = 23. The colour plus one must fit in 28 bits, which 24-bit colours do. An empty entry gives
    // 0 and matches nothing.
    if ((recent_[h] >> 4) == c + 1) return static_cast<int>(recent_[h] & 15u);
    int n = sharedNearest_->Find(c);
    if (n < 0) {
      // Before computing, a row already in the front cache is asked, since it carries its nearest
      // index.
      n = frontKeys_[f] == c + 1 ? front_[f].Nearest : ComputeNearest(c);
      sharedNearest_->Put(c, n);
    }
    recent_[h] = ((c + 1) << 4) | static_cast<uint32_t>(n);
    return n;
  }
  // Without a shared table the thread's own two caches are tried, full rows first and then the
  // table of bare indices.
  if (frontKeys_[f] == c + 1) return front_[f].Nearest;
  const uint32_t g = HashColor(c, kNearBits);
  if (nearKeys_[g] == c + 1) return nearIdx_[g];
  const int n = ComputeNearest(c);
  nearKeys_[g] = c + 1;
  nearIdx_[g] = static_cast<uint8_t>(n);
  return n;
}

int TDistCache::ComputeNearest(TPacked c) {
  // Going through Row also leaves the full row in the front cache for later distance look-ups; the
  // pruned search yields the index alone.
  if (!pruneLab2000_) return Row(c).Nearest;
  return NearestLab2000(c, MetricPointOf(TColorMetric::cmLab2000, c), lab2000_, engine_->GreyAvoid());
}

void TDistCache::Fill(TPacked c, TDistRow& row) const {
  const TEngine& e = *engine_;
  // The early return skips the steps below on purpose: the grey setting is already part of simd_,
  // and Usable is false while a hint bias is active.
  if (simd_.Usable) {
    std::array<int32_t, 16> d;
    row.Nearest = DistanceRow(simd_, c, d.data());
    for (size_t i = 0; i < 16; ++i) row.D[i] = d[i];
    return;
  }
  if (floatMetric_) {
    const TMetricPoint pc = MetricPointOf(e.Metric(), c);
    for (int i = 0; i < 16; ++i)
      row.D[static_cast<size_t>(i)] =
          e.PointColorDistance(c, pc, palette_[static_cast<size_t>(i)], points_[static_cast<size_t>(i)]);
  } else {
    // ColorDistance with the metric choice taken once per colour.
    switch (e.Metric()) {
      case TColorMetric::cmRGB:
        for (int i = 0; i < 16; ++i) row.D[static_cast<size_t>(i)] = RGBDistance(c, palette_[static_cast<size_t>(i)]);
        break;
      case TColorMetric::cmYCbCr:
        for (int i = 0; i < 16; ++i)
          row.D[static_cast<size_t>(i)] = YCbCrDistance(c, palette_[static_cast<size_t>(i)], e.Weights());
        break;
      default:
        for (int i = 0; i < 16; ++i)
          row.D[static_cast<size_t>(i)] = RedmeanDistance(c, palette_[static_cast<size_t>(i)]);
        break;
    }
    if (e.GreyAvoid() && Chroma(c) > 18)
      for (int i = 0; i < 16; ++i)
        row.D[static_cast<size_t>(i)] += GreyAvoidPenaltyOf(c, palette_[static_cast<size_t>(i)]);
  }
  if (e.HintBiasActive()) {
    for (int i = 0; i < 16; ++i) {
      // The bias is taken off after the penalty, and the result stops at zero: a distance of 500
      // with a bias of 800 becomes 0, not -300.
      const int64_t b = row.D[static_cast<size_t>(i)] - e.HintBias(c, i);
      row.D[static_cast<size_t>(i)] = b < 0 ? 0 : b;
    }
  }
  int best = 0;
  // The strict comparison gives a tie to the lowest palette index.
  for (int i = 1; i < 16; ++i)
    if (row.D[static_cast<size_t>(i)] < row.D[static_cast<size_t>(best)]) best = i;
  row.Nearest = best;
}

// Computes one entry without touching a cache, in the same steps as the integer branch of Fill; a
// change to one must be made in the other. There is no case for floating-point metrics, so the
// caller must not use it with them.
int64_t TDistCache::Distance(TPacked c, int i) const {
  const TEngine& e = *engine_;
  const TPacked p = palette_[static_cast<size_t>(i)];
  int64_t d;
  switch (e.Metric()) {
    case TColorMetric::cmRGB:
      d = RGBDistance(c, p);
      break;
    case TColorMetric::cmYCbCr:
      d = YCbCrDistance(c, p, e.Weights());
      break;
    default:
      d = RedmeanDistance(c, p);
      break;
  }
  if (e.GreyAvoid() && Chroma(c) > 18) d += GreyAvoidPenaltyOf(c, p);
  if (e.HintBiasActive()) {
    const int64_t b = d - e.HintBias(c, i);
    d = b < 0 ? 0 : b;
  }
  return d;
}

// The reference stays good only until another colour with the same hash is asked for or the cache
// is cleared. Copy what is needed before the next call.
const TDistRow& TDistCache::Row(TPacked c) {
  const uint32_t f = HashColor(c, kFrontBits);
  TDistRow& slot = front_[f];
  if (frontKeys_[f] == c + 1) return slot;
  if (shared_ != nullptr)
    shared_->Get(c, epoch_, slot, [this](TPacked cc, TDistRow& r) { Fill(cc, r); });
  else
    Fill(c, slot);
  // The key is written after the row, so it never names a colour whose row has not been filled in.
  frontKeys_[f] = c + 1;
  return slot;
}

// The palette colours come first because every later table is derived from them. Tables of a model
// that is switched off are not built, so their readers must test the same options.
void BuildPaletteTables(TRun& run) {
  TPaletteTables& t = run.Tab;
  const TEngine& e = *run.Engine;
  for (int i = 0; i < 16; ++i) {
    t.Pal[static_cast<size_t>(i)] = e.PaletteColor(run.O->Palette, i);
    t.Lin[static_cast<size_t>(i)] = LinearizeColor(t.Pal[static_cast<size_t>(i)]);
    t.Luma[static_cast<size_t>(i)] = IntLuma(t.Pal[static_cast<size_t>(i)]);
    const TLinRGB& l = t.Lin[static_cast<size_t>(i)];
    t.LinLuma[static_cast<size_t>(i)] = 0.2126 * l.R + 0.7152 * l.G + 0.0722 * l.B;
  }
  if (run.O->DosBoxModel) {
    t.Rend.resize(256);
    for (int F = 0; F < 16; ++F)
      for (int B = 0; B < 16; ++B)
        for (int code = 0; code < 8; ++code) {
          // The own pixel counts twice and each neighbour once. Code 6, with ink on the left and
          // in the middle, gives (2F + F + B) / 4 = (3F + B) / 4.
          const TLinRGB& c = t.Lin[static_cast<size_t>((code & 2) ? F : B)];
          const TLinRGB& l = t.Lin[static_cast<size_t>((code & 4) ? F : B)];
          const TLinRGB& r = t.Lin[static_cast<size_t>((code & 1) ? F : B)];
          t.Rend[static_cast<size_t>(F * 16 + B)][static_cast<size_t>(code)] =
              TLinRGB{(2.0 * c.R + l.R + r.R) / 4.0, (2.0 * c.G + l.G + r.G) / 4.0, (2.0 * c.B + l.B + r.B) / 4.0};
        }
    t.DosPair.resize(256);
    for (size_t F = 0; F < 16; ++F)
      for (size_t B = 0; B < 16; ++B) {
        const TLinRGB& lf = t.Lin[F];
        const TLinRGB& lb = t.Lin[B];
        const double dc[3] = {lf.R - lb.R, lf.G - lb.G, lf.B - lb.B};
        // With r = B + d k / 4, the squared error expands into a term in d k / 2 and one in d^2
        // k^2 / 16. These are the factors of K1 and K2 that the glyph-independent part of the pair
        // supplies.
        const double hb = 0.5 * dc[0] * lb.R + 0.5 * dc[1] * lb.G + 0.5 * dc[2] * lb.B;
        const double d2 = (dc[0] * dc[0] + dc[1] * dc[1] + dc[2] * dc[2]) / 16.0;
        t.DosPair[F * 16 + B] = {0.5 * dc[0], 0.5 * dc[1], 0.5 * dc[2], hb, d2};
      }
  }
  for (int B = 0; B < 16; ++B)
    for (int m = 0; m < 16; ++m)
      t.BlockDist[static_cast<size_t>(B * 16 + m)] =
          e.ColorDistance(t.Pal[static_cast<size_t>(B)], t.Pal[static_cast<size_t>(m)]);
  // ScoreList relies on this flag: it may drop a pair early only if the block term cannot lower a
  // score.
  t.BlockDistNonNegative = std::all_of(t.BlockDist.begin(), t.BlockDist.end(), [](int64_t d) { return d >= 0; });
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
  // The new epoch tells the caches that their rows are stale. The shared nearest table is looked
  // up by colour alone, without an epoch, so it needs its own reset.
  ++run.Epoch;
  if (run.SharedNearest) run.SharedNearest->Reset();
}

void TExtrapolation::Prepare(float k, const TPalette16& pal) {
  if (k == K && pal == Pal) return;
  K = k;
  Pal = pal;
  const double kd = k;
  const double s1 = 1.0 + kd;
  for (size_t i = 0; i < 16; ++i)
    for (size_t c = 0; c < 3; ++c) {
      const int rv = static_cast<int>((pal[i] >> (8 * c)) & 255u);
      uint8_t* t = T.data() + (i * 3 + c) * 256;
      // Pushes the source away from the rendered colour: with k = 0.5, source 100 and rendered 60
      // give 150 - 30 = 120, while 200 and 20 give 290, which is cut to 255.
      for (int sv = 0; sv < 256; ++sv) t[sv] = ClampByte(std::llrint(sv * s1 - rv * kd));
    }
}

void TExtrapolation::Apply(const TTile& source, TCell prev, const TGlyphCandidates& cand, TTile& out) const {
  // Each palette entry owns three tables of 256 bytes. Attribute 0x1F puts the ink at 15 * 768 =
  // 11520 and the paper at 768.
  const uint8_t* fg = T.data() + static_cast<size_t>(prev.Attr & 15) * 768;
  const uint8_t* bg = T.data() + static_cast<size_t>(prev.Attr >> 4) * 768;
  const int idx = cand.CharMap[prev.Ch];
  std::array<uint64_t, 2> mask{};  // a character not in the table renders as its background
  if (idx >= 0 && static_cast<size_t>(idx) < cand.Table.size()) mask = cand.Table[static_cast<size_t>(idx)].Mask;
  for (size_t p = 0; p < kTilePixels; ++p) {
    const uint8_t* t = ((mask[p >> 6] >> (p & 63)) & 1u) != 0 ? fg : bg;
    // The source pixel is read whole before the output is written, which is what allows both to be
    // the same tile.
    const TPacked s = source[p];
    out[p] = static_cast<TPacked>(t[s & 255u]) | (static_cast<TPacked>(t[256 + ((s >> 8) & 255u)]) << 8) |
             (static_cast<TPacked>(t[512 + ((s >> 16) & 255u)]) << 16);
  }
}

void TDosMoments::Build(const TLinearTile& blurred, const int64_t* lane3) {
  // z of every pixel, then every subset sum of each nibble's four from a smaller one. A row of the
  // tile goes as 24 doubles with its end pixels repeated on either side (see DosBoxBlurTile).
  alignas(32) std::array<TRow4, kTilePixels> z;
  for (size_t y = 0; y < kTileH; ++y) {
    std::array<double, 30> f;
    // Copying a row as 24 doubles requires TLinRGB to be exactly three doubles without padding.
    // Three more on each side leave room for the repeated end pixels.
    std::memcpy(f.data() + 3, static_cast<const void*>(&blurred[y * kTileW]), 24 * sizeof(double));
    for (size_t c = 0; c < 3; ++c) {
      f[c] = f[3 + c];
      f[27 + c] = f[24 + c];
    }
    std::array<double, 24> v;
    // The offsets 3, 6 and 0 are the pixel itself, its right and its left neighbour in the same
    // channel. If a row starts with 1 and 5, its first value is 2 * 1 + 5 + 1 = 8.
    for (size_t i = 0; i < 24; ++i) v[i] = 2.0 * f[3 + i] + f[6 + i] + f[i];
    for (size_t x = 0; x < kTileW; ++x) {
      const size_t p = y * kTileW + x;
      z[p] = TRow4{v[3 * x], v[3 * x + 1], v[3 * x + 2], lane3 != nullptr ? static_cast<double>(lane3[p]) : 0.0};
    }
  }
  NibbleRows4(z.data()->data(), 32, Z.data()->data());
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

// The glyph's non-zero nibbles in four partial sums instead of one running sum over all 32: the
// result differs from the running sum by a few units in the last place of values below 512, which
// moves the scaled score by less than 1e-6, far inside the margin DosBoxScore leaves before it
// falls back to the plain sum. The fourth lane holds integers, whose sums are exact in any order.
std::array<double, 3> TDosMoments::W1(const TGlyphPre& g) const {
  std::array<double, 3> w1;
  int64_t lane3;
  W1Delta(g, w1, lane3);
  return w1;
}

void TDosMoments::W1Delta(const TGlyphPre& g, std::array<double, 3>& w1, int64_t& lane3) const {
  TRow4 a0{}, a1{}, a2{}, a3{};
  // Reading four rows at a time depends on RowCount being a multiple of four; the padding rows add
  // zero. A count of 0 leaves all sums at zero.
  for (int k = 0; k < g.RowCount; k += 4) {
    const TRow4& z0 = Z[g.Rows[static_cast<size_t>(k)]];
    const TRow4& z1 = Z[g.Rows[static_cast<size_t>(k + 1)]];
    const TRow4& z2 = Z[g.Rows[static_cast<size_t>(k + 2)]];
    const TRow4& z3 = Z[g.Rows[static_cast<size_t>(k + 3)]];
    for (size_t c = 0; c < 4; ++c) {
      a0[c] += z0[c];
      a1[c] += z1[c];
      a2[c] += z2[c];
      a3[c] += z3[c];
    }
  }
  w1 = {(a0[0] + a1[0]) + (a2[0] + a3[0]), (a0[1] + a1[1]) + (a2[1] + a3[1]), (a0[2] + a1[2]) + (a2[2] + a3[2])};
  lane3 = static_cast<int64_t>((a0[3] + a1[3]) + (a2[3] + a3[3]));
}

// Blurred is not filled here. It must hold the same tile that m was built from, because a score
// near a rounding boundary is recomputed from it.
void TDosCell::Prepare(const TPaletteTables& tab, const TDosMoments& m) {
  Sum = m.Sum;
  Sum2 = m.Sum2;
  for (size_t B = 0; B < 16; ++B) {
    const TLinRGB& lb = tab.Lin[B];
    const double bc[3] = {lb.R, lb.G, lb.B};
    double b2 = 0;
    // This is the sum of (b - B)^2 over 128 pixels, multiplied out. A tile that is 0.5 throughout
    // has sum 64 and sum2 32, so B = 0.5 gives 32 - 64 + 32 = 0.
    for (size_t c = 0; c < 3; ++c) b2 += Sum2[c] - 2.0 * bc[c] * Sum[c] + 128.0 * bc[c] * bc[c];
    Beta2[B] = b2;
  }
}

// The plain reading of the score (see the header).
int64_t DosBoxSequential(const TPaletteTables& tab, const TLinearTile& blurred, const TGlyphPre& g, int F, int B) {
  const std::array<TLinRGB, 8>& rend = tab.Rend[static_cast<size_t>(F * 16 + B)];
  // One running sum in a fixed order defines the exact result that the moment scores must
  // reproduce, so the order of the additions must not change.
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
  return RoundHalfEven(1e6 * sum);
}

std::array<double, 3> DosW1Direct(const TLinearTile& blurred, const TGlyphPre& g) {
  // The ink pixels in order (a paper pixel would add an exact zero).
  double r = 0, gg = 0, b = 0;
  for (size_t half = 0; half < 2; ++half)
    for (uint64_t m = g.Glyph->Mask[half]; m != 0; m &= m - 1) {
      const int p = static_cast<int>(64 * half) + __builtin_ctzll(m);
      const int x = p & 7;
      const TLinRGB& c = blurred[static_cast<size_t>(p)];
      // At either end of a row the pixel stands in for its missing neighbour, as in
      // TDosMoments::Build. Both ways must treat the edges alike, or the same glyph would get
      // different scores.
      const TLinRGB& rt = blurred[static_cast<size_t>(x < 7 ? p + 1 : p)];
      const TLinRGB& lt = blurred[static_cast<size_t>(x > 0 ? p - 1 : p)];
      r += 2.0 * c.R + rt.R + lt.R;
      gg += 2.0 * c.G + rt.G + lt.G;
      b += 2.0 * c.B + rt.B + lt.B;
    }
  return {r, gg, b};
}

int64_t DosBoxScore(const TPaletteTables& tab, const TLinearTile& blurred, const std::array<double, 3>& sum,
                    const std::array<double, 3>& sum2, const TGlyphPre& g, const std::array<double, 3>& w1, int F,
                    int B) {
  const TLinRGB& lf = tab.Lin[static_cast<size_t>(F)];
  const TLinRGB& lb = tab.Lin[static_cast<size_t>(B)];
  const double bc[3] = {lb.R, lb.G, lb.B};
  const double dc[3] = {lf.R - lb.R, lf.G - lb.G, lf.B - lb.B};
  double s = 0;
  for (size_t c = 0; c < 3; ++c) {
    const double beta2 = sum2[c] - 2.0 * bc[c] * sum[c] + 128.0 * bc[c] * bc[c];
    const double betaK = w1[c] - bc[c] * g.K1;
    // With B = 0, F = 1 and a full block on a tile of ones, each k is 4, so K1 = 512, K2 = 2048
    // and w1 = 512. The channel gives 128 - 256 + 128 = 0, a perfect match.
    s += beta2 - 0.5 * dc[c] * betaK + dc[c] * dc[c] * g.K2 / 16.0;
  }
  return RoundDosSum(s, tab, blurred, g, F, B);
}

}  // namespace pixmill::glyphfit
