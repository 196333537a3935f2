// The pixmill command facing hostile inputs and places: pictures of extreme shape, devices named as
// files, signals while it writes, names at the length limit, copies that cannot be made, and the
// picture decoders' own messages.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../common/test_files.h"
#include "app/settings_ini.h"
#include "core/types.h"
#include "fileio/image_png.h"
#include "run_pixmill.h"

namespace pixmill {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::TTempDir;
using test::WriteAll;

// These tests run the pixmill binary on difficult input, output places and signals, and check the
// exit status, the text on standard error and what is left on disk. Most go through Pixmill, which
// waits for the end of the run; the signal test uses Spawn and WaitStatus itself, because it has
// to act while the child is working. The settings folder is pointed into a temporary folder, so
// the user's own settings play no part. This small picture is the input wherever the picture
// itself does not matter.
const std::string kPicture = test::DataFile("images/chelsea151.bmp");

using TRun = test::TPixmillRun;
using test::WaitStatus;

// Starts pixmill with standard output to /dev/null, standard error to `errPath` and XDG_CONFIG_HOME at
// `config`; returns its process id (0 when it could not start).
pid_t Spawn(const std::vector<std::string>& args, const std::string& errPath, const std::string& config) {
  return test::SpawnPixmill(args, "/dev/null", errPath, config);
}

TRun Pixmill(const std::vector<std::string>& args) {
  // A new folder for each run, so neither settings nor messages pass from one run to the next. The
  // "config" path in it is not created here.
  TTempDir io;
  TRun r;
  // A child that could not be started has id 0, which WaitStatus turns into -1, so the caller's
  // status check fails.
  r.Status = WaitStatus(Spawn(args, io.File("stderr"), io.File("config")));
  r.Err = ReadAll(io.File("stderr"));
  return r;
}

// A grey picture of w x h pixels as PNG bytes.
std::string GreyPng(int w, int h) {
  TRgbImage img;
  img.Width = w;
  img.Height = h;
  // The cast comes first so that the product is computed in size_t and not in int. Three equal
  // bytes per pixel make the grey.
  img.Rgb.assign(static_cast<size_t>(w) * h * 3, 128);
  return EncodePng(img);
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// --- Pictures of extreme shape -----------------------------------------------------------------------

TEST(CliRobust, AutomaticRowsStopAtTheRowLimitWithAWarning) {
  TTempDir dir;
  // No --rows is given, so the row count follows from the picture's shape, and a picture one pixel
  // wide and 20000 high asks for far more than kMaxRows.
  WriteAll(dir.File("tall.png"), GreyPng(1, 20000));
  TRun r = Pixmill({"convert", dir.File("tall.png"), "-o", dir.File("tall.bin")});
  ASSERT_EQ(r.Status, 0) << r.Err;
  // 160 bytes per row: at the 5000 rows named in the warning the file has 800,000 bytes.
  EXPECT_EQ(fs::file_size(dir.File("tall.bin")), static_cast<uintmax_t>(kMaxRows) * 160);
  EXPECT_TRUE(Has(r.Err, "pixmill: warning: ") && Has(r.Err, "cut to 5000")) << r.Err;

  // The same cut with -q still succeeds, but without the warning.
  r = Pixmill({"convert", dir.File("tall.png"), "-o", dir.File("quiet.bin"), "-q"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  r = Pixmill({"convert", kPicture, "-o", dir.File("cat.bin")});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");  // an ordinary picture is not cut
}

// --- Devices and oversized files named as inputs ---------------------------------------------------

TEST(CliRobust, DevicesNamedAsFilesAreRefusedAtOnce) {
  TTempDir dir;
  Settings preset;
  // /dev/zero never ends, so reading it as a whole file would keep the run from finishing.
  preset.PreMatchHexFile = "/dev/zero";
  preset.PalMatch = true;
  // The preset case goes on to a full conversion, and three rows keep it short.
  preset.Rows = 3;
  SaveSettingsFile(dir.File("p.ini"), preset);
  const std::string out = dir.File("x.bin");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // The same device is an error when named on the command line but just a warning when it comes
  // from inside a preset, where the conversion goes on without the palette.
  const Case cases[] = {
      {{"convert", kPicture, "-o", out, "--rows", "3", "--prematch-palette", "/dev/zero"},
       1,
       "Not a regular file: /dev/zero"},
      {{"convert", kPicture, "-o", out, "--preset", dir.File("p.ini")},
       0,
       "pixmill: warning: the pre-match palette \"/dev/zero\" is not used: Not a regular file: /dev/zero"},
      {{"convert", kPicture, "-o", out, "--preset", "/dev/zero"}, 1, "Not a regular file: /dev/zero"},
      {{"convert", "/dev/zero", "-o", out}, 1, "Failed to load image \"/dev/zero\": not a regular file"},
  };
  for (const Case& c : cases) {
    const TRun r = Pixmill(c.args);
    EXPECT_EQ(r.Status, c.status) << c.args.back() << "\n" << r.Err;
    EXPECT_TRUE(Has(r.Err, c.message)) << r.Err;
  }
}

// A preset that is not one stops the conversion with a clear message; an AnsiLab preset's optional part that is
// missing is a warning and the conversion goes on.
TEST(CliRobust, PresetsThatAreNoPresetAreRefused) {
  TTempDir dir;
  const std::string picture = test::DataFile("images/coffee16.png");
  // Readable text that is not a settings preset; the picture used below covers binary content.
  WriteAll(dir.File("passwd"), "root:x:0:0:root:/root:/bin/bash\n");
  // A folder whose name looks like that of a preset, so the extension alone must not decide.
  fs::create_directories(dir.File("folder.ini"));
  WriteAll(dir.File("folder.ansilab.json"), R"({"name":"f","program_preset":")" + dir.File("folder.ini") + R"("})");
  WriteAll(dir.File("png.ansilab.json"), R"({"name":"p","program_preset":")" + picture + R"("})");
  // Well formed, but the program preset it names does not exist: the one case here that may go on.
  WriteAll(dir.File("gone.ansilab.json"), R"({"name":"g","program_preset":"gone.preset.ini"})");
  const std::string out = dir.File("x.bin");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {{"--preset", dir.File("passwd")}, 1, "Cannot read preset \"" + dir.File("passwd") + "\": not a settings preset"},
      {{"--preset", picture}, 1, "Cannot read preset \"" + picture + "\": not an INI file"},
      {{"--lab", dir.File("folder.ansilab.json")}, 1, "is a folder, not a settings preset INI"},
      {{"--lab", dir.File("png.ansilab.json")}, 1, "not an INI file"},
      {{"--lab", dir.File("gone.ansilab.json")},
       0,
       "pixmill: warning: AnsiLab preset \"" + dir.File("gone.ansilab.json") +
           "\": the program preset \"gone.preset.ini\" was not found"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"convert", kPicture, "-o", out, "--rows", "3"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const TRun r = Pixmill(args);
    EXPECT_EQ(r.Status, c.status) << c.args.back() << "\n" << r.Err;
    EXPECT_TRUE(Has(r.Err, c.message)) << r.Err;
    // A refused preset must leave no output file; the run that merely warns must write one.
    EXPECT_EQ(fs::exists(out), c.status == 0) << c.args.back();
    // Removed so that the next case cannot find an older output. For a file that is not there this
    // does nothing.
    fs::remove(out);
  }
}

// --- Signals ----------------------------------------------------------------------------------------

TEST(CliRobust, TerminateCancelsLikeAnInterrupt) {
  // The settings folder is kept apart because the test ends by listing everything in `dir`.
  TTempDir dir, config;
  const std::string out = dir.File("big.ans");
  WriteAll(out, "precious");
  // Many rows in glyphfit mode, to keep the conversion busy until the signal arrives half a second
  // later.
  const pid_t pid =
      Spawn({"convert", test::DataFile("images/astronaut.png"), "-o", out, "--mode", "glyphfit", "--rows", "400"},
            dir.File("stderr"), config.Str());
  // This has to stop the test: kill with process id 0 would send the signal to the whole process
  // group, the test itself included.
  ASSERT_NE(pid, 0);
  ::usleep(500 * 1000);
  ::kill(pid, SIGTERM);
  const int status = WaitStatus(pid);
  // A fast machine may finish first, and then there is nothing to check about canceling.
  if (status == 0) GTEST_SKIP() << "the conversion ended before the signal";
  // 128 + 15, the number of SIGTERM. WaitStatus gives the same value for a process killed by the
  // signal, so the "Canceled" message is what shows that pixmill handled it.
  EXPECT_EQ(status, 143);
  EXPECT_TRUE(Has(ReadAll(dir.File("stderr")), "Canceled"));
  // The older file keeps its content, so a canceled run has not replaced or emptied it.
  EXPECT_EQ(ReadAll(out), "precious");
  // No partly written temporary file stays behind; the names come sorted.
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"big.ans", "stderr"}));
}

// --- Output places, checked before the work ------------------------------------------------------------

TEST(CliRobust, OutputNamesUpToTheLimitAreWrittenLongerOnesRefusedAtOnce) {
  TTempDir dir;
  for (const size_t length : {size_t{242}, size_t{255}}) {
    // The extension counts: 251 letters and ".bin" make 255, the longest name usual on Linux. A
    // run that needed a longer temporary name next to the output would fail here.
    const std::string out = dir.File(std::string(length - 4, 'a') + ".bin");
    const TRun r = Pixmill({"convert", kPicture, "-o", out, "--rows", "2"});
    EXPECT_EQ(r.Status, 0) << length << "\n" << r.Err;
    EXPECT_EQ(fs::file_size(out), 2u * 160u) << length;
  }
  // The refused outputs go to a folder of their own, so that a single check at the end shows
  // nothing was created there.
  fs::create_directory(dir.File("sub"));
  // 252 letters and four for the extension make 256, one more than fits.
  const std::string tooLong = dir.File("sub/" + std::string(252, 'a') + ".ans");
  const std::string art = dir.File("art.ans");
  WriteAll(art, "\x1b[0;1;34mHello\r\n");
  const std::vector<std::string> cases[] = {
      {"convert", kPicture, "-o", tooLong},
      {"convert", kPicture, "-o", dir.File("sub/" + std::string(252, 'a') + ".png")},
      {"render", art, "-o", tooLong},
  };
  for (const auto& args : cases) {
    const TRun r = Pixmill(args);
    EXPECT_EQ(r.Status, 1) << args[0] << "\n" << r.Err;
    EXPECT_TRUE(Has(r.Err, "pixmill: Cannot write \"") && Has(r.Err, "\": File name too long")) << r.Err;
  }
  // 250 letters are below 255 by themselves, yet learn must refuse the name as too long for its
  // file.
  const TRun learn = Pixmill({"learn", std::string(250, 'n'), art});
  EXPECT_EQ(learn.Status, 1) << learn.Err;
  EXPECT_TRUE(Has(learn.Err, "is too long for a file name")) << learn.Err;
  EXPECT_TRUE(fs::is_empty(dir.File("sub")));
}

TEST(CliRobust, ReadOnlyFolderIsFoundBeforeTheWork) {
  // The permission bits do not hold root back, so the folder would be writable and the test would
  // fail.
  if (::geteuid() == 0) GTEST_SKIP() << "root may write every folder";
  TTempDir dir;
  // The next line takes away the write permission; the destructor of TTempDir gives it back so
  // that the folder can be deleted.
  fs::create_directory(dir.File("ro"));
  ::chmod(dir.File("ro").c_str(), 0555);
  const std::string art = dir.File("art.ans");
  WriteAll(art, "\x1b[0;1;34mHello\r\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"convert", kPicture, "-o", dir.File("ro/x.ans")},
        std::vector<std::string>{"render", art, "-o", dir.File("ro/x.png")}}) {
    const TRun r = Pixmill(args);
    EXPECT_EQ(r.Status, 1) << r.Err;
    EXPECT_TRUE(Has(r.Err, "is not writable")) << r.Err;
  }
}

