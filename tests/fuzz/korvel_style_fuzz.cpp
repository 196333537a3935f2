// libFuzzer target: the Korvelshade style loader (".korvel.json") on arbitrary bytes, then the
// prior the KorvelShade mode draws from the loaded tables.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/color_metrics.h"
#include "fuzz_files.h"
#include "learn/korvel_library.h"

namespace {

using pixmill::TKorvelLibrary;

bool SameTables(const TKorvelLibrary& a, const TKorvelLibrary& b) {
  return a.HasAny == b.HasAny && a.GlyphCounts == b.GlyphCounts && a.GlyphTotals == b.GlyphTotals &&
         a.PolarityCounts == b.PolarityCounts && a.PolarityTotals == b.PolarityTotals &&
         a.KeepBgCounts == b.KeepBgCounts && a.KeepBgTotals == b.KeepBgTotals && a.PairCounts == b.PairCounts &&
         a.PairTotals == b.PairTotals;
}

// A library with a few samples, to see that a refused file leaves it as it was.
void Mark(TKorvelLibrary& lib) {
  lib.AddSample(5, 0xB1, 7, 1, true, 3);
  lib.AddSample(300, 0xDB, 15, 0, false, 1);
}

const TKorvelLibrary& Empty() {
  static const TKorvelLibrary empty;
  return empty;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = pixmill::fuzz::TempFolder() + "/style.korvel.json";
  pixmill::fuzz::WriteBytes(path, data, size);
  static TKorvelLibrary marker = [] {
    TKorvelLibrary m;
    Mark(m);
    return m;
  }();
  static TKorvelLibrary lib;  // reused: its tables are large, and a load must overwrite them all
  lib.Reset();
  Mark(lib);
  bool loaded = false;
  try {
    loaded = pixmill::LoadKorvelStyle(lib, path);
  } catch (const pixmill::PixmillError&) {
  }
  if (!loaded) {
    if (!SameTables(lib, marker)) std::abort();
    return 0;
  }
  // The tables keep their shape.
  if (lib.GlyphCounts.size() != pixmill::kKorvelKeys || lib.PairTotals.size() != pixmill::kKorvelKeys) std::abort();

  const pixmill::TPalette16& palette = pixmill::BuiltinPalette(pixmill::TPaletteKind::pkVGA);
  const uint32_t h = size > 0 ? data[size / 2] : 0;
  const uint32_t keys[][3] = {{0, 144, 288}, {143, 287, 431}, {h, 144 + h, 288 + h}, {431 + h, 1000, 0xFFFFFFFFu}};
  const uint8_t glyphs[] = {0x20, 0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 'x'};
  int k = 0;
  for (const auto& key : keys) {
    for (const uint8_t ch : glyphs) {
      const int fg = (k * 5) & 15, bg = (k * 3 + 1) & 15;
      const double p = lib.Prior(key[0], key[1], key[2], ch, fg, bg, static_cast<uint8_t>(k * 17), 0x10, (k & 1) != 0,
                                 (k & 2) != 0, palette);
      if (!std::isfinite(p)) std::abort();
      if (!lib.HasAny && p != 0.0) std::abort();
      ++k;
    }
  }
  // What was loaded writes and reads back the same (a library of zeros, as most junk loads, is
  // left out: its text is large and always the same).
  if (SameTables(lib, Empty())) return 0;
  const std::string again = pixmill::fuzz::TempFolder() + "/again.korvel.json";
  pixmill::fuzz::WriteText(again, pixmill::KorvelStyleText(lib));
  static TKorvelLibrary back;
  back.Reset();
  if (!pixmill::LoadKorvelStyle(back, again) || !SameTables(back, lib)) std::abort();
  return 0;
}
