/*
 * Moves values between Qt controls and a Settings value, with the descriptor's Kind deciding how a
 * control is read or written. Bind looks up the descriptor, prepares the control, records the pair
 * and loads the default; Load and Store later walk the recorded pairs in binding order. Loading
 * blocks the control's signals, while storing may correct a spin edit and so can emit them. A
 * control whose class does not fit the Kind is passed over without an error.
 */
#include "ui/mainform_binding.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QLocale>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <stdexcept>

namespace pixmill::ui {

// Parsing as 64 bits lets numbers beyond int still be clamped: with a maximum of 100, the text
// 5000000000 gives 100. Empty text or text too long for 64 bits falls back to value().
int32_t ReadSpinValue(QSpinBox* spin) {
  bool ok = false;
  const qlonglong typed = spin->cleanText().trimmed().toLongLong(&ok, 10);
  if (!ok) return spin->value();
  const int v = static_cast<int>(std::clamp<qlonglong>(typed, spin->minimum(), spin->maximum()));
  // Emits valueChanged when the number differs, so reading a spin edit can run its connected
  // handlers.
  spin->setValue(v);
  // setValue leaves the text alone when the value did not change; show the clamped number.
  QLocale locale = spin->locale();
  // toLongLong rejects group separators, so the text written back must not contain them or the
  // next read would fail.
  locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
  const QString shown = locale.toString(v);
  if (auto* edit = spin->findChild<QLineEdit*>(); edit != nullptr && spin->cleanText() != shown) {
    edit->setText(spin->prefix() + shown + spin->suffix());
  }
  return v;
}

// ---------------------------------------------------------------------------

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent), group_(new QButtonGroup(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 4, 8, 4);
  layout->setSpacing(2);
  for (int i = 0; i < items.size(); ++i) {
    auto* b = new QRadioButton(items[i], this);
    group_->addButton(b, i);
    layout->addWidget(b);
  }
  // Switching buttons toggles the old one off and the new one on; forwarding just the "on" gives a
  // single currentIndexChanged per switch, and none when the selection is cleared.
  connect(group_, &QButtonGroup::idToggled, this, [this](int id, bool on) {
    if (on) emit currentIndexChanged(id);
  });
}

int TRadioGroup::currentIndex() const {
  return group_->checkedId();
}

void TRadioGroup::setCurrentIndex(int index) {
  if (QAbstractButton* b = group_->button(index)) {
    b->setChecked(true);
  } else if (QAbstractButton* checked = group_->checkedButton()) {
    // An exclusive group refuses to uncheck its checked button, so exclusivity is lifted for this
    // step. An index without a button, such as -1 or 5 among three items, ends here.
    group_->setExclusive(false);
    checked->setChecked(false);
    group_->setExclusive(true);
  }
}

// ---------------------------------------------------------------------------

