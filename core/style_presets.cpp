/*
 * Fills a TConvertOptions in two layers: a fixed base block, then the few fields in which the
 * named style differs. The base has to be written first, or it would undo the style. Names are
 * compared in lower case, and an unknown name is no error: it leaves the plain base settings.
 */
#include "core/style_presets.h"

#include <string>

namespace pixmill {

namespace {

// Lower-cases ASCII A-Z only; other bytes are kept as they are.
std::string AsciiLower(std::string s) {
  // The explicit range test does not depend on the locale, as std::tolower would.
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A value changed here also changes the styles that do not set that field themselves; photo, for
// one, takes its dithering and GlyphSmooth from here.
void ApplyBaseBlock(TConvertOptions& o) {
  o.Aspect = 0.55;
  o.Palette = TPaletteKind::pkVGA;
  o.PalMatch = true;
  o.ColorMetric = TColorMetric::cmRedmean;
  o.ColorMatch = 130;
  o.Rows = -1;
  o.WinX = 4;
  o.WinY = 4;
  o.UseSelection = false;
  o.Selection = TRect{};
  o.Mode = TRenderMode::rmHybrid;
  o.IceColors = true;
  o.Dither = TDitherMode::dmFS;
  o.DitherStrength = 1.0;
  o.CellDiffModel = TCellDiffusionModel::cdmOff;
  o.CellDiffAmount = 35;
  o.CellTone = 0;
  o.Gamma = 1.0;
  o.Contrast = 1.1;
  o.Saturation = 1.05;
  o.Brightness = 1.0;
  o.GlyphSet = TGlyphSetKind::gsLines;
  o.GlyphSmooth = 0.15;
  o.ShadeBlend = 0.65;
  o.HintTolerance = 50;
  o.Hints.clear();
  o.UseHintPalette = true;
  o.PostFix = true;
  o.PostFixPct = 90;
  o.RefitHintedPaletteEachPass = true;
  o.AutoShaderPasses = 4;
  o.UseShaderBin = false;
  o.ShaderBinStrict = true;
  o.DosBoxModel = true;
  o.KorvelStrength = 100;
  o.KorvelLumaOnly = true;
  o.KorvelTone = 20;
  o.KorvelAutoShader = true;
  o.KorvelWindow = 10;
  o.KorvelStep = 5;
  o.KorvelDiffModel = TKorvelDiffusionModel::tdmOrderedBayer4;
  o.KorvelDiffAmount = 20;
  o.KorvelColorMetric = TKorvelColorMetric::tcmLumaOnly;
  o.Quality = 0;
}

}  // namespace

void ApplyStylePreset(const std::string& name, TConvertOptions& options) {
  TConvertOptions& o = options;
  o.PreMatchHexFile.clear();
  o.PreMatchPalette.clear();
  o.Hints.clear();
  ApplyBaseBlock(o);

  // Nothing is trimmed, so a name with a space around it matches no style.
  const std::string n = AsciiLower(name);
  if (n == "acid") {
    o.IceColors = true;
    o.Dither = TDitherMode::dmFS;
    o.DitherStrength = 1.0;
    o.Gamma = 0.95;
    o.Contrast = 1.25;
    o.Saturation = 1.2;
  } else if (n == "plain") {
    o.IceColors = false;
    o.Dither = TDitherMode::dmNone;
    o.DitherStrength = 0;
    o.Gamma = 1.0;
    o.Contrast = 1.0;
    o.Saturation = 1.0;
  }
  // The groups of tests run one after another, but no name appears in two of them, so overlays do
  // not stack. A name added to two groups would get both, the later one winning.
  if (n == "hqmode" || n == "hq") o.Quality = 2;
  if (n == "cartoon") {
    o.Mode = TRenderMode::rmCartoon;
    o.IceColors = true;
    o.Dither = TDitherMode::dmFS;
    o.DitherStrength = 0.9;
    o.Contrast = 1.1;
    o.Saturation = 1.15;
  } else if (n == "colorbook" || n == "coloringbook") {
    o.Mode = TRenderMode::rmColorBook;
    o.Dither = TDitherMode::dmNone;
    o.DitherStrength = 0;
    o.Contrast = 1.15;
    o.Brightness = 1.0;
    o.Saturation = 1.05;
  }
  if (n == "glyphfit") {
    o.Mode = TRenderMode::rmGlyphFit;
    o.Dither = TDitherMode::dmNone;
    o.DitherStrength = 0;
    o.Contrast = 1.12;
    o.Saturation = 1.05;
    o.GlyphSet = TGlyphSetKind::gsLines;
    o.GlyphSmooth = 0.15;
    o.ShadeBlend = 0.65;
  }
  if (n == "photo") {
    // The glyph fit scored on the picture's own pixels with every glyph, matched in CIEDE2000, then
    // each cell's colours matched to its mean colour and quarter lightness, on the picture as it is.
    o.Mode = TRenderMode::rmGlyphFit;
    o.GlyphSet = TGlyphSetKind::gsFull;
    o.DosBoxModel = false;
    o.ShadeBlend = 0.0;
    o.ColorMetric = TColorMetric::cmLab2000;
    // Not redundant: the base block has set contrast to 1.1 and saturation to 1.05, which would
    // alter the picture. Gamma and Brightness are already 1.0 there.
    o.Contrast = 1.0;
    o.Saturation = 1.0;
    o.CellColorMatch = true;
    o.PhotoFit = true;
  }
}

}  // namespace pixmill
