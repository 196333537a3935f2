// Glyph tables, gradient sets and the automatic gradient choice.
#include <gtest/gtest.h>

#include <bit>
#include <set>
#include <string>
#include <vector>

#include "convert/glyph/glyph_tables.h"

namespace pixmill {
namespace {

// Comparing only the codes checks membership and order together; coverage, mask and bitmap have
// their own tests below.
std::vector<int> Codes(const TGlyphInfoArray& t) {
  std::vector<int> v;
  for (const auto& g : t) v.push_back(g.Ch);
  return v;
}

// Plain char may be signed, so without the cast the byte 0xB0 could come out as -80 and never
// equal the table's 176.
std::vector<int> Codes(const std::string& s) {
  std::vector<int> v;
  for (char c : s) v.push_back(static_cast<uint8_t>(c));
  return v;
}

// The order matters as well as the content: gsShading starts with this run, and the character map
// tests expect 223 at position 6 and 254 at position 9.
const std::vector<int> kBlocks = {32, 176, 177, 178, 219, 220, 223, 221, 222, 254};

struct TCountCase {
  TGlyphSetKind Kind;
  size_t Count;
};

// The larger counts follow from how the tables build on each other: 10 blocks + 17 characters + 2
// quote marks = 29, then + 16 ASCII strokes + 40 line-drawing codes (179..218) = 85. The full set
// is 33..255 without 127, which is 222, plus the space.
TEST(GlyphTables, CountsPerKind) {
  const TCountCase cases[] = {
      {TGlyphSetKind::gsBlocks, 10},          {TGlyphSetKind::gsShading, 29}, {TGlyphSetKind::gsAnsiBlocks, 10},
      {TGlyphSetKind::gsAnsiBlocksPixel, 10}, {TGlyphSetKind::gsLines, 85},   {TGlyphSetKind::gsFull, 223},
      {TGlyphSetKind::gsAscii, 95},           {TGlyphSetKind::gsKorvel, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Kind));
    EXPECT_EQ(GlyphTable(c.Kind).size(), c.Count);
  }
}

TEST(GlyphTables, BlockKindsHoldExactlyTheTenBlockCharactersInOrder) {
  for (auto k : {TGlyphSetKind::gsBlocks, TGlyphSetKind::gsAnsiBlocks, TGlyphSetKind::gsAnsiBlocksPixel,
                 TGlyphSetKind::gsKorvel}) {
    SCOPED_TRACE(static_cast<int>(k));
    EXPECT_EQ(Codes(GlyphTable(k)), kBlocks);
  }
}

// Each expected list is grown from the one before, so a change to the block order or to gsShading
// also shifts the expectations for gsLines and gsFull.
TEST(GlyphTables, ShadingLinesAndFullFollowTheirInsertionOrder) {
  std::vector<int> shading = kBlocks;
  for (int c : Codes(std::string(".,:;i1tfLCG08@#%$"))) shading.push_back(c);
  // 96 is the backtick and 39 the apostrophe; they come after the string's characters, at the very
  // end of gsShading.
  shading.push_back(96);
  shading.push_back(39);
  EXPECT_EQ(Codes(GlyphTable(TGlyphSetKind::gsShading)), shading);

  std::vector<int> lines = shading;
  for (int c : {47, 92, 124, 95, 45, 40, 41, 91, 93, 123, 125, 60, 62, 43, 42, 61}) lines.push_back(c);
  for (int c = 179; c <= 218; ++c) lines.push_back(c);
  EXPECT_EQ(Codes(GlyphTable(TGlyphSetKind::gsLines)), lines);

  const auto full = Codes(GlyphTable(TGlyphSetKind::gsFull));
  // This has to be an ASSERT: with a shorter table the begin() + 85 iterators below would run past
  // the end.
  ASSERT_EQ(full.size(), 223u);
  EXPECT_EQ(std::vector<int>(full.begin(), full.begin() + 85), lines);
  // The rest: 33..255 ascending, without 127 and without what the prefix already holds.
  std::vector<int> rest;
  const std::set<int> have(lines.begin(), lines.end());
  for (int c = 33; c <= 255; ++c)
    if (c != 127 && !have.count(c)) rest.push_back(c);
  EXPECT_EQ(std::vector<int>(full.begin() + 85, full.end()), rest);
}

TEST(GlyphTables, AsciiHoldsSpaceThenPrintablesAndNoBlocks) {
  const auto a = Codes(GlyphTable(TGlyphSetKind::gsAscii));
  ASSERT_EQ(a.size(), 95u);
  for (int i = 0; i < 95; ++i) EXPECT_EQ(a[static_cast<size_t>(i)], 32 + i);
}

TEST(GlyphTables, NoTableHoldsControlCodesOrDelOrDuplicates) {
  // The cast relies on the eight kinds being numbered 0 to 7 without gaps.
  for (int k = 0; k < 8; ++k) {
    SCOPED_TRACE(k);
    const auto codes = Codes(GlyphTable(static_cast<TGlyphSetKind>(k)));
    std::set<int> seen;
    for (int c : codes) {
      EXPECT_GE(c, 32);
      EXPECT_NE(c, 127);
      EXPECT_TRUE(seen.insert(c).second) << "duplicate " << c;
    }
    // With the space first, position 0 of a table is the blank glyph.
    EXPECT_EQ(codes.front(), 32);
  }
}

TEST(GlyphTables, CoverageOfTheShapesTheFitterRelieson) {
  // The font's shade and block rows: 178 has 97 ink pixels (not 96), 220 has 72 (not 64).
  const std::pair<int, int> cases[] = {{32, 0}, {219, 128}, {178, 97}, {220, 72}};
  for (auto [ch, cov] : cases) {
    SCOPED_TRACE(ch);
    EXPECT_EQ(MakeGlyphInfo(static_cast<uint8_t>(ch)).Coverage, cov);
  }
}

TEST(GlyphTables, MaskMatchesBitmapForEveryCharacter) {
  for (int ch = 0; ch < 256; ++ch) {
    const TGlyphInfo g = MakeGlyphInfo(static_cast<uint8_t>(ch));
    // The two mask words together hold the 128 pixels of an 8 x 16 glyph, one bit each, so their
    // set bits must add up to the ink count.
    EXPECT_EQ(std::popcount(g.Mask[0]) + std::popcount(g.Mask[1]), g.Coverage) << ch;
    // Pixels are numbered row by row, y * 8 + x, while a bitmap row keeps its leftmost pixel in
    // the highest bit: x = 0 reads bit 7 and x = 7 reads bit 0.
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 8; ++x)
        ASSERT_EQ(GlyphInk(g, y * 8 + x), ((g.Bitmap[static_cast<size_t>(y)] >> (7 - x)) & 1) != 0)
            << ch << " " << x << "," << y;
  }
  // 223 (upper half block) has ink in the top rows only: the low word carries rows 0..7.
  const TGlyphInfo up = MakeGlyphInfo(223);
  EXPECT_TRUE(GlyphInk(up, 0));
  EXPECT_FALSE(GlyphInk(up, 127));
}

