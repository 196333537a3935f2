// Settings presets: round trips, the reading rules of each key kind, and single keys.
#include "app/settings_ini.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "app_test_util.h"
#include "fileio/read_file.h"

namespace pixmill {
namespace {

// A value different from the default that stays inside the range (and survives the reading rules).
Settings EveryPresetFieldChanged() {
  // Starts from the defaults and moves each readable setting by a small step, driven by the
  // descriptor table, so a setting added to the table is covered without a change here. Settings
  // that a preset does not read keep their defaults.
  Settings s;
  const Settings def;
  for (const TSettingDesc& d : SettingDescs()) {
    if (!d.Readable()) continue;
    switch (d.Kind) {
      case TSettingKind::Int:
        if (d.Rule == TIniRule::Unclamped) {
          // No upper limit applies to these, so a plain offset cannot be altered by the reader.
          d.Int(s) = d.Int(def) + 7;
        } else {
          // Steps up by one, or down by one where the default already sits at the maximum.
          // CellTone, for example, goes from 0 to 1. A value beyond the limit would be clamped on
          // reading and break the round trip.
          d.Int(s) = d.Int(def) + 1 <= d.Max ? d.Int(def) + 1 : d.Int(def) - 1;
        }
        break;
      case TSettingKind::Choice:
        d.Int(s) = d.Int(def) + 1 <= d.Max ? d.Int(def) + 1 : d.Int(def) - 1;
        break;
      case TSettingKind::Float:
        // Rounded because the reader rounds to two decimals as well: 0.65 + 0.01 need not be the
        // double nearest to 0.66, and the later comparison is exact.
        d.Float(s) = RoundSettingFloat(d.Float(def) + 0.01 <= d.Max ? d.Float(def) + 0.01 : d.Float(def) - 0.01);
        break;
      case TSettingKind::Bool:
        d.Bool(s) = !d.Bool(def);
        break;
      case TSettingKind::String:
        // Carrying the key's name makes a string that lands in the wrong setting visible. The
        // inner spaces and the two UTF-8 bytes have to survive; there are no outer blanks, since
        // trimming could remove them.
        d.String(s) = "changed " + std::string(d.Name) + " \xC3\xA9";
        break;
    }
  }
  s.ShaderProfile = "toon";  // profile names are kept lower-cased and trimmed
  // Assigned after the loop so that these values stand. The reader masks the style with 15, and
  // both flags lie within that mask.
  s.FontStyle = kFontBold | kFontStrikeOut;
  // Hints are no descriptor, so they are set apart from the loop. The list covers both ends of the
  // index range, 0 and 15, and strengths of -5 and 50000, which pass because strength is not
  // clamped.
  s.Hints = {TColorHint{{200, 100, 50}, 12, 100}, TColorHint{{1, 2, 3}, 0, -5}, TColorHint{{255, 255, 255}, 15, 50000}};
  return s;
}

// Only the settings that a preset holds.
void ExpectPresetFieldsEqual(const Settings& a, const Settings& b) {
  // Walks the same table with the same Readable filter as EveryPresetFieldChanged, so the two
  // agree on what belongs to a preset. Floats can be compared exactly since both sides hold values
  // rounded to two decimals. Hints follow separately because the table does not hold them.
  for (const TSettingDesc& d : SettingDescs()) {
    if (!d.Readable()) continue;
    switch (d.Kind) {
      case TSettingKind::Int:
      case TSettingKind::Choice:
        EXPECT_EQ(d.Int(a), d.Int(b)) << d.Name;
        break;
      case TSettingKind::Float:
        EXPECT_EQ(d.Float(a), d.Float(b)) << d.Name;
        break;
      case TSettingKind::Bool:
        EXPECT_EQ(d.Bool(a), d.Bool(b)) << d.Name;
        break;
      case TSettingKind::String:
        EXPECT_EQ(d.String(a), d.String(b)) << d.Name;
        break;
    }
  }
  EXPECT_EQ(a.Hints, b.Hints);
}

TEST(SettingsIni, RoundTripRestoresEveryPresetSetting) {
  const Settings changed = EveryPresetFieldChanged();
  // Every preset field really differs from its default, so the round trip proves something.
  const Settings def;
  // Checks the helper before relying on it: a setting still at its default would pass the round
  // trip even if its key were never written or read.
  for (const TSettingDesc& d : SettingDescs()) {
    if (!d.Readable()) continue;
    bool same = false;
    switch (d.Kind) {
      case TSettingKind::Int:
      case TSettingKind::Choice:
        same = d.Int(changed) == d.Int(def);
        break;
      case TSettingKind::Float:
        same = d.Float(changed) == d.Float(def);
        break;
      case TSettingKind::Bool:
        same = d.Bool(changed) == d.Bool(def);
        break;
      case TSettingKind::String:
        same = d.String(changed) == d.String(def);
        break;
    }
    EXPECT_FALSE(same) << d.Name;
  }

  Settings back;  // defaults
  // Reads into fresh defaults, so a key lost on either the writing or the reading side leaves its
  // default behind and is reported by name.
  ReadSettingsText(WriteSettingsText(changed), back);
  ExpectPresetFieldsEqual(back, changed);
}

// The same round trip through SaveSettingsFile and LoadSettingsFile. If this fails while the text
// version passes, the cause lies in the file handling and not in the keys.
TEST(SettingsIni, RoundTripThroughAFile) {
  apptest::TTempDir dir;
  const Settings changed = EveryPresetFieldChanged();
  SaveSettingsFile(dir.File("p.ini"), changed);
  Settings back;
  LoadSettingsFile(dir.File("p.ini"), back);
  ExpectPresetFieldsEqual(back, changed);
}

TEST(SettingsIni, SettingsOutsidePresetsAreNotTouchedByReading) {
  Settings s;
  // The values differ from the defaults on purpose; reading the default text could otherwise reset
  // them unnoticed.
  s.HintStrength = 777;
  s.PatchEnable = true;
  s.LabPasses = 9;
  s.KorvelTexture = 60;
  ReadSettingsText(DefaultSettingsText(), s);
  EXPECT_EQ(s.HintStrength, 777);
  EXPECT_TRUE(s.PatchEnable);
  EXPECT_EQ(s.LabPasses, 9);
  EXPECT_EQ(s.KorvelTexture, 60);
}

TEST(SettingsIni, DefaultsTextReadsBackAsDefaults) {
  // Starting from changed values makes the test strict: a key missing from the default text would
  // leave its changed value in place and be reported.
  Settings s = EveryPresetFieldChanged();
  ReadSettingsText(DefaultSettingsText(), s);
  ExpectPresetFieldsEqual(s, Settings{});
}

// Returns the keys of one section in the order written, duplicates included, or an empty list when
// the section is absent. The section name has to match in case, unlike in the reader itself.
std::vector<std::string> KeysOf(const std::string& text, const std::string& section) {
  std::istringstream in(text);
  std::vector<std::string> keys;
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') {
      // Any other header turns the flag off again, so the section ends where the next one starts.
      inside = line == "[" + section + "]";
      continue;
    }
    if (inside && line.find('=') != std::string::npos) keys.push_back(line.substr(0, line.find('=')));
  }
  return keys;
}

