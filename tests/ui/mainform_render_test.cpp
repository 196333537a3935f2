// Main window rendering and saving: the Render command with its progress window, cancel,
// refused re-entry while converting, the keyboard shortcuts, the render report, and Save to
// ANSI and XBIN (through their export options dialogs) and BIN.
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/best_match.h"
#include "app/folders.h"
#include "fileio/art/ansi_export_opts.h"
#include "fileio/art/xbin_reader.h"
#include "fileio/art/xbin_writer.h"
#include "fileio/image_loader.h"
#include "tests/ui/mainform_fixture.h"
#include "ui/image_view.h"

using namespace pixmill;
using namespace pixmill::ui;
using pixmill::test::MainFormTest;

namespace {

// Binary mode keeps line ends and control bytes as written, so sizes and offsets counted from the
// result match the file on disk. A file that can't be opened reads as an empty string, so a caller
// sees a missing file as a failed size or content check, not as an exception.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Records what the progress window shows during the window's conversions.
struct ProgressLog {
  // The connections have no receiver object, so they last as long as the TProgress and hold the
  // address of this log. Conversions must therefore run while the log is in scope, and a copied
  // log would record nothing: the signals would still go to the first one.
  explicit ProgressLog(TProgress& p) {
    QObject::connect(&p, &TProgress::opened, [this, &p] {
      ++opened;
      captions << p.Window()->windowTitle();
    });
    QObject::connect(&p, &TProgress::closed, [this] { ++closed; });
    QObject::connect(&p, &TProgress::percentChanged, [this](int v) { percents.push_back(v); });
    QObject::connect(&p, &TProgress::lineAdded, [this, &p](const QString& line) {
      lines << line;
      // The memo is copied while the window is open, because the tests look at it after the window
      // has closed. For the copy to equal `lines`, the memo must already hold the new line when
      // lineAdded is emitted.
      memoAtLastLine = p.Window()->MemoLines();
      // The hook runs inside the emit, so the conversion waits until it returns. That lets a test
      // press Cancel, close the window or try another command at a known point of a running
      // conversion. Tests that set no hook leave the function empty, and calling an empty
      // std::function would throw.
      if (onLine) onLine(line);
    });
  }
  int opened = 0;
  int closed = 0;
  QStringList captions;
  std::vector<int> percents;
  QStringList lines;
  QStringList memoAtLastLine;
  std::function<void(const QString&)> onLine;
};

}  // namespace

TEST_F(MainFormTest, RenderShowsProgressThenTheGrid) {
  ASSERT_TRUE(OpenTestImage());
  ProgressLog log(form_->Progress());
  // click() runs the connected slot before it returns, and the conversion runs inside that slot.
  // The counts below can therefore be read at once, with no event loop or waiting.
  form_->Button(QStringLiteral("btnRenderPreview"))->click();

  EXPECT_EQ(log.opened, 1);
  EXPECT_EQ(log.closed, 1);
  EXPECT_EQ(log.captions, QStringList{QStringLiteral("Converting...")});
  ASSERT_FALSE(log.lines.isEmpty());
  EXPECT_EQ(log.lines.front(), QStringLiteral("Starting conversion..."));
  EXPECT_EQ(log.lines.back(), QStringLiteral("Done."));
  ASSERT_FALSE(log.percents.empty());
  EXPECT_EQ(log.percents.front(), 0);
  EXPECT_EQ(log.percents.back(), 100);
  // is_sorted accepts equal neighbours, so a repeated percent passes and a step back fails.
  // Together with the two checks above, the values run from 0 to 100.
  EXPECT_TRUE(std::is_sorted(log.percents.begin(), log.percents.end()));
  // The memo skips a repeated message and keeps at most 250 lines. Equality therefore also means
  // that lineAdded is not emitted for a skipped repeat, and that this render stays within those
  // 250 lines.
  EXPECT_EQ(log.memoAtLastLine, log.lines) << "every distinct message is one memo line";
  EXPECT_FALSE(form_->Progress().IsOpen());

  ASSERT_TRUE(form_->GridPresent());
  const int rows = form_->RowCount();
  EXPECT_GT(rows, 10);
  // A row is 80 cells of two bytes, hence 160 bytes: 25 rows would show as "80 x 25 | BIN bytes:
  // 4000". The row count comes from the window because it follows from the picture's proportions
  // and isn't fixed here.
  EXPECT_EQ(form_->StatusLine1()->text(),
            QStringLiteral("Loaded: chelsea.png | Output: 80 x %1 | BIN bytes: %2").arg(rows).arg(rows * 160));
  EXPECT_EQ(form_->Cells().size(), static_cast<size_t>(rows) * 80);
  EXPECT_TRUE(form_->Button(QStringLiteral("btnRenderPreview"))->isEnabled());
}

