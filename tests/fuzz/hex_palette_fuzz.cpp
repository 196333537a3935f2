// libFuzzer target: the hex palette reader on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fileio/hex_palette.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pixmill::TRGBArray colors{pixmill::TRGB{1, 2, 3}};
  const bool ok = pixmill::ParseHexPalette(std::string_view(reinterpret_cast<const char*>(data), size), colors);
  // The result agrees with the array: true with 2..256 colours, false with none.
  if (ok ? (colors.size() < 2 || colors.size() > pixmill::kMaxHexPaletteColors) : !colors.empty()) std::abort();
  return 0;
}
