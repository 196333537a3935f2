/*
 * Checks the path from coloured cells to learnt style: the colours of a square patch become a key
 * from 0 to 431, samples are counted in tables indexed by that key, the counts become logarithmic
 * scores, and the tables go to a JSON style file and back. The import tests run the whole path on
 * ANSI files. Nearly all expectations are exact numbers, so a change to the key layout, the
 * smoothing constants or the dedupe rule shows up here, and such a change also alters what a
 * stored style file means.
 */
#include "learn/korvel_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../common/test_files.h"
#include "core/color_metrics.h"
#include "fileio/art/ansi_reader.h"
#include "learn/engine.h"
#include "learn/korvel_import.h"

namespace pixmill {
namespace {

using test::TTempDir;
using test::WriteAll;

const TPalette16& Vga() {
  return BuiltinPalette(TPaletteKind::pkVGA);
}

// Shared art may be absent, so callers test that the file exists and skip rather than fail.
std::string ArtFile(const std::string& name) {
  return std::string(PIXMILL_TEST_DATA) + "/art/" + name;
}

// The cast comes before the multiplication so that the cell count is computed in size_t and not in
// int32_t.
TCellArray Grid(int32_t w, int32_t h, TCell cell) {
  return TCellArray(static_cast<size_t>(w) * h, cell);
}

// Digits of a key: size, colours, flat, twoTone, topBottomEdge, leftRightEdge, transitions.
std::array<uint32_t, 7> Digits(uint32_t key) {
  // The key is a mixed-radix number with place values 144, 48, 24, 12, 6, 3 and 1. For 64 the
  // digits are 0, 1, 0, 1, 0, 1, 1, because 64 = 48 + 12 + 3 + 1. Three sizes times 3 x 2 x 2 x 2
  // x 2 x 3 combinations give 432 keys, the last being 431.
  return {key / 144, key % 144 / 48, key % 48 / 24, key % 24 / 12, key % 12 / 6, key % 6 / 3, key % 3};
}

// Compares the counts, their totals and the flag, but not the dedupe state that ClearDedupe
// resets. Two libraries that pass as equal here may still accept different patches when they learn
// on.
bool SameTables(const TKorvelLibrary& a, const TKorvelLibrary& b) {
  return a.GlyphCounts == b.GlyphCounts && a.GlyphTotals == b.GlyphTotals && a.PolarityCounts == b.PolarityCounts &&
         a.PolarityTotals == b.PolarityTotals && a.KeepBgCounts == b.KeepBgCounts && a.KeepBgTotals == b.KeepBgTotals &&
         a.PairCounts == b.PairCounts && a.PairTotals == b.PairTotals && a.HasAny == b.HasAny;
}

// ---------------------------------------------------------------------------
// Keys, cell colours, polarity

TEST(KorvelKeyTest, WorkedExamples) {
  // Entries run row by row, so index y * 3 is the left column: three black cells against six white
  // ones. The left and right edges differ while the top and bottom rows are alike, which sets only
  // one of the two edge digits.
  std::vector<uint8_t> leftBlack(9, 15);
  for (int y = 0; y < 3; ++y) leftBlack[y * 3] = 0;
  struct TCase {
    int N;
    std::vector<uint8_t> Colors;
    uint32_t Key;
  } cases[] = {
      {3, std::vector<uint8_t>(9, 4), 24},      // one colour: flat
      {5, std::vector<uint8_t>(25, 4), 168},    // one colour, 5x5
      {10, std::vector<uint8_t>(100, 9), 312},  // one colour, 10x10
      {3, leftBlack, 64},                       // two colours, two-toned, left/right edge, some transitions
      {3, std::vector<uint8_t>(8, 4), 0},       // not 3 x 3 entries
      {0, {}, 0},
  };
  // An entry count other than n x n gives key 0. That is also an ordinary 3x3 key, so the result
  // alone does not tell a caller that the input was refused.
  for (const auto& c : cases) EXPECT_EQ(KorvelKey(c.N, c.Colors, Vga()), c.Key) << "n=" << c.N;
  const auto d = Digits(KorvelKey(3, leftBlack, Vga()));
  EXPECT_EQ(d[5], 1u);  // leftRightEdge
  EXPECT_EQ(d[4], 0u);  // topBottomEdge
}

TEST(KorvelKeyTest, SecondLargestCountDecidesTwoTone) {
  // 10x10: 60 black, 20 blue, 20 white. The largest count comes first in index order; the true
  // second count (20) is 20 % of the patch.
  std::vector<uint8_t> c(100, 0);
  // Indexes 60 to 79 are blue and 80 to 99 white, so the two smaller colours tie at 20. Together
  // with the 10-cell case below, this places the two-tone threshold above 10 % and at or below 20
  // %.
  for (int i = 0; i < 20; ++i) c[static_cast<size_t>(60 + i)] = 1;
  for (int i = 0; i < 20; ++i) c[static_cast<size_t>(80 + i)] = 15;
  EXPECT_EQ(Digits(KorvelKey(10, c, Vga()))[3], 1u);
  // 90 white, 10 black: 10 % is too little for two tones.
  std::vector<uint8_t> few(100, 15);
  for (int i = 0; i < 10; ++i) few[static_cast<size_t>(i)] = 0;
  EXPECT_EQ(Digits(KorvelKey(10, few, Vga()))[3], 0u);
}

TEST(KorvelKeyTest, CellColourAndPolarity) {
  struct TColorCase {
    TCell Cell;
    uint8_t Color;
  } colors[] = {
      {{0xDB, 0x70}, 0}, {{0xDC, 0x70}, 0}, {{0xDF, 0x70}, 0},   // the foreground of these blocks
      {{0xDD, 0x70}, 7}, {{0x20, 0x70}, 7}, {{0xB0, 0x7F}, 15},  // else the brighter one
      {{0xB1, 0x77}, 7},                                         // equal: the background
  };
  // The attribute byte holds the background in its high four bits and the foreground in the low
  // four: 0x70 is black on light grey. The full block and the two vertical halves therefore give
  // 0, while the left half and the space fall through to the brighter colour, 7.
  for (const auto& c : colors) EXPECT_EQ(KorvelCellColor(c.Cell, Vga()), c.Color) << int(c.Cell.Ch);
  struct TPolarityCase {
    int Fg, Bg;
    TKorvelPolarity Polarity;
  } polarities[] = {
      {15, 0, TKorvelPolarity::tpLightInk}, {0, 15, TKorvelPolarity::tpDarkInk},
      {1, 0, TKorvelPolarity::tpLightInk},  // luma 19 against 0
      {2, 6, TKorvelPolarity::tpNeutral},   {3, 3, TKorvelPolarity::tpNeutral},
  };
  for (const auto& p : polarities) EXPECT_EQ(KorvelPolarityOf(p.Fg, p.Bg, Vga()), p.Polarity) << p.Fg << "/" << p.Bg;
}

TEST(KorvelKeyTest, PatchColoursClampIntoTheGrid) {
  // 2 x 2 grid: bright cells on the left column, dark on the right.
  TCellArray g = {{0x20, 0x0F}, {0x20, 0x00}, {0x20, 0x0F}, {0x20, 0x00}};
  // The window is centred on the cell, so at (0, 0) its columns are -1, 0 and 1, which clamp to 0,
  // 0 and 1. Each row thus reads bright, bright, dark. The three rows are equal because both grid
  // rows are.
  const std::vector<uint8_t> p = KorvelPatchColors(g, 2, 2, 0, 0, 3, Vga());
  EXPECT_EQ(p, (std::vector<uint8_t>{15, 15, 0, 15, 15, 0, 15, 15, 0}));
  EXPECT_EQ(KorvelPatchColors(g, 2, 2, 1, 1, 10, Vga()).size(), 100u);
  EXPECT_TRUE(KorvelPatchColors(g, 3, 2, 0, 0, 3, Vga()).empty());  // grid smaller than 3 x 2
}

// ---------------------------------------------------------------------------
// Learning

uint32_t KeptSum(const TKorvelLibrary& lib, int kept) {
  // Sums over all keys, so the test need not know which key each patch landed on. Index 1 holds
  // samples whose background was kept, index 0 the rest.
  uint32_t sum = 0;
  for (const auto& k : lib.KeepBgCounts) sum += k[static_cast<size_t>(kept)];
  return sum;
}

TEST(KorvelLearnTest, BackgroundKept) {
  struct TCase {
    TCell Left, Right;
    uint32_t Kept, NotKept;
  } cases[] = {
      {{0x20, 0x10}, {0x20, 0x10}, 3, 3},  // blue space after a blue space: kept (three window sizes)
      {{0x20, 0x10}, {0x20, 0x20}, 0, 6},  // green after blue: not kept
  };
  // Two cells times three window sizes make six samples. The first cell has no neighbour to the
  // left or above, so its three samples count as not kept even in the blue pair; only the second
  // cell can add the three kept ones.
  for (const auto& c : cases) {
    TKorvelLibrary lib;
    lib.LearnPatches({c.Left, c.Right}, 2, 1, 4, 1);
    EXPECT_EQ(KeptSum(lib, 1), c.Kept);
    EXPECT_EQ(KeptSum(lib, 0), c.NotKept);
    EXPECT_TRUE(lib.HasData());
  }
}

TEST(KorvelLearnTest, DedupeCapsIdenticalPatches) {
  TKorvelLibrary lib;
  const TCellArray g = Grid(20, 20, {0xB1, 0x1F});
  TKorvelShadeCounters c;
  lib.LearnShadePatches(g, 20, 20, 4, 1, c);
  // All 400 cells see the same flat patch, so the cap of 4 lets four through for each size and
  // blocks the other 396. Tried is always the sum of added and blocked.
  EXPECT_EQ((std::array{c.Tried3, c.Added3, c.Blocked3}), (std::array{400, 4, 396}));
  EXPECT_EQ((std::array{c.Tried10, c.Added10, c.Blocked10}), (std::array{400, 4, 396}));
  lib.LearnShadePatches(g, 20, 20, 4, 1, c);  // state kept: nothing more
  EXPECT_EQ(lib.SizeTotals(), (std::array<uint32_t, 3>{4, 4, 4}));
  // The cap spans calls until this reset. After it the same picture earns four more samples per
  // size, which is why the totals go from 4 to 8, while the counts already learnt stay in place.
  lib.ClearDedupe();
  lib.LearnShadePatches(g, 20, 20, 4, 1, c);
  EXPECT_EQ(lib.SizeTotals(), (std::array<uint32_t, 3>{8, 8, 8}));
  // Polarity of a medium shade in white on blue: light ink.
  const uint32_t key3 = KorvelKey(3, std::vector<uint8_t>(9, 15), Vga());
  EXPECT_EQ(lib.PolarityCounts[key3][static_cast<size_t>(TKorvelPolarity::tpLightInk)], 8u);
  EXPECT_EQ(lib.GlyphCounts[key3][3], 8u);  // slot 3: medium shade
}

TEST(KorvelLearnTest, ShadeLearnerSkipsOtherGlyphsAndShortGrids) {
  TKorvelLibrary lib;
  TKorvelShadeCounters c;
  // The shade learner passes over a letter before it counts as tried, unlike LearnPatches below,
  // which takes it as a full block.
  lib.LearnShadePatches(Grid(10, 10, {'A', 0x07}), 10, 10, 4, 1, c);
  EXPECT_EQ(c.Tried3, 0);
  // 90 cells are claimed to be 10 x 10, and the next call claims a width of zero. Both must be
  // turned away before any cell is read, since the sizes do not fit the array.
  lib.LearnShadePatches(Grid(10, 9, {0xDB, 0x07}), 10, 10, 4, 1, c);  // fewer cells than 10 x 10
  lib.LearnShadePatches(Grid(10, 10, {0xDB, 0x07}), 0, 10, 4, 1, c);
  EXPECT_FALSE(lib.HasData());
  lib.LearnPatches(Grid(10, 10, {'A', 0x07}), 10, 10, 1, 2000);  // other glyphs count as full blocks
  // Key 312 is the flat 10x10 patch. The cap of 1 accepts one of the 100 identical patches, and
  // its weight of 2000 is cut to 1000, so the slot ends at exactly 1000.
  EXPECT_EQ(lib.GlyphCounts[312][1], 1000u);                     // weight clamped to 1000
  EXPECT_EQ(lib.SizeTotals(), (std::array<uint32_t, 3>{1000, 1000, 1000}));
}

TEST(KorvelLearnTest, LearnerAgreesWithThePiecesOnRealArt) {
  const std::string path = ArtFile("bs-alove.ans");
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no shared art";
  const TAnsiShades art = ReadAnsiShades(test::ReadAll(path), 500, true);
  const int32_t w = 80, h = art.UsedRows;
  TKorvelLibrary lib;
  lib.LearnPatches(art.Cells, w, h, 2, 1);
  // The same learning spelt out with the public pieces.
  std::vector<uint32_t> totals(kKorvelKeys, 0);
  // The cap applies to a pair of key and colour hash. Since the key contains the size, equal
  // hashes from different window sizes never share a count.
  std::map<std::pair<uint32_t, uint64_t>, int> seen;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      for (int n : {3, 5, 10}) {
        const std::vector<uint8_t> colors = KorvelPatchColors(art.Cells, w, h, x, y, n, Vga());
        const uint32_t key = KorvelKey(n, colors, Vga());
        // The increment comes first, so the first and second sightings pass and the third does
        // not, matching the cap of 2 given to LearnPatches. A refused patch adds nothing to its
        // total.
        if (++seen[{key, KorvelPatchHash(colors)}] <= 2) ++totals[key];
      }
    }
  }
  EXPECT_EQ(lib.GlyphTotals, totals);
  // Guards against a hollow match: two tables that are nearly all zero would agree as well, so the
  // art must reach more than 40 different keys.
  EXPECT_GT(std::count_if(totals.begin(), totals.end(), [](uint32_t t) { return t > 0; }), 40);
}

