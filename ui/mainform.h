// TMainForm: the one window of pixmill_gui. It holds the loaded picture, the last rendered
// grid, the colour hints and every setting as a control, and runs every command.
//
// The code is split by concern:
//   mainform.cpp          start-up, SettingsChanged, keyboard, status lines, picture commands
//   mainform_layout.cpp   the tab pages "File && Render" to "Color Hints"
//   mainform_learning_tabs.cpp  the tab pages "ANSI Art", "Korvelshade", "AnsiLab", "PatchStyle"
//   mainform_binding.*    controls <-> Settings through the settings descriptor table
//   mainform_render.cpp   Render, progress, render report, StyleChange, LookChange, custom palette buttons
//   mainform_save.cpp     SaveClick with the high-quality re-conversion
//   mainform_presets.cpp  settings presets and the defaults reset
//   mainform_shader.cpp   the shader style buttons and the shader import ("ANSI Art")
//   mainform_library.cpp  the Korvelshade and PatchStyle commands
//   mainform_ansilab.cpp  the AnsiLab commands
//   mainform_window.cpp   the window's place between runs, pictures dropped on the window
#pragma once

#include <QFont>
#include <QList>
#include <QMainWindow>
#include <QRect>
#include <QStringList>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/options_builder.h"
#include "app/picture_quality.h"
#include "app/render.h"
#include "app/settings.h"
#include "app/settings_ini.h"
#include "convert/convert_image.h"
#include "core/types.h"
#include "ui/mainform_binding.h"

class QCheckBox;
class QMimeData;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QSlider;
class QSpinBox;
class QSplitter;
class QTabWidget;
class QTimer;
class QVBoxLayout;

namespace pixmill::ui {

class ImageView;
class TAnchorPanel;
class PreviewWidget;
class HintsPanel;
class TProgress;

// Name of the program's folder under the configuration folder (its executable's name).
// Version shown in the start-up box and by --version: the project's version from CMakeLists.txt.
inline constexpr const char* kProgramVersion = PIXMILL_VERSION;
// Caption of the main window.
inline constexpr const char* kMainCaption = "pixmill (80xN) - Crop + ANSI Preview";
// Size of the window on its first run (later runs take the size it had when it was closed).
inline constexpr int kMainWidth = 1200;
inline constexpr int kMainHeight = 760;
// Width of the source picture pane at the first-run size.
inline constexpr int kDefaultSourceWidth = 420;
// From this window width on the Korvelshade tab shows its "Edge / Texture" group as a third column and the
// "ANSI Art" tab its AutoShader spin edits beside the other controls.
inline constexpr int kKorvelWideWidth = 1400;
// Top of the "ANSI Art" tab's AutoShader block in its place under the shader controls.
inline constexpr int kAnsiArtAutoShaderTop = 396;
// Quiet time after the last control change before a live preview renders.
inline constexpr int kLivePreviewDelayMs = 350;
// Text of the status bar.
inline constexpr const char* kStatusBarText = "Alt+S Save (ANSI/BIN/XBIN)    Alt+R Reset defaults    F12 Render";

// The "Look" presets: Brightness 1.0, then for "realistic", "cartoon" and "lineart" (compared
// without case) the dither, adjustments, window size, mode (and gray16 palette for lineart).
void ApplyLookPreset(Settings& s, const std::string& lookText);

// The Korvelshade presets of the "Preset:" box: sets the controls of preset `index` (0-10; list
// indexes and spin values clamped to their controls) and the number of retro passes it asks for
// (KorvelPassCount: 4 for "Extreme (4-Pass)", else 1), and returns that number. Any other index
// changes only the pass count, to 1.
int32_t ApplyKorvelPreset(Settings& s, int32_t index);

// True when `path` ends in the extension of a picture the program opens (.png, .jpg, .jpeg, .bmp, any case).
bool HasPictureExtension(const QString& path);
// The file a drop of `data` opens: the first local file with a picture extension, else the first local file
// (so that opening it says why it is no picture); empty when the drop holds no local file.
QString PictureFromDrop(const QMimeData* data);
// True when enough of the top edge of `frame` (where the title bar is) lies on one of `screens` for the
// window to be reached and moved there.
bool PlaceIsOnScreen(const QRect& frame, const QList<QRect>& screens);
// The status bar's figures for a score: mean CIEDE2000 and SSIM ("" for a score of no rows).
QString QualityFiguresText(const quality::TQualityScore& q);

class TMainForm : public QMainWindow {
  Q_OBJECT

