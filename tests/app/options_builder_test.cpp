// From settings to conversion options: the fixed mapping, the KorvelShade overrides, the
// high-quality adjustment and the pre-match palette cache.
#include "app/options_builder.h"

#include <gtest/gtest.h>

#include "app_test_util.h"
#include "core/style_presets.h"

namespace pixmill {
namespace {

// Each call gets its own empty TPreMatchCache, dropped on return, so no palette read for one test
// can reach another. The cache tests at the end of the file call BuildConvertOptions directly
// because they need one cache to live across several builds.
TConvertOptions Build(const Settings& s, std::optional<TCropBox> crop = std::nullopt) {
  TPreMatchCache cache;
  return BuildConvertOptions(s, crop, cache);
}

// Compares the record with literal values rather than with the Settings fields, so a changed
// default fails here as well as a changed mapping. Some values are already translated: Rows 0 in
// the settings is -1 in the record.
TEST(BuildConvertOptions, DefaultsGiveTheWindowsRecord) {
  const TConvertOptions o = Build(Settings{});
  EXPECT_EQ(o.Rows, -1);
  EXPECT_EQ(o.WinX, 4);
  EXPECT_EQ(o.WinY, 4);
  // Exact equality on doubles is intended: the value has to pass through unchanged. A detour
  // through float, for instance, would turn 0.55 into a different double and fail.
  EXPECT_EQ(o.Aspect, 0.55);
  EXPECT_EQ(o.Gamma, 1.0);
  EXPECT_EQ(o.Contrast, 1.1);
  EXPECT_EQ(o.Saturation, 1.05);
  EXPECT_EQ(o.Brightness, 1.0);
  EXPECT_EQ(o.DitherStrength, 1.0);
  EXPECT_TRUE(o.IceColors);
  EXPECT_EQ(o.Palette, TPaletteKind::pkVGA);
  EXPECT_TRUE(o.PalMatch);
  EXPECT_EQ(o.PreMatchHexFile, "");
  // PalMatch is on, but with an empty path there is nothing to load, so the palette stays empty.
  EXPECT_TRUE(o.PreMatchPalette.empty());
  EXPECT_EQ(o.PreMatchBayerStrength, 50);
  EXPECT_EQ(o.BlockUpWeight, 100);
  EXPECT_EQ(o.BlockDownWeight, 100);
  EXPECT_EQ(o.ShadeBlockWeight, 100);
  EXPECT_EQ(o.ColorMetric, TColorMetric::cmRedmean);
  EXPECT_EQ(o.ColorMatch, 130);
  EXPECT_EQ(o.YWeight, 100);
  EXPECT_EQ(o.CbWeight, 110);
  EXPECT_EQ(o.CrWeight, 120);
  EXPECT_EQ(o.Dither, TDitherMode::dmFS);
  EXPECT_EQ(o.CellDiffModel, TCellDiffusionModel::cdmOff);
  EXPECT_EQ(o.CellDiffAmount, 35);
  EXPECT_EQ(o.CellTone, 0);
  EXPECT_EQ(o.Mode, TRenderMode::rmHybrid);
  EXPECT_EQ(o.GlyphSet, TGlyphSetKind::gsLines);
  EXPECT_EQ(o.KorvelGlyphSet, TGlyphSetKind::gsAnsiBlocksPixel);
  EXPECT_EQ(o.KorvelGlyphOnly, 0);
  EXPECT_TRUE(o.KorvelEdgeShade);
  EXPECT_EQ(o.KorvelEdgeSample, 3);
  EXPECT_EQ(o.KorvelBlockThreshold, 20);
  EXPECT_EQ(o.KorvelShadeWeight, 120);
  EXPECT_TRUE(o.KorvelCornersShadesOnly);
  EXPECT_EQ(o.GradMode, TGradientMode::gmOff);
  EXPECT_EQ(o.GradSet, 2);
  EXPECT_EQ(o.GlyphSmooth, 0.15);
  EXPECT_EQ(o.ShadeBlend, 0.65);
  EXPECT_FALSE(o.UseShaderBin);
  EXPECT_FALSE(o.ShaderBinStrict);
  EXPECT_TRUE(o.DosBoxModel);
  EXPECT_TRUE(o.ShapeMask);
  EXPECT_EQ(o.ShapeMaskWeight, 110);
  EXPECT_EQ(o.AutoShaderPasses, 4);
  EXPECT_EQ(o.AutoShader3x3BelowPct, 70);
  EXPECT_EQ(o.AutoShaderBlocksOnlyPct, 88);
  EXPECT_FALSE(o.UseSelection);  // "Render selection only" is checked, but there is no crop box
  EXPECT_EQ(o.Selection, TRect{});
  EXPECT_EQ(o.HintTolerance, 50);
  EXPECT_TRUE(o.Hints.empty());
  EXPECT_TRUE(o.UseHintPalette);
  EXPECT_TRUE(o.PostFix);
  EXPECT_TRUE(o.RefitHintedPaletteEachPass);
  EXPECT_EQ(o.PostFixPct, 90);
  EXPECT_EQ(o.KorvelStrength, 100);
  EXPECT_EQ(o.KorvelTone, 35);
  EXPECT_EQ(o.KorvelWindow, 10);
  EXPECT_EQ(o.KorvelStep, 5);
  EXPECT_EQ(o.KorvelDiffAmount, 20);
  EXPECT_TRUE(o.KorvelLumaOnly);
  EXPECT_TRUE(o.KorvelAutoShader);
  EXPECT_EQ(o.KorvelDiffModel, TKorvelDiffusionModel::tdmOrderedBayer4);
  // A consequence of KorvelLumaOnly being on by default; LumaOnlyForcesTheLumaMetric below shows
  // the list taking over once it is off.
  EXPECT_EQ(o.KorvelColorMetric, TKorvelColorMetric::tcmLumaOnly);
  EXPECT_EQ(o.Quality, 0);
  EXPECT_EQ(o.HQSupersample, 0);
  EXPECT_EQ(o.HQSharpen, 0.0);
  EXPECT_FALSE(o.OnProgress);
  EXPECT_EQ(o.Cancel, nullptr);
  EXPECT_EQ(o.Report, nullptr);
  EXPECT_FALSE(o.PatchStyle);  // the PatchStyle fields are the render's job
}

// The settings use 0 for automatic rows while the record uses -1; a positive count such as 25
// passes through as it is.
TEST(BuildConvertOptions, RowsZeroMeansAutomatic) {
  Settings s;
  s.Rows = 0;
  EXPECT_EQ(Build(s).Rows, -1);
  s.Rows = 25;
  EXPECT_EQ(Build(s).Rows, 25);
}

// Each array repeats the order of its item list, because the setting stores the position in that
// list. The list's size bounds the loop and the same index reads the array, so an item added to a
// list needs its enumeration value added here at the same position.
TEST(BuildConvertOptions, ListTextsBecomeEnumerations) {
  const TPaletteKind palettes[] = {TPaletteKind::pkVGA, TPaletteKind::pkWin, TPaletteKind::pkGray};
  for (size_t i = 0; i < PaletteItems().size(); ++i) {
    Settings s;
    s.Palette = static_cast<int32_t>(i);
    EXPECT_EQ(Build(s).Palette, palettes[i]) << PaletteItems()[i];
  }
  const TDitherMode dithers[] = {TDitherMode::dmFS,     TDitherMode::dmAtkinson,   TDitherMode::dmJJN,
                                 TDitherMode::dmStucki, TDitherMode::dmSierraLite, TDitherMode::dmBayer4,
                                 TDitherMode::dmNone};
  for (size_t i = 0; i < DitherItems().size(); ++i) {
    Settings s;
    s.Dither = static_cast<int32_t>(i);
    EXPECT_EQ(Build(s).Dither, dithers[i]) << DitherItems()[i];
  }
  const TRenderMode modes[] = {TRenderMode::rmHybrid,     TRenderMode::rmHires,      TRenderMode::rmShades,
                               TRenderMode::rmCartoon,    TRenderMode::rmColorBook,  TRenderMode::rmGlyphFit,
                               TRenderMode::rmAutoShader, TRenderMode::rmKorvelShade};
  for (size_t i = 0; i < ModeItems().size(); ++i) {
    Settings s;
    s.Mode = static_cast<int32_t>(i);
    EXPECT_EQ(Build(s).Mode, modes[i]) << ModeItems()[i];
  }
  // Nothing selected: the fallbacks.
  Settings none;
  // An index of -1 falls back to the value of the first item: pkVGA, dmFS and rmHybrid each head
  // their array above. Style is cleared too, so the build also has to cope with no style at all.
  none.Palette = -1;
  none.Dither = -1;
  none.Mode = -1;
  none.Style = -1;
  const TConvertOptions o = Build(none);
  EXPECT_EQ(o.Palette, TPaletteKind::pkVGA);
  EXPECT_EQ(o.Dither, TDitherMode::dmFS);
  EXPECT_EQ(o.Mode, TRenderMode::rmHybrid);
}

// Below zero gives the first value and beyond the end gives the last, so KorvelGlyphSet -5 becomes
// gsBlocks and GradSet 12 becomes 7. The preset reader has its own rule for ColorMetric, where 42
// selects redmean; here the same 42 clamps to the last metric.
TEST(BuildConvertOptions, ListIndexesAreClampedToTheEnumeration) {
  Settings s;
  s.ColorMetric = 42;
  s.CellDiffModel = -1;
  s.GlyphSet = 99;
  s.KorvelGlyphSet = -5;
  s.GradMode = 7;
  s.GradSet = 12;
  s.KorvelDiffModel = 9;
  s.KorvelColorMetric = 9;
  // With luma only left on, the metric would be forced to tcmLumaOnly and the clamping of index 9
  // could not be seen.
  s.KorvelLumaOnly = false;
  const TConvertOptions o = Build(s);
  EXPECT_EQ(o.ColorMetric, TColorMetric::cmHSVAdaptive);
  EXPECT_EQ(o.CellDiffModel, TCellDiffusionModel::cdmOff);
  EXPECT_EQ(o.GlyphSet, TGlyphSetKind::gsKorvel);
  EXPECT_EQ(o.KorvelGlyphSet, TGlyphSetKind::gsBlocks);
  EXPECT_EQ(o.GradMode, TGradientMode::gmAuto);
  EXPECT_EQ(o.GradSet, 7);
  EXPECT_EQ(o.KorvelDiffModel, TKorvelDiffusionModel::tdmSierraLite);
  EXPECT_EQ(o.KorvelColorMetric, TKorvelColorMetric::tcmHSVAdaptive);
}

TEST(BuildConvertOptions, EdgeSampleItemsBecomeSizes) {
  // Pairs of list index and expected size. The size is the index plus 2, except that -1 takes the
  // middle size 3 instead of being clamped to index 0, which would give 2.
  const std::pair<int32_t, int32_t> cases[] = {{0, 2}, {1, 3}, {2, 4}, {-1, 3}};
  for (auto [index, size] : cases) {
    Settings s;
    s.KorvelEdgeSample = index;
    EXPECT_EQ(Build(s).KorvelEdgeSample, size) << index;
  }
}

// The check box wins over the list but does not erase the choice: index 2 stays in the settings
// and gives tcmRedmean again as soon as the box is cleared.
TEST(BuildConvertOptions, LumaOnlyForcesTheLumaMetric) {
  Settings s;
  s.KorvelColorMetric = 2;
  s.KorvelLumaOnly = true;
  EXPECT_EQ(Build(s).KorvelColorMetric, TKorvelColorMetric::tcmLumaOnly);
  s.KorvelLumaOnly = false;
  EXPECT_EQ(Build(s).KorvelColorMetric, TKorvelColorMetric::tcmRedmean);
}

// Sets the shader, gradient, glyph and patch controls first, so that the neutral values checked
// afterwards can come only from the mode's overrides. GradSet, for example, is a valid 5 and still
// has to become 0.
TEST(BuildConvertOptions, KorvelShadeClearsShaderGradientAndPatchFields) {
  Settings s;
  s.Mode = FindItem(ModeItems(), "korvelshade");
  s.UseShaderBin = true;
  s.GradMode = 1;
  s.GradSet = 5;
  s.GlyphSet = 0;
  s.PatchEnable = true;
  TConvertOptions o = Build(s);
  EXPECT_EQ(o.Mode, TRenderMode::rmKorvelShade);
  EXPECT_FALSE(o.UseShaderBin);
  EXPECT_FALSE(o.ShaderBinStrict);
  EXPECT_EQ(o.GradMode, TGradientMode::gmOff);
  EXPECT_EQ(o.GradSet, 0);
  EXPECT_EQ(o.GlyphSet, TGlyphSetKind::gsFull);
  ApplyPatchStyleFields(s, o);  // a KorvelShade render never takes the PatchStyle tab
  EXPECT_FALSE(o.PatchStyle);
  // PatchSize10 is on in default settings, as the next test shows, so false here proves that
  // ApplyPatchStyleFields copied nothing, not merely that it left the main switch off.
  EXPECT_FALSE(o.PatchSize10);
  EXPECT_TRUE(IsKorvelModeSelected(s));
}

// BuildConvertOptions leaves the patch fields alone, so ApplyPatchStyleFields has to run on the
// finished record. PatchSize10 and PatchSize3 are not set here; their true values come from the
// defaults of Settings, while PatchSize5 shows that a cleared box is carried over too.
TEST(BuildConvertOptions, PatchStyleFieldsComeFromTheTab) {
  Settings s;
  s.PatchEnable = true;
  s.PatchSize5 = false;
  s.PatchLoops = 3;
  s.PatchMinMatch = 40;
  s.PatchApplyMode = 1;
  TConvertOptions o = Build(s);
  ApplyPatchStyleFields(s, o);
  EXPECT_TRUE(o.PatchStyle);
  EXPECT_TRUE(o.PatchSize10);
  EXPECT_FALSE(o.PatchSize5);
  EXPECT_TRUE(o.PatchSize3);
  EXPECT_EQ(o.PatchLoops, 3);
  EXPECT_EQ(o.PatchMinMatch, 40);
  EXPECT_EQ(o.PatchApplyMode, 1);
  EXPECT_FALSE(IsKorvelModeSelected(s));
}

// A style's values are overruled wherever a control holds the same option, here iCE colours,
// dither and colour metric. Quality has no such control in these checks, so the 2 from "hqmode"
// stays and later lets ApplyHQOverrides act.
TEST(BuildConvertOptions, StylePresetSurvivesOnlyInQuality) {
  Settings s;
  s.Style = FindItem(StyleItems(), "plain");  // the preset turns iCE off; the control wins
  TConvertOptions o = Build(s);
  EXPECT_TRUE(o.IceColors);
  EXPECT_EQ(o.Dither, TDitherMode::dmFS);
  EXPECT_EQ(o.Quality, 0);
  s.Style = FindItem(StyleItems(), "hqmode");
  o = Build(s);
  EXPECT_EQ(o.Quality, 2);
  EXPECT_EQ(o.ColorMetric, TColorMetric::cmRedmean);  // until the adjustment runs
}

// "photo" acts through the controls it sets, and they build the very fields the engine's preset of that name sets;
// no other style sets a control.
TEST(BuildConvertOptions, PhotoStyleSetsItsControls) {
  Settings s;
  s.Style = FindItem(StyleItems(), "photo");
  // Has to run before Build, since it changes the controls in the settings and the record is then
  // built from them. With Style alone set, the default controls would win over the preset.
  ApplyStyleControls(s);
  const TConvertOptions o = Build(s);
  TConvertOptions preset;
  ApplyStylePreset("photo", preset);
  // The literal keeps the comparison with the preset from passing merely because both sides hold
  // some other equal value; CellColorMatch is pinned the same way below.
  EXPECT_EQ(o.Mode, TRenderMode::rmGlyphFit);
  EXPECT_EQ(o.Mode, preset.Mode);
  EXPECT_EQ(o.GlyphSet, preset.GlyphSet);
  EXPECT_EQ(o.DosBoxModel, preset.DosBoxModel);
  EXPECT_EQ(o.ShadeBlend, preset.ShadeBlend);
  EXPECT_EQ(o.ColorMetric, preset.ColorMetric);
  EXPECT_EQ(o.Contrast, preset.Contrast);
  EXPECT_EQ(o.Saturation, preset.Saturation);
  EXPECT_TRUE(o.CellColorMatch);
  EXPECT_EQ(o.CellColorMatch, preset.CellColorMatch);
  EXPECT_EQ(o.Dither, preset.Dither);
  for (int32_t style = 0; style < static_cast<int32_t>(StyleItems().size()); ++style) {
    if (StyleItems()[static_cast<size_t>(style)] == "photo") continue;
    Settings t;
    t.Style = style;
    // Copied after Style is set, so the comparison shows changes made by ApplyStyleControls and
    // not the choice of style itself.
    const Settings before = t;
    ApplyStyleControls(t);
    EXPECT_EQ(t, before) << StyleItems()[static_cast<size_t>(style)];
  }
}

TEST(BuildConvertOptions, SelectionNeedsTheCheckBoxAndACropBox) {
  Settings s;
  // The corners are sorted on each axis: x 300 and 100 become 100 to 300, y 50 and 10 become 10 to
  // 50.
  TCropBox box{300, 50, 100, 10};  // dragged from bottom right to top left
  TConvertOptions o = Build(s, box);
  EXPECT_TRUE(o.UseSelection);
  EXPECT_EQ(o.Selection, (TRect{100, 10, 300, 50}));
  // The same box is passed again, so the empty rectangle below shows that an unchecked box clears
  // Selection as well as the flag.
  s.UseSelection = false;
  o = Build(s, box);
  EXPECT_FALSE(o.UseSelection);
  EXPECT_EQ(o.Selection, TRect{});
}

TEST(BuildConvertOptions, HintsAreCopied) {
  Settings s;
  s.Hints = {TColorHint{{200, 100, 50}, 12, 100}};
  s.HintTolerance = 80;
  s.PostFixPct = 70;
  const TConvertOptions o = Build(s);
  EXPECT_EQ(o.Hints, s.Hints);
  EXPECT_EQ(o.HintTolerance, 80);
  EXPECT_EQ(o.PostFixPct, 70);
}

// The second argument is the number of passes. One pass uses kind 1, not kind 0, while four passes
// run through kinds 0 to 3 in order. With no style selected, -1 becomes style 0.
TEST(KorvelRetroPlan, FromTheKorvelshadeTab) {
  Settings s;
  TKorvelRetroPlan p = KorvelRetroPlan(s, 1);
  EXPECT_EQ(p.Style, 3);  // "Grainy"
  EXPECT_EQ(p.Strength, 15);
  EXPECT_TRUE(p.IncludeBlocks);
  EXPECT_EQ(p.PassKinds, std::vector<int32_t>{1});
  s.KorvelRetroStyle = -1;  // nothing selected
  s.KorvelTexture = 80;
  s.KorvelIncludeBlocks = false;
  p = KorvelRetroPlan(s, 4);
  EXPECT_EQ(p.Style, 0);
  EXPECT_EQ(p.Strength, 80);
  EXPECT_FALSE(p.IncludeBlocks);
  EXPECT_EQ(p.PassKinds, (std::vector<int32_t>{0, 1, 2, 3}));
}

// --- High-quality adjustment ----------------------------------------------------------

TEST(ApplyHQOverrides, OnlyQualityTwoChangesTheRecord) {
  // Quality 3 is included to show that the adjustment needs exactly 2, not 2 or more. The fields
  // compared are ones that quality 2 would change from these defaults, such as WinX from 4 to 5.
  for (int32_t q : {0, 1, 3}) {
    TConvertOptions o = Build(Settings{});
    o.Quality = q;
    const TConvertOptions before = o;
    ApplyHQOverrides(o);
    EXPECT_EQ(o.ColorMetric, before.ColorMetric) << q;
    EXPECT_EQ(o.WinX, before.WinX) << q;
    EXPECT_EQ(o.HQSupersample, before.HQSupersample) << q;
    EXPECT_EQ(o.ShapeMaskWeight, before.ShapeMaskWeight) << q;
  }
}

TEST(ApplyHQOverrides, RaisesToTheFloorsAndKeepsHigherValues) {
  TConvertOptions o = Build(Settings{});
  o.Quality = 2;
  // These three are switched off first because they are on by default; otherwise the checks could
  // not tell forcing them on from leaving them alone.
  o.PalMatch = false;
  o.DosBoxModel = false;
  o.RefitHintedPaletteEachPass = false;
  ApplyHQOverrides(o);
  EXPECT_TRUE(o.PalMatch);
  EXPECT_EQ(o.ColorMetric, TColorMetric::cmLab2000);
  EXPECT_EQ(o.ColorMatch, 140);
  EXPECT_EQ(o.WinX, 5);
  EXPECT_EQ(o.WinY, 5);
  EXPECT_EQ(o.HQSupersample, 2);
  EXPECT_EQ(o.HQSharpen, 0.14);
  EXPECT_EQ(o.AutoShaderPasses, 6);
  EXPECT_TRUE(o.DosBoxModel);
  EXPECT_TRUE(o.ShapeMask);
  EXPECT_EQ(o.ShapeMaskWeight, 130);
  EXPECT_TRUE(o.RefitHintedPaletteEachPass);

  // Numbers above their floor stay as they are, so WinX 9 is not pulled down to 5. The metric is
  // no floor: it is replaced by cmLab2000 here too.
  TConvertOptions high = Build(Settings{});
  high.Quality = 2;
  high.ColorMatch = 200;
  high.WinX = 9;
  high.WinY = 7;
  high.HQSupersample = 4;
  high.HQSharpen = 0.5;
  high.AutoShaderPasses = 8;
  high.ShapeMaskWeight = 150;
  ApplyHQOverrides(high);
  EXPECT_EQ(high.ColorMatch, 200);
  EXPECT_EQ(high.ColorMetric, TColorMetric::cmLab2000);
  EXPECT_EQ(high.WinX, 9);
  EXPECT_EQ(high.WinY, 7);
  EXPECT_EQ(high.HQSupersample, 4);
  EXPECT_EQ(high.HQSharpen, 0.5);
  EXPECT_EQ(high.AutoShaderPasses, 8);
  EXPECT_EQ(high.ShapeMaskWeight, 150);

  TConvertOptions negative = Build(Settings{});
  negative.Quality = 2;
  // A negative sharpening has no meaning of its own and is lifted to the floor like any low value.
  negative.HQSharpen = -1;
  ApplyHQOverrides(negative);
  EXPECT_EQ(negative.HQSharpen, 0.14);
}

// --- Pre-match palette cache ---------------------------------------------------------------

TEST(PreMatchCache, ReadsTheFileOnceAndOnlyWithTwoOrMoreColours) {
  apptest::TTempDir dir;
  const std::string two = dir.File("two.hex");
  const std::string one = dir.File("one.hex");
  apptest::WriteFile(two, "ff0000\n00ff00\n");
  apptest::WriteFile(one, "123456\n");

  Settings s;
  s.PreMatchHexFile = "  " + two + " ";
  // One cache is shared by the builds below, and their order matters: each step relies on the path
  // and colours the previous one left in it.
  TPreMatchCache cache;
  TConvertOptions o = BuildConvertOptions(s, std::nullopt, cache);
  EXPECT_EQ(o.PreMatchHexFile, two);  // trimmed
  ASSERT_EQ(o.PreMatchPalette.size(), 2u);
  EXPECT_EQ(o.PreMatchPalette[0], (TRGB{255, 0, 0}));

  // An unchanged path keeps the cached colours even when the file changed.
  apptest::WriteFile(two, "0000ff\n000000\nffffff\n");
  // The file now holds three colours starting with blue, so two colours starting with red can only
  // have come from the cache.
  o = BuildConvertOptions(s, std::nullopt, cache);
  ASSERT_EQ(o.PreMatchPalette.size(), 2u);
  EXPECT_EQ(o.PreMatchPalette[0], (TRGB{255, 0, 0}));

  // Pre-match off: the record gets no palette, the cache keeps it.
  s.PalMatch = false;
  o = BuildConvertOptions(s, std::nullopt, cache);
  EXPECT_TRUE(o.PreMatchPalette.empty());
  EXPECT_EQ(cache.Colors.size(), 2u);

  s.PalMatch = true;
  s.PreMatchHexFile = one;  // one colour is not a palette
  o = BuildConvertOptions(s, std::nullopt, cache);
  EXPECT_TRUE(o.PreMatchPalette.empty());
  EXPECT_EQ(o.PreMatchHexFile, one);

  // A path that cannot be read gives an empty palette instead of an exception, so the build still
  // succeeds.
  s.PreMatchHexFile = dir.File("missing.hex");
  o = BuildConvertOptions(s, std::nullopt, cache);
  EXPECT_TRUE(o.PreMatchPalette.empty());

  // The paths tried in between have displaced this one in the cache, so the file is read again and
  // its three newer colours appear at last.
  s.PreMatchHexFile = two;  // a new path reads the file again
  o = BuildConvertOptions(s, std::nullopt, cache);
  EXPECT_EQ(o.PreMatchPalette.size(), 3u);
}

}  // namespace
}  // namespace pixmill
