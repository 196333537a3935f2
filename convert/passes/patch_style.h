// The PatchStyle pass: pastes the closest fragment of the patch book over each tile of a freshly
// converted cell buffer when it matches well enough.
#pragma once

#include <array>
#include <cstdint>

#include "core/types.h"
#include "learn/patch_book.h"

namespace pixmill {

enum class TPatchApplyMode : uint8_t { pamFull = 0, pamGlyphOnly = 1 };

// What "keep the picture" compares the cells with: the picture, the part of it the grid covers, and the
// 16 colours the cells are drawn in (foreground attribute & 15 on background attribute >> 4).
struct TPatchPictureView {
  const TSourceImage* Picture = nullptr;
  TRect Crop{};
  std::array<TPacked, 16> Colors{};
};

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
  // Keep the picture (needs View.Picture): a fragment that matches is pasted only where the mean CIEDE2000
  // of its cells against the picture, each cell seen as its mean colour in linear light over the picture
  // area under it (the quality measure's view from a distance), is not above that of the cells it
  // replaces plus KeepTolerance.
  bool KeepPicture = false;
  double KeepTolerance = 0.0;
  TPatchPictureView View;
};

// The pass's fields of a conversion's options (the patch settings and the cancel token; the picture
// view is the caller's to fill).
TPatchStyleParams PatchStyleParamsOf(const TConvertOptions& o);

// The post-pass over a finished cell buffer. Each tile takes the patch whose signature is closest
// (the first one in the book on a tie); the search visits the patches in order of their
// signature's brightness sum, which bounds the distance, so it rarely compares every patch.
void PatchStylePass(const TPatchbook& book, TCellArray& cells, int32_t width, int32_t height,
                    const TPatchStyleParams& params);

inline void PatchStylePass(const TPatchbook& book, TCellArray& cells, int32_t width, int32_t height, bool use10,
                           bool use5, bool use3, int32_t loops, int32_t minMatch, uint8_t applyMode) {
  TPatchStyleParams p;
  p.Use10 = use10;
  p.Use5 = use5;
  p.Use3 = use3;
  p.Loops = loops;
  p.MinMatch = minMatch;
  p.ApplyMode = applyMode;
  PatchStylePass(book, cells, width, height, p);
}

}  // namespace pixmill
