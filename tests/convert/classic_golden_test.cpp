// Golden checksums of the classic modes on the shared photos with the default settings.
// The values are pinned to guard determinism (they were taken from this implementation, not worked out by
// hand): a change here means the cells of a default conversion changed and must be intended.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "convert/convert_image.h"
#include "default_options.h"
#include "fileio/image_loader.h"

namespace pixmill {
namespace {

TConvertOptions DefaultSettingsOptions(TRenderMode mode) { return testing_defaults::DefaultRenderOptions(mode); }

// FNV-1a 64 of the BIN bytes (character, attribute per cell).
uint64_t Fnv1a(const TCellArray& cells) {
  uint64_t h = 1469598103934665603ull;
  for (const TCell& c : cells) {
    for (uint8_t b : {c.Ch, c.Attr}) {
      h ^= b;
      h *= 1099511628211ull;
    }
  }
  return h;
}

struct Golden {
  const char* photo;
  TRenderMode mode;
  int rows;
  uint64_t hash;
};

class ClassicGolden : public ::testing::TestWithParam<Golden> {};

TEST_P(ClassicGolden, DefaultSettings) {
  const Golden& g = GetParam();
  const TSourceImage img = LoadSourceImage(std::string(PIXMILL_TEST_DATA) + "/images/" + g.photo);
  TEngine engine;
  TCellArray cells;
  const int rows = ConvertImage(engine, img, DefaultSettingsOptions(g.mode), cells);
  char actual[32];
  std::snprintf(actual, sizeof actual, "0x%016llxull", static_cast<unsigned long long>(Fnv1a(cells)));
  EXPECT_EQ(rows, g.rows);
  EXPECT_EQ(Fnv1a(cells), g.hash) << g.photo << " " << RenderModeNames()[static_cast<size_t>(g.mode)] << ": actual "
                                  << actual;
}

using M = TRenderMode;
const Golden kGolden[] = {
    {"astronaut.png", M::rmHybrid, 44, 0xa3efe4555351c736ull},
    {"astronaut.png", M::rmHires, 44, 0xb99cb9fb9c91af02ull},
    {"astronaut.png", M::rmShades, 44, 0x8f8563e1483f4387ull},
    {"astronaut.png", M::rmCartoon, 44, 0x4678fe1975fedf92ull},
    {"astronaut.png", M::rmColorBook, 44, 0xd242579b145ddadaull},
    {"chelsea.png", M::rmHybrid, 29, 0x4f8c4b009d7e5461ull},
    {"chelsea.png", M::rmHires, 29, 0xb87c73c2baaa52e6ull},
    {"chelsea.png", M::rmShades, 29, 0x4c375d25a02a6528ull},
    {"chelsea.png", M::rmCartoon, 29, 0x5a051404537b096dull},
    {"chelsea.png", M::rmColorBook, 29, 0xcea5eb8cc28fee62ull},
    {"coffee.png", M::rmHybrid, 29, 0x07325f8624f2786dull},
    {"coffee.png", M::rmHires, 29, 0xe3158c408d425e0bull},
    {"coffee.png", M::rmShades, 29, 0xeb3048fffed0f6c4ull},
    {"coffee.png", M::rmCartoon, 29, 0xaa3118cdae6fc4fcull},
    {"coffee.png", M::rmColorBook, 29, 0x338e5e96e17c1293ull},
    {"rocket.jpg", M::rmHybrid, 29, 0x9d4fe40913568010ull},
    {"rocket.jpg", M::rmHires, 29, 0xf166d3adcc734511ull},
    {"rocket.jpg", M::rmShades, 29, 0xe1758a6b6f14f63aull},
    {"rocket.jpg", M::rmCartoon, 29, 0xedc9ff8e90ecaffdull},
    {"rocket.jpg", M::rmColorBook, 29, 0x6bff56eb77f3f400ull},
};

std::string GoldenName(const ::testing::TestParamInfo<Golden>& info) {
  std::string n = std::string(info.param.photo) + "_" + RenderModeNames()[static_cast<size_t>(info.param.mode)];
  for (char& c : n) {
    if (c == '.') c = '_';
  }
  return n;
}

INSTANTIATE_TEST_SUITE_P(Photos, ClassicGolden, ::testing::ValuesIn(kGolden), GoldenName);

}  // namespace
}  // namespace pixmill
