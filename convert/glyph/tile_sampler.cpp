#include "convert/glyph/tile_sampler.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <exception>
#include <thread>

#include "convert/classic/sampler.h"

namespace pixmill {

// ---------------------------------------------------------------------------
// Gamma table and its inverse

const std::array<double, 256>& GammaLinTable() {
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    for (int i = 0; i < 256; ++i) {
      const float x = static_cast<float>(i) / 255.0f;
      t[static_cast<size_t>(i)] = std::pow(static_cast<double>(x), 2.2);
    }
    return t;
  }();
  return table;
}

uint8_t LinearToBytePow(double x) {
  if (!(x > 0.0)) x = 0.0;
  if (x > 1.0) x = 1.0;
  return ClampByte(std::llrint(std::pow(x, 1.0 / 2.2) * 255.0));
}

namespace {

// Threshold[b] (b = 1..255) is the smallest x in 0..1 whose inverse conversion gives at least b,
// found by bisection against the formula itself. The buckets of Start are 1024 per octave of x
// (exponent and the top 10 mantissa bits); Start[k] holds the byte at the lower end of bucket k,
// plus kInverseCheck when a threshold lies inside the bucket or close to either end of it. A
// bucket without that mark gives its byte for every x inside it, as the full search would.
struct TInverseTable {
  std::array<double, 257> Threshold{};
  uint64_t KeyMin = 0;
  std::vector<uint16_t> Start;
};

constexpr int kInverseKeyShift = 42;
constexpr uint16_t kInverseCheck = 0x100;

TInverseTable MakeInverseTable() {
  TInverseTable t;
  t.Threshold[0] = -1.0;
  for (int b = 1; b < 256; ++b) {
    double lo = 0.0, hi = 1.0;
    for (;;) {
      const double mid = lo + (hi - lo) / 2;
      if (mid <= lo || mid >= hi) break;
      if (LinearToBytePow(mid) >= b) {
        hi = mid;
      } else {
        lo = mid;
      }
    }
    t.Threshold[static_cast<size_t>(b)] = hi;
  }
  t.Threshold[256] = 2.0;
  t.KeyMin = std::bit_cast<uint64_t>(t.Threshold[1]) >> kInverseKeyShift;
  const uint64_t keyMax = std::bit_cast<uint64_t>(1.0) >> kInverseKeyShift;
  t.Start.resize(static_cast<size_t>(keyMax - t.KeyMin + 1));
  int b = 0;
  for (uint64_t k = t.KeyMin; k <= keyMax; ++k) {
    const double lower = std::bit_cast<double>(k << kInverseKeyShift);
    const double upper = std::bit_cast<double>((k + 1) << kInverseKeyShift);
    while (b < 255 && t.Threshold[static_cast<size_t>(b + 1)] <= lower) ++b;
    // Clean: th[b] <= lower <= x < upper < th[b + 1] for every x of the bucket, with room to
    // spare for the closeness test of InverseConvert (1e-12 relative).
    const double below = t.Threshold[static_cast<size_t>(b)], above = t.Threshold[static_cast<size_t>(b + 1)];
    const bool clean = b >= 1 && below < lower * (1.0 - 1e-10) && above > upper * (1.0 + 1e-10);
    t.Start[static_cast<size_t>(k - t.KeyMin)] = static_cast<uint16_t>(b | (clean ? 0 : kInverseCheck));
  }
  return t;
}

const TInverseTable& InverseTable() {
  static const TInverseTable table = MakeInverseTable();
  return table;
}

// LinearToByte with the table at hand. th[0] = -1 and th[256] = 2 keep both ends out of the
// closeness test.
inline uint8_t InverseConvert(const TInverseTable& inv, double x) {
  if (!(x > 0.0)) return 0;
  if (x >= 1.0) return 255;
  const auto& th = inv.Threshold;
  size_t b = 0;
  if (x >= th[1]) {
    const uint32_t v = inv.Start[static_cast<size_t>((std::bit_cast<uint64_t>(x) >> kInverseKeyShift) - inv.KeyMin)];
    if ((v & kInverseCheck) == 0) return static_cast<uint8_t>(v);
    b = v & 255u;
    while (th[b + 1] <= x) ++b;
  }
  // Right next to a threshold the formula decides (guards against a non-monotonic pow).
  constexpr double kEps = 1e-12;
  if ((x - th[b] <= th[b] * kEps) | (th[b + 1] - x <= th[b + 1] * kEps)) return LinearToBytePow(x);
  return static_cast<uint8_t>(b);
}

}  // namespace

