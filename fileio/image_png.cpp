// PNG through libpng: decoding into 8-bit RGBA, encoding the previews.
#include "fileio/image_png.h"

#include <png.h>

#include <csetjmp>
#include <new>
#include <string>
#include <vector>

#include "fileio/atomic_file.h"
#include "fileio/picture_file.h"

namespace pixmill {
namespace {

using image_detail::TDecodeFailure;

// What the libpng callbacks reach: the stream read from, and the messages of a failure.
struct TPngContext {
  image_detail::TFileStream* Stream = nullptr;
  std::string* Output = nullptr;
  std::vector<std::string> Messages;
  std::string Error;  // a failure that is not libpng's own (reading the file)
};

TPngContext& Context(png_structp png) {
  return *static_cast<TPngContext*>(png_get_error_ptr(png));
}

[[noreturn]] void OnError(png_structp png, png_const_charp message) {
  Context(png).Messages.push_back(std::string("libpng error: ") + message);
  png_longjmp(png, 1);
}

// Warnings are about metadata we never use ("iCCP: known incorrect sRGB profile"): not shown.
void OnWarning(png_structp, png_const_charp) {}

void OnRead(png_structp png, png_bytep out, size_t n) {
  TPngContext& c = Context(png);
  size_t got = 0;
  try {
    got = c.Stream->Read(out, n);
  } catch (const TDecodeFailure& e) {
    c.Error = e.Message;  // reported instead of libpng's words
  }
  if (got != n) png_error(png, "Read Error");
}

// Sets up the reduction to 8-bit RGBA: palettes and low bit depths expanded, a tRNS entry or colour key made
// into alpha, 16-bit channels keeping their high byte, grey copied into the three channels, alpha 255 where the
// file has none. No gamma or colour-space conversion: the stored values are the picture's.
void RequestRgba8(png_structp png, png_infop info) {
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  (void)info;
}

// The decode proper, in a frame of its own: libpng's errors return here by longjmp, so nothing in this frame
// has a destructor, and `out` is only written through.
bool ReadPng(png_structp png, png_infop info, TSourceImage* out) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info);
  const png_uint_32 h = png_get_image_height(png, info);
  image_detail::CheckDeclaredSize(w, h);  // throws only before any libpng state is mid-row
  RequestRgba8(png, info);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<size_t>(w) * 4) png_error(png, "unexpected row layout");
  *out = image_detail::NewPicture(static_cast<int>(w), static_cast<int>(h));
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < h; ++y) png_read_row(png, out->PixelPtr(0, static_cast<int>(y)), nullptr);
  }
  png_read_end(png, nullptr);
  return true;
}

void OnWrite(png_structp png, png_bytep data, size_t n) {
  bool full = false;
  try {
    static_cast<TPngContext*>(png_get_io_ptr(png))->Output->append(reinterpret_cast<const char*>(data), n);
  } catch (const std::bad_alloc&) {
    full = true;
  }
  if (full) png_error(png, "out of memory");
}

bool WritePng(png_structp png, png_infop info, const TRgbImage& image) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.Width), static_cast<png_uint_32>(image.Height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const size_t stride = static_cast<size_t>(image.Width) * 3;
  for (int y = 0; y < image.Height; ++y) {
    png_write_row(png, const_cast<png_bytep>(image.Rgb.data() + stride * static_cast<size_t>(y)));
  }
  png_write_end(png, info);
  return true;
}

}  // namespace

namespace image_detail {

TSourceImage DecodePng(const TPictureFile& file) {
  TFileStream stream(file);
  TPngContext context;
  context.Stream = &stream;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, OnError, OnWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    throw std::bad_alloc();
  }
  png_set_read_fn(png, &context, OnRead);
  // The pixel limit is ours (checked on the declared size); libpng's own would refuse wide pictures first.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  TSourceImage out;
  bool ok = false;
  try {
    ok = ReadPng(png, info, &out);
  } catch (...) {
    png_destroy_read_struct(&png, &info, nullptr);
    throw;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  if (!context.Error.empty()) throw TDecodeFailure{context.Error};
  if (!ok) throw TDecodeFailure{UnreadableText(context.Messages)};
  return out;
}

}  // namespace image_detail

std::string EncodePng(const TRgbImage& image) {
  if (image.Width < 1 || image.Height < 1 ||
      image.Rgb.size() != static_cast<size_t>(image.Width) * static_cast<size_t>(image.Height) * 3) {
    throw PixmillError("Invalid image dimensions.");
  }
  std::string bytes;
  TPngContext context;
  context.Output = &bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, OnError, OnWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    throw PixmillError("Cannot encode PNG: out of memory");
  }
  png_set_write_fn(png, &context, OnWrite, nullptr);
  bool ok = false;
  try {
    ok = WritePng(png, info, image);
  } catch (...) {
    png_destroy_write_struct(&png, &info);
    throw;
  }
  png_destroy_write_struct(&png, &info);
  if (!ok) {
    const std::string reason = context.Messages.empty() ? "unknown error" : context.Messages.back();
    throw PixmillError("Cannot encode PNG: " + reason);
  }
  return bytes;
}

void SavePreviewPng(const std::string& path, const TRgbImage& image, TWriteCancel cancel) {
  WriteFileAtomic(path, EncodePng(image), TReplaceMode::rmReplace, cancel);
}

}  // namespace pixmill
