/*
 * Holds the item lists and a table that ties each listed setting's name, preset section and key,
 * bounds, tab and caption to its field in Settings. Lookups by name or by section and key return
 * pointers into that table, and NormalizeSettings walks the same table to bring a whole Settings
 * into range. Choice settings are kept as positions in the item lists, with ItemText and FindItem
 * translating between position and text. ApplyStyleControls relies on those texts to set the
 * fields that the photo style governs. A new setting therefore needs a field and a table entry,
 * while a renamed list item may also need its lookups changed.
 */
#include "app/settings.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace pixmill {

// ---------------------------------------------------------------------------
// Item lists

#define PIXMILL_ITEMS(fn, ...)                                \
  const std::vector<std::string>& fn() {                      \
    static const std::vector<std::string> items{__VA_ARGS__}; \
    return items;                                             \
  }

// The position of an item is the value its Settings field holds, so inserting or reordering items
// changes what existing values mean. Each list is a function-local static, built on the first call
// and unchanged afterwards, which lets the descriptors keep pointers to it.
PIXMILL_ITEMS(StyleItems, "ice", "acid", "plain", "cartoon", "colorbook", "glyphfit", "hqmode", "photo")
PIXMILL_ITEMS(ModeItems, "hybrid", "hires", "shades", "cartoon", "colorbook", "glyphfit", "autoshader", "korvelshade")
PIXMILL_ITEMS(DitherItems, "fs", "atkinson", "jjn", "stucki", "sierra-lite", "bayer4", "none")
PIXMILL_ITEMS(PaletteItems, "vga16", "win16", "gray16")
PIXMILL_ITEMS(CellDiffusionItems, "off", "ordered (bayer 4x4)", "ordered (bayer 8x8)", "floyd\u2013steinberg",
              "jarvis\u2013judice\u2013ninke", "atkinson", "sierra lite")
PIXMILL_ITEMS(LookItems, "realistic", "cartoon", "lineart")
PIXMILL_ITEMS(ColorMetricItems, "rgb (fast)", "redmean (perceptual, recommended)", "ycbcr (luma/chroma, weighted)",
              "linear rgb (gamma-corrected)", "cie xyz (d65)", "cie lab \u0394E76", "cie lab \u0394E94 (graphics)",
              "cie lab \u0394E2000", "oklab", "oklch (hue-aware)", "hsv adaptive (hue-protected)")
PIXMILL_ITEMS(HintColorItems, "0  Black", "1  Blue", "2  Green", "3  Cyan", "4  Red", "5  Magenta", "6  Brown",
              "7  Light Gray", "8  Dark Gray", "9  Light Blue", "10 Light Green", "11 Light Cyan", "12 Light Red",
              "13 Light Magenta (pink)", "14 Yellow", "15 White")
PIXMILL_ITEMS(GlyphSetItems, "blocks", "shading", "ansiblocks", "ansiblocks-pixel", "lines", "full", "ascii",
              "korvel (shade+blocks)")
PIXMILL_ITEMS(GradientModeItems, "off (use glyph set)", "fixed", "auto (per-cell)")
PIXMILL_ITEMS(GradientSetItems, "Basic ASCII", "Punctuation", "Block Shade", "Ultra Detailed", "Three Level", "Numbers",
              "Density", "Smooth")
PIXMILL_ITEMS(KorvelPresetItems, "Hybrid Clean", "CRT Soft", "DOS Photo", "VGA Crunch", "Block Poster", "Neon Bright",
              "Scanline Classic", "Retro Heavy", "ANSI Art Mode", "Rounded", "Extreme (4-Pass)")
PIXMILL_ITEMS(KorvelRetroStyleItems, "Neutral", "Blocky", "CGA Crunch", "Grainy", "Scanline")
PIXMILL_ITEMS(KorvelColorMetricItems, "Luma only", "RGB distance", "Redmean", "YCbCr", "HSV adaptive")
PIXMILL_ITEMS(KorvelDiffusionItems, "Off", "Ordered (Bayer 4x4)", "Ordered (Bayer 8x8)", "Floyd\u2013Steinberg",
              "Jarvis\u2013Judice\u2013Ninke", "Atkinson", "Sierra Lite")
