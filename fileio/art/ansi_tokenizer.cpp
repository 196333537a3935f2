/*
 * Turns the bytes of an ANSI file into tokens, one per Next call, and folds colour parameters
 * while they are read. Next takes ESC together with the character after it, and ReadSequence
 * passes "ESC [" on to the reader of the chosen dialect. Each parameter goes through
 * TCsiParams::Push into a TSgrPatch, which changes no colour state until ApplySgr is given one;
 * AttrOf packs such a state into an attribute byte. Only pos_ changes between calls, and it only
 * moves forward.
 */
#include "fileio/art/ansi_tokenizer.h"

#include <algorithm>
#include <limits>

namespace pixmill {

namespace {

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();

// SGR colour digits are in ANSI order (1 = red, 4 = blue), attributes in DOS order (1 = blue,
// 4 = red). The same table as the writer's; it is its own inverse.
constexpr std::array<uint8_t, 8> kDosColorOfAnsiDigit{0, 4, 2, 6, 1, 5, 3, 7};

bool IsFinalByte(uint8_t b) {
  return b >= 0x40 && b <= 0x7E;
}

// A run of digits and signs in a shades parameter. Other characters inside it are skipped; it reads
// as a number when it is an optional sign and digits within the 32-bit range.
struct TSignedRun {
  bool Started = false;
  bool Invalid = false;
  bool HasDigits = false;
  bool Negative = false;
  int64_t Value = 0;

