#include "fileio/image_loader.h"

#include <sys/stat.h>

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <cctype>
#include <cstring>

namespace pixmill {
namespace {

// The largest picture we decode: 8192 x 8192 pixels. Photos are far smaller, and the converter only needs 80
// columns; a declared size beyond this is refused before any pixel memory is taken.
constexpr int64_t kMaxPixels = int64_t{8192} * 8192;
// Qt's own guard for the decoded image (at most 8 bytes per pixel for 16-bit pictures), in megabytes.
constexpr int kAllocationLimitMB = static_cast<int>(kMaxPixels * 8 / (1024 * 1024)) + 64;

// A decoder's failure, carrying the decoder's own words.
struct TDecodeFailure {
  std::string Message;
};

bool IsRegularFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The extension of the file name, from its last dot, lower-cased ("" when there is none).
std::string LowerExtension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

std::string TooLargeMessage(int64_t w, int64_t h) {
  return "the picture is too large (" + std::to_string(w) + " x " + std::to_string(h) +
         " pixels; at most " + std::to_string(kMaxPixels / 1000000) + " megapixels can be loaded)";
}

// 16-bit channels keep their high byte.
void CopyFrom64(const QImage& img, TSourceImage& out) {
  for (int y = 0; y < out.Height; ++y) {
    const auto* src = reinterpret_cast<const uint16_t*>(img.constScanLine(y));
    uint8_t* dst = out.PixelPtr(0, y);
    const size_t n = static_cast<size_t>(out.Width) * 4;
    for (size_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(src[i] >> 8);
  }
}

void CopyFrom32(const QImage& img, TSourceImage& out) {
  const size_t n = static_cast<size_t>(out.Width) * 4;
  for (int y = 0; y < out.Height; ++y) std::memcpy(out.PixelPtr(0, y), img.constScanLine(y), n);
}

TSourceImage Decode(const std::string& path, const char* format) {
  QImageReader reader(QFile::decodeName(QByteArray::fromStdString(path)), format);
  reader.setAutoDetectImageFormat(false);  // the decoder is chosen by the file name's extension
  reader.setAutoTransform(false);
  reader.setAllocationLimit(kAllocationLimitMB);
  const QSize declared = reader.size();
  if (declared.isValid() && int64_t{declared.width()} * declared.height() > kMaxPixels) {
    throw TDecodeFailure{TooLargeMessage(declared.width(), declared.height())};
  }
  QImage img;
  if (!reader.read(&img) || img.isNull()) throw TDecodeFailure{reader.errorString().toStdString()};
  if (img.width() < 1 || img.height() < 1) throw PixmillError("Invalid image dimensions.");
  if (int64_t{img.width()} * img.height() > kMaxPixels) throw TDecodeFailure{TooLargeMessage(img.width(), img.height())};

  const bool deep = img.depth() > 32 || img.format() == QImage::Format_Grayscale16;
  // Converting in place where the depth allows keeps the peak memory low; Qt would round 16-bit values, so deep
  // pictures are widened to RGBA64 and reduced here.
  img.convertTo(deep ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
  if (img.isNull()) throw TDecodeFailure{"out of memory while converting the picture"};
  TSourceImage out;
  out.Width = img.width();
  out.Height = img.height();
  out.Rgba.resize(static_cast<size_t>(out.Width) * static_cast<size_t>(out.Height) * 4);
  if (deep) {
    CopyFrom64(img, out);
  } else {
    CopyFrom32(img, out);
  }
  return out;
}

}  // namespace

TSourceImage LoadSourceImage(const std::string& path) {
  if (path.empty() || !IsRegularFile(path)) throw PixmillError("File not found: " + path);
  const std::string ext = LowerExtension(path);
  try {
    if (ext == ".png") return Decode(path, "png");
    if (ext == ".bmp") return Decode(path, "bmp");
    if (ext == ".jpg" || ext == ".jpeg") return Decode(path, "jpeg");
    // Any other name: JPEG first, then PNG, whose failure is the one reported.
    try {
      return Decode(path, "jpeg");
    } catch (const TDecodeFailure&) {
    }
    return Decode(path, "png");
  } catch (const TDecodeFailure& e) {
    throw PixmillError("Failed to load image \"" + path + "\": " + e.Message);
  } catch (const std::bad_alloc&) {
    throw PixmillError("Failed to load image \"" + path + "\": out of memory");
  }
}

}  // namespace pixmill
