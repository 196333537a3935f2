// The commands of the "Korvelshade" and "PatchStyle" tabs: the Korvelshade render and presets,
// the Korvelshade style files and ANSI import with the library labels, and the patch book.
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QSlider>
#include <algorithm>

#include "app/folders.h"
#include "learn/korvel_import.h"
#include "ui/dialogs.h"
#include "ui/mainform.h"

namespace pixmill::ui {

// ---------------------------------------------------------------------------
// Korvelshade presets

namespace {

// Turns clicks on two tabs into changes of the settings, of the shade library and of the patch
// book that the engine holds. A preset row is written into a Settings value read from the
// controls, and that value then goes back into the controls as one step. The file commands share
// one path: refuse while a conversion runs, ask for a file, call the loader or saver, and touch
// the labels only after success. The style file name and the library behind the labels outlive a
// single command, so a failed load or save leaves the remembered name as it was.
struct TKorvelPresetRow {
  const char* style;  // "Style:"
  int32_t texture;    // "Texture:"
  int includeBlocks;  // "Include blocks (full block)": 1 checked, -1 unchanged
  const char* model;  // "Model"
  int32_t amount;     // "Amount %"
  // Looked up in the list of "KorvelGlyphSet"; a text that the list lacks leaves the current glyph
  // set selected.
  const char* glyphSet;
  const char* metric;  // "Color metric" of the Korvelshade tab
  int32_t strength;    // "Strength %"
  int32_t tone;        // "Tone fit %" (clamped to its range)
};

// These texts are looked up in the setting lists by SetChoice, so they must stay spelled as the
// lists spell them. A mismatch raises no error: the preset would just leave that one setting
// alone.
constexpr const char* kBayer4 = "Ordered (Bayer 4x4)";
// The dash between the names is U+2013, not a hyphen, and is part of the text being looked up.
constexpr const char* kFloyd = "Floyd\u2013Steinberg";
constexpr const char* kPixel = "ansiblocks-pixel";
constexpr const char* kKorvelSet = "korvel (shade+blocks)";

// In the order of the "Preset:" box.
constexpr TKorvelPresetRow kKorvelPresets[] = {
    {"Neutral", 0, 1, kBayer4, 20, kPixel, "Luma only", 70, 0},               // Hybrid Clean
    {"Grainy", 15, 1, kBayer4, 25, kPixel, "YCbCr", 80, -8},                  // CRT Soft
    {"Grainy", 25, 1, kFloyd, 45, kKorvelSet, "HSV adaptive", 85, -4},        // DOS Photo
    {"CGA Crunch", 45, 1, kBayer4, 30, kPixel, "Redmean", 95, 10},            // VGA Crunch
    {"Blocky", 60, 1, "Off", 0, "ansiblocks", "Redmean", 100, 20},            // Block Poster
    {"Grainy", 35, 1, kFloyd, 55, kKorvelSet, "HSV adaptive", 90, 18},        // Neon Bright
    {"Scanline", 25, 1, kBayer4, 25, kPixel, "YCbCr", 85, 0},                 // Scanline Classic
    {"CGA Crunch", 75, 1, kBayer4, 40, kKorvelSet, "Redmean", 100, 30},       // Retro Heavy
    {"Blocky", 40, 1, "Off", 0, "ansiblocks", "RGB distance", 100, 0},        // ANSI Art Mode
    {"Grainy", 22, -1, kBayer4, 25, kPixel, "YCbCr", 78, -10},                // Rounded
    {"CGA Crunch", 95, -1, kFloyd, 60, kKorvelSet, "HSV adaptive", 100, 35},  // Extreme (4-Pass)
};
// Zero-based index of the last row of the table. Adding or moving rows above it means changing
// this number too, or the four passes go to another preset.
constexpr int32_t kExtremePreset = 10;

// A list setting set by its entry (a missing entry keeps the selection).
void SetChoice(Settings& s, std::string_view name, const char* text) {
  // The lookup goes by setting name, so one helper serves several list settings. An unknown name,
  // or a setting without a list of items, is ignored.
  const TSettingDesc* d = FindSettingDesc(name);
  if (d == nullptr || d->Items == nullptr) return;
  // A negative result means the text is not in the list; writing it would leave the setting
  // without a valid selection.
  const int32_t i = FindItem(*d->Items, text);
  if (i >= 0) d->Int(s) = i;
}

// An integer setting, clamped to its control's range.
void SetClamped(Settings& s, std::string_view name, int32_t v) {
  const TSettingDesc* d = FindSettingDesc(name);
  if (d == nullptr) return;
  // Both limits are cast to int32_t because std::clamp needs its three arguments to have one type.
  d->Int(s) = std::clamp(v, static_cast<int32_t>(d->Min), static_cast<int32_t>(d->Max));
}

// Shared by the load and save dialogs, so both offer the same file types.
std::vector<FileFilter> PatchbookFilters() {
  return {{QStringLiteral("Patch library (*.pch)"), {QStringLiteral("*.pch")}},
          {QStringLiteral("All files"), {QStringLiteral("*")}}};
}

}  // namespace

// Overwrites only the settings a preset covers and returns the pass count it stored. The caller
// passes a Settings value already filled from the controls, so the rest survives.
int32_t ApplyKorvelPreset(Settings& s, int32_t index) {
  // An index of -1, which a combo box gives when nothing is selected, or one past the table
  // changes only the pass count. With 11 rows the valid range is 0 to 10.
  if (index < 0 || index >= static_cast<int32_t>(std::size(kKorvelPresets))) return s.KorvelPassCount = 1;
  const TKorvelPresetRow& p = kKorvelPresets[index];
  SetChoice(s, "KorvelRetroStyle", p.style);
  SetClamped(s, "KorvelTexture", p.texture);
  // Rows with -1 keep the user's check box: "Rounded" and "Extreme (4-Pass)" work with full blocks
  // on or off.
  if (p.includeBlocks >= 0) s.KorvelIncludeBlocks = p.includeBlocks != 0;
  SetChoice(s, "KorvelDiffModel", p.model);
  SetClamped(s, "KorvelDiffAmount", p.amount);
  SetChoice(s, "KorvelGlyphSet", p.glyphSet);
  SetChoice(s, "KorvelColorMetric", p.metric);
  SetClamped(s, "KorvelStrength", p.strength);
  SetClamped(s, "KorvelTone", p.tone);
  // Written for each preset, not just the extreme one, so that going from index 10 to index 3
  // brings the count back from 4 to 1.
  s.KorvelPassCount = index == kExtremePreset ? 4 : 1;
  return s.KorvelPassCount;
}

// ---------------------------------------------------------------------------
// Korvelshade

void TMainForm::RenderKorvelClick() {
  // The window keeps handling input during a conversion, so a click can arrive here in the middle
  // of one. Returning first keeps the mode box and the report request untouched.
  if (Converting()) return;
  // The mode must be selected before Render, which reads its settings from the controls. The
  // search ignores case, and a list without this entry leaves the mode as it is.
  if (auto* mode = qobject_cast<QComboBox*>(binding_.Control("Mode"))) {
    const int i = mode->findText(QStringLiteral("korvelshade"), Qt::MatchFixedString);
    if (i >= 0) mode->setCurrentIndex(i);
  }
  // RenderBody copies this flag into its hooks to ask for the report, then clears it, so one click
  // yields at most one report.
  korvelReportPending_ = true;
  Render();
  // Without a picture nothing rendered: the request must not wait for a later render.
  korvelReportPending_ = false;
}

void TMainForm::KorvelPresetChange() {
  auto* preset = qobject_cast<QComboBox*>(binding_.Control("KorvelPreset"));
  if (preset == nullptr) return;
  // Starts from the current controls, since ApplySettings puts back the whole value and not just
  // the preset's part.
  Settings s = CurrentSettings();
  ApplyKorvelPreset(s, preset->currentIndex());
  ApplySettings(s);  // the value labels and SettingsChanged
}

void TMainForm::TextureChange() {
  if (auto* texture = qobject_cast<QSlider*>(binding_.Control("KorvelTexture"))) {
    textureValueLabel_->setText(QString::number(texture->value()));
  }
}

void TMainForm::UpdateLibraryLabels() {
  // The totals come smallest size first while the label lists the largest first, hence the
  // reversed indices below.
  const std::array<uint32_t, 3> t = engine_->Korvel.SizeTotals();  // 3x3, 5x5, 10x10
  korvelLibSizeLabel_->setText(QStringLiteral("Lib size:\r\n10x10=%1\r\n5x5=%2  3x3=%3")
                                   .arg(static_cast<int32_t>(t[2]))
                                   .arg(static_cast<int32_t>(t[1]))
                                   .arg(static_cast<int32_t>(t[0])));
  // Trimmed so that a name made of blanks counts as no style. A path such as
  // "styles/soft.korvel.json" is shown as "Style: soft.korvel.json".
  const QString file = QString::fromStdString(korvelStyleFile_).trimmed();
  korvelStyleLabel_->setText(QStringLiteral("Style: ") +
                             (file.isEmpty() ? QStringLiteral("(none)") : QFileInfo(file).fileName()));
}

void TMainForm::KorvelLoadClick() {
  if (Converting()) return;
  FileDialogRequest req;
  req.Kind = FileDialogKind::Open;
  req.Title = QStringLiteral("Load Korvelshade style");
  req.Filters = {{QStringLiteral("Korvelshade style (*.korvel.json;*.korvel)"),
                  {QStringLiteral("*.korvel.json"), QStringLiteral("*.korvel")}},
                 {QStringLiteral("JSON (*.json)"), {QStringLiteral("*.json")}},
                 {QStringLiteral("All files (*.*)"), {QStringLiteral("*")}}};
  req.InitialFolder = QString::fromStdString(BlockShadersFolder());
  const FileDialogResult r = CurrentDialogs().AskFile(this, req);
  if (!r.Accepted || r.File().isEmpty()) return;
  bool ok = false;
  try {
    // The loader can report failure by returning false or by throwing; both end in the same
    // message.
    ok = LoadKorvelStyle(engine_->Korvel, r.File().toStdString());
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) {
    CurrentDialogs().Error(this, ApplicationCaption(), QStringLiteral("Could not load Korvelshade style."));
    return;
  }
  // Set only after a successful load, and before the labels are refreshed, because
  // UpdateLibraryLabels reads it.
  korvelStyleFile_ = r.File().toStdString();
  UpdateLibraryLabels();
}

void TMainForm::KorvelSaveClick() {
  if (Converting()) return;
  FileDialogRequest req;
  req.Kind = FileDialogKind::Save;
  req.Title = QStringLiteral("Save Korvelshade style");
  req.Filters = {{QStringLiteral("Korvelshade style (*.korvel.json)"), {QStringLiteral("*.korvel.json")}},
                 {QStringLiteral("JSON (*.json)"), {QStringLiteral("*.json")}},
                 {QStringLiteral("All files (*.*)"), {QStringLiteral("*")}}};
  req.DefaultSuffix = QStringLiteral("korvel.json");
  req.InitialFolder = QString::fromStdString(BlockShadersFolder());
  const FileDialogResult r = CurrentDialogs().AskFile(this, req);
  if (!r.Accepted || r.File().isEmpty()) return;
  bool ok = false;
  try {
    // Unlike loading, the two kinds of failure are told apart here: an exception goes to
    // ReportUnhandled with its own text, a false result gets the general message.
    ok = SaveKorvelStyle(engine_->Korvel, r.File().toStdString());
  } catch (const std::exception& e) {
    ReportUnhandled(e);
    return;
  }
  if (!ok) {
    // The style file named in the window stays the one that exists.
    CurrentDialogs().Error(this, ApplicationCaption(), QStringLiteral("Could not save Korvelshade style."));
    return;
  }
  // After saving, the window names the new file as the current style.
  korvelStyleFile_ = r.File().toStdString();
  UpdateLibraryLabels();
}

void TMainForm::KorvelLoadAnsiClick() {
  if (Converting()) return;
  FileDialogRequest req;
  req.Kind = FileDialogKind::Open;
  req.Title = QStringLiteral("Load ANSI into Korvelshade library (shade-only)");
  req.Filters = {{QStringLiteral("ANSI (*.ans;*.ansi)"), {QStringLiteral("*.ans"), QStringLiteral("*.ansi")}},
                 {QStringLiteral("All files (*.*)"), {QStringLiteral("*")}}};
  req.InitialFolder = QString::fromStdString(OutputFolder());
  const FileDialogResult r = CurrentDialogs().AskFile(this, req);
  if (!r.Accepted || r.File().isEmpty()) return;
  // Read after the dialog closes, so the import uses the controls as they stand at that moment.
  const Settings s = CurrentSettings();
  TKorvelImportReport report;
  bool ok = false;
  try {
    // The braced options are matched by position, so their order must follow the option type's
    // fields. Weight, mirroring, passes and the ice flag come from the settings; 500 and 4 are
    // fixed here.
    ok = ImportKorvelAnsi(engine_->Korvel, r.File().toStdString(),
                          {500, s.KorvelImportWeight, s.KorvelImportMirrorH, s.KorvelImportPasses, 4, s.Ice}, report);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) {
    CurrentDialogs().Error(this, ApplicationCaption(),
                           QStringLiteral("Could not import ANSI into Korvelshade library."));
    return;
  }
  // The import changes the library but not korvelStyleFile_, so the sizes are refreshed while the
  // style name stays.
  UpdateLibraryLabels();
  CurrentDialogs().Info(this, ApplicationCaption(), QString::fromStdString(KorvelImportReportText(report)));
}

// ---------------------------------------------------------------------------
// PatchStyle

void TMainForm::LoadPatchbookClick() {
  if (Converting()) return;
  FileDialogRequest req;
  req.Kind = FileDialogKind::Open;
  req.Filters = PatchbookFilters();
  req.InitialFolder = QString::fromStdString(BlockShadersFolder());
  const FileDialogResult r = CurrentDialogs().AskFile(this, req);
  if (!r.Accepted || r.File().isEmpty()) return;
  std::string note;
  // A load can succeed and still leave a note, which is shown below as a warning without stopping
  // the command.
  if (!LoadPatchbook(engine_->Patches, r.File().toStdString(), &note)) {
    CurrentDialogs().Error(this, ApplicationCaption(), QStringLiteral("Could not load patchbook."));
    return;
  }
  if (!note.empty()) {
    CurrentDialogs().Message(this, MessageKind::Warning, ApplicationCaption(), QString::fromStdString(note));
  }
  // Filtering works on the book held by the engine, the same one SavePatchbookClick writes, so a
  // save after this stores the filtered book.
  if (CurrentSettings().PatchFilterBlocks) {
    engine_->Patches.FilterBlocks();
    patchbookLabel_->setText(QStringLiteral("Patchbook: loaded (blocks/shades only)"));
  } else {
    patchbookLabel_->setText(QStringLiteral("Patchbook: loaded"));
  }
}

void TMainForm::SavePatchbookClick() {
  if (Converting()) return;
  FileDialogRequest req;
  req.Kind = FileDialogKind::Save;
  req.Filters = PatchbookFilters();
  req.DefaultSuffix = QStringLiteral("pch");
  req.InitialFolder = QString::fromStdString(BlockShadersFolder());
  const FileDialogResult r = CurrentDialogs().AskFile(this, req);
  if (!r.Accepted || r.File().isEmpty()) return;
  // Checked before writing, so an empty book never replaces the chosen file.
  if (!engine_->PatchbookHasAny()) {
    CurrentDialogs().Info(this, ApplicationCaption(), QStringLiteral("Patchbook is empty. Import shader files first."));
    return;
  }
  // A name typed without an extension gets ".pch", so that the Load dialog's filter finds the file again.
  QString file = r.File();
  // "shades" becomes "shades.pch", while "shades.txt" keeps its own suffix.
  if (QFileInfo(file).suffix().isEmpty()) file += QStringLiteral(".pch");
  if (!SavePatchbook(engine_->Patches, file.toStdString())) {
    CurrentDialogs().Error(this, ApplicationCaption(), QStringLiteral("Could not save patchbook."));
  }
}

void TMainForm::ClearPatchbookClick() {
  // Rendering is handed the same engine, so its patches must not be emptied during a conversion.
  if (Converting()) return;
  engine_->Patches.Clear();
  patchbookLabel_->setText(QStringLiteral("Patchbook: (empty)"));
}

}  // namespace pixmill::ui
