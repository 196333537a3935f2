/*
 * Turns SIGINT and SIGTERM into a process-wide flag for long work to poll; the guard clears the
 * flag and installs the handler, then puts the earlier handlers back when it goes.
 */
#include "cli/interrupt.h"

#include <signal.h>

namespace pixmill::cli {

namespace {

volatile bool g_cancel = false;
volatile sig_atomic_t g_signal = 0;  // the signal that cancelled
struct sigaction g_oldInt {};
struct sigaction g_oldTerm {};

extern "C" void OnInterrupt(int sig) {
  if (g_cancel) {
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    // The signal stays blocked while its own handler runs, so the raised one takes its default
    // action once this returns.
    return;
  }
  g_signal = sig;
  g_cancel = true;
}

}  // namespace

TInterruptGuard::TInterruptGuard() {
  g_cancel = false;
  g_signal = 0;
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, &g_oldInt);
  ::sigaction(SIGTERM, &sa, &g_oldTerm);
}

// The flag and signal number stay set, because main asks for the exit status after the guard is
// gone.
TInterruptGuard::~TInterruptGuard() {
  ::sigaction(SIGINT, &g_oldInt, nullptr);
  ::sigaction(SIGTERM, &g_oldTerm, nullptr);
}

const volatile bool* CancelFlag() {
  return &g_cancel;
}

bool Canceled() {
  return g_cancel;
}

int CanceledExitStatus() {
  return 128 + (g_signal != 0 ? static_cast<int>(g_signal) : SIGINT);
}

}  // namespace pixmill::cli