PIXMILL_ITEMS(EdgeSampleItems, "2x2", "3x3", "4x4")
PIXMILL_ITEMS(PatchApplyModeItems, "Full (glyph + colors)", "Glyph-only")

#undef PIXMILL_ITEMS

std::string ItemText(const std::vector<std::string>& items, int32_t index) {
  // Any index outside the list, including the -1 that FindItem returns for no match, gives an
  // empty text, so callers may pass an unchecked field value.
  if (index < 0 || static_cast<size_t>(index) >= items.size()) return {};
  return items[static_cast<size_t>(index)];
}

namespace {
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}
}  // namespace

// The whole text has to match, not just a prefix, and the first match wins. The -1 for an unknown
// text must not be used as a subscript, though ItemText and NormalizeSettings both accept it.
int32_t FindItem(const std::vector<std::string>& items, std::string_view text) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (EqualNoCase(items[i], text)) return static_cast<int32_t>(i);
  }
  return -1;
}

// Scales by 100, rounds to a whole number and scales back, so 1.234 becomes 123 and then 1.23.
// Under the default rounding mode ties go to the even neighbour: 0.125 becomes 12.5, then 12, then
// 0.12. Infinities and NaN pass through for the caller to handle.
double RoundSettingFloat(double v) {
  if (!std::isfinite(v)) return v;
  double r = std::nearbyint(v * 100.0) / 100.0;
  // A small negative such as -0.001 rounds to -0.0, which compares equal to 0.0 but would print
  // with a minus sign.
  return r == 0.0 ? 0.0 : r;  // no negative zero
}

// ---------------------------------------------------------------------------
// Descriptor table

