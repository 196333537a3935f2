// AnsiLab presets: names, statistics and recommendations, the build's four files and log, and
// applying a preset (including hostile ones); the Korvelshade render report text.
#include "app/lab_build.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <regex>

#include "app/render.h"
#include "app/settings_ini.h"
#include "app_test_util.h"
#include "learn/korvel_import.h"

namespace pixmill {
namespace {

namespace fs = std::filesystem;
using apptest::ReadFile;
using apptest::TTempDir;
using apptest::WriteFile;

const std::string kArt = std::string(PIXMILL_TEST_DATA) + "/art";

// A private set of AnsiLab folders and an engine whose shader folder is private too.
struct TLabPlace {
  // Must stay the first member: the initializers of the folders below read it, and members are
  // initialized in the order of declaration.
  TTempDir Dir;
  TLabFolders Folders{Dir.Str() + "/styles/", Dir.Str() + "/blockshaders/", Dir.Str() + "/presets/"};
  std::string ShaderFolder = Dir.Str() + "/shader/";
  TEngine Engine;
  TLabPlace() { Engine.Shader.SetFolder(ShaderFolder); }
};

void RequireArt(const std::vector<std::string>& names) {
  for (const std::string& n : names) {
    if (!fs::exists(kArt + "/" + n)) GTEST_SKIP() << "shared art missing: " << n;
  }
}

// Unwanted characters are dropped, not replaced, and trimming comes after that. In the "caf" case
// both bytes of the accented letter and the tab go, while the two spaces around the tab stay. " /
// " becomes two spaces, then nothing, and so falls back to "style".
TEST(SanitizePresetName, KeepsOnlySafeCharacters) {
  const struct {
    std::string In, Out;
  } cases[] = {
      {"My/Style!", "MyStyle"},
      {"  Cool Art 2  ", "Cool Art 2"},
      {"***", "style"},
      {"", "style"},
      {"../../etc/passwd", "etcpasswd"},
      {"a_b-c", "a_b-c"},
      {"caf\xc3\xa9 \t x", "caf  x"},
      {" / ", "style"},
  };
  for (const auto& c : cases) EXPECT_EQ(SanitizePresetName(c.In), c.Out) << c.In;
}

// A typed name of blanks counts as none. The first file then gives the name, without its folder
// and extension; with no files either, the fallback is "style".
TEST(LabPresetName, TypedNameOrFirstFileName) {
  EXPECT_EQ(LabPresetName("", {"/some/where/Cool-Art.ans", "b.ans"}), "Cool-Art");
  EXPECT_EQ(LabPresetName("   ", {"Cool-Art.ans"}), "Cool-Art");
  EXPECT_EQ(LabPresetName(" My/Style! ", {"Cool-Art.ans"}), "MyStyle");
  EXPECT_EQ(LabPresetName("", {}), "style");
}

// The rows sit on and around the limits. 5 shaded cells of 1000 are 0.5 % and with 50 % full
// blocks give strength 130, while exactly 1 % with 46 % full already gives the middle set of 170.
// The upper limits are inclusive: 2.5 % shade with 25 % halves gives 200.
TEST(LabStats, RecommendationThresholds) {
  const struct {
    int64_t Cells, Light, Full, Upper;
    TLabRecommendation Want;
  } cases[] = {
      {1000, 5, 500, 0, {130, 45, 90, 65}},    // 0.5 % shade, 50 % full
      {1000, 30, 0, 300, {200, 70, 140, 48}},  // 3 % shade, 30 % half
      {1000, 30, 0, 200, {170, 60, 120, 55}},  // 3 % shade, 20 % half
      {1000, 10, 460, 0, {170, 60, 120, 55}},  // exactly 1 % shade
      {1000, 25, 0, 250, {200, 70, 140, 48}},  // exactly 2.5 % and 25 %
      {0, 0, 0, 0, {170, 60, 120, 55}},        // nothing counted
  };
  for (const auto& c : cases) {
    TLabCounters counters;
    counters.Cells = c.Cells;
    counters.LightShades = c.Light;
    counters.FullBlocks = c.Full;
    counters.UpperHalves = c.Upper;
    const TLabRecommendation r = RecommendLab(LabStatsOf(counters));
    EXPECT_EQ(r.Strength, c.Want.Strength) << c.Cells << " " << c.Light;
    EXPECT_EQ(r.DiffAmount, c.Want.DiffAmount);
    EXPECT_EQ(r.ShadeWeight, c.Want.ShadeWeight);
    EXPECT_EQ(r.BlockThreshold, c.Want.BlockThreshold);
  }
  // With nothing counted the cell total is reported as 1, so the percentages come out as 0 with no
  // division by zero.
  const TLabStats empty = LabStatsOf(TLabCounters{});
  EXPECT_EQ(empty.Cells, 1);
  EXPECT_EQ(empty.PctFull, 0.0f);
  EXPECT_EQ(empty.PctHalf, 0.0f);
  EXPECT_EQ(empty.PctShade, 0.0f);
  // The text is compared whole, which fixes the key order, the absence of blanks and the "0.0"
  // form of a zero percentage.
  EXPECT_EQ(LabPresetJsonText("x", true, empty, RecommendLab(empty)),
            R"({"version":2,"name":"x","icemode":true,"shader_profile":"x.json","korvel_style":"x.korvel.json",)"
            R"("program_preset":"x.preset.ini","stats":{"cells":1,"pct_full":0.0,"pct_half":0.0,"pct_shade":0.0},)"
            R"("recommend":{"korvel_strength":170,"korvel_diff_model":"bayer4","korvel_diff_amt":60,)"
            R"("korvel_shade_weight":120,"korvel_block_threshold":55}})");
}

TEST(LabStats, SinglePrecisionPercentages) {
  TLabCounters c;
  c.Cells = 3;
  c.LightShades = 1;
  c.MediumShades = 0;
  // The comparison is exact, so the order of operations counts. Multiplying first gives about
  // 33.333332 in single precision; dividing 1 by 3 first and then multiplying by 100 would round
  // to about 33.333336.
  EXPECT_EQ(LabStatsOf(c).PctShade, 1.0f * 100.0f / 3.0f);
}

// What one build returned, with its log lines in the order the hook received them.
struct TBuilt {
  TLabBuildResult Result;
  std::vector<std::string> Log;
};

// The build parameters come from default settings, not from `current`, so a test can vary the
// settings that go into the program preset without changing how the art is learnt.
TBuilt BuildTwo(TLabPlace& place, const Settings& current, const std::string& name) {
  TLabBuildParams p = LabBuildParamsFrom(Settings{}, {kArt + "/MB4K.ans", kArt + "/n-silove.ans"});
  p.Name = name;
  TBuilt b;
  TLabBuildHooks hooks;
  // The hook holds a reference to the local result, so it must not be called after this function
  // returns.
  hooks.Log = [&b](const std::string& m) { b.Log.push_back(m); };
  b.Result = BuildLabPreset(place.Engine, current, p, place.Folders, hooks);
  return b;
}

TEST(BuildLabPreset, TwoArtFilesWriteFourFilesAndTheLog) {
  RequireArt({"MB4K.ans", "n-silove.ans"});
  TLabPlace place;
  const TBuilt b = BuildTwo(place, Settings{}, " My/Style! ");
  const TLabBuildResult& r = b.Result;
  EXPECT_EQ(r.Name, "MyStyle");
  EXPECT_EQ(r.JsonPath, place.Folders.Styles + "MyStyle.ansilab.json");
  EXPECT_EQ(r.KorvelPath, place.Folders.BlockShaders + "MyStyle.korvel.json");
  EXPECT_EQ(r.PresetPath, place.Folders.Presets + "MyStyle.preset.ini");
  EXPECT_EQ(r.ShaderPath, place.Folders.Styles + "MyStyle.json");
  // The shader profile is looked for in the engine's shader folder under its lower-case name,
  // unlike the three files that keep the typed case.
  for (const std::string& f : {r.JsonPath, r.KorvelPath, r.PresetPath, place.ShaderFolder + "mystyle.json"}) {
    EXPECT_TRUE(fs::is_regular_file(f)) << f;
  }
  EXPECT_EQ(r.KorvelImported, 2);
  EXPECT_EQ(r.ShaderImported, 2);

  // The counted cells are the Korvelshade reports' cells.
  int64_t cells = 0;
  for (const char* f : {"MB4K.ans", "n-silove.ans"}) {
    TKorvelLibrary lib;
    TKorvelImportReport rep;
    // The options are row limit, weight, mirror, passes, dedupe cap and iCE. They have to equal
    // the build's defaults, which the second log line shows, or the cell counts would not agree. A
    // fresh library per file keeps the two imports apart.
    ASSERT_TRUE(ImportKorvelAnsi(lib, kArt + "/" + f, {200, 3, true, 3, 4, true}, rep));
    cells += rep.Cells;
  }
  const std::string json = ReadFile(r.JsonPath);
  EXPECT_EQ(json.find('\n'), std::string::npos);
  // The groups capture the numbers that depend on the art: group 1 is the cell count and group 2
  // the strength. The percentages are matched by form only.
  const std::regex shape(
      R"(\{"version":2,"name":"MyStyle","icemode":true,"shader_profile":"MyStyle.json",)"
      R"("korvel_style":"MyStyle.korvel.json","program_preset":"MyStyle.preset.ini",)"
      R"("stats":\{"cells":(\d+),"pct_full":[-0-9.e]+,"pct_half":[-0-9.e]+,"pct_shade":[-0-9.e]+\},)"
      R"("recommend":\{"korvel_strength":(\d+),"korvel_diff_model":"bayer4","korvel_diff_amt":(\d+),)"
      R"("korvel_shade_weight":(\d+),"korvel_block_threshold":(\d+)\}\})");
  std::smatch m;
  // The match results point into `json`, so that string must stay alive and unchanged while `m` is
  // read.
  ASSERT_TRUE(std::regex_match(json, m, shape)) << json;
  EXPECT_EQ(std::stoll(m[1]), cells);
  EXPECT_EQ(std::stoi(m[2]), r.Recommend.Strength);
  // Writing the returned figures again must give the file's exact text, which also covers the
  // percentages the pattern left open.
  EXPECT_EQ(json, LabPresetJsonText("MyStyle", true, r.Stats, r.Recommend));

  // Two heading lines, one Korvel line per file and six closing lines. A shader import that
  // succeeds adds no line of its own.
  ASSERT_EQ(b.Log.size(), 2u + 2u + 6u);
  EXPECT_EQ(b.Log[0], "--- Build preset: MyStyle ---");
  EXPECT_EQ(b.Log[1], "ANSI files: 2   MaxRows=200  Passes=3  Weight=3  Dedupe=4  iCE=True");
  // The row and cell counts depend on the art, so the pattern leaves them open; the width of 80 is
  // fixed.
  EXPECT_TRUE(std::regex_match(b.Log[2], std::regex(R"(Korvel: MB4K\.ans  used=80x\d+  cells=\d+  shadeCells=\d+)")))
      << b.Log[2];
  EXPECT_EQ(b.Log[3].rfind("Korvel: n-silove.ans  used=80x", 0), 0u) << b.Log[3];
  EXPECT_EQ(b.Log[4], "Saved: MyStyle.ansilab.json");
  EXPECT_EQ(b.Log[5], "  Korvel: MyStyle.korvel.json");
  EXPECT_EQ(b.Log[6], "  Shader: mystyle.json");  // the profile file as written, in lower case
  EXPECT_EQ(b.Log[7], "  Program preset: MyStyle.preset.ini");
  char mix[128];
  // The log shows the percentages with one decimal, so the expected line is formatted from the
  // result in the same way.
  std::snprintf(mix, sizeof mix, "Mix: full=%.1f%%  half=%.1f%%  shade(░▒▓)=%.1f%%", r.Stats.PctFull, r.Stats.PctHalf,
                r.Stats.PctShade);
  EXPECT_EQ(b.Log[8], mix);
  EXPECT_EQ(b.Log[9], "Recommend: Strength=" + std::to_string(r.Recommend.Strength) +
                          "  Diff=" + std::to_string(r.Recommend.DiffAmount) +
                          "  ShadeWeight=" + std::to_string(r.Recommend.ShadeWeight) +
                          "  BlockThr=" + std::to_string(r.Recommend.BlockThreshold));
}

TEST(BuildLabPreset, TheFirstShaderImportKeepsTheKorvelLearning) {
  RequireArt({"MB4K.ans"});
  TLabPlace place;
  TLabBuildParams p = LabBuildParamsFrom(Settings{}, {kArt + "/MB4K.ans"});
  BuildLabPreset(place.Engine, Settings{}, p, place.Folders);
  // What the Korvelshade import alone learns (passes, weight and mirror of the tab) is a part
  // of the library afterwards, however the shader import adds to it.
  TKorvelLibrary alone;
  TKorvelImportReport rep;
  // The options are taken from the build's own parameters, so both libraries learn the file with
  // the same passes and weight and their sizes can be compared.
  ASSERT_TRUE(
      ImportKorvelAnsi(alone, kArt + "/MB4K.ans", {p.MaxRows, p.Weight, p.Mirror, p.Passes, p.DedupeCap, p.Ice}, rep));
  const auto built = place.Engine.Korvel.SizeTotals();
  const auto part = alone.SizeTotals();
  // At least as large, not equal, because the shader import may add to the same library. A total
  // below that of the lone import would mean learning was lost.
  for (size_t i = 0; i < 3; ++i) EXPECT_GE(built[i], part[i]) << i;
  // Without this the comparison above would also hold for an import that learnt nothing.
  EXPECT_GT(part[0], 0u);
}

TEST(BuildLabPreset, MissingFilesAreLoggedAndTheFilesStillWritten) {
  RequireArt({"MB4K.ans"});
  TLabPlace place;
  // The missing file comes first on purpose: it still gives the preset its name, and its failure
  // must not stop the file after it.
  TLabBuildParams p = LabBuildParamsFrom(Settings{}, {place.Dir.File("Cool-Art.ans"), kArt + "/MB4K.ans"});
  std::vector<std::string> log;
  TLabBuildHooks hooks;
  hooks.Log = [&log](const std::string& m) { log.push_back(m); };
  const TLabBuildResult r = BuildLabPreset(place.Engine, Settings{}, p, place.Folders, hooks);
  EXPECT_EQ(r.Name, "Cool-Art");
  EXPECT_EQ(r.KorvelImported, 1);
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[2], "Korvel import FAILED: Cool-Art.ans");
  EXPECT_EQ(log[3], "Shader import FAILED: Cool-Art.ans");
  EXPECT_TRUE(fs::exists(r.JsonPath));
}

// Files that hold no art (missing, empty, only blanks) are no material: a build from them alone is refused
// before anything is learnt or written, and the libraries keep what they held.
TEST(BuildLabPreset, BuildFromNothingIsRefused) {
  RequireArt({"MB4K.ans"});
  TLabPlace place;
  const std::string bad = std::string(PIXMILL_TEST_DATA) + "/bad/";
  // Fills the engine beforehand; on an empty one the checks at the end could not tell kept data
  // from cleared data.
  ASSERT_TRUE(ImportShaderAnsi(place.Engine, kArt + "/MB4K.ans", 50, false, true, true));
  const std::array<uint32_t, 3> korvelBefore = place.Engine.Korvel.SizeTotals();
  TLabBuildParams p = LabBuildParamsFrom(
      Settings{}, {bad + "art_no_art_empty.ans", bad + "art_no_art_blank.ans", place.Dir.File("gone.ans")});
  try {
    BuildLabPreset(place.Engine, Settings{}, p, place.Folders);
    FAIL() << "a build from nothing was not refused";
  } catch (const PixmillError& e) {
    EXPECT_STREQ(e.what(), "None of the ANSI files holds art to learn from; no preset was written.");
  }
  for (const std::string& f : {place.Folders.Styles, place.Folders.BlockShaders, place.Folders.Presets}) {
    std::error_code ec;
    // A folder that was not created is as good as an empty one; both show that no file was
    // written.
    EXPECT_TRUE(!fs::exists(f, ec) || fs::is_empty(f, ec)) << f;
  }
  EXPECT_EQ(place.Engine.Korvel.SizeTotals(), korvelBefore);
  EXPECT_TRUE(place.Engine.HasShaderData());
}

TEST(BuildLabPreset, CancelBetweenFilesWritesNothing) {
  RequireArt({"MB4K.ans", "n-silove.ans"});
  TLabPlace place;
  TLabBuildParams p = LabBuildParamsFrom(Settings{}, {kArt + "/MB4K.ans", kArt + "/n-silove.ans"});
  // The build gets a pointer to this flag, so it has to live until the build has ended.
  volatile bool cancel = false;
  std::vector<int32_t> seen;
  TLabBuildHooks hooks;
  hooks.Cancel = &cancel;
  hooks.Progress = [&](int32_t done, int32_t total, const std::string&) {
    seen.push_back(done);
    EXPECT_EQ(total, 2);
    // Raised from within the progress call that follows the first file, which makes the moment of
    // cancelling the same in each run.
    if (done == 1) cancel = true;
  };
  try {
    BuildLabPreset(place.Engine, Settings{}, p, place.Folders, hooks);
    FAIL() << "no cancel";
  } catch (const PixmillError& e) {
    EXPECT_STREQ(e.what(), kCanceledMessage);
  }
  // Progress was told 0 and 1 but not 2: the build stopped before it finished the second file.
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 1}));
  for (const std::string& f :
       {place.Folders.Styles, place.Folders.BlockShaders, place.Folders.Presets, place.ShaderFolder}) {
    // The error_code forms report a failed lookup through `ec` instead of throwing, so a missing
    // folder cannot end the test early.
    std::error_code ec;
    EXPECT_TRUE(!fs::exists(f, ec) || fs::is_empty(f, ec)) << f;
  }
  EXPECT_FALSE(fs::exists(place.ShaderFolder + "mb4k.json"));
}

