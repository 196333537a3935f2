// Hex palette files.
#include "fileio/hex_palette.h"

#include <gtest/gtest.h>

#include "fileio/read_file.h"
#include "fileio_test_util.h"

namespace pixmill {
namespace {

using test::DataFile;
using test::TTempDir;
using test::WriteAll;

// Checks the reading of palettes with one hex colour per line, from text through ParseHexPalette
// and from disk through LoadHexPalette. Lines that are not a colour are skipped, reading ends at
// 256 colours, and fewer than two count as failure with an empty array. Arrays are filled with
// other colours before the calls, so a reader that appended to old content or left it behind after
// a failure would be caught. The text tests go through Parse, which checks the returned flag and
// hands back the colours.
TRGBArray Parse(const std::string& text, bool expectOk = true) {
  TRGBArray colors{TRGB{9, 9, 9}};  // emptied first
  EXPECT_EQ(ParseHexPalette(text, colors), expectOk) << text;
  return colors;
}

// The hash is optional, and the lines starting with ; and // add nothing, so four lines give two
// colours.
TEST(HexPalette, CommentsAndHashesAsInTheExample) {
  const TRGBArray c = Parse("; my palette\n#000000\nFF5555\n// the end\n");
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0], (TRGB{0, 0, 0}));
  EXPECT_EQ(c[1], (TRGB{255, 85, 85}));
}

TEST(HexPalette, AByteOrderMarkIsSkipped) {
  // The literal is split because a hex escape takes in every hex digit after it: \xBF would
  // swallow the zeros.
  const TRGBArray c = Parse("\xEF\xBB\xBF"
                            "000000\nFF5555\n");
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0], (TRGB{0, 0, 0}));
  EXPECT_EQ(c[1], (TRGB{255, 85, 85}));
  // Only at the very start: elsewhere the bytes spoil their line as any other would.
  EXPECT_EQ(Parse("000000\n\xEF\xBB\xBF"
                  "FF5555\n112233\n")
                .size(),
            2u);
}

TEST(HexPalette, LineRules) {
  // Each text holds one line under test after two good colours; `added` is whether it adds a colour.
  struct Case {
    std::string line;
    bool added;
    TRGB color;
  };
  // Blanks are trimmed at both ends only, and control bytes such as 0x01 and 0x1F count as blanks.
  // What remains must be exactly six hex digits after at most one hash, so a blank inside or after
  // the hash spoils the line. The 5000-character rows show that line length alone does not matter.
  const Case cases[] = {
      {"  #abcdef \t", true, {0xAB, 0xCD, 0xEF}},
      {"\x01\x1f"
       "AbCdEf\x7f",
       false,
       {}},  // 0x7F is not a blank
      {"\x01\x1f"
       "AbCdEf\x20",
       true,
       {0xAB, 0xCD, 0xEF}},
      {"#12345", false, {}},
      {"1234567", false, {}},
      {"#1234567", false, {}},
      {"##123456", false, {}},
      {"# 123456", false, {}},
      {"12 456", false, {}},
      {"/123456", false, {}},
      {";123456", false, {}},
      {"0x1234", false, {}},
      {"12345g", false, {}},
      {"-12345", false, {}},
      {"", false, {}},
      {"   ", false, {}},
      {"0A0b0C", true, {0x0A, 0x0B, 0x0C}},
      {std::string(5000, ' ').append("123456").append(5000, '\t'), true, {0x12, 0x34, 0x56}},
      {std::string(5000, '1'), false, {}},
  };
  for (const Case& c : cases) {
    // Two good colours already meet the minimum, so Parse succeeds even when the tested line adds
    // nothing.
    const TRGBArray colors = Parse(std::string("000000\nffffff\n") + c.line + "\n");
    // ASSERT stops here on a wrong count, before colors[2] could be read out of range.
    ASSERT_EQ(colors.size(), c.added ? 3u : 2u) << "line [" << c.line << "]";
    if (c.added) {
      EXPECT_EQ(colors[2], c.color) << c.line;
    }
  }
}

TEST(HexPalette, LineBreaks) {
  EXPECT_EQ(Parse("111111\r\n222222\r\n").size(), 2u);
  EXPECT_EQ(Parse("111111\r222222\r").size(), 2u);
  EXPECT_EQ(Parse("111111\n222222").size(), 2u);  // no line break at the end
  // The 16 bytes include a line holding just a NUL. It adds no colour and does not end the text,
  // so the colour after it still counts.
  EXPECT_EQ(Parse(std::string("111111\n\0\n222222\n", 16)).size(), 2u);
}