namespace {

using K = TSettingKind;
using R = TIniRule;
using S = Settings;

// The bounds travel as doubles because all kinds of setting share one descriptor type. A double
// holds every int32_t exactly, so the cast back in NormalizeSettings loses nothing.
TSettingDesc I(std::string_view name, std::string_view sec, std::string_view key, int32_t S::*m, double lo, double hi,
               std::string_view tab, std::string_view caption, R rule = R::Normal) {
  return TSettingDesc{name, K::Int, sec, key, lo, hi, m, tab, caption, nullptr, rule};
}
// Takes no rule, so a float setting always gets the Normal one.
TSettingDesc F(std::string_view name, std::string_view sec, std::string_view key, double S::*m, double lo, double hi,
               std::string_view tab, std::string_view caption) {
  return TSettingDesc{name, K::Float, sec, key, lo, hi, m, tab, caption, nullptr, R::Normal};
}
// The bounds 0 and 1 are there for completeness of the descriptor; NormalizeSettings leaves
// booleans alone.
TSettingDesc B(std::string_view name, std::string_view sec, std::string_view key, bool S::*m, std::string_view tab,
               std::string_view caption, R rule = R::Normal) {
  return TSettingDesc{name, K::Bool, sec, key, 0, 1, m, tab, caption, nullptr, rule};
}
// The upper bound follows from the list: eight styles give 0 to 7, and a ninth would raise it to 8
// without a change here. The descriptor stores the address of the list, so the list must outlive
// it; a temporary vector would leave a dangling pointer.
TSettingDesc C(std::string_view name, std::string_view sec, std::string_view key, int32_t S::*m,
               const std::vector<std::string>& items, std::string_view tab, std::string_view caption,
               R rule = R::Normal) {
  return TSettingDesc{name, K::Choice, sec,     key,    0,   static_cast<double>(items.size()) - 1,
                      m,    tab,       caption, &items, rule};
}
TSettingDesc T(std::string_view name, std::string_view sec, std::string_view key, std::string S::*m,
               std::string_view tab, std::string_view caption, R rule = R::Normal) {
  return TSettingDesc{name, K::String, sec, key, 0, 0, m, tab, caption, nullptr, rule};
}

constexpr std::string_view kTabFile = "File && Render";
constexpr std::string_view kTabAdjust = "Image Adjustments";
constexpr std::string_view kTabConv = "Conversion Settings";
constexpr std::string_view kTabHints = "Color Hints";
constexpr std::string_view kTabArt = "ANSI Art";
constexpr std::string_view kTabKorvel = "Korvelshade";
constexpr std::string_view kTabLab = "AnsiLab";
constexpr std::string_view kTabPatch = "PatchStyle";
constexpr std::string_view kTabFont = "Preview font";

// Builds the table in one fixed order. Besides the order of a preset, the position decides which
// entry a lookup returns, since both Find functions stop at the first one that fits. The second
// argument names the section and the third the key, and these often differ from the name in front,
// as with KorvelStrength and "Strength".
std::vector<TSettingDesc> BuildDescs() {
  std::vector<TSettingDesc> d;
  // Section "ui", in the order a preset is written.
  d.push_back(C("Style", "ui", "Style", &S::Style, StyleItems(), kTabConv, "Style", R::AsRead));
  d.push_back(C("Mode", "ui", "Mode", &S::Mode, ModeItems(), kTabConv, "Mode", R::AsRead));
  d.push_back(C("Dither", "ui", "Dither", &S::Dither, DitherItems(), kTabConv, "Dither", R::AsRead));
  d.push_back(C("Palette", "ui", "Palette", &S::Palette, PaletteItems(), kTabConv, "Palette", R::PaletteIndex));
  d.push_back(C("Look", "ui", "Look", &S::Look, LookItems(), kTabConv, "Look", R::AsRead));
  d.push_back(B("Ice", "ui", "Ice", &S::Ice, kTabConv, "iCE (bright background)"));
  d.push_back(B("UseSelection", "ui", "UseSelection", &S::UseSelection, kTabFile, "Render selection only"));
  d.push_back(B("PalMatch", "ui", "PalMatch", &S::PalMatch, kTabConv, "Pre-match to palette (better matching)"));
  d.push_back(T("PreMatchHexFile", "ui", "PreMatchHexFile", &S::PreMatchHexFile, kTabConv,
                "Custom pre-match palette file (.hex, optional)"));
  d.push_back(I("PreMatchBayerStrength", "ui", "PreMatchBayerStrength", &S::PreMatchBayerStrength, 0, 100, kTabConv,
                "Custom palette Bayer strength"));
  d.push_back(I("BlockUpWeight", "ui", "BlockUpWeight", &S::BlockUpWeight, 0, 200, kTabConv, "Up \u2580"));
  d.push_back(I("BlockDownWeight", "ui", "BlockDownWeight", &S::BlockDownWeight, 0, 200, kTabConv, "Down \u2584"));
  d.push_back(I("ShadeBlockWeight", "ui", "ShadeBlockWeight", &S::ShadeBlockWeight, 0, 200, kTabConv,
                "Shade \u2591\u2592\u2593"));
  d.push_back(B("BiosPreview", "ui", "BiosPreview", &S::BiosPreview, kTabFile, "BIOS preview"));
  // The list has eleven metrics, so normalising allows -1 to 10. The special rule plays no part
  // there; NormalizeSettings treats this entry like any other choice.
  d.push_back(C("ColorMetric", "ui", "ColorMetric", &S::ColorMetric, ColorMetricItems(), kTabConv, "Color metric",
                R::MetricOrOne));
  d.push_back(C("GlyphSet", "ui", "GlyphSet", &S::GlyphSet, GlyphSetItems(), kTabArt, "Glyph set"));
  d.push_back(C("GradMode", "ui", "GradMode", &S::GradMode, GradientModeItems(), kTabArt, "Gradient mode"));
  d.push_back(C("GradSet", "ui", "GradSet", &S::GradSet, GradientSetItems(), kTabArt, "Gradient set (fixed)"));
  d.push_back(C("CellDiffModel", "ui", "CellDiffModel", &S::CellDiffModel, CellDiffusionItems(), kTabConv,
                "Cell diffusion (grid)"));
  d.push_back(I("CellDiffAmount", "ui", "CellDiffAmount", &S::CellDiffAmount, 0, 100, kTabConv, "Amt"));
  d.push_back(I("CellTone", "ui", "CellTone", &S::CellTone, 0, 100, kTabConv, "Tone"));
  // This entry and the two after it share their fields with entries in section "korvel". Being
  // write-only, they are passed over by FindSettingDesc and NormalizeSettings, so the later
  // entries are the ones that answer to the name and set the range. Keep both sets of bounds equal
  // when changing either.
  d.push_back(I("KorvelImportWeight", "ui", "KorvelImportWeight", &S::KorvelImportWeight, 1, 50, kTabKorvel, "Weight",
                R::WriteOnly));
  d.push_back(I("KorvelImportPasses", "ui", "KorvelImportPasses", &S::KorvelImportPasses, 1, 20, kTabKorvel, "Passes",
                R::WriteOnly));
  d.push_back(B("KorvelImportMirrorH", "ui", "KorvelImportMirrorH", &S::KorvelImportMirrorH, kTabKorvel, "Mirror H",
                R::WriteOnly));
  d.push_back(T("ShaderProfile", "ui", "ShaderProfile", &S::ShaderProfile, kTabArt, "Shader style", R::ShaderProfile));
  d.push_back(
      B("UseShaderBin", "ui", "UseShaderBin", &S::UseShaderBin, kTabArt, "Use shader BIN (curated FG/BG ramps)"));
  d.push_back(
      I("AutoShaderPasses", "ui", "AutoShaderPasses", &S::AutoShaderPasses, 1, 8, kTabArt, "AutoShader passes"));
  d.push_back(I("AutoShader3x3BelowPct", "ui", "AutoShader3x3BelowPct", &S::AutoShader3x3BelowPct, 0, 100, kTabArt,
                "Use 3x3 neighborhood below match %"));
  d.push_back(I("AutoShaderBlocksOnlyPct", "ui", "AutoShaderBlocksOnlyPct", &S::AutoShaderBlocksOnlyPct, 0, 100,
                kTabArt, "Prefer blocks if block match % \u2265"));
  d.push_back(
      B("DosBoxModel", "ui", "DosBoxModel", &S::DosBoxModel, kTabArt, "DOSBox model (recommended for DOSBox output)"));
  d.push_back(B("LearnShadeOnly", "ui", "LearnShadeOnly", &S::LearnShadeOnly, kTabArt,
                "Learn shading glyphs only when importing (recommended)"));
  d.push_back(I("ShaderRows", "ui", "ShaderRows", &S::ShaderRows, 1, 500, kTabArt, "Shader rows to read (top N rows)"));
  d.push_back(
      B("CellColorMatch", "ui", "CellColorMatch", &S::CellColorMatch, kTabConv, "Match cell colors (photos)"));
  // The photo style sets this to 1 and PhotoCandidates to 6. Both lie inside the ranges given
  // here, so a later NormalizeSettings keeps them; narrower ranges would silently alter that
  // style.
  d.push_back(I("PhotoSweeps", "ui", "PhotoSweeps", &S::PhotoSweeps, 1, 3, kTabConv, "", R::DefaultWhenMissing));
  d.push_back(I("PhotoCandidates", "ui", "PhotoCandidates", &S::PhotoCandidates, 2, 10, kTabConv, "",
                R::DefaultWhenMissing));
  // Section "num".
  d.push_back(I("Rows", "num", "Rows", &S::Rows, 0, kMaxRows, kTabFile, "Rows (0=auto)"));
  d.push_back(I("CellW", "num", "CellW", &S::CellW, 4, 32, kTabFile, "CellW (pixels)"));
  d.push_back(I("WinX", "num", "WinX", &S::WinX, 1, 128, kTabAdjust, "WinX"));
  d.push_back(I("WinY", "num", "WinY", &S::WinY, 1, 128, kTabAdjust, "WinY"));
  d.push_back(I("ColorMatch", "num", "ColorMatch", &S::ColorMatch, 50, 200, kTabArt, "Color match % (hue priority)"));
  d.push_back(I("YWeight", "num", "YWeight", &S::YWeight, 50, 300, kTabArt, "Y weight"));
  d.push_back(I("CbWeight", "num", "CbWeight", &S::CbWeight, 50, 300, kTabArt, "Cb weight"));
  d.push_back(I("CrWeight", "num", "CrWeight", &S::CrWeight, 50, 300, kTabArt, "Cr weight"));
  // Section "flt".
  d.push_back(F("Aspect", "flt", "Aspect", &S::Aspect, 0.1, 1.5, kTabAdjust, "Aspect"));
  // Gamma, Contrast and Brightness cannot reach zero, as a 0 is raised to 0.1, whereas Saturation
  // and the strengths below may be exactly 0.
  d.push_back(F("Gamma", "flt", "Gamma", &S::Gamma, 0.1, 3.0, kTabAdjust, "Gamma"));
  d.push_back(F("Contrast", "flt", "Contrast", &S::Contrast, 0.1, 3.0, kTabAdjust, "Contrast"));
  d.push_back(F("Saturation", "flt", "Saturation", &S::Saturation, 0.0, 3.0, kTabAdjust, "Saturation"));
  d.push_back(F("Brightness", "flt", "Brightness", &S::Brightness, 0.1, 3.0, kTabAdjust, "Brightness"));
  d.push_back(
      F("DitherStrength", "flt", "DitherStrength", &S::DitherStrength, 0.0, 3.0, kTabAdjust, "Dither Strength"));
  d.push_back(F("GlyphSmooth", "flt", "GlyphSmooth", &S::GlyphSmooth, 0.0, 2.0, kTabArt, "Smoothing (neighbor bias)"));
  d.push_back(
      F("ShadeBlend", "flt", "ShadeBlend", &S::ShadeBlend, 0.0, 1.0, kTabArt, "Shade blend (color extension, 0..1)"));
  // Section "korvel".
  d.push_back(I("KorvelStrength", "korvel", "Strength", &S::KorvelStrength, 0, 200, kTabKorvel, "Strength %"));
  d.push_back(B("KorvelLumaOnly", "korvel", "LumaOnly", &S::KorvelLumaOnly, kTabKorvel, "Luma-only"));
  d.push_back(I("KorvelTone", "korvel", "Tone", &S::KorvelTone, 0, 100, kTabKorvel, "Tone fit %"));
  d.push_back(B("KorvelAutoShader", "korvel", "AutoShader", &S::KorvelAutoShader, kTabKorvel, "Auto tone field"));
  d.push_back(I("KorvelWindow", "korvel", "Window", &S::KorvelWindow, 6, 20, kTabKorvel, "Window"));
  d.push_back(I("KorvelStep", "korvel", "Step", &S::KorvelStep, 1, 10, kTabKorvel, "Step"));
  d.push_back(C("KorvelDiffModel", "korvel", "DiffModel", &S::KorvelDiffModel, KorvelDiffusionItems(), kTabKorvel,
                "Model", R::KorvelDiff));
  d.push_back(I("KorvelDiffAmount", "korvel", "DiffusionAmount", &S::KorvelDiffAmount, 0, 100, kTabKorvel, "Amount %"));
  // The key "ColorMetric" also exists in section "ui", with another list and another field, so a
  // key identifies a setting only together with its section. The five metrics here are numbered
  // differently from the eleven there.
  d.push_back(C("KorvelColorMetric", "korvel", "ColorMetric", &S::KorvelColorMetric, KorvelColorMetricItems(),
                kTabKorvel, "Color metric"));
  // Shares its list with the GlyphSet setting of section "ui", so an item added for one becomes
  // selectable for the other and raises both upper bounds.
  d.push_back(C("KorvelGlyphSet", "korvel", "GlyphSet", &S::KorvelGlyphSet, GlyphSetItems(), kTabKorvel, "Glyph set"));
  d.push_back(B("KorvelGlyphOnly", "korvel", "GlyphOnly", &S::KorvelGlyphOnly, kTabKorvel, "Glyph-only"));
  d.push_back(B("KorvelEdgeShade", "korvel", "EdgeShade", &S::KorvelEdgeShade, kTabKorvel, "Edge texture"));
  d.push_back(C("KorvelEdgeSample", "korvel", "EdgeSample", &S::KorvelEdgeSample, EdgeSampleItems(), kTabKorvel,
                "Edge sample", R::AsRead));
  d.push_back(I("KorvelBlockThreshold", "korvel", "BlockThreshold", &S::KorvelBlockThreshold, 0, 50, kTabKorvel,
                "Block threshold (more shading \u27F7 more half-blocks)"));
  d.push_back(I("KorvelShadeWeight", "korvel", "ShadeWeight", &S::KorvelShadeWeight, 0, 200, kTabKorvel,
                "Shade weight (edge texture strength)"));
  // The readable counterpart of the write-only entry in section "ui": lookups by name arrive here,
  // and this range is the one applied.
  d.push_back(
      I("KorvelImportWeight", "korvel", "AnsiImportWeight", &S::KorvelImportWeight, 1, 50, kTabKorvel, "Weight"));
  d.push_back(
      I("KorvelImportPasses", "korvel", "AnsiImportPasses", &S::KorvelImportPasses, 1, 20, kTabKorvel, "Passes"));
  d.push_back(B("KorvelImportMirrorH", "korvel", "AnsiImportMirrorH", &S::KorvelImportMirrorH, kTabKorvel, "Mirror H"));
  d.push_back(B("KorvelCornersShadesOnly", "korvel", "CornersShadesOnly", &S::KorvelCornersShadesOnly, kTabKorvel,
                "Corners: shades"));
  d.push_back(T("KorvelStyleFile", "korvel", "StyleFile", &S::KorvelStyleFile, kTabKorvel, "", R::StyleFile));
  // Although 1 to 4 are accepted, the value acts as a switch in the retro plan: 2, 3 and 4 all
  // lead to four passes.
  d.push_back(I("KorvelPassCount", "korvel", "RetroPasses", &S::KorvelPassCount, 1, 4, kTabKorvel, "",
                R::DefaultWhenMissing));
  // Section "hints" (the hint list itself follows "PickRadius").
  d.push_back(
      I("HintTolerance", "hints", "Tolerance", &S::HintTolerance, 0, 255, kTabHints, "Hint tolerance (0..255)"));
  d.push_back(B("UseHintPalette", "hints", "UseHintPalette", &S::UseHintPalette, kTabHints,
                "Use hints to build a temporary palette (VGAPAL)"));
  d.push_back(B("RefitHintedPaletteEachPass", "hints", "RefitHintedPaletteEachPass", &S::RefitHintedPaletteEachPass,
                kTabHints, "Refit hinted palette each pass (gentle)"));
  d.push_back(B("PostFix", "hints", "PostFix", &S::PostFix, kTabHints, "Post-fix colors using hints (final pass)"));
  d.push_back(I("PostFixPct", "hints", "PostFixPct", &S::PostFixPct, 0, 100, kTabHints, "Post-fix match % (0..100)"));
  d.push_back(I("PickRadius", "hints", "PickRadius", &S::PickRadius, 0, 64, kTabHints, "Dropper radius (px)"));
  // Section "font".
  d.push_back(T("FontName", "font", "Name", &S::FontName, kTabFont, ""));
  // The bounds span the whole int32_t range and the rule also skips the clamp, so a negative size
  // is kept as it is.
  d.push_back(I("FontSize", "font", "Size", &S::FontSize, INT32_MIN, INT32_MAX, kTabFont, "", R::Unclamped));
  d.push_back(I("FontStyle", "font", "Style", &S::FontStyle, 0, 15, kTabFont, "", R::FontStyle));

  // Not in presets.
  d.push_back(C("HintColor", "", "", &S::HintColor, HintColorItems(), kTabHints, "ANSI color to bias toward"));
  // Like its neighbours in this group it has no section or key, yet FindSettingDesc still finds it
  // by name and NormalizeSettings still holds it to its range.
  d.push_back(I("HintStrength", "", "", &S::HintStrength, 0, 50000, kTabHints, "Hint strength"));
  d.push_back(C("KorvelPreset", "", "", &S::KorvelPreset, KorvelPresetItems(), kTabKorvel, "Preset:"));
  d.push_back(C("KorvelRetroStyle", "", "", &S::KorvelRetroStyle, KorvelRetroStyleItems(), kTabKorvel, "Style:"));
  d.push_back(I("KorvelTexture", "", "", &S::KorvelTexture, 0, 100, kTabKorvel, "Texture:"));
  d.push_back(B("KorvelIncludeBlocks", "", "", &S::KorvelIncludeBlocks, kTabKorvel, "Include blocks (full block)"));
  d.push_back(T("LabPresetName", "", "", &S::LabPresetName, kTabLab, "Preset name"));
  d.push_back(B("LabBlinkIce", "", "", &S::LabBlinkIce, kTabLab, "Treat blink as bright BG (iCE)"));
  d.push_back(B("LabMirror", "", "", &S::LabMirror, kTabLab, "Mirror horizontally (augment)"));
  d.push_back(B("LabShadeOnly", "", "", &S::LabShadeOnly, kTabLab, "Learn shading glyphs only (recommended)"));
  d.push_back(I("LabMaxRows", "", "", &S::LabMaxRows, 1, 500, kTabLab, "Max rows"));
  d.push_back(I("LabPasses", "", "", &S::LabPasses, 1, 10, kTabLab, "Passes"));
  d.push_back(I("LabWeight", "", "", &S::LabWeight, 1, 50, kTabLab, "Weight"));
  d.push_back(I("LabDedupeCap", "", "", &S::LabDedupeCap, 1, 20, kTabLab, "Dedupe cap"));
  d.push_back(B("PatchEnable", "", "", &S::PatchEnable, kTabPatch, "Enable PatchStyle post-pass"));
  // The three patch sizes are independent switches. Nothing in the table ties them together, so
  // all on and all off both pass NormalizeSettings.
  d.push_back(B("PatchSize10", "", "", &S::PatchSize10, kTabPatch, "10x10"));
  d.push_back(B("PatchSize5", "", "", &S::PatchSize5, kTabPatch, "5x5"));
  d.push_back(B("PatchSize3", "", "", &S::PatchSize3, kTabPatch, "3x3"));
  d.push_back(I("PatchLoops", "", "", &S::PatchLoops, 1, 8, kTabPatch, "Loops:"));
  d.push_back(I("PatchMinMatch", "", "", &S::PatchMinMatch, 0, 100, kTabPatch, "Min match %:"));
  d.push_back(C("PatchApplyMode", "", "", &S::PatchApplyMode, PatchApplyModeItems(), kTabPatch, "Apply mode"));
  d.push_back(B("PatchFilterBlocks", "", "", &S::PatchFilterBlocks, kTabPatch,
                "Blocks/shades only (filter patchbook on load)"));
  d.push_back(B("PatchKeepPicture", "", "", &S::PatchKeepPicture, kTabPatch,
                "Paste only where no farther from the picture"));
  // As a float setting it is rounded to hundredths before the clamp, so a tolerance of 0.004
  // becomes 0.
  d.push_back(F("PatchKeepTolerance", "", "", &S::PatchKeepTolerance, 0, 20, kTabPatch, "Tolerance (\u0394E):"));
  return d;
}

}  // namespace

