// The options of a render with the main window's default settings, built by the application's own
// options builder, so golden values stay tied to what the program and the command line convert with.
#pragma once

#include <algorithm>
#include <optional>
#include <string>

#include "app/render.h"
#include "app/settings.h"
#include "core/types.h"

namespace pixmill::testing_defaults {

inline int32_t ItemIndex(const std::vector<std::string>& items, const std::string& name) {
  return static_cast<int32_t>(std::find(items.begin(), items.end(), name) - items.begin());
}

// Default settings with the "Mode" and "Style" boxes set; the high-quality adjustment follows
// from the style as in a render or a save.
inline TConvertOptions DefaultRenderOptions(TRenderMode mode, const std::string& style = "ice") {
  Settings s;
  s.Mode = ItemIndex(ModeItems(), RenderModeNames()[static_cast<size_t>(mode)]);
  s.Style = ItemIndex(StyleItems(), style);
  TPreMatchCache preMatch;
  return BuildRenderOptions(s, std::nullopt, preMatch);
}

}  // namespace pixmill::testing_defaults
