// The window beyond its commands: the picture named on the command line, pictures dropped on the window, and
// the place, size and open folder it keeps between runs.
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <filesystem>
#include <fstream>

#include "app/folders.h"
#include "app/window_state.h"
#include "tests/ui/mainform_fixture.h"
#include "ui/command_line.h"

using namespace pixmill;
using namespace pixmill::ui;
using pixmill::test::MainFormTest;
using pixmill::test::TestImage;

namespace {

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// The file exists and carries a picture's extension, so opening it fails in the loader and not in
// the look-up for a missing file.
QString BadPicture() {
  return Q(std::string(PIXMILL_TEST_DATA) + "/bad/png_truncated.png");
}

// Sends a drop of `urls` to the window, as the window system delivers one; true when the window took it.
bool DropOn(QWidget* window, const QList<QUrl>& urls) {
  // Both events keep only a pointer to this object, so it has to outlive the two sends.
  QMimeData data;
  data.setUrls(urls);
  const QPointF at(100, 300);
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  // Cleared first, so an accepted state afterwards can only have been set while the event was
  // delivered.
  enter.setAccepted(false);
  QCoreApplication::sendEvent(window, &enter);
  // A refused enter ends the drag, as a real one would: no drop follows it.
  if (!enter.isAccepted()) return false;
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  drop.setAccepted(false);
  QCoreApplication::sendEvent(window, &drop);
  return drop.isAccepted();
}

// Binary mode keeps the bytes as given, zero bytes and line ends included. The stream is a
// temporary, so the file is closed and complete when the call returns.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

// --- command line -------------------------------------------------------------------------------

TEST(GuiCommandLine, FirstPictureOpensTheRestIsSetAside) {
  const QString good = Q(TestImage("chelsea.png"));
  // The first element is the program's name and is passed over. The unknown option is set aside
  // rather than taken as a picture, so the good path still wins although it comes after it.
  const TGuiCommandLine cl = ParseGuiCommandLine(
      {QStringLiteral("pixmill_gui"), QStringLiteral("--frobnicate"), good, QStringLiteral("b.png")});
  EXPECT_EQ(cl.Picture, good);
  EXPECT_EQ(cl.Ignored, (QStringList{QStringLiteral("--frobnicate"), QStringLiteral("b.png")}));
  EXPECT_FALSE(cl.Help);
  EXPECT_FALSE(cl.Version);
}

TEST(GuiCommandLine, PathsBecomeAbsoluteAndOptionsEndAtDoubleDash) {
  const QString cwd = QDir::currentPath();
  EXPECT_EQ(ParseGuiCommandLine({QStringLiteral("pixmill_gui"), QStringLiteral("cat.png")}).Picture,
            cwd + QStringLiteral("/cat.png"));
  // The double dash makes the leading dash of -cat.png part of a name. The marker itself is used
  // up and does not appear in Ignored.
  const TGuiCommandLine dashed =
      ParseGuiCommandLine({QStringLiteral("pixmill_gui"), QStringLiteral("--"), QStringLiteral("-cat.png")});
  EXPECT_EQ(dashed.Picture, cwd + QStringLiteral("/-cat.png"));
  EXPECT_TRUE(dashed.Ignored.isEmpty());
  // A file URL is turned into a local path with its escapes decoded, %20 becoming a space.
  EXPECT_EQ(ParseGuiCommandLine({QStringLiteral("pixmill_gui"), QStringLiteral("file:///tmp/a%20b.jpg")}).Picture,
            QStringLiteral("/tmp/a b.jpg"));
  EXPECT_TRUE(ParseGuiCommandLine({QStringLiteral("pixmill_gui")}).Picture.isEmpty());
}

TEST(GuiCommandLine, HelpAndVersion) {
  EXPECT_TRUE(ParseGuiCommandLine({QStringLiteral("pixmill_gui"), QStringLiteral("--help")}).Help);
  EXPECT_TRUE(ParseGuiCommandLine({QStringLiteral("pixmill_gui"), QStringLiteral("-h")}).Help);
  EXPECT_TRUE(ParseGuiCommandLine({QStringLiteral("pixmill_gui"), QStringLiteral("--version")}).Version);
  // After "--" they are file names.
  const TGuiCommandLine cl =
      ParseGuiCommandLine({QStringLiteral("pixmill_gui"), QStringLiteral("--"), QStringLiteral("--help")});
  EXPECT_FALSE(cl.Help);
  EXPECT_TRUE(cl.Picture.endsWith(QStringLiteral("/--help")));
}

// The fixture's window has not shown its start-up box yet, as main's window when the picture is handed over.
TEST_F(MainFormTest, CommandLinePictureOpensBeforeTheStartupBox) {
  // Guards the order the test depends on: the picture has to be handed over before the queued
  // start-up runs.
  ASSERT_FALSE(form_->StartupWarningShown());
  const TGuiCommandLine cl = ParseGuiCommandLine({QStringLiteral("pixmill_gui"), Q(TestImage("coffee.png"))});
  form_->OpenAtStartup(cl.Picture);
  bool openWhenBoxShown = false;
  // The hook runs while the box is being shown, which records whether the picture was there at
  // that moment; a look after the event pass could not tell the order.
  dialogs_->OnMessage = [&](const ScriptedDialogs::ShownMessage&) { openWhenBoxShown = form_->HasPicture(); };
  QCoreApplication::processEvents();  // the queued start-up
  ASSERT_TRUE(form_->StartupWarningShown());
  EXPECT_TRUE(openWhenBoxShown);
  EXPECT_EQ(form_->ImagePath(), TestImage("coffee.png"));
  EXPECT_EQ(form_->StatusLine1()->text(), QStringLiteral("Loaded: coffee.png | (not rendered yet)"));
  ASSERT_EQ(dialogs_->CountMessages(), 1);
  EXPECT_EQ(dialogs_->Messages[0].Kind, MessageKind::Information);

  // After start-up the picture opens at once.
  form_->OpenAtStartup(Q(TestImage("chelsea.png")));
  EXPECT_EQ(form_->ImagePath(), TestImage("chelsea.png"));
}

TEST_F(MainFormTest, BadCommandLinePictureGivesTheOpenMessageAndAUsableWindow) {
  // The failure's box comes first, the start-up box after it (not stacked over it).
  form_->OpenAtStartup(ParseGuiCommandLine({QStringLiteral("pixmill_gui"), BadPicture()}).Picture);
  form_->ShowStartupWarning();
  ASSERT_EQ(dialogs_->CountMessages(), 2);
  EXPECT_EQ(dialogs_->Messages[0].Kind, MessageKind::Error);
  EXPECT_EQ(dialogs_->Messages[0].Caption, QStringLiteral("Open failed"));
  EXPECT_TRUE(dialogs_->Messages[0].Text.startsWith(QStringLiteral("Failed to load image")));
  EXPECT_EQ(dialogs_->Messages[1].Kind, MessageKind::Information);
  EXPECT_FALSE(form_->HasPicture());
  EXPECT_EQ(form_->StatusLine1()->text(), QStringLiteral("Open an image, drag a box to crop, then Render."));

  // With start-up over, the message is expected within this call, and a missing file gives a
  // different text from an unreadable one.
  form_->OpenAtStartup(Q(ConfigPath() + "/missing.png"));
  ASSERT_EQ(dialogs_->CountMessages(MessageKind::Error), 2);
  EXPECT_TRUE(dialogs_->Messages.back().Text.startsWith(QStringLiteral("File not found")));
  EXPECT_FALSE(form_->HasPicture());
  // The window works on: the open button opens a picture.
  dialogs_->QueueFile(Q(TestImage("chelsea.png")));
  form_->Button(QStringLiteral("btnOpenImage"))->click();
  EXPECT_TRUE(form_->HasPicture());
  EXPECT_EQ(form_->Render(), TMainForm::TRenderOutcome::Done);
}

// --- drag and drop --------------------------------------------------------------------------------

TEST(PictureFromDrop, PicksTheFirstPictureElseTheFirstLocalFile) {
  QMimeData none;
  EXPECT_TRUE(PictureFromDrop(&none).isEmpty());
  QMimeData text;
  text.setText(QStringLiteral("/tmp/cat.png"));  // text is not a file
  EXPECT_TRUE(PictureFromDrop(&text).isEmpty());
  QMimeData web;
  web.setUrls({QUrl(QStringLiteral("https://example.org/cat.png"))});
  EXPECT_TRUE(PictureFromDrop(&web).isEmpty());

  QMimeData mixed;
  // Traced in order: dog.png is on the web, notes.txt is local but no picture, Cat.JPEG is local
  // and matches whatever the case of its extension, so b.png is not reached.
  mixed.setUrls({QUrl(QStringLiteral("https://example.org/dog.png")),
                 QUrl::fromLocalFile(QStringLiteral("/a/notes.txt")),
                 QUrl::fromLocalFile(QStringLiteral("/a/Cat.JPEG")), QUrl::fromLocalFile(QStringLiteral("/a/b.png"))});
  EXPECT_EQ(PictureFromDrop(&mixed), QStringLiteral("/a/Cat.JPEG"));
  QMimeData noPicture;
  // With no picture among the files the first local one is returned, which lets the loader explain
  // the refusal instead of the drop doing nothing.
  noPicture.setUrls(
      {QUrl::fromLocalFile(QStringLiteral("/a/notes.txt")), QUrl::fromLocalFile(QStringLiteral("/a/x.ans"))});
  EXPECT_EQ(PictureFromDrop(&noPicture), QStringLiteral("/a/notes.txt"));
}

TEST_F(MainFormTest, DroppedPictureOpens) {
  const std::string notes = ConfigPath() + "/notes.txt";
  WriteText(notes, "not a picture");
  ASSERT_TRUE(DropOn(form_.get(), {QUrl::fromLocalFile(Q(notes)), QUrl::fromLocalFile(Q(TestImage("coffee.png"))),
                                   QUrl::fromLocalFile(Q(TestImage("chelsea.png")))}));
  EXPECT_EQ(form_->ImagePath(), TestImage("coffee.png"));
  EXPECT_EQ(dialogs_->CountMessages(), 0);
}

TEST_F(MainFormTest, DroppedNonPictureShowsTheLoadersMessage) {
  ASSERT_TRUE(OpenTestImage());
  const std::string notes = ConfigPath() + "/notes.txt";
  WriteText(notes, "not a picture");
  DropOn(form_.get(), {QUrl::fromLocalFile(Q(notes))});
  ASSERT_EQ(dialogs_->CountMessages(MessageKind::Error), 1);
  EXPECT_EQ(dialogs_->Messages.back().Caption, QStringLiteral("Open failed"));
  EXPECT_TRUE(dialogs_->Messages.back().Text.startsWith(QStringLiteral("Failed to load image")))
      << dialogs_->Messages.back().Text.toStdString();
  EXPECT_EQ(form_->ImagePath(), TestImage("chelsea.png")) << "the picture before stays";

  // A broken picture with a picture's name is refused the same way.
  DropOn(form_.get(), {QUrl::fromLocalFile(BadPicture())});
  EXPECT_EQ(dialogs_->CountMessages(MessageKind::Error), 2);
  EXPECT_EQ(form_->ImagePath(), TestImage("chelsea.png"));
}

// Drag events whose source proposes a move, as a file manager does when Shift is held.
class TMoveProposingEnter : public QDragEnterEvent {
 public:
  TMoveProposingEnter(const QMimeData* data, Qt::DropActions actions)
      : QDragEnterEvent(QPoint(100, 300), actions, data, Qt::LeftButton, Qt::ShiftModifier) {
    // proposedAction() and dropAction() read these two fields. They are protected in QDropEvent
    // and the proposed one has no setter, hence the derived class.
    m_defaultAction = m_dropAction = Qt::MoveAction;
    setAccepted(false);
  }
};
class TMoveProposingDrop : public QDropEvent {
 public:
  TMoveProposingDrop(const QMimeData* data, Qt::DropActions actions)
      : QDropEvent(QPointF(100, 300), actions, data, Qt::LeftButton, Qt::ShiftModifier) {
    m_defaultAction = m_dropAction = Qt::MoveAction;
    setAccepted(false);
  }
};

// A file manager deletes what it moved: the window takes a drop as a copy even when a move is proposed.
TEST_F(MainFormTest, DropIsTakenAsCopyNeverAsMove) {
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(Q(TestImage("coffee.png")))});
  TMoveProposingEnter enter(&data, Qt::MoveAction | Qt::CopyAction);
  QCoreApplication::sendEvent(form_.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  // Accepting the proposed action would leave a move here, so the window has to choose the copy
  // itself.
  EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
  TMoveProposingDrop drop(&data, Qt::MoveAction | Qt::CopyAction);
  // Makes sure that the event really proposes a move; otherwise the copy found below would prove
  // nothing.
  ASSERT_EQ(drop.proposedAction(), Qt::MoveAction);
  QCoreApplication::sendEvent(form_.get(), &drop);
  EXPECT_TRUE(drop.isAccepted());
  EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
  EXPECT_EQ(form_->ImagePath(), TestImage("coffee.png"));

  // A source that only lets the file be moved is not taken.
  TMoveProposingEnter moveOnly(&data, Qt::MoveAction);
  // Copy is not among the allowed actions, and taking the drop would let the source delete its
  // file, so the enter itself is refused.
  QCoreApplication::sendEvent(form_.get(), &moveOnly);
  EXPECT_FALSE(moveOnly.isAccepted());
}

