// The pixmill command run as a user runs it: exit status, messages, output files.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../common/test_files.h"
#include "app/best_match.h"
#include "app/options_builder.h"
#include "app/render.h"
#include "app/settings_ini.h"
#include "convert/convert_image.h"
#include "fileio/art/ansi_writer.h"
#include "fileio/art/bin_file.h"
#include "fileio/art/xbin_reader.h"
#include "fileio/art/xbin_writer.h"
#include "fileio/image_loader.h"
#include "run_pixmill.h"

namespace pixmill {
namespace {

namespace fs = std::filesystem;

// Runs the pixmill command as a child process and checks its status, its two output streams and
// the files it leaves. The expected cells are mostly computed in this process by ProgramCells,
// from a Settings value that should match the command line, and compared as BIN bytes, so a
// difference in option handling shows up as a difference in content. Status 2 stands for a usage
// error, 1 for a failure while working and 130 for an interrupt. Each test that writes files does
// so in its own temporary folder, whose entries are listed afterwards to catch leftovers.
const std::string kPicture = std::string(PIXMILL_TEST_DATA) + "/images/chelsea151.bmp";

using test::TTempDir;

std::string ReadFile(const std::string& path) {
  return test::ReadAll(path);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  test::WriteAll(path, bytes);
}

using TRun = test::TPixmillRun;
using test::RunPixmill;
using test::SpawnPixmill;
using test::WaitStatus;

// The cells the program gives for the picture with these settings (a render, then Save).
TCellArray ProgramCells(const Settings& s, std::optional<TCropBox> crop = std::nullopt) {
  // The engine and the cache are new on each call, so no result depends on an earlier conversion
  // in the same test.
  TEngine engine;
  TPreMatchCache cache;
  TCellArray cells;
  ConvertImage(engine, LoadSourceImage(kPicture), BuildRenderOptions(s, crop, cache), cells);
  return cells;
}

// BIN is a convenient form for comparing: as the tests below show, it holds two bytes a cell and
// no size or title that could differ between runs.
std::string BinOf(const TCellArray& cells) {
  return EncodeBin(cells);
}

// --- Usage errors: status 2 ----------------------------------------------------------------

TEST(Cli, UsageErrorsExitWithTwo) {
  TTempDir dir;
  const std::string out = dir.File("x.ans");
  // Each case is meant to fail for one reason: a missing part, an unknown name, a value out of
  // range or malformed, two options that exclude each other, an option that does not fit the
  // output, or an output that is the picture itself.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"convert"},
      {"convert", kPicture},
      {"convert", kPicture, "-o", out, "--no-such-option"},
      {"convert", kPicture, "-o", dir.File("x.txt")},
      {"convert", kPicture, "-o", out, "--mode", "nosuchmode"},
      {"convert", kPicture, "-o", out, "--rows", "9000"},
      {"convert", kPicture, "-o", out, "--set", "num.Rows"},
      {"convert", kPicture, "-o", out, "--set", "ui.NoSuchKey=1"},
      {"convert", kPicture, "-o", out, "--set", "num.Rows=many"},
      {"convert", kPicture, "-o", out, "--crop", "1,2,3"},
      {"convert", kPicture, "-o", out, "--line-ending", "crcr"},
      {"convert", kPicture, "-o", out, "--ice", "--no-ice"},
      {"convert", kPicture, "-o", out, "--utf8"},
      {"convert", kPicture, "-o", out, "--xbin-font"},
      {"convert", kPicture, "-o", kPicture},
  };
  for (const auto& args : cases) {
    const TRun r = RunPixmill(args);
    std::string line;
    for (const auto& a : args) line += a + " ";
    EXPECT_EQ(r.Status, 2) << line << "\n" << r.Err;
    // The status alone is not enough; the user must also be told something on standard error.
    EXPECT_FALSE(r.Err.empty()) << line;
  }
  // A usage error is found before any output is opened, so not even an empty x.ans may be left.
  EXPECT_TRUE(dir.Entries().empty());
}

TEST(Cli, HelpExitsWithZero) {
  const TRun r = RunPixmill({"convert", "--help"});
  EXPECT_EQ(r.Status, 0);
  // Help that was asked for goes to standard output, and one of the convert options stands in for
  // the whole list.
  EXPECT_NE(r.Out.find("--prematch-palette"), std::string::npos);
}

// --- Failures: status 1, the message, no output left --------------------------------------------

TEST(Cli, MissingPictureFailsWithItsMessageAndKeepsTheOldOutput) {
  TTempDir dir;
  const std::string out = dir.File("keep.ans");
  // The output exists beforehand, which shows that a failed run neither truncates nor removes it.
  WriteFile(out, "precious");
  const std::string missing = dir.File("none.png");
  const TRun r = RunPixmill({"convert", missing, "-o", out});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("File not found: " + missing), std::string::npos) << r.Err;
  EXPECT_EQ(ReadFile(out), "precious");
  // The old file must be the sole entry; a temporary file left by the failed run would show here.
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"keep.ans"});
}