TEST(BuildLabPreset, PresetIniSelectsKorvelshadeBayerVgaAndOrdered) {
  RequireArt({"MB4K.ans", "n-silove.ans"});
  TLabPlace place;
  Settings current;
  // These values differ from what the preset should select, so the matches below can come only
  // from the build. Rows is the counterpart: the build has no say in it, and 42 must come through
  // unchanged.
  current.Palette = FindItem(PaletteItems(), "win16");
  current.Mode = 0;
  current.Dither = 0;
  current.Ice = false;
  current.KorvelDiffModel = 0;
  current.Rows = 42;
  const TBuilt b = BuildTwo(place, current, "Ini Check");
  Settings s;
  LoadSettingsFile(b.Result.PresetPath, s);
  // Compared by item text, so the checks do not depend on the order of the lists.
  EXPECT_EQ(ItemText(ModeItems(), s.Mode), "korvelshade");
  EXPECT_EQ(ItemText(DitherItems(), s.Dither), "bayer4");
  EXPECT_EQ(ItemText(PaletteItems(), s.Palette), "vga16");
  EXPECT_EQ(ItemText(KorvelDiffusionItems(), s.KorvelDiffModel), "Ordered (Bayer 4x4)");
  EXPECT_TRUE(s.Ice);  // the tab's iCE
  EXPECT_EQ(s.Rows, 42);
  // Reading gives the profile name in lower case, while the file keeps the typed "Ini Check", as
  // the last check shows.
  EXPECT_EQ(s.ShaderProfile, "ini check");
  EXPECT_EQ(s.KorvelStyleFile, b.Result.KorvelPath);
  EXPECT_EQ(s.KorvelStrength, b.Result.Recommend.Strength);
  // The INI keeps the written value; reading clamps it to the track bar.
  const std::string ini = ReadFile(b.Result.PresetPath);
  EXPECT_NE(ini.find("BlockThreshold=" + std::to_string(b.Result.Recommend.BlockThreshold) + "\n"), std::string::npos);
  EXPECT_NE(ini.find("PaletteText=vga16\n"), std::string::npos);
  // The leading line break ties the match to the start of a line, so a longer key that ends in
  // "Palette" cannot satisfy it.
  EXPECT_NE(ini.find("\nPalette=1\n"), std::string::npos);
  EXPECT_NE(ini.find("ShaderProfile=Ini Check\n"), std::string::npos);
}

