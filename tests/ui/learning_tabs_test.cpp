// The learning commands of the window: the shader style buttons and the shader import ("ANSI
// Art"), the Korvelshade tab (presets, style files, ANSI import, render with report) and the
// PatchStyle tab.
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <filesystem>

#include "app/folders.h"
#include "tests/ui/mainform_fixture.h"

namespace pixmill::test {
namespace {

using ui::FileDialogKind;
using ui::MessageKind;

// Drives the window's learning commands through its own buttons and controls, then checks the
// labels, the engine's state, the files on disk and the recorded dialogs and messages. A test
// queues the file or answer a command will ask for, clicks the button, and then reads what the
// scripted dialogs recorded. The queue has to be filled before the click, because the command asks
// for its file while it runs. Messages and file requests pile up during a test, so later checks
// read the last entry or compare with an earlier count.
std::string ArtFile(const char* name) {
  return std::string(PIXMILL_TEST_DATA) + "/art/" + name;
}

class LearningTabsTest : public MainFormTest {
 protected:
  void SetUp() override {
    MainFormTest::SetUp();
    form_->ShowStartupWarning();  // out of the way of the messages counted below
    dialogs_->Messages.clear();
  }
  // The ASSERTs return from this helper only: a missing or disabled button is recorded as a
  // failure, but the calling test goes on with its next line.
  void Click(const char* button) {
    QPushButton* b = form_->Button(QString::fromUtf8(button));
    ASSERT_NE(b, nullptr) << button;
    // Qt ignores click() on a disabled button, so without this check the command would silently
    // not run and later checks would fail for no visible reason.
    ASSERT_TRUE(b->isEnabled()) << button;
    b->click();
  }
  // Types a name into "Shader style" and confirms it.
  void ChooseShaderStyle(const QString& name) {
    // Setting the edit text leaves the name unconfirmed, as typing does; the direct call to
    // ShaderStyleChange stands for the confirmation.
    Ctl<QComboBox>("ShaderProfile")->setEditText(name);
    form_->ShaderStyleChange();
  }
  // Gives an empty string when nothing was reported, so that a text comparison fails cleanly
  // instead of reading the back of an empty list.
  QString LastMessage() const { return dialogs_->Messages.empty() ? QString() : dialogs_->Messages.back().Text; }
  // The path lies in the fixture's temporary folder, so files saved by one test cannot be seen by
  // another.
  QString TempFile(const char* name) const { return config_.filePath(QString::fromUtf8(name)); }
};

// --- shader styles --------------------------------------------------------------------------

TEST_F(LearningTabsTest, ShaderStyleListAndStatusAtStartUp) {
  auto* box = Ctl<QComboBox>("ShaderProfile");
  QStringList names;
  for (int i = 0; i < box->count(); ++i) names << box->itemText(i);
  EXPECT_EQ(names, (QStringList{"realstyle", "toon", "velmo", "ascii"}));
  EXPECT_EQ(box->currentText(), QStringLiteral("realstyle"));
  EXPECT_EQ(form_->ShaderStatusLabel()->text(), QStringLiteral("Shader (realstyle): (none)"));
  EXPECT_EQ(form_->Engine().Shader.Folder(), AppConfigFolder() + "styles/");
  // The styles folder has to exist as soon as the window is up, before any style was saved.
  EXPECT_TRUE(std::filesystem::is_directory(AppConfigFolder() + "styles/"));
}

TEST_F(LearningTabsTest, ShaderStyleChangeSelectsAndRefuses) {
  // Names are trimmed and put in lower case: "  MyStyle " becomes "mystyle", and the engine, the
  // box, the status label and the settings must all agree on that form.
  ChooseShaderStyle(QStringLiteral("  MyStyle "));
  EXPECT_EQ(form_->Engine().Shader.CurrentShaderProfileName(), "mystyle");
  EXPECT_EQ(Ctl<QComboBox>("ShaderProfile")->currentText(), QStringLiteral("mystyle"));
  EXPECT_EQ(form_->ShaderStatusLabel()->text(), QStringLiteral("Shader (mystyle): (none)"));
  EXPECT_EQ(form_->CurrentSettings().ShaderProfile, "mystyle");

  // Choosing "ascii" also switches the glyph set. It is then the last valid style, the one each
  // refused name below has to fall back to.
  ChooseShaderStyle(QStringLiteral("ASCII"));
  EXPECT_EQ(Ctl<QComboBox>("GlyphSet")->currentText(), QStringLiteral("ascii"));
  EXPECT_EQ(form_->Engine().Shader.CurrentShaderProfileName(), "ascii");

  // A style name becomes a file name in the styles folder ("keeper" is stored as keeper.json), so
  // a name with a slash or ".." must be refused. A refusal gives exactly one error and changes
  // neither the engine's style nor the box.
  for (const char* bad : {"../evil", "a/b", ".."}) {
    const size_t before = dialogs_->Messages.size();
    ChooseShaderStyle(QString::fromUtf8(bad));
    ASSERT_EQ(dialogs_->Messages.size(), before + 1) << bad;
    EXPECT_EQ(dialogs_->Messages.back().Kind, MessageKind::Error);
    EXPECT_EQ(LastMessage(), QStringLiteral("Invalid style name."));
    EXPECT_EQ(form_->Engine().Shader.CurrentShaderProfileName(), "ascii") << bad;
    EXPECT_EQ(Ctl<QComboBox>("ShaderProfile")->currentText(), QStringLiteral("ascii")) << "box restored";
  }
}

TEST_F(LearningTabsTest, ShaderSaveNewAndLoad) {
  ChooseShaderStyle(QStringLiteral("Keeper"));
  // The import supplies the swatches that the save writes and that the later load has to bring
  // back.
  dialogs_->QueueFile(QString::fromStdString(ArtFile("bs-alove.bin")));
  Click("btnImportShader");
  Click("btnShaderSave");
  const std::string file = AppConfigFolder() + "styles/keeper.json";
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(form_->Engine().Shader.CurrentShaderProfileName(), "keeper");
  EXPECT_TRUE(form_->ShaderStatusLabel()->text().startsWith(QStringLiteral("Shader (keeper): swatches=")));

  // Moving to a style without data empties the status first, so the swatches seen after the load
  // cannot be left over from the import.
  ChooseShaderStyle(QStringLiteral("toon"));
  EXPECT_EQ(form_->ShaderStatusLabel()->text(), QStringLiteral("Shader (toon): (none)"));
  // Only the chosen file's name counts: the data come from the library's own folder.
  dialogs_->QueueFile(QStringLiteral("/somewhere/else/Keeper.json"));
  Click("btnShaderLoad");
  ASSERT_FALSE(dialogs_->FileRequests.empty());
  EXPECT_EQ(dialogs_->FileRequests.back().InitialFolder.toStdString(), AppConfigFolder() + "styles/");
  // The extension is dropped and the case lowered, so "Keeper.json" selects "keeper" although the
  // queued path does not exist.
  EXPECT_EQ(Ctl<QComboBox>("ShaderProfile")->currentText(), QStringLiteral("keeper"));
  EXPECT_EQ(form_->Engine().Shader.CurrentShaderProfileName(), "keeper");
  EXPECT_TRUE(form_->ShaderStatusLabel()->text().startsWith(QStringLiteral("Shader (keeper): swatches=")))
      << "reloaded from its file";

  dialogs_->QueueAnswer(true);  // "Start the shader profile afresh?"
  Click("btnShaderNew");
  EXPECT_EQ(dialogs_->Questions.size(), 1);
  EXPECT_EQ(form_->ShaderStatusLabel()->text(), QStringLiteral("Shader (keeper): (none)"));
  // Starting afresh empties the Korvelshade library as well as the shader data, not just the
  // status line.
  EXPECT_FALSE(form_->Engine().Korvel.HasData());
  EXPECT_FALSE(form_->Engine().HasShaderData());
  // A fresh start stays fresh: the old swatches do not come back from the file.
  ChooseShaderStyle(QStringLiteral("toon"));
  // Going away and back makes the window take up "keeper" again, which is where swatches still
  // held in keeper.json would reappear.
  ChooseShaderStyle(QStringLiteral("keeper"));
  EXPECT_EQ(form_->ShaderStatusLabel()->text(), QStringLiteral("Shader (keeper): (none)"));
  EXPECT_FALSE(form_->Engine().HasShaderData());
  EXPECT_EQ(dialogs_->CountMessages(), 0);
}

TEST_F(LearningTabsTest, ImportShaderFromBinAndAnsi) {
  struct Case {
    const char* file;
  };
  // The binary and the ANSI form of the same picture must lead to the same state; only the file
  // name at the end of the status differs.
  for (const Case& c : {Case{"bs-alove.bin"}, Case{"bs-alove.ans"}}) {
    // Both results of an import, the ticked box and the learned patchbook, are undone before each
    // round, so the second file cannot pass on what the first one left behind.
    Ctl<QCheckBox>("UseShaderBin")->setChecked(false);
    form_->ClearPatchbookClick();
    dialogs_->QueueFile(QString::fromStdString(ArtFile(c.file)));
    Click("btnImportShader");
    const ui::FileDialogRequest& req = dialogs_->FileRequests.back();
    EXPECT_EQ(req.Kind, FileDialogKind::OpenMany);
    EXPECT_EQ(req.InitialFolder.toStdString(), OutputFolder());
    // Stops the test before Filters[0] is read from a list of another length.
    ASSERT_EQ(req.Filters.size(), 4u);
    EXPECT_EQ(req.Filters[0].Label, QStringLiteral("Shader files (*.bin;*.ans;*.ansi)"));
    EXPECT_EQ(dialogs_->CountMessages(), 0) << c.file;
    const QString status = form_->ShaderStatusLabel()->text();
    EXPECT_TRUE(status.startsWith(QStringLiteral("Shader (realstyle): swatches="))) << status.toStdString();
    EXPECT_TRUE(status.endsWith(QStringLiteral("file=") + QString::fromUtf8(c.file))) << status.toStdString();
    EXPECT_TRUE(Ctl<QCheckBox>("UseShaderBin")->isChecked());
    EXPECT_EQ(form_->PatchbookLabel()->text(), QStringLiteral("Patchbook: learned from import"));
  }
}

TEST_F(LearningTabsTest, ImportShaderRefusesOtherFiles) {
  // Both files are the answer to a single dialog. One has the wrong format and one does not exist,
  // yet the whole batch gives one error, not one per file.
  dialogs_->QueueFiles({QString::fromStdString(TestImage("chelsea.png")), QStringLiteral("/no/such/file.bin")});
  Click("btnImportShader");
  ASSERT_EQ(dialogs_->CountMessages(MessageKind::Error), 1);
  EXPECT_EQ(LastMessage(), QStringLiteral("Could not import shader file(s). Please choose .BIN or .ANS/.ANSI."));
  EXPECT_FALSE(Ctl<QCheckBox>("UseShaderBin")->isChecked());
  EXPECT_EQ(form_->ShaderStatusLabel()->text(), QStringLiteral("Shader (realstyle): (none)"));

  // Only the first four files are read: a good fifth file does not make the import succeed.
  const QString png = QString::fromStdString(TestImage("chelsea.png"));
  // The four pictures use up the four places, so the valid file in fifth place is not reached. The
  // count below is 2 because the error of the first import is still in the list.
  dialogs_->QueueFiles({png, png, png, png, QString::fromStdString(ArtFile("bs-alove.bin"))});
  Click("btnImportShader");
  EXPECT_EQ(dialogs_->CountMessages(MessageKind::Error), 2);
}

// --- PatchStyle ----------------------------------------------------------------------------------

TEST_F(LearningTabsTest, PatchbookLoadSaveClear) {
  const QString book = TempFile("book.pch");
  dialogs_->QueueFile(book);
  Click("btnSavePatchbook");
  // The file dialog is requested even though the patchbook is empty; the outcome is then an
  // information message, not an error, and no file is created.
  EXPECT_EQ(dialogs_->FileRequests.back().InitialFolder.toStdString(), BlockShadersFolder());
  EXPECT_EQ(dialogs_->Messages.back().Kind, MessageKind::Information);
  EXPECT_EQ(LastMessage(), QStringLiteral("Patchbook is empty. Import shader files first."));
  EXPECT_FALSE(QFile::exists(book));

  dialogs_->QueueFile(QString::fromStdString(ArtFile("bs-alove.bin")));
  Click("btnImportShader");
  // The save, clear and load steps below mean nothing without learned entries, so the test stops
  // here if the import taught none.
  ASSERT_TRUE(form_->Engine().PatchbookHasAny());
  dialogs_->QueueFile(book);
  Click("btnSavePatchbook");
  EXPECT_TRUE(QFile::exists(book));

  // Clearing after the save means that the first load below has to get its entries from the file.
  Click("btnClearPatchbook");
  EXPECT_EQ(form_->PatchbookLabel()->text(), QStringLiteral("Patchbook: (empty)"));
  EXPECT_FALSE(form_->Engine().PatchbookHasAny());

  struct Case {
    bool filter;
    const char* label;
  };
  for (const Case& c : {Case{false, "Patchbook: loaded"}, Case{true, "Patchbook: loaded (blocks/shades only)"}}) {
    // The filter is set before the load it applies to. With it on, the label names the
    // restriction, and this book must still have entries left.
    Ctl<QCheckBox>("PatchFilterBlocks")->setChecked(c.filter);
    dialogs_->QueueFile(book);
    Click("btnLoadPatchbook");
    EXPECT_EQ(form_->PatchbookLabel()->text(), QString::fromUtf8(c.label));
    EXPECT_TRUE(form_->Engine().PatchbookHasAny());
  }

  const size_t before = dialogs_->Messages.size();
  // An ANSI picture is a readable file but not a patchbook, so this exercises the refusal of wrong
  // content, not of a missing file.
  dialogs_->QueueFile(QString::fromStdString(ArtFile("bs-alove.ans")));
  Click("btnLoadPatchbook");
  ASSERT_EQ(dialogs_->Messages.size(), before + 1);
  EXPECT_EQ(dialogs_->Messages.back().Kind, MessageKind::Error);
  EXPECT_EQ(LastMessage(), QStringLiteral("Could not load patchbook."));

  // The parent folders do not exist, so the file cannot be created and the save has to report it.
  dialogs_->QueueFile(config_.filePath(QStringLiteral("no/such/folder/book.pch")));
  Click("btnSavePatchbook");
  EXPECT_EQ(LastMessage(), QStringLiteral("Could not save patchbook."));
}

// --- Korvelshade -----------------------------------------------------------------------------------

TEST_F(LearningTabsTest, KorvelPresetTable) {
  // The controls expected after choosing one preset. A row's position is the preset's index in the
  // box, so the rows must stay in the order of its items.
  struct Row {
    const char* style;
    int texture;
    int include;  // -1: unchanged
    const char* model;
    int amount;
    const char* glyphSet;
    const char* metric;
    int strength, tone, passes;
  };
  const char* bayer = "Ordered (Bayer 4x4)";
  // The en dash is part of the item's text; a plain hyphen here would not match.
  const char* fs = "Floyd\u2013Steinberg";
  const char* pixel = "ansiblocks-pixel";
  const char* korvel = "korvel (shade+blocks)";
  const Row rows[] = {
      {"Neutral", 0, 1, bayer, 20, pixel, "Luma only", 70, 0, 1},
      {"Grainy", 15, 1, bayer, 25, pixel, "YCbCr", 80, 0, 1},
      {"Grainy", 25, 1, fs, 45, korvel, "HSV adaptive", 85, 0, 1},
      {"CGA Crunch", 45, 1, bayer, 30, pixel, "Redmean", 95, 10, 1},
      {"Blocky", 60, 1, "Off", 0, "ansiblocks", "Redmean", 100, 20, 1},
      {"Grainy", 35, 1, fs, 55, korvel, "HSV adaptive", 90, 18, 1},
      {"Scanline", 25, 1, bayer, 25, pixel, "YCbCr", 85, 0, 1},
      {"CGA Crunch", 75, 1, bayer, 40, korvel, "Redmean", 100, 30, 1},
      {"Blocky", 40, 1, "Off", 0, "ansiblocks", "RGB distance", 100, 0, 1},
      {"Grainy", 22, -1, bayer, 25, pixel, "YCbCr", 78, 0, 1},
      {"CGA Crunch", 95, -1, fs, 60, korvel, "HSV adaptive", 100, 35, 4},
  };
  auto* preset = Ctl<QComboBox>("KorvelPreset");
  auto* include = Ctl<QCheckBox>("KorvelIncludeBlocks");
  for (int i = 0; i < static_cast<int>(std::size(rows)); ++i) {
    const Row& r = rows[i];
    // Known values go in before each preset. No row expects a tone of 55, so a preset that forgot
    // to set the tone would be caught.
    include->setChecked(false);
    Ctl<QSpinBox>("KorvelTone")->setValue(55);
    preset->setCurrentIndex(i);
    SCOPED_TRACE(preset->currentText().toStdString());
    EXPECT_EQ(Ctl<QComboBox>("KorvelRetroStyle")->currentText(), QString::fromUtf8(r.style));
    EXPECT_EQ(Ctl<QSlider>("KorvelTexture")->value(), r.texture);
    EXPECT_EQ(form_->TextureValueLabel()->text(), QString::number(r.texture));
    EXPECT_EQ(include->isChecked(), r.include == 1) << "-1 leaves it unchecked";
    EXPECT_EQ(Ctl<QComboBox>("KorvelDiffModel")->currentText(), QString::fromUtf8(r.model));
    EXPECT_EQ(Ctl<QSpinBox>("KorvelDiffAmount")->value(), r.amount);
    EXPECT_EQ(Ctl<QComboBox>("KorvelGlyphSet")->currentText(), QString::fromUtf8(r.glyphSet));
    EXPECT_EQ(Ctl<QComboBox>("KorvelColorMetric")->currentText(), QString::fromUtf8(r.metric));
    EXPECT_EQ(Ctl<QSpinBox>("KorvelStrength")->value(), r.strength);
    EXPECT_EQ(Ctl<QSpinBox>("KorvelTone")->value(), r.tone) << "negative values clamp to 0";
    EXPECT_EQ(form_->KorvelPassCount(), r.passes);
  }
  // The loop starts each preset with the box unticked, where "unchanged" and "switched off" look
  // the same. Starting ticked tells them apart.
  include->setChecked(true);
  preset->setCurrentIndex(9);  // "Rounded" leaves "Include blocks" as it was
  EXPECT_TRUE(include->isChecked());
  // The loop ended on the 4-pass preset, so a count of 1 shows that a preset without extra passes
  // also takes back the earlier ones.
  EXPECT_EQ(form_->KorvelPassCount(), 1);
}

TEST_F(LearningTabsTest, TextureChangeShowsThePosition) {
  Ctl<QSlider>("KorvelTexture")->setValue(63);
  EXPECT_EQ(form_->TextureValueLabel()->text(), QStringLiteral("63"));
}

TEST_F(LearningTabsTest, KorvelLoadAnsiSaveAndLoadStyle) {
  EXPECT_EQ(form_->KorvelLibSizeLabel()->text(), QStringLiteral("Lib size: 10x10=0\r\n5x5=0  3x3=0")) << "at start-up";
  EXPECT_EQ(form_->KorvelStyleLabel()->text(), QStringLiteral("Style: (none)"));
  QString sizes;
  // The same file is imported twice. In the first round the old text is empty; in the second it
  // holds the first totals, so the new ones must differ even for a repeated file.
  for (int round = 0; round < 2; ++round) {
    dialogs_->QueueFile(QString::fromStdString(ArtFile("bs-alove.ans")));
    Click("btnKorvelLoadAnsi");
    const ui::FileDialogRequest& req = dialogs_->FileRequests.back();
    EXPECT_EQ(req.Title, QStringLiteral("Load ANSI into Korvelshade library (shade-only)"));
    EXPECT_EQ(req.InitialFolder.toStdString(), OutputFolder());
    ASSERT_FALSE(dialogs_->Messages.empty());
    EXPECT_EQ(dialogs_->Messages.back().Kind, MessageKind::Information);
    EXPECT_FALSE(LastMessage().isEmpty()) << "the import report";
    EXPECT_NE(form_->KorvelLibSizeLabel()->text(), sizes) << "the library grows with every import";
    sizes = form_->KorvelLibSizeLabel()->text();
  }
  const std::array<uint32_t, 3> t = form_->Engine().Korvel.SizeTotals();
  // The totals run from the smallest size to the largest, t[0] for 3x3 up to t[2] for 10x10, while
  // the label begins with 10x10. It also breaks the line after "Lib size:", which the start-up
  // text does not.
  EXPECT_EQ(sizes, QStringLiteral("Lib size:\r\n10x10=%1\r\n5x5=%2  3x3=%3").arg(t[2]).arg(t[1]).arg(t[0]));

  dialogs_->QueueFile(config_.filePath(QStringLiteral("missing.ans")));
  Click("btnKorvelLoadAnsi");
  EXPECT_EQ(dialogs_->Messages.back().Kind, MessageKind::Error);
  EXPECT_EQ(LastMessage(), QStringLiteral("Could not import ANSI into Korvelshade library."));

  const QString style = TempFile("mine.korvel.json");
  dialogs_->QueueFile(style);
  Click("btnKorvelSave");
  EXPECT_EQ(dialogs_->FileRequests.back().Title, QStringLiteral("Save Korvelshade style"));
  EXPECT_EQ(dialogs_->FileRequests.back().DefaultSuffix, QStringLiteral("korvel.json"));
  EXPECT_EQ(dialogs_->FileRequests.back().InitialFolder.toStdString(), BlockShadersFolder());
  EXPECT_TRUE(QFile::exists(style));
  // A successful save makes the file the current style: the full path is kept, and the label shows
  // only its name.
  EXPECT_EQ(form_->KorvelStyleFile(), style.toStdString());
  EXPECT_EQ(form_->KorvelStyleLabel()->text(), QStringLiteral("Style: mine.korvel.json"));

  form_->Engine().Korvel.Reset();
  dialogs_->QueueFile(style);
  Click("btnKorvelLoad");
  EXPECT_EQ(dialogs_->FileRequests.back().Title, QStringLiteral("Load Korvelshade style"));
  EXPECT_EQ(form_->KorvelLibSizeLabel()->text(), sizes);

  const size_t before = dialogs_->Messages.size();
  dialogs_->QueueFile(QString::fromStdString(ArtFile("bs-alove.ans")));
  Click("btnKorvelLoad");
  ASSERT_EQ(dialogs_->Messages.size(), before + 1);
  EXPECT_EQ(LastMessage(), QStringLiteral("Could not load Korvelshade style."));
  EXPECT_EQ(form_->KorvelStyleFile(), style.toStdString()) << "a failed load keeps the style file";
}

TEST_F(LearningTabsTest, F11RendersKorvelshadeWithReport) {
  ASSERT_TRUE(OpenTestImage());
  Ctl<QSpinBox>("Rows")->setValue(8);
  // The key goes to the Gamma control, not to the window, because the shortcut has to work
  // wherever the focus is.
  PressKey(form_->SettingControl("Gamma"), Qt::Key_F11);
  EXPECT_EQ(Ctl<QComboBox>("Mode")->currentText(), QStringLiteral("korvelshade"));
  EXPECT_EQ(form_->RowCount(), 8);
  ASSERT_EQ(dialogs_->CountMessages(MessageKind::Information), 1);
  EXPECT_TRUE(LastMessage().startsWith(QStringLiteral("Render report\r\n-------------\r\nMode: Korvelshade\r\n")));
  // The 8 is the row count set above; the grid is 80 columns wide.
  EXPECT_TRUE(LastMessage().contains(QStringLiteral("Grid: 80 x 8")));

  // The mode is still korvelshade after F11, so the unchanged count shows that the report depends
  // on the command and not on the mode.
  form_->RenderPreviewClick();
  EXPECT_EQ(dialogs_->CountMessages(MessageKind::Information), 1) << "only the Korvelshade command reports";
  Click("btnRenderKorvel");
  EXPECT_EQ(dialogs_->CountMessages(MessageKind::Information), 2);
}

TEST_F(LearningTabsTest, KorvelCommandWithoutPictureLeavesNoReportPending) {
  // With no picture open the command selects the mode but has nothing to render. Its request for a
  // report must end there and not wait for the next render.
  form_->RenderKorvelClick();
  ASSERT_TRUE(OpenTestImage());
  Ctl<QSpinBox>("Rows")->setValue(4);
  form_->RenderPreviewClick();  // korvelshade is selected now, but no report was asked for
  EXPECT_EQ(dialogs_->CountMessages(), 0);
  // Shows that the preview did render, so the absence of messages is not due to a render that
  // never ran.
  EXPECT_TRUE(form_->GridPresent());
}

TEST_F(LearningTabsTest, RetroPassesFollowTheKorvelshadeRender) {
  // The texture and the pass count change the result: a full-strength 4-pass retro style
  // touches shade cells that a neutral style leaves alone.
  ASSERT_TRUE(OpenTestImage());
  Ctl<QSpinBox>("Rows")->setValue(12);
  auto* style = Ctl<QComboBox>("KorvelRetroStyle");
  style->setCurrentIndex(0);  // "Neutral": no retro change
  form_->RenderKorvelClick();
  const TCellArray plain = form_->Cells();
  Ctl<QComboBox>("KorvelPreset")->setCurrentIndex(10);  // "Extreme (4-Pass)"
  // The preset also chose "CGA Crunch". Going back to "Neutral" under the preset's other settings
  // gives a baseline, so the test changes only the style between the last two renders.
  style->setCurrentIndex(0);
  form_->RenderKorvelClick();
  // The preset may change what the cells hold but not how many there are.
  EXPECT_EQ(form_->Cells().size(), plain.size());
  const TCellArray extremeNeutral = form_->Cells();
  style->setCurrentIndex(2);  // "CGA Crunch" again
  form_->RenderKorvelClick();
  EXPECT_NE(form_->Cells(), extremeNeutral) << "the retro passes changed shade cells";
}

}  // namespace
}  // namespace pixmill::test
