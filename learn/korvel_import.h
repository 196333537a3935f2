// Import of ANSI art into the Korvelshade library (shade glyphs only) and the report shown after it.
#pragma once

#include <cstdint>
#include <string>

#include "learn/art_content.h"
#include "learn/korvel_library.h"

namespace pixmill {

struct TKorvelImportReport {
  std::string FileName;  // as passed to the import
  int32_t Width = 0;
  int32_t Rows = 0;
  int32_t Cells = 0;
  int32_t ShadeCells = 0;
  int32_t Spaces = 0;
  int32_t FullBlocks = 0;
  int32_t LightShades = 0;   // 0xB0
  int32_t MediumShades = 0;  // 0xB1
  int32_t DarkShades = 0;    // 0xB2
  int32_t UpperHalves = 0;   // 0xDF
  int32_t LowerHalves = 0;   // 0xDC
  int32_t LeftHalves = 0;    // 0xDD
  int32_t RightHalves = 0;   // 0xDE
  int32_t Weight = 0;
  int32_t Passes = 0;
  bool MirrorH = false;
  int32_t DedupeCap = 0;
  int32_t Tried3 = 0, Tried5 = 0, Tried10 = 0;
  int32_t Added3 = 0, Added5 = 0, Added10 = 0;
  int32_t Blocked3 = 0, Blocked5 = 0, Blocked10 = 0;
};

// How an import feeds the library.
struct TKorvelImportParams {
  int32_t MaxRows = 500;  // rows read at most (at least 1)
  int32_t Weight = 1;
  bool Mirror = false;  // learn a left-right mirrored copy as well
  int32_t Passes = 1;   // clamped to 1..999
  int32_t DedupeCap = 4;
  bool Ice = true;  // blink means a bright background
};

// Feeds the shade cells of art read with TLearnView::CellsAndShades to the library `Passes` times, with a
// left-right mirrored copy as well when `Mirror` is set. The deduplication state is dropped between passes and
// kept after the last one. Returns false, with the library unchanged, when the rows read hold no art.
bool ImportKorvelArt(TKorvelLibrary& lib, const TLearnArt& art, const TKorvelImportParams& params,
                     TKorvelImportReport& report);

// Reads an ANSI file with the shade reader (at most max(MaxRows, 1) rows), or a BIN (".bin") or XBIN (".xb")
// file with the reader of its kind folded the same way (learn/art_content.h), and imports it as ImportKorvelArt
// does. Returns false, with the library unchanged, when the file cannot be read.
bool ImportKorvelAnsi(TKorvelLibrary& lib, const std::string& path, const TKorvelImportParams& params,
                      TKorvelImportReport& report);

// The report text: CR LF between lines, none after the last.
std::string KorvelImportReportText(const TKorvelImportReport& report);

}  // namespace pixmill
