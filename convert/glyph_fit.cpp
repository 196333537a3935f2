// Glyph fitter: straightforward reading, one metric evaluation at a time.
#include "convert/glyph_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "convert/glyph_pipeline.h"
#include "convert/sampler.h"

namespace pixmill {

// Thresholds 0 to 63, each once, indexed [row & 7][col & 7] by text cell, not by pixel.
// FitGlyphsWith subtracts 31.5, the mean of the matrix, so the tone offsets cancel out over a full
// 8 x 8 block of cells.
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
  // The shader library attaches here: its current profile's weights and learnt pairs.
  libs.HasShaderData = engine.HasShaderData();
  return libs;
}

namespace {

// Stands for "not scored yet": a real score replaces it through a strict less-than, and
// MatchPercent turns it into 0. Nothing may be added to it, as the sum would overflow.
constexpr int64_t kMaxScore = std::numeric_limits<int64_t>::max();

// Rounds by the current floating-point mode, by default halves to the even neighbour: 2.5 gives 2
// and 31.5 gives 32. Using std::round instead would shift scores and colours that fall on a half.
int64_t Nearest(double x) { return static_cast<int64_t>(std::nearbyint(x)); }

bool IsShadeGlyph(uint8_t ch) { return ch == 176 || ch == 177 || ch == 178; }
// Nominal ink share of a shade character, used in place of its counted coverage. Anything other
// than 176 and 177 gives 0.75, so call it only after IsShadeGlyph.
float ShadeCv(uint8_t ch) { return ch == 176 ? 0.25f : (ch == 177 ? 0.5f : 0.75f); }

int64_t PixelDist(const TFitFrame& f, TPacked a, int idx) {
  return f.Engine->PaletteDistance(a, (*f.Palette)[static_cast<size_t>(idx)], idx);
}

// Error of the whole tile, a sum over 128 pixels and not an average; other terms are scaled to
// match it. With DosBoxModel the frame's Blurred tile must already hold the blur of the same tile.
int64_t PixelScore(const TFitFrame& f, const TGlyphInfo& g, int fg, int bg) {
  if (f.Options->DosBoxModel) return DosBoxError(g, fg, bg, *f.LinPalette, *f.Blurred);
  int64_t e = 0;
  for (int p = 0; p < kTilePixels; ++p) e += PixelDist(f, (*f.Tile)[static_cast<size_t>(p)], GlyphInk(g, p) ? fg : bg);
  return e;
}

// Works on the raw enum values, so the order of the enumerators matters. FitGlyphsWith repeats the
// same 3 to 6 test and takes 1 and 2 as the ordered models; change them together.
bool IsErrorDiffusion(TCellDiffusionModel m) {
  const int v = static_cast<int>(m);
  return v >= 3 && v <= 6;
}

// n must be above 0. Callers either test the count first or raise it to 1.
TPacked MeanOfSums(int64_t r, int64_t g, int64_t b, int64_t n) {
  const double d = static_cast<double>(n);
  return PackRGB(ClampByte(Nearest(static_cast<double>(r) / d)), ClampByte(Nearest(static_cast<double>(g) / d)),
                 ClampByte(Nearest(static_cast<double>(b) / d)));
}

}  // namespace

// Mixes in linear light, as the eye merges a fine dot pattern; cv is the ink share. White on black
// at 0.5 gives 0.5^(1 / 2.2) x 255 = 186, not the 128 that averaging the bytes would give.
TPacked ShadeBlendColor(TPacked fg, TPacked bg, float cv) {
  const TLinRGB f = LinearizeColor(fg), b = LinearizeColor(bg);
  const double c = cv, ic = 1.0f - cv;
  return PackRGB(LinearToByte(f.R * c + b.R * ic), LinearToByte(f.G * c + b.G * ic), LinearToByte(f.B * c + b.B * ic));
}

// ---------------------------------------------------------------------------
// Two-tone split

