// Picture loading: the shared photos in every format, decoder choice by extension, and bad input.
#include "fileio/image_loader.h"

#include <gtest/gtest.h>

#include <QImage>

#include "fileio_test_util.h"

namespace pixmill {
namespace {

using test::DataFile;
using test::TTempDir;
using test::WriteAll;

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
  QImage q(3, 1, QImage::Format_ARGB32);
  q.setPixel(0, 0, qRgba(10, 20, 30, 0));  // fully transparent, colour still stored
  q.setPixel(1, 0, qRgba(200, 100, 50, 128));
  q.setPixel(2, 0, qRgba(1, 2, 3, 255));
  ASSERT_TRUE(q.save(QString::fromStdString(dir.File("alpha.png")), "png"));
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
  QImage q(2, 1, QImage::Format_Grayscale16);
  reinterpret_cast<uint16_t*>(q.scanLine(0))[0] = 0x80FF;  // rounding would give 0x81
  reinterpret_cast<uint16_t*>(q.scanLine(0))[1] = 0xFFFF;
  ASSERT_TRUE(q.save(QString::fromStdString(dir.File("grey16.png")), "png"));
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

}  // namespace
}  // namespace pixmill
