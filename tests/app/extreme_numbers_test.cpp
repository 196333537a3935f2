// Numbers at the far ends of what the files can say (1e308, -1e308, the ends of the 32- and 64-bit ranges),
// in a shader profile, a Korvelshade style, a settings preset and an AnsiLab preset: the readers clamp each to
// the range where it means something, so learning and every conversion mode run on them without an overflow
// or an out-of-range conversion (the sanitizer build checks what a plain build cannot see).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include "app/lab_build.h"
#include "app/render.h"
#include "app/settings_ini.h"
#include "app_test_util.h"
#include "fileio/image_loader.h"
#include "learn/korvel_library.h"
#include "learn/shader_library.h"

namespace pixmill {
namespace {

using apptest::TTempDir;
using apptest::WriteFile;

constexpr int64_t kStampBound = int64_t{1} << 62;

const char* const kProfile = R"({"maxSwatches": 2147483647,
  "params": {"blockStrength": 1e308, "edgeKeep": -1e308, "verticalSmear": 1.7976931348623157e308},
  "swatches": [{"fg": 15, "bg": 1, "bits": "", "stamp": 9223372036854775807},
               {"fg": 1, "bg": 4, "bits": "", "stamp": -9223372036854775808}]})";

// Every float of a preset at +-1e308, every integer at the ends of 32 bits, hints with extreme strengths.
std::string ExtremePresetText() {
  std::string text = WriteSettingsText(Settings{});
  std::string out;
  bool high = true;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    const size_t eq = line.find('=');
    if (eq != std::string::npos) {
      const std::string value = line.substr(eq + 1);
      const bool number = !value.empty() && value.find_first_not_of("-0123456789.e") == std::string::npos;
      if (number) {
        const bool isFloat = value.find('.') != std::string::npos;
        line = line.substr(0, eq + 1) +
               (isFloat ? (high ? "1e308" : "-1e308") : (high ? "2147483647" : "-2147483648"));
        high = !high;
      }
    }
    out += line + "\n";
    pos = end + 1;
  }
  return out + "[hints]\nCount=2\nh0_idx=300\nh0_r=-1\nh0_strength=2147483647\n"
               "h1_idx=-9\nh1_b=99999\nh1_strength=-2147483648\nTolerance=255\n";
}

TEST(ExtremeNumbers, FilesAreClampedAndLearningAndConversionsStayClean) {
  TTempDir dir;
  const std::string shaderFolder = dir.Str() + "/shader/";
  std::filesystem::create_directories(shaderFolder);
  WriteFile(shaderFolder + "edge.json", kProfile);
  TEngine engine;
  engine.Shader.SetFolder(shaderFolder);
  engine.Shader.SelectShaderProfile("edge");
  const TShaderProfile* profile = engine.Shader.CurrentProfile();
  ASSERT_NE(profile, nullptr);
  EXPECT_EQ(profile->Params.BlockStrength, 100.0);
  EXPECT_EQ(profile->Params.EdgeKeep, 0.0);
  EXPECT_EQ(profile->Params.VerticalSmear, 100.0);
  ASSERT_EQ(profile->Library.Swatches.size(), 2u);
  EXPECT_EQ(profile->Library.Swatches[0].Stamp, kStampBound);
  EXPECT_EQ(profile->Library.Swatches[1].Stamp, -kStampBound);

  // Learning into the profile counts on from its newest stamp.
  const std::string art = dir.File("a.ans");
  WriteFile(art, "\x1b[1;44m\xb0\xb1\xb2\xdb\xdc\xdd\xde\xdf\r\n\x1b[0;32m##..::\xb1\xb1\r\n");
  ASSERT_TRUE(ImportShaderAnsi(engine, art, 10, /*append=*/true, true, true));
  EXPECT_GT(engine.Shader.CurrentProfile()->Library.StampCounter, kStampBound);

  WriteFile(dir.File("edge.korvel.json"),
            R"({"ver": 2, "hasAny": true, "totGlyph": [1e308, -1e308, 4294967295, 18446744073709551615, 2.5],
                "glyph": [[1e308, -1e308, 4294967295, 4294967295, 4294967295, 1, 2, 3, 4]],
                "pol": [[4294967295, 4294967295, 4294967295]], "totPol": [4294967295],
                "pair": [[4294967295, 1e308]], "totPair": [4294967295]})");
  ASSERT_TRUE(LoadKorvelStyle(engine.Korvel, dir.File("edge.korvel.json")));

  Settings s;
  ReadSettingsText(ExtremePresetText(), s);
  Settings normal = s;
  NormalizeSettings(normal);
  EXPECT_EQ(s, normal) << "every setting read lies in its range";
  ASSERT_EQ(s.Hints.size(), 2u);

  const TLabFolders folders{dir.Str() + "/styles/", dir.Str() + "/blockshaders/", dir.Str() + "/presets/"};
  WriteFile(dir.File("edge.ansilab.json"),
            R"({"name": "edge", "recommend": {"korvel_strength": 1e308, "korvel_diff_amt": -1e308,
                "korvel_shade_weight": 1.7976931348623157e308, "korvel_block_threshold": -2147483649}})");
  Settings lab = s;
  ApplyLabPreset(engine, dir.File("edge.ansilab.json"), lab, folders);
  normal = lab;
  NormalizeSettings(normal);
  EXPECT_EQ(lab, normal);

  const TSourceImage image = LoadSourceImage(std::string(PIXMILL_TEST_DATA) + "/images/chelsea151.bmp");
  for (const Settings& base : {s, lab}) {
    for (size_t mode = 0; mode < ModeItems().size(); ++mode) {
      Settings one = base;
      one.Mode = static_cast<int32_t>(mode);
      one.Rows = 4;
      one.UseShaderBin = true;
      one.UseSelection = false;
      const TRendered r = RenderPicture(one, engine, image, std::nullopt, {});
      EXPECT_EQ(r.Cells.size(), static_cast<size_t>(r.Rows) * kCellCols) << ModeItems()[mode];
    }
  }
}

}  // namespace
}  // namespace pixmill
