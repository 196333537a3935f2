// The classic cell builder (hires, shades, hybrid, cartoon) and the colouring book.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "convert/classic/cell_builder.h"
#include "convert/classic/colorbook.h"
#include "convert/classic/sampler.h"
#include "classic_test_util.h"

namespace pixmill {
namespace {

using namespace classic_test;
using Q4 = std::array<int, 4>;  // grid indices TL, TR, BL, BR

// A grid whose every cell holds the same four indices.
std::vector<uint8_t> UniformGrid(int rows, const Q4& q) {
  std::vector<uint8_t> g(static_cast<size_t>(rows) * 320);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < 80; ++x) {
      g[static_cast<size_t>(2 * y * 160 + 2 * x)] = static_cast<uint8_t>(q[0]);
      g[static_cast<size_t>(2 * y * 160 + 2 * x + 1)] = static_cast<uint8_t>(q[1]);
      g[static_cast<size_t>((2 * y + 1) * 160 + 2 * x)] = static_cast<uint8_t>(q[2]);
      g[static_cast<size_t>((2 * y + 1) * 160 + 2 * x + 1)] = static_cast<uint8_t>(q[3]);
    }
  }
  return g;
}

void SetCell(std::vector<uint8_t>& g, int x, int y, const Q4& q) {
  g[static_cast<size_t>(2 * y * 160 + 2 * x)] = static_cast<uint8_t>(q[0]);
  g[static_cast<size_t>(2 * y * 160 + 2 * x + 1)] = static_cast<uint8_t>(q[1]);
  g[static_cast<size_t>((2 * y + 1) * 160 + 2 * x)] = static_cast<uint8_t>(q[2]);
  g[static_cast<size_t>((2 * y + 1) * 160 + 2 * x + 1)] = static_cast<uint8_t>(q[3]);
}

class ClassicCells : public ::testing::Test {
 protected:
  void SetUp() override { ConfigurePlain(engine); }

  TCellArray Build(const std::vector<uint8_t>& grid, int rows, TRenderMode mode, bool ice,
                   TGlyphSetKind set = TGlyphSetKind::gsLines, TPaletteKind pal = TPaletteKind::pkVGA) {
    TCellArray cells(static_cast<size_t>(rows) * 80);
    o.GlyphSet = set;
    BuildCells(engine, grid, rows, ice, mode, pal, o, 85, 15, cells);
    return cells;
  }
  TCell One(const Q4& q, TRenderMode mode, bool ice, TGlyphSetKind set = TGlyphSetKind::gsLines) {
    return Build(UniformGrid(1, q), 1, mode, ice, set)[0];
  }
  TPacked Pal(int i) const { return engine.PaletteColor(TPaletteKind::pkVGA, i); }

  TEngine engine;
  TConvertOptions o = PlainOptions();
};

TCell C(int ch, int attr) {
  return TCell{static_cast<uint8_t>(ch), static_cast<uint8_t>(attr)};
}

TEST_F(ClassicCells, WorkedCells) {
  struct Case {
    const char* name;
    Q4 q;
    TRenderMode mode;
    bool ice;
    TCell expected;
  };
  const Case cases[] = {
      {"uniform 4 in hires is a full block 4 on 4", {4, 4, 4, 4}, TRenderMode::rmHires, false, C(219, 0x44)},
      {"white over blue is an upper half", {15, 15, 1, 1}, TRenderMode::rmHires, false, C(223, 0x1F)},
      {"blue over white is a lower half", {1, 1, 15, 15}, TRenderMode::rmHires, false, C(220, 0x1F)},
      {"white left of blue is a left half", {15, 1, 15, 1}, TRenderMode::rmHires, false, C(221, 0x1F)},
      {"blue left of white is a right half", {1, 15, 1, 15}, TRenderMode::rmHires, false, C(222, 0x1F)},
      {"exact black in shades is a space 0 on 0", {0, 0, 0, 0}, TRenderMode::rmShades, false, C(32, 0x00)},
      {"uniform blue in shades is a full block on black", {1, 1, 1, 1}, TRenderMode::rmShades, true, C(219, 0x01)},
      // Black beside grey 7: the 50 % shade matches the average exactly, the left half matches every quarter.
      {"shades keep the exact shade", {0, 7, 0, 7}, TRenderMode::rmShades, true, C(177, 0x07)},
      {"hybrid charges the shade for the edge", {0, 7, 0, 7}, TRenderMode::rmHybrid, true, C(221, 0x70)},
  };
  for (const auto& c : cases) EXPECT_EQ(One(c.q, c.mode, c.ice), c.expected) << c.name;
}

