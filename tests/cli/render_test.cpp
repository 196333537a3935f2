// "pixmill render" run as a user runs it: art files in, PNG / BIN / ANSI out, exit status, messages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../common/test_files.h"
#include "fileio/art/ansi_reader.h"
#include "fileio/art/ansi_writer.h"
#include "fileio/art/bin_file.h"
#include "fileio/art/xbin_reader.h"
#include "fileio/art/xbin_writer.h"

// These tests start the built pixmill binary as a child process, always with its render command,
// and judge it by its exit status, its standard error and the files it leaves. A test writes art
// into its own TTempDir, calls Render, then reads the output back and compares it with what the
// library's readers and encoders give when called directly, or with header bytes and sizes worked
// out by hand. Standard output is discarded, so no test can check it. The declaration of environ
// lets the child inherit the environment of the test process unchanged.
extern char** environ;

namespace pixmill {
namespace {

using test::ReadAll;
using test::TTempDir;
using test::WriteAll;

const std::string kPixmill = std::string(PIXMILL_BINARY_DIR) + "/pixmill";
const std::string kArt = std::string(PIXMILL_TEST_DATA) + "/art";
const std::string E = "\x1b";

struct TResult {
  // Stays -1 when the process could not be started or was ended by a signal, so a crash can never
  // pass for one of the statuses 0, 1 or 2 that the tests expect.
  int Status = -1;
  std::string Err;
  long MaxRssKb = 0;  // the process's peak resident memory
};

TResult Render(const std::vector<std::string>& args) {
  // Holds the captured standard error. It is deleted on return, so the text has to be copied into
  // the result before that.
  TTempDir io;
  const std::string errPath = io.File("stderr");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child gets an empty standard input, so a read from it ends at once instead of waiting for
  // a terminal.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> all{kPixmill, "render"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `all`, which must not change or go away until
  // posix_spawn has returned.
  for (std::string& a : all) argv.push_back(a.data());
  // posix_spawn finds the end of the argument list by this null pointer.
  argv.push_back(nullptr);
  pid_t pid = 0;
  TResult r;
  if (posix_spawn(&pid, kPixmill.c_str(), &fa, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    struct rusage usage {};
    // wait4 is used because it reports the usage of this one child. The totals for children that
    // getrusage offers would give the peak of the largest child so far, mixing up separate runs.
    if (wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status)) r.Status = WEXITSTATUS(status);
    r.MaxRssKb = usage.ru_maxrss;
  }
  posix_spawn_file_actions_destroy(&fa);
  // Read after the wait, when the child has written everything. If nothing was started the file
  // does not exist and the text is empty.
  r.Err = ReadAll(errPath);
  return r;
}

// Reads a big-endian number, the byte order of PNG. Each byte passes through uint8_t first, since
// a signed char would spread its sign bit: the width 640 is 00 00 02 80, and 80 would become
// FFFFFF80. The caller must make sure that at + 3 lies inside the string.
uint32_t Be32(const std::string& s, size_t at) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3]));
}

// A small picture: a blinking blue background, a line, a wrap-free second line, and the metadata.
std::string SmallArt() {
  TSauceFields f;
  f.Title = "small";
  f.Rows = 2;
  // 5;44 sets blink and a blue background on two spaces, the cells that tell iCE from non-iCE
  // reading. The byte 1A ends the text for DOS programs, and the SAUCE record follows it.
  return E + "[5;44m  " + E + "[0;31mred\r\n" + E + "[1mbold\x1a" + EncodeSauceRecord(f);
}

// One run of render: the files and options given to it, and the expected content of its output.
struct TOutputCase {
  std::vector<std::string> Options;
  std::string InputName;  // in the temporary folder; the extension picks the reader
  std::string OutputName;
  TCellArray Cells;  // the cells the output must hold
};

