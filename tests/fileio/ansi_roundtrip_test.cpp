// Writer output read back: by a small independent ANSI parser, and by ansilove (a real viewer), whose rendering of
// the .ans must equal its rendering of the .bin of the same cells.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fileio/art/ansi_writer.h"
#include "fileio/art/bin_file.h"
#include "fileio/image_loader.h"
#include "fileio_test_util.h"

namespace pixmill {
namespace {

using test::TTempDir;

// A screen as DOS ANSI.SYS shows it: the cursor wraps right after the 80th character, LF starts a new line,
// CR goes to column 0, 0x1A ends the file. Only the SGR codes the writer uses are understood.
// `deferredWrap`: a terminal such as xterm, which wraps only when a character follows the 80th one (a line ending
// there just moves to the next line).
TCellArray ParseAnsi(const std::string& bytes, bool deferredWrap = false) {
  TCellArray screen;
  size_t row = 0, col = 0;
  bool wrapPending = false;
  bool bold = false, blink = false;
  int fg = 7, bg = 0;
  auto put = [&](uint8_t ch) {
    if (wrapPending) {
      wrapPending = false;
      col = 0;
      ++row;
    }
    if (screen.size() < (row + 1) * 80) screen.resize((row + 1) * 80, TCell{' ', 0x07});
    const int f = fg + (bold ? 8 : 0), b = bg + (blink ? 8 : 0);
    screen[row * 80 + col] = TCell{ch, static_cast<uint8_t>(b << 4 | f)};
    if (col == 79 && deferredWrap) {
      wrapPending = true;
    } else if (++col == 80) {
      col = 0;
      ++row;
    }
  };
  static const int ansiToDos[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t b = static_cast<uint8_t>(bytes[i]);
    if (b == 0x1A) break;
    if (b == '\n') {
      ++row;
      col = 0;
      wrapPending = false;
    } else if (b == '\r') {
      col = 0;
      wrapPending = false;
    } else if (b == 0x1B && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      size_t j = i + 2;
      std::vector<int> params{0};
      while (j < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[j])) || bytes[j] == ';')) {
        if (bytes[j] == ';') {
          params.push_back(0);
        } else {
          params.back() = params.back() * 10 + (bytes[j] - '0');
        }
        ++j;
      }
      EXPECT_LT(j, bytes.size());
      const char cmd = bytes[j];
      if (cmd == 'm') {
        for (int p : params) {
          if (p == 0) {
            bold = blink = false;
            fg = 7;
            bg = 0;
          } else if (p == 1) {
            bold = true;
          } else if (p == 5) {
            blink = true;
          } else if (p >= 30 && p <= 37) {
            fg = ansiToDos[p - 30];
          } else if (p >= 40 && p <= 47) {
            bg = ansiToDos[p - 40];
          } else {
            ADD_FAILURE() << "unexpected SGR parameter " << p;
          }
        }
      } else if (cmd == 'H') {
        row = col = 0;
      } else if (cmd != 'J') {
        ADD_FAILURE() << "unexpected sequence " << cmd;
      }
      i = j;
    } else {
      put(b);
    }
  }
  return screen;
}

// A grid with every attribute 0x00-0xFF, every character byte, full rows, trimmed rows and a blank row.
TCellArray SyntheticGrid() {
  TCellArray cells(12 * 80, TCell{' ', 0x07});
  for (size_t i = 0; i < 256; ++i) {
    const uint8_t chars[] = {0xDB, 0xB1, 'A', 0xDC, 0xB0, 0xDF, 0xB2, 'g', ' '};
    cells[i] = TCell{chars[i % 9], static_cast<uint8_t>(i)};
  }
  for (size_t i = 0; i < 256; ++i) cells[320 + i] = TCell{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i)};
  // Row 8: a short row; row 9: blank; row 10: ends with a coloured space at column 79; row 11: 40 cells.
  for (size_t c = 0; c < 17; ++c) cells[8 * 80 + c] = TCell{static_cast<uint8_t>(0xC0 + c), 0x4E};
  cells[10 * 80 + 3] = TCell{'x', 0x0A};
  cells[10 * 80 + 79] = TCell{' ', 0x70};
  for (size_t c = 0; c < 40; ++c) cells[11 * 80 + c] = TCell{0xB2, static_cast<uint8_t>(0x18 + c)};
  return cells;
}

// What a screen shows for the cells: control characters as spaces, bright backgrounds dark without iCE.
TCellArray Shown(TCellArray cells, bool ice) {
  for (TCell& c : cells) {
    if (c.Ch < 0x20 || c.Ch == 0x7F) c.Ch = ' ';
    if (!ice) c.Attr &= 0x7F;
  }
  return cells;
}

