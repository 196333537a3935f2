// The picture file as the decoders read it, and what they share (internal to fileio/image_*).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/types.h"

namespace pixmill::image_detail {

// The largest picture we decode: 8192 x 8192 pixels. Photos are far smaller, and the converter only needs 80
// columns; a declared size beyond this is refused before any pixel memory is taken.
constexpr int64_t kMaxPixels = int64_t{8192} * 8192;
// Larger files are not read at all (no PNG, JPEG or BMP of an acceptable size comes near it).
constexpr int64_t kMaxFileBytes = int64_t{1} << 30;

// A decoder's failure, carrying the decoder's own words (LoadSourceImage puts the file's name before them).
struct TDecodeFailure {
  std::string Message;
};

// The decoders' common failure text: "Unable to read image data", with the library's own messages in brackets.
std::string UnreadableText(const std::vector<std::string>& messages);

std::string TooLargeMessage(int64_t w, int64_t h);
// Refuses a declared size past kMaxPixels, or below one pixel.
void CheckDeclaredSize(int64_t w, int64_t h);
// A picture of w x h pixels, its bytes not yet set (no zero-fill of memory the decoder overwrites anyway).
TSourceImage NewPicture(int w, int h);

// The picture file, open for reading. Only a regular file below kMaxFileBytes is opened: a device such as
// /dev/zero, a FIFO or a folder is refused before anything is read. The decoders read it as a stream through
// a small buffer, so the file's bytes and the decoded picture are never in memory together.
class TPictureFile {
 public:
  explicit TPictureFile(const std::string& path);
  ~TPictureFile();
  TPictureFile(const TPictureFile&) = delete;
  TPictureFile& operator=(const TPictureFile&) = delete;

  int64_t Size() const { return size_; }
  int Descriptor() const { return fd_; }

  // Up to `n` bytes from `offset` into `out` (fewer at the end of the file); the count read.
  size_t ReadAt(int64_t offset, void* out, size_t n) const;
  // The next offset at or after `offset` that holds data rather than a hole (Size() when only a hole follows).
  int64_t NextData(int64_t offset) const;

 private:
  int fd_ = -1;
  int64_t size_ = 0;
};

// Reads a TPictureFile from its start, in order, through a buffer.
class TFileStream {
 public:
  explicit TFileStream(const TPictureFile& file) : file_(file) {}
  // Up to `n` bytes into `out`; the count read (less than n only at the end of the file).
  size_t Read(void* out, size_t n);
  // Skips `n` bytes; false when the file ends first.
  bool Skip(int64_t n);
  int64_t Position() const { return pos_ - static_cast<int64_t>(end_ - at_); }
  // The buffered bytes (refilled when empty); an empty span at the end of the file.
  const uint8_t* Fill(size_t* available);
  void Consume(size_t n) { at_ += n; }

 private:
  const TPictureFile& file_;
  int64_t pos_ = 0;  // file offset of buf_[end_]
  size_t at_ = 0, end_ = 0;
  uint8_t buf_[1 << 16];
};

TSourceImage DecodePng(const TPictureFile& file);
TSourceImage DecodeJpeg(const TPictureFile& file);
TSourceImage DecodeBmp(const TPictureFile& file);

// True when a JPEG ends before its end-of-image marker (the JPEG decoder itself would fill a missing part with
// grey and only warn). Reads only what the walk over the markers needs: holes of a sparse file are skipped.
bool JpegEndsEarly(const TPictureFile& file);

}  // namespace pixmill::image_detail
