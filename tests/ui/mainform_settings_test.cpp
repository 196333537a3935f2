// Main window settings: ReadSpinValue, options from the controls, the "Look" presets, and the
// settings presets (save, change everything, load, Alt+R) through the controls.
#include <QFile>
#include <QLabel>
#include <QTextStream>
#include <fstream>

#include "app/folders.h"
#include "app/settings_ini.h"
#include "tests/ui/mainform_fixture.h"
#include "ui/hints_panel.h"
#include "ui/image_view.h"
#include "ui/mainform_binding.h"

using namespace pixmill;
using namespace pixmill::ui;
using pixmill::test::MainFormTest;

// --- ReadSpinValue ----------------------------------------------------------------------------------------

struct SpinCase {
  // The text as it stands in the edit field when the value is read, which may be out of range or
  // not a number.
  const char* typed;
  int min, max, before;
  int want;
  // Kept apart from `want` because the two can differ. After "abc" the function returns the old
  // value 35, but the field still shows what was typed.
  const char* shownAfter;
};

class ReadSpinValueTest : public ::testing::TestWithParam<SpinCase> {};

TEST_P(ReadSpinValueTest, ReadsTheTypedText) {
  test::EnsureQtApp();
  const SpinCase& c = GetParam();
  QSpinBox spin;
  spin.setRange(c.min, c.max);
  spin.setValue(c.before);
  MainFormTest::TypeInto(&spin, QString::fromUtf8(c.typed));
  // The read comes first because it also changes the box: a clamped or trimmed number is put back,
  // so 999 becomes 100 in both value and text. The two checks below look at that effect.
  EXPECT_EQ(ReadSpinValue(&spin), c.want) << c.typed;
  EXPECT_EQ(spin.value(), c.want) << c.typed;
  EXPECT_EQ(spin.cleanText(), QString::fromUtf8(c.shownAfter)) << c.typed;
}

// The last case is too large for a 32-bit int. It must still count as a number and be clamped to
// 5000; treating a failed conversion like "abc" would return the old value 0.
INSTANTIATE_TEST_SUITE_P(Cases, ReadSpinValueTest,
                         ::testing::Values(SpinCase{"999", 0, 100, 35, 100, "100"},   // clamped and shown
                                           SpinCase{"abc", 0, 100, 35, 35, "abc"},    // not a number: old value
                                           SpinCase{"  25 ", 0, 100, 35, 25, "25"},   // trimmed
                                           SpinCase{"-7", 0, 100, 35, 0, "0"},        // below the range
                                           SpinCase{"100", 0, 100, 100, 100, "100"},  // unchanged value
                                           SpinCase{"", 4, 32, 8, 8, ""},             // empty: old value
                                           SpinCase{"12.5", 4, 32, 8, 8, "12.5"},     // not an integer
                                           SpinCase{"99999999999", 0, 5000, 0, 5000, "5000"}),
                         [](const ::testing::TestParamInfo<SpinCase>& info) {
                           return "Case" + std::to_string(info.index);
                         });

TEST_F(MainFormTest, OptionsReadTypedSpinTextAndRowsZeroMeansAuto) {
  // The control starts at 0, and the options carry that as -1, the value for a row count worked
  // out from the picture. A number above 0, such as the 25 below, is passed on unchanged.
  EXPECT_EQ(form_->BuildConvertOptions().Rows, -1);
  TypeInto(Ctl<QSpinBox>("Rows"), QStringLiteral("25"));
  EXPECT_EQ(form_->BuildConvertOptions().Rows, 25);
  // The typed text is read when the options are built, even if the field hasn't been left yet.
  // Building options can therefore change a control: 999 is clamped to 100 and the field shows it.
  TypeInto(Ctl<QSpinBox>("CellDiffAmount"), QStringLiteral("999"));
  EXPECT_EQ(form_->BuildConvertOptions().CellDiffAmount, 100);
  EXPECT_EQ(Ctl<QSpinBox>("CellDiffAmount")->cleanText(), QStringLiteral("100"));
}