TEST_F(MainFormTest, RenderOfAVeryTallPictureStopsAtTheRowLimit) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // At one pixel wide and 20000 high, the picture would need far more than kMaxRows rows to keep
  // its proportions over 80 columns. The render must still end as Done with a shortened grid. The
  // status text below spells out 5000, so a new limit needs a new text here too.
  QImage tall(1, 20000, QImage::Format_Grayscale8);
  tall.fill(128);
  const QString path = dir.filePath(QStringLiteral("tall.png"));
  ASSERT_TRUE(tall.save(path));
  ASSERT_TRUE(form_->OpenImageFile(path));
  EXPECT_EQ(form_->Render(), TMainForm::TRenderOutcome::Done);
  EXPECT_EQ(form_->RowCount(), kMaxRows);
  EXPECT_TRUE(form_->StatusLine1()->text().endsWith(QStringLiteral(" | rows cut to 5000")))
      << form_->StatusLine1()->text().toStdString();

  // A second render, of a picture with normal proportions, shows that the note about cut rows
  // belongs to one render and doesn't stay in the status line.
  ASSERT_TRUE(OpenTestImage());
  form_->RenderPreviewClick();
  EXPECT_FALSE(form_->StatusLine1()->text().contains(QStringLiteral("cut")));
}

TEST_F(MainFormTest, RenderWithoutPictureDoesNothing) {
  ProgressLog log(form_->Progress());
  form_->RenderPreviewClick();
  EXPECT_EQ(log.opened, 0);
  EXPECT_FALSE(form_->GridPresent());
}

TEST_F(MainFormTest, CancelKeepsThePreviousGrid) {
  ASSERT_TRUE(OpenTestImage());
  form_->RenderPreviewClick();
  ASSERT_TRUE(form_->GridPresent());
  // These are copies, taken before the second render starts. A reference into the form would
  // follow whatever that render did, and the comparison at the end would prove nothing.
  const TCellArray before = form_->Cells();
  const int rowsBefore = form_->RowCount();
  const QString statusBefore = form_->StatusLine1()->text();

  Ctl<QSpinBox>("Rows")->setValue(rowsBefore + 7);  // a different grid if it were finished
  ProgressLog log(form_->Progress());
  // Cancel has to be pressed from inside the first line's signal. Opening the progress window
  // clears an earlier cancel, so a request made before Render would be lost, and after Render
  // returns there is nothing left to stop.
  log.onLine = [&](const QString& line) {
    if (line == QStringLiteral("Starting conversion...")) {
      form_->Progress().Window()->CancelButton()->click();
      EXPECT_FALSE(form_->Progress().Window()->CancelButton()->isEnabled());
    }
  };
  EXPECT_EQ(form_->Render(), TMainForm::TRenderOutcome::Canceled);
  ASSERT_FALSE(log.lines.isEmpty());
  EXPECT_EQ(log.lines.back(), QStringLiteral("Canceled."));
  EXPECT_EQ(log.memoAtLastLine.back(), QStringLiteral("Canceled."));
  EXPECT_EQ(log.closed, 1);
  // Row count, cells and status line describe one result and must stay in step. A cancelled
  // conversion may replace none of them, which is why each is compared with its value from before
  // the render.
  EXPECT_EQ(form_->RowCount(), rowsBefore);
  EXPECT_TRUE(form_->Cells() == before);
  EXPECT_EQ(form_->StatusLine1()->text(), statusBefore);
  EXPECT_EQ(dialogs_->CountMessages(MessageKind::Error), 0) << "a cancel is quiet";
}

TEST_F(MainFormTest, NothingElseStartsWhileConverting) {
  ASSERT_TRUE(OpenTestImage());
  const std::string picture = form_->ImagePath();
  ProgressLog log(form_->Progress());
  bool tried = false;
  bool buttonsDisabled = true;
  log.onLine = [&](const QString& line) {
    // The flag is set before the commands below are tried. If one of them did start a second
    // conversion, its own "Starting conversion..." line would enter this hook again, and without
    // the flag the attempts would nest without end.
    if (tried || line != QStringLiteral("Starting conversion...")) return;
    tried = true;
    for (const char* name : {"btnOpenImage", "btnRenderPreview", "btnSave", "btnLoadPreset", "btnFilter1"}) {
      buttonsDisabled = buttonsDisabled && !form_->Button(QString::fromUtf8(name))->isEnabled();
    }
    // These are answers for dialogs that must not open. If the guard against a second command
    // failed, a dialog would be recorded in FileRequests, and the check after the render would
    // find it.
    dialogs_->QueueFile(QString::fromStdString(pixmill::test::TestImage("coffee.png")));
    dialogs_->QueueFile(QString::fromStdString(ConfigPath() + "/x.ini"));
    EXPECT_EQ(form_->Render(), TMainForm::TRenderOutcome::NotRun);
    form_->RenderPreviewClick();
    form_->SaveClick();
    form_->OpenImageClick();
    EXPECT_FALSE(form_->OpenImageFile(QString::fromStdString(pixmill::test::TestImage("coffee.png"))));
    form_->FilterClick(1);
    form_->LoadPresetClick();
    form_->ResetDefaults();
    // The keys are sent to a settings control, as when the user is typing there. They stand for
    // the render, save and reset commands, so the guard has to hold on the keyboard path as well
    // as for the buttons and direct calls above.
    QWidget* anyControl = form_->SettingControl("Rows");
    PressKey(anyControl, Qt::Key_F12);
    PressKey(anyControl, Qt::Key_S, Qt::AltModifier);
    PressKey(anyControl, Qt::Key_R, Qt::AltModifier);
  };
  // Twelve differs from the start value 0, so one number serves two checks. A reset during the
  // conversion would put the control back to 0, and a render that finished undisturbed must give a
  // grid of 12 rows.
  Ctl<QSpinBox>("Rows")->setValue(12);
  form_->RenderPreviewClick();
  EXPECT_TRUE(tried);
  EXPECT_TRUE(buttonsDisabled);
  EXPECT_EQ(log.opened, 1) << "no second conversion";
  EXPECT_EQ(log.lines.count(QStringLiteral("Starting conversion...")), 1);
  EXPECT_TRUE(dialogs_->FileRequests.empty()) << "no save, open or preset dialog";
  EXPECT_EQ(form_->ImagePath(), picture);
  EXPECT_EQ(Ctl<QSpinBox>("Rows")->value(), 12) << "no defaults reset";
  EXPECT_EQ(form_->RowCount(), 12) << "the running render finished normally";
  EXPECT_TRUE(form_->Button(QStringLiteral("btnRenderPreview"))->isEnabled());
  EXPECT_TRUE(form_->Button(QStringLiteral("btnOpenImage"))->isEnabled());
}

