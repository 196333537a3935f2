// Picture loading: the shared photos in every format, decoder choice by extension, and bad input.
#include "fileio/image_loader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "fileio_test_util.h"

namespace pixmill {
namespace {

using test::DataFile;
using test::TTempDir;
using test::WriteAll;

// Writes a one-row PNG of `width` pixels from the stored sample bytes (a fixture made in the test).
void WritePng(const std::string& path, int width, int colorType, int depth, std::vector<uint8_t> row) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), 1, depth, colorType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_row(png, row.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

// FNV-1a over the decoded RGBA bytes.
uint64_t PixelChecksum(const TSourceImage& img) {
  uint64_t h = 1469598103934665603ull;
  for (const uint8_t b : img.Rgba) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

struct PixelCase {
  int x, y;
  uint8_t r, g, b;
};

struct PhotoCase {
  const char* file;
  int width, height;
  std::vector<PixelCase> pixels;
};

// Pixel values read independently of Qt: PNG and BMP with a few lines of Python (zlib, struct; 16-bit samples
// reduced to their high byte), the JPEG with ImageMagick 6.9.11 (`convert rocket.jpg -crop 1x1+X+Y -depth 8 txt:-`,
// libjpeg-turbo, the same decoder family Qt uses).
const PhotoCase kPhotos[] = {
    {"images/coffee.png",
     600,
     400,
     {{0, 0, 21, 13, 8}, {599, 399, 143, 60, 29}, {300, 200, 248, 250, 255}, {123, 45, 167, 64, 20}}},
    {"images/astronaut.png", 512, 512, {{0, 0, 154, 147, 151}, {511, 511, 0, 0, 0}, {256, 100, 157, 127, 109}}},
    {"images/chelsea.png", 451, 300, {{0, 0, 143, 120, 104}, {450, 299, 162, 138, 128}, {200, 150, 125, 64, 35}}},
    // 16-bit: (100, 66) is (63808, 63113, 63385); the high byte of 63808 is 249 where rounding would give 248.
    {"images/coffee16.png",
     200,
     133,
     {{0, 0, 21, 13, 8}, {199, 132, 152, 71, 33}, {100, 66, 249, 246, 247}, {37, 91, 160, 37, 14}}},
    // Rows stored bottom-up with 3 padding bytes each.
    {"images/chelsea151.bmp",
     151,
     100,
     {{0, 0, 145, 122, 106},
      {150, 99, 166, 141, 133},
      {150, 0, 47, 29, 15},
      {0, 99, 122, 87, 57},
      {75, 50, 183, 142, 115}}},
    {"images/rocket.jpg",
     640,
     427,
     {{0, 0, 17, 33, 58}, {639, 426, 83, 61, 37}, {320, 200, 125, 120, 101}, {100, 300, 83, 102, 134}}},
};

TEST(ImageLoader, SharedPhotosDecodeToKnownPixels) {
  for (const PhotoCase& p : kPhotos) {
    SCOPED_TRACE(p.file);
    const TSourceImage img = LoadSourceImage(DataFile(p.file));
    ASSERT_EQ(img.Width, p.width);
    ASSERT_EQ(img.Height, p.height);
    ASSERT_EQ(img.Rgba.size(), static_cast<size_t>(p.width) * static_cast<size_t>(p.height) * 4);
    for (const PixelCase& c : p.pixels) {
      EXPECT_EQ(img.Pixel(c.x, c.y), PackRGB(c.r, c.g, c.b)) << c.x << "," << c.y;
    }
    // None of them has an alpha channel: every pixel reads 255.
    bool allOpaque = true;
    for (size_t i = 3; i < img.Rgba.size(); i += 4) allOpaque = allOpaque && img.Rgba[i] == 255;
    EXPECT_TRUE(allOpaque);
  }
}

TEST(ImageLoader, ExtensionIsComparedLowerCased) {
  TTempDir dir;
  std::filesystem::copy_file(DataFile("images/coffee16.png"), dir.File("COFFEE.PNG"));
  std::filesystem::copy_file(DataFile("images/rocket.jpg"), dir.File("Rocket.JpEg"));
  EXPECT_EQ(LoadSourceImage(dir.File("COFFEE.PNG")).Pixel(100, 66), PackRGB(249, 246, 247));
  EXPECT_EQ(LoadSourceImage(dir.File("Rocket.JpEg")).Pixel(320, 200), PackRGB(125, 120, 101));
}

TEST(ImageLoader, OtherExtensionsTryJpegThenPng) {
  TTempDir dir;
  std::filesystem::copy_file(DataFile("images/chelsea.png"), dir.File("picture.dat"));
  std::filesystem::copy_file(DataFile("images/rocket.jpg"), dir.File("photo"));
  std::filesystem::copy_file(DataFile("images/chelsea151.bmp"), dir.File("bitmap.img"));
  EXPECT_EQ(LoadSourceImage(dir.File("picture.dat")).Pixel(200, 150), PackRGB(125, 64, 35));
  EXPECT_EQ(LoadSourceImage(dir.File("photo")).Pixel(100, 300), PackRGB(83, 102, 134));
  // A BMP under another name is neither JPEG nor PNG: the PNG decoder's failure is reported.
  const std::string path = dir.File("bitmap.img");
  try {
    LoadSourceImage(path);
    FAIL() << "no error";
  } catch (const PixmillError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Failed to load image \"" + path + "\": ", 0), 0u) << e.what();
  }
}

TEST(ImageLoader, WrongContentForTheExtensionFails) {
  TTempDir dir;
  std::filesystem::copy_file(DataFile("images/rocket.jpg"), dir.File("rocket.png"));
  EXPECT_THROW(LoadSourceImage(dir.File("rocket.png")), PixmillError);
}

TEST(ImageLoader, AlphaAndStoredColoursAreKept) {
  TTempDir dir;
  // fully transparent (colour still stored), half, opaque
  WritePng(dir.File("alpha.png"), 3, PNG_COLOR_TYPE_RGBA, 8, {10, 20, 30, 0, 200, 100, 50, 128, 1, 2, 3, 255});
  const TSourceImage img = LoadSourceImage(dir.File("alpha.png"));
  ASSERT_EQ(img.Width, 3);
  EXPECT_EQ(img.Pixel(0, 0), PackRGB(10, 20, 30));
  EXPECT_EQ(img.Alpha(0, 0), 0);
  EXPECT_EQ(img.Pixel(1, 0), PackRGB(200, 100, 50));
  EXPECT_EQ(img.Alpha(1, 0), 128);
  EXPECT_EQ(img.Alpha(2, 0), 255);
}

TEST(ImageLoader, SixteenBitGreyKeepsTheHighByte) {
  TTempDir dir;
  // 0x80FF (rounding would give 0x81) and 0xFFFF, big-endian as PNG stores them
  WritePng(dir.File("grey16.png"), 2, PNG_COLOR_TYPE_GRAY, 16, {0x80, 0xFF, 0xFF, 0xFF});
  const TSourceImage img = LoadSourceImage(dir.File("grey16.png"));
  EXPECT_EQ(img.Pixel(0, 0), PackRGB(0x80, 0x80, 0x80));
  EXPECT_EQ(img.Pixel(1, 0), PackRGB(255, 255, 255));
  EXPECT_EQ(img.Alpha(0, 0), 255);
}

TEST(ImageLoader, ProgressiveJpegAndDataAfterTheEndMarker) {
  // Pinned with ImageMagick (see tests/data/fileio/README.md).
  const std::string path = DataFile("fileio/chelsea40_progressive.jpg");
  const TSourceImage img = LoadSourceImage(path);
  ASSERT_EQ(img.Width, 40);
  ASSERT_EQ(img.Height, 27);
  EXPECT_EQ(img.Pixel(0, 0), PackRGB(152, 130, 117));
  EXPECT_EQ(img.Pixel(39, 26), PackRGB(170, 149, 146));
  EXPECT_EQ(img.Pixel(20, 13), PackRGB(205, 162, 128));
  // Some cameras and tools leave bytes after the end-of-image marker; the picture is still whole.
  TTempDir dir;
  WriteAll(dir.File("trailer.jpg"), test::ReadAll(path) + std::string(300, '\0') + "trailing note");
  EXPECT_EQ(LoadSourceImage(dir.File("trailer.jpg")).Pixel(20, 13), PackRGB(205, 162, 128));
  // Cut before its end-of-image marker it is refused.
  const std::string bytes = test::ReadAll(path);
  WriteAll(dir.File("cut.jpg"), bytes.substr(0, bytes.size() - 2));
  EXPECT_THROW(LoadSourceImage(dir.File("cut.jpg")), PixmillError);
}

TEST(ImageLoader, MissingFile) {
  TTempDir dir;
  const std::string cases[] = {dir.File("nothing.png"), "", dir.Path().string()};
  for (const std::string& path : cases) {
    try {
      LoadSourceImage(path);
      ADD_FAILURE() << "no error for " << path;
    } catch (const PixmillError& e) {
      EXPECT_EQ(std::string(e.what()), "File not found: " + path);
    }
  }
}

TEST(ImageLoader, DecoderMessagesJoinTheErrorText) {
  const std::pair<const char*, const char*> cases[] = {
      {"bad/png_corrupt_idat.png", "Unable to read image data (libpng error: IDAT: "},
      {"bad/png_bad_signature.png", "Unable to read image data (libpng error: Not a PNG file)"},
      {"bad/jpeg_garbage_after_soi.jpg", "Unable to read image data (Corrupt JPEG data: "},
      {"bad/jpeg_text_content.jpg", "Unable to read image data (Not a JPEG file: "},
  };
  for (const auto& [file, reason] : cases) {
    const std::string path = DataFile(file);
    try {
      LoadSourceImage(path);
      ADD_FAILURE() << file << " loaded";
    } catch (const PixmillError& e) {
      const std::string prefix = "Failed to load image \"" + path + "\": ";
      EXPECT_EQ(std::string(e.what()).rfind(prefix + reason, 0), 0u) << e.what();
    }
  }
  // The next picture starts with no messages of its own.
  EXPECT_EQ(LoadSourceImage(DataFile("images/chelsea151.bmp")).Width, 151);
}

TEST(ImageLoader, DevicesAreRefusedBeforeReading) {
  try {
    LoadSourceImage("/dev/zero");
    ADD_FAILURE() << "/dev/zero loaded";
  } catch (const PixmillError& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to load image \"/dev/zero\": not a regular file");
  }
}

