#include "convert/passes/patch_style.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace pixmill {

namespace {

constexpr int kSizes[3] = {10, 5, 3};
constexpr int kMaxSignatureSum = 16 * 255;

const TPatchArray& ListOfSize(const TPatchbook& book, int n) {
  return n == 10 ? book.Patches10 : n == 5 ? book.Patches5 : book.Patches3;
}

bool HoldsGrid(const TCellArray& cells, int32_t width, int32_t height) {
  return width > 0 && height > 0 && cells.size() / static_cast<size_t>(width) >= static_cast<size_t>(height);
}

int SignatureSum(const TPatchSignature& s) {
  int sum = 0;
  for (const uint8_t b : s) sum += b;
  return sum;
}

// The signatures of one list grouped by their byte sum. Since the distance of two signatures is at
// least the difference of their sums, a search can start at the query's sum and stop widening once
// the difference passes the best distance found.
class TSignatureIndex {
 public:
  explicit TSignatureIndex(const TPatchArray& list) {
    std::vector<uint32_t> counts(kMaxSignatureSum + 2, 0);
    for (const TPatch& p : list) ++counts[static_cast<size_t>(SignatureSum(p.Signature)) + 1];
    for (size_t i = 1; i < counts.size(); ++i) counts[i] += counts[i - 1];
    start_ = counts;
    sigs_.resize(list.size());
    index_.resize(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
      // Within a sum, in book order.
      const size_t at = counts[static_cast<size_t>(SignatureSum(list[i].Signature))]++;
      sigs_[at] = list[i].Signature;
      index_[at] = static_cast<uint32_t>(i);
    }
  }

  bool Empty() const { return sigs_.empty(); }

  // Index in the book of the signature closest to `sig`, the first one on a tie; `bestDistance`
  // receives its distance.
  size_t Closest(const TPatchSignature& sig, int& bestDistance) const {
    const int sum = SignatureSum(sig);
    size_t best = 0;
    bestDistance = kMaxSignatureSum + 1;
    for (int r = 0; r <= bestDistance && r <= kMaxSignatureSum; ++r) {
      if (sum - r >= 0) Scan(sum - r, sig, best, bestDistance);
      if (r > 0 && sum + r <= kMaxSignatureSum) Scan(sum + r, sig, best, bestDistance);
    }
    return best;
  }

 private:
  void Scan(int bucket, const TPatchSignature& sig, size_t& best, int& bestDistance) const {
    const size_t end = start_[static_cast<size_t>(bucket) + 1];
    for (size_t k = start_[static_cast<size_t>(bucket)]; k < end; ++k) {
      const int d = SignatureDistance(sigs_[k], sig);
      if (d < bestDistance || (d == bestDistance && index_[k] < best)) {
        bestDistance = d;
        best = index_[k];
      }
    }
  }

  std::vector<uint32_t> start_;  // first entry of each sum; start_[sum + 1] ends it
  std::vector<TPatchSignature> sigs_;
  std::vector<uint32_t> index_;  // the book index of each entry
};

void PasteTile(const TPatch& patch, TCellArray& cells, int32_t width, int32_t height, int32_t x, int32_t y,
               bool glyphOnly) {
  const int n = patch.Size;
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      const size_t src = static_cast<size_t>(r * n + c);
      if (src >= patch.Tile.size() || y + r >= height || x + c >= width) continue;
      TCell& dst = cells[static_cast<size_t>(y + r) * static_cast<size_t>(width) + static_cast<size_t>(x + c)];
      dst.Ch = patch.Tile[src].Ch;
      if (!glyphOnly) dst.Attr = patch.Tile[src].Attr;
    }
  }
}

void Sweep(const TPatchArray& list, const TSignatureIndex& index, int n, TCellArray& cells, int32_t width,
           int32_t height, const TPatchStyleParams& p) {
  const int32_t minMatch = std::clamp(p.MinMatch, 0, 100);
  const bool glyphOnly = p.ApplyMode == static_cast<uint8_t>(TPatchApplyMode::pamGlyphOnly);
  for (int32_t y = 0; y + n <= height; y += n) {
    if (p.Cancel != nullptr && *p.Cancel) throw PixmillError(kCanceledMessage);
    for (int32_t x = 0; x + n <= width; x += n) {
      const TPatchSignature sig = PatchSignature(cells, width, height, x, y, n);
      int distance = 0;
      const size_t best = index.Closest(sig, distance);
      if (MatchPercent(distance) >= minMatch) PasteTile(list[best], cells, width, height, x, y, glyphOnly);
    }
  }
}

}  // namespace

TPatchStyleParams PatchStyleParamsOf(const TConvertOptions& o) {
  return TPatchStyleParams{o.PatchSize10,   o.PatchSize5,     o.PatchSize3, o.PatchLoops,
                           o.PatchMinMatch, o.PatchApplyMode, o.Cancel};
}

void PatchStylePass(const TPatchbook& book, TCellArray& cells, int32_t width, int32_t height,
                    const TPatchStyleParams& params) {
  if (!book.HasAny() || !HoldsGrid(cells, width, height)) return;
  const int32_t loops = std::clamp(params.Loops, 1, 8);
  const bool use[3] = {params.Use10, params.Use5, params.Use3};
  std::vector<TSignatureIndex> indexes;
  indexes.reserve(3);
  for (int s = 0; s < 3; ++s) indexes.emplace_back(use[s] ? ListOfSize(book, kSizes[s]) : TPatchArray{});
  for (int loop = 0; loop < loops; ++loop) {
    for (int s = 0; s < 3; ++s) {
      if (indexes[static_cast<size_t>(s)].Empty()) continue;
      Sweep(ListOfSize(book, kSizes[s]), indexes[static_cast<size_t>(s)], kSizes[s], cells, width, height, params);
    }
  }
}

}  // namespace pixmill