TEST(GlyphTables, CharMapGivesPositionsOrMinusOne) {
  const auto& t = GlyphTable(TGlyphSetKind::gsBlocks);
  const TGlyphCharMap m = BuildGlyphCharMap(t);
  // Position 0 is a real entry, so absence has to be tested against -1 and not by treating the
  // value as true or false.
  EXPECT_EQ(m[32], 0);
  EXPECT_EQ(m[223], 6);
  EXPECT_EQ(m[254], 9);
  EXPECT_EQ(m[65], -1);
}

TEST(GradientSets, NamesAndCharacterCounts) {
  const std::pair<const char*, size_t> cases[] = {
      {"Basic ASCII", 10}, {"Punctuation", 8}, {"Block Shade", 5}, {"Ultra Detailed", 93},
      {"Three Level", 3},  {"Numbers", 11},    {"Density", 44},    {"Smooth", 60},
  };
  const auto names = FillGradientSetNames();
  ASSERT_EQ(names.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(names[static_cast<size_t>(i)], cases[i].first);
    EXPECT_EQ(GradientSetChars(i).size(), cases[i].second);
  }
  // The set is held as single CP437 bytes (32, 176, 177, 178, 219), whereas its description below
  // spells the same shades as Unicode characters.
  EXPECT_EQ(GradientSetChars(2), std::string("\x20\xB0\xB1\xB2\xDB"));
  EXPECT_EQ(GradientSetChars(6)[15], '\\');
  EXPECT_EQ(GradientSets()[2].Description, "5 levels - CP437 blocks: space, \u2591\u2592\u2593\u2588.");
  // An index outside 0..7 gives an empty string here, unlike BuildGlyphCandidates, which clamps
  // it.
  EXPECT_EQ(GradientSetChars(-1), "");
  EXPECT_EQ(GradientSetChars(8), "");
}

