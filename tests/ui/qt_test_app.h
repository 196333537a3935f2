// One QApplication for the widget tests of this program, made on first use.
#pragma once

#include <QApplication>
#include <cstdlib>

namespace pixmill::test {

// Creates the application object once (offscreen unless a platform is chosen) and returns it.
inline QApplication& EnsureQtApp() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char arg0[] = "test_ui";
  static char* argv[] = {arg0, nullptr};
  // Never destroyed: tearing it down during exit runs after Qt's own globals are gone.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

}  // namespace pixmill::test