TEST_F(MainFormTest, DropWithoutLocalFileIsNotTaken) {
  EXPECT_FALSE(DropOn(form_.get(), {QUrl(QStringLiteral("https://example.org/cat.png"))}));
  EXPECT_FALSE(form_->HasPicture());
  EXPECT_EQ(dialogs_->CountMessages(), 0);
}

TEST_F(MainFormTest, DropIsRefusedWhileConverting) {
  ASSERT_TRUE(OpenTestImage());
  bool tried = false;
  // Starts as true so that the final check fails if the callback never assigns it.
  bool taken = true;
  // lineAdded comes from inside Render, so the drops below arrive in the middle of a running
  // conversion.
  QObject::connect(&form_->Progress(), &TProgress::lineAdded, [&](const QString&) {
    if (tried) return;
    // Set before the drops, so a further line reported while they are handled does not start the
    // block again.
    tried = true;
    taken = DropOn(form_.get(), {QUrl::fromLocalFile(Q(TestImage("coffee.png")))});
    // A drop whose enter came before the conversion started is refused as well (handed to the window's
    // event handler directly: the application delivers drops only to the target of an accepted enter).
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(Q(TestImage("coffee.png")))});
    QDropEvent drop(QPointF(100, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    drop.setAccepted(false);
    // event() is public in QObject but protected in QWidget; the cast opens it, and the virtual
    // call still reaches the window's handler.
    static_cast<QObject*>(form_.get())->event(&drop);
    taken = taken || drop.isAccepted();
  });
  // Done rather than Canceled: a refused drop must not stop the conversion either.
  EXPECT_EQ(form_->Render(), TMainForm::TRenderOutcome::Done);
  EXPECT_TRUE(tried);
  EXPECT_FALSE(taken);
  EXPECT_EQ(form_->ImagePath(), TestImage("chelsea.png"));
  EXPECT_TRUE(form_->GridPresent()) << "the running render finished normally";
  // Once it is done, the same drop opens the picture.
  EXPECT_TRUE(DropOn(form_.get(), {QUrl::fromLocalFile(Q(TestImage("coffee.png")))}));
  EXPECT_EQ(form_->ImagePath(), TestImage("coffee.png"));
}

