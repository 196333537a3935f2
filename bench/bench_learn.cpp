// Learning from art beside converting: the shader import (with the patch book and the
// Korvelshade learner) of every shared art file, and a KorvelShade and a glyphfit conversion of
// each test photo at the window's defaults. bench/learn_ratios.py prints the ratios of one run.
//
// PIXMILL_SHARED_ART names the art folder (default: tests/data/art).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/render.h"
#include "app/settings.h"
#include "convert/convert_image.h"
#include "fileio/image_loader.h"
#include "learn/engine.h"

namespace {

using namespace pixmill;

// Builds on the folder of this source file as the compiler was given it:
// ".../bench/bench_learn.cpp" with "tests/data/art" gives ".../bench/../tests/data/art". A
// relative compile path makes the result depend on the working directory.
std::string RepoPath(const std::string& rel) {
  const std::string here = __FILE__;
  return here.substr(0, here.rfind('/')) + "/../" + rel;
}

std::vector<std::string> ArtFiles() {
  const char* env = std::getenv("PIXMILL_SHARED_ART");
  const std::string dir = env != nullptr ? env : RepoPath("tests/data/art");
  std::vector<std::string> files;
  // With the error code a folder that cannot be opened gives an empty list instead of an
  // exception, and BM_ImportSharedArt then skips itself.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    std::string ext = e.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".ans" || ext == ".bin" || ext == ".utf8ans") files.push_back(e.path().string());
  }
  // Directory order is unspecified; sorting makes each run import the files in the same order.
  std::sort(files.begin(), files.end());
  return files;
}

void BM_ImportSharedArt(benchmark::State& state) {
  const std::vector<std::string> files = ArtFiles();
  if (files.empty()) {
    state.SkipWithError("no shared art");
    return;
  }
  for (auto _ : state) {
    // A new engine per pass, so that each pass learns from nothing; building it is part of the
    // measured time.
    TEngine engine;
    // Stays false until a file has been imported successfully, so a failed first file does not
    // make the next one an addition.
    bool append = false;
    for (const std::string& f : files) {
      // The length test comes first because size() - 4 would wrap on a shorter name.
      const bool bin = f.size() > 4 && f.compare(f.size() - 4, 4, ".bin") == 0;
      const bool ok =
          bin ? ImportShaderBin(engine, f, 5000, append, true) : ImportShaderAnsi(engine, f, 5000, append, true, true);
      append = append || ok;
    }
    benchmark::DoNotOptimize(engine.Korvel.HasData());
  }
  state.counters["files"] = static_cast<double>(files.size());
}
BENCHMARK(BM_ImportSharedArt)->Unit(benchmark::kMillisecond);

// Loads each photo once. The reference holds until a call with a new name, which may move the
// cached elements; Convert asks for one photo per run.
const TSourceImage& Photo(const std::string& name) {
  static std::vector<std::pair<std::string, TSourceImage>> cache;
  for (const auto& p : cache)
    if (p.first == name) return p.second;
  cache.emplace_back(name, LoadSourceImage(RepoPath("tests/data/images/" + name)));
  return cache.back().second;
}

// The mode must be an entry of ModeItems(): a name that is not found would give the list's size as
// its index.
TConvertOptions DefaultOptions(const char* mode) {
  Settings s;
  const auto& modes = ModeItems();
  s.Mode = static_cast<int32_t>(std::find(modes.begin(), modes.end(), mode) - modes.begin());
  TPreMatchCache pm;
  return BuildRenderOptions(s, std::nullopt, pm);
}

// Loading the photo and building the options stay outside the timed loop; the engine and the cells
// are new in each pass, so nothing carries over.
void Convert(benchmark::State& state, const char* mode, const char* photo) {
  const TSourceImage& img = Photo(photo);
  const TConvertOptions o = DefaultOptions(mode);
  for (auto _ : state) {
    TEngine engine;
    TCellArray cells;
    benchmark::DoNotOptimize(ConvertImage(engine, img, o, cells));
  }
}

// Registers two benchmarks per photo: chelsea gives glyphfit_chelsea and korvelshade_chelsea, both
// on "chelsea.png". The last statement has no semicolon; the use supplies it.
#define PIXMILL_PHOTO_BENCH(photo)                                                                        \
  BENCHMARK_CAPTURE(Convert, glyphfit_##photo, "glyphfit", #photo ".png")->Unit(benchmark::kMillisecond); \
  BENCHMARK_CAPTURE(Convert, korvelshade_##photo, "korvelshade", #photo ".png")->Unit(benchmark::kMillisecond)

PIXMILL_PHOTO_BENCH(astronaut);
PIXMILL_PHOTO_BENCH(chelsea);
PIXMILL_PHOTO_BENCH(coffee);

}  // namespace

BENCHMARK_MAIN();
