// The PatchStyle pass over a finished cell buffer: which tiles are replaced, ties, paste modes,
// the order of sizes and loops, and the cases that leave the buffer alone.
#include "convert/passes/patch_style.h"
#include "tests/common/patch_fixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace pixmill {
namespace {

constexpr TCell kWhite{0xDB, 0x0F};  // luma 255
constexpr TCell kGrey{0xDB, 0x07};   // luma 170

TCellArray Grid(int w, int h, TCell fill) {
  return TCellArray(static_cast<size_t>(w * h), fill);
}

using test::Flat;
using test::MakePatch;

// Pass fixture: a 23 x 13 grid, white on the left tile, grey on the right tile.
TCellArray TwoTiles() {
  TCellArray cells = Grid(23, 13, kGrey);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) cells[static_cast<size_t>(y * 23 + x)] = kWhite;
  }
  return cells;
}

TEST(PatchStylePass, MinimumMatchDecidesWhichTilesAreReplaced) {
  // The stored patch matches the white tile exactly and the grey one at 67 %.
  TPatchbook book;
  book.Patches10.push_back(MakePatch(10, Flat(255), {'X', 0x1E}));
  struct Case {
    int minMatch;
    bool rightReplaced;
  };
  const Case cases[] = {{100, false}, {150, false}, {68, false}, {67, true}, {0, true}, {-5, true}};
  for (const Case& c : cases) {
    TCellArray cells = TwoTiles();
    PatchStylePass(book, cells, 23, 13, true, true, true, 1, c.minMatch, 0);
    EXPECT_EQ(cells[0], (TCell{'X', 0x1E})) << c.minMatch;
    EXPECT_EQ(cells[9 * 23 + 9], (TCell{'X', 0x1E})) << c.minMatch;
    EXPECT_EQ(cells[10], (c.rightReplaced ? TCell{'X', 0x1E} : kGrey)) << c.minMatch;
    // The remainder right of x = 20 and below y = 10 is never touched.
    EXPECT_EQ(cells[22], kGrey);
    EXPECT_EQ(cells[10 * 23], kGrey);
  }
}

TEST(PatchStylePass, FirstBestOnATieAndGlyphOnlyKeepsAttributes) {
  TPatchbook book;
  book.Patches10.push_back(MakePatch(10, Flat(250), {'A', 0x4E}));
  book.Patches10.push_back(MakePatch(10, Flat(250), {'B', 0x4E}));
  TCellArray cells = TwoTiles();
  TCellArray glyphs = cells;
  PatchStylePass(book, cells, 23, 13, true, false, false, 1, 0, 0);
  EXPECT_EQ(cells[0], (TCell{'A', 0x4E}));
  PatchStylePass(book, glyphs, 23, 13, true, false, false, 1, 0, 1);
  const TCellArray before = TwoTiles();
  for (size_t i = 0; i < glyphs.size(); ++i) EXPECT_EQ(glyphs[i].Attr, before[i].Attr) << i;
  EXPECT_EQ(glyphs[0].Ch, 'A');
}

TEST(PatchStylePass, LaterSizesAndLoopsSeeEarlierPastes) {
  // 10 x 10: white turns grey. 5 x 5: grey turns into 'Y' (only reachable after the first paste).
  TPatchbook book;
  book.Patches10.push_back(MakePatch(10, Flat(255), kGrey));
  book.Patches5.push_back(MakePatch(5, Flat(170), {'Y', 0x07}));
  TCellArray cells = Grid(10, 10, kWhite);
  PatchStylePass(book, cells, 10, 10, true, true, false, 1, 100, 0);
  EXPECT_EQ(cells, Grid(10, 10, TCell{'Y', 0x07}));

  // Across loops: the first loop pastes grey, the second finds the grey patch.
  TPatchbook loops;
  loops.Patches10.push_back(MakePatch(10, Flat(255), kGrey));
  loops.Patches10.push_back(MakePatch(10, Flat(170), {'Z', 0x07}));
  for (int n : {1, 2}) {
    TCellArray g = Grid(10, 10, kWhite);
    PatchStylePass(loops, g, 10, 10, true, false, false, n, 100, 0);
    EXPECT_EQ(g[55], (n == 1 ? kGrey : TCell{'Z', 0x07}));
  }
}

