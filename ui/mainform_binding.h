// Binds the setting controls of the main window to the Settings record through the settings
// descriptor table: every control takes its range, list items and default from its descriptor,
// and the whole set of controls is read into / written from a Settings value in one place.
#pragma once

#include <QButtonGroup>
#include <QGroupBox>
#include <QStringList>
#include <string_view>
#include <vector>

#include "app/settings.h"

class QSpinBox;
class QWidget;

namespace pixmill::ui {

// The value of an integer spin edit as the user sees it: the edit's text, trimmed, parsed as a
// decimal integer, clamped to the spin edit's range and written back into it; when the text
// is not a number, the spin edit's current value.
int32_t ReadSpinValue(QSpinBox* spin);

// A radio group whose selected item is an index, like a list combo box (-1: none).
class TRadioGroup : public QGroupBox {
  Q_OBJECT
 public:
  TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent);
  int currentIndex() const;
  void setCurrentIndex(int index);
  int count() const { return static_cast<int>(group_->buttons().size()); }

 signals:
  void currentIndexChanged(int index);

 private:
  QButtonGroup* group_;
};

class TSettingsBinding {
 public:
  struct Entry {
    const TSettingDesc* Desc;
    QWidget* Control;
  };

  // Binds `control` to the setting `name` (a field name of Settings) and prepares it: range,
  // items of an empty list box, and the default of Settings{}. Supported controls: QSpinBox,
  // QSlider (Int); QDoubleSpinBox (Float, two decimals); QCheckBox (Bool); QComboBox,
  // TRadioGroup (Choice); QLineEdit, editable QComboBox (String).
  void Bind(std::string_view name, QWidget* control);

  QWidget* Control(std::string_view name) const;
  const std::vector<Entry>& Entries() const { return entries_; }

  // Controls -> settings (only bound fields are touched). Integer spin edits are read with
  // ReadSpinValue, so a typed but unconfirmed value counts.
  void Store(Settings& s) const;
  // Settings -> controls, without running any control's change handlers.
  void Load(const Settings& s) const;

 private:
  std::vector<Entry> entries_;
};

}  // namespace pixmill::ui
