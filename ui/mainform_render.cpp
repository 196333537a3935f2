// Render, the progress window around a conversion, the Korvelshade retro passes and render
// report, the "Look" presets and the custom pre-match palette buttons.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QStatusBar>
#include <algorithm>

#include "app/best_match.h"
#include "app/render.h"
#include "app/folders.h"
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

TRenderHooks TMainForm::OpenProgress(const QString& caption) {
  progress_->Open(caption);
  TRenderHooks hooks;
  hooks.OnProgress = [this](int32_t percent, const std::string& message) { progress_->Report(percent, message); };
  hooks.Cancel = progress_->CancelFlag();
  hooks.PreMatch = &preMatch_;
  return hooks;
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
  TRenderHooks hooks = OpenProgress(QStringLiteral("Converting..."));
  hooks.WantReport = korvelReportPending_;
  progress_->Report(0, "Starting conversion...");

  // The conversion fills its own buffer: the window's grid is replaced only when it has
  // finished. (The picture cannot change meanwhile: opening and filters wait for it.)
  TRendered r;
  TRenderOutcome outcome = TRenderOutcome::Done;
  try {
    r = RenderPicture(s, *engine_, sourceImage_, CropBox(), hooks);
    if (IsKorvelModeSelected(s)) {
      if (auto* texture = qobject_cast<QSlider*>(binding_.Control("KorvelTexture"))) {
        textureValueLabel_->setText(QString::number(texture->value()));
      }
    }
    if (r.Report) CurrentDialogs().Info(this, ApplicationCaption(), RenderReportText(*r.Report));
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
  if (outcome == TRenderOutcome::Done) ShowRendered(std::move(r));
  return outcome;
}

void TMainForm::ShowRendered(TRendered r) {
  cells_ = std::move(r.Cells);
  rowCount_ = r.Rows;
  cellsPalette_ = r.Palette;
  rowsCut_ = r.RowsCut;
  UpdateStatusLabels();
  preview_->setGrid(cells_, rowCount_);
  SyncPreview();
  preview_->updatePreviewSize();
  preview_->update();
  const TConvertOptions opts = BuildConvertOptions();
  renderedArea_ = opts.UseSelection && CropMeetsPicture(opts.Selection, sourceImage_.Width, sourceImage_.Height)
                      ? ClampSelection(opts.Selection, sourceImage_.Width, sourceImage_.Height)
                      : TRect{0, 0, sourceImage_.Width, sourceImage_.Height};
  SyncSourcePart();
  ShowRenderFigures(opts);
}

// ---------------------------------------------------------------------------
// Best match

// The candidates run on worker threads (app::BestMatch); this thread waits in BestMatch, whose progress
// callback runs here every 30 ms or so and lets the window process its events, as during a render: the
// window stays usable and "Cancel" reaches the workers. The kept rendering is shown as it came out of the
// search, so it is not converted a second time.
void TMainForm::BestMatchClick() {
  if (!HasPicture() || Converting()) return;
  const Settings base = CurrentSettings();
  std::optional<TBestMatchResult> found;
  QString failure;
  {
    TBusyScope busy(renderDepth_);
    SetBusy(true);
    const TRenderHooks hooks = OpenProgress(QStringLiteral("Best match..."));
    try {
      found = BestMatch(base, *engine_, sourceImage_, CropBox(), hooks);
    } catch (const std::exception& e) {
      if (IsCanceled(e)) {
        progress_->Report(progress_->LastPercent(), "Canceled.");
      } else {
        failure = QString::fromStdString(e.what());
      }
    }
    CloseProgress();
  }
  SetBusy(false);
  if (!failure.isEmpty()) CurrentDialogs().Error(this, ApplicationCaption(), failure);
  if (closeAfterRender_) {  // the window was asked to close meanwhile
    closeAfterRender_ = false;
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    return;
  }
  if (!found) return;

  // The kept candidate's settings go into the controls, and the preview shows its rendering (drawn
  // with the metric state its conversion left, as after a render).
  ApplySettings(found->Chosen);
  static_cast<TColorMetrics&>(*engine_) = found->Metrics;
  ShowRendered(std::move(found->Rendered));
  const auto& candidates = BestMatchCandidates();
  const quality::TQualityScore& q = found->Scores[found->Kept];
  const QString label = QString::fromStdString(candidates[found->Kept].Label);
  statusBar()->showMessage(q.Rows > 0 ? QStringLiteral("Best match of %1 settings: %2 (mean \u0394E %3, SSIM %4, at 1:1 %5)")
                                            .arg(candidates.size())
                                            .arg(label)
                                            .arg(q.MeanDeltaE, 0, 'f', 2)
                                            .arg(q.Ssim, 0, 'f', 3)
                                            .arg(q.SsimFine, 0, 'f', 3)
                                      : QStringLiteral("Best match: %1").arg(label));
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
