// Final pass of the classic modes: cells whose source area closely matches a colour hint take that hint's
// palette index as foreground or background.
#pragma once

#include "learn/engine.h"
#include "core/types.h"

namespace pixmill {

// Does nothing unless rows >= 1, cells is not empty, PostFix is on, Hints is not empty and HintTolerance >= 1.
// Never changes a character.
void HintPostFix(const TEngine& engine, const TSourceImage& image, const TRect& crop, int rows,
                 const TConvertOptions& options, TCellArray& cells);

}  // namespace pixmill