TEST_F(MainFormTest, OptionsUseTheCropBoxOnlyWhenAskedTo) {
  ASSERT_TRUE(OpenTestImage());
  // The box is given from its lower right corner to its upper left, as when the user drags
  // backwards. The options must hold it in order, with 100, 50 first and 300, 200 second.
  form_->View()->setSelection({300, 200}, {100, 50});
  TConvertOptions o = form_->BuildConvertOptions();
  EXPECT_TRUE(o.UseSelection);
  EXPECT_EQ(o.Selection, (TRect{100, 50, 300, 200}));
  Ctl<QCheckBox>("UseSelection")->setChecked(false);
  o = form_->BuildConvertOptions();
  // The view still has its crop box here. Clearing the check box must empty the rectangle in the
  // options too, so that no stale box travels along with UseSelection off.
  EXPECT_FALSE(o.UseSelection);
  EXPECT_EQ(o.Selection, TRect{});
}

TEST_F(MainFormTest, OptionsFollowTheListBoxes) {
  Ctl<QComboBox>("Palette")->setCurrentIndex(Ctl<QComboBox>("Palette")->findText(QStringLiteral("win16")));
  Ctl<QComboBox>("Mode")->setCurrentIndex(Ctl<QComboBox>("Mode")->findText(QStringLiteral("korvelshade")));
  // Chosen by position and not by text, so this ties the order of the list to the enum. An entry
  // inserted before this one would select another metric.
  Ctl<QComboBox>("KorvelColorMetric")->setCurrentIndex(3);
  const TConvertOptions o = form_->BuildConvertOptions();
  EXPECT_EQ(o.Palette, TPaletteKind::pkWin);
  EXPECT_EQ(o.Mode, TRenderMode::rmKorvelShade);
  EXPECT_EQ(o.GlyphSet, TGlyphSetKind::gsFull);
  EXPECT_EQ(o.KorvelColorMetric, TKorvelColorMetric::tcmLumaOnly) << "Luma-only is checked";
}

// --- "Style" ----------------------------------------------------------------------------------------------

TEST_F(MainFormTest, ChoosingThePhotoStyleSetsItsControls) {
  auto* style = Ctl<QComboBox>("Style");
  const int photo = style->findText(QStringLiteral("photo"));
  ASSERT_EQ(photo, style->count() - 1) << "the last entry";
  // setCurrentIndex changes the list without emitting activated, which Qt keeps for a choice made
  // by the user. Setting the style from code therefore leaves the other controls alone. The emit
  // below stands in for the user's choice.
  style->setCurrentIndex(photo);
  EXPECT_EQ(Ctl<QComboBox>("Mode")->currentText(), QStringLiteral("hybrid")) << "only a choice of the user sets them";
  emit style->activated(photo);
  EXPECT_EQ(Ctl<QComboBox>("Mode")->currentText(), QStringLiteral("glyphfit"));
  EXPECT_EQ(Ctl<QComboBox>("GlyphSet")->currentText(), QStringLiteral("full"));
  EXPECT_FALSE(Ctl<QCheckBox>("DosBoxModel")->isChecked());
  EXPECT_DOUBLE_EQ(Ctl<QDoubleSpinBox>("ShadeBlend")->value(), 0.0);
  EXPECT_DOUBLE_EQ(Ctl<QDoubleSpinBox>("Contrast")->value(), 1.0);
  EXPECT_DOUBLE_EQ(Ctl<QDoubleSpinBox>("Saturation")->value(), 1.0);
  EXPECT_TRUE(Ctl<QCheckBox>("CellColorMatch")->isChecked());
  EXPECT_EQ(Ctl<QComboBox>("ColorMetric")->currentIndex(), 7);
  // The user's change afterwards stays.
  Ctl<QDoubleSpinBox>("Contrast")->setValue(1.2);
  EXPECT_DOUBLE_EQ(form_->CurrentSettings().Contrast, 1.2);
}

// --- "Look" -----------------------------------------------------------------------------------------------

