/*
 * Supplies the display names of the option enumerations and small helpers for thread counts,
 * selections and glyph cells. Each name table follows the order of its enumeration, so an
 * enumerator's value is the index of its name, and a change to one needs the same change in the
 * other. The tables are built on the first call and returned by reference. The helpers keep no
 * state: their results follow from the arguments, the machine's core count and the BIOS font
 * table.
 */
#include "core/types.h"

#include <algorithm>
#include <thread>

namespace pixmill {

const std::vector<std::string>& PaletteKindNames() {
  static const std::vector<std::string> n{"vga16", "win16", "gray16"};
  return n;
}
const std::vector<std::string>& ColorMetricNames() {
  static const std::vector<std::string> n{"rgb (fast)",
                                          "redmean (perceptual, recommended)",
                                          "ycbcr (luma/chroma, weighted)",
                                          "linear rgb (gamma-corrected)",
                                          "cie xyz (d65)",
                                          "cie lab \u0394E76",
                                          "cie lab \u0394E94 (graphics)",
                                          "cie lab \u0394E2000",
                                          "oklab",
                                          "oklch (hue-aware)",
                                          "hsv adaptive (hue-protected)"};
  return n;
}
const std::vector<std::string>& DitherModeNames() {
  static const std::vector<std::string> n{"none", "fs", "atkinson", "jjn", "stucki", "sierra-lite", "bayer4"};
  return n;
}
const std::vector<std::string>& CellDiffusionModelNames() {
  static const std::vector<std::string> n{"off",          "ordered (bayer 4x4)", "ordered (bayer 8x8)",
                                          "floyd\u2013steinberg", "jarvis\u2013judice\u2013ninke", "atkinson",
                                          "sierra lite"};
  return n;
}
// Same order as CellDiffusionModelNames but capitalised differently, so an exact text lookup in
// one table can miss a name taken from the other.
const std::vector<std::string>& KorvelDiffusionModelNames() {
  static const std::vector<std::string> n{"Off",          "Ordered (Bayer 4x4)", "Ordered (Bayer 8x8)",
                                          "Floyd\u2013Steinberg", "Jarvis\u2013Judice\u2013Ninke", "Atkinson",
                                          "Sierra Lite"};
  return n;
}
const std::vector<std::string>& KorvelColorMetricNames() {
  static const std::vector<std::string> n{"Luma only", "RGB distance", "Redmean", "YCbCr", "HSV adaptive"};
  return n;
}
const std::vector<std::string>& RenderModeNames() {
  static const std::vector<std::string> n{"hires",    "shades",     "hybrid",     "cartoon",
                                          "colorbook", "glyphfit", "autoshader", "korvelshade"};
  return n;
}
const std::vector<std::string>& GlyphSetKindNames() {
  static const std::vector<std::string> n{"blocks", "shading", "ansiblocks", "ansiblocks-pixel",
                                          "lines",  "full",    "ascii",      "korvel (shade+blocks)"};
  return n;
}
const std::vector<std::string>& GradientModeNames() {
  static const std::vector<std::string> n{"off (use glyph set)", "fixed", "auto (per-cell)"};
  return n;
}

bool IsGlyphMode(TRenderMode m) {
  return m == TRenderMode::rmGlyphFit || m == TRenderMode::rmAutoShader || m == TRenderMode::rmKorvelShade;
}

// A positive request is capped at 16, so 24 gives 16. Zero or a negative value selects the
// automatic count, where 12 cores give 8.
int32_t WorkerThreads(const TConvertOptions& options) {
  if (options.Threads > 0) return std::min(options.Threads, 16);
  const unsigned hc = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown; that counts as one core.
  return static_cast<int32_t>(std::clamp<unsigned>(hc == 0 ? 1 : hc, 1, 8));
}

// Edges are put in order before clipping, so a selection dragged from 50 back to 10 becomes
// 10..50.
TRect ClampSelection(TRect r, int32_t width, int32_t height) {
  if (r.Left > r.Right) std::swap(r.Left, r.Right);
  if (r.Top > r.Bottom) std::swap(r.Top, r.Bottom);
  r.Left = std::max(r.Left, 0);
  r.Top = std::max(r.Top, 0);
  r.Right = std::min(r.Right, width);
  r.Bottom = std::min(r.Bottom, height);
  // Widens a selection with no width to one pixel: 40..40 in a picture 100 wide becomes 40..41.
  // The cap at width keeps the right edge inside the picture.
  if (r.Right <= r.Left) r.Right = std::min(r.Left + 1, width);
  if (r.Bottom <= r.Top) r.Bottom = std::min(r.Top + 1, height);
  return r;
}

// Printable ASCII maps to itself; of the rest, only the code page 437 shades and blocks have an
// entry, and other codes, 0 included, give "?".
std::string CellCharToUnicode(uint8_t code) {
  if (code == 32) return " ";
  if (code >= 33 && code <= 126) return std::string(1, static_cast<char>(code));
  switch (code) {
    case 176: return "\u2591";
    case 177: return "\u2592";
    case 178: return "\u2593";
    case 219: return "\u2588";
    case 220: return "\u2584";
    case 221: return "\u258C";
    case 222: return "\u2590";
    case 223: return "\u2580";
    default: return "?";
  }
}

// xb and yb hold cumulative edges: font column k spans xb[k] to xb[k + 1], so scaled columns and
// rows may differ in size.
void DrawBiosGlyph(TGlyphCanvas* canvas, int32_t x, int32_t y, const TDOSXBound& xb, const TDOSYBound& yb,
                   uint8_t code, TPacked fg, TPacked bg) {
  if (canvas == nullptr) return;
  canvas->FillRect(x, y, x + xb[8], y + yb[16], bg);
  for (int j = 0; j < 16; ++j) {
    // Sixteen bytes per character: row 3 of code 65 is byte 1043.
    const uint8_t bits = BiosFont8x16[static_cast<size_t>(code) * 16 + static_cast<size_t>(j)];
    int k = 0;
    while (k < 8) {
      if ((bits & (0x80 >> k)) == 0) {
        ++k;
        continue;
      }
      // Extends the run to the first clear bit: 0x3C gives k = 2 and i = 6, one rectangle from
      // xb[2] to xb[6].
      int i = k;
      while (i < 8 && (bits & (0x80 >> i)) != 0) ++i;
      const int x0 = x + xb[static_cast<size_t>(k)], x1 = x + xb[static_cast<size_t>(i)];
      const int y0 = y + yb[static_cast<size_t>(j)], y1 = y + yb[static_cast<size_t>(j) + 1];
      // Neighbouring edges can coincide in a scaled-down cell, which leaves nothing to fill.
      if (x1 > x0 && y1 > y0) canvas->FillRect(x0, y0, x1, y1, fg);
      k = i;
    }
  }
}

}  // namespace pixmill
