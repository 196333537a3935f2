// PNG encoding of a preview picture (libpng; fileio/image_png.cpp also holds the PNG decoder).
#pragma once

#include <string>

#include "fileio/atomic_file.h"
#include "fileio/preview_image.h"

namespace pixmill {

// Encodes the picture as an 8-bit RGB PNG. Raises PixmillError ("Cannot encode PNG: ...") on failure.
std::string EncodePng(const TRgbImage& image);

// Writes the picture as a PNG file through WriteFileAtomic. Raises PixmillError naming the file on failure.
void SavePreviewPng(const std::string& path, const TRgbImage& image, TWriteCancel cancel = nullptr);

}  // namespace pixmill