uint8_t LinearToByte(double x) {
  return InverseConvert(InverseTable(), x);
}

// ---------------------------------------------------------------------------
// Bilinear samplers

namespace {

// The crop rectangle limited to the image; empty when no pixel lies inside.
struct TBox {
  int X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
  bool Empty = true;
};

TBox MakeBox(const TSourceImage& image, const TRect& crop) {
  TBox b;
  b.X0 = std::max(crop.Left, 0);
  b.Y0 = std::max(crop.Top, 0);
  b.X1 = std::min(crop.Right, image.Width);
  b.Y1 = std::min(crop.Bottom, image.Height);
  b.Empty = b.X1 <= b.X0 || b.Y1 <= b.Y0 ||
            image.Rgba.size() < static_cast<size_t>(image.Width) * static_cast<size_t>(image.Height) * 4;
  return b;
}

// One axis of a bilinear sample: the two pixel positions and the fraction.
struct TAxis {
  int A = 0;
  int B = 0;
  double F = 0;
};

TAxis MakeAxis(int lo, int hi, double t) {
  if (!(t >= 0.0)) t = 0.0;
  if (t > 1.0) t = 1.0;
  const double p = static_cast<double>(hi - lo - 1) * t + lo;
  const double g = std::floor(p);
  TAxis a;
  a.F = p - g;
  const int gi = static_cast<int>(g);
  a.A = std::min(std::max(gi, lo), hi - 1);
  a.B = std::max(std::min(gi + 1, hi - 1), lo);
  return a;
}

const std::array<float, 256>& AlphaTable() {
  static const std::array<float, 256> t = [] {
    std::array<float, 256> a{};
    for (int i = 0; i < 256; ++i) a[static_cast<size_t>(i)] = static_cast<float>(i) / 255.0f;
    return a;
  }();
  return t;
}

TPacked BilinearAt(const TSourceImage& image, const TAxis& ax, const TAxis& ay) {
  const uint8_t* p1 = image.PixelPtr(ax.A, ay.A);
  const uint8_t* p2 = image.PixelPtr(ax.B, ay.A);
  const uint8_t* p3 = image.PixelPtr(ax.A, ay.B);
  const uint8_t* p4 = image.PixelPtr(ax.B, ay.B);
  const double fx = ax.F, fy = ay.F;
  const double w4 = fx * fy, w3 = (1 - fx) * fy, w2 = (1 - fy) * fx, w1 = (1 - fy) * (1 - fx);
  int ch[3];
  for (int c = 0; c < 3; ++c) {
    const double v = w4 * p4[c] + w3 * p3[c] + w2 * p2[c] + w1 * p1[c];
    // v is a mix of bytes with weights of at least zero, so 0 <= v <= 255: adding and taking off
    // 2^52 rounds it half to even as llrint does, without the library call.
    ch[c] = ClampByte(static_cast<int64_t>((v + 4503599627370496.0) - 4503599627370496.0));
  }
  return PackRGB(ch[0], ch[1], ch[2]);
}

TPacked BilinearLinearAt(const TSourceImage& image, const TAxis& ax, const TAxis& ay, const TInverseTable& inv) {
  const auto& lin = GammaLinTable();
  const auto& alpha = AlphaTable();
  const double fx = ax.F, fy = ay.F;
  const double w[4] = {(1 - fy) * (1 - fx), (1 - fy) * fx, (1 - fx) * fy, fx * fy};
  const uint8_t* px[4] = {image.PixelPtr(ax.A, ay.A), image.PixelPtr(ax.B, ay.A), image.PixelPtr(ax.A, ay.B),
                          image.PixelPtr(ax.B, ay.B)};
  // Red and green in one pair of lanes, blue and the weight (1 x a x w = a x w) in the other; each
  // lane takes the same steps as one channel alone.
  __m128d rg = _mm_setzero_pd(), bw = _mm_setzero_pd();
  for (int k = 0; k < 4; ++k) {
    const __m128d a = _mm_set1_pd(static_cast<double>(alpha[px[k][3]])), wk = _mm_set1_pd(w[k]);
    rg = _mm_add_pd(rg, _mm_mul_pd(_mm_mul_pd(_mm_set_pd(lin[px[k][1]], lin[px[k][0]]), a), wk));
    bw = _mm_add_pd(bw, _mm_mul_pd(_mm_mul_pd(_mm_set_pd(1.0, lin[px[k][2]]), a), wk));
  }
  const double W = _mm_cvtsd_f64(_mm_unpackhi_pd(bw, bw));
  if (W <= 1e-6) return 0;
  alignas(16) double q[2];
  _mm_store_pd(q, _mm_div_pd(rg, _mm_set1_pd(W)));
  const double sb = _mm_cvtsd_f64(bw);
  return PackRGB(InverseConvert(inv, q[0]), InverseConvert(inv, q[1]), InverseConvert(inv, sb / W));
}

inline TPacked SampleAt(const TSourceImage& image, bool linear, const TAxis& ax, const TAxis& ay,
                        const TInverseTable& inv = InverseTable()) {
  return linear ? BilinearLinearAt(image, ax, ay, inv) : BilinearAt(image, ax, ay);
}

// Sub-sample offset ((i + 0.5) / n - 0.5) in single precision.
inline float Bracket(int i, int n) {
  return (static_cast<float>(i) + 0.5f) / static_cast<float>(n) - 0.5f;
}

inline double SubPosition(float u, int i, int n, float du) {
  double s = static_cast<double>(u) + static_cast<double>(Bracket(i, n)) * static_cast<double>(du);
  return std::clamp(s, 0.0, 1.0);
}

// Mean of sub-samples in linear light, back through the inverse conversion.
struct TLinAccum {
  double R = 0, G = 0, B = 0;
  void Add(TPacked c) {
    const auto& lin = GammaLinTable();
    R += lin[static_cast<size_t>(PackedR(c))];
    G += lin[static_cast<size_t>(PackedG(c))];
    B += lin[static_cast<size_t>(PackedB(c))];
  }
  TPacked Mean(int count) const {
    const double n = count;
    const TInverseTable& inv = InverseTable();
    return PackRGB(InverseConvert(inv, R / n), InverseConvert(inv, G / n), InverseConvert(inv, B / n));
  }
};

}  // namespace