TEST_F(ClassicCells, CartoonPrefersHalfBlocksAcrossEdges) {
  struct Case {
    const char* name;
    Q4 q;
    TCell hybrid, cartoon;
  };
  const Case cases[] = {
      // Full block 93925 beats the lower half 108375; across the edge between grey 8 and light blue 9 the
      // cartoon choice takes the half because 13 x 93925 >= 10 x 108375.
      {"cheaper full block", {0, 7, 7, 9}, C(219, 0x08), C(220, 0x09)},
      // A tie at 28900: the full block comes first, the cartoon edge rule takes the upper half.
      {"tie", {0, 1, 1, 1}, C(219, 0x11), C(223, 0x10)},
      // No edge (same index on top and bottom, left and right): both keep the full block.
      {"no edge", {4, 4, 4, 4}, C(219, 0x44), C(219, 0x44)},
  };
  const TCellBuilderContext ctx(engine, TPaletteKind::pkVGA, false);
  for (const auto& c : cases) {
    const TQuarters q{Pal(c.q[0]), Pal(c.q[1]), Pal(c.q[2]), Pal(c.q[3])};
    for (bool cartoon : {false, true}) {
      const TCellCandidate r = ChooseBlockPattern(ctx, q, cartoon, true).Cand;
      EXPECT_EQ(C(r.Ch, PackAttr(r.Fg, r.Bg, false)), cartoon ? c.cartoon : c.hybrid) << c.name << " " << cartoon;
    }
  }
}

TEST_F(ClassicCells, BrightForegroundReductionTurnsDarkGreyIntoASpaceOnBlack) {
  const TCellBuilderContext ctx(engine, TPaletteKind::pkVGA, false);
  const TPacked g = PackRGB(10, 10, 10);
  const TCellCandidate s = ChooseShadeOrHalf(ctx, TQuarters{g, g, g, g}, true);
  // The space on black costs 4 x 300 = 1200, which the bright-foreground reduction takes to 0 at foreground 9.
  EXPECT_EQ(s.Ch, 32);
  EXPECT_EQ(s.Fg, 9);
  EXPECT_EQ(s.Bg, 0);
  EXPECT_EQ(s.Error, 0);
  // At (20, 20, 20) the space costs 4800: without iCE the reduction still takes it to 0, with iCE (3000 off)
  // the light shade of grey 8 on black, (21, 21, 21) at 4 x 3 = 12, wins.
  const TPacked g20 = PackRGB(20, 20, 20);
  const TCellCandidate plain = ChooseShadeOrHalf(ctx, TQuarters{g20, g20, g20, g20}, true);
  EXPECT_EQ(C(plain.Ch, PackAttr(plain.Fg, plain.Bg, false)), C(32, 0x09));
  const TCellBuilderContext ice(engine, TPaletteKind::pkVGA, true);
  const TCellCandidate si = ChooseShadeOrHalf(ice, TQuarters{g20, g20, g20, g20}, true);
  EXPECT_EQ(C(si.Ch, PackAttr(si.Fg, si.Bg, true)), C(176, 0x08));
  EXPECT_EQ(si.Error, 12);
}

