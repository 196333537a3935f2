#include "learn/korvel_library.h"

namespace pixmill {

TKorvelLibrary::TKorvelLibrary() { Reset(); }

void TKorvelLibrary::Reset() {
  GlyphCounts.assign(kKorvelKeys, {});
  GlyphTotals.assign(kKorvelKeys, 0);
  PolarityCounts.assign(kKorvelKeys, {});
  PolarityTotals.assign(kKorvelKeys, 0);
  KeepBgCounts.assign(kKorvelKeys, {});
  KeepBgTotals.assign(kKorvelKeys, 0);
  PairCounts.assign(kKorvelKeys, {});
  PairTotals.assign(kKorvelKeys, 0);
  HasAny = false;
}

}  // namespace pixmill
