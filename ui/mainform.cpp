// TMainForm: start-up, SettingsChanged, key preview, status lines, picture commands, shutdown.
#include "ui/mainform.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QStatusBar>
#include <QTimer>
#include <utility>

#include "app/folders.h"
#include "ui/dialogs.h"
#include "ui/hints_panel.h"
#include "ui/image_filters.h"
#include "ui/image_view.h"
#include "ui/preview_widget.h"
#include "ui/progress_dialog.h"

namespace pixmill::ui {

namespace {

// The controls whose value the mouse wheel changes.
bool TakesWheelOnlyWithFocus(const QWidget* w) {
  return qobject_cast<const QComboBox*>(w) != nullptr || qobject_cast<const QAbstractSpinBox*>(w) != nullptr ||
         qobject_cast<const QSlider*>(w) != nullptr;
}

}  // namespace

TMainForm::TMainForm(QWidget* parent)
    : QMainWindow(parent), engine_(std::make_unique<TEngine>()), progress_(std::make_unique<TProgress>(this)) {
  setObjectName(QStringLiteral("MainForm"));
  // 1. All five data folders exist, under the desktop program's own folder name.
  OutputFolder();
  StylesFolder();
  BlockShadersFolder();
  PalettesFolder();
  PresetsFolder();

  // 2. Caption and size; the place, size and open folder of the previous run when there was one.
  setWindowTitle(QString::fromUtf8(kMainCaption));
  resize(kMainWidth, kMainHeight);
  RestoreWindowState();
  setAcceptDrops(true);

  // 3. State: the preview font starts as "Consolas" 10 without style.
  previewFont_ = DefaultPreviewFont();

  // 4. Key preview: FormKeyDown sees every key before the focused control.
  qApp->installEventFilter(this);

  // 5. Layout and every control (UpdateFontLabel and UpdateGradientSetEnabled run while the
  //    first and the "ANSI Art" tabs are built).
  BuildLayout();
  hintsPanel_->attach(&hintList_, imageView_,
                      [this]() -> const TSourceImage* { return HasPicture() ? &sourceImage_ : nullptr; });
  hintsPanel_->setEngine(engine_.get());
  connect(imageView_, &ImageView::selectionChanged, this, &TMainForm::UpdateStatusLabels);
  ConnectLivePreview();
  preview_->setPreviewFont(previewFont_);
  UpdateKorvelValueLabels();
  SettingsChanged();

  // 6. Status lines, hint list, defaults snapshot.
  UpdateStatusLabels();
  RefreshHintList();
  CaptureDefaults();

  // 7. The mouse wheel scrolls the page; a value control takes it only once it has the focus
  //    (see eventFilter), and the wheel alone never gives it the focus.
  for (QWidget* w : findChildren<QWidget*>()) {
    if (TakesWheelOnlyWithFocus(w)) w->setFocusPolicy(Qt::StrongFocus);
  }

  // 8. The start-up box, once the window is on screen and the event loop is idle.
  QTimer::singleShot(0, this, &TMainForm::ShowStartupWarning);
}

TMainForm::~TMainForm() {
  qApp->removeEventFilter(this);
  progress_->Close();
}

void TMainForm::OpenAtStartup(const QString& path) {
  if (startupWarningShown_) {
    OpenImageFile(path);
  } else {
    startupPicture_ = path;
  }
}

void TMainForm::ShowStartupWarning() {
  if (startupWarningShown_) return;
  startupWarningShown_ = true;
  if (!startupPicture_.isEmpty()) OpenImageFile(std::exchange(startupPicture_, QString()));
  // Plain text only: the picture characters of colour fonts are drawn as empty boxes where no such font is
  // installed.
  const QString text = QString::fromUtf8(
                           "Warning: using this software means you're basically a test guinea pig.\n"
                           "No guarantees, no promises, and definitely no tears when it crashes.\n"
                           "\n"
                           "pixmill version %1\n"
                           "Problems and ideas: please report them to the pixmill maintainers\n"
                           "together with the picture and the settings preset you used.")
                           .arg(QString::fromUtf8(kProgramVersion));
  CurrentDialogs().Info(this, ApplicationCaption(), text);
}

// ---------------------------------------------------------------------------
// Key preview and the mouse wheel

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == rowsSplitter_ && event->type() == QEvent::Resize) ApplyPaneSizes();
  if (previewScroll_ != nullptr && watched == previewScroll_->viewport() && event->type() == QEvent::Resize &&
      zoomBox_ != nullptr && zoomBox_->currentIndex() == 0) {
    ApplyZoom();  // "Fit" follows the pane
  }
  if (event->type() == QEvent::Wheel && watched->isWidgetType()) {
    auto* w = static_cast<QWidget*>(watched);
    if (w->window() == this && TakesWheelOnlyWithFocus(w) && !w->hasFocus()) {
      // Turning the wheel over a combo box, spin box or slider that the user is not editing scrolls
      // the page under it instead of changing the value.
      for (QWidget* p = w->parentWidget(); p != nullptr; p = p->parentWidget()) {
        if (auto* scroll = qobject_cast<QAbstractScrollArea*>(p)) {
          QCoreApplication::sendEvent(scroll->verticalScrollBar(), event);
          break;
        }
      }
      return true;
    }
  }
  if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
    auto* w = static_cast<QWidget*>(watched);
    if (w->window() == this) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (FormKeyDown(key->key(), key->modifiers())) return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

