// Colour hints: region averages, list lines, colour bar hit test and drawing, and the commands of
// the "Color Hints" tab with the image view.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

#include "tests/ui/qt_test_app.h"
#include "ui/dialogs.h"
#include "ui/hints_panel.h"

using namespace pixmill;
using namespace pixmill::ui;

namespace {

TSourceImage Solid(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  TSourceImage img;
  img.Width = w;
  img.Height = h;
  for (int i = 0; i < w * h; ++i) img.Rgba.insert(img.Rgba.end(), {r, g, b, 255});
  return img;
}

// Leaves alpha as it is. The point must lie inside the picture, as nothing here checks it.
void SetPixel(TSourceImage& img, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
  uint8_t* p = img.PixelPtr(x, y);
  p[0] = r;
  p[1] = g;
  p[2] = b;
}

// sendEvent delivers at once, so the handlers have finished when Click returns and no event loop
// is needed. The coordinates are relative to the widget.
void Click(QWidget* w, Qt::MouseButton button, int x, int y) {
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(x, y), w->mapToGlobal(QPointF(x, y)), button, button,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);
  // The held buttons of a mouse event describe the state after it, so the release reports none.
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(x, y), w->mapToGlobal(QPointF(x, y)), button, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(w, &release);
}

}  // namespace

// --- region average ----------------------------------------------------------------------------------------------

TEST(AverageRegionColor, UniformArea) {
  const TSourceImage img = Solid(40, 30, 200, 100, 50);
  EXPECT_EQ(AverageRegionColor(&img, TRect{5, 5, 25, 20}), PackRGB(200, 100, 50));
}

TEST(AverageRegionColor, WideSelectionIsSampledEvery15ColumnsAndEveryRow) {
  // 1000 x 10: columns 0, 15, 30, ... are red, all others green. Sampling every 1000 div 64 = 15
  // columns from the left edge sees only red; every row is sampled (10 div 64 -> step 1).
  TSourceImage img = Solid(1000, 10, 0, 255, 0);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 1000; x += 15) SetPixel(img, x, y, 255, 0, 0);
  EXPECT_EQ(AverageRegionColor(&img, TRect{0, 0, 1000, 10}), PackRGB(255, 0, 0));
  // Row 9 blue: one row in ten -> 255 / 10 = 25 (truncated) on blue, 229 on red.
  for (int x = 0; x < 1000; ++x) SetPixel(img, x, 9, 0, 0, 255);
  // Red is 255 * 9 / 10 = 229.5, truncated to 229. Green stays 0 because the green columns are
  // still never sampled.
  EXPECT_EQ(AverageRegionColor(&img, TRect{0, 0, 1000, 10}), PackRGB(229, 0, 25));
}

TEST(AverageRegionColor, TruncatesClampsAndHandlesNoPicture) {
  TSourceImage img = Solid(2, 1, 1, 1, 1);
  SetPixel(img, 1, 0, 2, 2, 2);
  // Rounding to nearest would turn the 1.5 into 2.
  EXPECT_EQ(AverageRegionColor(&img, TRect{0, 0, 2, 1}), PackRGB(1, 1, 1));  // 3 / 2 = 1
  // A region beyond the picture is clamped to it; a reversed one is ordered.
  EXPECT_EQ(AverageRegionColor(&img, TRect{-10, -10, 50, 50}), PackRGB(1, 1, 1));
  // Ordered, this is (1,0) - (2,1). Right and bottom are exclusive, so it holds only the pixel
  // with value 2.
  EXPECT_EQ(AverageRegionColor(&img, TRect{2, 1, 1, 0}), PackRGB(2, 2, 2));
  EXPECT_EQ(AverageRegionColor(nullptr, TRect{0, 0, 2, 1}), 0u);
  const TSourceImage empty;
  // A picture without pixels is treated like a null pointer, so there is no division by a sample
  // count of zero.
  EXPECT_EQ(AverageRegionColor(&empty, TRect{0, 0, 2, 1}), 0u);
}

// --- list lines
// ----------------------------------------------------------------------------------------------------------

