// The window and the command line give the same cells for the same settings: for a table of settings,
// the window renders (its preview, the high-quality conversion of Save, or Best match) and saves its
// settings as a preset; "pixmill convert" run as a process with that preset writes a BIN, and the two
// are compared byte for byte.
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/render.h"
#include "app/settings_ini.h"
#include "fileio/art/ansi_writer.h"
#include "fileio/art/bin_file.h"
#include "fileio/image_loader.h"
#include "learn/korvel_library.h"
#include "learn/patch_book.h"
#include "tests/cli/run_pixmill.h"
#include "tests/ui/mainform_fixture.h"
#include "ui/image_view.h"

using namespace pixmill;
using namespace pixmill::ui;
using pixmill::test::MainFormTest;

namespace {

constexpr const char* kPicture = "chelsea151.bmp";

enum class TRun { Render, HqSave, BestMatch };

struct TAgreeCase {
  std::string Name;
  std::function<void(Settings&)> Set;
  TRun Run = TRun::Render;
  bool Crop = false;         // a crop box on the picture ("Render selection only")
  bool KorvelStyle = false;  // a Korvelshade style file learnt from a rendering of the picture
  bool PatchBook = false;    // a patch book learnt likewise, with the PatchStyle pass on
  bool KeepPicture = false;  // the pass keeps the picture (tolerance 0.5), set on the PatchStyle tab
};

void Select(int32_t& field, const std::vector<std::string>& items, const std::string& text) {
  field = FindItem(items, text);
  ASSERT_GE(field, 0) << text;
}

std::vector<TAgreeCase> Cases() {
  std::vector<TAgreeCase> cases;
  for (const std::string& mode : ModeItems()) {
    cases.push_back({"mode " + mode, [mode](Settings& s) { Select(s.Mode, ModeItems(), mode); }});
  }
  for (const std::string& style : StyleItems()) {
    cases.push_back({"style " + style, [style](Settings& s) { Select(s.Style, StyleItems(), style); }});
  }
  cases.push_back({"iCE off", [](Settings& s) { s.Ice = false; }});
  cases.push_back({"iCE on, shades", [](Settings& s) {
                     s.Ice = true;
                     Select(s.Mode, ModeItems(), "shades");
                   }});
  cases.push_back({"crop box", [](Settings& s) { s.UseSelection = true; }, TRun::Render, true});
  cases.push_back({"high-quality save", [](Settings& s) { Select(s.Style, StyleItems(), "hqmode"); }, TRun::HqSave});
  cases.push_back({"high-quality save, crop box",
                   [](Settings& s) {
                     Select(s.Style, StyleItems(), "hqmode");
                     s.UseSelection = true;
                   },
                   TRun::HqSave, true});
  cases.push_back({"korvelshade with a style file", [](Settings& s) { Select(s.Mode, ModeItems(), "korvelshade"); },
                   TRun::Render, false, true});
  cases.push_back({"korvelshade, \"Extreme (4-Pass)\"",
                   [](Settings& s) {
                     Select(s.Mode, ModeItems(), "korvelshade");
                     EXPECT_EQ(ApplyKorvelPreset(s, FindItem(KorvelPresetItems(), "Extreme (4-Pass)")), 4);
                   },
                   TRun::Render, false, true});
  cases.push_back({"PatchStyle with a book", [](Settings& s) { Select(s.Mode, ModeItems(), "shades"); }, TRun::Render,
                   false, false, true});
  cases.push_back({"PatchStyle keeping the picture", [](Settings& s) { Select(s.Mode, ModeItems(), "glyphfit"); },
                   TRun::Render, false, false, true, true});
  cases.push_back({"hints with the hint palette", [](Settings& s) {
                     s.Hints = {TColorHint{TRGB{200, 120, 60}, 6, 5000}, TColorHint{TRGB{40, 60, 90}, 1, 2500}};
                     s.HintTolerance = 60;
                     s.UseHintPalette = true;
                     s.PostFix = true;
                   }});
  cases.push_back({"hints as a bias", [](Settings& s) {
                     s.Hints = {TColorHint{TRGB{200, 120, 60}, 6, 5000}};
                     s.HintTolerance = 60;
                   }});
  cases.push_back({"best match", [](Settings&) {}, TRun::BestMatch});
  cases.push_back({"best match, crop box", [](Settings& s) { s.UseSelection = true; }, TRun::BestMatch, true});
  return cases;
}

class RenderAgreementTest : public MainFormTest {
 protected:
  // A Korvelshade style file and a patch book learnt from a plain rendering of the picture.
  void LearnFromPicture() {
    TEngine engine;
    const TRendered r = RenderPicture(Settings{}, engine, LoadSourceImage(test::TestImage(kPicture)), std::nullopt, {});
    TKorvelLibrary korvel;
    korvel.LearnPatches(r.Cells, kCellCols, r.Rows, 4, 1);
    ASSERT_TRUE(SaveKorvelStyle(korvel, StylePath()));
    TPatchbook book;
    book.Learn(r.Cells, kCellCols, r.Rows, 200);
    ASSERT_TRUE(book.HasAny());
    ASSERT_TRUE(SavePatchbook(book, BookPath()));
  }

