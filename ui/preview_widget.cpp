#include "ui/preview_widget.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cstring>

#include "core/engine.h"
#include "ui/dialogs.h"

namespace pixmill::ui {

namespace {

// The VGA text-mode colours, used when no engine is attached.
constexpr std::array<TPacked, 16> kVgaColors{
    PackRGB(0, 0, 0),      PackRGB(0, 0, 170),    PackRGB(0, 170, 0),    PackRGB(0, 170, 170),
    PackRGB(170, 0, 0),    PackRGB(170, 0, 170),  PackRGB(170, 85, 0),   PackRGB(170, 170, 170),
    PackRGB(85, 85, 85),   PackRGB(85, 85, 255),  PackRGB(85, 255, 85),  PackRGB(85, 255, 255),
    PackRGB(255, 85, 85),  PackRGB(255, 85, 255), PackRGB(255, 255, 85), PackRGB(255, 255, 255)};

// 0xFFRRGGBB of a packed colour, the pixel value of a 32-bit QImage.
inline uint32_t ToArgb(TPacked c) {
  return 0xFF000000u | (static_cast<uint32_t>(PackedR(c)) << 16) | (static_cast<uint32_t>(PackedG(c)) << 8) |
         static_cast<uint32_t>(PackedB(c));
}

int32_t ClampInt(int32_t v, int32_t lo, int32_t hi) { return std::max(lo, std::min(v, hi)); }

}  // namespace

// --- geometry ------------------------------------------------------------------------------------------------

int32_t PreviewCellWidth(int32_t cellWSetting, bool bios) {
  int32_t cw = cellWSetting;
  if (bios) {
    cw = std::max(cw, 8);
    cw = ((cw + 4) / 8) * 8;
  } else {
    cw = std::max(cw, 4);
  }
  return cw;
}

TDOSXBound PreviewXBounds(int32_t cw) {
  TDOSXBound xb{};
  for (int32_t i = 0; i <= 8; ++i) xb[static_cast<size_t>(i)] = (cw / 8) * i;
  return xb;
}

TDOSYBound PreviewYBounds(int32_t ch) {
  TDOSYBound yb{};
  for (int32_t j = 0; j <= 16; ++j) yb[static_cast<size_t>(j)] = (ch / 16) * j;
  return yb;
}

int32_t PreviewFontPointSize(int32_t ch) { return ch > 9 ? ch - 4 : 6; }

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

QImageGlyphCanvas::QImageGlyphCanvas(QImage& image, int32_t originX, int32_t originY)
    : img_(image), ox_(originX), oy_(originY) {}

void QImageGlyphCanvas::FillRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1, TPacked color) {
  x0 = std::max(x0 - ox_, 0);
  x1 = std::min(x1 - ox_, img_.width());
  y0 = std::max(y0 - oy_, 0);
  y1 = std::min(y1 - oy_, img_.height());
  if (x1 <= x0 || y1 <= y0) return;
  const uint32_t v = ToArgb(color);
  const size_t n = static_cast<size_t>(x1 - x0);
  for (int32_t y = y0; y < y1; ++y) {
    auto* line = reinterpret_cast<uint32_t*>(img_.scanLine(y)) + x0;
    std::fill_n(line, n, v);
  }
}

// --- renderer ------------------------------------------------------------------------------------------------------

void PreviewRenderer::setGrid(const TCellArray& cells, int32_t rowCount) {
  cells_ = cells;
  rows_ = rowCount;
}

void PreviewRenderer::setPreviewFont(const QFont& font) { font_ = font; }

bool PreviewRenderer::hasGrid() const {
  return rows_ > 0 && cells_.size() == static_cast<size_t>(kCellCols) * static_cast<size_t>(rows_);
}

QSize PreviewRenderer::gridPixelSize() const {
  if (!hasGrid()) return QSize(0, 0);
  const int32_t cw = cellWidth();
  return QSize(cw * kCellCols, cw * 2 * rows_);
}

std::array<TPacked, 16> PreviewRenderer::currentColors() const {
  if (engine_ == nullptr) return kVgaColors;
  std::array<TPacked, 16> pal{};
  for (int i = 0; i < 16; ++i) pal[static_cast<size_t>(i)] = engine_->PaletteColor(TPaletteKind::pkVGA, i);
  return pal;
}

