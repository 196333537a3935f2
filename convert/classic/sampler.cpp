// Classic sampler: window averages, image adjustment, palette pre-match and the dithers that fill
// the 160 x (2 x rows) grid of palette indices.
#include "convert/classic/sampler.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <new>
#include <string>
#include <system_error>
#include <thread>

namespace pixmill {

namespace {

// --- image adjustment steps (each one channel value in, one out) -------------

uint8_t GammaStep(int v, double gamma) {
  // Callers check DoGamma first, so the exponent never divides by zero. With gamma 2, 64 becomes
  // 0.251, its root 0.501, and the result 128.
  const float x = static_cast<float>(v) / 255.0f;
  return RoundClampByte(std::pow(static_cast<double>(x), 1.0 / gamma) * 255.0);
}

uint8_t ContrastStep(int v, double contrast) {
  // Values pivot on 128: contrast 2 takes 100 to 72, and 200 to 272, which is clamped to 255.
  return RoundClampByte((v - 128) * contrast + 128);
}

uint8_t BrightStep(int v, double brightness) {
  return RoundClampByte(v * brightness);
}

bool DoGamma(double gamma) {
  // A zero, negative or NaN gamma switches the step off instead of reaching the division.
  return gamma > 0 && std::fabs(gamma - 1) >= 1e-9;
}
bool DoStep(double value) {
  // Unlike gamma, zero and negative values count as real settings here; only values within 1e-9 of
  // 1, and NaN, skip the step.
  return std::fabs(value - 1) >= 1e-9;
}

// Saturation around the single-precision mean of the three channels.
void SaturationStep(int& r, int& g, int& b, double saturation) {
  const float m = static_cast<float>(r + g + b) / 3.0f;
  // The mean is fixed before any channel is overwritten. For (200, 100, 0) it is 100, so
  // saturation 1.5 gives 250, 100 and -50, the last clamped to 0.
  const double md = m;
  r = RoundClampByte((r - md) * saturation + md);
  g = RoundClampByte((g - md) * saturation + md);
  b = RoundClampByte((b - md) * saturation + md);
}

// --- windows -----------------------------------------------------------------

struct TWindow {
  int X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;  // right and bottom exclusive; empty when X0 >= X1 or Y0 >= Y1
};

// Clips [x, x + w) x [y, y + h) to the rectangle and to the picture itself.
TWindow ClipWindow(int64_t x, int64_t y, int w, int h, const TRect& r, const TSourceImage& image) {
  // The arithmetic is 64-bit so that x + w cannot overflow. A window 5 wide at x = -2 is cut to
  // columns 0 to 2.
  const int64_t x0 = std::max({x, static_cast<int64_t>(r.Left), int64_t{0}});
  const int64_t y0 = std::max({y, static_cast<int64_t>(r.Top), int64_t{0}});
  const int64_t x1 = std::min({x + w, static_cast<int64_t>(r.Right), static_cast<int64_t>(image.Width)});
  const int64_t y1 = std::min({y + h, static_cast<int64_t>(r.Bottom), static_cast<int64_t>(image.Height)});
  TWindow win;
  // Returns the all-zero window, not the inverted bounds: with both axes inverted, width times
  // height would be a positive count again.
  if (x0 >= x1 || y0 >= y1) return win;
  win.X0 = static_cast<int>(x0);
  win.Y0 = static_cast<int>(y0);
  win.X1 = static_cast<int>(x1);
  win.Y1 = static_cast<int>(y1);
  return win;
}

TPacked MeanOf(int64_t sr, int64_t sg, int64_t sb, int64_t count) {
  // An empty window gives 0 instead of dividing by zero. Other means are truncated, not rounded.
  if (count <= 0) return 0;
  return PackRGB(ClampByte(sr / count), ClampByte(sg / count), ClampByte(sb / count));
}

// Everything the pre-matched window average needs, prepared once per conversion.
class TPreMatcher {
 public:
  // Keeps references to the engine, picture and options, so all three must outlive the matcher. A
  // custom palette counts only from two colours up; otherwise pixels snap to the 16 colours of
  // options.Palette.
  TPreMatcher(const TEngine& engine, const TSourceImage& image, double gamma, double contrast, double saturation,
              double brightness, const TConvertOptions& options, bool cached)
      : engine_(engine),
        image_(image),
        adjust_(gamma, contrast, saturation, brightness),
        options_(options),
        scanner_(engine, options.Palette),
        custom_(options.PreMatchPalette.size() >= 2) {
    for (int i = 0; i < 16; ++i) pal_[static_cast<size_t>(i)] = engine.PaletteColor(options.Palette, i);
    // Without the cache the vector stays empty, which Pixel takes as the sign to compute directly.
    if (cached) cache_.resize(size_t{1} << kCacheBits);
    const int strength = std::clamp(options.PreMatchBayerStrength, 0, 100);
    bayer_ = custom_ && strength > 0;
    const float s = static_cast<float>(strength) / 100.0f * 96.0f;
    // Offsets are centred on zero: at strength 100 they run from -45 for b = 0 to 45 for b = 15 in
    // steps of 6.
    for (int b = 0; b < 16; ++b) {
      const float bracket = (static_cast<float>(b) - 7.5f) * 0.0625f;
      offset_[static_cast<size_t>(b)] =
          static_cast<int>(std::nearbyint(static_cast<double>(bracket) * static_cast<double>(s)));
    }
  }