TEST(ApplyLabPreset, BuiltPresetRoundTrip) {
  RequireArt({"MB4K.ans", "n-silove.ans"});
  TLabPlace place;
  const TBuilt b = BuildTwo(place, Settings{}, "Round");
  // A fresh engine that shares nothing but the shader folder with the builder, so what it holds
  // afterwards was loaded from the written files.
  TEngine engine;
  engine.Shader.SetFolder(place.ShaderFolder);
  Settings s;
  s.Ice = false;
  const TLabApplyResult r = ApplyLabPreset(engine, b.Result.JsonPath, s, place.Folders);
  EXPECT_TRUE(r.Applied);
  EXPECT_EQ(r.LogLine, "Applied preset: Round");
  EXPECT_EQ(r.ProgramPreset, b.Result.PresetPath);
  EXPECT_EQ(r.KorvelStyleFile, b.Result.KorvelPath);
  EXPECT_EQ(s.KorvelStyleFile, b.Result.KorvelPath);
  EXPECT_EQ(r.ShaderProfile, "round");
  EXPECT_EQ(engine.Shader.CurrentShaderProfileName(), "round");
  EXPECT_TRUE(engine.Shader.HasShaderData());
  // Equal totals show that the style file carries the whole learnt library, not a part of it.
  EXPECT_EQ(engine.Korvel.SizeTotals(), place.Engine.Korvel.SizeTotals());
  EXPECT_EQ(ItemText(ModeItems(), s.Mode), "korvelshade");
  EXPECT_EQ(s.KorvelStrength, b.Result.Recommend.Strength);
  // The settings hold at most 50 here: a recommendation of 48 stays 48, while 55 and 65 both
  // arrive as 50.
  EXPECT_EQ(s.KorvelBlockThreshold, std::min(b.Result.Recommend.BlockThreshold, 50));
  EXPECT_TRUE(s.Ice);
}