void PreviewRenderer::paint(QPainter& painter, const QRect& clip) {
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
  if (buffer_.width() < w || buffer_.height() < h)
    buffer_ = QImage(std::max(w, buffer_.width()), std::max(h, buffer_.height()), QImage::Format_RGB32);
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
  const int32_t cw = cellWidth(), ch = 2 * cw;
  const TDOSXBound xb = PreviewXBounds(cw);
  const TDOSYBound yb = PreviewYBounds(ch);
  QImageGlyphCanvas canvas(buf, ox, oy);
  for (int32_t r = cr.FirstRow; r <= cr.LastRow; ++r) {
    const TCell* row = cells_.data() + static_cast<size_t>(r) * kCellCols;
    for (int32_t c = cr.FirstCol; c <= cr.LastCol; ++c) {
      const TCell cell = row[c];
      DrawBiosGlyph(&canvas, c * cw, r * ch, xb, yb, cell.Ch, pal[cell.Attr & 15], pal[(cell.Attr >> 4) & 15]);
    }
  }
}

const QImage& PreviewRenderer::fontCellImage(uint8_t code, uint8_t attr, const std::array<TPacked, 16>& pal) {
  const uint32_t key = static_cast<uint32_t>(code) | (static_cast<uint32_t>(attr) << 8);
  auto it = fontCache_.find(key);
  if (it != fontCache_.end()) return it->second;

  const int32_t cw = cellWidth(), ch = 2 * cw;
  QImage img(cw, ch, QImage::Format_RGB32);
  img.fill(PackedToQColor(pal[(attr >> 4) & 15]));
  {
    QPainter p(&img);
    QFont f = font_;
    f.setPointSize(PreviewFontPointSize(ch));
    p.setFont(f);
    p.setPen(PackedToQColor(pal[attr & 15]));
    // Text with its top-left corner at (1, 0); whatever does not fit the cell is cut off.
    const QFontMetrics fm(f, &img);
    p.drawText(QPoint(1, fm.ascent()), QString::fromUtf8(CellCharToUnicode(code).c_str()));
  }
  return fontCache_.emplace(key, std::move(img)).first->second;
}

void PreviewRenderer::paintCellsFont(QImage& buf, const TCellRange& cr, int32_t ox, int32_t oy,
                                     const std::array<TPacked, 16>& pal) {
  const int32_t cw = cellWidth(), ch = 2 * cw;
  const QString key = font_.key();
  if (key != fontCacheKey_ || pal != fontCachePalette_ || cw != fontCacheCw_) {
    fontCache_.clear();
    fontCacheKey_ = key;
    fontCachePalette_ = pal;
    fontCacheCw_ = cw;
  }
  const size_t rowBytes = static_cast<size_t>(cw) * 4;
  for (int32_t r = cr.FirstRow; r <= cr.LastRow; ++r) {
    const TCell* row = cells_.data() + static_cast<size_t>(r) * kCellCols;
    for (int32_t c = cr.FirstCol; c <= cr.LastCol; ++c) {
      const QImage& cell = fontCellImage(row[c].Ch, row[c].Attr, pal);
      const int32_t x = c * cw - ox, y = r * ch - oy;
      for (int32_t j = 0; j < ch; ++j)
        std::memcpy(buf.scanLine(y + j) + static_cast<size_t>(x) * 4, cell.constScanLine(j), rowBytes);
    }
  }
}

// --- widget ------------------------------------------------------------------------------------------------------------

PreviewWidget::PreviewWidget(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void PreviewWidget::setGrid(const TCellArray& cells, int32_t rowCount) {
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
  r_.setPreviewFont(font);
  update();
}

void PreviewWidget::setEngine(const TEngine* engine) {
  r_.setEngine(engine);
  update();
}

void PreviewWidget::updatePreviewSize() {
  if (!r_.hasGrid()) return;
  const QSize want = r_.gridPixelSize();
  if (size() != want) {
    resize(want);
    updateGeometry();
  }
}

QSize PreviewWidget::sizeHint() const { return size(); }

void PreviewWidget::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.setClipRegion(event->region());
  r_.paint(p, event->rect());
}

}  // namespace pixmill::ui
