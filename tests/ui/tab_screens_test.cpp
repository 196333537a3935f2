// Pictures of the learning tab pages (and the conversion settings) for a look by eye: written only when PIXMILL_SCREENSHOT_DIR
// names a folder (otherwise skipped).
#include <QDir>
#include <QPixmap>
#include <QScrollArea>
#include <QTabWidget>

#include "tests/ui/mainform_fixture.h"

namespace pixmill::test {
namespace {

TEST_F(MainFormTest, LearningTabPictures) {
  const char* dir = std::getenv("PIXMILL_SCREENSHOT_DIR");
  if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "set PIXMILL_SCREENSHOT_DIR to write the pictures";
  const std::string art = std::string(PIXMILL_TEST_DATA) + "/art/";
  // Some content: a shader import, a Korvelshade import and a line in the AnsiLab log.
  dialogs_->QueueFile(QString::fromStdString(art + "bs-alove.bin"));
  form_->ImportShaderClick();
  dialogs_->QueueFile(QString::fromStdString(art + "bs-alove.ans"));
  form_->KorvelLoadAnsiClick();
  form_->LogAnsiLab(QStringLiteral("Loaded preset file: example.ansilab.json"));

  form_->show();
  QTabWidget* pages = form_->Pages();
  for (int i = 0; i < pages->count(); ++i) {
    const QString title = pages->tabText(i);
    if (title != "ANSI Art" && title != "Korvelshade" && title != "AnsiLab" && title != "PatchStyle" &&
        title != "Conversion Settings")
      continue;
    pages->setCurrentIndex(i);
    QCoreApplication::processEvents();
    const QString file = QDir(QString::fromUtf8(dir)).filePath(QStringLiteral("tab_%1.png").arg(title).remove(' '));
    EXPECT_TRUE(form_->grab().save(file)) << file.toStdString();
    // The whole page as well: the window shows only its upper part.
    if (auto* scroll = qobject_cast<QScrollArea*>(pages->currentWidget()); scroll && scroll->widget()) {
      QString pageFile = file;
      pageFile.replace(QStringLiteral(".png"), QStringLiteral("_page.png"));
      EXPECT_TRUE(scroll->widget()->grab().save(pageFile)) << pageFile.toStdString();
    }
  }
}

}  // namespace
}  // namespace pixmill::test
