#include "ui/ansi_export_dialog.h"

#include <QCheckBox>
#include <QComboBox>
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

// A row of controls one under the other, 6 pixels around it.
QVBoxLayout* AddRow(QVBoxLayout* outer) {
  auto* row = new QVBoxLayout();
  row->setContentsMargins(6, 6, 6, 6);
  row->setSpacing(0);
  row->setAlignment(Qt::AlignTop);
  outer->addLayout(row);
  return row;
}

QString FromBytes(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Text fields are byte strings. An edit left as it was shown gives back the very bytes it was
// given (even bytes that are not UTF-8); typed text is stored as UTF-8, as the system gives it.
std::string ToBytes(const QLineEdit* edit, const std::string& original) {
  if (edit->text() == FromBytes(original)) return original;
  const QByteArray b = edit->text().toUtf8();
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

}  // namespace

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
  adjustSize();
  resize(std::max(width(), 520), height());
  if (QScreen* screen = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen()) {
    const QRect avail = screen->availableGeometry();
    move(avail.center() - rect().center());
  }
}

void TAnsiExportOptionsForm::buildControls() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // 1: formatting
  QVBoxLayout* row = AddRow(outer);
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
  row = AddRow(outer);
  sauce_ = new QCheckBox(QStringLiteral("Add SAUCE metadata"), this);
  row->addWidget(sauce_);
  auto addField = [&](const char* caption, QLabel*& label, QLineEdit*& edit) {
    label = new QLabel(QString::fromLatin1(caption), this);
    edit = new QLineEdit(this);
    row->addSpacing(6);
    row->addWidget(label);
    row->addWidget(edit);
  };
  addField("Title", titleLabel_, title_);
  addField("Author", authorLabel_, author_);
  addField("Group", groupLabel_, group_);
  comment_ = new QCheckBox(QStringLiteral("Add SOURCE comment (COMNT block)"), this);
  ice_ = new QCheckBox(QStringLiteral("Set iCE colors flag in SAUCE (bit0)"), this);
  row->addSpacing(6);
  row->addWidget(comment_);
  row->addWidget(ice_);
  outer->addSpacing(4);

  // 5: copy of the source picture
  row = AddRow(outer);
  QString copyCaption = QStringLiteral("Copy source image beside ANSI file (\"*_source.<ext>\")");
  if (!sourceExists_) copyCaption += QStringLiteral(" (no source image)");
  copySource_ = new QCheckBox(copyCaption, this);
  row->addWidget(copySource_);
  outer->addSpacing(6);

  // 7: buttons
  auto* buttons = new QHBoxLayout();
  buttons->setContentsMargins(6, 8, 6, 8);
  buttons->setSpacing(10);
  ok_ = new QPushButton(QStringLiteral("OK"), this);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  ok_->setFixedWidth(90);
  cancel_->setFixedWidth(90);
  ok_->setDefault(true);
  ok_->setAutoDefault(true);
  cancel_->setAutoDefault(false);
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  buttons->addStretch(1);
  outer->addLayout(buttons);

  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);  // Escape rejects as well
  connect(sauce_, &QCheckBox::toggled, this, [this] { updateSauceEnabled(); });
}

void TAnsiExportOptionsForm::loadFrom(const TAnsiExportOptions& o) {
  trim_->setChecked(o.TrimTrailingSpaces);
  clearScreen_->setChecked(o.ClearScreen);
  const int le = static_cast<int>(o.LineEnding);
  lineEnding_->setCurrentIndex(le == 1 || le == 2 ? le : 0);
  sauce_->setChecked(o.AddSauce);
  initialTitle_ = o.Title;
  initialAuthor_ = o.Author;
  initialGroup_ = o.Group;
  title_->setText(FromBytes(o.Title));
  author_->setText(FromBytes(o.Author));
  group_->setText(FromBytes(o.Group));
  comment_->setChecked(o.AddSourceComment);
  ice_->setChecked(o.IceColors);
  copySource_->setChecked(o.CopySourceImage && sourceExists_);
  copySource_->setEnabled(sourceExists_);
  updateSauceEnabled();
}

void TAnsiExportOptionsForm::updateSauceEnabled() {
  const bool on = sauce_->isChecked();
  for (QWidget* w :
       std::initializer_list<QWidget*>{titleLabel_, title_, authorLabel_, author_, groupLabel_, group_, comment_, ice_})
    w->setEnabled(on);
}

void TAnsiExportOptionsForm::storeTo(TAnsiExportOptions& o) const {
  o.TrimTrailingSpaces = trim_->isChecked();
  o.ClearScreen = clearScreen_->isChecked();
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
  o.AddSauce = sauce_->isChecked();
  o.Title = ToBytes(title_, initialTitle_);
  o.Author = ToBytes(author_, initialAuthor_);
  o.Group = ToBytes(group_, initialGroup_);
  o.AddSourceComment = comment_->isChecked();
  o.IceColors = ice_->isChecked();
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
