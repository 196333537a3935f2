// The KorvelShade texture pass: tone field, glyph-only lock, edge facts, library prior, the
// render report, and golden checksums on the shared photos.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "convert/glyph/glyph_fit.h"
#include "convert/glyph/glyph_fit_cell.h"
#include "convert/convert_image.h"
#include "default_options.h"
#include "fileio/image_loader.h"
#include "learn/korvel_import.h"
#include "glyph_fit_test_options.h"

namespace pixmill {
namespace {

using testing_glyph::CellsFnv;

TSourceImage Flat(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  TSourceImage img;
  img.Width = w;
  img.Height = h;
  img.Rgba.resize(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < img.Rgba.size(); i += 4) {
    img.Rgba[i] = r;
    img.Rgba[i + 1] = g;
    img.Rgba[i + 2] = b;
    img.Rgba[i + 3] = 255;
  }
  return img;
}

TSourceImage Photo(const char* name) {
  return LoadSourceImage(std::string(PIXMILL_TEST_DATA) + "/images/" + name);
}

TConvertOptions KorvelOptions() {
  return testing_defaults::DefaultRenderOptions(TRenderMode::rmKorvelShade);
}

std::string SharedArt(const char* name) {
  return std::string(PIXMILL_TEST_DATA) + "/art/" + name;
}

TEST(ToneBoxAverage, WeightsTheBlocksAroundACell) {
  // 3 rows; one bright cell at row 1, column 40; 3 x 3 blocks at every cell.
  std::vector<int32_t> tones(3 * 80, 0);
  tones[80 + 40] = 90;
  const std::vector<int32_t> f = ToneBoxAverage(tones, 3, 3, 1);
  // Blocks at columns 38, 39, 40 average 10; the cell is the centre (weight 2) of the middle one.
  EXPECT_EQ(f[80 + 40], 10);
  // Column 39: blocks 37 (0, weight 1), 38 (10, weight 2), 39 (10, weight 1): 30 div 4.
  EXPECT_EQ(f[80 + 39], 7);
  EXPECT_EQ(f[80 + 10], 0);
}

TEST(ToneBoxAverage, GridsSmallerThanTheWindowKeepTheirTones) {
  std::vector<int32_t> tones(4 * 80);
  for (size_t i = 0; i < tones.size(); ++i) tones[i] = static_cast<int32_t>(i % 256);
  EXPECT_EQ(ToneBoxAverage(tones, 4, 10, 5), tones);
  EXPECT_EQ(ToneBoxAverage(tones, 4, 5, 2), tones);
  EXPECT_NE(ToneBoxAverage(tones, 4, 3, 1), tones);
}

TEST(KorvelFit, FlatPictureHasNoEdgeAndAFullReport) {
  TEngine engine;
  TConvertOptions o = KorvelOptions();
  TKorvelRenderReport report;
  o.Report = &report;
  o.Rows = 6;
  TCellArray cells;
  ASSERT_EQ(ConvertImage(engine, Flat(64, 48, 90, 140, 200), o, cells), 6);
  EXPECT_EQ(report.GridW, 80);
  EXPECT_EQ(report.GridH, 6);
  EXPECT_EQ(report.CellsProcessed, 480);
  EXPECT_EQ(report.EdgeForceCells, 0);
  EXPECT_EQ(report.StylePriorUsed, 0);
  EXPECT_LE(report.BestErrMin, report.BestErrMax);
  EXPECT_GE(report.BestErrSum, report.BestErrMin * 480);
  for (const TCell& c : cells) EXPECT_EQ(c, cells.front());
}

TEST(KorvelFit, GlyphOnlyKeepsTheBaseAttributes) {
  const TSourceImage img = Photo("chelsea.png");
  TConvertOptions o = KorvelOptions();
  o.KorvelGlyphOnly = 1;
  o.KorvelEdgeShade = false;
  o.KorvelColorMetric = TKorvelColorMetric::tcmLumaOnly;  // the base pass then runs under the main metric
  o.Rows = 20;
  TEngine e1, e2;
  TCellArray korvel, base;
  ConvertImage(e1, img, o, korvel);
  TConvertOptions b = o;
  b.Mode = TRenderMode::rmGlyphFit;
  ConvertImage(e2, img, b, base);
  ASSERT_EQ(korvel.size(), base.size());
  size_t changedGlyphs = 0;
  for (size_t i = 0; i < base.size(); ++i) {
    if (base[i].Attr != 0) {
      EXPECT_EQ(korvel[i].Attr, base[i].Attr) << "cell " << i;
    }
    changedGlyphs += korvel[i].Ch != base[i].Ch ? 1 : 0;
  }
  EXPECT_GT(changedGlyphs, 0u);
}

TEST(KorvelFit, CandidatesAreShadesAndBlocksUnlessTheSetHasNone) {
  const TSourceImage img = Photo("coffee.png");
  TConvertOptions o = KorvelOptions();
  o.Rows = 12;
  const std::set<int> shade = {32, 176, 177, 178, 219, 220, 221, 222, 223};
  TEngine e;
  TCellArray cells;
  o.KorvelEdgeShade = false;
  ConvertImage(e, img, o, cells);
  for (const TCell& c : cells) EXPECT_TRUE(shade.count(c.Ch)) << int(c.Ch);
  o.KorvelGlyphSet = TGlyphSetKind::gsAscii;
  ConvertImage(e, img, o, cells);
  size_t other = 0;
  for (const TCell& c : cells) other += shade.count(c.Ch) ? 0 : 1;
  EXPECT_GT(other, 0u) << "an ASCII set without blocks offers all of its glyphs";
}

// The library steers the colours: a render with learnt art differs from one without, and every
// cell consulted the prior.
TEST(KorvelFit, LearntLibraryChangesTheRender) {
  const std::string art = SharedArt("n-silove.ans");
  const TSourceImage img = Photo("astronaut.png");
  TConvertOptions o = KorvelOptions();
  o.Rows = 24;
  TEngine plain, learnt;
  TKorvelImportReport ir;
  if (!ImportKorvelAnsi(learnt.Korvel, art, {500, 1, false, 1, 4, true}, ir)) GTEST_SKIP() << "no shared art";
  TKorvelRenderReport r1, r2;
  TCellArray a, b;
  o.Report = &r1;
  ConvertImage(plain, img, o, a);
  o.Report = &r2;
  ConvertImage(learnt, img, o, b);
  EXPECT_NE(a, b);
  EXPECT_EQ(r1.StylePriorUsed, 0);
  EXPECT_EQ(r2.StylePriorUsed, 24 * 80);
}

// Cells are evaluated on several threads (at high quality after their left and upper neighbours
// are final); any thread count gives the same cells.
TEST(KorvelFit, ThreadCountDoesNotChangeTheCells) {
  const TSourceImage img = Photo("rocket.jpg");
  for (bool hq : {false, true}) {
    TConvertOptions o = testing_defaults::DefaultRenderOptions(TRenderMode::rmKorvelShade, hq ? "hqmode" : "ice");
    o.Rows = 16;
    TCellArray one, many;
    TEngine e1, e2;
    TKorvelImportReport ir;
    ImportKorvelAnsi(e1.Korvel, SharedArt("bs-alove.ans"), {500, 1, true, 1, 4, true}, ir);
    ImportKorvelAnsi(e2.Korvel, SharedArt("bs-alove.ans"), {500, 1, true, 1, 4, true}, ir);
    o.Threads = 1;
    ConvertImage(e1, img, o, one);
    o.Threads = 3;
    ConvertImage(e2, img, o, many);
    EXPECT_EQ(one, many) << (hq ? "hq" : "default");
  }
}

// Golden checksums: FNV-1a 64 of the cells of ConvertImage at the main window's defaults with the
// mode "korvelshade" and an empty library, pinned from this implementation after the rendered
// photos were looked at; they guard determinism across optimisations.
struct TKorvelGolden {
  const char* Photo;
  int Rows;
  uint64_t Fnv;
  int32_t Changed;
  int32_t EdgeCells;
};

const TKorvelGolden kGolden[] = {
    {"astronaut.png", 44, 0x7b95ac58ae818c72ull, 663, 1892},
    {"chelsea.png", 29, 0x200cbdcf0c0ae787ull, 311, 1113},
    {"coffee.png", 29, 0xc9ae45875c20c9f5ull, 312, 1165},
    {"rocket.jpg", 29, 0xd15ced0172018073ull, 424, 632},
};

class KorvelGolden : public ::testing::TestWithParam<TKorvelGolden> {};

TEST_P(KorvelGolden, CellsAndReport) {
  const TKorvelGolden& g = GetParam();
  TEngine engine;
  TConvertOptions o = KorvelOptions();
  TKorvelRenderReport report;
  o.Report = &report;
  TCellArray cells;
  ASSERT_EQ(ConvertImage(engine, Photo(g.Photo), o, cells), g.Rows);
  EXPECT_EQ(CellsFnv(cells), g.Fnv) << std::hex << "got 0x" << CellsFnv(cells);
  EXPECT_EQ(report.CellsProcessed, g.Rows * 80);
  EXPECT_EQ(report.CellsChanged, g.Changed);
  EXPECT_EQ(report.EdgeForceCells, g.EdgeCells);
}

INSTANTIATE_TEST_SUITE_P(Photos, KorvelGolden, ::testing::ValuesIn(kGolden),
                         [](const ::testing::TestParamInfo<TKorvelGolden>& i) {
                           std::string n = i.param.Photo;
                           return n.substr(0, n.find('.'));
                         });

}  // namespace
}  // namespace pixmill
