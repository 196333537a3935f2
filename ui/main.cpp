// pixmill_gui: the desktop program. It takes no arguments of its own.
#include <QApplication>

#include "ui/mainform.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("pixmill_gui"));
  QApplication::setApplicationVersion(QString::fromUtf8(pixmill::ui::kProgramVersion));
  pixmill::ui::TMainForm form;
  form.show();
  return QApplication::exec();
}
