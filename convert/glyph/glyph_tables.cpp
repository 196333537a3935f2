/*
 * Turns character codes into glyph records and narrows them to the lists a fitter tries per cell.
 * A builder assembles one duplicate-free table per glyph set from the 8x16 font, and all tables
 * are built together on the first request and then shared read-only. Candidate sets copy a table
 * and filter it by a gradient's characters. In automatic mode three filtered lists are prepared up
 * front, and the luma contrast and variance of a cell's tile pick one of them.
 */
#include "convert/glyph/glyph_tables.h"

#include <algorithm>
#include <bit>

namespace pixmill {

namespace {

// Added first to every table except the ASCII one, so these glyphs hold indexes 0 to 9 there, with
// the space at 0.
constexpr uint8_t kBlockPrefix[] = {32, 176, 177, 178, 219, 220, 223, 221, 222, 254};

// Appends characters in order, skipping those already present.
struct TTableBuilder {
  TGlyphInfoArray Table;
  std::array<bool, 256> Present{};
  void Add(uint8_t ch) {
    if (Present[ch]) return;
    Present[ch] = true;
    Table.push_back(MakeGlyphInfo(ch));
  }
  void Add(const std::string& chars) {
    for (char c : chars) Add(static_cast<uint8_t>(c));
  }
  void AddRange(int from, int to, int except = -1) {
    // The counter is an int because a uint8_t would wrap from 255 to 0 and never end a range that
    // reaches 255.
    for (int c = from; c <= to; ++c)
      if (c != except) Add(static_cast<uint8_t>(c));
  }
};

// Shading, lines and full share one case and leave it at successive breaks, so each table is the
// start of the next larger one and a glyph keeps its index across the three. Characters repeated
// by a later step are dropped by the builder.
TGlyphInfoArray BuildTable(TGlyphSetKind kind) {
  TTableBuilder b;
  switch (kind) {
    case TGlyphSetKind::gsAscii:
      b.Add(32);
      b.AddRange(33, 126);
      break;
    case TGlyphSetKind::gsShading:
    case TGlyphSetKind::gsLines:
    case TGlyphSetKind::gsFull:
      for (uint8_t c : kBlockPrefix) b.Add(c);
      b.Add(AsciiRamp());
      b.Add(96);
      b.Add(39);
      if (kind == TGlyphSetKind::gsShading) break;
      b.Add(LineArtChars());
      b.AddRange(179, 218);
      if (kind == TGlyphSetKind::gsLines) break;
      // Fills in what the earlier steps left out; codes 1 to 31 and 127 stay out of the table.
      b.AddRange(33, 255, 127);
      break;
    default:  // gsBlocks, gsAnsiBlocks, gsAnsiBlocksPixel, gsKorvel
      for (uint8_t c : kBlockPrefix) b.Add(c);
      break;
  }
  return b.Table;
}

// Spells strings by code, since the ramps need single bytes above 127 that a UTF-8 literal would
// not give.
std::string Bytes(std::initializer_list<int> codes) {
  std::string s;
  for (int c : codes) s.push_back(static_cast<char>(c));
  return s;
}

}  // namespace

const std::string& AsciiRamp() {
  static const std::string s = " .,:;i1tfLCG08@#%$";
  return s;
}

const std::string& LineArtChars() {
  static const std::string s = "/\\|_-()[]{}<>+*=";
  return s;
}

TGlyphInfo MakeGlyphInfo(uint8_t ch) {
  TGlyphInfo g;
  g.Ch = ch;
  for (int y = 0; y < 16; ++y) {
    const uint8_t row = BiosFont8x16[static_cast<size_t>(ch) * 16 + static_cast<size_t>(y)];
    g.Bitmap[static_cast<size_t>(y)] = row;
    g.Coverage += std::popcount(row);
    for (int x = 0; x < 8; ++x) {
      if (row & (0x80 >> x)) {
        const int p = y * 8 + x;
        // The font row has its leftmost pixel in the top bit, while the mask numbers pixels from
        // the lowest bit, row by row. The pixel at x = 2, y = 9 is p = 74, which is bit 10 of word
        // 1.
        g.Mask[static_cast<size_t>(p >> 6)] |= uint64_t{1} << (p & 63);
      }
    }
  }
  return g;
}

const TGlyphInfoArray& GlyphTable(TGlyphSetKind kind) {
  // One lazily built table per kind; magic statics make the first build thread-safe.
  static const std::array<TGlyphInfoArray, 8> tables = [] {
    std::array<TGlyphInfoArray, 8> t;
    for (int k = 0; k < 8; ++k) t[static_cast<size_t>(k)] = BuildTable(static_cast<TGlyphSetKind>(k));
    return t;
  }();
  const int k = static_cast<int>(kind);
  // A kind outside 0 to 7 gets table 0 instead of reading past the array.
  return tables[static_cast<size_t>(k >= 0 && k < 8 ? k : 0)];
}

// Maps a character to its index in this very table, -1 when absent; a map must not be used with a
// filtered list, whose indexes differ.
TGlyphCharMap BuildGlyphCharMap(const TGlyphInfoArray& table) {
  TGlyphCharMap m;
  m.fill(-1);
  for (size_t i = 0; i < table.size(); ++i)
    if (m[table[i].Ch] < 0) m[table[i].Ch] = static_cast<int16_t>(i);
  return m;
}

// The position of a set is its public index: the kGrad constants and a caller's set number index
// this array, so reordering it changes what they select.
const std::array<TGradientSet, kGradientSetCount>& GradientSets() {
  static const std::array<TGradientSet, kGradientSetCount> sets = {{
      {"Basic ASCII", " .:-=+*#%@", "10 levels - Simple ASCII: space (dark) to @ (bright)."},
      {"Punctuation", Bytes({32, 96, 39, 34, 46, 44, 58, 59}), "8 levels - Subtle punctuation density."},
      {"Block Shade", Bytes({32, 176, 177, 178, 219}), "5 levels - CP437 blocks: space, \u2591\u2592\u2593\u2588."},
      {"Ultra Detailed",
       " `.-'':_,^=;><+!rc*/z?sLTv)J7(|Fi{C}fI31tlu[neoZ5Yxjya]2ESwqkP6h9d4VpOGbUAKXHm8RD#$Bg0MNWQ%&@",
       "High detail gradient (slow, but detailed)."},
      {"Three Level", Bytes({32, 177, 219}), "3 levels - space, \u2592, \u2588."},
      {"Numbers", " 1234567890", "Digits as density ramp."},
      {"Density", " .,:;!~-_+<>i?/\\|()1{}[]rcvxzjftLCJUYXZO0Qo@", "Curated ASCII density order."},
      {"Smooth", Bytes({32,  96,  39,  34,  46, 44, 45, 126, 58,  59, 61,  33,  42, 43,  60,  62, 105, 94, 108, 73,
                        63,  47,  92,  124, 40, 41, 49, 123, 125, 91, 93,  114, 99, 118, 117, 55, 76,  67, 74,  110,
                        122, 106, 102, 116, 89, 88, 90, 79,  48,  81, 111, 35,  77, 87,  38,  56, 37,  66, 64,  36}),
       "Balanced smooth ramp (good default)."},
  }};
  return sets;
}

// A bad index leaves the map all false, without even the space. A valid one also allows the space,
// whatever the set's string holds.
void GradientCharMap(int index, TAllowedCharMap& map) {
  map.fill(false);
  if (index < 0 || index >= kGradientSetCount) return;
  for (char c : GradientSets()[static_cast<size_t>(index)].Chars) map[static_cast<uint8_t>(c)] = true;
  map[32] = true;
}

// Keeps the table's order, not the density order of the gradient string.
TGlyphInfoArray FilterGlyphs(const TGlyphInfoArray& table, const TAllowedCharMap& allowed) {
  TGlyphInfoArray out;
  for (const TGlyphInfo& g : table)
    if (allowed[g.Ch]) out.push_back(g);
  return out;
}

std::string GradientSetChars(int index) {
  if (index < 0 || index >= kGradientSetCount) return {};
  return GradientSets()[static_cast<size_t>(index)].Chars;
}

std::vector<std::string> FillGradientSetNames() {
  std::vector<std::string> names;
  names.reserve(kGradientSetCount);
  for (const TGradientSet& s : GradientSets()) names.push_back(s.Name);
  return names;
}

// ---------------------------------------------------------------------------

TTileLumaStats TileLumaStats(const TPacked* tile128) {
  int minY = 255, maxY = 0;
  int64_t sum = 0, sum2 = 0;
  for (int p = 0; p < 128; ++p) {
    const TPacked c = tile128[p];
    // The weights add up to 256, so the shift brings luma back to 0..255, with white giving
    // exactly 255.
    const int y = (77 * PackedR(c) + 150 * PackedG(c) + 29 * PackedB(c)) >> 8;
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
    sum += y;
    sum2 += static_cast<int64_t>(y) * y;
  }
  TTileLumaStats s;
  s.Contrast = maxY - minY;
  const int64_t mean = sum / 128;
  // Integer arithmetic with the mean rounded down, so the result can exceed the true variance: 64
  // pixels at 0 and 64 at 255 give 32512 - 127 * 127 = 16383 rather than about 16256.
  s.Variance = std::max<int64_t>(0, sum2 / 128 - mean * mean);
  return s;
}

// Both limits must hold for a step to be taken. A tile split evenly between luma 100 and 120 has
// contrast 20 but variance 100, so it passes over block shade and gets basic ASCII.
int AutoGradientChoice(int64_t contrast, int64_t variance) {
  if (contrast <= 20 && variance <= 80) return kGradBlockShade;
  if (contrast <= 45 && variance <= 500) return kGradBasicAscii;
  return kGradSmooth;
}

namespace {
TGlyphInfoArray FilterOrAll(const TGlyphInfoArray& table, int set) {
  TAllowedCharMap map;
  GradientCharMap(set, map);
  TGlyphInfoArray f = FilterGlyphs(table, map);
  // Falls back to the whole table when no glyph passes the filter.
  return f.empty() ? table : f;
}
}  // namespace

TGlyphCandidates BuildGlyphCandidates(TGlyphSetKind glyphSet, TGradientMode mode, int gradSet) {
  TGlyphCandidates c;
  c.Table = GlyphTable(glyphSet);
  // CharMap indexes Table, not the filtered lists built below.
  c.CharMap = BuildGlyphCharMap(c.Table);
  switch (mode) {
    case TGradientMode::gmFixed:
      // An out-of-range set number is clamped to the nearest valid one, so -1 selects set 0.
      c.Fixed = FilterOrAll(c.Table, std::clamp(gradSet, 0, kGradientSetCount - 1));
      break;
    case TGradientMode::gmAuto:
      c.Auto = true;
      c.BlockShade = FilterOrAll(c.Table, kGradBlockShade);
      c.BasicAscii = FilterOrAll(c.Table, kGradBasicAscii);
      c.Smooth = FilterOrAll(c.Table, kGradSmooth);
      c.Fixed = c.Table;
      break;
    default:
      c.Fixed = c.Table;
      break;
  }
  return c;
}

TGlyphCandidates BuildKorvelCandidates(TGlyphSetKind korvelGlyphSet, TGradientMode mode) {
  TGlyphCandidates c;
  c.Table = GlyphTable(korvelGlyphSet);
  c.CharMap = BuildGlyphCharMap(c.Table);
  if (mode == TGradientMode::gmAuto) {
    c.Fixed = c.Table;
    return c;
  }
  bool anyShade = false;
  for (const TGlyphInfo& g : c.Table) {
    const int ch = g.Ch;
    // Code 254 does not count as a shade, so it is dropped from the block prefix when the list is
    // narrowed.
    const bool shade = ch == 176 || ch == 177 || ch == 178 || (ch >= 219 && ch <= 223);
    if (shade || ch == 32) c.Fixed.push_back(g);
    anyShade = anyShade || shade;
  }
  // A table without any shade or block character (ASCII) keeps all of its glyphs: the space
  // alone would paint every cell blank.
  if (!anyShade) c.Fixed = c.Table;
  return c;
}

// Returns a reference into `c`, which must outlive its use. The thresholds behind the choice
// expect the figures TileLumaStats computes.
const TGlyphInfoArray& CandidatesForCell(const TGlyphCandidates& c, int64_t contrast, int64_t variance) {
  if (!c.Auto) return c.Fixed;
  switch (AutoGradientChoice(contrast, variance)) {
    case kGradBlockShade:
      return c.BlockShade;
    case kGradBasicAscii:
      return c.BasicAscii;
    default:
      return c.Smooth;
  }
}

}  // namespace pixmill