TEST(SettingsIni, WritesSectionsAndKeysInPresetOrder) {
  Settings s;
  // One hint is needed for the h0_ keys to appear after "Count" in the expected list of the hints
  // section.
  s.Hints = {TColorHint{{1, 2, 3}, 4, 5}};
  const std::string text = WriteSettingsText(s);
  std::vector<std::string> sections;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] == '[') sections.push_back(line);
  }
  EXPECT_EQ(sections, (std::vector<std::string>{"[ui]", "[num]", "[flt]", "[korvel]", "[hints]", "[font]"}));
  // The lists fix the order as well as the names, so a new or moved key has to be entered here at
  // its exact place. The three KorvelImport keys are written here and again as AnsiImport keys
  // under [korvel]; reading uses the latter.
  EXPECT_EQ(KeysOf(text, "ui"), (std::vector<std::string>{"Style",
                                                          "Mode",
                                                          "Dither",
                                                          "Palette",
                                                          "PaletteText",
                                                          "Look",
                                                          "Ice",
                                                          "UseSelection",
                                                          "PalMatch",
                                                          "PreMatchHexFile",
                                                          "PreMatchBayerStrength",
                                                          "BlockUpWeight",
                                                          "BlockDownWeight",
                                                          "ShadeBlockWeight",
                                                          "BiosPreview",
                                                          "ColorMetric",
                                                          "GlyphSet",
                                                          "GradMode",
                                                          "GradSet",
                                                          "CellDiffModel",
                                                          "CellDiffAmount",
                                                          "CellTone",
                                                          "KorvelImportWeight",
                                                          "KorvelImportPasses",
                                                          "KorvelImportMirrorH",
                                                          "ShaderProfile",
                                                          "UseShaderBin",
                                                          "AutoShaderPasses",
                                                          "AutoShader3x3BelowPct",
                                                          "AutoShaderBlocksOnlyPct",
                                                          "DosBoxModel",
                                                          "LearnShadeOnly",
                                                          "ShaderRows",
                                                          "CellColorMatch",
                                                          "PhotoSweeps",
                                                          "PhotoCandidates"}));
  EXPECT_EQ(KeysOf(text, "num"), (std::vector<std::string>{"Rows", "CellW", "WinX", "WinY", "ColorMatch", "YWeight",
                                                           "CbWeight", "CrWeight"}));
  EXPECT_EQ(KeysOf(text, "flt"), (std::vector<std::string>{"Aspect", "Gamma", "Contrast", "Saturation", "Brightness",
                                                           "DitherStrength", "GlyphSmooth", "ShadeBlend"}));
  EXPECT_EQ(KeysOf(text, "korvel"),
            (std::vector<std::string>{"Strength",          "LumaOnly",         "Tone",
                                      "AutoShader",        "Window",           "Step",
                                      "DiffModel",         "DiffusionAmount",  "ColorMetric",
                                      "GlyphSet",          "GlyphOnly",        "EdgeShade",
                                      "EdgeSample",        "BlockThreshold",   "ShadeWeight",
                                      "AnsiImportWeight",  "AnsiImportPasses", "AnsiImportMirrorH",
                                      "CornersShadesOnly", "StyleFile",        "RetroPasses"}));
  EXPECT_EQ(
      KeysOf(text, "hints"),
      (std::vector<std::string>{"Tolerance", "UseHintPalette", "RefitHintedPaletteEachPass", "PostFix", "PostFixPct",
                                "PickRadius", "Count", "h0_idx", "h0_r", "h0_g", "h0_b", "h0_strength"}));
  EXPECT_EQ(KeysOf(text, "font"), (std::vector<std::string>{"Name", "Size", "Style"}));
}

