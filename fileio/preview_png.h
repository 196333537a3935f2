// A cell buffer drawn with the 8x16 font and written as a PNG file band by band, so that the memory
// it takes does not grow with the number of rows (a tall art file can make a picture of gigabytes).
#pragma once

#include <string>

#include "core/types.h"
#include "fileio/atomic_file.h"
#include "fileio/preview_image.h"

namespace pixmill {

// The most rows of cells a PNG file takes: 1,000,000 lines of pixels, the most that common PNG readers open
// (libpng's default limit).
inline constexpr size_t kMaxPngCellRows = 1000000 / 16;

// Writes cells.size() / 80 rows of cells as an 8-bit RGB PNG (640 pixels wide, 16 lines per row) through
// TAtomicFile. Raises PixmillError naming the file on failure (the target then stays as it was), and before
// anything is written when there is no whole row or more than kMaxPngCellRows rows.
void SaveCellsPng(const std::string& path, const TCellArray& cells, const TPreviewColors& colors,
                  TWriteCancel cancel = nullptr);

}  // namespace pixmill
