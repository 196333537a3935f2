// The shader library: learnable glyphs, swatches from 3x3 blocks, the pair lists, the profile
// file (exact text, loading rules, hostile files), the profiles kept in step with their folder,
// the name check, and imports of real art.
#include "learn/shader_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "../common/test_files.h"
#include "learn/engine.h"

namespace pixmill {
namespace {

using test::DataFile;
using test::ReadAll;
using test::TTempDir;
using test::WriteAll;

// Background goes in the high four bits and foreground in the low four, so kAttr(4, 1) is 0x14.
// Both must be 0 to 15: a foreground of 16 would carry into the background.
constexpr uint8_t kAttr(int fg, int bg) {
  return static_cast<uint8_t>(bg * 16 + fg);
}

// An 80-column grid of control codes (never learnt).
TCellArray Blank(int rows) {
  // The character keeps an untouched block from giving a swatch, not the attribute: 0x07 alone
  // would be the valid pair 7/0, but 0x01 is below 0x20.
  return TCellArray(static_cast<size_t>(rows) * kCellCols, TCell{0x01, 0x07});
}

// Fills the 3x3 block at block column bx of block row by.
void FillBlock(TCellArray& g, int bx, int by, TCell c) {
  // There is no bounds check. The grid needs at least by * 3 + 3 rows, and bx may go up to 25
  // (columns 75 to 77); 26 would cover columns 78 to 80 and spill into the next row.
  for (int y = by * 3; y < by * 3 + 3; ++y)
    for (int x = bx * 3; x < bx * 3 + 3; ++x) g[static_cast<size_t>(y) * kCellCols + static_cast<size_t>(x)] = c;
}

// One bit per character code, lowest bit first within each byte: 0xB1 is 177, which lands in byte
// 22, bit 1. Codes must be 0 to 255, as the array index is not checked.
TGlyphBits BitsOf(std::initializer_list<int> codes) {
  TGlyphBits b{};
  for (int c : codes) b[static_cast<size_t>(c / 8)] |= static_cast<uint8_t>(1u << (c % 8));
  return b;
}

// The folder may be absent, so the tests that use it look for it first and skip themselves when it
// is missing.
std::string ArtDir() {
  return std::string(PIXMILL_TEST_DATA) + "/art";
}

TEST(ShaderLearnable, FollowsTheShadingRules) {
  struct TCase {
    const char* Profile;
    int Ch;
    bool ShadingOnly;
    bool Learnable;
  };
  // The same code can change sides with the profile or the flag. 0xB1 is refused for "ascii" with
  // shading only, but accepted for "realstyle" and for "ascii" without the flag. The half blocks
  // 0xDD and 0xDE fail under shading only, while 0xDC passes.
  const TCase cases[] = {
      {"realstyle", 0x1F, false, false}, {"realstyle", 0x20, false, true}, {"realstyle", 0x41, false, true},
      {"realstyle", 0xDD, false, true},  {"realstyle", 0x41, true, false}, {"realstyle", 0x23, true, true},
      {"realstyle", 0x20, true, true},   {"realstyle", 0x5C, true, true},  {"realstyle", 0x30, true, false},
      {"realstyle", 0xB1, true, true},   {"realstyle", 0xDC, true, true},  {"realstyle", 0xDD, true, false},
      {"realstyle", 0xDE, true, false},  {"realstyle", 0x7F, true, false}, {"ascii", 0xB1, true, false},
      {"ascii", 0xDB, true, false},      {"ascii", 0x23, true, true},      {"ascii", 0xB1, false, true},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(IsLearnableGlyph(c.Profile, static_cast<uint8_t>(c.Ch), c.ShadingOnly), c.Learnable)
        << c.Profile << " " << c.Ch << " " << c.ShadingOnly;
  }
  // The size check catches a character added to the set, which the loop below would miss because
  // it looks up a given list of 32.
  EXPECT_EQ(kAsciiShadeChars.size(), 34u);
  for (char ch : std::string_view(".,:;'\"`-_=+*/\\|^~#%@$&()[]{}<>!?"))
    EXPECT_NE(kAsciiShadeChars.find(ch), std::string_view::npos);
}

TEST(ShaderLearn, BlocksGiveSwatchesByTheirRules) {
  TShaderLibraryData lib;
  TCellArray g = Blank(6);
  // Block 0: all control codes (nothing). Blocks 1 and 2: equal pair and set (one swatch).
  FillBlock(g, 1, 0, TCell{0xDB, kAttr(4, 1)});
  FillBlock(g, 2, 0, TCell{0xDB, kAttr(4, 1)});
  // Block 3: a 4/1 vs 1/4 tie of two cells each takes 1/4.
  g[3 * 3 + 0] = TCell{0xB0, kAttr(4, 1)};
  // The tie is settled by the lower value of fg * 16 + bg: 1/4 gives 20 and 4/1 gives 65. That 4/1
  // comes first in the grid makes no difference.
  g[3 * 3 + 1] = TCell{0xB1, kAttr(1, 4)};
  g[kCellCols + 3 * 3] = TCell{0xB1, kAttr(4, 1)};
  g[kCellCols + 3 * 3 + 1] = TCell{0xB0, kAttr(1, 4)};
  // Columns 78 and 79 are never learnt; block row 1 holds letters, unlearnable with shading only.
  for (int y = 0; y < 6; ++y) g[static_cast<size_t>(y) * kCellCols + 78] = TCell{0xDB, 0x0F};
  FillBlock(g, 5, 1, TCell{'A', 0x07});
  // The fifth argument, false here, empties the library before learning; true adds to what it
  // holds. The sixth limits learning to shading characters.
  LearnShaderFromCells("realstyle", lib, g, 6, false, true);
  ASSERT_EQ(lib.Swatches.size(), 2u);
  EXPECT_EQ(lib.Swatches[0].Fg, 4);
  EXPECT_EQ(lib.Swatches[0].Bg, 1);
  EXPECT_EQ(lib.Swatches[0].Bits, BitsOf({0xDB}));
  EXPECT_EQ(lib.Swatches[0].Stamp, 2);  // the second block's stamp
  EXPECT_EQ(lib.Swatches[0].Hash, SwatchHash(BitsOf({0xDB})));
  EXPECT_EQ(lib.Swatches[1].Fg, 1);
  EXPECT_EQ(lib.Swatches[1].Bg, 4);
  // The set takes the characters of all four learnable cells, including the two whose pair lost
  // the tie.
  EXPECT_EQ(lib.Swatches[1].Bits, BitsOf({0xB0, 0xB1}));
  // Blocks 1, 2 and 3 took one stamp each. The repeated block took one although it added no
  // swatch, while the blank blocks and the block of letters took none.
  EXPECT_EQ(lib.StampCounter, 3);
  EXPECT_TRUE(lib.HasData);
  // Newest first: 1/4 (stamp 3) before 4/1 (stamp 2).
  EXPECT_EQ(lib.AllPairs, (TColorPairArray{{1, 4}, {4, 1}}));
  EXPECT_EQ(lib.GlyphPairs[0xB0], (TColorPairArray{{1, 4}}));
  EXPECT_EQ(lib.GlyphPairs[0xDB], (TColorPairArray{{4, 1}}));
  EXPECT_EQ(lib.PairCount, 2);
  // Counts pairs per character: 0xB0 with 1/4, 0xB1 with 1/4 and 0xDB with 4/1.
  EXPECT_EQ(lib.GlyphPairCount, 3);

  // Without shading only the letters count too.
  LearnShaderFromCells("realstyle", lib, g, 6, false, false);
  // The block of 'A' now gives a third swatch, 7/0, beside the two from before.
  EXPECT_EQ(lib.Swatches.size(), 3u);
}

TEST(ShaderLearn, FullLibraryEvictsTheOldestSwatch) {
  TShaderLibraryData lib;
  lib.MaxSwatches = 2;
  TCellArray g = Blank(3);
  FillBlock(g, 0, 0, TCell{0xB0, 0x07});
  FillBlock(g, 1, 0, TCell{0xB1, 0x07});
  FillBlock(g, 2, 0, TCell{0xB2, 0x07});
  // Three different sets meet a capacity of two, so the third block has to push out the swatch
  // with stamp 1. Slot order is therefore not age order after an eviction; the stamps carry the
  // age.
  LearnShaderFromCells("realstyle", lib, g, 3, true, true);
  ASSERT_EQ(lib.Swatches.size(), 2u);
  EXPECT_EQ(lib.Swatches[0].Bits, BitsOf({0xB2}));  // the third replaced the first in place
  EXPECT_EQ(lib.Swatches[1].Bits, BitsOf({0xB1}));
  // The pair lists are made from the swatches still held, so the evicted swatch takes its
  // characters' pairs with it.
  EXPECT_EQ(lib.GlyphPairs[0xB0].size(), 0u);

  TShaderLibraryData none;
  none.MaxSwatches = 0;
  AddSwatch(none, 7, 0, BitsOf({0xB0}));
  EXPECT_TRUE(none.Swatches.empty());
  // The stamp counter moves on even when the swatch is dropped for lack of room, so it does not
  // tell how many swatches are held.
  EXPECT_EQ(none.StampCounter, 1);
}

// Learning equals adding the blocks one by one with AddSwatch: same swatches, stamps, evictions.
TEST(ShaderLearn, LearningEqualsAddingBlockByBlock) {
  // 60 rows make 20 block rows of 26 blocks, 520 blocks in all.
  const int rows = 60;
  TCellArray g = Blank(rows);
  uint32_t seed = 12345;
  const uint8_t glyphs[] = {0x20, 0xB0, 0xB1, 0xB2, 0xDB, 0x01};
  for (TCell& c : g) {
    // A fixed seed gives the same grid on every run, and unsigned overflow wraps by definition.
    // The character comes from the top bits because the low bits of such a generator repeat after
    // short periods.
    seed = seed * 1664525u + 1013904223u;
    c = TCell{glyphs[(seed >> 24) % 6], static_cast<uint8_t>((seed >> 8) % 3 == 0 ? 0x17 : 0x71)};
  }
  // Five learnable characters give 31 non-empty sets, and two colour pairs make that 62 possible
  // swatches. Capacity 7 can therefore force evictions, while 150 and 2500 have room for
  // everything, the duplicate included.
  for (int32_t capacity : {7, 150, 2500}) {
    TShaderLibraryData start;
    start.MaxSwatches = capacity;
    // Two equal swatches (a file may hold such) and one of the grid's likely blocks.
    for (int i = 0; i < 2; ++i) start.Swatches.push_back(TSwatch{7, 1, BitsOf({0xB0}), SwatchHash(BitsOf({0xB0})), 0});
    // Both sides start from the same copy. The two equal swatches are pushed directly because
    // AddSwatch would merge them; if learning refreshed a different one of the two than AddSwatch
    // does, the stamps compared below would differ.
    TShaderLibraryData learnt = start;
    LearnShaderFromCells("realstyle", learnt, g, rows, true, true);
    TShaderLibraryData plain = start;
    for (int by = 0; by + 3 <= rows; by += 3) {
      // Stopping at 78 gives 26 whole blocks and leaves out columns 78 and 79, as learning does.
      for (int bx = 0; bx < 78; bx += 3) {
        std::array<int, 256> count{};
        TGlyphBits bits{};
        bool any = false;
        for (int y = by; y < by + 3; ++y)
          for (int x = bx; x < bx + 3; ++x) {
            const TCell c = g[static_cast<size_t>(y * kCellCols + x)];
            // This stands in for IsLearnableGlyph. It is enough because 0x01 is the one character
            // in glyphs that shading only refuses; adding a letter to glyphs would make the two
            // sides disagree.
            if (c.Ch < 0x20) continue;
            // The index is fg * 16 + bg, so attribute 0x17 counts at 113 and 0x71 at 23.
            ++count[static_cast<size_t>((c.Attr & 15) * 16 + (c.Attr >> 4))];
            bits[c.Ch / 8] |= static_cast<uint8_t>(1u << (c.Ch % 8));
            any = true;
          }
        // Without this, a block of control codes would add an empty set with the pair 0/0 and use
        // up a stamp, putting all later stamps out of step.
        if (!any) continue;
        // max_element returns the first of equal maxima, which gives the tie rule: at equal counts
        // 23 (pair 1/7) beats 113 (pair 7/1).
        const int best = static_cast<int>(std::max_element(count.begin(), count.end()) - count.begin());
        AddSwatch(plain, static_cast<uint8_t>(best / 16), static_cast<uint8_t>(best % 16), bits);
      }
    }
    // The pair lists derive from the swatches, so they are rebuilt once after the last add and
    // before GlyphPairs is compared.
    RebuildShaderPairs(plain);
    // This has to stop the test on a mismatch, since the loop indexes both lists by the size of
    // one.
    ASSERT_EQ(learnt.Swatches.size(), plain.Swatches.size()) << capacity;
    for (size_t i = 0; i < plain.Swatches.size(); ++i) {
      EXPECT_EQ(learnt.Swatches[i].Fg, plain.Swatches[i].Fg) << capacity << " " << i;
      EXPECT_EQ(learnt.Swatches[i].Bg, plain.Swatches[i].Bg) << capacity << " " << i;
      EXPECT_EQ(learnt.Swatches[i].Bits, plain.Swatches[i].Bits) << capacity << " " << i;
      EXPECT_EQ(learnt.Swatches[i].Stamp, plain.Swatches[i].Stamp) << capacity << " " << i;
    }
    EXPECT_EQ(learnt.StampCounter, plain.StampCounter);
    EXPECT_EQ(learnt.GlyphPairs, plain.GlyphPairs);
  }
}

TEST(ShaderLearn, FewerThanThreeRowsLeaveAResetLibrary) {
  TShaderLibraryData lib;
  // Gives the library something to lose, so that its being empty afterwards shows the reset and
  // not merely that nothing was learnt.
  AddSwatch(lib, 7, 0, BitsOf({0xB0}));
  RebuildShaderPairs(lib);
  TCellArray g = Blank(3);
  FillBlock(g, 0, 0, TCell{0xB0, 0x07});  // only the first two rows are passed
  LearnShaderFromCells("realstyle", lib, TCellArray(g.begin(), g.begin() + 2 * kCellCols), 2, false, false);
  EXPECT_FALSE(lib.HasData);
  EXPECT_TRUE(lib.Swatches.empty());
  // A row count beyond the grid is held to the grid.
  LearnShaderFromCells("realstyle", lib, Blank(3), 1000, false, false);
  EXPECT_TRUE(lib.Swatches.empty());
}

// ---------------------------------------------------------------------------
// Profile file

TShaderProfile SampleProfile() {
  // The codes 0x00 and 0xFF set the first and the last bit of a set, which fixes both ends of the
  // hex text. AddSwatch takes control codes as given; the learnable check belongs to learning.
  TShaderProfile p{"x", {}, kToonParams};
  AddSwatch(p.Library, 1, 2, BitsOf({0x41}));
  AddSwatch(p.Library, 15, 0, BitsOf({0x00, 0xFF}));
  RebuildShaderPairs(p.Library);
  return p;
}

TEST(ShaderProfileFile, ExactText) {
  // The text is compared byte for byte. Each comma is followed by a space before the line break
  // and there is no final newline, so an editor that strips trailing spaces breaks the test. The
  // bits are written byte by byte: 0x41 is 65, byte 8, bit 1, hence "02" after 16 zeros.
  const std::string expected = R"({
  "version": 2, 
  "profile": "x", 
  "blockW": 3, 
  "blockH": 3, 
  "maxSwatches": 2500, 
  "params": {
    "blockStrength": 0.75, 
    "edgeKeep": 0.9, 
    "verticalSmear": 0.1
  }, 
  "swatches": [
    {
      "fg": 1, 
      "bg": 2, 
      "bits": "0000000000000000020000000000000000000000000000000000000000000000", 
      "stamp": 1
    }, 
    {
      "fg": 15, 
      "bg": 0, 
      "bits": "0100000000000000000000000000000000000000000000000000000000000080", 
      "stamp": 2
    }
  ]
})";
  EXPECT_EQ(ShaderProfileJson(SampleProfile()), expected);
  TShaderProfile empty{"e", {}, kRealstyleParams};
  EXPECT_NE(ShaderProfileJson(empty).find("\"swatches\": []"), std::string::npos);
}

