#include "app/best_match.h"

#include <algorithm>

namespace pixmill {

namespace {

void Photo(Settings& s) {
  s.Style = FindItem(StyleItems(), "photo");
  ApplyStyleControls(s);
}

double Combined(const quality::TQualityScore& q) {
  return q.MeanDeltaE + 25.0 * (1.0 - q.Ssim);
}

}  // namespace

const std::vector<TBestMatchCandidate>& BestMatchCandidates() {
  static const std::vector<TBestMatchCandidate> candidates = {
      {"photo", [](Settings& s) { Photo(s); }},
      {"photo, redmean",
       [](Settings& s) {
         Photo(s);
         s.ColorMetric = FindItem(ColorMetricItems(), "redmean (perceptual, recommended)");
       }},
      {"blocks and shades only (hybrid, cell colours matched)",
       [](Settings& s) {
         s.Style = FindItem(StyleItems(), "ice");
         s.Mode = FindItem(ModeItems(), "hybrid");
         s.CellColorMatch = true;
         s.Contrast = 1.0;
         s.Saturation = 1.0;
       }},
  };
  return candidates;
}

size_t ChooseBestMatch(const std::vector<quality::TQualityScore>& scores) {
  if (scores.empty()) return 0;
  const quality::TQualityScore& ref = scores.front();
  size_t best = 0;
  for (size_t i = 1; i < scores.size(); ++i) {
    const quality::TQualityScore& q = scores[i];
    if (q.Rows < 1 || ref.Rows < 1) continue;
    if (q.MeanDeltaE > ref.MeanDeltaE || q.Ssim < ref.Ssim) continue;
    if (Combined(q) < Combined(scores[best])) best = i;
  }
  return best;
}

TSourceImage CropForScoring(const TSourceImage& image, const TConvertOptions& options) {
  if (!options.UseSelection) return image;
  const TRect r = ClampSelection(options.Selection, image.Width, image.Height);
  if (r.Left <= 0 && r.Top <= 0 && r.Right >= image.Width && r.Bottom >= image.Height) return image;
  TSourceImage out;
  out.Width = std::max(r.Right - r.Left, 1);
  out.Height = std::max(r.Bottom - r.Top, 1);
  out.Rgba.resize(static_cast<size_t>(out.Width) * static_cast<size_t>(out.Height) * 4);
  for (int32_t y = 0; y < out.Height; ++y) {
    const int32_t sy = std::clamp(r.Top + y, 0, image.Height - 1);
    for (int32_t x = 0; x < out.Width; ++x) {
      const int32_t sx = std::clamp(r.Left + x, 0, image.Width - 1);
      const size_t from = (static_cast<size_t>(sy) * static_cast<size_t>(image.Width) + static_cast<size_t>(sx)) * 4;
      const size_t to = (static_cast<size_t>(y) * static_cast<size_t>(out.Width) + static_cast<size_t>(x)) * 4;
      std::copy_n(image.Rgba.begin() + static_cast<std::ptrdiff_t>(from), 4,
                  out.Rgba.begin() + static_cast<std::ptrdiff_t>(to));
    }
  }
  return out;
}

}  // namespace pixmill