// --- place and open folder between runs -----------------------------------------------------------

TEST_F(MainFormTest, PlaceAndOpenFolderCarryOverToTheNextWindow) {
  const QRect place(30, 40, 700, 500);
  form_->setGeometry(place);
  form_->show();
  // Lets pending geometry events arrive, so the window knows its place before it is closed.
  QCoreApplication::processEvents();
  dialogs_->QueueFile(Q(TestImage("coffee.png")));
  form_->OpenImageClick();
  ASSERT_TRUE(form_->HasPicture());
  ASSERT_TRUE(form_->close());
  form_.reset();
  EXPECT_TRUE(std::filesystem::exists(AppConfigFolder() + kWindowStateFileName));

  auto next = std::make_unique<TMainForm>();
  EXPECT_EQ(next->geometry(), place);
  EXPECT_FALSE(next->isMaximized());
  const QString folder = QFileInfo(Q(TestImage("coffee.png"))).absolutePath();
  EXPECT_EQ(next->LastOpenFolder(), folder);
  dialogs_->QueueCancel();
  next->OpenImageClick();
  ASSERT_FALSE(dialogs_->FileRequests.empty());
  EXPECT_EQ(dialogs_->FileRequests.back().InitialFolder, folder);
  EXPECT_FALSE(next->HasPicture()) << "the picture itself is not reopened";
}

