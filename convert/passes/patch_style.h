// The PatchStyle pass: pastes the closest fragment of the patch book over each tile of a freshly
// converted cell buffer when it matches well enough.
#pragma once

#include <cstdint>

#include "core/types.h"
#include "learn/patch_book.h"

namespace pixmill {

enum class TPatchApplyMode : uint8_t { pamFull = 0, pamGlyphOnly = 1 };

// The post-pass over a finished cell buffer (see TPatchApplyMode for what a paste writes).
void PatchStylePass(const TPatchbook& book, TCellArray& cells, int32_t width, int32_t height, bool use10, bool use5,
                    bool use3, int32_t loops, int32_t minMatch, uint8_t applyMode);

}  // namespace pixmill