TEST(KorvelLearnTest, PatchHashIsFnv1a) {
  // With no bytes to mix in, the hash is the 64-bit FNV-1a offset basis itself.
  EXPECT_EQ(KorvelPatchHash({}), 0xcbf29ce484222325ull);
  const std::vector<uint8_t> a = {0x61};
  EXPECT_EQ(KorvelPatchHash(a), 0xaf63dc4c8601ec8cull);
}

// ---------------------------------------------------------------------------
// Scores

double Ln(float r) {
  // The argument is rounded to float before the logarithm is taken in double. The tests compare
  // with EXPECT_EQ, so an expectation with its ratio in double could differ in the last digits and
  // fail.
  return std::log(static_cast<double>(r));
}

TEST(KorvelScoreTest, PriorIsExactlyZeroForAnEmptyLibrary) {
  TKorvelLibrary lib;
  // This needs a case of its own in Prior: GlyphScore does not return zero for an empty key, as
  // the next test shows, so summing the three sizes would give a negative number.
  EXPECT_EQ(lib.Prior(24, 168, 312, 0xB1, 15, 1, 0x10, 0x10, true, true, Vga()), 0.0);
  EXPECT_EQ(lib.Prior(0, 0, 0, 0x20, 0, 0, 0, 0, false, false, Vga()), 0.0);
}

