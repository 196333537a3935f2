// "Save..." (and Alt+S): an optional high-quality re-conversion, then ANSI or XBIN through their
// export options dialogs, or TheDraw BIN, chosen by the file name's extension.
#include <QFileInfo>
#include <QStatusBar>

#include "app/folders.h"
#include "fileio/art/ansi_export_opts.h"
#include "fileio/art/ansi_writer.h"
#include "fileio/art/bin_file.h"
#include "fileio/art/xbin_writer.h"
#include "ui/dialogs.h"
#include "ui/image_view.h"
#include "ui/mainform.h"
#include "ui/progress_dialog.h"

namespace pixmill::ui {

namespace {
// Index of "XBIN (*.xb)" in the save dialog's filters.
constexpr int kXbinFilter = 2;
}  // namespace

void TMainForm::SaveClick() {
  if (Converting()) return;
  const Settings s = CurrentSettings();
  const bool hq = HasPicture() && BuildConvertOptions().Quality >= 1;

  TCellArray grid;
  int32_t rows = 0;
  std::array<TPacked, 16> palette{};
  bool ice = s.Ice;
  if (HasPicture() && !hq) {
    // The grid must reflect the current settings; a render the user cancelled (or one that
    // failed) ends the save: the grid would not be what the settings ask for.
    const TRenderOutcome outcome = Render();
    if (outcome == TRenderOutcome::Canceled || outcome == TRenderOutcome::Failed) return;
  }
  if (hq) {
    std::optional<TRendered> r = ConvertForExport(s);
    if (!r) return;
    grid = std::move(r->Cells);
    rows = r->Rows;
    palette = r->Palette;
    ice = r->Ice;
  } else {
    grid = cells_;
    rows = rowCount_;
    palette = cellsPalette_;
  }
  if (rows < 1 || grid.size() != static_cast<size_t>(rows) * kCellCols) return;
  SaveGrid(grid, palette, ice);
}

// The high-quality conversion of a save, the render sequence into its own buffer; the window's grid
// and preview stay as they are. Errors (a cancel included) are shown and end the save.
std::optional<TRendered> TMainForm::ConvertForExport(const Settings& s) {
  std::optional<TRendered> r;
  QString failure;
  {
    ++renderDepth_;
    SetBusy(true);
    const TRenderHooks hooks = OpenProgress(QStringLiteral("High-quality export conversion..."));
    progress_->Report(0, "Starting HQ conversion...");
    try {
      r = RenderPicture(s, *engine_, sourceImage_, CropBox(), hooks);
    } catch (const std::exception& e) {
      failure = QString::fromStdString(e.what());
    }
    CloseProgress();
    --renderDepth_;
  }
  SetBusy(false);
  if (!r) CurrentDialogs().Error(this, ApplicationCaption(), failure);
  if (closeAfterRender_) {
    closeAfterRender_ = false;
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    return std::nullopt;
  }
  return r;
}

void TMainForm::SaveGrid(const TCellArray& grid, const std::array<TPacked, 16>& palette, bool iceColors) {
  FileDialogRequest req;
  req.Kind = FileDialogKind::Save;
  req.Filters = {{QStringLiteral("ANSI (*.ans;*.ansi)"), {QStringLiteral("*.ans"), QStringLiteral("*.ansi")}},
                 {QStringLiteral("TheDraw BIN (*.bin)"), {QStringLiteral("*.bin")}},
                 {QStringLiteral("XBIN (*.xb)"), {QStringLiteral("*.xb")}},
                 {QStringLiteral("All files"), {QStringLiteral("*")}}};
  req.SelectedFilter = 0;
  req.InitialFolder = QString::fromStdString(OutputFolder());
  if (!imagePath_.empty()) {
    req.InitialName = QFileInfo(QString::fromStdString(imagePath_)).completeBaseName() + QStringLiteral(".ans");
  }
  const FileDialogResult r = CurrentDialogs().AskFile(this, req);
  if (!r.Accepted || r.File().isEmpty()) return;

  QString path = r.File();
  QString ext = QFileInfo(path).suffix().toLower();
  if (ext.isEmpty()) {
    path += r.SelectedFilter == 0             ? QStringLiteral(".ans")
            : r.SelectedFilter == kXbinFilter ? QStringLiteral(".xb")
                                              : QStringLiteral(".bin");
    ext = QFileInfo(path).suffix().toLower();
  }
  const std::string file = path.toStdString();
  try {
    if (ext == QStringLiteral("ans") || ext == QStringLiteral("ansi")) {
      TAnsiExportOptions options = DefaultAnsiExportOptions(file, imagePath_);
      options.IceColors = iceColors;
      options.Author = sauceAuthor_;
      options.Group = sauceGroup_;
      if (!CurrentDialogs().EditAnsiExportOptions(this, file, imagePath_, options)) return;
      RememberSauceNames(options.Author, options.Group);
      const std::string notCopied = SaveAnsiFileEx(file, grid, options, imagePath_);
      if (!notCopied.empty()) {
        statusBar()->showMessage(QStringLiteral("Saved; the source picture was not copied: ") +
                                 QString::fromStdString(notCopied));
      }
    } else if (ext == QStringLiteral("xb")) {
      TXbinExportOptions options = DefaultXbinExportOptions(file);
      options.IceColors = iceColors;
      options.Author = sauceAuthor_;
      options.Group = sauceGroup_;
      if (!CurrentDialogs().EditXbinExportOptions(this, file, options)) return;
      RememberSauceNames(options.Author, options.Group);
      SaveXbinFile(file, grid, palette, options);
    } else {
      SaveBinFile(file, grid);
    }
  } catch (const std::exception& e) {
    CurrentDialogs().Error(this, QStringLiteral("Save failed"), QString::fromStdString(e.what()));
  }
}

}  // namespace pixmill::ui
