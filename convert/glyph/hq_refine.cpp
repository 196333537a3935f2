#include "convert/glyph/hq_refine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "convert/glyph/glyph_pipeline.h"
#include "convert/glyph/glyph_tables.h"

namespace pixmill {

namespace {

// Ink masks of all 256 font characters.
const std::array<std::array<uint64_t, 2>, 256>& FontMasks() {
  static const std::array<std::array<uint64_t, 2>, 256> masks = [] {
    std::array<std::array<uint64_t, 2>, 256> m{};
    for (int ch = 0; ch < 256; ++ch) m[static_cast<size_t>(ch)] = MakeGlyphInfo(static_cast<uint8_t>(ch)).Mask;
    return m;
  }();
  return masks;
}

inline bool Ink(const std::array<uint64_t, 2>& mask, int p) {
  return ((mask[static_cast<size_t>(p >> 6)] >> (p & 63)) & 1u) != 0;
}

// PaletteDistance(colour, palette[i], i) remembered per (colour, i): the engine's state does not
// change during the sweep, and sampled blocks repeat their colours a lot.
class TDistanceMemo {
 public:
  TDistanceMemo(const TEngine& e, const TPalette16& pal)
      : engine_(e), pal_(pal), keys_(kSize, 0), values_(new int64_t[kSize]) {}
  int64_t operator()(TPacked colour, int i) {
    const uint32_t key = (colour | (static_cast<uint32_t>(i) << 24)) + 1;
    const size_t slot = (key * 0x9E3779B1u) >> (32 - kBits);
    if (keys_[slot] == key) return values_[slot];
    const int64_t d = engine_.PaletteDistance(colour, pal_[static_cast<size_t>(i)], i);
    keys_[slot] = key;
    values_[slot] = d;
    return d;
  }

 private:
  static constexpr int kBits = 16;
  static constexpr size_t kSize = size_t{1} << kBits;
  const TEngine& engine_;
  const TPalette16& pal_;
  std::vector<uint32_t> keys_;
  std::unique_ptr<int64_t[]> values_;  // read only where the key matches, so left unset
};

// Sum of PaletteDistance over the pixels whose ink bit equals `ink`, against palette entry i.
int64_t PartError(TDistanceMemo& dist, const TTile& block, const std::array<uint64_t, 2>& mask, bool ink, int i) {
  int64_t sum = 0;
  for (int p = 0; p < kTilePixels; ++p)
    if (Ink(mask, p) == ink) sum += dist(block[static_cast<size_t>(p)], i);
  return sum;
}

// The glyph error of one cell split into its fixed ink part (character and foreground never
// change in the sweep) and a paper part per background, each worked out once.
struct TCellError {
  int64_t InkPart = 0;
  std::array<int64_t, 16> Paper{};
  uint16_t HavePaper = 0;
  bool HaveInk = false;
  bool HaveBlock = false;
};

// What one thread needs of its own: the pre-match cache (unless the blocks come pre-matched)
// and the distance cache.
struct TWorker {
  TWorker(const TEngine& e, const TPalette16& pal, const TConvertOptions& o, bool preMatch) : Dist(e, pal) {
    if (preMatch) InitTilePreMatcher(PreMatcher, e, o);
  }
  TTilePreMatcher PreMatcher;
  TDistanceMemo Dist;
};

struct TSweep {
  TSweep(const TEngine& e, const TSourceImage& img, const TConvertOptions& o, TCellArray& c, int rows)
      : Engine(e), Image(img), Options(o), Cells(c), Rows(rows), Ice(o.IceColors) {}
  const TEngine& Engine;
  const TSourceImage& Image;
  const TConvertOptions& Options;
  TCellArray& Cells;
  int Rows;
  bool Ice;
  TPalette16 Pal{};
  const TTileGrid* Grid = nullptr;
  bool UsePreMatched = false;  // Grid->PreMatched holds this conversion's pre-matched tiles
  TTileSampling Sampling;
  std::vector<TTile> Blocks;       // per cell, when the grid is at hand
  std::vector<TCellError> Errors;  // per cell, alongside Blocks
  TTile Scratch{};
  TCellError ScratchError;

  int Bg(const TCell& c) const { return Ice ? (c.Attr >> 4) : ((c.Attr >> 4) & 7); }
  const TCell& At(int x, int y) const { return Cells[static_cast<size_t>(y) * kCellCols + static_cast<size_t>(x)]; }

