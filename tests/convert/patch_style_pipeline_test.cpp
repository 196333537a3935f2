// The PatchStyle pass inside ConvertImage: a learnt patch book changes the cells of both the
// classic and the glyph pipeline, and an empty book leaves the conversion as it was.
#include <gtest/gtest.h>

#include <string>

#include "convert/convert_image.h"
#include "convert/passes/patch_style.h"
#include "default_options.h"
#include "classic_test_util.h"

namespace pixmill {
namespace {

using namespace classic_test;

constexpr TCell kPatchCell{'X', 0x1E};

void EnablePatchStyle(TConvertOptions& o) {
  o.PatchStyle = true;
  o.PatchSize10 = true;
  o.PatchSize5 = false;
  o.PatchSize3 = false;
  o.PatchLoops = 1;
  o.PatchMinMatch = 0;
  o.PatchApplyMode = static_cast<uint8_t>(TPatchApplyMode::pamFull);
}

TCellArray Convert(TEngine& engine, const TSourceImage& image, const TConvertOptions& o, int32_t& rows) {
  TCellArray cells;
  rows = ConvertImage(engine, image, o, cells);
  return cells;
}

TEST(PatchStylePipeline, LearntBookChangesTheCellsAndAnEmptyBookDoesNot) {
  struct Case {
    const char* name;
    TConvertOptions options;
  };
  const Case cases[] = {
      {"classic", PlainOptions()},
      {"glyph fit", testing_defaults::DefaultRenderOptions(TRenderMode::rmGlyphFit)},
  };
  const TSourceImage image = Gradient(160, 100);
  for (const Case& c : cases) {
    TConvertOptions on = c.options;
    EnablePatchStyle(on);
    int32_t rowsOff = 0, rowsEmpty = 0, rowsBook = 0;
    TEngine plain;
    const TCellArray off = Convert(plain, image, c.options, rowsOff);

    TEngine empty;
    EXPECT_EQ(Convert(empty, image, on, rowsEmpty), off) << c.name;

    // Every tile matches the only patch well enough (minimum 0), so every full 10 x 10 tile
    // becomes the patch.
    TEngine learnt;
    learnt.Patches.Learn(TCellArray(kCellCols * 10, kPatchCell), kCellCols, 10, 1);
    ASSERT_EQ(learnt.Patches.Patches10.size(), 1u);
    const TCellArray withBook = Convert(learnt, image, on, rowsBook);
    ASSERT_EQ(rowsBook, rowsOff);
    ASSERT_GE(rowsBook, 10) << c.name;
    EXPECT_NE(withBook, off) << c.name;
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 10; ++x) {
        EXPECT_EQ(withBook[static_cast<size_t>(y * kCellCols + x)], kPatchCell) << c.name << " " << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace pixmill