TEST(ShaderProfileFile, RoundTripKeepsTheLibrary) {
  const TShaderProfile src = SampleProfile();
  // Starts with other weights than the saved ones, so finding kToonParams afterwards proves they
  // were read.
  TShaderProfile back{"x", {}, kRealstyleParams};
  ASSERT_TRUE(ReadShaderProfileJson(back, ShaderProfileJson(src), "/f/x.json"));
  EXPECT_EQ(back.Params, kToonParams);
  EXPECT_EQ(back.Library.SourceFile, "/f/x.json");
  ASSERT_EQ(back.Library.Swatches.size(), 2u);
  // Loaded newest first.
  EXPECT_EQ(back.Library.Swatches[0].Fg, 15);
  // The indices are crossed because saving keeps the library's order (stamps 1, 2) and loading
  // sorts by stamp (2, 1). The hash is not in the file, so it is worked out again from the bits.
  EXPECT_EQ(back.Library.Swatches[0].Hash, src.Library.Swatches[1].Hash);
  EXPECT_EQ(back.Library.Swatches[1].Bits, src.Library.Swatches[0].Bits);
  EXPECT_EQ(back.Library.StampCounter, 2);
  EXPECT_EQ(back.Library.AllPairs, src.Library.AllPairs);
  EXPECT_EQ(back.Library.GlyphPairs, src.Library.GlyphPairs);
  // Loaded data is saved in its own order and reads back unchanged.
  TShaderProfile again{"x", {}, kRealstyleParams};
  ASSERT_TRUE(ReadShaderProfileJson(again, ShaderProfileJson(back), "/f/x.json"));
  // After one load the order is already newest first, so another save and load no longer moves
  // anything.
  EXPECT_EQ(ShaderProfileJson(again), ShaderProfileJson(back));
}

