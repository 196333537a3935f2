// "pixmill render": an ANSI or BIN art file read into cells, written as a PNG picture, BIN or ANSI.
#pragma once

#include <cstdint>
#include <string>

namespace pixmill::cli {

struct TRenderArgs {
  std::string Input;
  std::string Output;
  bool Ice = true;               // blink means a bright background
  int32_t MaxRows = 5000;        // rows read at most (1..100000)
  std::string Reader = "cells";  // "cells" (every character) or "shades" (folded to the shading glyphs)
  bool Quiet = false;
};

inline constexpr int32_t kRenderMaxRowsLimit = 100000;

// Exit status 0 done; a file that cannot be read or written raises PixmillError, a bad output name
// TUsageError.
int RunRender(const TRenderArgs& args);

}  // namespace pixmill::cli
