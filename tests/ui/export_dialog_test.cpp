// ANSI export options dialog: controls from the record, the SAUCE enabling rule, the copy-source
// rule, and OK / Cancel / close through ExecuteAnsiExportDialog. The XBIN variant: its controls and
// the same SAUCE rule.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <type_traits>

#include "tests/ui/qt_test_app.h"
#include "ui/ansi_export_dialog.h"
#include "ui/xbin_export_dialog.h"

using namespace pixmill;
using namespace pixmill::ui;

namespace {

// A picture that is really on disk: the copy-source option is enabled just when the source file
// exists, so tests that need it enabled pass this path.
std::string ExistingPicture() {
  return std::string(PIXMILL_TEST_DATA) + "/images/coffee16.png";
}

// Runs `act` on the dialog as soon as it is shown modally. The polling timer then belongs to the
// dialog and goes with it.
template <typename Form = TAnsiExportOptionsForm>
void WhenShown(std::type_identity_t<std::function<void(Form*)>> act) {
  // Must be called before the dialog is executed, because that call blocks until the dialog ends;
  // the timer then fires inside the dialog's own event loop. std::type_identity_t keeps the
  // parameter out of template deduction, so a plain lambda converts to std::function and Form
  // comes from the default or from an explicit argument.
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    // Null while no modal window is up, and also when the modal window is of another class; in
    // both cases the timer simply tries again 5 ms later.
    if (auto* form = qobject_cast<Form*>(QApplication::activeModalWidget())) {
      // Stopped before act runs, so that act cannot be started a second time if it lets events
      // through.
      timer->stop();
      timer->setParent(form);
      act(form);
    }
  });
  timer->start();
}

// Compares field by field. A field added to the record has to be added here too, or the round-trip
// and Cancel tests will not notice a change in it.
bool Same(const TAnsiExportOptions& a, const TAnsiExportOptions& b) {
  return a.TrimTrailingSpaces == b.TrimTrailingSpaces && a.ClearScreen == b.ClearScreen &&
         a.LineEnding == b.LineEnding && a.AddSauce == b.AddSauce && a.Title == b.Title && a.Author == b.Author &&
         a.Group == b.Group && a.AddSourceComment == b.AddSourceComment && a.IceColors == b.IceColors &&
         a.CopySourceImage == b.CopySourceImage;
}

}  // namespace

TEST(ExportDialog, ShowsTheRecordAndGivesItBackUnchanged) {
  // Qt widgets cannot be created before a QApplication exists.
  test::EnsureQtApp();
  // The default title is the file name without folder and extension: "/tmp/out/art.ans" gives
  // "art".
  TAnsiExportOptions o = DefaultAnsiExportOptions("/tmp/out/art.ans", ExistingPicture());
  o.IceColors = false;
  TAnsiExportOptionsForm form(nullptr, ExistingPicture(), o);
  EXPECT_EQ(form.windowTitle(), QStringLiteral("ANSI Export Options (BBS/CP437)"));
  EXPECT_GE(form.width(), 520);
  EXPECT_TRUE(form.trimCheck()->isChecked());
  EXPECT_TRUE(form.clearScreenCheck()->isChecked());
  EXPECT_EQ(form.lineEndingCombo()->currentIndex(), 2);  // LF
  EXPECT_EQ(form.lineEndingCombo()->itemText(0), QStringLiteral("CR (classic .ANS)"));
  EXPECT_FALSE(form.lineEndingCombo()->isEditable());
  EXPECT_TRUE(form.sauceCheck()->isChecked());
  EXPECT_EQ(form.titleEdit()->text(), QStringLiteral("art"));
  EXPECT_EQ(form.authorEdit()->text(), QStringLiteral("vezodivoz"));
  EXPECT_EQ(form.groupEdit()->text(), QStringLiteral("Vantor"));
  EXPECT_TRUE(form.commentCheck()->isChecked());
  EXPECT_FALSE(form.iceCheck()->isChecked());
  EXPECT_TRUE(form.copySourceCheck()->isChecked());
  EXPECT_TRUE(form.copySourceCheck()->isEnabled());
  EXPECT_EQ(form.copySourceCheck()->text(), QStringLiteral("Copy source image beside ANSI file (\"*_source.<ext>\")"));
  EXPECT_TRUE(form.okButton()->isDefault());
  EXPECT_EQ(form.okButton()->width(), 90);

  // Starts out different from o in the title and the copy flag, so that equality afterwards shows
  // that storeTo overwrote them.
  TAnsiExportOptions back;
  back.Title = "something else";
  back.CopySourceImage = false;
  form.storeTo(back);
  EXPECT_TRUE(Same(back, o));
}

