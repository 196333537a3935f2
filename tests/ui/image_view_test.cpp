// Image view: fit geometry, view/picture mapping, status lines, crop dragging, dropper clicks,
// drawing, and opening pictures.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <filesystem>
#include <fstream>
#include <tuple>
#include <vector>

#include "tests/ui/qt_test_app.h"
#include "ui/image_view.h"

using namespace pixmill;
using namespace pixmill::ui;

namespace {

// Counts the emissions of a signal and keeps the arguments of each.
template <typename... Args>
struct Spy {
  // The connection captures this and ends only with the sender, so a spy must not be copied or
  // moved, and the sender must not emit once the spy is gone. The tests declare spies after the
  // view for that reason of lifetime.
  template <typename Obj, typename Sig>
  Spy(Obj* o, Sig sig) {
    QObject::connect(o, sig, [this](Args... a) { calls.emplace_back(a...); });
  }
  int count() const { return static_cast<int>(calls.size()); }
  std::vector<std::tuple<Args...>> calls;
};

// Follows Qt's rules for mouse events: a move names no causing button but lists the held one, a
// press does both, and a release names the button but no longer holds it.
void Mouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, int x, int y) {
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
  QMouseEvent ev(type, QPointF(x, y), w->mapToGlobal(QPointF(x, y)), type == QEvent::MouseMove ? Qt::NoButton : button,
                 held, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &ev);
}

// A 100 x 50 picture in a 420 x 560 view: scale 4.2, drawn at (0, 175, 420, 385).
struct ViewFixture : ::testing::Test {
  void SetUp() override {
    QImage img(100, 50, QImage::Format_RGB888);
    img.fill(QColor(200, 100, 50));
    view.setDisplayImage(img);
    // The view is never shown; resizing alone fixes the geometry that all the coordinates below
    // depend on.
    view.resize(420, 560);
  }
  // Builds the second status line from the state of the view, so the tests check the box and its
  // text together.
  std::string Line2() const { return StatusLine2Text(view.hasSelection(), view.normalizedSelection()); }
  QApplication& app = test::EnsureQtApp();  // before any widget
  ImageView view;
};

}  // namespace

// --- fit geometry -------------------------------------------------------------------------------------------

struct FitCase {
  const char* name;
  // Picture width and height, then those of the view.
  int bw, bh, cw, ch;
  TRect want;
};

class FitRectTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitRectTest, Rect) {
  const FitCase& c = GetParam();
  // The rectangle has exclusive right and bottom edges, so its width is simply right minus left.
  EXPECT_EQ(ImageFitRect(c.bw, c.bh, c.cw, c.ch), c.want) << c.name;
}

// The smaller of the two scales wins: 100 x 50 in 420 x 560 has 4.2 and 11.2, so it is 420 x 210
// with top (560 - 210) / 2 = 175. In the zero client the left edge is (0 - 1) div 2 = 0; rounding
// down would give -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, FitRectTest,
    ::testing::Values(FitCase{"wide picture in tall view: s = 4.2", 100, 50, 420, 560, {0, 175, 420, 385}},
                      FitCase{"tall picture: s = 5.6", 50, 100, 420, 560, {70, 0, 350, 560}},
                      FitCase{"scaled up: 10x10 in 100x50", 10, 10, 100, 50, {25, 0, 75, 50}},
                      FitCase{"2.5 rounds to even 2", 5, 2, 100, 1, {49, 0, 51, 1}},
                      FitCase{"3.5 rounds to even 4", 7, 2, 100, 1, {48, 0, 52, 1}},
                      FitCase{"zero client: at least 1 pixel, div truncates toward zero", 10, 10, 0, 0, {0, 0, 1, 1}},
                      FitCase{"no picture width", 0, 50, 420, 560, {0, 0, 0, 0}},
                      FitCase{"no picture height", 100, 0, 420, 560, {0, 0, 0, 0}},
                      FitCase{"negative size", -5, 10, 420, 560, {0, 0, 0, 0}}));

struct MapCase {
  const char* name;
  int x, y;
  TPoint want;
};

class ViewToImageTest : public ::testing::TestWithParam<MapCase> {};

TEST_P(ViewToImageTest, Point) {
  const MapCase& c = GetParam();
  // The picture and view sizes are those of ViewFixture, so these points also explain the mouse
  // positions used further down.
  EXPECT_EQ(ViewToImage(c.x, c.y, 100, 50, 420, 560), c.want) << c.name;
}