TEST_F(MainFormTest, FilterButtonsFilterAndRender) {
  ASSERT_TRUE(OpenTestImage());
  ProgressLog log(form_->Progress());
  // A copy of the unfiltered picture, because the filter changes what SourceImage returns. Going
  // back needs the window to keep the original pixels apart: once red, green and blue have been
  // made equal, the colours can't be worked out again.
  const TSourceImage original = form_->SourceImage();
  form_->Button(QStringLiteral("btnFilter1"))->click();  // "Grayscale"
  EXPECT_EQ(log.opened, 1);
  EXPECT_TRUE(form_->GridPresent());
  const uint8_t* p = form_->SourceImage().PixelPtr(10, 10);
  EXPECT_EQ(p[0], p[1]);
  EXPECT_EQ(p[1], p[2]);
  form_->Button(QStringLiteral("btnFilter0"))->click();  // "Reset to Original"
  EXPECT_EQ(log.opened, 2);
  EXPECT_EQ(form_->SourceImage().Rgba, original.Rgba);
}

// --- keyboard ----------------------------------------------------------------------------------------------

TEST_F(MainFormTest, KeyboardShortcuts) {
  form_->ShowStartupWarning();
  // Drops whatever the start-up warning recorded, so that the counts of Information messages below
  // start from zero and show the render reports alone.
  dialogs_->Messages.clear();
  ASSERT_TRUE(OpenTestImage());
  ProgressLog log(form_->Progress());
  QWidget* target = form_->SettingControl("Gamma");

  EXPECT_TRUE(PressKey(target, Qt::Key_F12));
  EXPECT_EQ(log.opened, 1) << "F12 renders";

  Ctl<QSpinBox>("Rows")->setValue(4);
  auto* mode = Ctl<QComboBox>("Mode");
  mode->setCurrentIndex(mode->findText(QStringLiteral("korvelshade")));
  PressKey(target, Qt::Key_F12);
  EXPECT_EQ(log.opened, 2) << "F12 in korvelshade mode runs the Korvelshade command";
  EXPECT_EQ(dialogs_->CountMessages(MessageKind::Information), 1) << "with its render report";
  // Mode is moved away from korvelshade first, so that finding it selected after F11 shows that
  // the key made the choice. The render count then goes from 2 to 3 and the report count from 1 to
  // 2.
  mode->setCurrentIndex(mode->findText(QStringLiteral("hires")));
  PressKey(target, Qt::Key_F11);
  EXPECT_EQ(log.opened, 3);
  EXPECT_EQ(mode->currentText(), QStringLiteral("korvelshade")) << "F11 selects korvelshade";
  EXPECT_EQ(dialogs_->CountMessages(MessageKind::Information), 2);
  mode->setCurrentIndex(mode->findText(QStringLiteral("hires")));

  // Nine rows serve both keys that follow. Alt+X must leave the 9 and the three renders as they
  // are, and Alt+R must bring the value back to 0, a change that would not show if Rows were 0
  // already.
  Ctl<QSpinBox>("Rows")->setValue(9);
  PressKey(target, Qt::Key_X, Qt::AltModifier, QStringLiteral("x"));
  EXPECT_EQ(Ctl<QSpinBox>("Rows")->value(), 9) << "Alt+X does nothing";
  EXPECT_EQ(log.opened, 3);
  // Sent with Shift and a capital R, so the shortcut must not depend on the case of the letter or
  // on Shift being up. The preset test sends the plain lower-case form.
  PressKey(target, Qt::Key_R, Qt::AltModifier | Qt::ShiftModifier, QStringLiteral("R"));
  EXPECT_EQ(Ctl<QSpinBox>("Rows")->value(), 0) << "Alt+R resets";

  // The save dialog is answered with a cancel, so no file is written and the test sees just the
  // order of steps. The window already holds a grid from the earlier renders, yet Alt+S converts
  // again before it asks for a name.
  dialogs_->QueueCancel();
  PressKey(target, Qt::Key_S, Qt::AltModifier, QStringLiteral("s"));
  EXPECT_EQ(log.opened, 4) << "Alt+S renders first";
  ASSERT_EQ(dialogs_->FileRequests.size(), 1u);
  EXPECT_EQ(dialogs_->FileRequests.back().Kind, FileDialogKind::Save);
}

// --- render report --------------------------------------------------------------------------------------