// Unlike a missing picture, this file exists and can be opened, so the failure comes from decoding
// it. The old output must survive that too.
TEST(Cli, BrokenPictureFailsAndKeepsTheOldOutput) {
  TTempDir dir;
  const std::string out = dir.File("keep.bin");
  WriteFile(out, "precious");
  const TRun r = RunPixmill({"convert", std::string(PIXMILL_TEST_DATA) + "/bad/png_truncated.png", "-o", out});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("Failed to load image"), std::string::npos) << r.Err;
  EXPECT_EQ(ReadFile(out), "precious");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"keep.bin"});
}

TEST(Cli, UnwritableOutputPlaceFails) {
  TTempDir dir;
  WriteFile(dir.File("afile"), "x");
  fs::create_directory(dir.File("folder.ans"));
  // Three ways for an output place to be unusable: its folder does not exist, its parent is a
  // regular file, and the output path itself is a folder.
  for (const std::string& out : {dir.File("no/such/folder/x.ans"), dir.File("afile/x.bin"), dir.File("folder.ans")}) {
    const TRun r = RunPixmill({"convert", kPicture, "-o", out});
    EXPECT_EQ(r.Status, 1) << out << "\n" << r.Err;
    EXPECT_NE(r.Err.find("Cannot write"), std::string::npos) << r.Err;
  }
  // The folder named no must not have been created on the way to the failure.
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"afile", "folder.ans"}));
  // Nothing may be left inside the folder that had the output's name either.
  EXPECT_TRUE(fs::is_empty(dir.File("folder.ans")));
}

TEST(Cli, UnreadablePresetFails) {
  TTempDir dir;
  const TRun r = RunPixmill({"convert", kPicture, "-o", dir.File("x.ans"), "--preset", dir.File("none.ini")});
  EXPECT_EQ(r.Status, 1);
  // The message names the preset, which tells this failure apart from a picture that is not found.
  EXPECT_NE(r.Err.find("File not found: " + dir.File("none.ini")), std::string::npos) << r.Err;
  EXPECT_TRUE(dir.Entries().empty());
}

// The file can be read but has a single valid colour line, and a palette needs two, so this is a
// failure with status 1 and not a usage error.
TEST(Cli, UnusablePreMatchPaletteFails) {
  TTempDir dir;
  const TRun r = RunPixmill({"convert", kPicture, "-o", dir.File("x.ans"), "--prematch-palette",
                             std::string(PIXMILL_TEST_DATA) + "/bad/hex_palette_one_valid_line.hex"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("at least 2 colours"), std::string::npos) << r.Err;
  EXPECT_TRUE(dir.Entries().empty());
}

TEST(Cli, InterruptCancelsAndLeavesNoOutput) {
  TTempDir dir;
  const std::string out = dir.File("big.ans");
  WriteFile(out, "precious");
  // A conversion long enough to be interrupted while it runs.
  const pid_t pid = SpawnPixmill({"convert", std::string(PIXMILL_TEST_DATA) + "/images/astronaut.png", "-o", out,
                                  "--mode", "glyphfit", "--rows", "400"},
                                 dir.File("stdout"), dir.File("stderr"));
  // This must stop the test, because kill with a process id of 0 would send the interrupt to the
  // test's own process group.
  ASSERT_NE(pid, 0);
  ::usleep(500 * 1000);
  ::kill(pid, SIGINT);
  const int status = WaitStatus(pid);
  // On a fast machine the conversion may finish within the half second. Then there was nothing to
  // interrupt, and the test is skipped instead of failing.
  if (status == 0) GTEST_SKIP() << "the conversion ended before the interrupt";
  // The shell convention for a process ended by a signal: 128 plus 2, the number of SIGINT.
  EXPECT_EQ(status, 130);
  EXPECT_NE(ReadFile(dir.File("stderr")).find("Canceled"), std::string::npos);
  EXPECT_EQ(ReadFile(out), "precious");
  // The files stdout and stderr are the redirected streams of the child. Anything beyond these
  // three names would be a leftover of the canceled write.
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"big.ans", "stderr", "stdout"}));
}