TEST(GradientSets, CharMapMarksTheSetAndTheSpace) {
  TAllowedCharMap m;
  // Starting from all true shows that GradientCharMap also clears what is outside the set, so a
  // map can be reused between calls.
  m.fill(true);
  GradientCharMap(2, m);
  std::vector<int> allowed;
  for (int c = 0; c < 256; ++c)
    if (m[static_cast<size_t>(c)]) allowed.push_back(c);
  EXPECT_EQ(allowed, (std::vector<int>{32, 176, 177, 178, 219}));

  GradientCharMap(5, m);  // "Numbers" starts with its own space; digits only otherwise
  EXPECT_TRUE(m[32]);
  EXPECT_TRUE(m['0']);
  EXPECT_FALSE(m['A']);

  // A bad index clears the whole map, including the space that valid sets allow.
  for (int bad : {-1, 8, 100}) {
    m.fill(true);
    GradientCharMap(bad, m);
    for (bool b : m) EXPECT_FALSE(b) << bad;
  }
}

TEST(GradientSets, FilterKeepsTableOrder) {
  // No initial value is needed, because GradientCharMap writes the whole map.
  TAllowedCharMap m;
  GradientCharMap(2, m);
  EXPECT_EQ(Codes(FilterGlyphs(GlyphTable(TGlyphSetKind::gsFull), m)), (std::vector<int>{32, 176, 177, 178, 219}));
  // Blocks share nothing with "Basic ASCII" but the space.
  GradientCharMap(0, m);
  EXPECT_EQ(Codes(FilterGlyphs(GlyphTable(TGlyphSetKind::gsBlocks), m)), (std::vector<int>{32}));
  // Filtering adds nothing back, not even the space, so an empty map yields an empty list.
  TAllowedCharMap none{};
  EXPECT_TRUE(FilterGlyphs(GlyphTable(TGlyphSetKind::gsBlocks), none).empty());
}

TEST(GlyphCandidates, FixedOffAndAutoLists) {
  // With gmOff the gradient set argument has no effect: set 3 is passed, yet all 29 shading glyphs
  // remain.
  const auto off = BuildGlyphCandidates(TGlyphSetKind::gsShading, TGradientMode::gmOff, 3);
  EXPECT_FALSE(off.Auto);
  EXPECT_EQ(off.Fixed.size(), 29u);

  const auto fixed = BuildGlyphCandidates(TGlyphSetKind::gsBlocks, TGradientMode::gmFixed, 0);
  EXPECT_EQ(Codes(fixed.Fixed), (std::vector<int>{32}));
  // GradSet is clamped to 0..7: 99 means "Smooth".
  const auto clamped = BuildGlyphCandidates(TGlyphSetKind::gsFull, TGradientMode::gmFixed, 99);
  EXPECT_EQ(clamped.Fixed.size(), 60u);

  // In auto mode the list is chosen per cell from its contrast and variance, then cut down to what
  // the glyph table holds. Contrast 30 picks "Basic ASCII", but only six of its ten characters are
  // in gsShading; contrast 200 picks "Smooth", which drops the table's 'G'.
  const auto a = BuildGlyphCandidates(TGlyphSetKind::gsShading, TGradientMode::gmAuto, 0);
  EXPECT_TRUE(a.Auto);
  EXPECT_EQ(Codes(CandidatesForCell(a, 0, 0)), (std::vector<int>{32, 176, 177, 178, 219}));
  EXPECT_EQ(Codes(CandidatesForCell(a, 30, 0)), (std::vector<int>{32, '.', ':', '@', '#', '%'}));
  EXPECT_EQ(Codes(CandidatesForCell(a, 200, 0)), Codes(std::string(" .,:;i1tfLC08@#%$`'")));
  EXPECT_EQ(a.CharMap[177], 2);
}