TEST(KorvelScoreTest, GlyphScoreAndPriorFollowTheCounts) {
  TKorvelLibrary lib;
  // Empty key: only the glyph and background terms (and polarity for shades), ratios in single precision.
  EXPECT_EQ(lib.GlyphScore(24, 0x20, 0, 1, false, Vga()), Ln(1.0f / 9.0f) + 0.5 * Ln(1.0f / 2.0f));
  // Each ratio is (count + 1) / (total + number of choices): 9 glyphs, 3 polarities, 2 background
  // states and 256 colour pairs. Three samples give 4/12, 4/6 and 4/5, and five pairs give 6/261.
  // The pair term is left out when the key has no pairs, as for key 168.
  lib.AddSample(24, 0xB1, 15, 1, true, 3);
  // A pair is indexed as foreground * 16 + background, so white on blue is 241.
  lib.PairCounts[24][15 * 16 + 1] = 5;
  lib.PairTotals[24] = 5;
  const double s24 = Ln(4.0f / 12.0f) + 0.6 * Ln(4.0f / 6.0f) + 0.5 * Ln(4.0f / 5.0f) + 0.35 * Ln(6.0f / 261.0f);
  EXPECT_EQ(lib.GlyphScore(24, 0xB1, 15, 1, true, Vga()), s24);
  const double empty = Ln(1.0f / 9.0f) + 0.6 * Ln(1.0f / 3.0f) + 0.5 * Ln(1.0f / 2.0f);
  EXPECT_EQ(lib.GlyphScore(168, 0xB1, 15, 1, true, Vga()), empty);
  // Kept through the upper neighbour only; medium shade earns the shade bonus.
  EXPECT_EQ(lib.Prior(24, 168, 312, 0xB1, 15, 1, 0x20, 0x1F, true, true, Vga()),
            s24 + 1.3 * empty + 0.7 * empty + 0.12);
  // A ratio at or below 1e-9 scores ln(1e-9).
  lib.GlyphTotals[30] = 0xFFFFFFFFu;
  // The ratio is 1 / (4294967295 + 9), about 2.3e-10, and so falls under the floor. In 32 bits
  // that sum would wrap to 8 and score ln(1/8) instead. A full block gets no polarity term.
  EXPECT_EQ(lib.GlyphScore(30, 0xDB, 0, 0, false, Vga()), -20.72326583694641 + 0.5 * Ln(1.0f / 2.0f));
}