 public:
  explicit TMainForm(QWidget* parent = nullptr);
  ~TMainForm() override;

  // --- Commands (event handlers) ----------------------------------------------------------
  void OpenImageClick();
  void RenderPreviewClick();
  void BestMatchClick();
  void SaveClick();
  void ClearSelectionClick();
  void PreviewFontClick();
  void BiosPreviewChange();
  void LoadPresetClick();
  void SavePresetClick();
  void ResetDefaults();
  void SettingsChanged();
  void UpdateGradientSetEnabled();
  void StyleChange();
  void LookChange();
  // "Shader style": selects the profile named by the box (lower-cased, trimmed; "ascii" also
  // selects the "ascii" glyph set). A name that cannot be a profile is refused with a message
  // and the box shows the current profile again.
  void ShaderStyleChange();
  void ShaderLoadClick();
  void ShaderSaveClick();
  void ShaderNewClick();
  void ImportShaderClick();
  void BrowseHexClick();
  void ClearHexClick();
  void FilterClick(int filter);
  // Selects "korvelshade" and renders with the render report.
  void RenderKorvelClick();
  void KorvelPresetChange();
  void TextureChange();
  void KorvelLoadClick();
  void KorvelSaveClick();
  void KorvelLoadAnsiClick();
  void UpdateLibraryLabels();
  void LoadPatchbookClick();
  void SavePatchbookClick();
  void ClearPatchbookClick();
  void BuildPresetClick();
  void LoadLabPresetClick();
  void ApplyLabPresetClick();
  // Appends "hh:mm:ss  message" to the AnsiLab log.
  void LogAnsiLab(const QString& message);
  // Key preview: handles Alt+R, Alt+S, F11, F12; true when the key was consumed.
  bool FormKeyDown(int key, Qt::KeyboardModifiers modifiers);

  // --- Render -------------------------------------------------------------------------------
  enum class TRenderOutcome { NotRun, Done, Canceled, Failed };
  // Converts the picture with the current settings into Cells/RowCount, with progress. Does
  // nothing without a picture or while a conversion runs. The grid is replaced only by a
  // conversion that finished: a cancelled or failed one leaves the previous grid as it was.
  TRenderOutcome Render();
  // Options of the current controls (BuildConvertOptions through the settings model).
  TConvertOptions BuildConvertOptions();
  // The Korvelshade render report text of r.
  static QString RenderReportText(const TKorvelRenderReport& r);

  // Opens `path` as the working picture; shows "Open failed" and keeps everything on failure. The open dialog,
  // the command line and a drop on the window all open pictures through here.
  bool OpenImageFile(const QString& path);

  // --- Live preview (mainform_live.cpp) ---------------------------------------------------------
  // "Live preview": on, any control change renders shortly after (kLivePreviewDelayMs), cancelling a live
  // render still running; renders of other commands (save, Best match) are never cancelled by it.
  QCheckBox* LivePreviewCheck() const { return liveCheck_; }
  // "Zoom": the preview at "Fit" (index 0), "1:1" (1) or "2:1" (2); kept in window.ini.
  QComboBox* ZoomBox() const { return zoomBox_; }
  void ApplyZoom();
  // The source pane follows the preview: while the preview shows only part of its grid (zoomed in and
  // scrolled), the source pane shows the same part of the picture, fitted to its pane; otherwise the whole
  // picture. Runs on every zoom, scroll, pane size and rendering.
  void SyncSourcePart();
  QScrollArea* PreviewScroll() const { return previewScroll_; }
  bool LivePreviewOn() const;
  // Live renders started and those cancelled by a later change (tests and the status bar).
  int LiveRenderCount() const { return liveRenders_; }
  int LiveRendersCanceled() const { return liveCanceled_; }

  // --- Window state between runs (mainform_window.cpp) -------------------------------------------
  // Folder the open-picture dialog starts in (the folder of the picture last chosen in it).
  const QString& LastOpenFolder() const { return lastOpenFolder_; }
  // Writes the window's place and the open dialog's folder to WindowStateFile(); a file that cannot be
  // written is given up quietly (the next run starts at the built-in place).
  void SaveWindowState();
  // The export dialogs' Author and Group start with what the user last confirmed in either dialog.
  void RememberSauceNames(const std::string& author, const std::string& group);

