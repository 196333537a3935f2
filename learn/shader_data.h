// The data of the shader library: swatches learnt from art (which colour pairs go with which glyphs), the
// pair lists derived from them, and the names of the profiles that hold them.
//
// A swatch is what one 3x3 block of learnt art says: the block's dominant foreground/background
// pair and the set of character codes in it. From all swatches the library derives, per character
// code, the colour pairs seen with it, newest first.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/types.h"

namespace pixmill {

struct TColorPair {
  uint8_t Fg = 0;
  uint8_t Bg = 0;
  friend bool operator==(const TColorPair&, const TColorPair&) = default;
};
using TColorPairArray = std::vector<TColorPair>;

struct TShaderParams {
  double BlockStrength = 0.35;
  double EdgeKeep = 0.55;
  double VerticalSmear = 0.2;
  friend bool operator==(const TShaderParams&, const TShaderParams&) = default;
};

// A 256-bit set of character codes: bit n of byte n / 8 is code n, least significant bit first.
using TGlyphBits = std::array<uint8_t, 32>;

struct TSwatch {
  uint8_t Fg = 0;
  uint8_t Bg = 0;
  TGlyphBits Bits{};
  uint64_t Hash = 0;  // SwatchHash(Bits), cached for look-ups; never stored in a file
  int64_t Stamp = 0;  // recency: larger is newer
};
using TSwatchArray = std::vector<TSwatch>;

inline constexpr int32_t kDefaultMaxSwatches = 2500;

// The learnt content of one profile.
struct TShaderLibraryData {
  bool HasData = false;
  std::string SourceFile;  // the art file of the last import, or the JSON file last loaded
  int32_t RowsUsed = 0;    // rows learnt from the last import
  int32_t FileRows = 0;    // rows of that file
  int32_t MaxSwatches = kDefaultMaxSwatches;
  int64_t StampCounter = 0;  // the last stamp handed out
  TSwatchArray Swatches;
  std::array<TColorPairArray, 256> GlyphPairs;  // distinct pairs per character code, newest first
  TColorPairArray AllPairs;                     // distinct pairs of all swatches, newest first
  int32_t PairCount = 0;                        // AllPairs.size()
  int32_t GlyphPairCount = 0;                   // sum of the GlyphPairs sizes
};

struct TShaderProfile {
  std::string Name;  // lower-case and trimmed
  TShaderLibraryData Library;
  TShaderParams Params;
};

// Parameters of the built-in profiles; every other profile starts with the "realstyle" ones.
inline constexpr TShaderParams kRealstyleParams{0.35, 0.55, 0.2};
inline constexpr TShaderParams kToonParams{0.75, 0.9, 0.1};
inline constexpr TShaderParams kVelmoParams{0.45, 0.4, 0.55};
inline constexpr TShaderParams kAsciiParams{0.55, 0.8, 0.2};

// Space and the punctuation that ASCII artists shade with (used as a set).
extern const std::string_view kAsciiShadeChars;

// 64-bit FNV-1a of the 32 bytes.
uint64_t SwatchHash(const TGlyphBits& bits);
// Empties a library (capacity back to the default).
void ResetShaderLibraryData(TShaderLibraryData& lib);
// The library holds learnt pairs.
bool LibraryHasShaderData(const TShaderLibraryData& lib);
// Whether `ch` is learnt by the named profile (shading only: space, the ASCII shading punctuation
// and, except for the "ascii" profile, the shade and block glyphs).
bool IsLearnableGlyph(std::string_view profileName, uint8_t ch, bool shadingOnly);
// Adds a swatch, or refreshes the stamp of an equal one; a full library replaces its oldest swatch.
void AddSwatch(TShaderLibraryData& lib, uint8_t fg, uint8_t bg, const TGlyphBits& bits);
// Derives AllPairs and GlyphPairs (and the counts and HasData) from the swatches.
void RebuildShaderPairs(TShaderLibraryData& lib);
// Learns the 3x3 blocks of an 80-column grid of `rows` rows.
void LearnShaderFromCells(std::string_view profileName, TShaderLibraryData& lib, const TCellArray& cells, int32_t rows,
                          bool append, bool shadingOnly);

// A profile name as stored: lower-cased (ASCII) and trimmed of blanks and control characters.
std::string NormalizeShaderProfileName(std::string_view name);
// False for names that would reach outside the folder: a path separator, a NUL, "." or "..".
bool IsValidShaderProfileName(std::string_view name);

// Two profile names equal but for ASCII case.
bool SameShaderProfileName(std::string_view a, std::string_view b);

}  // namespace pixmill
