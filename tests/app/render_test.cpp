// The render sequence and the best-match search: cancelling through the token, and the search giving the
// same answer on one thread and on several.
#include <gtest/gtest.h>

#include <string>

#include "app/best_match.h"
#include "app/render.h"
#include "fileio/image_loader.h"

namespace pixmill {
namespace {

const std::string kPicture = std::string(PIXMILL_TEST_DATA) + "/images/chelsea151.bmp";

bool IsCanceled(const PixmillError& e) {
  return std::string(e.what()) == kCanceledMessage;
}

struct TCancelCase {
  const char* Mode;
  int32_t At;  // the percent at which the token is set; -1 = set before the render starts
};

class RenderCancel : public ::testing::TestWithParam<TCancelCase> {};

TEST_P(RenderCancel, TheTokenStopsTheRender) {
  const TSourceImage image = LoadSourceImage(kPicture);
  Settings s;
  s.Mode = FindItem(ModeItems(), GetParam().Mode);
  volatile bool cancel = GetParam().At < 0;
  TRenderHooks hooks;
  hooks.Cancel = &cancel;
  int32_t calls = 0;
  hooks.OnProgress = [&](int32_t percent, const std::string&) {
    ++calls;
    if (percent >= GetParam().At) cancel = true;
  };
  TEngine engine;
  try {
    RenderPicture(s, engine, image, std::nullopt, hooks);
    ADD_FAILURE() << "the render ran to its end";
  } catch (const PixmillError& e) {
    EXPECT_TRUE(IsCanceled(e)) << e.what();
  }
  // Cancelled before the start, it stops at once.
  if (GetParam().At < 0) {
    EXPECT_LE(calls, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, RenderCancel,
                         ::testing::Values(TCancelCase{"hybrid", -1}, TCancelCase{"hybrid", 10},
                                           TCancelCase{"glyphfit", 20}, TCancelCase{"korvelshade", 20},
                                           TCancelCase{"colorbook", 0}));

TEST(BestMatch, OneThreadAndSeveralGiveTheSameAnswer) {
  const TSourceImage image = LoadSourceImage(kPicture);
  Settings s;
  s.Rows = 12;
  s.UseSelection = true;
  const std::optional<TCropBox> crop = TCropBox{140, 95, 10, 5};  // corners in any order
  TEngine engine;
  const TBestMatchResult one = BestMatch(s, engine, image, crop, {}, 1);
  const TBestMatchResult three = BestMatch(s, engine, image, crop, {}, 3);
  EXPECT_EQ(one.Kept, three.Kept);
  EXPECT_TRUE(one.Rendered.Cells == three.Rendered.Cells);
  EXPECT_EQ(one.Rendered.Rows, 12);
  ASSERT_EQ(one.Scores.size(), BestMatchCandidates().size());
  for (size_t i = 0; i < one.Scores.size(); ++i) {
    EXPECT_EQ(one.Scores[i].MeanDeltaE, three.Scores[i].MeanDeltaE) << i;
    EXPECT_EQ(one.Scores[i].Ssim, three.Scores[i].Ssim) << i;
  }
  // The kept rendering is the render of the kept settings.
  TEngine fresh;
  const TRendered again = RenderPicture(one.Chosen, fresh, image, crop, {});
  EXPECT_TRUE(again.Cells == one.Rendered.Cells);
  EXPECT_EQ(again.Colors, one.Rendered.Colors);
}

// Where the photo fit's second sweep is closer by every figure (it is on this photo), Best match keeps it, and
// the kept settings carry the sweep count, so a later render of them gives the same cells.
TEST(BestMatch, KeepsAWiderPhotoFitWhereItIsCloserByEveryFigure) {
  const TSourceImage image = LoadSourceImage(std::string(PIXMILL_TEST_DATA) + "/images/rocket.jpg");
  TEngine engine;
  const TBestMatchResult r = BestMatch(Settings{}, engine, image, std::nullopt, {});
  const auto& candidates = BestMatchCandidates();
  ASSERT_EQ(candidates[r.Kept].Label, "photo, ten choices per cell");
  const quality::TQualityScore& photo = r.Scores[0];
  const quality::TQualityScore& kept = r.Scores[r.Kept];
  EXPECT_LE(kept.MeanDeltaE, photo.MeanDeltaE);
  EXPECT_GE(kept.Ssim, photo.Ssim);
  EXPECT_GE(kept.SsimFine, photo.SsimFine);
  EXPECT_EQ(r.Chosen.PhotoCandidates, 10);
  TEngine fresh;
  EXPECT_TRUE(RenderPicture(r.Chosen, fresh, image, std::nullopt, {}).Cells == r.Rendered.Cells);
}

// A candidate taken on the way from another's render (the photo fit's first sweep within the second) scores as
// its own render of its settings does.
TEST(BestMatch, EveryCandidateIsWhatItsOwnRenderGives) {
  const TSourceImage image = LoadSourceImage(kPicture);
  Settings s;
  s.Rows = 12;
  TEngine engine;
  const TBestMatchResult r = BestMatch(s, engine, image, std::nullopt, {});
  const auto& candidates = BestMatchCandidates();
  ASSERT_EQ(r.Scores.size(), candidates.size());
  for (size_t i = 0; i < candidates.size(); ++i) {
    Settings c = s;
    candidates[i].Apply(c);
    TEngine fresh;
    const TRendered own = RenderPicture(c, fresh, image, std::nullopt, {});
    const quality::TQualityScore q = quality::ScoreCells(image, own.Cells, own.Colors);
    EXPECT_EQ(q.MeanDeltaE, r.Scores[i].MeanDeltaE) << candidates[i].Label;
    EXPECT_EQ(q.Ssim, r.Scores[i].Ssim) << candidates[i].Label;
    EXPECT_EQ(q.SsimFine, r.Scores[i].SsimFine) << candidates[i].Label;
  }
}

TEST(BestMatch, TheTokenStopsTheSearch) {
  const TSourceImage image = LoadSourceImage(kPicture);
  volatile bool cancel = false;
  TRenderHooks hooks;
  hooks.Cancel = &cancel;
  hooks.OnProgress = [&](int32_t, const std::string&) { cancel = true; };
  TEngine engine;
  try {
    BestMatch(Settings{}, engine, image, std::nullopt, hooks, 2);
    ADD_FAILURE() << "the search ran to its end";
  } catch (const PixmillError& e) {
    EXPECT_TRUE(IsCanceled(e)) << e.what();
  }
}

}  // namespace
}  // namespace pixmill
