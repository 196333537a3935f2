/*
 * Draws a grid of text cells as pixels, from the BIOS 8x16 bitmaps or from a chosen font, and
 * shows it in a zoomable widget. The renderer turns a clip rectangle into a range of visible
 * cells, lets one of two cell painters fill an offscreen image, and copies that image to the
 * painter. The widget forwards settings to the renderer, takes its own size from the grid's pixel
 * size times the zoom, and scales the painter, so the renderer works in unscaled grid pixels
 * throughout. A cell is twice as high as it is wide in both modes.
 */
#include "ui/preview_widget.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cstring>

#include "core/color_metrics.h"
#include "convert/convert_image.h"
#include "ui/dialogs.h"

namespace pixmill::ui {

namespace {

// 0xFFRRGGBB of a packed colour, the pixel value of a 32-bit QImage.
inline uint32_t ToArgb(TPacked c) {
  return 0xFF000000u | (static_cast<uint32_t>(PackedR(c)) << 16) | (static_cast<uint32_t>(PackedG(c)) << 8) |
         static_cast<uint32_t>(PackedB(c));
}

int32_t ClampInt(int32_t v, int32_t lo, int32_t hi) {
  return std::max(lo, std::min(v, hi));
}

}  // namespace

// --- geometry ------------------------------------------------------------------------------------------------

int32_t PreviewCellWidth(int32_t cellWSetting, bool bios) {
  int32_t cw = cellWSetting;
  if (bios) {
    cw = std::max(cw, 8);
    // Rounds to the nearest multiple of 8, halves upwards: 11 gives 8, 12 gives 16. paintCellsBios
    // needs this, as it draws every glyph pixel cw / 8 pixels wide.
    cw = ((cw + 4) / 8) * 8;
  } else {
    cw = std::max(cw, 4);
  }
  return cw;
}

// Left edges of the eight glyph columns plus the closing right edge: cw = 16 gives 0, 2, 4 up to
// 16. The division comes first, so the last edge equals cw only when cw is a multiple of 8.
TDOSXBound PreviewXBounds(int32_t cw) {
  TDOSXBound xb{};
  for (int32_t i = 0; i <= 8; ++i) xb[static_cast<size_t>(i)] = (cw / 8) * i;
  return xb;
}

// The same for the 16 glyph rows; the last edge equals ch only when ch is a multiple of 16, as
// twice a BIOS cell width is.
TDOSYBound PreviewYBounds(int32_t ch) {
  TDOSYBound yb{};
  for (int32_t j = 0; j <= 16; ++j) yb[static_cast<size_t>(j)] = (ch / 16) * j;
  return yb;
}

int32_t PreviewFontPointSize(int32_t ch) {
  // The branches meet at 6, the smallest size: ch = 10 gives 6, ch = 16 gives 12.
  return ch > 9 ? ch - 4 : 6;
}

// Right and Bottom of the clip are exclusive, hence the - 1: with cw = 8, a clip from 8 to 17
// covers columns 1 to 2. A clip beyond the grid is clamped to the nearest edge cell, so the result
// can always index the grid.
TCellRange VisibleCells(const TRect& clip, int32_t cw, int32_t ch, int32_t rowCount) {
  TCellRange r;
  if (rowCount <= 0 || cw <= 0 || ch <= 0) return r;
  r.FirstCol = ClampInt(clip.Left / cw, 0, kCellCols - 1);
  r.LastCol = ClampInt(std::max(clip.Right - 1, 0) / cw, 0, kCellCols - 1);
  r.FirstRow = std::min(std::max(clip.Top / ch, 0), rowCount - 1);
  r.LastRow = std::min(std::max(clip.Bottom - 1, 0) / ch, rowCount - 1);
  return r;
}

// --- font label and command ----------------------------------------------------------------------------------

QFont DefaultPreviewFont() {
  QFont f(QStringLiteral("Consolas"));
  f.setPointSize(10);
  f.setStyleHint(QFont::Monospace);
  return f;
}

QString FontLabelText(bool bios, const QFont& font) {
  return bios ? QStringLiteral("Font: BIOS 8x16") : QStringLiteral("Font: ") + font.family();
}

bool ChoosePreviewFont(QWidget* parent, bool bios, QFont& font) {
  if (bios) {
    CurrentDialogs().Info(parent, ApplicationCaption(),
                          QStringLiteral("BIOS preview is enabled. Disable it to choose a different preview font."));
    return false;
  }
  // The dialog edits a copy, so a cancel leaves the caller's font as it was.
  QFont chosen = font;
  if (!CurrentDialogs().ChooseFont(parent, chosen)) return false;
  font = chosen;
  return true;
}

// --- glyph canvases --------------------------------------------------------------------------------------------

void QPainterGlyphCanvas::FillRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1, TPacked color) {
  if (x1 <= x0 || y1 <= y0) return;
  p_.fillRect(QRect(x0, y0, x1 - x0, y1 - y0), PackedToQColor(color));
}

