// HQ refine sweep: glyph error, neighbour mismatch, when it runs, the 0.3 % and 2500 rules,
// and the cached sweep against a plain rendition of the rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "convert/glyph/glyph_pipeline.h"
#include "convert/glyph/glyph_tables.h"
#include "convert/glyph/hq_refine.h"
#include "convert/glyph/tile_sampler.h"
#include "convert/convert_image.h"

namespace pixmill {
namespace {

constexpr int kScale = 2;  // source pixels per virtual pixel: a tile pixel reads only its own block

TConvertOptions HQOptions() {
  TConvertOptions o;
  o.Gamma = o.Contrast = o.Saturation = o.Brightness = 1;
  o.Palette = TPaletteKind::pkVGA;
  o.Quality = 2;
  o.HQSupersample = 1;
  o.Mode = TRenderMode::rmGlyphFit;
  o.IceColors = true;  // the scenes use background 8
  return o;
}

// A picture of 640 x 16 rows virtual pixels, each kScale x kScale source pixels, all white.
TSourceImage WhitePicture(int rows) {
  TSourceImage img;
  img.Width = 640 * kScale;
  img.Height = 16 * rows * kScale;
  img.Rgba.assign(static_cast<size_t>(img.Width) * static_cast<size_t>(img.Height) * 4, 255);
  return img;
}

void PaintVirtual(TSourceImage& img, int vx, int vy, int grey) {
  for (int y = 0; y < kScale; ++y)
    for (int x = 0; x < kScale; ++x) {
      uint8_t* p = img.PixelPtr(vx * kScale + x, vy * kScale + y);
      p[0] = p[1] = p[2] = static_cast<uint8_t>(grey);
    }
}

class HQ : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.ConfigureMetric(TColorMetric::cmRGB, false, 100, 100, 100, 100);
    engine_.SetColorHints({}, 0);
    engine_.SetUseHintPalette(false);
  }
  TEngine engine_;
};

TEST_F(HQ, GlyphErrorAndMismatch) {
  TPalette16 pal{};
  for (int i = 0; i < 16; ++i) pal[static_cast<size_t>(i)] = engine_.PaletteColor(TPaletteKind::pkVGA, i);
  TTile black;
  black.fill(0);
  EXPECT_EQ(GlyphError(engine_, black, pal, 219, 15, 0), 128 * 3 * 255 * 255);  // 24969600
  EXPECT_EQ(GlyphError(engine_, black, pal, 32, 15, 0), 0);
  // Lower half block: 72 ink pixels against white, 56 paper against blue (170^2).
  EXPECT_EQ(GlyphError(engine_, black, pal, 220, 15, 1), 72 * 195075 + 56 * 28900);

  // 80 x 2 grid, backgrounds 1 everywhere but (0, 0) = 2 and (5, 1) = 9 (stored as 1 without iCE).
  TCellArray cells(160, TCell{219, 0x10});
  cells[0].Attr = 0x20;
  cells[85].Attr = 0x90;
  struct {
    int X, Y, Bg;
    bool Ice;
    int Expect;
  } cases[] = {
      {0, 0, 2, false, 2},                        // corner: right and down only, both 1
      {0, 0, 1, false, 0},  {1, 0, 1, false, 1},  // left neighbour differs
      {5, 0, 1, false, 0},  {5, 0, 1, true, 1},   // below: 9 is 1 without iCE, 9 with
      {79, 1, 3, false, 2},                       // corner at the other end
  };
  for (const auto& c : cases)
    EXPECT_EQ(NeighbourMismatch(cells, 2, c.X, c.Y, c.Bg, c.Ice), c.Expect) << c.X << "," << c.Y << " " << c.Bg;
}

// 3 rows of full white blocks on grey 8; the centre cell (40, 1) is a lower half block on black
// whose 56 paper pixels are greys 42 and 43 (42 is nearer black by 255, 43 nearer grey 8 by 255).
struct TScene {
  TSourceImage Image;
  TCellArray Cells;
};

TScene Scene(int grey42, int fg) {
  const int rows = 3;
  TScene s{WhitePicture(rows), TCellArray(80 * rows, TCell{219, 0x8F})};
  s.Cells[80 + 40] = TCell{220, static_cast<uint8_t>(fg)};  // background 0
  const TGlyphInfo g = MakeGlyphInfo(220);
  int paper = 0;
  for (int p = 0; p < 128; ++p) {
    if (GlyphInk(g, p)) continue;
    PaintVirtual(s.Image, 40 * 8 + (p & 7), 16 + (p >> 3), paper++ < grey42 ? 42 : 43);
  }
  EXPECT_EQ(paper, 56);
  return s;
}

