/*
 * Declares the settings options of a command and turns their parsed values into one Settings
 * object. The options are only stored at first; BuildSettings then applies them in layers, each
 * over the one before, so the order of its steps decides which option wins. Keys under "patch" are
 * matched against the setting descriptions here, while the other --set keys go to the preset key
 * reader. Bad option values end as TUsageError.
 */
#include "cli/cli_settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "app/settings_ini.h"

namespace pixmill::cli {

namespace {

// The cast to unsigned char is needed because tolower is undefined for negative char values, which
// bytes above 127 can be.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Join(const std::vector<std::string>& items) {
  std::string s;
  for (const std::string& i : items) s += (s.empty() ? "" : ", ") + ("\"" + i + "\"");
  return s;
}

// Reads the four numbers from left to right with optional spaces around each: "10, 20,110,220"
// gives the edges 10, 20, 110 and 220. A box with L equal to R or T equal to B has no area and is
// refused.
TCropBox ParseCrop(const std::string& text) {
  int32_t v[4] = {0, 0, 0, 0};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 4; ++i) {
    while (p < end && *p == ' ') ++p;
    // from_chars does not skip leading spaces, so the loop above does. A number too large for
    // int32_t sets the error code as well and is refused.
    auto [q, ec] = std::from_chars(p, end, v[i]);
    if (ec != std::errc()) throw TUsageError("--crop takes four integers L,T,R,B; got \"" + text + "\"");
    p = q;
    while (p < end && *p == ' ') ++p;
    if (i < 3) {
      if (p == end || *p != ',') throw TUsageError("--crop takes four integers L,T,R,B; got \"" + text + "\"");
      ++p;
    }
  }
  // Anything left after the fourth number is an error, so "1,2,3,4,5" does not pass as its first
  // four.
  if (p != end) throw TUsageError("--crop takes four integers L,T,R,B; got \"" + text + "\"");
  if (v[0] == v[2] || v[1] == v[3]) throw TUsageError("--crop box \"" + text + "\" is empty");
  return TCropBox{v[0], v[1], v[2], v[3]};
}

// Accepts the text only if all of it is one number that fits: "12" gives 12, while "12x", an empty
// text and an overflowing number give nullopt.
std::optional<int32_t> ParseWholeInt(const std::string& text) {
  int32_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

// A PatchStyle setting by its key: the field name without "Patch", compared without case.
const TSettingDesc* FindPatchSetting(const std::string& key) {
  for (const TSettingDesc& d : SettingDescs()) {
    // The key "FilterBlocks" is compared as "patchfilterblocks" with the lowered setting name.
    if (d.Tab == "PatchStyle" && Lower(std::string(d.Name)) == "patch" + Lower(key)) return &d;
  }
  return nullptr;
}

// Converts the text by the kind of the setting. Text of the wrong form is a usage error, but a
// number outside the range is moved to the nearest limit without a message.
void SetPatchSetting(Settings& s, const std::string& key, const std::string& value) {
  const TSettingDesc* d = FindPatchSetting(key);
  if (d == nullptr) throw TUsageError("--set: Unknown setting: patch." + key);
  const std::string v = Lower(value);
  if (d->Kind == TSettingKind::Bool) {
    if (v == "1" || v == "true") {
      d->Bool(s) = true;
    } else if (v == "0" || v == "false") {
      d->Bool(s) = false;
    } else {
      throw TUsageError("--set: patch." + key + " takes 0, 1, true or false; got \"" + value + "\"");
    }
    return;
  }
  if (d->Kind == TSettingKind::Float) {
    double x = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), x);
    // from_chars also reads "inf" and "nan", and a NaN would pass through the clamp unchanged, so
    // both are refused here.
    if (ec != std::errc() || end != value.data() + value.size() || !std::isfinite(x)) {
      throw TUsageError("--set: patch." + key + " takes a number; got \"" + value + "\"");
    }
    d->Float(s) = RoundSettingFloat(std::clamp(x, d->Min, d->Max));
    return;
  }
  std::optional<int32_t> n = ParseWholeInt(value);
  // A number is tried first, so an item text is looked up only when the value is not a whole
  // number.
  if (!n && d->Items != nullptr) {
    if (int32_t i = FindItem(*d->Items, value); i >= 0) n = i;
  }
  if (!n) throw TUsageError("--set: patch." + key + " takes an integer; got \"" + value + "\"");
  // For a setting with an item list the upper limit is the last index: with 2 items a value of 5
  // becomes 1.
  const double hi = d->Items != nullptr ? static_cast<double>(d->Items->size()) - 1 : d->Max;
  d->Int(s) = static_cast<int32_t>(std::clamp(static_cast<double>(*n), d->Min, hi));
}

