// Named style presets.
#include "core/style_presets.h"

#include <gtest/gtest.h>

#include <string>

namespace pixmill {
namespace {

// Runs ApplyStylePreset on a TConvertOptions and checks the fields it leaves behind. A preset is
// expected to work in two layers: a base block, then the changes of the named preset on top.
// Preset starts from default options, while other tests fill fields beforehand to tell a field
// that is reset from one that is kept. A name that is no preset counts as no error and gives the
// base block alone, so "ice" serves as the reference result.
TConvertOptions Preset(const std::string& name) {
  TConvertOptions o;
  ApplyStylePreset(name, o);
  return o;
}

// Compares the fields the presets write.
void ExpectSamePresetFields(const TConvertOptions& a, const TConvertOptions& b, const std::string& what) {
  // The checks below carry no name of their own; the trace adds it to a failure, and EXPECT lets
  // one call report several differing fields.
  SCOPED_TRACE(what);
  EXPECT_EQ(a.Mode, b.Mode);
  EXPECT_EQ(a.IceColors, b.IceColors);
  EXPECT_EQ(a.Dither, b.Dither);
  EXPECT_EQ(a.DitherStrength, b.DitherStrength);
  EXPECT_EQ(a.Gamma, b.Gamma);
  EXPECT_EQ(a.Contrast, b.Contrast);
  EXPECT_EQ(a.Saturation, b.Saturation);
  EXPECT_EQ(a.Brightness, b.Brightness);
  EXPECT_EQ(a.GlyphSet, b.GlyphSet);
  EXPECT_EQ(a.GlyphSmooth, b.GlyphSmooth);
  EXPECT_EQ(a.ShadeBlend, b.ShadeBlend);
  EXPECT_EQ(a.Quality, b.Quality);
}

TEST(StylePreset, BaseBlock) {
  TConvertOptions o;
  // The fields set here get values that differ from the expected ones, so the checks after the
  // call can fail if the base block doesn't reset them.
  o.PreMatchHexFile = "x.hex";
  o.PreMatchPalette = {{1, 2, 3}, {4, 5, 6}};
  o.Hints = {{TRGB{1, 1, 1}, 3, 5}};
  o.Selection = TRect{1, 2, 3, 4};
  o.UseSelection = true;
  ApplyStylePreset("ice", o);  // first entry of the style list, not a preset name
  EXPECT_TRUE(o.PreMatchHexFile.empty());
  EXPECT_TRUE(o.PreMatchPalette.empty());
  EXPECT_TRUE(o.Hints.empty());
  // The doubles are compared exactly, which holds as long as the preset stores the same literal
  // and doesn't compute the value.
  EXPECT_EQ(o.Aspect, 0.55);
  EXPECT_EQ(o.Palette, TPaletteKind::pkVGA);
  EXPECT_TRUE(o.PalMatch);
  EXPECT_EQ(o.ColorMetric, TColorMetric::cmRedmean);
  EXPECT_EQ(o.ColorMatch, 130);
  EXPECT_EQ(o.Rows, -1);
  EXPECT_EQ(o.WinX, 4);
  EXPECT_EQ(o.WinY, 4);
  EXPECT_FALSE(o.UseSelection);
  // The rectangle itself must be reset too, not just switched off through UseSelection.
  EXPECT_EQ(o.Selection, TRect{});
  EXPECT_EQ(o.Mode, TRenderMode::rmHybrid);
  EXPECT_TRUE(o.IceColors);
  EXPECT_EQ(o.Dither, TDitherMode::dmFS);
  EXPECT_EQ(o.DitherStrength, 1.0);
  EXPECT_EQ(o.CellDiffModel, TCellDiffusionModel::cdmOff);
  EXPECT_EQ(o.CellDiffAmount, 35);
  EXPECT_EQ(o.CellTone, 0);
  EXPECT_EQ(o.Gamma, 1.0);
  EXPECT_EQ(o.Contrast, 1.1);
  EXPECT_EQ(o.Saturation, 1.05);
  EXPECT_EQ(o.Brightness, 1.0);
  EXPECT_EQ(o.GlyphSet, TGlyphSetKind::gsLines);
  EXPECT_EQ(o.GlyphSmooth, 0.15);
  EXPECT_EQ(o.ShadeBlend, 0.65);
  EXPECT_EQ(o.HintTolerance, 50);
  EXPECT_TRUE(o.UseHintPalette);
  EXPECT_TRUE(o.PostFix);
  EXPECT_EQ(o.PostFixPct, 90);
  EXPECT_TRUE(o.RefitHintedPaletteEachPass);
  EXPECT_EQ(o.AutoShaderPasses, 4);
  EXPECT_FALSE(o.UseShaderBin);
  EXPECT_TRUE(o.ShaderBinStrict);
  EXPECT_TRUE(o.DosBoxModel);
  EXPECT_EQ(o.KorvelStrength, 100);
  EXPECT_TRUE(o.KorvelLumaOnly);
  EXPECT_EQ(o.KorvelTone, 20);
  EXPECT_TRUE(o.KorvelAutoShader);
  EXPECT_EQ(o.KorvelWindow, 10);
  EXPECT_EQ(o.KorvelStep, 5);
  EXPECT_EQ(o.KorvelDiffModel, TKorvelDiffusionModel::tdmOrderedBayer4);
  EXPECT_EQ(o.KorvelDiffAmount, 20);
  EXPECT_EQ(o.KorvelColorMetric, TKorvelColorMetric::tcmLumaOnly);
  EXPECT_EQ(o.Quality, 0);
}

TEST(StylePreset, FieldsOutsideBothBlocksAreKept) {
  TConvertOptions o;
  o.GradMode = TGradientMode::gmAuto;
  o.GradSet = 5;
  o.YWeight = 110;
  o.KorvelGlyphSet = TGlyphSetKind::gsKorvel;
  o.ShapeMaskWeight = 130;
  o.PatchStyle = true;
  o.HQSupersample = 3;
  o.HQSharpen = 0.14;
  o.KorvelEdgeSample = 4;
  int progressCalls = 0;
  o.OnProgress = [&](int32_t, const std::string&) { ++progressCalls; };
  // The same object passes through all four calls without a reset, so a field changed by one call
  // still shows after the next. "nothing" is no preset name and covers the base block alone; "hq"
  // raises Quality yet must leave HQSupersample and HQSharpen as they are.
  for (const char* name : {"glyphfit", "acid", "hq", "nothing"}) {
    ApplyStylePreset(name, o);
    EXPECT_EQ(o.GradMode, TGradientMode::gmAuto) << name;
    EXPECT_EQ(o.GradSet, 5);
    EXPECT_EQ(o.YWeight, 110);
    EXPECT_EQ(o.KorvelGlyphSet, TGlyphSetKind::gsKorvel);
    EXPECT_EQ(o.ShapeMaskWeight, 130);
    EXPECT_TRUE(o.PatchStyle);
    EXPECT_EQ(o.HQSupersample, 3);
    EXPECT_EQ(o.HQSharpen, 0.14);
    EXPECT_EQ(o.KorvelEdgeSample, 4);
    // Only asks whether a callback is still set; it isn't called here.
    ASSERT_TRUE(o.OnProgress);
  }
}

TEST(StylePreset, Overlays) {
  struct Expect {
    const char* name;
    TRenderMode mode;
    bool ice;
    TDitherMode dither;
    double strength, gamma, contrast, saturation, brightness;
    int quality;
  };
  // Read each row against the "ice" row, which is the base block alone. "acid", for example, moves
  // gamma from 1.0 to 0.95, contrast from 1.1 to 1.25 and saturation from 1.05 to 1.2, and keeps
  // the rest. "hqmode" and "hq" share one result, as do "colorbook" and "coloringbook".
  const Expect cases[] = {
      {"acid", TRenderMode::rmHybrid, true, TDitherMode::dmFS, 1.0, 0.95, 1.25, 1.2, 1.0, 0},
      {"plain", TRenderMode::rmHybrid, false, TDitherMode::dmNone, 0, 1.0, 1.0, 1.0, 1.0, 0},
      {"hqmode", TRenderMode::rmHybrid, true, TDitherMode::dmFS, 1.0, 1.0, 1.1, 1.05, 1.0, 2},
      {"hq", TRenderMode::rmHybrid, true, TDitherMode::dmFS, 1.0, 1.0, 1.1, 1.05, 1.0, 2},
      {"cartoon", TRenderMode::rmCartoon, true, TDitherMode::dmFS, 0.9, 1.0, 1.1, 1.15, 1.0, 0},
      {"colorbook", TRenderMode::rmColorBook, true, TDitherMode::dmNone, 0, 1.0, 1.15, 1.05, 1.0, 0},
      {"coloringbook", TRenderMode::rmColorBook, true, TDitherMode::dmNone, 0, 1.0, 1.15, 1.05, 1.0, 0},
      {"glyphfit", TRenderMode::rmGlyphFit, true, TDitherMode::dmNone, 0, 1.0, 1.12, 1.05, 1.0, 0},
      {"photo", TRenderMode::rmGlyphFit, true, TDitherMode::dmFS, 1.0, 1.0, 1.0, 1.0, 1.0, 0},
      {"ice", TRenderMode::rmHybrid, true, TDitherMode::dmFS, 1.0, 1.0, 1.1, 1.05, 1.0, 0},
      {" acid", TRenderMode::rmHybrid, true, TDitherMode::dmFS, 1.0, 1.0, 1.1, 1.05, 1.0, 0},  // no trimming
      {"", TRenderMode::rmHybrid, true, TDitherMode::dmFS, 1.0, 1.0, 1.1, 1.05, 1.0, 0},
  };
  for (const Expect& c : cases) {
    // Each row starts from fresh options, so nothing from the preset before it can leak in.
    const TConvertOptions o = Preset(c.name);
    // The quotes make the empty name and the leading space visible in a failure message.
    SCOPED_TRACE(std::string("'") + c.name + "'");
    EXPECT_EQ(o.Mode, c.mode);
    EXPECT_EQ(o.IceColors, c.ice);
    EXPECT_EQ(o.Dither, c.dither);
    EXPECT_EQ(o.DitherStrength, c.strength);
    EXPECT_EQ(o.Gamma, c.gamma);
    EXPECT_EQ(o.Contrast, c.contrast);
    EXPECT_EQ(o.Saturation, c.saturation);
    EXPECT_EQ(o.Brightness, c.brightness);
    EXPECT_EQ(o.Quality, c.quality);
  }
  // "glyphfit" and "photo" share the render mode rmGlyphFit, so the checks below look at fields in
  // which they differ.
  const TConvertOptions g = Preset("glyphfit");
  EXPECT_EQ(g.AutoShaderPasses, 4);
  EXPECT_TRUE(g.DosBoxModel);
  EXPECT_EQ(g.GlyphSet, TGlyphSetKind::gsLines);
  const TConvertOptions p = Preset("photo");
  EXPECT_EQ(p.GlyphSet, TGlyphSetKind::gsFull);
  EXPECT_FALSE(p.DosBoxModel);
  EXPECT_TRUE(p.CellColorMatch);
  // Shows that the flag comes with "photo" and not with the render mode.
  EXPECT_FALSE(g.CellColorMatch);
  EXPECT_EQ(p.ShadeBlend, 0.0);
  EXPECT_EQ(p.ColorMetric, TColorMetric::cmLab2000);
}

// Spellings are compared with each other here; the values themselves are pinned by the Overlays
// test. The last name is a UTF-8 capital A with acute, followed by CID. Its literal is split
// because a hex escape takes in every hex digit that follows, and would swallow the C.
TEST(StylePreset, NamesIgnoreAsciiCase) {
  const TConvertOptions lower = Preset("acid");
  for (const char* name : {"ACID", "Acid", "aCiD"}) ExpectSamePresetFields(Preset(name), lower, name);
  ExpectSamePresetFields(Preset("HQ"), Preset("hq"), "HQ");
  ExpectSamePresetFields(Preset("GlyphFit"), Preset("glyphfit"), "GlyphFit");
  // Only A-Z are folded: a name with a non-ASCII letter is no preset.
  ExpectSamePresetFields(Preset("\xC3\x81"
                                "CID"),
                         Preset("ice"), "non-ASCII");
}

}  // namespace
}  // namespace pixmill
