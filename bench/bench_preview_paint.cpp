// Painting the visible part of the ANSI preview (a 1280 x 800 area of a photo-like grid) into an
// offscreen image, with the BIOS font at cell widths 16 and 8 and with a chosen font. Also the
// plain reference of DrawBiosGlyph through QPainter fills, to show what the direct fill saves.
// Target: at most 16 ms per paint.
#include <benchmark/benchmark.h>

#include <QPainter>
#include <cstdlib>
#include <random>

#include "core/color_metrics.h"
#include "ui/preview_widget.h"
#include "qt_bench_app.h"

using namespace pixmill;
using pixmill::bench::App;
using namespace pixmill::ui;

namespace {

// A grid that looks like converted art: shade and block characters, runs of attributes, some text.
TCellArray ArtLikeGrid(int rows) {
  std::mt19937 rng(42);
  static const uint8_t chars[] = {32, 176, 177, 178, 219, 220, 223, 221, 222, 'o', '#', '.', 196, 205};
  TCellArray cells(static_cast<size_t>(80 * rows));
  uint8_t attr = 0x07;
  for (TCell& c : cells) {
    if (rng() % 5 == 0) attr = static_cast<uint8_t>(rng() & 255);
    c.Ch = chars[rng() % sizeof chars];
    c.Attr = attr;
  }
  return cells;
}

void PaintArea(benchmark::State& state, bool bios, int cellW) {
  App();
  PreviewRenderer r;
  r.setBiosPreview(bios);
  r.setCellWidthSetting(cellW);
  r.setGrid(ArtLikeGrid(100), 100);  // taller than the area: only the visible rows are drawn
  QImage target(1280, 800, QImage::Format_RGB32);
  const QRect area(0, 0, std::min(1280, r.gridPixelSize().width()), 800);
  for (auto _ : state) {
    QPainter p(&target);
    r.paint(p, area);
    p.end();
    benchmark::DoNotOptimize(target.constBits());
  }
  state.counters["cells"] = static_cast<double>((area.width() / r.cellWidth()) * (800 / (2 * r.cellWidth())));
}

void BM_PreviewBios_Cw16(benchmark::State& s) {
  PaintArea(s, true, 16);
}
void BM_PreviewBios_Cw8(benchmark::State& s) {
  PaintArea(s, true, 8);
}
void BM_PreviewFont_Cw16(benchmark::State& s) {
  PaintArea(s, false, 16);
}
void BM_PreviewFont_Cw8(benchmark::State& s) {
  PaintArea(s, false, 8);
}

// DrawBiosGlyph with one QPainter::fillRect per run: the straightforward way, for comparison.
void PainterReference(benchmark::State& state, int cw) {
  App();
  const TCellArray cells = ArtLikeGrid(100);
  const TDOSXBound xb = PreviewXBounds(cw);
  const TDOSYBound yb = PreviewYBounds(2 * cw);
  const std::array<TPacked, 16>& pal = BuiltinPalette(TPaletteKind::pkVGA);
  QImage target(1280, 800, QImage::Format_RGB32);
  const int cols = std::min(80, 1280 / cw), rows = 800 / (2 * cw);
  for (auto _ : state) {
    QPainter p(&target);
    QPainterGlyphCanvas canvas(p);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        const TCell cell = cells[static_cast<size_t>(r * 80 + c)];
        DrawBiosGlyph(&canvas, c * cw, r * 2 * cw, xb, yb, cell.Ch, pal[cell.Attr & 15], pal[cell.Attr >> 4]);
      }
    p.end();
    benchmark::DoNotOptimize(target.constBits());
  }
}

void BM_ReferenceQPainterFills_Cw16(benchmark::State& s) {
  PainterReference(s, 16);
}
void BM_ReferenceQPainterFills_Cw8(benchmark::State& s) {
  PainterReference(s, 8);
}

}  // namespace

BENCHMARK(BM_PreviewBios_Cw16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewBios_Cw8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewFont_Cw16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewFont_Cw8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceQPainterFills_Cw16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceQPainterFills_Cw8)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