TPacked SampleBilinear(const TSourceImage& image, const TRect& crop, double u, double v) {
  const TBox b = MakeBox(image, crop);
  if (b.Empty) return 0;
  return BilinearAt(image, MakeAxis(b.X0, b.X1, u), MakeAxis(b.Y0, b.Y1, v));
}

TPacked SampleBilinearLinear(const TSourceImage& image, const TRect& crop, double u, double v) {
  const TBox b = MakeBox(image, crop);
  if (b.Empty) return 0;
  return BilinearLinearAt(image, MakeAxis(b.X0, b.X1, u), MakeAxis(b.Y0, b.Y1, v), InverseTable());
}

TPacked SampleSupersampled(const TSourceImage& image, const TRect& crop, int n, bool linear, float u, float v, float du,
                           float dv) {
  const TBox b = MakeBox(image, crop);
  if (b.Empty) return 0;
  if (n < 1) n = 1;
  if (n == 1) return SampleAt(image, linear, MakeAxis(b.X0, b.X1, u), MakeAxis(b.Y0, b.Y1, v));
  TLinAccum acc;
  for (int j = 0; j < n; ++j) {
    const TAxis ay = MakeAxis(b.Y0, b.Y1, SubPosition(v, j, n, dv));
    for (int i = 0; i < n; ++i) acc.Add(SampleAt(image, linear, MakeAxis(b.X0, b.X1, SubPosition(u, i, n, du)), ay));
  }
  return acc.Mean(n * n);
}

// ---------------------------------------------------------------------------
// Tile pixels, cell centres and the pre-match

