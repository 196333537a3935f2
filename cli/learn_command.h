// "pixmill learn": an AnsiLab style preset learnt from ANSI files, as the window's AnsiLab tab
// builds it.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <vector>

namespace pixmill::cli {

struct TLearnArgs {
  std::string Name;
  std::vector<std::string> Files;
  bool Ice = true;
  bool Mirror = true;
  bool AllGlyphs = false;
  int32_t MaxRows = 200;
  int32_t Passes = 3;
  int32_t Weight = 3;
  int32_t DedupeCap = 4;
};

// Declares the arguments; the defaults are the AnsiLab tab's.
void AddLearnOptions(CLI::App& cmd, TLearnArgs& args);

// Exit status: 0 done (files that failed to import are logged and skipped), 1 when no file could
// be read or a preset file could not be written, 130 cancelled by Ctrl+C.
int RunLearn(const TLearnArgs& args);

}  // namespace pixmill::cli
