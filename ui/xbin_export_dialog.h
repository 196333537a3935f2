// The modal "XBIN Export Options" dialog: reviews the options of one XBIN save (iCE colours, the font,
// the SAUCE fields). The palette is not an option: the file always carries the conversion's colours.
#pragma once

#include <QDialog>
#include <string>

#include "fileio/art/xbin_writer.h"
#include "ui/export_dialog_parts.h"

class QCheckBox;
class QPushButton;

namespace pixmill::ui {

class TXbinExportOptionsForm : public QDialog {
  Q_OBJECT

 public:
  TXbinExportOptionsForm(QWidget* owner, const TXbinExportOptions& options);

  // Copies every control into `options`, enabled or not (what OK does).
  void storeTo(TXbinExportOptions& options) const;

  // Controls, for tests.
  QCheckBox* iceCheck() const { return ice_; }
  QCheckBox* fontCheck() const { return font_; }
  QCheckBox* sauceCheck() const { return sauceCtl_.Sauce; }
  QLineEdit* titleEdit() const { return sauceCtl_.Title; }
  QLineEdit* authorEdit() const { return sauceCtl_.Author; }
  QLineEdit* groupEdit() const { return sauceCtl_.Group; }
  QPushButton* okButton() const { return ok_; }
  QPushButton* cancelButton() const { return cancel_; }

 private:
  QCheckBox* ice_ = nullptr;
  QCheckBox* font_ = nullptr;
  TSauceControls sauceCtl_;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

// Shows the dialog modally. True on OK (`options` then holds the user's choices); false on Cancel
// or close, with `options` left as it was.
bool ExecuteXbinExportDialog(QWidget* owner, TXbinExportOptions& options);

}  // namespace pixmill::ui