TEST(HintList, LinesWithAndWithoutHints) {
  // With no hints the list still has two lines, the header and an instruction for the user.
  const std::vector<std::string> none = HintListLines({}, 50);
  ASSERT_EQ(none.size(), 2u);
  EXPECT_EQ(none[0], "Hints: 0   (tolerance=50)");
  EXPECT_EQ(none[1], "No hints yet. Drag a selection on the image and click \"Add hint from selection\".");

  TColorHintArray hints{{TRGB{200, 100, 50}, 12, 100}, {TRGB{1, 22, 255}, 3, 50000}};
  // Nine more hints bring the total to 11, which makes the running number reach two digits and
  // lets the last check see that the columns stay aligned.
  for (int i = 0; i < 9; ++i) hints.push_back({TRGB{0, 0, 0}, 0, 0});
  const std::vector<std::string> lines = HintListLines(hints, 7);
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], "Hints: 11   (tolerance=7)");
  // The running number and the colour index are padded on the left to two places and the colour
  // parts to three; the strength is not padded.
  EXPECT_EQ(lines[1], " 1) 12 Light Red  src=(200,100, 50)  strength=100");
  EXPECT_EQ(lines[2], " 2)  3 Cyan  src=(  1, 22,255)  strength=50000");
  EXPECT_EQ(lines[11], "11)  0 Black  src=(  0,  0,  0)  strength=0");
}

TEST(HintList, ColourNames) {
  EXPECT_STREQ(AnsiColorNames()[0], "Black");
  EXPECT_STREQ(AnsiColorNames()[6], "Brown");
  EXPECT_STREQ(AnsiColorNames()[13], "Light Magenta");
  EXPECT_STREQ(BiasColorItems()[13], "13 Light Magenta (pink)");
  // Here the one-digit index is padded on the right, unlike in the hint list lines.
  EXPECT_STREQ(BiasColorItems()[9], "9  Light Blue");
}

// --- colour bar geometry ---------------------------------------------------------------------------------------------

TEST(ColorBar, HitTest) {
  // 360 wide: w = 356 div 16 = 22.
  struct C {
    int x, want;
  };
  // Swatch i starts at 2 + 22 * i, so 23 is still swatch 0 and 24 is swatch 1. The 16 swatches end
  // at 2 + 352 = 354, the first x that misses. The 2 pixels of left margin count as swatch 0, but
  // -30 is too far left.
  for (const C& c : {C{0, 0}, C{2, 0}, C{23, 0}, C{24, 1}, C{353, 15}, C{354, -1}, C{359, -1}, C{-30, -1}})
    EXPECT_EQ(SwatchHitTest(c.x, 360), c.want) << c.x;
  EXPECT_EQ(SwatchWidth(360), 22);
  // (100 - 4) div 16 would be 6.
  EXPECT_EQ(SwatchWidth(100), 8);  // never narrower than 8
  // The rectangle ends one pixel before the next swatch starts: 2 + 22 - 1 = 23. The hit test
  // still gives that gap pixel to swatch 0.
  EXPECT_EQ(SwatchRect(0, 360, 40), (TRect{2, 2, 23, 38}));
  EXPECT_EQ(SwatchRect(15, 360, 40), (TRect{332, 2, 353, 38}));
}

TEST(ColorBar, CountsAndDropperTexts) {
  // Counts go by colour index; the sampled colour and the strength play no part.
  const auto counts = HintCounts({{TRGB{}, 3, 1}, {TRGB{}, 3, 1}, {TRGB{}, 15, 1}});
  EXPECT_EQ(counts[3], 2);
  EXPECT_EQ(counts[15], 1);
  EXPECT_EQ(counts[0], 0);
  EXPECT_STREQ(DropperCaption(true), "Dropper: ON (click image)");
  EXPECT_STREQ(DropperCaption(false), "Dropper: OFF (click image)");
  EXPECT_STREQ(DropperTip(true), "Dropper is ON: click the image preview to sample a color and add a hint.");
  EXPECT_STREQ(DropperTip(false), "Tip: Turn on Dropper, then click the image preview to add a hint.");
  EXPECT_EQ(DropperSquare({10, 20}, 0), (TRect{10, 20, 11, 21}));
  // Each side is 2 * 4 + 1 = 9 pixels, with exclusive right and bottom: 1 - 4 = -3 to 1 + 4 + 1 =
  // 6. The square may leave the picture, since AverageRegionColor clamps it.
  EXPECT_EQ(DropperSquare({1, 2}, 4), (TRect{-3, -2, 6, 7}));
}

