// Message boxes and file/font dialogs of the GUI, behind one small interface.
//
// Every window of the program shows its boxes and asks for file names through
// CurrentDialogs(). The program installs QtDialogs (real modal dialogs); tests install
// a ScriptedDialogs, which records what would have been shown and answers file and
// font dialogs from a queue, so no test ever blocks on a modal window.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace pixmill {
struct TAnsiExportOptions;  // fileio/art/ansi_export_opts.h
struct TXbinExportOptions;  // fileio/art/xbin_writer.h
}  // namespace pixmill

namespace pixmill::ui {

enum class MessageKind {
  Information,  // information box with an OK button
  Warning,      // warning box with an OK button
  Error,        // error box with an OK button
  Plain,        // plain message box (no icon) with an OK button
};

// One entry of a file dialog's filter list: a label and its patterns, e.g.
// {"Images (*.png;*.jpg)", {"*.png", "*.jpg"}}. The label is shown as it stands.
struct FileFilter {
  QString Label;
  QStringList Patterns;
};

enum class FileDialogKind { Open, OpenMany, Save };

struct FileDialogRequest {
  FileDialogKind Kind = FileDialogKind::Open;
  QString Title;                    // empty: the toolkit's default title
  std::vector<FileFilter> Filters;  // in order; at least one
  int SelectedFilter = 0;           // index into Filters shown first
  QString InitialFolder;            // empty: the toolkit's choice
  QString InitialName;              // file name preset in the dialog (save dialogs)
  QString DefaultSuffix;            // appended by save dialogs when the name has none ("" = never)
  bool MustExist = true;            // open dialogs: every chosen file must exist
};

struct FileDialogResult {
  bool Accepted = false;
  QStringList Files;       // one file unless Kind == OpenMany
  int SelectedFilter = 0;  // index into the request's Filters the user had selected
  QString File() const { return Files.isEmpty() ? QString() : Files.front(); }
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // Shows a message box with an OK button and returns when it was dismissed.
  virtual void Message(QWidget* parent, MessageKind kind, const QString& caption, const QString& text) = 0;
  // Asks a yes/no question; true only when the user answered Yes (No is the default button).
  virtual bool Ask(QWidget* parent, const QString& caption, const QString& text) = 0;
  // Shows a file open or save dialog.
  virtual FileDialogResult AskFile(QWidget* parent, const FileDialogRequest& request) = 0;
  // Font dialog starting at `font`; true (and `font` replaced) when the user confirmed.
  virtual bool ChooseFont(QWidget* parent, QFont& font) = 0;
  // ANSI export options dialog for `outputPath` and the picture `sourcePath`; true (and
  // `options` replaced by the user's choices) on OK, false (options untouched) on Cancel.
  virtual bool EditAnsiExportOptions(QWidget* parent, const std::string& outputPath, const std::string& sourcePath,
                                     TAnsiExportOptions& options) = 0;
  // XBIN export options dialog for `outputPath`; true (and `options` replaced) on OK, false
  // (options untouched) on Cancel.
  virtual bool EditXbinExportOptions(QWidget* parent, const std::string& outputPath, TXbinExportOptions& options) = 0;

  // Convenience wrappers.
  void Info(QWidget* parent, const QString& caption, const QString& text) {
    Message(parent, MessageKind::Information, caption, text);
  }
  void Error(QWidget* parent, const QString& caption, const QString& text) {
    Message(parent, MessageKind::Error, caption, text);
  }
};

// The dialogs every window uses. Never null: QtDialogs unless replaced.
Dialogs& CurrentDialogs();
// Installs `d` (not owned) as the current dialogs; nullptr restores the real ones.
void SetDialogs(Dialogs* d);

// Caption of plain message boxes and of errors a command did not word itself.
QString ApplicationCaption();

// Real modal dialogs (QMessageBox, QFileDialog, QFontDialog, the export options dialog).
class QtDialogs : public Dialogs {
 public:
  void Message(QWidget* parent, MessageKind kind, const QString& caption, const QString& text) override;
  bool Ask(QWidget* parent, const QString& caption, const QString& text) override;
  FileDialogResult AskFile(QWidget* parent, const FileDialogRequest& request) override;
  bool ChooseFont(QWidget* parent, QFont& font) override;
  bool EditAnsiExportOptions(QWidget* parent, const std::string& outputPath, const std::string& sourcePath,
                             TAnsiExportOptions& options) override;
  bool EditXbinExportOptions(QWidget* parent, const std::string& outputPath, TXbinExportOptions& options) override;
};

// Qt filter string ("Label (*.a *.b);;...") of a filter list. The label keeps its text;
// the patterns are appended in Qt's form when the label does not already show them.
QString QtFilterString(const std::vector<FileFilter>& filters);

// Test double: records every message and request, answers from queues. An empty queue
// answers "cancelled". Installs itself on construction and restores the real dialogs
// when destroyed.
class ScriptedDialogs : public Dialogs {
 public:
  struct ShownMessage {
    MessageKind Kind;
    QString Caption;
    QString Text;
  };
  struct ExportCall {
    std::string OutputPath;
    std::string SourcePath;
  };