// The table is built on the first call, which the language makes thread-safe, and is const from
// then on. Pointers to its entries therefore stay valid until the program shuts down.
const std::vector<TSettingDesc>& SettingDescs() {
  static const std::vector<TSettingDesc> descs = BuildDescs();
  return descs;
}

// The name must match exactly, case included, unlike the section and key in FindSettingKey.
// Skipping write-only entries matters for the names listed twice, where the first hit would
// otherwise be the write-only one. Unknown names give nullptr.
const TSettingDesc* FindSettingDesc(std::string_view name) {
  for (const TSettingDesc& d : SettingDescs()) {
    if (d.Rule != TIniRule::WriteOnly && d.Name == name) return &d;
  }
  return nullptr;
}

// Section and key are both compared without regard to case, so "UI" and "style" find the Style
// entry. An unknown pair, or one whose entry is not readable, gives nullptr, which the caller has
// to check.
const TSettingDesc* FindSettingKey(std::string_view section, std::string_view key) {
  for (const TSettingDesc& d : SettingDescs()) {
    if (d.Readable() && EqualNoCase(d.Section, section) && EqualNoCase(d.Key, key)) return &d;
  }
  return nullptr;
}

// Brings the fields into range in place, one table entry at a time. Each field is judged on its
// own; combinations of settings are not checked, and a field without an entry is left untouched.
void NormalizeSettings(Settings& s) {
  for (const TSettingDesc& d : SettingDescs()) {
    // The fields of these entries are handled through their counterparts in section "korvel", so
    // nothing goes unclamped by skipping them here.
    if (d.Rule == TIniRule::WriteOnly) continue;
    switch (d.Kind) {
      case TSettingKind::Int:
        if (d.Rule == TIniRule::FontStyle) {
          // The style is a set of four bits, so higher bits are cut off instead of clamping the
          // number. 18 becomes 2, keeping the one valid bit, where a clamp would give 15 and
          // switch on all four.
          d.Int(s) &= 15;
        } else if (d.Rule != TIniRule::Unclamped) {
          d.Int(s) = std::clamp<int32_t>(d.Int(s), static_cast<int32_t>(d.Min), static_cast<int32_t>(d.Max));
        }
        break;
      case TSettingKind::Choice:
        // The lower limit is -1 and not the descriptor's Min of 0, so the "no match" value from
        // FindItem survives. For the eight styles, 12 becomes 7 and -5 becomes -1.
        d.Int(s) = std::clamp<int32_t>(d.Int(s), -1, static_cast<int32_t>(d.Max));
        break;
      case TSettingKind::Float: {
        double v = RoundSettingFloat(d.Float(s));
        // The test follows the rounding because scaling by 100 can itself overflow: 1e307 is
        // finite but comes back infinite. Such values, and NaN, take the field's default from a
        // fresh Settings. It has to precede the clamp, which would let NaN through, since every
        // comparison with NaN is false.
        if (!std::isfinite(v)) v = d.Float(Settings{});
        d.Float(s) = std::clamp(v, d.Min, d.Max);
        break;
      }
      case TSettingKind::Bool:
      case TSettingKind::String:
        break;
    }
  }
}

