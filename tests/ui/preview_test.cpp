// ANSI preview: cell sizes, visible cell ranges, faithful BIOS glyph drawing at every scale,
// colours, drawing only what the clip touches, the chosen-font mode and the font command.
#include <gtest/gtest.h>

#include <QPainter>
#include <random>

#include "convert/convert_image.h"
#include "tests/ui/qt_test_app.h"
#include "ui/dialogs.h"
#include "ui/preview_widget.h"

using namespace pixmill;
using namespace pixmill::ui;

namespace {

// The standard fixes the output of std::mt19937, so a seed gives the same cells on every run. Both
// bytes take the full range 0 to 255, which brings in control codes and attributes with the top
// bit set.
TCellArray RandomGrid(int rows, uint32_t seed) {
  std::mt19937 rng(seed);
  TCellArray cells(static_cast<size_t>(80 * rows));
  for (TCell& c : cells) {
    c.Ch = static_cast<uint8_t>(rng() & 255);
    c.Attr = static_cast<uint8_t>(rng() & 255);
  }
  return cells;
}

// Cells are stored row by row with 80 to a row, so the cell at row r, column c is element r * 80 +
// c.
TCellArray UniformGrid(int rows, uint8_t ch, uint8_t attr) {
  return TCellArray(static_cast<size_t>(80 * rows), TCell{ch, attr});
}

// Paints `clip` of the renderer into an image of the grid's size prefilled with `fill`.
QImage PaintClip(PreviewRenderer& r, const QRect& clip, QColor fill = QColor(255, 0, 255)) {
  QSize size = r.gridPixelSize();
  // Without a grid the size is empty, and QPainter cannot paint on an image without pixels. The
  // 64x64 surface lets the test without a grid still see what the clip received.
  if (size.isEmpty()) size = QSize(64, 64);
  QImage img(size, QImage::Format_RGB32);
  // Pixels that paint leaves alone keep this colour, which is how the clip tests tell untouched
  // from drawn.
  img.fill(fill);
  QPainter p(&img);
  r.paint(p, clip);
  return img;
}

// The same grid drawn cell by cell with DrawBiosGlyph through a QPainter.
QImage Reference(const TCellArray& cells, int rows, int cw) {
  // A cell is twice as high as it is wide: cw 16 and 6 rows give 1280x192.
  QImage img(cw * 80, 2 * cw * rows, QImage::Format_RGB32);
  img.fill(Qt::black);
  QPainter p(&img);
  QPainterGlyphCanvas canvas(p);
  const TDOSXBound xb = PreviewXBounds(cw);
  const TDOSYBound yb = PreviewYBounds(2 * cw);
  // A fresh engine supplies its default VGA colours. The renderer compared with this image is
  // given no engine either, so both sides must agree on the defaults.
  TEngine engine;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < 80; ++c) {
      const TCell cell = cells[static_cast<size_t>(r * 80 + c)];
      // The low four bits of the attribute choose the foreground and all four high bits the
      // background, with no blink bit: 0xC0 is colour 0 on colour 12.
      DrawBiosGlyph(&canvas, c * cw, r * 2 * cw, xb, yb, cell.Ch,
                    engine.PaletteColor(TPaletteKind::pkVGA, cell.Attr & 15),
                    engine.PaletteColor(TPaletteKind::pkVGA, cell.Attr >> 4));
    }
  return img;
}

}  // namespace

// --- cell geometry --------------------------------------------------------------------------------------------

TEST(PreviewGeometry, CellWidthPerSetting) {
  struct C {
    int setting;
    bool bios;
    int cw;
  };
  // In BIOS mode these widths go to the nearest multiple of 8, halves upwards and never below 8:
  // 11 gives 8, 12 gives 16, 19 gives 16, 20 gives 24, 4 gives 8. With a font the number is kept,
  // except that 3 is raised to 4.
  for (const C& c : {C{8, true, 8}, C{12, true, 16}, C{11, true, 8}, C{4, true, 8}, C{32, true, 32}, C{20, true, 24},
                     C{19, true, 16}, C{5, false, 5}, C{8, false, 8}, C{3, false, 4}, C{13, false, 13}})
    EXPECT_EQ(PreviewCellWidth(c.setting, c.bios), c.cw) << c.setting << (c.bios ? " bios" : " font");
}