  ScriptedDialogs();
  ~ScriptedDialogs() override;
  ScriptedDialogs(const ScriptedDialogs&) = delete;
  ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

  // --- answers --------------------------------------------------------------
  // Next file dialog returns these files (accepted) with the given filter index
  // (-1: the request's own SelectedFilter).
  void QueueFile(const QString& file, int selectedFilter = -1) { QueueFiles({file}, selectedFilter); }
  void QueueFiles(const QStringList& files, int selectedFilter = -1);
  // Next file dialog is cancelled.
  void QueueCancel();
  // Answer of the next yes/no question (an empty queue answers No).
  void QueueAnswer(bool yes) { answers_.push_back(yes); }
  // Next font dialog returns this font (or is cancelled with std::nullopt).
  void QueueFont(std::optional<QFont> font) { fonts_.push_back(std::move(font)); }
  // Next export options dialog: OK after `edit` changed the options (may be empty), or Cancel.
  void QueueExportOk(std::function<void(TAnsiExportOptions&)> edit = {});
  void QueueExportCancel();
  // Next XBIN export options dialog: OK after `edit` changed the options (may be empty), or Cancel.
  void QueueXbinOk(std::function<void(TXbinExportOptions&)> edit = {});
  void QueueXbinCancel();
  // Called whenever a message box would be shown (after it was recorded), e.g. to
  // exercise what the user could do while it is open.
  std::function<void(const ShownMessage&)> OnMessage;

  // --- what was shown ---------------------------------------------------------
  std::vector<ShownMessage> Messages;
  std::vector<FileDialogRequest> FileRequests;
  QStringList Questions;  // texts of the yes/no questions asked
  std::vector<ExportCall> ExportCalls;
  std::vector<std::string> XbinCalls;  // output paths
  int FontRequests = 0;

  // Number of messages of `kind` (any kind when nullopt).
  int CountMessages(std::optional<MessageKind> kind = std::nullopt) const;

  void Message(QWidget* parent, MessageKind kind, const QString& caption, const QString& text) override;
  bool Ask(QWidget* parent, const QString& caption, const QString& text) override;
  FileDialogResult AskFile(QWidget* parent, const FileDialogRequest& request) override;
  bool ChooseFont(QWidget* parent, QFont& font) override;
  bool EditAnsiExportOptions(QWidget* parent, const std::string& outputPath, const std::string& sourcePath,
                             TAnsiExportOptions& options) override;
  bool EditXbinExportOptions(QWidget* parent, const std::string& outputPath, TXbinExportOptions& options) override;

 private:
  std::deque<bool> answers_;
  struct FileAnswer {
    bool Accepted;
    QStringList Files;
    int SelectedFilter;
  };
  struct ExportAnswer {
    bool Ok;
    std::function<void(TAnsiExportOptions&)> Edit;
  };
  std::deque<FileAnswer> files_;
  std::deque<std::optional<QFont>> fonts_;
  std::deque<ExportAnswer> exports_;
  struct XbinAnswer {
    bool Ok;
    std::function<void(TXbinExportOptions&)> Edit;
  };
  std::deque<XbinAnswer> xbins_;
};

}  // namespace pixmill::ui
