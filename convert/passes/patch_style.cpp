#include "convert/passes/patch_style.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

#include "core/color_science.h"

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

// The picture as the quality measure sees it from a distance: the mean colour of the picture area under
// each cell and of each cell as drawn, in linear light, compared in CIELAB by CIEDE2000.
class TPictureJudge {
 public:
  TPictureJudge(const TPatchPictureView& view, int32_t width, int32_t height) : width_(width) {
    const auto& lin = SrgbByteToLinear();
    std::array<std::array<double, 3>, 16> pal{};
    for (size_t i = 0; i < 16; ++i) {
      const TPacked c = view.Colors[i];
      pal[i] = {lin[PackedR(c)], lin[PackedG(c)], lin[PackedB(c)]};
    }
    // A cell with k ink pixels of 128 in F on B: [k][F * 16 + B].
    mix_.resize(129);
    for (int k = 0; k <= 128; ++k)
      for (size_t fb = 0; fb < 256; ++fb) {
        const auto& f = pal[fb >> 4];
        const auto& b = pal[fb & 15];
        const double w = k / 128.0;
        mix_[static_cast<size_t>(k)][fb] =
            LinearRgbToLab(w * f[0] + (1 - w) * b[0], w * f[1] + (1 - w) * b[1], w * f[2] + (1 - w) * b[2]);
      }
    for (int ch = 0; ch < 256; ++ch) {
      int ink = 0;
      for (int r = 0; r < 16; ++r) ink += std::popcount(BiosFont8x16[static_cast<size_t>(ch * 16 + r)]);
      ink_[static_cast<size_t>(ch)] = ink;
    }
    target_ = CellMeans(*view.Picture, view.Crop, width, height);
  }

  // The CIEDE2000 of a cell at (x, y) drawn as `c`.
  double Distance(const TCell& c, int32_t x, int32_t y) const {
    const size_t fb = static_cast<size_t>((c.Attr & 15) << 4 | (c.Attr >> 4));
    const TLab& drawn = mix_[static_cast<size_t>(ink_[c.Ch])][fb];
    return Ciede2000(drawn, target_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)]);
  }

 private:
  // The picture's crop area averaged over width x height cells, pixels counted by the share they cover.
  static std::vector<TLab> CellMeans(const TSourceImage& image, const TRect& crop, int32_t width, int32_t height) {
    const auto& lin = SrgbByteToLinear();
    const double cw = static_cast<double>(crop.Width()) / width, chh = static_cast<double>(crop.Height()) / height;
    std::vector<TLab> out(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int32_t cy = 0; cy < height; ++cy)
      for (int32_t cx = 0; cx < width; ++cx) {
        const double x0 = crop.Left + cx * cw, x1 = x0 + cw, y0 = crop.Top + cy * chh, y1 = y0 + chh;
        double sum[3] = {0, 0, 0}, weight = 0;
        for (int32_t py = static_cast<int32_t>(std::floor(y0)); py < y1 && py < image.Height; ++py) {
          const double wy = std::min<double>(y1, py + 1) - std::max<double>(y0, py);
          for (int32_t px = static_cast<int32_t>(std::floor(x0)); px < x1 && px < image.Width; ++px) {
            const double w = wy * (std::min<double>(x1, px + 1) - std::max<double>(x0, px));
            if (w <= 0 || px < 0 || py < 0) continue;
            const uint8_t* p = image.PixelPtr(px, py);
            for (int k = 0; k < 3; ++k) sum[k] += w * lin[p[k]];
            weight += w;
          }
        }
        if (weight > 0)
          for (double& v : sum) v /= weight;
        out[static_cast<size_t>(cy) * static_cast<size_t>(width) + static_cast<size_t>(cx)] =
            LinearRgbToLab(sum[0], sum[1], sum[2]);
      }
    return out;
  }

  int32_t width_;
  std::vector<std::array<TLab, 256>> mix_;
  std::array<int, 256> ink_{};
  std::vector<TLab> target_;
};

