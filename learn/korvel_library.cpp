/*
 * Describes the surroundings of a cell by a small structural key, counts which glyphs were used
 * under each key, and turns the counts into log scores. When learning, each cell becomes one
 * colour index, the windows around it become keys and hashes, and the deduplication table decides
 * whether a window still counts before its sample reaches the tables. Scoring reads those tables
 * by key, so the learner's fast key and KorvelKey must agree; both end in the same function.
 * Learning takes lumas from the VGA palette, while scoring uses the palette passed in.
 */
#include "learn/korvel_library.h"

#include <algorithm>
#include <cmath>

#include "core/color_metrics.h"

namespace pixmill {

namespace {

using TLumaTable = std::array<int32_t, 16>;

TLumaTable LumaTable(const TPalette16& palette) {
  TLumaTable luma{};
  for (int i = 0; i < 16; ++i) luma[i] = IntLuma(palette[i]);
  return luma;
}

// ln(1e-9): the score of a ratio too small to count.
constexpr double kLnFloor = -20.72326583694641;

// ln((count + 1) / (total + k)), the ratio formed in single precision.
double LnRatio(uint32_t count, uint32_t total, uint32_t k) {
  // Adding 1 to the count and k, the number of possible outcomes, to the total keeps unseen
  // outcomes finite: 0 of 0 with k = 9 gives ln(1/9), about -2.2. The 64-bit sums keep a count of
  // 2^32 - 1 from wrapping to 0.
  const float num = static_cast<float>(uint64_t{count} + 1);
  const float den = static_cast<float>(uint64_t{total} + k);
  const float r = num / den;
  if (static_cast<double>(r) <= 1e-9) return kLnFloor;
  return std::log(static_cast<double>(r));
}

// Counters of the learner wrap like the library's tables instead of overflowing.
void Bump(int32_t& counter) {
  counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + 1u);
}

// Space and full block (0xDB) are left out: each shows only one of its two colours, so there is no
// visible contrast to classify.
bool IsPolarityGlyph(uint8_t ch) {
  return (ch >= 0xB0 && ch <= 0xB2) || (ch >= 0xDC && ch <= 0xDF);
}

TKorvelPolarity PolarityOfLumas(int lf, int lb) {
  if (std::abs(lf - lb) > 15) return lf >= lb ? TKorvelPolarity::tpLightInk : TKorvelPolarity::tpDarkInk;
  return TKorvelPolarity::tpNeutral;
}

uint32_t SizeDigit(int n) {
  return n <= 3 ? 0 : (n <= 5 ? 1 : 2);
}

// What the key of a window is made of: colour counts, luma sums of its halves and the number of
// unequal neighbour pairs.
struct TWindowStats {
  std::array<int64_t, 16> Hist{};
  int64_t Top = 0, Bottom = 0, Left = 0, Right = 0, Trans = 0;
};

// Packs the features as digits of a mixed-radix number: transitions 0..2, four flags worth 3, 6,
// 12 and 24, colours 0..2 worth 48, and the size worth 144, so the result stays below 432. A 3x3
// window of one colour has only the flat flag set and gives 24; the same at 5x5 gives 168.
uint32_t KeyFromStats(int n, const TWindowStats& st, const TLumaTable& luma) {
  const int64_t cells = int64_t{n} * n;
  // For odd n the middle row and column belong to the bottom and right: at n = 5 the top has 10
  // cells and the bottom 15. At n = 1 the top and left are empty, hence the zero check in mean.
  const int64_t halfCells = int64_t{n / 2} * n;
  const auto mean = [](int64_t sum, int64_t count) { return count > 0 ? sum / count : 0; };
  const uint32_t topBottom = std::abs(mean(st.Top, halfCells) - mean(st.Bottom, cells - halfCells)) >= 20 ? 1 : 0;
  const uint32_t leftRight = std::abs(mean(st.Left, halfCells) - mean(st.Right, cells - halfCells)) >= 20 ? 1 : 0;

  int distinct = 0;
  int64_t largest = 0, second = 0, sum = 0, sumSq = 0;
  for (size_t i = 0; i < 16; ++i) {
    const int64_t count = st.Hist[i];
    sum += count * luma[i];
    sumSq += count * luma[i] * luma[i];
    if (count > 0) ++distinct;
    if (count > largest) {
      second = largest;
      largest = count;
    } else if (count > second) {
      second = count;
    }
  }
  const uint32_t colours = distinct <= 1 ? 0 : (distinct == 2 ? 1 : 2);

  // Horizontal plus vertical neighbour pairs, 12 at n = 3. There, up to 2 unequal pairs (16%) give
  // digit 0, 3 to 5 give 1, and 6 or more give 2.
  const int64_t pairs = 2 * int64_t{n} * (n - 1);
  const int64_t pct = pairs > 0 ? st.Trans * 100 / pairs : 0;
  const uint32_t transitions = pct <= 17 ? 0 : (pct <= 44 ? 1 : 2);

  const double meanL = static_cast<double>(sum) / static_cast<double>(cells);
  const double variance = static_cast<double>(sumSq) / static_cast<double>(cells) - meanL * meanL;
  const uint32_t flat = (colours == 0 && variance < 80.0 && transitions == 0) ? 1 : 0;
  const uint32_t twoTone = (colours >= 1 && second > 0 && second * 100 / cells >= 18 && flat == 0) ? 1 : 0;

  return SizeDigit(n) * 144 + colours * 48 + flat * 24 + twoTone * 12 + topBottom * 6 + leftRight * 3 + transitions;
}

// The key of an n x n window of indices 0..15 whose rows start `stride` bytes apart.
uint32_t KeyOf(int n, const uint8_t* c, size_t stride, const TLumaTable& luma) {
  // Values of 16 or more would index past luma and Hist, so the caller masks them first.
  TWindowStats st;
  const int half = n / 2;
  for (int y = 0; y < n; ++y) {
    const uint8_t* row = c + static_cast<size_t>(y) * stride;
    for (int x = 0; x < n; ++x) {
      const int64_t l = luma[row[x]];
      ++st.Hist[row[x]];
      (y < half ? st.Top : st.Bottom) += l;
      (x < half ? st.Left : st.Right) += l;
      if (x + 1 < n && row[x] != row[x + 1]) ++st.Trans;
      if (y + 1 < n && row[x] != row[x + stride]) ++st.Trans;
    }
  }
  return KeyFromStats(n, st, luma);
}

// One count per colour in 8-bit lanes of two words (colours 0-7 and 8-15), so that counting a
// window is a chain of additions instead of read-modify-writes of a table. Windows of up to
// 15 x 15 cells fit the lanes.
struct THistLanes {
  // Every colour has an entry in both tables, zero in the one it does not belong to, so both words
  // are added to without a branch. Colour 10 adds 1 << 16 to hi and 0 to lo.
  std::array<uint64_t, 16> Lo{}, Hi{};
  constexpr THistLanes() {
    for (int c = 0; c < 8; ++c) {
      Lo[static_cast<size_t>(c)] = uint64_t{1} << (8 * c);
      Hi[static_cast<size_t>(c + 8)] = uint64_t{1} << (8 * c);
    }
  }
};
constexpr THistLanes kHistLanes;

// KeyOf for the learners' window sizes, unrolled by the compiler.
template <int N>
uint32_t KeyOfFixed(const uint8_t* c, size_t stride, const TLumaTable& luma) {
  // A window of a single colour puts N * N into one lane; 256 would carry into the next colour's
  // count.
  static_assert(N * N < 256);
  constexpr int kHalf = N / 2;
  uint64_t lo = 0, hi = 0;
  int32_t top = 0, bottom = 0, left = 0, right = 0, trans = 0;
  for (int y = 0; y < N; ++y) {
    const uint8_t* row = c + static_cast<size_t>(y) * stride;
    int32_t rowLeft = 0, rowRight = 0;
    for (int x = 0; x < N; ++x) {
      lo += kHistLanes.Lo[row[x]];
      hi += kHistLanes.Hi[row[x]];
      (x < kHalf ? rowLeft : rowRight) += luma[row[x]];
    }
    left += rowLeft;
    right += rowRight;
    (y < kHalf ? top : bottom) += rowLeft + rowRight;
    for (int x = 0; x + 1 < N; ++x) trans += row[x] != row[x + 1] ? 1 : 0;
    if (y + 1 < N) {
      for (int x = 0; x < N; ++x) trans += row[x] != row[x + stride] ? 1 : 0;
    }
  }
  TWindowStats st;
  for (size_t i = 0; i < 8; ++i) {
    st.Hist[i] = static_cast<int64_t>((lo >> (8 * i)) & 255);
    st.Hist[i + 8] = static_cast<int64_t>((hi >> (8 * i)) & 255);
  }
  st.Top = top, st.Bottom = bottom, st.Left = left, st.Right = right, st.Trans = trans;
  return KeyFromStats(N, st, luma);
}

// FNV-1a over `rows` rows of `cols` bytes whose rows start `stride` bytes apart.
uint64_t HashOf(const uint8_t* c, size_t rows, size_t cols, size_t stride) {
  // The window size is not hashed; the deduplication pairs the hash with a key, which tells the
  // learner's sizes apart. Bytes between the rows are skipped, so the result equals
  // KorvelPatchHash of the same cells packed tightly.
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t y = 0; y < rows; ++y) {
    const uint8_t* row = c + y * stride;
    for (size_t x = 0; x < cols; ++x) {
      h ^= row[x];
      h *= 0x100000001b3ull;
    }
  }
  return h;
}