TEST(SettingsIni, ValueTextsOfEachKind) {
  Settings s;
  s.Palette = 1;
  s.PreMatchHexFile = "  /tmp/x.hex  ";
  const std::string text = WriteSettingsText(s);
  // The line breaks on both sides anchor the search to a whole line, so a longer key ending in
  // "Ice" or a longer value could not satisfy it.
  EXPECT_NE(text.find("\nIce=1\n"), std::string::npos);  // Booleans as 1 / 0
  EXPECT_NE(text.find("\nKorvelImportMirrorH=0\n"), std::string::npos);
  EXPECT_NE(text.find("\nContrast=1.1\n"), std::string::npos);  // floats in their shortest text
  // Both palette keys have to be written: 1 is win16 in the settings, but a preset with "Palette"
  // = 1 and no text reads back as gray16. The text settles it.
  EXPECT_NE(text.find("\nPalette=1\nPaletteText=win16\n"), std::string::npos);
  EXPECT_NE(text.find("\nPreMatchHexFile=/tmp/x.hex\n"), std::string::npos);  // written trimmed
  // "DiffusionAmount" does not match, because the equals sign has to follow directly.
  EXPECT_EQ(text.find("Diffusion="), std::string::npos);                      // the old key is never written
}

// --- Reading rules ----------------------------------------------------------------

TEST(SettingsIni, MissingKeysKeepTheCurrentValues) {
  // Begins with changed values so that a kept setting can be told from one reset to its default.
  // The whole-structure comparison at the end then proves that nothing beyond the six settings
  // listed there has moved.
  Settings s = EveryPresetFieldChanged();
  const Settings before = s;
  ReadSettingsText("[ui]\n[num]\n", s);
  // Keys with fixed defaults take them; every other setting is unchanged.
  EXPECT_TRUE(s.Hints.empty());                      // "Count" default 0
  EXPECT_EQ(s.KorvelStyleFile, "");                  // "StyleFile" default empty
  EXPECT_EQ(s.KorvelDiffModel, 1);                   // "DiffModel" -1 -> "Diffusion" false -> Ordered (Bayer 4x4)
  EXPECT_EQ(s.KorvelPassCount, 1);                   // "RetroPasses": older files have none, and one pass
  EXPECT_EQ(s.PhotoSweeps, 1);                       // "PhotoSweeps": likewise, one sweep
  EXPECT_EQ(s.PhotoCandidates, 6);                   // "PhotoCandidates": likewise, six
  EXPECT_EQ(s.ShaderProfile, before.ShaderProfile);  // empty "ShaderProfile" selects nothing
  EXPECT_EQ(s.Palette, before.Palette);              // no "PaletteText" and no "Palette": unchanged
  Settings expect = before;
  expect.Hints.clear();
  expect.KorvelStyleFile.clear();
  expect.KorvelDiffModel = 1;
  expect.KorvelPassCount = 1;
  expect.PhotoSweeps = 1;
  expect.PhotoCandidates = 6;
  EXPECT_EQ(s, expect);
}

// The reader has to tell a missing "Palette" from a present one. If it filled in the current 1 and
// then applied the rule for a lone "Palette" = 1, win16 would silently become gray16, index 2.
TEST(SettingsIni, MissingPaletteKeysDoNotTurnWin16IntoGray16) {
  Settings s;
  s.Palette = 1;  // win16
  ReadSettingsText("[ui]\nIce=0\n", s);
  EXPECT_EQ(s.Palette, 1);
}

// One preset text, the setting it should affect and the expected result. The pointer to member
// lets a single test body check whichever integer setting a case names.
struct TIntCase {
  const char* Ini;
  int32_t Settings::*Field;
  int32_t Expected;
};

class SettingsIniInts : public ::testing::TestWithParam<TIntCase> {};

TEST_P(SettingsIniInts, ReadsByTheKeysRule) {
  // Each case begins with fresh defaults, so where the text is malformed or ignored, the expected
  // value is simply the default.
  Settings s;
  ReadSettingsText(GetParam().Ini, s);
  EXPECT_EQ(s.*GetParam().Field, GetParam().Expected) << GetParam().Ini;
}

