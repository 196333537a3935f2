// libFuzzer target: an art file read for learning, with the reader its name picks (ANSI, BIN or XBIN), then
// learnt by the Korvelshade import and the shader import. The first byte chooses the name and the parameters,
// the rest is the file:
//   bits 0-1 the name: 0 "a.ans", 1 "a.bin", 2 "a.xb", 3 "a.XB"; bit 2 iCE; bit 3 mirror;
//   bits 4-7 the row limit: 0 -> -1, 1-14 -> 1..14, 15 -> 500.
// A file that is read gives at most the rows asked for; a BIN or XBIN file is folded into exactly one of the
// nine shade glyphs per cell; the imports agree with the read on whether the file can be learnt from.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_files.h"
#include "learn/art_content.h"
#include "learn/engine.h"
#include "learn/korvel_import.h"

namespace {

const char* const kNames[4] = {"a.ans", "a.bin", "a.xb", "a.XB"};

int32_t RowLimit(uint8_t b) {
  const int v = b >> 4;
  if (v == 0) return -1;
  if (v == 15) return 500;
  return v;
}

bool IsShadeGlyph(uint8_t ch) {
  return ch == 0x20 || (ch >= 0xB0 && ch <= 0xB2) || (ch >= 0xDB && ch <= 0xDF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  const std::string path = pixmill::fuzz::TempFolder() + "/" + kNames[flags & 3];
  const bool ice = (flags & 4) != 0;
  const bool mirror = (flags & 8) != 0;
  const int32_t maxRows = RowLimit(flags);
  pixmill::fuzz::WriteBytes(path, data + 1, size - 1);

  pixmill::TLearnArt art;
  std::string error;
  const bool read = pixmill::ReadLearnArt(path, maxRows, ice, art, &error);
  if (!read) {
    if (error.empty()) std::abort();  // a refusal always says why
  } else {
    if (art.Rows < 0 || art.Rows > std::max(maxRows, 0)) std::abort();
    if (art.Cells.size() < static_cast<size_t>(art.Rows) * pixmill::kCellCols) std::abort();
    if (art.Kind != pixmill::TArtKind::Ansi) {
      const pixmill::TAnsiShades shades = pixmill::ShadeCellsOf(art.Cells, art.Rows);
      if (shades.UsedRows != art.Rows) std::abort();
      if (shades.Counts.ShadeCells != art.Rows * pixmill::kCellCols) std::abort();
      for (const pixmill::TCell& c : shades.Cells) {
        if (!IsShadeGlyph(c.Ch)) std::abort();
      }
    }
  }

  pixmill::TEngine engine;
  pixmill::TKorvelImportReport report;
  const bool korvel = pixmill::ImportKorvelAnsi(engine.Korvel, path, {maxRows, 3, mirror, 2, 4, ice}, report);
  if (korvel && report.Rows > std::max(maxRows, 1)) std::abort();
  const bool shader = pixmill::ImportShaderAnsi(engine, path, maxRows, false, ice, (flags & 8) == 0);
  if (shader && !read) std::abort();
  std::string why;
  const bool holds = pixmill::AnsiFileHoldsArt(path, maxRows, ice, &why);
  if (holds && !why.empty()) std::abort();
  if (maxRows >= 1 && !read && art.BytesRead && why != error) std::abort();  // not of its kind: says so
  return 0;
}
