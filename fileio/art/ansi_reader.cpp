#include "fileio/art/ansi_reader.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <vector>

#include "fileio/art/ansi_tokenizer.h"
#include "fileio/art/sauce.h"

namespace pixmill {

namespace {

constexpr int kCols = kCellCols;
constexpr TCell kBlankCell{0x20, 0x07};
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// ---------------------------------------------------------------------------
// The cell grid: 80 columns, rows kept only once something is written into them. Rows not kept
// read as the latest whole-row erase that covered them (or as blank cells), so erasing, however
// often and however far down, costs no more than the rows the file itself wrote.

class TLazyGrid {
 public:
  using TRow = std::array<TCell, kCols>;

  // The row, created when absent. Valid until the next erase.
  TRow& Row(int64_t row) {
    if (row == cacheRow_ && cache_ != nullptr) return *cache_;
    auto it = rows_.find(row);
    if (it == rows_.end()) {
      TRow fresh;
      fresh.fill(Default(row));
      it = rows_.emplace(row, fresh).first;
    }
    cacheRow_ = row;
    cache_ = &it->second;
    return it->second;
  }
  void Set(int64_t row, int64_t col, TCell c) { Row(row)[static_cast<size_t>(col)] = c; }
  void FillRow(int64_t row, int64_t fromCol, int64_t toCol, TCell c) {
    TRow& r = Row(row);
    for (int64_t x = fromCol; x <= toCol; ++x) r[static_cast<size_t>(x)] = c;
  }
  // Every row from `first` down to the last one, whole.
  void EraseRowsFrom(int64_t first, TCell c) {
    Invalidate();
    rows_.erase(rows_.lower_bound(first), rows_.end());
    while (!suffix_.empty() && suffix_.back().Edge >= first) suffix_.pop_back();
    suffix_.push_back({++clock_, first, c});
  }
  // Every row above `end`, whole.
  void EraseRowsBefore(int64_t end, TCell c) {
    if (end <= 0) return;
    Invalidate();
    rows_.erase(rows_.begin(), rows_.lower_bound(end));
    while (!prefix_.empty() && prefix_.back().Edge <= end) prefix_.pop_back();
    prefix_.push_back({++clock_, end, c});
  }
  // The first `rows` rows, row-major.
  TCellArray Take(int64_t rows) const {
    TCellArray out;
    out.reserve(static_cast<size_t>(rows) * kCols);
    for (int64_t y = 0; y < rows; ++y) {
      auto it = rows_.find(y);
      if (it != rows_.end()) {
        out.insert(out.end(), it->second.begin(), it->second.end());
      } else {
        out.insert(out.end(), kCols, Default(y));
      }
    }
    return out;
  }

 private:
  struct TErase {
    int64_t Time = 0;
    int64_t Edge = 0;  // first row erased (suffix) or the row after the last erased (prefix)
    TCell Cell;
  };

  // What a row holds when nothing was written into it since the last erase covering it.
  TCell Default(int64_t row) const {
    // Suffix erases: edges rise up the stack, so the ones covering `row` are a bottom run and the
    // latest of them is its top. Prefix erases: edges fall up the stack, likewise.
    const TErase* best = nullptr;
    auto s =
        std::upper_bound(suffix_.begin(), suffix_.end(), row, [](int64_t r, const TErase& e) { return r < e.Edge; });
    if (s != suffix_.begin()) best = &*(s - 1);
    auto p =
        std::upper_bound(prefix_.begin(), prefix_.end(), row, [](int64_t r, const TErase& e) { return r >= e.Edge; });
    if (p != prefix_.begin() && (best == nullptr || (p - 1)->Time > best->Time)) best = &*(p - 1);
    return best != nullptr ? best->Cell : kBlankCell;
  }
  void Invalidate() { cache_ = nullptr; }

