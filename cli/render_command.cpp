/*
 * Converts one art file to PNG, BIN, XBIN or ANSI by way of a common form: cells, a palette and a
 * bright-background flag. The arguments and places are checked first, so a wrong name or option
 * throws TUsageError before the input is read. The input is then loaded whole into memory and
 * decoded by its extension, with names other than .xb and .bin read as ANSI. The writer chosen
 * from the output extension gets the result. Failures leave as exceptions, so the status returned
 * is 0.
 */
#include "cli/render_command.h"

#include <cctype>
#include <cstdio>
#include <filesystem>

#include "cli/cli_settings.h"
#include "cli/output_place.h"
#include "core/color_metrics.h"
#include "core/types.h"
#include "fileio/art/ansi_reader.h"
#include "fileio/art/ansi_writer.h"
#include "fileio/art/bin_file.h"
#include "fileio/art/xbin_reader.h"
#include "fileio/art/xbin_writer.h"
#include "fileio/preview_png.h"
#include "fileio/read_file.h"

namespace pixmill::cli {

namespace {

enum class TRenderOutput { Ansi, Bin, Xbin, Png };

// What was read: the cells, the colours their attributes stand for, and whether a bright background is meant.
struct TArt {
  TCellArray Cells;
  // Only the PNG and XBIN outputs receive the palette; BIN and ANSI are written from the cells
  // without it.
  TXbinPalette Palette{};
  // Handed to the ANSI and XBIN writers as IceColors; the PNG and BIN branches do not pass it on.
  bool Ice = true;
};

// The result keeps its dot, so "Logo.XB" gives ".xb"; a name without an extension gives an empty
// string.
std::string LowerExt(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  // tolower is undefined for negative values, which a plain char above 127 may have, hence the
  // cast.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

TRenderOutput RenderOutputOf(const std::string& output) {
  const std::string ext = LowerExt(output);
  if (ext == ".ans" || ext == ".ansi") return TRenderOutput::Ansi;
  if (ext == ".bin") return TRenderOutput::Bin;
  if (ext == ".xb") return TRenderOutput::Xbin;
  if (ext == ".png") return TRenderOutput::Png;
  throw TUsageError("cannot tell the output type of \"" + output + "\": name it .png, .ans, .ansi, .bin or .xb");
}

void CheckPlaces(const TRenderArgs& a) {
  namespace fs = std::filesystem;
  std::error_code ec;
  CheckOutputPlace(a.Output);
  // Existence is tested first because equivalent reports an error for missing files. It compares
  // the files themselves, so another spelling of the path or a link to the input is caught too.
  if (fs::exists(a.Input, ec) && fs::exists(a.Output, ec) && fs::equivalent(a.Input, a.Output, ec)) {
    throw TUsageError("the output \"" + a.Output + "\" is the input art file");
  }
}

void Warn(const TRenderArgs& a, const std::string& text) {
  if (!a.Quiet) std::fprintf(stderr, "pixmill: warning: %s\n", text.c_str());
}

void WarnRowsCut(const TRenderArgs& a, int32_t read, int32_t inFile) {
  if (inFile > read) {
    Warn(a,
         "only the first " + std::to_string(read) + " of " + std::to_string(inFile) + " rows were read (--max-rows)");
  }
}

TArt ReadXbin(const TRenderArgs& a, const std::string& bytes) {
  TXbinArt x;
  try {
    x = ReadXbinCells(bytes, a.MaxRows);
  } catch (const PixmillError& e) {
    // The reader is given only the bytes, so the file name is added to its message here.
    throw PixmillError(std::string(e.what()) + ": " + a.Input);
  }
  WarnRowsCut(a, x.RowsRead, x.FileRows);
  if (x.FileColumns > kCellCols) {
    Warn(a, "the picture is " + std::to_string(x.FileColumns) + " columns wide; only the first 80 were read");
  }
  return TArt{std::move(x.Cells), x.Palette, x.NonBlink};
}

// The cells of the art file, cut to the rows it fills.
TCellArray ReadArtCells(const TRenderArgs& a, const std::string& bytes) {
  if (LowerExt(a.Input) == ".bin") {
    TBinCells bin = ReadBinCells(bytes, a.MaxRows);
    if (!bin.Ok) {
      // A row is 80 pairs of character and attribute: 4000 bytes make 25 rows, 4001 bytes do not
      // fit.
      throw PixmillError("Not a TheDraw BIN file (size is not a whole number of 160-byte rows): " + a.Input);
    }
    WarnRowsCut(a, bin.RowsRead, bin.FileRows);
    // A member of a local is not moved implicitly on return; without std::move the cells would be
    // copied.
    return std::move(bin.Cells);
  }
  TCellArray cells;
  int32_t used = 0;
  if (a.Reader == "shades") {
    TAnsiShades s = ReadAnsiShades(bytes, a.MaxRows, a.Ice);
    cells = std::move(s.Cells);
    used = s.UsedRows;
  } else {
    TAnsiCells c = ReadAnsiCells(bytes, a.MaxRows, a.Ice);
    cells = std::move(c.Cells);
    used = c.UsedRows;
  }
  // Cuts the array to the filled rows, so 25 rows leave 2000 cells; if it were shorter,
  // grey-on-black spaces would fill it up.
  cells.resize(static_cast<size_t>(used) * kCellCols, TCell{0x20, 0x07});
  // A picture of exactly MaxRows rows warns as well.
  if (used >= a.MaxRows)
    Warn(a, "the picture reaches the row limit of " + std::to_string(a.MaxRows) + " rows (--max-rows)");
  return cells;
}

// The art file with its colours: an XBIN file's own palette and flag, or the VGA colours and --ice.
TArt ReadArt(const TRenderArgs& a, const std::string& bytes) {
  if (LowerExt(a.Input) == ".xb") return ReadXbin(a, bytes);
  return TArt{ReadArtCells(a, bytes), BuiltinPalette(TPaletteKind::pkVGA), a.Ice};
}

}  // namespace

int RunRender(const TRenderArgs& a) {
  const TRenderOutput kind = RenderOutputOf(a.Output);
  if (a.MaxRows < 1 || a.MaxRows > kRenderMaxRowsLimit) {
    throw TUsageError("--max-rows takes 1.." + std::to_string(kRenderMaxRowsLimit));
  }
  if (a.Reader != "cells" && a.Reader != "shades") throw TUsageError("--reader takes cells or shades");
  // Needs the output kind, so it follows the call that derives it.
  if (a.XbinFont && kind != TRenderOutput::Xbin) throw TUsageError("--xbin-font applies to .xb output only");
  CheckPlaces(a);

  std::string bytes, error;
  if (ReadFileLimited(a.Input, kMaxArtFileBytes, bytes, &error) != TReadStatus::rsOk) throw PixmillError(error);
  const TArt art = ReadArt(a, bytes);
  // Refers into art, which must outlive the writers below.
  const TCellArray& cells = art.Cells;

  switch (kind) {
    case TRenderOutput::Png:
      SaveCellsPng(a.Output, cells, art.Palette);  // band by band: any row count stays small in memory
      break;
    case TRenderOutput::Bin:
      SaveBinFile(a.Output, cells);
      break;
    case TRenderOutput::Xbin: {
      TXbinExportOptions o = DefaultXbinExportOptions(a.Output);
      o.IceColors = art.Ice;
      o.IncludeFont = a.XbinFont;
      SaveXbinFile(a.Output, cells, art.Palette, o);
      break;
    }
    case TRenderOutput::Ansi: {
      TAnsiExportOptions o = DefaultAnsiExportOptions(a.Output, a.Input);
      o.IceColors = art.Ice;
      o.CopySourceImage = false;  // the source is the art file itself
      SaveAnsiFileEx(a.Output, cells, o, a.Input);
      break;
    }
  }
  return 0;
}

}  // namespace pixmill::cli
