// "Best match": a small, fixed set of candidate settings tried on the picture itself; the rendering
// closest to the picture by the quality measure (app/picture_quality) is kept.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/picture_quality.h"
#include "app/render.h"
#include "app/settings.h"
#include "core/types.h"

namespace pixmill {

struct TBestMatchCandidate {
  std::string Label;                     // as printed, e.g. "photo, contrast 1.00"
  std::function<void(Settings&)> Apply;  // changes the user's settings into the candidate's
  // The candidate whose render passes through this one's: its settings differ only in more photo fit sweeps,
  // so its render gives this one's cells after this one's sweeps (TRenderHooks::OnPhotoSweep). -1: rendered
  // on its own.
  int32_t Within = -1;
};

// The candidates, in the order they are tried. The first is the style "photo": the others are kept
// only where they are at least as close to the picture as it is by all three figures.
const std::vector<TBestMatchCandidate>& BestMatchCandidates();

// The index of the candidate to keep: among those whose mean CIEDE2000 is not above the first
// candidate's and whose two SSIM figures (from a distance and at 1:1) are not below its, the one with
// the smallest ΔE + 25 × (1 − SSIM) + 25 × (1 − fine SSIM) (about one ΔE unit for 0.04 of either SSIM);
// the earlier on a tie. So a candidate never trades the drawing up close for colour from afar. A candidate that could not be scored (empty
// `Rows`) is never kept unless it is the first.
size_t ChooseBestMatch(const std::vector<quality::TQualityScore>& scores);

// The part of the picture a conversion reads (the crop box, clamped), as its own picture, so a
// rendering can be scored against what it shows.
TSourceImage CropForScoring(const TSourceImage& image, const TConvertOptions& options);

// The search itself, for the window and the command line alike.
struct TBestMatchResult {
  size_t Kept = 0;                             // index into BestMatchCandidates()
  std::vector<quality::TQualityScore> Scores;  // one per candidate (Rows 0: could not be scored)
  Settings Chosen;                             // the user's settings changed into the kept candidate's
  TRendered Rendered;                          // the kept candidate's rendering
  TColorMetrics Metrics;                       // the metric state its conversion left (the preview draws with it)
};

// Renders every candidate over the user's settings `base` (RenderPicture, crop box as given) and keeps
// the closest by ChooseBestMatch. The candidates run at once on `threads` threads (0 = one per core), each
// with its own copy of `engine` (learnt libraries count as in a render); `engine` itself is not changed.
// The calling thread only waits: hooks.OnProgress and hooks.Warn are called on it, about every 30 ms
// while the candidates run (a window can process its events there), and hooks.Cancel is read there.
// Raises "Canceled" after a cancel, and the first candidate's error when it fails (it is the reference);
// another candidate that fails is not kept.
TBestMatchResult BestMatch(const Settings& base, const TEngine& engine, const TSourceImage& image,
                           const std::optional<TCropBox>& crop, const TRenderHooks& hooks, unsigned threads = 0);

}  // namespace pixmill