// ---------------------------------------------------------------------------
// Style file

TKorvelLibrary LearntLibrary() {
  TKorvelLibrary lib;
  TCellArray g = Grid(12, 8, {0x20, 0x10});
  // Every fifth cell becomes a light, medium or dark shade with its index as the attribute, which
  // spreads the samples over several keys and colours.
  for (size_t i = 0; i < g.size(); i += 5) g[i] = {static_cast<uint8_t>(0xB0 + i % 3), static_cast<uint8_t>(i)};
  lib.LearnPatches(g, 12, 8, 4, 7);
  // The last slot of the last key holds the largest counter, and its total of 12 deliberately
  // disagrees. A round trip passes only if counters keep all 32 bits and totals are stored rather
  // than recomputed.
  lib.PairCounts[431][255] = 0xFFFFFFFFu;
  lib.PairTotals[431] = 12;
  return lib;
}

TEST(KorvelStyleTest, RoundTrip) {
  TTempDir dir;
  const TKorvelLibrary lib = LearntLibrary();
  const std::string path = dir.File("sub/folder/x.korvel.json");
  ASSERT_TRUE(SaveKorvelStyle(lib, path));
  const auto j = nlohmann::ordered_json::parse(test::ReadAll(path));
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // ordered_json keeps members in file order, so this fixes the order of the names as well as
  // their presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"ver", "hasAny", "glyph", "totGlyph", "pol", "totPol", "keepBG",
                                            "totKeepBG", "pair", "totPair"}));
  EXPECT_EQ(j.dump(), test::ReadAll(path));  // compact
  TKorvelLibrary back;
  // The sample put in first must be gone afterwards: loading replaces the tables and does not add
  // to them.
  back.AddSample(3, 0x20, 0, 0, false, 1);
  ASSERT_TRUE(LoadKorvelStyle(back, path));
  EXPECT_TRUE(SameTables(back, lib));
}

