// A main window in a private configuration folder, with scripted dialogs, for the window tests.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>
#include <string>

#include "tests/ui/qt_test_app.h"
#include "ui/dialogs.h"
#include "ui/mainform.h"
#include "ui/progress_dialog.h"

namespace pixmill::test {

// Gives each window test its own main window, a temporary configuration folder and scripted
// dialogs in place of real ones. SetUp works in a fixed order: the Qt application, the environment
// variable, the dialogs, then the window; TearDown removes the window before the dialogs and puts
// the variable back. Tests reach controls by name through Ctl.
inline std::string TestImage(const char* name) {
  return std::string(PIXMILL_TEST_DATA) + "/images/" + name;
}

class MainFormTest : public ::testing::Test {
 public:
  // Types text into a spin edit without confirming it.
  static void TypeInto(QAbstractSpinBox* spin, const QString& text) {
    auto* edit = spin->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    edit->setText(text);
  }

 protected:
  void SetUp() override {
    EnsureQtApp();
    ASSERT_TRUE(config_.isValid());
    // An unset variable is stored as an empty string, which TearDown takes as the sign to unset it
    // again.
    oldXdg_ = std::getenv("XDG_CONFIG_HOME") != nullptr ? std::getenv("XDG_CONFIG_HOME") : "";
    // Must come before the window is built, since its constructor already reads saved state.
    setenv("XDG_CONFIG_HOME", config_.path().toUtf8().constData(), 1);
    dialogs_ = std::make_unique<ui::ScriptedDialogs>();
    form_ = std::make_unique<ui::TMainForm>();
  }

  void TearDown() override {
    form_.reset();
    QCoreApplication::processEvents();
    dialogs_.reset();
    if (oldXdg_.empty()) {
      unsetenv("XDG_CONFIG_HOME");
    } else {
      setenv("XDG_CONFIG_HOME", oldXdg_.c_str(), 1);
    }
  }

  template <typename T>
  T* Ctl(std::string_view name) const {
    // An unknown name and a control of another type both give null, which is reported and still
    // returned.
    auto* c = qobject_cast<T*>(form_->SettingControl(name));
    EXPECT_NE(c, nullptr) << "no control " << name;
    return c;
  }

  // Sends a key press to `target` (any control of the window; the window's key preview sees it).
  static bool PressKey(QWidget* target, int key, Qt::KeyboardModifiers mods = Qt::NoModifier,
                       const QString& text = QString()) {
    QKeyEvent ev(QEvent::KeyPress, key, mods, text);
    QCoreApplication::sendEvent(target, &ev);
    return ev.isAccepted();
  }

  bool OpenTestImage(const char* name = "chelsea.png") {
    return form_->OpenImageFile(QString::fromStdString(TestImage(name)));
  }

  std::string ConfigPath() const { return config_.path().toStdString(); }

  // Declared first and so destroyed last, which keeps the folder until the window is gone.
  QTemporaryDir config_;
  std::string oldXdg_;
  std::unique_ptr<ui::ScriptedDialogs> dialogs_;
  std::unique_ptr<ui::TMainForm> form_;
};

}  // namespace pixmill::test