// The bounds are edges, not pixels: glyph column i covers bounds[i] up to but excluding bounds[i +
// 1]. Eight columns therefore need nine entries and sixteen rows need seventeen, the last one
// being the cell size.
TEST(PreviewGeometry, BoundsScaleEveryGlyphPixel) {
  const TDOSXBound xb = PreviewXBounds(16);
  const TDOSYBound yb = PreviewYBounds(32);
  for (int i = 0; i <= 8; ++i) EXPECT_EQ(xb[static_cast<size_t>(i)], 2 * i);
  for (int j = 0; j <= 16; ++j) EXPECT_EQ(yb[static_cast<size_t>(j)], 2 * j);
  EXPECT_EQ(PreviewXBounds(8)[8], 8);
  EXPECT_EQ(PreviewYBounds(64)[16], 64);
}

// The argument is the cell height, twice the cell width. Different heights may share a size: 8 and
// 10 both give 6 points.
TEST(PreviewGeometry, FontPointSize) {
  EXPECT_EQ(PreviewFontPointSize(10), 6);  // cell width 5
  EXPECT_EQ(PreviewFontPointSize(8), 6);   // cell width 4
  EXPECT_EQ(PreviewFontPointSize(16), 12);
  EXPECT_EQ(PreviewFontPointSize(12), 8);
}

TEST(PreviewGeometry, VisibleCells) {
  struct C {
    // Left, top, right, bottom in pixels, with right and bottom exclusive.
    TRect clip;
    int cw, rows;
    // First and last column, then first and last row, all inclusive.
    TCellRange want;
  };
  // Worked for the second case, with cells of 16x32: columns 17 / 16 = 1 to (40 - 1) / 16 = 2,
  // rows 33 / 32 = 1 to (50 - 1) / 32 = 1. A clip wholly past the grid gives the last cell, since
  // 700 / 8 = 87 is clamped to 79, and an empty clip at the origin gives cell 0,0.
  const C cases[] = {
      {{0, 0, 1280, 800}, 16, 25, {0, 79, 0, 24}},    {{17, 33, 40, 50}, 16, 25, {1, 2, 1, 1}},
      {{32, 64, 48, 96}, 16, 25, {2, 2, 2, 2}},    // exactly one cell: right/bottom exclusive
      {{0, 0, 5000, 5000}, 8, 10, {0, 79, 0, 9}},  // clamped to the grid
      {{700, 900, 800, 1000}, 8, 10, {79, 79, 9, 9}}, {{0, 0, 0, 0}, 8, 10, {0, 0, 0, 0}},
  };
  for (const C& c : cases) {
    const TCellRange r = VisibleCells(c.clip, c.cw, 2 * c.cw, c.rows);
    EXPECT_EQ(r.FirstCol, c.want.FirstCol);
    EXPECT_EQ(r.LastCol, c.want.LastCol);
    EXPECT_EQ(r.FirstRow, c.want.FirstRow);
    EXPECT_EQ(r.LastRow, c.want.LastRow);
  }
  // With no rows there is no cell to clamp to, so the range has to report itself empty.
  EXPECT_TRUE(VisibleCells({0, 0, 100, 100}, 8, 16, 0).Empty());
}

// --- widget size ------------------------------------------------------------------------------------------------

TEST(PreviewWidgetSize, FollowsCellWidthAndRows) {
  // Qt requires the application object to exist before the first widget is constructed.
  test::EnsureQtApp();
  PreviewWidget w;
  w.setCellWidthSetting(12);
  w.setGrid(UniformGrid(25, 'A', 0x07), 25);
  // The setting 12 becomes a 16 pixel cell in BIOS mode: 80 * 16 = 1280 wide and 25 * 32 = 800
  // high.
  EXPECT_EQ(w.size(), QSize(1280, 800));
  w.setCellWidthSetting(8);
  EXPECT_EQ(w.size(), QSize(640, 400));
  // BIOS mode has to go off before the setting 5 counts as it stands; otherwise it would give 8
  // pixel cells. Now 80 * 5 = 400 and 25 * 10 = 250.
  w.setBiosPreview(false);
  w.setCellWidthSetting(5);
  EXPECT_EQ(w.size(), QSize(400, 250));
  w.setCellWidthSetting(32);
  w.setBiosPreview(true);
  EXPECT_EQ(w.size(), QSize(2560, 1600));
}