TEST(ExportDialog, LineEndingBothWays) {
  test::EnsureQtApp();
  struct C {
    int recordValue;
    int item;
  };
  // Items and enum values share the numbers 0 to 2. Values outside that range, here 7 and -1, fall
  // back to item 0, CR, instead of leaving the box without a selection.
  for (const C& c : {C{0, 0}, C{1, 1}, C{2, 2}, C{7, 0}, C{-1, 0}}) {
    TAnsiExportOptions o;
    o.LineEnding = static_cast<TAnsiLineEnding>(c.recordValue);
    TAnsiExportOptionsForm form(nullptr, "", o);
    EXPECT_EQ(form.lineEndingCombo()->currentIndex(), c.item) << c.recordValue;
  }
  // The other direction: the item picked in the box decides the value stored, whatever the record
  // held before.
  for (const auto& [item, want] : {std::pair{0, TAnsiLineEnding::aleCR}, std::pair{1, TAnsiLineEnding::aleCRLF},
                                   std::pair{2, TAnsiLineEnding::aleLF}}) {
    TAnsiExportOptions o;
    TAnsiExportOptionsForm form(nullptr, "", o);
    form.lineEndingCombo()->setCurrentIndex(item);
    form.storeTo(o);
    EXPECT_EQ(o.LineEnding, want) << item;
  }
}

TEST(ExportDialog, NoSourceImageGreysTheCopyOption) {
  test::EnsureQtApp();
  // Two ways to have no source: no path at all, and a path to a file that does not exist. Both
  // must look the same in the dialog.
  for (const std::string& source : {std::string(), std::string("/nonexistent/pic.png")}) {
    TAnsiExportOptions o;
    o.CopySourceImage = true;  // asked for, but there is nothing to copy
    TAnsiExportOptionsForm form(nullptr, source, o);
    EXPECT_FALSE(form.copySourceCheck()->isChecked()) << source;
    EXPECT_FALSE(form.copySourceCheck()->isEnabled());
    EXPECT_TRUE(form.copySourceCheck()->text().endsWith(QStringLiteral(" (no source image)")));
    // Disabling a check box blocks the user, not setChecked from code, so the tick does get set.
    // storeTo must therefore apply the rule itself and not rely on the box being clear.
    form.copySourceCheck()->setChecked(true);  // even if ticked somehow
    form.storeTo(o);
    EXPECT_FALSE(o.CopySourceImage);
  }
}

