// The glyph fitter of the glyphfit and autoshader render modes: for every text cell it tries
// every candidate character of the glyph set against the cell's 8x16 tile, chooses colours
// for it, scores it, keeps the best, refines its colours and writes the cell. Several passes
// can run, each later one aiming at what the previous pass missed, and the cell tone error
// can be spread to the neighbours (ordered or error-diffusion tone dither).
//
// FitGlyphs itself is declared in convert/glyph_pipeline.h. This header gives the building
// blocks (two-tone split, DOSBox model, pair score, colour refinement, nearest lists) and the
// learned-pair hook through which the shader library steers the fit.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "convert/glyph/glyph_tables.h"
#include "convert/glyph/tile_sampler.h"
#include "core/types.h"
#include "learn/engine.h"

namespace pixmill {

// ---------------------------------------------------------------------------
// What the shader library contributes to a fit.

// Weights of the autoshader terms; these are the values when no profile overrides them.
struct TShaderWeights {
  double BlockStrength = 0.35;
  double EdgeKeep = 0.55;
  double VerticalSmear = 0.2;
};

struct TFitColorPair {
  uint8_t Fg = 0;
  uint8_t Bg = 0;
};
using TFitColorPairs = std::vector<TFitColorPair>;

// The learned colour pairs and weights one fit reads, copied once per call.
struct TFitLibraries {
  TShaderWeights Weights;
  bool HasShaderData = false;                  // the current shader library holds pairs
  std::array<TFitColorPairs, 256> GlyphPairs;  // pairs learnt per character code
  TFitColorPairs AllPairs;                     // every learnt pair
};

// The libraries of `engine` as the fitter sees them (the hook to the shader library).
TFitLibraries FitLibrariesOf(const TEngine& engine);

// ---------------------------------------------------------------------------
// Per-cell facts published for the pair score.

struct TFitContext {
  int32_t Tone = 0;     // target tone t of the cell, 0..255
  bool Korvel = false;  // this run is a KorvelShade texture pass
  // KorvelShade neighbourhood: the left and upper cells as they stand in the buffer (attribute 0
  // when absent) and the library keys of the 3x3, 5x5 and 10x10 windows (0 without library data).
  bool HasLeft = false;
  bool HasUp = false;
  uint8_t LeftAttr = 0;
  uint8_t UpAttr = 0;
  uint32_t Key3 = 0;
  uint32_t Key5 = 0;
  uint32_t Key10 = 0;
  // KorvelShade edge facts: where the cell's dominant colour meets a different one.
  bool EdgeActive = false;
  int32_t EdgeCentre = 0;  // palette index
  int32_t EdgeOther = 0;   // palette index
  int32_t EdgeDir = 0;     // 0 none, 1 left, 2 right, 3 up, 4 down
  int32_t EdgeCount = 0;   // 0..4 neighbours of another dominant colour
  int32_t EdgePct = 0;     // 0..100 share of the minority colour in the cell
};

// The KorvelShade terms of the pair score (edge pair and glyph terms, style prior) of glyph
// `ch` drawn in (F, B), for the cell described by `c`. 0 outside KorvelShade.
int64_t KorvelPairTerms(const TEngine& engine, const TConvertOptions& options, const TPalette16& palette,
                        const TFitContext& c, uint8_t ch, int F, int B);

// Weighted block average of the cell tones (80 x rows, row-major) over w x w blocks placed every
// s cells; cells no block covers keep their tone.
std::vector<int32_t> ToneBoxAverage(const std::vector<int32_t>& tones, int rows, int w, int s);

// Linear palette (GammaLinTable values of the 16 entries).
using TLinPalette16 = std::array<TLinRGB, 16>;

// Everything ScorePair and RefineColors read about the run and the current cell.
struct TFitFrame {
  const TEngine* Engine = nullptr;
  const TConvertOptions* Options = nullptr;
  const TPalette16* Palette = nullptr;        // working palette
  const TLinPalette16* LinPalette = nullptr;  // with the DOSBox model
  const TTile* Tile = nullptr;                // working tile T
  const TLinearTile* Blurred = nullptr;       // DOSBox-blurred T (with the DOSBox model)
  const TFitLibraries* Libraries = nullptr;
  TFitContext Context;
};

// ---------------------------------------------------------------------------
// Building blocks

// Two-tone split of a tile: the two colour groups of a short 2-means clustering.
struct TTwoToneSplit {
  int32_t Fg = 7;                  // palette index of the brighter group
  int32_t Bg = 0;                  // palette index of the darker group (masked with 7 without iCE)
  int64_t Weight = 0;              // 0 when the tile is flat
  std::array<uint64_t, 2> Mask{};  // brighter-group pixels, as TGlyphInfo::Mask
};
TTwoToneSplit TwoToneSplit(const TEngine& engine, const TTile& tile, const TConvertOptions& options);
// The same in linear light (GammaLinTable values).
TTwoToneSplit TwoToneSplitLinear(const TEngine& engine, const TTile& tile, const TConvertOptions& options);
// Either split with the nearest-palette search given (sRGB, or linear when `linear`).
TTwoToneSplit TwoToneSplitWith(const TTile& tile, bool ice, bool linear, const std::function<int(TPacked)>& nearest);

// Horizontal (1, 2, 1) / 4 smear of the tile in linear light.
void DosBoxBlurTile(const TTile& tile, TLinearTile& out);
// Error of the smeared rendering of glyph g in fg / bg against the blurred tile.
int64_t DosBoxError(const TGlyphInfo& g, int fg, int bg, const TLinPalette16& linPalette, const TLinearTile& blurred);

// Up to n palette indices 0..highest in order of increasing PaletteDistance to `color`
// (lower index first on equal distance).
struct TIndexList {
  int32_t Count = 0;
  std::array<uint8_t, 16> Index{};
};
TIndexList NearestPaletteList(const TEngine& engine, const TPalette16& palette, TPacked color, int n, int highest);

// Linear-light mix of two palette colours with ink share cv (the shade blend colour).
TPacked ShadeBlendColor(TPacked fg, TPacked bg, float cv);

// The pair score and the colour refinement, written plainly. The fitter computes the same
// numbers from its tables; these serve tests and any caller with a single cell.
// Score of glyph g drawn in (fg, bg) against the frame's cell (used by the colour refinement).
int64_t ScorePair(const TFitFrame& frame, const TGlyphInfo& g, int fg, int bg, TPacked meanColor, int meanIndex);
// Local search for the best colours of a fixed glyph; fg / bg in-out.
void RefineColors(const TFitFrame& frame, const TGlyphInfo& g, TPacked meanColor, int meanIndex, int& fg, int& bg);

// Target tone offset of the ordered tone dither for cell (row, col): nearest(a / 100 x 64 x
// bracket), the bracket (B4 - 7.5) x 0.0625 or (Bayer8 - 31.5) x 0.015625; 0 for other models.
int OrderedToneOffset(TCellDiffusionModel model, int amount, int row, int col);

// The 8x8 Bayer matrix of the ordered tone dither.
extern const std::array<std::array<uint8_t, 8>, 8> kBayer8;

// FitGlyphs with the libraries given instead of the engine's (tests feed learned pairs here).
void FitGlyphsWith(TEngine& engine, const TSourceImage& image, const TRect& crop, int rows,
                   const TConvertOptions& options, TCellArray& cells, const TFitLibraries& libraries,
                   TTileGrid* keepGrid = nullptr);

}  // namespace pixmill
