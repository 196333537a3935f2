#include "fileio/hex_palette.h"

#include "fileio/read_file.h"

namespace pixmill {
namespace {

int HexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

constexpr bool IsBlankByte(char ch) {
  return static_cast<unsigned char>(ch) <= 32;
}

// Reads lines one byte at a time in constant memory: a line is kept only as far as it could still be a colour
// (at most "#RRGGBB" between its blanks), so a huge file or a huge line costs no memory.
class THexLineScanner {
 public:
  explicit THexLineScanner(TRGBArray& colors) : colors_(colors) {}

  // Returns false once the palette is full.
  bool Feed(std::string_view chunk) {
    for (const char ch : chunk) {
      if (ch == '\n' || ch == '\r') {
        EndLine();
      } else if (IsBlankByte(ch)) {
        if (len_ > 0) ++pendingBlanks_;
      } else {
        // Blanks inside the line belong to it.
        for (; pendingBlanks_ > 0; --pendingBlanks_) Push(' ');
        Push(ch);
      }
      if (colors_.size() >= kMaxHexPaletteColors) return false;
    }
    return true;
  }

  void Finish() { EndLine(); }

 private:
  static constexpr size_t kKeep = 8;  // one more than "#RRGGBB": enough to know a line is too long

  void Push(char ch) {
    if (len_ < kKeep) buf_[len_] = ch;
    ++len_;
  }

  void EndLine() {
    if (colors_.size() < kMaxHexPaletteColors && len_ > 0 && len_ <= kKeep) Accept();
    len_ = 0;
    pendingBlanks_ = 0;
  }

  void Accept() {
    if (buf_[0] == '/' || buf_[0] == ';') return;
    const char* p = buf_;
    size_t n = len_;
    if (*p == '#') {
      ++p;
      --n;
    }
    if (n != 6) return;
    uint32_t v = 0;
    for (size_t i = 0; i < 6; ++i) {
      const int d = HexDigit(p[i]);
      if (d < 0) return;
      v = (v << 4) | static_cast<uint32_t>(d);
    }
    colors_.push_back(TRGB{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
  }

  TRGBArray& colors_;
  char buf_[kKeep] = {};
  size_t len_ = 0;
  size_t pendingBlanks_ = 0;
};

bool Conclude(TRGBArray& colors) {
  if (colors.size() >= 2) return true;
  colors.clear();
  return false;
}

}  // namespace

bool ParseHexPalette(std::string_view text, TRGBArray& colors) {
  colors.clear();
  // Editors on some systems start a UTF-8 text with a byte-order mark; it is not part of the first line.
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  THexLineScanner scanner(colors);
  if (scanner.Feed(text)) scanner.Finish();
  return Conclude(colors);
}

bool LoadHexPalette(const std::string& fileName, TRGBArray& colors, std::string* error) {
  colors.clear();
  if (error != nullptr) error->clear();
  if (fileName.empty()) return false;
  std::string text;
  if (ReadFileLimited(fileName, kMaxPresetFileBytes, text, error) != TReadStatus::rsOk) return false;
  if (ParseHexPalette(text, colors)) return true;
  if (error != nullptr) *error = "Fewer than 2 colours in the palette file: " + fileName;
  return false;
}

}  // namespace pixmill