TEST(RenderReportText, EmptyReportShowsZeroAverages) {
  // With no cells processed the averages have a zero divisor. They must print as 0.00 and not as
  // the result of a division by zero.
  const QString text = TMainForm::RenderReportText(TKorvelRenderReport{});
  EXPECT_TRUE(
      text.startsWith(QStringLiteral("Render report\r\n-------------\r\nMode: Korvelshade\r\nGrid: 0 x 0\r\n")));
  EXPECT_TRUE(text.contains(QStringLiteral("\r\nBestErr (avg): 0.00\r\n")));
  EXPECT_TRUE(text.contains(QStringLiteral("\r\nMatch% (avg): 0.00\r\n")));
  EXPECT_TRUE(text.endsWith(QStringLiteral("\r\nTone err |abs| (avg): 0.00")));
}

TEST(RenderReportText, CountersAndAverages) {
  TKorvelRenderReport r;
  r.GridW = 80;
  r.GridH = 25;
  r.CellsProcessed = 3;
  r.CellsChanged = 2;
  r.GlyphOnlyLocked = 1;
  r.StylePriorUsed = 4;
  r.EdgeForceCells = 5;
  // The sums are divided by CellsProcessed, here 3: 10 / 3 gives 3.33, 200 / 3 gives 66.67 and 1 /
  // 3 gives 0.33. CellsChanged is 2, so dividing by the wrong counter would give 5.00 and be
  // noticed.
  r.BestErrSum = 10;
  // Both limits lie outside the 32-bit range, which ends at -2147483648 and 2147483647. The report
  // has to carry and print them as 64-bit numbers, or the text would show wrapped values.
  r.BestErrMin = -3000000000LL;
  r.BestErrMax = 5000000000LL;
  r.MatchPctSum = 200;
  r.ToneErrAbsSum = 1;
  const QString want = QStringLiteral(
      "Render report\r\n-------------\r\nMode: Korvelshade\r\nGrid: 80 x 25\r\nCells processed: 3\r\n"
      "Cells changed:   2\r\nGlyph-only locked colors: 1\r\nStyle prior used: 4\r\nEdge force cells: 5\r\n\r\n"
      "BestErr (avg): 3.33\r\nBestErr (min/max): -3000000000 / 5000000000\r\nMatch% (avg): 66.67\r\n"
      "Tone err |abs| (avg): 0.33");
  EXPECT_EQ(TMainForm::RenderReportText(r), want);
}

// --- progress window -----------------------------------------------------------------------------------

TEST(ProgressWindow, KeepsTheLast250DistinctLines) {
  // This test doesn't use the main window fixture, so it has to make sure the Qt application
  // exists itself. Qt widgets can't be created without one.
  test::EnsureQtApp();
  TProgress p(nullptr);
  p.Report(5, "ignored: no window");
  p.Open(QStringLiteral("Converting..."));
  ASSERT_TRUE(p.IsOpen());
  EXPECT_EQ(p.Window()->size(), QSize(520, 320));
  EXPECT_EQ(p.Window()->Bar()->value(), 0);
  EXPECT_TRUE(p.Window()->MemoLines().isEmpty());
  // There are 300 distinct messages and room for 250, so the oldest 50, "step 0" to "step 49",
  // must drop out and "step 50" comes first. The percent climbs to 299 / 3 = 99, which leaves the
  // step to 100 to the clamped report after the loop.
  for (int i = 0; i < 300; ++i) {
    p.Report(i / 3, "step " + std::to_string(i));
    p.Report(i / 3, "step " + std::to_string(i));  // the same message again is not added
  }
  p.Report(250, "");  // percent clamped; an empty message adds nothing
  const QStringList lines = p.Window()->MemoLines();
  ASSERT_EQ(lines.size(), 250);
  EXPECT_EQ(lines.front(), QStringLiteral("step 50"));
  EXPECT_EQ(lines.back(), QStringLiteral("step 299"));
  EXPECT_EQ(p.Window()->Bar()->value(), 100);
  EXPECT_EQ(p.LastPercent(), 100);
  EXPECT_FALSE(p.CancelRequested());
  p.Window()->CancelButton()->click();
  EXPECT_TRUE(p.CancelRequested());
  // The click must show through both ways of asking, the method and the flag that the pointer
  // leads to. Code that polls the flag would otherwise run on after a cancel.
  EXPECT_TRUE(*p.CancelFlag());
  p.Close();
  EXPECT_FALSE(p.IsOpen());
  p.Open(QStringLiteral("again"));
  EXPECT_FALSE(p.CancelRequested()) << "a new window starts without cancel";
  // The start value lies outside 0 to 100, so a first report of 0 still differs from it. The
  // render test relies on that 0 being signalled.
  EXPECT_EQ(p.LastPercent(), -1);
  p.Close();
}

// --- save ------------------------------------------------------------------------------------------------

