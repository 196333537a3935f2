/*
 * Shows a progress window for work that runs on the GUI thread and pumps the event loop from
 * inside that work, which is how a click on Cancel gets through. The button, a close request and
 * Escape all end in the cancelClicked signal, which Open() wires to RequestCancel(). That only
 * raises a flag and leaves the window up until Close(), which Open() and the destructor also call.
 * The window pointer turns null if the owner deletes its child window, so the null checks cover
 * that case too.
 */
#include "ui/progress_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QVBoxLayout>
#include <algorithm>

namespace pixmill::ui {

TProgressWindow::TProgressWindow(const QString& caption, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName(QStringLiteral("progressDialog"));
  setWindowTitle(caption);
  setModal(false);
  setFixedSize(520, 320);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  bar_ = new QProgressBar(this);
  bar_->setObjectName(QStringLiteral("progressBar"));
  bar_->setRange(0, 100);
  bar_->setValue(0);
  bar_->setFixedHeight(18);
  bar_->setTextVisible(false);
  layout->addWidget(bar_);

  memo_ = new QPlainTextEdit(this);
  memo_->setObjectName(QStringLiteral("progressMemo"));
  memo_->setReadOnly(true);
  memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo_->setMaximumBlockCount(kProgressMemoLines);
  layout->addWidget(memo_, 1);

  auto* panel = new QWidget(this);
  panel->setFixedHeight(40);
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(0, 0, 8, 8);
  row->addStretch(1);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), panel);
  cancel_->setObjectName(QStringLiteral("progressCancel"));
  // Buttons in a dialog are auto-default, so without this Enter could trigger Cancel.
  cancel_->setAutoDefault(false);
  row->addWidget(cancel_, 0, Qt::AlignRight | Qt::AlignBottom);
  layout->addWidget(panel);

  connect(cancel_, &QPushButton::clicked, this, &TProgressWindow::cancelClicked);

  // Centred on the screen.
  if (QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen()) {
    const QRect avail = screen->availableGeometry();
    move(avail.center() - QPoint(width() / 2, height() / 2));
  }
}

QStringList TProgressWindow::MemoLines() const {
  QStringList lines;
  // An empty text document still holds one block, so without this check the result would be one
  // blank line.
  if (memo_->document()->isEmpty()) return lines;
  for (QTextBlock b = memo_->document()->begin(); b.isValid(); b = b.next()) lines << b.text();
  return lines;
}

void TProgressWindow::closeEvent(QCloseEvent* e) {
  // Ignoring the event keeps the window open while the conversion winds down; a disabled button
  // means cancel was already requested.
  e->ignore();
  if (cancel_->isEnabled()) emit cancelClicked();
}

// The base reject() is not called because it would hide the dialog.
void TProgressWindow::reject() {
  if (cancel_->isEnabled()) emit cancelClicked();
}

// ---------------------------------------------------------------------------

TProgress::~TProgress() {
  Close();
}

void TProgress::Open(const QString& caption) {
  cancelRequested_ = false;
  // -1 lies below the clamped range, so even a first report of 0 counts as a change and emits
  // percentChanged.
  lastPercent_ = -1;
  lastMessage_.clear();
  pumpClock_.start();
  Close();
  window_ = new TProgressWindow(caption, owner_);
  connect(window_.data(), &TProgressWindow::cancelClicked, this, &TProgress::RequestCancel);
  window_->show();
  emit opened();
  QCoreApplication::processEvents();
}

void TProgress::Report(int percent, const std::string& message) {
  if (window_.isNull()) return;
  // Under one caption the bar never runs backwards: a report below the bar leaves it where it is.
  const int p = std::max(std::clamp(percent, 0, 100), lastPercent_);
  // After 40, a report of 25 gives p = 40 and nothing happens; 140 is clamped to 100.
  if (p != lastPercent_) {
    window_->Bar()->setValue(p);
    lastPercent_ = p;
    emit percentChanged(p);
  }
  if (!message.empty() && message != lastMessage_) {
    QPlainTextEdit* memo = window_->Memo();
    const QString line = QString::fromStdString(message);
    memo->appendPlainText(line);  // the memo drops its first lines beyond 250
    memo->moveCursor(QTextCursor::End);
    memo->ensureCursorVisible();
    lastMessage_ = message;
    emit lineAdded(line);
  }
  if (pumpClock_.elapsed() > kProgressPumpMs) {
    QCoreApplication::processEvents();
    // Restarted after the events ran, so the time they took does not count towards the next
    // interval.
    pumpClock_.restart();
  }
}

void TProgress::Close() {
  if (window_.isNull()) return;
  TProgressWindow* w = window_.data();
  // Cleared before hiding, so IsOpen() is already false for whatever hide() or closed() triggers,
  // and a nested Close() returns at once.
  window_.clear();
  w->hide();
  // Deferred deletion lets Close() run from a handler of the window's own signals.
  w->deleteLater();
  emit closed();
}

void TProgress::RequestCancel() {
  cancelRequested_ = true;
  if (!window_.isNull()) window_->CancelButton()->setEnabled(false);
  QCoreApplication::processEvents();
}

}  // namespace pixmill::ui
