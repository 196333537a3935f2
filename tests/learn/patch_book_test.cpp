// The patch book: cell luma and signatures, learning and filtering, and the ".pch" file with its
// hostile variants.
#include "learn/patch_book.h"
#include "tests/common/patch_fixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../common/test_files.h"

namespace pixmill {
namespace {

using test::DataFile;
using test::ReadAll;
using test::TTempDir;
using test::WriteAll;

constexpr TCell kWhite{0xDB, 0x0F};  // luma 255
constexpr TCell kGrey{0xDB, 0x07};   // luma 170
constexpr TCell kBlack{0x20, 0x07};  // luma 0

TCellArray Grid(int w, int h, TCell fill) {
  return TCellArray(static_cast<size_t>(w * h), fill);
}

// A grid whose every cell differs in character and attribute from its neighbours.
TCellArray Varied(int w, int h) {
  TCellArray cells(static_cast<size_t>(w * h));
  for (int i = 0; i < w * h; ++i)
    cells[static_cast<size_t>(i)] = {static_cast<uint8_t>(i * 7 + 3), static_cast<uint8_t>(i * 13)};
  return cells;
}

using test::Flat;
using test::MakePatch;

bool SamePatches(const TPatchArray& a, const TPatchArray& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].Size != b[i].Size || a[i].Signature != b[i].Signature || a[i].Tile != b[i].Tile) return false;
  }
  return true;
}

bool SameBook(const TPatchbook& a, const TPatchbook& b) {
  return SamePatches(a.Patches10, b.Patches10) && SamePatches(a.Patches5, b.Patches5) &&
         SamePatches(a.Patches3, b.Patches3);
}

TEST(PatchSignature, CellLumaMixesForegroundAndBackgroundByFontCoverage) {
  struct Case {
    TCell cell;
    int luma;
  };
  const Case cases[] = {
      {{0xDB, 0x0F}, 255},  // full block, white on black
      {{0xDB, 0x70}, 0},    // full block, black on grey
      {{0x20, 0x70}, 170},  // space shows the grey background
      {{0xB2, 0x0F}, 193},  // 97 of 128 pixels: 255 * 97 div 128
      {{0xB1, 0x1F}, 137},  // 64 pixels: (255 * 64 + 19 * 64) div 128, blue luma 19
  };
  for (const Case& c : cases) EXPECT_EQ(CellLuma(c.cell), c.luma) << int{c.cell.Ch} << "/" << int{c.cell.Attr};
}

TEST(PatchSignature, SubBlockMeansTruncateAndEmptyRangesClampAtTheEdge) {
  // 10 x 10 area: sub-block (0, 0) covers columns 0-1 and rows 0-1.
  TCellArray cells = Grid(12, 12, kBlack);
  cells[0] = kWhite;  // one white cell of four: 255 div 4
  auto sig = PatchSignature(cells, 12, 12, 0, 0, 10);
  EXPECT_EQ(sig[0], 63);
  cells[1] = kWhite;  // two of four: 510 div 4
  sig = PatchSignature(cells, 12, 12, 0, 0, 10);
  EXPECT_EQ(sig[0], 127);
  EXPECT_EQ(sig[5], 0);

  // 3 x 3 area: the first sub-row and sub-column are empty away from the top-left edge, while at
  // the edge clamping turns them into row 0 / column 0.
  TCellArray g = Grid(6, 6, kWhite);
  const auto inner = PatchSignature(g, 6, 6, 1, 1, 3);
  const auto edge = PatchSignature(g, 6, 6, 0, 0, 3);
  for (int i = 0; i < 16; ++i) {
    const bool emptyInside = i < 4 || i % 4 == 0;
    EXPECT_EQ(inner[static_cast<size_t>(i)], emptyInside ? 0 : 255) << i;
    EXPECT_EQ(edge[static_cast<size_t>(i)], 255) << i;
  }
  // A buffer smaller than the grid gives an all-zero signature instead of reading past its end.
  EXPECT_EQ(PatchSignature(TCellArray(5, kWhite), 6, 6, 0, 0, 3), Flat(0));
}

TEST(PatchSignature, DistanceAndMatchPercent) {
  EXPECT_EQ(SignatureDistance(Flat(0), Flat(255)), 4080);
  EXPECT_EQ(SignatureDistance(Flat(170), Flat(255)), 1360);
  EXPECT_EQ(MatchPercent(0), 100);
  EXPECT_EQ(MatchPercent(1360), 67);  // 100 - 136000 div 4080
  EXPECT_EQ(MatchPercent(4080), 0);
}