TEST_F(MainFormTest, MaximisedWindowComesBackMaximisedWithItsNormalSize) {
  const QRect place(20, 30, 640, 480);
  form_->setGeometry(place);
  form_->showMaximized();
  QCoreApplication::processEvents();
  ASSERT_TRUE(form_->close());
  const TWindowState saved = ReadWindowState(WindowStateFile());
  ASSERT_TRUE(saved.Place.has_value());
  // x, y, width and height are those of the normal window and not of the screen it filled; the
  // last field is the maximised flag.
  EXPECT_EQ(*saved.Place, (TWindowPlace{20, 30, 640, 480, true}));

  TMainForm next;
  EXPECT_TRUE(next.windowState().testFlag(Qt::WindowMaximized));
  next.show();
  QCoreApplication::processEvents();
  EXPECT_TRUE(next.isMaximized());
  next.showNormal();
  QCoreApplication::processEvents();
  EXPECT_EQ(next.geometry().size(), place.size());
}

TEST_F(MainFormTest, PlaceOffEveryScreenKeepsOnlyItsSize) {
  TWindowState state;
  state.Place = TWindowPlace{50000, 40000, 640, 480, false};
  WriteWindowState(WindowStateFile(), state);
  TMainForm next;
  EXPECT_EQ(next.size(), QSize(640, 480));
  EXPECT_NE(next.geometry().topLeft(), QPoint(50000, 40000));
}

