// Shared records, enumerations and small helpers of the converter.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pixmill {

// ---------------------------------------------------------------------------
// Colours

struct TRGB {
  uint8_t R = 0;
  uint8_t G = 0;
  uint8_t B = 0;
  friend bool operator==(const TRGB&, const TRGB&) = default;
};
using TRGBArray = std::vector<TRGB>;

// Packed colour: R + G*256 + B*65536.
using TPacked = uint32_t;

constexpr TPacked PackRGB(int r, int g, int b) {
  return static_cast<TPacked>((r & 255) | ((g & 255) << 8) | ((b & 255) << 16));
}
constexpr TPacked PackRGB(TRGB c) {
  return PackRGB(c.R, c.G, c.B);
}
constexpr int PackedR(TPacked c) {
  return static_cast<int>(c & 255);
}
constexpr int PackedG(TPacked c) {
  return static_cast<int>((c >> 8) & 255);
}
constexpr int PackedB(TPacked c) {
  return static_cast<int>((c >> 16) & 255);
}
constexpr TRGB UnpackRGB(TPacked c) {
  return TRGB{static_cast<uint8_t>(PackedR(c)), static_cast<uint8_t>(PackedG(c)), static_cast<uint8_t>(PackedB(c))};
}

// ---------------------------------------------------------------------------
// Colour hints

struct TColorHint {
  TRGB Color;
  uint8_t Index = 0;
  int32_t Strength = 0;
  friend bool operator==(const TColorHint&, const TColorHint&) = default;
};
using TColorHintArray = std::vector<TColorHint>;

// ---------------------------------------------------------------------------
// Cells

struct TCell {
  uint8_t Ch = 0;
  uint8_t Attr = 0;
  friend bool operator==(const TCell&, const TCell&) = default;
};
using TCellArray = std::vector<TCell>;

constexpr int kCellCols = 80;
// The most rows a conversion makes (the Rows setting's upper bound; the automatic count stops there too).
constexpr int32_t kMaxRows = 5000;

constexpr uint8_t PackAttr(int fg, int bg, bool iceColors) {
  return static_cast<uint8_t>(((iceColors ? bg : (bg & 7)) << 4) | (fg & 15));
}

using TDOSXBound = std::array<int32_t, 9>;
using TDOSYBound = std::array<int32_t, 17>;

// ---------------------------------------------------------------------------
// Rectangles (right and bottom exclusive)

struct TRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
  int32_t Width() const { return Right - Left; }
  int32_t Height() const { return Bottom - Top; }
  friend bool operator==(const TRect&, const TRect&) = default;
};

// ---------------------------------------------------------------------------
// Source picture: 8-bit RGBA, row-major. Decoders with 16-bit channels keep the
// high byte of each channel, which is all the converter ever reads.

struct TSourceImage {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint8_t> Rgba;  // Width * Height * 4 bytes

  bool Empty() const { return Width < 1 || Height < 1; }
  const uint8_t* PixelPtr(int x, int y) const {
    return Rgba.data() + (static_cast<size_t>(y) * static_cast<size_t>(Width) + static_cast<size_t>(x)) * 4;
  }
  uint8_t* PixelPtr(int x, int y) {
    return Rgba.data() + (static_cast<size_t>(y) * static_cast<size_t>(Width) + static_cast<size_t>(x)) * 4;
  }
  // Packed RGB of pixel (x, y); alpha is ignored.
  TPacked Pixel(int x, int y) const {
    const uint8_t* p = PixelPtr(x, y);
    return PackRGB(p[0], p[1], p[2]);
  }
  uint8_t Alpha(int x, int y) const { return PixelPtr(x, y)[3]; }
};

// ---------------------------------------------------------------------------
// Enumerations

enum class TPaletteKind : int32_t { pkVGA, pkWin, pkGray };
enum class TColorMetric : int32_t {
  cmRGB,
  cmRedmean,
  cmYCbCr,
  cmLinearRGB,
  cmXYZ,
  cmLab76,
  cmLab94,
  cmLab2000,
  cmOKLab,
  cmOKLCH,
  cmHSVAdaptive
};
enum class TDitherMode : int32_t { dmNone, dmFS, dmAtkinson, dmJJN, dmStucki, dmSierraLite, dmBayer4 };
enum class TCellDiffusionModel : int32_t {
  cdmOff,
  cdmOrderedBayer4,
  cdmOrderedBayer8,
  cdmFloydSteinberg,
  cdmJJN,
  cdmAtkinson,
  cdmSierraLite
};
enum class TKorvelDiffusionModel : int32_t {
  tdmOff,
  tdmOrderedBayer4,
  tdmOrderedBayer8,
  tdmFloydSteinberg,
  tdmJJN,
  tdmAtkinson,
  tdmSierraLite
};
enum class TKorvelColorMetric : int32_t { tcmLumaOnly, tcmRGB, tcmRedmean, tcmYCbCr, tcmHSVAdaptive };
enum class TRenderMode : int32_t {
  rmHires,
  rmShades,
  rmHybrid,
  rmCartoon,
  rmColorBook,
  rmGlyphFit,
  rmAutoShader,
  rmKorvelShade
};
enum class TGlyphSetKind : int32_t {
  gsBlocks,
  gsShading,
  gsAnsiBlocks,
  gsAnsiBlocksPixel,
  gsLines,
  gsFull,
  gsAscii,
  gsKorvel
};
enum class TGradientMode : int32_t { gmOff, gmFixed, gmAuto };

