// The one render sequence: from the settings and a picture to the cells, as every front end runs it
// (the window's preview, its KorvelShade render, the high-quality conversion of a save, Best match,
// "pixmill convert" for one picture or many, and --best). The window and the command line therefore
// give the same cells for the same settings by construction.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/options_builder.h"
#include "app/settings.h"
#include "core/types.h"
#include "learn/engine.h"

namespace pixmill {

// What the caller hands down to a render besides the settings and the picture.
struct TRenderHooks {
  TProgressProc OnProgress;              // called on the rendering thread; none = no progress
  const volatile bool* Cancel = nullptr;  // the cancel token; set, the render stops with "Canceled"
  bool WantReport = false;               // fill TRendered::Report when the mode is KorvelShade
  // Things about the picture worth telling the user (a crop box outside it, a row count that was cut),
  // called before the conversion starts; none = not told.
  std::function<void(const std::string&)> Warn;
  // The custom pre-match palette as last read (the window keeps one across renders so an unchanged path
  // is not read again); nullptr = read for this render only.
  TPreMatchCache* PreMatch = nullptr;
  // The photo fit's cells after each of its sweeps but the last (TConvertOptions::OnPhotoSweep); a render in
  // a mode without the photo fit never calls it. The same render with that many sweeps gives these cells.
  std::function<void(int32_t sweeps, const TCellArray& cells)> OnPhotoSweep;
};

struct TRendered {
  TCellArray Cells;                   // Rows x 80 cells
  int32_t Rows = 0;
  std::array<TPacked, 16> Palette{};  // the colours the cells were matched against (hint palette included)
  std::array<TPacked, 16> Colors{};   // the colours the preview draws them in (PreviewColors of the engine)
  bool Ice = false;                   // iCE colours (bright backgrounds) were allowed
  bool RowsCut = false;               // the automatic row count was cut to kMaxRows
  std::optional<TKorvelRenderReport> Report;  // when asked for and the mode is KorvelShade
};

// The options of a render: BuildConvertOptions, the high-quality adjustment (it acts when the style asks
// for quality 2), then the PatchStyle fields (not in the KorvelShade mode).
TConvertOptions BuildRenderOptions(const Settings& s, const std::optional<TCropBox>& crop, TPreMatchCache& preMatch);

// Whether a crop box (corners in order, right and bottom exclusive) covers any pixel of the picture.
bool CropMeetsPicture(const TRect& r, int32_t width, int32_t height);

// Renders `image` with the settings: BuildRenderOptions, ConvertImage with `engine` (a crop box that
// misses the picture converts the whole picture), then, in the KorvelShade mode, the retro shade passes
// (s.KorvelPassCount). Raises PixmillError for a picture that cannot be converted, "Canceled" when the
// token is set. The engine keeps the metric state of this conversion (the preview draws with it).
TRendered RenderPicture(const Settings& s, TEngine& engine, const TSourceImage& image,
                        const std::optional<TCropBox>& crop, const TRenderHooks& hooks);

// The report shown after a KorvelShade render: lines end with CR LF (none after the last);
// the three averages (sum / cells processed, 0 without cells) have two decimals.
std::string KorvelRenderReportText(const TKorvelRenderReport& r);

// The retro shade passes of the settings' Korvelshade tab over the first `rows` rows of an
// 80-column buffer (KorvelRetroPlan: one pass, or four when `passCount` is 2 or more).
void ApplyKorvelRetroPasses(const Settings& s, int32_t passCount, TCellArray& cells, int32_t rows);

// Replaces each CR LF with LF (for a report printed on a terminal).
std::string WithLfLineEnds(const std::string& text);

}  // namespace pixmill