// A point is taken relative to the fit rectangle and divided by 4.2: x = 420 gives 100, one past
// the last column, and is clamped to 99. Points on the black margins land on the nearest border
// pixel instead of being rejected.
INSTANTIATE_TEST_SUITE_P(Cases, ViewToImageTest,
                         ::testing::Values(MapCase{"top-left of the picture", 0, 175, {0, 0}},
                                           MapCase{"middle", 210, 280, {50, 25}},
                                           MapCase{"10 view px -> 2.38", 10, 185, {2, 2}},
                                           MapCase{"bottom-right corner clamps to the last pixel", 420, 385, {99, 49}},
                                           MapCase{"left of and above the view", -50, 0, {0, 0}},
                                           MapCase{"far below and right", 5000, 5000, {99, 49}}));

TEST(ImageGeometry, ViewToImageWithoutPictureIsOrigin) {
  // Without a picture there is no scale to divide by, so a fixed point is returned.
  EXPECT_EQ(ViewToImage(30, 40, 0, 0, 420, 560), (TPoint{0, 0}));
}

TEST(ImageGeometry, BothAxesUseTheHorizontalScale) {
  // 3 x 1 in 10 x 10: s = 10/3, width 10, height round(3.33) = 3 at top 3. x = 5 maps to 1.5, which
  // rounds to even 2; y = 6 maps to 3 / (10/3) = 0.9 -> 1, clamped to row 0.
  EXPECT_EQ(ImageFitRect(3, 1, 10, 10), (TRect{0, 3, 10, 6}));
  EXPECT_EQ(ViewToImage(5, 6, 3, 1, 10, 10), (TPoint{2, 0}));
  // The whole picture must map back to exactly the fit rectangle, or a full selection would not
  // line up with the drawn image.
  EXPECT_EQ(ImageRectToView(TRect{0, 0, 3, 1}, 3, 1, 10, 10), (TRect{0, 3, 10, 6}));
}

TEST(ImageGeometry, ImageRectToView) {
  // 10 * 4.2 = 42 across and 175 + 42 = 217 down; 20 * 4.2 = 84 gives the far corner (84, 259).
  EXPECT_EQ(ImageRectToView(TRect{10, 10, 20, 20}, 100, 50, 420, 560), (TRect{42, 217, 84, 259}));
  EXPECT_EQ(ImageRectToView(TRect{0, 0, 100, 50}, 100, 50, 420, 560), (TRect{0, 175, 420, 385}));
  EXPECT_EQ(ImageRectToView(TRect{1, 1, 2, 2}, 0, 50, 420, 560), (TRect{0, 0, 0, 0}));
}

TEST(ImageGeometry, NormalizedSelectionOrdersCorners) {
  EXPECT_EQ(NormalizedSelection({30, 40}, {10, 5}), (TRect{10, 5, 30, 40}));
  // Left comes from the first point and top from the second, so each axis has to be ordered by
  // itself.
  EXPECT_EQ(NormalizedSelection({10, 40}, {30, 5}), (TRect{10, 5, 30, 40}));
  EXPECT_EQ(NormalizedSelection({7, 7}, {7, 7}), (TRect{7, 7, 7, 7}));
}

// --- status lines ---------------------------------------------------------------------------------------------

TEST(StatusLines, FirstLine) {
  // 80 x 25 is 2000 cells, and each cell counts as 2 bytes.
  EXPECT_EQ(StatusLine1Text("/home/u/pics/cat.png", 25, 2000), "Loaded: cat.png | Output: 80 x 25 | BIN bytes: 4000");
  // One cell short of 80 x 25 is reported as not rendered at all.
  EXPECT_EQ(StatusLine1Text("/home/u/pics/cat.png", 25, 1999), "Loaded: cat.png | (not rendered yet)");
  EXPECT_EQ(StatusLine1Text("/home/u/pics/cat.png", 0, 0), "Loaded: cat.png | (not rendered yet)");
  EXPECT_EQ(StatusLine1Text("", 0, 0), "Open an image, drag a box to crop, then Render.");
  EXPECT_EQ(StatusLine1Text("cat.png", 1, 80), "Loaded: cat.png | Output: 80 x 1 | BIN bytes: 160");
  // The note about cut rows depends on the extra flag, not on the row count reaching 5000.
  EXPECT_EQ(StatusLine1Text("cat.png", 5000, 400000, true),
            "Loaded: cat.png | Output: 80 x 5000 | BIN bytes: 800000 | rows cut to 5000");
}

