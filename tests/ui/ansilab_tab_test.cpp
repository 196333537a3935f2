// The "AnsiLab" tab (build, load, apply, log) and settings presets that name a shader profile
// and a Korvelshade style file.
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <filesystem>
#include <fstream>

#include "app/folders.h"
#include "app/settings_ini.h"
#include "tests/ui/mainform_fixture.h"

namespace pixmill::test {
namespace {

using ui::FileDialogKind;
using ui::MessageKind;

// PIXMILL_TEST_DATA must be a string literal macro. Wrapping it in std::string first makes the
// joins with + legal, so "bs-alove.ans" becomes <test data>/art/bs-alove.ans.
QString ArtFile(const char* name) {
  return QString::fromStdString(std::string(PIXMILL_TEST_DATA) + "/art/" + name);
}

// The stream is a temporary, so the file is flushed and closed when the statement ends and the
// form can read it straight afterwards. Binary mode keeps the bytes as given, and an existing file
// is replaced.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Drives the tab through its buttons, found by name. A file choice has to be queued in dialogs_
// before the click that asks for it; the requests made and the messages shown can be read back
// from dialogs_ afterwards.
class AnsiLabTest : public MainFormTest {
 protected:
  void SetUp() override {
    // The base set-up goes first because the next lines already use form_ and dialogs_.
    MainFormTest::SetUp();
    form_->ShowStartupWarning();  // out of the way of the messages counted below
    // Emptied so that CountMessages() in a test counts from zero, without the startup warning.
    dialogs_->Messages.clear();
  }
  QPushButton* Btn(const char* name) const { return form_->Button(QString::fromUtf8(name)); }
  QString Log() const { return form_->AnsiLabLog()->toPlainText(); }
  // An empty list gives an empty string, since back() needs at least one element. That lets tests
  // print LastMessage() on failure even when no message was expected.
  QString LastMessage() const { return dialogs_->Messages.empty() ? QString() : dialogs_->Messages.back().Text; }
};

TEST_F(AnsiLabTest, ApplyStartsDisabledAndLogHasItsHeader) {
  EXPECT_FALSE(Btn("btnApplyLabPreset")->isEnabled());
  EXPECT_EQ(Log(), QStringLiteral("AnsiLab log:"));
  form_->LogAnsiLab(QStringLiteral("hello"));
  // Exactly two parts also means that the log has no trailing line break, which would give a
  // third, empty part. The ASSERT guards the lines[1] access.
  const QStringList lines = Log().split('\n');
  ASSERT_EQ(lines.size(), 2);
  // The time changes from run to run, so its shape alone is matched: hh:mm:ss, two spaces, then
  // the text, as in "12:34:56  hello".
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d  hello$")).match(lines[1]).hasMatch())
      << lines[1].toStdString();
}

TEST_F(AnsiLabTest, BuildWritesFourFilesLogsAndEnablesApply) {
  // The name is cleaned before use: the outer spaces, the slash and the exclamation mark go, which
  // leaves "NeonSet" in the edit box and in the file names.
  Ctl<QLineEdit>("LabPresetName")->setText(QStringLiteral("  Neon/Set! "));
  // Shows up as Passes=1 in the log. MaxRows and Weight are not set here, and the log is expected
  // to give them as 200 and 3.
  Ctl<QSpinBox>("LabPasses")->setValue(1);
  dialogs_->QueueFiles({ArtFile("bs-alove.ans"), ArtFile("n-silove.ans")});
  Btn("btnBuildPreset")->click();

  const ui::FileDialogRequest& req = dialogs_->FileRequests.back();
  EXPECT_EQ(req.Kind, FileDialogKind::OpenMany);
  EXPECT_EQ(req.Title, QStringLiteral("Select ANSI file(s) to learn a style preset"));
  EXPECT_EQ(req.InitialFolder.toStdString(), OutputFolder());
  EXPECT_EQ(Ctl<QLineEdit>("LabPresetName")->text(), QStringLiteral("NeonSet"));

  // The folder functions return paths that end in a separator, so file names are appended
  // directly.
  const std::string json = StylesFolder() + "NeonSet.ansilab.json";
  // One build writes into four different folders. The shader profile is the odd one out: its file
  // name is in lower case, while the other three keep the case of the preset name.
  for (const std::string& f : {json, BlockShadersFolder() + "NeonSet.korvel.json",
                               PresetsFolder() + "NeonSet.preset.ini", AppConfigFolder() + "styles/neonset.json"}) {
    EXPECT_TRUE(std::filesystem::exists(f)) << f;
  }
  // One message for the whole build, not one per file. The ASSERT also makes the back() below
  // valid.
  ASSERT_EQ(dialogs_->CountMessages(), 1);
  EXPECT_EQ(dialogs_->Messages.back().Kind, MessageKind::Information);
  EXPECT_EQ(LastMessage(), QStringLiteral("Preset saved to: ") + QString::fromStdString(json));
  EXPECT_EQ(form_->LabPresetPath(), json);
  EXPECT_TRUE(Btn("btnApplyLabPreset")->isEnabled());

  const QString log = Log();
  // These are fixed beginnings of log lines; the figures after "used=", "full=" and "Strength="
  // depend on the art learned, so they are left open. The order of the lines is not checked.
  for (const char* part :
       {"  --- Build preset: NeonSet ---", "  ANSI files: 2   MaxRows=200  Passes=1  Weight=3",
        "  Korvel: bs-alove.ans  used=", "  Korvel: n-silove.ans  used=", "  Saved: NeonSet.ansilab.json",
        "    Korvel: NeonSet.korvel.json", "    Shader: neonset.json", "    Program preset: NeonSet.preset.ini",
        "  Mix: full=", "  Recommend: Strength="}) {
    EXPECT_TRUE(log.contains(QString::fromUtf8(part))) << part << "\n" << log.toStdString();
  }
  // Building also makes the result current: the new style file and the new shader profile are
  // selected without a click on Apply.
  EXPECT_EQ(form_->KorvelStyleFile(), BlockShadersFolder() + "NeonSet.korvel.json");
  EXPECT_EQ(form_->KorvelStyleLabel()->text(), QStringLiteral("Style: NeonSet.korvel.json"));
  EXPECT_EQ(Ctl<QComboBox>("ShaderProfile")->currentText(), QStringLiteral("neonset"));
  EXPECT_TRUE(form_->ShaderStatusLabel()->text().startsWith(QStringLiteral("Shader (neonset): swatches=")));
}

// Builds a preset, moves the form and engine away from it, then checks that Apply brings both
// back.
TEST_F(AnsiLabTest, BuiltPresetAppliesAgain) {
  dialogs_->QueueFiles({ArtFile("bs-alove.ans")});
  Btn("btnBuildPreset")->click();
  ASSERT_EQ(form_->LabPresetPath(), StylesFolder() + "bs-alove.ansilab.json") << "named after the first file";

  // Change what the preset sets, then apply it.
  Ctl<QComboBox>("Mode")->setCurrentIndex(0);
  // A marker value. The strength recommended depends on the art, so the check after Apply asks
  // just that 3 is gone.
  Ctl<QSpinBox>("KorvelStrength")->setValue(3);
  Ctl<QCheckBox>("Ice")->setChecked(false);
  Ctl<QComboBox>("ShaderProfile")->setEditText(QStringLiteral("toon"));
  form_->ShaderStyleChange();
  // Empties the library in memory, so that HasData() after Apply proves that the style file was
  // read again.
  form_->Engine().Korvel.Reset();

  Btn("btnApplyLabPreset")->click();
  EXPECT_EQ(dialogs_->CountMessages(MessageKind::Error), 0) << LastMessage().toStdString();
  EXPECT_EQ(Ctl<QComboBox>("Mode")->currentText(), QStringLiteral("korvelshade"));
  EXPECT_EQ(Ctl<QComboBox>("Dither")->currentText(), QStringLiteral("bayer4"));
  EXPECT_EQ(Ctl<QComboBox>("KorvelDiffModel")->currentText(), QStringLiteral("Ordered (Bayer 4x4)"));
  EXPECT_NE(Ctl<QSpinBox>("KorvelStrength")->value(), 3);
  EXPECT_TRUE(Ctl<QCheckBox>("Ice")->isChecked());
  EXPECT_EQ(form_->Engine().Shader.CurrentShaderProfileName(), "bs-alove");
  EXPECT_EQ(Ctl<QComboBox>("ShaderProfile")->currentText(), QStringLiteral("bs-alove"));
  EXPECT_TRUE(form_->Engine().Korvel.HasData()) << "the style file was loaded";
  EXPECT_TRUE(Log().endsWith(QStringLiteral("  Applied preset: bs-alove")));
}

// Two sources meet in Apply: the ini gives the general settings, and the JSON's own "icemode" and
// "recommend" values show up next to them in the controls. The ini is put in the styles folder,
// not in the presets folder where a build writes it.
TEST_F(AnsiLabTest, ApplyReadsAnIniThatLivesOnlyInTheStylesFolder) {
  Settings s = form_->CurrentSettings();
  // Rows 17 and tone 44 stand in the ini and not in the JSON, so finding them in the controls
  // proves that the ini was found and read.
  s.Rows = 17;
  s.KorvelTone = 44;
  SaveSettingsFile(StylesFolder() + "only.preset.ini", s);
  const std::string json = StylesFolder() + "only.ansilab.json";
  // The two raw strings join into one JSON text. "recommend" leaves out the diffusion amount and
  // the block threshold on purpose, to exercise their defaults of 60 and 55.
  WriteText(json, R"({"version":2,"name":"","icemode":false,"program_preset":"only.preset.ini",)"
                  R"("recommend":{"korvel_strength":150,"korvel_shade_weight":90}})");

  dialogs_->QueueFile(QString::fromStdString(json));
  Btn("btnLoadLabPreset")->click();
  const ui::FileDialogRequest& req = dialogs_->FileRequests.back();
  EXPECT_EQ(req.Title, QStringLiteral("Load AnsiLab preset"));
  EXPECT_EQ(req.InitialFolder.toStdString(), StylesFolder());
  EXPECT_TRUE(Log().endsWith(QStringLiteral("  Loaded preset file: only.ansilab.json")));
  ASSERT_TRUE(Btn("btnApplyLabPreset")->isEnabled());

  Btn("btnApplyLabPreset")->click();
  EXPECT_EQ(dialogs_->CountMessages(), 0) << LastMessage().toStdString();
  EXPECT_EQ(Ctl<QSpinBox>("Rows")->value(), 17);
  EXPECT_EQ(Ctl<QSpinBox>("KorvelTone")->value(), 44);
  EXPECT_EQ(Ctl<QSpinBox>("KorvelStrength")->value(), 150);
  EXPECT_EQ(Ctl<QSpinBox>("KorvelDiffAmount")->value(), 60) << "a missing key takes its default";
  EXPECT_EQ(Ctl<QSlider>("KorvelShadeWeight")->value(), 90);
  EXPECT_EQ(Ctl<QSlider>("KorvelBlockThreshold")->value(), 50) << "the default 55, clamped to the track bar";
  EXPECT_FALSE(Ctl<QCheckBox>("Ice")->isChecked());
}

// Load accepts a path without looking at the content, even if no file is there; the refusal comes
// when Apply reads it.
TEST_F(AnsiLabTest, ApplyRefusesMissingAndInvalidPresets) {
  struct Case {
    const char* content;  // nullptr: no file
    const char* message;
  };
  // The last two are well-formed JSON, but their top level is an array or a string instead of an
  // object.
  const Case cases[] = {
      {nullptr, "Preset file not found."},
      {"[1, 2]", "Invalid preset JSON."},
      {"\"text\"", "Invalid preset JSON."},
  };
  const std::string json = StylesFolder() + "bad.ansilab.json";
  for (const Case& c : cases) {
    // Clears what the previous case left, so that the nullptr case really has no file. Removing a
    // file that does not exist is not an error here.
    std::filesystem::remove(json);
    if (c.content != nullptr) WriteText(json, c.content);
    dialogs_->QueueFile(QString::fromStdString(json));
    Btn("btnLoadLabPreset")->click();
    // Counted after loading, so the difference of one belongs to Apply alone.
    const size_t before = dialogs_->Messages.size();
    Btn("btnApplyLabPreset")->click();
    ASSERT_EQ(dialogs_->Messages.size(), before + 1) << c.message;
    EXPECT_EQ(dialogs_->Messages.back().Kind, MessageKind::Error);
    EXPECT_EQ(LastMessage(), QString::fromUtf8(c.message));
  }
  // Text that is not JSON at all is refused with a message too.
  WriteText(json, "{not json");
  // No new load is needed: the path from the last case is still the chosen one, and Apply reads
  // the file afresh.
  const size_t before = dialogs_->Messages.size();
  Btn("btnApplyLabPreset")->click();
  ASSERT_EQ(dialogs_->Messages.size(), before + 1);
  EXPECT_EQ(dialogs_->Messages.back().Kind, MessageKind::Error);
}

// --- settings presets with a shader profile and a style file ----------------------------------------

TEST_F(AnsiLabTest, SettingsPresetSelectsShaderProfileAndLoadsStyleFile) {
  // A profile with data and a Korvelshade style file, both on disk.
  Ctl<QComboBox>("ShaderProfile")->setEditText(QStringLiteral("mine"));
  // Comes before the import, so that the imported data goes into "mine" and is saved under that
  // name.
  form_->ShaderStyleChange();
  dialogs_->QueueFile(ArtFile("bs-alove.bin"));
  form_->ImportShaderClick();
  form_->ShaderSaveClick();
  dialogs_->QueueFile(ArtFile("bs-alove.ans"));
  form_->KorvelLoadAnsiClick();
  const QString style = config_.filePath(QStringLiteral("lib.korvel.json"));
  dialogs_->QueueFile(style);
  form_->KorvelSaveClick();
  // Kept as the expected label text, to compare after the library has been emptied and loaded
  // again.
  const QString sizes = form_->KorvelLibSizeLabel()->text();

  Settings s = form_->CurrentSettings();
  // Upper case on purpose: the profile is found regardless of case and shown under its own name,
  // "mine".
  s.ShaderProfile = "MINE";
  s.KorvelStyleFile = style.toStdString();
  const QString ini = config_.filePath(QStringLiteral("p.ini"));
  SaveSettingsFile(ini.toStdString(), s);

  // Elsewhere: another profile, an empty library, no style file.
  Ctl<QComboBox>("ShaderProfile")->setEditText(QStringLiteral("velmo"));
  form_->ShaderStyleChange();
  form_->ShaderNewClick();  // empties velmo and the Korvelshade library
  // All counts at zero here means that the sizes seen after loading the preset can come from the
  // style file alone.
  EXPECT_EQ(form_->KorvelLibSizeLabel()->text(), QStringLiteral("Lib size:\r\n10x10=0\r\n5x5=0  3x3=0"));

  dialogs_->QueueFile(ini);
  form_->LoadPresetClick();
  EXPECT_EQ(dialogs_->CountMessages(MessageKind::Error), 0) << LastMessage().toStdString();
  EXPECT_EQ(form_->Engine().Shader.CurrentShaderProfileName(), "mine");
  EXPECT_EQ(Ctl<QComboBox>("ShaderProfile")->currentText(), QStringLiteral("mine"));
  EXPECT_TRUE(form_->ShaderStatusLabel()->text().startsWith(QStringLiteral("Shader (mine): swatches=")));
  EXPECT_EQ(form_->KorvelStyleFile(), style.toStdString());
  EXPECT_EQ(form_->KorvelStyleLabel()->text(), QStringLiteral("Style: lib.korvel.json"));
  EXPECT_EQ(form_->KorvelLibSizeLabel()->text(), sizes);

  // An unlisted profile leaves the selection; a missing style file is named but loads nothing.
  s.ShaderProfile = "nosuch";
  // The label shows just the file name part of this path, even though nothing can be loaded from
  // it.
  s.KorvelStyleFile = "/no/such/style.korvel.json";
  SaveSettingsFile(ini.toStdString(), s);
  dialogs_->QueueFile(ini);
  form_->LoadPresetClick();
  EXPECT_EQ(form_->Engine().Shader.CurrentShaderProfileName(), "mine");
  EXPECT_EQ(form_->KorvelStyleLabel()->text(), QStringLiteral("Style: style.korvel.json"));

  // Alt+R: the defaults name no style file.
  form_->ResetDefaults();
  EXPECT_EQ(form_->KorvelStyleFile(), "");
  EXPECT_EQ(form_->KorvelStyleLabel()->text(), QStringLiteral("Style: (none)"));
  // The reset also leaves "mine" and selects the default shader profile.
  EXPECT_EQ(form_->Engine().Shader.CurrentShaderProfileName(), "realstyle");
}

}  // namespace
}  // namespace pixmill::test