// --- The copy of the source picture -----------------------------------------------------------------

TEST(CliRobust, SourceCopyThatCannotBeMadeIsReported) {
  TTempDir dir;
  // The copy takes its name from the output and its extension from the picture: cat.ans and .bmp
  // give cat_source.bmp. That name is taken here by other content.
  WriteAll(dir.File("cat_source.bmp"), "a different picture");
  TRun r = Pixmill({"convert", kPicture, "-o", dir.File("cat.ans"), "--rows", "2", "--copy-source"});
  // The art itself was written, so a missing copy does not make the run fail.
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "pixmill: warning: the source picture \"" + kPicture +
                       "\" was not copied: a different file named \"cat_source.bmp\" is already there\n");
  // The file that was in the way is not overwritten.
  EXPECT_EQ(ReadAll(dir.File("cat_source.bmp")), "a different picture");
  r = Pixmill({"convert", kPicture, "-o", dir.File("cat.ans"), "--rows", "2", "--copy-source", "-q"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
}

// --- The decoders' own messages ---------------------------------------------------------------------

TEST(CliRobust, DecoderMessagesArePartOfTheOneErrorLine) {
  TTempDir dir;
  // The expected details stop where the decoder's own wording goes on, as that text belongs to the
  // image libraries.
  const std::pair<const char*, const char*> cases[] = {
      {"bad/png_corrupt_idat.png", "(libpng error: IDAT: "},
      {"bad/png_truncated.png", "(libpng error: "},
      {"bad/jpeg_garbage_after_soi.jpg", "(Corrupt JPEG data: "},
  };
  for (const auto& [file, detail] : cases) {
    const std::string path = test::DataFile(file);
    // Errors must show with -q as well; it silences warnings only.
    for (const bool quiet : {false, true}) {
      std::vector<std::string> args{"convert", path, "-o", dir.File("x.bin")};
      if (quiet) args.push_back("-q");
      const TRun r = Pixmill(args);
      EXPECT_EQ(r.Status, 1) << file;
      const std::string line = "pixmill: Failed to load image \"" + path + "\": Unable to read image data " + detail;
      // rfind with position 0 tests whether the text starts with the line.
      EXPECT_EQ(r.Err.rfind(line, 0), 0u) << r.Err;
      // Exactly one line break means the decoder's message is inside pixmill's line and was not
      // also printed separately by the library.
      EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
    }
  }
}

}  // namespace
}  // namespace pixmill