// The rules differ by key. Out-of-range numbers are clamped, so Rows 99999 gives 5000, and so are
// most list indexes: GlyphSet 12 gives 7. Mode 8 lies outside its list and is ignored instead,
// leaving 0. A number too large for the integer type counts as malformed, not as a large value, so
// Rows 99999999999 stays at 0 and does not become 5000. Blanks around a number are accepted, and a
// leading dollar sign marks hexadecimal: $10 is 16.
INSTANTIATE_TEST_SUITE_P(
    Rules, SettingsIniInts,
    ::testing::Values(
        // spin edits and track bars are clamped to their range
        TIntCase{"[num]\nRows=99999\n", &Settings::Rows, 5000}, TIntCase{"[num]\nRows=-3\n", &Settings::Rows, 0},
        TIntCase{"[num]\nCellW=2\n", &Settings::CellW, 4}, TIntCase{"[num]\nWinX=500\n", &Settings::WinX, 128},
        TIntCase{"[num]\nColorMatch=10\n", &Settings::ColorMatch, 50},
        TIntCase{"[ui]\nPreMatchBayerStrength=101\n", &Settings::PreMatchBayerStrength, 100},
        TIntCase{"[ui]\nBlockUpWeight=250\n", &Settings::BlockUpWeight, 200},
        TIntCase{"[ui]\nCellTone=-1\n", &Settings::CellTone, 0},
        TIntCase{"[ui]\nAutoShaderPasses=0\n", &Settings::AutoShaderPasses, 1},
        TIntCase{"[ui]\nShaderRows=9999\n", &Settings::ShaderRows, 500},
        TIntCase{"[korvel]\nWindow=3\n", &Settings::KorvelWindow, 6},
        TIntCase{"[korvel]\nRetroPasses=4\n", &Settings::KorvelPassCount, 4},
        TIntCase{"[korvel]\nRetroPasses=9\n", &Settings::KorvelPassCount, 4},
        TIntCase{"[korvel]\nRetroPasses=0\n", &Settings::KorvelPassCount, 1},
        TIntCase{"[ui]\nPhotoSweeps=9\n", &Settings::PhotoSweeps, 3},
        TIntCase{"[ui]\nPhotoCandidates=11\n", &Settings::PhotoCandidates, 10},
        TIntCase{"[ui]\nPhotoCandidates=1\n", &Settings::PhotoCandidates, 2},
        TIntCase{"[korvel]\nBlockThreshold=51\n", &Settings::KorvelBlockThreshold, 50},
        TIntCase{"[korvel]\nShadeWeight=-9\n", &Settings::KorvelShadeWeight, 0},
        TIntCase{"[korvel]\nAnsiImportWeight=99\n", &Settings::KorvelImportWeight, 50},
        TIntCase{"[hints]\nTolerance=300\n", &Settings::HintTolerance, 255},
        TIntCase{"[hints]\nPostFixPct=-4\n", &Settings::PostFixPct, 0},
        TIntCase{"[hints]\nPickRadius=65\n", &Settings::PickRadius, 64},
        // list indexes clamped to their list
        TIntCase{"[ui]\nGlyphSet=12\n", &Settings::GlyphSet, 7},
        TIntCase{"[ui]\nGradMode=-2\n", &Settings::GradMode, 0}, TIntCase{"[ui]\nGradSet=8\n", &Settings::GradSet, 7},
        TIntCase{"[ui]\nCellDiffModel=7\n", &Settings::CellDiffModel, 6},
        TIntCase{"[korvel]\nColorMetric=9\n", &Settings::KorvelColorMetric, 4},
        TIntCase{"[korvel]\nGlyphSet=-1\n", &Settings::KorvelGlyphSet, 0},
        // "ColorMetric" outside the list selects redmean
        TIntCase{"[ui]\nColorMetric=42\n", &Settings::ColorMetric, 1},
        TIntCase{"[ui]\nColorMetric=-1\n", &Settings::ColorMetric, 1},
        TIntCase{"[ui]\nColorMetric=7\n", &Settings::ColorMetric, 7},
        // indexes set as read; one outside the list is ignored
        TIntCase{"[ui]\nMode=7\n", &Settings::Mode, 7}, TIntCase{"[ui]\nMode=8\n", &Settings::Mode, 0},
        TIntCase{"[ui]\nStyle=-1\n", &Settings::Style, 0},
        TIntCase{"[korvel]\nEdgeSample=2\n", &Settings::KorvelEdgeSample, 2},
        // "Palette": 1 selects gray16 when no "PaletteText"; the text wins otherwise
        TIntCase{"[ui]\nPalette=1\n", &Settings::Palette, 2}, TIntCase{"[ui]\nPalette=2\n", &Settings::Palette, 2},
        TIntCase{"[ui]\nPalette=1\nPaletteText=WIN16\n", &Settings::Palette, 1},
        TIntCase{"[ui]\nPalette=1\nPaletteText=\n", &Settings::Palette, 2},
        TIntCase{"[ui]\nPaletteText=cga4\n", &Settings::Palette, 0},
        // "DiffModel" with the old "Diffusion" Boolean
        TIntCase{"[korvel]\nDiffusion=1\n", &Settings::KorvelDiffModel, 3},
        TIntCase{"[korvel]\nDiffusion=0\n", &Settings::KorvelDiffModel, 1},
        TIntCase{"[korvel]\nDiffModel=5\nDiffusion=1\n", &Settings::KorvelDiffModel, 5},
        TIntCase{"[korvel]\nDiffModel=40\n", &Settings::KorvelDiffModel, 6},
        // font style masked with 15
        TIntCase{"[font]\nStyle=3\n", &Settings::FontStyle, kFontBold | kFontItalic},
        TIntCase{"[font]\nStyle=31\n", &Settings::FontStyle, 15},
        // malformed integers take the current value
        TIntCase{"[num]\nRows=abc\n", &Settings::Rows, 0}, TIntCase{"[num]\nWinX=12abc\n", &Settings::WinX, 4},
        TIntCase{"[num]\nWinY=\n", &Settings::WinY, 4}, TIntCase{"[num]\nWinY=4.5\n", &Settings::WinY, 4},
        TIntCase{"[num]\nRows=99999999999\n", &Settings::Rows, 0}, TIntCase{"[num]\nRows= 25 \n", &Settings::Rows, 25},
        TIntCase{"[num]\nRows=$10\n", &Settings::Rows, 16},
        // section and key names are compared without case
        TIntCase{"[NUM]\nrows=7\n", &Settings::Rows, 7}));

