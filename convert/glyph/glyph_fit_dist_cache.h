// Palette distance caches of the fast glyph fitter (not a public interface).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "convert/glyph/glyph_fit_numbers.h"
#include "convert/glyph/glyph_simd.h"
#include "core/lab2000_nearest.h"
#include "learn/engine.h"

namespace pixmill::glyphfit {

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
// is still filling is simply computed again. The rows themselves lie one after the other in
// the order they were claimed (a slot holds the row's number), so that only as many pages are
// touched as rows are kept.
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
  uint32_t capacity_;                               // rows: half the slots
  std::unique_ptr<std::atomic<uint64_t>[]> keys_;  // epoch << 32 | ready bit | (colour + 1)
  std::unique_ptr<uint32_t[]> rowOf_;               // slot -> row, written before the ready bit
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
      const TCompactRow& r = rows_[rowOf_[h]];
      for (size_t i = 0; i < 16; ++i) out.D[i] = r.D[i];
      out.Nearest = r.Nearest;
      return;
    }
    if (k == key) break;               // being filled elsewhere
    if ((k >> 32) == epoch) continue;  // another colour of this epoch
    // Empty for this epoch: claim it unless the table is full enough.
    uint64_t ce = countEpoch_.load(std::memory_order_relaxed);
    if (ce != epoch && countEpoch_.compare_exchange_strong(ce, epoch)) count_.store(0);
    if (count_.load(std::memory_order_relaxed) >= capacity_) break;
    if (keys_[h].compare_exchange_strong(k, key, std::memory_order_acq_rel)) {
      const uint32_t n = count_.fetch_add(1, std::memory_order_relaxed);
      fill(c, out);
      bool fits = n < capacity_;  // threads that claimed at the same time may overrun
      for (size_t i = 0; i < 16; ++i) fits = fits && out.D[i] >= 0 && out.D[i] <= 0xFFFFFFFFll;
      if (fits) {
        rowOf_[h] = n;
        TCompactRow& r = rows_[n];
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

// Nearest palette indices of a run shared by all threads (floating-point metrics): one byte per
// 24-bit colour, so that a look-up is a single load. A byte holds the palette generation it was
// written under (1-15, 0 for never) above the index. The bits of the three channels are
// interleaved in the byte's position, so that colours close to each other share cache lines and
// pages (a line holds a 4 x 4 x 4 cube). The table is reserved zeroed and its pages come in as
// colours are met. The threads only ever write the same value for a colour, so relaxed byte
// accesses suffice.
class TSharedNearest {
 public:
  TSharedNearest();
  // Forgets every index (the palette changed); call while no thread looks up.
  void Reset();
  // The index of c, or -1.
  int Find(TPacked c) const {
    const uint32_t b = std::atomic_ref<uint8_t>(bytes_.get()[Slot(c)]).load(std::memory_order_relaxed);
    return (b >> 4) == generation_ ? static_cast<int>(b & 15u) : -1;
  }
  void Put(TPacked c, int index) {
    std::atomic_ref<uint8_t>(bytes_.get()[Slot(c)])
        .store(static_cast<uint8_t>((generation_ << 4) | static_cast<uint32_t>(index)), std::memory_order_relaxed);
  }

 private:
  struct TFree {
    void operator()(uint8_t* p) const;
  };
  size_t Slot(TPacked c) const {
    return spread_[c & 255u] | (spread_[(c >> 8) & 255u] << 1) | (spread_[(c >> 16) & 255u] << 2);
  }
  std::array<uint32_t, 256> spread_{};  // bit k of v moved to bit 3k
  uint32_t generation_ = 0;
  std::unique_ptr<uint8_t[], TFree> bytes_;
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
  // Nearest of n colours through the vector unit (Simd().Usable), with a small cache of its own
  // in front (the mean colours of a cell's candidates repeat a great deal).
  void NearestMany(const TPacked* colours, size_t n, uint8_t* out);
  // The value Row(c).D[i] holds, computed alone (integer metrics only: IntegerMetric()).
  bool IntegerMetric() const { return !floatMetric_; }
  // The palette for the batched searches (Usable when they stand in for this metric).
  const TSimdPalette& Simd() const { return simd_; }
  int64_t Distance(TPacked c, int i) const;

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
  TSimdPalette simd_;
  uint64_t epoch_ = ~uint64_t{0};
  std::vector<uint32_t> frontKeys_;  // colour + 1, 0 = empty
  std::unique_ptr<TDistRow[]> front_;
  std::vector<uint32_t> nearKeys_;  // colour + 1, 0 = empty
  std::vector<uint8_t> nearIdx_;
  static constexpr uint32_t kManyBits = 12;
  std::vector<uint32_t> manyKeys_;  // colour + 1, 0 = empty
  std::vector<uint8_t> manyIdx_;
  static constexpr uint32_t kRecentBits = 12;
  std::vector<uint32_t> recent_;  // (colour + 1) << 4 | nearest index, 0 = empty (with a shared table)
  std::vector<TPacked> missCols_;
  std::vector<uint32_t> missAt_;
  std::vector<uint8_t> missNear_;
  bool pruneLab2000_ = false;  // nearest search with lightness bounds (CIEDE2000, no hint bias)
  TLab2000Palette lab2000_;    // its palette side
  TSharedRows* shared_ = nullptr;
  TSharedNearest* sharedNearest_ = nullptr;
};

}  // namespace pixmill::glyphfit