uint8_t CellColorOf(TCell cell, const TLumaTable& luma) {
  const int fg = cell.Attr & 15;
  const int bg = cell.Attr >> 4;
  if (cell.Ch == 0xDB || cell.Ch == 0xDC || cell.Ch == 0xDF) return static_cast<uint8_t>(fg);
  return static_cast<uint8_t>(luma[fg] > luma[bg] ? fg : bg);
}

}  // namespace

// ---------------------------------------------------------------------------
// Glyphs, colours, keys

int KorvelGlyphSlot(uint8_t ch) {
  switch (ch) {
    case 0x20:
      return 0;
    case 0xB2:
      return 2;
    case 0xB1:
      return 3;
    case 0xB0:
      return 4;
    case 0xDF:
      return 5;
    case 0xDC:
      return 6;
    case 0xDD:
      return 7;
    case 0xDE:
      return 8;
    default:
      return 1;
  }
}

bool KorvelIsShadeGlyph(uint8_t ch) {
  return ch == 0x20 || (ch >= 0xB0 && ch <= 0xB2) || (ch >= 0xDB && ch <= 0xDF);
}

uint8_t KorvelCellColor(TCell cell, const TPalette16& palette) {
  return CellColorOf(cell, LumaTable(palette));
}

TKorvelPolarity KorvelPolarityOf(int fg, int bg, const TPalette16& palette) {
  return PolarityOfLumas(IntLuma(palette[fg & 15]), IntLuma(palette[bg & 15]));
}