// --- renderer ------------------------------------------------------------------------------------------------------

void PreviewRenderer::setGrid(const TCellArray& cells, int32_t rowCount) {
  cells_ = cells;
  rows_ = rowCount;
}

void PreviewRenderer::setPreviewFont(const QFont& font) {
  font_ = font;
}

// The painters index cells_ without further checks, so nothing may be drawn unless the cell count
// matches the row count exactly.
bool PreviewRenderer::hasGrid() const {
  return rows_ > 0 && cells_.size() == static_cast<size_t>(kCellCols) * static_cast<size_t>(rows_);
}

QSize PreviewRenderer::gridPixelSize() const {
  if (!hasGrid()) return QSize(0, 0);
  const int32_t cw = cellWidth();
  return QSize(cw * kCellCols, cw * 2 * rows_);
}

std::array<TPacked, 16> PreviewRenderer::currentColors() const {
  // The colours are fetched anew for each paint, so a palette changed in the engine shows at the
  // next repaint; without an engine the built-in VGA palette is used.
  if (engine_ == nullptr) return BuiltinPalette(TPaletteKind::pkVGA);
  std::array<TPacked, 16> pal{};
  for (int i = 0; i < 16; ++i) pal[static_cast<size_t>(i)] = engine_->PaletteColor(TPaletteKind::pkVGA, i);
  return pal;
}

void PreviewRenderer::paint(QPainter& painter, const QRect& clip) {
  // Covers the parts of the clip outside the grid, and all of it when there is no grid.
  painter.fillRect(clip, Qt::black);
  if (!hasGrid() || clip.isEmpty()) return;
  const int32_t cw = cellWidth();
  const int32_t ch = 2 * cw;
  const TRect c{clip.left(), clip.top(), clip.left() + clip.width(), clip.top() + clip.height()};
  const TCellRange cr = VisibleCells(c, cw, ch, rows_);
  if (cr.Empty()) return;

  // The visible cells are drawn into an offscreen 32-bit image, then copied in one call.
  const int32_t ox = cr.FirstCol * cw, oy = cr.FirstRow * ch;
  const int32_t w = (cr.LastCol - cr.FirstCol + 1) * cw, h = (cr.LastRow - cr.FirstRow + 1) * ch;
  // The buffer only grows, so repaints of varying size do not reallocate it each time. Pixels
  // beyond w x h may be left from an earlier paint, which is why only that part is copied out.
  if (buffer_.width() < w || buffer_.height() < h)
    buffer_ = QImage(std::max(w, buffer_.width()), std::max(h, buffer_.height()), QImage::Format_RGB32);
  // QImage is null when its memory could not be allocated; the clip then stays black.
  if (buffer_.isNull()) return;

  const std::array<TPacked, 16> pal = currentColors();
  if (bios_)
    paintCellsBios(buffer_, cr, ox, oy, pal);
  else
    paintCellsFont(buffer_, cr, ox, oy, pal);
  painter.drawImage(QPoint(ox, oy), buffer_, QRect(0, 0, w, h));
}

void PreviewRenderer::paintCellsBios(QImage& buf, const TCellRange& cr, int32_t ox, int32_t oy,
                                     const std::array<TPacked, 16>& pal) {
  // Each glyph pixel is an s x s square (s = cw / 8): a glyph row is expanded once into the first of
  // its s scan lines and copied into the others. The result equals DrawBiosGlyph with these
  // bounds (background first, then the runs of set bits), pixel for pixel, with every pixel
  // written once.
  const int32_t cw = cellWidth(), ch = 2 * cw, s = cw / 8;
  std::array<uint32_t, 16> argb{};
  for (size_t i = 0; i < 16; ++i) argb[i] = ToArgb(pal[i]);
  const size_t rowBytes = static_cast<size_t>(cw) * 4;
  for (int32_t r = cr.FirstRow; r <= cr.LastRow; ++r) {
    const TCell* row = cells_.data() + static_cast<size_t>(r) * kCellCols;
    const int32_t y0 = r * ch - oy;
    for (int32_t c = cr.FirstCol; c <= cr.LastCol; ++c) {
      const TCell cell = row[c];
      // The low four bits select the foreground, the high four the background: 0x1E is colour 14
      // on colour 1. Bit 7 counts as background intensity, not as blinking.
      const uint32_t fg = argb[cell.Attr & 15], bg = argb[(cell.Attr >> 4) & 15];
      const uint8_t* glyph = BiosFont8x16.data() + static_cast<size_t>(cell.Ch) * 16;
      const int32_t x0 = c * cw - ox;
      for (int32_t j = 0; j < 16; ++j) {
        const int32_t y = y0 + j * s;
        auto* line = reinterpret_cast<uint32_t*>(buf.scanLine(y)) + x0;
        const uint8_t bits = glyph[j];
        uint32_t* d = line;
        for (int32_t k = 0; k < 8; ++k) {
          // The highest bit is the leftmost pixel.
          const uint32_t v = (bits & (0x80 >> k)) != 0 ? fg : bg;
          for (int32_t t = 0; t < s; ++t) *d++ = v;
        }
        for (int32_t t = 1; t < s; ++t) std::memcpy(buf.scanLine(y + t) + static_cast<size_t>(x0) * 4, line, rowBytes);
      }
    }
  }
}

