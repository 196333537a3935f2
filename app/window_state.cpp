/*
 * Turns the window state into a small INI text and back. Reading passes the file's text through a
 * size and NUL check to ParseLines, which gives one flat "section.key" map; ReadWindowState then
 * looks up each key and range-checks the numbers, leaving a field at its default when its value is
 * missing or unfit. Writing builds the whole text first and hands it to the atomic writer. The two
 * directions share only the key names, so a key renamed on one side must be renamed on the other.
 */
#include "app/window_state.h"

#include <charconv>
#include <filesystem>
#include <map>
#include <system_error>

#include "app/folders.h"
#include "fileio/atomic_file.h"
#include "fileio/read_file.h"

namespace pixmill {

namespace {

// The file holds a handful of short lines; anything bigger is not ours.
constexpr size_t kMaxWindowStateBytes = 64 * 1024;

// The result is a view into the caller's characters and must not outlive them.
std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Gives a number only when the whole trimmed text is one: " 42 " gives 42, while "42px", "4.5", an
// empty value and 3000000000 (beyond int32_t) give nullopt, just as a missing key does.
std::optional<int32_t> WholeNumber(const std::map<std::string, std::string>& values, const std::string& key) {
  const auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  const std::string_view text = TrimSpaces(it->second);
  int32_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

// "section.key" -> value, for every "key=value" line under a "[section]" header. Lines that are neither are
// skipped, so a damaged line costs only itself.
std::map<std::string, std::string> ParseLines(std::string_view text) {
  std::map<std::string, std::string> values;
  std::string section;
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    // On a last line without a line break eol is npos; eol + 1 would then wrap to 0 and the loop
    // would never end.
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view trimmed = TrimSpaces(line);
    if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
      section = std::string(TrimSpaces(trimmed.substr(1, trimmed.size() - 2)));
      continue;
    }
    // The first '=' splits the line, so a folder such as "/a=b" stays whole. Lines before the
    // first header, or under "[]", have no section and are skipped.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || section.empty()) continue;
    // " x = 5" under "[ window ]" is stored as "window.x" with the value " 5"; WholeNumber trims
    // it later. A repeated key overwrites the earlier one.
    const std::string key = section + "." + std::string(TrimSpaces(line.substr(0, eq)));
    values[key] = std::string(line.substr(eq + 1));  // a folder keeps its spaces
  }
  return values;
}

bool SideFits(int32_t v) {
  return v >= kMinStoredWindowSide && v <= kMaxStoredWindowSide;
}

// Negative positions are valid: a monitor left of or above the main one has them.
bool CoordFits(int32_t v) {
  return v >= -kMaxStoredWindowCoord && v <= kMaxStoredWindowCoord;
}

}  // namespace

std::string WindowStateFile() {
  return AppConfigFolder() + kWindowStateFileName;
}

TWindowState ReadWindowState(const std::string& path) {
  TWindowState state;
  std::string text;
  if (ReadFileLimited(path, kMaxWindowStateBytes, text) != TReadStatus::rsOk) return state;
  if (text.find('\0') != std::string::npos) return state;  // not a text file
  const auto values = ParseLines(text);

  const auto x = WholeNumber(values, "window.x");
  const auto y = WholeNumber(values, "window.y");
  const auto w = WholeNumber(values, "window.width");
  const auto h = WholeNumber(values, "window.height");
  const auto maximized = WholeNumber(values, "window.maximized");
  if (x && y && w && h && CoordFits(*x) && CoordFits(*y) && SideFits(*w) && SideFits(*h)) {
    // Just the number 1 means maximised; a missing or odd value gives a normal window and does not
    // cost the place.
    state.Place = TWindowPlace{*x, *y, *w, *h, maximized.value_or(0) == 1};
  }
  if (const auto it = values.find("open.folder"); it != values.end()) state.LastOpenFolder = it->second;
  if (const auto it = values.find("export.author"); it != values.end()) state.SauceAuthor = it->second;
  if (const auto it = values.find("export.group"); it != values.end()) state.SauceGroup = it->second;
  const auto tabs = WholeNumber(values, "layout.tabs");
  const auto source = WholeNumber(values, "layout.source");
  // The two sizes are checked separately, so a bad one is dropped alone.
  if (tabs && *tabs > 0 && *tabs <= kMaxStoredWindowSide) state.TabAreaHeight = *tabs;
  if (source && *source > 0 && *source <= kMaxStoredWindowSide) state.SourceWidth = *source;
  state.LivePreview = WholeNumber(values, "preview.live").value_or(0) == 1;
  const auto zoom = WholeNumber(values, "preview.zoom");
  // The bounds are the enum's values and guard the cast; a new zoom level needs them widened.
  if (zoom && *zoom >= 0 && *zoom <= 2) state.Zoom = static_cast<TPreviewZoom>(*zoom);
  return state;
}

// Sections whose values are all at their defaults are left out, since reading a missing key gives
// the default again. A default state gives an empty text.
std::string WindowStateText(const TWindowState& state) {
  std::string text;
  if (state.Place) {
    const TWindowPlace& p = *state.Place;
    text += "[window]\n";
    text += "x=" + std::to_string(p.X) + "\n";
    text += "y=" + std::to_string(p.Y) + "\n";
    text += "width=" + std::to_string(p.Width) + "\n";
    text += "height=" + std::to_string(p.Height) + "\n";
    text += std::string("maximized=") + (p.Maximized ? "1" : "0") + "\n";
  }
  // A folder name with a line break cannot be one line of this file; it is not kept.
  const std::string& folder = state.LastOpenFolder;
  if (!folder.empty() && folder.find_first_of("\r\n") == std::string::npos) {
    text += "[open]\n";
    text += "folder=" + folder + "\n";
  }
  const auto oneLine = [](const std::string& s) { return s.find_first_of("\r\n") == std::string::npos; };
  // One storable name opens the section. Inside it an empty name is still written, as "author=",
  // and reads back empty; a name with a line break is left out, as it would spill onto a second
  // line.
  if ((!state.SauceAuthor.empty() && oneLine(state.SauceAuthor)) ||
      (!state.SauceGroup.empty() && oneLine(state.SauceGroup))) {
    text += "[export]\n";
    if (oneLine(state.SauceAuthor)) text += "author=" + state.SauceAuthor + "\n";
    if (oneLine(state.SauceGroup)) text += "group=" + state.SauceGroup + "\n";
  }
  if (state.TabAreaHeight || state.SourceWidth) {
    text += "[layout]\n";
    if (state.TabAreaHeight) text += "tabs=" + std::to_string(*state.TabAreaHeight) + "\n";
    if (state.SourceWidth) text += "source=" + std::to_string(*state.SourceWidth) + "\n";
  }
  if (state.LivePreview || state.Zoom != TPreviewZoom::pz1x) {
    text += "[preview]\n";
    text += std::string("live=") + (state.LivePreview ? "1" : "0") + "\n";
    text += "zoom=" + std::to_string(static_cast<int>(state.Zoom)) + "\n";
  }
  return text;
}

void WriteWindowState(const std::string& path, const TWindowState& state) {
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);  // the write reports what fails
  WriteFileAtomic(path, WindowStateText(state));
}

}  // namespace pixmill
