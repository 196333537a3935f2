#include "fileio/image_loader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QLoggingCategory>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace pixmill {
namespace {

// The largest picture we decode: 8192 x 8192 pixels. Photos are far smaller, and the converter only needs 80
// columns; a declared size beyond this is refused before any pixel memory is taken.
constexpr int64_t kMaxPixels = int64_t{8192} * 8192;
// Qt's own guard for the decoded image (at most 8 bytes per pixel for 16-bit pictures), in megabytes.
constexpr int kAllocationLimitMB = static_cast<int>(kMaxPixels * 8 / (1024 * 1024)) + 64;

// Larger files are not read at all (no PNG, JPEG or BMP of an acceptable size comes near it).
constexpr int64_t kMaxFileBytes = int64_t{1} << 30;

// A decoder's failure, carrying the decoder's own words.
struct TDecodeFailure {
  std::string Message;
};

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
         " pixels; at most 8192 x 8192 = " + std::to_string(kMaxPixels) + " pixels can be loaded)";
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

uint32_t BE16(const uint8_t* p) {
  return (uint32_t{p[0]} << 8) | p[1];
}
uint32_t LE16(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8);
}
uint32_t LE32(const uint8_t* p) {
  return LE16(p) | (LE16(p + 2) << 16);
}

// The JPEG decoder accepts a file that ends early (it fills the missing part with grey and only warns), so the
// marker structure is walked here: a complete file reaches its end-of-image marker.
bool JpegEndsEarly(const QByteArray& data) {
  const auto* b = reinterpret_cast<const uint8_t*>(data.constData());
  const size_t n = static_cast<size_t>(data.size());
  if (n < 4 || b[0] != 0xFF || b[1] != 0xD8) return false;  // not a JPEG: the decoder words the error
  size_t pos = 2;
  for (;;) {
    if (pos + 1 >= n) return true;
    if (b[pos] != 0xFF) return false;  // broken structure: left to the decoder
    const uint8_t m = b[pos + 1];
    if (m == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (m == 0xD9) return false;  // end of image
    if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      pos += 2;
      continue;
    }
    if (pos + 3 >= n) return true;
    pos += 2 + BE16(b + pos + 2);
    if (pos > n) return true;
    if (m != 0xDA) continue;
    // Entropy-coded data runs to the next marker (0xFF not followed by a stuffed 0x00 or a restart marker).
    while (pos + 1 < n && !(b[pos] == 0xFF && b[pos + 1] != 0x00 && b[pos + 1] != 0xFF &&
                            !(b[pos + 1] >= 0xD0 && b[pos + 1] <= 0xD7))) {
      ++pos;
    }
  }
}

// Uncompressed BMPs are checked before decoding: the declared size against the limit, the file length against
// the pixel rows it must hold (the decoder would fill missing rows silently).
void CheckBmpHeader(const QByteArray& head, int64_t fileSize) {
  const auto* b = reinterpret_cast<const uint8_t*>(head.constData());
  const size_t n = static_cast<size_t>(head.size());
  if (n < 26 || b[0] != 'B' || b[1] != 'M') return;  // left to the decoder
  const uint32_t headerSize = LE32(b + 14);
  int64_t w = 0, h = 0;
  uint32_t bpp = 0, compression = 0;
  if (headerSize == 12) {
    w = LE16(b + 18);
    h = LE16(b + 20);
    if (n >= 26) bpp = LE16(b + 24);
  } else if (headerSize >= 40 && n >= 34) {
    w = static_cast<int32_t>(LE32(b + 18));
    h = static_cast<int32_t>(LE32(b + 22));
    bpp = LE16(b + 28);
    compression = LE32(b + 30);
  } else {
    return;
  }
  w = std::abs(w);
  h = std::abs(h);
  if (w * h > kMaxPixels) throw TDecodeFailure{TooLargeMessage(w, h)};
  const bool uncompressed = compression == 0 || compression == 3 || compression == 6;
  if (!uncompressed || bpp == 0 || bpp > 32) return;
  const int64_t stride = (w * bpp + 31) / 32 * 4;
  const int64_t offset = LE32(b + 10);
  if (offset + stride * h > fileSize) throw TDecodeFailure{"the file is truncated"};
}

