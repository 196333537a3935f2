// The window state file: written and read back, and read tolerantly when it is damaged.
#include "app/window_state.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app_test_util.h"
#include "core/types.h"

namespace pixmill {
namespace {

TEST(WindowState, RoundTripKeepsPlaceMaximisedAndFolder) {
  apptest::TTempDir dir;
  const std::string path = dir.File("sub/window.ini");  // the folder is made when missing
  TWindowState state;
  state.Place = TWindowPlace{-30, 1440, 1024, 700, true};
  state.LastOpenFolder = "/home/me/My Pictures ";  // a trailing space is part of the name
  WriteWindowState(path, state);
  EXPECT_EQ(ReadWindowState(path), state);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"sub"});
  EXPECT_EQ(test::HiddenFileCount(dir.Path() / "sub"), 0);

  state.Place.reset();
  state.LastOpenFolder.clear();
  WriteWindowState(path, state);
  EXPECT_EQ(ReadWindowState(path), TWindowState{});
}

// The export dialogs' names, the splitter handles, live preview and the zoom come back as they were.
TEST(WindowState, RoundTripKeepsExportNamesLayoutAndPreview) {
  apptest::TTempDir dir;
  const std::string path = dir.File("window.ini");
  TWindowState state;
  state.SauceAuthor = "Ann Example";
  state.SauceGroup = " Crew ";
  state.TabAreaHeight = 412;
  state.SourceWidth = 530;
  state.LivePreview = true;
  state.Zoom = TPreviewZoom::pzFit;
  WriteWindowState(path, state);
  EXPECT_EQ(ReadWindowState(path), state);

  // Nonsense values fall back to the built-in layout and preview.
  apptest::WriteFile(path, "[layout]\ntabs=-5\nsource=wide\n[preview]\nlive=2\nzoom=7\n");
  EXPECT_EQ(ReadWindowState(path), TWindowState{});
}

TEST(WindowState, MissingFileOrFolderGivesNothing) {
  apptest::TTempDir dir;
  EXPECT_EQ(ReadWindowState(dir.File("none.ini")), TWindowState{});
  EXPECT_EQ(ReadWindowState(dir.Str()), TWindowState{});  // a folder, not a file
}

// A damaged place is dropped; the folder line, when it is intact, still counts.
TEST(WindowState, BrokenPlacesAreDropped) {
  struct Case {
    const char* name;
    const char* window;
  };
  const Case cases[] = {
      {"width not a number", "x=10\ny=10\nwidth=wide\nheight=500\n"},
      {"number with junk", "x=10\ny=10\nwidth=800px\nheight=500\n"},
      {"missing height", "x=10\ny=10\nwidth=800\n"},
      {"zero width", "x=10\ny=10\nwidth=0\nheight=500\n"},
      {"negative height", "x=10\ny=10\nwidth=800\nheight=-500\n"},
      {"absurd width", "x=10\ny=10\nwidth=99999999\nheight=500\n"},
      {"x beyond 32 bits", "x=99999999999\ny=10\nwidth=800\nheight=500\n"},
      {"x far away", "x=5000000\ny=10\nwidth=800\nheight=500\n"},
  };
  apptest::TTempDir dir;
  const std::string path = dir.File("window.ini");
  for (const Case& c : cases) {
    apptest::WriteFile(path, std::string("[window]\n") + c.window + "[open]\nfolder=/pics\n");
    const TWindowState s = ReadWindowState(path);
    EXPECT_FALSE(s.Place.has_value()) << c.name;
    EXPECT_EQ(s.LastOpenFolder, "/pics") << c.name;
  }
}

TEST(WindowState, ToleratesForeignText) {
  apptest::TTempDir dir;
  const std::string path = dir.File("window.ini");
  // Windows line endings, spaces around keys, unknown keys and sections, keys before any section.
  apptest::WriteFile(path,
                     "folder=/not/in/a/section\r\n[other]\r\nx=1\r\n[window]\r\n  x = 12 \r\ny=34\r\nwidth=640\r\n"
                     "height=480\r\nmaximized=yes\r\ncolour=blue\r\nno equals sign\r\n");
  const TWindowState s = ReadWindowState(path);
  ASSERT_TRUE(s.Place.has_value());
  EXPECT_EQ(*s.Place, (TWindowPlace{12, 34, 640, 480, false}));
  EXPECT_EQ(s.LastOpenFolder, "");

  apptest::WriteFile(path, std::string("[window]\nx=1\0\0\0\xff\xfe", 17));
  EXPECT_EQ(ReadWindowState(path), TWindowState{});
}

TEST(WindowState, FolderWithLineBreakIsNotWritten) {
  TWindowState state;
  state.LastOpenFolder = "/a\nb";
  EXPECT_EQ(WindowStateText(state), "");
}

TEST(WindowState, UnwritablePlaceRaises) {
  apptest::TTempDir dir;
  apptest::WriteFile(dir.File("blocker"), "a file where the folder should be");
  TWindowState state;
  state.LastOpenFolder = "/new";
  EXPECT_THROW(WriteWindowState(dir.File("blocker/window.ini"), state), PixmillError);
  EXPECT_EQ(apptest::ReadFile(dir.File("blocker")), "a file where the folder should be");
}

}  // namespace
}  // namespace pixmill
