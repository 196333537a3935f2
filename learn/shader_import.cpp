// Import of ANSI and BIN art into the current shader profile. An import also feeds the patch book
// and, for ANSI art, the Korvelshade library, so these take the whole engine.
#include <string>

#include "fileio/art/ansi_reader.h"
#include "fileio/art/bin_file.h"
#include "fileio/read_file.h"
#include "learn/art_content.h"
#include "learn/engine.h"

namespace pixmill {
namespace {

constexpr int32_t kPatchCap = 6000;
constexpr int32_t kKorvelDedupeCap = 4;
constexpr int32_t kKorvelWeight = 1;

// Reads an art file; false when it is missing or cannot be read.
bool ReadArt(const std::string& path, std::string& bytes) {
  return ReadFileLimited(path, kMaxArtFileBytes, bytes) == TReadStatus::rsOk;
}

void LearnPatches(TEngine& engine, const TCellArray& cells, int32_t rows, bool append, bool shadingOnly) {
  if (!append) engine.Patches.Clear();
  engine.Patches.Learn(cells, kCellCols, rows, kPatchCap);
  if (shadingOnly) engine.Patches.FilterBlocks();
}

}  // namespace

bool ImportShaderArt(TEngine& engine, const TLearnArt& art, bool append, bool shadingOnly, bool resetKorvel) {
  if (engine.Shader.CurrentProfile() == nullptr) return false;
  // A file without art fails before anything learnt earlier is cleared.
  if (!CellsHoldArt(art.Cells, art.Rows)) return false;
  LearnPatches(engine, art.Cells, art.Rows, append, shadingOnly);
  if (!append && resetKorvel) engine.Korvel.Reset();
  if (shadingOnly) {
    TKorvelShadeCounters counters;
    engine.Korvel.LearnShadePatches(art.Cells, kCellCols, art.Rows, kKorvelDedupeCap, kKorvelWeight, counters);
  } else {
    engine.Korvel.LearnPatches(art.Cells, kCellCols, art.Rows, kKorvelDedupeCap, kKorvelWeight);
  }
  return engine.Shader.LearnIntoCurrent(art.Cells, art.Rows, append, shadingOnly, art.Path, art.FileRows, art.Rows);
}

// The art is read with the reader of its kind (learn/art_content.h): a ".bin" or ".xb" file given here is
// learnt like ANSI art, feeding the Korvelshade library as well.
bool ImportShaderAnsi(TEngine& engine, const std::string& path, int32_t maxRows, bool append, bool ice,
                      bool shadingOnly, bool resetKorvel) {
  if (engine.Shader.CurrentProfile() == nullptr) return false;
  TLearnArt art;
  if (!ReadLearnArt(path, maxRows, ice, art)) return false;
  return ImportShaderArt(engine, art, append, shadingOnly, resetKorvel);
}

bool ImportShaderBin(TEngine& engine, const std::string& path, int32_t maxRows, bool append, bool shadingOnly) {
  if (engine.Shader.CurrentProfile() == nullptr) return false;
  std::string bytes;
  if (!ReadArt(path, bytes)) return false;
  const TBinCells art = ReadBinCells(bytes, maxRows);
  if (!art.Ok || !CellsHoldArt(art.Cells, art.RowsRead)) return false;
  LearnPatches(engine, art.Cells, art.RowsRead, append, shadingOnly);
  return engine.Shader.LearnIntoCurrent(art.Cells, art.RowsRead, append, shadingOnly, path, art.FileRows, art.RowsRead);
}

void ResetCurrentShaderProfile(TEngine& engine) {
  engine.Shader.ResetCurrentShaderProfile();
  engine.Korvel.Reset();
}

}  // namespace pixmill