std::vector<uint8_t> KorvelPatchColors(const TCellArray& cells, int32_t width, int32_t height, int32_t x, int32_t y,
                                       int n, const TPalette16& palette) {
  if (n < 1 || width < 1 || height < 1 || cells.size() < static_cast<size_t>(width) * static_cast<size_t>(height)) {
    return {};
  }
  const TLumaTable luma = LumaTable(palette);
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(n) * static_cast<size_t>(n));
  // Offsets run -1..1 for n = 3 and -5..4 for n = 10, so an even window reaches one cell further
  // up and left. The learner's padding follows the same layout.
  const int32_t start = -(n / 2);
  for (int dy = 0; dy < n; ++dy) {
    const int64_t sy = std::clamp<int64_t>(int64_t{y} + start + dy, 0, height - 1);
    for (int dx = 0; dx < n; ++dx) {
      const int64_t sx = std::clamp<int64_t>(int64_t{x} + start + dx, 0, width - 1);
      out.push_back(CellColorOf(cells[static_cast<size_t>(sy * width + sx)], luma));
    }
  }
  return out;
}

uint32_t KorvelKey(int n, std::span<const uint8_t> colors, const TPalette16& palette) {
  // 0 is not the key of any real window, because a window of one colour sets the flat flag and any
  // other has a colour digit above 0. It is still a valid table index.
  if (n < 1 || colors.size() != static_cast<size_t>(n) * static_cast<size_t>(n)) return 0;
  const size_t stride = static_cast<size_t>(n);
  if (std::all_of(colors.begin(), colors.end(), [](uint8_t c) { return c < 16; })) {
    return KeyOf(n, colors.data(), stride, LumaTable(palette));
  }
  std::vector<uint8_t> masked(colors.begin(), colors.end());
  for (uint8_t& c : masked) c &= 15;
  return KeyOf(n, masked.data(), stride, LumaTable(palette));
}

