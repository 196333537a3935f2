// TMainForm: the window's place and the open dialog's folder between runs, and pictures dropped on the window.
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>
#include <QUrl>
#include <algorithm>
#include <exception>

#include "app/window_state.h"
#include "ui/mainform.h"

namespace pixmill::ui {

// ---------------------------------------------------------------------------
// Pictures dropped on the window

bool HasPictureExtension(const QString& path) {
  const QString suffix = QFileInfo(path).suffix().toLower();
  return suffix == QLatin1String("png") || suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg") ||
         suffix == QLatin1String("bmp");
}

QString PictureFromDrop(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls()) return {};
  QString firstFile;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) continue;
    const QString path = url.toLocalFile();
    if (path.isEmpty()) continue;
    if (HasPictureExtension(path)) return path;
    if (firstFile.isEmpty()) firstFile = path;
  }
  return firstFile;
}

namespace {

// Takes a drop of files as a copy (or a link), never as a move: a file manager deletes the file it moved.
bool TakeAsCopy(QDropEvent* event) {
  for (const Qt::DropAction action : {Qt::CopyAction, Qt::LinkAction}) {
    if (event->possibleActions().testFlag(action)) {
      event->setDropAction(action);
      event->accept();
      return true;
    }
  }
  event->ignore();
  return false;
}

}  // namespace

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
  // While a conversion runs the window takes nothing, as every other command waits for it.
  if (!Converting() && !PictureFromDrop(event->mimeData()).isEmpty()) {
    TakeAsCopy(event);
  } else {
    event->ignore();
  }
}

void TMainForm::dragMoveEvent(QDragMoveEvent* event) {
  if (!Converting() && !PictureFromDrop(event->mimeData()).isEmpty()) {
    TakeAsCopy(event);
  } else {
    event->ignore();
  }
}

void TMainForm::dropEvent(QDropEvent* event) {
  const QString path = PictureFromDrop(event->mimeData());
  if (Converting() || path.isEmpty()) {
    event->ignore();
    return;
  }
  if (TakeAsCopy(event)) OpenImageFile(path);
}

// ---------------------------------------------------------------------------
// Window state between runs

bool PlaceIsOnScreen(const QRect& frame, const QList<QRect>& screens) {
  // The strip where the title bar is: a window whose strip is off every screen cannot be grabbed.
  const QRect top(frame.left(), frame.top(), frame.width(), std::min(frame.height(), 32));
  for (const QRect& screen : screens) {
    const QRect seen = top.intersected(screen);
    if (seen.width() >= std::min(top.width(), 64) && seen.height() >= std::min(top.height(), 16)) return true;
  }
  return false;
}

void TMainForm::RestoreWindowState() {
  const TWindowState state = ReadWindowState(WindowStateFile());
  lastOpenFolder_ = QString::fromStdString(state.LastOpenFolder);
  sauceAuthor_ = state.SauceAuthor;
  sauceGroup_ = state.SauceGroup;
  tabAreaHeight_ = state.TabAreaHeight;
  sourceWidth_ = state.SourceWidth;
  livePreviewStored_ = state.LivePreview;
  zoomStored_ = static_cast<int>(state.Zoom);
  if (!state.Place) return;
  const TWindowPlace& p = *state.Place;
  const QRect place(p.X, p.Y, p.Width, p.Height);
  QList<QRect> screens;
  for (const QScreen* screen : QGuiApplication::screens()) screens.push_back(screen->availableGeometry());
  if (PlaceIsOnScreen(place, screens)) {
    setGeometry(place);
  } else {
    resize(place.size());  // a screen that is gone: keep the size, let the window system place it
  }
  if (p.Maximized) setWindowState(windowState() | Qt::WindowMaximized);
}

void TMainForm::RememberSauceNames(const std::string& author, const std::string& group) {
  if (author == sauceAuthor_ && group == sauceGroup_) return;
  sauceAuthor_ = author;
  sauceGroup_ = group;
  SaveWindowState();  // kept at once: a later crash does not lose them
}

void TMainForm::SaveWindowState() {
  TWindowState state;
  const bool maximized = isMaximized();
  QRect place = maximized ? normalGeometry() : geometry();
  if (place.width() < kMinStoredWindowSide || place.height() < kMinStoredWindowSide) {
    place =
        QRect(geometry().topLeft(), QSize(kMainWidth, kMainHeight));  // maximised from the start: no normal size yet
  }
  state.Place = TWindowPlace{place.x(), place.y(), place.width(), place.height(), maximized};
  state.LastOpenFolder = lastOpenFolder_.toStdString();
  state.SauceAuthor = sauceAuthor_;
  state.SauceGroup = sauceGroup_;
  state.TabAreaHeight = tabAreaHeight_;
  state.SourceWidth = sourceWidth_;
  state.LivePreview = LivePreviewOn();
  state.Zoom = static_cast<TPreviewZoom>(zoomBox_ != nullptr ? std::clamp(zoomBox_->currentIndex(), 0, 2) : zoomStored_);
  try {
    WriteWindowState(WindowStateFile(), state);
  } catch (const std::exception&) {
    // A configuration folder that cannot be written costs only the remembered place.
  }
}

}  // namespace pixmill::ui
