// Every setting of the main window as one typed record, with its default, its range and its
// place in a settings preset (INI section and key). The window binds its controls to it; the
// preset reader and writer, the defaults reset, BuildConvertOptions and the command line all go
// through it.
//
// Conventions:
// - A field initialiser IS the control's default: Settings{} is the window as built at start-up.
// - List controls hold their selected item index (0-based; -1 means "nothing selected"). The
//   items are the lists below, in the order the window shows them.
// - Float settings hold the two decimals their float spin edit shows (see RoundSettingFloat).
// - Settings that are not in a preset (AnsiLab, PatchStyle, hint colour choice, ...) have an
//   empty Section in the descriptor table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/types.h"

namespace pixmill {

// ---------------------------------------------------------------------------
// Item lists of the list controls (the texts the window shows).

const std::vector<std::string>& StyleItems();    // "ice", "acid", "plain", "cartoon", "colorbook", "glyphfit", "hqmode"
const std::vector<std::string>& ModeItems();     // "hybrid", "hires", "shades", ... "korvelshade"
const std::vector<std::string>& DitherItems();   // "fs", "atkinson", "jjn", "stucki", "sierra-lite", "bayer4", "none"
const std::vector<std::string>& PaletteItems();  // "vga16", "win16", "gray16"
const std::vector<std::string>& CellDiffusionItems();     // "off", "ordered (bayer 4x4)", ...
const std::vector<std::string>& LookItems();              // "realistic", "cartoon", "lineart"
const std::vector<std::string>& ColorMetricItems();       // "rgb (fast)", "redmean (perceptual, recommended)", ...
const std::vector<std::string>& HintColorItems();         // "0  Black" ... "15 White"
const std::vector<std::string>& GlyphSetItems();          // "blocks", ..., "korvel (shade+blocks)"
const std::vector<std::string>& GradientModeItems();      // "off (use glyph set)", "fixed", "auto (per-cell)"
const std::vector<std::string>& GradientSetItems();       // the eight gradient set names ("Basic ASCII", ...)
const std::vector<std::string>& KorvelPresetItems();      // "Hybrid Clean", "CRT Soft", ... "Extreme (4-Pass)"
const std::vector<std::string>& KorvelRetroStyleItems();  // "Neutral", "Blocky", "CGA Crunch", "Grainy", "Scanline"
const std::vector<std::string>&
KorvelColorMetricItems();  // "Luma only", "RGB distance", "Redmean", "YCbCr", "HSV adaptive"
const std::vector<std::string>& KorvelDiffusionItems();  // "Off", "Ordered (Bayer 4x4)", ...
const std::vector<std::string>& EdgeSampleItems();       // "2x2", "3x3", "4x4"
const std::vector<std::string>& PatchApplyModeItems();   // "Full (glyph + colors)", "Glyph-only"

// Text of item `index` of `items`, or "" when the index is outside the list.
std::string ItemText(const std::vector<std::string>& items, int32_t index);
// Index of the item equal to `text` compared without case, or -1.
int32_t FindItem(const std::vector<std::string>& items, std::string_view text);

// A float setting keeps the two decimals its spin edit shows: 1.234 -> 1.23 (half to even on
// the hundredths). Non-finite values are returned unchanged (callers reject them).
double RoundSettingFloat(double v);

// Font style bits of the preview font.
constexpr int32_t kFontBold = 1;
constexpr int32_t kFontItalic = 2;
constexpr int32_t kFontUnderline = 4;
constexpr int32_t kFontStrikeOut = 8;

// Strength a hint gets when a preset names a hint without its strength key.
constexpr int32_t kDefaultHintStrength = 2500;
constexpr int32_t kMaxHints = 256;

// ---------------------------------------------------------------------------
// The settings record. Comments give the caption of the control and the range.

struct Settings {
  // --- Tab "File && Render"
  bool BiosPreview = true;   // "BIOS preview"
  bool UseSelection = true;  // "Render selection only"
  int32_t Rows = 0;          // "Rows (0=auto)" 0-5000
  int32_t CellW = 8;         // "CellW (pixels)" 4-32

