// The preview picture: cells drawn with the BIOS font, its PNG file, and a comparison with a real viewer.
#include "fileio/preview_image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "convert/convert_image.h"
#include "fileio/art/ansi_writer.h"
#include "fileio/art/bin_file.h"
#include "fileio/image_loader.h"
#include "fileio/image_png.h"
#include "fileio/preview_png.h"
#include "fileio_test_util.h"

namespace pixmill {
namespace {

using test::TTempDir;

// Standard VGA text colours.
const TPreviewColors kVga = {
    PackRGB(0, 0, 0),     PackRGB(0, 0, 170),    PackRGB(0, 170, 0),    PackRGB(0, 170, 170),
    PackRGB(170, 0, 0),   PackRGB(170, 0, 170),  PackRGB(170, 85, 0),   PackRGB(170, 170, 170),
    PackRGB(85, 85, 85),  PackRGB(85, 85, 255),  PackRGB(85, 255, 85),  PackRGB(85, 255, 255),
    PackRGB(255, 85, 85), PackRGB(255, 85, 255), PackRGB(255, 255, 85), PackRGB(255, 255, 255)};

// Colours of the pixels of one cell, row by row: 'f' foreground, 'b' background, '?' other.
std::string CellPattern(const TRgbImage& img, int col, int row, int scale, TPacked fg, TPacked bg) {
  std::string s;
  for (int y = 0; y < 16 * scale; ++y) {
    for (int x = 0; x < 8 * scale; ++x) {
      const TPacked p = img.Pixel(col * 8 * scale + x, row * 16 * scale + y);
      s.push_back(p == fg ? 'f' : (p == bg ? 'b' : '?'));
    }
  }
  return s;
}

TEST(PreviewImage, CellsBecomeGlyphsInTheirColours) {
  TCellArray cells(2 * 80, TCell{' ', 0x07});
  cells[0] = TCell{0xDB, 0x1E};   // full block: all yellow
  cells[1] = TCell{0xDD, 0x9C};   // left half: light red beside bright blue (a bright background is drawn bright)
  cells[2] = TCell{' ', 0x4F};    // space: all red
  cells[81] = TCell{0xDC, 0x02};  // lower half block
  const TColorMetrics engine;
  const TRgbImage img = RenderPreviewImage(cells, engine);
  ASSERT_EQ(img.Width, 640);
  ASSERT_EQ(img.Height, 32);
  ASSERT_EQ(img.Rgb.size(), 640u * 32u * 3u);
  EXPECT_EQ(CellPattern(img, 0, 0, 1, kVga[14], kVga[1]), std::string(128, 'f'));
  std::string leftHalf;
  for (int y = 0; y < 16; ++y) leftHalf += "ffffbbbb";
  EXPECT_EQ(CellPattern(img, 1, 0, 1, kVga[12], kVga[9]), leftHalf);
  EXPECT_EQ(CellPattern(img, 2, 0, 1, kVga[15], kVga[4]), std::string(128, 'b'));
  // The VGA lower half block starts on the 8th line.
  EXPECT_EQ(CellPattern(img, 1, 1, 1, kVga[2], kVga[0]), std::string(56, 'b') + std::string(72, 'f'));
  EXPECT_EQ(img.Pixel(639, 31), kVga[0]);
}

TEST(PreviewImage, ScaleMakesSquarePixels) {
  TCellArray cells(80, TCell{0xB0, 0x17});
  const TRgbImage one = RenderPreviewImage(cells, kVga, 1);
  const TRgbImage two = RenderPreviewImage(cells, kVga, 2);
  ASSERT_EQ(two.Width, 1280);
  ASSERT_EQ(two.Height, 32);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 1280; ++x) ASSERT_EQ(two.Pixel(x, y), one.Pixel(x / 2, y / 2)) << x << "," << y;
  }
}

TEST(PreviewImage, NoWholeRowGivesAnEmptyPicture) {
  const TRgbImage img = RenderPreviewImage(TCellArray(79, TCell{}), kVga);
  EXPECT_EQ(img.Width, 0);
  EXPECT_EQ(img.Height, 0);
  EXPECT_TRUE(img.Rgb.empty());
}

