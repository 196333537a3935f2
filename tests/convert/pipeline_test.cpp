// ConvertImage: metric set-up, validation, crop and row count, progress, cancel and the pass order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "convert/convert_image.h"
#include "convert/classic/sampler.h"
#include "classic_test_util.h"

namespace pixmill {
namespace {

using namespace classic_test;
using Reports = std::vector<std::pair<int, std::string>>;

// Runs one conversion and hands back the text of a PixmillError, or an empty string when
// ConvertImage returns normally. Other exception types pass through to the test runner. The cells
// belong to the caller, so a test can still inspect their state after a failed run.
std::string ErrorOf(TEngine& e, const TSourceImage& img, const TConvertOptions& o, TCellArray& cells) {
  try {
    ConvertImage(e, img, o, cells);
  } catch (const PixmillError& err) {
    return err.what();
  }
  return "";
}

// The automatic count is crop height / crop width * 80 * aspect, rounded half to even and at least
// 1. For 640 x 480 that is 0.75 * 80 * 0.55 = 33; the 100 x 50 selection gives 0.5 * 44 = 22. The
// selection beyond the right edge has no usable width, so its height of 10 is divided by 1: 10 *
// 44 = 440.
TEST(PipelineRows, RowCountFromTheCropShape) {
  struct Case {
    const char* name;
    int w, h;
    // Values below 1 ask for the automatic count, so 0 and -1 behave alike in the table.
    int rows;
    double aspect;
    bool useSel;
    TRect sel;
    int expected;
  };
  const Case cases[] = {
      {"1 x 1 picture", 1, 1, 0, 0.55, false, {}, 44},
      {"640 x 480 picture", 640, 480, -1, 0.55, false, {}, 33},
      {"fixed rows", 640, 480, 3, 0.55, false, {}, 3},
      {"fixed rows have no upper bound", 2, 2, 5001, 0.55, false, {}, 5001},
      {"at least one row", 1000, 1, 0, 0.1, false, {}, 1},
      {"halves go to even: 2.5 -> 2", 80, 5, 0, 0.5, false, {}, 2},
      {"selection inside the picture", 200, 100, 0, 0.55, true, {10, 10, 110, 60}, 22},
      {"selection outside the picture divides by 1", 200, 100, 0, 0.55, true, {250, 0, 260, 10}, 440},
  };
  for (const auto& c : cases) {
    TEngine e;
    TConvertOptions o = PlainOptions();
    o.Rows = c.rows;
    o.Aspect = c.aspect;
    o.UseSelection = c.useSel;
    o.Selection = c.sel;
    // Starts with a size that fits no expected grid, so the size check below proves that
    // ConvertImage resized the array itself.
    TCellArray cells(7);
    EXPECT_EQ(ConvertImage(e, Uniform(c.w, c.h, PackRGB(30, 60, 90)), o, cells), c.expected) << c.name;
    EXPECT_EQ(cells.size(), static_cast<size_t>(c.expected) * 80) << c.name;
  }
}

// The limit applies to the rounded row count, and the flag tells whether rows were lost. At aspect
// 0.5 a height of 10000 over 80 gives exactly 5000 and is not cut, while 10002 gives 5001 and is.
// The last case computes 3.2e11 rows, so the limit has to act before the value is narrowed to int.
TEST(PipelineRows, AutomaticRowCountStopsAtTheRowLimit) {
  struct Case {
    const char* name;
    int w, h;
    double aspect;
    int expected;
    bool cut;
  };
  const Case cases[] = {
      {"ordinary picture", 640, 480, 0.55, 33, false},        {"exactly the limit", 80, 10000, 0.5, 5000, false},
      {"one row over the limit", 80, 10002, 0.5, 5000, true}, {"1 x 20000 pixels", 1, 20000, 0.55, 5000, true},
      {"2 x 100000 pixels", 2, 100000, 0.55, 5000, true},     {"beyond int32", 1, 2000000000, 2.0, 5000, true},
  };
  for (const auto& c : cases) {
    // Preset to the opposite of the expected answer, so a call that leaves the flag unwritten
    // fails the check.
    bool cut = !c.cut;
    EXPECT_EQ(AutoRowCount(TRect{0, 0, c.w, c.h}, c.aspect, &cut), c.expected) << c.name;
    EXPECT_EQ(cut, c.cut) << c.name;
    TConvertOptions o = PlainOptions();
    o.Aspect = c.aspect;
    cut = !c.cut;
    EXPECT_EQ(ConvertRowCount(c.w, c.h, o, &cut), c.expected) << c.name;
    EXPECT_EQ(cut, c.cut) << c.name;
    o.Rows = 7;  // set rows are never cut
    // The flag still holds the result of the call above; in the cut cases it is true here, so the
    // check for false shows that fixed rows reset it.
    EXPECT_EQ(ConvertRowCount(c.w, c.h, o, &cut), 7) << c.name;
    EXPECT_FALSE(cut) << c.name;
  }
  TEngine e;
  TConvertOptions o = PlainOptions();
  TCellArray cells;
  // Runs the limit through a whole conversion: 20000 rows of one pixel would ask for 880000 text
  // rows and end up with 5000.
  EXPECT_EQ(ConvertImage(e, Uniform(1, 20000, PackRGB(30, 60, 90)), o, cells), kMaxRows);
  EXPECT_EQ(cells.size(), static_cast<size_t>(kMaxRows) * 80);
}

// The engine takes its metric and hints before the picture is checked. A refused conversion
// therefore leaves the engine reconfigured and the cell array empty, and callers can observe both.
TEST(PipelineValidation, InvalidPictureIsRefusedAfterTheMetricIsConfigured) {
  // The first entry stays default-constructed and stands for a picture that was not loaded.
  TSourceImage bad[4];
  bad[1].Width = 5;  // height 0
  bad[2].Width = -3;
  bad[2].Height = 4;
  bad[3].Width = 10;  // pixels missing
  bad[3].Height = 10;
  // 40 bytes where 10 x 10 pixels of four bytes need 400: plausible dimensions alone do not pass
  // the check.
  bad[3].Rgba.resize(40);
  for (const TSourceImage& img : bad) {
    TEngine e;
    TConvertOptions o = PlainOptions();
    o.ColorMetric = TColorMetric::cmOKLab;
    o.PalMatch = true;
    o.Hints = {TColorHint{TRGB{1, 2, 3}, 4, 100}};
    o.HintTolerance = 20;
    o.UseHintPalette = true;
    // Filled beforehand, so finding it empty afterwards proves that the failing call cleared it.
    TCellArray cells(80);
    EXPECT_EQ(ErrorOf(e, img, o, cells), "Invalid image dimensions.");
    EXPECT_TRUE(cells.empty());
    EXPECT_EQ(e.Metric(), TColorMetric::cmOKLab);
    EXPECT_TRUE(e.GreyAvoid());
    EXPECT_EQ(e.Hints().size(), 1u);
    EXPECT_TRUE(e.UseHintPalette());
  }
}

// Only rmKorvelShade takes its metric from KorvelColorMetric; rmHybrid keeps the main one whatever
// that option says. A luma-only choice has no counterpart among the main metrics and falls back to
// ColorMetric.
TEST(PipelineValidation, KorvelShadePicksItsOwnMetric) {
  const std::pair<TKorvelColorMetric, TColorMetric> cases[] = {
      {TKorvelColorMetric::tcmRGB, TColorMetric::cmRGB},
      {TKorvelColorMetric::tcmRedmean, TColorMetric::cmRedmean},
      {TKorvelColorMetric::tcmYCbCr, TColorMetric::cmYCbCr},
      {TKorvelColorMetric::tcmHSVAdaptive, TColorMetric::cmHSVAdaptive},
      {TKorvelColorMetric::tcmLumaOnly, TColorMetric::cmLab76},  // the main metric
  };
  for (const auto& [korvel, expected] : cases) {
    for (TRenderMode mode : {TRenderMode::rmKorvelShade, TRenderMode::rmHybrid}) {
      TEngine e;
      TConvertOptions o = PlainOptions();
      // A metric that none of the first four pairs maps to, so a result of cmLab76 can only have
      // come from the main option.
      o.ColorMetric = TColorMetric::cmLab76;
      o.KorvelColorMetric = korvel;
      o.Mode = mode;
      TCellArray cells;
      // The empty picture stops the run right after the metric is set, so the choice can be read
      // without running the mode itself.
      EXPECT_EQ(ErrorOf(e, TSourceImage{}, o, cells), "Invalid image dimensions.");
      EXPECT_EQ(e.Metric(), mode == TRenderMode::rmKorvelShade ? expected : TColorMetric::cmLab76)
          << static_cast<int>(korvel) << " " << static_cast<int>(mode);
    }
  }
}

TEST(PipelineCrop, SelectionOutsideThePicture) {
  // Wholly outside: without pre-match the samples are black, with it the whole picture is sampled.
  const TSourceImage img = Uniform(200, 100, PackRGB(255, 255, 255));
  TConvertOptions o = PlainOptions();
  o.UseSelection = true;
  // Ten pixels high with a width that counts as 1, hence 10 * 80 * 0.55 = 440 rows in both runs.
  o.Selection = TRect{250, 0, 260, 10};
  o.Mode = TRenderMode::rmHires;
  TEngine e;
  TCellArray cells;
  o.PalMatch = false;
  ASSERT_EQ(ConvertImage(e, img, o, cells), 440);
  for (const TCell& c : cells) ASSERT_EQ(c, (TCell{219, 0x00}));
  o.PalMatch = true;
  // The row count still comes from the selection although the whole picture is sampled; the full
  // 200 x 100 picture would give 22 rows.
  ASSERT_EQ(ConvertImage(e, img, o, cells), 440);
  for (const TCell& c : cells) ASSERT_EQ(c, (TCell{219, 0xFF}));
}

TEST(PipelineCrop, OnlyTheSelectionIsConverted) {
  // Left half red, right half blue; a selection of the right half gives only blue cells.
  const TSourceImage img =
      MakeImage(200, 100, [](int x, int) { return x < 100 ? PackRGB(170, 0, 0) : PackRGB(0, 0, 170); });
  TConvertOptions o = PlainOptions();
  o.Mode = TRenderMode::rmHires;
  o.UseSelection = true;
  // A square crop gives 80 * 0.55 = 44 rows. Its left edge touches the red half, so a sampler that
  // blended in the pixel at x = 99 would produce a cell other than blue on blue.
  o.Selection = TRect{100, 0, 200, 100};
  TEngine e;
  TCellArray cells;
  ASSERT_EQ(ConvertImage(e, img, o, cells), 44);
  for (const TCell& c : cells) ASSERT_EQ(c, (TCell{219, 0x11}));
}

// Records each progress report as a percent and text pair, in order. The engine, options and
// reports are members, so a test that converts more than once carries them over unless it resets
// them.
class PipelineProgress : public ::testing::Test {
 protected:
  void SetUp() override {
    o.Rows = 5;
    // Tests that assign their own OnProgress replace this recorder, and must append to the reports
    // themselves if they still want them.
    o.OnProgress = [this](int p, const std::string& m) { reports.emplace_back(p, m); };
  }
  TEngine e;
  TConvertOptions o = PlainOptions();
  TCellArray cells;
  Reports reports;
};

// A named text opens a stage and the empty texts after it move the bar within that stage. The
// whole list is compared, so an extra, missing or reordered report fails.
TEST_F(PipelineProgress, ClassicSequence) {
  ConvertImage(e, Gradient(64, 40), o, cells);
  // Sampler: 10 lines, reports at lines 0, 4, 8 as (l * 75) div 9; builder: rows 0 and 4 of 5.
  const Reports expected{{0, "Sampling & quantizing colors..."}, {0, ""},  {33, ""},  {66, ""},
                         {85, "Building output cells..."},       {85, ""}, {100, ""}, {100, "Done."}};
  EXPECT_EQ(reports, expected);
}

TEST_F(PipelineProgress, ColorBookHasNoBuilderReports) {
  o.Mode = TRenderMode::rmColorBook;
  ConvertImage(e, Gradient(64, 40), o, cells);
  const Reports expected{{0, "Sampling & quantizing colors..."}, {0, ""},       {33, ""}, {66, ""},
                         {85, "Building output cells..."},       {100, "Done."}};
  EXPECT_EQ(reports, expected);
}

// The glyph fit fills the first 40 % of the bar, the refine sweep the rest, and the bar never goes back.
TEST_F(PipelineProgress, GlyphFitWithHighQualityEndsWithTheRefineSweep) {
  o.Mode = TRenderMode::rmGlyphFit;
  o.Quality = 2;
  o.Rows = 12;
  ASSERT_EQ(ErrorOf(e, Gradient(32, 16), o, cells), "");
  // Guards the front and back accesses below and leaves room for a start, the sweep and the end.
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports.front(), (std::pair<int, std::string>{0, "Preparing glyph fit / autoshader..."}));
  EXPECT_EQ(reports.back(), (std::pair<int, std::string>{100, "Done."}));
  const auto sweep =
      std::find(reports.begin(), reports.end(), std::pair<int, std::string>{40, "HQ refine sweep (detail)..."});
  ASSERT_NE(sweep, reports.end());
  for (auto r = reports.begin(); r != sweep; ++r) EXPECT_LE(r->first, 40) << r->second;
  // The sweep opens at 40, so its reports are measured against that value from the start.
  int last = 40, inSweep = 0;
  for (auto r = sweep; r != reports.end(); ++r) {
    EXPECT_GE(r->first, last) << r->second;
    last = r->first;
    // Both bounds are strict: the opening report at 40 and the final one at 100 do not count as
    // progress.
    if (r->first > 40 && r->first < 100) ++inSweep;
  }
  EXPECT_GE(inSweep, 2) << "the sweep shows its own progress";
  // The glyph fit must not announce its own end before the sweep; a second "Done." would show
  // that.
  EXPECT_EQ(std::count(reports.begin(), reports.end(), std::pair<int, std::string>{100, "Done."}), 1);