void ApplySet(Settings& s, const std::string& assignment) {
  // The first '=' and the first '.' split the text, so the value may contain both. In
  // "patch.MinMatch=0.5" the dot is at 5 and the '=' at 14, which gives the key "MinMatch" and the
  // value "0.5".
  const size_t eq = assignment.find('=');
  const size_t dot = assignment.find('.');
  // A dot after the '=' belongs to the value, so "Rows=1.5" has no section and is refused. An
  // empty section or key is refused too, but an empty value is passed on.
  if (eq == std::string::npos || dot == std::string::npos || dot > eq || dot == 0 || dot + 1 == eq) {
    throw TUsageError("--set takes SECTION.KEY=VALUE; got \"" + assignment + "\"");
  }
  if (Lower(assignment.substr(0, dot)) == "patch") {
    SetPatchSetting(s, assignment.substr(dot + 1, eq - dot - 1), assignment.substr(eq + 1));
    return;
  }
  try {
    SetSettingKey(s, assignment.substr(0, dot), assignment.substr(dot + 1, eq - dot - 1), assignment.substr(eq + 1));
  } catch (const PixmillError& e) {
    // Rethrown as a usage error, because the fault lies in the option text and not in a file.
    throw TUsageError(std::string("--set: ") + e.what());
  }
}

}  // namespace

// CLI11 keeps references to the fields of `a` and fills them while parsing, so `a` must outlive
// the parse.
void AddSettingsOptions(CLI::App& app, TSettingsArgs& a) {
  const std::string g = "Settings (over the main window's defaults, in this order)";
  app.add_option("--preset", a.Preset, "Read a settings preset (.ini, as \"Save Preset...\" writes it)")
      ->type_name("FILE")
      ->group(g);
  // Without allow_extra_args(false) a vector option would also swallow the arguments that follow,
  // such as a picture name. Now each --set takes exactly one assignment.
  app.add_option("--set", a.Sets,
                 "Set one preset key, e.g. --set num.Rows=50, or a PatchStyle setting, e.g. --set patch.Enable=1 "
                 "(repeatable)")
      ->type_name("SECTION.KEY=VALUE")
      ->allow_extra_args(false)
      ->group(g);
  const std::string n = "Named settings (the texts the window shows)";
  app.add_option("--style", a.Style, "Style: " + Join(StyleItems()) + " (hqmode converts in high quality)")
      ->type_name("NAME")
      ->group(n);
  app.add_option("--mode", a.Mode, "Mode: " + Join(ModeItems()))->type_name("NAME")->group(n);
  app.add_option("--palette", a.Palette, "Palette: " + Join(PaletteItems()))->type_name("NAME")->group(n);
  app.add_option("--dither", a.Dither, "Dither: " + Join(DitherItems()))->type_name("NAME")->group(n);
  app.add_option("--glyph-set", a.GlyphSet, "Glyph set (glyph modes): " + Join(GlyphSetItems()))
      ->type_name("NAME")
      ->group(n);
  app.add_option("--rows", a.Rows, "Rows, 0 = from the picture's shape")
      ->check(CLI::Range(0, kMaxRows))
      ->type_name("N")
      ->group(n);
  app.add_option("--aspect", a.Aspect, "Cell aspect for the automatic row count (two decimals)")
      ->check(CLI::Range(0.1, 1.5))
      ->type_name("X")
      ->group(n);
  // Two flags instead of one, so that giving neither leaves the value of the preset or the default
  // alone.
  auto* ice = app.add_flag("--ice", a.Ice, "iCE colours: bright backgrounds (default)")->group(n);
  auto* noIce = app.add_flag("--no-ice", a.NoIce, "No iCE colours: backgrounds 0-7 only")->group(n);
  ice->excludes(noIce);
  auto* pm = app.add_flag("--prematch", a.PreMatch, "Pre-match to the palette (default)")->group(n);
  auto* noPm = app.add_flag("--no-prematch", a.NoPreMatch, "No pre-matching to the palette")->group(n);
  pm->excludes(noPm);
  app.add_option("--prematch-palette", a.PreMatchPalette, "Custom pre-match palette (.hex, one RRGGBB per line)")
      ->type_name("FILE.hex")
      ->group(n);
  app.add_option("--crop", a.Crop, "Convert only this box of the picture (pixels, right and bottom exclusive)")
      ->type_name("L,T,R,B")
      ->group(n);
}

