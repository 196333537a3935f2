// JPEG through libjpeg(-turbo): decoding into 8-bit RGBA, and the check for a file that ends early.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fileio/picture_file.h"

namespace pixmill::image_detail {
namespace {

// A window onto the file for the marker walk: bytes are read 64 KB at a time.
class TByteWindow {
 public:
  explicit TByteWindow(const TPictureFile& file) : file_(file), buf_(size_t{1} << 16) {}
  // The byte at `i` (< file size). A new window starts one byte before `i`, so that a byte and the next one
  // are read together.
  uint8_t At(int64_t i) {
    Cover(i);
    return buf_[static_cast<size_t>(i - start_)];
  }
  // True when `i` lies past the bytes read so far (the next read starts a new window).
  bool Beyond(int64_t i) const { return i >= start_ + len_; }
  // The first 0xFF byte at or after `i` within the window holding `i` (the window's end when there is none).
  int64_t NextFF(int64_t i) {
    Cover(i);
    const uint8_t* from = buf_.data() + (i - start_);
    const void* ff = std::memchr(from, 0xFF, static_cast<size_t>(start_ + len_ - i));
    return ff == nullptr ? start_ + len_ : i + (static_cast<const uint8_t*>(ff) - from);
  }

 private:
  void Cover(int64_t i) {
    if (i >= start_ && i < start_ + len_) return;
    start_ = i > 0 ? i - 1 : 0;
    len_ = static_cast<int64_t>(file_.ReadAt(start_, buf_.data(), buf_.size()));
  }