TEST(SettingsIni, FloatsAreRoundedToTwoDecimalsAndClamped) {
  struct TCase {
    const char* Ini;
    double Settings::*Field;
    double Expected;
  };
  // Values are rounded to two decimals and kept in range: 1.456 gives 1.46, Aspect 9 gives 1.5,
  // and 0.001 ends at Brightness's lower limit 0.1. Text, nan, inf and a decimal comma count as
  // malformed and leave the default, so "1,5" gives 1.0 and not 1.5.
  const TCase cases[] = {
      {"[flt]\nGamma=1.234\n", &Settings::Gamma, 1.23},
      {"[flt]\nContrast=1.456\n", &Settings::Contrast, 1.46},
      {"[flt]\nAspect=0.5\n", &Settings::Aspect, 0.5},
      {"[flt]\nAspect=9\n", &Settings::Aspect, 1.5},
      {"[flt]\nSaturation=-1\n", &Settings::Saturation, 0.0},
      {"[flt]\nBrightness=0.001\n", &Settings::Brightness, 0.1},
      {"[flt]\nShadeBlend=0.999\n", &Settings::ShadeBlend, 1.0},
      {"[flt]\nGlyphSmooth=abc\n", &Settings::GlyphSmooth, 0.15},
      {"[flt]\nDitherStrength=nan\n", &Settings::DitherStrength, 1.0},
      {"[flt]\nDitherStrength=inf\n", &Settings::DitherStrength, 1.0},
      {"[flt]\nGamma=1,5\n", &Settings::Gamma, 1.0},
  };
  for (const TCase& c : cases) {
    Settings s;
    ReadSettingsText(c.Ini, s);
    // This check tolerates a few units in the last place; the next one does not, and so catches a
    // result that is merely close to the two-decimal value.
    EXPECT_DOUBLE_EQ(s.*c.Field, c.Expected) << c.Ini;
    EXPECT_EQ(s.*c.Field, RoundSettingFloat(c.Expected)) << c.Ini;  // exactly the two-decimal value
  }
}

TEST(SettingsIni, RoundSettingFloat) {
  EXPECT_EQ(RoundSettingFloat(1.234), 1.23);
  EXPECT_EQ(RoundSettingFloat(0.554), 0.55);
  EXPECT_EQ(RoundSettingFloat(2.999), 3.0);
  // 0.125 and 0.375 are exact in binary, so these are true ties: 12.5 goes to the even 12 and 37.5
  // to the even 38. A half-up rule would give 0.13 for the first.
  EXPECT_EQ(RoundSettingFloat(0.125), 0.12);  // 12.5 hundredths: half to even
  EXPECT_EQ(RoundSettingFloat(0.375), 0.38);
  EXPECT_EQ(RoundSettingFloat(-0.001), 0.0);
  // Rounding -0.001 naturally yields negative zero, which compares equal to 0.0, so the line above
  // cannot notice it. The sign bit has to be tested separately; otherwise a minus sign could show
  // up when the value is written as text.
  EXPECT_FALSE(std::signbit(RoundSettingFloat(-0.001)));
}

TEST(SettingsIni, BooleansReadAsIntegersNotZero) {
  Settings s;
  // Any nonzero integer counts as true, so 2 turns PalMatch on, and "junk" leaves UseSelection at
  // its default of on.
  ReadSettingsText("[ui]\nIce=0\nPalMatch=2\nUseSelection=junk\nBiosPreview=false\n", s);
  EXPECT_FALSE(s.Ice);
  EXPECT_TRUE(s.PalMatch);
  EXPECT_TRUE(s.UseSelection);  // malformed: current value
  EXPECT_FALSE(s.BiosPreview);
}

