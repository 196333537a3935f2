/*
 * Loads a picture file into RGBA pixels, choosing the decoder by the file name's extension. The
 * decoders read through TPictureFile, either at explicit offsets or in sequence through a
 * TFileStream on top of it. They report trouble as TDecodeFailure, which LoadSourceImage turns
 * into a PixmillError naming the file; a missing file raises PixmillError at once. The size check
 * and the allocation are shared helpers, and the check has to run before the allocation.
 */
#include "fileio/image_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "fileio/picture_file.h"

namespace pixmill {
namespace image_detail {

// Joins the decoder's messages: "a" and "b" give "Unable to read image data (a; b)", and an empty
// list the bare sentence.
std::string UnreadableText(const std::vector<std::string>& messages) {
  std::string detail;
  for (const std::string& m : messages) detail += (detail.empty() ? "" : "; ") + m;
  return detail.empty() ? "Unable to read image data" : "Unable to read image data (" + detail + ")";
}

std::string TooLargeMessage(int64_t w, int64_t h) {
  return "the picture is too large (" + std::to_string(w) + " x " + std::to_string(h) +
         " pixels; at most 8192 x 8192 = " + std::to_string(kMaxPixels) + " pixels can be loaded)";
}

void CheckDeclaredSize(int64_t w, int64_t h) {
  if (w * h > kMaxPixels) throw TDecodeFailure{TooLargeMessage(w, h)};
  // The product alone does not catch this: 0 x 5 is 0 and passes the limit above.
  if (w < 1 || h < 1) throw TDecodeFailure{UnreadableText({})};
}

// The caller must have passed the size through CheckDeclaredSize, as nothing is checked here.
TSourceImage NewPicture(int w, int h) {
  TSourceImage out;
  out.Width = w;
  out.Height = h;
  // Every byte is written by the decoder; the vector's zero-fill is the only extra pass over the memory.
  out.Rgba.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  return out;
}

// A constructor that throws never gets its destructor run, so each failure after the open has to
// close the descriptor itself.
TPictureFile::TPictureFile(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a pipe that has no writer; the file type test below
  // then refuses it.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0 && (errno == ENOENT || errno == ENOTDIR)) throw PixmillError("File not found: " + path);
  if (fd_ < 0) throw TDecodeFailure{std::strerror(errno)};
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd_);
    throw PixmillError("File not found: " + path);
  }
  std::string refusal;
  if (!S_ISREG(st.st_mode)) {
    refusal = "not a regular file";
  } else if (st.st_size > kMaxFileBytes) {
    refusal = "the file is too large (more than " + std::to_string(kMaxFileBytes >> 20) + " MB)";
  } else if (st.st_size == 0) {
    refusal = "the file is empty";
  }
  if (!refusal.empty()) {
    ::close(fd_);
    throw TDecodeFailure{refusal};
  }
  size_ = st.st_size;
}

TPictureFile::~TPictureFile() {
  ::close(fd_);
}

// Repeats pread until n bytes are in, so a count below n means the end of the file. The offset is
// explicit, so several readers can share the descriptor without disturbing each other.
size_t TPictureFile::ReadAt(int64_t offset, void* out, size_t n) const {
  size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd_, static_cast<char*>(out) + done, n - done, offset + static_cast<int64_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw TDecodeFailure{"cannot read the file: " + std::string(std::strerror(errno))};
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

int64_t TPictureFile::NextData(int64_t offset) const {
  const off_t next = ::lseek(fd_, offset, SEEK_DATA);
  // Returning the offset unchanged tells the caller there is nothing to skip, so it reads on
  // normally.
  if (next < 0) return errno == ENXIO ? size_ : offset;  // ENXIO: only a hole follows; otherwise no hole map
  return std::min<int64_t>(next, size_);
}

size_t TFileStream::Read(void* out, size_t n) {
  auto* dst = static_cast<uint8_t*>(out);
  size_t done = 0;
  while (done < n) {
    size_t avail = 0;
    const uint8_t* p = Fill(&avail);
    if (avail == 0) break;
    const size_t take = std::min(avail, n - done);
    std::memcpy(dst + done, p, take);
    Consume(take);
    done += take;
  }
  return done;
}

// pos_ is the file position behind the buffered bytes, so those are subtracted: with 100 bytes
// buffered, skipping 250 moves pos_ by 150. Landing exactly on the end of the file still counts as
// success.
bool TFileStream::Skip(int64_t n) {
  const int64_t inBuffer = static_cast<int64_t>(end_ - at_);
  if (n <= inBuffer) {
    at_ += static_cast<size_t>(n);
    return true;
  }
  pos_ += n - inBuffer;
  at_ = end_ = 0;
  return pos_ <= file_.Size();
}

// Reads from the file only when the buffer is used up, and does not consume anything itself. The
// returned pointer holds until the next refill; 0 available bytes mean the end of the file.
const uint8_t* TFileStream::Fill(size_t* available) {
  if (at_ == end_) {
    at_ = 0;
    end_ = pos_ < file_.Size() ? file_.ReadAt(pos_, buf_, sizeof buf_) : 0;
    pos_ += static_cast<int64_t>(end_);
  }
  *available = end_ - at_;
  return buf_ + at_;
}

}  // namespace image_detail

namespace {

using image_detail::TDecodeFailure;
using image_detail::TPictureFile;

// The extension of the file name, from its last dot, lower-cased ("" when there is none).
std::string LowerExtension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot in a folder name does not count: "/a.b/pic" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot);
  // The unsigned char parameter matters, as tolower is undefined for negative values other than
  // EOF.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

}  // namespace

TSourceImage LoadSourceImage(const std::string& path) {
  if (path.empty()) throw PixmillError("File not found: " + path);
  const std::string ext = LowerExtension(path);
  try {
    const TPictureFile file(path);
    // A known extension settles the decoder, with no second attempt by another one.
    if (ext == ".png") return image_detail::DecodePng(file);
    if (ext == ".bmp") return image_detail::DecodeBmp(file);
    if (ext == ".jpg" || ext == ".jpeg") return image_detail::DecodeJpeg(file);
    // Any other name: JPEG first, then PNG, whose failure is the one reported.
    try {
      // A failed attempt leaves nothing behind for the next one, since the decoders share no read
      // position in `file`.
      return image_detail::DecodeJpeg(file);
    } catch (const TDecodeFailure&) {
    }
    return image_detail::DecodePng(file);
  } catch (const TDecodeFailure& e) {
    throw PixmillError("Failed to load image \"" + path + "\": " + e.Message);
  } catch (const std::bad_alloc&) {
    throw PixmillError("Failed to load image \"" + path + "\": out of memory");
  }
}

}  // namespace pixmill