// Both limits are inclusive and both must hold: contrast up to 20 with variance up to 80 gives
// block shades, up to 45 with up to 500 gives basic ASCII, and exceeding either one moves on to
// the next set.
TEST(GlyphCandidates, AutoChoiceThresholds) {
  struct {
    int64_t Contrast, Variance;
    int Expect;
  } cases[] = {
      {0, 0, kGradBlockShade},    {20, 80, kGradBlockShade}, {21, 0, kGradBasicAscii}, {20, 81, kGradBasicAscii},
      {45, 500, kGradBasicAscii}, {46, 0, kGradSmooth},      {0, 501, kGradSmooth},    {255, 16383, kGradSmooth},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AutoGradientChoice(c.Contrast, c.Variance), c.Expect) << c.Contrast << " " << c.Variance;
}

TEST(GlyphCandidates, LumaStatsOfAHalfBlackHalfWhiteTile) {
  // Pixels 64..127 are the lower eight rows; the zeroed upper half is black.
  std::array<TPacked, 128> t{};
  for (int p = 64; p < 128; ++p) t[static_cast<size_t>(p)] = PackRGB(255, 255, 255);
  const TTileLumaStats s = TileLumaStats(t.data());
  EXPECT_EQ(s.Contrast, 255);
  // (64 x 255^2) div 128 - ((64 x 255) div 128)^2 = 32512 - 127^2
  EXPECT_EQ(s.Variance, 16383);
  // For a constant luma v both divisions are exact, so the variance is v^2 - v^2 = 0 with no
  // rounding residue.
  t.fill(PackRGB(90, 90, 90));
  const TTileLumaStats flat = TileLumaStats(t.data());
  EXPECT_EQ(flat.Contrast, 0);
  EXPECT_EQ(flat.Variance, 0);
}

TEST(GlyphCandidates, KorvelListIsShadesAndBlocksOfTheTable) {
  const auto full = BuildKorvelCandidates(TGlyphSetKind::gsFull, TGradientMode::gmOff);
  EXPECT_EQ(Codes(full.Fixed), (std::vector<int>{32, 176, 177, 178, 219, 220, 223, 221, 222}));
  EXPECT_EQ(full.Table.size(), 223u);
  // CharMap indexes Table, not Fixed: 254 is left out of the nine-entry Fixed list but keeps its
  // table position 9, which would be past the end of Fixed.
  EXPECT_EQ(full.CharMap[254], 9);
  // A glyph set without any block or shade character keeps its whole table (the space alone
  // would paint every cell blank).
  const auto ascii = BuildKorvelCandidates(TGlyphSetKind::gsAscii, TGradientMode::gmOff);
  EXPECT_EQ(ascii.Fixed.size(), 95u);
  // gmAuto in this mode falls back to the whole table.
  const auto autoMode = BuildKorvelCandidates(TGlyphSetKind::gsBlocks, TGradientMode::gmAuto);
  // Auto stays false, so the candidates are in Fixed, and that list includes 254 because the shade
  // and block filter is not applied here.
  EXPECT_FALSE(autoMode.Auto);
  EXPECT_EQ(autoMode.Fixed.size(), 10u);
}

}  // namespace
}  // namespace pixmill