TEST(ColorBar, PaintsSwatchesCountsAndSelection) {
  test::EnsureQtApp();
  ColorSwatchBar bar;
  // Two hints of colour 1 give swatch 1 the count 2 that is looked for below.
  bar.setHints({{TRGB{}, 1, 1}, {TRGB{}, 1, 1}});
  bar.setSelectedIndex(4);
  // grab() renders the widget without showing it, and the conversion gives the pixel checks one
  // known format.
  const QImage img = bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(img.size(), QSize(360, 40));
  // Sampled low in the swatch, clear of the count text at its top left.
  EXPECT_EQ(img.pixelColor(12, 30), QColor(0, 0, 0));  // black swatch 0
  EXPECT_EQ(img.pixelColor(2 + 22 * 9 + 10, 30), QColor(85, 85, 255));
  EXPECT_EQ(img.pixelColor(2 + 22 * 9, 20), QColor(0, 0, 0));        // black outline
  EXPECT_EQ(img.pixelColor(2 + 22 * 4 + 10, 2), QColor(0, 255, 0));  // lime frame of the selection
  int white = 0;  // the count "2" in white at the top-left of swatch 1
  for (int y = 4; y < 20; ++y)
    for (int x = 2 + 22 + 2; x < 2 + 22 + 16; ++x) white += img.pixelColor(x, y) == QColor(255, 255, 255);
  // Only the presence of white is checked, because the exact glyph pixels depend on the font.
  EXPECT_GT(white, 0);
  int whiteElsewhere = 0;
  for (int y = 4; y < 20; ++y)
    for (int x = 2 + 22 * 2 + 2; x < 2 + 22 * 2 + 16; ++x)
      whiteElsewhere += img.pixelColor(x, y) == QColor(255, 255, 255);
  // Swatch 2 has no hints. No white in the same spot shows that zero counts are not drawn and that
  // the white found above really came from the text.
  EXPECT_EQ(whiteElsewhere, 0);
}

// --- the tab
// ---------------------------------------------------------------------------------------------------------------

namespace {

struct PanelFixture : ::testing::Test {
  PanelFixture() {
    QImage display(100, 50, QImage::Format_RGB888);
    // The display image is grey while the source picture is (200, 100, 50), so a hint's colour
    // tells which of the two was sampled.
    display.fill(Qt::gray);
    view.setDisplayImage(display);
    view.resize(420, 560);
    picture = Solid(100, 50, 200, 100, 50);
    // The panel gets pointers to the list and the view, and asks for the picture through the
    // callback when it needs it. That is why a test can flip hasPicture after attaching.
    panel.attach(&hints, &view, [this]() -> const TSourceImage* { return hasPicture ? &picture : nullptr; });
  }
  QStringList MemoLines() const { return panel.hintListMemo()->toPlainText().split(QLatin1Char('\n')); }

  // Members are built in declaration order, so this must stay above the widgets: a QWidget needs
  // an existing QApplication.
  QApplication& app = test::EnsureQtApp();
  ScriptedDialogs dialogs;
  TColorHintArray hints;
  TSourceImage picture;
  bool hasPicture = true;
  ImageView view;
  // Declared last so that it is destroyed first, while the list, picture and view it refers to
  // still exist.
  HintsPanel panel;
};

}  // namespace

TEST_F(PanelFixture, DefaultsOfTheControls) {
  EXPECT_EQ(panel.colorCombo()->count(), 16);
  EXPECT_EQ(panel.selectedColorIndex(), 13);
  EXPECT_EQ(panel.swatchBar()->selectedIndex(), 13);
  EXPECT_EQ(panel.toleranceSpin()->value(), 50);
  EXPECT_EQ(panel.strengthSpin()->maximum(), 50000);
  EXPECT_EQ(panel.postFixPctSpin()->value(), 90);
  EXPECT_EQ(panel.dropperRadiusSpin()->value(), 4);
  EXPECT_EQ(panel.dropperButton()->text(), QStringLiteral("Dropper: OFF (click image)"));
  EXPECT_EQ(MemoLines().value(0), QStringLiteral("Hints: 0   (tolerance=50)"));
}

