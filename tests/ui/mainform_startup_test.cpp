// Main window: start-up state, folders, layout, control defaults from the settings model, and
// the rules of SettingsChanged.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QWheelEvent>
#include <filesystem>

#include "app/folders.h"
#include "app/settings_ini.h"
#include "tests/ui/mainform_fixture.h"
#include "ui/hints_panel.h"

using namespace pixmill;
using namespace pixmill::ui;
using pixmill::test::MainFormTest;

TEST_F(MainFormTest, StartsWithCaptionSizeAndStatusTexts) {
  EXPECT_EQ(form_->windowTitle(), QStringLiteral("pixmill (80xN) - Crop + ANSI Preview"));
  EXPECT_EQ(form_->width(), 1200);
  EXPECT_EQ(form_->height(), 760);
  EXPECT_EQ(form_->StatusLine1()->text(), QStringLiteral("Open an image, drag a box to crop, then Render."));
  EXPECT_EQ(form_->StatusLine2()->text(), QStringLiteral("Selection: (none)"));
  EXPECT_EQ(form_->FontLabel()->text(), QStringLiteral("Font: BIOS 8x16"));
  EXPECT_EQ(form_->StatusBarLabel()->text(),
            QStringLiteral("Alt+S Save (ANSI/BIN/XBIN)    Alt+R Reset defaults    F12 Render"));
  EXPECT_FALSE(form_->HasPicture());
  EXPECT_FALSE(form_->GridPresent());
  EXPECT_TRUE(form_->HintList().empty());
  EXPECT_EQ(form_->PreviewFont().family(), QStringLiteral("Consolas"));
  EXPECT_EQ(form_->PreviewFont().pointSize(), 10);
}

TEST_F(MainFormTest, EightTabPagesInOrder) {
  // A double ampersand is how Qt writes a literal one in a tab title, since a single one marks a
  // shortcut key; the first tab reads File & Render on screen.
  const QStringList want{"File && Render", "Image Adjustments", "Conversion Settings", "Color Hints", "ANSI Art",
                         "Korvelshade",    "AnsiLab",           "PatchStyle"};
  ASSERT_EQ(form_->Pages()->count(), want.size());
  for (int i = 0; i < want.size(); ++i) EXPECT_EQ(form_->Pages()->tabText(i), want[i]) << i;
}

TEST_F(MainFormTest, CreatesTheFiveDataFoldersUnderItsOwnName) {
  namespace fs = std::filesystem;
  const fs::path base = fs::path(ConfigPath()) / "pixmill_gui" / "output";
  // The folder text ends with a slash, so callers can append a file name to it directly.
  EXPECT_EQ(AppConfigFolder(), ConfigPath() + "/pixmill_gui/");
  for (const char* sub : {"", "styles", "blockshaders", "palettes", "presets"}) {
    EXPECT_TRUE(fs::is_directory(base / sub)) << (base / sub);
  }
}

TEST_F(MainFormTest, StartupBoxIsQueuedAndShownOnce) {
  EXPECT_EQ(dialogs_->CountMessages(), 0) << "the box waits for the event loop";
  QCoreApplication::processEvents();
  // The second pass would deliver another queued box, had the first one posted it again.
  QCoreApplication::processEvents();
  form_->ShowStartupWarning();  // a second request does not show it again
  ASSERT_EQ(dialogs_->CountMessages(), 1);
  const auto& m = dialogs_->Messages.front();
  EXPECT_EQ(m.Kind, MessageKind::Information);
  EXPECT_EQ(m.Caption, QStringLiteral("pixmill"));
  const QStringList lines = m.Text.split('\n');
  // Stops before lines[3] is read from a text that is too short.
  ASSERT_GE(lines.size(), 4);
  EXPECT_EQ(lines[0], QStringLiteral("Warning: using this software means you're basically a test guinea pig."));
  EXPECT_EQ(lines[1], QStringLiteral("No guarantees, no promises, and definitely no tears when it crashes."));
  EXPECT_TRUE(lines[3].startsWith(QStringLiteral("pixmill version "))) << lines[3].toStdString();
  // Nothing outside the Basic Multilingual Plane (colour pictures the usual fonts draw as empty boxes).
  for (const QChar ch : m.Text) EXPECT_FALSE(ch.isSurrogate()) << m.Text.toStdString();
}