// Loads `json` into a library that already holds a sample; returns the library.
TKorvelLibrary LoadText(const std::string& json, bool expectTrue = true) {
  // The seeded sample at key 7 makes each caller also check that old content is dropped. Comparing
  // with an empty library would otherwise pass for a loader that did nothing.
  TTempDir dir;
  WriteAll(dir.File("s.korvel.json"), json);
  TKorvelLibrary lib;
  lib.AddSample(7, 0x20, 0, 0, false, 1);
  EXPECT_EQ(LoadKorvelStyle(lib, dir.File("s.korvel.json")), expectTrue);
  return lib;
}

TEST(KorvelStyleTest, WronglySizedTablesAreSkipped) {
  const TKorvelLibrary lib = LearntLibrary();
  auto j = nlohmann::ordered_json::parse(KorvelStyleText(lib));
  // One table now has 431 rows and the other 433. Each is dropped whole, not padded or cut, while
  // its separate totals table still loads.
  j["pol"].erase(430);
  j["pair"].push_back(nlohmann::ordered_json::array());
  const TKorvelLibrary back = LoadText(j.dump());
  for (const auto& p : back.PolarityCounts) EXPECT_EQ(p, (std::array<uint32_t, 3>{}));
  EXPECT_EQ(back.PairCounts[431][255], 0u);
  EXPECT_EQ(back.PolarityTotals, lib.PolarityTotals);
  EXPECT_EQ(back.GlyphCounts, lib.GlyphCounts);
  EXPECT_EQ(back.KeepBgCounts, lib.KeepBgCounts);
  EXPECT_EQ(back.PairTotals, lib.PairTotals);
}

TEST(KorvelStyleTest, EntriesAndCountersAreReadTolerantly) {
  using J = nlohmann::ordered_json;
  auto j = J::parse(KorvelStyleText(TKorvelLibrary()));
  j["hasAny"] = 1;  // not a Boolean: does not count ...
  // Numbers lose their fraction and wrap modulo 2^32: 1.9 becomes 1, -1 becomes 4294967295 and
  // 4294967297 becomes 1. Other types read as 0 but still take up their slot, so the 2 lands in
  // slot 8, and the tenth entry is ignored.
  j["glyph"][0] = J::parse(R"([1.9, -1, 4294967297, "7", null, true, [3], {}, 2, 99])");
  j["glyph"][1] = J::parse("[5, 6]");
  j["glyph"][2] = 12;  // not an array: skipped
  // The same wrapping applies to totals: 4294967296.5 truncates to 2^32 and becomes 0, 1e10 less
  // twice 2^32 leaves 1410065408, and -2.7 becomes -2, hence 4294967294.
  j["totGlyph"][0] = J::parse("4294967296.5");
  j["totGlyph"][1] = J::parse("-4294967297");
  j["totGlyph"][2] = J::parse("1e10");
  j["totGlyph"][3] = J::parse("-2.7");
  j["pol"][0] = J::parse("[1, 2, 3, 4]");  // exactly three needed
  j["pol"][1] = J::parse("[1, 2, 3]");
  j["keepBG"][0] = J::parse("[1]");  // at least two needed
  j["keepBG"][1] = J::parse("[1, 2, 3]");
  // A pair row needs at least 256 entries: 255 are refused whole, while of 257 the first 256 are
  // used.
  j["pair"][0] = J(std::vector<int>(255, 1));
  j["pair"][1] = J(std::vector<int>(257, 2));
  const TKorvelLibrary lib = LoadText(j.dump());
  EXPECT_EQ(lib.GlyphCounts[0], (std::array<uint32_t, 9>{1, 4294967295u, 1, 0, 0, 0, 0, 0, 2}));
  EXPECT_EQ(lib.GlyphCounts[1], (std::array<uint32_t, 9>{5, 6}));
  EXPECT_EQ(lib.GlyphCounts[2], (std::array<uint32_t, 9>{}));
  EXPECT_EQ((std::vector<uint32_t>(lib.GlyphTotals.begin(), lib.GlyphTotals.begin() + 4)),
            (std::vector<uint32_t>{0, 4294967295u, 1410065408u, 4294967294u}));
  EXPECT_EQ(lib.PolarityCounts[0], (std::array<uint32_t, 3>{}));
  EXPECT_EQ(lib.PolarityCounts[1], (std::array<uint32_t, 3>{1, 2, 3}));
  EXPECT_EQ(lib.KeepBgCounts[0], (std::array<uint32_t, 2>{}));
  EXPECT_EQ(lib.KeepBgCounts[1], (std::array<uint32_t, 2>{1, 2}));
  EXPECT_EQ(lib.PairCounts[0][0], 0u);
  EXPECT_EQ(lib.PairCounts[1][255], 2u);
  EXPECT_TRUE(lib.HasAny);  // ... but glyph totals are non-zero
}