  // Adjusted, dithered and palette-snapped colour of pixel (x, y). The result depends only on the pixel's
  // colour and, with the Bayer offset, its Bayer cell, so it is remembered in a small direct-mapped cache.
  TPacked Pixel(int x, int y) const {
    const uint8_t* px = image_.PixelPtr(x, y);
    if (cache_.empty()) return Compute(PackRGB(px[0], px[1], px[2]), x, y);
    // The valid bit makes the key non-zero even for black, so an empty slot can never look like a
    // hit.
    uint32_t key = PackRGB(px[0], px[1], px[2]) | kValid;
    if (bayer_) key |= static_cast<uint32_t>(kBayer4[static_cast<size_t>(y & 3)][static_cast<size_t>(x & 3)]) << 25;
    // The product wraps at 32 bits and its top 16 bits choose one of 65536 slots. Keys that share
    // a slot replace each other; comparing the full key keeps a collision from returning the wrong
    // colour.
    TCacheEntry& slot = cache_[(key * 2654435761u) >> (32 - kCacheBits)];
    if (slot.Key == key) return slot.Value;
    slot.Key = key;
    slot.Value = Compute(PackRGB(px[0], px[1], px[2]), x, y);
    return slot.Value;
  }

  // The order matters: the Bayer offset is added to the adjusted colour and must come before the
  // snap, since it works by pushing pixels over to another palette entry. The offset applies only
  // with a custom palette.
  TPacked Compute(TPacked raw, int x, int y) const {
    TPacked c = adjust_.Apply(raw);
    if (bayer_) {
      const int d = offset_[static_cast<size_t>(kBayer4[static_cast<size_t>(y & 3)][static_cast<size_t>(x & 3)])];
      c = PackRGB(ClampByte(PackedR(c) + d), ClampByte(PackedG(c) + d), ClampByte(PackedB(c) + d));
    }
    if (!custom_) return pal_[static_cast<size_t>(scanner_.Nearest(c))];
    const int i = engine_.NearestInPalette(c, options_.PreMatchPalette);
    // If the search gives no usable index, the adjusted colour is passed on without snapping.
    if (i < 0 || static_cast<size_t>(i) >= options_.PreMatchPalette.size()) return c;
    return PackRGB(options_.PreMatchPalette[static_cast<size_t>(i)]);
  }