TEST_F(MainFormTest, SaveAnsiThroughTheExportDialog) {
  ASSERT_TRUE(OpenTestImage());
  const std::string out = ConfigPath() + "/cat.ans";
  // The second argument is the position of the chosen file type in the dialog's filter list, in
  // the order checked below: 0 is ANSI, 1 BIN, 2 XBIN and 3 all files.
  dialogs_->QueueFile(QString::fromStdString(out), 0);
  dialogs_->QueueExportOk([](TAnsiExportOptions& o) { o.Title = "Chelsea"; });
  form_->SaveClick();
  ASSERT_EQ(dialogs_->FileRequests.size(), 1u);
  const FileDialogRequest& req = dialogs_->FileRequests.front();
  EXPECT_EQ(req.InitialName, QStringLiteral("chelsea.ans"));
  EXPECT_EQ(req.InitialFolder.toStdString(), OutputFolder());
  EXPECT_EQ(req.SelectedFilter, 0);
  ASSERT_EQ(req.Filters.size(), 4u);
  EXPECT_EQ(req.Filters[0].Label, QStringLiteral("ANSI (*.ans;*.ansi)"));
  EXPECT_EQ(req.Filters[1].Label, QStringLiteral("TheDraw BIN (*.bin)"));
  EXPECT_EQ(req.Filters[2].Label, QStringLiteral("XBIN (*.xb)"));
  EXPECT_EQ(req.Filters[3].Label, QStringLiteral("All files"));
  ASSERT_EQ(dialogs_->ExportCalls.size(), 1u);
  EXPECT_EQ(dialogs_->ExportCalls[0].OutputPath, out);
  EXPECT_EQ(dialogs_->ExportCalls[0].SourcePath, form_->ImagePath());
  ASSERT_TRUE(form_->GridPresent()) << "Save renders first";
  const std::string bytes = ReadAll(out);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.substr(0, 2), "\x1b[");
  // The SAUCE record fills the last 128 bytes of the file. Its five-letter mark and two-digit
  // version take 7 bytes, so the title entered in the dialog starts at offset 7. The size check
  // comes first because a shorter file would make size() - 128 wrap around.
  ASSERT_GE(bytes.size(), 128u);
  EXPECT_EQ(bytes.substr(bytes.size() - 128, 7), "SAUCE00");
  EXPECT_EQ(bytes.substr(bytes.size() - 128 + 7, 7), "Chelsea");
  EXPECT_EQ(dialogs_->CountMessages(MessageKind::Error), 0);
}

TEST_F(MainFormTest, SaveAnsiTellsWhyTheSourcePictureWasNotCopied) {
  ASSERT_TRUE(OpenTestImage());
  const std::string out = ConfigPath() + "/cat.ans";
  const std::string other = ConfigPath() + "/cat_source.png";
  // The temporary stream is closed at the end of this statement, so the file is complete on disk
  // before the save looks at it. It has the name the picture's copy would get but other content,
  // and the save must leave it alone.
  std::ofstream(other) << "a different picture";
  dialogs_->QueueFile(QString::fromStdString(out), 0);
  dialogs_->QueueExportOk([](TAnsiExportOptions& o) { o.CopySourceImage = true; });
  form_->SaveClick();
  EXPECT_TRUE(std::filesystem::exists(out));
  EXPECT_EQ(ReadAll(other), "a different picture");
  // The artwork itself was saved, so the skipped copy is told in the status bar with its reason
  // and not as an error message.
  EXPECT_EQ(form_->statusBar()->currentMessage(),
            QStringLiteral("Saved; the source picture was not copied: a different file named \"cat_source.png\" is "
                           "already there"));
  EXPECT_EQ(dialogs_->CountMessages(MessageKind::Error), 0);
}