// Acts on the photo style alone and leaves the settings as they are for any other, an index of -1
// included, since its text is empty. The values set here overwrite what was there, and switching
// to another style does not bring the earlier ones back through this function.
void ApplyStyleControls(Settings& s) {
  if (ItemText(StyleItems(), s.Style) != "photo") return;
  // Chosen by measurement over real photographs (bench/quality_table.py): the glyph fit scored on the
  // pixels themselves (no DOSBox blur, no shade blend) with every glyph, matched in CIEDE2000, then every
  // cell's colours matched to its mean colour and quarter lightness, with the picture's own contrast and
  // saturation. The same values as ApplyStylePreset("photo").
  s.Mode = FindItem(ModeItems(), "glyphfit");
  // Looking positions up by text keeps these lines right when a list is reordered; at present
  // "glyphfit" and "full" both resolve to 5. A renamed item would instead yield -1 without any
  // error, so texts here and in the lists must change together.
  s.GlyphSet = FindItem(GlyphSetItems(), "full");
  s.DosBoxModel = false;
  s.ShadeBlend = 0.0;
  s.ColorMetric = FindItem(ColorMetricItems(), "cie lab \u0394E2000");
  s.Contrast = 1.0;
  s.Saturation = 1.0;
  s.CellColorMatch = true;
  s.PhotoSweeps = 1;
  s.PhotoCandidates = 6;
}

}  // namespace pixmill