namespace {

inline float PixelU(int col, int x) {
  return (static_cast<float>(x) + 0.5f + static_cast<float>(col * 8)) / 640.0f;
}
inline float PixelV(int rows, int row, int y) {
  return (static_cast<float>(y) + 0.5f + static_cast<float>(row * 16)) / static_cast<float>(rows * 16);
}
inline float CentreU(int col) {
  return static_cast<float>(col * 8 + 4) / 640.0f;
}
inline float CentreV(int rows, int row) {
  return static_cast<float>(row * 16 + 8) / static_cast<float>(rows * 16);
}
inline float StepU() {
  return 1.0f / 640.0f;
}
inline float StepV(int rows) {
  return 1.0f / static_cast<float>(rows * 16);
}

// Offset of the pre-match Bayer step at virtual pixel (px, py); s = strength / 100 x 96.
inline int PreMatchOffset(float s, int px, int py) {
  const float bracket =
      (static_cast<float>(kBayer4[static_cast<size_t>(py & 3)][static_cast<size_t>(px & 3)]) - 7.5f) * 0.0625f;
  return static_cast<int>(std::llrint(static_cast<double>(bracket) * static_cast<double>(s)));
}

inline TPacked AddOffset(TPacked c, int d) {
  return PackRGB(ClampByte(PackedR(c) + d), ClampByte(PackedG(c) + d), ClampByte(PackedB(c) + d));
}

float PreMatchStrength(const TConvertOptions& o) {
  if (o.PreMatchPalette.size() < 2) return 0.0f;
  const int strength = std::clamp(o.PreMatchBayerStrength, 0, 100);
  if (strength <= 0) return 0.0f;
  return static_cast<float>(strength) / 100.0f * 96.0f;
}

}  // namespace

TPacked PreMatchPixel(const TEngine& engine, TPacked color, const TConvertOptions& options, int px, int py) {
  const float s = PreMatchStrength(options);
  if (s > 0.0f) color = AddOffset(color, PreMatchOffset(s, px, py));
  if (options.PreMatchPalette.size() < 2)
    return engine.PaletteColor(options.Palette, engine.NearestPaletteIndex(color, options.Palette));
  const int idx = engine.NearestInPalette(color, options.PreMatchPalette);
  if (idx >= 0 && static_cast<size_t>(idx) < options.PreMatchPalette.size())
    return PackRGB(options.PreMatchPalette[static_cast<size_t>(idx)]);
  return color;
}

TTileSampling MakeTileSampling(const TRect& crop, int rows, const TConvertOptions& options) {
  TTileSampling s;
  s.Crop = crop;
  s.Rows = rows;
  s.Linear = options.Quality > 0;
  s.N = s.Linear ? std::max(options.HQSupersample, 1) : 1;
  s.Gamma = options.Gamma;
  s.Contrast = options.Contrast;
  s.Saturation = options.Saturation;
  s.Brightness = options.Brightness;
  return s;
}

TPacked SampleTilePixel(const TEngine& engine, const TSourceImage& image, const TRect& crop, int rows,
                        const TConvertOptions& options, int col, int row, int x, int y) {
  const TTileSampling s = MakeTileSampling(crop, rows, options);
  TPacked c =
      SampleSupersampled(image, crop, s.N, s.Linear, PixelU(col, x), PixelV(rows, row, y), StepU(), StepV(rows));
  c = AdjustColor(c, options.Gamma, options.Contrast, options.Saturation, options.Brightness);
  if (options.PalMatch) c = PreMatchPixel(engine, c, options, col * 8 + x, row * 16 + y);
  return c;
}

TPacked SampleCellCentre(const TEngine& engine, const TSourceImage& image, const TRect& crop, int rows,
                         const TConvertOptions& options, int col, int row) {
  col = std::clamp(col, 0, kCellCols - 1);
  row = std::clamp(row, 0, std::max(rows - 1, 0));
  const TTileSampling s = MakeTileSampling(crop, rows, options);
  TPacked c = SampleSupersampled(image, crop, s.N, s.Linear, CentreU(col), CentreV(rows, row), StepU(), StepV(rows));
  c = AdjustColor(c, options.Gamma, options.Contrast, options.Saturation, options.Brightness);
  if (options.PalMatch) c = PreMatchPixel(engine, c, options, col * 8 + 4, row * 16 + 8);
  return c;
}

// ---------------------------------------------------------------------------
// Tile operations

void RenderCellTile(TCell cell, const TGlyphInfoArray& table, const TGlyphCharMap& charMap, const TPalette16& palette,
                    TTile& out) {
  const TPacked fg = palette[static_cast<size_t>(cell.Attr & 15)];
  const TPacked bg = palette[static_cast<size_t>(cell.Attr >> 4)];
  const int idx = charMap[cell.Ch];
  if (idx < 0 || static_cast<size_t>(idx) >= table.size()) {
    out.fill(bg);
    return;
  }
  const TGlyphInfo& g = table[static_cast<size_t>(idx)];
  for (int p = 0; p < kTilePixels; ++p) out[static_cast<size_t>(p)] = GlyphInk(g, p) ? fg : bg;
}