TEST(PatchbookLearn, CountsCapAndTooSmallBuffers) {
  TPatchbook book;
  book.Learn(Varied(80, 25), 80, 25, 6000);
  EXPECT_EQ(book.Patches10.size(), 60u);
  EXPECT_EQ(book.Patches5.size(), 418u);
  EXPECT_EQ(book.Patches3.size(), 1794u);
  // The second 10 x 10 patch sits at (5, 0) and carries that area's cells and signature.
  const TCellArray cells = Varied(80, 25);
  const TPatch& p = book.Patches10[1];
  EXPECT_EQ(p.Size, 10);
  EXPECT_EQ(p.Signature, PatchSignature(cells, 80, 25, 5, 0, 10));
  EXPECT_EQ(p.Tile[12], cells[1 * 80 + 5 + 2]);

  // Patches already in a list count towards the cap.
  book.Learn(cells, 80, 25, 100);
  EXPECT_EQ(book.Patches10.size(), 100u);
  EXPECT_EQ(book.Patches5.size(), 418u);

  TPatchbook none;
  none.Learn(TCellArray(80 * 25 - 1), 80, 25, 6000);
  none.Learn(cells, 0, 25, 6000);
  none.Learn(cells, 80, 25, 0);
  EXPECT_FALSE(none.HasAny());
}

TEST(PatchbookFilter, KeepsOnlyBlockAndShadePatchesInOrder) {
  TPatchbook book;
  const uint8_t fills[] = {0x20, 'A', 0xB0, 0xDC, 0xB1, 0xDF, 0xB2, 0xDB};
  for (size_t i = 0; i < std::size(fills); ++i)
    book.Patches5.push_back(MakePatch(5, Flat(static_cast<uint8_t>(i)), {fills[i], 0x07}));
  TPatch mixed = MakePatch(3, Flat(0), {0xB1, 0x07});
  mixed.Tile[8].Ch = 0xDD;
  book.Patches3.push_back(mixed);
  book.FilterBlocks();
  std::vector<uint8_t> kept;
  for (const TPatch& p : book.Patches5) kept.push_back(p.Tile[0].Ch);
  EXPECT_EQ(kept, (std::vector<uint8_t>{0x20, 0xB0, 0xB1, 0xB2, 0xDB}));
  EXPECT_TRUE(book.Patches3.empty());
}

// ---------------------------------------------------------------------------
// ".pch" files

TPatchbook LearntBook() {
  TPatchbook book;
  book.Learn(Varied(16, 11), 16, 11, 6000);
  return book;
}

TPatchbook Sentinel() {
  TPatchbook book;
  book.Patches5.push_back(MakePatch(5, Flat(9), {'S', 0x07}));
  return book;
}

TEST(PatchbookFile, RoundTripAndLayout) {
  TTempDir dir;
  const TPatchbook book = LearntBook();
  ASSERT_TRUE(SavePatchbook(book, dir.File("a.pch")));
  const std::string bytes = ReadAll(dir.File("a.pch"));
  EXPECT_EQ(bytes.substr(0, 8), std::string("PCH1\x01\x00\x00\x00", 8));
  EXPECT_EQ(bytes.substr(8, 4), std::string("\x02\x00\x00\x00", 4));  // two patches of 10 x 10
  EXPECT_EQ(bytes[12], 10);
  const size_t expected =
      8 + 12 + (book.Patches10.size() * 221) + (book.Patches5.size() * 71) + (book.Patches3.size() * 39);
  EXPECT_EQ(bytes.size(), expected);

  TPatchbook loaded = Sentinel();
  ASSERT_TRUE(LoadPatchbook(loaded, dir.File("a.pch")));
  EXPECT_TRUE(SameBook(loaded, book));
  EXPECT_EQ(test::HiddenFileCount(dir.Path()), 0);

  EXPECT_FALSE(SavePatchbook(book, dir.File("missing/a.pch")));
  EXPECT_FALSE(LoadPatchbook(loaded, dir.File("missing.pch")));
  EXPECT_FALSE(LoadPatchbook(loaded, dir.Str()));
  EXPECT_TRUE(SameBook(loaded, book));
}

