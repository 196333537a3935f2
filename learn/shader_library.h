// The shader library: named profiles of autoshader weights and swatches learnt from art (which
// colour pairs go with which glyphs). Profiles persist as JSON files in the library's folder.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/pixmill_types.h"

namespace pixmill {

struct TColorPair {
  uint8_t Fg = 0;
  uint8_t Bg = 0;
  friend bool operator==(const TColorPair&, const TColorPair&) = default;
};
using TColorPairArray = std::vector<TColorPair>;

struct TShaderParams {
  double BlockStrength = 0.35;
  double EdgeKeep = 0.55;
  double VerticalSmear = 0.2;
};

class TShaderLibrary {
 public:
  bool HasShaderData() const { return false; }
  TShaderParams CurrentShaderParams() const { return {}; }
  TColorPairArray ShaderGlyphPairs(uint8_t) const { return {}; }
  TColorPairArray ShaderAllPairs() const { return {}; }
};

}  // namespace pixmill
