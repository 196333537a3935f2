// The shader library's data: learning swatches from cells and deriving the pair lists.
#include "learn/shader_data.h"

#include <algorithm>
#include <numeric>
#include <set>
#include <unordered_map>
#include <utility>

namespace pixmill {

// Used only for membership tests, so neither the order nor a repeated character matters.
const std::string_view kAsciiShadeChars = " .,:;'\"`-_=+*/\\|^~#%@$&()[]{}<>!?\\";

namespace {

// Blocks are 3 x 3 cells laid edge to edge, without overlap. Rows left over at the bottom are not
// learnt: 25 rows give 8 rows of blocks, and the last row is ignored.
constexpr int kBlock = 3;
constexpr int kBlockCols = 26;  // x = 0, 3, ..., 75; columns 78 and 79 are never learnt

// Changes only A-Z, independent of the locale; bytes from 0x80 up pass unchanged.
char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// Order of the swatches from newest to oldest (stable on equal stamps).
std::vector<int32_t> NewestFirst(const TSwatchArray& swatches) {
  // Sorts indices rather than swatches, so the library keeps its own order.
  std::vector<int32_t> order(swatches.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    return swatches[static_cast<size_t>(a)].Stamp > swatches[static_cast<size_t>(b)].Stamp;
  });
  return order;
}

// 256 flags as four words: one per colour pair (fg * 16 + bg).
struct TPairSeen {
  std::array<uint64_t, 4> Words{};
  // True when the pair was not seen before (and marks it).
  bool Mark(int pair) {
    // The upper bits select the word and the lower six the bit: pair 113 (fg 7, bg 1) is bit 49 of
    // word 1.
    uint64_t& w = Words[static_cast<size_t>(pair >> 6)];
    const uint64_t bit = uint64_t{1} << (pair & 63);
    if ((w & bit) != 0) return false;
    w |= bit;
    return true;
  }
};

// AddSwatch over an index of the library, for learning many blocks in a row: equal swatches are
// found by a hash table and the oldest one by an ordered set, instead of by scans of the whole
// library. The results are those of AddSwatch.
class TSwatchIndex {
 public:
  // Takes in the swatches already present, trusting their stored Hash. While the index is in use,
  // swatches must change only through Add, or the two lookups no longer match the library.
  explicit TSwatchIndex(TShaderLibraryData& lib) : lib_(lib) {
    for (size_t i = 0; i < lib.Swatches.size(); ++i) Insert(static_cast<int32_t>(i));
  }

  void Add(uint8_t fg, uint8_t bg, const TGlyphBits& bits) {
    const uint64_t hash = SwatchHash(bits);
    int32_t found = -1;
    if (auto it = byKey_.find(Key(fg, bg, hash)); it != byKey_.end()) {
      for (int32_t i : it->second) {
        const TSwatch& s = lib_.Swatches[static_cast<size_t>(i)];
        // Different swatches can share a key, so every field is compared. The lowest matching
        // index is taken because AddSwatch stops at the first match, and a list need not be in
        // index order once a slot has been reused.
        if (s.Hash == hash && s.Fg == fg && s.Bg == bg && s.Bits == bits && (found < 0 || i < found)) found = i;
      }
    }
    ++lib_.StampCounter;
    if (found >= 0) {
      TSwatch& s = lib_.Swatches[static_cast<size_t>(found)];
      // The stamp is part of the set's sort key, so the old entry has to go before the stamp
      // changes; afterwards it could not be found.
      byAge_.erase({s.Stamp, found});
      s.Stamp = lib_.StampCounter;
      byAge_.insert({s.Stamp, found});
      return;
    }
    const TSwatch fresh{fg, bg, bits, hash, lib_.StampCounter};
    // The signed comparison makes a negative capacity behave like a full library instead of a huge
    // one.
    if (static_cast<int64_t>(lib_.Swatches.size()) < lib_.MaxSwatches) {
      lib_.Swatches.push_back(fresh);
      Insert(static_cast<int32_t>(lib_.Swatches.size() - 1));
      return;
    }
    if (lib_.Swatches.empty()) return;  // capacity 0 or less
    // The smallest stamp, then the smallest index, is the same victim that min_element picks in
    // AddSwatch.
    const int32_t oldest = byAge_.begin()->second;
    // Must come before the overwrite, because Erase works out the key and the stamp from the
    // swatch still in the slot.
    Erase(oldest);
    lib_.Swatches[static_cast<size_t>(oldest)] = fresh;
    Insert(oldest);
  }

 private:
  // Mixes the colours into the hash merely to spread the lists. Collisions cost extra comparisons,
  // not wrong matches.
  static uint64_t Key(uint8_t fg, uint8_t bg, uint64_t hash) { return hash ^ (uint64_t{fg} << 4 | bg); }

