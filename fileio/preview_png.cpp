#include "fileio/preview_png.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <exception>
#include <string>

#include "fileio/atomic_file.h"

namespace pixmill {
namespace {

constexpr size_t kBandRows = 64;  // cell rows drawn at a time (640 x 1024 pixels, 2 MB)

// What the libpng callbacks share: the file, and the first error (libpng's own or the file's).
struct TPngSink {
  TAtomicFile* File = nullptr;
  std::string Error;
};

void OnPngError(png_structp png, png_const_charp message) {
  auto* sink = static_cast<TPngSink*>(png_get_error_ptr(png));
  if (sink->Error.empty()) sink->Error = message != nullptr ? message : "unknown error";
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}  // nothing a user could act on

void OnPngWrite(png_structp png, png_bytep data, size_t size) {
  auto* sink = static_cast<TPngSink*>(png_get_io_ptr(png));
  bool failed = false;
  try {
    sink->File->Write(data, size);
  } catch (const std::exception& e) {
    sink->Error = e.what();
    failed = true;
  }
  if (failed) png_error(png, "write failed");  // outside the handler: libpng leaves by longjmp
}

void OnPngFlush(png_structp) {}

// The band of cell rows [first, first + count) drawn as pixels.
TRgbImage Band(const TCellArray& cells, size_t first, size_t count, const TPreviewColors& colors) {
  const auto begin = cells.begin() + static_cast<ptrdiff_t>(first * kCellCols);
  const TCellArray slice(begin, begin + static_cast<ptrdiff_t>(count * kCellCols));
  return RenderPreviewImage(slice, colors);
}

// The steps that call into libpng, each with only plain locals between its setjmp and the calls that may
// jump back to it. False on failure (the sink says why).
bool WriteHeader(png_structp png, png_infop info, size_t rows) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_IHDR(png, info, kCellCols * 8, static_cast<png_uint_32>(rows * 16), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  return true;
}

bool WriteBand(png_structp png, const TRgbImage& band) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  for (int32_t y = 0; y < band.Height; ++y) png_write_row(png, band.PixelPtr(0, y));
  return true;
}

bool WriteEnd(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_write_end(png, info);
  return true;
}

// The whole picture, drawn band by band.
bool EncodeRows(png_structp png, png_infop info, const TCellArray& cells, size_t rows, const TPreviewColors& colors) {
  if (!WriteHeader(png, info, rows)) return false;
  for (size_t first = 0; first < rows; first += kBandRows) {
    if (!WriteBand(png, Band(cells, first, std::min(kBandRows, rows - first), colors))) return false;
  }
  return WriteEnd(png, info);
}

}  // namespace

void SaveCellsPng(const std::string& path, const TCellArray& cells, const TPreviewColors& colors, TWriteCancel cancel) {
  const size_t rows = cells.size() / kCellCols;
  if (rows == 0) throw PixmillError("Invalid image dimensions.");
  if (rows > kMaxPngCellRows) {
    throw PixmillError("Cannot write \"" + path + "\": the picture would be " + std::to_string(rows) +
                       " rows tall; a PNG file takes at most " + std::to_string(kMaxPngCellRows) +
                       " rows (1000000 lines of pixels, the most that PNG viewers open)");
  }
  TAtomicFile file(path, TReplaceMode::rmReplace, cancel);
  TPngSink sink;
  sink.File = &file;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, OnPngError, OnPngWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    throw PixmillError("Cannot encode PNG: out of memory");
  }
  png_set_write_fn(png, &sink, OnPngWrite, OnPngFlush);
  png_set_user_limits(png, kCellCols * 8, static_cast<png_uint_32>(kMaxPngCellRows * 16));
  bool ok = false;
  try {
    ok = EncodeRows(png, info, cells, rows, colors);
  } catch (...) {
    png_destroy_write_struct(&png, &info);
    throw;
  }
  png_destroy_write_struct(&png, &info);
  if (!ok) throw PixmillError("Cannot encode PNG \"" + path + "\": " + sink.Error);
  file.Commit();
}

}  // namespace pixmill