TEST(PatchStylePass, NoOpCases) {
  TPatchbook only3;
  only3.Patches3.push_back(MakePatch(3, Flat(255), {'Q', 0x07}));
  const TCellArray start = TwoTiles();
  struct Case {
    const char* name;
    const TPatchbook& book;
    bool use3;
    size_t cellCount;
  };
  const TPatchbook empty;
  const Case cases[] = {
      {"3x3 flag off", only3, false, start.size()},
      {"empty book", empty, true, start.size()},
      {"buffer smaller than the grid", only3, true, start.size() - 1},
  };
  for (const Case& c : cases) {
    TCellArray cells(start.begin(), start.begin() + static_cast<ptrdiff_t>(c.cellCount));
    const TCellArray before = cells;
    PatchStylePass(c.book, cells, 23, 13, true, true, c.use3, 8, 0, 0);
    EXPECT_EQ(cells, before) << c.name;
  }
}

// The closest patch by a plain scan of the whole list, the first one on a tie.
size_t ClosestByScan(const TPatchArray& list, const TPatchSignature& sig) {
  size_t best = 0;
  int bestDistance = 4081;
  for (size_t i = 0; i < list.size(); ++i) {
    const int d = SignatureDistance(list[i].Signature, sig);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

TEST(PatchStylePass, IndexedSearchPicksWhatAFullScanPicks) {
  // Books of random signatures, some of them repeated (ties), over a grid of varied cells; every
  // paste of one loop of 3x3 tiles is checked against a full scan of the book.
  uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 24;
  };
  for (const int spread : {255, 40, 3}) {
    TPatchbook book;
    for (int i = 0; i < 3000; ++i) {
      TPatchSignature sig;
      for (uint8_t& b : sig) b = static_cast<uint8_t>(128 + static_cast<int>(next() % (spread + 1)) - spread / 2);
      if (i % 7 == 3) sig = book.Patches3[static_cast<size_t>(i / 2)].Signature;  // a tie with an earlier one
      book.Patches3.push_back(MakePatch(3, sig, {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)}));
    }
    TCellArray cells(static_cast<size_t>(80 * 30));
    for (TCell& c : cells) c = {static_cast<uint8_t>(next()), static_cast<uint8_t>(next())};
    const TCellArray before = cells;
    PatchStylePass(book, cells, 80, 30, false, false, true, 1, 0, 0);
    for (int32_t y = 0; y + 3 <= 30; y += 3) {
      for (int32_t x = 0; x + 3 <= 80; x += 3) {
        // Tiles do not overlap, so each tile's signature is taken from the buffer as it was.
        const size_t want = ClosestByScan(book.Patches3, PatchSignature(before, 80, 30, x, y, 3));
        ASSERT_EQ(cells[static_cast<size_t>(y * 80 + x)], book.Patches3[want].Tile[0])
            << "spread " << spread << " tile " << x << "," << y;
      }
    }
  }
}

TEST(PatchStylePass, HonoursTheCancelToken) {
  TPatchbook book;
  book.Patches10.push_back(MakePatch(10, Flat(255), {'X', 0x1E}));
  TCellArray cells = TwoTiles();
  const TCellArray before = cells;
  volatile bool cancel = true;
  TPatchStyleParams p;
  p.Loops = 8;
  p.Cancel = &cancel;
  try {
    PatchStylePass(book, cells, 23, 13, p);
    FAIL() << "no exception";
  } catch (const PixmillError& e) {
    EXPECT_STREQ(e.what(), "Canceled");
  }
  EXPECT_EQ(cells, before);
  cancel = false;
  PatchStylePass(book, cells, 23, 13, p);
  EXPECT_EQ(cells[0], (TCell{'X', 0x1E}));
}