TEST(KorvelStyleTest, HasAnyCountsOnlyAsBoolean) {
  // All totals are zero here, so the flag can come only from the member itself. The replacements
  // below rely on the compact text, as a space after the colon would make the search fail.
  const std::string empty = KorvelStyleText(TKorvelLibrary());
  struct TCase {
    std::string From, To;
    bool HasAny;
  } cases[] = {
      {"\"hasAny\":false", "\"hasAny\":true", true},
      {"\"hasAny\":false", "\"hasAny\":\"true\"", false},
      {"\"hasAny\":false", "\"hasAny\":[true]", false},
      {"\"hasAny\":false,", "", false},
  };
  for (const auto& c : cases) {
    std::string text = empty;
    text.replace(text.find(c.From), c.From.size(), c.To);
    EXPECT_EQ(LoadText(text).HasAny, c.HasAny) << c.To;
  }
}

TEST(KorvelStyleTest, RefusedFilesLeaveTheLibraryAlone) {
  TTempDir dir;
  TKorvelLibrary lib;
  lib.AddSample(7, 0x20, 0, 0, false, 1);
  const TKorvelLibrary before = lib;
  // Refusal takes two forms. A missing file or a root that is not an object returns false;
  // malformed JSON or a folder throws PixmillError. The tables must be unchanged after either, so
  // nothing may be cleared before the text is known to be good.
  EXPECT_FALSE(LoadKorvelStyle(lib, dir.File("missing.korvel.json")));
  EXPECT_FALSE(LoadKorvelStyle(lib, test::DataFile("bad/korvel_array_root.korvel.json")));
  WriteAll(dir.File("scalar.json"), "42");
  EXPECT_FALSE(LoadKorvelStyle(lib, dir.File("scalar.json")));
  for (const char* bad : {"bad/korvel_truncated.korvel.json", "bad/korvel_unclosed_nesting.korvel.json"}) {
    try {
      LoadKorvelStyle(lib, test::DataFile(bad));
      ADD_FAILURE() << bad << " loaded";
    } catch (const PixmillError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Invalid Korvelshade style file: ", 0), 0u) << e.what();
    }
  }
  EXPECT_THROW(LoadKorvelStyle(lib, dir.Str()), PixmillError);  // a folder
  EXPECT_TRUE(SameTables(lib, before));
}

TEST(KorvelStyleTest, JunkLoadsAsAnEmptyLibrary) {
  // The pair table gets 200001 entries instead of 432, and totPair is nested 100000 deep, a depth
  // at which a reader that calls itself for each level can run out of stack.
  std::string huge = "{\"pair\":[";
  for (int i = 0; i < 200000; ++i) huge += "[0,1],";
  huge += "0],\"totPair\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  for (const std::string& text : {test::ReadAll(test::DataFile("bad/korvel_deep_nesting.korvel.json")),
                                  test::ReadAll(test::DataFile("bad/korvel_wrong_types.korvel.json")), huge}) {
    const TKorvelLibrary lib = LoadText(text);
    EXPECT_TRUE(SameTables(lib, TKorvelLibrary()));
  }
}