TEST_F(MainFormTest, LookLineartSetsItsValuesWithoutRendering) {
  ASSERT_TRUE(OpenTestImage());
  int opened = 0;
  QObject::connect(&form_->Progress(), &TProgress::opened, [&] { ++opened; });
  // Brightness is moved away first, so that finding 1.0 below shows that the look wrote it.
  // Without this step a look that left brightness out would pass as well, if the control already
  // stood at 1.0.
  Ctl<QDoubleSpinBox>("Brightness")->setValue(1.7);
  auto* look = Ctl<QComboBox>("Look");
  // Unlike the style list, this one acts on a changed index, whether the user or code made the
  // change. Code that sets it must reckon with the other controls being overwritten.
  look->setCurrentIndex(look->findText(QStringLiteral("lineart")));
  EXPECT_EQ(Ctl<QComboBox>("Dither")->currentText(), QStringLiteral("none"));
  EXPECT_DOUBLE_EQ(Ctl<QDoubleSpinBox>("DitherStrength")->value(), 0.0);
  EXPECT_DOUBLE_EQ(Ctl<QDoubleSpinBox>("Gamma")->value(), 1.05);
  EXPECT_DOUBLE_EQ(Ctl<QDoubleSpinBox>("Contrast")->value(), 1.8);
  EXPECT_DOUBLE_EQ(Ctl<QDoubleSpinBox>("Saturation")->value(), 0.15);
  EXPECT_DOUBLE_EQ(Ctl<QDoubleSpinBox>("Brightness")->value(), 1.0);
  EXPECT_EQ(Ctl<QSpinBox>("WinX")->value(), 2);
  EXPECT_EQ(Ctl<QSpinBox>("WinY")->value(), 2);
  EXPECT_EQ(Ctl<QComboBox>("Mode")->currentText(), QStringLiteral("hires"));
  EXPECT_EQ(Ctl<QComboBox>("Palette")->currentText(), QStringLiteral("gray16"));
  EXPECT_EQ(opened, 0);

  // A look writes its own values over the present ones and doesn't first return to the defaults.
  // What the second look doesn't mention, here the palette, stays as the first one left it.
  look->setCurrentIndex(look->findText(QStringLiteral("cartoon")));
  EXPECT_EQ(Ctl<QComboBox>("Dither")->currentText(), QStringLiteral("atkinson"));
  EXPECT_EQ(Ctl<QComboBox>("Mode")->currentText(), QStringLiteral("shades"));
  EXPECT_EQ(Ctl<QComboBox>("Palette")->currentText(), QStringLiteral("gray16")) << "cartoon keeps the palette";
  EXPECT_EQ(Ctl<QSpinBox>("WinX")->value(), 3);
}

// --- presets through the controls ---------------------------------------------------------------------

namespace {

// Changes every bound control the way a user would, to a value other than its default.
void ChangeEveryControl(const TSettingsBinding& binding) {
  // "Look" first: choosing a look sets other controls, which are changed afterwards.
  if (auto* look = qobject_cast<QComboBox*>(binding.Control("Look"))) look->setCurrentIndex(1);
  // New values are worked out from the defaults and not from what a control shows now. The look
  // chosen above has already moved some controls, and one step from there could land back on a
  // default.
  const Settings defaults;
  for (const TSettingsBinding::Entry& e : binding.Entries()) {
    const TSettingDesc& d = *e.Desc;
    if (d.Name == "Look" || d.Name == "ShaderProfile") continue;  // a shader profile must be listed
    QWidget* c = e.Control;
    if (auto* spin = qobject_cast<QSpinBox*>(c)) {
      // Goes one up, or one down when the default is already the maximum: a default of 100 in a
      // range up to 100 becomes 99. Going up there would be clamped back to 100 and change
      // nothing.
      spin->setValue(d.Int(defaults) < spin->maximum() ? d.Int(defaults) + 1 : d.Int(defaults) - 1);
    } else if (auto* slider = qobject_cast<QSlider*>(c)) {
      slider->setValue(d.Int(defaults) < slider->maximum() ? d.Int(defaults) + 1 : d.Int(defaults) - 1);
    } else if (auto* dspin = qobject_cast<QDoubleSpinBox*>(c)) {
      const double v = d.Float(defaults);
      dspin->setValue(v + 0.05 <= dspin->maximum() ? v + 0.05 : v - 0.05);
    } else if (auto* check = qobject_cast<QCheckBox*>(c)) {
      check->setChecked(!d.Bool(defaults));
    } else if (auto* combo = qobject_cast<QComboBox*>(c)) {
      // Takes the next entry and wraps at the end, so a default of 2 in a list of three gives (2 +
      // 1) % 3 = 0. A list with a single entry would stay at its default.
      combo->setCurrentIndex((d.Int(defaults) + 1) % combo->count());
    } else if (auto* radio = qobject_cast<TRadioGroup*>(c)) {
      radio->setCurrentIndex((d.Int(defaults) + 1) % radio->count());
    } else if (auto* edit = qobject_cast<QLineEdit*>(c)) {
      // The text carries the setting's name, so two edit fields swapped by saving or loading would
      // show up as a difference.
      edit->setText(QStringLiteral("changed_") + QString::fromUtf8(d.Name.data(), d.Name.size()));
    } else {
      // A bound control of a new kind ends up here and fails the test, instead of being passed
      // over and left out of the round trip.
      ADD_FAILURE() << "unexpected control for " << d.Name;
    }
  }
}

}  // namespace

