// Classic-mode sampling: the sample grid, window averages, image adjustment, pre-match and dithers.
#pragma once

#include <cstdint>
#include <vector>

#include "core/engine.h"
#include "core/pixmill_types.h"

namespace pixmill {

// Gamma and contrast per channel, then saturation, then brightness.
TPacked AdjustColor(TPacked color, double gamma, double contrast, double saturation, double brightness);

// Plain average of the raw pixels in the window of sample (c, l) of a C x L grid.
TPacked CellAverage(const TSourceImage& image, int c, int l, int C, int L, int winX, int winY, const TRect& crop);

// Average of adjusted and pre-matched pixels in the window of sample (c, l).
TPacked SampleWindowPreMatched(const TEngine& engine, const TSourceImage& image, int c, int l, int C, int L, int winX,
                               int winY, double gamma, double contrast, double saturation, double brightness,
                               const TRect& crop, const TConvertOptions& options);

// Fills the 160 x lines grid of palette indices. Reports progress from base to base + span.
void SampleImage(const TEngine& engine, const TSourceImage& image, int lines, int winX, int winY, const TRect& crop,
                 double ditherStrength, double gamma, double contrast, double saturation, double brightness,
                 TDitherMode dither, TPaletteKind palette, bool preMatch, const TConvertOptions& options,
                 int progressBase, int progressSpan, std::vector<uint8_t>& grid);

}  // namespace pixmill