TEST_F(MainFormTest, SaveAnsiCancelledInTheExportDialogWritesNothing) {
  ASSERT_TRUE(OpenTestImage());
  const std::string out = ConfigPath() + "/cat.ans";
  dialogs_->QueueFile(QString::fromStdString(out), 0);
  // The file dialog has already been accepted at this point, so the name is known but nothing may
  // be written yet. The output file must be created after the options dialog is accepted, or a
  // cancel would leave an empty one behind.
  dialogs_->QueueExportCancel();
  form_->SaveClick();
  EXPECT_EQ(dialogs_->ExportCalls.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(MainFormTest, SaveBinWritesTheCells) {
  ASSERT_TRUE(OpenTestImage());
  const std::string out = ConfigPath() + "/cat.bin";
  dialogs_->QueueFile(QString::fromStdString(out), 1);
  form_->SaveClick();
  EXPECT_TRUE(dialogs_->ExportCalls.empty());
  const std::string bytes = ReadAll(out);
  ASSERT_EQ(bytes.size(), form_->Cells().size() * 2);
  for (size_t i = 0; i < form_->Cells().size(); ++i) {
    // A BIN file has no header: cell i is its character at byte 2i and its attribute at 2i + 1.
    // The cast matters where char is signed, since a block character such as 0xDB would read as
    // -37 and not equal 219.
    ASSERT_EQ(static_cast<uint8_t>(bytes[2 * i]), form_->Cells()[i].Ch) << i;
    ASSERT_EQ(static_cast<uint8_t>(bytes[2 * i + 1]), form_->Cells()[i].Attr) << i;
  }
}

// A gray16 render saved as XBIN: the grey palette of the conversion, the window's cells, and the
// choices of the XBIN options dialog.
TEST_F(MainFormTest, SaveXbinKeepsTheConversionsPalette) {
  ASSERT_TRUE(OpenTestImage());
  auto* palette = Ctl<QComboBox>("Palette");
  palette->setCurrentIndex(palette->findText(QStringLiteral("gray16")));
  Ctl<QSpinBox>("Rows")->setValue(10);
  const std::string out = ConfigPath() + "/cat.xb";
  dialogs_->QueueFile(QString::fromStdString(out), 2);
  // The two expectations run when the dialog is answered, so they check what it was opened with.
  // The title "cat" comes from the chosen file name, not from the picture, which is called
  // chelsea.
  dialogs_->QueueXbinOk([](TXbinExportOptions& o) {
    EXPECT_EQ(o.Title, "cat");
    EXPECT_TRUE(o.IceColors);  // the conversion's iCE setting
    o.IncludeFont = true;
  });
  form_->SaveClick();
  EXPECT_EQ(dialogs_->XbinCalls, std::vector<std::string>{out});
  EXPECT_TRUE(dialogs_->ExportCalls.empty());
  const TXbinArt art = ReadXbinCells(ReadAll(out), 5000);
  EXPECT_TRUE(art.Cells == form_->Cells());
  EXPECT_TRUE(art.HasFont);
  for (size_t i = 0; i < 16; ++i) {
    const TPacked c = art.Palette[i];
    // XBIN stores each palette channel as 0 to 63, so reading it back can lose low bits, and here
    // the colours need only be grey. The window's own palette must be exact: entry i is i * 17,
    // from 0 up to 15 * 17 = 255.
    EXPECT_TRUE(PackedR(c) == PackedG(c) && PackedG(c) == PackedB(c)) << i;
    EXPECT_EQ(form_->CellsPalette()[i],
              PackRGB(static_cast<int>(i) * 17, static_cast<int>(i) * 17, static_cast<int>(i) * 17));
  }
  EXPECT_EQ(dialogs_->CountMessages(MessageKind::Error), 0);
}

TEST_F(MainFormTest, SaveXbinCancelledInItsDialogWritesNothing) {
  ASSERT_TRUE(OpenTestImage());
  const std::string out = ConfigPath() + "/cat.xb";
  dialogs_->QueueFile(QString::fromStdString(out), 2);
  dialogs_->QueueXbinCancel();
  form_->SaveClick();
  EXPECT_EQ(dialogs_->XbinCalls.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(out));
}

struct ExtensionCase {
  const char* typed;
  int filter;
  const char* written;
  char format;  // 'a' ANSI (its dialog), 'b' BIN, 'x' XBIN (its dialog)
};

class SaveExtensionTest : public MainFormTest, public ::testing::WithParamInterface<ExtensionCase> {};

TEST_P(SaveExtensionTest, ExtensionChoosesTheFormat) {
  const ExtensionCase& c = GetParam();
  ASSERT_TRUE(OpenTestImage());
  dialogs_->QueueFile(QString::fromStdString(ConfigPath() + "/" + c.typed), c.filter);
  // Both options dialogs get an answer, although a save uses at most one of them. The call counts
  // below then show which dialog the extension led to.
  dialogs_->QueueExportOk();
  dialogs_->QueueXbinOk();
  form_->SaveClick();
  const std::string written = ConfigPath() + "/" + c.written;
  ASSERT_TRUE(std::filesystem::exists(written)) << c.typed;
  EXPECT_EQ(dialogs_->ExportCalls.size(), c.format == 'a' ? 1u : 0u) << c.typed;
  EXPECT_EQ(dialogs_->XbinCalls.size(), c.format == 'x' ? 1u : 0u) << c.typed;
  const std::string bytes = ReadAll(written);
  // Both sides are booleans, so the check works in two directions: a BIN file must have exactly
  // two bytes per cell, and the other formats must not. The XBIN check below works the same way.
  EXPECT_EQ(bytes.size() == form_->Cells().size() * 2, c.format == 'b') << c.typed;
  EXPECT_EQ(bytes.substr(0, 4) == "XBIN", c.format == 'x') << c.typed;
}

// An extension that names a format wins over the chosen filter, in upper case too: art.ANSI under
// the BIN filter becomes ANSI. A name without one gets the filter's extension, and .bin under "All
// files". An unknown extension is kept and the file is written as BIN, so notes.txt under the XBIN
// filter opens no options dialog.
INSTANTIATE_TEST_SUITE_P(
    Cases, SaveExtensionTest,
    ::testing::Values(ExtensionCase{"noext", 0, "noext.ans", 'a'}, ExtensionCase{"noext", 1, "noext.bin", 'b'},
                      ExtensionCase{"noext", 2, "noext.xb", 'x'}, ExtensionCase{"noext", 3, "noext.bin", 'b'},
                      ExtensionCase{"art.ANSI", 1, "art.ANSI", 'a'}, ExtensionCase{"art.XB", 0, "art.XB", 'x'},
                      ExtensionCase{"notes.txt", 2, "notes.txt", 'b'}),
    [](const ::testing::TestParamInfo<ExtensionCase>& info) { return "Case" + std::to_string(info.index); });

TEST_F(MainFormTest, SaveFailedOnAnUnwritableFolder) {
  ASSERT_TRUE(OpenTestImage());
  // A plain file stands where the path needs a folder, so creating out.bin fails whatever rights
  // the test runs with. Removing write permission would not stop an administrator account.
  const std::string blocker = ConfigPath() + "/afile";
  std::ofstream(blocker) << "x";
  dialogs_->QueueFile(QString::fromStdString(blocker + "/out.bin"), 1);
  form_->SaveClick();
  ASSERT_EQ(dialogs_->CountMessages(MessageKind::Error), 1);
  EXPECT_EQ(dialogs_->Messages.back().Caption, QStringLiteral("Save failed"));
  EXPECT_TRUE(dialogs_->Messages.back().Text.contains(QStringLiteral("out.bin")));
  EXPECT_TRUE(form_->GridPresent()) << "the window keeps its grid";
}

TEST_F(MainFormTest, SaveWithoutPictureOrGridDoesNothing) {
  form_->SaveClick();
  EXPECT_TRUE(dialogs_->FileRequests.empty());
  EXPECT_EQ(dialogs_->CountMessages(MessageKind::Error), 0);
}

TEST_F(MainFormTest, SaveStopsWhenItsRenderIsCancelled) {
  ASSERT_TRUE(OpenTestImage());
  ProgressLog log(form_->Progress());
  log.onLine = [&](const QString& line) {
    // The cancel hits the render that Save runs first. The file name is asked for after that
    // render, so the queued answer stays unused and FileRequests stays empty.
    if (line == QStringLiteral("Starting conversion...")) form_->Progress().RequestCancel();
  };
  dialogs_->QueueFile(QString::fromStdString(ConfigPath() + "/x.bin"), 1);
  form_->SaveClick();
  EXPECT_TRUE(dialogs_->FileRequests.empty());
  EXPECT_FALSE(std::filesystem::exists(ConfigPath() + "/x.bin"));
}

TEST_F(MainFormTest, HighQualitySaveConvertsAgainWithoutTouchingTheWindowGrid) {
  ASSERT_TRUE(OpenTestImage());
  Ctl<QSpinBox>("Rows")->setValue(10);
  form_->RenderPreviewClick();
  const TCellArray shown = form_->Cells();
  auto* style = Ctl<QComboBox>("Style");
  style->setCurrentIndex(style->findText(QStringLiteral("hqmode")));
  ProgressLog log(form_->Progress());
  const std::string out = ConfigPath() + "/hq.bin";
  dialogs_->QueueFile(QString::fromStdString(out), 1);
  form_->SaveClick();
  // One caption in the list means that the ordinary render didn't run before the high-quality one.
  // Save replaces its usual render with this conversion, whose result goes to the file and not to
  // the window.
  EXPECT_EQ(log.captions, QStringList{QStringLiteral("High-quality export conversion...")});
  ASSERT_FALSE(log.lines.isEmpty());
  EXPECT_EQ(log.lines.front(), QStringLiteral("Starting HQ conversion..."));
  EXPECT_TRUE(form_->Cells() == shown);
  // The separate conversion must follow the same Rows setting: 10 rows of 160 bytes make 1600.
  EXPECT_EQ(ReadAll(out).size(), 10u * 160u);
}

TEST_F(MainFormTest, CancelledHighQualitySaveReportsCanceled) {
  ASSERT_TRUE(OpenTestImage());
  auto* style = Ctl<QComboBox>("Style");
  style->setCurrentIndex(style->findText(QStringLiteral("hqmode")));
  ProgressLog log(form_->Progress());
  log.onLine = [&](const QString& line) {
    if (line == QStringLiteral("Starting HQ conversion...")) form_->Progress().RequestCancel();
  };
  form_->SaveClick();
  EXPECT_TRUE(dialogs_->FileRequests.empty());
  // This differs from a cancelled ordinary render, which is quiet. Here the cancel comes back as a
  // failed export and is shown as an error message, before a file name has been asked for.
  ASSERT_EQ(dialogs_->CountMessages(MessageKind::Error), 1);
  EXPECT_EQ(dialogs_->Messages.back().Text, QStringLiteral("Canceled"));
}

// Closing the window while a conversion runs cancels it first; the window closes afterwards.
TEST_F(MainFormTest, ClosingDuringAConversionCancelsIt) {
  ASSERT_TRUE(OpenTestImage());
  form_->show();
  ProgressLog log(form_->Progress());
  bool closedAtOnce = true;
  log.onLine = [&](const QString& line) {
    // close() is called from within the running conversion and must return false, since Render is
    // still working with the form. The request is remembered and turns into a cancel.
    if (line == QStringLiteral("Starting conversion...")) closedAtOnce = form_->close();
  };
  EXPECT_EQ(form_->Render(), TMainForm::TRenderOutcome::Canceled);
  EXPECT_FALSE(closedAtOnce);
  EXPECT_TRUE(form_->isVisible());
  // The postponed close waits in the event queue. The window is therefore still visible when
  // Render returns, and it goes away once events are processed, when Render is no longer on the
  // stack.
  QCoreApplication::processEvents();
  EXPECT_FALSE(form_->isVisible());
}

// "Best match" tries every candidate under one progress window, then puts the kept one's settings into the
// controls and renders it; its status message names it.
TEST_F(MainFormTest, BestMatchKeepsTheCandidateItNames) {
  ASSERT_TRUE(OpenTestImage("chelsea151.bmp"));
  ProgressLog log(form_->Progress());
  form_->findChild<QPushButton*>(QStringLiteral("btnBestMatch"))->click();
  EXPECT_EQ(log.captions.front(), QStringLiteral("Best match..."));
  EXPECT_TRUE(log.lines.contains(QStringLiteral("Trying photo...")));
  ASSERT_TRUE(form_->GridPresent());
  const QString message = form_->statusBar()->currentMessage();
  const auto& candidates = BestMatchCandidates();
  const QString prefix = QStringLiteral("Best match of %1 settings: ").arg(candidates.size());
  ASSERT_TRUE(message.startsWith(prefix)) << message.toStdString();
  // Cuts the label out between the prefix and " (mean". In "Best match of 9 settings: photo (mean"
  // the prefix has 26 characters and " (mean" starts at 31, so 5 characters are taken: "photo".
  const QString label = message.mid(prefix.size(), message.indexOf(QStringLiteral(" (mean")) - prefix.size());
  const auto it = std::find_if(candidates.begin(), candidates.end(),
                               [&](const auto& c) { return QString::fromStdString(c.Label) == label; });
  ASSERT_NE(it, candidates.end()) << label.toStdString();
  Settings expected;
  it->Apply(expected);
  EXPECT_EQ(form_->CurrentSettings().Mode, expected.Mode);
  EXPECT_EQ(form_->CurrentSettings().Contrast, expected.Contrast);
  EXPECT_EQ(form_->CurrentSettings().ColorMetric, expected.ColorMetric);
}

// The bar shows one caption's work from 0 to 100 without running backwards: a high-quality glyph fit (six
// passes, then the refine sweep, then the colour match) moves on through every phase, and Best match reaches
// 100 % only when every candidate has been rendered and scored.
TEST_F(MainFormTest, TheBarNeverRunsBackwards) {
  ASSERT_TRUE(OpenTestImage("chelsea151.bmp"));
  Settings s = form_->CurrentSettings();
  s.Style = FindItem(StyleItems(), "hqmode");
  s.Mode = FindItem(ModeItems(), "glyphfit");
  s.CellColorMatch = true;
  s.Rows = 16;
  form_->ApplySettings(s);
  for (const char* button : {"btnRenderPreview", "btnBestMatch"}) {
    QObject watch;  // ends the connections with this round
    int opened = 0;
    std::vector<int> bar;
    QObject::connect(&form_->Progress(), &TProgress::opened, &watch, [&] { ++opened; });
    // The value is read from the bar itself and not from the signal's argument, so the test judges
    // what the user sees. The bar must be up to date by the time percentChanged is emitted.
    QObject::connect(&form_->Progress(), &TProgress::percentChanged, &watch,
                     [&](int) { bar.push_back(form_->Progress().Window()->Bar()->value()); });
    form_->findChild<QPushButton*>(QString::fromUtf8(button))->click();
    ASSERT_EQ(opened, 1) << button;
    ASSERT_GE(bar.size(), 3u) << button;
    EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end())) << button;
    EXPECT_EQ(bar.back(), 100) << button;
    // Together with the sorted order, a single 100 must be the last value. A phase or candidate
    // that filled the bar early would leave a second 100 behind and fail here.
    EXPECT_EQ(std::count(bar.begin(), bar.end(), 100), 1) << button;
  }
}

