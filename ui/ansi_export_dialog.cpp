/*
 * Builds the form for one ANSI save and moves values between its controls and a TAnsiExportOptions
 * record. The constructor looks for the source picture, creates the controls and then fills them,
 * in that order, because both later steps read the result of the look-up and filling needs the
 * controls to exist. While the form is open, the SAUCE tick box decides which dependent controls
 * can be used. ExecuteAnsiExportDialog copies the controls back only after OK.
 */
#include "ui/ansi_export_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/export_dialog_parts.h"

namespace pixmill::ui {

TAnsiExportOptionsForm::TAnsiExportOptionsForm(QWidget* owner, const std::string& sourcePath,
                                               const TAnsiExportOptions& o)
    : QDialog(owner) {
  setWindowTitle(QStringLiteral("ANSI Export Options (BBS/CP437)"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setMinimumWidth(520);
  sourceExists_ = SourceImageExists(sourcePath);
  buildControls();
  loadFrom(o);

  // Sized to its contents, never narrower than 520 pixels, centred on the screen.
  SizeAndCentre(this, owner, 520);
}

void TAnsiExportOptionsForm::buildControls() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // 1: formatting
  QVBoxLayout* row = AddExportRow(outer);
  trim_ = new QCheckBox(QStringLiteral("Trim trailing spaces (keeps colored spaces)"), this);
  clearScreen_ = new QCheckBox(QStringLiteral("Clear screen + Home cursor at start (ESC[2J ESC[H])"), this);
  auto* leLabel = new QLabel(QStringLiteral("Line endings"), this);
  lineEnding_ = new QComboBox(this);
  lineEnding_->addItems(
      {QStringLiteral("CR (classic .ANS)"), QStringLiteral("CRLF (Windows)"), QStringLiteral("LF (Unix)")});
  lineEnding_->setEditable(false);
  row->addWidget(trim_);
  row->addWidget(clearScreen_);
  row->addSpacing(6);
  row->addWidget(leLabel);
  row->addWidget(lineEnding_);
  outer->addSpacing(4);

  // 3: SAUCE
  row = AddExportRow(outer);
  sauceCtl_.Build(this, row);
  comment_ = new QCheckBox(QStringLiteral("Add SOURCE comment (COMNT block)"), this);
  ice_ = new QCheckBox(QStringLiteral("Set iCE colors flag in SAUCE (bit0)"), this);
  row->addSpacing(6);
  row->addWidget(comment_);
  row->addWidget(ice_);
  outer->addSpacing(4);

  // 5: copy of the source picture
  row = AddExportRow(outer);
  QString copyCaption = QStringLiteral("Copy source image beside ANSI file (\"*_source.<ext>\")");
  if (!sourceExists_) copyCaption += QStringLiteral(" (no source image)");
  copySource_ = new QCheckBox(copyCaption, this);
  row->addWidget(copySource_);
  outer->addSpacing(6);

  // 7: buttons
  AddOkCancelRow(this, outer, ok_, cancel_);
  // Connected after comment_ and ice_ are created, since updateSauceEnabled uses both pointers.
  connect(sauceCtl_.Sauce, &QCheckBox::toggled, this, [this] { updateSauceEnabled(); });
}

void TAnsiExportOptionsForm::loadFrom(const TAnsiExportOptions& o) {
  trim_->setChecked(o.TrimTrailingSpaces);
  clearScreen_->setChecked(o.ClearScreen);
  const int le = static_cast<int>(o.LineEnding);
  // A stored 2 selects the third entry, LF; a value outside the list, such as 7, falls back to
  // entry 0, CR.
  lineEnding_->setCurrentIndex(le == 1 || le == 2 ? le : 0);
  sauceCtl_.Load(o.AddSauce, o.Title, o.Author, o.Group);
  comment_->setChecked(o.AddSourceComment);
  ice_->setChecked(o.IceColors);
  copySource_->setChecked(o.CopySourceImage && sourceExists_);
  copySource_->setEnabled(sourceExists_);
  // Called directly because toggled is emitted only when the tick changes: loading an unticked
  // value into an unticked box would not update the dependent controls.
  updateSauceEnabled();
}

// Ticks are left alone here, so comment_ and ice_ keep their state while greyed and storeTo still
// writes it.
void TAnsiExportOptionsForm::updateSauceEnabled() {
  const bool on = sauceCtl_.Sauce->isChecked();
  sauceCtl_.SetFieldsEnabled(on);
  comment_->setEnabled(on);
  ice_->setEnabled(on);
}

void TAnsiExportOptionsForm::storeTo(TAnsiExportOptions& o) const {
  o.TrimTrailingSpaces = trim_->isChecked();
  o.ClearScreen = clearScreen_->isChecked();
  // The cases follow the order of the entries added in buildControls, so reordering the list means
  // changing them too. Index 0 and "nothing selected" (-1) both store CR.
  switch (lineEnding_->currentIndex()) {
    case 1:
      o.LineEnding = TAnsiLineEnding::aleCRLF;
      break;
    case 2:
      o.LineEnding = TAnsiLineEnding::aleLF;
      break;
    default:
      o.LineEnding = TAnsiLineEnding::aleCR;
      break;
  }
  sauceCtl_.Store(o.AddSauce, o.Title, o.Author, o.Group);
  o.AddSourceComment = comment_->isChecked();
  o.IceColors = ice_->isChecked();
  // sourceExists_ dates from construction; a picture created while the dialog is open does not
  // count.
  o.CopySourceImage = copySource_->isChecked() && sourceExists_;
}

bool ExecuteAnsiExportDialog(QWidget* owner, const std::string& /*outputPath*/, const std::string& sourcePath,
                             TAnsiExportOptions& options) {
  TAnsiExportOptionsForm form(owner, sourcePath, options);
  if (form.exec() != QDialog::Accepted) return false;
  form.storeTo(options);
  return true;
}

}  // namespace pixmill::ui
