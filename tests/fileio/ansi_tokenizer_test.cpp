// The tokenizer under both ANSI readers: the same bytes split by each dialect's rules.
#include "fileio/art/ansi_tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pixmill {
namespace {

using namespace std::string_literals;

// The tokens as text: a character as its code, an escape as "E<char>", a sequence as
// "<final>(count:first,second)".
std::string Tokens(const std::string& bytes, TAnsiDialect dialect) {
  TAnsiTokenizer tokens(bytes, dialect);
  TAnsiToken t;
  std::string out;
  while (tokens.Next(t)) {
    if (!out.empty()) out += ' ';
    switch (t.Kind) {
      case TAnsiToken::TKind::tkChar:
        out += std::to_string(t.Byte);
        break;
      case TAnsiToken::TKind::tkEscape:
        out += "E" + std::to_string(t.Byte);
        break;
      case TAnsiToken::TKind::tkSequence:
        out += std::string(1, static_cast<char>(t.Byte)) + "(" + std::to_string(t.Params.Count) + ":" +
               std::to_string(t.Params.FirstOr(-1)) + "," + std::to_string(t.Params.SecondOr(-1)) + ")";
        break;
    }
  }
  return out;
}

TEST(AnsiTokenizer, EachDialectKeepsItsOwnRules) {
  struct TCase {
    std::string Bytes;
    std::string Cells;
    std::string Shades;
  };
  const std::vector<TCase> cases = {
      {"A\r\n", "65 13 10", "65 13 10"},
      // An empty parameter counts as 0 for the cell reader and is skipped by the shade reader.
      {"\x1b[1;;5m", "m(3:1,0)", "m(2:1,5)"},
      // Signs: skipped by the cell reader, a sign of the number for the shade reader.
      {"\x1b[-3A", "A(1:3,-1)", "A(1:-3,-1)"},
      {"\x1b[4+2B", "B(1:42,-1)", "B(1:0,-1)"},
      // Past the 32-bit range: saturated, or not a number.
      {"\x1b[99999999999C", "C(1:2147483647,-1)", "C(1:0,-1)"},
      // A UTF-8 block element: three bytes, or the full block.
      {"\xe2\x96\x88", "226 150 136", "219"},
      {"\x1b" "7\x1b" "8", "E55 E56", "E55 E56"},
      {"\x1b[", "", ""},         // the data ends inside the sequence
      {"A\x1b[12", "65", "65"},  // likewise, after a character
      {"A\x1b", "65", "65"},     // ESC as the last byte
      {"\x1b[m", "m(0:-1,-1)", "m(0:-1,-1)"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Tokens(c.Bytes, TAnsiDialect::adCells), c.Cells) << c.Bytes;
    EXPECT_EQ(Tokens(c.Bytes, TAnsiDialect::adShades), c.Shades) << c.Bytes;
  }
}

TEST(AnsiTokenizer, SgrListFoldsIntoItsLastValues) {
  TAnsiTokenizer tokens("\x1b[0;1;31;44;5;39m", TAnsiDialect::adCells);
  TAnsiToken t;
  ASSERT_TRUE(tokens.Next(t));
  TSgrState s;
  s.Bg = 3;
  t.Params.ApplySgr(s);
  EXPECT_EQ(s.Fg, 7);  // 39: the default foreground, bold off
  EXPECT_FALSE(s.Bold);
  EXPECT_EQ(s.Bg, 1);  // 44: blue, DOS order
  EXPECT_TRUE(s.Blink);
  EXPECT_EQ(AttrOf(s, true), 0x97);
  EXPECT_EQ(AttrOf(s, false), 0x17);
}

}  // namespace
}  // namespace pixmill