  std::string StylePath() const { return ConfigPath() + "/learnt.korvel.json"; }
  std::string BookPath() const { return ConfigPath() + "/learnt.pch"; }

  // The window's cells (BIN bytes) for the case; its settings saved as a preset into `preset`.
  std::string WindowBin(const TAgreeCase& c, const std::string& preset) {
    Settings s;
    c.Set(s);
    if (c.KorvelStyle) s.KorvelStyleFile = StylePath();
    // Into the window through "Load Preset..." (which loads the style file), then the settings that a
    // preset does not hold: the PatchStyle tab and its book.
    const std::string given = ConfigPath() + "/given.ini";
    std::ofstream(given) << WriteSettingsText(s);
    dialogs_->QueueFile(QString::fromStdString(given));
    form_->LoadPresetClick();
    if (c.PatchBook) {
      Settings w = form_->CurrentSettings();
      w.PatchEnable = true;
      w.PatchSize5 = true;
      w.PatchSize3 = true;
      w.PatchMinMatch = 60;
      form_->ApplySettings(w);
      if (c.KeepPicture) {
        Ctl<QCheckBox>("PatchKeepPicture")->setChecked(true);
        Ctl<QDoubleSpinBox>("PatchKeepTolerance")->setValue(0.5);
      }
      dialogs_->QueueFile(QString::fromStdString(BookPath()));
      form_->LoadPatchbookClick();
    }
    if (c.Crop) form_->View()->setSelection({30, 20}, {120, 90});
    dialogs_->QueueFile(QString::fromStdString(preset));
    form_->SavePresetClick();

    switch (c.Run) {
      case TRun::Render:
        EXPECT_EQ(form_->Render(), TMainForm::TRenderOutcome::Done);
        return EncodeBin(form_->Cells());
      case TRun::BestMatch:
        form_->BestMatchClick();
        return EncodeBin(form_->Cells());
      case TRun::HqSave: {
        const std::string out = ConfigPath() + "/window.bin";
        std::filesystem::remove(out);
        dialogs_->QueueFile(QString::fromStdString(out), 1);
        form_->SaveClick();
        return test::ReadAll(out);
      }
    }
    return {};
  }

  // "pixmill convert" with the preset (and the options for what a preset does not hold).
  std::string ProgramBin(const TAgreeCase& c, const std::string& preset) {
    const std::string out = ConfigPath() + "/program.bin";
    std::filesystem::remove(out);
    std::vector<std::string> args{"convert", test::TestImage(kPicture), "--preset", preset, "-o", out, "-q"};
    if (c.Crop) args.insert(args.end(), {"--crop", "30,20,120,90"});
    if (c.PatchBook) {
      args.insert(args.end(), {"--patchbook", BookPath(), "--set", "patch.Enable=1", "--set", "patch.Size5=1", "--set",
                               "patch.Size3=1", "--set", "patch.MinMatch=60"});
      if (c.KeepPicture) args.insert(args.end(), {"--set", "patch.KeepPicture=1", "--set", "patch.KeepTolerance=0.5"});
    }
    if (c.Run == TRun::BestMatch) args.push_back("--best");
    const test::TPixmillRun run = test::RunPixmill(args, ConfigPath());
    EXPECT_EQ(run.Status, 0) << run.Err;
    return test::ReadAll(out);
  }
};

TEST_F(RenderAgreementTest, WindowAndCommandLineGiveTheSameCells) {
  LearnFromPicture();
  for (const TAgreeCase& c : Cases()) {
    SCOPED_TRACE(c.Name);
    // A window of its own per case: what a case loads beyond the preset (a patch book and the PatchStyle
    // tab, a style file) stays out of the next one.
    form_ = std::make_unique<TMainForm>();
    ASSERT_TRUE(OpenTestImage(kPicture));
    const std::string preset = ConfigPath() + "/window.ini";
    const std::string window = WindowBin(c, preset);
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(dialogs_->CountMessages(MessageKind::Error), 0);
    const std::string program = ProgramBin(c, preset);
    EXPECT_EQ(window.size(), program.size());
    EXPECT_TRUE(window == program) << "the cells differ";
  }
}

}  // namespace
