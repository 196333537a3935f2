/*
 * Turns the settings into the option record of one conversion. BuildConvertOptions starts from a
 * default record, lays the named style preset over it and then runs four helpers that copy the
 * settings in, so a later step wins over an earlier one. List texts and indexes that fit no known
 * choice fall back to a default instead of failing. ApplyHQOverrides and ApplyPatchStyleFields
 * work on a record that is already filled, since they decide by its Quality and Mode. What lasts
 * between calls is the caller's TPreMatchCache.
 */
#include "app/options_builder.h"

#include <algorithm>
#include <cctype>

#include "convert/convert_image.h"
#include "fileio/hex_palette.h"

namespace pixmill {

namespace {

// Moves both ends inwards, so a text of blanks alone ends with b == e and gives an empty string.
// The casts matter because std::isspace is undefined for a negative char.
std::string Trim(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// An index of -1 becomes value 0 and one beyond `last` becomes `last`. The cast itself checks
// nothing, so `last` has to be kept in step with the enum.
template <typename E>
E IndexToEnum(int32_t index, int32_t last) {
  return static_cast<E>(std::clamp(index, 0, last));
}

// Expects text already in lower case; any other text, the empty one included, gives pkVGA.
TPaletteKind PaletteFromText(const std::string& text) {
  if (text == "gray16") return TPaletteKind::pkGray;
  if (text == "win16") return TPaletteKind::pkWin;
  return TPaletteKind::pkVGA;
}

// The comparison is exact, so callers pass the text through Lower first; unknown text means dmFS.
TDitherMode DitherFromText(const std::string& text) {
  if (text == "none") return TDitherMode::dmNone;
  if (text == "atkinson") return TDitherMode::dmAtkinson;
  if (text == "jjn") return TDitherMode::dmJJN;
  if (text == "stucki") return TDitherMode::dmStucki;
  if (text == "sierra-lite") return TDitherMode::dmSierraLite;
  if (text == "bayer4") return TDitherMode::dmBayer4;
  return TDitherMode::dmFS;
}

// Unknown text gives rmHybrid, so a new mode in the list needs a line here or it renders as that
// one.
TRenderMode ModeFromText(const std::string& text) {
  if (text == "hires") return TRenderMode::rmHires;
  if (text == "shades") return TRenderMode::rmShades;
  if (text == "cartoon") return TRenderMode::rmCartoon;
  if (text == "colorbook") return TRenderMode::rmColorBook;
  if (text == "glyphfit") return TRenderMode::rmGlyphFit;
  if (text == "autoshader") return TRenderMode::rmAutoShader;
  if (text == "korvelshade") return TRenderMode::rmKorvelShade;
  return TRenderMode::rmHybrid;
}

int32_t EdgeSampleSize(int32_t index) {
  switch (index) {
    case 0:
      return 2;
    case 2:
      return 4;
    default:
      return 3;  // "3x3", or nothing selected
  }
}

}  // namespace

void TPreMatchCache::Refresh(const std::string& editText) {
  std::string path = Trim(editText);
  if (path == Path) return;
  // The path is stored before the file is read, so a failed read is not repeated on each render; a
  // new attempt needs a different path in between.
  Path = path;
  Colors.clear();
  Error.clear();
  if (path.empty()) return;
  TRGBArray colors;
  // A file with fewer than 2 colours leaves Colors empty, which keeps the rule that users of the
  // cache test for.
  if (LoadHexPalette(path, colors, &Error) && colors.size() >= 2) Colors = std::move(colors);
}

namespace {

// The picture adjustments, palette and colour matching.
void ApplyPictureSettings(const Settings& s, TPreMatchCache& preMatch, TConvertOptions& o) {
  // Only 0 is translated, to -1; other row counts pass through as they are.
  o.Rows = s.Rows == 0 ? -1 : s.Rows;
  o.WinX = s.WinX;
  o.WinY = s.WinY;
  o.Aspect = s.Aspect;
  o.Gamma = s.Gamma;
  o.Contrast = s.Contrast;
  o.Saturation = s.Saturation;
  o.Brightness = s.Brightness;
  o.DitherStrength = s.DitherStrength;
  o.IceColors = s.Ice;
  o.Palette = PaletteFromText(Lower(ItemText(PaletteItems(), s.Palette)));
  o.PalMatch = s.PalMatch;
  // Has to run before the next two lines, which read the path and colours it brings up to date.
  preMatch.Refresh(s.PreMatchHexFile);
  o.PreMatchHexFile = preMatch.Path;
  // The colours go along only while PalMatch is on, whereas the path above is handed over either
  // way.
  o.PreMatchPalette = (o.PalMatch && preMatch.Colors.size() >= 2) ? preMatch.Colors : TRGBArray{};
  o.PreMatchBayerStrength = s.PreMatchBayerStrength;
  o.BlockUpWeight = s.BlockUpWeight;
  o.BlockDownWeight = s.BlockDownWeight;
  o.ShadeBlockWeight = s.ShadeBlockWeight;
  o.ColorMetric = IndexToEnum<TColorMetric>(s.ColorMetric, 10);
  o.ColorMatch = s.ColorMatch;
  o.YWeight = s.YWeight;
  o.CbWeight = s.CbWeight;
  o.CrWeight = s.CrWeight;
  o.Dither = DitherFromText(Lower(ItemText(DitherItems(), s.Dither)));
  o.CellDiffModel = IndexToEnum<TCellDiffusionModel>(s.CellDiffModel, 6);
  o.CellDiffAmount = s.CellDiffAmount;
  o.CellTone = s.CellTone;
}

// The render mode, the glyph fit and the shader settings.
void ApplyGlyphSettings(const Settings& s, TConvertOptions& o) {
  o.Mode = ModeFromText(Lower(ItemText(ModeItems(), s.Mode)));
  o.GlyphSet = IndexToEnum<TGlyphSetKind>(s.GlyphSet, 7);
  o.KorvelGlyphSet = IndexToEnum<TGlyphSetKind>(s.KorvelGlyphSet, 7);
  o.KorvelGlyphOnly = s.KorvelGlyphOnly ? 1 : 0;
  o.KorvelEdgeShade = s.KorvelEdgeShade;
  o.KorvelEdgeSample = EdgeSampleSize(s.KorvelEdgeSample);
  o.KorvelBlockThreshold = s.KorvelBlockThreshold;
  o.KorvelShadeWeight = s.KorvelShadeWeight;
  o.KorvelCornersShadesOnly = s.KorvelCornersShadesOnly;
  o.GradMode = IndexToEnum<TGradientMode>(s.GradMode, 2);
  // GradSet stays a plain number, so it is clamped directly: 9 becomes 7 and -1 becomes 0.
  o.GradSet = std::clamp(s.GradSet, 0, 7);
  o.GlyphSmooth = s.GlyphSmooth;
  o.ShadeBlend = s.ShadeBlend;
  o.CellColorMatch = s.CellColorMatch;
  o.PhotoSweeps = s.PhotoSweeps;
  o.PhotoCandidates = s.PhotoCandidates;
  o.UseShaderBin = s.UseShaderBin;
  // This flag, like ShapeMask and its weight below, takes a fixed value here and replaces whatever
  // the style preset had put there.
  o.ShaderBinStrict = false;
  o.DosBoxModel = s.DosBoxModel;
  o.ShapeMask = true;
  o.ShapeMaskWeight = 110;
  o.AutoShaderPasses = s.AutoShaderPasses;
  o.AutoShader3x3BelowPct = s.AutoShader3x3BelowPct;
  o.AutoShaderBlocksOnlyPct = s.AutoShaderBlocksOnlyPct;
}

// The crop box and the colour hints.
void ApplySelectionAndHints(const Settings& s, const std::optional<TCropBox>& crop, TConvertOptions& o) {
  // Needs both the setting and an existing crop box; the lines below read `crop` only under this
  // flag.
  o.UseSelection = s.UseSelection && crop.has_value();
  if (o.UseSelection) {
    // Sorts the corners, as the drag may run in any direction: from (40, 30) to (10, 5) gives 10,
    // 5, 40, 30.
    o.Selection = TRect{std::min(crop->X0, crop->X1), std::min(crop->Y0, crop->Y1), std::max(crop->X0, crop->X1),
                        std::max(crop->Y0, crop->Y1)};
  } else {
    o.Selection = TRect{};
  }

  o.HintTolerance = s.HintTolerance;
  o.Hints = s.Hints;
  o.UseHintPalette = s.UseHintPalette;
  o.PostFix = s.PostFix;
  o.RefitHintedPaletteEachPass = s.RefitHintedPaletteEachPass;
  o.PostFixPct = s.PostFixPct;
}

// The Korvelshade settings.
void ApplyKorvelSettings(const Settings& s, TConvertOptions& o) {
  o.KorvelStrength = s.KorvelStrength;
  o.KorvelTone = s.KorvelTone;
  o.KorvelWindow = s.KorvelWindow;
  o.KorvelStep = s.KorvelStep;
  o.KorvelDiffAmount = s.KorvelDiffAmount;
  o.KorvelLumaOnly = s.KorvelLumaOnly;
  o.KorvelAutoShader = s.KorvelAutoShader;
  o.KorvelDiffModel = IndexToEnum<TKorvelDiffusionModel>(s.KorvelDiffModel, 6);
  o.KorvelColorMetric = IndexToEnum<TKorvelColorMetric>(s.KorvelColorMetric, 4);
  // Must follow the line above, because luma-only wins over the metric chosen in the list.
  if (o.KorvelLumaOnly) o.KorvelColorMetric = TKorvelColorMetric::tcmLumaOnly;
}

}  // namespace

TConvertOptions BuildConvertOptions(const Settings& s, const std::optional<TCropBox>& crop, TPreMatchCache& preMatch) {
  TConvertOptions o;  // cleared record
  // Comes first so that the settings win; a field that no helper assigns keeps the preset's value.
  ApplyStylePreset(ItemText(StyleItems(), s.Style), o);
  ApplyPictureSettings(s, preMatch, o);
  ApplyGlyphSettings(s, o);
  ApplySelectionAndHints(s, crop, o);
  ApplyKorvelSettings(s, o);

  o.OnProgress = nullptr;
  o.Cancel = nullptr;

  // Must come after ApplyGlyphSettings, which sets the mode and fills several of the fields reset
  // here; placed earlier, the resets would be overwritten.
  if (o.Mode == TRenderMode::rmKorvelShade) {
    o.UseShaderBin = false;
    o.ShaderBinStrict = false;
    o.GradMode = TGradientMode::gmOff;
    o.GradSet = 0;
    o.GlyphSet = TGlyphSetKind::gsFull;
    o.PatchStyle = false;
    o.PatchSize10 = false;
    o.PatchSize5 = false;
    o.PatchSize3 = false;
  }
  return o;
}

void ApplyHQOverrides(TConvertOptions& o) {
  if (o.Quality != 2) return;
  o.PalMatch = true;
  o.ColorMetric = TColorMetric::cmLab2000;
  // The std::max lines only raise a value: 90 becomes 140 here, while 180 stays.
  o.ColorMatch = std::max(o.ColorMatch, 140);
  o.WinX = std::max(o.WinX, 5);
  o.WinY = std::max(o.WinY, 5);
  o.HQSupersample = std::max(o.HQSupersample, 2);
  // Written as a negated comparison so that NaN gets the default too, along with zero and negative
  // values.
  if (!(o.HQSharpen > 0)) o.HQSharpen = 0.14;
  o.AutoShaderPasses = std::max(o.AutoShaderPasses, 6);
  o.DosBoxModel = true;
  o.ShapeMask = true;
  o.ShapeMaskWeight = std::max(o.ShapeMaskWeight, 130);
  o.RefitHintedPaletteEachPass = true;
}

void ApplyPatchStyleFields(const Settings& s, TConvertOptions& o) {
  // Leaves the patch flags as BuildConvertOptions cleared them for this mode, so the record's Mode
  // has to be set before the call.
  if (o.Mode == TRenderMode::rmKorvelShade) return;
  o.PatchStyle = s.PatchEnable;
  o.PatchSize10 = s.PatchSize10;
  o.PatchSize5 = s.PatchSize5;
  o.PatchSize3 = s.PatchSize3;
  o.PatchLoops = s.PatchLoops;
  o.PatchMinMatch = s.PatchMinMatch;
  // Clamping before the narrowing cast matters: 256 would otherwise turn into 0, and -1 into 255.
  o.PatchApplyMode = static_cast<uint8_t>(std::clamp(s.PatchApplyMode, 0, 1));
  o.PatchKeepPicture = s.PatchKeepPicture;
  o.PatchKeepTolerance = std::clamp(s.PatchKeepTolerance, 0.0, 20.0);
}

TKorvelRetroPlan KorvelRetroPlan(const Settings& s, int32_t passCount) {
  TKorvelRetroPlan p;
  p.Style = std::clamp(s.KorvelRetroStyle, 0, 4);
  p.Strength = s.KorvelTexture;
  p.IncludeBlocks = s.KorvelIncludeBlocks;
  // The count only chooses between two lists: 0 or a negative count gives the single pass, and 2
  // and 7 give the same four.
  p.PassKinds = passCount < 2 ? std::vector<int32_t>{1} : std::vector<int32_t>{0, 1, 2, 3};
  return p;
}

bool IsKorvelModeSelected(const Settings& s) {
  // Compares the same lower-case list text that ModeFromText receives, so this answer agrees with
  // the mode BuildConvertOptions sets.
  return Lower(ItemText(ModeItems(), s.Mode)) == "korvelshade";
}

}  // namespace pixmill
