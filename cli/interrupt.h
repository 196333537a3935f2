// Ctrl+C and SIGTERM cancel the running command: the first one sets a flag that the engine, the
// AnsiLab build and every file write check; a second one ends the program at once (files are
// written through unnamed temporary files, so nothing is left half written).
#pragma once

namespace pixmill::cli {

// Installs the handlers for its lifetime and hands the flag to the file writers.
class TInterruptGuard {
 public:
  TInterruptGuard();
  ~TInterruptGuard();
  TInterruptGuard(const TInterruptGuard&) = delete;
  TInterruptGuard& operator=(const TInterruptGuard&) = delete;
};

// The cancel flag (set by the first signal).
const volatile bool* CancelFlag();
bool Canceled();
// Exit status of a cancelled run: 128 + the signal (130 for Ctrl+C, 143 for SIGTERM).
int CanceledExitStatus();

}  // namespace pixmill::cli
