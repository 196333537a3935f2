// "pixmill convert --best": every best-match candidate tried on the picture, the closest kept.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include "app/best_match.h"
#include "cli/convert_command.h"
#include "fileio/image_loader.h"

namespace pixmill::cli {

TConverted ConvertBestMatch(const TConvertArgs& a, TPreparedConvert& p, const TConvertOptions& opts,
                            const TWarnFn& warn, std::string& kept) {
  const Settings base = p.S;
  const TSourceImage image = LoadSourceImage(a.Input);
  // Every candidate reads the same part of the picture (they leave the crop box alone).
  const quality::TLinearImage reference = quality::ToLinear(CropForScoring(image, opts));
  const auto& candidates = BestMatchCandidates();
  const size_t n = candidates.size();
  std::vector<TConverted> results(n);
  std::vector<quality::TQualityScore> scores(n);
  std::vector<std::exception_ptr> errors(n);
  std::atomic<size_t> next{0};
  std::mutex mutex;
  size_t done = 0;
  bool warned = false;
  auto report = [&](const std::string& message) {
    if (!opts.OnProgress) return;
    std::lock_guard<std::mutex> lock(mutex);
    opts.OnProgress(static_cast<int32_t>(done * 100 / n), message);
  };

  // Each thread converts with its own engine (a conversion configures the engine's metric state); the
  // candidates' settings start from the user's.
  // The calling thread converts with the prepared engine, any other with one prepared alike.
  auto work = [&](TPreparedConvert* mine) {
    TPreparedConvert own;
    for (size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) {
      try {
        if (opts.Cancel != nullptr && *opts.Cancel) return;
        if (mine == nullptr) {
          PrepareConvert(a, own, [](const std::string&) {});  // its warnings were shown already
          mine = &own;
        }
        Settings s = base;
        candidates[i].Apply(s);
        TConvertOptions o = BuildRenderOptions(s, p.Crop, mine->PreMatch);
        o.OnProgress = nullptr;
        o.Cancel = opts.Cancel;
        mine->S = s;
        mine->KorvelMode = IsKorvelModeSelected(s);
        // Warnings about the picture (a crop outside it, rows cut) come once, from the first candidate.
        bool first = false;
        {
          std::lock_guard<std::mutex> lock(mutex);
          first = !warned;
          warned = true;
        }
        results[i] = ConvertLoaded(
            *mine, o, image, first ? warn : [](const std::string&) {});
        try {
          scores[i] = quality::ScoreCells(reference, results[i].Cells, results[i].Colors);
        } catch (const PixmillError&) {
          scores[i] = quality::TQualityScore{};  // too few rows to score
        }
      } catch (...) {
        errors[i] = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> lock(mutex);
        ++done;
      }
      report(candidates[i].Label);
    }
  };
  report("Trying " + std::to_string(n) + " settings...");
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < std::min<unsigned>(cores, 2); ++t) pool.emplace_back(work, nullptr);
  work(&p);
  for (std::thread& t : pool) t.join();
  p.S = base;
  p.KorvelMode = IsKorvelModeSelected(base);
  if (opts.Cancel != nullptr && *opts.Cancel) throw PixmillError(kCanceledMessage);
  // The first candidate is the reference every other one must match; its failure is the run's.
  if (errors[0]) std::rethrow_exception(errors[0]);
  for (size_t i = 1; i < n; ++i) {
    if (errors[i]) scores[i] = quality::TQualityScore{};
  }
  const size_t best = ChooseBestMatch(scores);
  char line[256];
  if (scores[best].Rows > 0) {
    std::snprintf(line, sizeof line, "best match of %zu settings: %s (mean \u0394E %.2f, SSIM %.3f)", n,
                  candidates[best].Label.c_str(), scores[best].MeanDeltaE, scores[best].Ssim);
  } else {
    std::snprintf(line, sizeof line, "best match: %s (the grid is too small to compare)",
                  candidates[best].Label.c_str());
  }
  kept = line;
  return std::move(results[best]);
}

}  // namespace pixmill::cli