// Every setting of the settings model has its control, and the controls start at the model's
// defaults: the window as built IS Settings{}. (The style file and the retro pass count have no control:
// the window holds them, and the Korvelshade commands set them.)
TEST_F(MainFormTest, EverySettingHasAControlAtItsDefault) {
  // Walks the model's own table, so a setting added there without a control fails here by name,
  // unless it is one of the exceptions below.
  for (const TSettingDesc& d : SettingDescs()) {
    // These rows are skipped by rule, by section or by name, and none of them is looked up; a new
    // setting without a control has to be named here as well.
    if (d.Rule == TIniRule::WriteOnly || d.Section == "font" || d.Name == "KorvelStyleFile" ||
        d.Name == "KorvelPassCount" || d.Name == "PhotoSweeps" || d.Name == "PhotoCandidates") {
      continue;
    }
    EXPECT_NE(form_->SettingControl(d.Name), nullptr) << d.Name;
  }
  // Equality of the whole value catches a control that changed its default on the way in, for
  // example a spin box whose range clamped it.
  EXPECT_TRUE(form_->CurrentSettings() == Settings{});
  EXPECT_EQ(form_->DefaultSettingsText(), WriteSettingsText(Settings{}));
}

TEST_F(MainFormTest, ControlsTakeRangesAndItemsFromTheModel) {
  // Qt's own maximum for a spin box is 99 and its minimum 0, so 5000 and the 4 below can only come
  // from a range that was set.
  EXPECT_EQ(Ctl<QSpinBox>("Rows")->maximum(), 5000);
  EXPECT_EQ(Ctl<QSpinBox>("CellW")->minimum(), 4);
  EXPECT_EQ(Ctl<QSpinBox>("HintStrength")->maximum(), 50000);
  EXPECT_DOUBLE_EQ(Ctl<QDoubleSpinBox>("Aspect")->minimum(), 0.1);
  EXPECT_EQ(Ctl<QDoubleSpinBox>("Aspect")->decimals(), 2);
  EXPECT_EQ(Ctl<QSlider>("KorvelShadeWeight")->maximum(), 200);
  EXPECT_EQ(Ctl<QComboBox>("Mode")->count(), 8);
  EXPECT_EQ(Ctl<QComboBox>("Mode")->currentText(), QStringLiteral("hybrid"));
  EXPECT_EQ(Ctl<QComboBox>("ColorMetric")->currentText(), QStringLiteral("redmean (perceptual, recommended)"));
  EXPECT_EQ(Ctl<QComboBox>("GradSet")->currentIndex(), 2);
  EXPECT_EQ(Ctl<QComboBox>("KorvelPreset")->currentText(), QStringLiteral("CRT Soft"));
  EXPECT_EQ(Ctl<QComboBox>("HintColor")->currentText(), QStringLiteral("13 Light Magenta (pink)"));
}

TEST_F(MainFormTest, GradientSetFollowsGradientMode) {
  auto* mode = Ctl<QComboBox>("GradMode");
  auto* set = Ctl<QComboBox>("GradSet");
  EXPECT_FALSE(set->isEnabled());
  EXPECT_FALSE(form_->GradSetLabel()->isEnabled());
  // setCurrentIndex signals a change made by code just as one made by the user, so the window's
  // handler runs before the next line. findText gives -1 for an unknown text, which would leave
  // the box with no selection.
  mode->setCurrentIndex(mode->findText(QStringLiteral("fixed")));
  EXPECT_TRUE(set->isEnabled());
  EXPECT_TRUE(form_->GradSetLabel()->isEnabled());
  mode->setCurrentIndex(mode->findText(QStringLiteral("auto (per-cell)")));
  EXPECT_FALSE(set->isEnabled());
  EXPECT_FALSE(form_->GradSetLabel()->isEnabled());
}

TEST_F(MainFormTest, PreMatchCheckBoxEnablesThePaletteControls) {
  auto* palMatch = Ctl<QCheckBox>("PalMatch");
  auto* bayer = Ctl<QSlider>("PreMatchBayerStrength");
  QWidget* edit = form_->SettingControl("PreMatchHexFile");
  EXPECT_EQ(form_->BayerLabel()->text(), QStringLiteral("Custom palette Bayer strength: 50%"));
  // click() toggles the box and emits clicked as a mouse would, while setChecked() would emit
  // toggled only; a handler tied to either signal runs.
  palMatch->click();
  EXPECT_FALSE(palMatch->isChecked());
  EXPECT_FALSE(edit->isEnabled());
  EXPECT_FALSE(bayer->isEnabled());
  EXPECT_FALSE(form_->Button(QStringLiteral("btnBrowseHex"))->isEnabled());
  EXPECT_FALSE(form_->Button(QStringLiteral("btnClearHex"))->isEnabled());
  // Disabling a slider blocks only the user's input: setValue still works and signals, so the
  // label must follow from 50% to 73% while the slider is grey.
  bayer->setValue(73);
  // isHidden is used because it reports an explicit hide even when the window is not on screen;
  // isVisible would be false for any child of a window not shown.
  EXPECT_FALSE(form_->BayerLabel()->isHidden());
  EXPECT_TRUE(form_->BayerLabel()->isEnabled());
  EXPECT_EQ(form_->BayerLabel()->text(), QStringLiteral("Custom palette Bayer strength: 73%"));
  palMatch->click();
  EXPECT_TRUE(edit->isEnabled());
  EXPECT_TRUE(bayer->isEnabled());
  EXPECT_TRUE(form_->Button(QStringLiteral("btnBrowseHex"))->isEnabled());
}

