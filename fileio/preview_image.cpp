/*
 * Rasterises rows of 80 text cells into a packed RGB buffer. RenderPreviewImage sizes the buffer,
 * works out the scaled column and row edges of a glyph once, and has DrawBiosGlyph paint each cell
 * through TRgbCanvas, whose rectangle fills are clipped to the picture. The canvas holds a
 * reference to the picture, so the buffer must have its final size before the first fill.
 */
#include "fileio/preview_image.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace pixmill {
namespace {

class TRgbCanvas final : public TGlyphCanvas {
 public:
  explicit TRgbCanvas(TRgbImage& img) : img_(img) {}
  void FillRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1, TPacked color) override {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, img_.Width);
    y1 = std::min(y1, img_.Height);
    // Edges are half-open. The size_t casts below rely on this test and the clamping: a negative
    // or inverted edge would wrap to a huge offset.
    if (x1 <= x0 || y1 <= y0) return;
    const uint8_t r = static_cast<uint8_t>(PackedR(color)), g = static_cast<uint8_t>(PackedG(color)),
                  b = static_cast<uint8_t>(PackedB(color));
    const size_t stride = static_cast<size_t>(img_.Width) * 3;
    uint8_t* first = img_.Rgb.data() + static_cast<size_t>(y0) * stride + static_cast<size_t>(x0) * 3;
    for (int x = x0; x < x1; ++x, first += 3) {
      first[0] = r;
      first[1] = g;
      first[2] = b;
    }
    // The top row, just set pixel by pixel, is the source for copying whole spans into the rows
    // below.
    const size_t span = static_cast<size_t>(x1 - x0) * 3;
    const uint8_t* src = img_.Rgb.data() + static_cast<size_t>(y0) * stride + static_cast<size_t>(x0) * 3;
    for (int y = y0 + 1; y < y1; ++y) {
      std::memcpy(img_.Rgb.data() + static_cast<size_t>(y) * stride + static_cast<size_t>(x0) * 3, src, span);
    }
  }

 private:
  TRgbImage& img_;
};

}  // namespace

TRgbImage RenderPreviewImage(const TCellArray& cells, const TPreviewColors& colors, int scale) {
  TRgbImage img;
  // The division drops a partial last row: 170 cells give 2 rows.
  const size_t rows = cells.size() / kCellCols;
  if (rows == 0) return img;
  scale = std::clamp(scale, 1, 8);
  const int cw = 8 * scale, ch = 16 * scale;
  // Keeps rows * ch within int32_t; at scale 1 (ch = 16) up to 134217727 rows pass.
  if (rows > static_cast<size_t>(INT32_MAX / ch)) throw PixmillError("The preview picture would be too large.");
  img.Width = kCellCols * cw;
  img.Height = static_cast<int32_t>(rows) * ch;
  img.Rgb.assign(static_cast<size_t>(img.Width) * static_cast<size_t>(img.Height) * 3, 0);
  TDOSXBound xb{};
  TDOSYBound yb{};
  for (int i = 0; i <= 8; ++i) xb[static_cast<size_t>(i)] = scale * i;
  for (int j = 0; j <= 16; ++j) yb[static_cast<size_t>(j)] = scale * j;
  TRgbCanvas canvas(img);
  for (size_t r = 0; r < rows; ++r) {
    for (int c = 0; c < kCellCols; ++c) {
      const TCell cell = cells[r * kCellCols + static_cast<size_t>(c)];
      DrawBiosGlyph(&canvas, c * cw, static_cast<int32_t>(r) * ch, xb, yb, cell.Ch, colors[cell.Attr & 15],
                    colors[(cell.Attr >> 4) & 15]);
    }
  }
  return img;
}

}  // namespace pixmill