// A style file that names its tables over and over (each time with a value or two) costs time in
// proportion to its text: a member that replaces an earlier one zeroes only what that one wrote.
TEST(KorvelStyleTest, RepeatedTablesCostOnlyTheirText) {
  const std::string regression = test::ReadAll(test::DataFile("bad/korvel_repeated_tables_slow.korvel.json"));
  std::string text = "{";
  // Fills at least 4 MiB with members of the wrong type or length. The comma that ends each round
  // is what lets the last totGlyph member follow directly.
  while (text.size() < (size_t{4} << 20)) {
    text += "\"pair\":0,\"glyph\":[[1]],\"totPair\":[7],\"keepBG\":1,\"pol\":[[1,2,3]],\"totGlyph\":[],";
  }
  std::string last = "\"totGlyph\":[";
  for (int i = 0; i < kKorvelKeys; ++i) last += i == 0 ? "5" : ",0";
  text += last + "]}";
  const auto start = std::chrono::steady_clock::now();
  TKorvelLibrary lib = LoadText(regression);
  EXPECT_TRUE(SameTables(lib, TKorvelLibrary()));
  lib = LoadText(text);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 20.0);  // minutes before: every member zeroed its whole table
  TKorvelLibrary want;
  // Only the final totGlyph has all 432 entries, so its 5 is the sole survivor, and that non-zero
  // glyph total also turns HasAny on without a hasAny member.
  want.GlyphTotals[0] = 5;
  want.HasAny = true;
  EXPECT_TRUE(SameTables(lib, want));
}

TEST(KorvelStyleTest, ALaterMemberClearsWhatAnEarlierOneWrote) {
  std::string totals = "[";
  for (int i = 0; i < kKorvelKeys; ++i) totals += i == 0 ? "9" : ",3";
  totals += "]";
  std::string glyph = "[";
  for (int i = 0; i < kKorvelKeys; ++i) glyph += i == 0 ? "[1,2]" : ",[4]";
  glyph += "]";
  const TKorvelLibrary empty;
  // For a repeated name the last member decides even when it is unusable: a short array or null
  // leaves the table empty and does not fall back to the complete one before it. Non-zero values
  // in all 432 rows make sure the clearing reaches the end. The last case is the reverse, where a
  // bad member does not spoil a good one after it.
  EXPECT_TRUE(SameTables(LoadText("{\"totPair\":" + totals + ",\"totPair\":[1,2]}"), empty));
  EXPECT_TRUE(SameTables(LoadText("{\"glyph\":" + glyph + ",\"glyph\":null}"), empty));
  EXPECT_TRUE(SameTables(LoadText("{\"glyph\":" + glyph + ",\"glyph\":[[1],[2]]}"), empty));
  const TKorvelLibrary kept = LoadText("{\"totPair\":[1],\"totPair\":" + totals + "}");
  EXPECT_EQ(kept.PairTotals[0], 9u);
  EXPECT_EQ(kept.PairTotals[431], 3u);
}

// ---------------------------------------------------------------------------
// Import

TEST(KorvelImportTest, ReportText) {
  TKorvelImportReport r;
  r.FileName = "/some/folder/art.ans";
  // The values differ from one another so that swapped fields show up in the text. Passes 0 and
  // weight 1200 lie outside what learning uses, yet the report prints them as given. Only the last
  // part of the path is shown.
  r.Width = 80, r.Rows = 25, r.Cells = 2000, r.ShadeCells = 1234;
  r.Passes = 0, r.Weight = 1200, r.MirrorH = true, r.DedupeCap = 4;
  r.Tried3 = 1, r.Added3 = 2, r.Blocked3 = 3, r.Tried5 = 4, r.Added5 = 5, r.Blocked5 = 6;
  r.Tried10 = 7, r.Added10 = 8, r.Blocked10 = 9;
  EXPECT_EQ(KorvelImportReportText(r),
            "Import report\r\n-------------\r\nFile: art.ans\r\nSize used: 80 x 25  (2000 cells)\r\n"
            "Shade cells seen: 1234\r\nPasses: 0   Weight: 1200   MirrorH: Yes   DedupeCap: 4\r\n\r\n"
            "3x3 patches  tried: 1  added: 2  blocked: 3\r\n5x5 patches  tried: 4  added: 5  blocked: 6\r\n"
            "10x10 patches tried: 7  added: 8  blocked: 9\r\n\r\n"
            "Tip: click Save... to store it as a Korvelshade style file.");
  r.MirrorH = false;
  EXPECT_NE(KorvelImportReportText(r).find("MirrorH: No   "), std::string::npos);
}