  // --- Settings -----------------------------------------------------------------------------
  // The settings as the controls show them now (integer spin edits read as typed).
  Settings CurrentSettings();
  // The crop box dragged over the picture, when there is one.
  std::optional<TCropBox> CropBox() const;
  // Puts every setting into its control and the window's state, then runs the follow-up
  // updates (gradient set, labels, hint list, font label, SettingsChanged). No render, look or
  // Korvelshade preset runs.
  void ApplySettings(const Settings& s);
  // INI text of the defaults captured at start-up (DefaultSettings).
  const std::string& DefaultSettingsText() const { return defaultSettings_; }
  void CaptureDefaults();

  // --- State (read-only views, for the commands' callers and tests) --------------------------
  bool HasPicture() const { return !sourceImage_.Empty(); }
  const TSourceImage& SourceImage() const { return sourceImage_; }
  const std::string& ImagePath() const { return imagePath_; }
  const TCellArray& Cells() const { return cells_; }
  int32_t RowCount() const { return rowCount_; }
  // The colours the grid's attribute indices stand for: the palette its conversion matched
  // against, hint palette included (what an XBIN save stores).
  const std::array<TPacked, 16>& CellsPalette() const { return cellsPalette_; }
  bool GridPresent() const;
  const TColorHintArray& HintList() const { return hintList_; }
  const QFont& PreviewFont() const { return previewFont_; }
  const std::string& KorvelStyleFile() const { return korvelStyleFile_; }
  const std::string& LabPresetPath() const { return labPresetPath_; }
  int32_t KorvelPassCount() const { return korvelPassCount_; }
  TEngine& Engine() { return *engine_; }
  // True while a conversion runs (the progress window exists).
  bool Converting() const;
  TProgress& Progress() const { return *progress_; }

  // --- Controls (tests and the neighbouring views) ---------------------------------------------
  const TSettingsBinding& Binding() const { return binding_; }
  QWidget* SettingControl(std::string_view name) const { return binding_.Control(name); }
  QTabWidget* Pages() const { return pages_; }
  // The handle between the tab area and the picture panes, and the one between source and preview.
  QSplitter* RowsSplitter() const { return rowsSplitter_; }
  QSplitter* PanesSplitter() const { return splitter_; }
  ImageView* View() const { return imageView_; }
  PreviewWidget* Preview() const { return preview_; }
  HintsPanel* Hints() const { return hintsPanel_; }
  QLabel* StatusLine1() const { return statusLine1_; }
  QLabel* StatusLine2() const { return statusLine2_; }
  QLabel* FontLabel() const { return fontLabel_; }
  QLabel* BayerLabel() const { return bayerLabel_; }
  QLabel* GradSetLabel() const { return gradSetLabel_; }
  QLabel* StatusBarLabel() const { return statusBarLabel_; }
  // The quality figures of the last render (right of the status bar; empty before the first render).
  QLabel* FiguresLabel() const { return figuresLabel_; }
  QLabel* ShaderStatusLabel() const { return shaderStatusLabel_; }
  QLabel* PatchbookLabel() const { return patchbookLabel_; }
  QLabel* KorvelStyleLabel() const { return korvelStyleLabel_; }
  QLabel* KorvelLibSizeLabel() const { return korvelLibSizeLabel_; }
  QLabel* TextureValueLabel() const { return textureValueLabel_; }
  QPlainTextEdit* AnsiLabLog() const { return ansiLabLog_; }
  QPushButton* Button(const QString& objectName) const;

