// "Live preview": a control change renders once after a short quiet time; a change during a live render
// cancels it and the next render takes the newer settings; the choice is kept in window.ini.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QThread>

#include "app/window_state.h"
#include "tests/ui/mainform_fixture.h"
#include "ui/image_view.h"
#include "ui/preview_widget.h"

namespace pixmill::test {
namespace {

class LivePreviewTest : public MainFormTest {
 protected:
  void SetUp() override {
    MainFormTest::SetUp();
    form_->ShowStartupWarning();
  }
  // Runs the event loop for `ms` milliseconds.
  static void Spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(5);
    }
  }
};

TEST_F(LivePreviewTest, OffByDefaultAndKeptInWindowIni) {
  ASSERT_NE(form_->LivePreviewCheck(), nullptr);
  EXPECT_FALSE(form_->LivePreviewCheck()->isChecked());
  ASSERT_TRUE(OpenTestImage());
  Ctl<QSpinBox>("Rows")->setValue(20);
  Spin(3 * ui::kLivePreviewDelayMs);
  EXPECT_EQ(form_->LiveRenderCount(), 0);
  EXPECT_FALSE(form_->GridPresent());

  form_->LivePreviewCheck()->setChecked(true);
  form_->SaveWindowState();
  EXPECT_TRUE(ReadWindowState(WindowStateFile()).LivePreview);
  form_.reset();
  form_ = std::make_unique<ui::TMainForm>();
  EXPECT_TRUE(form_->LivePreviewCheck()->isChecked());
}

TEST_F(LivePreviewTest, ChangesRenderOnceAfterTheLastOne) {
  ASSERT_TRUE(OpenTestImage());
  form_->LivePreviewCheck()->setChecked(true);
  Spin(3 * ui::kLivePreviewDelayMs);
  const int before = form_->LiveRenderCount();
  // Three quick changes make one render, with the last value.
  for (int rows : {18, 19, 21}) Ctl<QSpinBox>("Rows")->setValue(rows);
  Spin(3 * ui::kLivePreviewDelayMs);
  EXPECT_EQ(form_->LiveRenderCount(), before + 1);
  EXPECT_EQ(form_->RowCount(), 21);
}

TEST_F(LivePreviewTest, AChangeDuringARenderCancelsIt) {
  ASSERT_TRUE(OpenTestImage());
  form_->LivePreviewCheck()->setChecked(true);
  Spin(3 * ui::kLivePreviewDelayMs);
  const int before = form_->LiveRenderCount();
  // A slow glyph render; the first progress report of it changes the row count again.
  Ctl<QComboBox>("Mode")->setCurrentIndex(Ctl<QComboBox>("Mode")->findText(QStringLiteral("glyphfit")));
  bool changed = false;
  QObject::connect(&form_->Progress(), &ui::TProgress::percentChanged, form_.get(), [&](int) {
    if (changed || form_->LiveRenderCount() != before + 1) return;
    changed = true;
    Ctl<QSpinBox>("Rows")->setValue(12);
  });
  Ctl<QSpinBox>("Rows")->setValue(30);
  QElapsedTimer t;
  t.start();
  while (form_->LiveRenderCount() < before + 2 && t.elapsed() < 60000) Spin(50);
  Spin(100);
  ASSERT_TRUE(changed);
  EXPECT_EQ(form_->LiveRenderCount(), before + 2);
  EXPECT_EQ(form_->LiveRendersCanceled(), 1);
  EXPECT_EQ(form_->RowCount(), 12) << "the grid has the newer settings";
  EXPECT_EQ(dialogs_->CountMessages(ui::MessageKind::Error), 0);
}

// The preview's zoom: 1:1 is today's size, 2:1 doubles it, "Fit" fills the pane keeping the grid's shape;
// the choice is kept in window.ini.
TEST_F(LivePreviewTest, ZoomScalesThePreviewAndIsKept) {
  form_->show();
  ASSERT_TRUE(OpenTestImage());
  ASSERT_EQ(form_->Render(), ui::TMainForm::TRenderOutcome::Done);
  QWidget* preview = form_->Preview();
  ASSERT_EQ(form_->ZoomBox()->currentIndex(), 1);
  const QSize one = preview->size();
  EXPECT_EQ(one, QSize(640, form_->RowCount() * 16));
  form_->ZoomBox()->setCurrentIndex(2);
  EXPECT_EQ(preview->size(), one * 2);
  form_->ZoomBox()->setCurrentIndex(0);
  QCoreApplication::processEvents();
  const QSize pane = preview->parentWidget()->size();  // the scroll area's viewport
  const QSize fit = preview->size();
  EXPECT_TRUE(fit.width() == pane.width() || fit.height() == pane.height()) << fit.width() << "x" << fit.height();
  EXPECT_LE(fit.width(), pane.width());
  EXPECT_LE(fit.height(), pane.height());
  EXPECT_NEAR(static_cast<double>(fit.width()) / fit.height(), static_cast<double>(one.width()) / one.height(), 0.02);

  form_->SaveWindowState();
  EXPECT_EQ(ReadWindowState(WindowStateFile()).Zoom, TPreviewZoom::pzFit);
  form_.reset();
  form_ = std::make_unique<ui::TMainForm>();
  EXPECT_EQ(form_->ZoomBox()->currentIndex(), 0);
}

