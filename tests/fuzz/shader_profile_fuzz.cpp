// libFuzzer target: the shader profile reader (ReadShaderProfileJson, what loading a profile file
// runs) on arbitrary text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "learn/shader_library.h"

namespace {

using pixmill::TShaderProfile;

constexpr int64_t kMaxStamp = int64_t{1} << 62;

bool SameSwatches(const pixmill::TSwatchArray& a, const pixmill::TSwatchArray& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].Fg != b[i].Fg || a[i].Bg != b[i].Bg || a[i].Bits != b[i].Bits || a[i].Stamp != b[i].Stamp ||
        a[i].Hash != b[i].Hash) {
      return false;
    }
  }
  return true;
}

// A parameter survives a write and a read when it is finite (JSON has no infinities).
bool SameParam(double a, double b) {
  return !std::isfinite(a) || a == b;
}

void CheckLibrary(const pixmill::TShaderLibraryData& lib) {
  if (static_cast<int64_t>(lib.Swatches.size()) > std::max<int64_t>(lib.MaxSwatches, 0)) std::abort();
  size_t glyphPairs = 0;
  for (const pixmill::TColorPairArray& pairs : lib.GlyphPairs) glyphPairs += pairs.size();
  if (static_cast<size_t>(lib.PairCount) != lib.AllPairs.size()) std::abort();
  if (static_cast<size_t>(lib.GlyphPairCount) != glyphPairs) std::abort();
  for (const pixmill::TSwatch& s : lib.Swatches) {
    if (s.Fg > 15 || s.Bg > 15 || s.Hash != pixmill::SwatchHash(s.Bits)) std::abort();
    // Stamps are clamped at load, so learning can count on from the newest without overflowing.
    if (s.Stamp > kMaxStamp || s.Stamp < -kMaxStamp) std::abort();
  }
}

// The weights are clamped at load to where they mean something (0 off .. 100).
bool WeightInRange(double w) {
  return w >= 0.0 && w <= 100.0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TShaderProfile profile;
  profile.Name = "fuzz";
  bool ok = false;
  try {
    ok = pixmill::ReadShaderProfileJson(profile, text, "/styles/fuzz.json");
  } catch (const pixmill::PixmillError&) {
    return 0;  // not JSON
  }
  if (!ok) return 0;
  CheckLibrary(profile.Library);
  (void)pixmill::LibraryHasShaderData(profile.Library);
  if (!WeightInRange(profile.Params.BlockStrength) || !WeightInRange(profile.Params.EdgeKeep) ||
      !WeightInRange(profile.Params.VerticalSmear)) {
    std::abort();
  }
  // Learning one more swatch counts on from the newest stamp.
  pixmill::TShaderLibraryData learnt = profile.Library;
  pixmill::AddSwatch(learnt, 7, 0, pixmill::TGlyphBits{});

  // The profile writes and reads back the same.
  TShaderProfile back;
  back.Name = profile.Name;
  if (!pixmill::ReadShaderProfileJson(back, pixmill::ShaderProfileJson(profile), "/styles/fuzz.json")) std::abort();
  if (back.Library.MaxSwatches != profile.Library.MaxSwatches) std::abort();
  if (!SameSwatches(back.Library.Swatches, profile.Library.Swatches)) std::abort();
  if (!SameParam(profile.Params.BlockStrength, back.Params.BlockStrength) ||
      !SameParam(profile.Params.EdgeKeep, back.Params.EdgeKeep) ||
      !SameParam(profile.Params.VerticalSmear, back.Params.VerticalSmear)) {
    std::abort();
  }
  return 0;
}