  void MakeBlock(TWorker& w, int x, int y, TTile& block) const {
    if (UsePreMatched) {
      block = Grid->PreMatched[static_cast<size_t>(y) * kCellCols + static_cast<size_t>(x)];
      if (Options.HQSharpen > 0) SharpenTile(block, Options.HQSharpen);
      return;
    }
    TTile adjusted;
    if (Grid != nullptr) {
      adjusted = Grid->Tile(x, y);
    } else {
      SampleAdjustedTile(Image, Sampling, x, y, adjusted);
    }
    PreMatchTile(w.PreMatcher, adjusted, x, y, block);
    if (Options.HQSharpen > 0) SharpenTile(block, Options.HQSharpen);
  }

  // The glyph pixel block and error record of cell (x, y).
  std::pair<const TTile*, TCellError*> CellData(TWorker& w, int x, int y) {
    if (Blocks.empty()) {
      MakeBlock(w, x, y, Scratch);
      ScratchError = TCellError{};
      return {&Scratch, &ScratchError};
    }
    const size_t i = static_cast<size_t>(y) * kCellCols + static_cast<size_t>(x);
    if (!Errors[i].HaveBlock) {
      MakeBlock(w, x, y, Blocks[i]);
      Errors[i].HaveBlock = true;
    }
    return {&Blocks[i], &Errors[i]};
  }

  static int64_t Error(TWorker& w, const TTile& block, TCellError& err, uint8_t ch, int fg, int bg) {
    const auto& mask = FontMasks()[ch];
    if (!err.HaveInk) {
      err.InkPart = PartError(w.Dist, block, mask, true, fg);
      err.HaveInk = true;
    }
    if (!(err.HavePaper & (1u << bg))) {
      err.Paper[static_cast<size_t>(bg)] = PartError(w.Dist, block, mask, false, bg);
      err.HavePaper = static_cast<uint16_t>(err.HavePaper | (1u << bg));
    }
    return err.InkPart + err.Paper[static_cast<size_t>(bg)];
  }

  // Candidate backgrounds of cell (x, y) whose own background is bg: its own, the existing
  // neighbours' (left, right, up, down), their majority; each once, at most 8.
  int Candidates(int x, int y, int bg, std::array<int, 8>& list) const {
    int n = 0;
    auto add = [&](int c) {
      for (int k = 0; k < n; ++k)
        if (list[static_cast<size_t>(k)] == c) return;
      if (n < 8) list[static_cast<size_t>(n++)] = c;
    };
    add(bg);
    std::array<int, 16> count{};
    const int nx[4] = {x - 1, x + 1, x, x};
    const int ny[4] = {y, y, y - 1, y + 1};
    bool any = false;
    for (int k = 0; k < 4; ++k) {
      if (nx[k] < 0 || nx[k] >= kCellCols || ny[k] < 0 || ny[k] >= Rows) continue;
      const int nb = Bg(At(nx[k], ny[k]));
      add(nb);
      ++count[static_cast<size_t>(nb)];
      any = true;
    }
    if (any) {
      int major = 0;
      for (int c = 1; c < 16; ++c)
        if (count[static_cast<size_t>(c)] > count[static_cast<size_t>(major)]) major = c;
      add(major);
    }
    return n;
  }

  // Works out, ahead of the sweep, the block of every cell and the errors of the candidates it
  // has in the starting grid (the sweep works out any others when it meets them). Every value
  // depends on its cell alone, so threads cannot change one.
  void Prepare() {
    if (Blocks.empty()) return;
    const int threads = std::min(WorkerThreads(Options), Rows);
    auto work = [&](int first) {
      TWorker w(Engine, Pal, Options, !UsePreMatched);
      std::array<int, 8> list{};
      for (int y = first; y < Rows; y += threads)
        for (int x = 0; x < kCellCols; ++x) {
          const TCell& cell = At(x, y);
          auto [block, err] = CellData(w, x, y);
          const int n = Candidates(x, y, Bg(cell), list);
          for (int k = 0; k < n; ++k) Error(w, *block, *err, cell.Ch, cell.Attr & 15, list[static_cast<size_t>(k)]);
        }
    };
    std::vector<std::thread> pool;
    std::vector<std::exception_ptr> errors(static_cast<size_t>(threads));
    for (int t = 1; t < threads; ++t)
      pool.emplace_back([&, t] {
        try {
          work(t);
        } catch (...) {
          errors[static_cast<size_t>(t)] = std::current_exception();
        }
      });
    try {
      work(0);
    } catch (...) {
      errors[0] = std::current_exception();
    }
    for (std::thread& th : pool) th.join();
    for (const std::exception_ptr& e : errors)
      if (e) std::rethrow_exception(e);
  }