TEST(PatchbookFile, MagicNegativeCountsAndEveryTruncation) {
  TTempDir dir;
  const std::string path = dir.File("b.pch");
  ASSERT_TRUE(SavePatchbook(LearntBook(), path));
  const std::string good = ReadAll(path);

  std::string other = good;
  other[3] = '9';  // the fourth byte and the version are not checked
  other[4] = 7;
  WriteAll(path, other);
  TPatchbook book;
  EXPECT_TRUE(LoadPatchbook(book, path));
  EXPECT_TRUE(SameBook(book, LearntBook()));

  other = good;
  other[2] = 'X';
  WriteAll(path, other);
  book = Sentinel();
  EXPECT_FALSE(LoadPatchbook(book, path));
  EXPECT_TRUE(SameBook(book, Sentinel()));

  // Negative counts read as empty lists.
  WriteAll(path, std::string("PCH1\x01\x00\x00\x00", 8) + std::string("\xff\xff\xff\xff", 4) +
                     std::string("\x00\x00\x00\x80", 4) + std::string("\xfe\xff\xff\xff", 4));
  EXPECT_TRUE(LoadPatchbook(book, path));
  EXPECT_FALSE(book.HasAny());

  // Every proper prefix of a small book (one patch of each size) is refused and leaves the book
  // as it was.
  TPatchbook small;
  small.Learn(Varied(10, 10), 10, 10, 1);
  ASSERT_TRUE(SavePatchbook(small, path));
  const std::string whole = ReadAll(path);
  ASSERT_EQ(whole.size(), 8u + 12u + 221u + 71u + 39u);
  for (size_t len = 0; len < whole.size(); ++len) {
    WriteAll(path, whole.substr(0, len));
    book = Sentinel();
    EXPECT_FALSE(LoadPatchbook(book, path)) << len;
    EXPECT_TRUE(SameBook(book, Sentinel())) << len;
  }
}

TEST(PatchbookFile, HostileFilesAreRefused) {
  const char* files[] = {
      "bad/pch_huge_count.pch",            // count 0x7fffffff in a 16-byte file
      "bad/pch_bad_cell_count.pch",        // a 3 x 3 record claiming 8 cells
      "bad/pch_negative_cell_count.pch",   // a 3 x 3 record claiming -9 cells
      "bad/pch_bad_size_byte.pch",         // size byte 4
      "bad/pch_size_not_of_its_list.pch",  // a 3 x 3 record in the 5 x 5 list
      "bad/pch_truncated.pch",             // ends inside its second 3 x 3 record
      "bad/pch_short_header.pch",          // 7 bytes
  };
  for (const char* f : files) {
    TPatchbook book = Sentinel();
    EXPECT_FALSE(LoadPatchbook(book, DataFile(f))) << f;
    EXPECT_TRUE(SameBook(book, Sentinel())) << f;
  }
}

TEST(PatchbookFile, AHugeBookKeepsTheFirstPatchesOfEachSizeAndSaysSo) {
  // A scaled case of a book of millions of patches: one 3x3 patch more than the limit, the last of
  // them with a bad record (a book past the limit is still checked to its end).
  TTempDir dir;
  TPatchbook big;
  for (int32_t i = 0; i <= kMaxPatchesPerSize; ++i) {
    big.Patches3.push_back(MakePatch(3, Flat(static_cast<uint8_t>(i)), {static_cast<uint8_t>(i), 0x07}));
  }
  big.Patches5.push_back(MakePatch(5, Flat(1), {'F', 0x07}));
  const std::string path = dir.File("big.pch");
  ASSERT_TRUE(SavePatchbook(big, path));
  TPatchbook book;
  std::string note = "stale";
  ASSERT_TRUE(LoadPatchbook(book, path, &note));
  EXPECT_EQ(book.Patches3.size(), static_cast<size_t>(kMaxPatchesPerSize));
  EXPECT_EQ(book.Patches3.back().Tile[0].Ch, static_cast<uint8_t>(kMaxPatchesPerSize - 1));
  EXPECT_EQ(book.Patches5.size(), 1u);
  EXPECT_EQ(note, "The patch book " + path + " holds " + std::to_string(kMaxPatchesPerSize + 1) +
                      " patches of 3x3 cells; only the first " + std::to_string(kMaxPatchesPerSize) +
                      " of each size are used.");
  // Within the limit: no note.
  ASSERT_TRUE(SavePatchbook(Sentinel(), path));
  ASSERT_TRUE(LoadPatchbook(book, path, &note));
  EXPECT_EQ(note, "");
  // A bad record past the limit still refuses the file.
  ASSERT_TRUE(SavePatchbook(big, path));
  std::string bytes = ReadAll(path);
  // Header, no 10x10 patch, one 5x5 record of 71 bytes, then the 3x3 list of 39-byte records.
  const size_t last3 = 8 + 4 + 4 + 71 + 4 + static_cast<size_t>(kMaxPatchesPerSize) * 39;
  bytes[last3] = 4;  // size byte
  WriteAll(path, bytes);
  TPatchbook kept = Sentinel();
  EXPECT_FALSE(LoadPatchbook(kept, path, &note));
  EXPECT_TRUE(SameBook(kept, Sentinel()));
}

}  // namespace
}  // namespace pixmill