TEST(ExportDialog, SauceCheckEnablesItsFieldsOnly) {
  test::EnsureQtApp();
  TAnsiExportOptions o = DefaultAnsiExportOptions("x.ans", ExistingPicture());
  TAnsiExportOptionsForm form(nullptr, ExistingPicture(), o);
  // The labels grey together with their edit boxes, and so do the comment and iCE options, which
  // belong to the SAUCE group.
  QWidget* const sauceOnes[] = {form.titleLabel(), form.titleEdit(), form.authorLabel(),  form.authorEdit(),
                                form.groupLabel(), form.groupEdit(), form.commentCheck(), form.iceCheck()};
  // The copy option can be in this list because the source picture exists; otherwise it would be
  // greyed for its own reason.
  QWidget* const others[] = {form.trimCheck(),       form.clearScreenCheck(), form.lineEndingCombo(), form.sauceCheck(),
                             form.copySourceCheck(), form.okButton(),         form.cancelButton()};
  for (QWidget* w : sauceOnes) EXPECT_TRUE(w->isEnabled());
  form.sauceCheck()->click();
  for (QWidget* w : sauceOnes) EXPECT_FALSE(w->isEnabled());
  for (QWidget* w : others) EXPECT_TRUE(w->isEnabled());
  // Values of greyed controls are still returned.
  form.storeTo(o);
  EXPECT_FALSE(o.AddSauce);
  EXPECT_EQ(o.Title, "x");
  EXPECT_EQ(o.Author, "vezodivoz");
  EXPECT_TRUE(o.AddSourceComment);
  // A second click brings the fields back, so the rule works in both directions.
  form.sauceCheck()->click();
  for (QWidget* w : sauceOnes) EXPECT_TRUE(w->isEnabled());

  // The rule must hold from the start too: a record with AddSauce off opens with the fields grey,
  // with no click to trigger it.
  TAnsiExportOptions off = o;
  off.AddSauce = false;
  TAnsiExportOptionsForm greyed(nullptr, ExistingPicture(), off);
  EXPECT_FALSE(greyed.titleEdit()->isEnabled());
  EXPECT_FALSE(greyed.iceCheck()->isEnabled());
}

TEST(ExportDialog, TextFieldsAsTypedAndBytesKept) {
  test::EnsureQtApp();
  TAnsiExportOptions o;
  // The length is three shade bytes plus the four characters of " art", 7 in all. As these bytes
  // are not valid UTF-8, reading them back from the edit box's text could not be relied on to
  // restore them.
  o.Title = std::string("\xB0\xB1\xB2 art", 7);  // CP437 shade bytes, not UTF-8
  TAnsiExportOptionsForm form(nullptr, "", o);
  form.authorEdit()->clear();
  form.groupEdit()->setText(QStringLiteral("Blocktronics"));
  // A fresh record that knows nothing of the title. The original bytes must therefore come from
  // the form, which has to keep them for as long as the field is not edited.
  TAnsiExportOptions back;
  form.storeTo(back);
  EXPECT_EQ(back.Title, o.Title);  // untouched field: the very bytes
  EXPECT_EQ(back.Author, "");      // emptied: empty (the writer then uses its own fallback)
  EXPECT_EQ(back.Group, "Blocktronics");
}

TEST(ExportDialog, OkReturnsTheChoices) {
  test::EnsureQtApp();
  TAnsiExportOptions o = DefaultAnsiExportOptions("/tmp/a.ans", ExistingPicture());
  // Changes some controls and leaves others alone, then presses OK. The checks below cover both
  // kinds: ClearScreen and Author must come back with their defaults.
  WhenShown([](TAnsiExportOptionsForm* f) {
    f->trimCheck()->setChecked(false);
    f->lineEndingCombo()->setCurrentIndex(1);
    f->titleEdit()->setText(QStringLiteral("My Title"));
    f->iceCheck()->setChecked(false);
    f->copySourceCheck()->setChecked(false);
    f->okButton()->click();
  });
  // Returns true for OK, with the choices written into o. The ASSERT stops the test here on a
  // false result, as the checks below would then mean nothing.
  ASSERT_TRUE(ExecuteAnsiExportDialog(nullptr, "/tmp/a.ans", ExistingPicture(), o));
  EXPECT_FALSE(o.TrimTrailingSpaces);
  EXPECT_EQ(o.LineEnding, TAnsiLineEnding::aleCRLF);
  EXPECT_EQ(o.Title, "My Title");
  EXPECT_FALSE(o.IceColors);
  EXPECT_FALSE(o.CopySourceImage);
  EXPECT_TRUE(o.ClearScreen);
  EXPECT_EQ(o.Author, "vezodivoz");
}

