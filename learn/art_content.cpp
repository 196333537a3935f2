/*
 * Loads art files as rows of 80 character and attribute cells and decides whether they show
 * anything. ReadLearnArt picks a reader from the file name, reads the bytes under a size limit and
 * fills a TLearnArt. The optional shade view comes last, from the raw bytes for ANSI and from the
 * finished cells for the other kinds. AnsiFileHoldsArt runs the same load and hands the cells to
 * CellsHoldArt.
 */
#include "learn/art_content.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "fileio/art/bin_file.h"
#include "fileio/art/xbin_reader.h"
#include "fileio/read_file.h"

namespace pixmill {

namespace {

std::string LowerExtension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  // The cast to unsigned char matters: tolower is undefined for negative values, which bytes above
  // 127 can be as plain char.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Without iCE colours attribute bit 7 is blink, which learning does not keep (backgrounds 0-7 only).
void DropBlink(TCellArray& cells) {
  // Clears only the top bit, so 0x9E becomes 0x1E: same foreground, background 9 turned into 1.
  for (TCell& c : cells) c.Attr &= 0x7F;
}

bool Fail(std::string* error, const std::string& message) {
  if (error != nullptr) *error = message;
  return false;
}

bool ReadBin(std::string_view bytes, const std::string& path, int32_t maxRows, bool ice, TLearnArt& art,
             std::string* error) {
  TBinCells bin = ReadBinCells(bytes, maxRows);
  if (!bin.Ok) return Fail(error, "Not a TheDraw BIN file (size is not a whole number of 160-byte rows): " + path);
  art.Cells = std::move(bin.Cells);
  art.Rows = bin.RowsRead;
  art.FileRows = bin.FileRows;
  if (!ice) DropBlink(art.Cells);
  return true;
}

bool ReadXbin(std::string_view bytes, const std::string& path, int32_t maxRows, TLearnArt& art, std::string* error) {
  TXbinArt x;
  try {
    x = ReadXbinCells(bytes, maxRows);
  } catch (const PixmillError& e) {
    // The reader reports a bad file by throwing; this turns it into the false result the other
    // kinds give and adds the path.
    return Fail(error, std::string(e.what()) + ": " + path);
  }
  art.Cells = std::move(x.Cells);
  art.Rows = x.RowsRead;
  art.FileRows = x.FileRows;
  // The file's own flag decides here, not the caller's `ice`.
  if (!x.NonBlink) DropBlink(art.Cells);
  return true;
}

void CountShade(uint8_t glyph, TAnsiShadeCounts& c) {
  switch (glyph) {
    case 0x20: ++c.Spaces; break;
    case 0xB0: ++c.LightShades; break;
    case 0xB1: ++c.MediumShades; break;
    case 0xB2: ++c.DarkShades; break;
    case 0xDB: ++c.FullBlocks; break;
    case 0xDC: ++c.LowerHalves; break;
    case 0xDD: ++c.LeftHalves; break;
    case 0xDE: ++c.RightHalves; break;
    case 0xDF: ++c.UpperHalves; break;
    // Other glyphs leave before the total, so ShadeCells is the sum of the nine counters, spaces
    // included.
    default: return;
  }
  ++c.ShadeCells;
}

}  // namespace

bool CellsHoldArt(const TCellArray& cells, int32_t rows) {
  // A negative `rows` counts as 0, and one beyond the buffer is cut to the cells present.
  const size_t n = std::min(cells.size(), static_cast<size_t>(std::max(rows, 0)) * kCellCols);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t ch = cells[i].Ch;
    const bool blank = ch == 0 || ch == 32 || ch == 255;
    // The foreground is ignored: a space with attribute 0x07 shows nothing, one with 0x17 counts
    // as art.
    if (!blank || (cells[i].Attr >> 4) != 0) return true;
  }
  return false;
}

TArtKind ArtKindOfName(const std::string& path) {
  const std::string ext = LowerExtension(path);
  // Only the last extension counts, and a file named just ".bin" has none, so it is taken as ANSI.
  if (ext == ".bin") return TArtKind::Bin;
  if (ext == ".xb") return TArtKind::Xbin;
  return TArtKind::Ansi;
}

bool ReadLearnArt(const std::string& path, int32_t maxRows, bool ice, TLearnArt& art, std::string* error,
                  TLearnView view) {
  // Clears what an earlier read left; Path and Kind are set before reading, so they hold even on
  // failure.
  art = TLearnArt{};
  art.Path = path;
  art.Kind = ArtKindOfName(path);
  std::string bytes, readError;
  if (ReadFileLimited(path, kMaxArtFileBytes, bytes, &readError) != TReadStatus::rsOk) return Fail(error, readError);
  // Set before parsing, so that AnsiFileHoldsArt can tell an unreadable file from one of the wrong
  // kind.
  art.BytesRead = true;
  switch (art.Kind) {
    case TArtKind::Bin:
      if (!ReadBin(bytes, path, maxRows, ice, art, error)) return false;
      break;
    case TArtKind::Xbin:
      if (!ReadXbin(bytes, path, maxRows, art, error)) return false;
      break;
    case TArtKind::Ansi: {
      TAnsiCells cells = ReadAnsiCells(bytes, maxRows, ice);
      art.Cells = std::move(cells.Cells);
      // Taken after the move, from art.Cells, so that Rows never exceeds the whole rows held.
      art.Rows = std::min<int64_t>(cells.UsedRows, static_cast<int64_t>(art.Cells.size()) / kCellCols);
      art.FileRows = art.Rows;
      break;
    }
  }
  // For BIN and XBIN this must follow DropBlink: a space with attribute 0x87 is 0x07 by now and
  // stays a space, where the blink bit would have made it a full block.
  if (view == TLearnView::CellsAndShades) {
    art.Shades = art.Kind == TArtKind::Ansi ? ReadAnsiShades(bytes, maxRows, ice) : ShadeCellsOf(art.Cells, art.Rows);
  }
  return true;
}

TAnsiShades ShadeCellsOf(const TCellArray& cells, int32_t rows) {
  TAnsiShades s;
  s.UsedRows = static_cast<int32_t>(std::min<int64_t>(std::max(rows, 0), static_cast<int64_t>(cells.size()) / kCellCols));
  s.Cells.assign(cells.begin(), cells.begin() + static_cast<ptrdiff_t>(s.UsedRows) * kCellCols);
  for (TCell& c : s.Cells) {
    uint8_t ch = c.Ch == 0 || c.Ch == 0xFF ? 0x20 : c.Ch;
    // Done before folding, while the blank is still known as 0x20: attribute 0x17 gives 0xDB, 0x07
    // leaves the space.
    if (ch == 0x20 && (c.Attr >> 4) != 0) ch = 0xDB;
    c.Ch = FoldShadeGlyph(ch);
    CountShade(c.Ch, s.Counts);
  }
  return s;
}

bool AnsiFileHoldsArt(const std::string& path, int32_t maxRows, bool ice, std::string* why) {
  TLearnArt art;
  std::string error;
  if (!ReadLearnArt(path, std::max(maxRows, 1), ice, art, &error)) {
    if (art.BytesRead && why != nullptr) *why = error;  // read, but not a file of its kind
    return false;
  }
  return CellsHoldArt(art.Cells, art.Rows);
}

}  // namespace pixmill
