// The engine's entry point: a picture and its options in, 80 x rows cells out.
#pragma once

#include "core/pixmill_types.h"
#include "core/style_presets.h"
#include "learn/engine.h"

namespace pixmill {

// Converts a picture into 80 x rows cells. Raises PixmillError("Invalid image dimensions.")
// or PixmillError("Canceled").
int32_t ConvertImage(TEngine& engine, const TSourceImage& image, const TConvertOptions& options, TCellArray& cells);

}  // namespace pixmill