TEST_F(PanelFixture, AddHintChecksInOrder) {
  // One hint is there from the start, so the size check below proves that a refused click neither
  // adds nor removes anything.
  hints.push_back({TRGB{1, 2, 3}, 1, 1});
  struct C {
    bool picture, selection;
    int color;
    const char* message;
  };
  // Each case lacks one of the three requirements and meets the other two, so the message names
  // the check that stopped it.
  const C cases[] = {
      {false, true, 3, "Open an image first."},  // even with hints present
      {true, false, 3, "Drag a selection box on the image (left panel) first."},
      {true, true, -1, "Pick an ANSI color first."},
  };
  for (const C& c : cases) {
    hasPicture = c.picture;
    if (c.selection)
      view.setSelection({10, 10}, {30, 20});
    else
      view.clearSelection();
    panel.colorCombo()->setCurrentIndex(c.color);
    // Cleared on each round so that the size check counts the message of this click alone.
    dialogs.Messages.clear();
    panel.addHintButton()->click();
    ASSERT_EQ(dialogs.Messages.size(), 1u) << c.message;
    EXPECT_EQ(dialogs.Messages[0].Kind, MessageKind::Plain);
    EXPECT_EQ(dialogs.Messages[0].Text, QString::fromUtf8(c.message));
    EXPECT_EQ(hints.size(), 1u);
  }
}

TEST_F(PanelFixture, AddHintFromSelectionAppendsTheAverage) {
  // The corners are given in reverse, as after a drag up and to the left; the region must still be
  // averaged.
  view.setSelection({30, 20}, {10, 10});
  panel.colorCombo()->setCurrentIndex(12);
  int changed = 0;
  QObject::connect(&panel, &HintsPanel::hintsChanged, [&] { ++changed; });
  panel.addHintButton()->click();
  ASSERT_EQ(hints.size(), 1u);
  // The 100 is the default of the strength control, which the test leaves alone.
  EXPECT_EQ(hints[0], (TColorHint{TRGB{200, 100, 50}, 12, 100}));
  EXPECT_EQ(changed, 1);
  EXPECT_TRUE(dialogs.Messages.empty());
  const QStringList lines = MemoLines();
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0], QStringLiteral("Hints: 1   (tolerance=50)"));
  EXPECT_EQ(lines[1], QStringLiteral(" 1) 12 Light Red  src=(200,100, 50)  strength=100"));
}

TEST_F(PanelFixture, DropperToggleAndRightClickInTheView) {
  panel.dropperButton()->click();
  EXPECT_TRUE(panel.dropperOn());
  EXPECT_TRUE(view.dropperOn());
  EXPECT_EQ(panel.dropperButton()->text(), QStringLiteral("Dropper: ON (click image)"));
  EXPECT_EQ(panel.tipLabel()->text(),
            QStringLiteral("Dropper is ON: click the image preview to sample a color and add a hint."));
  // The view asks for the dropper to be switched off and the panel then updates both sides, so the
  // button text, the tip and the view must agree afterwards.
  Click(&view, Qt::RightButton, 210, 280);
  EXPECT_FALSE(panel.dropperOn());
  EXPECT_FALSE(view.dropperOn());
  EXPECT_TRUE(hints.empty());  // a right click does not sample
  EXPECT_EQ(panel.dropperButton()->text(), QStringLiteral("Dropper: OFF (click image)"));
  EXPECT_EQ(panel.tipLabel()->text(),
            QStringLiteral("Tip: Turn on Dropper, then click the image preview to add a hint."));
}

