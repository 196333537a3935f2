// The retro shade pass: re-levels the shade glyphs (light, medium, dark shade and, optionally,
// the full block) of a pseudo-random, position-dependent subset of cells to give a finished
// buffer a retro texture. Only characters change; attributes never do.
#pragma once

#include <cstdint>
#include <vector>

#include "core/types.h"

namespace pixmill {

enum class TKorvelRetroStyle : int32_t { trsNeutral, trsBlocky, trsCgaCrunch, trsGrainy, trsScanline };
// A pass kind only changes the coordinates that feed the hash.
enum class TKorvelRetroPass : int32_t { trpLeftToRight, trpTopToBottom, trpBottomToTop, trpRightToLeft };

// One pass over a width x height buffer. Nothing happens for trsNeutral, a strength of 0 or
// less, an empty grid or a buffer holding fewer than width x height cells; strength is capped
// at 100 (every shade cell touched).
void ApplyRetroShade(TCellArray& cells, int32_t width, int32_t height, TKorvelRetroStyle style, int32_t strength,
                     bool includeFullBlocks, TKorvelRetroPass pass);

// The passes that follow a KorvelShade conversion: one top-to-bottom pass when passCount is
// below 2, otherwise the four kinds left-to-right, top-to-bottom, bottom-to-top, right-to-left
// in this order, each on the result of the previous one.
void ApplyRetroPasses(TCellArray& cells, int32_t width, int32_t height, TKorvelRetroStyle style, int32_t strength,
                      bool includeBlocks, int32_t passCount);
// The same with plain values, as a settings plan holds them: the style ordinal (clamped to
// 0-4) and the pass kind ordinals in order (each clamped to 0-3).
void ApplyRetroPasses(TCellArray& cells, int32_t width, int32_t height, int32_t style, int32_t strength,
                      bool includeBlocks, const std::vector<int32_t>& passKinds);

}  // namespace pixmill