// After a render in any mode the status bar shows all three figures of the quality measure, as scored for the
// cells the preview shows in the colours it draws them with.
TEST_F(MainFormTest, EveryRenderShowsTheThreeFigures) {
  ASSERT_TRUE(OpenTestImage("chelsea151.bmp"));
  const TSourceImage source = LoadSourceImage(pixmill::test::TestImage("chelsea151.bmp"));
  for (const char* mode : {"hybrid", "hires", "shades", "colorbook", "glyphfit", "autoshader", "korvelshade"}) {
    Settings s = form_->CurrentSettings();
    s.Mode = FindItem(ModeItems(), mode);
    s.Rows = 12;
    form_->ApplySettings(s);
    ASSERT_EQ(form_->Render(), TMainForm::TRenderOutcome::Done) << mode;
    // The score is worked out anew from a freshly loaded picture, the window's cells and the
    // preview colours. The label can match it only if the form scored the same three things, not,
    // say, the palette before a preview change.
    const quality::TQualityScore q = quality::ScoreCells(source, form_->Cells(), PreviewColors(form_->Engine()));
    const QString figures = form_->FiguresLabel()->text();
    EXPECT_EQ(figures, QualityFiguresText(q)) << mode;
    // Comparing with QualityFiguresText would still pass if that function left a figure out. Two
    // figures are therefore looked for by value, with three decimals, and the third by its "at
    // 1:1" wording.
    for (double v : {q.Ssim, q.SsimFine}) {
      EXPECT_TRUE(figures.contains(QString::number(v, 'f', 3))) << mode << ": " << figures.toStdString();
    }
    EXPECT_TRUE(figures.contains(QStringLiteral("at 1:1"))) << mode << ": " << figures.toStdString();
  }
}

TEST_F(MainFormTest, BestMatchCancelledChangesNothing) {
  ASSERT_TRUE(OpenTestImage("chelsea151.bmp"));
  const Settings before = form_->CurrentSettings();
  ProgressLog log(form_->Progress());
  log.onLine = [&](const QString& line) {
    // The cancel lands while a candidate is being tried, before one has been chosen. Settings and
    // grid must not have been touched by then: the whole Settings is compared, and no grid may
    // appear, as none was rendered before.
    if (line == QStringLiteral("Trying photo...")) form_->Progress().Window()->CancelButton()->click();
  };
  form_->BestMatchClick();
  EXPECT_EQ(log.lines.back(), QStringLiteral("Canceled."));
  EXPECT_TRUE(form_->CurrentSettings() == before);
  EXPECT_FALSE(form_->GridPresent());
  EXPECT_EQ(dialogs_->CountMessages(MessageKind::Error), 0);
}