TEST(ApplyLabPreset, ProgramPresetOnlyUnderStylesFolder) {
  TLabPlace place;
  fs::create_directories(place.Folders.Styles);
  Settings preset;
  preset.Rows = 77;
  // The presets folder is not created in this test, so the lookup has to go on to the styles
  // folder.
  WriteFile(place.Folders.Styles + "only.preset.ini", WriteSettingsText(preset));
  const std::string json = place.Folders.Styles + "only.ansilab.json";
  // The JSON wins over the program preset it names. The strength of 1e300 must be clamped before
  // it becomes an integer, since converting a value outside the integer's range is undefined.
  WriteFile(json, R"({"program_preset":"only.preset.ini","icemode":false,
                      "recommend":{"korvel_strength":1e300,"korvel_diff_amt":-5,"korvel_shade_weight":"x"}})");
  Settings s;
  const TLabApplyResult r = ApplyLabPreset(place.Engine, json, s, place.Folders);
  EXPECT_EQ(r.ProgramPreset, place.Folders.Styles + "only.preset.ini");
  EXPECT_EQ(s.Rows, 77);
  EXPECT_FALSE(s.Ice);
  EXPECT_EQ(s.KorvelStrength, 200);  // clamped to "Strength %"
  EXPECT_EQ(s.KorvelDiffAmount, 0);
  EXPECT_EQ(s.KorvelShadeWeight, 120);  // not a number: the default
  EXPECT_EQ(s.KorvelBlockThreshold, 50);
  // The preset has no "name", which is accepted; the log line then ends after the colon and blank.
  EXPECT_EQ(r.LogLine, "Applied preset: ");
}