TEST_F(MainFormTest, PresetRoundTripAndResetThroughTheControls) {
  ASSERT_TRUE(OpenTestImage());
  ChangeEveryControl(form_->Binding());
  // The retro pass count has no control of its own: the "Extreme (4-Pass)" Korvelshade preset sets it; nor has
  // the photo fit's sweep count, which Best match sets.
  Settings fourPasses = form_->CurrentSettings();
  fourPasses.KorvelPassCount = 4;
  fourPasses.PhotoSweeps = 2;
  fourPasses.PhotoCandidates = 10;
  form_->ApplySettings(fourPasses);
  // Two hints from the crop box.
  form_->View()->setSelection({10, 10}, {60, 40});
  form_->Hints()->addHintFromSelection();
  Ctl<QComboBox>("HintColor")->setCurrentIndex(4);
  form_->View()->setSelection({200, 100}, {260, 160});
  form_->Hints()->addHintFromSelection();
  // Checked before saving, because the later comparison of hints would also succeed with two empty
  // lists.
  ASSERT_EQ(form_->HintList().size(), 2u);
  // A preview font (BIOS preview is off after the change above).
  QFont font(QStringLiteral("DejaVu Sans Mono"), 14);
  font.setItalic(true);
  dialogs_->QueueFont(font);
  form_->PreviewFontClick();
  EXPECT_EQ(form_->FontLabel()->text(), QStringLiteral("Font: DejaVu Sans Mono"));

  const Settings changed = form_->CurrentSettings();
  const Settings defaults;
  // A setting still at its default would make the load below prove nothing, since the reset gives
  // the same value. A new preset setting without a control of its own fails here until the test
  // sets it, as is done above for the pass count.
  for (const TSettingDesc& d : SettingDescs()) {
    if (!d.Readable() || d.Name == "ShaderProfile" || d.Name == "KorvelStyleFile") continue;
    switch (d.Kind) {  // every preset setting really differs from its default
      case TSettingKind::Int:
      case TSettingKind::Choice:
        EXPECT_NE(d.Int(changed), d.Int(defaults)) << d.Name;
        break;
      case TSettingKind::Float:
        EXPECT_NE(d.Float(changed), d.Float(defaults)) << d.Name;
        break;
      case TSettingKind::Bool:
        EXPECT_NE(d.Bool(changed), d.Bool(defaults)) << d.Name;
        break;
      case TSettingKind::String:
        EXPECT_NE(d.String(changed), d.String(defaults)) << d.Name;
        break;
    }
  }

  // Save.
  const QString preset = QString::fromStdString(ConfigPath()) + QStringLiteral("/mine.ini");
  dialogs_->QueueFile(preset);
  form_->SavePresetClick();
  ASSERT_TRUE(QFile::exists(preset));
  ASSERT_EQ(dialogs_->FileRequests.back().Kind, FileDialogKind::Save);
  EXPECT_EQ(dialogs_->FileRequests.back().InitialFolder.toStdString(), PresetsFolder());

  // Alt+R (typed as Alt+r, on whatever control has the focus) restores the start-up values.
  PressKey(form_->SettingControl("Rows"), Qt::Key_R, Qt::AltModifier, QStringLiteral("r"));
  const Settings reset = form_->CurrentSettings();
  // Compared as preset text because the reset covers just the settings a preset holds. Comparing
  // the whole structs would fail on LabMaxRows and PatchEnable, which keep their changed values.
  EXPECT_EQ(WriteSettingsText(reset), WriteSettingsText(Settings{}));
  EXPECT_TRUE(form_->HintList().empty());
  EXPECT_EQ(form_->FontLabel()->text(), QStringLiteral("Font: BIOS 8x16"));
  EXPECT_EQ(form_->PreviewFont().family(), QStringLiteral("Consolas"));
  // Settings that are not part of a preset keep their values.
  EXPECT_EQ(reset.LabMaxRows, changed.LabMaxRows);
  EXPECT_EQ(reset.PatchEnable, changed.PatchEnable);
  EXPECT_FALSE(Ctl<QComboBox>("GradSet")->isEnabled()) << "gradient mode is back to off";

  // Load brings every preset setting back, the hints and the font included.
  dialogs_->QueueFile(preset);
  // The reset in between matters: the controls stand at their start values now, so whatever comes
  // back must have come from the file.
  form_->LoadPresetClick();
  const Settings loaded = form_->CurrentSettings();
  EXPECT_EQ(WriteSettingsText(loaded), WriteSettingsText(changed));
  EXPECT_EQ(loaded.Hints, changed.Hints);
  EXPECT_EQ(form_->PreviewFont().family(), QStringLiteral("DejaVu Sans Mono"));
  EXPECT_EQ(form_->PreviewFont().pointSize(), 14);
  EXPECT_TRUE(form_->PreviewFont().italic());
  EXPECT_EQ(form_->FontLabel()->text(), QStringLiteral("Font: DejaVu Sans Mono"));
  EXPECT_EQ(dialogs_->CountMessages(MessageKind::Error), 0);
}

