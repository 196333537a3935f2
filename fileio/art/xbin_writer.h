// Writing a cell buffer as an XBIN file ("eXtended BIN"): the BIN cells with their own size, the 16 colours the
// attributes mean, optionally the 8x16 font, compressed, and a SAUCE record. Unlike ANSI and BIN, the file carries
// the palette the conversion matched against, so a gray16 or hint-refitted render looks in a viewer as it was made.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/types.h"
#include "fileio/atomic_file.h"

namespace pixmill {

// Colours of attribute indices 0-15 in DOS order, packed 8-bit.
using TXbinPalette = std::array<TPacked, 16>;

// One value per save, filled by DefaultXbinExportOptions and edited by the export dialog or the command line.
// Text fields are byte strings and are written byte for byte.
struct TXbinExportOptions {
  bool IceColors = true;       // non-blink mode: attribute bit 7 selects a bright background
  bool IncludeFont = false;    // store the built-in 8x16 font, so viewers draw the glyphs the preview shows
  bool AddSauce = true;        // append the end-of-file byte and a SAUCE record (XBin, no COMNT block)
  std::string Title = "ANSI";  // SAUCE title
  std::string Author = "vezodivoz";
  std::string Group = "Vantor";
};

// The defaults for saving to `outputFileName`: the title is its name without folder and last extension ("ANSI" when
// that is empty); author and group as for ANSI files.
TXbinExportOptions DefaultXbinExportOptions(const std::string& outputFileName);

// Header layout and flag bits.
inline constexpr size_t kXbinHeaderSize = 11;
inline constexpr uint8_t kXbinFlagPalette = 1;
inline constexpr uint8_t kXbinFlagFont = 2;
inline constexpr uint8_t kXbinFlagCompressed = 4;
inline constexpr uint8_t kXbinFlagNonBlink = 8;
inline constexpr uint8_t kXbinFlag512Chars = 16;

// A VGA DAC value (0-63) from an 8-bit channel and back, each rounded to the nearest (no ties occur).
constexpr uint8_t XbinDacOf8Bit(int v) {
  return static_cast<uint8_t>((v * 63 + 127) / 255);
}
constexpr uint8_t Xbin8BitOfDac(int v) {
  return static_cast<uint8_t>((v * 255 + 31) / 63);
}

// The compressed image data of 80-column rows: every run stays within its row and each row is split into the runs
// that take the fewest bytes (a shortest-path choice over run ends and the four run types).
std::string EncodeXbinImageData(const TCellArray& cells);

// The whole file: header (80 columns, cells.size() / 80 rows, font size 16), palette, [font], image data (compressed
// unless that would be larger than the plain cells), and with AddSauce the end-of-file byte and the SAUCE record
// (DataType 6, FileType 0). `sauceDate` empty = today. Empty when there is not one whole row; PixmillError when the
// rows do not fit the header's 16 bits.
std::string EncodeXbin(const TCellArray& cells, const TXbinPalette& palette, const TXbinExportOptions& o,
                       const std::string& outputFileName, const std::string& sauceDate = {});

// Writes the file atomically; with fewer than 80 cells nothing is done. Failures raise PixmillError.
void SaveXbinFile(const std::string& fileName, const TCellArray& cells, const TXbinPalette& palette,
                  const TXbinExportOptions& o, TWriteCancel cancel = nullptr);

}  // namespace pixmill
