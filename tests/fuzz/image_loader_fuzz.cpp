// libFuzzer target: picture loading (LoadSourceImage) on arbitrary bytes. The decoder is chosen
// by the file name's extension, so the name follows the bytes' signature the way a user's files
// are named; bytes without a known signature take the name without an extension (JPEG, then PNG).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fileio/image_loader.h"
#include "fuzz_files.h"

namespace {

const char* ExtensionFor(const uint8_t* data, size_t size) {
  if (size >= 4 && std::memcmp(data, "\x89PNG", 4) == 0) return ".png";
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') return ".bmp";
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) return ".jpg";
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = pixmill::fuzz::TempFolder() + "/picture" + ExtensionFor(data, size);
  pixmill::fuzz::WriteBytes(path, data, size);
  try {
    const pixmill::TSourceImage img = pixmill::LoadSourceImage(path);
    // A loaded picture is whole and within the limit.
    if (img.Width < 1 || img.Height < 1) std::abort();
    if (int64_t{img.Width} * img.Height > int64_t{8192} * 8192) std::abort();
    if (img.Rgba.size() != static_cast<size_t>(img.Width) * static_cast<size_t>(img.Height) * 4) std::abort();
  } catch (const pixmill::PixmillError&) {
    // refused: the message names the file
  }
  std::remove(path.c_str());
  return 0;
}