uint32_t KorvelKey(int n, const std::vector<uint8_t>& colors, const TPalette16& palette) {
  // The explicit span selects the other overload; passing the vector itself would call this
  // function again without end.
  return KorvelKey(n, std::span<const uint8_t>(colors), palette);
}

uint64_t KorvelPatchHash(std::span<const uint8_t> colors) {
  return HashOf(colors.data(), 1, colors.size(), colors.size());
}

// ---------------------------------------------------------------------------
// Deduplication

void TKorvelDedupe::Clear() {
  std::fill(slots_.begin(), slots_.end(), TSlot{});
  used_ = 0;
}

void TKorvelDedupe::Release() {
  slots_ = std::vector<TSlot>();
  used_ = 0;
}

size_t TKorvelDedupe::SlotOf(uint32_t key, uint64_t hash) const {
  // Only the low bits pick the slot, so the shifts and multiplications bring the high bits down
  // into them. The mask works only on a non-empty table whose size is a power of two.
  uint64_t mix = hash ^ ((uint64_t{key} + 1) * 0x9E3779B97F4A7C15ull);
  mix ^= mix >> 31;
  mix *= 0xff51afd7ed558ccdull;
  mix ^= mix >> 33;
  return static_cast<size_t>(mix) & (slots_.size() - 1);
}

void TKorvelDedupe::Reserve(size_t more) {
  // Doubling from 1024 or the current size keeps the size a power of two, and the table at most
  // half full: 6000 new patches in an empty table need 12000 slots and get 16384.
  size_t size = std::max<size_t>(slots_.size(), 1024);
  while (size < (used_ + more) * 2) size *= 2;
  if (size != slots_.size()) Grow(size);
}