TEST(CliRender, WritesTheCellsOfTheArtFile) {
  TTempDir dir;
  const std::string art = SmallArt();
  const TCellArray ice = ReadAnsiCells(art, 5000, true).Cells;
  const TCellArray noIce = ReadAnsiCells(art, 5000, false).Cells;
  ASSERT_EQ(ice.size(), 2u * kCellCols);
  // The art must really differ between the two modes, or the --ice and --no-ice cases would prove
  // nothing. Blink (80) plus blue background (10) plus grey text (07) gives 97; without iCE the
  // top bit is dropped and 17 remains.
  ASSERT_EQ(ice[0].Attr, 0x97);
  ASSERT_EQ(noIce[0].Attr, 0x17);
  TCellArray bin(3 * kCellCols);
  // Three rows, so that --max-rows 2 has something to cut. The attribute wraps at 256: cell 100
  // gets 300 - 256 = 44.
  for (size_t i = 0; i < bin.size(); ++i) bin[i] = TCell{static_cast<uint8_t>(i), static_cast<uint8_t>(i * 3)};

  // The expected cells come from the library readers called with matching settings. The first two
  // rows expect the same cells, which makes iCE colours the default.
  const std::vector<TOutputCase> cases = {
      {{}, "a.ans", "out.bin", ice},
      {{"--ice"}, "a.ANSI", "out.bin", ice},
      {{"--no-ice"}, "a.ans", "out.bin", noIce},
      {{}, "a.txt", "out.bin", ice},  // any other name is read as ANSI
      {{"--reader", "shades"}, "a.ans", "out.bin", ReadAnsiShades(art, 5000, true).Cells},
      {{"--reader", "cells", "--max-rows", "1"}, "a.ans", "out.bin", ReadAnsiCells(art, 1, true).Cells},
      {{}, "p.bin", "out.bin", bin},
      {{"--max-rows", "2"}, "p.bin", "out.bin", TCellArray(bin.begin(), bin.begin() + 2 * kCellCols)},
      {{}, "a.ans", "out.ans", ice},
      {{"--no-ice"}, "a.ans", "out.ans", noIce},
  };
  WriteAll(dir.File("p.bin"), EncodeBin(bin));
  for (const TOutputCase& c : cases) {
    SCOPED_TRACE(c.InputName + " -> " + c.OutputName + " " + testing::PrintToString(c.Options));
    // p.bin is written once before the loop and must not be overwritten with ANSI text.
    if (c.InputName != "p.bin") WriteAll(dir.File(c.InputName), art);
    std::vector<std::string> args{dir.File(c.InputName), "-o", dir.File(c.OutputName), "-q"};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    const TResult r = Render(args);
    ASSERT_EQ(r.Status, 0) << r.Err;
    // With -q nothing is printed, even in the cases where --max-rows cuts rows off.
    EXPECT_EQ(r.Err, "");
    const std::string out = ReadAll(dir.File(c.OutputName));
    if (c.OutputName == "out.bin") {
      EXPECT_EQ(out, EncodeBin(c.Cells));
    } else {
      // The ANSI file reads back as the same cells, titled after itself.
      const bool iceOut = c.Cells[0].Attr == 0x97;
      // The output must be read in the mode it was written for, or the top attribute bit would not
      // compare. The first cell tells which mode that is: 97 occurs there only in the iCE cells.
      const TAnsiCells back = ReadAnsiCells(out, 5000, iceOut);
      // Compares the expected number of cells from the start; further cells that the reader may
      // return are ignored.
      EXPECT_EQ(TCellArray(back.Cells.begin(), back.Cells.begin() + static_cast<long>(c.Cells.size())), c.Cells);
      // A SAUCE record is the last 128 bytes of a file and starts with its name and version, seven
      // bytes together.
      EXPECT_EQ(out.substr(out.size() - 128, 7), "SAUCE00");
      // The title begins at byte 7 of the record, hence 128 - 7 = 121 from the end. It is "out",
      // after the output file, and not the "small" of the input's record.
      EXPECT_EQ(out.substr(out.size() - 121, 3), "out");
      // Byte 105 of the record holds the flags; its lowest bit says that the blink bit means a
      // bright background.
      EXPECT_EQ(static_cast<uint8_t>(out[out.size() - 128 + 105]) & 1, iceOut ? 1 : 0);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("a.png")));  // the art is not copied anywhere
}