// --- Outputs --------------------------------------------------------------------------------------

TEST(Cli, BinWithDefaultsHoldsTheProgramsCells) {
  TTempDir dir;
  const TRun r = RunPixmill({"convert", kPicture, "-o", dir.File("x.bin")});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(r.Out.empty());
  EXPECT_TRUE(r.Err.empty()) << r.Err;  // no progress bar when standard error is not a terminal
  // No options on the command line must mean the same as a default Settings value, byte for byte.
  EXPECT_EQ(ReadFile(dir.File("x.bin")), BinOf(ProgramCells(Settings{})));
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"x.bin"});  // no temporary file left
}

TEST(Cli, AnsFileWithExportDefaultsAndFlags) {
  TTempDir dir;
  TRun r = RunPixmill({"convert", kPicture, "-o", dir.File("cat.ans")});
  ASSERT_EQ(r.Status, 0) << r.Err;
  const std::string ans = ReadFile(dir.File("cat.ans"));
  // A SAUCE record is the last 128 bytes of a file. The check keeps the subtraction below from
  // wrapping around on a short file.
  ASSERT_GT(ans.size(), 128u);
  EXPECT_EQ(ans.substr(0, 2), "\x1b[");
  const std::string sauce = ans.substr(ans.size() - 128);
  EXPECT_EQ(sauce.substr(0, 7), "SAUCE00");
  // The title starts at offset 7, after the five letters of the mark and the two digits of the
  // version.
  EXPECT_EQ(sauce.substr(7, 3), "cat");  // title from the output name
  // The comment block begins with the letters COMNT, directly followed by the first comment line.
  // That line names the picture without its folder.
  EXPECT_NE(ans.find("COMNTSOURCE: chelsea151.bmp"), std::string::npos);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"cat.ans"});  // no copy of the picture by default

  r = RunPixmill({"convert", kPicture, "-o", dir.File("plain.ansi"), "--no-sauce", "--title", "T"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  const std::string plain = ReadFile(dir.File("plain.ansi"));
  EXPECT_EQ(plain.find("SAUCE00"), std::string::npos);
  // The end-of-file character 0x1A separates the art from the SAUCE part, so it has to go together
  // with the record.
  EXPECT_EQ(plain.find('\x1a'), std::string::npos);
  // Comparing with the beginning of the first file shows that --no-sauce changes nothing but the
  // tail, and that a title has no effect without a record.
  EXPECT_EQ(plain, ans.substr(0, plain.size()));  // the same content, without the SAUCE part

  r = RunPixmill({"convert", kPicture, "-o", dir.File("meta.ans"), "--title", "Kitty", "--author", "me", "--group",
                  "us", "--no-comment", "--copy-source"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  const std::string meta = ReadFile(dir.File("meta.ans"));
  EXPECT_EQ(meta.find("COMNT"), std::string::npos);
  // Offsets within the record: the title at 7 is 35 bytes long, so the author starts at 42; the
  // author takes 20, so the group starts at 62.
  EXPECT_EQ(meta.substr(meta.size() - 128 + 7, 5), "Kitty");
  EXPECT_EQ(meta.substr(meta.size() - 128 + 42, 2), "me");
  EXPECT_EQ(meta.substr(meta.size() - 128 + 62, 2), "us");
  // The copy is named after the output, with _source added, and keeps the extension of the
  // picture: meta.ans and chelsea151.bmp give meta_source.bmp.
  EXPECT_TRUE(fs::exists(dir.File("meta_source.bmp")));  // --copy-source
}

TEST(Cli, PngIsAPictureOfTheCells) {
  TTempDir dir;
  const TRun r = RunPixmill({"convert", kPicture, "-o", dir.File("x.png"), "--rows", "10"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  const std::string png = ReadFile(dir.File("x.png"));
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // PNG stores numbers with the high byte first. Each char goes through uint8_t before it is
  // widened, since a negative char would otherwise fill the upper bits with ones.
  auto be32 = [&](size_t at) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(png[at])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(png[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(png[at + 2])) << 8) | static_cast<uint8_t>(png[at + 3]);
  };
  // The width sits at byte 16, after the signature (8 bytes), the length of the first chunk (4)
  // and its type (4); the height follows at 20. The size check above covers both reads.
  EXPECT_EQ(be32(16), 640u);       // 80 cells of 8 pixels
  EXPECT_EQ(be32(20), 10u * 16u);  // 10 rows of 16 pixels
}

// A gray16 conversion saved as XBIN carries the grey palette, with the very cells the BIN of the
// same conversion holds; drawn again from the file, the picture has no colour at all.
TEST(Cli, XbinCarriesTheConversionsPalette) {
  TTempDir dir;
  // The two runs differ in nothing but the output name, so the XBIN and the BIN can be compared
  // cell by cell.
  for (const char* out : {"g.xb", "g.bin"}) {
    const TRun r = RunPixmill({"convert", kPicture, "-o", dir.File(out), "--palette", "gray16", "--rows", "12"});
    ASSERT_EQ(r.Status, 0) << r.Err;
  }
  const std::string xb = ReadFile(dir.File("g.xb"));
  const TXbinArt art = ReadXbinCells(xb, 5000);
  EXPECT_EQ(art.Cells, ReadBinCells(ReadFile(dir.File("g.bin")), 5000).Cells);
  EXPECT_TRUE(art.NonBlink);  // iCE is on by default
  EXPECT_FALSE(art.HasFont);
  for (int i = 0; i < 16; ++i) {
    // Multiplying by 17 spreads 0 to 15 evenly over 0 to 255. An XBIN palette stores 6 bits a
    // channel, so the value read back may differ slightly from the one converted, and the
    // expectation has to take the same round trip.
    const int grey = Xbin8BitOfDac(XbinDacOf8Bit(i * 17));  // i * 17 through the 6-bit DAC
    EXPECT_EQ(art.Palette[static_cast<size_t>(i)], PackRGB(grey, grey, grey)) << i;
  }
  // The space after g is the padding of the fixed-length title field, which shows that the title
  // is g alone, without the extension.
  EXPECT_EQ(xb.substr(xb.size() - 128 + 7, 2), "g ");  // SAUCE titled after the file

  // Drawn from the file: every pixel grey.
  ASSERT_EQ(RunPixmill({"render", dir.File("g.xb"), "-o", dir.File("g.png")}).Status, 0);
  const TSourceImage png = LoadSourceImage(dir.File("g.png"));
  // Twelve rows at 16 pixels each; this also makes sure that there are pixels to look at in the
  // loop below.
  ASSERT_EQ(png.Height, 12 * 16);
  size_t coloured = 0;
  for (size_t p = 0; p + 3 < png.Rgba.size(); p += 4) {
    // Adds one for each pixel whose red, green and blue are not all equal. Alpha, the fourth byte,
    // is left out.
    coloured += png.Rgba[p] != png.Rgba[p + 1] || png.Rgba[p + 1] != png.Rgba[p + 2];
  }
  EXPECT_EQ(coloured, 0u);

  // The VGA palette, the font and the SAUCE options on request.
  const TRun r = RunPixmill(
      {"convert", kPicture, "-o", dir.File("v.xb"), "--rows", "12", "--no-ice", "--xbin-font", "--no-sauce"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  const std::string vxb = ReadFile(dir.File("v.xb"));
  const TXbinArt vga = ReadXbinCells(vxb, 5000);
  // Entry 6 of the VGA palette is brown, with green at 85 and not 170, which makes it a telling
  // entry to check.
  EXPECT_EQ(vga.Palette[6], PackRGB(170, 85, 0));
  EXPECT_FALSE(vga.NonBlink);
  EXPECT_TRUE(vga.HasFont);
  EXPECT_EQ(vxb.find("SAUCE00"), std::string::npos);

  // A hinted entry of the hint palette is what its attribute index means.
  const TRun h = RunPixmill({"convert", kPicture, "-o", dir.File("h.xb"), "--rows", "12", "--set", "hints.Count=1",
                             "--set", "hints.h0_idx=4", "--set", "hints.h0_r=200", "--set", "hints.h0_g=90", "--set",
                             "hints.h0_b=40", "--set", "hints.UseHintPalette=1"});
  ASSERT_EQ(h.Status, 0) << h.Err;
  const TXbinArt hinted = ReadXbinCells(ReadFile(dir.File("h.xb")), 5000);
  // The hint 200, 90, 40 passes through 6 bits a channel. 200 * 63 / 255 is 49.4, so 49, and 49 *
  // 255 / 63 is 198.3, so 198. Blue gives 9.9, which is rounded to 10 and not cut to 9, and comes
  // back as 40.
  EXPECT_EQ(hinted.Palette[4], PackRGB(198, 89, 40));  // DAC 49, 22, 10
  // Entry 12 is the bright partner of entry 4 and has no hint, so it keeps its VGA value.
  EXPECT_EQ(hinted.Palette[12], PackRGB(255, 85, 85));
}

TEST(Cli, StandardOutputGetsTheAnsiBytes) {
  TTempDir dir;
  const TRun file = RunPixmill({"convert", kPicture, "-o", dir.File("chelsea151.ans"), "--no-sauce"});
  ASSERT_EQ(file.Status, 0) << file.Err;
  const TRun piped = RunPixmill({"convert", kPicture, "-o", "-", "--no-sauce"});
  ASSERT_EQ(piped.Status, 0) << piped.Err;
  // Writing to standard output must not alter or add a byte compared with the file.
  EXPECT_EQ(piped.Out, ReadFile(dir.File("chelsea151.ans")));

  const TRun utf8 = RunPixmill({"convert", kPicture, "-o", "-", "--utf8", "--rows", "5"});
  ASSERT_EQ(utf8.Status, 0) << utf8.Err;
  // --no-sauce was not given here: UTF-8 output leaves the record out by itself.
  EXPECT_EQ(utf8.Out.find("SAUCE00"), std::string::npos);
  EXPECT_NE(utf8.Out.find("\x1b["), std::string::npos);
  // Every byte above 127 belongs to a well-formed UTF-8 sequence; there are 5 row endings.
  size_t i = 0;
  size_t lines = 0;
  while (i < utf8.Out.size()) {
    const auto c = static_cast<uint8_t>(utf8.Out[i]);
    // The lead byte tells the length: below 0x80 one byte, 110xxxxx two, 1110xxxx three. For
    // example 0xE2 shifted right by 4 is 14, so three bytes. Anything else gives 0, including a
    // stray continuation byte.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 0;
    // It has to be an ASSERT: with a length of 0 the index would not advance and the loop would
    // not end.
    ASSERT_NE(len, 0u) << "byte " << i;
    // Continuation bytes have the form 10xxxxxx, so their top two bits are 2. If the output ends
    // within a sequence, indexing at size() yields a zero byte, and the check fails there before
    // anything further is read.
    for (size_t k = 1; k < len; ++k) ASSERT_EQ(static_cast<uint8_t>(utf8.Out[i + k]) >> 6, 2u);
    lines += c == '\n';
    i += len;
  }
  // One line feed for each of the 5 rows, so the last row is ended as well.
  EXPECT_EQ(lines, 5u);

  const TRun crlf = RunPixmill({"convert", kPicture, "-o", "-", "--utf8", "--rows", "3", "--line-ending", "crlf"});
  ASSERT_EQ(crlf.Status, 0) << crlf.Err;
  size_t crlfs = 0;
  // The search resumes two bytes on, past the pair just counted. Three rows must give three pairs.
  for (size_t at = crlf.Out.find("\r\n"); at != std::string::npos; at = crlf.Out.find("\r\n", at + 2)) ++crlfs;
  EXPECT_EQ(crlfs, 3u);
}

// --- Settings on the command line -----------------------------------------------------------------

TEST(Cli, SetPresetAndShortcutsGiveTheProgramsCells) {
  TTempDir dir;
  // Three values that differ from the defaults, so a preset that was ignored would change the
  // cells.
  Settings preset;
  preset.Rows = 7;
  preset.Dither = FindItem(DitherItems(), "atkinson");
  preset.Gamma = 1.25;
  SaveSettingsFile(dir.File("p.ini"), preset);

  TRun r = RunPixmill({"convert", kPicture, "-o", dir.File("a.bin"), "--preset", dir.File("p.ini")});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(ReadFile(dir.File("a.bin")), BinOf(ProgramCells(preset)));

  // The preset is the base and the other options go on top of it, so Rows ends as 9 and not 7.
  // SHADES in capitals must find the same mode as shades.
  r = RunPixmill({"convert", kPicture, "-o", dir.File("b.bin"), "--preset", dir.File("p.ini"), "--set", "num.Rows=9",
                  "--set", "flt.Contrast=1.234", "--mode", "SHADES", "--palette", "win16", "--no-ice"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  Settings expect = preset;
  expect.Rows = 9;
  expect.Contrast = 1.23;  // two decimals, as the spin edit shows
  expect.Mode = FindItem(ModeItems(), "shades");
  expect.Palette = FindItem(PaletteItems(), "win16");
  expect.Ice = false;
  const std::string bin = ReadFile(dir.File("b.bin"));
  // Nine rows of 80 cells at two bytes each, 1440 bytes in all.
  EXPECT_EQ(bin.size(), 9u * 160u);
  // Dither and Gamma were not named on this command line, so they must still come from the preset.
  EXPECT_EQ(bin, BinOf(ProgramCells(expect)));
}

TEST(Cli, CropConvertsTheBox) {
  TTempDir dir;
  const TRun r = RunPixmill({"convert", kPicture, "-o", dir.File("c.bin"), "--crop", "100,60,20,10"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  Settings s;
  // --crop also switches the selection on. The box alone would not describe the same settings.
  s.UseSelection = true;
  const TCellArray cropped = ProgramCells(s, TCropBox{100, 60, 20, 10});
  EXPECT_EQ(ReadFile(dir.File("c.bin")), BinOf(cropped));
  // Without this check the test would also pass if both sides ignored the box.
  EXPECT_NE(cropped, ProgramCells(Settings{}));

  // A box that misses the picture (151 x 100) converts all of it, with a warning.
  for (const std::string box : {"151,0,300,50", "-40,-40,0,0", "10,100,20,200"}) {
    const TRun off = RunPixmill({"convert", kPicture, "-o", dir.File("w.bin"), "--crop", box});
    ASSERT_EQ(off.Status, 0) << off.Err;
    EXPECT_NE(off.Err.find("lies outside the picture (151x100)"), std::string::npos) << box << ": " << off.Err;
    // The picture spans columns 0 to 150 and rows 0 to 99, so a box starting at x 151 or y 100
    // contains none of it. The result must then equal a run without --crop.
    EXPECT_EQ(ReadFile(dir.File("w.bin")), BinOf(ProgramCells(Settings{}))) << box;
  }
}

TEST(Cli, HqStyleRunsTheHighQualityAdjustment) {
  TTempDir dir;
  const TRun r = RunPixmill({"convert", kPicture, "-o", dir.File("hq.bin"), "--style", "hqmode", "--rows", "6"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  Settings s;
  s.Style = FindItem(StyleItems(), "hqmode");
  s.Rows = 6;
  EXPECT_EQ(ReadFile(dir.File("hq.bin")), BinOf(ProgramCells(s)));
  Settings plain;
  plain.Rows = 6;
  // Shows that the style has an effect at all; the comparison above would hold even if both sides
  // ignored it.
  EXPECT_NE(ReadFile(dir.File("hq.bin")), BinOf(ProgramCells(plain)));
}

// --style photo sets its controls first; explicit options still change them.
TEST(Cli, PhotoStyleSetsItsControlsBeforeTheOptions) {
  TTempDir dir;
  const TRun r = RunPixmill({"convert", kPicture, "-o", dir.File("p.bin"), "--style", "photo"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  Settings s;
  s.Style = FindItem(StyleItems(), "photo");
  // Choosing the style only stores its index. This call sets the controls that belong to it, the
  // mode among them, as the command does for --style.
  ApplyStyleControls(s);
  EXPECT_EQ(s.Mode, FindItem(ModeItems(), "glyphfit"));
  EXPECT_EQ(ReadFile(dir.File("p.bin")), BinOf(ProgramCells(s)));

  const TRun r2 = RunPixmill({"convert", kPicture, "-o", dir.File("q.bin"), "--style", "photo", "--set",
                              "flt.Contrast=1.3", "--mode", "hires"});
  ASSERT_EQ(r2.Status, 0) << r2.Err;
  // These changes come after ApplyStyleControls, in the order the command uses. The other way
  // round, the style would put the mode back to glyphfit.
  s.Contrast = 1.3;
  s.Mode = FindItem(ModeItems(), "hires");
  EXPECT_EQ(ReadFile(dir.File("q.bin")), BinOf(ProgramCells(s)));
}

// --best says which candidate it kept, and writes exactly that candidate's cells.
TEST(Cli, BestKeepsTheCandidateItNames) {
  TTempDir dir;
  const TRun r = RunPixmill({"convert", kPicture, "-o", dir.File("b.bin"), "--best"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  const std::string prefix = "pixmill: best match of ";
  // Searching backwards from position 0 can match only at the very start, so this is a test for a
  // leading prefix.
  ASSERT_EQ(r.Err.rfind(prefix, 0), 0u) << r.Err;
  // The search starts behind the prefix, because the prefix has a colon and a space of its own
  // after pixmill. The label runs from there to the text " (mean".
  const size_t from = r.Err.find(": ", prefix.size()) + 2;
  const std::string label = r.Err.substr(from, r.Err.find(" (mean") - from);
  const auto& candidates = BestMatchCandidates();
  const auto it = std::find_if(candidates.begin(), candidates.end(), [&](const auto& c) { return c.Label == label; });
  // Must stop the test, since the iterator is used below to apply the candidate.
  ASSERT_NE(it, candidates.end()) << label;
  Settings s;
  // The candidate is applied to default settings, as the command line has no options but --best.
  it->Apply(s);
  EXPECT_EQ(ReadFile(dir.File("b.bin")), BinOf(ProgramCells(s))) << label;
}

TEST(Cli, SettingsPrintsTheDefaultsPreset) {
  const TRun r = RunPixmill({"settings"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, DefaultSettingsText());
  Settings changed;
  // Starts away from the defaults on purpose: a value that the printed text left out would keep
  // its 99 or its hint, and the comparison would fail.
  changed.Rows = 99;
  changed.Hints = {TColorHint{{1, 2, 3}, 4, 5}};
  ReadSettingsText(r.Out, changed);
  EXPECT_EQ(changed, Settings{});

  // The settings command takes the same options as convert and prints the resulting preset instead
  // of converting.
  const TRun set = RunPixmill({"settings", "--set", "num.Rows=12", "--dither", "none"});
  ASSERT_EQ(set.Status, 0) << set.Err;
  Settings back;
  ReadSettingsText(set.Out, back);
  EXPECT_EQ(back.Rows, 12);
  EXPECT_EQ(back.Dither, FindItem(DitherItems(), "none"));
}

TEST(Cli, NamedSettingsTakeItemTextsOrAUniquePrefix) {
  const TRun r = RunPixmill({"settings",
                             "--mode",
                             "AUTO",
                             "--glyph-set",
                             "korvel",
                             "--palette",
                             "Gray16",
                             "--dither",
                             "sierra",
                             "--style",
                             "hq",
                             "--rows",
                             "33",
                             "--aspect",
                             "0.456",
                             "--no-prematch",
                             "--prematch-palette",
                             "/x/p.hex",
                             "--crop",
                             "1,2,3,4"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  Settings s;
  ReadSettingsText(r.Out, s);
  EXPECT_EQ(s.Mode, FindItem(ModeItems(), "autoshader"));
  // Part of the item text is enough if it fits one item: korvel finds this one, sierra finds
  // sierra-lite and hq finds hqmode. Case does not matter, as AUTO and Gray16 show.
  EXPECT_EQ(s.GlyphSet, FindItem(GlyphSetItems(), "korvel (shade+blocks)"));
  EXPECT_EQ(s.Palette, FindItem(PaletteItems(), "gray16"));
  EXPECT_EQ(s.Dither, FindItem(DitherItems(), "sierra-lite"));
  EXPECT_EQ(s.Style, FindItem(StyleItems(), "hqmode"));
  EXPECT_EQ(s.Rows, 33);
  // Rounded to two decimals, as with Contrast above: 0.456 becomes 0.46.
  EXPECT_EQ(s.Aspect, 0.46);
  EXPECT_FALSE(s.PalMatch);
  EXPECT_EQ(s.PreMatchHexFile, "/x/p.hex");
  // Of the box itself nothing is checked here; --crop shows in the preset as the selection being
  // switched on.
  EXPECT_TRUE(s.UseSelection);

  // "s" could be "stucki" or "sierra-lite".
  const TRun ambiguous = RunPixmill({"settings", "--dither", "s"});
  // A prefix that fits two items is refused like an unknown name, and neither of them is picked.
  EXPECT_EQ(ambiguous.Status, 2);
  EXPECT_NE(ambiguous.Err.find("--dither: unknown name \"s\""), std::string::npos) << ambiguous.Err;
}

}  // namespace
}  // namespace pixmill