// The picture file, open for reading. Only a regular file below kMaxFileBytes is opened: a device such as
// /dev/zero, a FIFO or a folder is refused before anything is read. The decoders read it as a stream, so
// the file's bytes and the decoded picture are never in memory together.
class TPictureFile {
 public:
  explicit TPictureFile(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0 && (errno == ENOENT || errno == ENOTDIR)) throw PixmillError("File not found: " + path);
    if (fd_ < 0) throw TDecodeFailure{std::strerror(errno)};
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) throw PixmillError("File not found: " + path);
    if (!S_ISREG(st.st_mode)) throw TDecodeFailure{"not a regular file"};
    if (st.st_size > kMaxFileBytes) {
      throw TDecodeFailure{"the file is too large (more than " + std::to_string(kMaxFileBytes >> 20) + " MB)"};
    }
    if (st.st_size == 0) throw TDecodeFailure{"the file is empty"};
    size_ = st.st_size;
  }
  ~TPictureFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  TPictureFile(const TPictureFile&) = delete;
  TPictureFile& operator=(const TPictureFile&) = delete;

  int64_t Size() const { return size_; }

  // The first `n` bytes (fewer when the file is shorter).
  QByteArray Head(size_t n) const {
    QByteArray head(static_cast<qsizetype>(n), Qt::Uninitialized);
    const ssize_t got = ::pread(fd_, head.data(), n, 0);
    head.resize(got > 0 ? got : 0);
    return head;
  }

  // True when a JPEG ends before its end-of-image marker. The marker walk reads a mapping of the file that
  // is released before decoding.
  bool JpegEndsEarly() const {
    void* map = ::mmap(nullptr, static_cast<size_t>(size_), PROT_READ, MAP_PRIVATE, fd_, 0);
    if (map == MAP_FAILED) throw TDecodeFailure{"cannot read the file"};
    ::madvise(map, static_cast<size_t>(size_), MADV_SEQUENTIAL);
    const bool early =
        pixmill::JpegEndsEarly(QByteArray::fromRawData(static_cast<const char*>(map), static_cast<qsizetype>(size_)));
    ::munmap(map, static_cast<size_t>(size_));
    return early;
  }

  // Opens `device` on the file, from its start.
  void OpenDevice(QFile& device) const {
    ::lseek(fd_, 0, SEEK_SET);
    if (!device.open(fd_, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
      throw TDecodeFailure{"cannot read the file"};
    }
  }

 private:
  int fd_ = -1;
  int64_t size_ = 0;
};

// The decoders' own warnings (for example libpng's "iCCP: known incorrect sRGB profile") are about
// metadata we never use; they would only clutter the command line's stderr. QT_LOGGING_RULES still wins.
void QuietDecoderWarnings() {
  static const bool done = [] {
    QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio.info=false\nqt.gui.imageio.warning=false"));
    return true;
  }();
  (void)done;
}

// Collects the messages the decoders print while a picture is decoded on this thread: libjpeg's ("Corrupt
// JPEG data: ...") come through Qt's message handler, libpng's ("libpng error: ...") are written straight to
// file descriptor 2, which is therefore pointed at a memory file meanwhile. They become part of pixmill's own
// error text instead of reaching standard error. Decodes are serialised; Qt messages of other threads go on to
// the handler that was installed before.
class TDecoderMessages {
 public:
  TDecoderMessages() : lock_(mutex_) {
    previous_ = qInstallMessageHandler(&TDecoderMessages::Handle);
    current_ = this;
    std::fflush(stderr);
    captured_ = ::memfd_create("pixmill-decoder", MFD_CLOEXEC);
    savedStderr_ = captured_ >= 0 ? ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0) : -1;
    if (savedStderr_ < 0 || ::dup2(captured_, STDERR_FILENO) < 0) Restore();
  }
  ~TDecoderMessages() {
    Restore();
    current_ = nullptr;
    qInstallMessageHandler(previous_.load());
  }
  TDecoderMessages(const TDecoderMessages&) = delete;
  TDecoderMessages& operator=(const TDecoderMessages&) = delete;

  // The messages joined with "; " ("" when there were none).
  std::string Text() {
    Restore();
    std::string text;
    for (const std::string& m : messages_) text += (text.empty() ? "" : "; ") + m;
    return text;
  }

 private:
  // Gives file descriptor 2 back and takes the lines written to it.
  void Restore() {
    if (savedStderr_ >= 0) {
      std::fflush(stderr);
      ::dup2(savedStderr_, STDERR_FILENO);
      ::close(savedStderr_);
      savedStderr_ = -1;
      char buf[4096];
      const ssize_t n = ::pread(captured_, buf, sizeof buf, 0);
      std::string line;
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] != '\n') line += buf[i];
        if (buf[i] == '\n' || i + 1 == n) AddMessage(std::exchange(line, {}));
      }
    }
    if (captured_ >= 0) ::close(captured_);
    captured_ = -1;
  }

  void AddMessage(std::string m) {
    while (!m.empty() && std::isspace(static_cast<unsigned char>(m.back()))) m.pop_back();
    if (!m.empty() && messages_.size() < 8) messages_.push_back(std::move(m));
  }

  static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (current_ != nullptr) {
      current_->AddMessage(message.toStdString());
      return;
    }
    const QtMessageHandler previous = previous_.load();
    if (previous != nullptr) {
      previous(type, context, message);
    } else {
      std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    }
  }

  static inline std::mutex mutex_;
  static inline std::atomic<QtMessageHandler> previous_{nullptr};
  static inline thread_local TDecoderMessages* current_ = nullptr;
  std::lock_guard<std::mutex> lock_;
  int captured_ = -1;
  int savedStderr_ = -1;
  std::vector<std::string> messages_;
};