TEST_F(HQ, ThePointThreePercentAndTheAbsoluteAllowance) {
  struct {
    int Grey42, Fg;
    int ExpectBg;
    const char* Why;
  } cases[] = {
      // fg white on white ink: e0 = 29 x 5292 + 27 x 5547 = 303237, grey 8 costs 510 more
      // <= nearest(e0 x 1.003) - e0 = 910: the fragment joins its neighbours.
      {29, 15, 8, "510 within 0.3 %"},
      // 30 / 26: e0 = 302982, 1020 more > 909: stays.
      {30, 15, 0, "1020 beyond 0.3 %"},
      // fg black on white ink adds 72 x 195075 to e0, so 0.3 % is about 43000: now only the
      // 2500 bound decides. 32 / 24: 2040 more; 33 / 23: 2550 more.
      {30, 0, 8, "1020 within 0.3 % of a large error"},
      {32, 0, 8, "2040 below 2500"},
      {33, 0, 0, "2550 not below 2500"},
      // Strictly better is always taken: 20 / 36 makes grey 8 cheaper by 4080.
      {20, 15, 8, "better"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Why);
    TScene s = Scene(c.Grey42, c.Fg);
    const TConvertOptions o = HQOptions();
    HQRefine(engine_, s.Image, TRect{0, 0, s.Image.Width, s.Image.Height}, 3, o, s.Cells);
    EXPECT_EQ(s.Cells[120].Ch, 220);
    EXPECT_EQ(s.Cells[120].Attr, c.ExpectBg * 16 + c.Fg);
    for (size_t i = 0; i < s.Cells.size(); ++i) {
      if (i == 120) continue;
      ASSERT_EQ(s.Cells[i], (TCell{219, 0x8F})) << i;
    }
  }
}

TEST_F(HQ, NoOpConditions) {
  struct {
    int Quality;
    TRenderMode Mode;
    uint8_t GlyphOnly;
    int Rows;
    size_t Length;
    bool Changes;
  } cases[] = {
      {2, TRenderMode::rmGlyphFit, 0, 3, 240, true},   // the scene changes when the sweep runs
      {1, TRenderMode::rmGlyphFit, 0, 3, 240, false},  // not high quality
      {0, TRenderMode::rmAutoShader, 0, 3, 240, false},
      {2, TRenderMode::rmKorvelShade, 1, 3, 240, false},  // glyph-only KorvelShade
      {2, TRenderMode::rmKorvelShade, 0, 3, 240, true},
      {2, TRenderMode::rmAutoShader, 1, 3, 240, true},  // glyph-only matters only in KorvelShade
      {2, TRenderMode::rmGlyphFit, 0, 0, 240, false},   // no rows
      {2, TRenderMode::rmGlyphFit, 0, 3, 239, false},   // wrong buffer length
      {2, TRenderMode::rmGlyphFit, 0, 2, 240, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Quality << " " << int(c.Mode) << " " << int(c.GlyphOnly) << " " << c.Rows
                                      << " " << c.Length);
    TScene s = Scene(29, 15);
    s.Cells.resize(c.Length, TCell{219, 0x8F});
    const TCellArray before = s.Cells;
    TConvertOptions o = HQOptions();
    o.Quality = c.Quality;
    o.Mode = c.Mode;
    o.KorvelGlyphOnly = c.GlyphOnly;
    HQRefine(engine_, s.Image, TRect{0, 0, s.Image.Width, s.Image.Height}, c.Rows, o, s.Cells);
    EXPECT_EQ(s.Cells != before, c.Changes);
  }
}

TEST_F(HQ, SharedBackgroundsStay) {
  // Any picture: when a region shares one background every candidate is that background.
  TScene s = Scene(10, 15);
  for (TCell& c : s.Cells) c = TCell{177, 0x3E};
  const TCellArray before = s.Cells;
  HQRefine(engine_, s.Image, TRect{0, 0, s.Image.Width, s.Image.Height}, 3, HQOptions(), s.Cells);
  EXPECT_EQ(s.Cells, before);
}

TEST_F(HQ, FragmentTestAlwaysComparesWithTheStartingValues) {
  // Full white blocks on white: every background costs the same, so each candidate with fewer
  // mismatches than the start is taken, the last such one winning. Corner (0, 0) has 1 with
  // right 3 and down 5: 3 (1 mismatch), then 5 (1 mismatch) -> 5.
  const int rows = 2;
  const TSourceImage img = WhitePicture(rows);
  TCellArray cells(160, TCell{219, 0x5F});
  cells[0].Attr = 0x1F;
  cells[1].Attr = 0x3F;
  HQRefine(engine_, img, TRect{0, 0, img.Width, img.Height}, rows, HQOptions(), cells);
  for (const TCell& c : cells) ASSERT_EQ(c.Attr, 0x5F);
}