TEST(ApplyLabPreset, BadFilesAreRefusedWithTheirMessages) {
  TLabPlace place;
  const struct {
    std::string Text;  // empty: no file at all
    std::string Error;
  } cases[] = {
      {"", "Preset file not found."},
      {"[1, 2]", "Invalid preset JSON."},
      {"\"text\"", "Invalid preset JSON."},
      {"{\"name\": ", "Invalid preset JSON: "},
      {std::string(100000, '['), "Invalid preset JSON: "},
      {R"({"name":"../../evil","program_preset":"p.ini"})", "Invalid style name."},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = place.Dir.File("case" + std::to_string(n++) + ".ansilab.json");
    if (!c.Text.empty()) WriteFile(path, c.Text);
    Settings s;
    s.Rows = 5;
    try {
      ApplyLabPreset(place.Engine, path, s, place.Folders);
      ADD_FAILURE() << "accepted: " << c.Text.substr(0, 40);
    } catch (const PixmillError& e) {
      // Only the start is compared, because a parse error goes on with details after the colon.
      EXPECT_EQ(std::string(e.what()).rfind(c.Error, 0), 0u) << e.what();
    }
    // A refused preset must leave the settings as they were; Rows was set to 5 so that a reset to
    // the defaults would show as well.
    EXPECT_EQ(s, [] {
      Settings u;
      u.Rows = 5;
      return u;
    }());
  }
  Settings s;
  // A blank path is no error: nothing is applied and nothing is thrown, unlike a path to a file
  // that does not exist.
  EXPECT_FALSE(ApplyLabPreset(place.Engine, "   ", s, place.Folders).Applied);
}

