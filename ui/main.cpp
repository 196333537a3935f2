// pixmill_gui: the desktop program. It takes one picture to open, --help and --version; the toolkit's own
// options (-platform, -style, ...) are the toolkit's.
#include <QApplication>
#include <QIcon>
#include <cstdio>

#include "ui/command_line.h"
#include "ui/mainform.h"

namespace {

QStringList RawArguments(int argc, char** argv) {
  QStringList args;
  for (int i = 0; i < argc; ++i) args.push_back(QString::fromLocal8Bit(argv[i]));
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pixmill::ui;
  // --help and --version answer before the toolkit starts, so they work without a display.
  const TGuiCommandLine early = ParseGuiCommandLine(RawArguments(argc, argv));
  if (early.Help) {
    std::fputs(GuiHelpText().toLocal8Bit().constData(), stdout);
    return 0;
  }
  if (early.Version) {
    std::printf("pixmill_gui %s\n", kProgramVersion);
    return 0;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("pixmill_gui"));
  QApplication::setApplicationVersion(QString::fromUtf8(kProgramVersion));
  QGuiApplication::setDesktopFileName(QStringLiteral("pixmill"));
  QIcon icon;
  for (int size : {16, 32, 48, 64, 128, 256}) icon.addFile(QStringLiteral(":/icons/pixmill-%1.png").arg(size));
  QApplication::setWindowIcon(icon);

  const TGuiCommandLine cl = ParseGuiCommandLine(QCoreApplication::arguments());
  for (const QString& a : cl.Ignored) std::fprintf(stderr, "pixmill_gui: ignoring argument %s\n", qPrintable(a));

  TMainForm form;
  // Opened once the window is up, through the same path as the open dialog: a file that cannot be opened gives
  // the same message box and leaves an empty window to work in.
  if (!cl.Picture.isEmpty()) form.OpenAtStartup(cl.Picture);
  form.show();
  return QApplication::exec();
}
