// "Live preview": a control change renders once after a short quiet time; a change during a live render
// cancels it and the next render takes the newer settings; the choice is kept in window.ini.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QSpinBox>
#include <QThread>

#include "app/window_state.h"
#include "tests/ui/mainform_fixture.h"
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

}  // namespace
}  // namespace pixmill::test