TEST_F(MainFormTest, LoadingAPresetNeverRenders) {
  ASSERT_TRUE(OpenTestImage());
  const std::string path = ConfigPath() + "/look.ini";
  // A preset stores list choices as positions counted from 0: Look=2 is lineart, Mode=1 is hires
  // and Palette=1 is gray16. Reordering one of these lists would change the meaning of saved
  // files.
  std::ofstream(path) << "[ui]\nLook=2\nMode=1\nPalette=1\n";
  int opened = 0;
  QObject::connect(&form_->Progress(), &TProgress::opened, [&] { ++opened; });
  dialogs_->QueueFile(QString::fromStdString(path));
  form_->LoadPresetClick();
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(Ctl<QComboBox>("Look")->currentText(), QStringLiteral("lineart"));
  // The file names no contrast, so the start value 1.1 stays. Had loading the look acted like
  // choosing it, this would be 1.8.
  EXPECT_DOUBLE_EQ(Ctl<QDoubleSpinBox>("Contrast")->value(), 1.1) << "the look itself is not applied";
  EXPECT_EQ(Ctl<QComboBox>("Mode")->currentText(), QStringLiteral("hires"));
  EXPECT_EQ(Ctl<QComboBox>("Palette")->currentText(), QStringLiteral("gray16"));
}

TEST_F(MainFormTest, PresetWithAFixedGradientEnablesTheGradientSet) {
  const std::string path = ConfigPath() + "/grad.ini";
  std::ofstream(path) << "[ui]\nGradMode=1\nGradSet=5\n";
  dialogs_->QueueFile(QString::fromStdString(path));
  form_->LoadPresetClick();
  // The gradient set can be used only in some gradient modes and is disabled when the mode is off.
  // Loading must bring this state up to date along with the values, or the list would show entry 5
  // but stay locked.
  EXPECT_TRUE(Ctl<QComboBox>("GradSet")->isEnabled());
  EXPECT_EQ(Ctl<QComboBox>("GradSet")->currentIndex(), 5);
}