// Losing the grid must not resize the widget: an empty grid, a mismatched one and a later change
// of cell width all leave 640x48 in place, and the area is painted black.
TEST(PreviewWidgetSize, NoGridKeepsThePreviousSize) {
  test::EnsureQtApp();
  PreviewWidget w;
  w.setGrid(UniformGrid(3, 'A', 0x07), 3);
  ASSERT_EQ(w.size(), QSize(640, 48));
  w.setGrid(TCellArray{}, 0);
  EXPECT_EQ(w.size(), QSize(640, 48));
  // Three rows hold 240 cells where four rows need 320.
  w.setGrid(UniformGrid(3, 'A', 0x07), 4);  // rows and cells disagree: no grid
  w.setCellWidthSetting(16);
  EXPECT_EQ(w.size(), QSize(640, 48));
  const QImage shot = w.grab().toImage();
  EXPECT_EQ(shot.pixelColor(10, 10), QColor(0, 0, 0));
  EXPECT_EQ(shot.pixelColor(600, 40), QColor(0, 0, 0));
}

// --- drawing --------------------------------------------------------------------------------------------------------

TEST(PreviewPaint, BiosGlyphsMatchDrawBiosGlyphAtEveryScale) {
  test::EnsureQtApp();
  const TCellArray cells = RandomGrid(6, 1234);
  // These are multiples of 8, so BIOS mode uses them unchanged and the setting can serve as the
  // cell width of the reference.
  for (int setting : {8, 16, 24, 32}) {
    PreviewRenderer r;
    r.setCellWidthSetting(setting);
    r.setGrid(cells, 6);
    const QImage got = PaintClip(r, QRect(QPoint(0, 0), r.gridPixelSize()));
    const QImage want = Reference(cells, 6, setting);
    // Stops here on a mismatch, because the loop below reads both images with the bounds of the
    // first.
    ASSERT_EQ(got.size(), want.size());
    // Differences are counted so that a broken scale gives one message rather than thousands.
    int diff = 0;
    for (int y = 0; y < got.height(); ++y)
      for (int x = 0; x < got.width(); ++x) diff += got.pixel(x, y) != want.pixel(x, y);
    EXPECT_EQ(diff, 0) << "cell width " << setting;
  }
}

TEST(PreviewPaint, ScaledGlyphIsTheUnscaledOneInSquares) {
  test::EnsureQtApp();
  const TCellArray cells = RandomGrid(2, 99);
  PreviewRenderer one, two;
  one.setGrid(cells, 2);
  two.setGrid(cells, 2);
  two.setCellWidthSetting(16);
  const QImage a = PaintClip(one, QRect(QPoint(0, 0), one.gridPixelSize()));
  const QImage b = PaintClip(two, QRect(QPoint(0, 0), two.gridPixelSize()));
  // Each pixel of the small image must fill a 2x2 square of the large one. The low bit of k is the
  // column offset and the high bit the row offset, so k = 3 checks (2x + 1, 2y + 1).
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      for (int k = 0; k < 4; ++k) ASSERT_EQ(b.pixel(2 * x + (k & 1), 2 * y + (k >> 1)), a.pixel(x, y)) << x << "," << y;
}