TEST(ExportDialog, CancelAndCloseLeaveTheRecord) {
  test::EnsureQtApp();
  const TAnsiExportOptions before = DefaultAnsiExportOptions("/tmp/a.ans", ExistingPicture());
  // Each lambda has a type of its own; std::function gives them a common one, so that both can sit
  // in an array.
  const std::function<void(TAnsiExportOptionsForm*)> endings[] = {
      [](TAnsiExportOptionsForm* f) { f->cancelButton()->click(); },
      [](TAnsiExportOptionsForm* f) { f->close(); },
  };
  for (const auto& end : endings) {
    // A fresh copy for each ending, so that the second round does not depend on the first.
    TAnsiExportOptions o = before;
    // Changes a text and a check box before leaving, so that an unchanged record means the edits
    // were dropped, not that there were none. end is captured by value, as the lambda runs later,
    // from the timer.
    WhenShown([end](TAnsiExportOptionsForm* f) {
      f->titleEdit()->setText(QStringLiteral("changed"));
      f->sauceCheck()->setChecked(false);
      end(f);
    });
    EXPECT_FALSE(ExecuteAnsiExportDialog(nullptr, "/tmp/a.ans", ExistingPicture(), o));
    // The result is false and the whole record is compared, not just the two fields edited.
    EXPECT_TRUE(Same(o, before));
  }
}

// First a form that is never shown, for the controls and storeTo; then two modal runs, one ended
// with OK and one with Cancel.
TEST(XbinExportDialog, ShowsTheRecordAndReturnsTheChoices) {
  test::EnsureQtApp();
  // As in the ANSI dialog, the title comes from the file name: "/tmp/out/night.xb" gives "night".
  TXbinExportOptions o = DefaultXbinExportOptions("/tmp/out/night.xb");
  TXbinExportOptionsForm form(nullptr, o);
  EXPECT_EQ(form.windowTitle(), QStringLiteral("XBIN Export Options"));
  EXPECT_EQ(form.fontCheck()->text(), QStringLiteral("Include 8x16 font (XBIN)"));
  EXPECT_TRUE(form.iceCheck()->isChecked());
  EXPECT_FALSE(form.fontCheck()->isChecked());
  EXPECT_TRUE(form.sauceCheck()->isChecked());
  EXPECT_EQ(form.titleEdit()->text(), QStringLiteral("night"));
  EXPECT_EQ(form.groupEdit()->text(), QStringLiteral("Vantor"));

  // The SAUCE box greys its fields only; their values still come back.
  form.sauceCheck()->click();
  EXPECT_FALSE(form.titleEdit()->isEnabled());
  EXPECT_FALSE(form.authorEdit()->isEnabled());
  EXPECT_TRUE(form.fontCheck()->isEnabled());
  TXbinExportOptions back;
  form.storeTo(back);
  EXPECT_FALSE(back.AddSauce);
  EXPECT_EQ(back.Title, "night");

  // The form class has to be named here, because WhenShown otherwise waits for the ANSI dialog and
  // would never find this one.
  WhenShown<TXbinExportOptionsForm>([](TXbinExportOptionsForm* f) {
    f->fontCheck()->setChecked(true);
    f->iceCheck()->setChecked(false);
    f->authorEdit()->setText(QStringLiteral("me"));
    f->okButton()->click();
  });
  // o still holds the defaults, since the form above stored into back. That is why AddSauce is on
  // again here and the title is still "night".
  ASSERT_TRUE(ExecuteXbinExportDialog(nullptr, o));
  EXPECT_TRUE(o.IncludeFont);
  EXPECT_FALSE(o.IceColors);
  EXPECT_EQ(o.Author, "me");
  EXPECT_EQ(o.Title, "night");

  // After the OK run IncludeFont is true, so the box unticked below would show up as false if
  // Cancel wrote to the record.
  const TXbinExportOptions before = o;
  WhenShown<TXbinExportOptionsForm>([](TXbinExportOptionsForm* f) {
    f->fontCheck()->setChecked(false);
    f->cancelButton()->click();
  });
  EXPECT_FALSE(ExecuteXbinExportDialog(nullptr, o));
  EXPECT_TRUE(o.IncludeFont == before.IncludeFont && o.Author == before.Author);
}
