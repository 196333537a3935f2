// Files that hold no art: the importers refuse them (a failed import, not an empty success) and keep what
// the libraries learnt before.
#include "learn/art_content.h"

#include <gtest/gtest.h>

#include <string>

#include "../common/test_files.h"
#include "fileio/art/bin_file.h"
#include "fileio/read_file.h"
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
    EXPECT_FALSE(ImportKorvelAnsi(engine.Korvel, file, {50, 3, false, 1, 4, true}, r)) << name;
    EXPECT_FALSE(AnsiFileHoldsArt(file, 50, true)) << name;
    EXPECT_TRUE(engine.PatchbookHasAny()) << name;
    EXPECT_EQ(engine.Korvel.SizeTotals(), korvel) << name;
    EXPECT_EQ(engine.Shader.ShaderReportLine(), report) << name;
  }
  EXPECT_TRUE(AnsiFileHoldsArt(Art("bs-alove.ans"), 50, true));
}

// A one-row XBIN, two columns wide: a medium shade white on blue and an "A" on a blinking light grey.
std::string TinyXbin(bool nonBlink) {
  std::string x = "XBIN\x1A";
  x += std::string("\x02\x00\x01\x00\x10", 5);
  x += static_cast<char>(nonBlink ? 0x08 : 0x00);
  x += std::string("\xB1\x1F\x41\xF7", 4);
  return x;
}

// Learning reads each file with the reader of its kind, as `pixmill render` does, never BIN or XBIN bytes as
// ANSI text (which made up shade cells from the attribute bytes).
TEST(LearnArt, EachFileIsReadWithTheReaderOfItsKind) {
  test::TTempDir dir;
  const std::string bin = Art("bs-alove.bin");
  std::string bytes;
  ASSERT_EQ(ReadFileLimited(bin, kMaxArtFileBytes, bytes), TReadStatus::rsOk);
  ASSERT_EQ(bytes.size(), 59u * 160u);
  TLearnArt art;
  ASSERT_TRUE(ReadLearnArt(bin, 500, true, art));
  EXPECT_EQ(art.Kind, TArtKind::Bin);
  EXPECT_EQ(art.Rows, 59);
  EXPECT_EQ(art.Cells, ReadBinCells(bytes, 500).Cells);

  TKorvelImportReport r;
  TKorvelLibrary lib;
  ASSERT_TRUE(ImportKorvelAnsi(lib, bin, {500, 1, false, 1, 4, true}, r));
  EXPECT_EQ(r.Rows, 59);
  EXPECT_EQ(r.Cells, 59 * kCellCols);
  EXPECT_EQ(r.ShadeCells, r.Cells);  // every cell folds into one of the nine glyphs, once
  EXPECT_EQ(r.Spaces + r.FullBlocks + r.LightShades + r.MediumShades + r.DarkShades + r.UpperHalves +
                r.LowerHalves + r.LeftHalves + r.RightHalves,
            r.ShadeCells);

  // The shader import of a BIN through the AnsiLab builder's door learns what the BIN import learns.
  TEngine viaBin, viaLab;
  ASSERT_TRUE(ImportShaderBin(viaBin, bin, 40, false, true));
  ASSERT_TRUE(ImportShaderAnsi(viaLab, bin, 40, false, true, true));
  EXPECT_EQ(viaLab.Shader.ShaderReportLine(), viaBin.Shader.ShaderReportLine());

  for (const bool nonBlink : {false, true}) {
    const std::string xb = dir.File(nonBlink ? "ice.XB" : "blink.xb");
    test::WriteAll(xb, TinyXbin(nonBlink));
    ASSERT_TRUE(ReadLearnArt(xb, 500, true, art)) << xb;
    EXPECT_EQ(art.Kind, TArtKind::Xbin);
    ASSERT_EQ(art.Rows, 1);
    EXPECT_EQ(art.Cells[0], (TCell{0xB1, 0x1F}));
    EXPECT_EQ(art.Cells[1], (TCell{0x41, static_cast<uint8_t>(nonBlink ? 0xF7 : 0x77)})) << "blink is not kept";
    ASSERT_TRUE(ImportKorvelAnsi(lib, xb, {500, 1, false, 1, 4, true}, r));
    EXPECT_EQ(r.Cells, kCellCols);
    EXPECT_EQ(r.MediumShades, 2);  // the shade and the folded "A"
    EXPECT_EQ(r.Spaces, kCellCols - 2);
  }
}

TEST(LearnArt, FilesNotOfTheirKindAreRefusedWithTheReason) {
  test::TTempDir dir;
  const struct {
    const char* Name;
    std::string Bytes;
    const char* Reason;
  } cases[] = {
      {"odd.bin", std::string(161, 'A'), "Not a TheDraw BIN file"},
      {"text.BIN", "\x1b[1;31mHello", "Not a TheDraw BIN file"},
      {"short.xb", "XBIN\x1A\x01", "XBIN"},
      {"ansi.xb", "\x1b[44m  shades \xB0\xB1\xB2", "XBIN"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.File(c.Name);
    test::WriteAll(path, c.Bytes);
    TLearnArt art;
    std::string error;
    EXPECT_FALSE(ReadLearnArt(path, 50, true, art, &error)) << c.Name;
    EXPECT_NE(error.find(c.Reason), std::string::npos) << c.Name << ": " << error;
    EXPECT_NE(error.find(path), std::string::npos) << error;
    std::string why;
    EXPECT_FALSE(AnsiFileHoldsArt(path, 50, true, &why)) << c.Name;
    EXPECT_EQ(why, error);
    TEngine engine;
    EXPECT_FALSE(ImportShaderAnsi(engine, path, 50, false, true, true)) << c.Name;
    TKorvelImportReport r;
    EXPECT_FALSE(ImportKorvelAnsi(engine.Korvel, path, {50, 3, false, 1, 4, true}, r)) << c.Name;
    EXPECT_FALSE(engine.Korvel.HasAny) << c.Name;
  }
}

}  // namespace
}  // namespace pixmill
