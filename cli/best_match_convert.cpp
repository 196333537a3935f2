// "pixmill convert --best": every best-match candidate tried on the picture, the closest kept.
#include <cstdio>

#include "app/best_match.h"
#include "cli/convert_command.h"
#include "fileio/image_loader.h"

namespace pixmill::cli {

// Loads the picture, passes it to BestMatch with the prepared settings and engine, and returns the
// kept rendering. `kept` receives a one-line summary, which the caller prints or drops.
TRendered ConvertBestMatch(const TConvertArgs& a, TPreparedConvert& p, TRenderHooks hooks, std::string& kept,
                           unsigned threads) {
  const TSourceImage image = LoadSourceImage(a.Input);
  hooks.PreMatch = &p.PreMatch;
  TBestMatchResult r = BestMatch(p.S, p.Engine, image, p.Crop, hooks, threads);
  const auto& candidates = BestMatchCandidates();
  const quality::TQualityScore& q = r.Scores[r.Kept];
  char line[256];
  // Without compared rows the scores mean nothing, so only the label of the kept setting is named.
  if (q.Rows > 0) {
    std::snprintf(line, sizeof line, "best match of %zu settings: %s (mean \u0394E %.2f, SSIM %.3f, at 1:1 %.3f)",
                  candidates.size(), candidates[r.Kept].Label.c_str(), q.MeanDeltaE, q.Ssim, q.SsimFine);
  } else {
    std::snprintf(line, sizeof line, "best match: %s (the grid is too small to compare)",
                  candidates[r.Kept].Label.c_str());
  }
  kept = line;
  // Writers rely on full rows, so the cell count must be exactly Rows times kCellCols.
  if (r.Rendered.Rows < 1 || r.Rendered.Cells.size() != static_cast<size_t>(r.Rendered.Rows) * kCellCols) {
    throw PixmillError("The conversion gave no cells.");
  }
  // The explicit move is needed because a member of a local object is not moved by a plain return.
  return std::move(r.Rendered);
}

}  // namespace pixmill::cli