// Names shown or accepted by the GUI, in ordinal order.
const std::vector<std::string>& PaletteKindNames();
const std::vector<std::string>& ColorMetricNames();
const std::vector<std::string>& DitherModeNames();
const std::vector<std::string>& CellDiffusionModelNames();
const std::vector<std::string>& KorvelDiffusionModelNames();
const std::vector<std::string>& KorvelColorMetricNames();
const std::vector<std::string>& RenderModeNames();
const std::vector<std::string>& GlyphSetKindNames();
const std::vector<std::string>& GradientModeNames();

bool IsGlyphMode(TRenderMode m);

// ---------------------------------------------------------------------------
// Progress and reports

using TProgressProc = std::function<void(int32_t Percent, const std::string& Msg)>;

struct TKorvelRenderReport {
  int32_t GridW = 0;
  int32_t GridH = 0;
  int32_t CellsProcessed = 0;
  int32_t CellsChanged = 0;
  int32_t GlyphOnlyLocked = 0;
  int32_t StylePriorUsed = 0;
  int32_t EdgeForceCells = 0;
  int64_t BestErrSum = 0;
  int64_t BestErrMin = 0;
  int64_t BestErrMax = 0;
  int64_t MatchPctSum = 0;
  int64_t ToneErrAbsSum = 0;
  int64_t ToneErrSum = 0;
};
using PKorvelRenderReport = TKorvelRenderReport*;

// ---------------------------------------------------------------------------
// Conversion options. A default-constructed record is the "cleared to zero" record.