namespace {

// The shade and block characters (░▒▓█▄▌▐▀) fill their part of the cell edge to edge, as on a text
// screen: drawn as text from a font they would leave a gap of a pixel or more between neighbouring
// cells (the text starts one pixel in, and few fonts' blocks span the full cell height). They come
// from the BIOS font's bitmap stretched over the cell.
bool IsCellFillingCharacter(uint8_t code) {
  return (code >= 176 && code <= 178) || (code >= 219 && code <= 223);
}

QImage StretchedBiosMask(uint8_t code, int32_t cw, int32_t ch) {
  QImage mask(cw, ch, QImage::Format_Grayscale8);
  const uint8_t* glyph = BiosFont8x16.data() + static_cast<size_t>(code) * 16;
  for (int32_t y = 0; y < ch; ++y) {
    // Nearest-pixel scaling that also works for widths that are no multiple of 8: with cw = 12,
    // columns 0 and 1 show glyph pixel 0, column 2 shows pixel 1. As y < ch and x < cw, the
    // indices stay within 0 to 15 and 0 to 7.
    const uint8_t bits = glyph[y * 16 / ch];
    uchar* dst = mask.scanLine(y);
    for (int32_t x = 0; x < cw; ++x) dst[x] = (bits & (0x80u >> (x * 8 / cw))) != 0 ? 255 : 0;
  }
  return mask;
}

}  // namespace

// Builds the ink mask of a character at its first use and keeps it. A mask does not record its
// font or cell width, so paintCellsFont must have emptied outdated ones before calling this.
const QImage& PreviewRenderer::fontMask(uint8_t code) {
  QImage& mask = fontMasks_[code];
  if (!mask.isNull()) return mask;
  const int32_t cw = cellWidth(), ch = 2 * cw;
  if (IsCellFillingCharacter(code)) {
    mask = StretchedBiosMask(code, cw, ch);
    return mask;
  }
  QImage ink(cw, ch, QImage::Format_RGB32);
  ink.fill(Qt::black);
  {
    // The inner block ends the painter before the pixels are read below.
    QPainter p(&ink);
    QFont f = font_;
    f.setPointSize(PreviewFontPointSize(ch));
    p.setFont(f);
    p.setPen(Qt::white);
    // Text with its top-left corner at (1, 0); whatever does not fit the cell is cut off.
    const QFontMetrics fm(f, &ink);
    // drawText positions the baseline, so the ascent is added to bring the top of the text to 0.
    p.drawText(QPoint(1, fm.ascent()), QString::fromUtf8(CellCharToUnicode(code).c_str()));
  }
  mask = QImage(cw, ch, QImage::Format_Grayscale8);
  for (int32_t y = 0; y < ch; ++y) {
    const auto* src = reinterpret_cast<const QRgb*>(ink.constScanLine(y));
    uchar* dst = mask.scanLine(y);
    // White ink on black makes a channel's value the ink's coverage, 0 to 255; green stands for
    // all three.
    for (int32_t x = 0; x < cw; ++x) dst[x] = static_cast<uchar>(qGreen(src[x]));
  }
  return mask;
}

