// The command line of pixmill_gui: an optional picture to open, --help and --version. Arguments the program
// does not know are set aside (and named on standard error by main) instead of stopping the start.
#pragma once

#include <QString>
#include <QStringList>

namespace pixmill::ui {

struct TGuiCommandLine {
  QString Picture;      // absolute path of the picture to open at start-up; empty for none
  QStringList Ignored;  // unknown options and pictures after the first, in the order given
  bool Help = false;
  bool Version = false;
};

// Reads `arguments` (the program's name first, as QCoreApplication::arguments() gives them, the toolkit's own
// options already taken out). "--" ends the options. A "file:" URL names its local file; a relative path is
// taken from the current folder.
TGuiCommandLine ParseGuiCommandLine(const QStringList& arguments);

// Text of --help.
QString GuiHelpText();

}  // namespace pixmill::ui
