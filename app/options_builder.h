// From the settings to the conversion options of one render, as the main window builds them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/settings.h"
#include "core/types.h"

namespace pixmill {

// Cache of the custom pre-match palette: the file is read only when the (trimmed) path differs
// from the last one, so an unchanged path keeps the cached colours even if the file changed on
// disk (the window's RefreshPreMatchPalette).
struct TPreMatchCache {
  std::string Path;
  TRGBArray Colors;  // empty, or at least 2 colours
  std::string Error;  // why Colors is empty although Path names a file

  // Brings the cache up to date with the text of the palette file edit.
  void Refresh(const std::string& editText);
};

// The crop box as the two dragged corners in picture pixels, in any order.
struct TCropBox {
  int32_t X0 = 0;
  int32_t Y0 = 0;
  int32_t X1 = 0;
  int32_t Y1 = 0;
};

// Fills a TConvertOptions from the settings: cleared record, the style preset named by "Style",
// then every field that has a control; see the definition for the mapping. `crop` is the crop
// box when one exists. `preMatch` is refreshed from s.PreMatchHexFile. OnProgress, Cancel,
// Report and the PatchStyle fields are left for the caller (ApplyPatchStyleFields).
TConvertOptions BuildConvertOptions(const Settings& s, const std::optional<TCropBox>& crop, TPreMatchCache& preMatch);

// The high-quality adjustment; acts only when Quality is exactly 2.
void ApplyHQOverrides(TConvertOptions& o);

// Copies the PatchStyle tab into the record unless the mode is KorvelShade (as a render does).
void ApplyPatchStyleFields(const Settings& s, TConvertOptions& o);

// True when the "Mode" text is "korvelshade" (a KorvelShade render gets the retro shade pass).
bool IsKorvelModeSelected(const Settings& s);

// The retro shade passes that follow every KorvelShade conversion (preview and export alike):
// style = the "Style:" index clamped to 0-4, strength = "Texture:", full blocks = "Include
// blocks (full block)"; one top-to-bottom pass (kind 1), or the four kinds 0, 1, 2, 3 in this
// order when the pass count of the Korvelshade preset is 2 or more.
struct TKorvelRetroPlan {
  int32_t Style = 0;
  int32_t Strength = 0;
  bool IncludeBlocks = false;
  std::vector<int32_t> PassKinds;  // ordinals of the retro pass kinds, in order
};
TKorvelRetroPlan KorvelRetroPlan(const Settings& s, int32_t passCount);

}  // namespace pixmill