  const TPictureFile& file_;
  std::vector<uint8_t> buf_;
  int64_t start_ = 0, len_ = 0;
};

uint32_t BE16At(TByteWindow& b, int64_t i) {
  return (uint32_t{b.At(i)} << 8) | b.At(i + 1);
}

bool IsRestart(uint8_t m) {
  return m >= 0xD0 && m <= 0xD7;
}

// The libjpeg callbacks' context: the messages the library gives, and where an error returns to.
struct TJpegError {
  jpeg_error_mgr Manager;
  std::jmp_buf Return;
  std::vector<std::string>* Messages;
};

void OnOutputMessage(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  auto* e = reinterpret_cast<TJpegError*>(cinfo->err);
  if (e->Messages->size() < 8) e->Messages->push_back(text);
}

[[noreturn]] void OnErrorExit(j_common_ptr cinfo) {
  (*cinfo->err->output_message)(cinfo);
  std::longjmp(reinterpret_cast<TJpegError*>(cinfo->err)->Return, 1);
}

// The file as libjpeg's source: the stream's buffer, and at the end of the file a warning and an inserted
// end-of-image marker (as libjpeg's own file source does).
struct TJpegSource {
  jpeg_source_mgr Manager;
  TFileStream* Stream;
  bool ReadFailed;
};

void SourceInit(j_decompress_ptr) {}
void SourceTerm(j_decompress_ptr) {}

boolean SourceFill(j_decompress_ptr cinfo) {
  auto* s = reinterpret_cast<TJpegSource*>(cinfo->src);
  static const JOCTET kEnd[2] = {0xFF, JPEG_EOI};
  size_t avail = 0;
  const uint8_t* data = nullptr;
  try {
    data = s->Stream->Fill(&avail);
  } catch (const TDecodeFailure&) {
    s->ReadFailed = true;
  }
  if (avail == 0) {
    WARNMS(cinfo, JWRN_JPEG_EOF);
    s->Manager.next_input_byte = kEnd;
    s->Manager.bytes_in_buffer = 2;
    return TRUE;
  }
  s->Stream->Consume(avail);  // libjpeg reads them from our pointer; the stream's buffer stays until the next fill
  s->Manager.next_input_byte = data;
  s->Manager.bytes_in_buffer = avail;
  return TRUE;
}

void SourceSkip(j_decompress_ptr cinfo, long n) {
  auto* s = reinterpret_cast<TJpegSource*>(cinfo->src);
  while (n > 0) {
    if (static_cast<size_t>(n) <= s->Manager.bytes_in_buffer) {
      s->Manager.next_input_byte += n;
      s->Manager.bytes_in_buffer -= static_cast<size_t>(n);
      return;
    }
    n -= static_cast<long>(s->Manager.bytes_in_buffer);
    s->Manager.bytes_in_buffer = 0;
    SourceFill(cinfo);
  }
}

// CMYK as Adobe writes it (inverted) and as Qt reads it: each of R, G, B is the channel times K / 255.
void CmykRowToRgba(const uint8_t* in, uint8_t* out, int width) {
  for (int x = 0; x < width; ++x, in += 4, out += 4) {
    const int k = in[3];
    out[0] = static_cast<uint8_t>(in[0] * k / 255);
    out[1] = static_cast<uint8_t>(in[1] * k / 255);
    out[2] = static_cast<uint8_t>(in[2] * k / 255);
    out[3] = 255;
  }
}

void GreyRowToRgba(const uint8_t* in, uint8_t* out, int width) {
  for (int x = 0; x < width; ++x, out += 4) {
    out[0] = out[1] = out[2] = in[x];
    out[3] = 255;
  }
}

// The decode proper, in a frame of its own: libjpeg's errors return here by longjmp, so nothing in this frame
// has a destructor, and `out` and `row` are only written through.
bool ReadJpeg(j_decompress_ptr cinfo, TJpegError* err, TSourceImage* out, std::vector<uint8_t>* row) {
  if (setjmp(err->Return)) return false;
  jpeg_read_header(cinfo, TRUE);
  CheckDeclaredSize(cinfo->image_width, cinfo->image_height);
  const J_COLOR_SPACE in = cinfo->jpeg_color_space;
  const bool grey = in == JCS_GRAYSCALE;
  const bool cmyk = in == JCS_CMYK || in == JCS_YCCK;
  cinfo->out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(cinfo);
  const int w = static_cast<int>(cinfo->output_width);
  *out = NewPicture(w, static_cast<int>(cinfo->output_height));
  if (grey || cmyk) row->resize(static_cast<size_t>(w) * cinfo->output_components);
  while (cinfo->output_scanline < cinfo->output_height) {
    uint8_t* dst = out->PixelPtr(0, static_cast<int>(cinfo->output_scanline));
    JSAMPROW line = grey || cmyk ? row->data() : dst;
    jpeg_read_scanlines(cinfo, &line, 1);
    if (grey) GreyRowToRgba(row->data(), dst, w);
    if (cmyk) CmykRowToRgba(row->data(), dst, w);
  }
  jpeg_finish_decompress(cinfo);
  return true;
}

}  // namespace

bool JpegEndsEarly(const TPictureFile& file) {
  const int64_t n = file.Size();
  TByteWindow b(file);
  if (n < 4 || b.At(0) != 0xFF || b.At(1) != 0xD8) return false;  // not a JPEG: the decoder words the error
  int64_t pos = 2;
  for (;;) {
    if (pos + 1 >= n) return true;
    if (b.At(pos) != 0xFF) return false;  // broken structure: left to the decoder
    const uint8_t m = b.At(pos + 1);
    if (m == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (m == 0xD9) return false;  // end of image
    if (m == 0xD8 || m == 0x01 || IsRestart(m)) {
      pos += 2;
      continue;
    }
    if (pos + 3 >= n) return true;
    pos += 2 + BE16At(b, pos + 2);
    if (pos > n) return true;
    if (m != 0xDA) continue;
    // Entropy-coded data runs to the next marker (0xFF not followed by a stuffed 0x00 or a restart marker).
    // A hole of a sparse file reads as zeros, which hold no marker (0xFF 0x00 is a stuffed byte): it is
    // stepped over without reading it.
    while (pos + 1 < n) {
      if (b.Beyond(pos + 1)) {
        const int64_t data = file.NextData(pos + 1);
        if (data > pos + 1) {
          pos = data;
          continue;
        }
      }
      if (b.At(pos) != 0xFF) {
        pos = b.NextFF(pos);
        continue;
      }
      const uint8_t next = b.At(pos + 1);
      if (next != 0x00 && next != 0xFF && !IsRestart(next)) break;
      ++pos;
    }
  }
}

TSourceImage DecodeJpeg(const TPictureFile& file) {
  if (JpegEndsEarly(file)) throw TDecodeFailure{"the file is truncated"};
  TFileStream stream(file);
  std::vector<std::string> messages;
  jpeg_decompress_struct cinfo{};
  TJpegError err{};
  err.Messages = &messages;
  cinfo.err = jpeg_std_error(&err.Manager);
  err.Manager.output_message = OnOutputMessage;
  err.Manager.error_exit = OnErrorExit;
  jpeg_create_decompress(&cinfo);
  TJpegSource source{};
  source.Stream = &stream;
  source.Manager.init_source = SourceInit;
  source.Manager.fill_input_buffer = SourceFill;
  source.Manager.skip_input_data = SourceSkip;
  source.Manager.resync_to_restart = jpeg_resync_to_restart;
  source.Manager.term_source = SourceTerm;
  cinfo.src = &source.Manager;
  TSourceImage out;
  std::vector<uint8_t> row;
  bool ok = false;
  try {
    ok = ReadJpeg(&cinfo, &err, &out, &row);
  } catch (...) {
    jpeg_destroy_decompress(&cinfo);
    throw;
  }
  jpeg_destroy_decompress(&cinfo);
  if (source.ReadFailed) throw TDecodeFailure{"cannot read the file"};
  if (!ok) throw TDecodeFailure{UnreadableText(messages)};
  return out;
}

}  // namespace pixmill::image_detail