// The sweep written plainly from the rules: every block sampled pixel by pixel, every error
// summed afresh.
void PlainHQRefine(const TEngine& e, const TSourceImage& img, const TRect& crop, int rows, const TConvertOptions& o,
                   TCellArray& cells) {
  TPalette16 pal{};
  for (int i = 0; i < 16; ++i) pal[static_cast<size_t>(i)] = e.PaletteColor(o.Palette, i);
  const bool ice = o.IceColors;
  auto bgOf = [&](const TCell& c) { return ice ? c.Attr >> 4 : (c.Attr >> 4) & 7; };
  for (int sweep = 0; sweep < 2; ++sweep)
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < 80; ++x) {
        TCell& cell = cells[static_cast<size_t>(y * 80 + x)];
        const int fg = cell.Attr & 15, bg = bgOf(cell);
        TTile block;
        for (int j = 0; j < 16; ++j)
          for (int k = 0; k < 8; ++k)
            block[static_cast<size_t>(j * 8 + k)] = SampleTilePixel(e, img, crop, rows, o, x, y, k, j);
        if (o.HQSharpen > 0) SharpenTile(block, o.HQSharpen);
        const int64_t e0 = GlyphError(e, block, pal, cell.Ch, fg, bg);
        const int m0 = NeighbourMismatch(cells, rows, x, y, bg, ice);
        std::vector<int> list{bg};
        int count[16] = {};
        bool any = false;
        const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
        for (int n = 0; n < 4; ++n) {
          if (nx[n] < 0 || nx[n] > 79 || ny[n] < 0 || ny[n] >= rows) continue;
          const int nb = bgOf(cells[static_cast<size_t>(ny[n] * 80 + nx[n])]);
          if (std::find(list.begin(), list.end(), nb) == list.end()) list.push_back(nb);
          ++count[nb];
          any = true;
        }
        if (any) {
          int major = 0;
          for (int c = 1; c < 16; ++c)
            if (count[c] > count[major]) major = c;
          if (std::find(list.begin(), list.end(), major) == list.end()) list.push_back(major);
        }
        int64_t bestErr = e0;
        int best = bg;
        for (int c : list) {
          const int64_t err = GlyphError(e, block, pal, cell.Ch, fg, c);
          const int m = NeighbourMismatch(cells, rows, x, y, c, ice);
          if (err < bestErr || (err <= std::llrint(e0 * 1.003) && m < m0 && err < bestErr + 2500)) {
            bestErr = err;
            best = c;
          }
        }
        cell.Attr = PackAttr(fg, best, ice);
      }
}

TEST_F(HQ, SweepEqualsThePlainRules) {
  // A busy picture, pre-match with hints, sharpening and supersampling: the cached sweep and the
  // reused grid give the cells of the plain rules.
  TSourceImage img;
  img.Width = 173;
  img.Height = 61;
  img.Rgba.resize(static_cast<size_t>(img.Width) * img.Height * 4);
  uint32_t seed = 99;
  for (size_t i = 0; i < img.Rgba.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    img.Rgba[i] = (i % 4 == 3) ? 255 : static_cast<uint8_t>(((i / 4) % 173) + (seed >> 27) * 3);
  }
  const int rows = 4;
  TCellArray start(80 * rows);
  const uint8_t chars[] = {32, 176, 177, 178, 219, 220, 223, 221, 222, 'o'};
  for (auto& c : start) {
    seed = seed * 1664525u + 1013904223u;
    c = TCell{chars[(seed >> 8) % 10], static_cast<uint8_t>((seed >> 16) & 0xFF)};
  }
  for (bool ice : {false, true}) {
    SCOPED_TRACE(ice);
    TConvertOptions o = HQOptions();
    o.IceColors = ice;
    o.PalMatch = true;
    o.HQSupersample = 2;
    o.HQSharpen = 0.14;
    o.Gamma = 1.2;
    engine_.ConfigureMetric(TColorMetric::cmRedmean, true, 140, 100, 110, 120);
    engine_.SetColorHints({TColorHint{TRGB{200, 120, 40}, 6, 500}}, 20);
    const TRect crop{3, 2, 170, 60};
    TCellArray plain = start, fast = start, reused = start;
    PlainHQRefine(engine_, img, crop, rows, o, plain);
    HQRefine(engine_, img, crop, rows, o, fast);
    TTileGrid grid;
    ASSERT_TRUE(SampleTileGrid(img, crop, rows, o, grid, 2));
    HQRefine(engine_, img, crop, rows, o, reused, &grid);
    EXPECT_NE(plain, start);
    EXPECT_EQ(fast, plain);
    EXPECT_EQ(reused, plain);

    // Pre-matched tiles handed over with the grid serve when they fit this conversion...
    TTilePreMatcher m;
    InitTilePreMatcher(m, engine_, o);
    grid.PreMatched.resize(grid.Tiles.size());
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < 80; ++x) PreMatchTile(m, grid.Tile(x, y), x, y, grid.PreMatched[size_t(y * 80 + x)]);
    grid.PreMatchedKey = MakePreMatchKey(engine_, o);
    TCellArray handed = start;
    HQRefine(engine_, img, crop, rows, o, handed, &grid);
    EXPECT_EQ(handed, plain);
    // ...and are ignored when they were made under another palette.
    for (TTile& t : grid.PreMatched) t.fill(PackRGB(255, 255, 255));
    grid.PreMatchedKey.Colours[9] ^= 1;
    TCellArray stale = start;
    HQRefine(engine_, img, crop, rows, o, stale, &grid);
    EXPECT_EQ(stale, plain);
    grid.PreMatchedKey = MakePreMatchKey(engine_, o);  // now the white tiles would be taken
    TCellArray white = start;
    HQRefine(engine_, img, crop, rows, o, white, &grid);
    EXPECT_NE(white, plain);
  }
}

}  // namespace
}  // namespace pixmill