// Two pixels at a time, red and green of a pixel in one pair of lanes, blue (and the spare
// byte) in the other, each lane in the steps of one channel alone; the conversion rounds as
// llrint does in the default rounding mode, and the saturating packs clamp to 0..255.
void ExtrapolateTile(const TTile& source, TCell prev, const TGlyphInfoArray& table, const TGlyphCharMap& charMap,
                     const TPalette16& palette, float k, TTile& out) {
  TTile r;
  RenderCellTile(prev, table, charMap, palette, r);
  const double kd = k;
  const __m128d s1 = _mm_set1_pd(1.0 + kd), kk = _mm_set1_pd(kd);
  const __m128i zero = _mm_setzero_si128();
  auto channels = [&](__m128i sv, __m128i rv) {
    // sv, rv: one pixel's four channels as 32-bit integers.
    const __m128d lo = _mm_sub_pd(_mm_mul_pd(_mm_cvtepi32_pd(sv), s1), _mm_mul_pd(_mm_cvtepi32_pd(rv), kk));
    const __m128d hi = _mm_sub_pd(_mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(sv, 8)), s1),
                                  _mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(rv, 8)), kk));
    return _mm_unpacklo_epi64(_mm_cvtpd_epi32(lo), _mm_cvtpd_epi32(hi));
  };
  for (size_t p = 0; p < static_cast<size_t>(kTilePixels); p += 2) {
    const __m128i s8 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&source[p])), zero);
    const __m128i r8 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&r[p])), zero);
    const __m128i a = channels(_mm_unpacklo_epi16(s8, zero), _mm_unpacklo_epi16(r8, zero));
    const __m128i b = channels(_mm_unpackhi_epi16(s8, zero), _mm_unpackhi_epi16(r8, zero));
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), zero);
    alignas(16) uint32_t two[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(two), bytes);
    out[p] = two[0] & 0xFFFFFFu;
    out[p + 1] = two[1] & 0xFFFFFFu;
  }
}

// The blurs in pairs of lanes, each lane taking the steps of one value alone: the horizontal
// blur (left + 2 centre + right) / 4 of every row with its ends repeated, then the vertical one
// of those with the top and bottom rows repeated.
void SharpenTile(TTile& tile, double amount) {
  if (!(amount > 0.0)) return;
  if (amount > 1.0) amount = 1.0;
  const auto& lin = GammaLinTable();
  const TInverseTable& inv = InverseTable();
  constexpr int kPadW = kTileW + 2;
  alignas(16) double L[3][kTileH][kPadW];    // each row with its end values repeated
  alignas(16) double H[3][kTileH + 2][kTileW];  // horizontal blur, top and bottom rows repeated
  alignas(16) double S[3][kTileH][kTileW];    // sharpened value, or -2 where the blur leaves it
  for (int y = 0; y < kTileH; ++y) {
    for (int x = 0; x < kTileW; ++x) {
      const TPacked c = tile[static_cast<size_t>(y * kTileW + x)];
      L[0][y][x + 1] = lin[static_cast<size_t>(PackedR(c))];
      L[1][y][x + 1] = lin[static_cast<size_t>(PackedG(c))];
      L[2][y][x + 1] = lin[static_cast<size_t>(PackedB(c))];
    }
    for (int c = 0; c < 3; ++c) {
      L[c][y][0] = L[c][y][1];
      L[c][y][kPadW - 1] = L[c][y][kPadW - 2];
    }
  }
  const __m128d two = _mm_set1_pd(2.0), four = _mm_set1_pd(4.0);
  for (int c = 0; c < 3; ++c) {
    for (int y = 0; y < kTileH; ++y)
      for (int x = 0; x < kTileW; x += 2) {
        const double* r = &L[c][y][x];
        const __m128d sum = _mm_add_pd(_mm_add_pd(_mm_loadu_pd(r), _mm_mul_pd(two, _mm_loadu_pd(r + 1))),
                                       _mm_loadu_pd(r + 2));
        _mm_store_pd(&H[c][y + 1][x], _mm_div_pd(sum, four));
      }
    for (int x = 0; x < kTileW; ++x) {
      H[c][0][x] = H[c][1][x];
      H[c][kTileH + 1][x] = H[c][kTileH][x];
    }
  }
  // Where the blur leaves a value as it was (flat surroundings), the value converts back to its
  // own byte: the inverse conversion of every table entry is its index.
  const __m128d amt = _mm_set1_pd(amount), zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0),
                kept = _mm_set1_pd(-2.0);
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < kTileH; ++y)
      for (int x = 0; x < kTileW; x += 2) {
        const __m128d blur =
            _mm_div_pd(_mm_add_pd(_mm_add_pd(_mm_load_pd(&H[c][y][x]), _mm_mul_pd(two, _mm_load_pd(&H[c][y + 1][x]))),
                                  _mm_load_pd(&H[c][y + 2][x])),
                       four);
        const __m128d l = _mm_loadu_pd(&L[c][y][x + 1]);
        // std::clamp(l + (l - blur) amount, 0, 1): below 0 or above 1 the inverse conversion
        // gives 0 or 255 just as it does at the ends.
        const __m128d v = _mm_min_pd(_mm_max_pd(_mm_add_pd(l, _mm_mul_pd(_mm_sub_pd(l, blur), amt)), zero), one);
        const __m128d same = _mm_cmpeq_pd(blur, l);
        _mm_store_pd(&S[c][y][x], _mm_or_pd(_mm_and_pd(same, kept), _mm_andnot_pd(same, v)));
      }
  for (int y = 0; y < kTileH; ++y)
    for (int x = 0; x < kTileW; ++x) {
      const TPacked old = tile[static_cast<size_t>(y * kTileW + x)];
      uint8_t out[3];
      for (int c = 0; c < 3; ++c) {
        const double v = S[c][y][x];
        out[c] = v == -2.0 ? static_cast<uint8_t>((old >> (8 * c)) & 255u) : InverseConvert(inv, v);
      }
      tile[static_cast<size_t>(y * kTileW + x)] = PackRGB(out[0], out[1], out[2]);
    }
}

