// The ANSI preview on the right of the main window: the last cell grid drawn as a text-mode
// screen, 80 columns, with the built-in 8x16 BIOS font scaled by a whole number or with a font
// the user chose. The widget sits in a scroll area and sizes itself to the grid.
//
// The window owns the grid, the engine and the preview font; it hands copies to the widget
// through the setters (the grid is small: two bytes per cell).
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <QWidget>
#include <array>

#include "core/types.h"

class QPainter;

namespace pixmill {
class TEngine;
}

namespace pixmill::ui {

// --- Cell geometry (no Qt) -----------------------------------------------------------------------

// Cell width from the "CellW (pixels)" value: with the BIOS font at least 8 and rounded to the
// nearest multiple of 8 (halves up); otherwise at least 4. The cell height is twice the width.
int32_t PreviewCellWidth(int32_t cellWSetting, bool bios);
// Pixel bounds of the 8 glyph columns and 16 glyph rows inside a cw x 2cw cell.
TDOSXBound PreviewXBounds(int32_t cw);
TDOSYBound PreviewYBounds(int32_t ch);
// Point size of the chosen font for cell height ch: ch - 4 when ch > 9, else 6.
int32_t PreviewFontPointSize(int32_t ch);

// Visible cell range of a clip rectangle (right/bottom exclusive), rows 0..rowCount-1.
struct TCellRange {
  int32_t FirstCol = 0, LastCol = -1, FirstRow = 0, LastRow = -1;
  bool Empty() const { return LastCol < FirstCol || LastRow < FirstRow; }
};
TCellRange VisibleCells(const TRect& clip, int32_t cw, int32_t ch, int32_t rowCount);

// --- Font label and font command -------------------------------------------------------------------

// The preview font at start: "Consolas", size 10, no style.
QFont DefaultPreviewFont();
// "Font: BIOS 8x16" with the BIOS preview, else "Font: " + the font's family.
QString FontLabelText(bool bios, const QFont& font);
// "Preview Font...": with the BIOS preview an information box says to turn it off; otherwise the
// font dialog starts at `font`. True when the user confirmed a font (then stored in `font`).
// Boxes and dialogs go through CurrentDialogs().
bool ChoosePreviewFont(QWidget* parent, bool bios, QFont& font);

// --- DrawBiosGlyph targets ----------------------------------------------------------------------------

// Fills through a QPainter (any paint device).
class QPainterGlyphCanvas : public TGlyphCanvas {
 public:
  explicit QPainterGlyphCanvas(QPainter& p) : p_(p) {}
  void FillRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1, TPacked color) override;

 private:
  QPainter& p_;
};

// QColor of a packed colour.
inline QColor PackedToQColor(TPacked c) {
  return QColor(PackedR(c), PackedG(c), PackedB(c));
}

// --- The renderer (widget-free, used by the widget and the benchmark) ------------------------------------

class PreviewRenderer {
 public:
  // The grid is shown only when rowCount > 0 and cells.size() == 80 * rowCount.
  void setGrid(const TCellArray& cells, int32_t rowCount);
  void setBiosPreview(bool bios) { bios_ = bios; }
  void setCellWidthSetting(int32_t cellW) { cellWSetting_ = cellW; }
  void setPreviewFont(const QFont& font);
  // Colours come from engine->PaletteColor(pkVGA, i) at paint time (hint palette of the last
  // conversion); without an engine, the plain VGA palette.
  void setEngine(const TEngine* engine) { engine_ = engine; }

  bool hasGrid() const;
  int32_t rowCount() const { return rows_; }
  const TCellArray& cells() const { return cells_; }
  bool biosPreview() const { return bios_; }
  int32_t cellWidthSetting() const { return cellWSetting_; }
  const QFont& previewFont() const { return font_; }
  int32_t cellWidth() const { return PreviewCellWidth(cellWSetting_, bios_); }
  // cw * 80 x 2cw * rows; (0, 0) without a grid.
  QSize gridPixelSize() const;

  // Fills `clip` (widget coordinates) with black and draws the grid cells that touch it.
  void paint(QPainter& painter, const QRect& clip);

 private:
  std::array<TPacked, 16> currentColors() const;
  void paintCellsBios(QImage& buf, const TCellRange& cr, int32_t ox, int32_t oy, const std::array<TPacked, 16>& pal);
  void paintCellsFont(QImage& buf, const TCellRange& cr, int32_t ox, int32_t oy, const std::array<TPacked, 16>& pal);
  const QImage& fontMask(uint8_t code);

  TCellArray cells_;
  int32_t rows_ = 0;
  bool bios_ = true;
  int32_t cellWSetting_ = 8;
  QFont font_ = DefaultPreviewFont();
  const TEngine* engine_ = nullptr;

  QImage buffer_;  // offscreen buffer reused between paints
  // Coverage of each character drawn with the chosen font in one cell (8-bit, 255 = ink), made on
  // first use; dropped when the font or the cell size changes. 256 entries at most.
  std::array<QImage, 256> fontMasks_;
  QString fontMaskKey_;
  int32_t fontMaskCw_ = 0;
};

class PreviewWidget : public QWidget {
  Q_OBJECT

 public:
  explicit PreviewWidget(QWidget* parent = nullptr);

  // Each setter repaints; those that change the cell size also run updatePreviewSize().
  void setGrid(const TCellArray& cells, int32_t rowCount);
  void setBiosPreview(bool bios);
  void setCellWidthSetting(int32_t cellW);
  void setPreviewFont(const QFont& font);
  void setEngine(const TEngine* engine);

  // With a grid: resizes the widget to cw * 80 x 2cw * rows times the zoom. Without one the size stays.
  void updatePreviewSize();
  // Zoom: 1 or 2 draw every font pixel as 1 x 1 or 2 x 2 pixels; 0 ("fit") scales the grid to the largest
  // size that fits `fitInto` (the pane's viewport), keeping its shape.
  void setZoom(int zoom, const QSize& fitInto);
  int zoom() const { return zoom_; }
  // The scale the grid is drawn at now (1.0 at 1:1).
  double scale() const;

  const PreviewRenderer& renderer() const { return r_; }
  int32_t cellWidth() const { return r_.cellWidth(); }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  PreviewRenderer r_;
  int zoom_ = 1;
  QSize fitInto_;
};

}  // namespace pixmill::ui