TEST_F(MainFormTest, MissingPresetFileIsReportedAndChangesNothing) {
  // A value other than the start value, so that a failed load which had first reset the controls
  // would be noticed.
  Ctl<QSpinBox>("Rows")->setValue(44);
  dialogs_->QueueFile(QString::fromStdString(ConfigPath() + "/nope.ini"));
  form_->LoadPresetClick();
  ASSERT_EQ(dialogs_->CountMessages(MessageKind::Error), 1);
  EXPECT_TRUE(dialogs_->Messages.back().Text.contains(QStringLiteral("nope.ini")));
  EXPECT_EQ(Ctl<QSpinBox>("Rows")->value(), 44);
}

TEST_F(MainFormTest, PresetThatCannotBeWrittenIsReported) {
  const std::string blocker = ConfigPath() + "/afile";
  std::ofstream(blocker) << "x";
  dialogs_->QueueFile(QString::fromStdString(blocker + "/p.ini"));  // a folder that is a file
  form_->SavePresetClick();
  ASSERT_EQ(dialogs_->CountMessages(MessageKind::Error), 1);
  EXPECT_TRUE(dialogs_->Messages.back().Text.contains(QStringLiteral("p.ini")));
}

TEST_F(MainFormTest, CancelledPresetDialogsDoNothing) {
  Ctl<QSpinBox>("Rows")->setValue(44);
  dialogs_->QueueCancel();
  form_->LoadPresetClick();
  dialogs_->QueueCancel();
  form_->SavePresetClick();
  EXPECT_EQ(Ctl<QSpinBox>("Rows")->value(), 44);
  EXPECT_EQ(dialogs_->CountMessages(MessageKind::Error), 0);
}

// --- custom pre-match palette buttons ----------------------------------------------------------------------

TEST_F(MainFormTest, BrowseAndClearTheCustomPalette) {
  const std::string hex = ConfigPath() + "/p.hex";
  // One line has the leading # and the other doesn't; both forms must be read. FF5555 gives 255,
  // 85, 85, as hexadecimal 55 is 5 * 16 + 5 = 85.
  std::ofstream(hex) << "#000000\nFF5555\n";
  dialogs_->QueueFile(QString::fromStdString(hex));
  form_->BrowseHexClick();
  ASSERT_FALSE(dialogs_->FileRequests.empty());
  EXPECT_EQ(dialogs_->FileRequests.back().InitialFolder.toStdString(), PalettesFolder());
  auto* edit = Ctl<QLineEdit>("PreMatchHexFile");
  EXPECT_EQ(edit->text().toStdString(), hex);
  const TConvertOptions o = form_->BuildConvertOptions();
  EXPECT_EQ(o.PreMatchHexFile, hex);
  ASSERT_EQ(o.PreMatchPalette.size(), 2u);
  EXPECT_EQ(o.PreMatchPalette[1], (TRGB{255, 85, 85}));
  // Clearing the field must also empty the palette in the options. If the colours were kept from
  // the earlier read, conversions would go on using a file that is no longer named.
  form_->ClearHexClick();
  EXPECT_TRUE(edit->text().isEmpty());
  EXPECT_TRUE(form_->BuildConvertOptions().PreMatchPalette.empty());
}

TEST_F(MainFormTest, TypedShaderStyleIsStoredLowerCaseAndAsciiPicksTheAsciiGlyphSet) {
  auto* box = Ctl<QComboBox>("ShaderProfile");
  box->lineEdit()->setText(QStringLiteral("  ASCII "));
  // Setting the text from code doesn't emit editingFinished, which comes with Enter or loss of
  // focus, so the test emits it. The handler trims and lowers the text: "  ASCII " becomes
  // "ascii".
  emit box->lineEdit()->editingFinished();
  EXPECT_EQ(box->currentText(), QStringLiteral("ascii"));
  EXPECT_EQ(form_->CurrentSettings().ShaderProfile, "ascii");
  EXPECT_EQ(Ctl<QComboBox>("GlyphSet")->currentText(), QStringLiteral("ascii"));
  box->lineEdit()->setText(QStringLiteral("MyStyle"));
  emit box->lineEdit()->editingFinished();
  EXPECT_EQ(form_->CurrentSettings().ShaderProfile, "mystyle");
  EXPECT_EQ(Ctl<QComboBox>("GlyphSet")->currentText(), QStringLiteral("ascii")) << "only ascii changes the set";
}