std::string Swatch(const std::string& fields) {
  return "{" + fields + "}";
}

const std::string kBitsB0 = "0000000000000000000000000000000000000000000100000000000000000000";

// A bad item costs only itself: the read still succeeds and the item is left out. A key of the
// wrong type does not fall back to its default, so "fg": "3" drops the item, whereas a missing fg
// gives 7.
TEST(ShaderProfileFile, SwatchReadingRules) {
  struct TCase {
    std::string Item;
    bool Kept;
  };
  const std::string bits = "\"bits\": \"" + kBitsB0 + "\"";
  const TCase cases[] = {
      {Swatch("\"fg\": 16, " + bits), false},
      {Swatch("\"fg\": -1, " + bits), false},
      {Swatch("\"fg\": \"3\", " + bits), false},
      {Swatch("\"bg\": 2.0, " + bits), false},
      {Swatch("\"stamp\": 1.5, " + bits), false},
      {Swatch("\"stamp\": 18446744073709551615, " + bits), false},
      {Swatch("\"bits\": \"00\""), false},
      {Swatch("\"bits\": \"" + std::string(63, '0') + "G\""), false},
      {Swatch("\"bits\": 5"), false},
      {"5", false},
      {Swatch("\"bits\": \"\""), true},
      {Swatch("\"bits\": \"" + kBitsB0 + "zz\""), true},
      {Swatch("\"bits\": \"" + std::string(64, 'f') + "\""), true},
      {Swatch(""), true},
  };
  // A fresh profile for each item keeps one case's swatch out of the next case's count.
  for (const TCase& c : cases) {
    TShaderProfile p{"p", {}, kRealstyleParams};
    ASSERT_TRUE(ReadShaderProfileJson(p, "{\"swatches\": [" + c.Item + "]}", "p.json")) << c.Item;
    EXPECT_EQ(p.Library.Swatches.size(), c.Kept ? 1u : 0u) << c.Item;
  }
  // Defaults of absent keys; an empty bits string is the empty set.
  TShaderProfile p{"p", {}, kRealstyleParams};
  ASSERT_TRUE(ReadShaderProfileJson(p, R"({"swatches": [{"bits": ""}]})", "p.json"));
  ASSERT_EQ(p.Library.Swatches.size(), 1u);
  EXPECT_EQ(p.Library.Swatches[0].Fg, 7);
  EXPECT_EQ(p.Library.Swatches[0].Bg, 0);
  EXPECT_EQ(p.Library.Swatches[0].Bits, TGlyphBits{});
  EXPECT_EQ(p.Library.PairCount, 1);
  // A swatch with an empty set still adds its colour pair to the overall list, but there is no
  // character to file it under.
  EXPECT_EQ(p.Library.GlyphPairCount, 0);
}

