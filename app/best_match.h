// "Best match": a small, fixed set of candidate settings tried on the picture itself; the rendering
// closest to the picture by the quality measure (app/picture_quality) is kept.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "app/picture_quality.h"
#include "app/settings.h"
#include "core/types.h"

namespace pixmill {

struct TBestMatchCandidate {
  std::string Label;                     // as printed, e.g. "photo, contrast 1.00"
  std::function<void(Settings&)> Apply;  // changes the user's settings into the candidate's
};

// The candidates, in the order they are tried. The first is the style "photo": the others are kept
// only where they are at least as close to the picture as it is by both figures.
const std::vector<TBestMatchCandidate>& BestMatchCandidates();

// The index of the candidate to keep: among those whose mean CIEDE2000 is not above the first
// candidate's and whose SSIM is not below it, the one with the smallest ΔE + 25 × (1 − SSIM) (about
// one ΔE unit for 0.04 of SSIM); the earlier on a tie. A candidate that could not be scored (empty
// `Rows`) is never kept unless it is the first.
size_t ChooseBestMatch(const std::vector<quality::TQualityScore>& scores);

// The part of the picture a conversion reads (the crop box, clamped), as its own picture, so a
// rendering can be scored against what it shows.
TSourceImage CropForScoring(const TSourceImage& image, const TConvertOptions& options);

}  // namespace pixmill
