// "pixmill learn" and the learnt-style options of "pixmill convert", run as a user runs them,
// each with its own configuration folder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../common/test_files.h"
#include "app/lab_build.h"
#include "app/settings.h"
#include "run_pixmill.h"

namespace pixmill {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::TTempDir;

// Runs the learn and convert commands with the configuration folder moved into a temporary one, so
// that styles, presets and profiles from one test cannot reach another. A learn run writes its
// files below pixmill_gui in that folder, and later convert runs with the same folder pick them up
// by path or by profile name. The first test repeats the build in this process and compares the
// files. The others look at status, messages and the absence of output after a failure. Tests that
// need the shared art are skipped when it is not there.
const std::string kPicture = std::string(PIXMILL_TEST_DATA) + "/images/chelsea151.bmp";
const std::string kArt = std::string(PIXMILL_TEST_DATA) + "/art";

using TRun = test::TPixmillRun;

// Runs the binary with XDG_CONFIG_HOME set to `config`.
TRun RunWithConfig(const std::string& config, const std::vector<std::string>& args) {
  return test::RunPixmill(args, config);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A line feed at the very end does not produce an extra empty line, which matters for the line
  // count checked below.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // is not replaced again. The searched text must not be empty, or the loop would not end.
  for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
  return s;
}

bool HaveArt() {
  return fs::exists(kArt + "/MB4K.ans") && fs::exists(kArt + "/n-silove.ans");
}

TEST(LearnCommand, WritesTheFilesTheBuildWrites) {
  if (!HaveArt()) GTEST_SKIP() << "shared art missing";
  TTempDir config;
  const TRun run = RunWithConfig(config.Str(), {"learn", "Cli Style", kArt + "/MB4K.ans", kArt + "/n-silove.ans"});
  ASSERT_EQ(run.Status, 0) << run.Err;
  const std::vector<std::string> lines = Lines(run.Out);
  // Must stop the test on a shorter log, since lines up to index 6 are read below.
  ASSERT_EQ(lines.size(), 10u) << run.Out;
  const std::regex stamp(R"(\d\d:\d\d:\d\d  .*)");
  // The time takes 8 characters and the two spaces make 10, which is why the checks below compare
  // from position 10 on.
  for (const std::string& l : lines) EXPECT_TRUE(std::regex_match(l, stamp)) << l;
  EXPECT_EQ(lines[0].substr(10), "--- Build preset: Cli Style ---");
  // No options were given, so this line shows the default build values. The build below takes its
  // own from LabBuildParamsFrom with default settings.
  EXPECT_EQ(lines[1].substr(10), "ANSI files: 2   MaxRows=200  Passes=3  Weight=3  Dedupe=4  iCE=True");
  EXPECT_EQ(lines[6].substr(10), "  Shader: cli style.json");  // the file written

  // The same build in this process, into other folders.
  TTempDir mine;
  const TLabFolders folders{mine.File("styles/"), mine.File("blockshaders/"), mine.File("presets/")};
  TEngine engine;
  // The folder for shader profiles belongs to the engine and not to TLabFolders, so it has to be
  // redirected separately.
  engine.Shader.SetFolder(mine.File("shader/"));
  TLabBuildParams p = LabBuildParamsFrom(Settings{}, {kArt + "/MB4K.ans", kArt + "/n-silove.ans"});
  p.Name = "Cli Style";
  const TLabBuildResult r = BuildLabPreset(engine, Settings{}, p, folders);

  const std::string app = config.Str() + "/pixmill_gui/";
  EXPECT_EQ(ReadAll(app + "output/styles/Cli Style.ansilab.json"), ReadAll(r.JsonPath));
  EXPECT_EQ(ReadAll(app + "output/blockshaders/Cli Style.korvel.json"), ReadAll(r.KorvelPath));
  // The preset contains the path of the block shader folder, which differs between the two builds.
  // That path is exchanged before comparing; the two files above are compared as they are.
  EXPECT_EQ(ReadAll(app + "output/presets/Cli Style.preset.ini"),
            Replace(ReadAll(r.PresetPath), folders.BlockShaders, app + "output/blockshaders/"));
  const std::string profile = ReadAll(app + "styles/cli style.json");
  // If both profiles were missing or empty, the comparison below could hold without proving
  // anything.
  EXPECT_FALSE(profile.empty());
  // The folder is taken out on both sides because the two builds keep their profiles in different
  // places. The file name is the style name in lower case.
  EXPECT_EQ(Replace(profile, app + "styles/", ""),
            Replace(ReadAll(mine.File("shader/cli style.json")), mine.File("shader/"), ""));
}

TEST(LearnCommand, MissingFilesAreLoggedOrRefused) {
  if (!HaveArt()) GTEST_SKIP() << "shared art missing";
  TTempDir config;
  // With an empty name the preset is named after the first file given, here gone, even though that
  // file cannot be read. One readable file is enough for success.
  const TRun some = RunWithConfig(config.Str(), {"learn", "", config.File("gone.ans"), kArt + "/MB4K.ans"});
  EXPECT_EQ(some.Status, 0) << some.Err;
  EXPECT_NE(some.Out.find("  Korvel import FAILED: gone.ans\n"), std::string::npos) << some.Out;
  EXPECT_NE(some.Out.find("--- Build preset: gone ---"), std::string::npos);

  TTempDir empty;
  const TRun none = RunWithConfig(empty.Str(), {"learn", "x", empty.File("a.ans"), empty.File("b.ans")});
  EXPECT_EQ(none.Status, 1);
  EXPECT_NE(none.Err.find("None of the ANSI files could be read"), std::string::npos) << none.Err;
  // A refused build must not leave a style file that a later --lab could pick up.
  EXPECT_FALSE(fs::exists(empty.File("pixmill_gui/output/styles/x.ansilab.json")));

  // Files that can be read but hold no art are no material either.
  const std::string noArt = std::string(PIXMILL_TEST_DATA) + "/bad/art_no_art_empty.ans";
  const TRun blank = RunWithConfig(empty.Str(), {"learn", "x", noArt});
  EXPECT_EQ(blank.Status, 1);
  EXPECT_NE(blank.Err.find("None of the ANSI files holds art to learn from"), std::string::npos) << blank.Err;
  EXPECT_FALSE(fs::exists(empty.File("pixmill_gui/output/styles/x.ansilab.json")));

  const TRun bad = RunWithConfig(empty.Str(), {"learn", "x", kArt + "/MB4K.ans", "--passes", "11"});
  // An option value out of range is a usage error, hence 2 and not 1, although the art itself is
  // readable.
  EXPECT_EQ(bad.Status, 2);
}

// BIN and XBIN files are read as `pixmill render` reads them, not as ANSI text; a file that is not of its kind is
// skipped with the reason, or refused when it is the only one.
TEST(LearnCommand, BinAndXbinFilesAreReadByTheirKind) {
  if (!fs::exists(kArt + "/bs-alove.bin")) GTEST_SKIP() << "shared art missing";
  TTempDir config;
  const TRun bin = RunWithConfig(config.Str(), {"learn", "b", kArt + "/bs-alove.bin"});
  ASSERT_EQ(bin.Status, 0) << bin.Err;
  // A BIN row is 160 bytes, or 80 cells, and 80 by 59 gives the 4720 cells reported.
  EXPECT_NE(bin.Out.find("  Korvel: bs-alove.bin  used=80x59  cells=4720  shadeCells=4720\n"), std::string::npos)
      << bin.Out;

  // One whole row of 160 bytes and one byte more, so the size cannot be divided into rows.
  test::WriteAll(config.File("odd.bin"), std::string(161, 'A'));
  const TRun mixed = RunWithConfig(config.Str(), {"learn", "m", kArt + "/bs-alove.bin", config.File("odd.bin")});
  // The odd file is skipped with a warning while the good one is still learnt from, so the run
  // succeeds.
  EXPECT_EQ(mixed.Status, 0) << mixed.Err;
  EXPECT_NE(mixed.Out.find("  Korvel import FAILED: odd.bin\n"), std::string::npos) << mixed.Out;
  EXPECT_NE(mixed.Err.find("pixmill: warning: Not a TheDraw BIN file (size is not a whole number of 160-byte rows): " +
                           config.File("odd.bin")),
            std::string::npos)
      << mixed.Err;

  // The file starts with the right mark but ends after six bytes, within the 11-byte XBIN header.
  test::WriteAll(config.File("broken.xb"), "XBIN\x1A\x50");
  const TRun alone = RunWithConfig(config.Str(), {"learn", "x", config.File("broken.xb")});
  EXPECT_EQ(alone.Status, 1);
  EXPECT_NE(alone.Err.find("None of the ANSI files holds art to learn from"), std::string::npos) << alone.Err;
  // Being the only input, the file is not just skipped: the run fails, and the reason is reported
  // along with the refusal.
  EXPECT_NE(alone.Err.find("Not a readable XBIN file"), std::string::npos) << alone.Err;
  EXPECT_FALSE(fs::exists(config.File("pixmill_gui/output/styles/x.ansilab.json")));
}

// The switches that are on by default say so in the help, and the last of a pair given wins.
TEST(LearnCommand, HelpShowsTheDefaultsThatAreOn) {
  for (const char* command : {"learn", "render"}) {
    const TRun help = test::RunPixmill({command, "--help"});
    EXPECT_EQ(help.Status, 0);
    EXPECT_EQ(help.Out.find("{false}"), std::string::npos) << help.Out;
    EXPECT_NE(help.Out.find("--no-ice"), std::string::npos) << help.Out;
  }
}

TEST(ConvertCommand, LabPresetAppliesToTheConversion) {
  if (!HaveArt()) GTEST_SKIP() << "shared art missing";
  TTempDir config;
  ASSERT_EQ(RunWithConfig(config.Str(), {"learn", "Lab", kArt + "/MB4K.ans", "--max-rows", "40"}).Status, 0);
  const std::string json = config.Str() + "/pixmill_gui/output/styles/Lab.ansilab.json";
  const std::string out = config.File("out.ans");
  const TRun run = RunWithConfig(
      config.Str(), {"convert", kPicture, "-o", out, "-q", "--rows", "12", "--lab", json, "--korvel-report"});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_TRUE(fs::is_regular_file(out));
  // The report must be the first thing on standard error. No --mode was given, so Korvelshade
  // comes from the preset, while the 12 rows come from the command line.
  EXPECT_EQ(run.Err.rfind("Render report\n-------------\nMode: Korvelshade\nGrid: 80 x 12\n", 0), 0u) << run.Err;
  // A carriage return would mean that a progress line had been redrawn in between; -q rules that
  // out.
  EXPECT_EQ(run.Err.find('\r'), std::string::npos);

  // Explicit options win over the preset: without korvelshade there is no report.
  const TRun plain = RunWithConfig(config.Str(), {"convert", kPicture, "-o", out, "--rows", "12", "--lab", json,
                                                  "--mode", "hybrid", "--korvel-report"});
  ASSERT_EQ(plain.Status, 0) << plain.Err;
  EXPECT_EQ(plain.Err.find("Render report"), std::string::npos);

  const TRun missing =
      RunWithConfig(config.Str(), {"convert", kPicture, "-o", out, "--lab", config.File("none.ansilab.json")});
  EXPECT_EQ(missing.Status, 1);
  EXPECT_NE(missing.Err.find("Preset file not found."), std::string::npos) << missing.Err;
}

TEST(ConvertCommand, LearntStyleFilesThatCannotBeLoaded) {
  TTempDir config;
  const std::string out = config.File("out.ans");
  const std::string style = config.File("none.korvel.json");
  // Status 1 is for a file that is named properly but cannot be loaded, status 2 for an argument
  // that is wrong in itself. The name ../up would lead out of the profile folder and is rejected
  // as a name, before any lookup.
  const struct {
    std::vector<std::string> Args;
    int Status;
    std::string Error;
  } cases[] = {
      {{"--korvel-style", style}, 1, "Could not load Korvelshade style: " + style},
      {{"--patchbook", config.File("none.pch")}, 1, "Could not load patchbook: " + config.File("none.pch")},
      {{"--shader-profile", "../up"}, 2, "Invalid style name."},
      {{"--shader-profile", "no-such-profile"},
       2,
       "--shader-profile: no profile named \"no-such-profile\" (there are: realstyle, toon, velmo, ascii)"},
      {{"--set", "patch.Nothing=1"}, 2, "patch.Nothing"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"convert", kPicture, "-o", out, "--rows", "5"};
    // The options under test come last, behind a command line that is complete without them, so
    // the failure can be put down to them.
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const TRun run = RunWithConfig(config.Str(), args);
    EXPECT_EQ(run.Status, c.Status) << c.Args[0] << ": " << run.Err;
    EXPECT_NE(run.Err.find(c.Error), std::string::npos) << run.Err;
  }
  // Checked once after the loop: none of the cases may have written the output they share.
  EXPECT_FALSE(fs::exists(out));
}

TEST(ConvertCommand, ADamagedProfileIsSkippedWithOneWarning) {
  if (!HaveArt()) GTEST_SKIP() << "shared art missing";
  TTempDir config;
  const std::string styles = config.Str() + "/pixmill_gui/styles";
  // The folder is made before the first run, so that learn already meets the damaged profile
  // there.
  fs::create_directories(styles);
  test::WriteAll(styles + "/zzbroken.json", "{\"swatches\": [{\"fg\": 4, \"bg\"");  // cut short
  const auto warnings = [](const std::string& err) {
    size_t n = 0;
    // Counts how often the file name occurs; a warning names the file once, so the count equals
    // the number of warnings.
    for (size_t p = 0; (p = err.find("zzbroken.json", p)) != std::string::npos; ++p) ++n;
    return n;
  };
  const TRun learn = RunWithConfig(config.Str(), {"learn", "Good", kArt + "/MB4K.ans", "--max-rows", "30"});
  ASSERT_EQ(learn.Status, 0) << learn.Err;
  EXPECT_EQ(warnings(learn.Err), 1u) << learn.Err;
  EXPECT_NE(learn.Err.find("pixmill: warning: skipped a damaged profile: "), std::string::npos) << learn.Err;

  const std::string out = config.File("out.ans");
  const std::string lab = config.Str() + "/pixmill_gui/output/styles/Good.ansilab.json";
  // Two routes to the learnt style: the profile by name, in lower case as learn stores it, and the
  // preset file.
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--shader-profile", "good"}, std::vector<std::string>{"--lab", lab}}) {
    std::vector<std::string> args{"convert", kPicture, "-o", out, "--rows", "5"};
    args.insert(args.end(), extra.begin(), extra.end());
    const TRun run = RunWithConfig(config.Str(), args);
    EXPECT_EQ(run.Status, 0) << extra[0] << ": " << run.Err;
    // However often a run goes through the profiles, the user should see the warning a single
    // time.
    EXPECT_EQ(warnings(run.Err), 1u) << extra[0] << ": " << run.Err;
  }
  // Asked for by name, the damaged profile is an error.
  const TRun named =
      RunWithConfig(config.Str(), {"convert", kPicture, "-o", out, "--rows", "5", "--shader-profile", "zzbroken"});
  // Skipping is right only for a profile nobody asked for; here it would mean converting without
  // the style that was requested.
  EXPECT_NE(named.Status, 0);
  EXPECT_NE(named.Err.find("zzbroken.json"), std::string::npos) << named.Err;
}

}  // namespace
}  // namespace pixmill
