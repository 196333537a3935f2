// The Korvelshade library: how artists use the nine shading and block glyphs, counted per
// structural key of the cell's surroundings at three scales. The KorvelShade render mode turns
// the counts into a prior for its colour choices. Saved as a ".korvel.json" style file.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/types.h"
#include "fileio/atomic_file.h"

namespace pixmill {

using TPalette16 = std::array<TPacked, 16>;

inline constexpr int kKorvelKeys = 432;
// Keys of one window size: 0-143 are 3x3 windows, 144-287 5x5, 288-431 10x10.
inline constexpr int kKorvelKeysPerSize = 144;
// Glyph slots: space, full block, dark / medium / light shade, upper / lower / left / right half.
inline constexpr int kKorvelGlyphSlots = 9;

enum class TKorvelPolarity : int32_t {
  tpDarkInk = 0,   // foreground darker than background
  tpLightInk = 1,  // foreground lighter
  tpNeutral = 2,   // luma difference 15 or less
};

// Glyph counters of the shade-only learner (and of the shade reader).
struct TKorvelShadeCounters {
  int32_t Tried3 = 0, Tried5 = 0, Tried10 = 0;
  int32_t Added3 = 0, Added5 = 0, Added10 = 0;
  int32_t Blocked3 = 0, Blocked5 = 0, Blocked10 = 0;
};

// How often each distinct patch (by hash) has counted, per key: one open-addressing table over
// (key, hash) pairs, so that recording a patch allocates nothing but the table's occasional growth.
class TKorvelDedupe {
 public:
  // Forgets every patch; keeps the table's memory for the next pass.
  void Clear();
  // Forgets every patch and releases the table.
  void Release();
  // Makes room for `more` new patches without growing on the way.
  void Reserve(size_t more);
  // Records one more sample of (key, hash) when it has counted fewer than max(cap, 1) times.
  bool Allow(uint32_t key, uint64_t hash, int32_t cap);
  size_t Size() const { return used_; }

 private:
  struct TSlot {
    uint64_t Hash = 0;
    uint32_t Key = 0;
    uint32_t Count = 0;  // 0: the slot is free
  };
  void Grow(size_t size);
  size_t SlotOf(uint32_t key, uint64_t hash) const;

  std::vector<TSlot> slots_;  // size a power of two (or 0)
  size_t used_ = 0;
};

class TKorvelLibrary {
 public:
  TKorvelLibrary();
  // Zeroes every table, drops the deduplication state and clears HasAny.
  void Reset();
  // Drops the deduplication state only.
  void ClearDedupe();
  bool HasData() const { return HasAny; }
  // Sums of the glyph totals of the 3x3, 5x5 and 10x10 keys (in this order).
  std::array<uint32_t, 3> SizeTotals() const;

  // Whether one more sample of the patch with this hash may count for `key`: each distinct patch
  // counts at most max(cap, 1) times per key until the deduplication state is dropped.
  bool DedupeAllow(uint32_t key, uint64_t hash, int32_t cap);
  // Counts one learnt cell (weight clamped to 1..1000) and sets HasAny. Keys outside 0..431 are ignored.
  void AddSample(uint32_t key, uint8_t ch, int fg, int bg, bool kept, int32_t weight);

  // Learn from the first `height` rows of a `width`-column grid: the shade learner only from cells
  // holding one of the nine shade glyphs (with counters), the other from every cell.
  void LearnShadePatches(const TCellArray& cells, int32_t width, int32_t height, int32_t dedupeCap, int32_t weight,
                         TKorvelShadeCounters& counters);
  void LearnPatches(const TCellArray& cells, int32_t width, int32_t height, int32_t dedupeCap, int32_t weight);

  // Log-probability of a glyph with its colours under one key (smoothed ratios of the counts).
  double GlyphScore(uint32_t key, uint8_t ch, int fg, int bg, bool kept, const TPalette16& palette) const;
  // The prior over the three window sizes; exactly 0 while the library holds nothing.
  double Prior(uint32_t key3, uint32_t key5, uint32_t key10, uint8_t ch, int fg, int bg, uint8_t leftAttr,
               uint8_t upAttr, bool hasLeft, bool hasUp, const TPalette16& palette) const;

  // Tables (all zero after Reset), indexed by key. Counters wrap at 2^32.
  std::vector<std::array<uint32_t, 9>> GlyphCounts;  // [key][slot]
  std::vector<uint32_t> GlyphTotals;                 // [key]
  std::vector<std::array<uint32_t, 3>> PolarityCounts;
  std::vector<uint32_t> PolarityTotals;
  std::vector<std::array<uint32_t, 2>> KeepBgCounts;  // [key][0 = background not kept, 1 = kept]
  std::vector<uint32_t> KeepBgTotals;
  std::vector<std::array<uint32_t, 256>> PairCounts;  // [key][fg * 16 + bg]
  std::vector<uint32_t> PairTotals;
  bool HasAny = false;

 private:
  template <bool kShadeOnly>
  void Learn(const TCellArray& cells, int32_t width, int32_t height, int32_t dedupeCap, int32_t weight,
             TKorvelShadeCounters* counters);

  TKorvelDedupe dedupe_;
};

// Glyph slot of a character (characters outside the nine count as a full block).
int KorvelGlyphSlot(uint8_t ch);
// The nine codes 0x20, 0xB0-0xB2, 0xDB-0xDF.
bool KorvelIsShadeGlyph(uint8_t ch);

// The colour that stands for a cell: the foreground of a full, lower or upper half block, else the
// brighter of foreground and background (the foreground only when strictly brighter).
uint8_t KorvelCellColor(TCell cell, const TPalette16& palette);
TKorvelPolarity KorvelPolarityOf(int fg, int bg, const TPalette16& palette);

// The n x n cell colours around (x, y), rows outer, offsets -(n div 2) onwards, clamped into the grid.
std::vector<uint8_t> KorvelPatchColors(const TCellArray& cells, int32_t width, int32_t height, int32_t x, int32_t y,
                                       int n, const TPalette16& palette);

// Structural key (0..431) of an n x n window of palette indices (0 when the window is not n x n).
uint32_t KorvelKey(int n, std::span<const uint8_t> colors, const TPalette16& palette);
uint32_t KorvelKey(int n, const std::vector<uint8_t>& colors, const TPalette16& palette);

// 64-bit FNV-1a over the colour indices, one byte each.
uint64_t KorvelPatchHash(std::span<const uint8_t> colors);

// The ".korvel.json" style file. Save creates the folder if needed and raises PixmillError when the
// file cannot be written. Load returns false, leaving the library as it was, when the file does not
// exist or its root is not an object; it raises PixmillError when the file cannot be read or is not
// valid JSON. Tables of the wrong shape are skipped and stay zero.
bool SaveKorvelStyle(const TKorvelLibrary& lib, const std::string& path, TWriteCancel cancel = nullptr);
bool LoadKorvelStyle(TKorvelLibrary& lib, const std::string& path);
// The style file text (compact JSON) of a library.
std::string KorvelStyleText(const TKorvelLibrary& lib);

}  // namespace pixmill