  // A cancel while the sweep runs stops it.
  volatile bool cancel = false;
  // The options now point at a local flag and the callback captures it, so this conversion has to
  // finish before the flag leaves scope.
  o.Cancel = &cancel;
  o.OnProgress = [&](int, const std::string& m) {
    if (m == "HQ refine sweep (detail)...") cancel = true;
  };
  EXPECT_EQ(ErrorOf(e, Gradient(32, 16), o, cells), "Canceled");
}

TEST_F(PipelineProgress, KorvelShadeRunsNoRefineSweep) {
  o.Mode = TRenderMode::rmKorvelShade;
  o.Quality = 2;
  o.Rows = 2;
  const std::string err = ErrorOf(e, Gradient(32, 16), o, cells);
  // A build that lacks this mode reports it by this exact text; the test is then skipped and not
  // failed.
  if (err == "Render mode not available yet") GTEST_SKIP() << err;
  ASSERT_EQ(err, "");
  EXPECT_EQ(reports.front(), (std::pair<int, std::string>{0, "Preparing base palette pass (KorvelShade)..."}));
  EXPECT_NE(std::find(reports.begin(), reports.end(),
                      std::pair<int, std::string>{55, "Applying KorvelShade texture/style pass..."}),
            reports.end());
  EXPECT_EQ(reports.back(), (std::pair<int, std::string>{100, "Done."}));
  for (const auto& r : reports) EXPECT_NE(r.second, "HQ refine sweep (detail)...");
}

// Under every mode the bar only moves forward, and 100 % means the work is done: a cancel raised when the
// bar reaches 100 finds nothing left to stop (the colour match over the grid and later passes come first).
TEST_F(PipelineProgress, TheBarOnlyMovesForwardAndReachesTheEndLast) {
  struct Case {
    const char* name;
    TRenderMode mode;
    int quality, passes;
    bool colorMatch;
  };
  const Case cases[] = {
      {"hybrid, colours matched", TRenderMode::rmHybrid, 0, 1, true},
      {"glyph fit, three passes", TRenderMode::rmGlyphFit, 0, 3, false},
      {"glyph fit, high quality, colours matched", TRenderMode::rmGlyphFit, 2, 2, true},
      {"KorvelShade, two passes", TRenderMode::rmKorvelShade, 0, 2, false},
  };
  // Both the flag and the callback refer to variables of one loop pass, so they are set anew
  // before each conversion. The reports are cleared because the fixture would otherwise keep those
  // of the previous mode.
  for (const Case& c : cases) {
    o.Mode = c.mode;
    o.Quality = c.quality;
    o.AutoShaderPasses = c.passes;
    o.CellColorMatch = c.colorMatch;
    o.Rows = 12;
    volatile bool cancel = false;
    o.Cancel = &cancel;
    reports.clear();
    o.OnProgress = [&](int p, const std::string& m) {
      reports.emplace_back(p, m);
      // Turns an early 100 % into a failure: a pass that still polls the flag after this report
      // ends with "Canceled" where the test expects an empty error.
      if (p >= 100) cancel = true;
    };
    const std::string err = ErrorOf(e, Gradient(48, 40), o, cells);
    if (err == "Render mode not available yet") continue;
    EXPECT_EQ(err, "") << c.name;
    ASSERT_FALSE(reports.empty()) << c.name;
    // Comparing with less-than lets the same percentage repeat and fails only when the bar falls.
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end(),
                               [](const auto& a, const auto& b) { return a.first < b.first; }))
        << c.name;
    EXPECT_EQ(reports.back(), (std::pair<int, std::string>{100, "Done."})) << c.name;
  }
}