namespace {

// Two-means clustering: the darkest and the brightest pixel are the seeds, six rounds regroup the
// pixels and move both colours to their group means. The brighter group becomes the foreground and
// sets the mask bits. Linear changes the luma, the distance and the thresholds, while the group
// means are still taken on the stored bytes.
template <bool Linear>
TTwoToneSplit SplitImpl(const TEngine& engine, const TTile& tile, const TConvertOptions& options) {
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
      // Channel differences here lie within 0..1, so the factor 1e6 keeps precision in an integer.
      // This is why the thresholds and the weight divisor below differ from the plain variant by
      // about 1000.
      return Nearest(1e6 * (dr * dr + dg * dg + db * db));
    } else {
      return RGBDistance(a, b);
    }
  };
  int dark = 0, bright = 0, minY = 0, maxY = 0;
  for (int p = 0; p < kTilePixels; ++p) {
    const int y = luma(tile[static_cast<size_t>(p)]);
    // Strict comparisons keep the first of equal pixels. A flat tile ends with both seeds on pixel
    // 0, distance 0, and leaves through the test below.
    if (p == 0 || y < minY) { minY = y; dark = p; }
    if (p == 0 || y > maxY) { maxY = y; bright = p; }
  }
  TPacked c0 = tile[static_cast<size_t>(dark)], c1 = tile[static_cast<size_t>(bright)];
  if constexpr (Linear) {
    if (dist(c0, c1) <= 199999) return s;
  } else {
    // Too little contrast for two tones: the split goes back with its default values, without
    // clustering.
    if (dist(c0, c1) < 200) return s;
  }
  std::array<uint8_t, kTilePixels> group{};
  for (int it = 0; it < 6; ++it) {
    int64_t sum[2][3] = {{0, 0, 0}, {0, 0, 0}};
    int64_t cnt[2] = {0, 0};
    for (int p = 0; p < kTilePixels; ++p) {
      const TPacked c = tile[static_cast<size_t>(p)];
      // A pixel equally far from both colours goes to group 0, which keeps the result repeatable.
      const int gi = dist(c, c1) < dist(c, c0) ? 1 : 0;
      group[static_cast<size_t>(p)] = static_cast<uint8_t>(gi);
      sum[gi][0] += PackedR(c);
      sum[gi][1] += PackedG(c);
      sum[gi][2] += PackedB(c);
      ++cnt[gi];
    }
    // An empty group keeps its previous colour, which also avoids a division by zero.
    if (cnt[0] > 0) c0 = MeanOfSums(sum[0][0], sum[0][1], sum[0][2], cnt[0]);
    if (cnt[1] > 0) c1 = MeanOfSums(sum[1][0], sum[1][1], sum[1][2], cnt[1]);
  }
  // Compared again because the means have moved since the seeds were picked. With equal luma,
  // group 0 counts as the foreground.
  const int fgGroup = luma(c1) > luma(c0) ? 1 : 0;
  for (int p = 0; p < kTilePixels; ++p)
    if (group[static_cast<size_t>(p)] == fgGroup) s.Mask[static_cast<size_t>(p >> 6)] |= uint64_t{1} << (p & 63);
  const TPacked brighter = fgGroup == 1 ? c1 : c0, darker = fgGroup == 1 ? c0 : c1;
  s.Fg = engine.NearestPaletteIndex(brighter, options.Palette);
  s.Bg = engine.NearestPaletteIndex(darker, options.Palette);
  // Without IceColors a background has three bits, so a bright entry folds onto its dark partner:
  // 12 becomes 4.
  if (!options.IceColors) s.Bg &= 7;
  const int64_t d = dist(c0, c1);
  if constexpr (Linear) {
    s.Weight = d > 799999 ? std::clamp<int64_t>(d / 8000, 150, 18000) : 0;
  } else {
    // Price per mask pixel that a glyph gets wrong, growing with the contrast of the two tones. d
    // = 4000 gives 500, d = 800 gives 100 and is raised to 150, the cap of 18000 is reached at d =
    // 144000, and 799 or less switches the term off.
    s.Weight = d > 799 ? std::clamp<int64_t>(d / 8, 150, 18000) : 0;
  }
  return s;
}

}  // namespace

TTwoToneSplit TwoToneSplit(const TEngine& engine, const TTile& tile, const TConvertOptions& options) {
  return SplitImpl<false>(engine, tile, options);
}
TTwoToneSplit TwoToneSplitLinear(const TEngine& engine, const TTile& tile, const TConvertOptions& options) {
  return SplitImpl<true>(engine, tile, options);
}

// ---------------------------------------------------------------------------
// DOSBox model

void DosBoxBlurTile(const TTile& tile, TLinearTile& out) {
  // Horizontal 1-2-1 filter in linear light, each row on its own. At the left and right tile edge
  // the pixel stands in for its missing neighbour, so an edge pixel weighs 3/4 and its one
  // neighbour 1/4. DosBoxError blurs the glyph with the same kernel and edge rule; the two must
  // stay identical or a perfect match would no longer score 0.
  for (int y = 0; y < kTileH; ++y) {
    for (int x = 0; x < kTileW; ++x) {
      const int p = y * 8 + x;
      const TLinRGB c = LinearizeColor(tile[static_cast<size_t>(p)]);
      const TLinRGB l = x > 0 ? LinearizeColor(tile[static_cast<size_t>(p - 1)]) : c;
      const TLinRGB r = x < 7 ? LinearizeColor(tile[static_cast<size_t>(p + 1)]) : c;
      out[static_cast<size_t>(p)] = TLinRGB{(2.0 * c.R + l.R + r.R) / 4.0, (2.0 * c.G + l.G + r.G) / 4.0,
                                            (2.0 * c.B + l.B + r.B) / 4.0};
    }
  }
}

// Draws the glyph in the two colours, blurs it on the fly and sums the squared linear-light
// differences to the blurred source. The factor 1e6 turns the sum into an integer score: a white
// tile against a black one gives 128 x 3 x 1e6 = 384000000.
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
  // The stable sort leaves equal distances in palette order, so duplicate palette colours give the
  // lower index first and the result is repeatable.
  std::stable_sort(idx.begin(), idx.begin() + count,
                   [&](uint8_t a, uint8_t b) { return d[a] < d[b]; });
  // Never more entries than there are allowed colours: n = 6 with highest = 3 returns 4.
  out.Count = std::clamp(n, 0, count);
  for (int i = 0; i < out.Count; ++i) out.Index[static_cast<size_t>(i)] = idx[static_cast<size_t>(i)];
  return out;
}

