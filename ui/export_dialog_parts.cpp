/*
 * Creates the widgets shared by the export dialogs and moves option values in and out of them. In
 * TSauceControls, Build must run before the other methods, because they use the widgets it
 * creates; Load then fills the edits and Store reads them back. SizeAndCentre belongs after the
 * layouts are filled, since it measures their contents.
 */
#include "ui/export_dialog_parts.h"

#include <QCheckBox>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace pixmill::ui {

namespace {

QString FromBytes(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Comparing the decoded forms tells whether the text was changed. A lone byte 0xE9 is shown as
// U+FFFD, and encoding that again would give the three bytes EF BF BD, so an unchanged edit
// returns the original instead.
std::string ToBytes(const QLineEdit* edit, const std::string& original) {
  if (edit->text() == FromBytes(original)) return original;
  const QByteArray b = edit->text().toUtf8();
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

}  // namespace

QVBoxLayout* AddExportRow(QVBoxLayout* outer) {
  auto* row = new QVBoxLayout();
  row->setContentsMargins(6, 6, 6, 6);
  row->setSpacing(0);
  row->setAlignment(Qt::AlignTop);
  outer->addLayout(row);
  return row;
}

void TSauceControls::Build(QWidget* parent, QVBoxLayout* row) {
  Sauce = new QCheckBox(QStringLiteral("Add SAUCE metadata"), parent);
  row->addWidget(Sauce);
  // The pointers are taken by reference, so each call fills in two members of the class.
  auto addField = [&](const char* caption, QLabel*& label, QLineEdit*& edit) {
    label = new QLabel(QString::fromLatin1(caption), parent);
    edit = new QLineEdit(parent);
    row->addSpacing(6);
    row->addWidget(label);
    row->addWidget(edit);
  };
  addField("Title", TitleLabel, Title);
  addField("Author", AuthorLabel, Author);
  addField("Group", GroupLabel, Group);
}

// The check box is left out, so it stays usable while the fields are greyed.
void TSauceControls::SetFieldsEnabled(bool on) const {
  for (QWidget* w : std::initializer_list<QWidget*>{TitleLabel, Title, AuthorLabel, Author, GroupLabel, Group}) {
    w->setEnabled(on);
  }
}

void TSauceControls::Load(bool addSauce, const std::string& title, const std::string& author,
                          const std::string& group) {
  Sauce->setChecked(addSauce);
  // Kept undecoded, because Store needs these bytes to recognise an untouched edit.
  shownTitle_ = title;
  shownAuthor_ = author;
  shownGroup_ = group;
  Title->setText(FromBytes(title));
  Author->setText(FromBytes(author));
  Group->setText(FromBytes(group));
}

void TSauceControls::Store(bool& addSauce, std::string& title, std::string& author, std::string& group) const {
  addSauce = Sauce->isChecked();
  title = ToBytes(Title, shownTitle_);
  author = ToBytes(Author, shownAuthor_);
  group = ToBytes(Group, shownGroup_);
}

void AddOkCancelRow(QDialog* dialog, QVBoxLayout* outer, QPushButton*& ok, QPushButton*& cancel) {
  auto* buttons = new QHBoxLayout();
  buttons->setContentsMargins(6, 8, 6, 8);
  buttons->setSpacing(10);
  ok = new QPushButton(QStringLiteral("OK"), dialog);
  cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
  ok->setFixedWidth(90);
  cancel->setFixedWidth(90);
  ok->setDefault(true);
  ok->setAutoDefault(true);
  // An auto-default button becomes the default when it gets the focus; without this, tabbing to
  // Cancel would take Enter away from OK.
  cancel->setAutoDefault(false);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  buttons->addStretch(1);
  outer->addLayout(buttons);
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);  // Escape rejects as well
}

void SizeAndCentre(QDialog* dialog, QWidget* owner, int minWidth) {
  dialog->adjustSize();
  dialog->resize(std::max(dialog->width(), minWidth), dialog->height());
  // Without an owner the primary screen is used, and with no screen at all the dialog is not
  // moved. For an available area of 1920x1080 at the origin and a 400x300 dialog, the centres
  // (959,539) and (199,149) put its corner at (760,390).
  if (QScreen* screen = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen()) {
    const QRect avail = screen->availableGeometry();
    dialog->move(avail.center() - dialog->rect().center());
  }
}

}  // namespace pixmill::ui
