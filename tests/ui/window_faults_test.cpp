// What a new user met in the first hour with the window: learning buttons that touched the wrong files, names
// and texts that were wrong, labels cut off, a crop box that appeared from nowhere.
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <QStatusBar>

#include "app/folders.h"
#include "app/window_state.h"
#include "fileio/art/ansi_export_opts.h"
#include "fileio/art/xbin_writer.h"
#include "tests/ui/mainform_fixture.h"
#include "ui/hints_panel.h"
#include "ui/image_view.h"

namespace pixmill::test {
namespace {

using ui::MessageKind;

std::string ArtFile(const char* name) {
  return std::string(PIXMILL_TEST_DATA) + "/art/" + name;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class WindowFaultsTest : public MainFormTest {
 protected:
  void SetUp() override {
    MainFormTest::SetUp();
    form_->ShowStartupWarning();
    dialogs_->Messages.clear();
  }
  void Click(const char* button) {
    QPushButton* b = form_->Button(QString::fromUtf8(button));
    ASSERT_NE(b, nullptr) << button;
    b->click();
  }
  void ChooseShaderStyle(const QString& name) {
    Ctl<QComboBox>("ShaderProfile")->setEditText(name);
    form_->ShaderStyleChange();
  }
  QStringList ShaderNames() {
    QStringList names;
    auto* box = Ctl<QComboBox>("ShaderProfile");
    for (int i = 0; i < box->count(); ++i) names << box->itemText(i);
    return names;
  }
  // A profile "keeper" learnt from real art and saved to its file.
  std::string SavedProfile() {
    ChooseShaderStyle(QStringLiteral("keeper"));
    dialogs_->QueueFile(QString::fromStdString(ArtFile("bs-alove.bin")));
    Click("btnImportShader");
    Click("btnShaderSave");
    return form_->Engine().Shader.ProfileFile("keeper");
  }
};

// "Load" opens the folder of the shader profiles, and a file that is no profile there (an AnsiLab preset) is
// refused instead of becoming an empty profile.
TEST_F(WindowFaultsTest, ShaderLoadOpensTheProfilesAndRefusesOtherFiles) {
  const QStringList before = ShaderNames();
  const std::string preset = StylesFolder() + "walk.ansilab.json";
  std::ofstream(preset) << R"({"name":"walk"})";
  dialogs_->QueueFile(QString::fromStdString(preset));
  Click("btnShaderLoad");
  ASSERT_EQ(dialogs_->FileRequests.size(), 1u);
  EXPECT_EQ(dialogs_->FileRequests[0].InitialFolder.toStdString(), form_->Engine().Shader.Folder());
  EXPECT_EQ(dialogs_->FileRequests[0].InitialFolder.toStdString(), AppConfigFolder() + "styles/");
  ASSERT_EQ(dialogs_->CountMessages(MessageKind::Error), 1);
  EXPECT_TRUE(dialogs_->Messages.back().Text.startsWith(QStringLiteral("\"walk.ansilab.json\" is not a shader profile")))
      << dialogs_->Messages.back().Text.toStdString();
  EXPECT_EQ(ShaderNames(), before);
  EXPECT_EQ(form_->Engine().Shader.CurrentShaderProfileName(), "realstyle");
  EXPECT_FALSE(std::filesystem::exists(AppConfigFolder() + "styles/walk.ansilab.json"));
}

// "New" on a profile with learnt swatches in its file asks first; No keeps the file as it was.
TEST_F(WindowFaultsTest, ShaderNewAsksBeforeErasingASavedProfile) {
  const std::string file = SavedProfile();
  const std::string saved = ReadBytes(file);
  ASSERT_GT(saved.size(), 1000u);
  Click("btnShaderNew");  // the scripted answer is No
  ASSERT_EQ(dialogs_->Questions.size(), 1);
  EXPECT_TRUE(dialogs_->Questions[0].contains(QStringLiteral("keeper")));
  EXPECT_EQ(ReadBytes(file), saved);
  EXPECT_TRUE(form_->Engine().HasShaderData());

  dialogs_->QueueAnswer(true);
  Click("btnShaderNew");
  EXPECT_LT(ReadBytes(file).size(), saved.size());
  EXPECT_FALSE(form_->Engine().HasShaderData());
  // A profile with nothing learnt is started afresh without a question.
  Click("btnShaderNew");
  EXPECT_EQ(dialogs_->Questions.size(), 2);
}

// A patch book saved under a name typed without extension gets ".pch", so the Load dialog finds it.
TEST_F(WindowFaultsTest, PatchbookSavedWithoutExtensionGetsPch) {
  dialogs_->QueueFile(QString::fromStdString(ArtFile("bs-alove.bin")));
  Click("btnImportShader");
  ASSERT_TRUE(form_->Engine().PatchbookHasAny());
  const QString typed = config_.filePath(QStringLiteral("walkbook"));
  dialogs_->QueueFile(typed);
  Click("btnSavePatchbook");
  EXPECT_EQ(dialogs_->FileRequests.back().DefaultSuffix, QStringLiteral("pch"));
  EXPECT_TRUE(QFileInfo::exists(typed + QStringLiteral(".pch")));
  EXPECT_FALSE(QFileInfo::exists(typed));
  // A name with its own extension is kept as typed.
  dialogs_->QueueFile(config_.filePath(QStringLiteral("mine.book")));
  Click("btnSavePatchbook");
  EXPECT_TRUE(QFileInfo::exists(config_.filePath(QStringLiteral("mine.book"))));
  EXPECT_EQ(dialogs_->CountMessages(MessageKind::Error), 0);
}

// Every label of every tab page shows its whole text inside its group at the default size, with the longest
// texts the window puts there.
TEST_F(WindowFaultsTest, NoLabelIsCutOff) {
  form_->show();
  form_->PatchbookLabel()->setText(QStringLiteral("Patchbook: loaded (blocks/shades only)"));
  for (int page = 0; page < form_->Pages()->count(); ++page) {
    form_->Pages()->setCurrentIndex(page);
    QCoreApplication::processEvents();
    for (QLabel* label : form_->Pages()->widget(page)->findChildren<QLabel*>()) {
      if (!label->isVisibleTo(form_.get()) || label->text().isEmpty()) continue;
      const std::string what = form_->Pages()->tabText(page).toStdString() + ": " + label->text().toStdString();
      const QWidget* parent = label->parentWidget();
      EXPECT_LE(label->geometry().right(), parent->contentsRect().right()) << what;
      if (label->wordWrap()) {
        EXPECT_LE(label->heightForWidth(label->width()), label->height()) << what;
      } else {
        EXPECT_LE(label->sizeHint().width(), label->width()) << what;
      }
    }
  }
}

// The words the user reads name this program and say what it does.
TEST_F(WindowFaultsTest, TextsNameThisProgramAndTellTheTruth) {
  EXPECT_EQ(form_->windowTitle(), QStringLiteral("pixmill (80xN) - Crop + ANSI Preview"));
  EXPECT_EQ(ui::ApplicationCaption(), QStringLiteral("pixmill"));
  EXPECT_TRUE(form_->StatusBarLabel()->text().startsWith(QStringLiteral("Alt+S Save (ANSI/BIN/XBIN)")));
  bool ycbcrCaption = false;
  for (QLabel* label : form_->findChildren<QLabel*>()) {
    EXPECT_FALSE(label->text().contains(QStringLiteral("ShaderLab"))) << label->text().toStdString();
    if (label->text().startsWith(QStringLiteral("YCbCr weights"))) {
      ycbcrCaption = true;
      const QString shown = QStringLiteral("default %1 / %2 / %3")
                                .arg(Ctl<QSpinBox>("YWeight")->value())
                                .arg(Ctl<QSpinBox>("CbWeight")->value())
                                .arg(Ctl<QSpinBox>("CrWeight")->value());
      EXPECT_TRUE(label->text().endsWith(shown)) << label->text().toStdString() << " / " << shown.toStdString();
    }
  }
  EXPECT_TRUE(ycbcrCaption);
}

// The export dialogs start with empty Author and Group, then with what the user last typed in either, kept
// in window.ini for the next run.
TEST_F(WindowFaultsTest, ExportNamesStartEmptyThenAsLastTyped) {
  ASSERT_TRUE(OpenTestImage());
  TAnsiExportOptions seen;
  dialogs_->QueueFile(QString::fromStdString(ConfigPath() + "/a.ans"), 0);
  dialogs_->QueueExportOk([&](TAnsiExportOptions& o) {
    seen = o;
    o.Author = "Ann";
    o.Group = "Crew";
  });
  form_->SaveClick();
  EXPECT_EQ(seen.Author, "");
  EXPECT_EQ(seen.Group, "");

  TXbinExportOptions seenX;
  dialogs_->QueueFile(QString::fromStdString(ConfigPath() + "/a.xb"), 2);
  dialogs_->QueueXbinOk([&](TXbinExportOptions& o) {
    seenX = o;
    o.Group = "Other crew";
  });
  form_->SaveClick();
  EXPECT_EQ(seenX.Author, "Ann");
  EXPECT_EQ(seenX.Group, "Crew");
  const TWindowState state = ReadWindowState(WindowStateFile());
  EXPECT_EQ(state.SauceAuthor, "Ann");
  EXPECT_EQ(state.SauceGroup, "Other crew");

  // The next run starts with them.
  form_.reset();
  form_ = std::make_unique<ui::TMainForm>();
  ASSERT_TRUE(OpenTestImage());
  dialogs_->QueueFile(QString::fromStdString(ConfigPath() + "/b.ans"), 0);
  dialogs_->QueueExportOk([&](TAnsiExportOptions& o) { seen = o; });
  form_->SaveClick();
  EXPECT_EQ(seen.Author, "Ann");
  EXPECT_EQ(seen.Group, "Other crew");
}

// The copy of the source picture beside a saved ANSI file is named after the ANSI file, as the export dialog
// promises, so it never meets another picture of the picture's own name.
TEST_F(WindowFaultsTest, SourceCopyGetsThePromisedName) {
  ASSERT_TRUE(OpenTestImage());
  const std::string mine = ConfigPath() + "/chelsea.png";
  std::ofstream(mine) << "my own chelsea";
  dialogs_->QueueFile(QString::fromStdString(ConfigPath() + "/cat.ans"), 0);
  dialogs_->QueueExportOk([](TAnsiExportOptions& o) { o.CopySourceImage = true; });
  form_->SaveClick();
  EXPECT_EQ(ReadBytes(ConfigPath() + "/cat_source.png"), ReadBytes(form_->ImagePath()));
  EXPECT_EQ(ReadBytes(mine), "my own chelsea");
  EXPECT_TRUE(form_->statusBar()->currentMessage().isEmpty()) << form_->statusBar()->currentMessage().toStdString();
}

// A dropper click adds a hint and leaves no crop box behind: the next "Render selection only" renders the
// whole picture, not a 9 x 9 square of it.
TEST_F(WindowFaultsTest, DropperLeavesNoCropBox) {
  ASSERT_TRUE(OpenTestImage());
  form_->show();
  form_->Pages()->setCurrentIndex(3);
  ui::HintsPanel* hints = form_->Hints();
  hints->colorCombo()->setCurrentIndex(4);
  hints->dropperButton()->click();
  ui::ImageView* view = form_->View();
  QCoreApplication::processEvents();
  const QPoint at(view->width() / 2, view->height() / 2);
  QMouseEvent press(QEvent::MouseButtonPress, at, view->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(view, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, view->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(view, &release);
  ASSERT_EQ(form_->HintList().size(), 1u);
  EXPECT_FALSE(form_->CropBox().has_value());
  EXPECT_FALSE(view->hasSelection());
}

// An empty art file is no material to learn from: each learning button says so and changes nothing.
TEST_F(WindowFaultsTest, EmptyArtFilesAreFailedImports) {
  const QString empty = QString::fromUtf8(PIXMILL_TEST_DATA) + QStringLiteral("/bad/art_no_art_empty.ans");
  const QString status = form_->ShaderStatusLabel()->text();
  Ctl<QCheckBox>("UseShaderBin")->setChecked(false);
  dialogs_->QueueFile(empty);
  Click("btnImportShader");
  EXPECT_EQ(dialogs_->CountMessages(MessageKind::Error), 1);
  EXPECT_FALSE(Ctl<QCheckBox>("UseShaderBin")->isChecked());
  EXPECT_EQ(form_->ShaderStatusLabel()->text(), status);

  dialogs_->QueueFile(empty);
  Click("btnKorvelLoadAnsi");
  EXPECT_EQ(dialogs_->CountMessages(MessageKind::Error), 2);
  EXPECT_EQ(dialogs_->CountMessages(MessageKind::Information), 0) << "no import report";
  EXPECT_FALSE(form_->Engine().Korvel.HasData());

  dialogs_->QueueFiles({empty});
  Click("btnBuildPreset");
  ASSERT_EQ(dialogs_->CountMessages(MessageKind::Error), 3);
  EXPECT_EQ(dialogs_->Messages.back().Text,
            QStringLiteral("None of the ANSI files holds art to learn from; no preset was written."));
  EXPECT_EQ(dialogs_->CountMessages(MessageKind::Information), 0) << "no \"Preset saved to\"";
  EXPECT_FALSE(std::filesystem::exists(StylesFolder() + "art_no_art_empty.ansilab.json"));
  EXPECT_TRUE(form_->LabPresetPath().empty());
}

// Best match's message lasts until the next thing the user does (a render, Alt+R, another picture); then the
// key hints show again, and every render shows its quality figures.
TEST_F(WindowFaultsTest, BestMatchMessageGivesWayAndRendersShowFigures) {
  struct Case {
    const char* then;
    std::function<void()> act;
  };
  const Case cases[] = {
      {"render", [&] { form_->RenderPreviewClick(); }},
      {"Alt+R", [&] { PressKey(form_.get(), Qt::Key_R, Qt::AltModifier); }},
      {"another picture", [&] { ASSERT_TRUE(OpenTestImage("coffee.png")); }},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(OpenTestImage("chelsea151.bmp"));
    form_->BestMatchClick();
    ASSERT_TRUE(form_->statusBar()->currentMessage().startsWith(QStringLiteral("Best match of"))) << c.then;
    c.act();
    EXPECT_TRUE(form_->statusBar()->currentMessage().isEmpty())
        << c.then << ": " << form_->statusBar()->currentMessage().toStdString();
    EXPECT_TRUE(form_->StatusBarLabel()->isVisible() || !form_->isVisible()) << c.then;
  }
  ASSERT_EQ(form_->Render(), ui::TMainForm::TRenderOutcome::Done);
  const QString figures = form_->FiguresLabel()->text();
  EXPECT_TRUE(figures.startsWith(QStringLiteral("Closeness to the picture: mean \u0394E "))) << figures.toStdString();
  EXPECT_TRUE(figures.contains(QStringLiteral("SSIM 0."))) << figures.toStdString();
  ASSERT_TRUE(OpenTestImage("chelsea151.bmp"));
  EXPECT_TRUE(form_->FiguresLabel()->text().isEmpty()) << "figures belong to the rendering they measured";
}

}  // namespace
}  // namespace pixmill::test
