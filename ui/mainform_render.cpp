// Render, the progress window around a conversion, the Korvelshade retro passes and render
// report, the "Look" presets and the custom pre-match palette buttons.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QStatusBar>
#include <algorithm>

#include "app/best_match.h"
#include "app/folders.h"
#include "app/render.h"
#include "app/settings_ini.h"
#include "ui/dialogs.h"
#include "ui/image_view.h"
#include "ui/mainform.h"
#include "ui/preview_widget.h"
#include "ui/progress_dialog.h"

namespace pixmill::ui {

namespace {

bool IsCanceled(const std::exception& e) {
  return QString::fromUtf8(e.what()).compare(QString::fromUtf8(kCanceledMessage), Qt::CaseInsensitive) == 0;
}

// Raises the window's busy count for the lifetime of a conversion.
class TBusyScope {
 public:
  explicit TBusyScope(int& depth) : depth_(depth) { ++depth_; }
  ~TBusyScope() { --depth_; }
  TBusyScope(const TBusyScope&) = delete;
  TBusyScope& operator=(const TBusyScope&) = delete;

 private:
  int& depth_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Options

std::optional<TCropBox> TMainForm::CropBox() const {
  if (!imageView_->hasSelection()) return std::nullopt;
  return TCropBox{imageView_->selStart().X, imageView_->selStart().Y, imageView_->selEnd().X, imageView_->selEnd().Y};
}

TConvertOptions TMainForm::BuildConvertOptions() {
  const Settings s = CurrentSettings();
  const std::optional<TCropBox> crop = CropBox();
  return pixmill::BuildConvertOptions(s, crop, preMatch_);
}

// ---------------------------------------------------------------------------
// Progress

void TMainForm::OpenProgress(const QString& caption, TConvertOptions& o) {
  progress_->Open(caption);
  o.OnProgress = [this](int32_t percent, const std::string& message) { progress_->Report(percent, message); };
  o.Cancel = progress_->CancelFlag();
}

void TMainForm::CloseProgress() {
  progress_->Close();
}

// ---------------------------------------------------------------------------
// Render

void TMainForm::RenderPreviewClick() {
  Render();
}

TMainForm::TRenderOutcome TMainForm::Render() {
  if (!HasPicture() || Converting()) return TRenderOutcome::NotRun;
  TRenderOutcome outcome = TRenderOutcome::Done;
  QString failure;
  {
    TBusyScope busy(renderDepth_);
    SetBusy(true);
    outcome = RenderBody(failure);
  }
  SetBusy(false);
  if (outcome == TRenderOutcome::Failed) CurrentDialogs().Error(this, ApplicationCaption(), failure);
  if (closeAfterRender_) {
    closeAfterRender_ = false;
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
  }
  return outcome;
}

TMainForm::TRenderOutcome TMainForm::RenderBody(QString& failure) {
  const Settings s = CurrentSettings();
  const std::optional<TCropBox> crop = CropBox();
  TConvertOptions opts = pixmill::BuildConvertOptions(s, crop, preMatch_);
  if (opts.Quality > 0) ApplyHQOverrides(opts);

  const bool reportWanted = korvelReportPending_ && opts.Mode == TRenderMode::rmKorvelShade;
  TKorvelRenderReport report{};
  if (reportWanted) opts.Report = &report;

  OpenProgress(QStringLiteral("Converting..."), opts);
  progress_->Report(0, "Starting conversion...");
  ApplyPatchStyleFields(s, opts);

  // The conversion fills its own buffer: the window's grid is replaced only when it has
  // finished. (The picture cannot change meanwhile: opening and filters wait for it.)
  TCellArray grid;
  int32_t rows = 0;
  bool rowsCut = false;
  ConvertRowCount(sourceImage_.Width, sourceImage_.Height, opts, &rowsCut);
  TRenderOutcome outcome = TRenderOutcome::Done;
  try {
    rows = ConvertImage(*engine_, sourceImage_, opts, grid);
    if (IsKorvelModeSelected(s)) {
      if (auto* texture = qobject_cast<QSlider*>(binding_.Control("KorvelTexture"))) {
        textureValueLabel_->setText(QString::number(texture->value()));
      }
      ApplyKorvelRetroPasses(s, grid, rows);
    }
    if (reportWanted) CurrentDialogs().Info(this, ApplicationCaption(), RenderReportText(report));
  } catch (const std::exception& e) {
    if (IsCanceled(e)) {
      progress_->Report(progress_->LastPercent(), "Canceled.");
      outcome = TRenderOutcome::Canceled;
    } else {
      outcome = TRenderOutcome::Failed;
      failure = QString::fromStdString(e.what());
    }
  }
  korvelReportPending_ = false;
  CloseProgress();

  if (outcome == TRenderOutcome::Done) {
    cells_ = std::move(grid);
    rowCount_ = rows;
    cellsPalette_ = engine_->PaletteColors(opts.Palette);
    rowsCut_ = rowsCut;
    UpdateStatusLabels();
    preview_->setGrid(cells_, rowCount_);
    SyncPreview();
    preview_->updatePreviewSize();
    preview_->update();
    ShowRenderFigures(opts);
  }
  return outcome;
}

// ---------------------------------------------------------------------------
// Best match

void TMainForm::BestMatchClick() {
  if (!HasPicture() || Converting()) return;
  const Settings base = CurrentSettings();
  const std::optional<TCropBox> crop = CropBox();
  const auto& candidates = BestMatchCandidates();
  const int32_t n = static_cast<int32_t>(candidates.size());
  std::vector<quality::TQualityScore> scores(candidates.size());
  QString failure;
  bool canceled = false;
  {
    TBusyScope busy(renderDepth_);
    SetBusy(true);
    TConvertOptions shown;
    OpenProgress(QStringLiteral("Best match..."), shown);
    // Every candidate is converted (with the window's engine, so learnt styles count as in a render) and
    // scored against the picture or its crop box.
    TEngine& trial = *engine_;
    // Every candidate reads the same part of the picture (they leave the crop box alone).
    const quality::TLinearImage reference = quality::ToLinear(CropForScoring(sourceImage_, BuildConvertOptions()));
    for (int32_t i = 0; i < n && !canceled && failure.isEmpty(); ++i) {
      Settings s = base;
      candidates[static_cast<size_t>(i)].Apply(s);
      TConvertOptions o = pixmill::BuildConvertOptions(s, crop, preMatch_);
      ApplyPatchStyleFields(s, o);
      o.Cancel = shown.Cancel;
      o.OnProgress = [this, i, n](int32_t percent, const std::string&) {
        progress_->Report((i * 100 + std::clamp(percent, 0, 100)) / n, std::string());
      };
      progress_->Report(i * 100 / n, "Trying " + candidates[static_cast<size_t>(i)].Label + "...");
      try {
        TCellArray cells;
        ConvertImage(trial, sourceImage_, o, cells);
        scores[static_cast<size_t>(i)] = quality::ScoreCells(reference, cells, PreviewColors(trial));
      } catch (const std::exception& e) {
        if (IsCanceled(e)) {
          progress_->Report(progress_->LastPercent(), "Canceled.");
          canceled = true;
        } else if (i == 0) {
          failure = QString::fromStdString(e.what());  // the first is the reference: without it nothing is kept
        }
      }
    }
    CloseProgress();
  }
  SetBusy(false);
  if (!failure.isEmpty()) CurrentDialogs().Error(this, ApplicationCaption(), failure);
  if (canceled || !failure.isEmpty()) return;

  // The kept candidate's settings go into the controls, and the preview shows its rendering.
  const size_t best = ChooseBestMatch(scores);
  Settings s = base;
  candidates[best].Apply(s);
  ApplySettings(s);
  if (Render() != TRenderOutcome::Done) return;
  const quality::TQualityScore& q = scores[best];
  statusBar()->showMessage(q.Rows > 0
                               ? QStringLiteral("Best match of %1 settings: %2 (mean \u0394E %3, SSIM %4)")
                                     .arg(n)
                                     .arg(QString::fromStdString(candidates[best].Label))
                                     .arg(q.MeanDeltaE, 0, 'f', 2)
                                     .arg(q.Ssim, 0, 'f', 3)
                               : QStringLiteral("Best match: %1").arg(QString::fromStdString(candidates[best].Label)));
}

void TMainForm::ApplyKorvelRetroPasses(const Settings& s, TCellArray& cells, int32_t rows) {
  pixmill::ApplyKorvelRetroPasses(s, korvelPassCount_, cells, rows);
}

QString TMainForm::RenderReportText(const TKorvelRenderReport& r) {
  return QString::fromStdString(KorvelRenderReportText(r));
}

// ---------------------------------------------------------------------------
// "Look"

namespace {

struct TLook {
  const char* name;
  const char* dither;
  double ditherStrength, gamma, contrast, saturation;
  int32_t win;
  const char* mode;
  const char* palette;  // nullptr: unchanged
};

constexpr TLook kLooks[] = {
    {"realistic", "fs", 1.0, 1.0, 1.1, 1.05, 4, "hybrid", nullptr},
    {"cartoon", "atkinson", 0.75, 0.95, 1.35, 1.35, 3, "shades", nullptr},
    {"lineart", "none", 0.0, 1.05, 1.8, 0.15, 2, "hires", "gray16"},
};

// A list setting set by the entry's text; a missing entry keeps the selection.
void SelectItem(int32_t& index, const std::vector<std::string>& items, const char* text) {
  const int32_t i = FindItem(items, text);
  if (i >= 0) index = i;
}

}  // namespace

void ApplyLookPreset(Settings& s, const std::string& lookText) {
  s.Brightness = 1.0;
  for (const TLook& look : kLooks) {
    if (QString::fromStdString(lookText).compare(QString::fromUtf8(look.name), Qt::CaseInsensitive) != 0) continue;
    SelectItem(s.Dither, DitherItems(), look.dither);
    s.DitherStrength = look.ditherStrength;
    s.Gamma = look.gamma;
    s.Contrast = look.contrast;
    s.Saturation = look.saturation;
    s.WinX = look.win;
    s.WinY = look.win;
    SelectItem(s.Mode, ModeItems(), look.mode);
    if (look.palette != nullptr) SelectItem(s.Palette, PaletteItems(), look.palette);
  }
}

void TMainForm::StyleChange() {
  // Picking a style that sets controls ("photo") sets them now; the user can change them afterwards.
  // Only a choice made by the user does this: a preset that names the style keeps its own values.
  const Settings before = CurrentSettings();
  Settings s = before;
  ApplyStyleControls(s);
  if (!(s == before)) ApplySettings(s);
}

void TMainForm::LookChange() {
  auto* look = qobject_cast<QComboBox*>(binding_.Control("Look"));
  if (look == nullptr) return;
  Settings s = CurrentSettings();
  ApplyLookPreset(s, look->currentText().toStdString());
  ApplySettings(s);
}

// ---------------------------------------------------------------------------
// Custom pre-match palette

void TMainForm::BrowseHexClick() {
  if (Converting()) return;
  FileDialogRequest req;
  req.Kind = FileDialogKind::Open;
  req.Filters = {{QStringLiteral("Hex palette (*.hex)"), {QStringLiteral("*.hex")}},
                 {QStringLiteral("All files"), {QStringLiteral("*")}}};
  req.InitialFolder = QString::fromStdString(PalettesFolder());
  const FileDialogResult r = CurrentDialogs().AskFile(this, req);
  if (!r.Accepted) return;
  if (auto* edit = qobject_cast<QLineEdit*>(binding_.Control("PreMatchHexFile"))) edit->setText(r.File());
  SettingsChanged();
}

void TMainForm::ClearHexClick() {
  if (auto* edit = qobject_cast<QLineEdit*>(binding_.Control("PreMatchHexFile"))) edit->clear();
  SettingsChanged();
}

}  // namespace pixmill::ui
