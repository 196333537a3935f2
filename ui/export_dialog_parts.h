// Pieces the two export options dialogs (ANSI and XBIN) are built from: rows of controls one under
// the other, the SAUCE text fields, and the OK / Cancel row.
#pragma once

#include <string>

class QCheckBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace pixmill::ui {

// A row of controls one under the other, 6 pixels around it, added to `outer`.
QVBoxLayout* AddExportRow(QVBoxLayout* outer);

// "Add SAUCE metadata" and the labelled edits "Title", "Author", "Group" (6 pixels above each label).
class TSauceControls {
 public:
  QCheckBox* Sauce = nullptr;
  QLabel* TitleLabel = nullptr;
  QLineEdit* Title = nullptr;
  QLabel* AuthorLabel = nullptr;
  QLineEdit* Author = nullptr;
  QLabel* GroupLabel = nullptr;
  QLineEdit* Group = nullptr;

  void Build(QWidget* parent, QVBoxLayout* row);
  // The title, author and group controls, greyed or not.
  void SetFieldsEnabled(bool on) const;
  // Shows a record's values. Text fields are byte strings: an edit left as it was shown gives back
  // the very bytes it was given (even bytes that are not UTF-8); typed text is stored as UTF-8.
  void Load(bool addSauce, const std::string& title, const std::string& author, const std::string& group);
  // The values as the controls hold them, enabled or not.
  void Store(bool& addSauce, std::string& title, std::string& author, std::string& group) const;

 private:
  std::string shownTitle_, shownAuthor_, shownGroup_;
};

// The "OK" (default) and "Cancel" buttons, 90 pixels wide, left-aligned, wired to accept / reject.
void AddOkCancelRow(QDialog* dialog, QVBoxLayout* outer, QPushButton*& ok, QPushButton*& cancel);

// Sizes the dialog to its contents, at least `minWidth` wide, and centres it on the owner's screen.
void SizeAndCentre(QDialog* dialog, QWidget* owner, int minWidth);

}  // namespace pixmill::ui
