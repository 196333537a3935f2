// The modal "ANSI Export Options (BBS/CP437)" dialog: reviews the options of one ANSI save.
#pragma once

#include <QDialog>
#include <string>

#include "fileio/art/ansi_export_opts.h"
#include "ui/export_dialog_parts.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace pixmill::ui {

class TAnsiExportOptionsForm : public QDialog {
  Q_OBJECT

 public:
  // Sets every control from `options`. The copy-source box is ticked only when the record asks
  // for it and `sourcePath` names an existing file; without one it is greyed with
  // " (no source image)" after its caption.
  TAnsiExportOptionsForm(QWidget* owner, const std::string& sourcePath, const TAnsiExportOptions& options);

  // Copies every control into `options`, enabled or not (what OK does).
  void storeTo(TAnsiExportOptions& options) const;

  // Controls, for tests.
  QCheckBox* trimCheck() const { return trim_; }
  QCheckBox* clearScreenCheck() const { return clearScreen_; }
  QComboBox* lineEndingCombo() const { return lineEnding_; }
  QCheckBox* sauceCheck() const { return sauceCtl_.Sauce; }
  QLineEdit* titleEdit() const { return sauceCtl_.Title; }
  QLineEdit* authorEdit() const { return sauceCtl_.Author; }
  QLineEdit* groupEdit() const { return sauceCtl_.Group; }
  QLabel* titleLabel() const { return sauceCtl_.TitleLabel; }
  QLabel* authorLabel() const { return sauceCtl_.AuthorLabel; }
  QLabel* groupLabel() const { return sauceCtl_.GroupLabel; }
  QCheckBox* commentCheck() const { return comment_; }
  QCheckBox* iceCheck() const { return ice_; }
  QCheckBox* copySourceCheck() const { return copySource_; }
  QPushButton* okButton() const { return ok_; }
  QPushButton* cancelButton() const { return cancel_; }

 private:
  void buildControls();
  void loadFrom(const TAnsiExportOptions& options);
  void updateSauceEnabled();

  bool sourceExists_ = false;
  QCheckBox* trim_ = nullptr;
  QCheckBox* clearScreen_ = nullptr;
  QComboBox* lineEnding_ = nullptr;
  TSauceControls sauceCtl_;  // "Add SAUCE metadata", title, author, group
  QCheckBox* comment_ = nullptr;
  QCheckBox* ice_ = nullptr;
  QCheckBox* copySource_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

// Shows the dialog modally. True on OK (`options` then holds the user's choices); false on
// Cancel or close, with `options` left as it was. `outputPath` is not used by the dialog.
bool ExecuteAnsiExportDialog(QWidget* owner, const std::string& outputPath, const std::string& sourcePath,
                             TAnsiExportOptions& options);

}  // namespace pixmill::ui