  std::map<int64_t, TRow> rows_;
  std::vector<TErase> suffix_;
  std::vector<TErase> prefix_;
  int64_t clock_ = 0;
  int64_t cacheRow_ = -1;
  TRow* cache_ = nullptr;
};

// Rows a file can reach: a line feed or a wrap costs at least one byte per row, only a cursor jump
// goes further for less. Beyond the first kRowsAlwaysReached rows, jumps and erasing are held to
// this many rows past the file's own size, so that a few bytes can never make the grid (and so
// memory) as large as a huge maximum row count.
constexpr int64_t kJumpRowSlack = 1024;
// Rows always within reach, whatever the file's size: every row count a caller of the program
// passes (the render command takes at most 100000) reads exactly as the rules say.
constexpr int64_t kRowsAlwaysReached = 100000;

int64_t ReachableRows(std::string_view picture, int32_t maxRows) {
  const int64_t reach = std::max<int64_t>(static_cast<int64_t>(picture.size()) + kJumpRowSlack, kRowsAlwaysReached);
  return std::min<int64_t>(maxRows, reach);
}

int64_t Clamp(int64_t v, int64_t lo, int64_t hi) {
  return std::max(lo, std::min(hi, v));
}

struct TCursor {
  int64_t Row = 0;
  int64_t Col = 0;
};

// ---------------------------------------------------------------------------
// The general reader

class TCellReader {
 public:
  TCellReader(int64_t maxRows, bool ice) : maxRows_(maxRows), ice_(ice) {}

  void Read(std::string_view bytes) {
    TAnsiTokenizer tokens(bytes, TAnsiDialect::adCells);
    TAnsiToken t;
    while (!stopped_ && tokens.Next(t)) {
      if (t.Kind == TAnsiToken::TKind::tkSequence) {
        Command(t.Byte, t.Params);
      } else if (t.Kind == TAnsiToken::TKind::tkEscape) {
        Escape(t.Byte);
      } else {
        Char(t.Byte);
      }
    }
  }

  TAnsiCells Result() const {
    TAnsiCells r;
    const int64_t used = std::min(usedIdx_, maxRows_ - 1) + 1;
    r.UsedRows = static_cast<int32_t>(used);
    r.Cells = grid_.Take(used);
    return r;
  }

 private:
  uint8_t Attr() const { return AttrOf(sgr_, ice_); }

  void NextRow() {
    ++cur_.Row;
    if (cur_.Row >= maxRows_) {
      stopped_ = true;
      return;
    }
    usedIdx_ = std::max(usedIdx_, cur_.Row);
  }

  void Print(uint8_t ch) {
    if (cur_.Col > kCols - 1) {
      cur_.Col = 0;
      if (++cur_.Row >= maxRows_) {
        stopped_ = true;
        return;
      }
    }
    grid_.Set(cur_.Row, cur_.Col, TCell{ch, Attr()});
    if (++cur_.Col > kCols - 1) {
      cur_.Col = 0;
      ++cur_.Row;
    }
    usedIdx_ = std::max(usedIdx_, cur_.Row);
    if (cur_.Row >= maxRows_) stopped_ = true;
  }

  void Char(uint8_t b) {
    if (b == 0x0D) {
      cur_.Col = 0;
    } else if (b == 0x0A) {
      cur_.Col = 0;
      NextRow();
    } else if (b == 0x09) {
      cur_.Col = std::min<int64_t>(kCols - 1, (cur_.Col / 8 + 1) * 8);
    } else if (b >= 0x20) {
      Print(b);
    }
  }

  // ESC 7 and ESC 8 save and restore the cursor; other escapes do nothing.
  void Escape(uint8_t b) {
    if (b == '7') {
      saved_ = cur_;
      hasSaved_ = true;
    } else if (b == '8') {
      if (hasSaved_) cur_ = saved_;
    }
  }

  void Command(uint8_t final, const TCsiParams& p) {
    const int64_t lastRow = maxRows_ - 1;
    switch (final) {
      case 'A':
        cur_.Row = std::max<int64_t>(0, cur_.Row - p.FirstOr(1));
        break;
      case 'B':
        cur_.Row = std::min(lastRow, cur_.Row + p.FirstOr(1));
        break;
      case 'C':
        cur_.Col = std::min<int64_t>(kCols - 1, cur_.Col + p.FirstOr(1));
        break;
      case 'D':
        cur_.Col = std::max<int64_t>(0, cur_.Col - p.FirstOr(1));
        break;
      case 'G':
        cur_.Col = Clamp(p.FirstOr(0) - 1, 0, kCols - 1);
        break;
      case 'H':
      case 'f':
        cur_.Row = Clamp(p.FirstOr(0) - 1, 0, lastRow);
        cur_.Col = Clamp(p.SecondOr(0) - 1, 0, kCols - 1);
        break;
      case 'J':
        EraseDisplay(p.FirstOr(0));
        break;
      case 'K':
        EraseLine(p.FirstOr(0));
        break;
      case 'm':
        p.ApplySgr(sgr_);
        break;
      case 's':
        saved_ = cur_;
        hasSaved_ = true;
        break;
      case 'u':
        if (hasSaved_) cur_ = saved_;
        break;
      default:
        break;
    }
  }