TEST(ImageLoader, BadFilesGiveAClearMessage) {
  const char* files[] = {
      "bad/png_empty.png",
      "bad/png_truncated.png",
      "bad/png_bad_signature.png",
      "bad/png_corrupt_idat.png",
      "bad/png_corrupt_zlib_stream.png",
      "bad/jpeg_truncated.jpg",
      "bad/jpeg_garbage_after_soi.jpg",
      "bad/jpeg_text_content.jpg",
      "bad/bmp_truncated.bmp",
      "bad/bmp_corrupt_header.bmp",
  };
  for (const char* f : files) {
    const std::string path = DataFile(f);
    try {
      const TSourceImage img = LoadSourceImage(path);
      ADD_FAILURE() << f << " loaded as " << img.Width << "x" << img.Height;
    } catch (const PixmillError& e) {
      const std::string msg = e.what();
      const std::string prefix = "Failed to load image \"" + path + "\": ";
      EXPECT_EQ(msg.rfind(prefix, 0), 0u) << msg;
      EXPECT_GT(msg.size(), prefix.size()) << f << ": the decoder's reason is missing";
      if (std::string(f).find("truncated.jpg") != std::string::npos ||
          std::string(f).find("truncated.bmp") != std::string::npos) {
        EXPECT_EQ(msg, prefix + "the file is truncated");
      }
      if (std::string(f).find("empty") != std::string::npos) {
        EXPECT_EQ(msg, prefix + "the file is empty");
      }
    }
  }
}

