/*
 * Edits a set of XBIN options through a modal form that works on its controls alone. The
 * constructor loads the caller's options into the controls, and storeTo() writes them back only
 * after the dialog was accepted, so a cancelled dialog changes nothing.
 */
#include "ui/xbin_export_dialog.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QVBoxLayout>

namespace pixmill::ui {

TXbinExportOptionsForm::TXbinExportOptionsForm(QWidget* owner, const TXbinExportOptions& o) : QDialog(owner) {
  setWindowTitle(QStringLiteral("XBIN Export Options"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setMinimumWidth(520);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  QVBoxLayout* row = AddExportRow(outer);
  ice_ = new QCheckBox(QStringLiteral("iCE colors (non-blink mode: bright backgrounds)"), this);
  font_ = new QCheckBox(QStringLiteral("Include 8x16 font (XBIN)"), this);
  row->addWidget(ice_);
  row->addWidget(font_);
  outer->addSpacing(4);
  row = AddExportRow(outer);
  sauceCtl_.Build(this, row);
  outer->addSpacing(6);
  AddOkCancelRow(this, outer, ok_, cancel_);

  ice_->setChecked(o.IceColors);
  font_->setChecked(o.IncludeFont);
  sauceCtl_.Load(o.AddSauce, o.Title, o.Author, o.Group);
  // Set by hand because the toggled connection is made only afterwards, and toggled would not fire
  // anyway if the loaded state equals the box's current one.
  sauceCtl_.SetFieldsEnabled(o.AddSauce);
  connect(sauceCtl_.Sauce, &QCheckBox::toggled, this, [this](bool on) { sauceCtl_.SetFieldsEnabled(on); });

  SizeAndCentre(this, owner, 520);
}

void TXbinExportOptionsForm::storeTo(TXbinExportOptions& o) const {
  o.IceColors = ice_->isChecked();
  o.IncludeFont = font_->isChecked();
  // The SAUCE texts are passed along even when the box is off.
  sauceCtl_.Store(o.AddSauce, o.Title, o.Author, o.Group);
}

bool ExecuteXbinExportDialog(QWidget* owner, TXbinExportOptions& options) {
  TXbinExportOptionsForm form(owner, options);
  // Closing the window or pressing Escape also yields a result other than Accepted.
  if (form.exec() != QDialog::Accepted) return false;
  form.storeTo(options);
  return true;
}

}  // namespace pixmill::ui