TEST(PipelineCancel, CancelledBeforeOrDuringTheRun) {
  const TSourceImage img = Gradient(64, 40);
  for (const char* at : {"", "Sampling & quantizing colors...", "Building output cells..."}) {
    for (TRenderMode mode : {TRenderMode::rmHybrid, TRenderMode::rmShades}) {
      TEngine e;
      TConvertOptions o = PlainOptions();
      o.Mode = mode;
      // The empty entry means the flag is already up before the call; the other two raise it from
      // inside the callback when their stage is announced.
      volatile bool cancel = std::string(at).empty();
      o.Cancel = &cancel;
      o.OnProgress = [&](int, const std::string& m) {
        if (m == at) cancel = true;
      };
      TCellArray cells;
      EXPECT_EQ(ErrorOf(e, img, o, cells), "Canceled") << at;
      // Unlike a refused picture, a cancelled run leaves a grid of full size, even when the flag
      // was up from the start.
      EXPECT_EQ(cells.size(), 80u * 28) << "sized before the passes ran (27.5 rows round to 28)";
    }
  }
}

// Dither state, metric and hints left over from an earlier conversion must not show in the next
// one. The same options are run first, again after a different set, and on a new engine, and the
// three grids have to match.
TEST(PipelineDeterminism, SameCellsFromAFreshOrAReusedEngine) {
  const TSourceImage img = Gradient(150, 90);
  for (TRenderMode mode : {TRenderMode::rmHires, TRenderMode::rmShades, TRenderMode::rmHybrid, TRenderMode::rmCartoon,
                           TRenderMode::rmColorBook}) {
    TConvertOptions o = PlainOptions();
    o.Mode = mode;
    o.PalMatch = true;
    o.Dither = TDitherMode::dmJJN;
    TEngine reused, fresh;
    TCellArray a, b, c;
    ConvertImage(reused, img, o, a);
    TConvertOptions other = o;
    other.ColorMetric = TColorMetric::cmLab2000;
    other.Hints = {TColorHint{TRGB{200, 0, 0}, 13, 500}};
    // This output is thrown away; the run only leaves another metric and a hint behind in the
    // engine before the original options return.
    ConvertImage(reused, img, other, b);
    ConvertImage(reused, img, o, b);
    ConvertImage(fresh, img, o, c);
    EXPECT_EQ(a, b) << static_cast<int>(mode);
    EXPECT_EQ(a, c) << static_cast<int>(mode);
  }
}

}  // namespace
}  // namespace pixmill
