// Batched palette searches of the fast glyph fitter, compiled once for every vector unit and
// chosen at run time. The distances are exact 32-bit integers (at most about 2^27), so lane
// order and width do not change any result; ties go to the lowest index as in the scalar scan.
// Only the AVX2, SSE4 and plain x86-64 code is built; the choice between them is made here
// (CPU flags) rather than through the Highway library, so the program uses Highway's headers
// alone and does not pay the library's start-up calibration in every process.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_AVX3 | HWY_AVX3_DL | HWY_SSSE3)
#endif
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "convert/glyph/glyph_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <cpuid.h>

#include <algorithm>

#include "convert/glyph/glyph_simd.h"

HWY_BEFORE_NAMESPACE();
namespace pixmill::glyphfit::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

namespace {

using D32 = hn::ScalableTag<int32_t>;
using V32 = hn::Vec<D32>;

struct TLanes {
  V32 R, G, B;
  hn::Mask<D32> Coloured;  // chroma > 18
};

// Channels of up to Lanes(d) colours (the rest of the last block repeats colour 0).
TLanes LoadColours(D32 d, const TPacked* colours, size_t n) {
  HWY_ALIGN int32_t buf[hn::MaxLanes(D32())];
  const size_t lanes = hn::Lanes(d);
  for (size_t k = 0; k < lanes; ++k) buf[k] = static_cast<int32_t>(colours[k < n ? k : 0]);
  const V32 c = hn::Load(d, buf), m = hn::Set(d, 255);
  TLanes l;
  l.R = hn::And(c, m);
  l.G = hn::And(hn::ShiftRight<8>(c), m);
  l.B = hn::And(hn::ShiftRight<16>(c), m);
  const V32 mx = hn::Max(l.R, hn::Max(l.G, l.B)), mn = hn::Min(l.R, hn::Min(l.G, l.B));
  l.Coloured = hn::Gt(hn::Sub(mx, mn), hn::Set(d, 18));
  return l;
}

// The metric of colours r1 and r2 (reds) apart by dr, dg, db: redmean or squared RGB, in exact integers.
V32 PairDistance(D32 d, bool redmean, V32 r1, V32 r2, V32 dr, V32 dg, V32 db) {
  if (!redmean) return hn::Add(hn::Add(hn::Mul(dr, dr), hn::Mul(dg, dg)), hn::Mul(db, db));
  const V32 rm = hn::ShiftRight<1>(hn::Add(r1, r2));
  const V32 t1 = hn::ShiftRight<8>(hn::Mul(hn::Mul(hn::Add(hn::Set(d, 512), rm), dr), dr));
  const V32 t2 = hn::ShiftLeft<2>(hn::Mul(dg, dg));
  const V32 t3 = hn::ShiftRight<8>(hn::Mul(hn::Mul(hn::Sub(hn::Set(d, 767), rm), db), db));
  return hn::Add(hn::Add(t1, t2), t3);
}

V32 Distance(D32 d, const TSimdPalette& pal, const TLanes& l, size_t i) {
  const V32 r2 = hn::Set(d, pal.R[i]);
  const V32 dr = hn::Sub(l.R, r2), dg = hn::Sub(l.G, hn::Set(d, pal.G[i])), db = hn::Sub(l.B, hn::Set(d, pal.B[i]));
  const V32 v = PairDistance(d, pal.Redmean, l.R, r2, dr, dg, db);
  return hn::Add(v, hn::IfThenElseZero(l.Coloured, hn::Set(d, pal.Grey[i])));
}

}  // namespace

void NearestBatchImpl(const TSimdPalette& pal, const TPacked* colours, size_t n, uint8_t* out) {
  const D32 d;
  const size_t lanes = hn::Lanes(d);
  HWY_ALIGN int32_t idx[hn::MaxLanes(D32())];
  for (size_t s = 0; s < n; s += lanes) {
    const size_t m = n - s < lanes ? n - s : lanes;
    const TLanes l = LoadColours(d, colours + s, m);
    V32 best = Distance(d, pal, l, 0), bestIdx = hn::Zero(d);
    for (size_t i = 1; i < 16; ++i) {
      const V32 v = Distance(d, pal, l, i);
      const auto lt = hn::Lt(v, best);
      best = hn::IfThenElse(lt, v, best);
      bestIdx = hn::IfThenElse(lt, hn::Set(d, static_cast<int32_t>(i)), bestIdx);
    }
    hn::Store(bestIdx, d, idx);
    for (size_t k = 0; k < m; ++k) out[s + k] = static_cast<uint8_t>(idx[k]);
  }
}

