/*
 * Shows the opened picture scaled to fit and turns mouse input into a crop box or dropper signals.
 * The free functions hold the mapping between view and picture pixels, and the widget feeds them
 * its size, its display image and the shown part. The crop box is kept in picture pixels, so it
 * stays on the same spot when the widget is resized or another part is shown. Mouse handlers
 * update that state, request a repaint and then signal; painting maps the box back to view pixels.
 * The scaled pixmap is cached between paints and rebuilt on demand.
 */
#include "ui/image_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "fileio/image_loader.h"
#include "ui/image_filters.h"

namespace pixmill::ui {

namespace {

// In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int32_t RoundHalfEven(double v) {
  return static_cast<int32_t>(std::nearbyint(v));
}

std::string FileNameWithoutFolder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Scale of the fitted picture (fit width over bitmap width), 0 when nothing is shown.
double FitScale(const TRect& fit, int32_t bmpW) {
  // The mapping functions divide by this scale or multiply with it, so they test for 0 first.
  if (fit.Right <= fit.Left || fit.Bottom <= fit.Top || bmpW <= 0) return 0.0;
  return static_cast<double>(fit.Right - fit.Left) / static_cast<double>(bmpW);
}

}  // namespace

// --- geometry -------------------------------------------------------------------------------------------

TRect ImageFitRect(int32_t bmpW, int32_t bmpH, int32_t clientW, int32_t clientH) {
  if (bmpW <= 0 || bmpH <= 0) return TRect{};
  // The smaller ratio lets both sides fit. A 200 x 100 picture in a 400 x 300 view has ratios 3
  // and 2, so it is drawn 400 x 200 at (0, 50).
  const double s = std::min(static_cast<double>(clientH) / bmpH, static_cast<double>(clientW) / bmpW);
  // A very long, thin picture could round to a side of 0: 4000 x 1 in a 400 x 300 view has scale
  // 0.1. One pixel is kept so that it still shows.
  const int32_t dw = std::max(1, RoundHalfEven(bmpW * s));
  const int32_t dh = std::max(1, RoundHalfEven(bmpH * s));
  const int32_t left = (clientW - dw) / 2;
  const int32_t top = (clientH - dh) / 2;
  return TRect{left, top, left + dw, top + dh};
}

TPoint ViewToImage(int32_t x, int32_t y, int32_t bmpW, int32_t bmpH, int32_t clientW, int32_t clientH) {
  const TRect r = ImageFitRect(bmpW, bmpH, clientW, clientH);
  const double s = FitScale(r, bmpW);
  if (s <= 0.0) return TPoint{};
  int32_t px = RoundHalfEven((x - r.Left) / s);
  int32_t py = RoundHalfEven((y - r.Top) / s);
  // Points in the black border, or outside the widget during a drag, land on the nearest edge
  // pixel.
  px = std::clamp(px, 0, bmpW - 1);
  py = std::clamp(py, 0, bmpH - 1);
  return TPoint{px, py};
}

TRect ImageRectToView(const TRect& rc, int32_t bmpW, int32_t bmpH, int32_t clientW, int32_t clientH) {
  const TRect r = ImageFitRect(bmpW, bmpH, clientW, clientH);
  const double s = FitScale(r, bmpW);
  if (s <= 0.0) return TRect{};
  return TRect{r.Left + RoundHalfEven(rc.Left * s), r.Top + RoundHalfEven(rc.Top * s),
               r.Left + RoundHalfEven(rc.Right * s), r.Top + RoundHalfEven(rc.Bottom * s)};
}

TRect PartFitRect(const TRect& part, int32_t clientW, int32_t clientH) {
  return ImageFitRect(part.Width(), part.Height(), clientW, clientH);
}

TPoint PartViewToImage(int32_t x, int32_t y, const TRect& part, int32_t bmpW, int32_t bmpH, int32_t clientW,
                       int32_t clientH) {
  // Only the size of the part decides the fit; its position is added back afterwards. The part
  // (50,20)-(150,70) in a 400 x 300 view has scale 4 and top 50, so view point (200,150) becomes
  // (50 + 50, 20 + 25) = (100,45).
  const TRect r = PartFitRect(part, clientW, clientH);
  const double s = FitScale(r, part.Width());
  if (s <= 0.0 || bmpW <= 0 || bmpH <= 0) return TPoint{};
  const int32_t px = part.Left + RoundHalfEven((x - r.Left) / s);
  const int32_t py = part.Top + RoundHalfEven((y - r.Top) / s);
  // The clamp uses the whole picture, not the part, so a drag past the edge of the shown part can
  // reach pixels that are not on screen.
  return TPoint{std::clamp(px, 0, bmpW - 1), std::clamp(py, 0, bmpH - 1)};
}