  void RefineCell(TWorker& w, int x, int y) {
    TCell& cell = Cells[static_cast<size_t>(y) * kCellCols + static_cast<size_t>(x)];
    const uint8_t ch = cell.Ch;
    const int fg = cell.Attr & 15;
    const int bg = Bg(cell);
    auto [block, err] = CellData(w, x, y);
    const int64_t e0 = Error(w, *block, *err, ch, fg, bg);
    const int m0 = NeighbourMismatch(Cells, Rows, x, y, bg, Ice);
    std::array<int, 8> list{};
    const int n = Candidates(x, y, bg, list);

    const int64_t allowance = std::llrint(static_cast<double>(e0) * 1.003);
    int64_t bestErr = e0;
    int best = bg;
    for (int k = 0; k < n; ++k) {
      const int c = list[static_cast<size_t>(k)];
      const int64_t e = Error(w, *block, *err, ch, fg, c);
      const int m = NeighbourMismatch(Cells, Rows, x, y, c, Ice);
      if (e < bestErr || (e <= allowance && m < m0 && e < bestErr + 2500)) {
        bestErr = e;
        best = c;
      }
    }
    cell.Attr = PackAttr(fg, best, Ice);
  }
};

}  // namespace

int64_t GlyphError(const TEngine& engine, const TTile& block, const TPalette16& palette, uint8_t ch, int fg, int bg) {
  const auto& mask = FontMasks()[ch];
  int64_t sum = 0;
  for (int p = 0; p < kTilePixels; ++p) {
    const int i = Ink(mask, p) ? fg : bg;
    sum += engine.PaletteDistance(block[static_cast<size_t>(p)], palette[static_cast<size_t>(i)], i);
  }
  return sum;
}

int NeighbourMismatch(const TCellArray& cells, int rows, int x, int y, int bg, bool iceColors) {
  int m = 0;
  const int nx[4] = {x - 1, x + 1, x, x};
  const int ny[4] = {y, y, y - 1, y + 1};
  for (int k = 0; k < 4; ++k) {
    if (nx[k] < 0 || nx[k] >= kCellCols || ny[k] < 0 || ny[k] >= rows) continue;
    const size_t i = static_cast<size_t>(ny[k]) * kCellCols + static_cast<size_t>(nx[k]);
    if (i >= cells.size()) continue;
    const int nb = iceColors ? (cells[i].Attr >> 4) : ((cells[i].Attr >> 4) & 7);
    if (nb != bg) ++m;
  }
  return m;
}

void HQRefine(TEngine& engine, const TSourceImage& image, const TRect& crop, int rows, const TConvertOptions& options,
              TCellArray& cells, const TTileGrid* presampled) {
  if (rows < 1 || cells.size() != static_cast<size_t>(rows) * kCellCols || options.Quality <= 1) return;
  if (options.Mode == TRenderMode::rmKorvelShade && options.KorvelGlyphOnly == 1) return;

  TSweep s(engine, image, options, cells, rows);
  for (int i = 0; i < 16; ++i) s.Pal[static_cast<size_t>(i)] = engine.PaletteColor(options.Palette, i);
  s.Sampling = MakeTileSampling(crop, rows, options);
  TTileGrid own;
  if (presampled != nullptr && TileGridFits(*presampled, image, crop, rows, options)) {
    s.Grid = presampled;
  } else if (SampleTileGrid(image, crop, rows, options, own)) {
    s.Grid = &own;
  }
  if (s.Grid == presampled && s.Grid != nullptr && s.Grid->PreMatched.size() == cells.size())
    s.UsePreMatched = s.Grid->PreMatchedKey == MakePreMatchKey(engine, options);
  if (s.Grid != nullptr) {
    // Nothing changes the engine's palette during the sweep, so each cell's block and its
    // errors are worked out once and serve both sweeps.
    s.Blocks.resize(cells.size());
    s.Errors.resize(cells.size());
    CheckCancel(options);
    s.Prepare();
  }
  TWorker w(engine, s.Pal, options, !s.UsePreMatched);
  for (int sweep = 0; sweep < 2; ++sweep)
    for (int y = 0; y < rows; ++y) {
      CheckCancel(options);
      if (y % 4 == 0) ReportProgress(options, (sweep * rows + y) * 100 / (2 * rows), "");
      for (int x = 0; x < kCellCols; ++x) s.RefineCell(w, x, y);
    }
  ReportProgress(options, 100, "");
}

void HQRefine(TEngine& engine, const TSourceImage& image, const TRect& crop, int rows, const TConvertOptions& options,
              TCellArray& cells) {
  HQRefine(engine, image, crop, rows, options, cells, nullptr);
}

}  // namespace pixmill