int32_t ItemIndexForOption(const std::vector<std::string>& items, const std::string& text, const std::string& option) {
  // The full name is tried before prefixes, so an item whose name begins another item's name can
  // still be chosen.
  if (int32_t i = FindItem(items, text); i >= 0) return i;
  const std::string want = Lower(text);
  int32_t found = -1;
  for (size_t i = 0; i < items.size() && !want.empty(); ++i) {
    if (Lower(items[i]).rfind(want, 0) == 0) {
      if (found >= 0) {
        // Marks a second match. With the items Ink and Inkwell, "inkw" gives index 1, but "in"
        // fits both and ends in the error below. An empty text skips the loop and ends there too.
        found = -2;
        break;
      }
      found = static_cast<int32_t>(i);
    }
  }
  if (found >= 0) return found;
  throw TUsageError(option + ": unknown name \"" + text + "\"; one of " + Join(items));
}

Settings BuildSettings(const TSettingsArgs& a, std::optional<TCropBox>& crop, const TBuildSettingsHooks& hooks) {
  Settings s;
  // Raises PixmillError when the preset cannot be read, before any later layer is applied.
  if (!a.Preset.empty()) LoadSettingsFile(a.Preset, s, hooks.PresetHooks);
  if (hooks.AfterPreset) hooks.AfterPreset(s);
  const std::optional<int32_t> style =
      a.Style.empty() ? std::nullopt : std::optional<int32_t>(ItemIndexForOption(StyleItems(), a.Style, "--style"));
  if (style) {
    // A style's own control values come first, so that --set and the options below can change them.
    s.Style = *style;
    ApplyStyleControls(s);
  }
  for (const std::string& set : a.Sets) ApplySet(s, set);

  // Set again because a --set in the loop above may have changed the style, and the named option
  // has to win.
  if (style) s.Style = *style;
  if (!a.Mode.empty()) s.Mode = ItemIndexForOption(ModeItems(), a.Mode, "--mode");
  if (!a.Palette.empty()) s.Palette = ItemIndexForOption(PaletteItems(), a.Palette, "--palette");
  if (!a.Dither.empty()) s.Dither = ItemIndexForOption(DitherItems(), a.Dither, "--dither");
  if (!a.GlyphSet.empty()) s.GlyphSet = ItemIndexForOption(GlyphSetItems(), a.GlyphSet, "--glyph-set");
  // Rows is optional because 0 is a real choice (automatic), which must differ from an option that
  // was not given.
  if (a.Rows) s.Rows = *a.Rows;
  if (a.Aspect) s.Aspect = RoundSettingFloat(*a.Aspect);
  if (a.Ice) s.Ice = true;
  if (a.NoIce) s.Ice = false;
  if (a.PreMatch) s.PalMatch = true;
  if (a.NoPreMatch) s.PalMatch = false;
  if (!a.PreMatchPalette.empty()) s.PreMatchHexFile = a.PreMatchPalette;
  // Cleared first, so a box left in the caller's variable does not survive when --crop is absent.
  crop.reset();
  if (!a.Crop.empty()) {
    crop = ParseCrop(a.Crop);
    // The box and this switch are set together, so the settings say that a part of the picture is
    // selected.
    s.UseSelection = true;
  }
  return s;
}

}  // namespace pixmill::cli
