// The glyph fitter as a whole: equal to the plain reading for every kind of option, passes,
// tone diffusion, learned pairs, palette refit, progress, cancel and determinism.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "convert/glyph/glyph_fit.h"
#include "convert/glyph/glyph_fit_cell.h"
#include "convert/glyph/glyph_pipeline.h"
#include "fileio/image_loader.h"
#include "glyph_fit_test_options.h"
#include "glyph_fit_reference.h"

namespace pixmill {
namespace {

using testing_glyph::DefaultGlyphOptions;
using testing_glyph::PrepareFit;

// Builds a fully opaque RGBA picture by asking f for the colour of each pixel.
TSourceImage MakeImage(int w, int h, const std::function<TRGB(int, int)>& f) {
  TSourceImage img;
  img.Width = w;
  img.Height = h;
  img.Rgba.resize(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const TRGB c = f(x, y);
      uint8_t* p = img.PixelPtr(x, y);
      p[0] = c.R;
      p[1] = c.G;
      p[2] = c.B;
      p[3] = 255;
    }
  return img;
}

// A small picture with edges, gradients, saturated and grey areas.
const TSourceImage& TestPicture() {
  // Built once and shared by the tests. A disc of radius 11 lies around (30, 20), a checkered
  // strip right of x 70, and a smooth gradient fills the rest.
  static const TSourceImage img = MakeImage(96, 40, [](int x, int y) {
    const double r = std::hypot(x - 30.0, y - 20.0);
    // Within the disc y runs from 10 to 30, so the green value stays between 80 and 160 and the
    // cast loses nothing.
    if (r < 11) return TRGB{230, static_cast<uint8_t>(40 + 4 * y), 60};
    // Integer division makes checks 3 pixels wide and 2 high, fine enough to put hard edges inside
    // a cell.
    if (x > 70) return (((x / 3) + (y / 2)) & 1) ? TRGB{20, 20, 140} : TRGB{240, 240, 200};
    return TRGB{static_cast<uint8_t>(x * 2), static_cast<uint8_t>(100 + y), static_cast<uint8_t>(255 - 2 * x)};
  });
  return img;
}

const TSourceImage& SmallPhoto() {
  static const TSourceImage img = LoadSourceImage(std::string(PIXMILL_TEST_DATA) + "/images/chelsea151.bmp");
  return img;
}

// The palette is kept next to the cells because a refit changes it, and two runs can differ there
// even when their cells agree.
struct TRunResult {
  TCellArray Cells;
  std::array<TPacked, 16> Palette{};
};

// Runs either fitter through the same preparation. Each call has an engine of its own, so a
// palette refitted in one run cannot reach the next. Without libs the engine's own libraries are
// used.
TRunResult RunFit(const TSourceImage& img, const TConvertOptions& o, bool reference,
                  const TFitLibraries* libs = nullptr) {
  TEngine engine;
  TRect crop;
  TRunResult r;
  const int rows = PrepareFit(engine, img, o, crop, r.Cells);
  const TFitLibraries own = FitLibrariesOf(engine);
  const TFitLibraries& l = libs != nullptr ? *libs : own;
  if (reference)
    reference::ReferenceFitGlyphs(engine, img, crop, rows, o, r.Cells, l);
  else
    FitGlyphsWith(engine, img, crop, rows, o, r.Cells, l);
  // Read after the fit, so it shows the palette as the last refit left it.
  for (int i = 0; i < 16; ++i) r.Palette[static_cast<size_t>(i)] = engine.PaletteColor(o.Palette, i);
  return r;
}

// The size check comes first, as the loop indexes both arrays by the size of a. A failure leaves
// only this helper, not the calling test. Cell 165 is row 2, column 5, with 80 cells to a row.
void ExpectSameCells(const TCellArray& a, const TCellArray& b, const std::string& what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i].Ch, b[i].Ch) << what << ": cell " << i;
    ASSERT_EQ(a[i].Attr, b[i].Attr) << what << ": cell " << i;
  }
}

