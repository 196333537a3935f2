// The shader library: named profiles of autoshader weights and swatches learnt from art (which
// colour pairs go with which glyphs). Profiles persist as JSON files in the library's folder.
//
// A swatch is what one 3x3 block of learnt art says: the block's dominant foreground/background
// pair and the set of character codes in it. From all swatches the library derives, per character
// code, the colour pairs seen with it, newest first.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/types.h"

namespace pixmill {

class TEngine;
struct TLearnArt;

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

// The profile file text: indented by 2, keys in their fixed order, no final newline.
std::string ShaderProfileJson(const TShaderProfile& profile);
// Loads profile text into `profile` (its library is reset first and remembers `path`). False when
// the root is not an object or has no "swatches" array. A text that is not JSON raises PixmillError
// naming `path`.
bool ReadShaderProfileJson(TShaderProfile& profile, std::string_view text, const std::string& path);

// A profile name as stored: lower-cased (ASCII) and trimmed of blanks and control characters.
std::string NormalizeShaderProfileName(std::string_view name);
// False for names that would reach outside the folder: a path separator, a NUL, "." or "..".
bool IsValidShaderProfileName(std::string_view name);

// The profiles and the current one. The library mirrors its folder: every operation first brings
// it up to date (new "*.json" files become profiles, profiles without data are loaded from their
// files), so even the const queries may read files. Without a folder (the default) no file is ever
// read or written.
class TShaderLibrary {
 public:
  TShaderLibrary();

  // The folder of the profile files ("" = none).
  void SetFolder(std::string folder) { folder_ = std::move(folder); }
  const std::string& Folder() const { return folder_; }
  // The file of the named profile ("" without a folder).
  std::string ProfileFile(const std::string& name) const;

  // Where the library reports a profile file it skips (by default nowhere).
  void SetWarningSink(std::function<void(const std::string&)> warn) { warn_ = std::move(warn); }

  // Creates the built-ins when missing, adds the folder's new profiles and loads the profiles that
  // have no data. A damaged profile file is skipped with one warning naming it (that profile stays
  // empty and is tried again later); the other profiles are unaffected.
  void EnsureShaderLibrary() const;

  // Makes the named profile current, creating it when new. Raises PixmillError "Invalid style
  // name." for a name that is not IsValidShaderProfileName (the current profile then stays), and
  // PixmillError naming the file when the chosen profile's file is damaged.
  void SelectShaderProfile(const std::string& name);
  std::string CurrentShaderProfileName() const;
  TShaderParams CurrentShaderParams() const;
  bool HasShaderData() const;
  TColorPairArray ShaderGlyphPairs(uint8_t ch) const;
  TColorPairArray ShaderAllPairs() const;
  std::string ShaderReportLine() const;
  std::vector<std::string> ProfileNames() const;
  // The current profile after bringing the library up to date (nullptr when there is none).
  const TShaderProfile* CurrentProfile() const;

  void SaveCurrentShaderProfile();
  void ReloadCurrentShaderProfile();
  // Empties the current profile's library (the engine-level ResetCurrentShaderProfile also resets
  // the Korvelshade library).
  void ResetCurrentShaderProfile();

  // Learns `rows` rows of an imported grid into the current profile, records the source and saves
  // the profile. False when there is no current profile.
  bool LearnIntoCurrent(const TCellArray& cells, int32_t rows, bool append, bool shadingOnly,
                        const std::string& sourceFile, int32_t fileRows, int32_t rowsUsed);

  // The profiles in list order and the index of the current one. Operations keep them in step
  // with the folder, hence mutable.
  mutable std::vector<TShaderProfile> ShaderProfiles;
  mutable int32_t CurrentIndex = 0;

 private:
  TShaderProfile* Current() const;
  void ScanFolder() const;
  bool LoadProfile(TShaderProfile& profile) const;
  void SaveProfile(const TShaderProfile& profile) const;

  std::string folder_;
  std::function<void(const std::string&)> warn_;
  mutable std::set<std::string> warned_;  // the damaged files already reported
};

// Import of ANSI / BIN art into the current profile; they also feed the patch book and (ANSI
// only) the Korvelshade library. False when the file cannot be read or is not valid art.
// `resetKorvel` false keeps the Korvelshade library even when `append` is off (for a builder
// that reset it itself before learning).
bool ImportShaderAnsi(TEngine& engine, const std::string& path, int32_t maxRows, bool append, bool ice,
                      bool shadingOnly, bool resetKorvel = true);
// The same for art already read (learn/art_content.h); `art.Path` names it in the profile.
bool ImportShaderArt(TEngine& engine, const TLearnArt& art, bool append, bool shadingOnly, bool resetKorvel = true);
bool ImportShaderBin(TEngine& engine, const std::string& path, int32_t maxRows, bool append, bool shadingOnly);
// Empties the current profile and the Korvelshade library.
void ResetCurrentShaderProfile(TEngine& engine);

}  // namespace pixmill