TEST(ImageLoader, HugeDeclaredSizeIsRefusedBeforeDecoding) {
  const std::pair<const char*, const char*> cases[] = {
      {"bad/png_huge_declared_size.png", "(100000 x 100000 pixels"},
      {"bad/bmp_huge_declared_size.bmp", "(60000 x 60000 pixels"},
  };
  for (const auto& [file, size] : cases) {
    const std::string path = DataFile(file);
    try {
      LoadSourceImage(path);
      ADD_FAILURE() << file << " loaded";
    } catch (const PixmillError& e) {
      const std::string msg = e.what();
      EXPECT_EQ(msg.rfind("Failed to load image \"" + path + "\": the picture is too large " + size, 0), 0u) << msg;
    }
  }
}

struct DecodedCase {
  const char* file;
  int width, height;
  uint64_t checksum;
};

// Checksums (PixelChecksum) of the pixels Qt 6.4's decoders gave (QImageReader, libpng 1.6.39 and
// libjpeg-turbo 2.1.5 underneath; 16-bit samples reduced to their high byte), recorded before the format
// libraries were called directly; every byte must stay the same. Pictures of tests/data/images and
// tests/data/fileio (palette, grey, 2-bit, 16-bit and transparent PNGs, interlaced, a gAMA of 1.0 that is not
// applied; 4:2:0, 4:2:2, progressive, grey, CMYK and odd-sized JPEGs, an EXIF orientation that is not applied;
// 1, 4, 8, 16 (5-5-5, 5-6-5), 24 and 32-bit BMPs, with and without alpha, RLE8, OS/2, top-down), and the shared
// photos beside the repository (../shared/images/more) when they are there.
const DecodedCase kDecoded[] = {
    {"images/astronaut.png", 512, 512, 0xfb541a45e330ab7bull},
    {"images/chelsea.png", 451, 300, 0x0d4673b3ec77498cull},
    {"images/chelsea151.bmp", 151, 100, 0x6c0d6c348cf81ea6ull},
    {"images/coffee.png", 600, 400, 0xdc6048c372e81db6ull},
    {"images/coffee16.png", 200, 133, 0x8351c1f48f09eaaaull},
    {"images/rocket.jpg", 640, 427, 0x39e6d07f790adc7bull},
    {"fileio/bmp_16bit_555.bmp", 37, 25, 0x672c48bed52e97faull},
    {"fileio/bmp_16bit_565.bmp", 37, 25, 0xffaa64eb43c6721aull},
    {"fileio/bmp_1bit.bmp", 37, 25, 0x8242cb4a709c38d7ull},
    {"fileio/bmp_32bit_alpha.bmp", 37, 25, 0xcca2e86b49ceadf6ull},
    {"fileio/bmp_32bit_rgb.bmp", 37, 25, 0xd179f8a49adf101bull},
    {"fileio/bmp_4bit.bmp", 37, 25, 0x204e263c9696e65eull},
    {"fileio/bmp_8bit_palette.bmp", 37, 25, 0xc357edc0d36b2a5dull},
    {"fileio/bmp_os2.bmp", 37, 25, 0x5408d00569259d7full},
    {"fileio/bmp_rle8.bmp", 37, 25, 0xcc670d16c1fec0f4ull},
    {"fileio/bmp_top_down.bmp", 37, 25, 0x5408d00569259d7full},
    {"fileio/chelsea40_progressive.jpg", 40, 27, 0x8a529a6e66b42b3eull},
    {"fileio/jpeg_420.jpg", 37, 25, 0x7f8c909cb1bbb726ull},
    {"fileio/jpeg_422.jpg", 37, 25, 0xc7ee1f0c41701b7full},
    {"fileio/jpeg_cmyk.jpg", 37, 25, 0x76f3005ae94906e5ull},
    {"fileio/jpeg_exif_orientation6.jpg", 37, 25, 0x7f8c909cb1bbb726ull},
    {"fileio/jpeg_grey.jpg", 37, 25, 0x8aa7cb05f99b60b2ull},
    {"fileio/jpeg_odd_420.jpg", 33, 21, 0x664035044f0162ffull},
    {"fileio/jpeg_progressive_420.jpg", 37, 25, 0xd5178091bfcbd4e4ull},
    {"fileio/png_gamma10.png", 37, 25, 0x5408d00569259d7full},
    {"fileio/png_grey16.png", 37, 25, 0xd46227e169ac0a92ull},
    {"fileio/png_grey2.png", 37, 25, 0xa0dff4a2027b42d5ull},
    {"fileio/png_grey8.png", 37, 25, 0x9172013e19b30001ull},
    {"fileio/png_grey_alpha.png", 37, 25, 0xc3301e047112279cull},
    {"fileio/png_grey_trns.png", 37, 25, 0xc6ba1c1ea093bafeull},
    {"fileio/png_interlaced.png", 37, 25, 0x5408d00569259d7full},
    {"fileio/png_palette16.png", 37, 25, 0x12a6d26d2921b8dcull},
    {"fileio/png_palette_trns.png", 37, 25, 0x19db9de8ac97fb66ull},
    {"fileio/png_rgb_trns.png", 37, 25, 0x4b495585992f56b5ull},
    {"fileio/png_rgba16.png", 37, 25, 0x8cf9b2711adad0afull},
    {"../../../shared/images/more/aero1.jpg", 640, 480, 0x18883d17be0f121aull},
    {"../../../shared/images/more/aloeL.jpg", 1282, 1110, 0x63509cf80de6bf29ull},
    {"../../../shared/images/more/apple.jpg", 512, 512, 0xb5d6928d74340bc7ull},
    {"../../../shared/images/more/board.jpg", 640, 480, 0x12da396121dea708ull},
    {"../../../shared/images/more/building.jpg", 868, 600, 0xb539d7e9fe57800aull},
    {"../../../shared/images/more/chicky_512.png", 512, 512, 0xd5fdb6e858a97a8dull},
    {"../../../shared/images/more/graf1.png", 800, 640, 0xafdb880850714c1dull},
    {"../../../shared/images/more/leuvenA.jpg", 751, 563, 0x349fcd730e5f407bull},
    {"../../../shared/images/more/licenseplate_motion.jpg", 600, 482, 0xc4541631fbc13ba3ull},
    {"../../../shared/images/more/orange.jpg", 512, 512, 0x4af2514fc31a7fa5ull},
    {"../../../shared/images/more/pic5.png", 400, 300, 0x87aa51b99af4a81eull},
    {"../../../shared/images/more/rubberwhale1.png", 584, 388, 0x00293ff65f0f0074ull},
};