// ---------------------------------------------------------------------------
// Fast paths

namespace {

constexpr int kMaxFastN = 8;  // larger sub-sample counts take the plain per-pixel path

void SampleRawTile(const TSourceImage& image, const TBox& b, const TTileSampling& s, int col, int row, TTile& out) {
  if (b.Empty) {
    out.fill(0);
    return;
  }
  const int n = std::max(s.N, 1);
  const float du = StepU(), dv = StepV(s.Rows);
  if (n > kMaxFastN) {
    for (int y = 0; y < kTileH; ++y)
      for (int x = 0; x < kTileW; ++x)
        out[static_cast<size_t>(y * kTileW + x)] =
            SampleSupersampled(image, s.Crop, n, s.Linear, PixelU(col, x), PixelV(s.Rows, row, y), du, dv);
    return;
  }
  // The bilinear set-up of every sub-sample column and row is shared by the whole tile.
  TAxis ax[kTileW * kMaxFastN];
  TAxis ay[kTileH * kMaxFastN];
  for (int x = 0; x < kTileW; ++x) {
    const float u = PixelU(col, x);
    for (int i = 0; i < n; ++i)
      ax[x * n + i] = MakeAxis(b.X0, b.X1, n == 1 ? static_cast<double>(u) : SubPosition(u, i, n, du));
  }
  for (int y = 0; y < kTileH; ++y) {
    const float v = PixelV(s.Rows, row, y);
    for (int j = 0; j < n; ++j)
      ay[y * n + j] = MakeAxis(b.Y0, b.Y1, n == 1 ? static_cast<double>(v) : SubPosition(v, j, n, dv));
  }
  const TInverseTable& inv = InverseTable();
  for (int y = 0; y < kTileH; ++y)
    for (int x = 0; x < kTileW; ++x) {
      TPacked c;
      if (n == 1) {
        c = SampleAt(image, s.Linear, ax[x], ay[y], inv);
      } else {
        TLinAccum acc;
        for (int j = 0; j < n; ++j)
          for (int i = 0; i < n; ++i) acc.Add(SampleAt(image, s.Linear, ax[x * n + i], ay[y * n + j], inv));
        c = acc.Mean(n * n);
      }
      out[static_cast<size_t>(y * kTileW + x)] = c;
    }
}

TPacked SampleRawCentre(const TSourceImage& image, const TTileSampling& s, int col, int row) {
  col = std::clamp(col, 0, kCellCols - 1);
  row = std::clamp(row, 0, std::max(s.Rows - 1, 0));
  return SampleSupersampled(image, s.Crop, s.N, s.Linear, CentreU(col), CentreV(s.Rows, row), StepU(), StepV(s.Rows));
}

void AdjustTile(const TColorAdjuster& adj, TTile& t) {
  for (TPacked& c : t) c = adj.Apply(c);
}

}  // namespace