TEST(PreviewPaint, ColoursComeFromTheAttribute) {
  test::EnsureQtApp();
  TCellArray cells = UniformGrid(1, 32, 0x07);
  cells[0] = TCell{219, 0x1E};  // full block, yellow on blue
  cells[1] = TCell{32, 0x4F};   // space on red
  cells[2] = TCell{32, 0xC0};   // space on bright red background (drawn bright)
  cells[3] = TCell{0, 0x8F};    // NUL, dark grey background
  PreviewRenderer r;
  r.setGrid(cells, 1);
  // One row at the default cell width of 8 is 640x16. The samples below use x = 3 and y = 8 inside
  // each 8 pixel cell.
  const QImage img = PaintClip(r, QRect(0, 0, 640, 16));
  EXPECT_EQ(img.pixelColor(3, 8), QColor(255, 255, 85));
  EXPECT_EQ(img.pixelColor(8 + 3, 8), QColor(170, 0, 0));
  EXPECT_EQ(img.pixelColor(16 + 3, 8), QColor(255, 85, 85));
  EXPECT_EQ(img.pixelColor(24 + 3, 8), QColor(85, 85, 85));
  // Pixel 600 lies in column 75, one of the untouched 0x07 spaces, so it shows the black
  // background.
  EXPECT_EQ(img.pixelColor(600, 8), QColor(0, 0, 0));
}

TEST(PreviewPaint, ShowsTheHintPaletteOfTheEngine) {
  test::EnsureQtApp();
  TEngine engine;
  // Entry 1 is the background of attribute 0x10, and a space shows nothing but background.
  engine.SetHintPaletteEntry(1, PackRGB(12, 34, 56));
  engine.SetUseHintPalette(true);
  PreviewRenderer r;
  r.setEngine(&engine);
  r.setGrid(UniformGrid(1, 32, 0x10), 1);
  EXPECT_EQ(PaintClip(r, QRect(0, 0, 640, 16)).pixelColor(4, 4), QColor(12, 34, 56));
  // The engine is changed behind the renderer's back, without another setEngine call, and the next
  // paint must follow it.
  engine.SetUseHintPalette(false);
  EXPECT_EQ(PaintClip(r, QRect(0, 0, 640, 16)).pixelColor(4, 4), QColor(0, 0, 170));
}

// The clip covers x 40 to 59 and y 40 to 49, so with cells of 16x32 it touches columns 40 / 16 = 2
// to 59 / 16 = 3 and row 1. Touched cells are drawn whole, even outside the clip.
TEST(PreviewPaint, DrawsOnlyTheCellsTheClipTouches) {
  test::EnsureQtApp();
  PreviewRenderer r;
  r.setCellWidthSetting(16);
  r.setGrid(UniformGrid(4, 219, 0x0A), 4);
  // Touches columns 2-3 of row 1 only.
  const QImage img = PaintClip(r, QRect(40, 40, 20, 10));
  const QColor magenta(255, 0, 255), green(85, 255, 85);
  // The first and last pixel of the two touched cells, both outside the clip itself.
  EXPECT_EQ(img.pixelColor(32, 32), green);
  EXPECT_EQ(img.pixelColor(63, 63), green);
  // The next four samples lie one pixel beyond the left, right, top and bottom edges of the drawn
  // block.
  EXPECT_EQ(img.pixelColor(31, 40), magenta);
  EXPECT_EQ(img.pixelColor(64, 40), magenta);
  EXPECT_EQ(img.pixelColor(40, 31), magenta);
  EXPECT_EQ(img.pixelColor(40, 64), magenta);
  EXPECT_EQ(img.pixelColor(1000, 100), magenta);
}

TEST(PreviewPaint, NoGridFillsTheClipBlack) {
  test::EnsureQtApp();
  PreviewRenderer r;
  const QImage img = PaintClip(r, QRect(0, 0, 32, 32));
  // The clip is half as wide and high as the 64x64 fallback image, so (10, 10) is inside it and
  // (40, 40) must keep the fill.
  EXPECT_EQ(img.pixelColor(10, 10), QColor(0, 0, 0));
  EXPECT_EQ(img.pixelColor(40, 40), QColor(255, 0, 255));
}

TEST(PreviewPaint, WidgetRepaintsAfterScrollingTheSameAsAFullPaint) {
  test::EnsureQtApp();
  const TCellArray cells = RandomGrid(30, 7);
  PreviewWidget w;
  w.setCellWidthSetting(16);
  w.setGrid(cells, 30);
  const QImage full = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
  // The offset and size are not multiples of the 16x32 cell, so cells are cut at the borders: 333
  // falls inside column 20 and 517 inside row 16.
  const QImage part = w.grab(QRect(333, 517, 401, 299)).toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(part.size(), QSize(401, 299));
  EXPECT_EQ(part, full.copy(333, 517, 401, 299));
}

