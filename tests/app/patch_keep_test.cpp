// PatchStyle keeping the picture: on a photo, with a patch book learnt from real art and "Min match" 90, the
// plain pass pastes over most of the picture; keeping the picture, a fragment goes in only where the cells
// come out no farther from the picture, so most cells stay and the rendering is not farther from the picture
// by the quality measure's colour figure. Off (the default), the pass is the one it always was.
#include <gtest/gtest.h>

#include <string>

#include "app/picture_quality.h"
#include "app/render.h"
#include "fileio/art/ansi_reader.h"
#include "fileio/image_loader.h"
#include "tests/common/test_files.h"

namespace pixmill {
namespace {

const std::string kData = std::string(PIXMILL_TEST_DATA);

void LearnBook(TEngine& engine) {
  for (const char* name : {"bs-alove.ans", "retrotxt.ans", "ansi-proof.ans"}) {
    const std::string bytes = test::ReadAll(kData + "/art/" + name);
    const TAnsiCells art = ReadAnsiCells(bytes, 200, true);
    engine.Patches.Learn(art.Cells, kCellCols, art.UsedRows, 6000);
  }
  ASSERT_TRUE(engine.PatchbookHasAny());
}

double ShareChanged(const TCellArray& a, const TCellArray& b) {
  size_t changed = 0;
  for (size_t i = 0; i < a.size(); ++i) changed += a[i] == b[i] ? 0 : 1;
  return a.empty() ? 0.0 : static_cast<double>(changed) / static_cast<double>(a.size());
}

TEST(PatchKeepPicture, KeepsMostCellsOfAPhoto) {
  const TSourceImage image = LoadSourceImage(kData + "/images/chelsea.png");
  TEngine engine;
  LearnBook(engine);
  Settings none;
  none.Rows = 30;
  Settings plain = none;
  plain.PatchEnable = true;
  plain.PatchMinMatch = 90;
  Settings keep = plain;
  keep.PatchKeepPicture = true;
  Settings loose = keep;
  loose.PatchKeepTolerance = 3;

  const TRendered r0 = RenderPicture(none, engine, image, std::nullopt, {});
  const TRendered rPlain = RenderPicture(plain, engine, image, std::nullopt, {});
  const TRendered rKeep = RenderPicture(keep, engine, image, std::nullopt, {});
  const TRendered rLoose = RenderPicture(loose, engine, image, std::nullopt, {});
  const double sharePlain = ShareChanged(r0.Cells, rPlain.Cells);
  const double shareKeep = ShareChanged(r0.Cells, rKeep.Cells);
  const double shareLoose = ShareChanged(r0.Cells, rLoose.Cells);
  const auto deltaE = [&](const TRendered& r) { return quality::ScoreCells(image, r.Cells, r.Colors).MeanDeltaE; };
  RecordProperty("replaced_plain", std::to_string(sharePlain));
  RecordProperty("replaced_keep", std::to_string(shareKeep));
  RecordProperty("replaced_keep_tolerance_3", std::to_string(shareLoose));

  EXPECT_GT(sharePlain, 0.5);
  EXPECT_LT(shareKeep, 0.5 * sharePlain);
  EXPECT_GT(shareKeep, 0.0) << "a fragment that fits the picture still goes in";
  EXPECT_LE(shareKeep, shareLoose);
  EXPECT_LE(shareLoose, sharePlain);
  EXPECT_LE(deltaE(rKeep), deltaE(r0) + 1e-9);
  EXPECT_LT(deltaE(rKeep), deltaE(rPlain));
}

// Off by default, and off it changes nothing: the settings carry it to the pass only when asked.
TEST(PatchKeepPicture, OffByDefault) {
  const Settings s;
  EXPECT_FALSE(s.PatchKeepPicture);
  EXPECT_EQ(s.PatchKeepTolerance, 0.0);
  TPreMatchCache cache;
  Settings on = s;
  on.PatchEnable = true;
  const TConvertOptions o = BuildRenderOptions(on, std::nullopt, cache);
  EXPECT_FALSE(o.PatchKeepPicture);
  on.PatchKeepPicture = true;
  on.PatchKeepTolerance = 99;
  const TConvertOptions k = BuildRenderOptions(on, std::nullopt, cache);
  EXPECT_TRUE(k.PatchKeepPicture);
  EXPECT_EQ(k.PatchKeepTolerance, 20.0);
}

}  // namespace
}  // namespace pixmill