// The decoder's failure: Qt's reason with the decoder's own messages after it.
std::string DecodeFailureText(const QImageReader& reader, TDecoderMessages& messages) {
  const std::string reason = reader.errorString().toStdString();
  const std::string detail = messages.Text();
  return detail.empty() ? reason : reason + " (" + detail + ")";
}

TSourceImage Decode(const TPictureFile& file, const char* format) {
  QuietDecoderWarnings();
  if (std::strcmp(format, "bmp") == 0) CheckBmpHeader(file.Head(64), file.Size());
  if (std::strcmp(format, "jpeg") == 0 && file.JpegEndsEarly()) throw TDecodeFailure{"the file is truncated"};
  QFile device;
  file.OpenDevice(device);
  QImageReader reader(&device, format);
  reader.setAutoDetectImageFormat(false);  // the decoder is chosen by the file name's extension
  reader.setAutoTransform(false);
  reader.setAllocationLimit(kAllocationLimitMB);
  TDecoderMessages messages;
  const QSize declared = reader.size();
  if (declared.isValid() && int64_t{declared.width()} * declared.height() > kMaxPixels) {
    throw TDecodeFailure{TooLargeMessage(declared.width(), declared.height())};
  }
  QImage img;
  if (!reader.read(&img) || img.isNull()) throw TDecodeFailure{DecodeFailureText(reader, messages)};
  if (img.width() < 1 || img.height() < 1) throw PixmillError("Invalid image dimensions.");
  if (int64_t{img.width()} * img.height() > kMaxPixels)
    throw TDecodeFailure{TooLargeMessage(img.width(), img.height())};

  const bool deep = img.depth() > 32 || img.format() == QImage::Format_Grayscale16;
  // Converting in place where the depth allows keeps the peak memory low; Qt would round 16-bit values, so deep
  // pictures are widened to RGBA64 and reduced here.
  img.convertTo(deep ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
  if (img.isNull()) throw TDecodeFailure{"out of memory while converting the picture"};
  TSourceImage out;
  out.Width = img.width();
  out.Height = img.height();
  const size_t bytes = static_cast<size_t>(out.Width) * static_cast<size_t>(out.Height) * 4;
  if (!deep && static_cast<size_t>(img.bytesPerLine()) == static_cast<size_t>(out.Width) * 4) {
    const uchar* bits = img.constBits();  // rows without padding: one copy, no zero-fill first
    out.Rgba.assign(bits, bits + bytes);
    return out;
  }
  out.Rgba.resize(bytes);
  if (deep) {
    CopyFrom64(img, out);
  } else {
    CopyFrom32(img, out);
  }
  return out;
}

}  // namespace

TSourceImage LoadSourceImage(const std::string& path) {
  if (path.empty()) throw PixmillError("File not found: " + path);
  const std::string ext = LowerExtension(path);
  try {
    const TPictureFile data(path);
    if (ext == ".png") return Decode(data, "png");
    if (ext == ".bmp") return Decode(data, "bmp");
    if (ext == ".jpg" || ext == ".jpeg") return Decode(data, "jpeg");
    // Any other name: JPEG first, then PNG, whose failure is the one reported.
    try {
      return Decode(data, "jpeg");
    } catch (const TDecodeFailure&) {
    }
    return Decode(data, "png");
  } catch (const TDecodeFailure& e) {
    throw PixmillError("Failed to load image \"" + path + "\": " + e.Message);
  } catch (const std::bad_alloc&) {
    throw PixmillError("Failed to load image \"" + path + "\": out of memory");
  }
}

}  // namespace pixmill
