// The "AnsiLab" tab: build a style preset from ANSI files, load one, apply it, and the log.
// The building and applying themselves are the application model's (app/lab_build.h), shared
// with the command line.
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

#include "app/folders.h"
#include "app/lab_build.h"
#include "ui/dialogs.h"
#include "ui/mainform.h"
#include "ui/progress_dialog.h"

namespace pixmill::ui {

namespace {

bool IsCanceledError(const std::exception& e) {
  return QString::fromUtf8(e.what()).compare(QString::fromUtf8(kCanceledMessage), Qt::CaseInsensitive) == 0;
}

}  // namespace

void TMainForm::LogAnsiLab(const QString& message) {
  ansiLabLog_->appendPlainText(QString::fromStdString(LabLogLine(message.toStdString())));
  ansiLabLog_->verticalScrollBar()->setValue(ansiLabLog_->verticalScrollBar()->maximum());
}

void TMainForm::UpdateLabButtons() {
  // "Apply loaded preset" is enabled once a preset was loaded or built, and never while a
  // conversion or a build runs.
  if (QPushButton* apply = Button(QStringLiteral("btnApplyLabPreset"))) {
    apply->setEnabled(!labPresetPath_.empty() && !Converting());
  }
}

void TMainForm::BuildPresetClick() {
  if (Converting()) return;
  FileDialogRequest req;
  req.Kind = FileDialogKind::OpenMany;
  req.Title = QStringLiteral("Select ANSI file(s) to learn a style preset");
  req.Filters = {{QStringLiteral("ANSI (*.ans;*.ansi)"), {QStringLiteral("*.ans"), QStringLiteral("*.ansi")}},
                 {QStringLiteral("All files (*.*)"), {QStringLiteral("*")}}};
  req.InitialFolder = QString::fromStdString(OutputFolder());
  const FileDialogResult r = CurrentDialogs().AskFile(this, req);
  if (!r.Accepted || r.Files.isEmpty()) return;
  RunLabBuild(r.Files);
}

// The build with a progress window that can cancel it between files. True when the four
// files were written.
bool TMainForm::RunLabBuild(const QStringList& files) {
  std::vector<std::string> paths;
  for (const QString& f : files) paths.push_back(f.toStdString());
  Settings s = CurrentSettings();
  TLabBuildParams params = LabBuildParamsFrom(s, paths);
  params.Name = LabPresetName(s.LabPresetName, paths);
  if (auto* name = qobject_cast<QLineEdit*>(binding_.Control("LabPresetName"))) {
    name->setText(QString::fromStdString(params.Name));
  }
  s.LabPresetName = params.Name;

  TLabBuildHooks hooks;
  hooks.Log = [this](const std::string& m) { LogAnsiLab(QString::fromStdString(m)); };
  hooks.Warn = hooks.Log;  // why a file is skipped, before its "import FAILED" line
  hooks.Progress = [this](int32_t done, int32_t total, const std::string& file) {
    const int percent = total > 0 ? done * 100 / total : 100;
    progress_->Report(percent, done < total
                                   ? "Learning " + QFileInfo(QString::fromStdString(file)).fileName().toStdString()
                                   : std::string("Saving preset..."));
  };
  hooks.Cancel = progress_->CancelFlag();

  TLabBuildResult result;
  QString failure;
  bool canceled = false;
  ++renderDepth_;
  SetBusy(true);
  progress_->Open(QStringLiteral("Building AnsiLab preset..."));
  try {
    result = BuildLabPreset(*engine_, s, params, DefaultLabFolders(), hooks);
  } catch (const std::exception& e) {
    canceled = IsCanceledError(e);
    failure = QString::fromStdString(e.what());
  }
  progress_->Close();
  --renderDepth_;
  SetBusy(false);

  // The libraries hold what was learnt, whether or not the files were written.
  UpdateShaderStatus();
  UpdateLibraryLabels();
  if (canceled) {
    LogAnsiLab(QStringLiteral("Canceled."));
    return false;
  }
  if (!failure.isEmpty()) {
    CurrentDialogs().Error(this, ApplicationCaption(), failure);
    return false;
  }
  korvelStyleFile_ = result.KorvelPath;
  labPresetPath_ = result.JsonPath;
  UpdateLibraryLabels();
  FillShaderList(QString::fromStdString(result.Name));
  UpdateShaderStatus();
  UpdateLabButtons();
  CurrentDialogs().Info(this, ApplicationCaption(),
                        QStringLiteral("Preset saved to: ") + QString::fromStdString(result.JsonPath));
  return true;
}

void TMainForm::LoadLabPresetClick() {
  if (Converting()) return;
  FileDialogRequest req;
  req.Kind = FileDialogKind::Open;
  req.Title = QStringLiteral("Load AnsiLab preset");
  req.Filters = {{QStringLiteral("AnsiLab preset (*.ansilab.json)"), {QStringLiteral("*.ansilab.json")}},
                 {QStringLiteral("JSON (*.json)"), {QStringLiteral("*.json")}},
                 {QStringLiteral("All files (*.*)"), {QStringLiteral("*")}}};
  req.InitialFolder = QString::fromStdString(StylesFolder());
  const FileDialogResult r = CurrentDialogs().AskFile(this, req);
  if (!r.Accepted || r.File().isEmpty()) return;
  labPresetPath_ = r.File().toStdString();
  LogAnsiLab(QStringLiteral("Loaded preset file: ") + QFileInfo(r.File()).fileName());
  UpdateLabButtons();
}

void TMainForm::ApplyLabPresetClick() {
  if (Converting()) return;
  const QString path = QString::fromStdString(labPresetPath_).trimmed();
  if (path.isEmpty()) return;
  Settings s = CurrentSettings();
  TLabApplyResult result;
  try {
    result = ApplyLabPreset(*engine_, path.toStdString(), s, DefaultLabFolders(), WindowReadHooks());
  } catch (const std::exception& e) {
    CurrentDialogs().Error(this, ApplicationCaption(), QString::fromStdString(e.what()));
    return;
  }
  if (!result.Applied) return;
  ApplySettings(s);  // the controls, KorvelStyleFile with the labels, SettingsChanged
  if (!result.ShaderProfile.empty()) FillShaderList(QString::fromStdString(result.ShaderProfile));
  UpdateShaderStatus();
  UpdateLibraryLabels();
  for (const std::string& w : result.Warnings) LogAnsiLab(QStringLiteral("Not used: ") + QString::fromStdString(w));
  LogAnsiLab(QString::fromStdString(result.LogLine));
}

}  // namespace pixmill::ui