TEST(ShaderProfileFile, NewestMaxSwatchesItemsAreKept) {
  // Stamps 5, 9, (skipped, counts 0), 9, 1 with capacity 3: 9 (item 1), 9 (item 3), 5 (item 0).
  const std::string text = R"({"swatches": [
    {"fg": 1, "stamp": 5}, {"fg": 2, "stamp": 9}, {"fg": 99, "stamp": 50}, {"fg": 3, "stamp": 9},
    {"fg": 4, "stamp": 1}], "maxSwatches": 3, "params": {"edgeKeep": 0.25, "blockStrength": "x"}})";
  TShaderProfile p{"p", {}, kVelmoParams};
  ASSERT_TRUE(ReadShaderProfileJson(p, text, "p.json"));
  std::vector<int> fgs;
  for (const TSwatch& s : p.Library.Swatches) fgs.push_back(s.Fg);
  // Equal stamps keep their order in the file, so fg 2 comes before fg 3. The limit applies
  // although "maxSwatches" stands after the swatches in the text.
  EXPECT_EQ(fgs, (std::vector<int>{2, 3, 1}));
  EXPECT_EQ(p.Library.MaxSwatches, 3);
  // The skipped item's 50 does not raise the counter; the highest stamp kept is 9.
  EXPECT_EQ(p.Library.StampCounter, 9);
  // A weight of the wrong type or a missing one keeps the value the profile had before the read.
  EXPECT_EQ(p.Params, (TShaderParams{kVelmoParams.BlockStrength, 0.25, kVelmoParams.VerticalSmear}));

  // A skipped item with stamp 0 still takes its place in the order: capacity 2 keeps 9 and 0.
  TShaderProfile q{"q", {}, kRealstyleParams};
  ASSERT_TRUE(ReadShaderProfileJson(
      q, R"({"maxSwatches": 2, "swatches": [{"fg": 1, "stamp": -4}, "skip", {"fg": 2, "stamp": 9}]})", "q"));
  // The order is 9, 0, -4, and the cut to two falls before the bad item is dropped. Dropping it
  // first would have let the swatch with stamp -4 in.
  ASSERT_EQ(q.Library.Swatches.size(), 1u);
  EXPECT_EQ(q.Library.Swatches[0].Fg, 2);
}