TEST(StatusLines, SecondLine) {
  // The size is the plain difference, 10 - 5 and 20 - 6, as right and bottom are exclusive.
  EXPECT_EQ(StatusLine2Text(true, TRect{5, 6, 10, 20}), "Selection: (5,6) - (10,20)  size=5x14 px");
  // The rectangle is ignored when there is no selection, so callers may pass a stale one.
  EXPECT_EQ(StatusLine2Text(false, TRect{5, 6, 10, 20}), "Selection: (none)");
}

// --- mouse
// ------------------------------------------------------------------------------------------------------------

TEST_F(ViewFixture, DragMakesABoxInPicturePixels) {
  Spy<> changed(&view, &ImageView::selectionChanged);
  Mouse(&view, QEvent::MouseButtonPress, Qt::LeftButton, 42, 217);
  EXPECT_TRUE(view.dragging());
  // A box exists from the press on, still with zero size, so it can be drawn and reported during
  // the drag.
  EXPECT_TRUE(view.hasSelection());
  Mouse(&view, QEvent::MouseMove, Qt::LeftButton, 84, 259);
  Mouse(&view, QEvent::MouseButtonRelease, Qt::LeftButton, 84, 259);
  EXPECT_FALSE(view.dragging());
  ASSERT_TRUE(view.hasSelection());
  EXPECT_EQ(view.normalizedSelection(), (TRect{10, 10, 20, 20}));
  EXPECT_EQ(Line2(), "Selection: (10,10) - (20,20)  size=10x10 px");
  // Press, move and release each have to announce a change; extra signals are allowed.
  EXPECT_GE(changed.count(), 3);
}

TEST_F(ViewFixture, ClickWithoutMovingShowsZeroSizeThenRemovesTheBox) {
  Mouse(&view, QEvent::MouseButtonPress, Qt::LeftButton, 100, 300);
  // 100 / 4.2 = 23.8 -> 24 and (300 - 175) / 4.2 = 29.8 -> 30.
  EXPECT_EQ(Line2(), "Selection: (24,30) - (24,30)  size=0x0 px");
  Mouse(&view, QEvent::MouseButtonRelease, Qt::LeftButton, 100, 300);
  EXPECT_FALSE(view.hasSelection());
  EXPECT_EQ(Line2(), "Selection: (none)");
}

TEST_F(ViewFixture, ThinDragIsRemovedOnRelease) {
  struct C {
    int x1, y1;
    bool kept;
  };
  // From (20,20) in picture pixels (view 84, 259): 1 pixel wide or high is too thin, 2 is enough.
  for (const C& c :
       {C{84 + 4, 259 + 60, false}, C{84 + 60, 259 + 4, false}, C{84 + 8, 259 + 8, true}, C{84 - 4, 259 - 60, false}}) {
    // All cases share one view. The third leaves a box behind, so the fourth also shows that a
    // thin drag removes the old box rather than bringing it back.
    Mouse(&view, QEvent::MouseButtonPress, Qt::LeftButton, 84, 259);
    Mouse(&view, QEvent::MouseMove, Qt::LeftButton, c.x1, c.y1);
    Mouse(&view, QEvent::MouseButtonRelease, Qt::LeftButton, c.x1, c.y1);
    // 88 / 4.2 = 20.95 -> 21 is 1 pixel from the start at 20, while 92 / 4.2 = 21.9 -> 22 is 2.
    // The last case is 1 pixel wide to the left, so the width must be measured on the ordered box.
    EXPECT_EQ(view.hasSelection(), c.kept) << c.x1 << "," << c.y1;
  }
}

TEST_F(ViewFixture, ReverseDragGivesTheSameNormalisedBox) {
  Mouse(&view, QEvent::MouseButtonPress, Qt::LeftButton, 84, 259);
  Mouse(&view, QEvent::MouseMove, Qt::LeftButton, 42, 217);
  Mouse(&view, QEvent::MouseButtonRelease, Qt::LeftButton, 42, 217);
  // Start and end keep the order of the drag; only normalizedSelection sorts them.
  EXPECT_EQ(view.selStart(), (TPoint{20, 20}));
  EXPECT_EQ(view.selEnd(), (TPoint{10, 10}));
  EXPECT_EQ(Line2(), "Selection: (10,10) - (20,20)  size=10x10 px");
}

