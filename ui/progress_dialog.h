// The modeless progress window of a conversion: a bar, a log of the conversion's
// messages (the last 250 lines) and a Cancel button.
//
// TProgress is the session object the main window keeps: Open() shows a new window,
// Report() is the conversion's progress callback, Close() frees the window. While a
// conversion runs, Report() lets the GUI process pending events at most every 32 ms, so
// the main window stays responsive and Cancel can be clicked; the running conversion
// sees the click only through the cancel flag.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <string>

class QProgressBar;
class QPlainTextEdit;
class QPushButton;

namespace pixmill::ui {

// Lines kept in the log; older lines are dropped from the top.
inline constexpr int kProgressMemoLines = 250;
// Pending GUI events are processed when more than this many milliseconds have passed.
inline constexpr qint64 kProgressPumpMs = 32;

class TProgressWindow : public QDialog {
  Q_OBJECT
 public:
  TProgressWindow(const QString& caption, QWidget* parent);

  QProgressBar* Bar() const { return bar_; }
  QPlainTextEdit* Memo() const { return memo_; }
  QPushButton* CancelButton() const { return cancel_; }
  QStringList MemoLines() const;

 signals:
  void cancelClicked();

 protected:
  void closeEvent(QCloseEvent* e) override;  // no close button: closing means Cancel
  void reject() override;                    // Escape means Cancel

 private:
  QProgressBar* bar_ = nullptr;
  QPlainTextEdit* memo_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

class TProgress : public QObject {
  Q_OBJECT
 public:
  explicit TProgress(QWidget* owner) : owner_(owner) {}
  ~TProgress() override;

  // Clears the cancel flag and the remembered percent/message, replaces any open window
  // by a new one with this caption, shows it (not modal) and processes pending events.
  void Open(const QString& caption);
  // Only while a window is open: bar to percent (clamped 0-100) when it is further than the bar
  // (under one caption the bar never runs backwards); a
  // non-empty message different from the last one becomes a new memo line; pending
  // events are processed when more than 32 ms passed since the last time.
  void Report(int percent, const std::string& message);
  // Frees the window.
  void Close();
  // What the Cancel button does: sets the flag, disables the button, processes events.
  void RequestCancel();

  bool IsOpen() const { return !window_.isNull(); }
  TProgressWindow* Window() const { return window_.data(); }
  // The flag handed to the conversion as TConvertOptions::Cancel.
  const volatile bool* CancelFlag() const { return &cancelRequested_; }
  bool CancelRequested() const { return cancelRequested_; }
  int LastPercent() const { return lastPercent_; }

 signals:
  // Emitted after the bar moved / a line was added (tests and observers).
  void percentChanged(int percent);
  void lineAdded(const QString& line);
  void opened();
  void closed();

 private:
  QWidget* owner_;
  QPointer<TProgressWindow> window_;
  volatile bool cancelRequested_ = false;
  int lastPercent_ = -1;
  std::string lastMessage_;
  QElapsedTimer pumpClock_;
};

}  // namespace pixmill::ui