TEST(PreviewPaint, ChosenFontDrawsInsideEachCellOnItsBackground) {
  test::EnsureQtApp();
  TCellArray cells = UniformGrid(2, 32, 0x20);  // spaces on green
  // Index 81 is 1 * 80 + 1, whose pixels are x 16 to 31 and y 32 to 63, the area tested by inCell.
  cells[81] = TCell{'W', 0x2F};                 // a white W on green in row 1, column 1
  PreviewRenderer r;
  r.setBiosPreview(false);
  r.setCellWidthSetting(16);
  r.setGrid(cells, 2);
  const QImage img = PaintClip(r, QRect(QPoint(0, 0), r.gridPixelSize()));
  const QColor green(0, 170, 0);
  int ink = 0, outside = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const bool inCell = x >= 16 && x < 32 && y >= 32 && y < 64;
      if (img.pixelColor(x, y) != green) (inCell ? ink : outside)++;
    }
  // Asks only for some ink, as the exact shape depends on the font the system supplies. The strict
  // check is that nothing spills into the neighbours.
  EXPECT_GT(ink, 10);
  EXPECT_EQ(outside, 0);
}

TEST(PreviewPaint, ChosenFontFollowsTheColoursOfTheEngine) {
  test::EnsureQtApp();
  TEngine engine;
  PreviewRenderer r;
  r.setEngine(&engine);
  r.setBiosPreview(false);
  r.setGrid(UniformGrid(1, 32, 0x30), 1);
  EXPECT_EQ(PaintClip(r, QRect(0, 0, 640, 16)).pixelColor(4, 4), QColor(0, 170, 170));
  engine.SetHintPaletteEntry(3, PackRGB(1, 2, 3));
  engine.SetUseHintPalette(true);
  // The same renderer has already painted this cell with the standard colours, so anything it kept
  // from that paint must not be reused.
  EXPECT_EQ(PaintClip(r, QRect(0, 0, 640, 16)).pixelColor(4, 4), QColor(1, 2, 3));  // cache dropped
}

// --- font label and command ------------------------------------------------------------------------------------------

TEST(PreviewFont, LabelText) {
  test::EnsureQtApp();
  EXPECT_EQ(FontLabelText(true, DefaultPreviewFont()), QStringLiteral("Font: BIOS 8x16"));
  EXPECT_EQ(FontLabelText(false, DefaultPreviewFont()), QStringLiteral("Font: Consolas"));
  EXPECT_EQ(FontLabelText(false, QFont(QStringLiteral("DejaVu Sans Mono"))), QStringLiteral("Font: DejaVu Sans Mono"));
  EXPECT_EQ(DefaultPreviewFont().pointSize(), 10);
  EXPECT_FALSE(DefaultPreviewFont().bold());
  EXPECT_FALSE(DefaultPreviewFont().italic());
}

TEST(PreviewFont, BiosPreviewRefusesTheFontDialog) {
  test::EnsureQtApp();
  ScriptedDialogs dialogs;
  // A font is ready to be handed out, so a dialog opened by mistake would show up both in
  // FontRequests and in the changed font.
  dialogs.QueueFont(QFont(QStringLiteral("Other")));
  QFont font = DefaultPreviewFont();
  EXPECT_FALSE(ChoosePreviewFont(nullptr, true, font));
  EXPECT_EQ(dialogs.FontRequests, 0);
  ASSERT_EQ(dialogs.Messages.size(), 1u);
  EXPECT_EQ(dialogs.Messages[0].Kind, MessageKind::Information);
  EXPECT_EQ(dialogs.Messages[0].Text,
            QStringLiteral("BIOS preview is enabled. Disable it to choose a different preview font."));
  // QFont::family returns the name that was asked for, so this holds on systems without Consolas
  // too.
  EXPECT_EQ(font.family(), QStringLiteral("Consolas"));
}