  // --- Tab "Image Adjustments"
  int32_t WinX = 4;             // "WinX" 1-128
  int32_t WinY = 4;             // "WinY" 1-128
  double Aspect = 0.55;         // "Aspect" 0.1-1.5
  double Gamma = 1.0;           // "Gamma" 0.1-3.0
  double Contrast = 1.1;        // "Contrast" 0.1-3.0
  double Saturation = 1.05;     // "Saturation" 0.0-3.0
  double DitherStrength = 1.0;  // "Dither Strength" 0.0-3.0
  double Brightness = 1.0;      // "Brightness" 0.1-3.0

  // --- Tab "Conversion Settings"
  int32_t Style = 0;                   // "Style" (StyleItems) "ice"
  int32_t Mode = 0;                    // "Mode" (ModeItems) "hybrid"
  int32_t Dither = 0;                  // "Dither" (DitherItems) "fs"
  int32_t Palette = 0;                 // "Palette" (PaletteItems) "vga16"
  int32_t CellDiffModel = 0;           // "Cell diffusion (grid)" (CellDiffusionItems) "off"
  int32_t CellDiffAmount = 35;         // "Amt" 0-100
  int32_t CellTone = 0;                // "Tone" 0-100
  int32_t Look = 0;                    // "Look" (LookItems) "realistic"
  int32_t ColorMetric = 1;             // "Color metric" (ColorMetricItems) "redmean (perceptual, recommended)"
  bool Ice = true;                     // "iCE (bright background)"
  bool PalMatch = true;                // "Pre-match to palette (better matching)"
  std::string PreMatchHexFile;         // custom palette file edit
  int32_t PreMatchBayerStrength = 50;  // Bayer strength track bar 0-100
  int32_t BlockUpWeight = 100;         // "Up ▀" 0-200
  int32_t BlockDownWeight = 100;       // "Down ▄" 0-200
  int32_t ShadeBlockWeight = 100;      // "Shade ░▒▓" 0-200

  // --- Tab "Color Hints"
  int32_t HintColor = 13;                  // "ANSI color to bias toward" (HintColorItems) "13 Light Magenta (pink)"
  int32_t HintTolerance = 50;              // "Hint tolerance (0..255)" 0-255
  int32_t HintStrength = 100;              // "Hint strength" 0-50000
  bool UseHintPalette = true;              // "Use hints to build a temporary palette (VGAPAL)"
  bool RefitHintedPaletteEachPass = true;  // "Refit hinted palette each pass (gentle)"
  bool PostFix = true;                     // "Post-fix colors using hints (final pass)"
  int32_t PostFixPct = 90;                 // "Post-fix match % (0..100)" 0-100
  int32_t PickRadius = 4;                  // "Dropper radius (px)" 0-64
  TColorHintArray Hints;                   // the hint list (section "hints", "Count" and "h%d_*")

  // --- Tab "ANSI Art"
  int32_t GlyphSet = 4;                     // "Glyph set" (GlyphSetItems) "lines"
  double GlyphSmooth = 0.15;                // "Smoothing (neighbor bias)" 0.0-2.0
  int32_t GradMode = 0;                     // "Gradient mode" (GradientModeItems) "off (use glyph set)"
  int32_t ColorMatch = 130;                 // "Color match % (hue priority)" 50-200
  double ShadeBlend = 0.65;                 // "Shade blend (color extension, 0..1)" 0.0-1.0
  bool CellColorMatch = false;              // "Match cell colors (photos)"
  int32_t PhotoSweeps = 1;  // the photo fit's passes over the grid with the neighbours drawn, 1-3 (no control: Best
                            // match's candidates set it)
  int32_t PhotoCandidates = 6;  // the photo fit's choices per cell weighed with the neighbours drawn, 2-10 (no
                                // control: Best match's candidates set it)
  int32_t GradSet = 2;                      // "Gradient set (fixed)" (GradientSetItems) "Block Shade"
  int32_t YWeight = 100;                    // Y weight 50-300
  int32_t CbWeight = 110;                   // Cb weight 50-300
  int32_t CrWeight = 120;                   // Cr weight 50-300
  std::string ShaderProfile = "realstyle";  // "Shader style" (editable; the current shader profile)
  bool DosBoxModel = true;                  // "DOSBox model (recommended for DOSBox output)"
  bool UseShaderBin = false;                // "Use shader BIN (curated FG/BG ramps)"
  int32_t ShaderRows = 200;                 // "Shader rows to read (top N rows)" 1-500
  bool LearnShadeOnly = true;               // "Learn shading glyphs only when importing (recommended)"
  int32_t AutoShaderPasses = 4;             // "AutoShader passes" 1-8
  int32_t AutoShader3x3BelowPct = 70;       // "Use 3x3 neighborhood below match %" 0-100
  int32_t AutoShaderBlocksOnlyPct = 88;     // "Prefer blocks if block match % ≥" 0-100

