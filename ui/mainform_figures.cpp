// The figures of the quality measure in the status bar: after every render, how close the preview is to the
// picture (or to its crop box when only the selection was rendered), so that a user tuning a control sees
// whether it helped. Messages of one command (Best match, a save) give way to the next render.
#include <QLabel>
#include <QStatusBar>

#include "app/best_match.h"
#include "app/picture_quality.h"
#include "fileio/preview_image.h"
#include "ui/mainform.h"

namespace pixmill::ui {

QString QualityFiguresText(const quality::TQualityScore& q) {
  if (q.Rows <= 0) return QString();
  return QStringLiteral(
             "Closeness to the picture: mean \u0394E %1 (lower is better), SSIM %2, at 1:1 %3 (higher is better)")
      .arg(q.MeanDeltaE, 0, 'f', 2)
      .arg(q.Ssim, 0, 'f', 3)
      .arg(q.SsimFine, 0, 'f', 3);
}

void TMainForm::ShowRenderFigures(const TConvertOptions& opts) {
  statusBar()->clearMessage();
  if (!liveRendering_) liveShown_.reset();  // the grid is no longer the one a live render made
  QString text;
  try {
    const quality::TQualityScore q =
        quality::ScoreCells(CropForScoring(sourceImage_, opts), cells_, PreviewColors(*engine_));
    text = QualityFiguresText(q);
  } catch (const std::exception&) {
    // Too few rows for the measure (or no picture): no figures rather than wrong ones.
  }
  figuresLabel_->setText(text);
}

}  // namespace pixmill::ui