void PreviewRenderer::paintCellsFont(QImage& buf, const TCellRange& cr, int32_t ox, int32_t oy,
                                     const std::array<TPacked, 16>& pal) {
  const int32_t cw = cellWidth(), ch = 2 * cw;
  const QString key = font_.key();
  if (key != fontMaskKey_ || cw != fontMaskCw_) {
    // A null image marks a mask as not drawn yet; fontMask then redraws only the characters that
    // occur.
    for (QImage& m : fontMasks_) m = QImage();
    fontMaskKey_ = key;
    fontMaskCw_ = cw;
  }
  for (int32_t r = cr.FirstRow; r <= cr.LastRow; ++r) {
    const TCell* row = cells_.data() + static_cast<size_t>(r) * kCellCols;
    for (int32_t c = cr.FirstCol; c <= cr.LastCol; ++c) {
      const TCell cell = row[c];
      const QImage& mask = fontMask(cell.Ch);
      // The cell's background with the character's ink laid over it in the foreground colour.
      const TPacked fgc = pal[cell.Attr & 15], bgc = pal[(cell.Attr >> 4) & 15];
      const uint32_t fr = PackedR(fgc), fgn = PackedG(fgc), fb = PackedB(fgc);
      const uint32_t br = PackedR(bgc), bgn = PackedG(bgc), bb = PackedB(bgc);
      const int32_t x0 = c * cw - ox, y0 = r * ch - oy;
      for (int32_t j = 0; j < ch; ++j) {
        const uchar* a = mask.constScanLine(j);
        auto* d = reinterpret_cast<uint32_t*>(buf.scanLine(y0 + j)) + x0;
        for (int32_t i = 0; i < cw; ++i) {
          // (bg * (255 - k) + fg * k) / 255 per channel, rounded; exact bg at k = 0, fg at k = 255.
          const uint32_t k = a[i], nk = 255 - k;
          // Multiplying by 257 and shifting by 16 replaces the division by 255. Background 0,
          // foreground 255 and k = 128 give 32640, plus 128 is 32768, and the result is 128. The
          // weights add up to 255, so the product stays below 2^24 and cannot overflow.
          const uint32_t rr = ((br * nk + fr * k + 128) * 257) >> 16;
          const uint32_t gg = ((bgn * nk + fgn * k + 128) * 257) >> 16;
          const uint32_t bl = ((bb * nk + fb * k + 128) * 257) >> 16;
          d[i] = 0xFF000000u | (rr << 16) | (gg << 8) | bl;
        }
      }
    }
  }
}

// --- widget
// ------------------------------------------------------------------------------------------------------------

PreviewWidget::PreviewWidget(QWidget* parent) : QWidget(parent) {
  // Tells Qt not to erase the background first; this holds because the renderer fills the whole
  // clip before drawing cells.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void PreviewWidget::setGrid(const TCellArray& cells, int32_t rowCount) {
  // The renderer must have the new grid before the size is derived from it. The explicit update is
  // needed because a grid of equal size causes no resize.
  r_.setGrid(cells, rowCount);
  updatePreviewSize();
  update();
}

void PreviewWidget::setBiosPreview(bool bios) {
  r_.setBiosPreview(bios);
  updatePreviewSize();
  update();
}

void PreviewWidget::setCellWidthSetting(int32_t cellW) {
  r_.setCellWidthSetting(cellW);
  updatePreviewSize();
  update();
}

void PreviewWidget::setPreviewFont(const QFont& font) {
  // The size stays as it is, since cells are sized by the width setting and not by the font.
  r_.setPreviewFont(font);
  update();
}

void PreviewWidget::setEngine(const TEngine* engine) {
  r_.setEngine(engine);
  update();
}

void PreviewWidget::setZoom(int zoom, const QSize& fitInto) {
  zoom_ = std::clamp(zoom, 0, 2);
  fitInto_ = fitInto;
  updatePreviewSize();
  update();
}

double PreviewWidget::scale() const {
  // Zooms 1 and 2 are the factors themselves; 0 means fit. The smaller ratio keeps the proportions
  // and shows the whole grid: 640x400 into 320x300 gives 0.5, not 0.75.
  if (zoom_ != 0) return zoom_;
  const QSize grid = r_.gridPixelSize();
  if (grid.isEmpty() || fitInto_.isEmpty()) return 1.0;
  return std::min(static_cast<double>(fitInto_.width()) / grid.width(),
                  static_cast<double>(fitInto_.height()) / grid.height());
}

void PreviewWidget::updatePreviewSize() {
  if (!r_.hasGrid()) return;
  const double s = scale();
  const QSize grid = r_.gridPixelSize();
  // Truncation keeps a fitted preview from exceeding its area; the minimum of 1 keeps a tiny scale
  // from making the widget empty.
  const QSize want(std::max(1, static_cast<int>(grid.width() * s)), std::max(1, static_cast<int>(grid.height() * s)));
  // sizeHint returns the current size, so the layout has to be told after each real change.
  if (size() != want) {
    resize(want);
    updateGeometry();
  }
}

QSize PreviewWidget::sizeHint() const {
  return size();
}

void PreviewWidget::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.setClipRegion(event->region());
  const double s = scale();
  if (s == 1.0) {
    r_.paint(p, event->rect());
    return;
  }
  // Drawn at the font's own size into the scaled painter: whole zooms stay sharp, fit is smoothed.
  p.setRenderHint(QPainter::SmoothPixmapTransform, zoom_ == 0);
  p.scale(s, s);
  // The painter is scaled, so the exposed rectangle is mapped back to grid pixels. toAlignedRect
  // rounds outwards to include partly covered pixels: at scale 2, x from 3 to 7 becomes 1.5 to
  // 3.5, then 1 to 4.
  const QRect clip = p.transform().inverted().mapRect(QRectF(event->rect())).toAlignedRect();
  r_.paint(p, clip);
}

}  // namespace pixmill::ui