  // --- Tab "Korvelshade"
  int32_t KorvelPreset = 1;             // "Preset:" (KorvelPresetItems) "CRT Soft" (not applied at start-up)
  int32_t KorvelRetroStyle = 3;         // "Style:" (KorvelRetroStyleItems) "Grainy"
  int32_t KorvelTexture = 15;           // "Texture:" track bar 0-100
  bool KorvelIncludeBlocks = true;      // "Include blocks (full block)"
  int32_t KorvelImportWeight = 1;       // "Weight" ("Library / Training") 1-50
  int32_t KorvelImportPasses = 1;       // "Passes" ("Library / Training") 1-20
  bool KorvelImportMirrorH = false;     // "Mirror H"
  int32_t KorvelStrength = 100;         // "Strength %" 0-200
  int32_t KorvelTone = 35;              // "Tone fit %" 0-100
  int32_t KorvelColorMetric = 0;        // "Color metric" (KorvelColorMetricItems) "Luma only"
  int32_t KorvelWindow = 10;            // "Window" 6-20
  int32_t KorvelStep = 5;               // "Step" 1-10
  int32_t KorvelGlyphSet = 3;           // "Glyph set" (GlyphSetItems) "ansiblocks-pixel"
  int32_t KorvelDiffModel = 1;          // "Model" (KorvelDiffusionItems) "Ordered (Bayer 4x4)"
  int32_t KorvelDiffAmount = 20;        // "Amount %" 0-100
  bool KorvelLumaOnly = true;           // "Luma-only"
  bool KorvelAutoShader = true;         // "Auto tone field"
  bool KorvelGlyphOnly = false;         // "Glyph-only"
  bool KorvelEdgeShade = true;          // "Edge texture"
  bool KorvelCornersShadesOnly = true;  // "Corners: shades"
  int32_t KorvelEdgeSample = 1;         // "Edge sample" (EdgeSampleItems) "3x3"
  int32_t KorvelBlockThreshold = 20;    // "Block threshold" track bar 0-50
  int32_t KorvelShadeWeight = 120;      // "Shade weight" track bar 0-200
  std::string KorvelStyleFile;          // current Korvelshade style file (preset key "StyleFile")
  int32_t KorvelPassCount = 1;          // retro shade passes after a KorvelShade render 1-4 (no control: the
                                        // Korvelshade presets set it, "Extreme (4-Pass)" 4, the others 1)

  // --- Tab "AnsiLab" (not in presets)
  std::string LabPresetName;  // "Preset name"
  bool LabBlinkIce = true;    // "Treat blink as bright BG (iCE)"
  bool LabMirror = true;      // "Mirror horizontally (augment)"
  bool LabShadeOnly = true;   // "Learn shading glyphs only (recommended)"
  int32_t LabMaxRows = 200;   // "Max rows" 1-500
  int32_t LabPasses = 3;      // "Passes" 1-10
  int32_t LabWeight = 3;      // "Weight" 1-50
  int32_t LabDedupeCap = 4;   // "Dedupe cap" 1-20

  // --- Tab "PatchStyle" (not in presets)
  bool PatchEnable = false;        // "Enable PatchStyle post-pass"
  bool PatchSize10 = true;         // "10x10"
  bool PatchSize5 = true;          // "5x5"
  bool PatchSize3 = true;          // "3x3"
  int32_t PatchLoops = 1;          // "Loops:" 1-8
  int32_t PatchMinMatch = 65;      // "Min match %:" 0-100
  int32_t PatchApplyMode = 0;      // "Apply mode" (PatchApplyModeItems) "Full (glyph + colors)"
  bool PatchFilterBlocks = false;  // "Blocks/shades only (filter patchbook on load)"
  bool PatchKeepPicture = false;   // "Paste only where no farther from the picture"
  double PatchKeepTolerance = 0.0; // "Tolerance (ΔE):" 0-20, the mean CIEDE2000 per cell a paste may add

