// Scores renderings of a picture as text-mode art: mean CIEDE2000 per cell (80 x R), SSIM of luma at 160 x 2R (from
// a viewing distance) and SSIM of luma at 640 x 16R (the screen at 1:1).
//
// usage: quality_measure SOURCE RENDERING... [--rows R]
//   RENDERING is a TheDraw .bin (80 cells a row, drawn with the 8x16 BIOS font in the VGA colours, as the
//   preview draws them) or a picture of the rendered screen (PNG, JPEG, BMP; for example a viewer's PNG of an
//   ANSI file). A picture's rows are --rows, or its height / 16.
// Prints one line per rendering: "dE00 <mean> ssim <ssim> ssim16 <ssim at 640 x 16R> rows <R> <RENDERING>".
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "app/picture_quality.h"
#include "core/color_metrics.h"
#include "fileio/art/bin_file.h"
#include "fileio/image_loader.h"
#include "fileio/read_file.h"

using namespace pixmill;

namespace {

bool EndsWith(const std::string& s, const std::string& tail) {
  if (s.size() < tail.size()) return false;
  std::string end = s.substr(s.size() - tail.size());
  for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return end == tail;
}

quality::TQualityScore ScoreOne(const quality::TLinearImage& sourceLinear, const std::string& path, int32_t rows) {
  if (EndsWith(path, ".bin")) {
    std::string bytes, error;
    if (ReadFileLimited(path, kMaxArtFileBytes, bytes, &error) != TReadStatus::rsOk) throw PixmillError(error);
    const TBinCells bin = ReadBinCells(bytes, kMaxRows);
    if (!bin.Ok) throw PixmillError("not a whole number of 80-cell rows: " + path);
    const TColorMetrics metrics;
    const TRgbImage drawn = RenderPreviewImage(bin.Cells, metrics);
    return quality::ScorePictures(sourceLinear, quality::ToLinear(drawn), bin.RowsRead);
  }
  const TSourceImage picture = LoadSourceImage(path);
  if (rows < 1) {
    if (picture.Height % 16 != 0) throw PixmillError("give --rows: the height is not a multiple of 16: " + path);
    rows = picture.Height / 16;
  }
  return quality::ScorePictures(sourceLinear, quality::ToLinear(picture), rows);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> paths;
  int32_t rows = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rows" && i + 1 < argc) {
      rows = std::stoi(argv[++i]);
    } else {
      paths.push_back(a);
    }
  }
  if (paths.size() < 2) {
    std::fprintf(stderr, "usage: quality_measure SOURCE RENDERING... [--rows R]\n");
    return 2;
  }
  try {
    const TSourceImage source = LoadSourceImage(paths[0]);
    const quality::TLinearImage sourceLinear = quality::ToLinear(source);
    for (size_t i = 1; i < paths.size(); ++i) {
      const quality::TQualityScore s = ScoreOne(sourceLinear, paths[i], rows);
      std::printf("dE00 %.4f ssim %.4f ssim16 %.4f rows %d %s\n", s.MeanDeltaE, s.Ssim, s.SsimFine, s.Rows,
                  paths[i].c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quality_measure: %s\n", e.what());
    return 1;
  }
  return 0;
}