// The source pane follows the preview's zoom and scroll: zoomed in, it shows the part of the picture the
// preview shows (fitted to its own pane, and a crop box dragged there lands on that part); at "Fit", or
// whenever the whole grid is in sight, the whole picture.
TEST_F(LivePreviewTest, TheSourcePaneShowsWhatThePreviewShows) {
  form_->resize(1200, 760);
  form_->show();
  ASSERT_TRUE(OpenTestImage());
  ASSERT_EQ(form_->Render(), ui::TMainForm::TRenderOutcome::Done);
  ui::ImageView* view = form_->View();
  const int w = form_->SourceImage().Width, h = form_->SourceImage().Height;
  const TRect whole{0, 0, w, h};
  QScrollArea* scroll = form_->PreviewScroll();
  form_->ZoomBox()->setCurrentIndex(2);
  QCoreApplication::processEvents();
  const QSize grid = form_->Preview()->size(), pane = scroll->viewport()->size();
  ASSERT_GT(grid.width(), pane.width());
  ASSERT_GT(grid.height(), pane.height());
  struct Case {
    const char* where;
    double fx, fy;  // scroll position as a share of the range
  };
  for (const Case& c : {Case{"top left", 0, 0}, Case{"middle", 0.5, 0.5}, Case{"bottom right", 1, 1}}) {
    QScrollBar* hb = scroll->horizontalScrollBar();
    QScrollBar* vb = scroll->verticalScrollBar();
    hb->setValue(static_cast<int>(hb->maximum() * c.fx));
    vb->setValue(static_cast<int>(vb->maximum() * c.fy));
    const TRect part = view->shownPart();
    const double left = static_cast<double>(hb->value()) * w / grid.width();
    const double top = static_cast<double>(vb->value()) * h / grid.height();
    EXPECT_NEAR(part.Left, left, 1.0) << c.where;
    EXPECT_NEAR(part.Top, top, 1.0) << c.where;
    EXPECT_NEAR(part.Width(), static_cast<double>(pane.width()) * w / grid.width(), 2.0) << c.where;
    EXPECT_NEAR(part.Height(), static_cast<double>(pane.height()) * h / grid.height(), 2.0) << c.where;
    // The pane draws that part fitted: its middle is the middle of the part.
    const TRect fit = view->fitRect();
    const ui::TPoint mid = view->viewToImage((fit.Left + fit.Right) / 2, (fit.Top + fit.Bottom) / 2);
    EXPECT_NEAR(mid.X, (part.Left + part.Right) / 2.0, 2.0) << c.where;
    EXPECT_NEAR(mid.Y, (part.Top + part.Bottom) / 2.0, 2.0) << c.where;
  }
  EXPECT_EQ(view->shownPart().Right, w);
  EXPECT_EQ(view->shownPart().Bottom, h);

  // 1:1 shows less than 2:1 only where the grid does not fit the pane; "Fit" shows the whole picture.
  form_->ZoomBox()->setCurrentIndex(1);
  QCoreApplication::processEvents();
  EXPECT_GT(view->shownPart().Width() * view->shownPart().Height(), 0);
  form_->ZoomBox()->setCurrentIndex(0);
  QCoreApplication::processEvents();
  EXPECT_EQ(view->shownPart(), whole);

  // A rendered crop box: zoomed in, the part lies inside the box.
  view->setSelection({w / 4, h / 4}, {3 * w / 4, 3 * h / 4});
  ASSERT_EQ(form_->Render(), ui::TMainForm::TRenderOutcome::Done);
  form_->ZoomBox()->setCurrentIndex(2);
  QCoreApplication::processEvents();
  const TRect part = view->shownPart();
  EXPECT_GE(part.Left, w / 4);
  EXPECT_GE(part.Top, h / 4);
  EXPECT_LE(part.Right, 3 * w / 4);
  EXPECT_LE(part.Bottom, 3 * h / 4);
  EXPECT_LT(part.Width(), w / 2);

  // Another picture has no grid yet: the whole of it.
  ASSERT_TRUE(OpenTestImage("coffee.png"));
  EXPECT_EQ(view->shownPart(), (TRect{0, 0, form_->SourceImage().Width, form_->SourceImage().Height}));
}

}  // namespace
}  // namespace pixmill::test