TEST(SettingsIni, HintListFollowsCountAndHintKeys) {
  Settings s;
  // "Count" alone decides the length; the h keys only fill entries in. Index 20 is limited to 15,
  // red 300 to 255 and green -5 to 0. The second hint has no strength and gets the default, and
  // the third has no keys at all, so it becomes black with index 0.
  ReadSettingsText(
      "[hints]\nCount=3\nh0_idx=20\nh0_r=300\nh0_g=-5\nh0_b=7\nh0_strength=-70000\n"
      "h1_idx=12\nh1_r=200\nh1_g=100\nh1_b=50\n",
      s);
  ASSERT_EQ(s.Hints.size(), 3u);
  EXPECT_EQ(s.Hints[0], (TColorHint{{255, 0, 7}, 15, -70000}));  // strength is not clamped
  EXPECT_EQ(s.Hints[1], (TColorHint{{200, 100, 50}, 12, kDefaultHintStrength}));
  EXPECT_EQ(s.Hints[2], (TColorHint{{0, 0, 0}, 0, kDefaultHintStrength}));

  // The length is capped at 256, and a negative count is treated as zero. Each read replaces the
  // previous list.
  ReadSettingsText("[hints]\nCount=300\n", s);
  EXPECT_EQ(s.Hints.size(), 256u);
  ReadSettingsText("[hints]\nCount=-2\n", s);
  EXPECT_TRUE(s.Hints.empty());
  // A hint is put back first, because with an already empty list a malformed count that kept the
  // current hints would look the same as one that cleared them.
  s.Hints = {TColorHint{{1, 1, 1}, 1, 1}};
  ReadSettingsText("[hints]\nCount=zwei\n", s);  // malformed: the default 0
  EXPECT_TRUE(s.Hints.empty());
}

TEST(SettingsIni, FontSection) {
  Settings s;
  // Style 6 is 2 + 4, the italic and underline flags.
  ReadSettingsText("[font]\nName=DejaVu Sans Mono\nSize=14\nStyle=6\n", s);
  EXPECT_EQ(s.FontName, "DejaVu Sans Mono");
  EXPECT_EQ(s.FontSize, 14);
  EXPECT_EQ(s.FontStyle, kFontItalic | kFontUnderline);
  // The malformed size keeps 14 from the previous read, which shows that the fallback is the
  // current value and not the built-in default.
  ReadSettingsText("[font]\nSize=x\n", s);
  EXPECT_EQ(s.FontSize, 14);
}

// Presets carry these three settings under two sets of names. The [ui] keys are ignored on
// reading, so their values of 9 and 1 leave the settings alone, while the [korvel] keys with the
// same values take effect.
TEST(SettingsIni, WriteOnlyKeysAreNeverRead) {
  Settings s;
  ReadSettingsText("[ui]\nKorvelImportWeight=9\nKorvelImportPasses=9\nKorvelImportMirrorH=1\n", s);
  EXPECT_EQ(s.KorvelImportWeight, 1);
  EXPECT_EQ(s.KorvelImportPasses, 1);
  EXPECT_FALSE(s.KorvelImportMirrorH);
  ReadSettingsText("[korvel]\nAnsiImportWeight=9\nAnsiImportPasses=9\nAnsiImportMirrorH=1\n", s);
  EXPECT_EQ(s.KorvelImportWeight, 9);
  EXPECT_EQ(s.KorvelImportPasses, 9);
  EXPECT_TRUE(s.KorvelImportMirrorH);
}

TEST(SettingsIni, ShaderProfileIsSelectedOnlyWhenListed) {
  Settings s;
  std::vector<std::string> selected;
  TSettingsReadHooks hooks;
  // Stands in for the list of known profiles. The text it returns is what gets stored, so "TOON"
  // ends up as "toon"; an empty result means the name is not listed.
  hooks.FindShaderProfile = [](const std::string& name) -> std::optional<std::string> {
    if (name == "TOON" || name == "toon") return std::string("toon");
    return std::nullopt;
  };
  hooks.ShaderProfileSelected = [&](Settings& st) { selected.push_back(st.ShaderProfile); };
  ReadSettingsText("[ui]\nShaderProfile=TOON\n", s, hooks);
  EXPECT_EQ(s.ShaderProfile, "toon");
  ReadSettingsText("[ui]\nShaderProfile=nosuch\n", s, hooks);
  EXPECT_EQ(s.ShaderProfile, "toon");
  // One entry after two reads: for the unlisted name the setting stays as it was and the selection
  // hook is not called.
  EXPECT_EQ(selected, std::vector<std::string>{"toon"});
}

TEST(SettingsIni, ShaderProfileAsciiSelectsTheAsciiGlyphSet) {
  Settings s;
  // The text asks for glyph set 1 as well, but the profile wins whatever that index says. The name
  // is trimmed and lower-cased before it is compared, so " Ascii " qualifies.
  ReadSettingsText("[ui]\nGlyphSet=1\nShaderProfile= Ascii \n", s);
  EXPECT_EQ(s.ShaderProfile, "ascii");
  EXPECT_EQ(s.GlyphSet, FindItem(GlyphSetItems(), "ascii"));
}

TEST(SettingsIni, HooksRunInReadingOrder) {
  Settings s;
  // Several hooks record a value from the settings along with their name. This proves that the
  // style path, the two hints and the font name are already in place when the matching hook runs,
  // which the order of calls alone would not show.
  std::vector<std::string> calls;
  TSettingsReadHooks hooks;
  hooks.GradientSetRead = [&](Settings&) { calls.push_back("gradset"); };
  hooks.ShaderProfileSelected = [&](Settings&) { calls.push_back("shader"); };
  hooks.KorvelTrackBarsRead = [&](Settings&) { calls.push_back("trackbars"); };
  hooks.KorvelStyleFileRead = [&](Settings& st) { calls.push_back("style:" + st.KorvelStyleFile); };
  hooks.HintsRead = [&](Settings& st) { calls.push_back("hints:" + std::to_string(st.Hints.size())); };
  hooks.ReadFinished = [&](Settings& st) { calls.push_back("done:" + st.FontName); };
  ReadSettingsText(
      "[ui]\nShaderProfile=toon\n[korvel]\nStyleFile=/x/y.korvel.json\n[hints]\nCount=2\n[font]\nName=Mono\n", s,
      hooks);
  // The first and third entries appear although the text has no gradient or track bar keys: those
  // hooks mark a stage of the reading, not the presence of a key.
  EXPECT_EQ(calls, (std::vector<std::string>{"gradset", "shader", "trackbars", "style:/x/y.korvel.json", "hints:2",
                                             "done:Mono"}));
}