bool TMainForm::FormKeyDown(int key, Qt::KeyboardModifiers modifiers) {
  if (modifiers.testFlag(Qt::AltModifier)) {
    // Qt reports letters by their upper-case key code whatever the case typed.
    if (key == Qt::Key_R) {
      ResetDefaults();
      return true;
    }
    if (key == Qt::Key_S) {
      SaveClick();
      return true;
    }
  }
  if (key == Qt::Key_F11) {
    RenderKorvelClick();
    return true;
  }
  if (key == Qt::Key_F12) {
    auto* mode = qobject_cast<QComboBox*>(binding_.Control("Mode"));
    const int korvel = mode != nullptr ? mode->findText(QStringLiteral("korvelshade"), Qt::MatchFixedString) : -1;
    if (mode != nullptr && mode->currentIndex() == korvel) {
      RenderKorvelClick();
    } else {
      RenderPreviewClick();
    }
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Shutdown

void TMainForm::closeEvent(QCloseEvent* event) {
  if (Converting()) {
    // Stop the running conversion first; the window closes when it has unwound.
    closeAfterRender_ = true;
    progress_->RequestCancel();
    event->ignore();
    return;
  }
  SaveWindowState();
  QMainWindow::closeEvent(event);
}

// ---------------------------------------------------------------------------
// SettingsChanged and the labels it keeps

void TMainForm::SettingsChanged() {
  UpdateGradientSetEnabled();
  SyncPreview();
  preview_->updatePreviewSize();
  imageView_->update();
  preview_->update();
  hintsPanel_->swatchBar()->update();
  UpdateKorvelValueLabels();
  // A command's message (Best match, a save) does not outlive a change of the settings; the key hints
  // show again.
  statusBar()->clearMessage();

  auto* palMatch = qobject_cast<QCheckBox*>(binding_.Control("PalMatch"));
  const bool on = palMatch != nullptr && palMatch->isChecked();
  for (const char* name : {"PreMatchHexFile", "PreMatchBayerStrength"}) {
    if (QWidget* w = binding_.Control(name)) w->setEnabled(on);
  }
  for (const char* name : {"btnBrowseHex", "btnClearHex"}) {
    if (QPushButton* b = Button(QString::fromUtf8(name))) b->setEnabled(on && !Converting());
  }
  auto* bayer = qobject_cast<QSlider*>(binding_.Control("PreMatchBayerStrength"));
  bayerLabel_->setText(QStringLiteral("Custom palette Bayer strength: %1%").arg(bayer != nullptr ? bayer->value() : 0));
  ScheduleLivePreview();
}

void TMainForm::UpdateGradientSetEnabled() {
  auto* mode = qobject_cast<QComboBox*>(binding_.Control("GradMode"));
  const bool fixed = mode != nullptr && mode->currentIndex() == 1;
  if (QWidget* set = binding_.Control("GradSet")) set->setEnabled(fixed);
  if (gradSetLabel_ != nullptr) gradSetLabel_->setEnabled(fixed);
}

void TMainForm::UpdateKorvelValueLabels() {
  auto setFrom = [this](const char* name, QLabel* label) {
    auto* slider = qobject_cast<QSlider*>(binding_.Control(name));
    if (slider != nullptr && label != nullptr) label->setText(QString::number(slider->value()));
  };
  setFrom("KorvelBlockThreshold", blockThresholdValueLabel_);
  setFrom("KorvelShadeWeight", shadeWeightValueLabel_);
  setFrom("KorvelTexture", textureValueLabel_);
}

void TMainForm::SyncPreview() {
  auto* bios = qobject_cast<QCheckBox*>(binding_.Control("BiosPreview"));
  auto* cellW = qobject_cast<QSpinBox*>(binding_.Control("CellW"));
  if (bios != nullptr && preview_->renderer().biosPreview() != bios->isChecked()) {
    preview_->setBiosPreview(bios->isChecked());
  }
  if (cellW != nullptr && preview_->renderer().cellWidthSetting() != cellW->value()) {
    preview_->setCellWidthSetting(cellW->value());
  }
}

void TMainForm::UpdateStatusLabels() {
  statusLine1_->setText(QString::fromStdString(StatusLine1Text(imagePath_, rowCount_, cells_.size(), rowsCut_)));
  statusLine2_->setText(
      QString::fromStdString(StatusLine2Text(imageView_->hasSelection(), imageView_->normalizedSelection())));
}

void TMainForm::UpdateFontLabel() {
  auto* bios = qobject_cast<QCheckBox*>(binding_.Control("BiosPreview"));
  const bool on = bios == nullptr || bios->isChecked();
  fontLabel_->setText(FontLabelText(on, previewFont_));
  if (preview_ != nullptr) {
    if (preview_->renderer().biosPreview() != on) preview_->setBiosPreview(on);
    preview_->update();
  }
}

void TMainForm::RefreshHintList() {
  hintsPanel_->refreshHintList();
}

bool TMainForm::GridPresent() const {
  return rowCount_ > 0 && cells_.size() == static_cast<size_t>(rowCount_) * kCellCols;
}

QPushButton* TMainForm::Button(const QString& objectName) const {
  return findChild<QPushButton*>(objectName);
}

// ---------------------------------------------------------------------------
// Picture commands

void TMainForm::OpenImageClick() {
  if (Converting()) return;
  FileDialogRequest req;
  req.Kind = FileDialogKind::Open;
  req.Filters = {
      {QStringLiteral("Images (*.png;*.jpg;*.jpeg;*.bmp)"),
       {QStringLiteral("*.png"), QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"), QStringLiteral("*.bmp")}},
      {QStringLiteral("All files"), {QStringLiteral("*")}}};
  if (!lastOpenFolder_.isEmpty() && QFileInfo(lastOpenFolder_).isDir()) req.InitialFolder = lastOpenFolder_;
  const FileDialogResult r = CurrentDialogs().AskFile(this, req);
  if (!r.Accepted) return;
  lastOpenFolder_ = QFileInfo(r.File()).absolutePath();
  OpenImageFile(r.File());
}

bool TMainForm::OpenImageFile(const QString& path) {
  if (Converting()) return false;
  TOpenedPicture picture;
  try {
    picture = LoadPictureForView(path.toStdString());
  } catch (const std::exception& e) {
    CurrentDialogs().Error(this, QStringLiteral("Open failed"), QString::fromStdString(e.what()));
    return false;
  }
  imagePath_ = path.toStdString();
  sourceImage_ = std::move(picture.Source);
  untouchedImage_ = std::move(picture.Untouched);
  imageView_->setDisplayImage(picture.Display);
  imageView_->clearSelection();
  cells_.clear();
  rowCount_ = 0;
  rowsCut_ = false;
  preview_->setGrid(cells_, rowCount_);
  SyncSourcePart();
  UpdateStatusLabels();
  // What the status bar said about the previous picture is over.
  statusBar()->clearMessage();
  figuresLabel_->clear();
  imageView_->update();
  preview_->update();
  ScheduleLivePreview();
  return true;
}

void TMainForm::ClearSelectionClick() {
  imageView_->clearSelection();
  UpdateStatusLabels();
  imageView_->update();
}

void TMainForm::FilterClick(int filter) {
  if (Converting()) return;
  if (sourceImage_.Empty() || untouchedImage_.Empty()) return;
  ApplyFilter(filter, sourceImage_, untouchedImage_);
  imageView_->setDisplayImage(DisplayImageFromSource(sourceImage_));
  Render();
}

// ---------------------------------------------------------------------------
// Preview font

void TMainForm::PreviewFontClick() {
  if (Converting()) return;
  auto* bios = qobject_cast<QCheckBox*>(binding_.Control("BiosPreview"));
  QFont font = previewFont_;
  if (ChoosePreviewFont(this, bios != nullptr && bios->isChecked(), font)) {
    previewFont_ = font;
    preview_->setPreviewFont(previewFont_);
    UpdateFontLabel();
  }
}

void TMainForm::BiosPreviewChange() {
  UpdateFontLabel();
}

// ---------------------------------------------------------------------------
// Settings <-> controls

Settings TMainForm::CurrentSettings() {
  Settings s;
  binding_.Store(s);
  s.Hints = hintList_;
  s.KorvelStyleFile = korvelStyleFile_;
  s.KorvelPassCount = korvelPassCount_;
  s.PhotoSweeps = photoSweeps_;
  s.PhotoCandidates = photoCandidates_;
  s.FontName = previewFont_.family().toStdString();
  s.FontSize = previewFont_.pointSize();
  s.FontStyle = (previewFont_.bold() ? kFontBold : 0) | (previewFont_.italic() ? kFontItalic : 0) |
                (previewFont_.underline() ? kFontUnderline : 0) | (previewFont_.strikeOut() ? kFontStrikeOut : 0);
  return s;
}

void TMainForm::ApplySettings(const Settings& s) {
  binding_.Load(s);
  hintList_ = s.Hints;
  korvelStyleFile_ = s.KorvelStyleFile;
  korvelPassCount_ = s.KorvelPassCount;
  photoSweeps_ = s.PhotoSweeps;
  photoCandidates_ = s.PhotoCandidates;
  QFont font(QString::fromStdString(s.FontName));
  if (s.FontSize > 0) font.setPointSize(s.FontSize);
  font.setBold((s.FontStyle & kFontBold) != 0);
  font.setItalic((s.FontStyle & kFontItalic) != 0);
  font.setUnderline((s.FontStyle & kFontUnderline) != 0);
  font.setStrikeOut((s.FontStyle & kFontStrikeOut) != 0);
  previewFont_ = font;
  preview_->setPreviewFont(previewFont_);

  UpdateGradientSetEnabled();
  UpdateLibraryLabels();
  UpdateKorvelValueLabels();
  RefreshHintList();
  UpdateFontLabel();
  SettingsChanged();
}

// ---------------------------------------------------------------------------
// Busy state: while a conversion runs, no command that converts, saves, opens, filters or
// loads settings may start.

bool TMainForm::Converting() const {
  return renderDepth_ > 0 || progress_->IsOpen();
}

void TMainForm::SetBusy(bool busy) {
  for (QPushButton* b : busyBlocked_) b->setEnabled(!busy);
  UpdateLabButtons();
  SettingsChanged();  // the custom palette buttons follow "Pre-match" and the busy state
}

void TMainForm::ReportUnhandled(const std::exception& e) {
  CurrentDialogs().Error(this, ApplicationCaption(), QString::fromStdString(e.what()));
}

}  // namespace pixmill::ui