TEST(PatchStylePass, ParamsComeFromTheConversionOptions) {
  TConvertOptions o;
  o.PatchSize10 = false;
  o.PatchSize5 = true;
  o.PatchSize3 = false;
  o.PatchLoops = 3;
  o.PatchMinMatch = 42;
  o.PatchApplyMode = 1;
  volatile bool flag = false;
  o.Cancel = &flag;
  const TPatchStyleParams p = PatchStyleParamsOf(o);
  EXPECT_FALSE(p.Use10);
  EXPECT_TRUE(p.Use5);
  EXPECT_FALSE(p.Use3);
  EXPECT_EQ(p.Loops, 3);
  EXPECT_EQ(p.MinMatch, 42);
  EXPECT_EQ(p.ApplyMode, 1);
  EXPECT_EQ(p.Cancel, &flag);
}

}  // namespace
}  // namespace pixmill

namespace pixmill {
namespace {

// Keeping the picture: over a grey picture drawn as grey blocks, a fragment that matches by its signature but
// draws another colour stays out unless the tolerance allows its distance; one that draws the same mean colour
// goes in. Glyph-only pastes are judged with the cell's own colours.
TEST(PatchStylePass, KeepingThePictureJudgesTheCellsAgainstIt) {
  const TCell grey{0xDB, 0x07};
  TSourceImage picture;
  picture.Width = 40;
  picture.Height = 20;
  picture.Rgba.assign(40 * 20 * 4, 0);
  for (size_t i = 0; i < picture.Rgba.size(); i += 4) {
    picture.Rgba[i] = picture.Rgba[i + 1] = picture.Rgba[i + 2] = 0xAA;
    picture.Rgba[i + 3] = 255;
  }
  TPatchPictureView view;
  view.Picture = &picture;
  view.Crop = TRect{0, 0, 40, 20};
  for (int i = 0; i < 16; ++i) {
    view.Colors[static_cast<size_t>(i)] = i == 7 ? PackRGB(0xAA, 0xAA, 0xAA) : PackRGB(0x55 * (i & 1), 0, 0xFF * (i >> 3));
  }
  struct Case {
    const char* name;
    TCell fragment;
    uint8_t applyMode;
    double tolerance;
    bool pasted;
  };
  const Case cases[] = {
      {"another colour", {0xDB, 0x0F}, 0, 0.0, false},
      {"another colour, tolerance wide enough", {0xDB, 0x0F}, 0, 100.0, true},
      {"the same grey in a space", {0x20, 0x70}, 0, 0.0, true},
      {"glyph only: a space in the cell's grey on black", {0x20, 0x0F}, 1, 0.0, false},
  };
  for (const Case& c : cases) {
    TPatchbook book;
    book.Patches3.push_back(MakePatch(3, Flat(170), c.fragment));
    TCellArray cells(static_cast<size_t>(kCellCols * 3), grey);
    TPatchStyleParams p;
    p.Use10 = p.Use5 = false;
    p.ApplyMode = c.applyMode;
    PatchStylePass(book, cells, kCellCols, 3, p);
    EXPECT_NE(cells[0], grey) << c.name << ": without keeping, every tile is pasted";
    cells.assign(cells.size(), grey);
    p.KeepPicture = true;
    p.KeepTolerance = c.tolerance;
    p.View = view;
    PatchStylePass(book, cells, kCellCols, 3, p);
    EXPECT_EQ(cells[0] != grey, c.pasted) << c.name;
    EXPECT_EQ(cells[kCellCols * 2 + 77] != grey, c.pasted) << c.name;  // the last whole tile
  }
}

}  // namespace
}  // namespace pixmill
