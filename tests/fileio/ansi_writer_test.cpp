// The ANSI and BIN writer: SGR sequences, trimming, line endings, COMNT, SAUCE, files on disk and the copy of the
// source picture.
#include "fileio/art/ansi_writer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>

#include "fileio/art/ansi_export_opts.h"
#include "fileio/art/bin_file.h"
#include "fileio_test_util.h"

namespace pixmill {
namespace {

using test::ReadAll;
using test::TTempDir;
using test::WriteAll;

// Exactly four bytes long. RowBytes cuts with a fixed 4, so the two must change together.
const std::string kReset = "\x1b[0m";

// The attribute 0x07 matters: a space with it is the one cell that trimming drops. A test
// therefore sees only the cells it overwrites, plus any blanks to the left of them.
TCellArray BlankRows(int rows) {
  return TCellArray(static_cast<size_t>(rows) * 80, TCell{' ', 0x07});
}

// Options that isolate one row: no clear screen, no SAUCE, LF endings.
TAnsiExportOptions Plain() {
  // Trimming keeps its default, on, so the untouched cells of a row leave no bytes in the expected
  // strings.
  TAnsiExportOptions o;
  o.ClearScreen = false;
  o.AddSauce = false;
  o.LineEnding = TAnsiLineEnding::aleLF;
  return o;
}

// The bytes of row 0 of a one-row content: between the first reset and the final reset.
std::string RowBytes(const std::string& content) {
  // Content is reset, rows, reset. The result still holds the row's own reset and line ending,
  // which the expected strings must include. The checks are EXPECT because ASSERT cannot be used
  // in a function that returns a value; content under four bytes makes substr throw.
  EXPECT_EQ(content.substr(0, 4), kReset);
  EXPECT_EQ(content.substr(content.size() - 4), kReset);
  return content.substr(4, content.size() - 8);
}

TEST(AnsiExportOptions, DefaultsFollowTheFileNames) {
  TTempDir dir;
  const std::string src = dir.File("cat.photo.png");
  // The file has to exist before the options are built, because CopySourceImage is decided by
  // looking at the disk.
  WriteAll(src, "x");
  const TAnsiExportOptions o = DefaultAnsiExportOptions("/some/where/art.final.ans", src);
  EXPECT_TRUE(o.TrimTrailingSpaces);
  EXPECT_TRUE(o.ClearScreen);
  EXPECT_EQ(o.LineEnding, TAnsiLineEnding::aleLF);
  EXPECT_TRUE(o.AddSauce);
  EXPECT_EQ(o.Title, "art.final");
  EXPECT_EQ(o.Author, "vezodivoz");
  EXPECT_EQ(o.Group, "Vantor");
  EXPECT_TRUE(o.AddSourceComment);
  EXPECT_TRUE(o.IceColors);
  EXPECT_TRUE(o.CopySourceImage);
  EXPECT_FALSE(o.Terminal);
  // The other half of that rule: a missing file, an empty path and a folder each turn the copy off
  // by default.
  EXPECT_FALSE(DefaultAnsiExportOptions("a.ans", dir.File("missing.png")).CopySourceImage);
  EXPECT_FALSE(DefaultAnsiExportOptions("a.ans", "").CopySourceImage);
  EXPECT_FALSE(DefaultAnsiExportOptions("a.ans", dir.Path().string()).CopySourceImage);  // a folder
}

TEST(AnsiExportOptions, TitleFromFileName) {
  // Only the last extension of the last path component is dropped, so the dot in "/x.d/pic" does
  // not count. Where nothing is left in front of the extension, or there is no file name, the
  // title falls back to "ANSI".
  const std::pair<const char*, const char*> cases[] = {
      {"/x/y/pic.ans", "pic"}, {"pic", "pic"},         {"/x/.ans", "ANSI"}, {"", "ANSI"},
      {"/x.d/pic", "pic"},     {"a.b.c.ans", "a.b.c"}, {"/x/y/", "ANSI"},
  };
  for (const auto& [path, title] : cases) EXPECT_EQ(AnsiTitleFromFileName(path), title) << path;
}

TEST(AnsiWriter, SgrParametersPerAttribute) {
  struct Case {
    uint8_t attr;
    bool ice;
    const char* sgr;
  };
  // The low three bits are the foreground, bit 3 is bold, bits 4 to 6 are the background and bit 7
  // is blink, written only with iCE on. DOS and ANSI order colours differently, with red and blue
  // swapped. 0x9C has foreground 4, which becomes 31, bold, background 1, which becomes 44, and
  // bit 7, which becomes 5.
  const Case cases[] = {
      {0x1E, true, "\x1b[0;1;33;44m"},   {0x9C, true, "\x1b[0;1;5;31;44m"}, {0x9C, false, "\x1b[0;1;31;44m"},
      {0x07, true, "\x1b[0;37;40m"},     {0x80, true, "\x1b[0;5;30;40m"},   {0x80, false, "\x1b[0;30;40m"},
      {0x0F, true, "\x1b[0;1;37;40m"},   {0x61, true, "\x1b[0;34;43m"},     {0x35, true, "\x1b[0;35;46m"},
      {0xFF, true, "\x1b[0;1;5;37;47m"}, {0x42, false, "\x1b[0;32;41m"},
  };
  for (const Case& c : cases) {
    TCellArray cells = BlankRows(1);
    cells[0] = TCell{'A', c.attr};
    TAnsiExportOptions o = Plain();
    o.IceColors = c.ice;
    EXPECT_EQ(RowBytes(EncodeAnsiContent(cells, o)), std::string(c.sgr) + "A" + kReset + "\n")
        << "attr " << int(c.attr) << " ice " << c.ice;
  }
}

TEST(AnsiWriter, OneSgrPerAttributeRunAndAFreshOneEveryRow) {
  TCellArray cells = BlankRows(2);
  cells[0] = TCell{'a', 0x1E};
  cells[1] = TCell{'b', 0x1E};
  cells[2] = TCell{'c', 0x07};
  // Index 80 is column 0 of row 1. It has the same attribute as the 'c' before it, yet needs its
  // own SGR because the reset at the end of row 0 cleared the colours.
  cells[80] = TCell{'d', 0x07};
  const std::string out = EncodeAnsiContent(cells, Plain());
  EXPECT_EQ(out,
            kReset + "\x1b[0;1;33;44mab\x1b[0;37;40mc" + kReset + "\n" + "\x1b[0;37;40md" + kReset + "\n" + kReset);
}

TEST(AnsiWriter, IceOffSharesTheSgrOfTheDarkBackground) {
  TCellArray cells = BlankRows(1);
  // The two attributes differ only in bit 7, which iCE off leaves out. Both cells come to 0;31;44,
  // so a run has to be judged by the colours written and not by the raw attribute; otherwise the
  // same sequence would appear twice.
  cells[0] = TCell{'a', 0x94};  // red on bright blue
  cells[1] = TCell{'b', 0x14};  // red on blue
  TAnsiExportOptions o = Plain();
  o.IceColors = false;
  EXPECT_EQ(RowBytes(EncodeAnsiContent(cells, o)), "\x1b[0;31;44mab" + kReset + "\n");
}

TEST(AnsiWriter, ControlCharactersBecomeSpaces) {
  const uint8_t controls[] = {0x00, 0x07, 0x0A, 0x0D, 0x1A, 0x1B, 0x1F, 0x7F};
  for (const uint8_t ch : controls) {
    TCellArray cells = BlankRows(1);
    // The blue background keeps the replaced cell in the output. With 0x07 it would count as a
    // trailing blank and be trimmed, and the test could not see the space.
    cells[0] = TCell{ch, 0x1F};
    EXPECT_EQ(RowBytes(EncodeAnsiContent(cells, Plain())), "\x1b[0;1;37;44m " + kReset + "\n") << int(ch);
  }
  TCellArray cells = BlankRows(1);
  // Bytes from 0x80 up are written raw, one per cell, with no conversion to UTF-8.
  cells[0] = TCell{0xDB, 0x07};
  cells[1] = TCell{0x80, 0x07};
  cells[2] = TCell{0xFF, 0x07};
  EXPECT_EQ(RowBytes(EncodeAnsiContent(cells, Plain())), "\x1b[0;37;40m\xDB\x80\xFF" + kReset + "\n");
}

TEST(AnsiWriter, TrimmingDropsOnlyGreyOnBlackSpaces) {
  struct Case {
    TCell tail;
    const char* row;
  };
  // A cell is trimmed only if it is written as a space and its attribute is exactly 0x07. Bold on
  // black looks just as empty but stays, and so does 0xFF, which is not a space. 0xFF shares the
  // attribute of the X, so no second SGR comes before it.
  const Case cases[] = {
      {{' ', 0x17}, "\x1b[0;37;40mX\x1b[0;37;44m \x1b[0m\n"},
      {{' ', 0x0F}, "\x1b[0;37;40mX\x1b[0;1;37;40m \x1b[0m\n"},
      {{' ', 0x07}, "\x1b[0;37;40mX\x1b[0m\n"},
      {{0x1B, 0x07}, "\x1b[0;37;40mX\x1b[0m\n"},  // a control character counts as a space
      {{0x00, 0x07}, "\x1b[0;37;40mX\x1b[0m\n"},
      {{0xFF, 0x07}, "\x1b[0;37;40mX\xFF\x1b[0m\n"},
  };
  for (const Case& c : cases) {
    TCellArray cells = BlankRows(1);
    cells[0] = TCell{'X', 0x07};
    cells[1] = c.tail;
    EXPECT_EQ(RowBytes(EncodeAnsiContent(cells, Plain())), c.row) << int(c.tail.Ch) << "/" << int(c.tail.Attr);
  }
}

TEST(AnsiWriter, BlankRowIsResetAndLineEndingOnly) {
  TCellArray cells = BlankRows(3);
  for (int c = 0; c < 80; c += 7) cells[80 + static_cast<size_t>(c)].Ch = 0x0D;  // controls on 0x07 are blank too
  cells[160] = TCell{'Z', 0x07};
  // The first reset opens the content and the last one closes it. Each of the two blank rows in
  // between is one reset and one line feed, with no SGR at all.
  EXPECT_EQ(EncodeAnsiContent(cells, Plain()),
            kReset + kReset + "\n" + kReset + "\n" + "\x1b[0;37;40mZ" + kReset + "\n" + kReset);
}

TEST(AnsiWriter, WithoutTrimmingEveryCellIsWrittenAndNoLineEndingFollowsAFullRow) {
  TAnsiExportOptions o = Plain();
  o.TrimTrailingSpaces = false;
  const std::string out = EncodeAnsiContent(BlankRows(2), o);
  // Eighty characters already wrap the cursor to the next row. A line ending after them would move
  // down once more and leave an empty row in the picture.
  const std::string row = "\x1b[0;37;40m" + std::string(80, ' ') + kReset;
  EXPECT_EQ(out, kReset + row + row + kReset);
}

TEST(AnsiWriter, FullRowGetsNoLineEndingUnlessForATerminal) {
  TCellArray cells = BlankRows(2);
  cells[79] = TCell{'E', 0x07};  // row 0 reaches column 79
  // One column short of the edge, so nothing wraps and this row does need its line ending.
  cells[80 + 78] = TCell{'S', 0x07};
  TAnsiExportOptions o = Plain();
  const std::string row0 = "\x1b[0;37;40m" + std::string(79, ' ') + "E" + kReset;
  const std::string row1 = "\x1b[0;37;40m" + std::string(78, ' ') + "S" + kReset;
  EXPECT_EQ(EncodeAnsiContent(cells, o), kReset + row0 + row1 + "\n" + kReset);
  // Terminals commonly hold the wrap back until the next character arrives, so the line feed after
  // a full row does not skip a row there.
  o.Terminal = true;
  EXPECT_EQ(EncodeAnsiContent(cells, o), kReset + row0 + "\n" + row1 + "\n" + kReset);
}

TEST(AnsiWriter, LineEndingsAndClearScreen) {
  const std::pair<TAnsiLineEnding, std::string> cases[] = {
      {TAnsiLineEnding::aleCR, "\r"}, {TAnsiLineEnding::aleCRLF, "\r\n"}, {TAnsiLineEnding::aleLF, "\n"}};
  for (const auto& [ending, bytes] : cases) {
    TAnsiExportOptions o = Plain();
    o.LineEnding = ending;
    o.ClearScreen = true;
    TCellArray cells = BlankRows(2);
    cells[0].Ch = 'q';
    // The clear comes after the opening reset, so the screen is erased in the default colours and
    // not in whatever was set before. ESC[H is sent as well because erasing alone need not move
    // the cursor. Row 1 is blank and still gets its line ending.
    EXPECT_EQ(EncodeAnsiContent(cells, o),
              kReset + "\x1b[2J\x1b[H" + "\x1b[0;37;40mq" + kReset + bytes + kReset + bytes + kReset);
  }
}

TEST(AnsiWriter, FewerThan80CellsWriteNothing) {
  TTempDir dir;
  const std::string path = dir.File("none.ans");
  const TCellArray short_cells(79, TCell{'A', 0x1E});
  // 79 cells make no whole row, and the result is then completely empty: no resets, no end-of-file
  // byte and no SAUCE record, although the default options ask for one.
  EXPECT_EQ(EncodeAnsi(short_cells, TAnsiExportOptions{}, path, ""), "");
  EXPECT_EQ(EncodeAnsi(TCellArray{}, TAnsiExportOptions{}, path, ""), "");
  // Saving such input returns without creating a file. SaveBinFile differs: for an empty array it
  // writes an empty file.
  SaveAnsiFileEx(path, short_cells, TAnsiExportOptions{}, "");
  SaveAnsiFile(path, TCellArray{}, true, "");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(AnsiWriter, ExtraCellsBeyondTheLastWholeRowAreIgnored) {
  TCellArray cells = BlankRows(1);
  // The cell is visible, white on red, so its absence comes from the division into whole rows and
  // not from trimming.
  cells.push_back(TCell{'Q', 0x4F});
  EXPECT_EQ(EncodeAnsiContent(cells, Plain()), kReset + kReset + "\n" + kReset);
}

// ---------------------------------------------------------------------------
// Trailer: end-of-file byte, COMNT, SAUCE

uint32_t LE(const std::string& s, size_t off, int bytes) {
  uint32_t v = 0;
  // Walks from the highest byte down, so the bytes 50 00 give 0 and then 0x50, which is 80. The
  // cast to uint8_t keeps a byte of 0x80 or more from being sign-extended over the higher bits. At
  // most four bytes fit the result.
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[off + static_cast<size_t>(i)]);
  return v;
}

TEST(AnsiWriter, SauceRecordFieldsAtTheirOffsets) {
  TTempDir dir;
  const std::string src = dir.File("photo.png");
  WriteAll(src, "png bytes");
  TCellArray cells = BlankRows(3);
  cells[5] = TCell{'#', 0x9A};
  TAnsiExportOptions o;
  o.Title = std::string(40, 'T');  // cut to 35
  o.Author = "Ann";
  o.Group = "A group name longer than twenty";
  // The date is passed in so that the record does not depend on the clock.
  const std::string out = EncodeAnsi(cells, o, dir.File("x.ans"), src, "20240229");
  const std::string content = EncodeAnsiContent(cells, o);
  // One end-of-file byte, a comment block of 5 + 64 bytes and a record of 128. The offsets below
  // count from the start of the record, which is always the last 128 bytes here.
  ASSERT_EQ(out.size(), content.size() + 1 + 69 + 128);
  EXPECT_EQ(out.substr(0, content.size()), content);
  EXPECT_EQ(out[content.size()], '\x1a');
  const std::string sauce = out.substr(out.size() - 128);
  EXPECT_EQ(sauce.substr(0, 5), "SAUCE");
  EXPECT_EQ(sauce.substr(5, 2), "00");
  EXPECT_EQ(sauce.substr(7, 35), std::string(35, 'T'));
  EXPECT_EQ(sauce.substr(42, 20), "Ann" + std::string(17, ' '));
  // The cut is by bytes at 20 and lands just after "longer ", so the last space belongs to the
  // name and is not padding.
  EXPECT_EQ(sauce.substr(62, 20), "A group name longer ");
  EXPECT_EQ(sauce.substr(82, 8), "20240229");
  // The size field counts the picture bytes alone, without the end-of-file byte, the comment block
  // or the record.
  EXPECT_EQ(LE(sauce, 90, 4), content.size());
  EXPECT_EQ(sauce[94], 1);
  EXPECT_EQ(sauce[95], 1);
  EXPECT_EQ(LE(sauce, 96, 2), 80u);
  EXPECT_EQ(LE(sauce, 98, 2), 3u);
  EXPECT_EQ(LE(sauce, 100, 2), 0u);
  EXPECT_EQ(LE(sauce, 102, 2), 0u);
  // The number of comment lines. It must match the COMNT block in front of the record, since
  // ArtPictureBytes uses it to find where the picture ends.
  EXPECT_EQ(sauce[104], 1);
  // The iCE flag, set because IceColors is on by default; with it off the byte is 0.
  EXPECT_EQ(sauce[105], 1);
  EXPECT_EQ(sauce.substr(106), std::string(22, '\0'));
  const std::string comnt = out.substr(content.size() + 1, 69);
  // Only the file name is stored, not its folder. "SOURCE: photo.png" is 17 characters and is
  // padded with spaces to the full line of 64.
  EXPECT_EQ(comnt, "COMNT" + std::string("SOURCE: photo.png") + std::string(64 - 17, ' '));
}

TEST(AnsiWriter, SauceFallbacksForEmptyFields) {
  TAnsiExportOptions o;
  o.Title.clear();
  o.Author.clear();
  o.Group.clear();
  o.IceColors = false;
  // The empty title is replaced by the name of the output file, while author and group have fixed
  // fallbacks. An empty source path means no comment block, so the comment count is 0.
  const std::string out = EncodeAnsi(BlankRows(1), o, "/folder/My Art.ans", "", "20000101");
  const std::string sauce = out.substr(out.size() - 128);
  EXPECT_EQ(sauce.substr(7, 35), "My Art" + std::string(29, ' '));
  EXPECT_EQ(sauce.substr(42, 20), "pixmill_gui" + std::string(9, ' '));
  EXPECT_EQ(sauce.substr(62, 20), "Korvel" + std::string(14, ' '));
  EXPECT_EQ(sauce[104], 0);
  EXPECT_EQ(sauce[105], 0);
  const std::string untitled = EncodeAnsi(BlankRows(1), o, "/folder/.ans", "", "20000101");
  EXPECT_EQ(untitled.substr(untitled.size() - 128 + 7, 35), "ANSI" + std::string(31, ' '));
}

TEST(AnsiWriter, TrailerLayoutWithAndWithoutComment) {
  TTempDir dir;
  const std::string src = dir.File("s.jpg");
  WriteAll(src, "j");
  TCellArray cells = BlankRows(2);
  cells[0].Ch = 'x';
  struct Case {
    bool addSauce, addComment;
    std::string source;
    size_t extra;
    int comments;
  };
  // A comment block needs all four: SAUCE on, the comment option on, a source path, and a file at
  // that path. Without SAUCE nothing follows the content, not even the end-of-file byte; -1 marks
  // that case.
  const Case cases[] = {
      {true, true, src, 1 + 69 + 128, 1}, {true, false, src, 1 + 128, 0},
      {true, true, "", 1 + 128, 0},       {true, true, dir.File("gone.jpg"), 1 + 128, 0},
      {false, true, src, 0, -1},
  };
  for (const Case& c : cases) {
    TAnsiExportOptions o;
    o.AddSauce = c.addSauce;
    o.AddSourceComment = c.addComment;
    const std::string content = EncodeAnsiContent(cells, o);
    const std::string out = EncodeAnsi(cells, o, dir.File("o.ans"), c.source, "20240101");
    ASSERT_EQ(out.size(), content.size() + c.extra) << c.source;
    if (c.comments < 0) {
      EXPECT_EQ(out, content);
      continue;
    }
    EXPECT_EQ(out.substr(content.size(), 1), "\x1a");
    EXPECT_EQ(LE(out, out.size() - 128 + 90, 4), content.size());
    EXPECT_EQ(out[out.size() - 128 + 104], c.comments);
    // Holds because control characters in cells are written as spaces. A reader that stops at the
    // first 0x1A therefore gets the whole picture.
    EXPECT_EQ(out.find("\x1a"), content.size()) << "no other end-of-file byte";
  }
}

TEST(AnsiWriter, LongSourceNameGivesExactly64ByteCommentLine) {
  TTempDir dir;
  const std::string name = std::string(66, 'n') + ".png";  // 70 bytes
  const std::string src = dir.File(name);
  WriteAll(src, "p");
  // The prefix "SOURCE: " takes 8 of the 64 bytes, leaving 56 for the name. The 70-byte name loses
  // its end, extension included, so that the block keeps its fixed size.
  const std::string block = EncodeComntBlock(src);
  ASSERT_EQ(block.size(), 69u);
  EXPECT_EQ(block.substr(0, 13), "COMNTSOURCE: ");
  EXPECT_EQ(block.substr(13), std::string(56, 'n'));
}

// ---------------------------------------------------------------------------
// BIN

TEST(BinWriter, CellBytesInOrder) {
  TTempDir dir;
  TCellArray cells = BlankRows(25);
  // Control characters stay as they are here, unlike in the ANSI output, because a BIN file is
  // plain pairs of character and attribute.
  cells[0] = TCell{0x1B, 0x9C};
  // The last of 25 * 80 cells, so its pair sits at offset 2 * 1999 = 3998.
  cells[1999] = TCell{0x1A, 0xFF};
  const std::string path = dir.File("a.bin");
  SaveBinFile(path, cells);
  const std::string bytes = ReadAll(path);
  ASSERT_EQ(bytes.size(), 4000u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x1b\x9c\x20\x07", 4));
  EXPECT_EQ(bytes.substr(3998), std::string("\x1a\xff", 2));
  // Saving an empty array over an existing file cuts it to zero bytes; the old content does not
  // survive.
  SaveBinFile(path, TCellArray{});
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(ReadAll(path), "");
}

// ---------------------------------------------------------------------------
// Files on disk and the copy of the source picture

TEST(AnsiWriter, SaveAnsiFileWritesTheEncodedBytes) {
  TTempDir dir;
  const std::string out = dir.File("art.ans");
  TCellArray cells = BlankRows(2);
  cells[3] = TCell{0xB1, 0x9E};
  SaveAnsiFile(out, cells, false, "");
  const std::string bytes = ReadAll(out);
  // The short form must equal the default options for the same path with only the iCE flag
  // replaced by its third argument.
  TAnsiExportOptions o = DefaultAnsiExportOptions(out, "");
  o.IceColors = false;
  const std::string expect = EncodeAnsi(cells, o, out, "");
  ASSERT_EQ(bytes.size(), expect.size());
  // The date may differ only if the test runs across midnight.
  EXPECT_EQ(bytes.substr(0, bytes.size() - 128 + 82), expect.substr(0, expect.size() - 128 + 82));
  // The date fills offsets 82 to 89 of the record. The two comparisons stop before it and resume
  // after it.
  EXPECT_EQ(bytes.substr(bytes.size() - 128 + 90), expect.substr(expect.size() - 128 + 90));
  EXPECT_EQ(bytes[bytes.size() - 128 + 105], 0);
}

TEST(AnsiWriter, SourcePictureIsCopiedBesideTheOutput) {
  TTempDir src, out;
  const std::string pic = src.File("cat.png");
  WriteAll(pic, "the picture");
  TAnsiExportOptions o = DefaultAnsiExportOptions(out.File("cat.ans"), pic);
  ASSERT_TRUE(o.CopySourceImage);
  // The options were built for cat.ans but the save goes to art.ans. The copy takes its name from
  // the path actually saved to.
  SaveAnsiFileEx(out.File("art.ans"), BlankRows(1), o, pic);
  EXPECT_EQ(ReadAll(out.File("art_source.png")), "the picture") << "named after the ANSI file";
  EXPECT_FALSE(std::filesystem::exists(out.File("cat.png")));
  EXPECT_EQ(test::HiddenFileCount(out.Path()), 0);
}

TEST(AnsiWriter, SourceCopyNames) {
  // The copy gets the folder and stem of the output and the last extension of the source, with its
  // case kept. A leading dot does not start an extension, so ".hidden" is all stem and ".png" adds
  // nothing.
  EXPECT_EQ(SourceCopyName("art/cat.ans", "pics/photo.JPG"), "art/cat_source.JPG");
  EXPECT_EQ(SourceCopyName("/a/b.c/x.ansi", "/p/pic.tar.png"), "/a/b.c/x_source.png");
  EXPECT_EQ(SourceCopyName("noext", "/p/pic"), "noext_source");
  EXPECT_EQ(SourceCopyName("/o/.hidden", "/p/.png"), "/o/.hidden_source");
}

TEST(AnsiWriter, SourceCopyCases) {
  TTempDir a, b;
  const std::string pic = a.File("pic.png");
  WriteAll(pic, "original");
  // Into the folder that holds the picture: the copy gets its own name there.
  EXPECT_EQ(CopySourceImageBeside(a.File("x.ans"), pic), TSourceCopyResult::scCopied);
  EXPECT_EQ(ReadAll(pic), "original");
  EXPECT_EQ(ReadAll(a.File("x_source.png")), "original");
  // A picture that already is the copy's name: nothing is copied onto itself (the folder spelt differently).
  EXPECT_EQ(CopySourceImageBeside((a.Path() / "." / "x.ans").string(), a.File("x_source.png")),
            TSourceCopyResult::scSameFile);
  // A different picture of that name is kept.
  WriteAll(b.File("x_source.png"), "someone else's picture");
  // When the name is taken, the contents decide: different bytes are kept and reported here, equal
  // bytes give scAlreadyThere below.
  EXPECT_EQ(CopySourceImageBeside(b.File("x.ans"), pic), TSourceCopyResult::scTargetDiffers);
  EXPECT_EQ(ReadAll(b.File("x_source.png")), "someone else's picture");
  // The same picture already there.
  WriteAll(b.File("x_source.png"), "original");
  EXPECT_EQ(CopySourceImageBeside(b.File("x.ans"), pic), TSourceCopyResult::scAlreadyThere);
  std::filesystem::remove(b.File("x_source.png"));
  EXPECT_EQ(CopySourceImageBeside(b.File("x.ans"), pic), TSourceCopyResult::scCopied);
  EXPECT_EQ(ReadAll(b.File("x_source.png")), "original");
  // Another picture of the picture's own name beside the output is never touched.
  WriteAll(b.File("pic.png"), "mine");
  std::filesystem::remove(b.File("x_source.png"));
  EXPECT_EQ(CopySourceImageBeside(b.File("x.ans"), pic), TSourceCopyResult::scCopied);
  EXPECT_EQ(ReadAll(b.File("pic.png")), "mine");
  // A missing source and an empty path give the same result, and neither throws.
  EXPECT_EQ(CopySourceImageBeside(b.File("x.ans"), a.File("missing.png")), TSourceCopyResult::scNoSource);
  EXPECT_EQ(CopySourceImageBeside(b.File("x.ans"), ""), TSourceCopyResult::scNoSource);
  // A folder that does not exist: the copy fails quietly.
  EXPECT_EQ(CopySourceImageBeside(b.File("no/such/x.ans"), pic), TSourceCopyResult::scFailed);
}

TEST(AnsiWriter, SaveKeepsADifferentPictureOfTheSameName) {
  TTempDir a, b;
  const std::string pic = a.File("pic.png");
  WriteAll(pic, "original");
  WriteAll(b.File("pic_source.png"), "mine");
  TAnsiExportOptions o = DefaultAnsiExportOptions(b.File("pic.ans"), pic);
  // The refused copy does not stop the save: the ANSI file is written and no exception is raised.
  SaveAnsiFileEx(b.File("pic.ans"), BlankRows(1), o, pic);
  EXPECT_TRUE(std::filesystem::exists(b.File("pic.ans")));
  EXPECT_EQ(ReadAll(b.File("pic_source.png")), "mine");
}

TEST(AnsiWriter, SaveTellsWhyTheSourceWasNotCopied) {
  TTempDir a, b;
  const std::string pic = a.File("pic.png");
  // Large enough to pass the 4096-byte limit set further down, while the one-row ANSI file stays
  // under it.
  WriteAll(pic, std::string(100000, 'p'));
  TAnsiExportOptions o = DefaultAnsiExportOptions(b.File("x.ans"), pic);
  ASSERT_TRUE(o.CopySourceImage);
  // An empty string means there is nothing to report, which covers a fresh copy, an identical one
  // and a copy that was not requested.
  EXPECT_EQ(SaveAnsiFileEx(b.File("x.ans"), BlankRows(1), o, pic), "");  // copied
  EXPECT_EQ(SaveAnsiFileEx(b.File("x.ans"), BlankRows(1), o, pic), "");  // already there
  WriteAll(b.File("x_source.png"), "mine");
  EXPECT_EQ(SaveAnsiFileEx(b.File("x.ans"), BlankRows(1), o, pic),
            "a different file named \"x_source.png\" is already there");
  o.CopySourceImage = false;
  EXPECT_EQ(SaveAnsiFileEx(b.File("x.ans"), BlankRows(1), o, pic), "");  // not asked for
  o.CopySourceImage = true;
  // The conflicting x_source.png is still in place, so this also shows that a missing source is
  // reported first.
  EXPECT_EQ(SaveAnsiFileEx(b.File("x.ans"), BlankRows(1), o, a.File("gone.png")),
            "the source picture \"" + a.File("gone.png") + "\" does not exist");

  // A file size limit makes the copy fail after 4 KiB, like a full disk; the ANSI file is smaller.
  std::filesystem::remove(b.File("x_source.png"));
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the write
  // fail with an error that the copy can report.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
  // without privileges.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit applies to the whole process, so the result is stored and checked only after the
  // limit and the signal handler are restored. An ASSERT in between could leave the test with both
  // still changed. The new name y.ans makes sure a copy is really attempted.
  const std::string full = SaveAnsiFileEx(b.File("y.ans"), BlankRows(1), o, pic);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(full, "Cannot write file \"" + b.File("y_source.png") + "\": File too large");
  EXPECT_TRUE(std::filesystem::exists(b.File("y.ans")));
  // The part written before the limit was hit is removed, so no truncated picture stays behind.
  EXPECT_FALSE(std::filesystem::exists(b.File("y_source.png")));
}

TEST(AnsiWriter, FailedSaveReportsTheFileAndLeavesNothing) {
  TTempDir dir;
  const std::string path = dir.File("missing-folder/art.ans");
  try {
    // Failing to write the ANSI file itself throws, whereas a failed copy of the source only comes
    // back as text.
    SaveAnsiFileEx(path, BlankRows(1), TAnsiExportOptions{}, "");
    FAIL() << "no error";
  } catch (const PixmillError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + path + "\": No such file or directory");
  }
  try {
    // The output path is an existing folder, so opening it for writing fails. Only the system's
    // reason is looked for in the message.
    SaveBinFile(dir.Path().string(), BlankRows(1));
    FAIL() << "no error";
  } catch (const PixmillError& e) {
    EXPECT_NE(std::string(e.what()).find("Is a directory"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace pixmill