  // A sign is accepted only as the first character: "5-3" turns invalid and reads as 0. A lone
  // sign has no digits but still sets Started, so it is pushed as a parameter of value 0.
  void Add(uint8_t b) {
    if (b == '+' || b == '-') {
      if (Started) Invalid = true;
      Negative = b == '-';
    } else if (!Invalid) {
      HasDigits = true;
      Value = Value * 10 + (b - '0');
      // The limit is 2^31, one more than the largest positive number, so that -2147483648 can
      // still be read; Number() turns +2147483648 into 0. Once invalid, Value stops growing and
      // cannot overflow.
      if (Value > kInt32Max + 1) Invalid = true;
    }
    Started = true;
  }
  int64_t Number() const {
    if (Invalid || !HasDigits) return 0;
    const int64_t v = Negative ? -Value : Value;
    return (v < kInt32Min || v > kInt32Max) ? 0 : v;
  }
};

}  // namespace

// With Fg 4, Bold, Bg 1 and Blink, ice gives 9 * 16 + 12 = 0x9C; without ice, blink is dropped and
// the result is 0x1C.
uint8_t AttrOf(const TSgrState& s, bool ice) {
  const int fg = std::min(15, s.Fg + (s.Bold ? 8 : 0));
  const int bg = std::min(15, s.Bg + ((s.BrightBg || (s.Blink && ice)) ? 8 : 0));
  return static_cast<uint8_t>(bg * 16 + fg);
}

void TSgrPatch::Add(int64_t p) {
  if (p < 0) return;
  if (p == 0) {
    // The full mask makes ApplyTo overwrite every field, so "1;0;31" leaves plain red on black
    // whatever the state was before.
    Value = TSgrState{};
    Mask = kAll;
  } else if (p == 1 || p == 22) {
    SetBold(p == 1);
  } else if (p == 5 || p == 25) {
    Value.Blink = p == 5;
    Mask |= kBlink;
  } else if (p >= 30 && p <= 37) {
    SetFg(p - 30);
  } else if (p == 39) {
    SetFg(-1);
    SetBold(false);
  } else if (p >= 40 && p <= 47) {
    SetBg(p - 40, false);
  } else if (p == 49) {
    SetBg(-1, false);
  } else if (p >= 90 && p <= 97) {
    // Bright foregrounds are stored as bold plus a base colour. A later 22 therefore darkens them,
    // and 39 has to clear bold as well.
    SetFg(p - 90);
    SetBold(true);
  } else if (p >= 100 && p <= 107) {
    SetBg(p - 100, true);
  }
}

void TSgrPatch::ApplyTo(TSgrState& s) const {
  if (Mask & kFg) s.Fg = Value.Fg;
  if (Mask & kBg) s.Bg = Value.Bg;
  if (Mask & kBold) s.Bold = Value.Bold;
  if (Mask & kBlink) s.Blink = Value.Blink;
  if (Mask & kBright) s.BrightBg = Value.BrightBg;
}

void TSgrPatch::SetFg(int64_t digit) {
  Value.Fg = digit < 0 ? 7 : kDosColorOfAnsiDigit[static_cast<size_t>(digit)];
  Mask |= kFg;
}

void TSgrPatch::SetBg(int64_t digit, bool bright) {
  Value.Bg = digit < 0 ? 0 : kDosColorOfAnsiDigit[static_cast<size_t>(digit)];
  Value.BrightBg = bright;
  Mask |= kBg | kBright;
}

void TSgrPatch::SetBold(bool on) {
  Value.Bold = on;
  Mask |= kBold;
}

void TCsiParams::Push(int64_t v) {
  // Both tests use Count before it grows. Every value also goes into Sgr, because the final byte
  // that tells whether this is a colour sequence has not been read yet.
  if (Count == 0) First = v;
  if (Count == 1) Second = v;
  if (Count < kInt32Max) ++Count;
  Sgr.Add(v);
}

void TCsiParams::ApplySgr(TSgrState& s) const {
  // An empty list leaves the patch mask at 0, which would change nothing, so the reset is done
  // here.
  if (Count == 0) {
    s = TSgrState{};
  } else {
    Sgr.ApplyTo(s);
  }
}

TAnsiTokenizer::TChar TAnsiTokenizer::CharAt(size_t i) const {
  const uint8_t b = static_cast<uint8_t>(bytes_[i]);
  if (dialect_ == TAnsiDialect::adCells) return {b, 1};
  // All three bytes must be present; a cut-off E2 96 at the end of the data is read as single
  // bytes.
  if (b == 0xE2 && i + 2 < bytes_.size() && static_cast<uint8_t>(bytes_[i + 1]) == 0x96) {
    switch (static_cast<uint8_t>(bytes_[i + 2])) {
      case 0x80:
        return {0xDF, 3};
      case 0x84:
        return {0xDC, 3};
      case 0x88:
        return {0xDB, 3};
      case 0x8C:
        return {0xDD, 3};
      case 0x90:
        return {0xDE, 3};
      case 0x91:
        return {0xB0, 3};
      case 0x92:
        return {0xB1, 3};
      case 0x93:
        return {0xB2, 3};
      default:
        return {0x20, 3};
    }
  }
  return {b, 1};
}

// Params is refilled only for tkSequence. When the caller reuses a token, the other kinds still
// carry the parameters of an earlier sequence.
bool TAnsiTokenizer::Next(TAnsiToken& t) {
  if (pos_ >= bytes_.size()) return false;
  const TChar c = CharAt(pos_);
  pos_ += c.Length;
  if (c.Ch != 0x1B) {
    t.Kind = TAnsiToken::TKind::tkChar;
    t.Byte = c.Ch;
    return true;
  }
  if (pos_ >= bytes_.size()) return false;  // ESC as the last byte
  const TChar after = CharAt(pos_);
  pos_ += after.Length;
  if (after.Ch == '[') return ReadSequence(t);
  t.Kind = TAnsiToken::TKind::tkEscape;
  t.Byte = after.Ch;
  return true;
}

bool TAnsiTokenizer::ReadSequence(TAnsiToken& t) {
  t.Kind = TAnsiToken::TKind::tkSequence;
  t.Params = TCsiParams{};
  const bool done = dialect_ == TAnsiDialect::adCells ? ReadCellsSequence(t) : ReadShadesSequence(t);
  if (!done) pos_ = bytes_.size();
  return done;
}

bool TAnsiTokenizer::ReadCellsSequence(TAnsiToken& t) {
  bool pending = false;
  int64_t value = 0;
  for (; pos_ < bytes_.size(); ++pos_) {
    const uint8_t b = static_cast<uint8_t>(bytes_[pos_]);
    if (b >= '0' && b <= '9') {
      pending = true;
      value = std::min(kInt32Max, value * 10 + (b - '0'));
    } else if (b == ';') {
      t.Params.Push(pending ? value : 0);
      pending = false;
      value = 0;
    } else if (IsFinalByte(b)) {
      // Only a ';' pushes an empty parameter: "ESC[;5H" gives 0 and 5, while "ESC[5;H" gives just
      // 5.
      if (pending) t.Params.Push(value);
      t.Byte = b;
      ++pos_;
      return true;
    }
  }
  return false;
}

bool TAnsiTokenizer::ReadShadesSequence(TAnsiToken& t) {
  TSignedRun run;
  while (pos_ < bytes_.size()) {
    const TChar c = CharAt(pos_);
    pos_ += c.Length;
    if (IsFinalByte(c.Ch)) {
      if (run.Started) t.Params.Push(run.Number());
      t.Byte = c.Ch;
      return true;
    }
    if (c.Ch == ';') {
      // Empty parameters are dropped here, so later ones move up: "ESC[;5H" has 5 as its first
      // parameter, where the cells dialect has 0.
      if (run.Started) t.Params.Push(run.Number());
      run = TSignedRun{};
    } else if ((c.Ch >= '0' && c.Ch <= '9') || c.Ch == '+' || c.Ch == '-') {
      run.Add(c.Ch);
    }
  }
  return false;
}

}  // namespace pixmill
