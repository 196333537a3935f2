// Settings presets: "Load Preset...", "Save Preset..." and the defaults reset (Alt+R), all
// through the settings model (the controls are read into a Settings value, the INI code reads
// and writes it, and the value is put back into the controls).
#include <QComboBox>
#include <QFileInfo>

#include "app/folders.h"
#include "app/settings_ini.h"
#include "ui/dialogs.h"
#include "ui/mainform.h"

namespace pixmill::ui {

namespace {

std::vector<FileFilter> PresetFilters() {
  return {{QStringLiteral("Preset (*.ini)"), {QStringLiteral("*.ini")}},
          {QStringLiteral("All files"), {QStringLiteral("*")}}};
}

}  // namespace

// The window's side of reading a preset: the shader style must be one of the listed
// profiles, and selecting it runs ShaderStyleChange; a Korvelshade style file that exists is
// loaded into the library.
TSettingsReadHooks TMainForm::WindowReadHooks() {
  TSettingsReadHooks hooks;
  hooks.FindShaderProfile = [this](const std::string& name) -> std::optional<std::string> {
    FillShaderList(QString::fromStdString(engine_->Shader.CurrentShaderProfileName()));
    QComboBox* box = ShaderStyleBox();
    const int i = box != nullptr ? box->findText(QString::fromStdString(name), Qt::MatchFixedString) : -1;
    if (i < 0) return std::nullopt;
    return box->itemText(i).toStdString();
  };
  hooks.ShaderProfileSelected = [this](Settings& s) {
    if (!SelectShaderProfileChecked(QString::fromStdString(s.ShaderProfile))) return;
    SelectShaderStyleName(s, s.ShaderProfile);
    FillShaderList(QString::fromStdString(s.ShaderProfile));
    UpdateShaderStatus();
  };
  hooks.KorvelStyleFileRead = [this](Settings& s) {
    korvelStyleFile_ = s.KorvelStyleFile;
    if (!s.KorvelStyleFile.empty() && QFileInfo::exists(QString::fromStdString(s.KorvelStyleFile))) {
      try {
        LoadKorvelStyle(engine_->Korvel, s.KorvelStyleFile);
      } catch (const std::exception&) {
        // An unreadable style file loads nothing; the window still names it.
      }
    }
    UpdateLibraryLabels();
  };
  return hooks;
}

void TMainForm::CaptureDefaults() {
  defaultSettings_ = WriteSettingsText(CurrentSettings());
}

void TMainForm::ResetDefaults() {
  if (Converting()) return;
  if (defaultSettings_.empty()) CaptureDefaults();
  if (defaultSettings_.empty()) return;
  Settings s = CurrentSettings();
  ReadSettingsText(defaultSettings_, s, WindowReadHooks());
  ApplySettings(s);
}

void TMainForm::SavePresetClick() {
  if (Converting()) return;
  FileDialogRequest req;
  req.Kind = FileDialogKind::Save;
  req.Filters = PresetFilters();
  req.InitialFolder = QString::fromStdString(PresetsFolder());
  req.DefaultSuffix = QStringLiteral("ini");
  const FileDialogResult r = CurrentDialogs().AskFile(this, req);
  if (!r.Accepted || r.File().isEmpty()) return;
  WritePresetFile(r.File());
}

void TMainForm::LoadPresetClick() {
  if (Converting()) return;
  FileDialogRequest req;
  req.Kind = FileDialogKind::Open;
  req.Filters = PresetFilters();
  req.InitialFolder = QString::fromStdString(PresetsFolder());
  const FileDialogResult r = CurrentDialogs().AskFile(this, req);
  if (!r.Accepted || r.File().isEmpty()) return;
  ReadPresetFile(r.File());
}

bool TMainForm::WritePresetFile(const QString& path) {
  try {
    SaveSettingsFile(path.toStdString(), CurrentSettings());
    return true;
  } catch (const std::exception& e) {
    CurrentDialogs().Error(this, QStringLiteral("Save Preset failed"), QString::fromStdString(e.what()));
    return false;
  }
}

bool TMainForm::ReadPresetFile(const QString& path) {
  if (Converting()) return false;
  Settings s = CurrentSettings();
  try {
    LoadSettingsFile(path.toStdString(), s, WindowReadHooks());
  } catch (const std::exception& e) {
    CurrentDialogs().Error(this, QStringLiteral("Load Preset failed"), QString::fromStdString(e.what()));
    return false;
  }
  ApplySettings(s);
  return true;
}

}  // namespace pixmill::ui
