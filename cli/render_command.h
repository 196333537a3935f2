// "pixmill render": an ANSI, BIN or XBIN art file read into cells, written as a PNG picture, BIN, ANSI or XBIN.
#pragma once

#include <cstdint>
#include <string>

namespace pixmill::cli {

struct TRenderArgs {
  std::string Input;
  std::string Output;
  bool Ice = true;               // blink means a bright background (an XBIN file's own flag decides for it)
  int32_t MaxRows = 5000;        // rows read at most (1..100000)
  std::string Reader = "cells";  // "cells" (every character) or "shades" (folded to the shading glyphs)
  bool Quiet = false;
  bool XbinFont = false;  // XBIN output: include the 8x16 font
};

inline constexpr int32_t kRenderMaxRowsLimit = 100000;

// Exit status 0 done; a file that cannot be read or written raises PixmillError, a bad output name
// TUsageError.
int RunRender(const TRenderArgs& args);

}  // namespace pixmill::cli
