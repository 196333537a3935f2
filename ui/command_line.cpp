/*
 * Sorts the arguments in one pass into a picture, two flags and a list of leftovers, never
 * stopping at an argument it does not know.
 */
#include "ui/command_line.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace pixmill::ui {

namespace {

// A "file:" argument that QUrl does not take for a local file goes on as a plain path. Nothing
// here checks that the file exists.
QString LocalPath(const QString& argument) {
  QString path = argument;
  if (argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
    const QUrl url(argument);
    if (url.isLocalFile()) path = url.toLocalFile();
  }
  return QFileInfo(path).absoluteFilePath();
}

}  // namespace

TGuiCommandLine ParseGuiCommandLine(const QStringList& arguments) {
  TGuiCommandLine cl;
  bool optionsEnded = false;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& a = arguments[i];
    if (!optionsEnded && a == QLatin1String("--")) {
      optionsEnded = true;
    } else if (!optionsEnded && (a == QLatin1String("-h") || a == QLatin1String("--help"))) {
      cl.Help = true;
    } else if (!optionsEnded && (a == QLatin1String("-v") || a == QLatin1String("--version"))) {
      cl.Version = true;
    } else if (!optionsEnded && a.size() > 1 && a.startsWith(QLatin1Char('-'))) {
      // A lone "-" is too short for this branch and counts as a picture name, as does "-x.png"
      // after "--".
      cl.Ignored.push_back(a);
    } else if (cl.Picture.isEmpty() && !a.isEmpty()) {
      cl.Picture = LocalPath(a);
    } else {
      // Empty arguments also end here. For "a.png b.png", Picture is the absolute path of a.png,
      // and b.png is listed as typed.
      cl.Ignored.push_back(a);
    }
  }
  return cl;
}

QString GuiHelpText() {
  return QStringLiteral(
      "Usage: pixmill_gui [options] [PICTURE]\n"
      "Turns pictures into 80-column CP437 text-mode art (ANSI and TheDraw BIN).\n"
      "\n"
      "  PICTURE        a PNG, JPEG or BMP picture to open at start-up\n"
      "  -h, --help     print this help and exit\n"
      "  -v, --version  print the version and exit\n"
      "\n"
      "The window also opens a picture dropped on it. The command-line converter is\n"
      "pixmill (see pixmill --help).\n");
}

}  // namespace pixmill::ui
