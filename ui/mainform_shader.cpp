// The shader style row of "ANSI Art" ("Shader style", "Load", "Save", "New"), the shader import
// and the shader status line. The profiles live in the shader library's own folder; the
// window only names them.
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QSignalBlocker>
#include <algorithm>

#include "app/folders.h"
#include "app/lab_build.h"
#include "app/settings_ini.h"
#include "fileio/atomic_file.h"
#include "ui/dialogs.h"
#include "ui/mainform.h"

namespace pixmill::ui {

namespace {

constexpr int kMaxShaderImportFiles = 4;

QString ShaderNameFromBox(const QComboBox* box) {
  const QString name = box != nullptr ? box->currentText().trimmed().toLower() : QString();
  return name.isEmpty() ? QStringLiteral("default") : name;
}

}  // namespace

void TMainForm::InitShaderLibrary() {
  engine_->Shader.SetFolder(ShaderProfilesFolder());
  QString current;
  try {
    engine_->Shader.EnsureShaderLibrary();
    current = QString::fromStdString(engine_->Shader.CurrentShaderProfileName());
  } catch (const std::exception&) {
    // A malformed profile file stays empty; the list shows it all the same.
  }
  FillShaderList(current);
  QComboBox* box = ShaderStyleBox();
  if (box != nullptr && box->currentIndex() < 0 && box->count() > 0) box->setCurrentIndex(0);
  UpdateShaderStatus();
}

QComboBox* TMainForm::ShaderStyleBox() const {
  return qobject_cast<QComboBox*>(binding_.Control("ShaderProfile"));
}

void TMainForm::FillShaderList(const QString& name) {
  QComboBox* box = ShaderStyleBox();
  if (box == nullptr) return;
  std::vector<std::string> names;
  try {
    names = engine_->Shader.ProfileNames();
  } catch (const std::exception&) {
    for (const TShaderProfile& p : engine_->Shader.ShaderProfiles) names.push_back(p.Name);
  }
  const QSignalBlocker block(box);
  box->clear();
  for (const std::string& n : names) box->addItem(QString::fromStdString(n));
  // Profile names are stored lower-cased and trimmed.
  const QString wanted = name.trimmed().toLower();
  const int i = box->findText(wanted, Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (i >= 0) {
    box->setCurrentIndex(i);
  } else {
    box->setEditText(wanted);
  }
}

void TMainForm::UpdateShaderStatus() {
  try {
    shaderStatusLabel_->setText(QString::fromStdString(engine_->Shader.ShaderReportLine()));
  } catch (const std::exception& e) {
    shaderStatusLabel_->setText(QString::fromStdString(e.what()));
  }
}

bool TMainForm::SelectShaderProfileChecked(const QString& name) {
  try {
    engine_->Shader.SelectShaderProfile(name.toStdString());
    return true;
  } catch (const std::exception& e) {
    CurrentDialogs().Error(this, ApplicationCaption(), QString::fromStdString(e.what()));
    return false;
  }
}

void TMainForm::ShaderStyleChange() {
  QComboBox* box = ShaderStyleBox();
  if (box == nullptr || box->currentText().isEmpty()) return;
  const QString current = QString::fromStdString(engine_->Shader.CurrentShaderProfileName());
  // The conversion reads the current profile: it does not change under a running one.
  if (Converting() || !SelectShaderProfileChecked(box->currentText())) {
    FillShaderList(current);
    return;
  }
  Settings s = CurrentSettings();
  SelectShaderStyleName(s, box->currentText().toStdString());
  FillShaderList(QString::fromStdString(s.ShaderProfile));
  UpdateShaderStatus();
  ApplySettings(s);
}

void TMainForm::ShaderLoadClick() {
  if (Converting()) return;
  FileDialogRequest req;
  req.Kind = FileDialogKind::Open;
  req.Filters = {{QStringLiteral("Shader profiles (*.json)"), {QStringLiteral("*.json")}},
                 {QStringLiteral("All files"), {QStringLiteral("*")}}};
  req.InitialFolder = QString::fromStdString(engine_->Shader.Folder());
  const FileDialogResult r = CurrentDialogs().AskFile(this, req);
  if (!r.Accepted || r.File().isEmpty()) return;
  // Only the name counts: the profile's data come from the library's own folder, so the name must be one of
  // its profiles (an AnsiLab preset or any other JSON file would otherwise become an empty profile).
  const QString name = QFileInfo(r.File()).completeBaseName().trimmed().toLower();
  std::vector<std::string> names;
  try {
    names = engine_->Shader.ProfileNames();
  } catch (const std::exception&) {
    for (const TShaderProfile& p : engine_->Shader.ShaderProfiles) names.push_back(p.Name);
  }
  if (std::find(names.begin(), names.end(), name.toStdString()) == names.end()) {
    CurrentDialogs().Error(this, ApplicationCaption(),
                           QStringLiteral("\"%1\" is not a shader profile. Shader profiles are the .json files in %2")
                               .arg(QFileInfo(r.File()).fileName(), QString::fromStdString(engine_->Shader.Folder())));
    return;
  }
  if (!SelectShaderProfileChecked(name)) return;
  try {
    engine_->Shader.ReloadCurrentShaderProfile();
  } catch (const std::exception& e) {
    ReportUnhandled(e);
  }
  FillShaderList(name);
  UpdateShaderStatus();
  SettingsChanged();
}

void TMainForm::ShaderSaveClick() {
  if (Converting()) return;
  const QString name = ShaderNameFromBox(ShaderStyleBox());
  if (!SelectShaderProfileChecked(name)) return;
  try {
    engine_->Shader.SaveCurrentShaderProfile();
  } catch (const std::exception& e) {
    ReportUnhandled(e);
  }
  FillShaderList(name);
  UpdateShaderStatus();
}

void TMainForm::ShaderNewClick() {
  if (Converting()) return;
  const QString name = ShaderNameFromBox(ShaderStyleBox());
  if (!SelectShaderProfileChecked(name)) return;
  // The library reloads a profile without data from its file at its next use, which would
  // bring the old swatches back: a profile that has a file is stored empty first.
  const std::string profile = NormalizeShaderProfileName(name.toStdString());
  const std::string file = engine_->Shader.ProfileFile(profile);
  const bool saved = !file.empty() && QFileInfo::exists(QString::fromStdString(file));
  if (saved && engine_->Shader.HasShaderData() &&
      !CurrentDialogs().Ask(this, ApplicationCaption(),
                            QStringLiteral("Start the shader profile \"%1\" afresh?\n\nThe swatches it has learnt are "
                                           "erased from %2.")
                                .arg(QString::fromStdString(profile), QString::fromStdString(file)))) {
    return;
  }
  if (saved) {
    TShaderProfile fresh;
    fresh.Name = profile;
    fresh.Params = engine_->Shader.CurrentShaderParams();
    try {
      WriteFileAtomic(file, ShaderProfileJson(fresh));
    } catch (const std::exception& e) {
      ReportUnhandled(e);
    }
  }
  ResetCurrentShaderProfile(*engine_);  // also empties the Korvelshade library
  FillShaderList(name);
  UpdateShaderStatus();
  UpdateLibraryLabels();
  SettingsChanged();
}

void TMainForm::ImportShaderClick() {
  if (Converting()) return;
  FileDialogRequest req;
  req.Kind = FileDialogKind::OpenMany;
  req.Filters = {{QStringLiteral("Shader files (*.bin;*.ans;*.ansi)"),
                  {QStringLiteral("*.bin"), QStringLiteral("*.ans"), QStringLiteral("*.ansi")}},
                 {QStringLiteral("TheDraw BIN (*.bin)"), {QStringLiteral("*.bin")}},
                 {QStringLiteral("ANSI (*.ans;*.ansi)"), {QStringLiteral("*.ans"), QStringLiteral("*.ansi")}},
                 {QStringLiteral("All files"), {QStringLiteral("*")}}};
  req.InitialFolder = QString::fromStdString(OutputFolder());
  const FileDialogResult r = CurrentDialogs().AskFile(this, req);
  if (!r.Accepted || r.Files.isEmpty()) return;

  const Settings s = CurrentSettings();
  int succeeded = 0;
  for (int i = 0; i < r.Files.size() && i < kMaxShaderImportFiles; ++i) {
    const std::string file = r.Files[i].toStdString();
    const QString ext = QFileInfo(r.Files[i]).suffix().toLower();
    const bool append = i > 0;
    bool ok = false;
    try {
      if (ext == QStringLiteral("bin")) {
        ok = ImportShaderBin(*engine_, file, s.ShaderRows, append, s.LearnShadeOnly);
      } else if (ext == QStringLiteral("ans") || ext == QStringLiteral("ansi")) {
        ok = ImportShaderAnsi(*engine_, file, s.ShaderRows, append, true, s.LearnShadeOnly);
      }
    } catch (const std::exception&) {
      ok = false;  // counted like any other file that could not be imported
    }
    if (ok) ++succeeded;
  }
  UpdateLibraryLabels();  // an ANSI import also feeds the Korvelshade library
  if (succeeded == 0) {
    CurrentDialogs().Error(this, ApplicationCaption(),
                           QStringLiteral("Could not import shader file(s). Please choose .BIN or .ANS/.ANSI."));
    return;
  }
  UpdateShaderStatus();
  if (auto* useBin = qobject_cast<QCheckBox*>(binding_.Control("UseShaderBin"))) useBin->setChecked(true);
  patchbookLabel_->setText(engine_->PatchbookHasAny() ? QStringLiteral("Patchbook: learned from import")
                                                      : QStringLiteral("Patchbook: (empty)"));
  SettingsChanged();
}

}  // namespace pixmill::ui