struct TConvertOptions {
  double Aspect = 0;
  TPaletteKind Palette = TPaletteKind::pkVGA;
  bool PalMatch = false;
  std::string PreMatchHexFile;
  TRGBArray PreMatchPalette;
  int32_t PreMatchBayerStrength = 0;
  TColorMetric ColorMetric = TColorMetric::cmRGB;
  int32_t ColorMatch = 0;
  int32_t YWeight = 0;
  int32_t CbWeight = 0;
  int32_t CrWeight = 0;
  int32_t HintTolerance = 0;
  TColorHintArray Hints;
  bool UseHintPalette = false;
  bool PostFix = false;
  int32_t PostFixPct = 0;
  bool RefitHintedPaletteEachPass = false;
  int32_t Rows = 0;
  int32_t WinX = 0;
  int32_t WinY = 0;
  bool UseSelection = false;
  TRect Selection;
  bool IceColors = false;
  TDitherMode Dither = TDitherMode::dmNone;
  double DitherStrength = 0;
  TCellDiffusionModel CellDiffModel = TCellDiffusionModel::cdmOff;
  int32_t CellDiffAmount = 0;
  int32_t CellTone = 0;
  TRenderMode Mode = TRenderMode::rmHires;
  double Gamma = 0;
  double Contrast = 0;
  double Saturation = 0;
  double Brightness = 0;
  TGlyphSetKind GlyphSet = TGlyphSetKind::gsBlocks;
  TGlyphSetKind KorvelGlyphSet = TGlyphSetKind::gsBlocks;
  double GlyphSmooth = 0;
  TGradientMode GradMode = TGradientMode::gmOff;
  int32_t GradSet = 0;
  double ShadeBlend = 0;
  bool CellColorMatch = false;  // glyph modes: colours chosen again for each cell's mean and quarter lightness
  // The style "photo": with CellColorMatch in the glyphfit mode, the photo fit (convert/glyph/photo_fit) draws
  // the cells, judging each at a viewing distance and at 1:1, in place of the glyph fit and the colour match.
  bool PhotoFit = false;
  int32_t PhotoSweeps = 1;  // the photo fit's passes over the grid with the neighbours drawn (1-3)
  int32_t PhotoCandidates = 6;  // the photo fit's choices per cell for the passes with the neighbours drawn (2-10)
  // Called by the photo fit after each of its sweeps but the last, with the cells as they stand then: what a
  // fit of that many sweeps gives, so one render can stand for the fits of fewer sweeps as well.
  std::function<void(int32_t sweeps, const TCellArray& cells)> OnPhotoSweep;
  int32_t BlockUpWeight = 0;
  int32_t BlockDownWeight = 0;
  int32_t ShadeBlockWeight = 0;
  bool UseShaderBin = false;
  bool ShaderBinStrict = false;
  int32_t AutoShaderPasses = 0;
  int32_t AutoShader3x3BelowPct = 0;
  int32_t AutoShaderBlocksOnlyPct = 0;
  bool DosBoxModel = false;
  bool ShapeMask = false;
  int32_t ShapeMaskWeight = 0;
  bool PatchStyle = false;
  bool PatchSize10 = false;
  bool PatchSize5 = false;
  bool PatchSize3 = false;
  int32_t PatchLoops = 0;
  int32_t PatchMinMatch = 0;
  uint8_t PatchApplyMode = 0;
  // Keep the picture: a fragment is pasted only where its cells, seen as their mean colour in linear light,
  // are on average no farther from the picture (CIEDE2000 per cell) than the cells they replace, plus
  // PatchKeepTolerance. Off: the pass pastes by the fragment match alone.
  bool PatchKeepPicture = false;
  double PatchKeepTolerance = 0.0;
  int32_t KorvelStrength = 0;
  bool KorvelLumaOnly = false;
  int32_t KorvelTone = 0;
  bool KorvelAutoShader = false;
  int32_t KorvelWindow = 0;
  int32_t KorvelStep = 0;
  TKorvelDiffusionModel KorvelDiffModel = TKorvelDiffusionModel::tdmOff;
  int32_t KorvelDiffAmount = 0;
  TKorvelColorMetric KorvelColorMetric = TKorvelColorMetric::tcmLumaOnly;
  uint8_t KorvelGlyphOnly = 0;
  bool KorvelEdgeShade = false;
  int32_t KorvelEdgeSample = 0;
  int32_t KorvelBlockThreshold = 0;
  int32_t KorvelShadeWeight = 0;
  bool KorvelCornersShadesOnly = false;
  TProgressProc OnProgress;
  const volatile bool* Cancel = nullptr;
  PKorvelRenderReport Report = nullptr;
  // Threads of the glyph fit, its tile sampling and the HQ refine sweep (0: one per core, at most
  // 8). The cells never depend on it.
  int32_t Threads = 0;
  int32_t Quality = 0;
  int32_t HQSupersample = 0;
  double HQSharpen = 0;
};

// ---------------------------------------------------------------------------
// Errors raised by the engine and the readers.

class PixmillError : public std::runtime_error {
 public:
  explicit PixmillError(const std::string& msg) : std::runtime_error(msg) {}
};

// Message of the error raised when a conversion is cancelled.
inline constexpr const char* kCanceledMessage = "Canceled";

// Reports progress when a callback is set.
inline void ReportProgress(const TConvertOptions& o, int32_t percent, const std::string& msg) {
  if (o.OnProgress) o.OnProgress(percent, msg);
}
// The number of threads a conversion works on: options.Threads, or one per core (at most 8).
int32_t WorkerThreads(const TConvertOptions& options);
// Raises "Canceled" when the cancel flag is set.
inline void CheckCancel(const TConvertOptions& o) {
  if (o.Cancel != nullptr && *o.Cancel) throw PixmillError(kCanceledMessage);
}

// ---------------------------------------------------------------------------
// Small shared helpers

constexpr uint8_t ClampByte(int64_t v) {
  return v < 0 ? 0 : (v > 255 ? 255 : static_cast<uint8_t>(v));
}
TRect ClampSelection(TRect r, int32_t width, int32_t height);
std::string CellCharToUnicode(uint8_t code);

// 256 characters x 16 rows, bit 7 = leftmost pixel.
extern const std::array<uint8_t, 4096> BiosFont8x16;

// A target that DrawBiosGlyph can fill rectangles into (right/bottom exclusive).
class TGlyphCanvas {
 public:
  virtual ~TGlyphCanvas() = default;
  virtual void FillRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1, TPacked color) = 0;
};

// Draws one BIOS glyph cell: background first, then maximal runs of set bits per row.
void DrawBiosGlyph(TGlyphCanvas* canvas, int32_t x, int32_t y, const TDOSXBound& xb, const TDOSYBound& yb, uint8_t code,
                   TPacked fg, TPacked bg);

}  // namespace pixmill
