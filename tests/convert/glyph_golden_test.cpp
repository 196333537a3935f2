// Golden checksums of the glyph fitter on the shared photos, at the main window's defaults and
// with the "hqmode" style and its high-quality adjustment.
//
// Where the values come from: FNV-1a 64 of the cell bytes (character, attribute) of the
// fitter's output, pinned from the first, one-evaluation-at-a-time version of the fitter
// (kept as tests/convert/glyph_fit_reference.h) before any optimisation; the fast fitter
// must reproduce them bit for bit. glyphfit and autoshader run the same code with the same
// options here, so their values agree.
#include <gtest/gtest.h>

#include <string>

#include "convert/glyph/glyph_pipeline.h"
#include "fileio/image_loader.h"
#include "glyph_fit_test_options.h"

namespace pixmill {
namespace {

using testing_glyph::CellsFnv;
using testing_glyph::DefaultGlyphOptions;
using testing_glyph::PrepareFit;

struct TGolden {
  const char* Photo;
  TRenderMode Mode;
  bool HQ;
  int Rows;
  uint64_t Fnv;
};

const TGolden kGolden[] = {
    {"astronaut.png", TRenderMode::rmGlyphFit, false, 44, 0x29e7f1aab8e982b0ull},
    {"chelsea.png", TRenderMode::rmGlyphFit, false, 29, 0x9e3602d93781fa7cull},
    {"coffee.png", TRenderMode::rmGlyphFit, false, 29, 0x00cd860b23dc1106ull},
    {"rocket.jpg", TRenderMode::rmGlyphFit, false, 29, 0xbdcdf3b60b941f02ull},
    {"astronaut.png", TRenderMode::rmAutoShader, false, 44, 0x29e7f1aab8e982b0ull},
    {"chelsea.png", TRenderMode::rmAutoShader, false, 29, 0x9e3602d93781fa7cull},
    {"coffee.png", TRenderMode::rmAutoShader, false, 29, 0x00cd860b23dc1106ull},
    {"rocket.jpg", TRenderMode::rmAutoShader, false, 29, 0xbdcdf3b60b941f02ull},
    {"astronaut.png", TRenderMode::rmGlyphFit, true, 44, 0x0b5a3b60fd670f9eull},
    {"chelsea.png", TRenderMode::rmGlyphFit, true, 29, 0x64e2761d276aed2cull},
    {"coffee.png", TRenderMode::rmGlyphFit, true, 29, 0xca6460e3f3c67cabull},
    {"rocket.jpg", TRenderMode::rmGlyphFit, true, 29, 0x8136fb382b789d23ull},
    {"astronaut.png", TRenderMode::rmAutoShader, true, 44, 0x0b5a3b60fd670f9eull},
    {"chelsea.png", TRenderMode::rmAutoShader, true, 29, 0x64e2761d276aed2cull},
    {"coffee.png", TRenderMode::rmAutoShader, true, 29, 0xca6460e3f3c67cabull},
    {"rocket.jpg", TRenderMode::rmAutoShader, true, 29, 0x8136fb382b789d23ull},
};

class GlyphGolden : public ::testing::TestWithParam<TGolden> {};

TEST_P(GlyphGolden, CellsChecksum) {
  const TGolden& g = GetParam();
  const TSourceImage image = LoadSourceImage(std::string(PIXMILL_TEST_DATA) + "/images/" + g.Photo);
  const TConvertOptions o = DefaultGlyphOptions(g.Mode, g.HQ);
  if (g.HQ) {
    ASSERT_EQ(o.Quality, 2);
  }
  TEngine engine;
  TRect crop;
  TCellArray cells;
  const int rows = PrepareFit(engine, image, o, crop, cells);
  ASSERT_EQ(rows, g.Rows);
  FitGlyphs(engine, image, crop, rows, o, cells);
  ASSERT_EQ(cells.size(), static_cast<size_t>(rows) * 80);
  EXPECT_EQ(CellsFnv(cells), g.Fnv) << std::hex << "got 0x" << CellsFnv(cells);
}

INSTANTIATE_TEST_SUITE_P(Photos, GlyphGolden, ::testing::ValuesIn(kGolden),
                         [](const ::testing::TestParamInfo<TGolden>& i) {
                           std::string n = i.param.Photo;
                           n = n.substr(0, n.find('.'));
                           n += i.param.Mode == TRenderMode::rmGlyphFit ? "_glyphfit" : "_autoshader";
                           n += i.param.HQ ? "_hq" : "_default";
                           return n;
                         });

}  // namespace
}  // namespace pixmill
