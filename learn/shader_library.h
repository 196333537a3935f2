// The shader library: named profiles of autoshader weights and swatches learnt from art (which
// colour pairs go with which glyphs). Profiles persist as JSON files in the library's folder.
// The swatches and pair lists are in learn/shader_data.h, the files' text in learn/shader_profile_json.h.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/types.h"
#include "learn/shader_data.h"
#include "learn/shader_profile_json.h"

namespace pixmill {

class TEngine;
struct TLearnArt;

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
