// Picture decoding (PNG, JPEG, BMP) into a TSourceImage.
#pragma once

#include <string>

#include "core/types.h"

namespace pixmill {

// Loads a picture; the decoder is chosen by the lower-cased extension (".png", ".bmp", ".jpg"/".jpeg"; any other
// name tries JPEG, then PNG). 16-bit channels keep their high byte; a picture without alpha reads alpha 255.
// Raises PixmillError with "File not found: <path>" or "Failed to load image \"<path>\": <reason>", the reason
// being the decoder's message (with what the decoder printed after it in brackets, for example "Unable to read
// image data (libpng error: IDAT: invalid code lengths set)"; nothing of it reaches standard error), "the file is
// truncated", "the file is empty", "not a regular file", "the file is too large (...)" (above 1 GB; not read) or
// "the picture is too large (...)" (more than 8192 x 8192 pixels declared; refused before any pixel memory is
// taken).
TSourceImage LoadSourceImage(const std::string& path);

}  // namespace pixmill
