// Colouring book: each cell becomes a region (its averaged colour and nearest palette index); cells on a
// region boundary or a strong colour step become black outline, thickened once.
#include "convert/classic/colorbook.h"

#include <array>

namespace pixmill {

namespace {

// Reduces each two-by-two block of samples to one colour and one palette index, marks the cells
// where neighbours differ, and then writes full blocks in either the region's index or black. The
// region arrays and the edge map are row-major with kCellCols entries per row, so a single index k
// addresses the same cell in all of them and in the output. The steps must run in that order,
// because the edge search needs the colours and indices of the whole grid.
constexpr uint8_t kFullBlock = 219;

struct TRegions {
  std::vector<uint8_t> Index;
  std::vector<TPacked> Colour;
};

TRegions BuildRegions(const TEngine& engine, const std::vector<uint8_t>& grid, int rows, TPaletteKind palette) {
  TRegions r;
  const size_t n = static_cast<size_t>(rows) * kCellCols;
  r.Index.resize(n);
  r.Colour.resize(n);
  std::array<TPacked, 16> pal{};
  for (int i = 0; i < 16; ++i) pal[static_cast<size_t>(i)] = engine.PaletteColor(palette, i);
  // The table holds 16 entries, so larger indices go to the engine instead of reading past its
  // end.
  auto colourOf = [&](int i) { return i < 16 ? pal[static_cast<size_t>(i)] : engine.PaletteColor(palette, i); };
  for (int y = 0; y < rows; ++y) {
    const uint8_t* top = grid.data() + static_cast<size_t>(2 * y) * 160;
    const uint8_t* bottom = top + 160;
    for (int x = 0; x < kCellCols; ++x) {
      const int q[4] = {top[2 * x], top[2 * x + 1], bottom[2 * x], bottom[2 * x + 1]};
      int sr = 0, sg = 0, sb = 0;
      for (int i : q) {
        const TPacked c = colourOf(i);
        sr += PackedR(c);
        sg += PackedG(c);
        sb += PackedB(c);
      }
      const TPacked colour = PackRGB(sr / 4, sg / 4, sb / 4);
      const bool uniform = q[0] == q[1] && q[0] == q[2] && q[0] == q[3];
      const size_t k = static_cast<size_t>(y) * kCellCols + static_cast<size_t>(x);
      r.Colour[k] = colour;
      // Four equal samples keep their own index without a search; only mixed cells are matched by
      // their mean.
      r.Index[k] = static_cast<uint8_t>(uniform ? q[0] : engine.NearestPaletteIndex(colour, palette));
    }
  }
  return r;
}

// Neighbours in the order left, right, up, down; -1 where the grid ends.
std::array<int64_t, 4> Neighbours(int x, int y, int rows) {
  const int64_t k = int64_t{y} * kCellCols + x;
  return {x > 0 ? k - 1 : -1, x < kCellCols - 1 ? k + 1 : -1, y > 0 ? k - kCellCols : -1,
          y < rows - 1 ? k + kCellCols : -1};
}

// An index difference marks the cells on both sides. With the thickening, a straight border
// between columns 4 and 5 blackens columns 3 to 6.
std::vector<uint8_t> FindEdges(const TEngine& engine, const TRegions& r, int rows) {
  std::vector<uint8_t> edge(r.Index.size(), 0);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < kCellCols; ++x) {
      const size_t k = static_cast<size_t>(y) * kCellCols + static_cast<size_t>(x);
      const auto nb = Neighbours(x, y, rows);
      bool isEdge = false;
      for (int64_t j : nb) {
        if (j >= 0 && r.Index[static_cast<size_t>(j)] != r.Index[k]) isEdge = true;
      }
      // Runs only when all neighbouring indices agree, to catch colours that share an index but
      // lie 900 or more apart.
      for (size_t i = 0; i < nb.size() && !isEdge; ++i) {
        if (nb[i] >= 0 && engine.ColorDistance(r.Colour[k], r.Colour[static_cast<size_t>(nb[i])]) >= 900) isEdge = true;
      }
      edge[k] = isEdge ? 1 : 0;
    }
  }
  // Thicken once: marks are made on a copy so they do not spread further.
  std::vector<uint8_t> thick = edge;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < kCellCols; ++x) {
      if (edge[static_cast<size_t>(y) * kCellCols + static_cast<size_t>(x)] == 0) continue;
      for (int64_t j : Neighbours(x, y, rows)) {
        if (j >= 0) thick[static_cast<size_t>(j)] = 1;
      }
    }
  }
  return thick;
}

}  // namespace

void ColorBook(const TEngine& engine, const std::vector<uint8_t>& grid, int rows, TPaletteKind palette,
               TCellArray& cells) {
  // Testing rows first keeps a negative count from being cast to a huge unsigned size.
  if (rows < 1 || grid.size() < static_cast<size_t>(rows) * 320) return;
  const TRegions regions = BuildRegions(engine, grid, rows, palette);
  const std::vector<uint8_t> edge = FindEdges(engine, regions, rows);
  // The array only grows; cells beyond the grid keep their contents.
  if (cells.size() < regions.Index.size()) cells.resize(regions.Index.size());
  for (size_t k = 0; k < regions.Index.size(); ++k) {
    cells[k].Ch = kFullBlock;
    // The mask keeps the background bits at 0. A region of index 0 gets the same attribute as the
    // outline.
    cells[k].Attr = edge[k] != 0 ? 0 : static_cast<uint8_t>(regions.Index[k] & 15);
  }
}

}  // namespace pixmill