TEST(ShaderProfileFile, StructureAndHostileFiles) {
  struct TCase {
    const char* File;  // in tests/data/bad, or inline text
    const char* Text;
    bool Loads;
    size_t Swatches;
    int32_t MaxSwatches;
  };
  // Loading depends on "swatches" being an array. Of two equal keys the last one counts, so an
  // array followed by 1 is refused and 1 followed by an array loads. A negative limit still loads
  // and is kept as read, but leaves room for no swatch.
  const TCase cases[] = {
      {nullptr, "[]", false, 0, kDefaultMaxSwatches},
      {nullptr, "{}", false, 0, kDefaultMaxSwatches},
      {nullptr, R"({"swatches": {}})", false, 0, kDefaultMaxSwatches},
      {nullptr, R"({"swatches": [{}], "swatches": 1})", false, 0, kDefaultMaxSwatches},
      {nullptr, R"({"swatches": 1, "swatches": [{}, {"fg": 2}]})", true, 2, kDefaultMaxSwatches},
      {nullptr, R"({"maxSwatches": 1.0, "swatches": [{}]})", true, 1, kDefaultMaxSwatches},
      {"shader_huge_max_swatches.json", nullptr, true, 3, 2147483647},
      {"shader_negative_max_swatches.json", nullptr, true, 0, -5},
      {"shader_wrong_types.json", nullptr, true, 1, kDefaultMaxSwatches},
      {"shader_deep_nesting.json", nullptr, true, 1, kDefaultMaxSwatches},
  };
  for (const TCase& c : cases) {
    const std::string text = c.File != nullptr ? ReadAll(DataFile(std::string("bad/") + c.File)) : c.Text;
    // An empty text would also fail to load, so this stops a data file that gave nothing from
    // passing as a refused one.
    ASSERT_FALSE(text.empty()) << c.File;
    TShaderProfile p{"p", {}, kRealstyleParams};
    EXPECT_EQ(ReadShaderProfileJson(p, text, "p.json"), c.Loads) << text;
    EXPECT_EQ(p.Library.Swatches.size(), c.Swatches) << text;
    EXPECT_EQ(p.Library.MaxSwatches, c.MaxSwatches) << text;
    EXPECT_EQ(p.Params, kRealstyleParams) << text;
  }
}