TEST_F(ClassicCells, PixelBlockRulesFollowTheNeighbours) {
  // Cell 0 is black; cell 1 is checked under ansiblocks and ansiblocks-pixel (hybrid, iCE).
  struct Case {
    const char* name;
    Q4 q;
    TCell ansi, pixel;
  };
  const Case cases[] = {
      // The full block 1 on 1 differs from the black background on its left: +12000 lets the shade-table
      // full block (background 0) win.
      {"background continuity", {1, 1, 1, 1}, C(219, 0x11), C(219, 0x01)},
      // The 50 % shade of grey 7 on black matches exactly; its contrast penalty 86700 ties with the full block
      // under ansiblocks, while the pixel rule keeps the shade and charges the full block 12000 / 2.
      {"shade kept against a different background", {0, 7, 0, 7}, C(219, 0x88), C(177, 0x07)},
  };
  for (const auto& c : cases) {
    auto grid = UniformGrid(1, {0, 0, 0, 0});
    SetCell(grid, 1, 0, c.q);
    EXPECT_EQ(Build(grid, 1, TRenderMode::rmHybrid, true, TGlyphSetKind::gsAnsiBlocks)[1], c.ansi) << c.name;
    EXPECT_EQ(Build(grid, 1, TRenderMode::rmHybrid, true, TGlyphSetKind::gsAnsiBlocksPixel)[1], c.pixel) << c.name;
  }
}

// A grid sampled from a colourful picture.
std::vector<uint8_t> PhotoLikeGrid(const TEngine& e, int rows, const TConvertOptions& o) {
  std::vector<uint8_t> grid(static_cast<size_t>(rows) * 320);
  const TSourceImage img = Gradient(331, 217);
  SampleImage(e, img,
              TSampleRequest{2 * rows, 3, 3, TRect{0, 0, img.Width, img.Height}, 1, 1.2, 1.3, 1, TDitherMode::dmFS, 1,
                             TPaletteKind::pkVGA, false, 0, 75},
              o, grid);
  return grid;
}

TEST_F(ClassicCells, AnsiBlockSetsNeverUseVerticalHalves) {
  const auto grid = PhotoLikeGrid(engine, 12, o);
  for (TRenderMode mode :
       {TRenderMode::rmHires, TRenderMode::rmShades, TRenderMode::rmHybrid, TRenderMode::rmCartoon}) {
    int vertical = 0;
    for (const TCell& c : Build(grid, 12, mode, true)) vertical += c.Ch == 221 || c.Ch == 222;
    EXPECT_GT(vertical, 0) << "the picture should need vertical halves at all, mode " << static_cast<int>(mode);
    for (TGlyphSetKind set : {TGlyphSetKind::gsAnsiBlocks, TGlyphSetKind::gsAnsiBlocksPixel}) {
      for (const TCell& c : Build(grid, 12, mode, true, set)) {
        ASSERT_TRUE(c.Ch != 221 && c.Ch != 222) << static_cast<int>(mode) << " " << static_cast<int>(set);
      }
    }
  }
}

TEST_F(ClassicCells, WithoutIceBackgroundsStayBelow8) {
  const auto grid = PhotoLikeGrid(engine, 12, o);
  for (TRenderMode mode :
       {TRenderMode::rmHires, TRenderMode::rmShades, TRenderMode::rmHybrid, TRenderMode::rmCartoon}) {
    for (const TCell& c : Build(grid, 12, mode, false)) ASSERT_LT(c.Attr >> 4, 8) << static_cast<int>(mode);
  }
}

TEST_F(ClassicCells, ReportsEveryFourthRowAndHonoursCancel) {
  std::vector<std::pair<int, std::string>> reports;
  o.OnProgress = [&](int p, const std::string& m) { reports.emplace_back(p, m); };
  Build(UniformGrid(5, {1, 2, 3, 4}), 5, TRenderMode::rmHybrid, true);
  const std::vector<std::pair<int, std::string>> expected{{85, ""}, {100, ""}};  // rows 0 and 4 of 5
  EXPECT_EQ(reports, expected);

  volatile bool cancel = true;
  o.Cancel = &cancel;
  EXPECT_THROW(Build(UniformGrid(5, {1, 2, 3, 4}), 5, TRenderMode::rmShades, true), PixmillError);
  // The colouring book neither reports nor polls the flag.
  reports.clear();
  EXPECT_NO_THROW(Build(UniformGrid(5, {1, 2, 3, 4}), 5, TRenderMode::rmColorBook, true));
  EXPECT_TRUE(reports.empty());
}