TEST(SettingsIni, MalformedTextDoesNotCrash) {
  Settings s;
  const Settings before = s;
  // The length is given explicitly because the text starts with a zero byte, at which the plain C
  // string constructor would stop and produce an empty string.
  ReadSettingsText(std::string("\x00\xff\xfe[[[\n=\n[ui\nStyle\n==\n", 19), s);
  Settings expect = before;
  expect.KorvelStyleFile.clear();
  EXPECT_EQ(s.Rows, expect.Rows);
  EXPECT_EQ(s.Style, expect.Style);
}

TEST(SettingsIni, LoadingMissingOrUnreadableFilesRaisesClearMessages) {
  apptest::TTempDir dir;
  Settings s;
  try {
    LoadSettingsFile(dir.File("none.ini"), s);
    FAIL() << "no error";
  } catch (const PixmillError& e) {
    // The message includes the full path, so the user can see which file was meant.
    EXPECT_EQ(std::string(e.what()), "File not found: " + dir.File("none.ini"));
  }
  EXPECT_THROW(LoadSettingsFile(dir.Str(), s), PixmillError);  // a folder
  // Neither failed load may have changed the settings; errors have to be raised before anything is
  // stored.
  EXPECT_EQ(s, Settings{});
}

TEST(SettingsIni, OnlyRegularFilesOfAPresetsSizeAreRead) {
  apptest::TTempDir dir;
  std::string big = "[num]\nRows=7\n";
  // Padding with line breaks keeps the text a valid preset one byte over the limit, so its size is
  // the only reason to refuse it.
  big.resize(kMaxPresetFileBytes + 1, '\n');
  std::ofstream(dir.File("big.ini"), std::ios::binary) << big;
  // The device never reaches an end of file, so it has to be turned down by its type before any
  // attempt to read it whole.
  const std::pair<std::string, std::string> cases[] = {
      {"/dev/zero", "Not a regular file: /dev/zero"},
      {dir.File("big.ini"), "File too large: " + dir.File("big.ini")},
  };
  for (const auto& [file, message] : cases) {
    Settings s;
    try {
      LoadSettingsFile(file, s);
      ADD_FAILURE() << "no error for " << file;
    } catch (const PixmillError& e) {
      // rfind with position 0 tests for a prefix, which allows further text after the expected
      // message.
      EXPECT_EQ(std::string(e.what()).rfind(message, 0), 0u) << e.what();
    }
    EXPECT_EQ(s, Settings{});
  }
}

// A file that is not a settings preset is refused with a message naming it, not read as "no change".
TEST(SettingsIni, FilesThatAreNoSettingsPresetAreRefused) {
  apptest::TTempDir dir;
  std::string png = "\x89PNG\r\n\x1a\n";
  // The explicit length of 25 keeps the embedded zero bytes. The data contains a genuine [num]
  // section with Rows=9, so a reader that merely searched for a known section would accept this
  // picture.
  png += std::string("\0\0\0\rIHDR\0\0\0\x01[num]\nRows=9\n", 25);
  // "note.ini" has a familiar key, but before any section and under an unknown one, which is not
  // enough. "partial.ini" shows that one known section is, whatever the case of its name.
  const struct {
    const char* Name;
    std::string Text;
    const char* Error;  // empty: read
  } cases[] = {
      {"passwd", "root:x:0:0:root:/root:/bin/bash\ndaemon:x:1:1::/usr/sbin:/usr/sbin/nologin\n",
       "not a settings preset"},
      {"picture.png", png, "not an INI file"},
      {"note.ini", "Rows=9\n[other]\nRows=9\n", "not a settings preset"},
      {"empty.ini", "", "not a settings preset"},
      {"partial.ini", "[NUM]\nRows=9\n", ""},
  };
  for (const auto& c : cases) {
    const std::string path = dir.File(c.Name);
    std::ofstream(path, std::ios::binary) << c.Text;
    Settings s;
    try {
      LoadSettingsFile(path, s);
      // Reached when loading succeeds: a case that expects an error has a non-empty text here and
      // therefore fails with its name.
      EXPECT_STREQ(c.Error, "") << c.Name << " was read";
      EXPECT_EQ(s.Rows, 9) << c.Name;
    } catch (const PixmillError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Cannot read preset \"" + path + "\": " + c.Error, 0), 0u) << e.what();
      EXPECT_EQ(s, Settings{}) << c.Name;
    }
  }
}

TEST(SettingsIni, SavingIntoAMissingFolderFailsAndLeavesNothing) {
  apptest::TTempDir dir;
  EXPECT_THROW(SaveSettingsFile(dir.File("no/such/folder/p.ini"), Settings{}), PixmillError);
  // Looks at the topmost missing folder, so even a partly created path would be noticed.
  EXPECT_FALSE(std::filesystem::exists(dir.File("no")));
}

