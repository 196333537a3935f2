// One QApplication for the benchmarks that paint or drive the window, made on first use (offscreen unless a
// platform is chosen).
#pragma once

#include <QApplication>
#include <cstdlib>

namespace pixmill::bench {

inline QApplication& App() {
  static int argc = 1;
  static char arg0[] = "pixmill_bench";
  static char* argv[] = {arg0, nullptr};
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QApplication app(argc, argv);
  return app;
}

}  // namespace pixmill::bench