  // Opens `path` (through OpenImageFile) once the window is up, before the start-up box, so that a failure's
  // message comes first and the start-up box after it; at once when the start-up box has already run.
  void OpenAtStartup(const QString& path);
  // Runs the queued start-up message box now when it has not run yet (tests), after the picture of
  // OpenAtStartup.
  void ShowStartupWarning();
  bool StartupWarningShown() const { return startupWarningShown_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // Layout (mainform_layout*.cpp)
  void BuildLayout();
  // Height of the tab area for a window of `windowHeight` until the user places the handle.
  int DefaultTabAreaHeight(int windowHeight) const;
  // Puts the splitter handles where the user left them, or the tab area at its default height.
  void ApplyPaneSizes();
  QWidget* BuildFileRenderTab();
  QWidget* BuildImageAdjustmentsTab();
  QWidget* BuildConversionTab();
  QWidget* BuildColorHintsTab();
  QWidget* BuildAnsiArtTab();
  QWidget* BuildKorvelTab();
  QWidget* BuildAnsiLabTab();
  QWidget* BuildPatchStyleTab();
  QWidget* BuildKorvelCoreColumn();
  QWidget* BuildKorvelLibraryColumn();
  QWidget* BuildKorvelEdgeGroup();
  // A wide window (kKorvelWideWidth and more) puts the Korvelshade tab's "Edge / Texture" group in a third
  // column beside the others, so the page is short enough to show whole; narrower, it stays under them.
  // Both return whether the page changed.
  bool FitKorvelColumns(int width);
  // The same width puts the "ANSI Art" tab's AutoShader spin edits in a column to the right of the others.
  bool FitAnsiArtColumns(int width);
  void BuildShaderControls(QWidget* page);

  // Control factories: settings controls take range, items and default from the settings
  // descriptor of `name`; a caption label goes 20 pixels above spin edits.
  QSpinBox* MakeSpin(QWidget* parent, std::string_view name, int x, int y, int w, int h = 24, bool captionAbove = true);
  QDoubleSpinBox* MakeFloatSpin(QWidget* parent, std::string_view name, int x, int y, int w, double step);
  QComboBox* MakeCombo(QWidget* parent, std::string_view name, int x, int y, int w, bool captionAbove = true);
  QCheckBox* MakeCheck(QWidget* parent, std::string_view name, int x, int y, int w, int h = 22);
  QSlider* MakeSlider(QWidget* parent, std::string_view name);
  QPushButton* MakeButton(QWidget* parent, const QString& caption, const QString& objectName);
  QLabel* MakeLabel(QWidget* parent, const QString& text, int x, int y, int w, int h = 18);
  // Connects a button to its command; the button is disabled while a conversion runs.
  QPushButton* Command(QPushButton* button, void (TMainForm::*command)());
  QScrollArea* WrapInScrollBox(QWidget* content);
  void ConnectSC(QWidget* control);  // SettingsChanged on change

  // Live preview (mainform_live.cpp)
  void BuildLivePreview(QWidget* page, int x, int y);
  void ScheduleLivePreview();
  // Every setting control, the hint list and the crop box schedule a live render when they change.
  void ConnectLivePreview();
  void LivePreviewTimeout();

  // After a finished render: the command's own status message ends, the quality figures show (mainform_figures.cpp).
  void ShowRenderFigures(const TConvertOptions& opts);

  // Helpers
  void UpdateStatusLabels();
  void UpdateFontLabel();
  void UpdateKorvelValueLabels();
  void RefreshHintList();
  void SyncPreview();
  void SetBusy(bool busy);
  void ReportUnhandled(const std::exception& e);
  // Takes the place and open folder of the previous run (see SaveWindowState).
  void RestoreWindowState();
  // Opens the progress window; the hooks of a render that reports to it and that its "Cancel" stops.
  TRenderHooks OpenProgress(const QString& caption);
  void CloseProgress();
  TRenderOutcome RenderBody(QString& failure);
  // Makes a finished rendering the window's grid: status lines and preview.
  void ShowRendered(TRendered r);
  // The high-quality conversion of a save, into its own buffer (nullopt: failed or cancelled, shown).
  std::optional<TRendered> ConvertForExport(const Settings& s);
  void SaveGrid(const TCellArray& grid, const std::array<TPacked, 16>& palette, bool iceColors);
  bool ReadPresetFile(const QString& path);
  bool WritePresetFile(const QString& path);
  // What reading a preset does beyond the settings: selecting the shader profile, loading the
  // Korvelshade style file.
  TSettingsReadHooks WindowReadHooks();
  // Shader library (mainform_shader.cpp).
  void InitShaderLibrary();
  QComboBox* ShaderStyleBox() const;
  // Refills the "Shader style" box and selects `name` (or shows it as the text when unlisted).
  void FillShaderList(const QString& name);
  void UpdateShaderStatus();
  // Selects the named profile; false (with the message shown) when the name is refused.
  bool SelectShaderProfileChecked(const QString& name);
  // AnsiLab (mainform_ansilab.cpp).
  void UpdateLabButtons();
  bool RunLabBuild(const QStringList& files);

  // --- State -------------------------------------------------------------------------------------
  std::unique_ptr<TEngine> engine_;
  TSourceImage sourceImage_;
  TSourceImage untouchedImage_;
  std::string imagePath_;
  TCellArray cells_;
  int32_t rowCount_ = 0;
  std::array<TPacked, 16> cellsPalette_{};
  bool rowsCut_ = false;  // the automatic row count of the last render was cut to kMaxRows
  TColorHintArray hintList_;
  QFont previewFont_;
  std::string defaultSettings_;
  TPreMatchCache preMatch_;  // PreMatchPath / PreMatchColors
  std::string korvelStyleFile_;
  std::string labPresetPath_;
  int32_t korvelPassCount_ = 1;  // Settings::KorvelPassCount (no control of its own)
  int32_t photoSweeps_ = 1;      // Settings::PhotoSweeps (no control of its own)
  int32_t photoCandidates_ = 6;  // Settings::PhotoCandidates (no control of its own)
  bool korvelReportPending_ = false;
  bool startupWarningShown_ = false;
  bool closeAfterRender_ = false;
  int renderDepth_ = 0;
  QString lastOpenFolder_;
  // Splitter handles the user placed (this run or an earlier one); absent: the built-in layout.
  std::optional<int> tabAreaHeight_;
  std::optional<int> sourceWidth_;
  bool livePreviewStored_ = false;  // window.ini's choice until the check box exists
  QCheckBox* liveCheck_ = nullptr;
  QWidget* ansiArtAutoShader_ = nullptr;
  TAnchorPanel* ansiArtPage_ = nullptr;
  QSplitter* korvelSplit_ = nullptr;
  QVBoxLayout* korvelCoreLayout_ = nullptr;
  QWidget* korvelEdge_ = nullptr;
  int zoomStored_ = 1;
  TRect renderedArea_{};  // the part of the picture the grid was rendered from (picture pixels)
  QComboBox* zoomBox_ = nullptr;
  QTimer* liveTimer_ = nullptr;
  bool liveRendering_ = false;
  // What a live render was asked to show: the settings, crop box, hints and picture. A change that leaves
  // it as it was (a button enabled again after a render) renders nothing.
  struct TLiveKey {
    Settings S;
    std::optional<std::array<int32_t, 4>> Crop;
    TColorHintArray Hints;
    std::string Picture;
    bool operator==(const TLiveKey&) const = default;
  };
  TLiveKey LiveKey();
  std::optional<TLiveKey> liveRunning_;  // the key of the live render running now
  std::optional<TLiveKey> liveShown_;    // the key of the grid the last finished live render made
  int liveRenders_ = 0;
  int liveCanceled_ = 0;
  // What the export dialogs' Author and Group last held (window.ini); empty on a first run.
  std::string sauceAuthor_;
  std::string sauceGroup_;
  QString startupPicture_;
  std::unique_ptr<TProgress> progress_;

  TSettingsBinding binding_;

  // --- Controls ------------------------------------------------------------------------------------
  QTabWidget* pages_ = nullptr;
  QSplitter* rowsSplitter_ = nullptr;
  QSplitter* splitter_ = nullptr;
  ImageView* imageView_ = nullptr;
  QScrollArea* previewScroll_ = nullptr;
  PreviewWidget* preview_ = nullptr;
  HintsPanel* hintsPanel_ = nullptr;
  QLabel* statusBarLabel_ = nullptr;
  QLabel* figuresLabel_ = nullptr;

  QLabel* statusLine1_ = nullptr;
  QLabel* statusLine2_ = nullptr;
  QLabel* fontLabel_ = nullptr;
  QLabel* bayerLabel_ = nullptr;
  QLabel* gradSetLabel_ = nullptr;
  QLabel* shaderStatusLabel_ = nullptr;
  QLabel* textureValueLabel_ = nullptr;
  QLabel* blockThresholdValueLabel_ = nullptr;
  QLabel* shadeWeightValueLabel_ = nullptr;
  QLabel* korvelStyleLabel_ = nullptr;
  QLabel* korvelLibSizeLabel_ = nullptr;
  QLabel* patchbookLabel_ = nullptr;
  QPlainTextEdit* ansiLabLog_ = nullptr;
  // Buttons whose commands must not start while a conversion runs.
  std::vector<QPushButton*> busyBlocked_;
};

}  // namespace pixmill::ui
