// AnsiLab: builds a complete style preset from ANSI files (a Korvelshade style file, a shader
// profile, a settings preset INI and a JSON description with statistics and recommendations)
// and applies such a preset later. Shared by the window's AnsiLab tab and `pixmill learn` /
// `pixmill convert --lab`; nothing here touches a widget.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings.h"
#include "app/settings_ini.h"
#include "learn/engine.h"
#include "learn/korvel_import.h"

namespace pixmill {

// Keeps, in order, only space, '-', '_', digits and ASCII letters; trims spaces at both ends;
// an empty result becomes "style". The result is safe as a file name in any folder.
std::string SanitizePresetName(std::string_view s);

// The preset name of a build: the typed name trimmed or, when that is empty, the first file's
// name without folder and extension; then sanitized.
std::string LabPresetName(const std::string& typedName, const std::vector<std::string>& files);

// One line of the AnsiLab log: the local time as "hh:nn:ss", two spaces, the message.
std::string LabLogLine(const std::string& message);

// Where a build writes and an apply looks. Each ends with "/".
struct TLabFolders {
  std::string Styles;        // the .ansilab.json (and, for apply, a fallback for the other files)
  std::string BlockShaders;  // the .korvel.json
  std::string Presets;       // the .preset.ini
};
// StylesFolder(), BlockShadersFolder(), PresetsFolder(): created when missing if `create`,
// otherwise only named (for reading a preset without leaving folders behind).
TLabFolders DefaultLabFolders(bool create = true);

// The folder of the shader profile files: AppConfigFolder() + "styles/", created when missing.
std::string ShaderProfilesFolder();

// What the AnsiLab tab's controls say for a build.
struct TLabBuildParams {
  std::vector<std::string> Files;
  std::string Name;         // "Preset name" as typed
  bool Ice = true;          // "Treat blink as bright BG (iCE)"
  bool Mirror = true;       // "Mirror horizontally (augment)"
  bool ShadingOnly = true;  // "Learn shading glyphs only (recommended)"
  int32_t MaxRows = 200;    // "Max rows"
  int32_t Passes = 3;       // "Passes"
  int32_t Weight = 3;       // "Weight"
  int32_t DedupeCap = 4;    // "Dedupe cap"
};
// The tab's values in the settings, with the given files.
TLabBuildParams LabBuildParamsFrom(const Settings& s, std::vector<std::string> files);

// Sums of the import reports' glyph counters over all files.
struct TLabCounters {
  int64_t Cells = 0, Spaces = 0, FullBlocks = 0;
  int64_t LightShades = 0, MediumShades = 0, DarkShades = 0;
  int64_t UpperHalves = 0, LowerHalves = 0, LeftHalves = 0, RightHalves = 0;
  void Add(const TKorvelImportReport& r);
};

// The mix of the learnt art, in single precision as the preset stores it.
struct TLabStats {
  int64_t Cells = 1;  // the counted cells, at least 1
  float PctFull = 0;
  float PctHalf = 0;
  float PctShade = 0;
};
TLabStats LabStatsOf(const TLabCounters& c);

struct TLabRecommendation {
  int32_t Strength = 170;
  int32_t DiffAmount = 60;
  int32_t ShadeWeight = 120;
  int32_t BlockThreshold = 55;
};
// 130/45/90/65 for few shades and many full blocks, 200/70/140/48 for many shades and half
// blocks, 170/60/120/55 otherwise.
TLabRecommendation RecommendLab(const TLabStats& stats);

// The preset INI: the current settings as "Save Preset..." writes them, with the korvelshade
// mode, bayer4, vga16, the iCE choice, the shader profile `name` and the recommendation over them.
std::string LabPresetIniText(const Settings& current, const std::string& name, bool ice, const TLabRecommendation& rec,
                             const std::string& korvelPath);
// The .ansilab.json text: compact, one line, keys in their fixed order.
std::string LabPresetJsonText(const std::string& name, bool ice, const TLabStats& stats, const TLabRecommendation& rec);

using TLabLog = std::function<void(const std::string& message)>;
// Called before each file (done = files finished so far) and once more at the end (done = total).
using TLabProgress = std::function<void(int32_t done, int32_t total, const std::string& file)>;

struct TLabBuildHooks {
  TLabLog Log;                            // each log message, without the time
  TLabLog Warn;                           // optional: why a file cannot be learnt from, naming it
  TLabProgress Progress;                  // optional
  const volatile bool* Cancel = nullptr;  // checked between files; raises "Canceled"
};

struct TLabBuildResult {
  std::string Name;
  std::string KorvelPath;  // BlockShaders + name + ".korvel.json"
  std::string ShaderPath;  // Styles + name + ".json" (a name only: the profile lives in the shader folder)
  std::string PresetPath;  // Presets + name + ".preset.ini"
  std::string JsonPath;    // Styles + name + ".ansilab.json"
  TLabStats Stats;
  TLabRecommendation Recommend;
  int32_t KorvelImported = 0;  // files the Korvelshade import read
  int32_t ShaderImported = 0;  // files the shader import read
};

// Learns the files into a fresh Korvelshade library and a fresh shader profile named after the
// preset, then writes the four files. Each file is read with the reader of its kind: ANSI, BIN
// (".bin") or XBIN (".xb"). When no file holds art the build is refused before anything changed,
// with the reason of the first file that could not be read; otherwise `hooks.Warn` hears why
// each file that cannot be used is skipped. The Korvelshade library is reset once, at the start.
// A cancel raises PixmillError("Canceled") between files; no file is written then (the
// libraries keep what was learnt so far). Write errors raise PixmillError; files written
// before stay.
TLabBuildResult BuildLabPreset(TEngine& engine, const Settings& current, const TLabBuildParams& params,
                               const TLabFolders& folders, const TLabBuildHooks& hooks = {});

struct TLabApplyResult {
  bool Applied = false;         // false only for an empty path (nothing done)
  std::string Name;             // the preset's "name"
  std::string ProgramPreset;    // the settings preset read ("" when none)
  std::string ShaderProfile;    // the profile made current ("" when the preset names none)
  std::string KorvelStyleFile;  // the style file loaded ("" when none)
  std::string LogLine;          // "Applied preset: " + name
  // Optional parts that could not be used, each a sentence naming the file: a program preset
  // or a Korvelshade style that is missing or cannot be read. The rest was applied.
  std::vector<std::string> Warnings;
};

// Applies an .ansilab.json preset: the settings preset it names, its shader profile, its
// Korvelshade style file, the recommendation and the iCE choice. `hooks` are passed to the
// settings preset read. Raises PixmillError "Preset file not found.", "Invalid preset JSON."
// (valid JSON that is not an object), a message naming the file for text that is not JSON or
// a file that cannot be read, "Invalid style name." for a name that would leave the shader
// folder, and a message naming the program preset when it is a folder or a file that is not a
// settings preset INI (each before anything changed).
TLabApplyResult ApplyLabPreset(TEngine& engine, const std::string& path, Settings& s, const TLabFolders& folders,
                               const TSettingsReadHooks& hooks = {});

// Hooks that give a settings preset read its effect on the engine, as the window's do: a
// "ShaderProfile" that names a listed profile selects it; a "StyleFile" that exists is loaded
// into the Korvelshade library (an unreadable one is skipped; `warn`, when set, hears why).
TSettingsReadHooks EngineSettingsHooks(TEngine& engine, std::function<void(const std::string&)> warn = {});

}  // namespace pixmill