TEST(ShaderProfileFile, MalformedTextRaisesNamingTheFile) {
  for (const char* name : {"shader_truncated.json", "shader_not_json.json"}) {
    TShaderProfile p{"p", {}, kRealstyleParams};
    // Puts a swatch in beforehand, so the check after the catch shows that a failed parse still
    // empties the library.
    AddSwatch(p.Library, 1, 1, TGlyphBits{});
    try {
      ReadShaderProfileJson(p, ReadAll(DataFile(std::string("bad/") + name)), "/styles/p.json");
      ADD_FAILURE() << name << " was read";
    } catch (const PixmillError& e) {
      EXPECT_NE(std::string(e.what()).find("/styles/p.json"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(p.Library.Swatches.empty());
  }
}

// ---------------------------------------------------------------------------
// Profiles and their folder

TEST(ShaderProfiles, BuiltInsWithoutAFolder) {
  TShaderLibrary lib;
  EXPECT_EQ(lib.ProfileNames(), (std::vector<std::string>{"realstyle", "toon", "velmo", "ascii"}));
  EXPECT_EQ(lib.CurrentShaderProfileName(), "realstyle");
  EXPECT_EQ(lib.CurrentShaderParams(), kRealstyleParams);
  EXPECT_FALSE(lib.HasShaderData());
  EXPECT_EQ(lib.ShaderReportLine(), "Shader (realstyle): (none)");
  // Names are trimmed and lower-cased before the lookup, so this finds the built-in "toon" and
  // adds no profile.
  lib.SelectShaderProfile("  TOON ");
  EXPECT_EQ(lib.CurrentShaderParams(), kToonParams);
  // An empty name becomes "default", which is no built-in: it is added as a fifth profile and
  // starts with the realstyle weights.
  lib.SelectShaderProfile("");
  EXPECT_EQ(lib.CurrentShaderProfileName(), "default");
  EXPECT_EQ(lib.CurrentShaderParams(), kRealstyleParams);
  EXPECT_EQ(lib.ProfileNames().size(), 5u);
}

TEST(ShaderProfiles, FolderScanAddsNewNamesInOrder) {
  TTempDir dir;
  for (const char* f : {"zeta.json", "Toon.json", "Beta.json", "alpha.json", "alpha.JSON", " .json", "x.txt"})
    WriteAll(dir.File(f), R"({"swatches": []})");
  std::filesystem::create_directory(dir.Path() / "sub.json");
  WriteAll(dir.File("alpha.json"), R"({"params": {"verticalSmear": 0.5}, "swatches": [{"fg": 3, "bits": ""}]})");
  TShaderLibrary lib;
  lib.SetFolder(dir.Str());
  // The built-ins come first. New names follow in the byte order of the file names, which puts
  // "Beta" before "alpha", and are then lower-cased. "Toon" and the second "alpha" match names
  // already there, and the blank name, the folder and the .txt file add nothing.
  EXPECT_EQ(lib.ProfileNames(),
            (std::vector<std::string>{"realstyle", "toon", "velmo", "ascii", "beta", "alpha", "zeta"}));
  lib.SelectShaderProfile("alpha");
  EXPECT_TRUE(lib.HasShaderData());
  EXPECT_EQ(lib.CurrentShaderParams().VerticalSmear, 0.5);
  EXPECT_EQ(lib.ShaderReportLine(), "Shader (alpha): swatches=1 pairs=1 glyphPairs=0  file=alpha.json");
  // A file dropped in later appears at the next call.
  WriteAll(dir.File("later.json"), R"({"swatches": []})");
  // The new name goes to the end and is not sorted in before "zeta", so profiles already listed
  // keep their positions.
  EXPECT_EQ(lib.ProfileNames().back(), "later");
}

TEST(ShaderProfiles, NamesThatLeaveTheFolderAreRefused) {
  TTempDir dir;
  // The styles folder sits one level down, so that a file written through "../evil" would land in
  // dir and show up in the Entries check below.
  const std::filesystem::path styles = dir.Path() / "styles";
  std::filesystem::create_directory(styles);
  TShaderLibrary lib;
  lib.SetFolder(styles.string());
  lib.SelectShaderProfile("toon");
  for (const std::string& bad : {std::string("../evil"), std::string("a/b"), std::string("a\\b"), std::string("."),
                                 std::string(" .. "), std::string("a\0b", 3), std::string("/tmp/x")}) {
    try {
      lib.SelectShaderProfile(bad);
      ADD_FAILURE() << bad << " was accepted";
    } catch (const PixmillError& e) {
      EXPECT_STREQ(e.what(), "Invalid style name.");
    }
    // A refused name leaves the earlier choice in place, which is why the save below writes
    // toon.json.
    EXPECT_EQ(lib.CurrentShaderProfileName(), "toon");
  }
  lib.SaveCurrentShaderProfile();
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"styles"}));
  EXPECT_EQ(test::ReadAll((styles / "toon.json").string()).substr(0, 1), "{");
  EXPECT_EQ(lib.ProfileNames().size(), 4u);
}

