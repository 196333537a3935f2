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

struct TWindowState {
  std::optional<TWindowPlace> Place;  // absent: the window starts at its built-in size
  std::string LastOpenFolder;         // empty: the open dialog starts where the toolkit chooses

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