TRect PartRectToView(const TRect& rc, const TRect& part, int32_t clientW, int32_t clientH) {
  const TRect r = PartFitRect(part, clientW, clientH);
  const double s = FitScale(r, part.Width());
  if (s <= 0.0) return TRect{};
  // Nothing is clipped here: a box that extends beyond the part gives view coordinates outside the
  // fitted area.
  return TRect{r.Left + RoundHalfEven((rc.Left - part.Left) * s), r.Top + RoundHalfEven((rc.Top - part.Top) * s),
               r.Left + RoundHalfEven((rc.Right - part.Left) * s), r.Top + RoundHalfEven((rc.Bottom - part.Top) * s)};
}

TRect NormalizedSelection(TPoint a, TPoint b) {
  return TRect{std::min(a.X, b.X), std::min(a.Y, b.Y), std::max(a.X, b.X), std::max(a.Y, b.Y)};
}

// --- status lines --------------------------------------------------------------------------------------

std::string StatusLine1Text(const std::string& imagePath, int32_t rowCount, size_t cellCount, bool rowsCut) {
  char buf[512];
  const std::string name = FileNameWithoutFolder(imagePath);
  // The output text appears only when the cell count agrees with the row count; otherwise the
  // picture counts as not rendered. With 25 rows it needs 2000 cells and reports 4000 bytes.
  if (rowCount > 0 && cellCount == static_cast<size_t>(kCellCols) * static_cast<size_t>(rowCount)) {
    std::snprintf(buf, sizeof buf, "Loaded: %s | Output: 80 x %d | BIN bytes: %d", name.c_str(), rowCount,
                  rowCount * 160);
    // The picture's shape asked for more rows than a conversion makes.
    if (rowsCut) return std::string(buf) + " | rows cut to " + std::to_string(kMaxRows);
    return buf;
  }
  if (!imagePath.empty()) return "Loaded: " + name + " | (not rendered yet)";
  return "Open an image, drag a box to crop, then Render.";
}

std::string StatusLine2Text(bool hasSelection, const TRect& n) {
  if (!hasSelection) return "Selection: (none)";
  char buf[160];
  std::snprintf(buf, sizeof buf, "Selection: (%d,%d) - (%d,%d)  size=%dx%d px", n.Left, n.Top, n.Right, n.Bottom,
                n.Right - n.Left, n.Bottom - n.Top);
  return buf;
}

// --- opening -----------------------------------------------------------------------------------------------

QImage DisplayImageFromSource(const TSourceImage& source) {
  if (source.Empty()) return QImage();
  QImage img(source.Width, source.Height, QImage::Format_RGB888);
  // Qt returns a null image when it cannot allocate the pixels; LoadPictureForView turns that into
  // an error.
  if (img.isNull()) return img;
  for (int y = 0; y < source.Height; ++y) {
    // Each line is fetched by itself because QImage pads rows to a multiple of four bytes: three
    // RGB pixels take 9 bytes but the row takes 12.
    uchar* d = img.scanLine(y);
    const uint8_t* s = source.PixelPtr(0, y);
    for (int x = 0; x < source.Width; ++x, s += 4, d += 3) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    }
  }
  return img;
}

TOpenedPicture LoadPictureForView(const std::string& path) {
  // One decoder serves both the pixels and the display, so the view shows exactly the pixels a
  // conversion reads and a file is accepted or rejected as a whole.
  TOpenedPicture out;
  out.Source = LoadSourceImage(path);
  // ApplyFilter changes the working picture in place, so the reset needs pixels of its own.
  CopyImage(out.Source, out.Untouched);
  out.Display = DisplayImageFromSource(out.Source);
  if (out.Display.isNull()) throw PixmillError("Failed to load image " + path + ": out of memory");
  return out;
}

// --- widget --------------------------------------------------------------------------------------------------

ImageView::ImageView(QWidget* parent) : QWidget(parent) {
  // Qt no longer clears the background before painting, so paintEvent must cover the whole widget
  // itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Move events then arrive only while a button is held.
  setMouseTracking(false);
}

void ImageView::setDisplayImage(const QImage& image) {
  display_ = image;
  // The cache check compares only size and part, so a new picture with the same dimensions would
  // otherwise be drawn with the old pixels. The crop box and the asked-for part are left as they
  // are.
  scaledValid_ = false;
  scaled_ = QPixmap();
  update();
}

void ImageView::setSelection(TPoint start, TPoint end) {
  selStart_ = start;
  selEnd_ = end;
  hasSelection_ = true;
  // Later move events of a button still held down are then ignored and cannot alter this box.
  dragging_ = false;
  update();
  emit selectionChanged();
}

void ImageView::clearSelection() {
  // The two corners keep their old values, so check hasSelection() before using
  // normalizedSelection().
  hasSelection_ = false;
  dragging_ = false;
  update();
  emit selectionChanged();
}

// Only presses look at this flag; a drag already under way continues until its release.
void ImageView::setDropperOn(bool on) {
  dropperOn_ = on;
  setCursor(on ? Qt::CrossCursor : Qt::ArrowCursor);
}