TEST(ApplyLabPreset, NamedFilesThatAreMissingAreSkipped) {
  TLabPlace place;
  const std::string json = place.Dir.File("p.ansilab.json");
  WriteFile(json, R"({"name":"ghost","korvel_style":"none.korvel.json","program_preset":"none.preset.ini"})");
  Settings s;
  const TLabApplyResult r = ApplyLabPreset(place.Engine, json, s, place.Folders);
  EXPECT_TRUE(r.ProgramPreset.empty());
  EXPECT_TRUE(r.KorvelStyleFile.empty());
  // There is no "shader_profile" key, so the profile name comes from "name", and it is reported
  // although no such profile was ever saved here.
  EXPECT_EQ(r.ShaderProfile, "ghost");
  EXPECT_TRUE(s.Ice);  // "icemode" defaults to true
}

// A program preset that names a folder or a file that is no settings preset stops the apply before anything
// changed; optional parts that cannot be used are named in warnings and the rest is applied.
TEST(ApplyLabPreset, ProgramPresetsThatAreNoIniAreRefusedOptionalPartsWarned) {
  TLabPlace place;
  // A folder that bears a preset's name: finding the path is not enough, it must also be a file.
  fs::create_directories(place.Folders.Presets + "folder.preset.ini");
  WriteFile(place.Dir.File("passwd"), "root:x:0:0:root:/root:/bin/bash\n");
  const std::string picture = std::string(PIXMILL_TEST_DATA) + "/images/coffee16.png";
  const struct {
    std::string Preset;
    std::string Error;
  } refused[] = {
      {"folder.preset.ini", "The program preset \"" + place.Folders.Presets + "folder.preset.ini\" is a folder"},
      {place.Dir.File("passwd"), "Cannot read preset \"" + place.Dir.File("passwd") + "\": not a settings preset"},
      {picture, "Cannot read preset \"" + picture + "\": not an INI file"},
  };
  int n = 0;
  for (const auto& c : refused) {
    std::string name = "r";
    name += std::to_string(n++);
    const std::string json = place.Dir.File(name + ".ansilab.json");
    // "icemode" is false here so that a refusal that came too late would show up as a changed iCE
    // setting.
    WriteFile(json, R"({"name":"x","icemode":false,"program_preset":")" + c.Preset + R"("})");
    Settings s;
    try {
      ApplyLabPreset(place.Engine, json, s, place.Folders);
      ADD_FAILURE() << "accepted: " << c.Preset;
    } catch (const PixmillError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.Error, 0), 0u) << e.what();
    }
    // The program preset is checked before "icemode" is applied, so the settings still equal the
    // defaults.
    EXPECT_EQ(s, Settings{});
  }

  fs::create_directories(place.Folders.BlockShaders);
  // The text breaks off inside an array, so the style file is found but cannot be parsed; the
  // other style in the loop is not there at all.
  WriteFile(place.Folders.BlockShaders + "cut.korvel.json", R"({"ver":2,"totGlyph":[1,)");
  for (const char* style : {"none.korvel.json", "cut.korvel.json"}) {
    const std::string json = place.Dir.File("w.ansilab.json");
    WriteFile(json, std::string(R"({"name":"w","icemode":false,"program_preset":"none.preset.ini","korvel_style":")") +
                        style + R"("})");
    Settings s;
    const TLabApplyResult r = ApplyLabPreset(place.Engine, json, s, place.Folders);
    EXPECT_TRUE(r.Applied);
    EXPECT_FALSE(s.Ice) << "the rest is applied";
    // One warning for the program preset and one for the style, in that order, whether the style
    // is missing or broken.
    ASSERT_EQ(r.Warnings.size(), 2u) << style;
    EXPECT_EQ(r.Warnings[0], "the program preset \"none.preset.ini\" was not found; the settings are left as they are");
    // A broken file is named with the reason in brackets after it, a missing one by its name in
    // quotes.
    EXPECT_NE(r.Warnings[1].find(style == std::string("cut.korvel.json") ? "cut.korvel.json (" : "\"none.korvel.json\""),
              std::string::npos)
        << r.Warnings[1];
    // Neither style could be loaded, so the settings must not point to it.
    EXPECT_TRUE(s.KorvelStyleFile.empty());
  }
}