  void EraseDisplay(int64_t mode) {
    const TCell blank{0x20, Attr()};
    const int64_t col = std::min<int64_t>(cur_.Col, kCols - 1);
    if (mode == 0) {
      grid_.FillRow(cur_.Row, col, kCols - 1, blank);
      grid_.EraseRowsFrom(cur_.Row + 1, blank);
    } else if (mode == 1) {
      grid_.EraseRowsBefore(cur_.Row, blank);
      grid_.FillRow(cur_.Row, 0, col, blank);
    } else if (mode == 2) {
      grid_.EraseRowsFrom(0, blank);
    }
  }

  void EraseLine(int64_t mode) {
    const TCell blank{0x20, Attr()};
    const int64_t col = std::min<int64_t>(cur_.Col, kCols - 1);
    if (mode == 0) grid_.FillRow(cur_.Row, col, kCols - 1, blank);
    if (mode == 1) grid_.FillRow(cur_.Row, 0, col, blank);
    if (mode == 2) grid_.FillRow(cur_.Row, 0, kCols - 1, blank);
  }

  const int64_t maxRows_;
  const bool ice_;
  TLazyGrid grid_;
  TSgrState sgr_;
  TCursor cur_, saved_;
  bool hasSaved_ = false;
  bool stopped_ = false;
  int64_t usedIdx_ = 0;
};

// ---------------------------------------------------------------------------
// The shade reader

class TShadeReader {
 public:
  TShadeReader(int64_t maxRows, bool ice) : maxRows_(maxRows), ice_(ice) {}

  // Escapes other than control sequences are dropped.
  void Read(std::string_view bytes) {
    TAnsiTokenizer tokens(bytes, TAnsiDialect::adShades);
    TAnsiToken t;
    while (tokens.Next(t)) {
      if (t.Kind == TAnsiToken::TKind::tkSequence) {
        Command(t.Byte, t.Params);
      } else if (t.Kind == TAnsiToken::TKind::tkChar) {
        Char(t.Byte);
      }
    }
  }

  TAnsiShades Result() const {
    TAnsiShades r;
    const int64_t used = Clamp(usedIdx_, 0, maxRows_ - 1) + 1;
    r.UsedRows = static_cast<int32_t>(used);
    r.Cells = grid_.Take(used);
    auto sat = [](int64_t v) { return static_cast<int32_t>(std::min(v, kInt32Max)); };
    r.Counts.Spaces = sat(counts_[0]);
    r.Counts.LightShades = sat(counts_[1]);
    r.Counts.MediumShades = sat(counts_[2]);
    r.Counts.DarkShades = sat(counts_[3]);
    r.Counts.FullBlocks = sat(counts_[4]);
    r.Counts.LowerHalves = sat(counts_[5]);
    r.Counts.LeftHalves = sat(counts_[6]);
    r.Counts.RightHalves = sat(counts_[7]);
    r.Counts.UpperHalves = sat(counts_[8]);
    r.Counts.ShadeCells = sat(total_);
    return r;
  }

 private:
  static int CounterOf(uint8_t glyph) {
    switch (glyph) {
      case 0x20:
        return 0;
      case 0xB0:
        return 1;
      case 0xB1:
        return 2;
      case 0xB2:
        return 3;
      case 0xDB:
        return 4;
      case 0xDC:
        return 5;
      case 0xDD:
        return 6;
      case 0xDE:
        return 7;
      case 0xDF:
        return 8;
      default:
        return -1;
    }
  }

  void Count(uint8_t glyph, int64_t cells) {
    const int k = CounterOf(glyph);
    if (k < 0) return;
    counts_[static_cast<size_t>(k)] += cells;
    total_ += cells;
  }

  // Writes `c` into columns from..to of `row`: counted, and the row is now used.
  void Write(int64_t row, int64_t from, int64_t to, TCell c) {
    grid_.FillRow(row, from, to, c);
    Count(c.Ch, to - from + 1);
    usedIdx_ = std::max(usedIdx_, row);
  }

  void Print(uint8_t ch) {
    const uint8_t attr = AttrOf(sgr_, ice_);
    if (ch == 0x20 && (attr >> 4) != 0) ch = 0xDB;
    Write(cur_.Row, cur_.Col, cur_.Col, TCell{FoldShadeGlyph(ch), attr});
    if (++cur_.Col >= kCols) {
      cur_.Col = 0;
      if (cur_.Row < maxRows_ - 1) ++cur_.Row;
    }
  }

