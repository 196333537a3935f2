// Hex palette files: one RRGGBB colour per line, "#" allowed before it, "/" and ";" start comment lines.
#pragma once

#include <string>
#include <string_view>

#include "core/types.h"

namespace pixmill {

inline constexpr size_t kMaxHexPaletteColors = 256;

// Reads the palette file. `colors` is emptied first; returns true when at least two colours were read (at most
// the first 256 are kept), otherwise leaves `colors` empty and returns false. Malformed lines are skipped; a
// missing or unreadable file, anything but a regular file, and a file above kMaxPresetFileBytes give false.
// Never raises for bad content. `error` (when given) gets the reason on false.
bool LoadHexPalette(const std::string& fileName, TRGBArray& colors, std::string* error = nullptr);

// The same rules on text in memory.
bool ParseHexPalette(std::string_view text, TRGBArray& colors);

}  // namespace pixmill
