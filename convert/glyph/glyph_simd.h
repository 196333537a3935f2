// Batched palette searches of the fast glyph fitter (not a public interface). The same binary
// runs on any x86-64 processor: the widest vector unit the processor has is chosen when the
// program first calls in (AVX2 where present), and every path gives the same integers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/types.h"

namespace pixmill::glyphfit {

// A 16-entry palette laid out for the batched searches, with an integer metric.
struct TSimdPalette {
  alignas(32) std::array<int32_t, 16> R{}, G{}, B{};
  alignas(32) std::array<int32_t, 16> Grey{};  // grey-avoid penalty of a clearly coloured source, 0 when off
  bool Redmean = true;                          // RedmeanDistance, else RGBDistance
  // Whether the searches can stand in for the metric's own (RGB or redmean, no hint bias).
  bool Usable = false;
};

// The layout of a palette for RGBDistance or RedmeanDistance, with or without the grey-avoid
// penalty (Usable is left to the caller).
TSimdPalette MakeSimdPalette(const std::array<TPacked, 16>& pal, bool redmean, bool greyAvoid);

// Whether the searches run on a vector unit (AVX2 or SSE4); without one the fitter's own cached
// scalar searches are quicker.
bool SimdVectorUnit();

// The index of the first entry of least distance (metric plus grey-avoid penalty) for each of n
// colours, as the distance rows' Nearest gives it.
void NearestBatch(const TSimdPalette& pal, const TPacked* colours, size_t n, uint8_t* out);
// The 16 distances (metric plus grey-avoid penalty) of one colour and the first nearest index.
int DistanceRow(const TSimdPalette& pal, TPacked colour, int32_t* out16);
// The distances (metric plus grey-avoid penalty) of each of n colours to entries i and j.
void DistancePairBatch(const TSimdPalette& pal, int i, int j, const TPacked* colours, size_t n, int32_t* outI,
                       int32_t* outJ);

// Sums of four-wide rows of doubles: for each of n items i, out[4 i + c] is the sum over k of
// table[4 rows[i][k] + c] for k < counts[i] (a multiple of four), added in four partial sums
// (rows k = m mod 4 go to sum m) that are then added as (s0 + s1) + (s2 + s3), lane by lane: the
// same doubles as that scalar loop gives on every vector unit.
void SumRows4(const double* table, const uint16_t* const* rows, const int32_t* counts, size_t n, double* out);
// The subset sums of four-wide rows, four rows at a time: for each group j of rows 4 j .. 4 j + 3 of
// `rows` (groups of them), table row 16 j + nib is row 16 j + (nib with its lowest bit cleared) plus
// row 4 j + (that bit's position), row 16 j + 0 being zero; the same doubles on every vector unit.
void NibbleRows4(const double* rows, size_t groups, double* table);

}  // namespace pixmill::glyphfit