TEST_F(MainFormTest, EdgeTextureValueLabelsShowTheTrackBars) {
  auto* threshold = Ctl<QSlider>("KorvelBlockThreshold");
  auto* label = form_->findChild<QLabel*>(QStringLiteral("blockThresholdValue"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), QStringLiteral("20"));
  // 33 differs from the start value of 20, so the slider really signals; setting a value it
  // already has emits nothing.
  threshold->setValue(33);
  EXPECT_EQ(label->text(), QStringLiteral("33"));
  auto* texture = form_->findChild<QLabel*>(QStringLiteral("textureValue"));
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->text(), QStringLiteral("15"));
}

TEST_F(MainFormTest, EveryCommandButtonIsAvailableExceptApplyPreset) {
  for (const char* name :
       {"btnOpenImage",     "btnRenderPreview", "btnSave",           "btnClearSelection", "btnPreviewFont",
        "btnLoadPreset",    "btnSavePreset",    "btnFilter0",        "btnFilter7",        "btnRenderKorvel",
        "btnKorvelLoad",    "btnKorvelSave",    "btnKorvelLoadAnsi", "btnBuildPreset",    "btnLoadLabPreset",
        "btnLoadPatchbook", "btnSavePatchbook", "btnClearPatchbook", "btnShaderLoad",     "btnShaderSave",
        "btnShaderNew",     "btnImportShader"}) {
    QPushButton* b = form_->Button(QString::fromUtf8(name));
    ASSERT_NE(b, nullptr) << name;
    // isEnabled is false also when a parent is disabled, so this covers the tab page that holds
    // the button.
    EXPECT_TRUE(b->isEnabled()) << name;
  }
  // "Apply loaded preset" waits for a preset to be loaded or built.
  EXPECT_FALSE(form_->Button(QStringLiteral("btnApplyLabPreset"))->isEnabled());
}

TEST_F(MainFormTest, ControlsCarryTheirHints) {
  EXPECT_EQ(form_->SettingControl("PreMatchHexFile")->toolTip(),
            QStringLiteral("Optional: choose a .hex palette file (2..256 colors). Leave blank to use built-in "
                           "pre-match."));
  // The half block is not ASCII, so this text goes through fromUtf8, where the other hints are
  // plain literals.
  EXPECT_EQ(form_->SettingControl("BlockUpWeight")->toolTip(),
            QString::fromUtf8("Preference for the upper-half block (\u2580). 100=neutral, >100 prefer, <100 "
                              "discourage."));
  EXPECT_EQ(form_->SettingControl("CrWeight")->toolTip(),
            QStringLiteral("Cr (red/cyan) chroma weight: higher preserves reds / skin"));
  EXPECT_EQ(form_->SettingControl("AutoShaderPasses")->toolTip(),
            QStringLiteral("Run multiple refinement passes (higher = closer match, slower)."));
  EXPECT_EQ(form_->SettingControl("KorvelCornersShadesOnly")->toolTip(),
            QStringLiteral("Corners/junctions: shades only (avoid half-blocks)"));
}

// Rows, CellW, WinX, WinY, Aspect and iCE have no handler: changing them renders nothing.
TEST_F(MainFormTest, ValueOnlySettingsDoNotRender) {
  // A picture must be open, otherwise a render would have nothing to draw and the zero count below
  // would prove little.
  ASSERT_TRUE(OpenTestImage());
  int opened = 0;
  // A lambda connected without a context object runs directly inside the emitting call, so the
  // count needs no event pass.
  QObject::connect(&form_->Progress(), &TProgress::opened, [&] { ++opened; });
  Ctl<QSpinBox>("Rows")->setValue(30);
  Ctl<QSpinBox>("CellW")->setValue(16);
  Ctl<QSpinBox>("WinX")->setValue(7);
  Ctl<QDoubleSpinBox>("Aspect")->setValue(0.8);
  Ctl<QCheckBox>("Ice")->click();
  Ctl<QDoubleSpinBox>("Gamma")->setValue(1.3);  // has SettingsChanged, which never renders
  EXPECT_EQ(opened, 0);
  EXPECT_FALSE(form_->GridPresent());
}