TEST(PreviewImage, PngFileRoundTrip) {
  TTempDir dir;
  TCellArray cells(3 * 80);
  for (size_t i = 0; i < cells.size(); ++i) cells[i] = TCell{static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i)};
  const TRgbImage img = RenderPreviewImage(cells, kVga, 1);
  SavePreviewPng(dir.File("p.png"), img);
  const TSourceImage back = LoadSourceImage(dir.File("p.png"));
  ASSERT_EQ(back.Width, img.Width);
  ASSERT_EQ(back.Height, img.Height);
  for (int y = 0; y < img.Height; ++y) {
    for (int x = 0; x < img.Width; ++x) ASSERT_EQ(back.Pixel(x, y), img.Pixel(x, y)) << x << "," << y;
  }
  EXPECT_THROW(EncodePng(TRgbImage{}), PixmillError);
  EXPECT_THROW(SavePreviewPng(dir.File("no/folder/p.png"), img), PixmillError);
}

TEST(PreviewImage, BandedPngFileEqualsThePictureInMemory) {
  // 150 rows: bands of 64 rows meet twice and the last one is short.
  TTempDir dir;
  TCellArray cells(150 * 80);
  for (size_t i = 0; i < cells.size(); ++i) cells[i] = TCell{static_cast<uint8_t>(i * 11), static_cast<uint8_t>(i * 3)};
  SaveCellsPng(dir.File("p.png"), cells, kVga);
  const TRgbImage img = RenderPreviewImage(cells, kVga, 1);
  const TSourceImage back = LoadSourceImage(dir.File("p.png"));
  ASSERT_EQ(back.Width, img.Width);
  ASSERT_EQ(back.Height, img.Height);
  for (int y = 0; y < img.Height; ++y) {
    for (int x = 0; x < img.Width; ++x) ASSERT_EQ(back.Pixel(x, y), img.Pixel(x, y)) << x << "," << y;
  }
  // No whole row, or no folder: a message, and nothing written.
  EXPECT_THROW(SaveCellsPng(dir.File("e.png"), TCellArray(79), kVga), PixmillError);
  EXPECT_THROW(SaveCellsPng(dir.File("no/folder/p.png"), cells, kVga), PixmillError);
  EXPECT_FALSE(std::filesystem::exists(dir.File("e.png")));
}

// ansilove draws BIN files with the IBM VGA font and the VGA colours: our preview of the same cells must be the
// same picture, pixel for pixel. The built-in font comes from the console fonts, whose drawing of some glyphs
// (the light and dark shades among them) differs from IBM's; the cells use glyphs both fonts draw alike.
TEST(PreviewImage, MatchesAnsiloveOnEveryCharacterAndAttribute) {
  if (std::system("command -v ansilove >/dev/null 2>&1") != 0) GTEST_SKIP() << "ansilove is not installed";
  TTempDir dir;
  const uint8_t glyphs[] = {' ', 'A', 'g', '#', 0xB1, 0xDB, 0xDC, 0xDD, 0xDE, 0xC5, 0xBA};
  TCellArray cells(8 * 80);
  for (size_t i = 0; i < cells.size(); ++i) {
    cells[i] = TCell{glyphs[i % std::size(glyphs)], static_cast<uint8_t>((i * 37 + i / 256) & 255)};
  }
  SaveBinFile(dir.File("all.bin"), cells);
  const std::string cmd =
      "ansilove -q -i -c 80 -o '" + dir.File("all.png") + "' '" + dir.File("all.bin") + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const TSourceImage ref = LoadSourceImage(dir.File("all.png"));
  const TRgbImage img = RenderPreviewImage(cells, kVga, 1);
  ASSERT_EQ(ref.Width, img.Width);
  ASSERT_EQ(ref.Height, img.Height);
  int differing = 0;
  for (int y = 0; y < img.Height; ++y) {
    for (int x = 0; x < img.Width; ++x) {
      if (ref.Pixel(x, y) != img.Pixel(x, y) && differing++ < 5) {
        ADD_FAILURE() << "pixel " << x << "," << y << " (character "
                      << int(cells[static_cast<size_t>(y / 16 * 80 + x / 8)].Ch) << ")";
      }
    }
  }
  EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace pixmill
