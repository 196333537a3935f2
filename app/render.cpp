/*
 * Turns settings and a source picture into finished text cells, along with the palettes and the
 * optional report that go with them. RenderPicture is the spine: it builds the options, settles
 * the crop and row count and sends any warnings, hangs the caller's hooks on the options,
 * converts, and reads the colours back from the engine. The retro passes come last and rewrite the
 * cells in place; they are not handed the report, so its figures describe the conversion alone.
 * The remaining functions turn such a report into text.
 */
#include "app/render.h"

#include <cstdio>

#include <algorithm>

#include "convert/convert_image.h"
#include "convert/passes/retro_shade.h"
#include "fileio/preview_image.h"

namespace pixmill {

namespace {

std::string TwoDecimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// The cast comes before the division so the fraction survives: a sum of 7 over 2 cells gives 3.5.
// No cells gives 0 instead of a division by zero.
double Average(int64_t sum, int32_t cells) {
  return cells < 1 ? 0.0 : static_cast<double>(sum) / static_cast<double>(cells);
}

void Tell(const TRenderHooks& hooks, const std::string& message) {
  if (hooks.Warn) hooks.Warn(message);
}

}  // namespace

// With a width of 100, a box starting at 99 still meets the picture and one starting at 100 does
// not. A Right of 0 also misses, since that edge is exclusive.
bool CropMeetsPicture(const TRect& r, int32_t width, int32_t height) {
  return r.Left < width && r.Top < height && r.Right > 0 && r.Bottom > 0;
}

TConvertOptions BuildRenderOptions(const Settings& s, const std::optional<TCropBox>& crop, TPreMatchCache& preMatch) {
  TConvertOptions o = BuildConvertOptions(s, crop, preMatch);
  ApplyHQOverrides(o);  // acts only when the style asks for quality 2
  ApplyPatchStyleFields(s, o);
  return o;
}

TRendered RenderPicture(const Settings& s, TEngine& engine, const TSourceImage& image,
                        const std::optional<TCropBox>& crop, const TRenderHooks& hooks) {
  // Used only when the caller supplies no cache; it ends with this call, so nothing read here
  // carries over to the next render.
  TPreMatchCache ownCache;
  TConvertOptions o = BuildRenderOptions(s, crop, hooks.PreMatch != nullptr ? *hooks.PreMatch : ownCache);
  if (o.UseSelection && !CropMeetsPicture(o.Selection, image.Width, image.Height)) {
    const TRect& r = o.Selection;
    Tell(hooks, "the crop box " + std::to_string(r.Left) + "," + std::to_string(r.Top) + "," +
                    std::to_string(r.Right) + "," + std::to_string(r.Bottom) + " lies outside the picture (" +
                    std::to_string(image.Width) + "x" + std::to_string(image.Height) +
                    "); the whole picture is converted");
    // Cleared before the row count is worked out, so the count and the conversion both go by the
    // whole picture.
    o.UseSelection = false;
  }
  TRendered out;
  // Only the cut flag is wanted here; the row count that is kept comes from ConvertImage.
  ConvertRowCount(image.Width, image.Height, o, &out.RowsCut);
  if (out.RowsCut) {
    Tell(hooks, "the picture's shape asks for more than " + std::to_string(kMaxRows) +
                    " rows; the automatic row count is cut to " + std::to_string(kMaxRows) +
                    " (the most --rows takes)");
  }
  // The options hold a bare pointer to this local, so it has to outlive the conversion; the result
  // gets its own copy at the end.
  TKorvelRenderReport report{};
  const bool reportWanted = hooks.WantReport && o.Mode == TRenderMode::rmKorvelShade;
  if (reportWanted) o.Report = &report;
  o.OnProgress = hooks.OnProgress;
  o.Cancel = hooks.Cancel;
  o.OnPhotoSweep = hooks.OnPhotoSweep;

  out.Rows = ConvertImage(engine, image, o, out.Cells);
  // A cancel that came as the conversion finished still counts: the caller asked to stop.
  CheckCancel(o);
  out.Palette = engine.PaletteColors(o.Palette);
  out.Colors = PreviewColors(engine);
  out.Ice = o.IceColors;
  // Every KorvelShade render ends with the retro shade passes.
  if (o.Mode == TRenderMode::rmKorvelShade) ApplyKorvelRetroPasses(s, s.KorvelPassCount, out.Cells, out.Rows);
  if (reportWanted) out.Report = report;
  return out;
}

std::string KorvelRenderReportText(const TKorvelRenderReport& r) {
  const std::string nl = "\r\n";
  std::string t = "Render report" + nl + "-------------" + nl + "Mode: Korvelshade" + nl;
  t += "Grid: " + std::to_string(r.GridW) + " x " + std::to_string(r.GridH) + nl;
  t += "Cells processed: " + std::to_string(r.CellsProcessed) + nl;
  t += "Cells changed:   " + std::to_string(r.CellsChanged) + nl;
  t += "Glyph-only locked colors: " + std::to_string(r.GlyphOnlyLocked) + nl;
  t += "Style prior used: " + std::to_string(r.StylePriorUsed) + nl;
  t += "Edge force cells: " + std::to_string(r.EdgeForceCells) + nl;
  t += nl;
  t += "BestErr (avg): " + TwoDecimals(Average(r.BestErrSum, r.CellsProcessed)) + nl;
  t += "BestErr (min/max): " + std::to_string(r.BestErrMin) + " / " + std::to_string(r.BestErrMax) + nl;
  t += "Match% (avg): " + TwoDecimals(Average(r.MatchPctSum, r.CellsProcessed)) + nl;
  t += "Tone err |abs| (avg): " + TwoDecimals(Average(r.ToneErrAbsSum, r.CellsProcessed));
  return t;
}

void ApplyKorvelRetroPasses(const Settings& s, int32_t passCount, TCellArray& cells, int32_t rows) {
  const TKorvelRetroPlan plan = KorvelRetroPlan(s, passCount);
  ApplyRetroPasses(cells, kCellCols, rows, plan.Style, plan.Strength, plan.IncludeBlocks, plan.PassKinds);
}

std::string WithLfLineEnds(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly before an LF is dropped. A lone CR stays, also at the very end, and CR CR
    // LF becomes CR LF.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

}  // namespace pixmill