  TPacked Window(int c, int l, int C, int L, int winX, int winY, const TRect& crop) const {
    TRect r = crop;
    // An empty crop means the whole picture here, whereas CellAverage returns 0 for one.
    if (r.Left >= r.Right || r.Top >= r.Bottom) r = TRect{0, 0, image_.Width, image_.Height};
    C = std::max(C, 1);
    L = std::max(L, 1);
    winX = std::max(winX, 1);
    winY = std::max(winY, 1);
    // The window is centred on the middle of the sample. With a crop 320 wide, C = 160 and c = 10,
    // the centre is 320 * 10.5 / 160 = 21, and a window 4 wide covers columns 19 to 22 of the
    // crop.
    const float fx = static_cast<float>(r.Right - r.Left) * (static_cast<float>(c) + 0.5f) / static_cast<float>(C);
    const float fy = static_cast<float>(r.Bottom - r.Top) * (static_cast<float>(l) + 0.5f) / static_cast<float>(L);
    const int64_t cx = static_cast<int64_t>(std::nearbyint(fx));
    const int64_t cy = static_cast<int64_t>(std::nearbyint(fy));
    const TWindow w = ClipWindow(r.Left + cx - winX / 2, r.Top + cy - winY / 2, winX, winY, r, image_);
    int64_t sr = 0, sg = 0, sb = 0;
    for (int y = w.Y0; y < w.Y1; ++y) {
      for (int x = w.X0; x < w.X1; ++x) {
        const TPacked p = Pixel(x, y);
        sr += PackedR(p);
        sg += PackedG(p);
        sb += PackedB(p);
      }
    }
    // Divides by the pixels left after clipping, not by winX * winY, so samples at the border do
    // not turn darker.
    return MeanOf(sr, sg, sb, static_cast<int64_t>(w.X1 - w.X0) * (w.Y1 - w.Y0));
  }

 private:
  const TEngine& engine_;
  const TSourceImage& image_;
  TColorAdjuster adjust_;
  const TConvertOptions& options_;
  TPaletteScanner scanner_;
  std::array<TPacked, 16> pal_{};
  std::array<int, 16> offset_{};
  bool custom_ = false;
  bool bayer_ = false;

