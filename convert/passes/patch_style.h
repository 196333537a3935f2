// The PatchStyle pass: pastes the closest fragment of the patch book over each tile of a freshly
// converted cell buffer when it matches well enough.
#pragma once

#include <cstdint>

#include "core/types.h"
#include "learn/patch_book.h"

namespace pixmill {

enum class TPatchApplyMode : uint8_t { pamFull = 0, pamGlyphOnly = 1 };

// What the pass does: which patch sizes it tries, how often it sweeps the buffer, the match a
// patch needs (0-100 %) and what a paste writes (TPatchApplyMode).
struct TPatchStyleParams {
  bool Use10 = true;
  bool Use5 = true;
  bool Use3 = true;
  int32_t Loops = 1;  // 1-8
  int32_t MinMatch = 0;
  uint8_t ApplyMode = 0;
  const volatile bool* Cancel = nullptr;  // checked between rows of tiles ("Canceled")
};

// The pass's fields of a conversion's options (the patch settings and the cancel token).
TPatchStyleParams PatchStyleParamsOf(const TConvertOptions& o);

// The post-pass over a finished cell buffer. Each tile takes the patch whose signature is closest
// (the first one in the book on a tie); the search visits the patches in order of their
// signature's brightness sum, which bounds the distance, so it rarely compares every patch.
void PatchStylePass(const TPatchbook& book, TCellArray& cells, int32_t width, int32_t height,
                    const TPatchStyleParams& params);

inline void PatchStylePass(const TPatchbook& book, TCellArray& cells, int32_t width, int32_t height, bool use10,
                           bool use5, bool use3, int32_t loops, int32_t minMatch, uint8_t applyMode) {
  PatchStylePass(book, cells, width, height, TPatchStyleParams{use10, use5, use3, loops, minMatch, applyMode});
}

}  // namespace pixmill