TEST(HexPalette, AtMost256ColoursInFileOrder) {
  std::string text;
  for (int i = 0; i < 300; ++i) {
    char line[16];
    // The mask keeps six digits: i = 255 is the first product to need a seventh, and a seven-digit
    // line would be skipped.
    std::snprintf(line, sizeof line, "%06X\n", (i * 0x010203) & 0xFFFFFF);
    text += line;
  }
  text += "garbage that is never read";
  const TRGBArray c = Parse(text);
  ASSERT_EQ(c.size(), 256u);
  EXPECT_EQ(c[0], (TRGB{0, 0, 0}));
  EXPECT_EQ(c[1], (TRGB{1, 2, 3}));
  EXPECT_EQ(c[255], (TRGB{0x01, 0x00, 0xFD}));  // 255 * 0x010203 = 0x10100FD
}

TEST(HexPalette, FewerThanTwoColoursGiveFalseAndEmpty) {
  // The one valid colour is dropped too, not handed back alongside false.
  EXPECT_TRUE(Parse("123456\n", false).empty());
  EXPECT_TRUE(Parse("", false).empty());
}

TEST(HexPalette, FilesOnDisk) {
  TTempDir dir;
  WriteAll(dir.File("p.hex"), "#102030\r\n#405060\r\n");
  TRGBArray c{TRGB{1, 1, 1}};
  ASSERT_TRUE(LoadHexPalette(dir.File("p.hex"), c));
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[1], (TRGB{0x40, 0x50, 0x60}));
  // 300 colours: only the first 256, reading stops there.
  std::string text;
  // Odd lines are green and even ones blue, so the last colour kept, index 255, is green.
  for (int i = 0; i < 300; ++i) text += (i % 2 ? "#00ff00\n" : "0000FF\n");
  WriteAll(dir.File("many.hex"), text);
  // The array still holds the two colours of p.hex, which must be replaced, not added to.
  ASSERT_TRUE(LoadHexPalette(dir.File("many.hex"), c));
  EXPECT_EQ(c.size(), 256u);
  EXPECT_EQ(c[255], (TRGB{0, 255, 0}));
}

TEST(HexPalette, BadFilesGiveFalseAndAnEmptyArray) {
  TTempDir dir;
  const std::string files[] = {
      DataFile("bad/hex_palette_one_valid_line.hex"),
      DataFile("bad/hex_palette_wrong_digit_counts.hex"),
      DataFile("bad/hex_palette_not_hex_digits.hex"),
      DataFile("bad/hex_palette_empty.hex"),
      DataFile("bad/hex_palette_binary_garbage.hex"),
      dir.File("missing.hex"),
      dir.Path().string(),  // a folder
      "",
  };
  for (const std::string& f : files) {
    // Two colours would pass for a loaded palette if they were left in place.
    TRGBArray c{TRGB{1, 2, 3}, TRGB{4, 5, 6}};
    EXPECT_FALSE(LoadHexPalette(f, c)) << f;
    EXPECT_TRUE(c.empty()) << f;
  }
}

TEST(HexPalette, OnlyRegularFilesOfAPalettesSizeAreRead) {
  TTempDir dir;
  std::string big;
  while (big.size() <= kMaxPresetFileBytes) big += "#000000\n#FFFFFF\n";
  WriteAll(dir.File("big.hex"), big);
  const std::pair<std::string, std::string> cases[] = {
      {"/dev/zero", "Not a regular file: /dev/zero"},
      {dir.Path().string(), "Not a regular file: " + dir.Path().string()},
      {dir.File("big.hex"), "File too large: " + dir.File("big.hex")},
      {dir.File("missing.hex"), "File not found: " + dir.File("missing.hex")},
      {DataFile("bad/hex_palette_one_valid_line.hex"), "Fewer than 2 colours"},
  };
  for (const auto& [file, reason] : cases) {
    TRGBArray c{TRGB{1, 2, 3}};
    std::string error;
    EXPECT_FALSE(LoadHexPalette(file, c, &error)) << file;
    EXPECT_TRUE(c.empty()) << file;
    // rfind from position 0 tests for a prefix, so the message may go on after the expected
    // reason.
    EXPECT_EQ(error.rfind(reason, 0), 0u) << error;
  }
}

}  // namespace
}  // namespace pixmill