namespace {

QStringList ToStringList(const std::vector<std::string>& items) {
  QStringList out;
  for (const std::string& s : items) out << QString::fromStdString(s);
  return out;
}

void LoadControl(const TSettingDesc& d, QWidget* c, const Settings& s) {
  const QSignalBlocker block(c);
  switch (d.Kind) {
    case TSettingKind::Int:
      if (auto* spin = qobject_cast<QSpinBox*>(c)) {
        spin->setValue(d.Int(s));
      } else if (auto* slider = qobject_cast<QSlider*>(c)) {
        slider->setValue(d.Int(s));
      }
      break;
    case TSettingKind::Float:
      if (auto* spin = qobject_cast<QDoubleSpinBox*>(c)) spin->setValue(d.Float(s));
      break;
    case TSettingKind::Bool:
      if (auto* check = qobject_cast<QCheckBox*>(c)) check->setChecked(d.Bool(s));
      break;
    case TSettingKind::Choice:
      if (auto* combo = qobject_cast<QComboBox*>(c)) {
        const int i = d.Int(s);
        // An index outside the list shows no selection: 7 in a list of 4 becomes -1, and a later
        // Store writes that -1 into the setting.
        combo->setCurrentIndex(i >= 0 && i < combo->count() ? i : -1);
      } else if (auto* radio = qobject_cast<TRadioGroup*>(c)) {
        const QSignalBlocker blockGroup(radio);
        radio->setCurrentIndex(d.Int(s));
      }
      break;
    case TSettingKind::String:
      if (auto* edit = qobject_cast<QLineEdit*>(c)) {
        edit->setText(QString::fromStdString(d.String(s)));
      } else if (auto* combo = qobject_cast<QComboBox*>(c)) {
        const QString text = QString::fromStdString(d.String(s));
        // MatchFixedString ignores case, so a setting "abc" selects the item "ABC", and Store then
        // returns the item's spelling.
        const int i = combo->findText(text, Qt::MatchFixedString);
        if (i >= 0) {
          combo->setCurrentIndex(i);
        } else {
          // Takes effect on an editable combo box; another kind keeps its current item.
          combo->setEditText(text);
        }
      }
      break;
  }
}

void StoreControl(const TSettingDesc& d, QWidget* c, Settings& s) {
  switch (d.Kind) {
    case TSettingKind::Int:
      if (auto* spin = qobject_cast<QSpinBox*>(c)) {
        d.Int(s) = ReadSpinValue(spin);
      } else if (auto* slider = qobject_cast<QSlider*>(c)) {
        d.Int(s) = slider->value();
      }
      break;
    case TSettingKind::Float:
      if (auto* spin = qobject_cast<QDoubleSpinBox*>(c)) d.Float(s) = RoundSettingFloat(spin->value());
      break;
    case TSettingKind::Bool:
      if (auto* check = qobject_cast<QCheckBox*>(c)) d.Bool(s) = check->isChecked();
      break;
    case TSettingKind::Choice:
      if (auto* combo = qobject_cast<QComboBox*>(c)) {
        d.Int(s) = combo->currentIndex();
      } else if (auto* radio = qobject_cast<TRadioGroup*>(c)) {
        d.Int(s) = radio->currentIndex();
      }
      break;
    case TSettingKind::String:
      if (auto* edit = qobject_cast<QLineEdit*>(c)) {
        d.String(s) = edit->text().toStdString();
      } else if (auto* combo = qobject_cast<QComboBox*>(c)) {
        d.String(s) = combo->currentText().toStdString();
      }
      break;
  }
}

}  // namespace

void TSettingsBinding::Bind(std::string_view name, QWidget* control) {
  const TSettingDesc* d = FindSettingDesc(name);
  // Checked before the control is touched, so a misspelled setting name stops the program's setup
  // at once.
  if (d == nullptr || control == nullptr) {
    throw std::logic_error("no setting to bind: " + std::string(name));
  }
  control->setObjectName(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
  if (auto* spin = qobject_cast<QSpinBox*>(control)) {
    // The range has to be set before LoadControl below, because setValue clamps to the range in
    // force.
    spin->setRange(static_cast<int>(d->Min), static_cast<int>(d->Max));
  } else if (auto* slider = qobject_cast<QSlider*>(control)) {
    slider->setRange(static_cast<int>(d->Min), static_cast<int>(d->Max));
  } else if (auto* dspin = qobject_cast<QDoubleSpinBox*>(control)) {
    dspin->setDecimals(2);
    dspin->setRange(d->Min, d->Max);
  } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
    if (combo->count() == 0 && d->Items != nullptr) {
      // The first item added to an empty combo box becomes current and would emit
      // currentIndexChanged.
      const QSignalBlocker block(combo);
      combo->addItems(ToStringList(*d->Items));
    }
  }
  // Both pointers are borrowed: descriptor and control must outlive later Store and Load calls.
  entries_.push_back(Entry{d, control});
  LoadControl(*d, control, Settings{});
}

QWidget* TSettingsBinding::Control(std::string_view name) const {
  for (const Entry& e : entries_) {
    // The first match wins if a name was bound twice, while Store would keep the last control's
    // value.
    if (e.Desc->Name == name) return e.Control;
  }
  return nullptr;
}

void TSettingsBinding::Store(Settings& s) const {
  for (const Entry& e : entries_) StoreControl(*e.Desc, e.Control, s);
}

void TSettingsBinding::Load(const Settings& s) const {
  for (const Entry& e : entries_) LoadControl(*e.Desc, e.Control, s);
}

}  // namespace pixmill::ui