// Full price of one glyph in one colour pair, lower is better: pixel error, shade blend,
// background and tone terms, then a bounded bias per character class. It has terms that the
// candidate loop of FitGlyphsWith lacks, and the reverse, so the two kinds of score must not be
// compared with each other.
int64_t ScorePair(const TFitFrame& f, const TGlyphInfo& g, int F, int B, TPacked meanColor, int meanIndex) {
  const TConvertOptions& o = *f.Options;
  const TPalette16& pal = *f.Palette;
  int64_t e = PixelScore(f, g, F, B);
  if (!o.DosBoxModel && o.ShadeBlend > 0 && IsShadeGlyph(g.Ch) && g.Coverage >= 1 && g.Coverage <= 127) {
    const double s = o.ShadeBlend;
    const TPacked blend = ShadeBlendColor(pal[static_cast<size_t>(F)], pal[static_cast<size_t>(B)], ShadeCv(g.Ch));
    const int64_t cd = f.Engine->ColorDistance(meanColor, blend);
    // One colour distance times 128 is on the scale of the 128-pixel sum, so the two can be mixed.
    // With cd = 100, e = 20000 and s = 0.5 the result is 6400 + 10000 = 16400.
    e = Nearest(static_cast<double>(cd * 128) * s + static_cast<double>(e) * (1.0 - s));
  }
  const TShaderWeights& w = f.Libraries->Weights;
  if (w.BlockStrength > 0) {
    const int64_t cd = f.Engine->ColorDistance(pal[static_cast<size_t>(B)], pal[static_cast<size_t>(meanIndex)]);
    // Pulls the background towards the palette entry nearest to the tile mean; a background equal
    // to that entry pays nothing.
    e += Nearest(static_cast<double>(cd) * w.BlockStrength * 16.0);
  }
  float tw = static_cast<float>(o.CellTone) / 100.0f;
  // Context.Tone, which carries the diffused error, acts on the choice only through this term.
  // With tw at 0 error diffusion would have no effect, so it gets a default weight. The test looks
  // at the model alone, not at the amount or the pass.
  if (tw <= 0 && IsErrorDiffusion(o.CellDiffModel)) tw = 0.35f;
  if (tw > 0) {
    const float cv = IsShadeGlyph(g.Ch) ? ShadeCv(g.Ch) : static_cast<float>(g.Coverage) / 128.0f;
    // Luma the cell would show, against the target tone. Paper luma 0, ink luma 200 and cv 0.25
    // give 50; with a target of 60 the difference is 10, and at tw = 0.35 the penalty is 100 x 24
    // x 0.35 = 840.
    const double r0 = static_cast<double>(IntLuma(pal[static_cast<size_t>(B)])) * static_cast<double>(1.0f - cv) +
                      static_cast<double>(IntLuma(pal[static_cast<size_t>(F)])) * static_cast<double>(cv);
    const int64_t r = std::clamp<int64_t>(Nearest(r0), 0, 255);
    const int64_t dt = f.Context.Tone - r;
    e += Nearest(static_cast<double>(dt * dt * 24) * static_cast<double>(tw));
  }
  // KorvelShade pair terms (edge pair, glyph terms, style prior) attach here.
  int64_t off = 0;
  // A weight of 100 is neutral, more favours the character and less holds it back. For shades, 150
  // gives 12000 - 18000 = -6000 and 50 gives +6000; the two half blocks below move by 80 per point
  // instead of 120.
  if (o.ShadeBlockWeight != 100 && IsShadeGlyph(g.Ch)) off = 12000 - static_cast<int64_t>(o.ShadeBlockWeight) * 120;
  if (o.BlockUpWeight != 100 && g.Ch == 223) off += 8000 - static_cast<int64_t>(o.BlockUpWeight) * 80;
  if (o.BlockDownWeight != 100 && g.Ch == 220) off += 8000 - static_cast<int64_t>(o.BlockDownWeight) * 80;
  // Limits the bias to a third of the score, within 1200 to 20000, so a preference cannot outweigh
  // a clearly better match. With e = 9000 a bias of -6000 is cut to -3000. The result may be
  // negative when e is near 0.
  const int64_t u = std::clamp<int64_t>(std::llabs(e) / 3, 1200, 20000);
  off = std::clamp<int64_t>(off, -u, u);
  return e + off;
}

// Searches a better colour pair for a fixed glyph. fg and bg carry the starting pair in and the
// best pair out; since a change needs a strictly lower ScorePair, the result is never worse than
// the start. The order is learnt pairs, pairs near the ink and paper means, then pairs near the
// winner so far, and the earlier one wins a tie.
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
  // The floor of 1 covers a glyph without ink or without paper: its sums are 0, so that mean
  // becomes black instead of dividing by zero.
  const TPacked inkMean = MeanOfSums(is[0], is[1], is[2], std::max(g.Coverage, 1));
  const TPacked paperMean = MeanOfSums(ps[0], ps[1], ps[2], std::max(128 - g.Coverage, 1));
  const int hiBg = o.IceColors ? 15 : 7;
  const TIndexList f1 = NearestPaletteList(*f.Engine, pal, inkMean, 6, 15);
  const TIndexList b1 = NearestPaletteList(*f.Engine, pal, paperMean, 6, hiBg);
  // Indexed F * 16 + B. The starting pair is not marked; scoring it again costs time but cannot
  // win, because an equal score is not an improvement.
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
    if (list->empty() && !o.ShaderBinStrict) list = &libs.AllPairs;
    // Caps the learnt list at its first 300 pairs, so the order of the list matters when it is
    // longer. The candidate loop of FitGlyphsWith has no such cap.
    const size_t n = std::min<size_t>(list->size(), 300);
    for (size_t i = 0; i < n; ++i) {
      const int F = (*list)[i].Fg, B = (*list)[i].Bg;
      // Pairs outside the allowed colours are dropped here, whereas the candidate loop of
      // FitGlyphsWith folds them into range.
      if (F > 15 || B > hiBg || tried[static_cast<size_t>(F * 16 + B)]) continue;
      tryPair(F, B);
    }
  }
  for (int i = 0; i < f1.Count; ++i)
    for (int j = 0; j < b1.Count; ++j) {
      const int F = f1.Index[static_cast<size_t>(i)], B = b1.Index[static_cast<size_t>(j)];
      if (!tried[static_cast<size_t>(F * 16 + B)]) tryPair(F, B);
    }
  // Second round around the current winner: the six colours closest to each of its two, which may
  // reach pairs that the ink and paper means did not suggest. At most 36 further pairs are scored.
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

