// A page of absolutely placed controls (the tab pages of the main window): it reports the
// bounding box of its children as its minimum size, so a scroll box around it scrolls when the
// page is too small, and it stretches anchored children with its width (and height).
#pragma once

#include <QResizeEvent>
#include <QWidget>
#include <vector>

namespace pixmill::ui {

class TAnchorPanel : public QWidget {
 public:
  static constexpr int kRight = 1;   // keeps its distance to the right edge (stretches)
  static constexpr int kBottom = 2;  // keeps its distance to the bottom edge (stretches)

  using QWidget::QWidget;

  // Anchors `w` (already placed) to the right and/or bottom edge of the panel.
  void Anchor(QWidget* w, int edges) { anchored_.push_back({w, edges, w->geometry()}); }

  // Takes the children's bounding box (plus a margin) as the minimum size. Only the first
  // call counts, unless Relayout() is called after children moved.
  void FinishLayout(int margin = 8) {
    if (base_.isValid()) return;
    margin_ = margin;
    QRect box;
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (!child->isHidden() || !child->testAttribute(Qt::WA_WState_ExplicitShowHide)) box |= child->geometry();
    }
    base_ = QSize(box.right() + 1 + margin, box.bottom() + 1 + margin);
    setMinimumSize(base_);
  }

  // Children were moved: the bounding box is taken again (for a page without anchored children).
  void Relayout() {
    if (!base_.isValid()) return;
    base_ = QSize();
    FinishLayout(margin_);
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    if (!base_.isValid()) return;
    const int dx = std::max(0, width() - base_.width());
    const int dy = std::max(0, height() - base_.height());
    for (const Entry& a : anchored_) {
      QRect r = a.Base;
      if (a.Edges & kRight) r.setWidth(r.width() + dx);
      if (a.Edges & kBottom) r.setHeight(r.height() + dy);
      a.Widget->setGeometry(r);
    }
  }

 private:
  struct Entry {
    QWidget* Widget;
    int Edges;
    QRect Base;
  };
  std::vector<Entry> anchored_;
  QSize base_;
  int margin_ = 8;
};

}  // namespace pixmill::ui
