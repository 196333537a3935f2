// A one-line progress bar on standard error, fed by the engine's progress callback.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace pixmill::cli {

class TProgressBar {
 public:
  // Draws nothing unless `enabled` (standard error is a terminal and --quiet was not given).
  explicit TProgressBar(bool enabled, std::FILE* out = stderr);
  ~TProgressBar();

  // The engine's progress callback: percent 0-100 and a message (empty keeps the last one).
  void Update(int32_t percent, const std::string& message);
  // Removes the bar from the terminal line.
  void Finish();

 private:
  void Draw();

  bool enabled_;
  std::FILE* out_;
  bool drawn_ = false;
  int32_t percent_ = -1;
  std::string message_;
  std::chrono::steady_clock::time_point lastDraw_{};
};

// Terminal width in columns (80 when it cannot be told).
int TerminalColumns(int fd);

}  // namespace pixmill::cli
