// The image view on the left of the main window: the opened picture (or, while the preview is zoomed in,
// the part of it the preview shows) scaled to fit, the crop box dragged over it, and the dropper clicks
// of the colour hints.
//
// The window owns the pictures; the view holds only what it draws (the display image) and the
// crop box state (HasSelection, SelStart, SelEnd, Dragging) with the dropper flag mirrored from
// the hints panel. Every change of the crop box emits selectionChanged(), which is where the
// window refreshes its status lines (StatusLine1Text / StatusLine2Text).
#pragma once

#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <string>

#include "core/types.h"

namespace pixmill::ui {

// A point in picture pixels (or view pixels, where stated).
struct TPoint {
  int32_t X = 0;
  int32_t Y = 0;
  friend bool operator==(const TPoint&, const TPoint&) = default;
};

// --- Fit geometry and coordinate mapping (no Qt) ---------------------------------------------
// bmpW x bmpH is the display picture, clientW x clientH the view's client area.

// The picture scaled by min(CH / H, CW / W) (up or down), centred; (0,0,0,0) without a picture.
TRect ImageFitRect(int32_t bmpW, int32_t bmpH, int32_t clientW, int32_t clientH);
// View point -> picture pixel, clamped into the picture; (0,0) when nothing is shown.
TPoint ViewToImage(int32_t x, int32_t y, int32_t bmpW, int32_t bmpH, int32_t clientW, int32_t clientH);
// Picture rectangle -> view rectangle; (0,0,0,0) when nothing is shown.
TRect ImageRectToView(const TRect& r, int32_t bmpW, int32_t bmpH, int32_t clientW, int32_t clientH);
// The same when only `part` of the picture (picture pixels, inside it) is shown, fitted and centred in the
// client area as a whole picture is; a point outside the part still maps into the picture.
TRect PartFitRect(const TRect& part, int32_t clientW, int32_t clientH);
TPoint PartViewToImage(int32_t x, int32_t y, const TRect& part, int32_t bmpW, int32_t bmpH, int32_t clientW,
                       int32_t clientH);
TRect PartRectToView(const TRect& r, const TRect& part, int32_t clientW, int32_t clientH);
// Orders two corners: Left/Top the smaller, Right/Bottom the larger coordinates.
TRect NormalizedSelection(TPoint a, TPoint b);

// --- Status lines of "File && Render" ------------------------------------------------------------
// Line 1: "Loaded: <name> | Output: 80 x <rows> | BIN bytes: <rows*160>" when a grid is present
// (rowCount > 0 and cellCount == 80 * rowCount), "Loaded: <name> | (not rendered yet)" with a
// picture path, else "Open an image, drag a box to crop, then Render.".
std::string StatusLine1Text(const std::string& imagePath, int32_t rowCount, size_t cellCount, bool rowsCut = false);
// Line 2: "Selection: (L,T) - (R,B)  size=WxH px" or "Selection: (none)".
std::string StatusLine2Text(bool hasSelection, const TRect& normalized);

// --- Opening a picture -------------------------------------------------------------------------

struct TOpenedPicture {
  TSourceImage Source;     // the working picture (conversions and filters)
  TSourceImage Untouched;  // copy kept for "Reset to Original"
  QImage Display;          // what the image view draws (24-bit)
};
// Loads `path` for the window (LoadSourceImage, a copy, the display image). Raises PixmillError
// with the loader's message on any failure; nothing is returned then. The window shows the
// message under "Open failed" and keeps its previous picture, grid and crop box.
TOpenedPicture LoadPictureForView(const std::string& path);

// The display image of a picture: 24-bit RGB, same size; a null image for an empty picture.
QImage DisplayImageFromSource(const TSourceImage& source);

// --- The view widget -------------------------------------------------------------------------------

class ImageView : public QWidget {
  Q_OBJECT

 public:
  explicit ImageView(QWidget* parent = nullptr);

  // The picture drawn (DisplayBitmap). A null image shows black and ignores the mouse.
  void setDisplayImage(const QImage& image);
  const QImage& displayImage() const { return display_; }

  // Crop box. setSelection makes a box from two corners (not clipped to the picture) and ends a
  // drag; clearSelection removes it ("Clear Selection", opening a picture). Both emit selectionChanged().
  bool hasSelection() const { return hasSelection_; }
  bool dragging() const { return dragging_; }
  TPoint selStart() const { return selStart_; }
  TPoint selEnd() const { return selEnd_; }
  TRect normalizedSelection() const { return NormalizedSelection(selStart_, selEnd_); }
  void setSelection(TPoint start, TPoint end);
  void clearSelection();

  // Dropper mode: a left click emits dropperSample, a right click dropperOffRequested; the crop
  // box is left alone while it is on.
  void setDropperOn(bool on);
  bool dropperOn() const { return dropperOn_; }

  // The part of the picture shown (picture pixels): the whole picture unless the window asked for less
  // (the preview is zoomed in). Clipped to the picture; an empty part shows the whole picture.
  void setShownPart(const TRect& part);
  TRect shownPart() const;

  // Geometry for the current widget size, display image and shown part.
  TRect fitRect() const;
  TPoint viewToImage(int32_t x, int32_t y) const;
  TRect imageRectToView(const TRect& r) const;

 signals:
  void selectionChanged();
  void dropperSample(pixmill::ui::TPoint imagePoint);
  void dropperOffRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  const QPixmap& scaledPixmap(const TRect& fit);

  QImage display_;
  QPixmap scaled_;  // the shown part of display_ scaled to the last fit rectangle (rebuilt when either changes)
  TRect scaledPart_;
  TRect part_;      // asked-for part; empty = the whole picture
  bool scaledValid_ = false;
  bool hasSelection_ = false;
  bool dragging_ = false;
  bool dropperOn_ = false;
  TPoint selStart_;
  TPoint selEnd_;
};

}  // namespace pixmill::ui

Q_DECLARE_METATYPE(pixmill::ui::TPoint)