void TKorvelDedupe::Grow(size_t size) {
  std::vector<TSlot> old = std::move(slots_);
  slots_.assign(size, TSlot{});
  const size_t mask = slots_.size() - 1;
  // A slot's position depends on the table size, so each used one is placed anew. The pairs are
  // already distinct, so finding a free slot is enough.
  for (const TSlot& slot : old) {
    if (slot.Count == 0) continue;
    size_t i = SlotOf(slot.Key, slot.Hash);
    while (slots_[i].Count != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

bool TKorvelDedupe::Allow(uint32_t key, uint64_t hash, int32_t cap) {
  // At least half the slots stay free, so the probe below meets either its pair or a free slot and
  // ends. This also creates the first table when there is none.
  if ((used_ + 1) * 2 > slots_.size()) Grow(std::max<size_t>(slots_.size() * 2, 1024));
  const size_t mask = slots_.size() - 1;
  for (size_t i = SlotOf(key, hash);; i = (i + 1) & mask) {
    TSlot& slot = slots_[i];
    if (slot.Count == 0) {
      slot = {hash, key, 1};
      ++used_;
      return true;
    }
    if (slot.Hash != hash || slot.Key != key) continue;
    // The first sample above is accepted whatever the cap, so caps of 0 and 1 act alike. With a
    // cap of 4 the fifth sample is refused.
    if (cap > 0 && slot.Count < static_cast<uint32_t>(cap)) {
      ++slot.Count;
      return true;
    }
    return false;
  }
}

// ---------------------------------------------------------------------------
// The library

TKorvelLibrary::TKorvelLibrary() {
  Reset();
}

void TKorvelLibrary::Reset() {
  // AddSample and GlyphScore check the key against kKorvelKeys, not against these sizes, so code
  // that replaces a table must keep that many rows.
  GlyphCounts.assign(kKorvelKeys, {});
  GlyphTotals.assign(kKorvelKeys, 0);
  PolarityCounts.assign(kKorvelKeys, {});
  PolarityTotals.assign(kKorvelKeys, 0);
  KeepBgCounts.assign(kKorvelKeys, {});
  KeepBgTotals.assign(kKorvelKeys, 0);
  PairCounts.assign(kKorvelKeys, {});
  PairTotals.assign(kKorvelKeys, 0);
  HasAny = false;
  dedupe_.Release();
}

void TKorvelLibrary::ClearDedupe() {
  dedupe_.Clear();
}

std::array<uint32_t, 3> TKorvelLibrary::SizeTotals() const {
  std::array<uint32_t, 3> sums{};
  for (size_t key = 0; key < GlyphTotals.size() && key < static_cast<size_t>(kKorvelKeys); ++key) {
    sums[key / kKorvelKeysPerSize] += GlyphTotals[key];
  }
  return sums;
}

bool TKorvelLibrary::DedupeAllow(uint32_t key, uint64_t hash, int32_t cap) {
  if (key >= static_cast<uint32_t>(kKorvelKeys)) return false;
  return dedupe_.Allow(key, hash, cap);
}

void TKorvelLibrary::AddSample(uint32_t key, uint8_t ch, int fg, int bg, bool kept, int32_t weight) {
  if (key >= static_cast<uint32_t>(kKorvelKeys)) return;
  const uint32_t w = static_cast<uint32_t>(std::clamp(weight, 1, 1000));
  GlyphCounts[key][KorvelGlyphSlot(ch)] += w;
  GlyphTotals[key] += w;
  if (IsPolarityGlyph(ch)) {
    // The fixed VGA palette matches the one Learn builds keys from, so the counts do not depend on
    // the palette in use.
    const auto pol = KorvelPolarityOf(fg, bg, BuiltinPalette(TPaletteKind::pkVGA));
    PolarityCounts[key][static_cast<size_t>(pol)] += w;
    PolarityTotals[key] += w;
  }
  KeepBgCounts[key][kept ? 1 : 0] += w;
  KeepBgTotals[key] += w;
  HasAny = true;
}

// The counters pointer may be null only when every cell is learnt, since the code using it is
// compiled for kShadeOnly alone.
template <bool kShadeOnly>
void TKorvelLibrary::Learn(const TCellArray& cells, int32_t width, int32_t height, int32_t dedupeCap, int32_t weight,
                           TKorvelShadeCounters* counters) {
  if (width < 1 || height < 1) return;
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (cells.size() < count) return;
  const TLumaTable luma = LumaTable(BuiltinPalette(TPaletteKind::pkVGA));
  // The cell colours with the grid's edge repeated kPadBefore cells before and kPadAfter after
  // it, so that every window is a plain rectangle of this grid.
  constexpr int32_t kPadBefore = 5, kPadAfter = 4;
  const size_t stride = static_cast<size_t>(width) + kPadBefore + kPadAfter;
  std::vector<uint8_t> padded(stride * (static_cast<size_t>(height) + kPadBefore + kPadAfter));
  for (int32_t py = 0; py < height + kPadBefore + kPadAfter; ++py) {
    const size_t sy = static_cast<size_t>(std::clamp(py - kPadBefore, 0, height - 1));
    uint8_t* out = padded.data() + static_cast<size_t>(py) * stride;
    for (int32_t px = 0; px < width + kPadBefore + kPadAfter; ++px) {
      const size_t sx = static_cast<size_t>(std::clamp(px - kPadBefore, 0, width - 1));
      out[px] = CellColorOf(cells[sy * static_cast<size_t>(width) + sx], luma);
    }
  }

  size_t learnt = count;
  if (kShadeOnly)
    learnt = static_cast<size_t>(std::count_if(cells.begin(), cells.begin() + static_cast<ptrdiff_t>(count),
                                               [](TCell c) { return KorvelIsShadeGlyph(c.Ch); }));
  // Each learnt cell can add at most one patch per window size, so the table does not grow inside
  // the loop.
  dedupe_.Reserve(3 * learnt);

  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const size_t i = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
      const TCell cell = cells[i];
      if (kShadeOnly && !KorvelIsShadeGlyph(cell.Ch)) continue;
      const int bg = cell.Attr >> 4;
      // The background counts as kept when the left or upper neighbour has the same one; the top
      // left cell has neither and is not kept. Prior must use the same rule for the counts to fit.
      const bool kept = (x > 0 && (cells[i - 1].Attr >> 4) == bg) || (y > 0 && (cells[i - width].Attr >> 4) == bg);
      for (int s = 0; s < 3; ++s) {
        const int n = s == 0 ? 3 : (s == 1 ? 5 : 10);
        // Padding and window offset in one: 4, 3 and 0 for the sizes 3, 5 and 10. The 10x10 window
        // of the last cell in a row ends at column width + 8, the last padded one.
        const int32_t start = kPadBefore - n / 2;
        const uint8_t* window =
            padded.data() + static_cast<size_t>(y + start) * stride + static_cast<size_t>(x + start);
        const uint32_t key = s == 0   ? KeyOfFixed<3>(window, stride, luma)
                             : s == 1 ? KeyOfFixed<5>(window, stride, luma)
                                      : KeyOfFixed<10>(window, stride, luma);
        // This call also records the sample, so it must run once per window. The hash covers
        // colours and not the glyph, so different glyphs in the same surroundings share one cap.
        // Each size is decided by itself.
        const bool allowed =
            DedupeAllow(key, HashOf(window, static_cast<size_t>(n), static_cast<size_t>(n), stride), dedupeCap);
        if (allowed) AddSample(key, cell.Ch, cell.Attr & 15, bg, kept, weight);
        if constexpr (kShadeOnly) {
          Bump(s == 0 ? counters->Tried3 : (s == 1 ? counters->Tried5 : counters->Tried10));
          if (allowed) {
            Bump(s == 0 ? counters->Added3 : (s == 1 ? counters->Added5 : counters->Added10));
          } else {
            Bump(s == 0 ? counters->Blocked3 : (s == 1 ? counters->Blocked5 : counters->Blocked10));
          }
        }
      }
    }
  }
}

void TKorvelLibrary::LearnShadePatches(const TCellArray& cells, int32_t width, int32_t height, int32_t dedupeCap,
                                       int32_t weight, TKorvelShadeCounters& counters) {
  Learn<true>(cells, width, height, dedupeCap, weight, &counters);
}

void TKorvelLibrary::LearnPatches(const TCellArray& cells, int32_t width, int32_t height, int32_t dedupeCap,
                                  int32_t weight) {
  Learn<false>(cells, width, height, dedupeCap, weight, nullptr);
}

// ---------------------------------------------------------------------------
// Scores

double TKorvelLibrary::GlyphScore(uint32_t key, uint8_t ch, int fg, int bg, bool kept,
                                  const TPalette16& palette) const {
  // A key outside the tables scores like a key that has seen nothing.
  const bool known = key < static_cast<uint32_t>(kKorvelKeys);
  const auto at = [known](uint32_t value) { return known ? value : 0u; };
  // The table rows are indexed before the value is discarded, so an unknown key still needs a
  // valid index.
  if (!known) key = 0;
  double g = LnRatio(at(GlyphCounts[key][KorvelGlyphSlot(ch)]), at(GlyphTotals[key]), 9);
  if (IsPolarityGlyph(ch)) {
    const auto pol = static_cast<size_t>(KorvelPolarityOf(fg, bg, palette));
    g += 0.6 * LnRatio(at(PolarityCounts[key][pol]), at(PolarityTotals[key]), 3);
  }
  g += 0.5 * LnRatio(at(KeepBgCounts[key][kept ? 1 : 0]), at(KeepBgTotals[key]), 2);
  if (known && KorvelIsShadeGlyph(ch) && PairTotals[key] > 0) {
    g += 0.35 * LnRatio(PairCounts[key][(fg & 15) * 16 + (bg & 15)], PairTotals[key], 256);
  }
  return g;
}

double TKorvelLibrary::Prior(uint32_t key3, uint32_t key5, uint32_t key10, uint8_t ch, int fg, int bg, uint8_t leftAttr,
                             uint8_t upAttr, bool hasLeft, bool hasUp, const TPalette16& palette) const {
  // Without this, empty tables would still give a score: a space would get 3 * (ln(1/9) + 0.5 *
  // ln(1/2)), about -7.6.
  if (!HasAny) return 0.0;
  const bool kept = (hasLeft && (leftAttr >> 4) == bg) || (hasUp && (upAttr >> 4) == bg);
  // The 5x5 window weighs most and the 10x10 least. The background is compared unmasked above, so
  // bg must be 0..15.
  double result = GlyphScore(key3, ch, fg, bg, kept, palette) + 1.3 * GlyphScore(key5, ch, fg, bg, kept, palette) +
                  0.7 * GlyphScore(key10, ch, fg, bg, kept, palette);
  if (ch >= 0xB0 && ch <= 0xB2) result += 0.12;
  return result;
}

}  // namespace pixmill
