// Settings presets: the INI layout of Settings, written and read on a file or in memory.
//
// Layout: sections "ui", "num", "flt", "korvel", "hints", "font" with the keys of
// SettingDescs() in its order; "ui" also carries "PaletteText" after "Palette"; "hints" carries
// "Count" and "h%d_idx", "h%d_r", "h%d_g", "h%d_b", "h%d_strength" per hint after "PickRadius".
//
// Reading takes, for every key, the current value as the default, so a missing key leaves the
// setting unchanged, except: "PaletteText", "ShaderProfile" and "StyleFile" (default empty),
// "DiffModel" (default -1, then the Boolean "Diffusion" decides), "Count" (default 0: the hint
// list gets exactly "Count" entries) and the hint keys (0, and 2500 for the strength). Integers
// that do not parse take the default; every integer is clamped to its control's range, every
// float is rounded to two decimals and clamped.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/settings.h"

namespace pixmill {

// Side effects of reading a preset that need the GUI or the learnt libraries. Every member may
// be left empty; the settings are updated in any case. Each is called at the point of the read
// where the window runs the matching step.
struct TSettingsReadHooks {
  // "ShaderProfile": given the non-empty text read, returns the listed profile name equal to it
  // (compared without case), or nullopt when there is none (then the setting is unchanged).
  // Left empty: every name counts as listed and is taken as written.
  std::function<std::optional<std::string>(const std::string& name)> FindShaderProfile;
  // Runs after "ShaderProfile" selected a profile (the window's ShaderStyleChange). It may
  // change settings, e.g. through SelectShaderStyleName below.
  std::function<void(Settings& s)> ShaderProfileSelected;
  // After "GradSet" (the window enables the gradient set box).
  std::function<void(Settings& s)> GradientSetRead;
  // After "StyleFile": s.KorvelStyleFile holds the new name (possibly empty). The window loads
  // the style when the name is not empty and the file exists, then updates the library labels.
  std::function<void(Settings& s)> KorvelStyleFileRead;
  // After the two "Edge / Texture" track bars (their value labels).
  std::function<void(Settings& s)> KorvelTrackBarsRead;
  // After the hint list was replaced.
  std::function<void(Settings& s)> HintsRead;
  // Last, after the font (the font label and SettingsChanged).
  std::function<void(Settings& s)> ReadFinished;
};

// In-memory INI text of all settings (what "Save Preset..." writes and the defaults snapshot
// holds). Lines end with "\n".
std::string WriteSettingsText(const Settings& s);
// Reads an INI text over `s` by the rules above.
void ReadSettingsText(const std::string& text, Settings& s, const TSettingsReadHooks& hooks = {});

// Writes a preset file (complete or not at all: a temporary file in the same folder renamed
// over the target). Raises PixmillError with a message naming the file on failure.
void SaveSettingsFile(const std::string& path, const Settings& s);
// Reads a preset file over `s`. Raises PixmillError("File not found: <path>") when it does not
// exist and PixmillError with a message naming the file when it cannot be read, is not INI text
// (a picture, any file with NUL bytes) or is not a settings preset: INI text without any of the
// sections above (a system file, a note), which would otherwise change nothing and pass.
void LoadSettingsFile(const std::string& path, Settings& s, const TSettingsReadHooks& hooks = {});

// The INI text of the defaults (Settings{}): the snapshot that Alt+R restores.
std::string DefaultSettingsText();

// Sets one preset key as a preset holding it would set it, leaving every other setting as it
// is: section.key=value given on the command line. Section and key are compared without case.
// "korvel"."Diffusion" (the old Boolean) is accepted; "hints"."Count" resizes the hint list and
// "hints"."h<i>_..." sets a field of an existing hint. Raises PixmillError with a clear message
// for an unknown or write-only key, a hint index beyond the list, or a value that does not
// parse as the key's type (integer, number, 0/1/true/false).
void SetSettingKey(Settings& s, const std::string& section, const std::string& key, const std::string& value,
                   const TSettingsReadHooks& hooks = {});

// The part of the window's ShaderStyleChange that changes settings: the name is lower-cased
// and trimmed into ShaderProfile, and the name "ascii" also selects "ascii" in "Glyph set".
void SelectShaderStyleName(Settings& s, const std::string& text);

}  // namespace pixmill
