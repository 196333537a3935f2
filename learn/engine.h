// TEngine: the state that outlives one conversion: the colour-metric configuration with its
// hint palette, and the three libraries learnt from art (shader profiles, the Korvelshade
// library, the patch book). Whoever runs conversions owns one; conversions read the libraries
// through it.
#pragma once

#include "core/color_metrics.h"
#include "core/types.h"
#include "learn/korvel_library.h"
#include "learn/patch_book.h"
#include "learn/shader_library.h"

namespace pixmill {

class TEngine : public TColorMetrics {
 public:
  TEngine() = default;
  TEngine& operator=(const TEngine&) = delete;

  // A copy for a conversion on another thread (a conversion configures the metric state): the metric
  // state and the three libraries as they are now. Every part is a plain value, so the copy shares
  // nothing with this engine. Copies are made only on purpose, through this call.
  TEngine Clone() const { return TEngine(*this); }

  TShaderLibrary Shader;  // shader profiles and the current one
  TKorvelLibrary Korvel;  // Korvelshade statistics
  TPatchbook Patches;     // literal fragments of art

  bool HasShaderData() const { return Shader.HasShaderData(); }
  bool PatchbookHasAny() const { return Patches.HasAny(); }

 private:
  TEngine(const TEngine&) = default;
};

}  // namespace pixmill
