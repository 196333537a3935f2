// How close a text-mode rendering looks to its source picture: mean CIEDE2000 per cell and SSIM of luma, from a
// viewing distance and up close.
//
// Both pictures are brought to the cell grid by area averaging in linear light (what the eye sees of a cell from
// a viewing distance): to 80 x R for colour (one sample per cell) and to 160 x 2R for structure (2 x 2 samples
// per cell, so a half block or a vertical split still counts). The third figure looks at the screen at 1:1: SSIM
// of luma at the rendering's own resolution, 640 x 16R, where a character's pixels are drawn as they are (a dense
// letter used as a colour mixer is noise there, a clean edge is structure). The source covers the whole grid, as a conversion
// of the whole picture does; the rendering is the cells drawn with the 8x16 BIOS font as the preview draws them,
// or any picture of the rendered screen (a viewer's PNG).
#pragma once

#include <cstdint>
#include <vector>

#include "core/color_science.h"
#include "core/types.h"
#include "fileio/preview_image.h"

namespace pixmill::quality {

using pixmill::Ciede2000;
using pixmill::LinearRgbToLab;
using pixmill::LinearToSrgb;
using pixmill::SrgbToLinear;
using pixmill::TLab;

// A picture in linear-light RGB, 0..1 per channel, row-major, 3 floats per pixel.
struct TLinearImage {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<double> Rgb;
};

TLinearImage ToLinear(const TSourceImage& image);  // alpha is ignored
TLinearImage ToLinear(const TRgbImage& image);

// Box filter with fractional pixel coverage: each output pixel is the mean of the input area it covers.
TLinearImage AreaAverage(const TLinearImage& image, int32_t width, int32_t height);

// Mean CIEDE2000 over corresponding pixels of two pictures of the same size.
double MeanCiede2000(const TLinearImage& x, const TLinearImage& y);

// Luma Y' = 0.299 R' + 0.587 G' + 0.114 B' of the sRGB-encoded values, on a 0..255 scale.
std::vector<double> Luma255(const TLinearImage& image);

// Mean SSIM of two luma pictures of the same size: 7 x 7 uniform window over every position where the window lies
// wholly inside the picture, population (co)variances, L = 255, K1 = 0.01, K2 = 0.03.
constexpr int kSsimWindow = 7;
double SsimLuma(const std::vector<double>& x, const std::vector<double>& y, int32_t width, int32_t height);

struct TQualityScore {
  double MeanDeltaE = 0;  // mean CIEDE2000 per cell at 80 x R (lower is better)
  double Ssim = 0;        // SSIM of luma at 160 x 2R (higher is better)
  int32_t Rows = 0;
  double SsimFine = 0;    // SSIM of luma at 640 x 16R, the screen at 1:1 (higher is better)
};

// The screen's own resolution for `rows` rows of 8 x 16 cells.
constexpr int32_t kFineWidth = kCellCols * 8;
constexpr int32_t FineHeight(int32_t rows) { return rows * 16; }

// Scores a rendering of `rows` rows (any size; typically 640 x 16R) against the whole source picture.
// PixmillError when rows < 4 (the SSIM window must fit into 160 x 2R) or a picture is empty.
TQualityScore ScorePictures(const TLinearImage& source, const TLinearImage& rendering, int32_t rows);

// The source's side of the three figures for `rows` rows, worked out once to score several renderings of one
// picture (ScorePictures(source, ...) works it out for each).
struct TScoreReference {
  int32_t Rows = 0;
  TLinearImage Coarse;         // 80 x R
  std::vector<double> Luma2;   // 160 x 2R
  std::vector<double> Luma16;  // 640 x 16R
};
TScoreReference ScoreReference(const TLinearImage& source, int32_t rows);
TQualityScore ScorePictures(const TScoreReference& reference, const TLinearImage& rendering);

// Scores cells (80 per row) drawn with the 8x16 BIOS font in the given colours.
TQualityScore ScoreCells(const TSourceImage& source, const TCellArray& cells, const TPreviewColors& colors);
// The same against a source already in linear light (to score several renderings of one picture).
TQualityScore ScoreCells(const TLinearImage& source, const TCellArray& cells, const TPreviewColors& colors);
// The same against a reference of as many rows as the cells have.
TQualityScore ScoreCells(const TScoreReference& reference, const TCellArray& cells, const TPreviewColors& colors);

}  // namespace pixmill::quality