void DistancePairBatchImpl(const TSimdPalette& pal, int i, int j, const TPacked* colours, size_t n, int32_t* outI,
                           int32_t* outJ) {
  const D32 d;
  const size_t lanes = hn::Lanes(d);
  HWY_ALIGN int32_t vi[hn::MaxLanes(D32())];
  HWY_ALIGN int32_t vj[hn::MaxLanes(D32())];
  for (size_t s = 0; s < n; s += lanes) {
    const size_t m = n - s < lanes ? n - s : lanes;
    const TLanes l = LoadColours(d, colours + s, m);
    hn::Store(Distance(d, pal, l, static_cast<size_t>(i)), d, vi);
    hn::Store(Distance(d, pal, l, static_cast<size_t>(j)), d, vj);
    for (size_t k = 0; k < m; ++k) {
      outI[s + k] = vi[k];
      outJ[s + k] = vj[k];
    }
  }
}

int DistanceRowImpl(const TSimdPalette& pal, TPacked colour, int32_t* out16) {
  const D32 d;
  const size_t lanes = hn::Lanes(d);
  const int32_t cr = PackedR(colour), cg = PackedG(colour), cb = PackedB(colour);
  const int32_t mx = std::max(cr, std::max(cg, cb)), mn = std::min(cr, std::min(cg, cb));
  const bool coloured = mx - mn > 18;
  const V32 r1 = hn::Set(d, cr), g1 = hn::Set(d, cg), b1 = hn::Set(d, cb);
  for (size_t s = 0; s < 16; s += lanes) {
    const V32 r2 = hn::LoadU(d, pal.R.data() + s);
    const V32 dr = hn::Sub(r1, r2), dg = hn::Sub(g1, hn::LoadU(d, pal.G.data() + s)),
              db = hn::Sub(b1, hn::LoadU(d, pal.B.data() + s));
    V32 v = PairDistance(d, pal.Redmean, r1, r2, dr, dg, db);
    if (coloured) v = hn::Add(v, hn::LoadU(d, pal.Grey.data() + s));
    hn::StoreU(v, d, out16 + s);
  }
  int best = 0;
  for (int i = 1; i < 16; ++i)
    if (out16[i] < out16[best]) best = i;
  return best;
}

void SumRows4Impl(const double* table, const uint16_t* const* rows, const int32_t* counts, size_t n, double* out) {
  const hn::CappedTag<double, 4> d;
  using VD = hn::Vec<decltype(d)>;
  const size_t lanes = hn::Lanes(d);
  for (size_t i = 0; i < n; ++i) {
    const uint16_t* r = rows[i];
    const int32_t cnt = counts[i];
    for (size_t c = 0; c < 4; c += lanes) {
      VD a0 = hn::Zero(d), a1 = hn::Zero(d), a2 = hn::Zero(d), a3 = hn::Zero(d);
      for (int32_t k = 0; k < cnt; k += 4) {
        a0 = hn::Add(a0, hn::LoadU(d, table + 4 * size_t{r[k]} + c));
        a1 = hn::Add(a1, hn::LoadU(d, table + 4 * size_t{r[k + 1]} + c));
        a2 = hn::Add(a2, hn::LoadU(d, table + 4 * size_t{r[k + 2]} + c));
        a3 = hn::Add(a3, hn::LoadU(d, table + 4 * size_t{r[k + 3]} + c));
      }
      hn::StoreU(hn::Add(hn::Add(a0, a1), hn::Add(a2, a3)), d, out + 4 * i + c);
    }
  }
}

