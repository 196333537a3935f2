// What the desktop program keeps about its window between runs: the window's place and size, whether it
// was maximised, and the folder the open-picture dialog was last in. It lives in a small text file in the
// configuration folder, written when the window closes and read when the next one starts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pixmill {

// File name of the window state inside AppConfigFolder.
inline constexpr const char* kWindowStateFileName = "window.ini";

struct TWindowPlace {
  int32_t X = 0;  // the window's normal (not maximised) geometry, in desktop pixels
  int32_t Y = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  bool Maximized = false;

  bool operator==(const TWindowPlace&) const = default;
};

// How the preview is scaled: to fit its pane, or at a whole multiple of the font's pixels.
enum class TPreviewZoom { pzFit = 0, pz1x = 1, pz2x = 2 };

struct TWindowState {
  std::optional<TWindowPlace> Place;  // absent: the window starts at its built-in size
  std::string LastOpenFolder;         // empty: the open dialog starts where the toolkit chooses
  // What the user last typed into the export dialogs' Author and Group (empty until then).
  std::string SauceAuthor;
  std::string SauceGroup;
  // The splitter handles the user placed: the height of the tab area and the width of the source pane
  // (absent: the built-in layout for the window's size).
  std::optional<int32_t> TabAreaHeight;
  std::optional<int32_t> SourceWidth;
  bool LivePreview = false;  // re-render shortly after any control changes
  TPreviewZoom Zoom = TPreviewZoom::pz1x;

  bool operator==(const TWindowState&) const = default;
};

// Sizes a stored window may have; anything outside is not a window this program made.
inline constexpr int32_t kMinStoredWindowSide = 100;
inline constexpr int32_t kMaxStoredWindowSide = 32767;
// Coordinates a stored position may have.
inline constexpr int32_t kMaxStoredWindowCoord = 1000000;

// AppConfigFolder() + kWindowStateFileName.
std::string WindowStateFile();

// Reads the state from `path`. Never fails: a missing, unreadable or broken file gives an empty state, and a
// place with a missing or unreasonable value (not a whole number, a side outside kMinStoredWindowSide ..
// kMaxStoredWindowSide, a coordinate beyond kMaxStoredWindowCoord) is dropped while the folder is kept.
TWindowState ReadWindowState(const std::string& path);

// The file's text: a "[window]" section with x, y, width, height and maximized, an "[open]" section with folder.
std::string WindowStateText(const TWindowState& state);

// Writes the state to `path` atomically, creating the file's folder when missing. Raises PixmillError with the
// writer's message when the file cannot be written; the old file is then untouched.
void WriteWindowState(const std::string& path, const TWindowState& state);

}  // namespace pixmill