TEST(KorvelImportTest, PassesMirrorAndWeight) {
  TTempDir dir;
  const std::string path = dir.File("flat.ans");
  WriteAll(path, std::string(400, '\xB1'));  // five rows of identical medium shades
  struct TCase {
    int32_t Passes, Weight;
    bool Mirror;
    int32_t Tried, Added;
    uint32_t Total;
  } cases[] = {
      {1, 1, false, 400, 4, 4},       {2, 1, false, 800, 8, 8},
      {2, 3, false, 800, 8, 24},      {1, 1, true, 800, 4, 4},  // the mirrored copy is the same picture
      {0, 5000, false, 400, 4, 4000},                           // passes at least one, weight at most 1000
  };
  for (const auto& c : cases) {
    TEngine engine;
    TKorvelImportReport r;
    // Each pass starts with fresh dedupe state, so two passes add 8, whereas the mirrored copy
    // shares the state of its pass and is blocked. The total is added patches times weight: 8 x 3
    // = 24, or 4 x 1000 once 5000 is clamped.
    ASSERT_TRUE(ImportKorvelAnsi(engine.Korvel, path, {500, c.Weight, c.Mirror, c.Passes, 4, false}, r));
    EXPECT_EQ(r.Rows, 5);
    EXPECT_EQ(r.Passes, c.Passes);  // shown as passed
    EXPECT_EQ(r.Weight, c.Weight);
    EXPECT_EQ((std::array{r.Tried3, r.Tried5, r.Tried10}), (std::array{c.Tried, c.Tried, c.Tried}));
    EXPECT_EQ((std::array{r.Added3, r.Added5, r.Added10}), (std::array{c.Added, c.Added, c.Added}));
    EXPECT_EQ(r.Blocked10, c.Tried - c.Added);
    EXPECT_EQ(engine.Korvel.SizeTotals(), (std::array<uint32_t, 3>{c.Total, c.Total, c.Total}));
  }
}

TEST(KorvelImportTest, MissingFileChangesNothing) {
  TTempDir dir;
  TKorvelLibrary lib;
  TKorvelImportReport r;
  EXPECT_FALSE(ImportKorvelAnsi(lib, dir.File("none.ans"), {500, 1, false, 1, 4, false}, r));
  // A folder makes the import return false, where LoadKorvelStyle throws for one.
  EXPECT_FALSE(ImportKorvelAnsi(lib, dir.Str(), {500, 1, false, 1, 4, false}, r));
  EXPECT_FALSE(lib.HasData());
}

TEST(KorvelImportTest, RealArtCountersAddUp) {
  const std::string path = ArtFile("n-silove.ans");
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no shared art";
  const TAnsiShades shades = ReadAnsiShades(test::ReadAll(path), 500, false);
  int32_t shadeCells = 0;
  for (const TCell& c : shades.Cells) shadeCells += KorvelIsShadeGlyph(c.Ch) ? 1 : 0;

  TKorvelLibrary plain, mirrored;
  TKorvelImportReport r, m;
  ASSERT_TRUE(ImportKorvelAnsi(plain, path, {500, 1, false, 1, 4, false}, r));
  ASSERT_TRUE(ImportKorvelAnsi(mirrored, path, {500, 1, true, 1, 4, false}, m));
  EXPECT_EQ(r.Rows, shades.UsedRows);
  EXPECT_EQ(r.Cells, r.Rows * 80);
  EXPECT_EQ(r.ShadeCells, shades.Counts.ShadeCells);
  EXPECT_GT(shadeCells, 0);
  // Each shade cell is tried once for every patch size, so the three counters agree with a count
  // made straight from the glyphs.
  EXPECT_EQ((std::array{r.Tried3, r.Tried5, r.Tried10}), (std::array{shadeCells, shadeCells, shadeCells}));
  EXPECT_EQ(r.Tried3, r.Added3 + r.Blocked3);
  EXPECT_EQ(r.Tried5, r.Added5 + r.Blocked5);
  EXPECT_EQ(r.Tried10, r.Added10 + r.Blocked10);
  // Holds because the weight is 1: every added patch then raises its size's total by one.
  EXPECT_EQ(plain.SizeTotals(), (std::array{uint32_t(r.Added3), uint32_t(r.Added5), uint32_t(r.Added10)}));
  // Mirroring doubles the tries exactly, but the added number is not simply doubled, since
  // symmetrical patches meet the same cap. Only the sum of added and blocked is checked.
  EXPECT_EQ(m.Tried3, 2 * r.Tried3);
  EXPECT_EQ(m.Tried10, 2 * r.Tried10);
  EXPECT_EQ(m.Tried3, m.Added3 + m.Blocked3);
  EXPECT_NE(KorvelImportReportText(r).find("\r\nFile: n-silove.ans\r\n"), std::string::npos);

  // What was learnt survives the style file.
  TTempDir dir;
  ASSERT_TRUE(SaveKorvelStyle(mirrored, dir.File("a.korvel.json")));
  TKorvelLibrary back;
  ASSERT_TRUE(LoadKorvelStyle(back, dir.File("a.korvel.json")));
  EXPECT_TRUE(SameTables(back, mirrored));
}

}  // namespace
}  // namespace pixmill
