// The window's room: the tab area and the picture panes share the window's height through a handle, the
// source and preview share its width through another, and the handles the user placed come back next run.
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>

#include "app/window_state.h"
#include "tests/ui/mainform_fixture.h"

namespace pixmill::test {
namespace {

class WindowLayoutTest : public MainFormTest {
 protected:
  void ShowAt(int w, int h) {
    form_->resize(w, h);
    form_->show();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  int TabArea() const { return form_->RowsSplitter()->sizes().value(0); }
  int SourceWidth() const { return form_->PanesSplitter()->sizes().value(0); }
  // True when the page shows all of its controls without scrolling.
  bool PageFits(int i) const {
    auto* scroll = qobject_cast<QScrollArea*>(form_->Pages()->widget(i));
    return scroll == nullptr || scroll->verticalScrollBar()->maximum() == 0;
  }
};

TEST_F(WindowLayoutTest, DefaultSizeKeepsTheFamiliarLook) {
  ShowAt(ui::kMainWidth, ui::kMainHeight);
  EXPECT_EQ(TabArea(), std::max(200, form_->Pages()->tabBar()->sizeHint().height() + 182));
  EXPECT_EQ(SourceWidth(), ui::kDefaultSourceWidth);
}

// A large window gives the tab pages their room: no page scrolls (Korvelshade shows its "Edge / Texture"
// group as a third column there, "ANSI Art" its AutoShader spin edits beside the others), and the picture
// panes grow too.
TEST_F(WindowLayoutTest, LargeWindowGivesThePagesTheirRoom) {
  for (const QSize size : {QSize(1600, 1150), QSize(1920, 1080)}) {
    const std::string at = std::to_string(size.width()) + "x" + std::to_string(size.height());
    ShowAt(ui::kMainWidth, ui::kMainHeight);
    const int panesBefore = form_->PanesSplitter()->height();
    ShowAt(size.width(), size.height());
    for (int i = 0; i < form_->Pages()->count(); ++i) {
      form_->Pages()->setCurrentIndex(i);
      QCoreApplication::processEvents();
      auto* scroll = qobject_cast<QScrollArea*>(form_->Pages()->widget(i));
      EXPECT_TRUE(PageFits(i)) << form_->Pages()->tabText(i).toStdString() << " scrolls in a " << at
                               << " window: page "
                               << (scroll && scroll->widget() ? scroll->widget()->minimumSizeHint().height() : -1)
                               << "/" << (scroll && scroll->widget() ? scroll->widget()->minimumHeight() : -1)
                               << " viewport " << (scroll ? scroll->viewport()->height() : -1) << " tab area "
                               << TabArea();
    }
    EXPECT_GT(TabArea(), 300) << at;
    // The tab area takes what the window adds until the tallest page fits; the pictures get the rest.
    EXPECT_GE(form_->PanesSplitter()->height(), panesBefore) << at;
    if (size.height() >= 1150) {
      EXPECT_GT(form_->PanesSplitter()->height(), panesBefore)
          << at << ": window " << form_->height() << " rows " << form_->RowsSplitter()->height() << " tabs "
          << TabArea();
    }
  }
}

// The Korvelshade and "ANSI Art" pages take their wide arrangement only in a wide window, where they are
// shorter; back at the first-run size they are the pages they were, and the tab area is the familiar one.
TEST_F(WindowLayoutTest, WidePagesFollowTheWidth) {
  ShowAt(ui::kMainWidth, ui::kMainHeight);
  const int area = TabArea();
  for (const QString& tab : {QStringLiteral("Korvelshade"), QStringLiteral("ANSI Art")}) {
    int index = -1;
    for (int i = 0; i < form_->Pages()->count(); ++i) {
      if (form_->Pages()->tabText(i) == tab) index = i;
    }
    ASSERT_GE(index, 0) << tab.toStdString();
    form_->Pages()->setCurrentIndex(index);
    QWidget* page = qobject_cast<QScrollArea*>(form_->Pages()->widget(index))->widget();
    const auto need = [&] {
      QCoreApplication::processEvents();
      return page->minimumSizeHint().expandedTo(page->minimumSize());
    };
    ShowAt(ui::kMainWidth, ui::kMainHeight);
    const QSize narrow = need();
    ShowAt(1600, 1150);
    EXPECT_LT(need().height(), narrow.height()) << tab.toStdString();
    EXPECT_TRUE(PageFits(index)) << tab.toStdString();
    ShowAt(ui::kMainWidth, ui::kMainHeight);
    EXPECT_EQ(need(), narrow) << tab.toStdString();
    EXPECT_EQ(TabArea(), area) << tab.toStdString();
  }
}

// Handles the user dragged are kept through window.ini; a window without them keeps the built-in layout.
TEST_F(WindowLayoutTest, SplitterPositionsRoundTrip) {
  ShowAt(1400, 900);
  form_->RowsSplitter()->setSizes({340, form_->RowsSplitter()->height() - 340});
  emit form_->RowsSplitter()->splitterMoved(340, 1);
  form_->PanesSplitter()->setSizes({600, form_->PanesSplitter()->width() - 600});
  emit form_->PanesSplitter()->splitterMoved(600, 1);
  form_->SaveWindowState();
  const TWindowState saved = ReadWindowState(WindowStateFile());
  EXPECT_EQ(saved.TabAreaHeight, 340);
  EXPECT_EQ(saved.SourceWidth, 600);

  form_.reset();
  form_ = std::make_unique<ui::TMainForm>();
  ShowAt(1400, 900);
  EXPECT_EQ(TabArea(), 340);
  EXPECT_EQ(SourceWidth(), 600);
  // A resize keeps the user's tab area.
  ShowAt(1500, 1000);
  EXPECT_EQ(TabArea(), 340);
}

}  // namespace
}  // namespace pixmill::test
