// The escape-sequence tokenizer under both ANSI readers. It splits a file's bytes into characters, escapes and
// control sequences (ESC [ parameters final-byte) with their parameters folded as they are read, so an endless
// sequence needs no memory. The two readers read the same syntax by different rules, chosen by a dialect:
//
//   cells   one byte is one character. A parameter is a run of digits (an empty one counts as 0, a value
//           saturates at 2^31-1); other bytes inside a sequence are skipped.
//   shades  the UTF-8 block elements (E2 96 xx) are one character each, read as their code page 437 glyph. A
//           parameter is an optional sign and digits, other characters inside it skipped; it reads as 0 when it is
//           not a number in the 32-bit range, and an empty parameter is not counted.
//
// In both, ESC takes the one character after it (ESC [ opens a sequence), and the data ending inside a sequence
// ends the reading.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pixmill {

// The colour state SGR sequences change. Colours are in DOS order (1 = blue, 4 = red).
struct TSgrState {
  uint8_t Fg = 7;
  uint8_t Bg = 0;
  bool Bold = false;
  bool Blink = false;
  bool BrightBg = false;
};

// The attribute byte of the state. `ice`: blink means a bright background.
uint8_t AttrOf(const TSgrState& s, bool ice);

// The effect of a whole SGR parameter list: every parameter sets some fields to constants, so the list folds into
// the fields it set and their last values.
struct TSgrPatch {
  enum : uint8_t { kFg = 1, kBg = 2, kBold = 4, kBlink = 8, kBright = 16, kAll = 31 };
  TSgrState Value;
  uint8_t Mask = 0;

  void Add(int64_t p);
  void ApplyTo(TSgrState& s) const;

 private:
  void SetFg(int64_t digit);  // digit -1: the default colour (grey)
  void SetBg(int64_t digit, bool bright);
  void SetBold(bool on);
};

// The parameters a control sequence needs: the first two, how many there were, and their SGR effect. Bounded
// however long the list is.
struct TCsiParams {
  int64_t First = 0;
  int64_t Second = 0;
  int64_t Count = 0;
  TSgrPatch Sgr;

  void Push(int64_t v);
  int64_t FirstOr(int64_t def) const { return Count > 0 ? First : def; }
  int64_t SecondOr(int64_t def) const { return Count > 1 ? Second : def; }
  // ESC[m with no parameter resets the colours, as ESC[0m does.
  void ApplySgr(TSgrState& s) const;
};

enum class TAnsiDialect : uint8_t { adCells, adShades };

struct TAnsiToken {
  enum class TKind : uint8_t {
    tkChar,      // a character, control characters included
    tkEscape,    // ESC and the character after it (not '[')
    tkSequence,  // a control sequence: Byte is its final byte, Params its parameters
  };
  TKind Kind = TKind::tkChar;
  uint8_t Byte = 0;
  TCsiParams Params;
};

class TAnsiTokenizer {
 public:
  TAnsiTokenizer(std::string_view bytes, TAnsiDialect dialect) : bytes_(bytes), dialect_(dialect) {}

  // The next token; false at the end of the data, and when it ends inside a sequence.
  bool Next(TAnsiToken& t);

 private:
  struct TChar {
    uint8_t Ch = 0;
    size_t Length = 1;
  };
  TChar CharAt(size_t i) const;
  bool ReadSequence(TAnsiToken& t);
  bool ReadCellsSequence(TAnsiToken& t);
  bool ReadShadesSequence(TAnsiToken& t);

  std::string_view bytes_;
  TAnsiDialect dialect_;
  size_t pos_ = 0;
};

}  // namespace pixmill