TEST(ImageLoader, PixelsEqualTheEarlierDecoderByteForByte) {
  int missing = 0;
  for (const DecodedCase& c : kDecoded) {
    SCOPED_TRACE(c.file);
    const std::string path = DataFile(c.file);
    if (!std::filesystem::exists(path)) {
      ++missing;  // the shared photos beside the repository are not everywhere
      continue;
    }
    const TSourceImage img = LoadSourceImage(path);
    EXPECT_EQ(img.Width, c.width);
    EXPECT_EQ(img.Height, c.height);
    EXPECT_EQ(PixelChecksum(img), c.checksum);
  }
  EXPECT_LE(missing, 12);
}

// A sparse 1 GB JPEG whose entropy-coded data runs into a hole to the end is refused as truncated, and the
// check reads the data around the hole only: the peak memory of the process stays far below the file's size.
TEST(ImageLoader, SparseHugeJpegIsRefusedWithoutReadingTheHole) {
  TTempDir dir;
  const std::string path = dir.File("sparse.jpg");
  const std::string head = test::ReadAll(DataFile("fileio/jpeg_420.jpg"));
  const size_t sos = head.find("\xFF\xDA");
  ASSERT_NE(sos, std::string::npos);
  WriteAll(path, head.substr(0, sos + 20));  // the scan header and a few bytes of data; the rest a hole
  std::filesystem::resize_file(path, uintmax_t{1} << 30);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The answer and the peak resident size (KB) of a process doing only this load.
    std::string answer;
    try {
      LoadSourceImage(path);
      answer = "loaded";
    } catch (const PixmillError& e) {
      answer = e.what();
    }
    rusage use {};
    ::getrusage(RUSAGE_SELF, &use);
    answer = std::to_string(use.ru_maxrss) + " " + answer;
    (void)!::write(fds[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string answer;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) answer.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
  const size_t space = answer.find(' ');
  ASSERT_NE(space, std::string::npos) << answer;
  EXPECT_EQ(answer.substr(space + 1), "Failed to load image \"" + path + "\": the file is truncated");
  EXPECT_LT(std::stol(answer.substr(0, space)), 256 * 1024) << "peak KB";
}

}  // namespace
}  // namespace pixmill
