// Numbers of the fast glyph fitter (not a public interface): the exact roundings it shares with
// the plain reading, and the shade characters.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/types.h"

namespace pixmill::glyphfit {

inline constexpr int64_t kMaxScore = std::numeric_limits<int64_t>::max();

// nearest(x), halves to even, exact for every double (the default rounding mode is assumed).
inline int64_t RoundHalfEven(double x) {
  constexpr double kTwo52 = 4503599627370496.0;
  if (x >= 0 ? x < kTwo52 : x > -kTwo52) {
    const double c = x >= 0 ? kTwo52 : -kTwo52;
    return static_cast<int64_t>((x + c) - c);
  }
  return static_cast<int64_t>(std::nearbyint(x));
}

// nearest(sum / n) for sum >= 0, n > 0, halves to even: the value the double quotient rounds to.
inline int64_t DivRound(int64_t sum, int64_t n) {
  const int64_t q = sum / n, r2 = 2 * (sum % n);
  if (r2 > n) return q + 1;
  if (r2 == n) return q + (q & 1);
  return q;
}

inline TPacked MeanColor(int64_t r, int64_t g, int64_t b, int64_t n) {
  return PackRGB(ClampByte(DivRound(r, n)), ClampByte(DivRound(g, n)), ClampByte(DivRound(b, n)));
}

// Division of a tile channel sum (at most 128 x 255) by a pixel count 1..128 through a
// multiplier: Magic = ceil(2^32 / n) gives the exact quotient for every such sum.
struct TDivisor {
  uint64_t N = 1;
  uint64_t Magic = uint64_t{1} << 32;
  static TDivisor Of(uint64_t n) { return TDivisor{n, ((uint64_t{1} << 32) + n - 1) / n}; }
  uint8_t Round(uint64_t sum) const {  // ClampByte(nearest(sum / N)); the mean of bytes is a byte
    // Branch-free: which way a mean rounds follows no pattern a predictor could learn.
    const uint64_t q = (sum * Magic) >> 32, r2 = 2 * (sum - q * N);
    return static_cast<uint8_t>(q + static_cast<uint64_t>(r2 > N) + (static_cast<uint64_t>(r2 == N) & q));
  }
};

// The number of set bits of a 128-bit mask (a, b), in plain integer steps: the program is built for
// every x86-64 processor, where std::popcount becomes a library call.
inline int PopCount128(uint64_t a, uint64_t b) {
  constexpr uint64_t k1 = 0x5555555555555555ull, k2 = 0x3333333333333333ull, k4 = 0x0F0F0F0F0F0F0F0Full;
  a -= (a >> 1) & k1;
  b -= (b >> 1) & k1;
  uint64_t s = ((a & k2) + ((a >> 2) & k2)) + ((b & k2) + ((b >> 2) & k2));  // nibbles of at most 8
  s = (s & k4) + ((s >> 4) & k4);                                            // bytes of at most 16
  return static_cast<int>((s * 0x0101010101010101ull) >> 56);
}

inline bool IsShadeChar(uint8_t ch) {
  return ch == 176 || ch == 177 || ch == 178;
}
inline bool IsBlockChar(uint8_t ch) {
  return ch == 32 || ch == 219 || IsShadeChar(ch);
}
inline int ShadeIndex(uint8_t ch) {
  return ch - 176;
}  // 0, 1, 2 for 176, 177, 178
inline float ShadeFraction(uint8_t ch) {
  return ch == 176 ? 0.25f : (ch == 177 ? 0.5f : 0.75f);
}

}  // namespace pixmill::glyphfit
