// Windows and OS/2 bitmaps (BMP) into 8-bit RGBA: 1, 4, 8, 16, 24 and 32 bits per pixel, uncompressed, with
// bit fields, or run-length encoded (RLE8, RLE4); rows stored bottom-up or top-down.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fileio/picture_file.h"

namespace pixmill::image_detail {
namespace {

constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;

// Built from single bytes, so neither the alignment of p nor the host's byte order matters.
uint32_t LE16(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8);
}
uint32_t LE32(const uint8_t* p) {
  return LE16(p) | (LE16(p + 2) << 16);
}

[[noreturn]] void Unreadable() {
  throw TDecodeFailure{UnreadableText({})};
}

// One channel of a bit-field pixel: its mask's position and width. A field of n bits is moved to the top of
// the byte (shifted left by 8 - n, or right by n - 8 when wider), not stretched: 5-bit 31 reads 248.
struct TChannel {
  // Mask 0 marks an absent channel: Get then reads 0, and ConvertRow takes an absent alpha as
  // opaque.
  uint32_t Mask = 0;
  int Shift = 0;
  int Bits = 0;

  // Finds the lowest set bit, then counts the set bits above it: 0x03E0 gives Shift 5 and Bits 5.
  // A zero mask must return first, since the first loop would find no bit to stop at; the test
  // against 32 ends the second one for a mask that reaches bit 31.
  explicit TChannel(uint32_t mask = 0) : Mask(mask) {
    if (mask == 0) return;
    while (((mask >> Shift) & 1) == 0) ++Shift;
    while (Shift + Bits < 32 && ((mask >> (Shift + Bits)) & 1) != 0) ++Bits;
  }
  uint8_t Get(uint32_t pixel) const {
    if (Mask == 0) return 0;
    const uint32_t v = (pixel & Mask) >> Shift;
    return static_cast<uint8_t>(Bits < 8 ? v << (8 - Bits) : v >> (Bits - 8));
  }
};

// Filled in two steps: ReadHeader sets the sizes and the format, ReadMasksAndPalette the channels
// and the palette. Once ReadHeader returns, Width and Height are positive and the row order is in
// TopDown alone.
struct TBmpHeader {
  int64_t Width = 0, Height = 0;
  bool TopDown = false;
  uint32_t Bpp = 0, Compression = 0, Offset = 0, HeaderSize = 0;
  TChannel R, G, B, A;
  std::vector<uint32_t> Palette;  // packed 0xRRGGBB
};

// Reads the headers, the bit fields and the palette. Declared sizes are checked against the limit, and an
// uncompressed file's length against the pixel rows it must hold, before any pixel memory is taken.
TBmpHeader ReadHeader(const TPictureFile& file) {
  uint8_t b[14 + 124 + 16] = {};
  const size_t n = file.ReadAt(0, b, sizeof b);
  // 26 bytes are the 14-byte file header plus the smallest info header accepted, 12 bytes. The
  // longer headers need 54 (14 + 40), tested below.
  if (n < 26 || b[0] != 'B' || b[1] != 'M') Unreadable();
  TBmpHeader h;
  h.Offset = LE32(b + 10);
  h.HeaderSize = LE32(b + 14);
  if (h.HeaderSize == 12) {
    h.Width = LE16(b + 18);
    h.Height = LE16(b + 20);
    h.Bpp = LE16(b + 24);
  } else if (h.HeaderSize >= 40 && h.HeaderSize <= 124 && n >= 54) {
    h.Width = static_cast<int32_t>(LE32(b + 18));
    h.Height = static_cast<int32_t>(LE32(b + 22));
    h.Bpp = LE16(b + 28);
    h.Compression = LE32(b + 30);
  } else {
    Unreadable();
  }
  // Must come before the absolute value is taken, which loses the sign that marks a top-down file.
  h.TopDown = h.Height < 0;
  h.Width = std::abs(h.Width);
  // The 64-bit type matters here: a stored height of -2147483648 becomes 2147483648, which a
  // 32-bit int cannot hold.
  h.Height = std::abs(h.Height);
  CheckDeclaredSize(h.Width, h.Height);
  const bool uncompressed = h.Compression == kRgb || h.Compression == kBitFields || h.Compression == kAlphaBitFields;
  if (uncompressed && h.Bpp != 0 && h.Bpp <= 32) {
    // Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
    // words, so 16 bytes for 15 bytes of pixels. Run-length data is left out of this check because
    // its length does not follow from the picture's size.
    const int64_t stride = (h.Width * h.Bpp + 31) / 32 * 4;
    if (int64_t{h.Offset} + stride * h.Height > file.Size()) throw TDecodeFailure{"the file is truncated"};
  }
  return h;
}

// Needs Bpp, Compression and HeaderSize from ReadHeader. `after` is the file position of the
// palette, which directly follows the headers and any separate masks.
void ReadMasksAndPalette(const TPictureFile& file, TBmpHeader& h) {
  const bool fields = h.Compression == kBitFields || h.Compression == kAlphaBitFields;
  uint32_t masks[4] = {0, 0, 0, 0};
  int64_t after = 14 + h.HeaderSize;
  if (fields) {
    uint8_t m[16] = {};
    const int count = h.HeaderSize > 40 ? 4 : h.Compression == kAlphaBitFields ? 4 : 3;
    // The masks start at byte 54 either way: behind a 40-byte header, or as part of a longer one.
    // Just the first case moves the palette, by 12 or 16 bytes.
    const int64_t at = 14 + 40;
    if (file.ReadAt(at, m, 16) < static_cast<size_t>(count) * 4) Unreadable();
    for (int i = 0; i < count; ++i) masks[i] = LE32(m + 4 * i);
    if (h.HeaderSize == 40) after += 4 * count;
  } else if (h.Bpp == 16) {
    // Without bit fields 16-bit pixels are read as 5-5-5 and 32-bit ones as 8-8-8. No alpha mask
    // is set, so the spare bits are ignored and the pixels come out opaque.
    masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  } else if (h.Bpp == 32) {
    masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  }
  h.R = TChannel(masks[0]), h.G = TChannel(masks[1]), h.B = TChannel(masks[2]);
  if (fields && h.HeaderSize > 40) h.A = TChannel(masks[3]);
  if (fields && h.Compression == kAlphaBitFields) h.A = TChannel(masks[3]);
  if (h.Bpp > 8) return;
  const size_t entry = h.HeaderSize == 12 ? 3 : 4;
  uint32_t used = 0;
  if (h.HeaderSize >= 40) {
    uint8_t u[4] = {};
    file.ReadAt(14 + 32, u, 4);
    used = LE32(u);
  }
  const uint32_t full = 1u << h.Bpp;
  // 0 stands for a full table, and a larger count is cut to it: at 4 bits per pixel 0 and 20 both
  // give 16, while 5 stays 5.
  const uint32_t count = used == 0 || used > full ? full : used;
  std::vector<uint8_t> raw(count * entry);
  const size_t got = file.ReadAt(after, raw.data(), raw.size());
  // The table gets its full size even when the file stores fewer colours, so an index of Bpp bits
  // always lies inside it; entries that are not stored stay black.
  h.Palette.assign(full, 0);
  // A palette cut off by the end of the file is not an error: the entries that arrived whole are
  // used.
  for (uint32_t i = 0; i < count && (i + 1) * entry <= got; ++i) {
    const uint8_t* p = raw.data() + i * entry;
    h.Palette[i] = (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
  }
}

void PutPacked(uint8_t* dst, uint32_t rgb) {
  dst[0] = static_cast<uint8_t>(rgb >> 16);
  dst[1] = static_cast<uint8_t>(rgb >> 8);
  dst[2] = static_cast<uint8_t>(rgb);
  dst[3] = 255;
}

// One stored row of an uncompressed bitmap into RGBA.
void ConvertRow(const TBmpHeader& h, const uint8_t* src, uint8_t* dst, int width) {
  switch (h.Bpp) {
    case 1:
    case 2:
    case 4:
    case 8: {
      const int perByte = 8 / static_cast<int>(h.Bpp);
      const uint32_t mask = (1u << h.Bpp) - 1;
      for (int x = 0; x < width; ++x) {
        // The leftmost pixel sits in the highest bits: at 4 bits per pixel x = 0 gives shift 4 and
        // x = 1 gives shift 0.
        const int shift = 8 - static_cast<int>(h.Bpp) * (x % perByte + 1);
        PutPacked(dst + 4 * x, h.Palette[(src[x / perByte] >> shift) & mask]);
      }
      return;
    }
    case 24:
      for (int x = 0; x < width; ++x, src += 3, dst += 4) {
        // The file stores blue, green, red; the output wants red first.
        dst[0] = src[2], dst[1] = src[1], dst[2] = src[0], dst[3] = 255;
      }
      return;
    case 16:
    case 32: {
      const bool wide = h.Bpp == 32;
      for (int x = 0; x < width; ++x, dst += 4) {
        const uint32_t p = wide ? LE32(src + 4 * x) : LE16(src + 2 * x);
        dst[0] = h.R.Get(p), dst[1] = h.G.Get(p), dst[2] = h.B.Get(p);
        dst[3] = h.A.Mask != 0 ? h.A.Get(p) : 255;
      }
      return;
    }
    default:
      Unreadable();
  }
}

// Holds one stored row at a time, so the memory beyond the picture itself is a single stride.
void ReadUncompressed(const TPictureFile& file, const TBmpHeader& h, TSourceImage& out) {
  if (h.Bpp != 1 && h.Bpp != 4 && h.Bpp != 8 && h.Bpp != 16 && h.Bpp != 24 && h.Bpp != 32) Unreadable();
  const size_t stride = static_cast<size_t>((h.Width * h.Bpp + 31) / 32 * 4);
  std::vector<uint8_t> row(stride);
  for (int y = 0; y < out.Height; ++y) {
    if (file.ReadAt(h.Offset + static_cast<int64_t>(stride) * y, row.data(), stride) != stride) {
      throw TDecodeFailure{"the file is truncated"};
    }
    const int dy = h.TopDown ? y : out.Height - 1 - y;
    ConvertRow(h, row.data(), out.PixelPtr(0, dy), out.Width);
  }
}

// Run-length encoded rows (RLE8, RLE4). Pixels no run reaches keep palette colour 0.
void ReadRunLength(const TPictureFile& file, const TBmpHeader& h, TSourceImage& out) {
  const bool four = h.Compression == kRle4;
  // Past this test the palette has 16 or 256 entries, enough for any nibble or byte used as an
  // index below, and the rows are known to run bottom-up.
  if (h.Bpp != (four ? 4u : 8u) || h.TopDown) Unreadable();
  for (int y = 0; y < out.Height; ++y) {
    for (int x = 0; x < out.Width; ++x) PutPacked(out.PixelPtr(x, y), h.Palette[0]);
  }
  TFileStream s(file);
  if (!s.Skip(h.Offset)) Unreadable();
  int x = 0, y = 0;  // y counts stored rows from the bottom
  auto put = [&](uint32_t index) {
    // Pixels beyond the right edge or above the top row are dropped, but x still advances, so an
    // overlong run does not wrap into the next row.
    if (x < out.Width && y < out.Height) PutPacked(out.PixelPtr(x, out.Height - 1 - y), h.Palette[index]);
    ++x;
  };
  uint8_t pair[2];
  // Data that ends between two pairs ends the decode without an error, and the rows not reached
  // keep the fill colour.
  while (y < out.Height && s.Read(pair, 2) == 2) {
    if (pair[0] > 0) {  // a run of one value (two alternating nibbles for RLE4)
      // For RLE4 the pair 5, 0x12 gives the indices 1, 2, 1, 2, 1.
      for (int i = 0; i < pair[0]; ++i) put(four ? (i % 2 == 0 ? pair[1] >> 4 : pair[1] & 15) : pair[1]);
    } else if (pair[1] == 0) {
      x = 0, ++y;
    } else if (pair[1] == 1) {
      return;
    } else if (pair[1] == 2) {
      uint8_t d[2];
      if (s.Read(d, 2) != 2) Unreadable();
      // Moves the position right and up without drawing; the pixels passed over keep the fill
      // colour.
      x += d[0], y += d[1];
    } else {  // literal pixels, padded to a 16-bit boundary
      const int count = pair[1];
      const int bytes = four ? (count + 1) / 2 : count;
      uint8_t lit[256];
      // Five RLE4 pixels take 3 bytes and are read as 4; the padding byte may be absent at the end
      // of the file. The largest count, 255 in RLE8, is padded to 256 and just fits `lit`.
      if (s.Read(lit, static_cast<size_t>((bytes + 1) & ~1)) < static_cast<size_t>(bytes)) Unreadable();
      for (int i = 0; i < count; ++i) put(four ? (i % 2 == 0 ? lit[i / 2] >> 4 : lit[i / 2] & 15) : lit[i]);
    }
  }
}

}  // namespace

// The order matters: ReadHeader has bounded the size before NewPicture allocates, and both row
// readers rely on the masks and the palette being loaded.
TSourceImage DecodeBmp(const TPictureFile& file) {
  TBmpHeader h = ReadHeader(file);
  ReadMasksAndPalette(file, h);
  TSourceImage out = NewPicture(static_cast<int>(h.Width), static_cast<int>(h.Height));
  if (h.Compression == kRle8 || h.Compression == kRle4) {
    ReadRunLength(file, h, out);
  } else if (h.Compression == kRgb || h.Compression == kBitFields || h.Compression == kAlphaBitFields) {
    ReadUncompressed(file, h, out);
  } else {
    Unreadable();
  }
  return out;
}

}  // namespace pixmill::image_detail