// The averages divide by the cells processed: 10 / 3 = 3.33, 200 / 3 = 66.67 and 1 / 3 = 0.33. The
// largest error lies beyond 32 bits, so it has to be kept and printed as a 64-bit number. The last
// line has no line end.
TEST(KorvelRenderReport, TextIsExact) {
  TKorvelRenderReport r;
  r.GridW = 80;
  r.GridH = 25;
  r.CellsProcessed = 3;
  r.CellsChanged = 2;
  r.GlyphOnlyLocked = 1;
  r.StylePriorUsed = 4;
  r.EdgeForceCells = 5;
  r.BestErrSum = 10;
  r.BestErrMin = -7;
  r.BestErrMax = 5000000000;
  r.MatchPctSum = 200;
  r.ToneErrAbsSum = 1;
  EXPECT_EQ(KorvelRenderReportText(r),
            "Render report\r\n-------------\r\nMode: Korvelshade\r\nGrid: 80 x 25\r\nCells processed: 3\r\n"
            "Cells changed:   2\r\nGlyph-only locked colors: 1\r\nStyle prior used: 4\r\nEdge force cells: 5\r\n"
            "\r\nBestErr (avg): 3.33\r\nBestErr (min/max): -7 / 5000000000\r\nMatch% (avg): 66.67\r\n"
            "Tone err |abs| (avg): 0.33");
  // With no cells processed the averages print as 0.00 instead of dividing by zero.
  const std::string empty = KorvelRenderReportText(TKorvelRenderReport{});
  EXPECT_NE(empty.find("BestErr (avg): 0.00\r\n"), std::string::npos);
  EXPECT_NE(empty.find("Tone err |abs| (avg): 0.00"), std::string::npos);
  // Only the pair of carriage return and line feed is shortened; a carriage return on its own
  // stays.
  EXPECT_EQ(WithLfLineEnds("a\r\nb\r\n\rc"), "a\nb\n\rc");
}

}  // namespace
}  // namespace pixmill
