// Every file of tests/data/bad (hostile or broken inputs, among them what fuzzing found) goes
// through the reader its name names, the way the program reads such a file: each must be refused
// or read without a crash, a hang or a sanitizer report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "app/lab_build.h"
#include "app/settings_ini.h"
#include "app_test_util.h"
#include "convert/passes/patch_style.h"
#include "core/color_metrics.h"
#include "fileio/art/ansi_reader.h"
#include "fileio/art/bin_file.h"
#include "fileio/art/xbin_reader.h"
#include "fileio/hex_palette.h"
#include "fileio/image_loader.h"
#include "learn/engine.h"
#include "learn/korvel_library.h"
#include "learn/patch_book.h"
#include "learn/shader_library.h"

namespace pixmill {
namespace {

namespace fs = std::filesystem;

bool StartsWith(const std::string& s, const std::string& prefix) {
  // With a start position of 0, rfind can match at the front of `s` and nowhere else, so the rest
  // of a long name is not scanned.
  return s.rfind(prefix, 0) == 0;
}

std::vector<std::string> BadFiles() {
  std::vector<std::string> names;
  // The iterator does not go into subfolders, and a missing folder makes it throw, which fails the
  // test.
  for (const auto& e : fs::directory_iterator(test::DataFile("bad"))) {
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  }
  // Directory order is unspecified; sorting gives the same run order on each machine.
  std::sort(names.begin(), names.end());
  return names;
}

// Both outcomes pass: a picture with 4 bytes per pixel, or a PixmillError whose text contains the
// path. Another exception type escapes and fails the test.
void ReadPicture(const std::string& path) {
  try {
    const TSourceImage img = LoadSourceImage(path);
    // The cast comes first so that the product is computed in size_t; width times height in 32
    // bits could overflow for a large header.
    EXPECT_EQ(img.Rgba.size(), static_cast<size_t>(img.Width) * img.Height * 4);
  } catch (const PixmillError& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
}

// Nothing is caught here: the art readers have to accept any bytes, so an exception fails the
// test. Whatever the row limit, the cell array must hold whole rows, which is rows times
// kCellCols.
void ReadArt(const std::string& path) {
  const std::string bytes = test::ReadAll(path);
  for (const int32_t maxRows : {-1, 1, 200, 5000, std::numeric_limits<int32_t>::max()}) {
    for (const bool ice : {false, true}) {
      const TAnsiCells a = ReadAnsiCells(bytes, maxRows, ice);
      EXPECT_EQ(a.Cells.size(), static_cast<size_t>(a.UsedRows) * kCellCols);
      const TAnsiShades s = ReadAnsiShades(bytes, maxRows, ice);
      EXPECT_EQ(s.Cells.size(), static_cast<size_t>(s.UsedRows) * kCellCols);
    }
    // The BIN reader takes no iCE flag, so one call per row limit is enough.
    const TBinCells b = ReadBinCells(bytes, maxRows);
    EXPECT_EQ(b.Cells.size(), static_cast<size_t>(b.RowsRead) * kCellCols);
  }
}

void ReadXbin(const std::string& path) {
  const std::string bytes = test::ReadAll(path);
  for (const int32_t maxRows : {-1, 1, 5000, std::numeric_limits<int32_t>::max()}) {
    // The try sits inside the loop, so a refusal at one row limit still lets the other limits run.
    try {
      const TXbinArt x = ReadXbinCells(bytes, maxRows);
      EXPECT_EQ(x.Cells.size(), static_cast<size_t>(x.RowsRead) * kCellCols);
      EXPECT_LE(x.RowsRead, x.FileRows);
    } catch (const PixmillError& e) {
      EXPECT_NE(std::string(e.what()).find("XBIN"), std::string::npos) << e.what();
    }
  }
}

void ReadPatchbook(const std::string& path) {
  TPatchbook book;
  // A false return counts as a refusal. A book that does load is also used, because bad patch data
  // may do harm only when the pass applies it.
  if (!LoadPatchbook(book, path)) return;
  constexpr int32_t kW = 23, kH = 17;
  TCellArray cells(static_cast<size_t>(kW) * kH, TCell{0xB1, 0x17});
  PatchStylePass(book, cells, kW, kH, true, true, true, 2, 0, 0);
  EXPECT_EQ(cells.size(), static_cast<size_t>(kW) * kH);
}

void ReadShaderProfile(const std::string& path) {
  TShaderProfile p;
  try {
    if (ReadShaderProfileJson(p, test::ReadAll(path), path)) {
      // A negative MaxSwatches is treated as 0, so such a profile may hold no swatches. The size
      // is cast to a signed type to keep the comparison signed.
      EXPECT_LE(static_cast<int64_t>(p.Library.Swatches.size()), std::max(p.Library.MaxSwatches, 0));
    }
  } catch (const PixmillError&) {
  }
}

void ReadKorvelStyle(const std::string& path) {
  TKorvelLibrary lib;
  try {
    if (!LoadKorvelStyle(lib, path)) return;
  } catch (const PixmillError&) {
    return;
  }
  const TPalette16& pal = BuiltinPalette(TPaletteKind::pkVGA);
  for (const uint32_t key : {0u, 143u, 431u, 432u}) {
    // Extreme counts in a style could turn the prior into infinity or NaN; a style that loads must
    // give a finite figure for these keys.
    EXPECT_TRUE(std::isfinite(lib.Prior(key, key + 144, key + 288, 0xB1, 7, 1, 0x17, 0x17, true, true, pal)));
  }
}

void ReadHexPalette(const std::string& path) {
  TRGBArray colors;
  if (LoadHexPalette(path, colors)) {
    EXPECT_GE(colors.size(), 2u);
  } else {
    // A failed load must leave the output array empty, not half filled.
    EXPECT_TRUE(colors.empty());
  }
}

void ReadSettings(const std::string& path) {
  Settings s;
  try {
    ReadSettingsText(test::ReadAll(path), s);
  } catch (const PixmillError&) {
    return;
  }
  Settings normal = s;
  NormalizeSettings(normal);
  // Normalizing a copy changes nothing if reading has already brought the values into their
  // ranges.
  EXPECT_TRUE(normal == s);
}

void ApplyLab(const std::string& path) {
  test::TTempDir dir;
  // The folders lie in a temporary directory, so relative names in a hostile preset are not looked
  // up among the user's own files.
  const TLabFolders folders{dir.Str() + "/styles/", dir.Str() + "/blockshaders/", dir.Str() + "/presets/"};
  TEngine engine;
  engine.Shader.SetFolder(dir.Str() + "/shader/");
  Settings s;
  try {
    ApplyLabPreset(engine, path, s, folders, EngineSettingsHooks(engine));
  } catch (const PixmillError&) {
  }
}

TEST(BadInputs, EveryFileGoesThroughItsReader) {
  const std::vector<std::string> names = BadFiles();
  // Without this check an empty data folder would pass with nothing tested.
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string path = test::DataFile("bad/" + name);
    if (StartsWith(name, "png_") || StartsWith(name, "jpeg_") || StartsWith(name, "bmp_")) {
      ReadPicture(path);
    } else if (StartsWith(name, "art_")) {
      ReadArt(path);
    } else if (StartsWith(name, "xbin_")) {
      ReadXbin(path);
    } else if (StartsWith(name, "pch_")) {
      ReadPatchbook(path);
    } else if (StartsWith(name, "shader_")) {
      ReadShaderProfile(path);
    } else if (StartsWith(name, "korvel_")) {
      ReadKorvelStyle(path);
    } else if (StartsWith(name, "hex_palette_")) {
      ReadHexPalette(path);
    } else if (StartsWith(name, "settings_")) {
      ReadSettings(path);
    } else if (StartsWith(name, "lab_")) {
      ApplyLab(path);
    } else {
      // A file with an unknown prefix fails the test instead of being passed over, so new bad
      // inputs cannot go unread.
      ADD_FAILURE() << "no reader for " << name << " (name it after its reader: png_, art_, pch_, ...)";
    }
  }
}

}  // namespace
}  // namespace pixmill