void NibbleRows4Impl(const double* rows, size_t groups, double* table) {
  const hn::CappedTag<double, 4> d;
  const size_t lanes = hn::Lanes(d);
  for (size_t j = 0; j < groups; ++j) {
    const double* z = rows + 16 * j;  // four rows of four
    double* t = table + 64 * j;       // sixteen rows of four
    for (size_t c = 0; c < 4; c += lanes) {
      hn::StoreU(hn::Zero(d), d, t + c);
      for (size_t nib = 1; nib < 16; ++nib) {
        const size_t low = static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(nib)));
        hn::StoreU(hn::Add(hn::LoadU(d, t + 4 * (nib & (nib - 1)) + c), hn::LoadU(d, z + 4 * low + c)), d,
                   t + 4 * nib + c);
      }
    }
  }
}

}  // namespace pixmill::glyphfit::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace pixmill::glyphfit {

namespace {

// Everything the AVX2 and SSE4 code is compiled for (with the operating system's support of the
// AVX state, which the AVX2 test includes).
// F16C from CPUID leaf 1 itself: not every compiler's __builtin_cpu_supports knows its name.
bool HaveF16c() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_F16C) != 0;
}
bool HaveAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2") && HaveF16c() && __builtin_cpu_supports("sse4.2") &&
         __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("aes");
}
bool HaveSse4() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("sse4.2") &&
         __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("aes");
}
const bool kAvx2 = HaveAvx2();
const bool kSse4 = HaveSse4();

}  // namespace

#if (HWY_TARGETS & HWY_AVX2) && (HWY_TARGETS & HWY_SSE4) && HWY_STATIC_TARGET != HWY_AVX2 && \
    HWY_STATIC_TARGET != HWY_SSE4
#define PIXMILL_SIMD_CALL(f, ...) \
  (kAvx2 ? N_AVX2::f(__VA_ARGS__) : (kSse4 ? N_SSE4::f(__VA_ARGS__) : HWY_STATIC_DISPATCH(f)(__VA_ARGS__)))
#else
#define PIXMILL_SIMD_CALL(f, ...) HWY_STATIC_DISPATCH(f)(__VA_ARGS__)
#endif

TSimdPalette MakeSimdPalette(const std::array<TPacked, 16>& pal, bool redmean, bool greyAvoid) {
  TSimdPalette s;
  s.Redmean = redmean;
  for (size_t i = 0; i < 16; ++i) {
    const TPacked p = pal[i];
    s.R[i] = PackedR(p);
    s.G[i] = PackedG(p);
    s.B[i] = PackedB(p);
    const int r = PackedR(p), g = PackedG(p), b = PackedB(p);
    const int cb = std::max(r, std::max(g, b)) - std::min(r, std::min(g, b));
    s.Grey[i] = greyAvoid && cb < 10 ? 200 * (10 - cb) * (10 - cb) : 0;
  }
  return s;
}

bool SimdVectorUnit() {
  return kAvx2 || kSse4;
}

void NearestBatch(const TSimdPalette& pal, const TPacked* colours, size_t n, uint8_t* out) {
  PIXMILL_SIMD_CALL(NearestBatchImpl, pal, colours, n, out);
}

void DistancePairBatch(const TSimdPalette& pal, int i, int j, const TPacked* colours, size_t n, int32_t* outI,
                       int32_t* outJ) {
  PIXMILL_SIMD_CALL(DistancePairBatchImpl, pal, i, j, colours, n, outI, outJ);
}

int DistanceRow(const TSimdPalette& pal, TPacked colour, int32_t* out16) {
  return PIXMILL_SIMD_CALL(DistanceRowImpl, pal, colour, out16);
}

void NibbleRows4(const double* rows, size_t groups, double* table) {
  PIXMILL_SIMD_CALL(NibbleRows4Impl, rows, groups, table);
}

void SumRows4(const double* table, const uint16_t* const* rows, const int32_t* counts, size_t n, double* out) {
  PIXMILL_SIMD_CALL(SumRows4Impl, table, rows, counts, n, out);
}

}  // namespace pixmill::glyphfit
#endif  // HWY_ONCE