TEST(PreviewFont, DialogConfirmedOrCancelled) {
  test::EnsureQtApp();
  ScriptedDialogs dialogs;
  dialogs.QueueFont(QFont(QStringLiteral("DejaVu Sans Mono"), 14));
  // An empty optional plays the cancelled dialog.
  dialogs.QueueFont(std::nullopt);
  QFont font = DefaultPreviewFont();
  EXPECT_TRUE(ChoosePreviewFont(nullptr, false, font));
  EXPECT_EQ(font.family(), QStringLiteral("DejaVu Sans Mono"));
  EXPECT_FALSE(ChoosePreviewFont(nullptr, false, font));
  // After the cancel the font is still the one confirmed before, not the default.
  EXPECT_EQ(font.family(), QStringLiteral("DejaVu Sans Mono"));
  EXPECT_EQ(dialogs.FontRequests, 2);
  EXPECT_TRUE(dialogs.Messages.empty());
}

// Full blocks side by side make one solid area with a chosen font too, at any cell width; half blocks fill
// exactly their half.
TEST(PreviewPaint, ChosenFontBlocksFillTheirCellsWithoutGaps) {
  test::EnsureQtApp();
  // The odd widths 5 and 11 are where rounding of cell edges could leave gaps.
  for (int cellW : {5, 8, 11, 16}) {
    TCellArray cells = UniformGrid(2, 219, 0x0E);  // yellow full blocks on black
    cells[0] = TCell{223, 0x1E};                   // upper half: yellow over blue
    cells[1] = TCell{221, 0x1E};                   // left half
    PreviewRenderer r;
    r.setBiosPreview(false);
    r.setCellWidthSetting(cellW);
    r.setGrid(cells, 2);
    const QImage img = PaintClip(r, QRect(QPoint(0, 0), r.gridPixelSize()));
    const int cw = r.cellWidth(), ch = 2 * cw;
    const QColor yellow(255, 255, 85), blue(0, 0, 170);
    int wrong = 0;
    // Both rows to the right of the two half-block cells; the next loop adds the full blocks below
    // them, so only cells 0 and 1 are left out of the count.
    for (int y = 0; y < img.height(); ++y)
      for (int x = 2 * cw; x < img.width(); ++x) wrong += img.pixelColor(x, y) != yellow ? 1 : 0;
    for (int y = ch; y < img.height(); ++y)
      for (int x = 0; x < 2 * cw; ++x) wrong += img.pixelColor(x, y) != yellow ? 1 : 0;
    EXPECT_EQ(wrong, 0) << "cell width " << cw;
    // Sampled at the outermost pixels of each half and away from the middle, where an odd width
    // has no exact half. For cw = 5 cell 0 is read at (2, 0) and (2, 9), cell 1 at (5, 5) and (9,
    // 5).
    EXPECT_EQ(img.pixelColor(cw / 2, 0), yellow);
    EXPECT_EQ(img.pixelColor(cw / 2, ch - 1), blue);
    EXPECT_EQ(img.pixelColor(cw, ch / 2), yellow);
    EXPECT_EQ(img.pixelColor(2 * cw - 1, ch / 2), blue);
  }
}

TEST(PreviewPaint, ChosenFontShowsCharactersThroughTheUnicodeMapping) {
  test::EnsureQtApp();
  // A line-drawing character has no mapping and shows "?", exactly like the character "?".
  TCellArray cells = UniformGrid(1, 32, 0x07);
  // All three cells share one attribute, so a difference between their pictures can only come from
  // the glyph.
  cells[0] = TCell{196, 0x0F};
  cells[1] = TCell{'?', 0x0F};
  cells[2] = TCell{177, 0x0F};
  PreviewRenderer r;
  r.setBiosPreview(false);
  r.setCellWidthSetting(16);
  r.setGrid(cells, 1);
  const QImage img = PaintClip(r, QRect(0, 0, 1280, 32));
  EXPECT_EQ(img.copy(0, 0, 16, 32), img.copy(16, 0, 16, 32));
  // Guards against every character falling back to "?": 177 must have a picture of its own.
  EXPECT_NE(img.copy(32, 0, 16, 32), img.copy(16, 0, 16, 32));
}