// The parsed screen padded to the grid's rows (rows of trimmed blank cells at the end are never drawn).
void ExpectSameScreen(TCellArray parsed, const TCellArray& expect) {
  ASSERT_LE(parsed.size(), expect.size());
  parsed.resize(expect.size(), TCell{' ', 0x07});
  for (size_t i = 0; i < expect.size(); ++i) {
    ASSERT_EQ(parsed[i], expect[i]) << "row " << i / 80 << " column " << i % 80;
  }
}

TEST(AnsiRoundTrip, ParsedOutputEqualsTheCells) {
  for (const bool ice : {true, false}) {
    for (const bool trim : {true, false}) {
      for (const TAnsiLineEnding eol : {TAnsiLineEnding::aleLF, TAnsiLineEnding::aleCRLF}) {
        for (const bool terminal : {false, true}) {
          TAnsiExportOptions o;
          o.IceColors = ice;
          o.TrimTrailingSpaces = trim;
          o.LineEnding = eol;
          o.Terminal = terminal;
          const TCellArray cells = SyntheticGrid();
          SCOPED_TRACE(testing::Message()
                       << "ice " << ice << " trim " << trim << " eol " << int(eol) << " terminal " << terminal);
          TCellArray parsed = ParseAnsi(EncodeAnsi(cells, o, "t.ans", "", "20240101"), terminal);
          ExpectSameScreen(parsed, Shown(cells, ice));
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// ansilove

bool HaveAnsilove() {
  return std::system("command -v ansilove >/dev/null 2>&1") == 0;
}

TSourceImage Ansilove(const std::string& args, const std::string& in, const std::string& png) {
  const std::string cmd = "ansilove -q " + args + " -o '" + png + "' '" + in + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return LoadSourceImage(png);
}

void ExpectSamePicture(const TSourceImage& a, const TSourceImage& b) {
  ASSERT_EQ(a.Width, b.Width);
  ASSERT_EQ(a.Height, b.Height);
  for (int y = 0; y < a.Height; ++y) {
    for (int x = 0; x < a.Width; ++x) {
      ASSERT_EQ(a.Pixel(x, y), b.Pixel(x, y))
          << "pixel " << x << "," << y << " (row " << y / 16 << " column " << x / 8 << ")";
    }
  }
}

struct AnsiloveCase {
  const char* name;
  bool ice;
  bool trim;
  TAnsiLineEnding eol;
  bool clear;
};

class AnsiloveCompare : public testing::TestWithParam<AnsiloveCase> {};

TEST_P(AnsiloveCompare, AnsAndBinRenderAlike) {
  if (!HaveAnsilove()) GTEST_SKIP() << "ansilove is not installed";
  const AnsiloveCase& c = GetParam();
  TTempDir dir;
  TCellArray cells = SyntheticGrid();
  // Control characters are written as spaces: give the BIN the same, so the pictures are comparable.
  cells = Shown(cells, true);
  TAnsiExportOptions o;
  o.IceColors = c.ice;
  o.TrimTrailingSpaces = c.trim;
  o.LineEnding = c.eol;
  o.ClearScreen = c.clear;
  SaveAnsiFileEx(dir.File("a.ans"), cells, o, "");
  SaveBinFile(dir.File("a.bin"), c.ice ? cells : Shown(cells, false));
  const std::string ice = c.ice ? "-i " : "";
  const TSourceImage ans = Ansilove(ice, dir.File("a.ans"), dir.File("ans.png"));
  const TSourceImage bin = Ansilove(ice + "-c 80", dir.File("a.bin"), dir.File("bin.png"));
  EXPECT_EQ(bin.Height, 12 * 16);
  ExpectSamePicture(ans, bin);
}

INSTANTIATE_TEST_SUITE_P(
    Writer, AnsiloveCompare,
    testing::Values(AnsiloveCase{"ice_trim_lf", true, true, TAnsiLineEnding::aleLF, true},
                    AnsiloveCase{"ice_full_rows_crlf", true, false, TAnsiLineEnding::aleCRLF, true},
                    AnsiloveCase{"no_ice_trim_crlf", false, true, TAnsiLineEnding::aleCRLF, false},
                    AnsiloveCase{"no_ice_full_rows_lf", false, false, TAnsiLineEnding::aleLF, false}),
    [](const testing::TestParamInfo<AnsiloveCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace pixmill