void ImageView::setShownPart(const TRect& part) {
  if (part == part_) return;
  // Stored as given; shownPart() clips it on each use, so it follows a later change of display
  // image.
  part_ = part;
  update();
}

TRect ImageView::shownPart() const {
  const TRect whole{0, 0, display_.width(), display_.height()};
  const TRect p{std::max(part_.Left, 0), std::max(part_.Top, 0), std::min(part_.Right, whole.Right),
                std::min(part_.Bottom, whole.Bottom)};
  // Also covers a part lying wholly outside the picture. For a 100 x 80 picture, (-10,0)-(50,40)
  // is clipped to (0,0)-(50,40), while (120,0)-(150,40) shows everything.
  if (p.Width() < 1 || p.Height() < 1) return whole;
  return p;
}

TRect ImageView::fitRect() const {
  return PartFitRect(shownPart(), width(), height());
}

TPoint ImageView::viewToImage(int32_t x, int32_t y) const {
  return PartViewToImage(x, y, shownPart(), display_.width(), display_.height(), width(), height());
}

TRect ImageView::imageRectToView(const TRect& r) const {
  return PartRectToView(r, shownPart(), width(), height());
}

const QPixmap& ImageView::scaledPixmap(const TRect& fit) {
  const QSize want(fit.Width(), fit.Height());
  const TRect part = shownPart();
  if (!scaledValid_ || scaled_.size() != want || !(scaledPart_ == part)) {
    // Scaled once per size and part with smoothing, so dragging a box does not rescale a large photo.
    const QRect from(part.Left, part.Top, part.Width(), part.Height());
    // The whole picture is scaled directly, which saves copying it first.
    const QImage source = from == display_.rect() ? display_ : display_.copy(from);
    // The fit rectangle already has the right proportions. Keeping the aspect ratio again could
    // return a size one pixel off, and the size check above would then rescale on every paint.
    scaled_ = QPixmap::fromImage(source.scaled(want, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    scaledPart_ = part;
    scaledValid_ = true;
  }
  return scaled_;
}

void ImageView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  if (display_.width() >= 1 && display_.height() >= 1) {
    const TRect fit = fitRect();
    if (fit.Width() > 0 && fit.Height() > 0) p.drawPixmap(fit.Left, fit.Top, scaledPixmap(fit));
  }
  // The box is drawn over the picture in view pixels, computed anew on each paint, so it needs no
  // update on a resize.
  if (hasSelection_ || dragging_) {
    const TRect v = imageRectToView(normalizedSelection());
    QPen pen(QColor(0, 255, 0));
    pen.setWidth(2);
    pen.setJoinStyle(Qt::MiterJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Outline inside (Left, Top) - (Right, Bottom) like a GDI rectangle of pen width 2.
    p.drawRect(QRectF(v.Left + 0.5, v.Top + 0.5, std::max(0, v.Width() - 1), std::max(0, v.Height() - 1)));
  }
}

void ImageView::mousePressEvent(QMouseEvent* e) {
  if (display_.width() < 1) return;
  const QPoint pos = e->position().toPoint();
  // In dropper mode the press ends here, so no drag starts and the crop box stays.
  if (dropperOn_) {
    if (e->button() == Qt::RightButton)
      emit dropperOffRequested();
    else if (e->button() == Qt::LeftButton)
      emit dropperSample(viewToImage(pos.x(), pos.y()));
    return;
  }
  if (e->button() != Qt::LeftButton) return;
  // Qt grabs the mouse for the pressed widget until the release.
  const TPoint p = viewToImage(pos.x(), pos.y());
  // Both corners start on the same pixel, so the old box is replaced at the press and the new one
  // has size 0 until the mouse moves.
  selStart_ = selEnd_ = p;
  dragging_ = true;
  hasSelection_ = true;
  update();
  emit selectionChanged();
}

void ImageView::mouseMoveEvent(QMouseEvent* e) {
  if (display_.width() < 1 || !dragging_) return;
  const QPoint pos = e->position().toPoint();
  const TPoint p = viewToImage(pos.x(), pos.y());
  // On an enlarged picture many view pixels map to one picture pixel; such moves cause no repaint
  // and no signal.
  if (p == selEnd_) return;
  selEnd_ = p;
  update();
  emit selectionChanged();
}

void ImageView::mouseReleaseEvent(QMouseEvent* e) {
  if (display_.width() < 1) return;
  if (e->button() != Qt::LeftButton || !dragging_) return;
  dragging_ = false;
  // A plain click or a sliver removes the box: (10,10)-(11,50) is dropped because the width is 1,
  // while (10,10)-(12,12) stays. The flag is settled before the signal, so listeners read the
  // final state.
  if (std::abs(selEnd_.X - selStart_.X) < 2 || std::abs(selEnd_.Y - selStart_.Y) < 2) hasSelection_ = false;
  update();
  emit selectionChanged();
}

}  // namespace pixmill::ui