// Whether pasting `patch` at (x, y) leaves the tile no farther from the picture than it is, within the
// tolerance (mean CIEDE2000 per cell).
bool KeepsThePicture(const TPictureJudge& judge, const TPatch& patch, const TCellArray& cells, int32_t width,
                     int32_t height, int32_t x, int32_t y, bool glyphOnly, double tolerance) {
  const int n = patch.Size;
  double before = 0, after = 0;
  int count = 0;
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      const size_t src = static_cast<size_t>(r * n + c);
      if (src >= patch.Tile.size() || y + r >= height || x + c >= width) continue;
      const TCell& now = cells[static_cast<size_t>(y + r) * static_cast<size_t>(width) + static_cast<size_t>(x + c)];
      TCell pasted = now;
      pasted.Ch = patch.Tile[src].Ch;
      if (!glyphOnly) pasted.Attr = patch.Tile[src].Attr;
      before += judge.Distance(now, x + c, y + r);
      after += judge.Distance(pasted, x + c, y + r);
      ++count;
    }
  }
  return count == 0 || after <= before + tolerance * count;
}

void Sweep(const TPatchArray& list, const TSignatureIndex& index, int n, TCellArray& cells, int32_t width,
           int32_t height, const TPatchStyleParams& p, const TPictureJudge* judge) {
  const int32_t minMatch = std::clamp(p.MinMatch, 0, 100);
  const bool glyphOnly = p.ApplyMode == static_cast<uint8_t>(TPatchApplyMode::pamGlyphOnly);
  const double tolerance = std::max(0.0, p.KeepTolerance);
  for (int32_t y = 0; y + n <= height; y += n) {
    if (p.Cancel != nullptr && *p.Cancel) throw PixmillError(kCanceledMessage);
    for (int32_t x = 0; x + n <= width; x += n) {
      const TPatchSignature sig = PatchSignature(cells, width, height, x, y, n);
      int distance = 0;
      const size_t best = index.Closest(sig, distance);
      if (MatchPercent(distance) < minMatch) continue;
      if (judge != nullptr && !KeepsThePicture(*judge, list[best], cells, width, height, x, y, glyphOnly, tolerance))
        continue;
      PasteTile(list[best], cells, width, height, x, y, glyphOnly);
    }
  }
}

}  // namespace

TPatchStyleParams PatchStyleParamsOf(const TConvertOptions& o) {
  TPatchStyleParams p;
  p.Use10 = o.PatchSize10;
  p.Use5 = o.PatchSize5;
  p.Use3 = o.PatchSize3;
  p.Loops = o.PatchLoops;
  p.MinMatch = o.PatchMinMatch;
  p.ApplyMode = o.PatchApplyMode;
  p.Cancel = o.Cancel;
  p.KeepPicture = o.PatchKeepPicture;
  p.KeepTolerance = o.PatchKeepTolerance;
  return p;
}

void PatchStylePass(const TPatchbook& book, TCellArray& cells, int32_t width, int32_t height,
                    const TPatchStyleParams& params) {
  if (!book.HasAny() || !HoldsGrid(cells, width, height)) return;
  const int32_t loops = std::clamp(params.Loops, 1, 8);
  const bool use[3] = {params.Use10, params.Use5, params.Use3};
  std::vector<TSignatureIndex> indexes;
  indexes.reserve(3);
  for (int s = 0; s < 3; ++s) indexes.emplace_back(use[s] ? ListOfSize(book, kSizes[s]) : TPatchArray{});
  std::optional<TPictureJudge> judge;
  const TPatchPictureView& v = params.View;
  if (params.KeepPicture && v.Picture != nullptr && !v.Picture->Empty() && v.Crop.Width() > 0 && v.Crop.Height() > 0)
    judge.emplace(v, width, height);
  for (int loop = 0; loop < loops; ++loop) {
    for (int s = 0; s < 3; ++s) {
      if (indexes[static_cast<size_t>(s)].Empty()) continue;
      Sweep(ListOfSize(book, kSizes[s]), indexes[static_cast<size_t>(s)], kSizes[s], cells, width, height, params,
            judge ? &*judge : nullptr);
    }
  }
}

}  // namespace pixmill