// ---------------------------------------------------------------------------
// The fit

namespace {

// Best candidate so far. The defaults, colour 7 on 0 with no score, survive when every glyph is
// skipped, as strict learnt pairs can cause; Glyph must therefore be preset before it is
// dereferenced.
struct TRecord {
  const TGlyphInfo* Glyph = nullptr;
  int Fg = 7;
  int Bg = 0;
  int64_t Score = kMaxScore;
};

// Linear scale from score to percent: 0 gives 100, 249696 gives 99, and 24969600 or more gives 0.
// The AutoShader percentage thresholds are compared with this value.
int MatchPercent(int64_t s) {
  if (s == kMaxScore) return 0;
  const float v = std::nearbyint((1.0f - static_cast<float>(s) / 24969600.0f) * 100.0f);
  return static_cast<int>(std::clamp(v, 0.0f, 100.0f));
}

// Fills both copies of the palette together. They are snapshots, so they must be read again
// whenever an engine palette entry changes.
void ReadPalette(const TEngine& engine, const TConvertOptions& o, TPalette16& pal, TLinPalette16& lin) {
  for (int i = 0; i < 16; ++i) {
    pal[static_cast<size_t>(i)] = engine.PaletteColor(o.Palette, i);
    lin[static_cast<size_t>(i)] = LinearizeColor(pal[static_cast<size_t>(i)]);
  }
}

// Hands the tone error of a finished cell to cells still to come: cur is this row, next and after
// the two rows below. Shares falling outside the 80 columns or past the last row are lost, not
// spread over the others. With Floyd-Steinberg an error of 16 puts 7 to the right and 3, 5 and 1
// below.
void Diffuse(TCellDiffusionModel model, int x, int row, int rows, double err, std::vector<double>& cur,
             std::vector<double>& next, std::vector<double>& after) {
  auto add = [&](std::vector<double>& r, int cx, double factor) {
    if (cx >= 0 && cx < kCellCols) r[static_cast<size_t>(cx)] += err * factor;
  };
  const bool hasNext = row < rows - 1, hasAfter = row < rows - 2;
  switch (model) {
    case TCellDiffusionModel::cdmFloydSteinberg:
      add(cur, x + 1, 7.0 / 16);
      if (hasNext) {
        add(next, x - 1, 3.0 / 16);
        add(next, x, 5.0 / 16);
        add(next, x + 1, 1.0 / 16);
      }
      break;
    case TCellDiffusionModel::cdmJJN: {
      // Rounded to single precision on purpose of the arithmetic that follows: these fractions are
      // not exact in binary, so using doubles directly would change low bits and could tip a later
      // rounding.
      const double f7 = static_cast<float>(7.0 / 48), f5 = static_cast<float>(5.0 / 48),
                   f3 = static_cast<float>(3.0 / 48), f1 = static_cast<float>(1.0 / 48);
      add(cur, x + 1, f7);
      add(cur, x + 2, f5);
      if (hasNext) {
        add(next, x - 2, f3);
        add(next, x - 1, f5);
        add(next, x, f7);
        add(next, x + 1, f5);
        add(next, x + 2, f3);
      }
      if (hasAfter) {
        add(after, x - 2, f1);
        add(after, x - 1, f3);
        add(after, x, f5);
        add(after, x + 1, f3);
        add(after, x + 2, f1);
      }
      break;
    }
    case TCellDiffusionModel::cdmAtkinson:
      // Six shares of 1/8, so a quarter of the error is dropped even in the middle of the grid.
      add(cur, x + 1, 1.0 / 8);
      add(cur, x + 2, 1.0 / 8);
      if (hasNext) {
        add(next, x - 1, 1.0 / 8);
        add(next, x, 1.0 / 8);
        add(next, x + 1, 1.0 / 8);
      }
      if (hasAfter) add(after, x, 1.0 / 8);
      break;
    case TCellDiffusionModel::cdmSierraLite:
      add(cur, x + 1, 2.0 / 4);
      if (hasNext) {
        add(next, x - 1, 1.0 / 4);
        add(next, x, 1.0 / 4);
      }
      break;
    default: break;
  }
}

}  // namespace

