/*
 * Draws a one-line progress bar that rewrites itself in place on a terminal. Update keeps the
 * latest state and limits how often Draw runs; Finish, also called by the destructor, wipes the
 * line.
 */
#include "cli/progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace pixmill::cli {

int TerminalColumns(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

TProgressBar::TProgressBar(bool enabled, std::FILE* out) : enabled_(enabled), out_(out) {}

TProgressBar::~TProgressBar() {
  Finish();
}

void TProgressBar::Update(int32_t percent, const std::string& message) {
  if (!enabled_) return;
  percent = std::clamp(percent, 0, 100);
  // An empty message keeps the one already shown and does not count as a change.
  const bool changed = percent != percent_ || (!message.empty() && message != message_);
  if (!message.empty()) message_ = message;
  if (!changed) return;
  percent_ = percent;
  // Redraw at most every 50 ms, except for the first and the last step.
  const auto now = std::chrono::steady_clock::now();
  if (drawn_ && percent < 100 && now - lastDraw_ < std::chrono::milliseconds(50)) return;
  lastDraw_ = now;
  Draw();
}

void TProgressBar::Draw() {
  const int columns = TerminalColumns(::fileno(out_));
  constexpr int kBarWidth = 30;
  // Rounds down: 45 percent gives 45 * 30 / 100 = 13 marks, and only 100 fills all 30.
  const int filled = percent_ * kBarWidth / 100;
  std::string line;
  line.reserve(64 + message_.size());
  line += '[';
  line.append(static_cast<size_t>(filled), '#');
  line.append(static_cast<size_t>(kBarWidth - filled), '-');
  line += "] ";
  char pct[8];
  std::snprintf(pct, sizeof pct, "%3d%%", percent_);
  line += pct;
  if (!message_.empty()) {
    line += "  ";
    line += message_;
  }
  // Leaves the last column free so the line does not wrap; after a wrap, "\r" would return to the
  // wrong row.
  if (static_cast<int>(line.size()) > columns - 1) line.resize(static_cast<size_t>(std::max(columns - 1, 0)));
  std::fprintf(out_, "\r%s\x1b[K", line.c_str());
  std::fflush(out_);
  drawn_ = true;
}

void TProgressBar::Finish() {
  // Once the line is wiped drawn_ is false, so a second call does nothing.
  if (!enabled_ || !drawn_) return;
  std::fputs("\r\x1b[K", out_);
  std::fflush(out_);
  drawn_ = false;
}

}  // namespace pixmill::cli