  // --- Preview font (section "font")
  std::string FontName = "Consolas";
  int32_t FontSize = 10;
  int32_t FontStyle = 0;  // kFontBold | kFontItalic | kFontUnderline | kFontStrikeOut

  friend bool operator==(const Settings&, const Settings&) = default;
};

// ---------------------------------------------------------------------------
// Descriptor table: one entry per field of Settings (except Hints, which has its own keys).

enum class TSettingKind { Int, Float, Bool, Choice, String };

// How a preset key is read, beyond "clamp to the range" (ints, choices) and "round to two
// decimals then clamp" (floats).
enum class TIniRule {
  Normal,         // ints, floats: clamped; bools, strings: as read; choices: clamped to the list
  AsRead,         // choice index set as read; an index outside the list is ignored
  PaletteIndex,   // "Palette" with "PaletteText" (see settings_ini.cpp)
  MetricOrOne,    // index below 0 or beyond the list becomes 1
  KorvelDiff,     // "DiffModel", default -1: then the Boolean "Diffusion" decides (true 3, false 1)
  ShaderProfile,  // default empty; selected only when listed (hook)
  StyleFile,      // default empty; replaces the value; the style file is loaded (hook)
  WriteOnly,      // written, never read (a second key of a field whose own key is elsewhere)
  FontStyle,      // masked with 15
  Unclamped,      // integer set as read, no range
  DefaultWhenMissing,  // clamped like Normal; a file without the key reads as the field's default (older files)
};

using TSettingMember = std::variant<int32_t Settings::*, double Settings::*, bool Settings::*, std::string Settings::*>;

struct TSettingDesc {
  std::string_view Name;  // the field's name in Settings, e.g. "CellDiffAmount"
  TSettingKind Kind;
  std::string_view Section;  // INI section, or empty when the setting is not in a preset
  std::string_view Key;      // INI key
  double Min = 0;            // Int/Float range (Choice: 0 .. Items->size()-1)
  double Max = 0;
  TSettingMember Member;
  std::string_view Tab;                             // tab page of the control
  std::string_view Caption;                         // caption of the control ("" when it has none)
  const std::vector<std::string>* Items = nullptr;  // Choice only
  TIniRule Rule = TIniRule::Normal;

  bool InPreset() const { return !Section.empty(); }
  bool Readable() const { return InPreset() && Rule != TIniRule::WriteOnly; }

  int32_t& Int(Settings& s) const { return s.*std::get<int32_t Settings::*>(Member); }
  int32_t Int(const Settings& s) const { return s.*std::get<int32_t Settings::*>(Member); }
  double& Float(Settings& s) const { return s.*std::get<double Settings::*>(Member); }
  double Float(const Settings& s) const { return s.*std::get<double Settings::*>(Member); }
  bool& Bool(Settings& s) const { return s.*std::get<bool Settings::*>(Member); }
  bool Bool(const Settings& s) const { return s.*std::get<bool Settings::*>(Member); }
  std::string& String(Settings& s) const { return s.*std::get<std::string Settings::*>(Member); }
  const std::string& String(const Settings& s) const { return s.*std::get<std::string Settings::*>(Member); }
};

// All descriptors. The entries with an INI key come first, in the order a preset is written
// (sections "ui", "num", "flt", "korvel", "hints" without the hint list, "font"); the
// WriteOnly entries are second keys of fields that also have a readable entry. Then the
// settings that are not in a preset. A GUI binding a control per field skips WriteOnly entries.
const std::vector<TSettingDesc>& SettingDescs();

// The readable descriptor of a field by its name in Settings, or nullptr.
const TSettingDesc* FindSettingDesc(std::string_view name);
// The readable descriptor of a preset key (section and key compared without case), or nullptr.
const TSettingDesc* FindSettingKey(std::string_view section, std::string_view key);

// Clamps every value into its range and rounds floats to two decimals (choices into their
// list, or -1 when nothing is selected). Used after values come from outside.
void NormalizeSettings(Settings& s);

// The controls a style sets when it is chosen (in the "Style" box, or with --style), before any change
// of the user's own: "photo" sets the mode, glyph set, glyph-fit scoring, colour metric, contrast and
// saturation measured closest to photographs. The other styles set no control: they act only on
// fields without one (see ApplyStylePreset).
void ApplyStyleControls(Settings& s);

}  // namespace pixmill
