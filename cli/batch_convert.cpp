/*
 * Turns a list of pictures into files in one folder, several at a time. RunBatch checks the
 * options and the folder, PlanBatch fixes the output name of each picture or the reason to refuse
 * it, and a TBatchRun shares the planned items among the worker threads. The workers take items
 * from an atomic counter, while the progress, the counts and the lines on standard error are
 * shared under one mutex. The threads must be joined before the closing lines are printed, and a
 * cancel then replaces the exit status with an exception.
 */
#include "cli/batch_convert.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "app/settings.h"
#include "cli/interrupt.h"
#include "cli/output_place.h"
#include "cli/progress_bar.h"

namespace pixmill::cli {

namespace {

namespace fs = std::filesystem;

// The output kinds a batch writes, by the --format value.
const std::vector<std::string>& BatchFormats() {
  static const std::vector<std::string> formats = {"ans", "bin", "xb", "png"};
  return formats;
}

// Compares the files themselves, not the spelling of the paths, so a link to a picture counts as
// that picture. Both must exist first; with the error code overloads a failed lookup gives false
// and does not throw.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec);
}

// Standard error for the batch's own lines. The picture decoder briefly captures file descriptor 2 to
// collect its messages while one picture loads; the bar and the reports of the other threads must not
// land there, so they go to a copy of the descriptor made before any work.
class TErrStream {
 public:
  TErrStream() {
    const int fd = ::dup(STDERR_FILENO);
    file_ = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    // When fdopen fails the descriptor still belongs to this object, so it is closed here. Once
    // fdopen succeeds, the fclose in the destructor closes both.
    if (file_ == nullptr && fd >= 0) ::close(fd);
  }
  ~TErrStream() {
    if (file_ != nullptr) std::fclose(file_);
  }
  // A copy would close the same stream a second time.
  TErrStream(const TErrStream&) = delete;
  TErrStream& operator=(const TErrStream&) = delete;
  // Falls back to plain stderr when the descriptor could not be duplicated, so callers get a
  // usable stream in either case.
  std::FILE* Get() const { return file_ != nullptr ? file_ : stderr; }

 private:
  std::FILE* file_ = nullptr;
};

// The batch's shared state: which picture comes next, the progress of each one in work, and the one
// bar on standard error. Every report goes through the lock, so lines never interleave.
class TBatchRun {
 public:
  // Keeps a reference to the arguments, so they must outlive the run. `workers` fixes the number
  // of progress slots, and the worker numbers passed to Work must stay below it.
  TBatchRun(const TConvertArgs& a, std::vector<TBatchItem> items, int workers)
      : args_(a),
        items_(std::move(items)),
        percent_(static_cast<size_t>(workers), 0),
        bar_(!a.Quiet && ::isatty(STDERR_FILENO) != 0, err_.Get()) {}

  // Runs on each thread until the items run out or a cancel is seen. Worker 0 gets the engine that
  // RunBatch has already prepared; the others pass null and prepare their own at their first
  // accepted picture, so a thread that meets only refused items never pays for one.
  void Work(int worker, TPreparedConvert* prepared) {
    // Each thread holds its own engine: a conversion configures the engine's metric state.
    TPreparedConvert own;
    TPreparedConvert* p = prepared;
    for (;;) {
      // The atomic increment gives each index to one worker only. The counter may run past the
      // end, which just tells that worker to stop.
      const size_t i = next_.fetch_add(1);
      if (i >= items_.size() || Canceled()) return;
      const TBatchItem& item = items_[i];
      // A refused item counts as failed and also as finished, otherwise the bar would never reach
      // 100 percent.
      if (!item.Refused.empty()) {
        Failed(item, item.Refused);
        Done(worker);
        continue;
      }
      try {
        if (p == nullptr) {
          PrepareConvert(args_, own, [](const std::string&) {});  // its warnings were shown once already
          // Set only after the preparation succeeded. If it throws, `p` stays null, this picture
          // is reported as failed and the next one tries again.
          p = &own;
        }
        ConvertOne(worker, *p, item);
        Done(worker);
      } catch (const std::exception& e) {
        // A canceled conversion also arrives here as an exception; it is not counted as a failure
        // of the picture.
        if (Canceled()) return;
        Failed(item, e.what());
        Done(worker);
      }
    }
  }

  void Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    DrawLocked();
  }

