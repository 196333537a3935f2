// "Live preview": the preview follows the controls. A change starts a short quiet timer; when it runs out the
// picture is rendered as with "Render Preview". A change while such a live render runs cancels it (through
// the progress window's cancel flag, which the conversion polls), and the timer renders again with the new
// settings. The conversion hands the event loop a turn every few milliseconds, so the window keeps taking
// input during glyph modes too.
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <cmath>
#include <QTimer>

#include "ui/mainform.h"
#include "ui/hints_panel.h"
#include "ui/image_view.h"
#include "ui/preview_widget.h"
#include "ui/progress_dialog.h"

namespace pixmill::ui {

void TMainForm::BuildLivePreview(QWidget* page, int x, int y) {
  liveCheck_ = new QCheckBox(QStringLiteral("Live preview"), page);
  liveCheck_->setObjectName(QStringLiteral("chkLivePreview"));
  liveCheck_->setToolTip(QStringLiteral("Render again shortly after any control changes"));
  liveCheck_->setGeometry(x, y, std::max(140, liveCheck_->sizeHint().width()), 22);
  liveCheck_->setChecked(livePreviewStored_);
  liveTimer_ = new QTimer(this);
  liveTimer_->setSingleShot(true);
  liveTimer_->setInterval(kLivePreviewDelayMs);
  connect(liveTimer_, &QTimer::timeout, this, &TMainForm::LivePreviewTimeout);
  auto* zoomLabel = new QLabel(QStringLiteral("Zoom:"), page);
  zoomLabel->setGeometry(x + liveCheck_->width() + 16, y + 2, zoomLabel->sizeHint().width(), 18);
  zoomBox_ = new QComboBox(page);
  zoomBox_->setObjectName(QStringLiteral("cmbZoom"));
  zoomBox_->addItems({QStringLiteral("Fit"), QStringLiteral("1:1"), QStringLiteral("2:1")});
  zoomBox_->setToolTip(QStringLiteral("Preview size: fitted to its pane, or each font pixel as 1x1 or 2x2 pixels"));
  zoomBox_->setGeometry(zoomLabel->geometry().right() + 6, y, 70, 24);
  zoomBox_->setCurrentIndex(std::clamp(zoomStored_, 0, 2));
  connect(zoomBox_, &QComboBox::currentIndexChanged, this, &TMainForm::ApplyZoom);
  connect(liveCheck_, &QCheckBox::toggled, this, [this](bool on) {
    if (on) {
      ScheduleLivePreview();
    } else {
      liveTimer_->stop();
    }
  });
}

void TMainForm::ApplyZoom() {
  if (zoomBox_ == nullptr || preview_ == nullptr) return;
  preview_->setZoom(std::clamp(zoomBox_->currentIndex(), 0, 2), previewScroll_->viewport()->size());
  SyncSourcePart();
}

void TMainForm::SyncSourcePart() {
  if (imageView_ == nullptr || preview_ == nullptr || previewScroll_ == nullptr) return;
  TRect part{};  // empty: the whole picture
  const int gw = preview_->width(), gh = preview_->height();
  const TRect& a = renderedArea_;
  if (GridPresent() && HasPicture() && gw > 0 && gh > 0 && a.Width() > 0 && a.Height() > 0) {
    // The grid's pixels stand for the rendered area evenly (80 columns across, the rows down).
    const QSize vp = previewScroll_->viewport()->size();
    const int x0 = std::clamp(previewScroll_->horizontalScrollBar()->value(), 0, gw);
    const int y0 = std::clamp(previewScroll_->verticalScrollBar()->value(), 0, gh);
    const int x1 = std::min(x0 + vp.width(), gw), y1 = std::min(y0 + vp.height(), gh);
    if (x0 > 0 || y0 > 0 || x1 < gw || y1 < gh) {
      const auto across = [](int v, int from, int to, int span) {
        return static_cast<double>(v) * (to - from) / span + from;
      };
      part = TRect{static_cast<int32_t>(std::floor(across(x0, a.Left, a.Right, gw))),
                   static_cast<int32_t>(std::floor(across(y0, a.Top, a.Bottom, gh))),
                   static_cast<int32_t>(std::ceil(across(x1, a.Left, a.Right, gw))),
                   static_cast<int32_t>(std::ceil(across(y1, a.Top, a.Bottom, gh)))};
    }
  }
  imageView_->setShownPart(part);
}

void TMainForm::ConnectLivePreview() {
  const auto schedule = [this] { ScheduleLivePreview(); };
  for (const TSettingsBinding::Entry& e : binding_.Entries()) {
    QWidget* c = e.Control;
    if (auto* spin = qobject_cast<QSpinBox*>(c)) {
      connect(spin, &QSpinBox::valueChanged, this, schedule);
    } else if (auto* dspin = qobject_cast<QDoubleSpinBox*>(c)) {
      connect(dspin, &QDoubleSpinBox::valueChanged, this, schedule);
    } else if (auto* check = qobject_cast<QCheckBox*>(c)) {
      connect(check, &QCheckBox::toggled, this, schedule);
    } else if (auto* combo = qobject_cast<QComboBox*>(c)) {
      connect(combo, &QComboBox::currentIndexChanged, this, schedule);
    } else if (auto* slider = qobject_cast<QSlider*>(c)) {
      connect(slider, &QSlider::valueChanged, this, schedule);
    } else if (auto* radio = qobject_cast<TRadioGroup*>(c)) {
      connect(radio, &TRadioGroup::currentIndexChanged, this, schedule);
    } else if (auto* edit = qobject_cast<QLineEdit*>(c)) {
      connect(edit, &QLineEdit::editingFinished, this, schedule);
    }
  }
  connect(hintsPanel_, &HintsPanel::hintsChanged, this, schedule);
  connect(imageView_, &ImageView::selectionChanged, this, [this] {
    if (!imageView_->dragging()) ScheduleLivePreview();  // once the box is dropped
  });
}

bool TMainForm::LivePreviewOn() const {
  return liveCheck_ != nullptr ? liveCheck_->isChecked() : livePreviewStored_;
}

TMainForm::TLiveKey TMainForm::LiveKey() {
  TLiveKey k{CurrentSettings(), std::nullopt, hintList_, imagePath_};
  if (const std::optional<TCropBox> c = CropBox()) k.Crop = std::array<int32_t, 4>{c->X0, c->Y0, c->X1, c->Y1};
  return k;
}

void TMainForm::ScheduleLivePreview() {
  if (liveTimer_ == nullptr || !LivePreviewOn() || !HasPicture()) return;
  const TLiveKey now = LiveKey();
  if (liveRendering_) {
    // Only a live render gives way to newer settings (a save or Best match runs to its end), and only to
    // settings that differ from the ones it is rendering.
    if (liveRunning_ && now == *liveRunning_) return;
    if (Converting() && !progress_->CancelRequested()) progress_->RequestCancel();
  } else if (!Converting() && liveShown_ && now == *liveShown_ && GridPresent()) {
    return;  // the preview already shows these settings
  }
  liveTimer_->start();
}

void TMainForm::LivePreviewTimeout() {
  if (!LivePreviewOn() || !HasPicture()) return;
  if (Converting()) {
    liveTimer_->start();  // after the running conversion has finished or given up
    return;
  }
  const TLiveKey key = LiveKey();
  if (liveShown_ && key == *liveShown_ && GridPresent()) return;
  liveRendering_ = true;
  liveRunning_ = key;
  ++liveRenders_;
  const TRenderOutcome outcome = Render();
  liveRendering_ = false;
  liveRunning_.reset();
  if (outcome == TRenderOutcome::Done) liveShown_ = key;
  if (outcome == TRenderOutcome::Canceled) ++liveCanceled_;
}

}  // namespace pixmill::ui