TEST_F(MainFormTest, OpenFailedKeepsThePreviousPicture) {
  ASSERT_TRUE(OpenTestImage());
  const std::string before = form_->ImagePath();
  dialogs_->QueueFile(QString::fromStdString(pixmill::test::TestImage("missing.png")));
  form_->OpenImageClick();
  ASSERT_EQ(dialogs_->CountMessages(MessageKind::Error), 1);
  EXPECT_EQ(dialogs_->Messages.back().Caption, QStringLiteral("Open failed"));
  EXPECT_TRUE(dialogs_->Messages.back().Text.startsWith(QStringLiteral("File not found")));
  EXPECT_EQ(form_->ImagePath(), before);
  EXPECT_TRUE(form_->HasPicture());
  // The line still names the picture that OpenTestImage loaded, so the failure touches neither the
  // picture nor its status.
  EXPECT_EQ(form_->StatusLine1()->text(), QStringLiteral("Loaded: chelsea.png | (not rendered yet)"));
}

TEST_F(MainFormTest, OpenDialogOffersPictureFilters) {
  dialogs_->QueueCancel();
  form_->OpenImageClick();
  ASSERT_EQ(dialogs_->FileRequests.size(), 1u);
  const FileDialogRequest& r = dialogs_->FileRequests.front();
  EXPECT_EQ(r.Kind, FileDialogKind::Open);
  ASSERT_EQ(r.Filters.size(), 2u);
  EXPECT_EQ(r.Filters[0].Label, QStringLiteral("Images (*.png;*.jpg;*.jpeg;*.bmp)"));
  EXPECT_FALSE(form_->HasPicture());
}

// The wheel over a value control the user is not editing leaves its value alone (the page scrolls instead);
// once the control has the focus, the wheel changes it as usual.
TEST_F(MainFormTest, WheelChangesOnlyTheFocusedControl) {
  // A widget can hold the keyboard focus only in a shown, active window, so both steps come before
  // any setFocus.
  form_->show();
  QApplication::setActiveWindow(form_.get());
  QWidget* controls[] = {Ctl<QComboBox>("Mode"), Ctl<QSpinBox>("Rows"), Ctl<QDoubleSpinBox>("Contrast"),
                         Ctl<QSlider>("KorvelShadeWeight")};
  // Gives each kind of control one comparable text: the index for a combo box, the shown text for
  // both spin box types through their common base, and otherwise the slider position. A widget of
  // a fourth kind would end in a null dereference.
  auto value = [](QWidget* w) {
    if (auto* c = qobject_cast<QComboBox*>(w)) return QString::number(c->currentIndex());
    if (auto* s = qobject_cast<QAbstractSpinBox*>(w)) return s->text();
    return QString::number(qobject_cast<QSlider*>(w)->value());
  };
  // Sends one notch towards the user: 120 units are the 15 degrees of a usual wheel step, and the
  // sign gives the direction.
  auto wheel = [](QWidget* w) {
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QWheelEvent ev(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                   false);
    QCoreApplication::sendEvent(w, &ev);
  };
  for (QWidget* w : controls) {
    // StrongFocus takes the focus by Tab or click but not by wheel, so scrolling the page cannot
    // make a control under the pointer the focused one.
    EXPECT_EQ(w->focusPolicy(), Qt::StrongFocus) << w->objectName().toStdString();
    // Moves the focus off the control under test, which may have got it when the window was shown.
    form_->setFocus();
    const QString before = value(w);
    wheel(w);
    EXPECT_EQ(value(w), before) << "unfocused " << w->metaObject()->className();
    EXPECT_FALSE(w->hasFocus());
  }
  auto* rows = Ctl<QSpinBox>("Rows");
  rows->setValue(10);
  rows->setFocus();
  // Some platform plugins never activate a window; the unfocused half has been checked by then, so
  // only the rest is skipped.
  if (!rows->hasFocus()) GTEST_SKIP() << "this platform gives no keyboard focus";
  wheel(rows);
  // Only a change is required, as the number of steps per notch and their direction are left to
  // Qt.
  EXPECT_NE(rows->value(), 10);
}
