// Art files read for learning. Each file is read with the reader of its kind, picked by its name as
// `pixmill render` picks it: ".bin" is TheDraw BIN (a whole number of 160-byte rows), ".xb" is XBIN (its
// header says its size), any other name is ANSI. And whether the cells read hold any art at all: an empty
// or blank file reads as one row of spaces; learning from it would fill the libraries with nothing and
// report success.
#pragma once

#include <cstdint>
#include <string>

#include "core/types.h"
#include "fileio/art/ansi_reader.h"

namespace pixmill {

// True when one of the first `rows` rows has a cell that shows something: a character other than a blank
// (0, space, 255) or a background other than black.
bool CellsHoldArt(const TCellArray& cells, int32_t rows);

enum class TArtKind { Ansi, Bin, Xbin };

// The kind a file name stands for: ".bin" BIN, ".xb" XBIN (either case), anything else ANSI.
TArtKind ArtKindOfName(const std::string& path);

struct TLearnArt {
  std::string Path;  // as passed to ReadLearnArt
  TArtKind Kind = TArtKind::Ansi;
  TCellArray Cells;      // at least Rows x 80 cells
  int32_t Rows = 0;      // the rows read (ANSI: the used rows)
  int32_t FileRows = 0;  // the rows the file holds (ANSI: the used rows)
  bool BytesRead = false;  // the file could be read (whether or not it is a file of its kind)
  TAnsiShades Shades;      // the shade reader's view of the same rows, when asked for (TLearnView::CellsAndShades)
};

// What ReadLearnArt reads out of the file's bytes: the cells only, or the shade view as well, so that a
// caller feeding both the shader profile and the Korvelshade library reads each file once.
enum class TLearnView { Cells, CellsAndShades };

// Reads the art file at `path` with the reader of its kind, at most `maxRows` rows: ANSI with the cell reader
// (`ice`: blink means a bright background), BIN by its size, XBIN by its header (columns past 80 are cut).
// Without iCE colours (`ice` off for BIN, the file's non-blink flag off for XBIN) attribute bit 7 means blink
// and is dropped, as the ANSI reader drops it. False when the file cannot be read or is not a file of its
// kind; `error`, when given, then says why, naming the file. With TLearnView::CellsAndShades `art.Shades` holds
// what ReadAnsiShades gives for ANSI, and ShadeCellsOf the cells for BIN and XBIN.
bool ReadLearnArt(const std::string& path, int32_t maxRows, bool ice, TLearnArt& art, std::string* error = nullptr,
                  TLearnView view = TLearnView::Cells);

// The shade reader's view of cells a BIN or XBIN file holds as they are: the same fold of every character into
// space, the three shades and the block glyphs (0 and 255 are blanks like the space; a blank on a coloured
// background is a full block), with the glyph counts of the first `rows` rows.
TAnsiShades ShadeCellsOf(const TCellArray& cells, int32_t rows);

// True when the art file at `path` can be read (ReadLearnArt) and its first max(maxRows, 1) rows hold art
// (CellsHoldArt). For a file that was read but is not a file of its kind, `why`, when given, says so, naming
// the file (a missing file or one without art is left to the caller's own words).
bool AnsiFileHoldsArt(const std::string& path, int32_t maxRows, bool ice, std::string* why = nullptr);

}  // namespace pixmill
