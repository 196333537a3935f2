// The engine's entry point: a picture and its options in, 80 x rows cells out.
#pragma once

#include "core/types.h"
#include "core/style_presets.h"
#include "learn/engine.h"

namespace pixmill {

// Automatic row count: the crop's shape times 80 columns times the cell aspect, at least 1 and at most
// kMaxRows. `cut` (when given) tells whether the shape asked for more rows than kMaxRows.
int32_t AutoRowCount(const TRect& crop, double aspect, bool* cut = nullptr);

// The rows ConvertImage makes of a width x height picture with these options (options.Rows, or the
// automatic count of the crop); `cut` as for AutoRowCount (false when the rows are set).
int32_t ConvertRowCount(int32_t width, int32_t height, const TConvertOptions& options, bool* cut = nullptr);

// Converts a picture into 80 x rows cells. Raises PixmillError("Invalid image dimensions.")
// or PixmillError("Canceled").
int32_t ConvertImage(TEngine& engine, const TSourceImage& image, const TConvertOptions& options, TCellArray& cells);

}  // namespace pixmill
