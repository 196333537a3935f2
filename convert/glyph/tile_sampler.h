// Cell tiles of the glyph-fitting modes: the crop rectangle seen as a virtual raster of
// 640 x (16 x rows) pixels, 8 x 16 per text cell, sampled bilinearly (optionally in linear light
// and supersampled), adjusted, and pre-matched to the palette; plus the tile operations of the
// fitter (render, extrapolate, sharpen) and the gamma table.
//
// Fast paths: sampling and adjustment do not depend on the colour-metric state, so a conversion
// can sample every adjusted tile once (TTileGrid, optionally on several threads) and pre-match
// per use (TTilePreMatcher), which follows the hint palette as it is refitted.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "convert/glyph/glyph_tables.h"
#include "convert/glyph/huge_page_alloc.h"
#include "learn/engine.h"
#include "core/types.h"

namespace pixmill {

// 128 packed colours, row-major, 8 per row: pixel (x, y) at index y * 8 + x.
inline constexpr int kTileW = 8;
inline constexpr int kTileH = 16;
inline constexpr int kTilePixels = 128;
using TTile = std::array<TPacked, kTilePixels>;
// Tiles of a whole grid.
using TTileBuffer = std::vector<TTile, THugePageAllocator<TTile>>;

// Linear-light colour (three 64-bit floats) and tile.
struct TLinRGB {
  double R = 0;
  double G = 0;
  double B = 0;
};
using TLinearTile = std::array<TLinRGB, kTilePixels>;

// The 16 working palette colours.
using TPalette16 = std::array<TPacked, 16>;

// ---------------------------------------------------------------------------
// Gamma table

// Entry i = (i / 255)^2.2 with i / 255 in single precision. Built once.
const std::array<double, 256>& GammaLinTable();
// Inverse conversion: clamp x to 0..1, then nearest(x^(1 / 2.2) x 255) through ClampByte.
// Served from a threshold table; bit-identical to the formula.
uint8_t LinearToByte(double x);
// The same, computed with std::pow (reference for tests).
uint8_t LinearToBytePow(double x);
// A packed colour linearised through the table.
inline TLinRGB LinearizeColor(TPacked c) {
  const auto& t = GammaLinTable();
  return TLinRGB{t[static_cast<size_t>(PackedR(c))], t[static_cast<size_t>(PackedG(c))],
                 t[static_cast<size_t>(PackedB(c))]};
}

// ---------------------------------------------------------------------------
// Samplers (the crop rectangle right/bottom exclusive). A rectangle with no pixel inside the
// image samples black.

TPacked SampleBilinear(const TSourceImage& image, const TRect& crop, double u, double v);
// Bilinear in linear light, weighted by alpha; a fully transparent neighbourhood gives black.
TPacked SampleBilinearLinear(const TSourceImage& image, const TRect& crop, double u, double v);
// n x n sub-samples averaged in linear light (n < 1 taken as 1; n = 1 is one plain sample).
TPacked SampleSupersampled(const TSourceImage& image, const TRect& crop, int n, bool linear, float u, float v, float du,
                           float dv);

// One tile pixel (x, y) of cell (col, row): sampled, adjusted and, with PalMatch, pre-matched.
TPacked SampleTilePixel(const TEngine& engine, const TSourceImage& image, const TRect& crop, int rows,
                        const TConvertOptions& options, int col, int row, int x, int y);
// One sample at the centre of cell (col, row) (clamped to the grid): adjusted and pre-matched.
TPacked SampleCellCentre(const TEngine& engine, const TSourceImage& image, const TRect& crop, int rows,
                         const TConvertOptions& options, int col, int row);
// Palette pre-match of a colour at virtual pixel (px, py); call only with PalMatch on.
TPacked PreMatchPixel(const TEngine& engine, TPacked color, const TConvertOptions& options, int px, int py);

// ---------------------------------------------------------------------------
// Tile operations of the fitter

// How `cell` looks: ink pixels in palette[fg], paper in palette[bg]; a character that is not
// in the table (charMap -1) gives a solid background tile.
void RenderCellTile(TCell cell, const TGlyphInfoArray& table, const TGlyphCharMap& charMap, const TPalette16& palette,
                    TTile& out);
// out = ClampByte(nearest(S x (1 + k) - R x k)) per channel, R = RenderCellTile(prev).
// `out` may be the same object as `source`.
void ExtrapolateTile(const TTile& source, TCell prev, const TGlyphInfoArray& table, const TGlyphCharMap& charMap,
                     const TPalette16& palette, float k, TTile& out);
// Unsharp mask in linear light, in place; amount <= 0 does nothing, above 1 is taken as 1.
void SharpenTile(TTile& tile, double amount);

// ---------------------------------------------------------------------------
// Fast paths

// Everything the adjusted (not pre-matched) tiles of a conversion depend on.
struct TTileSampling {
  TRect Crop;  // as given by the pipeline
  int32_t Rows = 0;
  int32_t N = 1;        // sub-samples per axis (HQSupersample at Quality > 0, else 1)
  bool Linear = false;  // Quality > 0
  double Gamma = 0;
  double Contrast = 0;
  double Saturation = 0;
  double Brightness = 0;
  friend bool operator==(const TTileSampling&, const TTileSampling&) = default;
};
TTileSampling MakeTileSampling(const TRect& crop, int rows, const TConvertOptions& options);

// The tile of cell (col, row) sampled and adjusted, not pre-matched (what SampleTilePixel gives
// for every pixel when PalMatch is off).
void SampleAdjustedTile(const TSourceImage& image, const TTileSampling& s, int col, int row, TTile& out);
// The adjusted cell-centre sample of cell (col, row) (clamped to the grid), not pre-matched.
TPacked SampleAdjustedCentre(const TSourceImage& image, const TTileSampling& s, int col, int row);

// Everything a pre-matched colour depends on besides the colour and its position: the
// pre-match options, the palette colours and the metric configuration.
struct TPreMatchKey {
  bool PalMatch = false;
  TPaletteKind Palette = TPaletteKind::pkVGA;
  TRGBArray Custom;  // the custom palette when it has >= 2 colours
  float BayerS = 0;
  TPalette16 Colours{};  // PaletteColor of the 16 entries
  TColorMetric Metric = TColorMetric::cmRGB;
  bool GreyAvoid = false;
  int32_t Wm = 0, Wy = 0, Wcb = 0, Wcr = 0;
  bool UseHintPalette = false;
  int64_t HintRadius = 0;
  TColorHintArray Hints;
  friend bool operator==(const TPreMatchKey&, const TPreMatchKey&) = default;
};
TPreMatchKey MakePreMatchKey(const TEngine& engine, const TConvertOptions& options);

// Adjusted tiles and cell-centre samples of a whole 80 x rows grid, sampled once.
struct TTileGrid {
  const TSourceImage* Image = nullptr;
  TTileSampling Sampling;
  TTileBuffer Tiles;      // 80 * rows, cell (col, row) at row * 80 + col
  std::vector<TPacked> Centres;  // 80 * rows adjusted cell-centre samples
  // Optional: every tile pre-matched (PreMatchTile, nothing else), as the glyph fitter's last
  // pass saw them, and what they depend on. The HQ sweep takes them instead of pre-matching
  // again when PreMatchedKey equals MakePreMatchKey of its own engine and options.
  TTileBuffer PreMatched;
  TPreMatchKey PreMatchedKey;
  const TTile& Tile(int col, int row) const { return Tiles[static_cast<size_t>(row) * kCellCols + col]; }
  TPacked Centre(int col, int row) const { return Centres[static_cast<size_t>(row) * kCellCols + col]; }
};

// Largest grid SampleTileGrid will hold (cells); larger grids are sampled per cell by callers.
inline constexpr int64_t kTileGridMaxCells = 80 * 4096;

// Samples every tile and centre of the grid (threads <= 0: one per hardware thread, at most 8).
// The result does not depend on the thread count. Returns false, leaving the grid empty, when
// rows < 1 or the grid exceeds kTileGridMaxCells.
bool SampleTileGrid(const TSourceImage& image, const TRect& crop, int rows, const TConvertOptions& options,
                    TTileGrid& grid, int threads = 0);
// True when `grid` holds the adjusted tiles this image / crop / rows / options would give.
bool TileGridFits(const TTileGrid& grid, const TSourceImage& image, const TRect& crop, int rows,
                  const TConvertOptions& options);

// Pre-match with a per-conversion colour cache. Answers exactly as PreMatchPixel with the
// engine's current state: the cache is dropped whenever the palette (hint palette) changed.
struct TTilePreMatcher {
  const TEngine* Engine = nullptr;
  bool Active = false;  // PalMatch
  bool Custom = false;  // PreMatchPalette has >= 2 colours
  float BayerS = 0;     // strength / 100 x 96, 0 when no offset applies
  TPaletteKind Palette = TPaletteKind::pkVGA;
  TRGBArray CustomPalette;      // the custom pre-match palette
  TPalette16 Snapshot{};        // palette colours the cache was built against
  std::vector<uint64_t> Cache;  // direct-mapped: generation << 49 | (colour + 1) << 24 | result
  int CacheBits = 0;            // Cache holds 2^CacheBits slots; it grows while it misses a lot
  uint64_t Misses = 0;
  uint64_t Generation = 1;  // entries of older generations are stale (palette changed)
};
void InitTilePreMatcher(TTilePreMatcher& m, const TEngine& engine, const TConvertOptions& options);
// Drops the cache when the palette colours changed since it was filled (call once per tile).
void RefreshTilePreMatcher(TTilePreMatcher& m);
TPacked PreMatch(TTilePreMatcher& m, TPacked color, int px, int py);
// out = the adjusted tile of cell (col, row) pre-matched pixel by pixel (a copy when inactive).
void PreMatchTile(TTilePreMatcher& m, const TTile& adjusted, int col, int row, TTile& out);
// The pre-matched cell-centre sample from its adjusted value.
TPacked PreMatchCentre(TTilePreMatcher& m, TPacked adjusted, int col, int row);

}  // namespace pixmill