  // Removes the bar and prints the closing lines; the exit status.
  int Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    bar_.Finish();
    std::FILE* out = err_.Get();
    const size_t total = items_.size();
    // Failures are reported even with Quiet set; only the success line is held back by it, or by a
    // cancel.
    if (failed_ > 0) {
      std::fprintf(out, "pixmill: %zu of %zu pictures failed; %zu written into \"%s\"\n", failed_, total, written_,
                   args_.Output.c_str());
    } else if (!args_.Quiet && !Canceled()) {
      std::fprintf(out, "pixmill: %zu %s written into \"%s\"\n", written_, written_ == 1 ? "picture" : "pictures",
                   args_.Output.c_str());
    }
    std::fflush(out);
    return failed_ > 0 ? 1 : 0;
  }

 private:
  void ConvertOne(int worker, TPreparedConvert& p, const TBatchItem& item) {
    TRenderHooks hooks;
    hooks.Cancel = CancelFlag();
    // Called while the picture is being converted, so it takes the lock itself and must not be
    // called by code that already holds it.
    hooks.OnProgress = [this, worker](int32_t percent, const std::string&) {
      std::lock_guard<std::mutex> lock(mutex_);
      percent_[static_cast<size_t>(worker)] = std::clamp(percent, 0, 100);
      DrawLocked();
    };
    const TWarnFn warn = [this, &item](const std::string& m) {
      if (!args_.Quiet) Print("pixmill: warning: " + item.Input + ": " + m);
    };
    hooks.Warn = warn;
    // A copy of the shared arguments with this item's paths, so that the single-picture functions
    // can be used unchanged and the other threads do not see the change.
    TConvertArgs one = args_;
    one.Input = item.Input;
    one.Output = item.Output;
    std::string kept;
    // The pictures of the batch already keep every core busy: a best-match search runs on one thread.
    const TRendered c = args_.Best ? ConvertBestMatch(one, p, hooks, kept, percent_.size() > 1 ? 1 : 0)
                                   : ConvertPicture(p, hooks, item.Input);
    if (!kept.empty() && !args_.Quiet) Print("pixmill: " + item.Input + ": " + kept);
    WriteOutput(one, OutputKindOf(item.Output), c, warn);
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted only after WriteOutput returned, so a picture whose writing failed is not included.
    ++written_;
  }

  void Done(int worker) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The slot is cleared in the same locked step that counts the picture. Otherwise a finished
    // picture would add its own percentage on top of its full 100.
    percent_[static_cast<size_t>(worker)] = 0;
    ++finished_;
    DrawLocked();
  }

  void Failed(const TBatchItem& item, const std::string& why) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++failed_;
    PrintLocked("pixmill: " + item.Input + ": " + why);
  }

  void Print(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    PrintLocked(line);
  }

  // The caller must hold the mutex. It is not recursive, which is why the locked helpers are
  // separate from Print. The bar is taken away first so that the line does not land on top of it.
  void PrintLocked(const std::string& line) {
    bar_.Finish();
    std::fprintf(err_.Get(), "%s\n", line.c_str());
    std::fflush(err_.Get());
  }

  void DrawLocked() {
    const size_t total = items_.size();
    // Each finished picture adds 100 and each one in work its own percentage. With 4 pictures, 1
    // finished and two at 50 and 30, the sum is 180 and the bar shows 45 percent.
    int64_t sum = static_cast<int64_t>(finished_) * 100;
    for (int p : percent_) sum += p;
    const int32_t percent = total == 0 ? 100 : static_cast<int32_t>(sum / static_cast<int64_t>(total));
    std::string message = std::to_string(finished_) + "/" + std::to_string(total) + " pictures";
    if (failed_ > 0) message += ", " + std::to_string(failed_) + " failed";
    bar_.Update(percent, message);
  }

  const TConvertArgs& args_;
  const std::vector<TBatchItem> items_;
  std::atomic<size_t> next_{0};
  std::mutex mutex_;
  // One slot per worker, not per picture, holding 0 to 100 for the picture that worker has in
  // hand.
  std::vector<int> percent_;
  size_t finished_ = 0, failed_ = 0, written_ = 0;
  // Must stay declared before the bar, because members are built in declaration order and the
  // bar's constructor receives this stream.
  TErrStream err_;
  TProgressBar bar_;
};

}  // namespace

bool IsBatch(const TConvertArgs& a) {
  if (a.Inputs.size() > 1) return true;
  return !a.Output.empty() && a.Output.back() == '/';
}