void SampleAdjustedTile(const TSourceImage& image, const TTileSampling& s, int col, int row, TTile& out) {
  SampleRawTile(image, MakeBox(image, s.Crop), s, col, row, out);
  AdjustTile(TColorAdjuster(s.Gamma, s.Contrast, s.Saturation, s.Brightness), out);
}

TPacked SampleAdjustedCentre(const TSourceImage& image, const TTileSampling& s, int col, int row) {
  return AdjustColor(SampleRawCentre(image, s, col, row), s.Gamma, s.Contrast, s.Saturation, s.Brightness);
}

bool SampleTileGrid(const TSourceImage& image, const TRect& crop, int rows, const TConvertOptions& options,
                    TTileGrid& grid, int threads) {
  grid = TTileGrid{};
  if (rows < 1 || static_cast<int64_t>(rows) * kCellCols > kTileGridMaxCells) return false;
  const TTileSampling s = MakeTileSampling(crop, rows, options);
  const size_t cells = static_cast<size_t>(rows) * kCellCols;
  grid.Image = &image;
  grid.Sampling = s;
  grid.Tiles.resize(cells);
  grid.Centres.resize(cells);
  const TBox box = MakeBox(image, s.Crop);
  const TColorAdjuster adj(s.Gamma, s.Contrast, s.Saturation, s.Brightness);
  (void)GammaLinTable();
  (void)InverseTable();
  (void)AlphaTable();
  // Each row is sampled on its own; which thread samples it cannot change a value.
  auto work = [&](int first, int step) {
    for (int row = first; row < rows; row += step)
      for (int col = 0; col < kCellCols; ++col) {
        const size_t i = static_cast<size_t>(row) * kCellCols + static_cast<size_t>(col);
        SampleRawTile(image, box, s, col, row, grid.Tiles[i]);
        AdjustTile(adj, grid.Tiles[i]);
        grid.Centres[i] = adj.Apply(SampleRawCentre(image, s, col, row));
      }
  };
  if (threads <= 0) threads = static_cast<int>(std::min(8u, std::max(1u, std::thread::hardware_concurrency())));
  threads = std::min(threads, rows);
  if (threads <= 1) {
    work(0, 1);
    return true;
  }
  std::vector<std::thread> pool;
  std::vector<std::exception_ptr> errors(static_cast<size_t>(threads));
  for (int t = 1; t < threads; ++t)
    pool.emplace_back([&, t] {
      try {
        work(t, threads);
      } catch (...) {
        errors[static_cast<size_t>(t)] = std::current_exception();
      }
    });
  try {
    work(0, threads);
  } catch (...) {
    errors[0] = std::current_exception();
  }
  for (std::thread& th : pool) th.join();
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
  return true;
}

bool TileGridFits(const TTileGrid& grid, const TSourceImage& image, const TRect& crop, int rows,
                  const TConvertOptions& options) {
  return grid.Image == &image && rows >= 1 && grid.Tiles.size() == static_cast<size_t>(rows) * kCellCols &&
         grid.Sampling == MakeTileSampling(crop, rows, options);
}

// ---------------------------------------------------------------------------
// Pre-match cache

namespace {
constexpr int kPreMatchCacheMinBits = 16;
constexpr int kPreMatchCacheMaxBits = 20;
constexpr uint64_t kPreMatchGenerations = uint64_t{1} << 15;

TPalette16 PaletteSnapshot(const TEngine& e, TPaletteKind kind) {
  TPalette16 p{};
  for (int i = 0; i < 16; ++i) p[static_cast<size_t>(i)] = e.PaletteColor(kind, i);
  return p;
}

inline size_t CacheSlot(TPacked c, int bits) {
  return static_cast<size_t>((c * 0x9E3779B1u) >> (32 - bits));
}
}  // namespace