void FitGlyphsWith(TEngine& engine, const TSourceImage& image, const TRect& crop, int rows,
                   const TConvertOptions& o, TCellArray& cells, const TFitLibraries& libs) {
  // Rejected before cells or the engine are touched.
  if (o.Mode == TRenderMode::rmKorvelShade) throw PixmillError("Render mode not available yet");
  if (rows < 1) return;
  const TGlyphCandidates cand = BuildGlyphCandidates(o.GlyphSet, o.GradMode, o.GradSet);
  const size_t total = static_cast<size_t>(rows) * kCellCols;
  // Old contents do not matter: pass 1 does not use previous cells, and the up and left neighbours
  // are read after they were written in the same pass.
  if (cells.size() != total) cells.resize(total);
  TPalette16 pal{};
  TLinPalette16 lin{};
  ReadPalette(engine, o, pal, lin);
  const int P = std::max(o.AutoShaderPasses, 1);
  std::array<bool, 16> hinted{};
  for (const TColorHint& h : o.Hints) hinted[std::min<size_t>(h.Index, 15)] = true;
  // The palette is refitted during every pass but the last, so a single pass has nothing to refit
  // and the final pass works with a settled palette.
  const bool refit = o.UseHintPalette && o.RefitHintedPaletteEachPass && P > 1 && !o.Hints.empty();
  std::array<std::array<int64_t, 4>, 16> acc{};
  const bool ice = o.IceColors;
  const TShaderWeights& w = libs.Weights;
  const bool splitActive = o.ShapeMask && o.ShapeMaskWeight > 0;
  const int64_t q = o.ShapeMaskWeight;
  TCellArray prev;

  for (int pass = 1; pass <= P; ++pass) {
    if (refit && pass < P) acc = {};
    float k = 0;
    if (pass >= 2) {
      prev = cells;
      // Weight of the correction: 0.5 in pass 2, 0.25 in pass 3. The target is pushed away from
      // the error of the previous result: source 100 shown as 120 with k = 0.5 becomes 150 - 60 =
      // 90.
      k = 0.5f / static_cast<float>(pass - 1);
    }
    const TCellDiffusionModel model = o.CellDiffModel;
    const int amount = std::clamp(o.CellDiffAmount, 0, 100);
    const int mv = static_cast<int>(model);
    // Dithering waits for the last pass, so the results that earlier passes feed into
    // ExtrapolateTile carry no dither pattern.
    const bool errDiff = pass == P && amount > 0 && mv >= 3 && mv <= 6;
    const bool ordered = pass == P && amount > 0 && (mv == 1 || mv == 2);
    std::vector<double> eCur, eNext, eAfter;
    if (errDiff) eCur.assign(kCellCols, 0.0), eNext.assign(kCellCols, 0.0), eAfter.assign(kCellCols, 0.0);

    for (int row = 0; row < rows; ++row) {
      if (errDiff && row > 0) {
        // Moves the error rows up by one: next becomes current, after becomes next, and the
        // used-up row is recycled as after. It must be cleared, or its old errors would be applied
        // again two rows later.
        eCur.swap(eNext);
        eNext.swap(eAfter);
        std::fill(eAfter.begin(), eAfter.end(), 0.0);
      }
      CheckCancel(o);
      if (o.OnProgress) {
        if (row == 0) o.OnProgress(0, "Fitting glyphs / shading...");
        if (row % 4 == 0) o.OnProgress(row * 100 / std::max(rows - 1, 1), "");
      }
      for (int col = 0; col < kCellCols; ++col) {
        const size_t ci = static_cast<size_t>(row) * kCellCols + static_cast<size_t>(col);
        TTile S{}, T{};
        for (int y = 0; y < kTileH; ++y)
          for (int x = 0; x < kTileW; ++x)
            S[static_cast<size_t>(y * 8 + x)] = SampleTilePixel(engine, image, crop, rows, o, col, row, x, y);
        // S stays the plain sampled tile, because the palette refit below averages it;
        // extrapolation and sharpening touch T alone.
        if (pass == 1) T = S;
        else ExtrapolateTile(S, prev[ci], cand.Table, cand.CharMap, pal, k, T);
        if (o.Quality >= 2 && o.HQSharpen > 0) SharpenTile(T, o.HQSharpen);
        // Table of each pixel's distance to the 16 colours, so the pair search below costs
        // additions instead of metric calls. It does not apply to the DOSBox model, whose error
        // depends on neighbouring pixels.
        const bool hasD = o.Quality >= 2 && !o.DosBoxModel;
        std::vector<std::array<int64_t, 16>> D;
        if (hasD) {
          D.resize(kTilePixels);
          for (int p = 0; p < kTilePixels; ++p)
            for (int c = 0; c < 16; ++c)
              D[static_cast<size_t>(p)][static_cast<size_t>(c)] =
                  engine.PaletteDistance(T[static_cast<size_t>(p)], pal[static_cast<size_t>(c)], c);
        }
        // Statistics
        int64_t sr = 0, sg = 0, sb = 0, sumY = 0, sumY2 = 0;
        int minY = 255, maxY = 0;
        for (int p = 0; p < kTilePixels; ++p) {
          const TPacked c = T[static_cast<size_t>(p)];
          sr += PackedR(c);
          sg += PackedG(c);
          sb += PackedB(c);
          const int y = IntLuma(c);
          minY = std::min(minY, y);
          maxY = std::max(maxY, y);
          sumY += y;
          sumY2 += static_cast<int64_t>(y) * y;
        }
        const TPacked M = MeanOfSums(sr, sg, sb, 128);
        const int64_t contrast = maxY - minY;
        // Both divisions truncate, which can enlarge the figure: half the pixels at 10 and half at
        // 11 give 110 - 10 x 10 = 10. The candidate list is chosen by this value, so an exact
        // variance would select differently.
        int64_t variance = sumY2 / 128 - (sumY / 128) * (sumY / 128);
        if (variance < 0) variance = 0;
        int m = engine.NearestPaletteIndex(M, o.Palette);
        // m is later compared with backgrounds only, hence the fold into the background range.
        if (!ice) m &= 7;
        // Target tone
        int64_t t = std::clamp<int64_t>(sumY / 128, 0, 255);
        if (ordered) {
          const float af = static_cast<float>(amount) / 100.0f;
          float br;
          if (model == TCellDiffusionModel::cdmOrderedBayer8)
            br = (static_cast<float>(kBayer8[static_cast<size_t>(row & 7)][static_cast<size_t>(col & 7)]) - 31.5f) *
                 0.015625f;
          else
            br = (static_cast<float>(kBayer4[static_cast<size_t>(row & 3)][static_cast<size_t>(col & 3)]) - 7.5f) *
                 0.0625f;
          // At amount 100 the 8 x 8 matrix moves the tone by up to 32 either way: entry 63 gives
          // 31.5 / 64 x 64 = 31.5, rounded to 32.
          t += Nearest(static_cast<double>(af) * 64.0 * static_cast<double>(br));
          t = std::clamp<int64_t>(t, 0, 255);
        }
        if (errDiff) t = std::clamp<int64_t>(Nearest(static_cast<double>(t) + eCur[static_cast<size_t>(col)]), 0, 255);
        // Neighbourhood mean
        TPacked N = M;
        if (o.AutoShader3x3BelowPct > 0) {
          int64_t nr = 0, ng = 0, nb = 0;
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
              // Cells beyond the border are replaced by the nearest one inside, so the divisor
              // stays 9; in a corner of a larger grid the cell itself counts four times.
              const int cc = std::clamp(col + dx, 0, kCellCols - 1), rr = std::clamp(row + dy, 0, rows - 1);
              const TPacked c = SampleCellCentre(engine, image, crop, rows, o, cc, rr);
              nr += PackedR(c);
              ng += PackedG(c);
              nb += PackedB(c);
            }
          N = MeanOfSums(nr, ng, nb, 9);
        }
        TTwoToneSplit split;
        if (splitActive) split = TwoToneSplit(engine, T, o);
        TLinearTile blurred{};
        if (o.DosBoxModel) DosBoxBlurTile(T, blurred);
        const TGlyphInfoArray& list = CandidatesForCell(cand, contrast, variance);
        TRecord best, bestBlock;
        // The list must not be empty. Presetting its first glyph keeps the pointers valid if no
        // candidate gets a score.
        best.Glyph = bestBlock.Glyph = &list.front();
        TFitFrame frame;
        frame.Engine = &engine;
        frame.Options = &o;
        frame.Palette = &pal;
        frame.LinPalette = &lin;
        frame.Tile = &T;
        frame.Blurred = &blurred;
        frame.Libraries = &libs;
        frame.Context.Tone = static_cast<int32_t>(t);

        const bool hasUp = row > 0, hasLeft = col > 0;
        // Neighbours from the current pass, already final because cells are fitted in row-major
        // order. Fitting cells in parallel or in another order would change this and the error
        // diffusion.
        const TCell up = hasUp ? cells[ci - kCellCols] : TCell{};
        const TCell left = hasLeft ? cells[ci - 1] : TCell{};
        const int upFg = up.Attr & 15, upBg = ice ? (up.Attr >> 4) : ((up.Attr >> 4) & 7);
        const int leftFg = left.Attr & 15, leftBg = ice ? (left.Attr >> 4) : ((left.Attr >> 4) & 7);

        for (const TGlyphInfo& g : list) {
          // Stays 0 for blank and full glyphs, so the tests for cv between 0 and 1 further down
          // leave both out.
          float cv = (g.Coverage > 0 && g.Coverage < 128) ? static_cast<float>(g.Coverage) / 128.0f : 0.0f;
          int64_t is[3] = {0, 0, 0}, ps[3] = {0, 0, 0};
          for (int p = 0; p < kTilePixels; ++p) {
            const TPacked c = T[static_cast<size_t>(p)];
            int64_t* s = GlyphInk(g, p) ? is : ps;
            s[0] += PackedR(c);
            s[1] += PackedG(c);
            s[2] += PackedB(c);
          }
          int fg = 0, bg = 0;
          if (g.Coverage > 0) fg = engine.NearestPaletteIndex(MeanOfSums(is[0], is[1], is[2], g.Coverage), o.Palette);
          if (g.Coverage < 128)
            bg = engine.NearestPaletteIndex(MeanOfSums(ps[0], ps[1], ps[2], 128 - g.Coverage), o.Palette);
          if (!ice) bg &= 7;
          int64_t e = 0;
          bool learned = false;
          if (o.UseShaderBin && libs.HasShaderData) {
            const TFitColorPairs* pl = &libs.GlyphPairs[g.Ch];
            if (pl->empty()) {
              // In strict mode a glyph without learnt pairs of its own is no candidate at all;
              // otherwise it borrows the common list, and if that is empty too it is scored by the
              // ordinary branch below.
              if (o.ShaderBinStrict) continue;
              pl = &libs.AllPairs;
            }
            if (!pl->empty()) {
              learned = true;
              int64_t be = kMaxScore;
              int bf = fg, bb = bg;
              for (const TFitColorPair& pr : *pl) {
                const int F = pr.Fg & 15, B = ice ? (pr.Bg & 15) : (pr.Bg & 7);
                int64_t pe = PixelScore(frame, g, F, B);
                // For learnt pairs the blend applies to any partly inked glyph with its counted
                // coverage, not just to the shade characters.
                if (!o.DosBoxModel && o.ShadeBlend > 0 && cv > 0 && cv < 1) {
                  const double s = o.ShadeBlend;
                  const TPacked blend = ShadeBlendColor(pal[static_cast<size_t>(F)], pal[static_cast<size_t>(B)], cv);
                  const int64_t b = engine.ColorDistance(M, blend) * 128;
                  pe = Nearest(static_cast<double>(b) * s + static_cast<double>(pe) * (1.0 - s));
                }
                if (w.BlockStrength > 0)
                  pe += Nearest(static_cast<double>(engine.ColorDistance(pal[static_cast<size_t>(B)],
                                                                         pal[static_cast<size_t>(m)])) *
                                w.BlockStrength * 16.0);
                if (pe < be) {
                  be = pe;
                  bf = F;
                  bb = B;
                }
              }
              e = be;
              fg = bf;
              bg = bb;
            }
          }
          if (!learned) {
            e = PixelScore(frame, g, fg, bg);
            if (splitActive && split.Weight > 0) {
              // Tries the two split tones both ways round: A with the bright tone as ink, Bs with
              // the roles swapped. n counts pixels where mask and ink disagree, so the swapped
              // version has 128 - n. With Weight 500, q 100 and n 10 the surcharges are 5000 and
              // 59000.
              int64_t A = 0, Bs = 0, n = 0;
              for (int p = 0; p < kTilePixels; ++p) {
                const TPacked c = T[static_cast<size_t>(p)];
                const bool ink = GlyphInk(g, p);
                A += PixelDist(frame, c, ink ? split.Fg : split.Bg);
                Bs += PixelDist(frame, c, ink ? split.Bg : split.Fg);
                const bool mk = ((split.Mask[static_cast<size_t>(p >> 6)] >> (p & 63)) & 1u) != 0;
                if (mk != ink) ++n;
              }
              // Swapping would need a bright background, which is not allowed here. The value is
              // huge but leaves room for the surcharge added below; kMaxScore would overflow.
              if (!ice && split.Fg >= 8) Bs = (int64_t{1} << 61) - 1;
              A += (split.Weight * n * q) / 100;
              Bs += (split.Weight * (128 - n) * q) / 100;
              int64_t alt;
              int af, ab;
              if (Bs < A) {
                alt = Bs;
                af = split.Bg;
                ab = ice ? split.Fg : (split.Fg & 7);
              } else {
                alt = A;
                af = split.Fg;
                ab = split.Bg;
              }
              if (alt < e) {
                e = alt;
                fg = af;
                bg = ab;
              }
            }
            // KorvelShade split-pair check attaches here.
            if (hasD) {
              // Two mean colours, up to two split tones and four extra colours make at most 8
              // entries. Repeats among the first four are harmless, as equal pairs are skipped and
              // a repeated pair cannot be strictly better.
              std::array<int, 16> lst{};
              int cnt = 0;
              std::array<bool, 16> in{};
              auto push = [&](int c) {
                lst[static_cast<size_t>(cnt++)] = c;
                in[static_cast<size_t>(c)] = true;
              };
              push(fg);
              push(bg);
              if (splitActive) {
                push(split.Fg);
                push(split.Bg);
              }
              // Adds, one per round, the unused colour with the smallest total distance to the
              // tile, as if it filled the whole cell.
              for (int rep = 0; rep < 4; ++rep) {
                int bc = -1;
                int64_t bs = kMaxScore;
                for (int c = 0; c < 16; ++c) {
                  if (in[static_cast<size_t>(c)]) continue;
                  int64_t s = 0;
                  for (int p = 0; p < kTilePixels; ++p) s += D[static_cast<size_t>(p)][static_cast<size_t>(c)];
                  if (bc < 0 || s < bs) {
                    bs = s;
                    bc = c;
                  }
                }
                if (bc < 0) break;
                push(bc);
              }
              for (int i = 0; i < cnt; ++i)
                for (int j = 0; j < cnt; ++j) {
                  const int F = lst[static_cast<size_t>(i)], B = lst[static_cast<size_t>(j)];
                  if (F == B || (!ice && B >= 8)) continue;
                  int64_t s = 0;
                  for (int p = 0; p < kTilePixels; ++p)
                    s += D[static_cast<size_t>(p)][static_cast<size_t>(GlyphInk(g, p) ? F : B)];
                  if (s < e) {
                    e = s;
                    fg = F;
                    bg = B;
                  }
                }
            }
            if (!o.DosBoxModel && o.ShadeBlend > 0 && IsShadeGlyph(g.Ch) && g.Coverage >= 1 && g.Coverage <= 127) {
              // From here on cv is the nominal shade density, which the edge penalty below uses as
              // well.
              cv = ShadeCv(g.Ch);
              const double s = o.ShadeBlend;
              const int64_t b0 =
                  engine.ColorDistance(M, ShadeBlendColor(pal[static_cast<size_t>(fg)], pal[static_cast<size_t>(bg)], cv)) *
                  128;
              int64_t bd = kMaxScore;
              int sf = fg, sbk = bg;
              for (int F = 0; F < 16; ++F)
                for (int B0 = 0; B0 < 16; ++B0) {
                  const int B = ice ? B0 : (B0 & 7);
                  int64_t d = engine.ColorDistance(
                      M, ShadeBlendColor(pal[static_cast<size_t>(F)], pal[static_cast<size_t>(B)], cv));
                  // Favours the bright inks 9 to 15 when backgrounds cannot be bright. Scaled by
                  // 128 later, the 96 amounts to at most 12288 before the ShadeBlend share.
                  if (!ice && F >= 9 && F <= 15) d = d > 96 ? d - 96 : 0;
                  if (d < bd) {
                    bd = d;
                    sf = F;
                    sbk = B;
                  }
                }
              const int64_t current = Nearest(static_cast<double>(b0) * s + static_cast<double>(e) * (1.0 - s));
              const int64_t searched =
                  Nearest(static_cast<double>(bd * 128) * s + static_cast<double>(e) * (1.0 - s));
              // Both sums contain the same pixel error e, so the choice rests on the blend
              // distance; the pixel error of the new pair is not measured.
              if (searched < current) {
                fg = sf;
                bg = sbk;
                e = searched;
              } else {
                e = current;
              }
            }
          }
          // Penalties
          if (w.EdgeKeep > 0 && contrast > 40 && cv > 0 && cv < 1)
            e += Nearest(static_cast<double>((1.0f - cv) * cv) *
                         (static_cast<double>(contrast - 40) * w.EdgeKeep * 4500.0));
          // Costs once for each of ink and paper that differs from the cell above. GlyphSmooth
          // below does the same for the left cell too: at 0.2 each difference adds 10000, at most
          // 40000.
          if (w.VerticalSmear > 0 && hasUp) {
            const int64_t n = (fg != upFg ? 1 : 0) + (bg != upBg ? 1 : 0);
            e += Nearest(w.VerticalSmear * 30000.0) * n;
          }
          if (o.GlyphSmooth > 0) {
            int64_t n = 0;
            if (hasLeft) n += (fg != leftFg ? 1 : 0) + (bg != leftBg ? 1 : 0);
            if (hasUp) n += (fg != upFg ? 1 : 0) + (bg != upBg ? 1 : 0);
            e += Nearest(o.GlyphSmooth * 50000.0) * n;
          }
          // The floor at 0 can make several glyphs tie; the strict comparison then keeps the first
          // in list order.
          if (!ice && fg >= 9 && fg <= 15) e = e > 12000 ? e - 12000 : 0;
          if (e < best.Score) best = TRecord{&g, fg, bg, e};
          // Keeps a second winner among space, full block and shades for the blocks-only option.
          // Without such a candidate it stays unscored and matches 0 percent.
          if ((g.Ch == 32 || g.Ch == 219 || IsShadeGlyph(g.Ch)) && e < bestBlock.Score) bestBlock = TRecord{&g, fg, bg, e};
        }
        // Finishing
        const int bestMatch = MatchPercent(best.Score), blockMatch = MatchPercent(bestBlock.Score);
        // A good enough block replaces the overall winner even when that one scored better.
        if (o.AutoShaderBlocksOnlyPct > 0 && blockMatch >= o.AutoShaderBlocksOnlyPct) {
          RefineColors(frame, *bestBlock.Glyph, M, m, bestBlock.Fg, bestBlock.Bg);
          // The block match is never above the best match, so this needs a blocks-only threshold
          // below the 3x3 one: with 60 and 80, matches of 65 and 70 get here. Colours are then
          // refined against the neighbourhood mean first.
          if (o.AutoShader3x3BelowPct > 0 && bestMatch < o.AutoShader3x3BelowPct) {
            int nm = engine.NearestPaletteIndex(N, o.Palette);
            if (!ice) nm &= 7;
            RefineColors(frame, *bestBlock.Glyph, N, nm, bestBlock.Fg, bestBlock.Bg);
          }
          best.Glyph = bestBlock.Glyph;
          best.Fg = bestBlock.Fg;
          best.Bg = bestBlock.Bg;
        }
        // Runs for every cell, after any block replacement, and starts from the pair found so far.
        RefineColors(frame, *best.Glyph, M, m, best.Fg, best.Bg);
        cells[ci].Ch = best.Glyph->Ch;
        cells[ci].Attr = PackAttr(best.Fg, best.Bg, ice);
        // KorvelShade report update attaches here.
        if (errDiff) {
          // The tone actually shown uses the counted coverage, also for shades. White on black
          // with 64 ink pixels gives 127.5, rounded to 128; a target of 100 leaves -28, and amount
          // 50 passes on -14.
          const float cvb = static_cast<float>(best.Glyph->Coverage) / 128.0f;
          const int bgM = ice ? best.Bg : (best.Bg & 7);
          const double r0 = static_cast<double>(IntLuma(pal[static_cast<size_t>(bgM)])) * static_cast<double>(1.0f - cvb) +
                            static_cast<double>(IntLuma(pal[static_cast<size_t>(best.Fg)])) * static_cast<double>(cvb);
          const int64_t r = std::clamp<int64_t>(Nearest(r0), 0, 255);
          const double err = static_cast<double>(t - r) * static_cast<double>(static_cast<float>(amount) / 100.0f);
          Diffuse(model, col, row, rows, err, eCur, eNext, eAfter);
        }
        if (refit && pass < P) {
          const int bgM = ice ? best.Bg : (best.Bg & 7);
          for (int p = 0; p < kTilePixels; ++p) {
            const int idx = GlyphInk(*best.Glyph, p) ? best.Fg : bgM;
            // Source pixels are collected per hinted colour that displays them; entries without a
            // hint are never changed.
            if (!hinted[static_cast<size_t>(idx)]) continue;
            const TPacked c = S[static_cast<size_t>(p)];
            auto& a = acc[static_cast<size_t>(idx)];
            a[0] += PackedR(c);
            a[1] += PackedG(c);
            a[2] += PackedB(c);
            a[3] += 1;
          }
        }
      }
      if (refit && pass < P) {
        for (int i = 0; i < 16; ++i) {
          const auto& a = acc[static_cast<size_t>(i)];
          if (!hinted[static_cast<size_t>(i)] || a[3] <= 0) continue;
          // The sums run on through the whole pass, so after each row the mean covers the rows
          // fitted so far. A quarter of it is mixed in: mean 200 and old value 100 give 125. Later
          // rows of the same pass already use the new colour.
          const TPacked mean = MeanOfSums(a[0], a[1], a[2], a[3]);
          const TPacked old = engine.PaletteColor(o.Palette, i);
          const TPacked nc =
              PackRGB(ClampByte(Nearest(PackedR(mean) * 0.25 + PackedR(old) * 0.75)),
                      ClampByte(Nearest(PackedG(mean) * 0.25 + PackedG(old) * 0.75)),
                      ClampByte(Nearest(PackedB(mean) * 0.25 + PackedB(old) * 0.75)));
          // Changes the caller's engine, and the new entry remains after the fit returns.
          engine.SetHintPaletteEntry(i, nc);
        }
        // Needed at once: the local copies feed the scoring, while the engine's own lookups
        // already see the new colours.
        ReadPalette(engine, o, pal, lin);
      }
    }
  }
}

void FitGlyphs(TEngine& engine, const TSourceImage& image, const TRect& crop, int rows, const TConvertOptions& options,
               TCellArray& cells) {
  const TFitLibraries libs = FitLibrariesOf(engine);
  FitGlyphsWith(engine, image, crop, rows, options, cells, libs);
}

}  // namespace pixmill