TEST_F(ViewFixture, DragLeavingTheViewIsClampedToTheBorderPixels) {
  Mouse(&view, QEvent::MouseButtonPress, Qt::LeftButton, 210, 280);
  Mouse(&view, QEvent::MouseMove, Qt::LeftButton, -300, 2000);
  Mouse(&view, QEvent::MouseButtonRelease, Qt::LeftButton, -300, 2000);
  // The start is (50,25). The end clamps to column 0 and to the last row, 49, so a drag past the
  // bottom gives an edge at 49 and not at 50.
  EXPECT_EQ(view.normalizedSelection(), (TRect{0, 25, 50, 49}));
}

TEST_F(ViewFixture, NewDragReplacesTheBoxAndOtherButtonsDoNothing) {
  view.setSelection({1, 2}, {30, 40});
  // With the dropper off, a right click must not touch the box.
  Mouse(&view, QEvent::MouseButtonPress, Qt::RightButton, 210, 280);
  Mouse(&view, QEvent::MouseButtonRelease, Qt::RightButton, 210, 280);
  EXPECT_EQ(view.normalizedSelection(), (TRect{1, 2, 30, 40}));
  Mouse(&view, QEvent::MouseButtonPress, Qt::LeftButton, 42, 217);
  Mouse(&view, QEvent::MouseMove, Qt::LeftButton, 84, 259);
  Mouse(&view, QEvent::MouseButtonRelease, Qt::LeftButton, 84, 259);
  EXPECT_EQ(view.normalizedSelection(), (TRect{10, 10, 20, 20}));
}

TEST_F(ViewFixture, ClearSelectionEndsDragAndBox) {
  Mouse(&view, QEvent::MouseButtonPress, Qt::LeftButton, 42, 217);
  // Connected after the press, so the count below belongs to clearSelection alone.
  Spy<> changed(&view, &ImageView::selectionChanged);
  view.clearSelection();
  EXPECT_FALSE(view.hasSelection());
  EXPECT_FALSE(view.dragging());
  EXPECT_EQ(changed.count(), 1);
  // Had the drag still been active, this release would have made a box from (10,10) to (20,20).
  Mouse(&view, QEvent::MouseButtonRelease, Qt::LeftButton, 84, 259);  // a release after it does nothing
  EXPECT_FALSE(view.hasSelection());
}

TEST_F(ViewFixture, DropperClicksAreReportedAndLeaveTheBoxAlone) {
  view.setSelection({1, 2}, {30, 40});
  view.setDropperOn(true);
  Spy<TPoint> sample(&view, &ImageView::dropperSample);
  Spy<> off(&view, &ImageView::dropperOffRequested);
  Mouse(&view, QEvent::MouseButtonPress, Qt::LeftButton, 210, 280);
  Mouse(&view, QEvent::MouseButtonRelease, Qt::LeftButton, 210, 280);
  // The press reports the sample; checking after the release shows that it does not report a
  // second one.
  ASSERT_EQ(sample.count(), 1);
  EXPECT_EQ(std::get<0>(sample.calls[0]), (TPoint{50, 25}));
  EXPECT_EQ(off.count(), 0);
  Mouse(&view, QEvent::MouseButtonPress, Qt::RightButton, 210, 280);
  EXPECT_EQ(off.count(), 1);
  EXPECT_EQ(sample.count(), 1);  // a right click does not sample
  // The middle button neither samples nor switches the dropper off.
  Mouse(&view, QEvent::MouseButtonPress, Qt::MiddleButton, 210, 280);
  EXPECT_EQ(sample.count(), 1);
  EXPECT_EQ(off.count(), 1);
  EXPECT_FALSE(view.dragging());
  EXPECT_EQ(view.normalizedSelection(), (TRect{1, 2, 30, 40}));
}

TEST(ImageViewNoPicture, MouseDoesNothing) {
  test::EnsureQtApp();
  ImageView view;
  // A size but no display image: every click now lies on a view without picture pixels.
  view.resize(420, 560);
  Spy<> changed(&view, &ImageView::selectionChanged);
  Mouse(&view, QEvent::MouseButtonPress, Qt::LeftButton, 10, 10);
  Mouse(&view, QEvent::MouseButtonRelease, Qt::LeftButton, 100, 100);
  view.setDropperOn(true);
  Spy<TPoint> sample(&view, &ImageView::dropperSample);
  Mouse(&view, QEvent::MouseButtonPress, Qt::LeftButton, 10, 10);
  EXPECT_FALSE(view.hasSelection());
  // Not even an empty change is announced.
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(sample.count(), 0);
}

// --- drawing
// ------------------------------------------------------------------------------------------------------------