TEST(ShaderProfiles, MalformedFileIsSkippedWithOneWarningRaisesWhenChosenAndIsTriedAgain) {
  TTempDir dir;
  WriteAll(dir.File("broken.json"), "{\"swatches\": [");
  TShaderLibrary lib;
  lib.SetFolder(dir.Str());
  std::vector<std::string> warnings;
  lib.SetWarningSink([&warnings](const std::string& m) { warnings.push_back(m); });
  EXPECT_EQ(lib.ProfileNames().size(), 5u);  // the four built-ins and "broken"
  EXPECT_EQ(lib.CurrentShaderProfileName(), "realstyle");
  // Both calls above look at the profiles, yet the broken file is reported once.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find(dir.File("broken.json")), std::string::npos) << warnings[0];
  EXPECT_THROW(lib.SelectShaderProfile("broken"), PixmillError);
  WriteAll(dir.File("broken.json"), R"({"swatches": [{"fg": 4}]})");
  // The earlier failure is not remembered: choosing the profile again reads the corrected file.
  lib.SelectShaderProfile("broken");
  EXPECT_TRUE(lib.HasShaderData());
  EXPECT_EQ(lib.ShaderAllPairs(), (TColorPairArray{{4, 0}}));
}

TEST(ShaderProfiles, SaveReloadAndReset) {
  TTempDir dir;
  TEngine engine;
  engine.Shader.SetFolder(dir.Str());
  engine.Shader.SelectShaderProfile("mine");
  TCellArray g = Blank(3);
  FillBlock(g, 4, 0, TCell{0xB2, kAttr(14, 4)});
  ASSERT_TRUE(engine.Shader.LearnIntoCurrent(g, 3, false, true, "/art/pic.bin", 10, 3));
  EXPECT_EQ(engine.Shader.ShaderReportLine(), "Shader (mine): swatches=1 pairs=1 glyphPairs=1  file=pic.bin");
  EXPECT_EQ(engine.Shader.ShaderGlyphPairs(0xB2), (TColorPairArray{{14, 4}}));
  // No save was asked for; learning into the current profile wrote the file itself.
  const std::string saved = ReadAll(dir.File("mine.json"));
  EXPECT_NE(saved.find("\"profile\": \"mine\""), std::string::npos);

  TCellArray korvelArt = Blank(6);
  FillBlock(korvelArt, 0, 0, TCell{0xB1, kAttr(7, 1)});
  // Gives the engine's other learner data too, so the reset can be seen to clear both.
  engine.Korvel.LearnPatches(korvelArt, kCellCols, 6, 4, 1);
  ResetCurrentShaderProfile(engine);
  EXPECT_FALSE(engine.Korvel.HasData());
  // Looks at the stored profile directly, because asking through HasShaderData would load the file
  // again and hide the reset.
  const TShaderProfile& mine = engine.Shader.ShaderProfiles[static_cast<size_t>(engine.Shader.CurrentIndex)];
  EXPECT_TRUE(mine.Library.Swatches.empty());
  // A profile without data is loaded from its file again by the next operation.
  EXPECT_TRUE(engine.Shader.HasShaderData());
  engine.Shader.ReloadCurrentShaderProfile();
  EXPECT_TRUE(engine.Shader.HasShaderData());
  // The source is now the profile's own file; after learning it was the art file.
  EXPECT_EQ(engine.Shader.ShaderReportLine(), "Shader (mine): swatches=1 pairs=1 glyphPairs=1  file=mine.json");
}

// ---------------------------------------------------------------------------
// Imports

TEST(ShaderImport, TwoRowsLeaveTheProfileEmpty) {
  TTempDir dir;
  const std::string art = dir.File("two.ans");
  WriteAll(art, "\xB0\xB1\xB2\r\n\xDB\xDB\xDB");
  TEngine engine;
  engine.Shader.SetFolder(dir.Str());
  engine.Shader.SelectShaderProfile("two");
  // Two rows hold no whole block, yet the import succeeds and still writes the profile, with an
  // empty swatch list.
  ASSERT_TRUE(ImportShaderAnsi(engine, art, 100, false, true, true));
  EXPECT_FALSE(engine.Shader.HasShaderData());
  EXPECT_EQ(engine.Shader.ShaderReportLine(), "Shader (two): (none)");
  EXPECT_NE(ReadAll(dir.File("two.json")).find("\"swatches\": []"), std::string::npos);
  EXPECT_FALSE(ImportShaderAnsi(engine, dir.File("missing.ans"), 100, false, true, true));
  EXPECT_FALSE(ImportShaderBin(engine, art, 100, false, true));  // not a whole number of rows
}

