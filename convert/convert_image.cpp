// ConvertImage: configures the colour metric, validates the picture, works out the crop rectangle and the
// row count, and runs the classic pipeline (sampler, cell builder, post passes) or the glyph pipeline.
#include "convert/convert_image.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "convert/classic/cell_builder.h"
#include "convert/passes/cell_color_match.h"
#include "convert/glyph/glyph_pipeline.h"
#include "convert/passes/hint_postfix.h"
#include "convert/passes/patch_style.h"
#include "convert/glyph/hq_refine.h"
#include "convert/glyph/photo_fit.h"
#include "convert/classic/sampler.h"

namespace pixmill {

namespace {

TColorMetric KorvelMetric(const TConvertOptions& o) {
  switch (o.KorvelColorMetric) {
    case TKorvelColorMetric::tcmRGB:
      return TColorMetric::cmRGB;
    case TKorvelColorMetric::tcmRedmean:
      return TColorMetric::cmRedmean;
    case TKorvelColorMetric::tcmYCbCr:
      return TColorMetric::cmYCbCr;
    case TKorvelColorMetric::tcmHSVAdaptive:
      return TColorMetric::cmHSVAdaptive;
    default:
      return o.ColorMetric;  // luma only keeps the main metric for palette searches
  }
}

template <typename T>
void Allocate(std::vector<T>& v, size_t n, int32_t rows) {
  try {
    v.assign(n, T{});
  } catch (const std::bad_alloc&) {
    throw PixmillError("Not enough memory for " + std::to_string(rows) + " rows.");
  } catch (const std::length_error&) {
    throw PixmillError("Not enough memory for " + std::to_string(rows) + " rows.");
  }
}

// The share of the progress bar the glyph fit takes when the HQ refine sweep follows it.
constexpr int32_t kFitShareOfRefinedRun = 40;
// KorvelShade: where the base fit ends and where the texture fit ends (the edge shading follows).
constexpr int32_t kKorvelBaseShare = 55;
constexpr int32_t kKorvelFitEnd = 95;
// Where the pipeline's part of the bar ends when passes follow it over the whole grid.
constexpr int32_t kPipelineShareBeforeAfterPasses = 90;

// A copy of the options whose progress reports (0-100) move the bar from `from` to `to` only.
TConvertOptions WithProgressRange(const TConvertOptions& options, int32_t from, int32_t to) {
  TConvertOptions o = options;
  if (options.OnProgress) {
    o.OnProgress = [report = options.OnProgress, from, to](int32_t percent, const std::string& msg) {
      report(from + std::clamp(percent, 0, 100) * (to - from) / 100, msg);
    };
  }
  return o;
}

// The PatchStyle pass when it is on and the book holds patches; keeping the picture, it judges the cells
// against the crop area in the colours the preview draws them with.
void RunPatchStyle(const TEngine& engine, const TSourceImage& image, const TRect& crop, int32_t rows,
                   const TConvertOptions& options, TCellArray& cells) {
  if (!options.PatchStyle || !engine.PatchbookHasAny()) return;
  TPatchStyleParams p = PatchStyleParamsOf(options);
  if (p.KeepPicture) {
    p.View.Picture = &image;
    p.View.Crop = crop;
    for (int i = 0; i < 16; ++i) p.View.Colors[static_cast<size_t>(i)] = engine.PaletteColor(TPaletteKind::pkVGA, i);
  }
  PatchStylePass(engine.Patches, cells, kCellCols, rows, p);
}

void RunGlyphPipeline(TEngine& engine, const TSourceImage& image, const TRect& crop, int32_t rows,
                      const TConvertOptions& options, TCellArray& cells) {
  const bool refine = options.Quality >= 2 && options.Mode != TRenderMode::rmKorvelShade;
  TTileGrid fitGrid;
  if (options.Mode == TRenderMode::rmKorvelShade) {
    // The base fit fills the bar to 55 %, the texture fit to 95 %, the edge shading the rest.
    ReportProgress(options, 0, "Preparing base palette pass (KorvelShade)...");
    TConvertOptions base = WithProgressRange(options, 0, kKorvelBaseShare);
    base.Mode = TRenderMode::rmGlyphFit;
    // The texture fit takes the base fit's tiles.
    FitGlyphs(engine, image, crop, rows, base, cells, &fitGrid);
    ReportProgress(options, kKorvelBaseShare, "Applying KorvelShade texture/style pass...");
    FitGlyphs(engine, image, crop, rows, WithProgressRange(options, kKorvelBaseShare, kKorvelFitEnd), cells,
              &fitGrid);
    if (options.KorvelEdgeShade) EdgeTexturePass(engine, cells, kCellCols, rows, options);
  } else {
    ReportProgress(options, 0, "Preparing glyph fit / autoshader...");
    if (refine) {
      FitGlyphs(engine, image, crop, rows, WithProgressRange(options, 0, kFitShareOfRefinedRun), cells, &fitGrid);
    } else {
      FitGlyphs(engine, image, crop, rows, options, cells);
    }
  }
  RunPatchStyle(engine, image, crop, rows, options, cells);
  if (refine) {
    // The sweep takes most of the time of a high-quality run: it fills the rest of the bar.
    ReportProgress(options, kFitShareOfRefinedRun, "HQ refine sweep (detail)...");
    // The sweep takes the fit's tiles (and its pre-matched tiles) rather than sampling and matching again.
    HQRefine(engine, image, crop, rows, WithProgressRange(options, kFitShareOfRefinedRun, 100), cells,
             fitGrid.Tiles.empty() ? nullptr : &fitGrid);
  }
}

void RunClassicPipeline(TEngine& engine, const TSourceImage& image, const TRect& crop, int32_t rows, int winX, int winY,
                        const TConvertOptions& options, TCellArray& cells) {
  std::vector<uint8_t> grid;
  Allocate(grid, static_cast<size_t>(rows) * 320, rows);
  ReportProgress(options, 0, "Sampling & quantizing colors...");
  TSampleRequest request;
  request.Lines = 2 * rows;
  request.WinX = winX;
  request.WinY = winY;
  request.Crop = crop;
  request.Gamma = options.Gamma;
  request.Contrast = options.Contrast;
  request.Saturation = options.Saturation;
  request.Brightness = options.Brightness;
  request.Dither = options.Dither;
  request.DitherStrength = options.DitherStrength;
  request.Palette = options.Palette;
  request.PreMatch = options.PalMatch;
  request.ProgressBase = 0;
  request.ProgressSpan = 75;
  SampleImage(engine, image, request, options, grid);
  ReportProgress(options, 85, "Building output cells...");
  BuildCells(engine, grid, rows, options.IceColors, options.Mode, options.Palette, options, 85, 15, cells);
  RunPatchStyle(engine, image, crop, rows, options, cells);
  HintPostFix(engine, image, crop, rows, options, cells);
}

}  // namespace

int32_t AutoRowCount(const TRect& crop, double aspect, bool* cut) {
  if (cut != nullptr) *cut = false;
  const double r = std::nearbyint(static_cast<double>(crop.Height()) / std::max(crop.Width(), 1) * kCellCols * aspect);
  if (!(r >= 1)) return 1;
  if (r > kMaxRows) {
    if (cut != nullptr) *cut = true;
    return kMaxRows;
  }
  return static_cast<int32_t>(r);
}

int32_t ConvertRowCount(int32_t width, int32_t height, const TConvertOptions& options, bool* cut) {
  if (cut != nullptr) *cut = false;
  if (options.Rows >= 1) return options.Rows;
  const TRect crop =
      options.UseSelection ? ClampSelection(options.Selection, width, height) : TRect{0, 0, width, height};
  return AutoRowCount(crop, options.Aspect, cut);
}

int32_t ConvertImage(TEngine& engine, const TSourceImage& image, const TConvertOptions& options, TCellArray& cells) {
  cells.clear();
  TColorMetric metric = options.ColorMetric;
  if (options.Mode == TRenderMode::rmKorvelShade) metric = KorvelMetric(options);
  // The metric is configured before the picture is checked: it stays what the preview sees afterwards.
  engine.ConfigureMetric(metric, options.PalMatch, options.ColorMatch, options.YWeight, options.CbWeight,
                         options.CrWeight);
  engine.SetColorHints(options.Hints, options.HintTolerance);
  engine.SetUseHintPalette(options.UseHintPalette);

  if (image.Width < 1 || image.Height < 1 ||
      image.Rgba.size() < static_cast<size_t>(image.Width) * static_cast<size_t>(image.Height) * 4) {
    throw PixmillError("Invalid image dimensions.");
  }
  const TRect crop = options.UseSelection ? ClampSelection(options.Selection, image.Width, image.Height)
                                          : TRect{0, 0, image.Width, image.Height};
  const int32_t rows = options.Rows >= 1 ? options.Rows : AutoRowCount(crop, options.Aspect);
  const int winX = std::max(options.WinX, 1), winY = std::max(options.WinY, 1);
  Allocate(cells, static_cast<size_t>(rows) * kCellCols, rows);

  // The photo fit does the glyph fit's and the colour match's work in one choice per cell.
  const bool photoFit = options.PhotoFit && options.CellColorMatch && options.Mode == TRenderMode::rmGlyphFit;
  const bool colorMatch = options.CellColorMatch && options.Mode != TRenderMode::rmKorvelShade && !photoFit;
  // The bar never runs backwards and reaches 100 % only when every pass is done: each phase reports
  // into its own part of it, and the colour match over the whole grid keeps the last part.
  const TConvertOptions phases =
      colorMatch ? WithProgressRange(options, 0, kPipelineShareBeforeAfterPasses) : options;
  if (photoFit) {
    ReportProgress(options, 0, "Fitting glyphs (photo)...");
    TPhotoFitWeights weights;
    weights.Sweeps = std::clamp(options.PhotoSweeps, 1, 3);
    weights.Candidates = std::clamp(options.PhotoCandidates, 2, kPhotoFitMaxCandidates);
    FitPhotoCells(engine, image, crop, rows, options, cells, weights);
  } else if (IsGlyphMode(options.Mode)) {
    RunGlyphPipeline(engine, image, crop, rows, phases, cells);
  } else {
    RunClassicPipeline(engine, image, crop, rows, winX, winY, phases, cells);
  }
  if (colorMatch) {
    ReportProgress(options, kPipelineShareBeforeAfterPasses, "");
    MatchCellColors(engine, image, crop, rows, options, cells);
  }
  ReportProgress(options, 100, "Done.");
  return rows;
}

}  // namespace pixmill
