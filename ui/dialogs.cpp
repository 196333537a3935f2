/*
 * Lets the window ask its questions through one replaceable object: CurrentDialogs returns
 * whatever SetDialogs installed, or else a shared QtDialogs that opens the real Qt dialogs.
 * ScriptedDialogs installs itself on construction, records what it is asked and answers from
 * queues. Each kind of question has its own queue, read from the front, so answers must be queued
 * in the order that kind of question will come. An empty queue answers with No or cancel.
 */
#include "ui/dialogs.h"

#include <QFileDialog>
#include <QFontDialog>
#include <QMessageBox>
#include <QRegularExpression>

#include "ui/ansi_export_dialog.h"
#include "ui/xbin_export_dialog.h"

namespace pixmill::ui {

namespace {
// Not owned: an installed object must stay alive until another one, or null, replaces it. Null
// selects the Qt dialogs.
Dialogs* g_current = nullptr;

// Created on first use and kept until the program ends, so references handed out by CurrentDialogs
// stay valid.
QtDialogs& RealDialogs() {
  static QtDialogs real;
  return real;
}
}  // namespace

Dialogs& CurrentDialogs() {
  return g_current != nullptr ? *g_current : RealDialogs();
}

void SetDialogs(Dialogs* d) {
  g_current = d;
}

QString ApplicationCaption() {
  return QStringLiteral("pixmill");
}

// ---------------------------------------------------------------------------
// Real dialogs

QString QtFilterString(const std::vector<FileFilter>& filters) {
  QStringList parts;
  for (const FileFilter& f : filters) {
    QString label = f.Label;
    // Qt takes the patterns from the last parenthesised group of the label; when the
    // label shows none (or shows them with ';'), add a group in Qt's own form.
    const QString qtPatterns = f.Patterns.join(' ');
    // Matches only a group that ends the label, apart from blanks. With the patterns *.ans and
    // *.bin, "Art (*.ans;*.bin)" captures "*.ans;*.bin", which differs from "*.ans *.bin", so the
    // label becomes "Art (*.ans *.bin)". A bare "Art" gets the same group appended, and a label
    // already in that form is kept.
    static const QRegularExpression tailGroup(QStringLiteral("\\(([^()]*)\\)\\s*$"));
    const QRegularExpressionMatch m = tailGroup.match(label);
    if (!m.hasMatch()) {
      label += QStringLiteral(" (") + qtPatterns + QStringLiteral(")");
    } else if (m.captured(1) != qtPatterns) {
      label = label.left(m.capturedStart(0)).trimmed() + QStringLiteral(" (") + qtPatterns + QStringLiteral(")");
    }
    parts << label;
  }
  return parts.join(QStringLiteral(";;"));
}

void QtDialogs::Message(QWidget* parent, MessageKind kind, const QString& caption, const QString& text) {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  switch (kind) {
    case MessageKind::Information:
      icon = QMessageBox::Information;
      break;
    case MessageKind::Warning:
      icon = QMessageBox::Warning;
      break;
    case MessageKind::Error:
      icon = QMessageBox::Critical;
      break;
    case MessageKind::Plain:
      icon = QMessageBox::NoIcon;
      break;
  }
  QMessageBox box(icon, caption.isEmpty() ? ApplicationCaption() : caption, text, QMessageBox::Ok, parent);
  box.exec();
}

bool QtDialogs::Ask(QWidget* parent, const QString& caption, const QString& text) {
  QMessageBox box(QMessageBox::Question, caption.isEmpty() ? ApplicationCaption() : caption, text,
                  QMessageBox::Yes | QMessageBox::No, parent);
  // Pressing Enter at once answers No, and closing the box is not a Yes either, so going ahead
  // takes a deliberate choice.
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

FileDialogResult QtDialogs::AskFile(QWidget* parent, const FileDialogRequest& request) {
  QFileDialog dlg(parent, request.Title);
  const QString filter = QtFilterString(request.Filters);
  // The entries keep the order of request.Filters, which lets SelectedFilter serve as an index in
  // both directions. This holds as long as no label contains ";;" itself.
  const QStringList filterList = filter.split(QStringLiteral(";;"));
  dlg.setNameFilters(filterList);
  // An index outside the list, such as -1, leaves the choice of the first shown filter to Qt.
  if (request.SelectedFilter >= 0 && request.SelectedFilter < filterList.size()) {
    dlg.selectNameFilter(filterList[request.SelectedFilter]);
  }
  if (!request.InitialFolder.isEmpty()) dlg.setDirectory(request.InitialFolder);
  switch (request.Kind) {
    case FileDialogKind::Open:
      dlg.setAcceptMode(QFileDialog::AcceptOpen);
      // MustExist matters for this kind only: OpenMany insists on existing files, and Save accepts
      // a new name.
      dlg.setFileMode(request.MustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
      break;
    case FileDialogKind::OpenMany:
      dlg.setAcceptMode(QFileDialog::AcceptOpen);
      dlg.setFileMode(QFileDialog::ExistingFiles);
      break;
    case FileDialogKind::Save:
      dlg.setAcceptMode(QFileDialog::AcceptSave);
      dlg.setFileMode(QFileDialog::AnyFile);
      if (!request.DefaultSuffix.isEmpty()) dlg.setDefaultSuffix(request.DefaultSuffix);
      break;
  }
  if (!request.InitialName.isEmpty()) dlg.selectFile(request.InitialName);

  FileDialogResult result;
  if (dlg.exec() != QDialog::Accepted) return result;
  result.Files = dlg.selectedFiles();
  // An accepted dialog without a file is reported as cancelled, so callers may rely on at least
  // one entry when Accepted is true.
  result.Accepted = !result.Files.isEmpty();
  // indexOf gives -1 for a filter that is not in the list; the clamp turns that into 0, the first
  // filter.
  result.SelectedFilter = std::max<qsizetype>(0, filterList.indexOf(dlg.selectedNameFilter()));
  return result;
}

bool QtDialogs::ChooseFont(QWidget* parent, QFont& font) {
  bool ok = false;
  const QFont chosen = QFontDialog::getFont(&ok, font, parent);
  // The caller's font is replaced only on OK, so a cancelled dialog leaves it as it was.
  if (ok) font = chosen;
  return ok;
}

bool QtDialogs::EditAnsiExportOptions(QWidget* parent, const std::string& outputPath, const std::string& sourcePath,
                                      TAnsiExportOptions& options) {
  return ExecuteAnsiExportDialog(parent, outputPath, sourcePath, options);
}

bool QtDialogs::EditXbinExportOptions(QWidget* parent, const std::string& /*outputPath*/, TXbinExportOptions& options) {
  return ExecuteXbinExportDialog(parent, options);
}

// ---------------------------------------------------------------------------
// Scripted dialogs (tests)

ScriptedDialogs::ScriptedDialogs() {
  SetDialogs(this);
}

// Uninstalls only itself: if a later object has taken over, that one stays installed. An object
// that was replaced earlier is not brought back; the Qt dialogs are.
ScriptedDialogs::~ScriptedDialogs() {
  if (&CurrentDialogs() == this) SetDialogs(nullptr);
}

void ScriptedDialogs::QueueFiles(const QStringList& files, int selectedFilter) {
  files_.push_back(FileAnswer{true, files, selectedFilter});
}

void ScriptedDialogs::QueueCancel() {
  files_.push_back(FileAnswer{false, {}, -1});
}

void ScriptedDialogs::QueueExportOk(std::function<void(TAnsiExportOptions&)> edit) {
  exports_.push_back(ExportAnswer{true, std::move(edit)});
}

void ScriptedDialogs::QueueExportCancel() {
  exports_.push_back(ExportAnswer{false, {}});
}

void ScriptedDialogs::QueueXbinOk(std::function<void(TXbinExportOptions&)> edit) {
  xbins_.push_back(XbinAnswer{true, std::move(edit)});
}

void ScriptedDialogs::QueueXbinCancel() {
  xbins_.push_back(XbinAnswer{false, {}});
}

int ScriptedDialogs::CountMessages(std::optional<MessageKind> kind) const {
  int n = 0;
  for (const ShownMessage& m : Messages) {
    if (!kind || m.Kind == *kind) ++n;
  }
  return n;
}

void ScriptedDialogs::Message(QWidget*, MessageKind kind, const QString& caption, const QString& text) {
  Messages.push_back(ShownMessage{kind, caption, text});
  // Runs after the message is stored, so a callback that calls CountMessages finds this one
  // already counted.
  if (OnMessage) OnMessage(Messages.back());
}

bool ScriptedDialogs::Ask(QWidget*, const QString&, const QString& text) {
  // Recorded before the queue is looked at, so Questions also lists those answered by the default
  // No.
  Questions << text;
  if (answers_.empty()) return false;
  const bool yes = answers_.front();
  answers_.pop_front();
  return yes;
}

// A queued cancel uses up one answer, while an empty queue cancels without using any. The filter
// starts as the requested one and changes only if the answer names its own: request 1 with answer
// -1 gives 1, with answer 2 gives 2.
FileDialogResult ScriptedDialogs::AskFile(QWidget*, const FileDialogRequest& request) {
  FileRequests.push_back(request);
  FileDialogResult result;
  result.SelectedFilter = request.SelectedFilter;
  if (files_.empty()) return result;
  FileAnswer a = files_.front();
  files_.pop_front();
  if (!a.Accepted) return result;
  result.Accepted = true;
  // Kinds that pick a single file get just the first queued name, even when several were queued.
  result.Files = request.Kind == FileDialogKind::OpenMany ? a.Files : a.Files.mid(0, 1);
  if (a.SelectedFilter >= 0) result.SelectedFilter = a.SelectedFilter;
  return result;
}

bool ScriptedDialogs::ChooseFont(QWidget*, QFont& font) {
  ++FontRequests;
  if (fonts_.empty()) return false;
  std::optional<QFont> f = fonts_.front();
  fonts_.pop_front();
  // A queued empty optional stands for a cancelled font dialog and still takes its place in the
  // queue.
  if (!f) return false;
  font = *f;
  return true;
}

bool ScriptedDialogs::EditAnsiExportOptions(QWidget*, const std::string& outputPath, const std::string& sourcePath,
                                            TAnsiExportOptions& options) {
  ExportCalls.push_back(ExportCall{outputPath, sourcePath});
  if (exports_.empty()) return false;
  ExportAnswer a = exports_.front();
  exports_.pop_front();
  // The edit works directly on the caller's options, so it can inspect the values the dialog was
  // opened with before changing them. OK without an edit accepts them unchanged; calling an empty
  // std::function would throw.
  if (a.Ok && a.Edit) a.Edit(options);
  return a.Ok;
}

// Follows the same steps as the ANSI version with a queue of its own, so the two kinds of answers
// can be queued independently.
bool ScriptedDialogs::EditXbinExportOptions(QWidget*, const std::string& outputPath, TXbinExportOptions& options) {
  XbinCalls.push_back(outputPath);
  if (xbins_.empty()) return false;
  XbinAnswer a = xbins_.front();
  xbins_.pop_front();
  if (a.Ok && a.Edit) a.Edit(options);
  return a.Ok;
}

}  // namespace pixmill::ui
