// Glyph shapes of the glyph-fitting modes: the eight glyph tables, the gradient sets that narrow
// a table to a density ramp, and the per-cell automatic gradient choice.
//
// Every table is constant data derived once from BiosFont8x16 and kept for the life of the
// program (function-local statics, built on first use; safe to build from any thread).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/types.h"

namespace pixmill {

// One character's shape. Pixel (x, y) of an 8x16 tile (x = 0..7 from the left, y = 0..15 from
// the top) is ink when bit (7 - x) of Bitmap[y] is set, else paper.
//
// Mask is the same shape as a 128-bit set indexed by tile pixel p = y * 8 + x: pixel p is ink
// when bit (p & 63) of Mask[p >> 6] is set. So Mask[0] holds rows 0..7, Mask[1] rows 8..15,
// and popcount(Mask[0]) + popcount(Mask[1]) == Coverage. Use it for ink/paper sums and for
// mismatch counts against another 128-bit mask (popcount of the xor).
struct TGlyphInfo {
  uint8_t Ch = 0;
  std::array<uint8_t, 16> Bitmap{};
  int32_t Coverage = 0;  // number of ink pixels, 0..128
  std::array<uint64_t, 2> Mask{};
};
using TGlyphInfoArray = std::vector<TGlyphInfo>;

// True when tile pixel p (= y * 8 + x) is ink.
inline bool GlyphInk(const TGlyphInfo& g, int p) {
  return ((g.Mask[static_cast<size_t>(p >> 6)] >> (p & 63)) & 1u) != 0;
}

// Allowed characters: true marks an allowed code.
using TAllowedCharMap = std::array<bool, 256>;

// Position of each character in a glyph table, or -1 when it is not in the table.
using TGlyphCharMap = std::array<int16_t, 256>;

struct TGradientSet {
  std::string Name;
  std::string Chars;  // CP437 bytes, dark to bright (the engine uses the set for membership only)
  std::string Description;
};

inline constexpr int kGradientSetCount = 8;
// Gradient set indices used by the automatic choice.
inline constexpr int kGradBlockShade = 2;
inline constexpr int kGradBasicAscii = 0;
inline constexpr int kGradSmooth = 7;

// The two character lists feeding the tables.
const std::string& AsciiRamp();     // " .,:;i1tfLCG08@#%$"
const std::string& LineArtChars();  // "/\\|_-()[]{}<>+*="

// Shape record of one character of BiosFont8x16.
TGlyphInfo MakeGlyphInfo(uint8_t ch);

// The glyph table of a kind, in insertion order (the order candidates are tried). Built on
// first use and then constant. Every table holds the space; none holds 0..31 or 127.
const TGlyphInfoArray& GlyphTable(TGlyphSetKind kind);

// Character -> table position map of a table (first position; tables hold each code once).
TGlyphCharMap BuildGlyphCharMap(const TGlyphInfoArray& table);

// The constant gradient set table, indexed 0..7.
const std::array<TGradientSet, kGradientSetCount>& GradientSets();

// Clears all 256 entries; for 0 <= index <= 7 marks the set's characters and the space.
void GradientCharMap(int index, TAllowedCharMap& map);

// The entries of `table` whose character is allowed, in the table's order (may be empty).
TGlyphInfoArray FilterGlyphs(const TGlyphInfoArray& table, const TAllowedCharMap& allowed);

// Chars of gradient set `index`, or "" outside 0..7.
std::string GradientSetChars(int index);

// The eight set names in index order (for the gradient set combo box).
std::vector<std::string> FillGradientSetNames();

// ---------------------------------------------------------------------------
// Candidate lists of a conversion

// Integer luma statistics of a tile of 128 packed colours, Y = (77 R + 150 G + 29 B) shr 8:
// contrast = maxY - minY; variance = (sum Y^2) div 128 - ((sum Y) div 128)^2, 0 when negative.
struct TTileLumaStats {
  int32_t Contrast = 0;
  int64_t Variance = 0;
};
TTileLumaStats TileLumaStats(const TPacked* tile128);

// Which automatic list a cell uses: kGradBlockShade, kGradBasicAscii or kGradSmooth.
int AutoGradientChoice(int64_t contrast, int64_t variance);

// Candidates tried in every cell of one glyphfit / autoshader run.
struct TGlyphCandidates {
  TGlyphInfoArray Table;       // L: the glyph table of the run
  TGlyphCharMap CharMap{};     // position of each character in Table, or -1
  TGlyphInfoArray Fixed;       // candidates when not automatic
  bool Auto = false;           // gmAuto: choose per cell from the three lists below
  TGlyphInfoArray BlockShade;  // L filtered by set 2 ("Block Shade"), L when that is empty
  TGlyphInfoArray BasicAscii;  // L filtered by set 0 ("Basic ASCII"), L when that is empty
  TGlyphInfoArray Smooth;      // L filtered by set 7 ("Smooth"), L when that is empty
};

// Candidate lists outside KorvelShade: gmOff -> L; gmFixed -> L filtered by `gradSet` clamped
// to 0..7 (L when that is empty); gmAuto -> the three automatic lists.
TGlyphCandidates BuildGlyphCandidates(TGlyphSetKind glyphSet, TGradientMode mode, int gradSet);

// KorvelShade candidates: the entries of L (the table of `korvelGlyphSet`) whose character is
// 32, 176, 177, 178 or 219..223, in L's order; all of L when it holds none of the shade and
// block characters (the space alone does not count, so gsAscii keeps its whole table). Gradients are
// never set up (Auto = false); should `mode` be gmAuto anyway, every cell falls back to the
// whole of L, so Fixed = L then.
TGlyphCandidates BuildKorvelCandidates(TGlyphSetKind korvelGlyphSet, TGradientMode mode);

// The list a cell uses. With Auto, chosen from the tile's contrast and variance.
const TGlyphInfoArray& CandidatesForCell(const TGlyphCandidates& c, int64_t contrast, int64_t variance);

}  // namespace pixmill
