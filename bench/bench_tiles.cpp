// Tile sampling and the HQ refine sweep on a real photo, high-quality options (n = 2, pre-match,
// CIEDE2000, sharpening).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app/render.h"
#include "app/settings.h"
#include "convert/glyph/glyph_pipeline.h"
#include "convert/glyph/hq_refine.h"
#include "convert/glyph/tile_sampler.h"
#include "convert/convert_image.h"
#include "fileio/image_loader.h"

namespace {

using namespace pixmill;

// The input shared by the benchmarks below. The constructor's order matters: the crop needs the
// loaded picture's size, and the engine's metric is configured from the finished options.
struct TFixture {
  TSourceImage Image;
  TConvertOptions Options;
  TRect Crop;
  int Rows = 29;
  TEngine Engine;
  TFixture() {
    // PIXMILL_BENCH_PHOTO names another picture; the default is a test photo of the repository.
    const char* env = std::getenv("PIXMILL_BENCH_PHOTO");
    std::string path = env != nullptr ? env : std::string(__FILE__);
    if (env == nullptr) path = path.substr(0, path.rfind('/')) + "/../tests/data/images/chelsea.png";
    Image = LoadSourceImage(path);
    Settings s;
    s.Mode = 5;   // glyphfit
    s.Style = 6;  // hqmode
    TPreMatchCache pm;
    Options = BuildRenderOptions(s, std::nullopt, pm);
    Crop = TRect{0, 0, Image.Width, Image.Height};
    Engine.ConfigureMetric(Options.ColorMetric, Options.PalMatch, Options.ColorMatch, Options.YWeight, Options.CbWeight,
                           Options.CrWeight);
  }
};

// Built on the first call, which each benchmark makes before its timed loop, so loading the photo
// is not measured.
TFixture& Fixture() {
  static TFixture f;
  return f;
}

// The benchmark's argument, 1 or 2, goes to SampleTileGrid as its last parameter; the other
// benchmarks leave that at its default.
void BM_SampleTileGrid(benchmark::State& state) {
  TFixture& f = Fixture();
  for (auto _ : state) {
    TTileGrid g;
    SampleTileGrid(f.Image, f.Crop, f.Rows, f.Options, g, static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(g.Tiles.data());
  }
}
BENCHMARK(BM_SampleTileGrid)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The grid is sampled once, untimed. The matcher is set up anew in each pass, so its set-up
// counts, and the tiles are visited row by row.
void BM_PreMatchGrid(benchmark::State& state) {
  TFixture& f = Fixture();
  TTileGrid g;
  SampleTileGrid(f.Image, f.Crop, f.Rows, f.Options, g);
  for (auto _ : state) {
    TTilePreMatcher m;
    InitTilePreMatcher(m, f.Engine, f.Options);
    TTile t;
    for (int y = 0; y < f.Rows; ++y)
      for (int x = 0; x < kCellCols; ++x) PreMatchTile(m, g.Tile(x, y), x, y, t);
    benchmark::DoNotOptimize(t.data());
  }
}
BENCHMARK(BM_PreMatchGrid)->Unit(benchmark::kMillisecond);

void BM_HQRefine(benchmark::State& state) {
  TFixture& f = Fixture();
  TCellArray start(static_cast<size_t>(f.Rows) * kCellCols);
  uint32_t seed = 1;
  for (TCell& c : start) {
    // A fixed seed with wrapping 32-bit arithmetic gives the same start grid in every run.
    seed = seed * 1664525u + 1013904223u;
    // Bit 24 picks the character and bits 8 to 15 are the attribute. The first seed, 1015568748,
    // has bit 24 clear and gives character 177 with attribute 89.
    c = TCell{static_cast<uint8_t>(seed >> 24 & 1 ? 220 : 177), static_cast<uint8_t>(seed >> 8)};
  }
  TTileGrid g;
  SampleTileGrid(f.Image, f.Crop, f.Rows, f.Options, g);
  for (auto _ : state) {
    // Each pass refines a fresh copy; working on the start grid itself would hand later passes
    // cells that are already refined. The copy is part of the measured time.
    TCellArray cells = start;
    HQRefine(f.Engine, f.Image, f.Crop, f.Rows, f.Options, cells, &g);
    benchmark::DoNotOptimize(cells.data());
  }
}
BENCHMARK(BM_HQRefine)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