  static constexpr uint32_t kValid = 1u << 24;
  static constexpr int kCacheBits = 16;
  struct TCacheEntry {
    uint32_t Key = 0;  // colour | kValid | Bayer value << 25; 0 = empty
    TPacked Value = 0;
  };
  // Pixel is const but writes here without a lock, so one matcher must not be shared between
  // threads.
  mutable std::vector<TCacheEntry> cache_;
};

// Pre-matched window colours of every sample of a 160 x lines grid, row-major. The lines are split
// between two threads, each with its own matcher: a window's colour depends only on the picture and
// the settings, so the split cannot change a value. Checks for cancelling on the calling thread.
void PreMatchedColours(const TEngine& engine, const TSourceImage& image, const TSampleRequest& r,
                       const TConvertOptions& options, std::vector<TPacked>& colours) {
  constexpr int kCols = 160;
  const int lines = r.Lines;
  try {
    // Sized before any thread starts, so both halves can write through plain pointers without the
    // storage moving.
    colours.resize(static_cast<size_t>(kCols) * static_cast<size_t>(lines));
  } catch (const std::bad_alloc&) {
    throw PixmillError("Not enough memory for " + std::to_string((lines + 1) / 2) + " rows.");
  }
  // A null stop marks the calling thread, which polls the options for cancelling; the helper
  // watches the flag instead. The matcher is built inside so that each thread has its own cache.
  auto run = [&](int l0, int l1, const std::atomic<bool>* stop) {
    const TPreMatcher matcher(engine, image, r.Gamma, r.Contrast, r.Saturation, r.Brightness, options, true);
    for (int l = l0; l < l1; ++l) {
      if (stop != nullptr) {
        if (stop->load(std::memory_order_relaxed)) return;
      } else {
        CheckCancel(options);
      }
      TPacked* out = colours.data() + static_cast<size_t>(l) * kCols;
      for (int c = 0; c < kCols; ++c) out[c] = matcher.Window(c, l, kCols, lines, r.WinX, r.WinY, r.Crop);
    }
  };
  const bool split = lines >= 8 && WorkerThreads(options) >= 2;
  if (!split) {
    run(0, lines, nullptr);
    return;
  }
  // With 50 lines the caller takes 0 to 24 and the helper 25 to 49, so no element is written
  // twice.
  const int mid = lines / 2;
  std::atomic<bool> stop{false};
  // Written by the helper and read only after join, which makes a lock unnecessary.
  std::exception_ptr helperError;
  std::thread helper;
  try {
    helper = std::thread([&] {
      // An exception that left the thread function would end the program, so it is stored and
      // rethrown on the calling thread.
      try {
        run(mid, lines, &stop);
      } catch (...) {
        helperError = std::current_exception();
      }
    });
  } catch (const std::system_error&) {  // no thread to be had: do it all here
    run(0, lines, nullptr);
    return;
  }
  try {
    run(0, mid, nullptr);
  } catch (...) {
    // The helper uses locals of this function, and destroying a joinable thread terminates the
    // program, so it must be joined before the exception leaves. The flag makes it quit at its
    // next line.
    stop.store(true);
    helper.join();
    throw;
  }
  helper.join();
  if (helperError) std::rethrow_exception(helperError);
}

// --- error diffusion -----------------------------------------------------------

struct TTap {
  int Row;  // 0 current line, 1 next, 2 the one after
  int Dx;
  int Num;
};

// Each tap receives Num / Den of the error. Taps on row 0 must have a positive Dx, because samples
// to the left are already decided.
struct TKernel {
  std::vector<TTap> Taps;
  double Den = 1;
  int Depth = 0;  // lines below the current one that the kernel reaches
};

// Returns a pointer to a static table, or null for modes that do not diffuse errors; SampleImage
// uses that null to skip all error handling.
const TKernel* KernelFor(TDitherMode mode) {
  static const TKernel fs{{{0, 1, 7}, {1, -1, 3}, {1, 0, 5}, {1, 1, 1}}, 16, 1};
  // These taps add up to 6 of 8, so a quarter of the error is dropped; the other kernels pass on
  // all of it.
  static const TKernel atkinson{{{0, 1, 1}, {0, 2, 1}, {1, -1, 1}, {1, 0, 1}, {1, 1, 1}, {2, 0, 1}}, 8, 2};
  static const TKernel jjn{{{0, 1, 7},
                            {0, 2, 5},
                            {1, -2, 3},
                            {1, -1, 5},
                            {1, 0, 7},
                            {1, 1, 5},
                            {1, 2, 3},
                            {2, -2, 1},
                            {2, -1, 3},
                            {2, 0, 5},
                            {2, 1, 3},
                            {2, 2, 1}},
                           48,
                           2};
  static const TKernel stucki{{{0, 1, 8},
                               {0, 2, 4},
                               {1, -2, 2},
                               {1, -1, 4},
                               {1, 0, 8},
                               {1, 1, 4},
                               {1, 2, 2},
                               {2, -2, 1},
                               {2, -1, 2},
                               {2, 0, 4},
                               {2, 1, 2},
                               {2, 2, 1}},
                              42,
                              2};
  static const TKernel sierraLite{{{0, 1, 2}, {1, -1, 1}, {1, 0, 1}}, 4, 1};
  switch (mode) {
    case TDitherMode::dmFS:
      return &fs;
    case TDitherMode::dmAtkinson:
      return &atkinson;
    case TDitherMode::dmJJN:
      return &jjn;
    case TDitherMode::dmStucki:
      return &stucki;
    case TDitherMode::dmSierraLite:
      return &sierraLite;
    default:
      return nullptr;
  }
}

constexpr int kGridCols = 160;
// Taps reach at most two columns sideways, so c + 2 + Dx stays within 0 to 163. The margins take
// the error that falls off either side, and no bounds test is needed.
constexpr int kErrWidth = kGridCols + 4;  // sample column c lives at c + 2

// Error rows of one channel: up to three lines (current, next, the one after).
struct TErrorRows {
  std::array<std::vector<double>, 3> Line;
  TErrorRows() {
    for (auto& l : Line) l.assign(kErrWidth, 0.0);
  }
  void Advance() {
    // The next line becomes the current one, and the finished row moves to the end, where it is
    // cleared for reuse.
    std::rotate(Line.begin(), Line.begin() + 1, Line.end());
    std::fill(Line[2].begin(), Line[2].end(), 0.0);
  }
};

}  // namespace

// ---------------------------------------------------------------------------

TColorAdjuster::TColorAdjuster(double gamma, double contrast, double saturation, double brightness)
    : saturation_(saturation), doSaturation_(DoStep(saturation)), doBright_(DoStep(brightness)) {
  // Gamma and contrast share one table because both work on a single channel. Brightness needs its
  // own, since saturation mixes the channels between them.
  const bool doGamma = DoGamma(gamma), doContrast = DoStep(contrast);
  for (int v = 0; v < 256; ++v) {
    int g = v;
    if (doGamma) g = GammaStep(g, gamma);
    if (doContrast) g = ContrastStep(g, contrast);
    gammaContrast_[static_cast<size_t>(v)] = static_cast<uint8_t>(g);
    bright_[static_cast<size_t>(v)] = doBright_ ? BrightStep(v, brightness) : static_cast<uint8_t>(v);
  }
}

TPacked TColorAdjuster::Apply(TPacked color) const {
  int r = gammaContrast_[static_cast<size_t>(PackedR(color))];
  int g = gammaContrast_[static_cast<size_t>(PackedG(color))];
  int b = gammaContrast_[static_cast<size_t>(PackedB(color))];
  if (doSaturation_) SaturationStep(r, g, b, saturation_);
  if (doBright_) {
    // Saturation leaves each channel within 0 to 255, so the results are valid table indices.
    r = bright_[static_cast<size_t>(r)];
    g = bright_[static_cast<size_t>(g)];
    b = bright_[static_cast<size_t>(b)];
  }
  return PackRGB(r, g, b);
}

// Every step rounds to a byte before the next one starts. TColorAdjuster must keep the same steps,
// rounding and order, so a change here has to be made there too.
TPacked AdjustColor(TPacked color, double gamma, double contrast, double saturation, double brightness) {
  int ch[3] = {PackedR(color), PackedG(color), PackedB(color)};
  for (int& v : ch) {
    if (DoGamma(gamma)) v = GammaStep(v, gamma);
    if (DoStep(contrast)) v = ContrastStep(v, contrast);
  }
  if (DoStep(saturation)) SaturationStep(ch[0], ch[1], ch[2], saturation);
  if (DoStep(brightness)) {
    for (int& v : ch) v = BrightStep(v, brightness);
  }
  return PackRGB(ch[0], ch[1], ch[2]);
}

// The centre is found in integers and truncated, while the pre-matched window rounds to nearest.
// For a crop 100 wide, C = 160 and c = 4, the position 2.81 becomes 2 here and 3 there, so the two
// paths can average different pixels.
TPacked CellAverage(const TSourceImage& image, int c, int l, int C, int L, int winX, int winY, const TRect& crop) {
  const int64_t W = std::max<int64_t>(int64_t{crop.Right} - crop.Left, 1);
  const int64_t H = std::max<int64_t>(int64_t{crop.Bottom} - crop.Top, 1);
  winX = std::max(winX, 1);
  winY = std::max(winY, 1);
  const int64_t cx = ((2 * int64_t{c} + 1) * W) / (2 * int64_t{std::max(C, 1)});
  const int64_t cy = ((2 * int64_t{l} + 1) * H) / (2 * int64_t{std::max(L, 1)});
  const TWindow w = ClipWindow(crop.Left + cx - winX / 2, crop.Top + cy - winY / 2, winX, winY, crop, image);
  int64_t sr = 0, sg = 0, sb = 0;
  for (int y = w.Y0; y < w.Y1; ++y) {
    const uint8_t* p = image.PixelPtr(w.X0, y);
    // Pixels are four bytes apart; the fourth byte is not used.
    for (int x = w.X0; x < w.X1; ++x, p += 4) {
      sr += p[0];
      sg += p[1];
      sb += p[2];
    }
  }
  return MeanOf(sr, sg, sb, static_cast<int64_t>(w.X1 - w.X0) * (w.Y1 - w.Y0));
}

TPacked SampleWindowPreMatched(const TEngine& engine, const TSourceImage& image, int c, int l, int C,
                               const TSampleRequest& r, const TConvertOptions& options) {
  // Built without the cache, as the matcher serves a single window and is then discarded.
  const TPreMatcher matcher(engine, image, r.Gamma, r.Contrast, r.Saturation, r.Brightness, options, false);
  return matcher.Window(c, l, C, r.Lines, r.WinX, r.WinY, r.Crop);
}

void SampleImage(const TEngine& engine, const TSourceImage& image, const TSampleRequest& request,
                 const TConvertOptions& options, std::vector<uint8_t>& grid) {
  const int lines = request.Lines, winX = request.WinX, winY = request.WinY;
  const TRect& crop = request.Crop;
  const TDitherMode dither = request.Dither;
  const TPaletteKind palette = request.Palette;
  const bool preMatch = request.PreMatch;
  if (lines < 1) return;
  const size_t needed = static_cast<size_t>(kGridCols) * static_cast<size_t>(lines);
  // Grows the grid if needed but never shrinks it; entries after the last line are left as they
  // were.
  if (grid.size() < needed) grid.resize(needed, 0);

  // Zero, negative and NaN strengths become 0, which makes every Bayer offset and every diffused
  // error zero; larger ones are capped at 3.
  const double strength = request.DitherStrength > 0 ? std::min(request.DitherStrength, 3.0) : 0.0;
  const TKernel* kernel = KernelFor(dither);
  const bool bayer = dither == TDitherMode::dmBayer4;
  std::array<double, 16> bayerOffset{};
  // At strength 1 the offsets run from -15 for b = 0 to 15 for b = 15 in steps of 2.
  for (int b = 0; b < 16; ++b) bayerOffset[static_cast<size_t>(b)] = ((b + 0.5) * 0.0625 - 0.5) * 32 * strength;

  std::array<TPacked, 16> pal{};
  for (int i = 0; i < 16; ++i) pal[static_cast<size_t>(i)] = engine.PaletteColor(palette, i);

  const TColorAdjuster adjust(request.Gamma, request.Contrast, request.Saturation, request.Brightness);
  const TPaletteScanner scanner(engine, palette);
  std::vector<TPacked> preMatched;
  // The whole grid is pre-matched first, because windows are independent and can be split between
  // threads, while diffusion has to go sample by sample. This stage snaps to the palettes in the
  // options; the final match below uses request.Palette.
  if (preMatch) {
    PreMatchedColours(engine, image, request, options, preMatched);
  }
  std::array<TErrorRows, 3> err;  // R, G, B; only used by the error-diffusion dithers

  for (int l = 0; l < lines; ++l) {
    CheckCancel(options);
    if (options.OnProgress && l % 4 == 0) {
      ReportProgress(
          options,
          static_cast<int32_t>((int64_t{l} * request.ProgressSpan) / std::max(lines - 1, 1) + request.ProgressBase),
          "");
    }
    uint8_t* out = grid.data() + static_cast<size_t>(l) * kGridCols;
    for (int c = 0; c < kGridCols; ++c) {
      // Pre-matched colours already had the adjustment applied to each pixel, so it must not be
      // applied again.
      const TPacked colour = preMatch ? preMatched[static_cast<size_t>(l) * kGridCols + static_cast<size_t>(c)]
                                      : adjust.Apply(CellAverage(image, c, l, kGridCols, lines, winX, winY, crop));
      int ch[3] = {PackedR(colour), PackedG(colour), PackedB(colour)};
      if (bayer) {
        const double off =
            bayerOffset[static_cast<size_t>(kBayer4[static_cast<size_t>(l & 3)][static_cast<size_t>(c & 3)])];
        // One offset is added to all three channels, which shifts lightness rather than hue until
        // a channel clamps.
        for (int& v : ch) v = RoundClampByte(std::clamp(v + off, 0.0, 255.0));
      } else if (kernel != nullptr) {
        for (int k = 0; k < 3; ++k) {
          // Adds the error gathered from earlier samples. The error below is taken from this
          // clamped value, so any excess beyond 0 or 255 is dropped instead of building up.
          ch[k] = RoundClampByte(
              std::clamp(ch[k] + err[static_cast<size_t>(k)].Line[0][static_cast<size_t>(c + 2)], 0.0, 255.0));
        }
      }
      const int index = scanner.Nearest(PackRGB(ch[0], ch[1], ch[2]));
      out[c] = static_cast<uint8_t>(index);
      if (kernel == nullptr) continue;
      const TPacked p = pal[static_cast<size_t>(index)];
      const int pc[3] = {PackedR(p), PackedG(p), PackedB(p)};
      for (int k = 0; k < 3; ++k) {
        // With Floyd-Steinberg at strength 1, a channel of 101 matched to 85 leaves 16: the right
        // neighbour gets 7, and the three samples below get 3, 5 and 1.
        const double e = (ch[k] - pc[k]) * strength;
        auto& rows = err[static_cast<size_t>(k)].Line;
        for (const TTap& t : kernel->Taps) {
          rows[static_cast<size_t>(t.Row)][static_cast<size_t>(c + 2 + t.Dx)] += (e * t.Num) / kernel->Den;
        }
      }
    }
    if (kernel != nullptr) {
      // Must run once per line, after its last column; otherwise the next line would read errors
      // meant for this one.
      for (auto& rows : err) rows.Advance();
    }
  }
}

}  // namespace pixmill