  void Insert(int32_t i) {
    const TSwatch& s = lib_.Swatches[static_cast<size_t>(i)];
    byKey_[Key(s.Fg, s.Bg, s.Hash)].push_back(i);
    byAge_.insert({s.Stamp, i});
  }
  void Erase(int32_t i) {
    const TSwatch& s = lib_.Swatches[static_cast<size_t>(i)];
    std::vector<int32_t>& list = byKey_[Key(s.Fg, s.Bg, s.Hash)];
    list.erase(std::find(list.begin(), list.end(), i));
    byAge_.erase({s.Stamp, i});
  }

  TShaderLibraryData& lib_;
  std::unordered_map<uint64_t, std::vector<int32_t>> byKey_;
  std::set<std::pair<int64_t, int32_t>> byAge_;  // (stamp, index): the oldest first, the first on a tie
};

// The most frequent of the first n pairs; on equal counts the lowest fg * 16 + bg (the first
// maximum of a scan with the foreground outer and the background inner).
int DominantPair(const std::array<uint8_t, 9>& pairs, int n) {
  // 256 lies above every possible key, so the first pair always replaces it. For 0x71, 0x07, 0x07,
  // 0x71 both count 2 and 0x07 wins. With n = 0 the result would stay 256, which is why the caller
  // skips blocks without counted cells.
  int best = 256;
  int bestCount = 0;
  for (int i = 0; i < n; ++i) {
    int count = 0;
    for (int j = 0; j < n; ++j) count += pairs[static_cast<size_t>(j)] == pairs[static_cast<size_t>(i)] ? 1 : 0;
    const int key = pairs[static_cast<size_t>(i)];
    if (count > bestCount || (count == bestCount && key < best)) {
      best = key;
      bestCount = count;
    }
  }
  return best;
}

}  // namespace

uint64_t SwatchHash(const TGlyphBits& bits) {
  uint64_t h = 14695981039346656037ull;
  // 64-bit FNV-1a; the multiplication wraps modulo 2^64 by design. The lookups use the hash as a
  // quick filter and still compare the bits.
  for (uint8_t b : bits) h = (h ^ b) * 1099511628211ull;
  return h;
}

void ResetShaderLibraryData(TShaderLibraryData& lib) {
  // Replaces every field, so MaxSwatches and StampCounter return to their defaults along with the
  // lists.
  lib = TShaderLibraryData{};
}

bool LibraryHasShaderData(const TShaderLibraryData& lib) {
  // The flag alone is not enough: LearnShaderFromCells sets it even when no block held a learnable
  // glyph.
  return lib.HasData && (lib.PairCount > 0 || lib.GlyphPairCount > 0);
}

bool IsLearnableGlyph(std::string_view profileName, uint8_t ch, bool shadingOnly) {
  // Without the shading restriction everything from 0x20 up is accepted and the profile name plays
  // no part.
  if (!shadingOnly) return ch >= 0x20;
  if (ch == 0x20) return true;
  // Printable ASCII is decided here by the list alone, so letters and digits are refused. The
  // block characters below are accepted unless the profile is called "ascii" in any letter case.
  if (ch >= 0x21 && ch <= 0x7E) return kAsciiShadeChars.find(static_cast<char>(ch)) != std::string_view::npos;
  const bool block = ch == 0xB0 || ch == 0xB1 || ch == 0xB2 || ch == 0xDB || ch == 0xDC || ch == 0xDF;
  return block && !EqualsIgnoringCase(profileName, "ascii");
}

void AddSwatch(TShaderLibraryData& lib, uint8_t fg, uint8_t bg, const TGlyphBits& bits) {
  const uint64_t hash = SwatchHash(bits);
  TSwatch* found = nullptr;
  for (TSwatch& s : lib.Swatches) {
    if (s.Hash == hash && s.Fg == fg && s.Bg == bg && s.Bits == bits) {
      found = &s;
      break;
    }
  }
  // Advanced before either branch, so a refreshed swatch and a new one both become the newest.
  ++lib.StampCounter;
  if (found != nullptr) {
    found->Stamp = lib.StampCounter;
    return;
  }
  const TSwatch fresh{fg, bg, bits, hash, lib.StampCounter};
  if (static_cast<int64_t>(lib.Swatches.size()) < lib.MaxSwatches) {
    lib.Swatches.push_back(fresh);
    return;
  }
  if (lib.Swatches.empty()) return;  // capacity 0 or less
  // On equal stamps this gives the first one. Replacing it in place keeps the size constant, and a
  // library already above its capacity is not shrunk.
  auto oldest = std::min_element(lib.Swatches.begin(), lib.Swatches.end(),
                                 [](const TSwatch& a, const TSwatch& b) { return a.Stamp < b.Stamp; });
  *oldest = fresh;
}