TEST_F(ViewFixture, PaintsPictureInFitRectOnBlackWithLimeBox) {
  view.setSelection({10, 10}, {20, 20});  // view (42, 217) - (84, 259)
  // grab() paints the view off screen; the conversion gives a known pixel format to compare with.
  const QImage shot = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(shot.size(), QSize(420, 560));
  EXPECT_EQ(shot.pixelColor(210, 100), QColor(0, 0, 0));       // above the picture
  EXPECT_EQ(shot.pixelColor(210, 500), QColor(0, 0, 0));       // below it
  EXPECT_EQ(shot.pixelColor(210, 300), QColor(200, 100, 50));  // inside it
  EXPECT_EQ(shot.pixelColor(60, 217), QColor(0, 255, 0));      // top edge of the box
  EXPECT_EQ(shot.pixelColor(42, 240), QColor(0, 255, 0));      // left edge
  // Background colour, outline and picture are all checked away from the corners, where two edges
  // would meet.
  EXPECT_EQ(shot.pixelColor(60, 240), QColor(200, 100, 50));   // no fill inside the box
}

TEST(ImageViewNoPicture, PaintsBlack) {
  test::EnsureQtApp();
  ImageView view;
  view.resize(50, 40);
  const QImage shot = view.grab().toImage();
  EXPECT_EQ(shot.pixelColor(25, 20), QColor(0, 0, 0));
}

// --- opening
// -------------------------------------------------------------------------------------------------------------

TEST(OpenPicture, LoadsPixelsCopyAndDisplay) {
  test::EnsureQtApp();
  // PIXMILL_TEST_DATA has to be defined by the build as the path of the test data folder.
  const TOpenedPicture p = LoadPictureForView(std::string(PIXMILL_TEST_DATA) + "/images/coffee16.png");
  ASSERT_GT(p.Source.Width, 0);
  ASSERT_GT(p.Source.Height, 0);
  EXPECT_EQ(p.Untouched.Width, p.Source.Width);
  // The untouched copy starts out equal to the source, so that a later reset can bring the loaded
  // picture back.
  EXPECT_EQ(p.Untouched.Rgba, p.Source.Rgba);
  ASSERT_EQ(p.Display.size(), QSize(p.Source.Width, p.Source.Height));
  // First, middle and last rows and columns: QImage pads its scan lines to 32 bits, so a wrong row
  // stride would leave the first row right and skew the lower ones.
  for (int y : {0, p.Source.Height / 2, p.Source.Height - 1})
    for (int x : {0, p.Source.Width / 3, p.Source.Width - 1}) {
      const uint8_t* s = p.Source.PixelPtr(x, y);
      EXPECT_EQ(p.Display.pixelColor(x, y), QColor(s[0], s[1], s[2])) << x << "," << y;
    }
}

TEST(OpenPicture, MissingAndBrokenFilesRaiseTheLoaderMessage) {
  test::EnsureQtApp();
  const std::string missing = "/nonexistent/folder/none.png";
  try {
    LoadPictureForView(missing);
    FAIL() << "no error";
  } catch (const PixmillError& e) {
    // The text has to contain the file name, so the user can tell which picture failed.
    EXPECT_NE(std::string(e.what()).find("none.png"), std::string::npos) << e.what();
  }

  // The first 100 bytes of a real PNG.
  const auto dir = std::filesystem::temp_directory_path() / "pixmill_test_image_view";
  std::filesystem::create_directories(dir);
  const std::string cut = (dir / "truncated.png").string();
  {
    std::ifstream in(std::string(PIXMILL_TEST_DATA) + "/images/coffee16.png", std::ios::binary);
    std::vector<char> head(100);
    in.read(head.data(), 100);
    // The surrounding block closes the stream, so all 100 bytes are on disk before the loader
    // opens the file.
    std::ofstream out(cut, std::ios::binary);
    out.write(head.data(), 100);
  }
  EXPECT_THROW(LoadPictureForView(cut), PixmillError);
  const std::string text = (dir / "not_a_picture.png").string();
  // The temporary stream is destroyed at the end of the statement, which writes the text out
  // before the next line reads it. The name ends in .png, so the failure has to come from the
  // content.
  std::ofstream(text) << "hello";
  EXPECT_THROW(LoadPictureForView(text), PixmillError);
  std::filesystem::remove_all(dir);
}

TEST(OpenPicture, DisplayImageOfEmptyPictureIsNull) {
  test::EnsureQtApp();
  // An empty picture gives a null image instead of an error, so callers can test for it with
  // isNull().
  EXPECT_TRUE(DisplayImageFromSource(TSourceImage{}).isNull());
}