TEST(CliRender, PngHasOneCellRowPer16Lines) {
  TTempDir dir;
  WriteAll(dir.File("a.ans"), SmallArt());
  ASSERT_EQ(Render({dir.File("a.ans"), "-o", dir.File("a.png")}).Status, 0);
  const std::string png = ReadAll(dir.File("a.png"));
  // Width and height end at byte 24: 8 bytes of signature, 4 of length, 4 of chunk name, then two
  // numbers of 4 bytes. Without this check Be32 could read past the end.
  ASSERT_GE(png.size(), 24u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // 80 columns of 8 pixels.
  EXPECT_EQ(Be32(png, 16), 640u);
  EXPECT_EQ(Be32(png, 20), 2u * 16);
}

TEST(CliRender, ATallPictureTakesLittleMemory) {
  // Seven bytes that move the cursor 8,000 rows down: a picture of 640 x 128,000 pixels (246 MB
  // as one picture in memory) is written band by band.
  TTempDir dir;
  // The cursor starts in row 1, so 7999 steps down put the X in row 8000, exactly the limit passed
  // below.
  WriteAll(dir.File("tall.ans"), E + "[7999BX");
  const TResult r = Render({dir.File("tall.ans"), "-o", dir.File("tall.png"), "--max-rows", "8000", "-q"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  const std::string png = ReadAll(dir.File("tall.png"));
  ASSERT_GE(png.size(), 24u);
  EXPECT_EQ(Be32(png, 16), 640u);
  EXPECT_EQ(Be32(png, 20), 8000u * 16);
#if !defined(__SANITIZE_ADDRESS__)
  // (Under AddressSanitizer freed memory stays in its quarantine, so the peak says nothing there.)
  EXPECT_LT(r.MaxRssKb, 150 * 1024);
#endif

  // Past the rows a PNG viewer opens: one message of our own, nothing written.
  WriteAll(dir.File("taller.ans"), E + "[99999BX");
  // 100000 is the highest value --max-rows accepts, so the option passes and it is the PNG
  // writer's own limit that refuses: 62500 rows x 16 lines = 1000000.
  const TResult big = Render({dir.File("taller.ans"), "-o", dir.File("taller.png"), "--max-rows", "100000", "-q"});
  EXPECT_EQ(big.Status, 1);
  // The whole text is compared, so this is the one message, and -q does not hide it.
  EXPECT_EQ(big.Err, "pixmill: Cannot write \"" + dir.File("taller.png") +
                         "\": the picture would be 100000 rows tall; a PNG file takes at most 62500 rows (1000000 "
                         "lines of pixels, the most that PNG viewers open)\n");
  EXPECT_FALSE(std::filesystem::exists(dir.File("taller.png")));
  // The refusal must come without building the picture: 640 x 1,600,000 pixels of 3 bytes would
  // take about 3 GB.
  EXPECT_LT(big.MaxRssKb, 150 * 1024);
}

TEST(CliRender, RealArtToPng) {
  if (!std::filesystem::is_directory(kArt)) GTEST_SKIP() << "no shared art set";
  TTempDir dir;
  struct TArt {
    std::string Name;
    uint32_t Rows;
  };
  // The three heights differ, so an x.png left over from the previous round would fail the check.
  for (const TArt& a : std::vector<TArt>{{"bs-alove.ans", 60}, {"bs-alove.bin", 59}, {"MATRIX.ANS", 25}}) {
    SCOPED_TRACE(a.Name);
    const TResult r = Render({kArt + "/" + a.Name, "-o", dir.File("x.png")});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(Be32(ReadAll(dir.File("x.png")), 20), a.Rows * 16);
  }
}

TEST(CliRender, RowLimitIsReported) {
  TTempDir dir;
  std::string art;
  for (int i = 0; i < 30; ++i) art += "line\r\n";
  WriteAll(dir.File("a.ans"), art);
  // Cutting rows is no failure: the status stays 0 and a warning tells of it.
  const TResult loud = Render({dir.File("a.ans"), "-o", dir.File("a.bin"), "--max-rows", "10"});
  EXPECT_EQ(loud.Status, 0);
  EXPECT_NE(loud.Err.find("warning"), std::string::npos);
  // Ten rows of 80 cells, each a character byte and an attribute byte.
  EXPECT_EQ(ReadAll(dir.File("a.bin")).size(), 10u * 160);
  const TResult quiet = Render({dir.File("a.ans"), "-o", dir.File("a.bin"), "--max-rows", "10", "-q"});
  EXPECT_EQ(quiet.Status, 0);
  EXPECT_EQ(quiet.Err, "");
}

// An XBIN file is drawn with its own palette and rewritten with its own non-blink flag; --ice does
// not apply to it.
TEST(CliRender, XbinInAndOut) {
  TTempDir dir;
  TCellArray cells(2 * kCellCols);
  // The attribute 9C has its top bit set, so a reader that dropped the bit for blinking art would
  // change the cells to 1C.
  for (size_t i = 0; i < cells.size(); ++i) cells[i] = TCell{static_cast<uint8_t>(0xB0 + i % 3), 0x9C};
  TXbinPalette palette{};
  for (int i = 0; i < 16; ++i) palette[static_cast<size_t>(i)] = PackRGB(0, i * 16, 0);
  TXbinExportOptions o;
  o.IceColors = false;
  WriteAll(dir.File("in.xb"), EncodeXbin(cells, palette, o, "in.xb"));

  ASSERT_EQ(Render({dir.File("in.xb"), "-o", dir.File("out.bin"), "--ice"}).Status, 0);
  EXPECT_EQ(ReadAll(dir.File("out.bin")), EncodeBin(cells));

  ASSERT_EQ(Render({dir.File("in.xb"), "-o", dir.File("out.xb"), "--xbin-font"}).Status, 0);
  const TXbinArt back = ReadXbinCells(ReadAll(dir.File("out.xb")), 5000);
  EXPECT_EQ(back.Cells, cells);
  // Compared with the palette as read from in.xb and not with the one built above, because XBIN
  // stores 6 bits per colour component and a value may come back slightly different.
  EXPECT_EQ(back.Palette, ReadXbinCells(ReadAll(dir.File("in.xb")), 5000).Palette);
  EXPECT_FALSE(back.NonBlink);
  EXPECT_TRUE(back.HasFont);

  ASSERT_EQ(Render({dir.File("in.xb"), "-o", dir.File("out.ans")}).Status, 0);
  const std::string ans = ReadAll(dir.File("out.ans"));
  // The whole flag byte must be zero. The string is built with a length because a literal holding
  // just a null character would compare as empty.
  EXPECT_EQ(ans.substr(ans.size() - 128 + 105, 1), std::string(1, '\0')) << "no iCE flag";

  // 120 columns: the first 80 are read, with a warning.
  std::string wide("XBIN\x1a\x78\x00\x01\x00\x10\x00", 11);
  // The header above has width 120 (hex 78), one row and flags of zero, so plain character and
  // attribute pairs follow directly. Each character is its own column number, which shows later
  // which columns were kept.
  for (int c = 0; c < 120; ++c) wide += std::string{static_cast<char>(c), '\x07'};
  WriteAll(dir.File("wide.xb"), wide);
  const TResult r = Render({dir.File("wide.xb"), "-o", dir.File("wide.bin")});
  ASSERT_EQ(r.Status, 0);
  EXPECT_NE(r.Err.find("120 columns wide; only the first 80 were read"), std::string::npos) << r.Err;
  // Column 79 starts at byte 79 x 2 = 158 and must hold character 79 (hex 4F), the last one kept.
  EXPECT_EQ(ReadAll(dir.File("wide.bin")).substr(158, 2), (std::string{'\x4f', '\x07'}));
}

struct TFailCase {
  std::vector<std::string> Args;  // "@" stands for the temporary folder
  int Status;
  std::string Message;  // part of standard error
};

TEST(CliRender, FailuresAndUsageErrors) {
  TTempDir dir;
  WriteAll(dir.File("a.ans"), SmallArt());
  // 25 rows of 160 bytes and 128 more. The rest has the length of a SAUCE record but is not one,
  // so the size stays wrong.
  WriteAll(dir.File("bad.bin"), std::string(4128, 'x'));
  WriteAll(dir.File("keep.png"), "old");
  // The header promises 80 x 2 cells, which is 320 bytes, and 200 follow.
  WriteAll(dir.File("cut.xb"), std::string("XBIN\x1a\x50\x00\x02\x00\x10\x00", 11) + std::string(200, ' '));
  // Status 2 marks a command line that is refused, status 1 a file that cannot be read or written.
  const std::vector<TFailCase> cases = {
      {{"@/cut.xb", "-o", "@/x.png"},
       1,
       "pixmill: Not a readable XBIN file: the image data is cut short (80 x 2 cells, 200 bytes of data): "
       "@/cut.xb\n"},
      {{"@/a.ans", "-o", "@/x.png", "--xbin-font"}, 2, "--xbin-font applies to .xb output only"},
      {{"@/bad.bin", "-o", "@/x.png"},
       1,
       "pixmill: Not a TheDraw BIN file (size is not a whole number of 160-byte rows): @/bad.bin\n"},
      {{"@/missing.ans", "-o", "@/keep.png"}, 1, "File not found: @/missing.ans"},
      {{"@", "-o", "@/keep.png"}, 1, "Not a regular file"},
      {{"@/a.ans", "-o", "@/nofolder/x.png"}, 1, "does not exist"},
      {{"@/a.ans", "-o", "@/a.ans"}, 2, "is the input art file"},
      {{"@/a.ans", "-o", "@/x.txt"}, 2, "cannot tell the output type"},
      {{"@/a.ans", "-o", "@/x.png", "--max-rows", "0"}, 2, "--max-rows"},
      {{"@/a.ans", "-o", "@/x.png", "--max-rows", "100001"}, 2, "--max-rows"},
      {{"@/a.ans", "-o", "@/x.png", "--reader", "glyphs"}, 2, "--reader"},
      {{"@/a.ans"}, 2, "--output"},
  };
  for (const TFailCase& c : cases) {
    std::vector<std::string> args;
    for (std::string a : c.Args) {
      if (a.rfind("@", 0) == 0) a = dir.Str() + a.substr(1);
      args.push_back(a);
    }
    std::string message = c.Message;
    // The search goes on behind the inserted path, so an "@" in the folder's own name is not
    // replaced again without end.
    for (size_t at = message.find('@'); at != std::string::npos; at = message.find('@', at + dir.Str().size())) {
      message.replace(at, 1, dir.Str());
    }
    SCOPED_TRACE(testing::PrintToString(args));
    const TResult r = Render(args);
    EXPECT_EQ(r.Status, c.Status);
    EXPECT_NE(r.Err.find(message), std::string::npos) << r.Err;
    // Checked after every case: a failed run leaves no new output and does not touch an existing
    // one.
    EXPECT_FALSE(std::filesystem::exists(dir.File("x.png")));
    EXPECT_EQ(ReadAll(dir.File("keep.png")), "old");
  }
}

}  // namespace
}  // namespace pixmill