TEST_F(MainFormTest, BrokenStateFileIsIgnored) {
  // Bytes that are no UTF-8, zero bytes inside a line, a negative width and a key without a value,
  // all in one file.
  static const char kBroken[] = "[window]\nx=\xff\xfe\0\0width=-3\n[open]\nfolder";
  // The length is given because a plain C string would end at the first zero byte; the minus one
  // leaves out the closing zero of the array.
  WriteText(WindowStateFile(), std::string(kBroken, sizeof(kBroken) - 1));
  TMainForm next;
  EXPECT_EQ(next.size(), QSize(kMainWidth, kMainHeight));
  EXPECT_FALSE(next.isMaximized());
  dialogs_->QueueCancel();
  next.OpenImageClick();
  EXPECT_TRUE(dialogs_->FileRequests.back().InitialFolder.isEmpty());
}

TEST_F(MainFormTest, CloseWhileConvertingSavesOnlyWhenTheWindowReallyCloses) {
  ASSERT_TRUE(OpenTestImage());
  bool tried = false;
  QObject::connect(&form_->Progress(), &TProgress::lineAdded, [&](const QString&) {
    if (tried) return;
    tried = true;
    form_->close();  // refused for now: the conversion is cancelled first
    // Nothing is saved yet, since a refused close leaves the window open and its place may still
    // change.
    EXPECT_FALSE(std::filesystem::exists(WindowStateFile()));
  });
  EXPECT_EQ(form_->Render(), TMainForm::TRenderOutcome::Canceled);
  // The first close only led to the conversion being cancelled; the one that ends the window is
  // posted and needs this pass to be delivered.
  QCoreApplication::processEvents();  // the queued close
  EXPECT_TRUE(std::filesystem::exists(WindowStateFile()));
}

TEST(PlaceIsOnScreen, NeedsTheTitleStripOnAScreen) {
  // The second screen starts where the first ends, at x 1920, and is less tall, so the two do not
  // form a plain rectangle.
  const QList<QRect> screens{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
  struct Case {
    QRect frame;
    bool on;
  };
  // Only the top strip of the frame counts. The frame at 2000, 500 ends at y 1100, below the
  // second screen's 1024, and still passes; the one at -700 ends at x 100 and keeps 100 pixels of
  // title, while the one at -780 ends at 20 and fails. The frame at 3300 starts past the second
  // screen's right edge, 1920 + 1280 = 3200.
  const Case cases[] = {
      {QRect(100, 100, 800, 600), true},      {QRect(2000, 500, 800, 600), true},  // on the second screen
      {QRect(1800, 100, 800, 600), true},                                          // across both
      {QRect(-700, 100, 800, 600), true},   // mostly off the left, 100 pixels of title still there
      {QRect(-780, 100, 800, 600), false},  // 20 pixels of title: cannot be grabbed
      {QRect(100, -590, 800, 600), false},  // title above the top
      {QRect(100, 1070, 800, 600), false},  // below the bottom: only 10 rows
      {QRect(3300, 100, 800, 600), false},  // right of the second screen
      {QRect(50000, 40000, 640, 480), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlaceIsOnScreen(c.frame, screens), c.on) << c.frame.x() << "," << c.frame.y();
  }
  // With no screens nothing can be on one, so the answer is false and not a pass by default.
  EXPECT_FALSE(PlaceIsOnScreen(QRect(100, 100, 800, 600), {}));
}
