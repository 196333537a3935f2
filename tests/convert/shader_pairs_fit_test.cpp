// The shader library steers the glyph fitter: the current profile's learnt pairs reach glyphfit
// when "UseShaderBin" is on, and the profile's weights reach the autoshader.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "convert/glyph/glyph_fit.h"
#include "convert/convert_image.h"
#include "default_options.h"
#include "learn/engine.h"

namespace pixmill {
namespace {

using testing_defaults::DefaultRenderOptions;

// Gradients, a disc and a checker strip: every kind of cell the fitter meets.
TSourceImage Picture() {
  TSourceImage img;
  img.Width = 160;
  img.Height = 96;
  img.Rgba.resize(static_cast<size_t>(img.Width) * img.Height * 4);
  for (int y = 0; y < img.Height; ++y) {
    for (int x = 0; x < img.Width; ++x) {
      uint8_t* p = img.PixelPtr(x, y);
      const double r = std::hypot(x - 50.0, y - 48.0);
      if (r < 30) {
        p[0] = 220, p[1] = static_cast<uint8_t>(60 + 2 * y), p[2] = 40;
      } else if (x > 120) {
        const bool on = ((x / 3) + (y / 2)) & 1;
        p[0] = on ? 20 : 240, p[1] = on ? 30 : 230, p[2] = on ? 150 : 190;
      } else {
        p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(2 * y), p[2] = static_cast<uint8_t>(255 - x);
      }
      p[3] = 255;
    }
  }
  return img;
}

// Art of two swatches: medium shade yellow on red, full block blue on black.
void LearnSmallProfile(TEngine& engine) {
  TCellArray art(static_cast<size_t>(3) * kCellCols, TCell{0x01, 0x07});
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 6; ++x) {
      art[static_cast<size_t>(y * kCellCols + x)] = x < 3 ? TCell{0xB1, 0x4E} : TCell{0xDB, 0x01};
    }
  }
  ASSERT_TRUE(engine.Shader.LearnIntoCurrent(art, 3, false, true, "art.bin", 3, 3));
}

TCellArray Convert(TEngine& engine, TConvertOptions o) {
  o.Rows = 12;  // enough cells for every kind, few enough to stay quick
  TCellArray cells;
  ConvertImage(engine, Picture(), o, cells);
  return cells;
}

TEST(ShaderPairsFit, LibrariesCarryTheCurrentProfile) {
  TEngine engine;
  EXPECT_FALSE(FitLibrariesOf(engine).HasShaderData);
  LearnSmallProfile(engine);
  engine.Shader.SelectShaderProfile("realstyle");
  const TFitLibraries libs = FitLibrariesOf(engine);
  EXPECT_TRUE(libs.HasShaderData);
  ASSERT_EQ(libs.GlyphPairs[0xB1].size(), 1u);
  EXPECT_EQ(libs.GlyphPairs[0xB1][0].Fg, 14);
  EXPECT_EQ(libs.GlyphPairs[0xB1][0].Bg, 4);
  ASSERT_EQ(libs.AllPairs.size(), 2u);
  EXPECT_EQ(libs.AllPairs[0].Fg, 1);  // the newest swatch first
  EXPECT_TRUE(libs.GlyphPairs[0x41].empty());
  EXPECT_EQ(libs.Weights.BlockStrength, 0.35);

  engine.Shader.SelectShaderProfile("toon");
  const TFitLibraries toon = FitLibrariesOf(engine);
  EXPECT_FALSE(toon.HasShaderData);
  EXPECT_EQ(toon.Weights.BlockStrength, 0.75);
  EXPECT_EQ(toon.Weights.EdgeKeep, 0.9);
  EXPECT_EQ(toon.Weights.VerticalSmear, 0.1);
}

TEST(ShaderPairsFit, LearntPairsChangeGlyphFitOnlyWithUseShaderBin) {
  TConvertOptions o = DefaultRenderOptions(TRenderMode::rmGlyphFit);
  TEngine plain;
  TEngine learnt;
  LearnSmallProfile(learnt);
  o.UseShaderBin = false;
  EXPECT_EQ(Convert(learnt, o), Convert(plain, o));
  o.UseShaderBin = true;
  const TCellArray before = Convert(plain, o);
  const TCellArray after = Convert(learnt, o);
  ASSERT_EQ(before.size(), after.size());
  EXPECT_NE(before, after);
  // The learnt glyphs now come in their learnt colours more often than without the profile.
  const auto learntUses = [](const TCellArray& cells) {
    int n = 0;
    for (const TCell& c : cells) n += (c.Ch == 0xB1 && c.Attr == 0x4E) || (c.Ch == 0xDB && (c.Attr & 0x0F) == 1);
    return n;
  };
  EXPECT_GT(learntUses(after), learntUses(before));
}

TEST(ShaderPairsFit, ProfileWeightsChangeAutoShader) {
  const TConvertOptions o = DefaultRenderOptions(TRenderMode::rmAutoShader);
  TEngine realstyle;
  TEngine toon;
  toon.Shader.SelectShaderProfile("toon");
  const TCellArray a = Convert(realstyle, o);
  const TCellArray b = Convert(toon, o);
  EXPECT_NE(a, b);
  toon.Shader.SelectShaderProfile("realstyle");
  EXPECT_EQ(Convert(toon, o), a);
}

}  // namespace
}  // namespace pixmill