std::vector<TBatchItem> PlanBatch(const std::vector<std::string>& inputs, const std::string& folder,
                                  const std::string& ext) {
  auto nameOf = [&ext](const std::string& input, bool keepExt) {
    const fs::path p(input);
    return (keepExt ? p.filename().string() : p.stem().string()) + "." + ext;
  };
  std::map<std::string, int> plain;
  // Counts how many pictures would get each short name. For a.png and a.jpg with ext "ans" the
  // name a.ans is counted twice, so they become a.png.ans and a.jpg.ans.
  for (const std::string& in : inputs) ++plain[nameOf(in, false)];
  std::vector<TBatchItem> items;
  std::map<std::string, size_t> taken;  // output name -> the first picture that has it
  for (const std::string& in : inputs) {
    TBatchItem item;
    item.Input = in;
    const std::string name = nameOf(in, plain[nameOf(in, false)] > 1);
    item.Output = (fs::path(folder) / name).string();
    if (fs::path(in).filename().empty()) {
      item.Refused = "not a picture file name";
    } else if (const auto it = taken.find(name); it != taken.end()) {
      // Reached for x/a.png and y/a.png, which both become a.png.ans even in the long form. The
      // first keeps the name and the later one is refused.
      item.Refused =
          "another picture of the batch (\"" + items[it->second].Input + "\") is written to \"" + item.Output + "\"";
    } else {
      taken.emplace(name, items.size());
      // Checks against every input, not just this one, because the output of one picture could
      // overwrite another that is still waiting to be read.
      for (const std::string& other : inputs) {
        if (SameFile(other, item.Output)) {
          item.Refused = "its output \"" + item.Output + "\" would replace the picture \"" + other + "\"";
          break;
        }
      }
    }
    items.push_back(std::move(item));
  }
  return items;
}

int RunBatch(const TConvertArgs& a) {
  // The option checks come before the folder is touched, so a usage error leaves no new folder
  // behind.
  if (a.Output.empty() || a.Output == "-") {
    throw TUsageError("several pictures are converted into a folder: name it with -o DIR/");
  }
  if (a.Utf8) throw TUsageError("--utf8 applies to -o - only");
  const auto& formats = BatchFormats();
  const int32_t formatIndex = FindItem(formats, a.Format.empty() ? std::string("ans") : a.Format);
  if (formatIndex < 0) {
    std::string list;
    for (const std::string& f : formats) list += (list.empty() ? "" : ", ") + f;
    throw TUsageError("--format takes " + list + "; got \"" + a.Format + "\"");
  }
  const std::string& format = formats[static_cast<size_t>(formatIndex)];
  if (a.XbinFont && format != "xb") throw TUsageError("--xbin-font applies to .xb output only");
  if (a.Jobs < 0) throw TUsageError("-j takes a number of pictures at once, at least 1");

  // The folder: an existing one, or a new one whose parent exists.
  std::error_code ec;
  if (!fs::is_directory(a.Output, ec)) {
    if (fs::exists(a.Output, ec)) {
      throw TUsageError("the output \"" + a.Output + "\" of several pictures must be a folder");
    }
    // create_directory also returns false when the folder has appeared since the check above, so a
    // second look decides whether this is an error. Only the last path component is created.
    if (!fs::create_directory(a.Output, ec) && !fs::is_directory(a.Output)) {
      throw PixmillError("Cannot make the folder \"" + a.Output + "\": " + ec.message());
    }
  }
  CheckWritableFolder(a.Output);

  const auto warnOnce = [&a](const std::string& m) {
    if (!a.Quiet) std::fprintf(stderr, "pixmill: warning: %s\n", m.c_str());
  };
  auto first = std::make_unique<TPreparedConvert>();
  PrepareConvert(a, *first, warnOnce);  // a preset or style that cannot be read stops the batch at once
  if (a.KorvelReport) warnOnce("--korvel-report applies to a single picture only");

  std::vector<TBatchItem> items = PlanBatch(a.Inputs, a.Output, format);
  // hardware_concurrency may return 0 when the number is unknown, hence the lower bound of 1.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // Zero jobs means one per core, and there are never more than pictures: 3 pictures on 8 cores
  // use 3 threads.
  const size_t jobs = std::min<size_t>(a.Jobs > 0 ? static_cast<size_t>(a.Jobs) : cores, items.size());

  TInterruptGuard interrupt;
  TBatchRun run(a, std::move(items), static_cast<int>(std::max<size_t>(jobs, 1)));
  run.Start();
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread works as worker 0 below.
  for (size_t w = 1; w < jobs; ++w) {
    pool.emplace_back([&run, w] { run.Work(static_cast<int>(w), nullptr); });
  }
  run.Work(0, first.get());
  // The threads use `run` by reference, so they must end before it is read by Finish or destroyed.
  for (std::thread& t : pool) t.join();
  const int status = run.Finish();
  // Checked after Finish, so the bar is gone and failures up to the cancel are already reported.
  if (Canceled()) throw PixmillError(kCanceledMessage);
  return status;
}

}  // namespace pixmill::cli
