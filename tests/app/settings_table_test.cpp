// The descriptor table of the settings: what the window binds its controls to.
#include <gtest/gtest.h>

#include <set>

#include "app/settings.h"

namespace pixmill {
namespace {

// Checks the setting descriptors against a default-constructed Settings and against the lookups by
// name and by section and key. The first two tests walk SettingDescs(), so a new entry is covered
// without a change here, while the last one pins default choices by their text. Each test builds
// its own data and shares no state with the others.
TEST(SettingsTable, EveryDefaultLiesInItsRange) {
  const Settings def;
  for (const TSettingDesc& d : SettingDescs()) {
    switch (d.Kind) {
      case TSettingKind::Int:
        EXPECT_GE(d.Int(def), d.Min) << d.Name;
        EXPECT_LE(d.Int(def), d.Max) << d.Name;
        break;
      case TSettingKind::Choice:
        // A null list ends the test here, before the next line dereferences it.
        ASSERT_NE(d.Items, nullptr) << d.Name;
        // Max is the last valid index, not the count: eight items give 7.
        EXPECT_EQ(d.Max, static_cast<double>(d.Items->size()) - 1) << d.Name;
        EXPECT_GE(d.Int(def), 0) << d.Name;
        EXPECT_LE(d.Int(def), d.Max) << d.Name;
        break;
      case TSettingKind::Float:
        EXPECT_GE(d.Float(def), d.Min) << d.Name;
        EXPECT_LE(d.Float(def), d.Max) << d.Name;
        // The comparison is exact, so a default must already be a value that rounding leaves
        // alone.
        EXPECT_EQ(d.Float(def), RoundSettingFloat(d.Float(def))) << d.Name;
        break;
      case TSettingKind::Bool:
      case TSettingKind::String:
        break;
    }
  }
  // Normalizing works in place, hence the copy to compare with def.
  Settings normal = def;
  NormalizeSettings(normal);
  EXPECT_EQ(normal, def);
}

TEST(SettingsTable, NamesAndKeysAreUnique) {
  std::set<std::string_view> names;
  std::set<std::string> keys;
  for (const TSettingDesc& d : SettingDescs()) {
    if (d.Rule == TIniRule::WriteOnly) {
      // The name may repeat another entry's, so it stays out of the set and any match will do.
      EXPECT_NE(FindSettingDesc(d.Name), nullptr) << d.Name << " is a second key of a field with its own entry";
    } else {
      EXPECT_TRUE(names.insert(d.Name).second) << d.Name;
      // Compares addresses: the lookup must return the table's own element, not a copy.
      EXPECT_EQ(FindSettingDesc(d.Name), &d);
    }
    if (d.InPreset()) {
      // Write-only entries count too; the same key may recur under another section.
      EXPECT_TRUE(keys.insert(std::string(d.Section) + "." + std::string(d.Key)).second) << d.Key;
      if (d.Readable()) {
        EXPECT_EQ(FindSettingKey(d.Section, d.Key), &d);
      }
    }
  }
}

TEST(SettingsTable, ControlDefaultsOfTheWindow) {
  // The values the window's controls show at start-up, by the texts they show.
  const Settings s;
  // Stored indices are resolved to text, so reordering a list without moving its default fails
  // here.
  EXPECT_EQ(ItemText(StyleItems(), s.Style), "ice");
  EXPECT_EQ(ItemText(ModeItems(), s.Mode), "hybrid");
  EXPECT_EQ(ItemText(DitherItems(), s.Dither), "fs");
  EXPECT_EQ(ItemText(PaletteItems(), s.Palette), "vga16");
  EXPECT_EQ(ItemText(ColorMetricItems(), s.ColorMetric), "redmean (perceptual, recommended)");
  EXPECT_EQ(ItemText(HintColorItems(), s.HintColor), "13 Light Magenta (pink)");
  EXPECT_EQ(ItemText(GlyphSetItems(), s.GlyphSet), "lines");
  EXPECT_EQ(ItemText(GradientSetItems(), s.GradSet), "Block Shade");
  EXPECT_EQ(ItemText(KorvelPresetItems(), s.KorvelPreset), "CRT Soft");
  EXPECT_EQ(ItemText(KorvelRetroStyleItems(), s.KorvelRetroStyle), "Grainy");
  EXPECT_EQ(ItemText(GlyphSetItems(), s.KorvelGlyphSet), "ansiblocks-pixel");
  EXPECT_EQ(ItemText(KorvelDiffusionItems(), s.KorvelDiffModel), "Ordered (Bayer 4x4)");
  EXPECT_EQ(ItemText(EdgeSampleItems(), s.KorvelEdgeSample), "3x3");
  EXPECT_EQ(ItemText(KorvelColorMetricItems(), s.KorvelColorMetric), "Luma only");
  EXPECT_EQ(ItemText(PatchApplyModeItems(), s.PatchApplyMode), "Full (glyph + colors)");
  // Indices just outside 0 to 7 give an empty text.
  EXPECT_EQ(ItemText(ModeItems(), -1), "");
  EXPECT_EQ(ItemText(ModeItems(), 8), "");
  EXPECT_EQ(FindItem(ModeItems(), "KorvelShade"), 7);
  EXPECT_EQ(FindItem(ModeItems(), "korvel"), -1);
}

}  // namespace
}  // namespace pixmill