// Small, quick options: 3 rows, two passes.
TConvertOptions Quick() {
  TConvertOptions o = DefaultGlyphOptions(TRenderMode::rmGlyphFit, false);
  o.Rows = 3;
  // Two is the smallest count that reaches the tile extrapolation and, with hints, a palette
  // refit.
  o.AutoShaderPasses = 2;
  return o;
}

// A named change to the Quick options. The name also becomes part of the test's name, so it must
// stay unique after punctuation is replaced.
struct TVariant {
  const char* Name;
  std::function<void(TConvertOptions&)> Apply;
};

// Every option that changes the fitter's path, one at a time and in combinations.
const std::vector<TVariant>& Variants() {
  // The position in this list is the test parameter, so a new entry needs a larger range at the
  // instantiation below.
  static const std::vector<TVariant> v{
      {"defaults", [](TConvertOptions&) {}},
      {"no DOSBox model", [](TConvertOptions& o) { o.DosBoxModel = false; }},
      {"no DOSBox, no iCE",
       [](TConvertOptions& o) {
         o.DosBoxModel = false;
         o.IceColors = false;
       }},
      {"no iCE", [](TConvertOptions& o) { o.IceColors = false; }},
      {"HQ search without DOSBox",
       [](TConvertOptions& o) {
         // Quality 2 without the DOSBox model is the one combination that runs the wider search
         // over extra colours.
         o.Quality = 2;
         o.DosBoxModel = false;
         o.HQSharpen = 0.14;
         o.HQSupersample = 2;
       }},
      {"HQ with DOSBox",
       [](TConvertOptions& o) {
         // Sharpening still applies here, but the DOSBox model keeps the wider colour search off.
         o.Quality = 2;
         o.HQSharpen = 0.3;
         o.HQSupersample = 2;
       }},
      {"no shape mask", [](TConvertOptions& o) { o.ShapeMask = false; }},
      {"three passes", [](TConvertOptions& o) { o.AutoShaderPasses = 3; }},
      {"four passes no pre-match",
       [](TConvertOptions& o) {
         // Takes the extrapolation factor through 0.5, 0.25 and about 0.167.
         o.AutoShaderPasses = 4;
         o.PalMatch = false;
       }},
      {"Floyd-Steinberg 60",
       [](TConvertOptions& o) {
         o.CellDiffModel = TCellDiffusionModel::cdmFloydSteinberg;
         o.CellDiffAmount = 60;
       }},
      {"JJN 100, tone 40",
       [](TConvertOptions& o) {
         o.CellDiffModel = TCellDiffusionModel::cdmJJN;
         o.CellDiffAmount = 100;
         o.CellTone = 40;
       }},
      {"Atkinson 35", [](TConvertOptions& o) { o.CellDiffModel = TCellDiffusionModel::cdmAtkinson; }},
      {"Sierra Lite 80",
       [](TConvertOptions& o) {
         o.CellDiffModel = TCellDiffusionModel::cdmSierraLite;
         o.CellDiffAmount = 80;
       }},
      {"Bayer 4 100",
       [](TConvertOptions& o) {
         // Amount 100 gives the ordered pattern its full swing in tone.
         o.CellDiffModel = TCellDiffusionModel::cdmOrderedBayer4;
         o.CellDiffAmount = 100;
         o.CellTone = 50;
       }},
      {"Bayer 8 70",
       [](TConvertOptions& o) {
         o.CellDiffModel = TCellDiffusionModel::cdmOrderedBayer8;
         o.CellDiffAmount = 70;
         o.CellTone = 30;
       }},
      {"block weights",
       [](TConvertOptions& o) {
         o.ShadeBlockWeight = 180;
         o.BlockUpWeight = 20;
         o.BlockDownWeight = 140;
       }},
      {"cleared weights, no DOSBox",
       [](TConvertOptions& o) {
         o.ShadeBlockWeight = 0;
         o.BlockUpWeight = 0;
         o.BlockDownWeight = 0;
         o.DosBoxModel = false;
       }},
      {"full set, auto gradient",
       [](TConvertOptions& o) {
         o.GlyphSet = TGlyphSetKind::gsFull;
         o.GradMode = TGradientMode::gmAuto;
       }},
      {"fixed gradient",
       [](TConvertOptions& o) {
         o.GlyphSet = TGlyphSetKind::gsShading;
         o.GradMode = TGradientMode::gmFixed;
         o.GradSet = 6;
       }},
      {"blocks only, no 3x3",
       [](TConvertOptions& o) {
         o.GlyphSet = TGlyphSetKind::gsBlocks;
         // With the 3x3 limit at 0 the neighbourhood mean is not taken, so blocks are refined
         // towards the cell's own mean only.
         o.AutoShader3x3BelowPct = 0;
         o.AutoShaderBlocksOnlyPct = 1;
       }},
      {"prefer blocks always with 3x3",
       [](TConvertOptions& o) {
         o.AutoShaderBlocksOnlyPct = 1;
         // A limit of 100 brings in the neighbourhood mean for every block cell whose best match
         // is below 100 percent.
         o.AutoShader3x3BelowPct = 100;
       }},
      {"no smoothing, shade blend 1",
       [](TConvertOptions& o) {
         o.GlyphSmooth = 0;
         // At 1 the blended colour replaces the pixel score of shade glyphs entirely, since the
         // pixel part is weighted by 0.
         o.ShadeBlend = 1.0;
         o.DosBoxModel = false;
       }},
      {"Win palette, YCbCr",
       [](TConvertOptions& o) {
         o.Palette = TPaletteKind::pkWin;
         o.ColorMetric = TColorMetric::cmYCbCr;
       }},
      {"gray palette, RGB, no pre-match",
       [](TConvertOptions& o) {
         o.Palette = TPaletteKind::pkGray;
         o.ColorMetric = TColorMetric::cmRGB;
         o.PalMatch = false;
       }},
      {"custom pre-match palette",
       [](TConvertOptions& o) {
         o.PreMatchPalette = {TRGB{0, 0, 0}, TRGB{255, 255, 255}, TRGB{200, 40, 40}, TRGB{30, 60, 200}};
         o.PreMatchBayerStrength = 60;
       }},
      {"hint bias",
       [](TConvertOptions& o) {
         // With the hint palette off there is no refit, so the hints can act only through the
         // colour choice.
         o.UseHintPalette = false;
         o.Hints = {TColorHint{TRGB{230, 80, 60}, 13, 40000}, TColorHint{TRGB{20, 20, 140}, 3, 20000}};
       }},
      {"hint palette refit",
       [](TConvertOptions& o) {
         // Three passes give two refits, after the first and the second, so the second starts from
         // a palette that has already moved.
         o.AutoShaderPasses = 3;
         o.Hints = {TColorHint{TRGB{230, 80, 60}, 12, 100}, TColorHint{TRGB{20, 20, 140}, 1, 300}};
       }},
      {"hint palette refit, no DOSBox",
       [](TConvertOptions& o) {
         o.DosBoxModel = false;
         o.Hints = {TColorHint{TRGB{240, 240, 200}, 15, 100}};
       }},
      {"one pass, Lab2000",
       [](TConvertOptions& o) {
         // A single pass skips both extrapolation and refit, leaving the colour metric as the main
         // thing under test.
         o.AutoShaderPasses = 1;
         o.ColorMetric = TColorMetric::cmLab2000;
         o.Rows = 2;
       }},
      {"one pass, OKLCH, no DOSBox",
       [](TConvertOptions& o) {
         o.AutoShaderPasses = 1;
         o.ColorMetric = TColorMetric::cmOKLCH;
         o.Rows = 2;
         o.DosBoxModel = false;
       }},
  };
  return v;
}

