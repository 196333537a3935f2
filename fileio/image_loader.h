// Picture decoding (PNG, JPEG, BMP) into a TSourceImage.
#pragma once

#include <string>

#include "core/pixmill_types.h"

namespace pixmill {

// Loads a picture. Raises PixmillError with "File not found: <path>", "Failed to load image <path>: <reason>"
// or a clear message when the picture is too large to decode.
TSourceImage LoadSourceImage(const std::string& path);

}  // namespace pixmill