  void Char(uint8_t ch) {
    if (ch == 0x08) {
      if (cur_.Col > 0) --cur_.Col;
    } else if (ch == 0x0D) {
      cur_.Col = 0;
    } else if (ch == 0x0A) {
      if (cur_.Row < maxRows_ - 1) ++cur_.Row;
    } else if (ch >= 0x20) {
      Print(ch);
    }
  }

  void Command(uint8_t final, const TCsiParams& p) {
    const int64_t lastRow = maxRows_ - 1;
    const int64_t n = p.FirstOr(1);
    switch (final) {
      case 'A':
        cur_.Row = Clamp(cur_.Row - n, 0, lastRow);
        break;
      case 'B':
        cur_.Row = Clamp(cur_.Row + n, 0, lastRow);
        break;
      case 'C':
        cur_.Col = Clamp(cur_.Col + n, 0, kCols - 1);
        break;
      case 'D':
        cur_.Col = Clamp(cur_.Col - n, 0, kCols - 1);
        break;
      case 'H':
      case 'f':
        cur_.Row = Clamp(p.FirstOr(1) - 1, 0, lastRow);
        cur_.Col = Clamp(p.SecondOr(1) - 1, 0, kCols - 1);
        break;
      case 'J':
        EraseDisplay(p.FirstOr(0));
        break;
      case 'K':
        EraseLine(p.FirstOr(0));
        break;
      case 'm':
        p.ApplySgr(sgr_);
        break;
      case 's':
        saved_ = cur_;
        hasSaved_ = true;
        break;
      case 'u':
        if (hasSaved_) cur_ = saved_;
        break;
      default:
        break;
    }
  }

  // Erasing the display writes blanks through the write step down to the last row: every erased
  // cell is counted and the used rows reach the bottom of the grid. Rows below the ones written
  // so far are not stored; they read as erased.
  void EraseDisplay(int64_t mode) {
    const TCell blank{0x20, AttrOf(sgr_, ice_)};
    const int64_t last = maxRows_ - 1;
    if (mode == 0) {
      Write(cur_.Row, cur_.Col, kCols - 1, blank);
      if (cur_.Row < last) {
        grid_.EraseRowsFrom(cur_.Row + 1, blank);
        Count(blank.Ch, (last - cur_.Row) * kCols);
        usedIdx_ = last;
      }
    } else if (mode == 2) {
      grid_.EraseRowsFrom(0, blank);
      Count(blank.Ch, (last + 1) * kCols);
      usedIdx_ = last;
      cur_ = TCursor{};
    }
  }

  void EraseLine(int64_t mode) {
    const TCell blank{0x20, AttrOf(sgr_, ice_)};
    if (mode == 0) Write(cur_.Row, cur_.Col, kCols - 1, blank);
    if (mode == 1) Write(cur_.Row, 0, cur_.Col, blank);
    if (mode == 2) Write(cur_.Row, 0, kCols - 1, blank);
  }

  const int64_t maxRows_;
  const bool ice_;
  TLazyGrid grid_;
  TSgrState sgr_;
  TCursor cur_, saved_;
  bool hasSaved_ = false;
  int64_t usedIdx_ = 0;
  std::array<int64_t, 9> counts_{};
  int64_t total_ = 0;
};

}  // namespace

uint8_t FoldShadeGlyph(uint8_t ch) {
  if (ch == 0x20 || (ch >= 0xB0 && ch <= 0xB2) || (ch >= 0xDB && ch <= 0xDF)) return ch;
  switch (ch) {
    case 0x2E:
    case 0x5C:
    case 0x60:
      return 0x20;
    case 0x23:
    case 0x25:
    case 0x26:
    case 0x2A:
    case 0x40:
      return 0xB2;
    case 0x2C:
    case 0x3A:
    case 0x3B:
      return 0xB0;
    default:
      return 0xB1;
  }
}

TAnsiCells ReadAnsiCells(std::string_view bytes, int32_t maxRows, bool ice) {
  if (maxRows < 1) return TAnsiCells{};
  const std::string_view picture = ArtPictureBytes(bytes);
  TCellReader reader(ReachableRows(picture, maxRows), ice);
  reader.Read(picture);
  return reader.Result();
}

TAnsiShades ReadAnsiShades(std::string_view bytes, int32_t maxRows, bool ice) {
  const std::string_view picture = ArtPictureBytes(bytes);
  TShadeReader reader(ReachableRows(picture, std::max(1, maxRows)), ice);
  reader.Read(picture);
  return reader.Result();
}

}  // namespace pixmill
