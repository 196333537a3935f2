// Best match: which candidate is kept, and the part of the picture a rendering is scored against.
#include "app/best_match.h"

#include <gtest/gtest.h>

namespace pixmill {
namespace {

// The third figure is the same in each score built here, so the cases differ in colour, structure
// and the fine figure alone.
quality::TQualityScore Score(double deltaE, double ssim, double fine = 0) {
  return quality::TQualityScore{deltaE, ssim, 29, fine};
}

// Index 0 is the reference. A later candidate has to be no worse in each figure and smaller in the
// sum. In the third case 8 + 25 x 0.41 = 18.25 beats 10 + 25 x 0.4 = 20, yet the reference stays
// because 0.59 is below 0.6. An empty list also gives 0, so a caller must check for that before
// indexing.
TEST(BestMatch, KeepsTheClosestCandidateThatIsNoWorseThanTheFirstByEitherFigure) {
  struct Case {
    const char* what;
    std::vector<quality::TQualityScore> scores;
    size_t kept;
  };
  const Case cases[] = {
      {"only the reference", {Score(10, 0.6)}, 0},
      {"better in both", {Score(10, 0.6), Score(9, 0.61)}, 1},
      {"better colour, worse structure", {Score(10, 0.6), Score(8, 0.59)}, 0},
      {"better structure, worse colour", {Score(10, 0.6), Score(10.1, 0.7)}, 0},
      {"equal is no gain", {Score(10, 0.6), Score(10, 0.6)}, 0},
      // 1: 9.5 + 25 x 0.38 = 19.0; 2: 9.9 + 25 x 0.36 = 18.9
      {"the smaller combined figure", {Score(10, 0.6), Score(9.5, 0.62), Score(9.9, 0.64)}, 2},
      {"better from afar, worse at 1:1", {Score(10, 0.6, 0.5), Score(6, 0.8, 0.3)}, 0},
      {"better at 1:1 only", {Score(10, 0.6, 0.5), Score(10, 0.6, 0.55)}, 1},
      // 1: 9 + 25 x 0.4 + 25 x 0.4 = 29; 2: 9.5 + 25 x 0.4 + 25 x 0.3 = 27
      {"the fine figure counts in the sum", {Score(10, 0.6, 0.5), Score(9, 0.6, 0.6), Score(9.5, 0.6, 0.7)}, 2},
      {"an unscored candidate is skipped", {Score(10, 0.6), quality::TQualityScore{}}, 0},
      {"nothing", {}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseBestMatch(c.scores), c.kept) << c.what;
}

TEST(BestMatch, CandidatesStartWithThePhotoStyle) {
  const auto& candidates = BestMatchCandidates();
  ASSERT_GE(candidates.size(), 2u);
  EXPECT_EQ(candidates.front().Label, "photo");
  Settings viaStyle;
  viaStyle.Style = 7;
  // Pins index 7 to its text, so a reordered style list stops the test here and not at a puzzling
  // difference below.
  ASSERT_EQ(StyleItems()[7], "photo");
  ApplyStyleControls(viaStyle);
  Settings viaCandidate;
  viaCandidate.PhotoSweeps = 2;  // left by an earlier search that kept the second sweep
  viaCandidate.PhotoCandidates = 10;
  // Apply must overwrite the two leftover values, or the result would depend on the search that
  // ran before.
  candidates.front().Apply(viaCandidate);
  EXPECT_EQ(viaCandidate, viaStyle);
}

TEST(BestMatch, ScoresAgainstTheCroppedPart) {
  TSourceImage image;
  image.Width = 4;
  image.Height = 3;
  // Red holds the pixel's index, so the bytes of the crop tell where it was taken from.
  for (int i = 0; i < 12; ++i) image.Rgba.insert(image.Rgba.end(), {uint8_t(i), 0, 0, 255});
  TConvertOptions o;
  EXPECT_EQ(CropForScoring(image, o).Rgba, image.Rgba);
  o.UseSelection = true;
  o.Selection = TRect{3, 2, 1, 1};  // corners in any order
  const TSourceImage part = CropForScoring(image, o);
  ASSERT_EQ(part.Width, 2);
  ASSERT_EQ(part.Height, 1);
  // The corners sort to x 1 to 3 and y 1 to 2 with the far edges excluded, which leaves two pixels
  // of row 1: 1 x 4 + 1 = 5, and 6.
  EXPECT_EQ(part.Rgba, (std::vector<uint8_t>{5, 0, 0, 255, 6, 0, 0, 255}));
}

}  // namespace
}  // namespace pixmill
