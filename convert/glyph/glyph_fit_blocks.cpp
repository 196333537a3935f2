// Building blocks of the glyph fitter, written plainly: the two-tone split, the DOSBox model,
// nearest lists, the pair score and the colour refinement. The fast fitter computes the same
// numbers from tables; tests hold it to these.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>

#include "convert/glyph/glyph_fit.h"
#include "convert/classic/sampler.h"

namespace pixmill {

// Prices a glyph in two palette colours against one 8x16 tile and searches for the pair with the
// lowest price. RefineColors drives this: it averages the tile under the glyph's ink and paper,
// turns the means into short candidate lists with NearestPaletteList and calls ScorePair on the
// pairs. ScorePair starts from a pixel error and adds the shade, background, tone and weighting
// terms. With the DOSBox model that error comes from DosBoxError, so the frame must already hold
// the linear palette and a tile smeared by DosBoxBlurTile. The two-tone split stands apart and
// clusters the tile without looking at a glyph.
const std::array<std::array<uint8_t, 8>, 8> kBayer8{{{{0, 48, 12, 60, 3, 51, 15, 63}},
                                                     {{32, 16, 44, 28, 35, 19, 47, 31}},
                                                     {{8, 56, 4, 52, 11, 59, 7, 55}},
                                                     {{40, 24, 36, 20, 43, 27, 39, 23}},
                                                     {{2, 50, 14, 62, 1, 49, 13, 61}},
                                                     {{34, 18, 46, 30, 33, 17, 45, 29}},
                                                     {{10, 58, 6, 54, 9, 57, 5, 53}},
                                                     {{42, 26, 38, 22, 41, 25, 37, 21}}}};

TFitLibraries FitLibrariesOf(const TEngine& engine) {
  TFitLibraries libs;
  // The current profile's weights and learnt pairs, read once (each query of the library would
  // bring it up to date with its folder again).
  const TShaderProfile* profile = engine.Shader.CurrentProfile();
  // Without a profile the default weights stay in force, so the background term of ScorePair still
  // applies with strength 0.35, while HasShaderData stays false and RefineColors tries no learnt
  // pairs.
  if (profile == nullptr) return libs;
  libs.Weights = TShaderWeights{profile->Params.BlockStrength, profile->Params.EdgeKeep, profile->Params.VerticalSmear};
  const TShaderLibraryData& lib = profile->Library;
  libs.HasShaderData = LibraryHasShaderData(lib);
  // List order is kept on purpose: RefineColors reads just the first 300 pairs, and an earlier
  // pair wins a tie.
  const auto convert = [](const TColorPairArray& pairs) {
    TFitColorPairs out;
    out.reserve(pairs.size());
    for (const TColorPair& p : pairs) out.push_back(TFitColorPair{p.Fg, p.Bg});
    return out;
  };
  for (size_t ch = 0; ch < libs.GlyphPairs.size(); ++ch) libs.GlyphPairs[ch] = convert(lib.GlyphPairs[ch]);
  libs.AllPairs = convert(lib.AllPairs);
  return libs;
}

namespace {

constexpr int64_t kMaxScore = std::numeric_limits<int64_t>::max();

// In the default rounding mode halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4.
// Adding 0.5 and truncating would give different scores.
int64_t Nearest(double x) {
  return static_cast<int64_t>(std::nearbyint(x));
}

bool IsShadeGlyph(uint8_t ch) {
  return ch == 176 || ch == 177 || ch == 178;
}
// Nominal ink share of a shade character. Every code other than 176 and 177 yields 0.75, so
// callers check IsShadeGlyph first.
float ShadeCv(uint8_t ch) {
  return ch == 176 ? 0.25f : (ch == 177 ? 0.5f : 0.75f);
}

int64_t PixelDist(const TFitFrame& f, TPacked a, int idx) {
  const TConvertOptions& o = *f.Options;
  if (f.Context.Korvel && (o.KorvelColorMetric == TKorvelColorMetric::tcmLumaOnly || o.KorvelLumaOnly))
    return f.Engine->LumaDistance(a, (*f.Palette)[static_cast<size_t>(idx)], idx);
  return f.Engine->PaletteDistance(a, (*f.Palette)[static_cast<size_t>(idx)], idx);
}

int64_t PixelScore(const TFitFrame& f, const TGlyphInfo& g, int fg, int bg) {
  // The smeared rendering has its own error measure, so the luma-only choice in PixelDist has no
  // effect with the DOSBox model.
  if (f.Options->DosBoxModel) return DosBoxError(g, fg, bg, *f.LinPalette, *f.Blurred);
  int64_t e = 0;
  for (int p = 0; p < kTilePixels; ++p) e += PixelDist(f, (*f.Tile)[static_cast<size_t>(p)], GlyphInk(g, p) ? fg : bg);
  return e;
}

// Relies on the numeric values 3 to 6 of the enum; reordering its members would change which
// models count as error diffusion.
bool IsErrorDiffusion(TCellDiffusionModel m) {
  const int v = static_cast<int>(m);
  return v >= 3 && v <= 6;
}

// n must not be zero. SplitImpl skips empty groups and RefineColors passes at least 1.
TPacked MeanOfSums(int64_t r, int64_t g, int64_t b, int64_t n) {
  const double d = static_cast<double>(n);
  return PackRGB(ClampByte(Nearest(static_cast<double>(r) / d)), ClampByte(Nearest(static_cast<double>(g) / d)),
                 ClampByte(Nearest(static_cast<double>(b) / d)));
}

}  // namespace

TPacked ShadeBlendColor(TPacked fg, TPacked bg, float cv) {
  const TLinRGB f = LinearizeColor(fg), b = LinearizeColor(bg);
  const double c = cv, ic = 1.0f - cv;
  return PackRGB(LinearToByte(f.R * c + b.R * ic), LinearToByte(f.G * c + b.G * ic), LinearToByte(f.B * c + b.B * ic));
}

// ---------------------------------------------------------------------------
// Two-tone split

namespace {

// Two-means clustering seeded with the darkest and the brightest pixel. Linear changes how
// brightness and distance are measured; the group centres are averages of the byte channels in
// both modes.
template <bool Linear>
TTwoToneSplit SplitImpl(const TTile& tile, bool ice, const std::function<int(TPacked)>& nearest) {
  TTwoToneSplit s;
  const auto& gl = GammaLinTable();
  auto luma = [&](TPacked c) -> int {
    if constexpr (Linear) {
      const double y = 0.2126 * gl[static_cast<size_t>(PackedR(c))] + 0.7152 * gl[static_cast<size_t>(PackedG(c))] +
                       0.0722 * gl[static_cast<size_t>(PackedB(c))];
      return static_cast<int>(std::clamp<int64_t>(Nearest(255.0 * y), 0, 255));
    } else {
      return IntLuma(c);
    }
  };
  auto dist = [&](TPacked a, TPacked b) -> int64_t {
    if constexpr (Linear) {
      const double dr = gl[static_cast<size_t>(PackedR(a))] - gl[static_cast<size_t>(PackedR(b))];
      const double dg = gl[static_cast<size_t>(PackedG(a))] - gl[static_cast<size_t>(PackedG(b))];
      const double db = gl[static_cast<size_t>(PackedB(a))] - gl[static_cast<size_t>(PackedB(b))];
      return Nearest(1e6 * (dr * dr + dg * dg + db * db));
    } else {
      return RGBDistance(a, b);
    }
  };
  int dark = 0, bright = 0, minY = 0, maxY = 0;
  for (int p = 0; p < kTilePixels; ++p) {
    const int y = luma(tile[static_cast<size_t>(p)]);
    // Strict comparisons keep the first pixel among equals, which makes the seeds independent of
    // later duplicates.
    if (p == 0 || y < minY) {
      minY = y;
      dark = p;
    }
    if (p == 0 || y > maxY) {
      maxY = y;
      bright = p;
    }
  }
  TPacked c0 = tile[static_cast<size_t>(dark)], c1 = tile[static_cast<size_t>(bright)];
  if constexpr (Linear) {
    // A nearly uniform tile leaves here with Weight 0, an empty mask and the default colours 7 and
    // 0, without a palette lookup.
    if (dist(c0, c1) <= 199999) return s;
  } else {
    if (dist(c0, c1) < 200) return s;
  }
  std::array<uint8_t, kTilePixels> group{};
  // Six rounds run regardless of convergence. The groups kept for the mask are those assigned in
  // the last round, before the centres move a final time.
  for (int it = 0; it < 6; ++it) {
    int64_t sum[2][3] = {{0, 0, 0}, {0, 0, 0}};
    int64_t cnt[2] = {0, 0};
    for (int p = 0; p < kTilePixels; ++p) {
      const TPacked c = tile[static_cast<size_t>(p)];
      // A pixel equally far from both centres joins group 0, the one seeded by the darkest pixel.
      const int gi = dist(c, c1) < dist(c, c0) ? 1 : 0;
      group[static_cast<size_t>(p)] = static_cast<uint8_t>(gi);
      sum[gi][0] += PackedR(c);
      sum[gi][1] += PackedG(c);
      sum[gi][2] += PackedB(c);
      ++cnt[gi];
    }
    // An empty group keeps its previous centre, which also avoids a division by zero.
    if (cnt[0] > 0) c0 = MeanOfSums(sum[0][0], sum[0][1], sum[0][2], cnt[0]);
    if (cnt[1] > 0) c1 = MeanOfSums(sum[1][0], sum[1][1], sum[1][2], cnt[1]);
  }
  // Averaging can change which centre is brighter, so the order is decided again here; on equal
  // brightness group 0 becomes the foreground.
  const int fgGroup = luma(c1) > luma(c0) ? 1 : 0;
  for (int p = 0; p < kTilePixels; ++p)
    if (group[static_cast<size_t>(p)] == fgGroup) s.Mask[static_cast<size_t>(p >> 6)] |= uint64_t{1} << (p & 63);
  const TPacked brighter = fgGroup == 1 ? c1 : c0, darker = fgGroup == 1 ? c0 : c1;
  s.Fg = nearest(brighter);
  s.Bg = nearest(darker);
  // Without iCE the background has three bits, so index 12 becomes 4. The bright bit is dropped;
  // no new search among the first eight entries takes place.
  if (!ice) s.Bg &= 7;
  const int64_t d = dist(c0, c1);
  if constexpr (Linear) {
    s.Weight = d > 799999 ? std::clamp<int64_t>(d / 8000, 150, 18000) : 0;
  } else {
    // The final centres may have drawn closer than the seeds, so a filled mask can still come with
    // Weight 0. A distance of 800 gives 100, raised to 150; 1600 gives 200; from 144000 on the
    // weight stays at 18000.
    s.Weight = d > 799 ? std::clamp<int64_t>(d / 8, 150, 18000) : 0;
  }
  return s;
}

}  // namespace

TTwoToneSplit TwoToneSplitWith(const TTile& tile, bool ice, bool linear, const std::function<int(TPacked)>& nearest) {
  return linear ? SplitImpl<true>(tile, ice, nearest) : SplitImpl<false>(tile, ice, nearest);
}
TTwoToneSplit TwoToneSplit(const TEngine& engine, const TTile& tile, const TConvertOptions& options) {
  return TwoToneSplitWith(tile, options.IceColors, false,
                          [&](TPacked c) { return engine.NearestPaletteIndex(c, options.Palette); });
}
// Linear light affects the clustering alone; the two centres go through the same palette search as
// in TwoToneSplit.
TTwoToneSplit TwoToneSplitLinear(const TEngine& engine, const TTile& tile, const TConvertOptions& options) {
  return TwoToneSplitWith(tile, options.IceColors, true,
                          [&](TPacked c) { return engine.NearestPaletteIndex(c, options.Palette); });
}

// ---------------------------------------------------------------------------
// DOSBox model

void DosBoxBlurTile(const TTile& tile, TLinearTile& out) {
  // Each row is copied as raw doubles over eight TLinRGB values, so padding in the struct would
  // put channels in the wrong place.
  static_assert(sizeof(TLinRGB) == 3 * sizeof(double), "a tile row is 24 doubles");
  // Every pixel linearised once, through the table LinearizeColor reads. A row goes as 24 doubles
  // (R, G, B of its 8 pixels) with the end pixels repeated on either side, so that the left
  // neighbour of a value sits 3 places before it and the right one 3 places after.
  const auto& t = GammaLinTable();
  for (size_t y = 0; y < kTileH; ++y) {
    std::array<double, 30> f;
    for (size_t x = 0; x < kTileW; ++x) {
      const TPacked c = tile[y * kTileW + x];
      f[3 + 3 * x] = t[static_cast<size_t>(PackedR(c))];
      f[4 + 3 * x] = t[static_cast<size_t>(PackedG(c))];
      f[5 + 3 * x] = t[static_cast<size_t>(PackedB(c))];
    }
    // Repeating the end pixels keeps neighbouring cells out of the smear. DosBoxError treats the
    // glyph's edges the same way, and the two must agree or a perfect match would show an error.
    for (size_t c = 0; c < 3; ++c) {
      f[c] = f[3 + c];
      f[27 + c] = f[24 + c];
    }
    std::array<double, 24> o;
    // A lone pixel of value 1 between zeros becomes 0.5 and leaves 0.25 in each neighbour.
    for (size_t i = 0; i < 24; ++i) o[i] = (2.0 * f[3 + i] + f[i] + f[6 + i]) / 4.0;
    std::memcpy(static_cast<void*>(&out[y * kTileW]), o.data(), sizeof o);  // TLinRGB is trivially copyable
  }
}

int64_t DosBoxError(const TGlyphInfo& g, int fg, int bg, const TLinPalette16& lin, const TLinearTile& blurred) {
  double sum = 0.0;
  for (int y = 0; y < kTileH; ++y) {
    for (int x = 0; x < kTileW; ++x) {
      const int p = y * 8 + x;
      const TLinRGB& c = lin[static_cast<size_t>(GlyphInk(g, p) ? fg : bg)];
      const TLinRGB& l = x > 0 ? lin[static_cast<size_t>(GlyphInk(g, p - 1) ? fg : bg)] : c;
      const TLinRGB& r = x < 7 ? lin[static_cast<size_t>(GlyphInk(g, p + 1) ? fg : bg)] : c;
      const TLinRGB& s = blurred[static_cast<size_t>(p)];
      const double dr = s.R - (2.0 * c.R + l.R + r.R) / 4.0;
      const double dg = s.G - (2.0 * c.G + l.G + r.G) / 4.0;
      const double db = s.B - (2.0 * c.B + l.B + r.B) / 4.0;
      // The channels are added one by one; grouping them differently could change the last bits of
      // the sum and, near a half, the rounded score.
      sum += dr * dr;
      sum += dg * dg;
      sum += db * db;
    }
  }
  return Nearest(1e6 * sum);
}

// ---------------------------------------------------------------------------
// Nearest list, pair score, refinement

TIndexList NearestPaletteList(const TEngine& engine, const TPalette16& palette, TPacked color, int n, int highest) {
  TIndexList out;
  highest = std::clamp(highest, 0, 15);
  std::array<int64_t, 16> d{};
  std::array<uint8_t, 16> idx{};
  const int count = highest + 1;
  for (int i = 0; i < count; ++i) {
    d[static_cast<size_t>(i)] = engine.PaletteDistance(color, palette[static_cast<size_t>(i)], i);
    idx[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  }
  // The indices start in ascending order, so a stable sort is what keeps the lower index first
  // when two entries are equally far.
  std::stable_sort(idx.begin(), idx.begin() + count, [&](uint8_t a, uint8_t b) { return d[a] < d[b]; });
  // With n = 6 and highest = 7, eight entries are measured and six returned. A zero or negative n
  // gives an empty list.
  out.Count = std::clamp(n, 0, count);
  for (int i = 0; i < out.Count; ++i) out.Index[static_cast<size_t>(i)] = idx[static_cast<size_t>(i)];
  return out;
}

// Lower is better. The order of the terms matters: the shade blend rescales the pixel error alone,
// and the character weighting comes last because its limit depends on everything added before it.
int64_t ScorePair(const TFitFrame& f, const TGlyphInfo& g, int F, int B, TPacked meanColor, int meanIndex) {
  const TConvertOptions& o = *f.Options;
  const TPalette16& pal = *f.Palette;
  int64_t e = PixelScore(f, g, F, B);
  if (!o.DosBoxModel && o.ShadeBlend > 0 && IsShadeGlyph(g.Ch) && g.Coverage >= 1 && g.Coverage <= 127) {
    const double s = o.ShadeBlend;
    const TPacked blend = ShadeBlendColor(pal[static_cast<size_t>(F)], pal[static_cast<size_t>(B)], ShadeCv(g.Ch));
    const int64_t cd = f.Engine->ColorDistance(meanColor, blend);
    // The blend distance describes one average pixel, so 128 brings it to the scale of a whole
    // tile. With s = 0.5, a distance of 100 and a pixel error of 20000, the result is 6400 + 10000
    // = 16400.
    e = Nearest(static_cast<double>(cd * 128) * s + static_cast<double>(e) * (1.0 - s));
  }
  const TShaderWeights& w = f.Libraries->Weights;
  if (w.BlockStrength > 0) {
    // Draws the background towards the palette entry of the cell mean: a distance of 1000 at
    // strength 0.35 adds 5600.
    const int64_t cd = f.Engine->ColorDistance(pal[static_cast<size_t>(B)], pal[static_cast<size_t>(meanIndex)]);
    e += Nearest(static_cast<double>(cd) * w.BlockStrength * 16.0);
  }
  const bool korvel = f.Context.Korvel;
  float tw = static_cast<float>(korvel ? o.KorvelTone : o.CellTone) / 100.0f;
  const TCellDiffusionModel model = korvel ? static_cast<TCellDiffusionModel>(o.KorvelDiffModel) : o.CellDiffModel;
  // Error diffusion needs a tone term even at weight zero, otherwise this part of the score would
  // ignore the target tone.
  if (tw <= 0 && IsErrorDiffusion(model)) tw = 0.35f;
  if (tw > 0) {
    // Shade characters count with their nominal share, other glyphs with their real coverage; 32
    // ink pixels give 0.25.
    const float cv = IsShadeGlyph(g.Ch) ? ShadeCv(g.Ch) : static_cast<float>(g.Coverage) / 128.0f;
    const double r0 = static_cast<double>(IntLuma(pal[static_cast<size_t>(B)])) * static_cast<double>(1.0f - cv) +
                      static_cast<double>(IntLuma(pal[static_cast<size_t>(F)])) * static_cast<double>(cv);
    const int64_t r = std::clamp<int64_t>(Nearest(r0), 0, 255);
    const int64_t dt = f.Context.Tone - r;
    // The penalty grows with the square of the tone gap. White on black at half coverage gives
    // tone 128; against a target of 100 the gap is 28, and at weight 0.35 this adds 6586.
    e += Nearest(static_cast<double>(dt * dt * 24) * static_cast<double>(tw));
  }
  e += KorvelPairTerms(*f.Engine, o, pal, f.Context, g.Ch, F, B);
  int64_t off = 0;
  // A weight of 100 is neutral, higher favours the character and lower holds it back: 150 gives
  // -6000 for a shade, 50 gives +6000.
  if (o.ShadeBlockWeight != 100 && IsShadeGlyph(g.Ch)) off = 12000 - static_cast<int64_t>(o.ShadeBlockWeight) * 120;
  if (o.BlockUpWeight != 100 && g.Ch == 223) off += 8000 - static_cast<int64_t>(o.BlockUpWeight) * 80;
  if (o.BlockDownWeight != 100 && g.Ch == 220) off += 8000 - static_cast<int64_t>(o.BlockDownWeight) * 80;
  // The preference may move the score by at most a third of its size, within 1200 to 20000. For a
  // score of 9000 the limit is 3000, so an offset of -6000 is cut to -3000.
  const int64_t u = std::clamp<int64_t>(std::llabs(e) / 3, 1200, 20000);
  off = std::clamp<int64_t>(off, -u, u);
  return e + off;
}

// Works from the incoming pair and replaces it when another scores strictly lower, so on a tie the
// caller's colours stay.
void RefineColors(const TFitFrame& f, const TGlyphInfo& g, TPacked meanColor, int meanIndex, int& fg, int& bg) {
  const TConvertOptions& o = *f.Options;
  const TPalette16& pal = *f.Palette;
  const TTile& t = *f.Tile;
  int64_t is[3] = {0, 0, 0}, ps[3] = {0, 0, 0};
  for (int p = 0; p < kTilePixels; ++p) {
    const TPacked c = t[static_cast<size_t>(p)];
    int64_t* s = GlyphInk(g, p) ? is : ps;
    s[0] += PackedR(c);
    s[1] += PackedG(c);
    s[2] += PackedB(c);
  }
  // Coverage must equal the number of ink pixels summed above. The lower limit of 1 covers a blank
  // or full glyph, whose empty side has zero sums and becomes black.
  const TPacked inkMean = MeanOfSums(is[0], is[1], is[2], std::max(g.Coverage, 1));
  const TPacked paperMean = MeanOfSums(ps[0], ps[1], ps[2], std::max(128 - g.Coverage, 1));
  // Backgrounds are restricted in the search itself rather than masked afterwards, so each scored
  // pair can be drawn as it is.
  const int hiBg = o.IceColors ? 15 : 7;
  const TIndexList f1 = NearestPaletteList(*f.Engine, pal, inkMean, 6, 15);
  const TIndexList b1 = NearestPaletteList(*f.Engine, pal, paperMean, 6, hiBg);
  // Indexed by F * 16 + B, so that pairs shared by the learnt list and the two rounds below are
  // scored once.
  std::array<bool, 256> tried{};
  int bestF = fg, bestB = bg;
  int64_t best = ScorePair(f, g, fg, bg, meanColor, meanIndex);
  auto tryPair = [&](int F, int B) {
    tried[static_cast<size_t>(F * 16 + B)] = true;
    const int64_t s = ScorePair(f, g, F, B, meanColor, meanIndex);
    if (s < best) {
      best = s;
      bestF = F;
      bestB = B;
    }
  };
  const TFitLibraries& libs = *f.Libraries;
  if (o.UseShaderBin && libs.HasShaderData) {
    const TFitColorPairs* list = &libs.GlyphPairs[g.Ch];
    // A glyph without learnt pairs borrows those of all glyphs, unless strict mode leaves it to
    // the nearest-colour lists.
    if (list->empty() && !o.ShaderBinStrict) list = &libs.AllPairs;
    const size_t n = std::min<size_t>(list->size(), 300);
    for (size_t i = 0; i < n; ++i) {
      const int F = (*list)[i].Fg, B = (*list)[i].Bg;
      // The range tests come first because they also keep the index into tried within its 256
      // entries.
      if (F > 15 || B > hiBg || tried[static_cast<size_t>(F * 16 + B)]) continue;
      tryPair(F, B);
    }
  }
  for (int i = 0; i < f1.Count; ++i)
    for (int j = 0; j < b1.Count; ++j) {
      const int F = f1.Index[static_cast<size_t>(i)], B = b1.Index[static_cast<size_t>(j)];
      if (!tried[static_cast<size_t>(F * 16 + B)]) tryPair(F, B);
    }
  // The second round looks around the winner so far, which may be a learnt pair far from the
  // tile's means. Its lists are fixed before the loops, so a better pair found there does not
  // start another round.
  const TIndexList f2 = NearestPaletteList(*f.Engine, pal, pal[static_cast<size_t>(bestF)], 6, 15);
  const TIndexList b2 = NearestPaletteList(*f.Engine, pal, pal[static_cast<size_t>(bestB)], 6, hiBg);
  for (int i = 0; i < f2.Count; ++i)
    for (int j = 0; j < b2.Count; ++j) {
      const int F = f2.Index[static_cast<size_t>(i)], B = b2.Index[static_cast<size_t>(j)];
      if (!tried[static_cast<size_t>(F * 16 + B)]) tryPair(F, B);
    }
  fg = bestF;
  bg = bestB;
}

}  // namespace pixmill