TPreMatchKey MakePreMatchKey(const TEngine& engine, const TConvertOptions& options) {
  TPreMatchKey k;
  k.PalMatch = options.PalMatch;
  k.Palette = options.Palette;
  if (options.PreMatchPalette.size() >= 2) k.Custom = options.PreMatchPalette;
  k.BayerS = PreMatchStrength(options);
  k.Colours = PaletteSnapshot(engine, options.Palette);
  k.Metric = engine.Metric();
  k.GreyAvoid = engine.GreyAvoid();
  k.Wm = engine.Weights().Wm;
  k.Wy = engine.Weights().Wy;
  k.Wcb = engine.Weights().Wcb;
  k.Wcr = engine.Weights().Wcr;
  k.UseHintPalette = engine.UseHintPalette();
  k.HintRadius = engine.HintRadius();
  k.Hints = engine.Hints();
  return k;
}

void InitTilePreMatcher(TTilePreMatcher& m, const TEngine& engine, const TConvertOptions& options) {
  m.Engine = &engine;
  m.Active = options.PalMatch;
  m.Custom = options.PreMatchPalette.size() >= 2;
  m.BayerS = PreMatchStrength(options);
  m.Palette = options.Palette;
  m.CustomPalette = m.Custom ? options.PreMatchPalette : TRGBArray{};
  m.Snapshot = PaletteSnapshot(engine, options.Palette);
  m.CacheBits = kPreMatchCacheMinBits;
  m.Misses = 0;
  m.Generation = 1;
  m.Cache.assign(m.Active ? (size_t{1} << m.CacheBits) : 0, 0);
}

void RefreshTilePreMatcher(TTilePreMatcher& m) {
  // The custom palette search uses no hint state, so only the built-in path can go stale.
  if (!m.Active || m.Custom || m.Engine == nullptr) return;
  const TPalette16 now = PaletteSnapshot(*m.Engine, m.Palette);
  if (now == m.Snapshot) return;
  m.Snapshot = now;
  if (++m.Generation >= kPreMatchGenerations) {
    m.Generation = 1;
    std::fill(m.Cache.begin(), m.Cache.end(), 0);
  }
}

TPacked PreMatch(TTilePreMatcher& m, TPacked color, int px, int py) {
  if (!m.Active) return color;
  if (m.BayerS > 0.0f) color = AddOffset(color, PreMatchOffset(m.BayerS, px, py));
  if (m.Cache.empty()) m.Cache.assign(size_t{1} << m.CacheBits, 0);
  const uint64_t tag = (m.Generation << 49) | ((static_cast<uint64_t>(color) + 1) << 24);
  uint64_t* slot = &m.Cache[CacheSlot(color, m.CacheBits)];
  if ((*slot & ~uint64_t{0xFFFFFF}) == tag) return static_cast<TPacked>(*slot & 0xFFFFFF);
  // A picture with many colours outgrows the cache: grow it (dropping what it held).
  if (++m.Misses > (size_t{1} << m.CacheBits) / 4 && m.CacheBits < kPreMatchCacheMaxBits) {
    ++m.CacheBits;
    m.Misses = 0;
    m.Cache.assign(size_t{1} << m.CacheBits, 0);
    slot = &m.Cache[CacheSlot(color, m.CacheBits)];
  }
  TPacked result;
  if (!m.Custom) {
    result = m.Engine->PaletteColor(m.Palette, m.Engine->NearestPaletteIndex(color, m.Palette));
  } else {
    const int idx = m.Engine->NearestInPalette(color, m.CustomPalette);
    result = (idx >= 0 && static_cast<size_t>(idx) < m.CustomPalette.size())
                 ? PackRGB(m.CustomPalette[static_cast<size_t>(idx)])
                 : color;
  }
  *slot = tag | (result & 0xFFFFFF);
  return result;
}

void PreMatchTile(TTilePreMatcher& m, const TTile& adjusted, int col, int row, TTile& out) {
  if (!m.Active) {
    out = adjusted;
    return;
  }
  for (int y = 0; y < kTileH; ++y)
    for (int x = 0; x < kTileW; ++x) {
      const size_t p = static_cast<size_t>(y * kTileW + x);
      out[p] = PreMatch(m, adjusted[p], col * 8 + x, row * 16 + y);
    }
}

TPacked PreMatchCentre(TTilePreMatcher& m, TPacked adjusted, int col, int row) {
  return PreMatch(m, adjusted, col * 8 + 4, row * 16 + 8);
}

}  // namespace pixmill