TEST(ShaderImport, RealArtAsAnsiAndBin) {
  const std::string ans = ArtDir() + "/bs-alove.ans";
  const std::string bin = ArtDir() + "/bs-alove.bin";
  if (!std::filesystem::exists(ans) || !std::filesystem::exists(bin)) GTEST_SKIP() << "shared art missing";
  TTempDir dir;
  TEngine engine;
  engine.Shader.SetFolder(dir.Str());
  const std::regex line(R"(Shader \(realstyle\): swatches=(\d+) pairs=(\d+) glyphPairs=(\d+)  file=(.*))");
  for (const std::string& file : {ans, bin}) {
    const bool isBin = file == bin;
    ASSERT_TRUE(isBin ? ImportShaderBin(engine, file, 1000, false, true)
                      : ImportShaderAnsi(engine, file, 1000, false, true, true));
    const TShaderProfile& p = *engine.Shader.CurrentProfile();
    std::smatch m;
    // The match results hold iterators into this string, so it must stay a named variable for as
    // long as m is used.
    const std::string report = engine.Shader.ShaderReportLine();
    ASSERT_TRUE(std::regex_match(report, m, line)) << report;
    EXPECT_EQ(m[4].str(), isBin ? "bs-alove.bin" : "bs-alove.ans");
    EXPECT_EQ(std::stoul(m[1].str()), p.Library.Swatches.size());
    EXPECT_GT(p.Library.Swatches.size(), 10u);
    // Each block gives at most one swatch, and a block row has 26: 100 rows make 33 block rows, so
    // 858 at most. The bound holds for the second file because its import starts from an emptied
    // library.
    EXPECT_LE(p.Library.Swatches.size(), static_cast<size_t>(26 * (p.Library.RowsUsed / 3)));
    EXPECT_TRUE(engine.Shader.HasShaderData());
    // A shader import with these arguments also fills the engine's patch book.
    EXPECT_TRUE(engine.PatchbookHasAny());
    for (int ch = 0; ch < 256; ++ch) {
      if (!p.Library.GlyphPairs[static_cast<size_t>(ch)].empty()) {
        EXPECT_TRUE(IsLearnableGlyph("realstyle", static_cast<uint8_t>(ch), true)) << ch;
      }
    }
    // The saved file gives back the same pairs.
    TShaderProfile back{"realstyle", {}, kRealstyleParams};
    ASSERT_TRUE(ReadShaderProfileJson(back, ReadAll(dir.File("realstyle.json")), "x"));
    EXPECT_EQ(back.Library.AllPairs, p.Library.AllPairs);
    EXPECT_EQ(back.Library.GlyphPairs, p.Library.GlyphPairs);
  }
  // Learning the same art again only refreshes stamps.
  const size_t before = engine.Shader.CurrentProfile()->Library.Swatches.size();
  // The fourth argument keeps the current library, which came from this same file, so each block
  // finds its swatch already there.
  ASSERT_TRUE(ImportShaderBin(engine, bin, 1000, true, true));
  EXPECT_EQ(engine.Shader.CurrentProfile()->Library.Swatches.size(), before);
}

TEST(ShaderImport, AllSharedArtStaysWithinCapacity) {
  if (!std::filesystem::exists(ArtDir())) GTEST_SKIP() << "shared art missing";
  TEngine engine;
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(ArtDir())) {
    std::string ext = e.path().extension().string();
    // The cast matters because tolower is undefined for negative values, which a plain char may
    // hold.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string path = e.path().string();
    bool ok = false;
    // Each import adds to the library of the one before, so the capacity is tested against all the
    // art together.
    if (ext == ".bin") ok = ImportShaderBin(engine, path, 100000, true, false);
    if (ext == ".ans") ok = ImportShaderAnsi(engine, path, 100000, true, true, false);
    if (ext == ".bin" || ext == ".ans") {
      EXPECT_TRUE(ok) << path;
    }
    files += ok ? 1 : 0;
  }
  const TShaderLibraryData& lib = engine.Shader.CurrentProfile()->Library;
  EXPECT_GT(files, 10);
  EXPECT_LE(lib.Swatches.size(), static_cast<size_t>(kDefaultMaxSwatches));
  // 16 foregrounds times 16 backgrounds allow no more than 256 pairs.
  EXPECT_LE(lib.PairCount, 256);
}

TEST(ShaderProfileFile, WeightsAreClampedWhenRead) {
  // Huge or negative weights would overflow the fit's integer scores (undefined behaviour, which the
  // sanitizer build catches): they are clamped to 0..100, and a conversion with them runs.
  TShaderProfile p;
  ASSERT_TRUE(ReadShaderProfileJson(
      p, R"({"params": {"blockStrength": 1e308, "edgeKeep": -1e308, "verticalSmear": 1e308}, "swatches": []})",
      "p.json"));
  EXPECT_EQ(p.Params.BlockStrength, 100.0);
  EXPECT_EQ(p.Params.EdgeKeep, 0.0);
  EXPECT_EQ(p.Params.VerticalSmear, 100.0);
  // Values inside the range, and the upper limit itself, must come through unchanged.
  ASSERT_TRUE(ReadShaderProfileJson(
      p, R"({"params": {"blockStrength": 0.5, "edgeKeep": 100, "verticalSmear": -0.0}, "swatches": []})", "p.json"));
  EXPECT_EQ(p.Params.BlockStrength, 0.5);
  EXPECT_EQ(p.Params.EdgeKeep, 100.0);
  // Negative zero compares equal to 0.0, so this does not tell which sign was stored.
  EXPECT_EQ(p.Params.VerticalSmear, 0.0);
}

}  // namespace
}  // namespace pixmill
