#include "app/best_match.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace pixmill {

namespace {

void Photo(Settings& s) {
  s.Style = FindItem(StyleItems(), "photo");
  ApplyStyleControls(s);
}

// A candidate's own part of the bar: its render fills this much, scoring it the rest.
constexpr int32_t kRenderShare = 90;

double Combined(const quality::TQualityScore& q) {
  return q.MeanDeltaE + 25.0 * (1.0 - q.Ssim) + 25.0 * (1.0 - q.SsimFine);
}

// The shared state of one search: the candidates' outcomes, written by the workers, and the lines and
// progress they leave for the calling thread to pass on.
struct TSearch {
  explicit TSearch(size_t n) : Results(n), Metrics(n), Scores(n), Errors(n), Percent(n) {}

  std::vector<TRendered> Results;
  std::vector<TColorMetrics> Metrics;
  std::vector<quality::TQualityScore> Scores;
  std::vector<std::exception_ptr> Errors;
  std::vector<std::atomic<int32_t>> Percent;
  std::atomic<size_t> Next{0};
  volatile bool Cancel = false;  // the caller's token as last read by the calling thread

  std::mutex Mutex;
  std::condition_variable Changed;
  size_t Finished = 0;
  std::vector<std::string> Lines;     // progress lines not passed on yet
  std::vector<std::string> Warnings;  // warnings not passed on yet

  // Candidate i has come this far (0-100); its share never goes back.
  void Advance(size_t i, int32_t percent) {
    int32_t was = Percent[i].load();
    while (was < percent && !Percent[i].compare_exchange_weak(was, percent)) {
    }
  }

  void Post(std::vector<std::string>& to, std::string line) {
    {
      std::lock_guard<std::mutex> lock(Mutex);
      to.push_back(std::move(line));
    }
    Changed.notify_all();
  }
};

// The picture's side of the figures, worked out once per row count (candidates may differ in rows) for all the
// workers.
class TReferences {
 public:
  explicit TReferences(quality::TLinearImage source) : source_(std::move(source)) {}

  std::shared_ptr<const quality::TScoreReference> For(int32_t rows) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::shared_ptr<const quality::TScoreReference>& r = byRows_[rows];
    if (!r) r = std::make_shared<const quality::TScoreReference>(quality::ScoreReference(source_, rows));
    return r;
  }

 private:
  const quality::TLinearImage source_;
  std::mutex mutex_;
  std::map<int32_t, std::shared_ptr<const quality::TScoreReference>> byRows_;
};

// What every candidate's render reads.
struct TBestMatchJob {
  const Settings& Base;
  const TSourceImage& Image;
  const std::optional<TCropBox>& Crop;
  const TPreMatchCache& Cache;
  TReferences& References;
};

Settings CandidateSettings(const TBestMatchJob& job, size_t i) {
  Settings s = job.Base;
  BestMatchCandidates()[i].Apply(s);
  return s;
}

void Score(TSearch& search, const TBestMatchJob& job, size_t i) {
  try {
    const TRendered& r = search.Results[i];
    search.Scores[i] = quality::ScoreCells(*job.References.For(r.Rows), r.Cells, r.Colors);
  } catch (const PixmillError&) {
    search.Scores[i] = quality::TQualityScore{};  // too few rows to score
  }
}

// Renders candidate i and scores it. The candidates whose render lies within this one (`riders`: the same
// settings with fewer photo fit sweeps) are taken from it on the way; should a rider's cells not come (a render
// without the photo fit), it is rendered on its own.
void RenderCandidate(TSearch& search, TEngine& engine, const TBestMatchJob& job, size_t i,
                     const std::vector<size_t>& riders) {
  const auto& candidates = BestMatchCandidates();
  const Settings s = CandidateSettings(job, i);
  std::vector<std::optional<TCellArray>> passed(riders.size());
  TRenderHooks h;
  h.Cancel = &search.Cancel;
  TPreMatchCache cache = job.Cache;
  h.PreMatch = &cache;
  h.OnProgress = [&search, i, &riders](int32_t percent, const std::string&) {
    search.Advance(i, std::clamp(percent, 0, 100) * kRenderShare / 100);
    for (size_t j : riders) search.Advance(j, std::clamp(percent, 0, 100) * kRenderShare / 100);
  };
  // Warnings about the picture come once, from the render of the first candidate.
  const bool first = i == 0 || candidates.front().Within == static_cast<int32_t>(i);
  if (first) h.Warn = [&search](const std::string& m) { search.Post(search.Warnings, m); };
  if (!riders.empty()) {
    h.OnPhotoSweep = [&](int32_t sweeps, const TCellArray& cells) {
      for (size_t k = 0; k < riders.size(); ++k) {
        if (CandidateSettings(job, riders[k]).PhotoSweeps == sweeps) passed[k] = cells;
      }
    };
  }
  search.Results[i] = RenderPicture(s, engine, job.Image, job.Crop, h);
  search.Metrics[i] = engine;
  Score(search, job, i);
  for (size_t k = 0; k < riders.size(); ++k) {
    const size_t j = riders[k];
    if (passed[k]) {
      search.Results[j] = search.Results[i];
      search.Results[j].Cells = std::move(*passed[k]);
      search.Metrics[j] = search.Metrics[i];
      Score(search, job, j);
    } else {
      RenderCandidate(search, engine, job, j, {});
    }
  }
}

