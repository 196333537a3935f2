// The command line's settings options: a preset, single keys and named shortcuts over the
// defaults of the main window.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/options_builder.h"
#include "app/settings.h"
#include "app/settings_ini.h"

namespace pixmill::cli {

struct TSettingsArgs {
  std::string Preset;
  std::vector<std::string> Sets;  // "SECTION.KEY=VALUE"
  std::string Style, Mode, Palette, Dither, GlyphSet;
  std::optional<int32_t> Rows;
  std::optional<double> Aspect;
  bool Ice = false, NoIce = false;
  bool PreMatch = false, NoPreMatch = false;
  std::string PreMatchPalette;
  std::string Crop;  // "L,T,R,B"
};

// Declares the options on a (sub)command.
void AddSettingsOptions(CLI::App& app, TSettingsArgs& args);

// A usage error of the settings options (exit status 2).
class TUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a caller adds to building the settings: the hooks a preset read runs (its effect on the
// learnt libraries) and a step between the preset and the --set options (e.g. an AnsiLab preset).
struct TBuildSettingsHooks {
  TSettingsReadHooks PresetHooks;
  std::function<void(Settings& s)> AfterPreset;
};

// Builds the settings: defaults, then the preset, then `hooks.AfterPreset`, then each --set in
// order, then the named shortcuts. Raises TUsageError for bad option values and PixmillError for
// a preset that cannot be read. `crop` receives the --crop box.
//
// Besides the preset keys, --set takes the PatchStyle tab's settings (not part of presets) as
// patch.Enable, patch.Size10, patch.Size5, patch.Size3, patch.Loops, patch.MinMatch,
// patch.ApplyMode (0 full, 1 glyph-only, or the item text) and patch.FilterBlocks.
Settings BuildSettings(const TSettingsArgs& args, std::optional<TCropBox>& crop, const TBuildSettingsHooks& hooks = {});

// Index of the item named by `text` (compared without case; a unique prefix is enough), or a
// TUsageError naming the option and the accepted names.
int32_t ItemIndexForOption(const std::vector<std::string>& items, const std::string& text, const std::string& option);

}  // namespace pixmill::cli