// Picking a colour samples the square around the click and leaves the crop box as it was (none, or the box
// the user dragged), so a later "Render selection only" still renders what the user chose.
TEST_F(PanelFixture, DropperClickSamplesAndKeepsTheCropBox) {
  // A single odd pixel under the click: with radius 0 the hint must have exactly this colour, and
  // reading a neighbour would give (200, 100, 50).
  SetPixel(picture, 50, 25, 9, 8, 7);
  panel.dropperRadiusSpin()->setValue(0);
  panel.colorCombo()->setCurrentIndex(2);
  panel.dropperButton()->click();
  Click(&view, Qt::LeftButton, 210, 280);  // picture (50, 25)
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_EQ(hints[0], (TColorHint{TRGB{9, 8, 7}, 2, 100}));
  EXPECT_FALSE(view.hasSelection()) << "no crop box appears";
  EXPECT_FALSE(view.dragging());
  EXPECT_TRUE(panel.dropperOn());  // stays on across clicks

  // Near the corner with radius 4 the square is sampled where it lies on the picture; a dragged box stays.
  view.setSelection({10, 10}, {30, 20});
  panel.dropperRadiusSpin()->setValue(4);
  Click(&view, Qt::LeftButton, 0, 175);  // picture (0, 0)
  ASSERT_EQ(hints.size(), 2u);
  EXPECT_EQ(view.selStart(), (TPoint{10, 10}));
  EXPECT_EQ(view.selEnd(), (TPoint{30, 20}));
  // The square (-4,-4) - (5,5) is cut to (0,0) - (5,5), which is uniform; the changed pixel at
  // (50,25) lies far outside.
  EXPECT_EQ(hints[1].Color, (TRGB{200, 100, 50}));
  EXPECT_EQ(MemoLines().value(0), QStringLiteral("Hints: 2   (tolerance=50)"));
}

TEST_F(PanelFixture, DropperWithoutPictureOrColourDoesNothing) {
  panel.dropperButton()->click();
  // The view still shows its display image, so it reports the click and the refusal has to come
  // from the panel.
  hasPicture = false;
  Click(&view, Qt::LeftButton, 210, 280);
  hasPicture = true;
  panel.colorCombo()->setCurrentIndex(-1);
  Click(&view, Qt::LeftButton, 210, 280);
  EXPECT_TRUE(hints.empty());
  EXPECT_FALSE(view.hasSelection());
}

TEST_F(PanelFixture, ClearHintsEmptiesListAndCounts) {
  hints = {{TRGB{1, 2, 3}, 4, 5}, {TRGB{1, 2, 3}, 4, 5}};
  // The list was changed behind the panel's back, so the memo and the counts need an explicit
  // refresh.
  panel.refreshHintList();
  EXPECT_EQ(MemoLines().size(), 3);
  panel.clearHintsButton()->click();
  EXPECT_TRUE(hints.empty());
  const QStringList lines = MemoLines();
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0], QStringLiteral("Hints: 0   (tolerance=50)"));
  EXPECT_EQ(lines[1],
            QStringLiteral("No hints yet. Drag a selection on the image and click \"Add hint from selection\"."));
  // Changing the tolerance rewrites the header by itself, without a call to refreshHintList.
  panel.toleranceSpin()->setValue(80);
  EXPECT_EQ(MemoLines().value(0), QStringLiteral("Hints: 0   (tolerance=80)"));
}

TEST_F(PanelFixture, SwatchClickSelectsTheColour) {
  int settings = 0;
  QObject::connect(&panel, &HintsPanel::settingChanged, [&] { ++settings; });
  // x = 0 lies in the left margin, which counts as swatch 0.
  Click(panel.swatchBar(), Qt::LeftButton, 0, 20);
  EXPECT_EQ(panel.selectedColorIndex(), 0);
  Click(panel.swatchBar(), Qt::LeftButton, 2 + 22 * 9 + 5, 20);
  EXPECT_EQ(panel.selectedColorIndex(), 9);
  EXPECT_EQ(panel.swatchBar()->selectedIndex(), 9);
  Click(panel.swatchBar(), Qt::RightButton, 2 + 22 * 3 + 5, 20);
  EXPECT_EQ(panel.selectedColorIndex(), 9);
  // One signal for each left click; the right click on swatch 3 sent none.
  EXPECT_EQ(settings, 2);
  panel.colorCombo()->setCurrentIndex(5);
  // The link works both ways: a choice in the combo box moves the mark on the bar too.
  EXPECT_EQ(panel.swatchBar()->selectedIndex(), 5);
}