TEST(SettingsIni, SavingOverAnExistingPresetReplacesIt) {
  apptest::TTempDir dir;
  apptest::WriteFile(dir.File("p.ini"), "old");
  Settings s;
  s.Rows = 42;
  SaveSettingsFile(dir.File("p.ini"), s);
  // Comparing the whole content shows that the old text was replaced, with nothing of it left
  // before or after the new preset.
  EXPECT_EQ(apptest::ReadFile(dir.File("p.ini")), WriteSettingsText(s));
}

// --- Single keys (the command line's --set) -----------------------------------------

TEST(SettingsIni, SetSettingKeyChangesOnlyThatKey) {
  Settings s = EveryPresetFieldChanged();
  const Settings before = s;
  // A full read would clear the hints and the style file when their keys are missing. Setting a
  // single key must not apply those fixed defaults, so the test starts from changed values and
  // compares the whole structure.
  SetSettingKey(s, "num", "Rows", "50");
  Settings expect = before;
  expect.Rows = 50;
  EXPECT_EQ(s, expect);  // hints, style file and diffusion model untouched

  // Section and key are matched without regard to case, and the value goes through the same
  // rounding as in a preset; CellTone 500 below is likewise clamped to 100.
  SetSettingKey(s, "FLT", "gamma", "1.234");
  EXPECT_EQ(s.Gamma, 1.23);
  SetSettingKey(s, "ui", "CellTone", "500");
  EXPECT_EQ(s.CellTone, 100);
  SetSettingKey(s, "ui", "PaletteText", "gray16");
  EXPECT_EQ(s.Palette, 2);
  SetSettingKey(s, "ui", "Palette", "1");  // as a preset with only "Palette" = 1
  EXPECT_EQ(s.Palette, 2);
  // The old Boolean works as a single key too: 1 selects diffusion model 3, as when a preset holds
  // it without "DiffModel".
  SetSettingKey(s, "korvel", "Diffusion", "1");
  EXPECT_EQ(s.KorvelDiffModel, 3);
  SetSettingKey(s, "korvel", "StyleFile", "a.korvel.json");
  EXPECT_EQ(s.KorvelStyleFile, "a.korvel.json");
  SetSettingKey(s, "font", "Style", "31");
  EXPECT_EQ(s.FontStyle, 15);
  SetSettingKey(s, "ui", "Ice", "false");
  EXPECT_FALSE(s.Ice);
}

TEST(SettingsIni, SetSettingKeyHints) {
  Settings s;
  // "Count" has to come first, since the h keys change existing hints and do not create any. The
  // new entries carry the default strength.
  SetSettingKey(s, "hints", "Count", "2");
  ASSERT_EQ(s.Hints.size(), 2u);
  EXPECT_EQ(s.Hints[1].Strength, kDefaultHintStrength);
  SetSettingKey(s, "hints", "h1_idx", "12");
  SetSettingKey(s, "hints", "h1_r", "999");
  EXPECT_EQ(s.Hints[1], (TColorHint{{255, 0, 0}, 12, kDefaultHintStrength}));
  SetSettingKey(s, "hints", "Count", "3");  // growing keeps the hints made so far
  EXPECT_EQ(s.Hints[1].Index, 12);
  // With three hints the valid keys are h0 to h2, so h3 raises an error instead of growing the
  // list.
  EXPECT_THROW(SetSettingKey(s, "hints", "h3_idx", "1"), PixmillError);
}

// Here a bad value is an error, whereas a preset with the same text would keep the current value:
// "many" for Rows raises a message naming section, key and value.
TEST(SettingsIni, SetSettingKeyRejectsUnknownKeysAndBadValues) {
  struct TCase {
    const char* Section;
    const char* Key;
    const char* Value;
    const char* Message;
  };
  const TCase cases[] = {
      {"ui", "NoSuchKey", "1", "Unknown setting: ui.NoSuchKey"},
      {"nosection", "Rows", "1", "Unknown setting: nosection.Rows"},
      {"num", "Rows", "many", "Invalid value for num.Rows: \"many\" (expected an integer)"},
      {"flt", "Gamma", "1.0x", "Invalid value for flt.Gamma: \"1.0x\" (expected a number)"},
      {"ui", "Ice", "maybe", "Invalid value for ui.Ice: \"maybe\" (expected 0 or 1)"},
      {"ui", "KorvelImportWeight", "3", "Setting ui.KorvelImportWeight is written to presets but never read"},
      {"ui", "PaletteText", "cga", "Unknown palette for ui.PaletteText: \"cga\""},
  };
  for (const TCase& c : cases) {
    Settings s;
    try {
      SetSettingKey(s, c.Section, c.Key, c.Value);
      ADD_FAILURE() << c.Key << " accepted";
    } catch (const PixmillError& e) {
      EXPECT_EQ(std::string(e.what()), c.Message);
    }
    // A rejected key must leave the settings exactly as they were, with no partly applied value.
    EXPECT_EQ(s, Settings{}) << c.Key;
  }
}

}  // namespace
}  // namespace pixmill
