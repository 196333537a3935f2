// Best match in the window beside the search the command line runs, on the same picture and settings: the
// window's button (progress window, event pumping, the kept candidate put into the controls and shown) against
// app::BestMatch alone, as `pixmill convert --best` calls it. The ratio of the two is the window's cost.
//
// PIXMILL_BENCH_PHOTO names the picture (default tests/data/images/chelsea.png).
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/best_match.h"
#include "app/settings.h"
#include "fileio/image_loader.h"
#include "learn/engine.h"
#include "ui/dialogs.h"
#include "ui/mainform.h"
#include "qt_bench_app.h"

using namespace pixmill;
using pixmill::bench::App;

namespace {

// The picture: PIXMILL_BENCH_PHOTO, or chelsea.png of the tests beside the build folder (build/bench/..).
std::string Photo() {
  const char* env = std::getenv("PIXMILL_BENCH_PHOTO");
  if (env != nullptr) return env;
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  return exe.substr(0, exe.rfind('/')) + "/../../tests/data/images/chelsea.png";
}

void BM_BestMatchWindow(benchmark::State& state) {
  App();
  QTemporaryDir config;  // the window reads and writes its settings there, not in the user's folder
  setenv("XDG_CONFIG_HOME", config.path().toUtf8().constData(), 1);
  ui::ScriptedDialogs dialogs;  // no modal box waits for a click (the start-up box answers itself)
  ui::TMainForm form;
  if (!form.OpenImageFile(QString::fromStdString(Photo()))) {
    state.SkipWithError("cannot open the picture");
    return;
  }
  for (auto _ : state) form.BestMatchClick();
}
BENCHMARK(BM_BestMatchWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_BestMatchEngine(benchmark::State& state) {
  const TSourceImage image = LoadSourceImage(Photo());
  const TEngine engine;
  const Settings base;
  for (auto _ : state) {
    TBestMatchResult r = BestMatch(base, engine, image, std::nullopt, TRenderHooks{});
    benchmark::DoNotOptimize(r.Kept);
  }
}
BENCHMARK(BM_BestMatchEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