// ---------------------------------------------------------------------------
// Colouring book

TEST_F(ClassicCells, ColorBookSingleColourHasNoOutlines) {
  for (const TCell& c : Build(UniformGrid(6, {12, 12, 12, 12}), 6, TRenderMode::rmColorBook, false)) {
    ASSERT_EQ(c, C(219, 12));
  }
}

TEST_F(ClassicCells, ColorBookOutlinesRegionBoundariesThickenedOnce) {
  auto grid = UniformGrid(3, {1, 1, 1, 1});
  for (int y = 0; y < 3; ++y) {
    for (int x = 40; x < 80; ++x) SetCell(grid, x, y, {4, 4, 4, 4});
  }
  const TCellArray cells = Build(grid, 3, TRenderMode::rmColorBook, true);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 80; ++x) {
      // Cells 39 and 40 meet the other region; thickening adds 38 and 41.
      const int attr = (x >= 38 && x <= 41) ? 0 : (x < 40 ? 1 : 4);
      EXPECT_EQ(cells[static_cast<size_t>(y * 80 + x)], C(219, attr)) << x << "," << y;
    }
  }
}

TEST_F(ClassicCells, ColorBookOutlinesStrongColourStepsWithinOneIndex) {
  // Uniform blue next to cells averaging (21, 21, 191): both have region index 1, but their colour distance
  // 1323 reaches 900.
  auto grid = UniformGrid(1, {1, 1, 1, 1});
  for (int x = 40; x < 80; ++x) SetCell(grid, x, 0, {1, 1, 1, 9});
  const TCellArray cells = Build(grid, 1, TRenderMode::rmColorBook, true);
  for (int x = 0; x < 80; ++x) EXPECT_EQ(cells[static_cast<size_t>(x)], C(219, x >= 38 && x <= 41 ? 0 : 1)) << x;
  // On the grey palette grey 85 beside cells averaging (93, 93, 93): index 5 both, distance 192, no outline.
  auto grey = UniformGrid(1, {5, 5, 5, 5});
  for (int x = 40; x < 80; ++x) SetCell(grey, x, 0, {5, 5, 5, 7});
  for (const TCell& c : Build(grey, 1, TRenderMode::rmColorBook, true, TGlyphSetKind::gsLines, TPaletteKind::pkGray)) {
    ASSERT_EQ(c, C(219, 5));
  }
}

TEST_F(ClassicCells, ColorBookIgnoresIceAndKeepsBackground0) {
  // Flat patches of all 16 colours, with a mixed cell here and there.
  auto grid = UniformGrid(12, {0, 0, 0, 0});
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 80; ++x) {
      const int k = (x / 10 + y / 3) % 16;
      SetCell(grid, x, y, (x * 7 + y) % 13 == 0 ? Q4{k, 15 - k, k, 3} : Q4{k, k, k, k});
    }
  }
  const TCellArray ice = Build(grid, 12, TRenderMode::rmColorBook, true);
  EXPECT_EQ(ice, Build(grid, 12, TRenderMode::rmColorBook, false));
  int coloured = 0;
  for (const TCell& c : ice) {
    ASSERT_EQ(c.Ch, 219);
    ASSERT_EQ(c.Attr >> 4, 0);
    coloured += c.Attr != 0;
  }
  EXPECT_GT(coloured, 0);
}

TEST_F(ClassicCells, ColorBookWithTooSmallAGridWritesNothing) {
  TCellArray cells(160, C(65, 0x1E));
  ColorBook(engine, std::vector<uint8_t>(320, 3), 2, TPaletteKind::pkVGA, cells);
  EXPECT_EQ(cells, TCellArray(160, C(65, 0x1E)));
  ColorBook(engine, std::vector<uint8_t>(640, 3), 0, TPaletteKind::pkVGA, cells);
  EXPECT_EQ(cells, TCellArray(160, C(65, 0x1E)));
}

}  // namespace
}  // namespace pixmill
