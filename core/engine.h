// TEngine: the state that outlives one conversion (the colour-metric configuration
// with its hint palette, and the learnt style libraries). Whoever runs conversions owns one.
#pragma once

#include <memory>

#include "core/color_metrics.h"
#include "core/pixmill_types.h"

namespace pixmill {

class TEngine : public TColorMetrics {
 public:
  TEngine() = default;
  TEngine(const TEngine&) = delete;
  TEngine& operator=(const TEngine&) = delete;

  // Learnt libraries (shader library, Korvelshade library, patch book) attach here.
  bool HasShaderData() const { return false; }
  bool PatchbookHasAny() const { return false; }
};

// Clears the managed fields, writes the base block and overlays the named style.
void ApplyStylePreset(const std::string& name, TConvertOptions& options);

// Converts a picture into 80 x rows cells. Raises PixmillError("Invalid image dimensions.")
// or PixmillError("Canceled").
int32_t ConvertImage(TEngine& engine, const TSourceImage& image, const TConvertOptions& options, TCellArray& cells);

}  // namespace pixmill
