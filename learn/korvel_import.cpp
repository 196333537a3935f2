/*
 * Feeds the cells of one piece of art to the shade learner of a library and describes the outcome
 * as text. Importing by path only reads the file and hands the cells on. The import proper checks
 * that they hold art, resets the report, then learns the same cells one or more times. The
 * learner's tried, added and blocked counts gather in one set of counters, which is copied to the
 * report at the end; the text is built from that report alone.
 */
#include "learn/korvel_import.h"

#include <algorithm>
#include <filesystem>

#include "fileio/art/ansi_reader.h"
#include "learn/art_content.h"

namespace pixmill {

namespace {

void FillFromReader(const TAnsiShades& shades, TKorvelImportReport& r) {
  r.Width = kCellCols;
  r.Rows = shades.UsedRows;
  r.Cells = shades.UsedRows * kCellCols;
  const TAnsiShadeCounts& c = shades.Counts;
  r.ShadeCells = c.ShadeCells;
  r.Spaces = c.Spaces;
  r.FullBlocks = c.FullBlocks;
  r.LightShades = c.LightShades;
  r.MediumShades = c.MediumShades;
  r.DarkShades = c.DarkShades;
  r.UpperHalves = c.UpperHalves;
  r.LowerHalves = c.LowerHalves;
  r.LeftHalves = c.LeftHalves;
  r.RightHalves = c.RightHalves;
}

// The grid with every row reversed left to right (the glyphs themselves stay as they are).
TCellArray MirroredRows(const TCellArray& cells, int32_t rows) {
  // Needs rows * kCellCols cells to be present, which the caller's row bound ensures; cells after
  // that are dropped.
  TCellArray out(cells.begin(), cells.begin() + static_cast<ptrdiff_t>(rows) * kCellCols);
  for (int32_t y = 0; y < rows; ++y) {
    auto row = out.begin() + static_cast<ptrdiff_t>(y) * kCellCols;
    std::reverse(row, row + kCellCols);
  }
  return out;
}

}  // namespace

bool ImportKorvelArt(TKorvelLibrary& lib, const TLearnArt& art, const TKorvelImportParams& params,
                     TKorvelImportReport& report) {
  const TAnsiShades& shades = art.Shades;
  // Only whole rows that are really in Cells count, so the mirroring and the learner stay inside
  // the grid even if UsedRows is larger.
  const int32_t rows = std::min<int64_t>(shades.UsedRows, static_cast<int64_t>(shades.Cells.size()) / kCellCols);
  if (!CellsHoldArt(shades.Cells, rows)) return false;  // nothing to learn: a failed import, not an empty success

  // The report is replaced only after the check above, so art without content leaves the caller's
  // report as it was.
  report = TKorvelImportReport{};
  report.FileName = art.Path;
  FillFromReader(shades, report);
  report.Weight = params.Weight;
  report.Passes = params.Passes;
  report.MirrorH = params.Mirror;
  report.DedupeCap = params.DedupeCap;

  TCellArray mirrored;
  if (params.Mirror) mirrored = MirroredRows(shades.Cells, rows);
  // Sums over all passes and both orientations: 100 shade cells, 2 passes and mirroring give 400
  // tried patches of each size.
  TKorvelShadeCounters counters;
  const int32_t passCount = std::clamp(params.Passes, 1, 999);
  for (int32_t pass = 0; pass < passCount; ++pass) {
    lib.LearnShadePatches(shades.Cells, kCellCols, rows, params.DedupeCap, params.Weight, counters);
    if (params.Mirror) lib.LearnShadePatches(mirrored, kCellCols, rows, params.DedupeCap, params.Weight, counters);
    // Without this, patches that reached the cap would stay blocked in later passes. With a cap of
    // 4, a patch met 10 times per pass adds 4 samples each time, so 3 passes add 12.
    if (pass + 1 < passCount) lib.ClearDedupe();
  }
  report.Tried3 = counters.Tried3;
  report.Tried5 = counters.Tried5;
  report.Tried10 = counters.Tried10;
  report.Added3 = counters.Added3;
  report.Added5 = counters.Added5;
  report.Added10 = counters.Added10;
  report.Blocked3 = counters.Blocked3;
  report.Blocked5 = counters.Blocked5;
  report.Blocked10 = counters.Blocked10;
  return true;
}

bool ImportKorvelAnsi(TKorvelLibrary& lib, const std::string& path, const TKorvelImportParams& params,
                      TKorvelImportReport& report) {
  TLearnArt art;
  if (!ReadLearnArt(path, std::max(params.MaxRows, 1), params.Ice, art, nullptr, TLearnView::CellsAndShades))
    return false;
  return ImportKorvelArt(lib, art, params, report);
}

std::string KorvelImportReportText(const TKorvelImportReport& r) {
  const auto n = [](int32_t v) { return std::to_string(v); };
  const std::string crlf = "\r\n";
  std::string t;
  t += "Import report" + crlf + "-------------" + crlf;
  t += "File: " + std::filesystem::path(r.FileName).filename().string() + crlf;
  t += "Size used: " + n(r.Width) + " x " + n(r.Rows) + "  (" + n(r.Cells) + " cells)" + crlf;
  t += "Shade cells seen: " + n(r.ShadeCells) + crlf;
  t += "Passes: " + n(r.Passes) + "   Weight: " + n(r.Weight) + "   MirrorH: " + (r.MirrorH ? "Yes" : "No") +
       "   DedupeCap: " + n(r.DedupeCap) + crlf;
  t += crlf;
  t += "3x3 patches  tried: " + n(r.Tried3) + "  added: " + n(r.Added3) + "  blocked: " + n(r.Blocked3) + crlf;
  t += "5x5 patches  tried: " + n(r.Tried5) + "  added: " + n(r.Added5) + "  blocked: " + n(r.Blocked5) + crlf;
  t += "10x10 patches tried: " + n(r.Tried10) + "  added: " + n(r.Added10) + "  blocked: " + n(r.Blocked10) + crlf;
  t += crlf;
  t += "Tip: click Save... to store it as a Korvelshade style file.";
  return t;
}

}  // namespace pixmill
