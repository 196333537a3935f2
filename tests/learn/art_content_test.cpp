// Files that hold no art: the importers refuse them (a failed import, not an empty success) and keep what
// the libraries learnt before.
#include "learn/art_content.h"

#include <gtest/gtest.h>

#include <string>

#include "learn/engine.h"
#include "learn/korvel_import.h"

namespace pixmill {
namespace {

std::string Bad(const char* name) {
  return std::string(PIXMILL_TEST_DATA) + "/bad/" + name;
}
std::string Art(const char* name) {
  return std::string(PIXMILL_TEST_DATA) + "/art/" + name;
}

TEST(CellsHoldArt, BlanksOnBlackAreNoArt) {
  TCellArray cells(2 * kCellCols, TCell{32, 7});
  EXPECT_FALSE(CellsHoldArt(cells, 2));
  cells[5] = TCell{0, 0x0F};
  cells[6] = TCell{255, 0x07};
  EXPECT_FALSE(CellsHoldArt(cells, 2));
  cells[kCellCols + 3] = TCell{32, 0x10};  // a blue background is drawn
  EXPECT_TRUE(CellsHoldArt(cells, 2));
  EXPECT_FALSE(CellsHoldArt(cells, 1)) << "only the rows asked for count";
  cells[1] = TCell{0xB0, 0x07};
  EXPECT_TRUE(CellsHoldArt(cells, 1));
  EXPECT_FALSE(CellsHoldArt(cells, 0));
}

TEST(ArtImport, FilesWithoutArtAreFailedImportsThatKeepTheLibraries) {
  TEngine engine;
  ASSERT_TRUE(ImportShaderBin(engine, Art("bs-alove.bin"), 50, false, false));
  ASSERT_TRUE(ImportShaderAnsi(engine, Art("bs-alove.ans"), 50, true, true, false));
  ASSERT_TRUE(engine.PatchbookHasAny());
  const std::array<uint32_t, 3> korvel = engine.Korvel.SizeTotals();
  const std::string report = engine.Shader.ShaderReportLine();
  for (const char* name : {"art_no_art_empty.ans", "art_no_art_blank.ans", "art_no_art_empty.bin"}) {
    const std::string file = Bad(name);
    EXPECT_FALSE(ImportShaderAnsi(engine, file, 50, false, true, false)) << name;
    EXPECT_FALSE(ImportShaderBin(engine, file, 50, false, false)) << name;
    TKorvelImportReport r;
    EXPECT_FALSE(ImportKorvelAnsi(engine.Korvel, file, 50, 3, false, 1, 4, true, r)) << name;
    EXPECT_FALSE(AnsiFileHoldsArt(file, 50, true)) << name;
    EXPECT_TRUE(engine.PatchbookHasAny()) << name;
    EXPECT_EQ(engine.Korvel.SizeTotals(), korvel) << name;
    EXPECT_EQ(engine.Shader.ShaderReportLine(), report) << name;
  }
  EXPECT_TRUE(AnsiFileHoldsArt(Art("bs-alove.ans"), 50, true));
}

}  // namespace
}  // namespace pixmill