// One worker: takes the next candidate until none is left, with its own engine. A candidate that lies within
// another's render is done by that render.
void RunCandidates(TSearch& search, TEngine& engine, const TBestMatchJob& job) {
  const auto& candidates = BestMatchCandidates();
  for (size_t i = search.Next.fetch_add(1); i < candidates.size(); i = search.Next.fetch_add(1)) {
    if (candidates[i].Within >= 0) continue;
    std::vector<size_t> riders;
    for (size_t j = 0; j < candidates.size(); ++j) {
      if (candidates[j].Within == static_cast<int32_t>(i)) riders.push_back(j);
    }
    if (!search.Cancel) {
      search.Post(search.Lines, "Trying " + candidates[i].Label + "...");
      for (size_t j : riders) search.Post(search.Lines, "Trying " + candidates[j].Label + "...");
      try {
        RenderCandidate(search, engine, job, i, riders);
      } catch (...) {
        search.Errors[i] = std::current_exception();
        for (size_t j : riders) search.Errors[j] = search.Errors[i];
      }
    }
    riders.push_back(i);
    for (size_t j : riders) search.Advance(j, 100);
    {
      std::lock_guard<std::mutex> lock(search.Mutex);
      search.Finished += riders.size();
    }
    search.Changed.notify_all();
  }
}

// The calling thread's part: passes on lines, warnings and progress, and the cancel token, until every
// candidate is finished.
void WaitForCandidates(TSearch& search, const TRenderHooks& hooks) {
  const size_t n = search.Percent.size();
  int32_t shown = 0;
  std::unique_lock<std::mutex> lock(search.Mutex);
  for (;;) {
    std::vector<std::string> lines, warnings;
    lines.swap(search.Lines);
    warnings.swap(search.Warnings);
    const bool done = search.Finished == n;
    lock.unlock();
    for (const std::string& w : warnings) {
      if (hooks.Warn) hooks.Warn(w);
    }
    // Each candidate fills its n-th of the bar; 100 % comes only when every one has been rendered and
    // scored, and the bar never runs back.
    int32_t sum = 0;
    for (const auto& p : search.Percent) sum += p.load();
    shown = std::max(shown, done ? 100 : std::min(sum / static_cast<int32_t>(n), 99));
    const int32_t percent = shown;
    if (hooks.OnProgress) {
      for (const std::string& l : lines) hooks.OnProgress(percent, l);
      hooks.OnProgress(percent, std::string());
    }
    if (hooks.Cancel != nullptr && *hooks.Cancel) search.Cancel = true;
    if (done) return;
    lock.lock();
    search.Changed.wait_for(lock, std::chrono::milliseconds(30));
  }
}

}  // namespace

const std::vector<TBestMatchCandidate>& BestMatchCandidates() {
  static const std::vector<TBestMatchCandidate> candidates = {
      // Its render is the first sweep of the next candidate's.
      {"photo", [](Settings& s) { Photo(s); }, 1},
      // A second pass of the photo fit's neighbourhood stage: where the first left cells that a neighbour's
      // change would now score better, this one finds them; on some pictures it is closer by every figure.
      {"photo, two sweeps",
       [](Settings& s) {
         Photo(s);
         s.PhotoSweeps = 2;
       }},
      // A wider choice per cell for the neighbourhood stage (ten of the first stage's best instead of six): on
      // some pictures it finds cells closer by every figure, on others it only trades one figure for another.
      {"photo, ten choices per cell",
       [](Settings& s) {
         Photo(s);
         s.PhotoCandidates = 10;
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
    if (q.MeanDeltaE > ref.MeanDeltaE || q.Ssim < ref.Ssim || q.SsimFine < ref.SsimFine) continue;
    if (Combined(q) < Combined(scores[best])) best = i;
  }
  return best;
}

TBestMatchResult BestMatch(const Settings& base, const TEngine& engine, const TSourceImage& image,
                           const std::optional<TCropBox>& crop, const TRenderHooks& hooks, unsigned threads) {
  const auto& candidates = BestMatchCandidates();
  const size_t n = candidates.size();
  TPreMatchCache cache = hooks.PreMatch != nullptr ? *hooks.PreMatch : TPreMatchCache{};
  // Every candidate reads the same part of the picture (they leave the crop box alone).
  TConvertOptions cropped = BuildConvertOptions(base, crop, cache);
  if (cropped.UseSelection && !CropMeetsPicture(cropped.Selection, image.Width, image.Height)) {
    cropped.UseSelection = false;  // converted whole, as RenderPicture does
  }
  TReferences references(quality::ToLinear(CropForScoring(image, cropped)));
  const TBestMatchJob job{base, image, crop, cache, references};

  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  const size_t workers = std::clamp<size_t>(threads, 1, n);
  // Each worker converts with its own copy of the engine, made here before any of them starts.
  std::vector<std::unique_ptr<TEngine>> engines;
  for (size_t w = 0; w < workers; ++w) engines.emplace_back(new TEngine(engine.Clone()));
  TSearch search(n);
  {
    std::vector<std::jthread> pool;
    try {
      for (size_t w = 0; w < workers; ++w) {
        pool.emplace_back([&, w] { RunCandidates(search, *engines[w], job); });
      }
      if (hooks.OnProgress) hooks.OnProgress(0, "Trying " + std::to_string(n) + " settings...");
      WaitForCandidates(search, hooks);
    } catch (...) {
      search.Cancel = true;  // the workers stop; the pool joins them
      throw;
    }
  }
  if (search.Cancel) throw PixmillError(kCanceledMessage);
  // The first candidate is the reference every other one must match; its failure is the search's.
  if (search.Errors[0]) std::rethrow_exception(search.Errors[0]);
  for (size_t i = 1; i < n; ++i) {
    if (search.Errors[i]) search.Scores[i] = quality::TQualityScore{};
  }
  TBestMatchResult r;
  r.Kept = ChooseBestMatch(search.Scores);
  r.Scores = search.Scores;
  r.Chosen = base;
  candidates[r.Kept].Apply(r.Chosen);
  r.Rendered = std::move(search.Results[r.Kept]);
  r.Metrics = search.Metrics[r.Kept];
  return r;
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