// Derives all pair lists and counts afresh from the swatches, so it has to run after they change.
// Visiting them newest first puts the most recently used colours at the front of each list, and
// later repeats of a pair are dropped.
void RebuildShaderPairs(TShaderLibraryData& lib) {
  lib.AllPairs.clear();
  for (TColorPairArray& list : lib.GlyphPairs) list.clear();
  TPairSeen allSeen;
  // One set of flags per character code, because the same pair may appear once in each glyph's
  // list.
  std::vector<TPairSeen> glyphSeen(256);
  for (int32_t idx : NewestFirst(lib.Swatches)) {
    const TSwatch& s = lib.Swatches[static_cast<size_t>(idx)];
    const TColorPair pair{s.Fg, s.Bg};
    const int key = (s.Fg & 15) * 16 + (s.Bg & 15);
    if (allSeen.Mark(key)) lib.AllPairs.push_back(pair);
    for (int byte = 0; byte < 32; ++byte) {
      unsigned v = s.Bits[static_cast<size_t>(byte)];
      while (v != 0) {
        // Takes the lowest set bit, and the next line clears it. In byte 22 the value 0b101 gives
        // codes 176 and then 178.
        const int code = byte * 8 + __builtin_ctz(v);
        v &= v - 1;
        if (glyphSeen[static_cast<size_t>(code)].Mark(key)) lib.GlyphPairs[static_cast<size_t>(code)].push_back(pair);
      }
    }
  }
  lib.PairCount = static_cast<int32_t>(lib.AllPairs.size());
  int32_t sum = 0;
  for (const TColorPairArray& list : lib.GlyphPairs) sum += static_cast<int32_t>(list.size());
  lib.GlyphPairCount = sum;
  lib.HasData = lib.PairCount > 0 || lib.GlyphPairCount > 0;
}

void LearnShaderFromCells(std::string_view profileName, TShaderLibraryData& lib, const TCellArray& cells, int32_t rows,
                          bool append, bool shadingOnly) {
  if (!append) ResetShaderLibraryData(lib);
  // Never read past the grid, whatever the caller says about its rows.
  rows = static_cast<int32_t>(std::min<int64_t>(rows, static_cast<int64_t>(cells.size() / kCellCols)));
  // When not appending, the library has already been emptied at this point; when appending, it
  // stays as it was.
  if (rows < kBlock) return;
  std::array<bool, 256> learnable{};
  // Worked out once per call, so the profile name is not compared again for every cell.
  for (int c = 0; c < 256; ++c) learnable[static_cast<size_t>(c)] = IsLearnableGlyph(profileName, c, shadingOnly);
  // Created after the reset above, since the constructor indexes the swatches that exist at that
  // moment.
  TSwatchIndex index(lib);
  for (int by = 0; by + kBlock <= rows; by += kBlock) {
    for (int bx = 0; bx < kBlockCols * kBlock; bx += kBlock) {
      std::array<uint8_t, kBlock * kBlock> pairs{};  // fg * 16 + bg of each counted cell
      int counted = 0;
      TGlyphBits bits{};
      for (int y = by; y < by + kBlock; ++y) {
        for (int x = bx; x < bx + kBlock; ++x) {
          const TCell& c = cells[static_cast<size_t>(y) * kCellCols + static_cast<size_t>(x)];
          // A skipped cell adds neither its colours nor its character, so it has no say in the
          // block's dominant pair.
          if (c.Ch < 0x20 || !learnable[c.Ch]) continue;
          // The attribute has the background in its high half and the key has it in the low half:
          // 0x17 becomes 0x71, fg 7 on bg 1.
          pairs[static_cast<size_t>(counted++)] = static_cast<uint8_t>((c.Attr & 15) * 16 + (c.Attr >> 4));
          // Sets the bit that RebuildShaderPairs decodes: 0xB2 (178) is bit 2 of byte 22. Repeated
          // characters in a block leave one bit.
          bits[static_cast<size_t>(c.Ch >> 3)] |= static_cast<uint8_t>(1u << (c.Ch & 7));
        }
      }
      if (counted == 0) continue;
      const int best = DominantPair(pairs, counted);
      index.Add(static_cast<uint8_t>(best >> 4), static_cast<uint8_t>(best & 15), bits);
    }
  }
  // Run once after all blocks, as it goes through every swatch. It also sets HasData from the
  // counts, so the assignment below must follow it to mark a processed grid that yielded no pairs.
  RebuildShaderPairs(lib);
  lib.HasData = true;
}

std::string NormalizeShaderProfileName(std::string_view name) {
  size_t b = 0;
  size_t e = name.size();
  while (b < e && static_cast<unsigned char>(name[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(name[e - 1]) <= 0x20) --e;
  // Bytes up to 0x20, control characters included, are trimmed at both ends but kept inside. "  My
  // Set" followed by a tab becomes "my set", and a blank name becomes empty.
  std::string out(name.substr(b, e - b));
  for (char& c : out) c = LowerAscii(c);
  return out;
}

bool IsValidShaderProfileName(std::string_view name) {
  if (name == "." || name == "..") return false;
  // The explicit length of 3 keeps the zero byte in the set; without it the view would end before
  // that byte.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool SameShaderProfileName(std::string_view a, std::string_view b) {
  // Compares without trimming, so names that differ in outer spaces count as different unless they
  // were normalised first.
  return EqualsIgnoringCase(a, b);
}

}  // namespace pixmill
