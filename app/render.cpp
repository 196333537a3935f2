#include "app/render.h"

#include <cstdio>

#include "app/options_builder.h"
#include "convert/passes/retro_shade.h"

namespace pixmill {

namespace {

std::string TwoDecimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

double Average(int64_t sum, int32_t cells) {
  return cells < 1 ? 0.0 : static_cast<double>(sum) / static_cast<double>(cells);
}

}  // namespace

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
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

}  // namespace pixmill