// The parameter is an index into Variants, not the variant itself.
class GlyphFitMatchesReference : public ::testing::TestWithParam<size_t> {};

TEST_P(GlyphFitMatchesReference, CellForCell) {
  const TVariant& v = Variants()[GetParam()];
  TConvertOptions o = Quick();
  v.Apply(o);
  const TRunResult fast = RunFit(TestPicture(), o, false);
  const TRunResult ref = RunFit(TestPicture(), o, true);
  ExpectSameCells(fast.Cells, ref.Cells, v.Name);
  // Equal cells would not reveal a refit that drifted in an entry no cell uses, or one too small
  // to change a choice.
  EXPECT_EQ(fast.Palette, ref.Palette) << v.Name << ": the refitted palette";
}

// The upper bound is exclusive: indices 0 to 29.
INSTANTIATE_TEST_SUITE_P(Options, GlyphFitMatchesReference, ::testing::Range<size_t>(0, 30),
                         [](const ::testing::TestParamInfo<size_t>& i) {
                           std::string n = Variants()[i.param].Name;
                           // Test names may hold only letters, digits and underscores, so "Bayer 4
                           // 100" becomes "Bayer_4_100".
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// Fails when an entry is added or removed without adjusting the range above; a new variant would
// otherwise go untested unnoticed.
TEST(GlyphFit, VariantTableIsCoveredByTheParameterRange) {
  EXPECT_EQ(Variants().size(), 30u);
}

// Values outside the offered ranges and degenerate crops: clamped as the rules say, no crash,
// and still the plain reading's cells.
TEST(GlyphFit, OddOptionsAndCropsMatchReference) {
  // Unlike TVariant it carries a crop, which is handed straight to the fitters in place of the
  // prepared one.
  struct Case {
    const char* Name;
    std::function<void(TConvertOptions&)> Apply;
    TRect Crop;
  };
  const TRect whole{0, 0, TestPicture().Width, TestPicture().Height};
  const Case cases[] = {
      {"zero passes, amount 250",
       [](TConvertOptions& o) {
         // Zero passes run as one and amount 250 counts as 100. That one pass is also the last, so
         // the error diffusion does take place.
         o.AutoShaderPasses = 0;
         o.CellDiffModel = TCellDiffusionModel::cdmAtkinson;
         o.CellDiffAmount = 250;
       },
       whole},
      {"gradient set 99",
       [](TConvertOptions& o) {
         o.GradMode = TGradientMode::gmFixed;
         o.GradSet = 99;
       },
       whole},
      {"negative shape weight", [](TConvertOptions& o) { o.ShapeMaskWeight = -5; }, whole},
      {"HQ, no supersample, sharpen 5",
       [](TConvertOptions& o) {
         o.Quality = 2;
         o.HQSharpen = 5;
         o.HQSupersample = 0;
       },
       whole},
      {"one pixel wide crop", [](TConvertOptions&) {}, TRect{10, 0, 11, 40}},
      {"crop outside the picture", [](TConvertOptions&) {}, TRect{250, 0, 96, 40}},
  };
  for (const Case& c : cases) {
    TConvertOptions o = Quick();
    o.Rows = 2;
    c.Apply(o);
    TCellArray fast, ref;
    // Round 0 fills fast and round 1 fills ref, each with a fresh engine prepared in the same way.
    for (int k = 0; k < 2; ++k) {
      TEngine engine;
      // PrepareFit has to write its crop somewhere, but the case's own crop is the one under test.
      TRect ignored;
      TCellArray& cells = k == 0 ? fast : ref;
      const int rows = PrepareFit(engine, TestPicture(), o, ignored, cells);
      const TFitLibraries libs = FitLibrariesOf(engine);
      if (k == 0)
        FitGlyphsWith(engine, TestPicture(), c.Crop, rows, o, cells, libs);
      else
        reference::ReferenceFitGlyphs(engine, TestPicture(), c.Crop, rows, o, cells, libs);
    }
    ExpectSameCells(fast, ref, c.Name);
  }
}

TEST(GlyphFit, RealPhotoMatchesReference) {
  TConvertOptions o = Quick();
  // More rows than Quick, so the picture is cut into smaller cells and more of them have
  // neighbours above.
  o.Rows = 6;
  const TRunResult fast = RunFit(SmallPhoto(), o, false);
  const TRunResult ref = RunFit(SmallPhoto(), o, true);
  ExpectSameCells(fast.Cells, ref.Cells, "chelsea151");
}

// Areas of one colour (bright ones too, which lose their bright bit as a background without iCE)
// around a stripe, over several passes: cells of one colour and cells whose working tile stays
// the same from pass to pass still come out as the plain reading's.
TEST(GlyphFit, FlatAreasOverSeveralPassesMatchReference) {
  const TSourceImage img = MakeImage(96, 40, [](int x, int y) {
    // The stripe moves two pixels right for each line down, from about x 20 at the top to the
    // right edge at the bottom. It crosses all three areas and leaves both flat and mixed cells in
    // each.
    if (std::abs(x - 2 * y - 20) < 4) return TRGB{200, 30, 30};
    if (x < 32) return TRGB{255, 255, 255};
    if (x < 64) return TRGB{255, 255, 85};
    return TRGB{0, 0, 170};
  });
  // All four combinations, because the DOSBox model changes the score and iCE decides which
  // backgrounds are allowed.
  for (const bool ice : {true, false})
    for (const bool dos : {true, false}) {
      TConvertOptions o = Quick();
      o.AutoShaderPasses = 3;
      o.IceColors = ice;
      o.DosBoxModel = dos;
      const TRunResult fast = RunFit(img, o, false);
      const TRunResult ref = RunFit(img, o, true);
      ExpectSameCells(fast.Cells, ref.Cells, std::string(ice ? "iCE" : "no iCE") + (dos ? ", DOSBox" : ""));
    }
}

// Learned pairs: the shader library's hook.
TFitLibraries LearnedOnly219() {
  TFitLibraries l;
  l.HasShaderData = true;
  // Only glyph 219 has pairs of its own. The pair 9 on 9 tests the masking: without iCE its
  // background becomes 1.
  l.GlyphPairs[219] = {TFitColorPair{7, 0}, TFitColorPair{4, 1}, TFitColorPair{14, 6}, TFitColorPair{9, 9}};
  // The common list serves glyphs without pairs when strict mode is off. It shares no pair with
  // the list above, so mixing up the two would show.
  l.AllPairs = {TFitColorPair{15, 0}, TFitColorPair{6, 4}, TFitColorPair{12, 9}, TFitColorPair{1, 3}};
  return l;
}

TEST(GlyphFit, StrictLearnedPairsLeaveOnlyTheLearnedGlyphs) {
  TConvertOptions o = Quick();
  o.UseShaderBin = true;
  // Strict mode skips each glyph whose own list is empty, which leaves 219 as the only one that
  // can win.
  o.ShaderBinStrict = true;
  const TFitLibraries libs = LearnedOnly219();
  const TRunResult fast = RunFit(TestPicture(), o, false, &libs);
  // Checked on its own as well, since agreement with the reference would not show that both had
  // ignored strict mode.
  for (const TCell& c : fast.Cells) ASSERT_EQ(c.Ch, 219);
  ExpectSameCells(fast.Cells, RunFit(TestPicture(), o, true, &libs).Cells, "strict");
}

TEST(GlyphFit, LearnedPairsWithFallbackMatchReference) {
  for (bool dos : {true, false}) {
    TConvertOptions o = Quick();
    o.UseShaderBin = true;
    // Glyphs other than 219 now stay in the race with the common pairs.
    o.ShaderBinStrict = false;
    o.DosBoxModel = dos;
    o.IceColors = !dos;
    const TFitLibraries libs = LearnedOnly219();
    ExpectSameCells(RunFit(TestPicture(), o, false, &libs).Cells, RunFit(TestPicture(), o, true, &libs).Cells,
                    dos ? "learned, DOSBox" : "learned, no DOSBox, no iCE");
  }
}

TEST(GlyphFit, LearnedPairsNeedTheOption) {
  TConvertOptions o = Quick();
  o.UseShaderBin = false;
  // Strict is set on purpose: without UseShaderBin it must have no effect. The comparison run uses
  // the engine's own libraries, so the weights, which LearnedOnly219 leaves at their defaults,
  // have to match as well.
  o.ShaderBinStrict = true;
  const TFitLibraries libs = LearnedOnly219();
  ExpectSameCells(RunFit(TestPicture(), o, false, &libs).Cells, RunFit(TestPicture(), o, false).Cells,
                  "unused library");
}

TEST(GlyphFit, DiffusionAmountZeroIsNotOffButToneThirtyFive) {
  // Without the DOSBox model the pixel scores are small enough for the tone term to show.
  TConvertOptions base = Quick();
  base.Rows = 8;
  base.DosBoxModel = false;
  TConvertOptions fs0 = base;
  fs0.CellDiffModel = TCellDiffusionModel::cdmFloydSteinberg;
  // No error is spread at amount 0, yet the chosen model still brings in a tone weight, equal to
  // CellTone 35 with diffusion off.
  fs0.CellDiffAmount = 0;
  TConvertOptions off35 = base;
  off35.CellTone = 35;
  const TConvertOptions off = base;
  const TCellArray a = RunFit(SmallPhoto(), fs0, false).Cells;
  ExpectSameCells(a, RunFit(SmallPhoto(), off35, false).Cells, "FS 0 against off with tone 35");
  // Needed beside the equality above, which would also hold if the tone term did nothing at all on
  // this photo.
  EXPECT_NE(a, RunFit(SmallPhoto(), off, false).Cells) << "FS at amount 0 still weighs the tone";
}

TEST(GlyphFit, UniformGreyGivesOneCellEverywhereAndNoBrightBackgroundWithoutIce) {
  const TSourceImage grey = MakeImage(64, 32, [](int, int) { return TRGB{128, 128, 128}; });
  for (bool ice : {true, false}) {
    TConvertOptions o = Quick();
    // Block glyphs only, so line and letter shapes play no part in the flat grey.
    o.GlyphSet = TGlyphSetKind::gsBlocks;
    o.IceColors = ice;
    const TCellArray c = RunFit(grey, o, false).Cells;
    for (const TCell& x : c) {
      // Border cells have fewer neighbours and so pay different penalties, yet must reach the same
      // result as inner cells.
      EXPECT_EQ(x, c.front());
      if (!ice) {
        // The high half of the attribute includes the bright bit, so a value below 8 means that
        // bit is clear.
        EXPECT_LT(x.Attr >> 4, 8);
      }
    }
  }
}

TEST(GlyphFit, BlocksOnlyPercentOneForcesBlocksAndZeroNever) {
  TConvertOptions o = Quick();
  o.Rows = 6;
  o.AutoShaderBlocksOnlyPct = 0;
  const TCellArray free = RunFit(SmallPhoto(), o, false).Cells;
  bool other = false;
  // The same five codes that the fitter counts as blocks: 32, 219 and 176 to 178.
  for (const TCell& c : free) other |= !(c.Ch == 32 || c.Ch == 219 || (c.Ch >= 176 && c.Ch <= 178));
  EXPECT_TRUE(other) << "without the preference some cell takes a line or letter glyph";
  // One percent is reached by any block whose score is a little below 99.5 percent of the scale,
  // so in practice a block wins each cell of this photo.
  o.AutoShaderBlocksOnlyPct = 1;
  for (const TCell& c : RunFit(SmallPhoto(), o, false).Cells)
    EXPECT_TRUE(c.Ch == 32 || c.Ch == 219 || (c.Ch >= 176 && c.Ch <= 178)) << int(c.Ch);
}

TEST(GlyphFit, PaletteRefitMovesHintedEntriesOnly) {
  TConvertOptions o = Quick();
  o.AutoShaderPasses = 3;
  o.Hints = {TColorHint{TRGB{200, 60, 50}, 12, 100}};
  const TRunResult r = RunFit(TestPicture(), o, false);
  // An engine with the same hints but no fit gives the palette before any refit. Comparing with
  // the plain VGA colours instead would mistake the hint itself for a refit.
  TEngine e;
  e.SetColorHints(o.Hints, o.HintTolerance);
  e.SetUseHintPalette(true);
  EXPECT_NE(r.Palette[12], e.PaletteColor(TPaletteKind::pkVGA, 12)) << "the hinted entry follows the drawn pixels";
  // The other fifteen entries must stay exactly as they were, since only hinted ones collect
  // pixels.
  for (int i = 0; i < 16; ++i) {
    if (i != 12) {
      EXPECT_EQ(r.Palette[static_cast<size_t>(i)], e.PaletteColor(TPaletteKind::pkVGA, i)) << i;
    }
  }
  // Without more than one pass there is nothing to refit.
  o.AutoShaderPasses = 1;
  EXPECT_EQ(RunFit(TestPicture(), o, false).Palette[12], e.PaletteColor(TPaletteKind::pkVGA, 12));
}

// Every fourth row reports; each of the two passes fills its half of the bar, so the bar never runs back.
TEST(GlyphFit, ProgressGivesEachPassItsShareEveryFourthRow) {
  TConvertOptions o = Quick();
  // Nine rows report at rows 0, 4 and 8, which are 0, 50 and 100 percent of a pass. Halved, the
  // first pass gives 0, 25, 50 and the second 50, 75, 100. The text comes once at the start of
  // each pass, ahead of its first plain report.
  o.Rows = 9;
  std::vector<std::pair<int, std::string>> seen;
  o.OnProgress = [&](int p, const std::string& m) { seen.emplace_back(p, m); };
  RunFit(TestPicture(), o, false);
  const std::vector<std::pair<int, std::string>> expect{
      {0, "Fitting glyphs / shading..."},  {0, ""},  {25, ""}, {50, ""},
      {50, "Fitting glyphs / shading..."}, {50, ""}, {75, ""}, {100, ""}};
  EXPECT_EQ(seen, expect);
}

TEST(GlyphFit, CancelInALaterPassStopsBeforeTheRowIsWritten) {
  TConvertOptions o = Quick();
  o.Rows = 10;
  TConvertOptions one = o;
  one.AutoShaderPasses = 1;
  // Stands for the cells as pass 1 of the longer run leaves them. That holds while tone diffusion
  // is off, because diffusion acts in the last pass only.
  const TCellArray pass1 = RunFit(SmallPhoto(), one, false).Cells;
  const TCellArray pass2 = RunFit(SmallPhoto(), o, false).Cells;
  // If both passes gave the same cells, the check at the end could not tell which pass wrote a
  // row.
  ASSERT_NE(pass1, pass2);

  volatile bool cancel = false;
  int passes = 0;
  o.Cancel = &cancel;
  // Progress of row 4 in pass 2 (percent (100 + 4 x 100 div 9) div 2 = 72) raises the flag: row 5 must not start.
  o.OnProgress = [&](int p, const std::string& m) {
    // Only the report that opens a pass carries text, so counting those gives the current pass.
    if (!m.empty()) ++passes;
    // Row 4 has passed its own cancel check by the time it reports, so it is still completed.
    if (passes == 2 && p == 72 && m.empty()) cancel = true;
  };
  TEngine engine;
  TRect crop;
  TCellArray cells;
  const int rows = PrepareFit(engine, SmallPhoto(), o, crop, cells);
  try {
    FitGlyphs(engine, SmallPhoto(), crop, rows, o, cells);
    // Reached only if the fit returns normally; without it a missing cancel would pass for
    // success.
    FAIL() << "no cancel";
  } catch (const PixmillError& e) {
    EXPECT_STREQ(e.what(), "Canceled");
  }
  for (size_t i = 0; i < cells.size(); ++i) {
    // The first 400 cells, rows 0 to 4, come from pass 2 and the rest still from pass 1.
    const TCell want = i < 5 * 80 ? pass2[i] : pass1[i];
    ASSERT_EQ(cells[i], want) << "cell " << i << " (row " << i / 80 << ")";
  }
}

TEST(GlyphFit, CancelSetBeforehandWritesNothing) {
  TConvertOptions o = Quick();
  volatile bool cancel = true;
  o.Cancel = &cancel;
  TEngine engine;
  TRect crop;
  TCellArray cells;
  const int rows = PrepareFit(engine, TestPicture(), o, crop, cells);
  EXPECT_THROW(FitGlyphs(engine, TestPicture(), crop, rows, o, cells), PixmillError);
  // PrepareFit has sized the buffer with default cells, and the first row's check must throw
  // before any of them changes.
  for (const TCell& c : cells) EXPECT_EQ(c, TCell{});
}

TEST(GlyphFit, DeterministicFromRunToRun) {
  TConvertOptions o = Quick();
  o.Rows = 8;
  o.AutoShaderPasses = 3;
  // This model passes errors on to later cells and rows, so one differing cell would spread and be
  // easy to see.
  o.CellDiffModel = TCellDiffusionModel::cdmJJN;
  const TCellArray a = RunFit(SmallPhoto(), o, false).Cells;
  // Each repeat has a fresh engine, so the result cannot depend on anything kept from an earlier
  // run.
  for (int i = 0; i < 3; ++i) ExpectSameCells(RunFit(SmallPhoto(), o, false).Cells, a, "repeat");
}

TEST(GlyphFit, SameCellsOnAnyNumberOfThreads) {
  // The refit round adds work that joins all rows: pixel sums for the hinted entry and a palette
  // change between passes, both of which must come out the same however the rows are shared out.
  for (bool refit : {false, true}) {
    TConvertOptions o = Quick();
    o.Rows = 9;
    o.AutoShaderPasses = 3;
    o.ColorMetric = refit ? TColorMetric::cmRedmean : TColorMetric::cmLab2000;
    if (refit) o.Hints = {TColorHint{TRGB{200, 60, 50}, 12, 100}};
    o.Threads = 1;
    const TRunResult one = RunFit(SmallPhoto(), o, false);
    o.Threads = 5;
    const TRunResult five = RunFit(SmallPhoto(), o, false);
    ExpectSameCells(five.Cells, one.Cells, refit ? "refit" : "Lab2000");
    // Compared too, because the sums behind a refit could differ without changing any cell.
    EXPECT_EQ(five.Palette, one.Palette);
  }
}

TEST(GlyphFit, SizesTheCellBuffer) {
  TConvertOptions o = Quick();
  TEngine engine;
  TRect crop{0, 0, TestPicture().Width, TestPicture().Height};
  // Set by hand because this test does not go through PrepareFit, which would also size the
  // buffer.
  engine.ConfigureMetric(o.ColorMetric, o.PalMatch, o.ColorMatch, o.YWeight, o.CbWeight, o.CrWeight);
  // A deliberately wrong size; three rows of 80 cells need 240.
  TCellArray cells(7);
  FitGlyphs(engine, TestPicture(), crop, 3, o, cells);
  EXPECT_EQ(cells.size(), 240u);
}

TEST(GlyphFit, DefaultShaderWeights) {
  TEngine engine;
  const TFitLibraries l = FitLibrariesOf(engine);
  EXPECT_FALSE(l.HasShaderData);
  // These defaults feed the penalties directly, so a change here shifts cells everywhere. With
  // EdgeKeep 0.55, a half-covered glyph at contrast 140 pays 0.25 x 100 x 0.55 x 4500 = 61875.
  EXPECT_DOUBLE_EQ(l.Weights.BlockStrength, 0.35);
  EXPECT_DOUBLE_EQ(l.Weights.EdgeKeep, 0.55);
  EXPECT_DOUBLE_EQ(l.Weights.VerticalSmear, 0.2);
}

}  // namespace
}  // namespace pixmill
