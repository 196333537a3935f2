// Colour hints: the "Color Hints" tab (colour bar, hint list, add/clear buttons, dropper) and the
// plain rules behind it.
//
// The window owns the hint list and the pictures; the panel edits the hint list through the
// pointer given to attach() and reads the picture through the getter given to it. It talks to
// the image view directly: the dropper flag, the dropper clicks and the crop box it makes.
// The setting controls of the tab (colour, tolerance, strength, the three check boxes, post-fix
// %, dropper radius) are built here with their defaults and ranges; the window binds them to its
// settings through the accessors and calls refreshHintList() after changing them from outside.
#pragma once

#include <QWidget>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "core/types.h"
#include "ui/image_view.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace pixmill {
class TEngine;
}

namespace pixmill::ui {

// --- Plain rules (no Qt) ----------------------------------------------------------------------------

// "Black", "Blue", ... "White", index 0-15.
const std::array<const char*, 16>& AnsiColorNames();
// Items of "ANSI color to bias toward": "0  Black" ... "15 White".
const std::array<const char*, 16>& BiasColorItems();

// Mean colour (packed) of a picture region, sampled on a grid of at most about 64 x 64 points:
// the region is clamped with ClampSelection, steps are max(1, size div 64). Black when
// `picture` is null or empty, or nothing was sampled.
TPacked AverageRegionColor(const TSourceImage* picture, const TRect& region);

// Lines of the hint list: the header "Hints: n   (tolerance=t)" and one line per hint, or the
// "No hints yet..." line.
std::vector<std::string> HintListLines(const TColorHintArray& hints, int32_t tolerance);

// Dropper button caption and tip text for the dropper state.
const char* DropperCaption(bool on);
const char* DropperTip(bool on);

// The square a dropper click at p with radius r samples and makes the crop box:
// (p.x - r, p.y - r) to (p.x + r + 1, p.y + r + 1), right and bottom exclusive.
TRect DropperSquare(TPoint p, int32_t radius);

// Colour bar geometry: width of one swatch for the bar's client width (at least 8), the swatch
// rectangle of colour i, and the colour under x (-1 when none).
int32_t SwatchWidth(int32_t clientWidth);
TRect SwatchRect(int32_t i, int32_t clientWidth, int32_t clientHeight);
int32_t SwatchHitTest(int32_t x, int32_t clientWidth);

// Number of hints per palette index.
std::array<int32_t, 16> HintCounts(const TColorHintArray& hints);

// "Add hint from selection": the message to show (and nothing appended), or an empty string
// when a hint was appended. colorIndex < 0 means no colour is selected.
std::string AddHintFromSelection(const TSourceImage* picture, bool hasSelection, const TRect& selection,
                                 int32_t colorIndex, int32_t strength, TColorHintArray& hints);

// --- The colour bar ------------------------------------------------------------------------------------

class ColorSwatchBar : public QWidget {
  Q_OBJECT

 public:
  explicit ColorSwatchBar(QWidget* parent = nullptr);
  void setHints(const TColorHintArray& hints);  // for the counts
  void setSelectedIndex(int32_t index);         // -1: none
  int32_t selectedIndex() const { return selected_; }
  void setEngine(const TEngine* engine) {
    engine_ = engine;
    update();
  }

 signals:
  // Left click on a swatch.
  void colorClicked(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  std::array<int32_t, 16> counts_{};
  int32_t selected_ = -1;
  const TEngine* engine_ = nullptr;
};

// --- The "Color Hints" tab -------------------------------------------------------------------------------

class HintsPanel : public QWidget {
  Q_OBJECT

 public:
  explicit HintsPanel(QWidget* parent = nullptr);

  // The window's hint list (edited in place), the image view (crop box, dropper clicks) and the
  // working picture (null when none is loaded). Call once after building the window.
  void attach(TColorHintArray* hints, ImageView* view, std::function<const TSourceImage*()> picture);
  void setEngine(const TEngine* engine);

  // Rebuilds the list text and repaints the colour bar (also after ReadSettings changed the list).
  void refreshHintList();

  // The commands of the tab, also reachable from the buttons.
  void addHintFromSelection();  // "Add hint from selection"
  void toggleDropper();         // dropper button, right click in the view while on
  void clearHints();            // "Clear hints"
  // Dropper click at picture point p: appends a hint and turns the sampled square into the crop box.
  void sampleHintAt(TPoint p);

  bool dropperOn() const { return dropperOn_; }
  // -1 when "ANSI color to bias toward" has no selection.
  int32_t selectedColorIndex() const;

  // Setting controls, for binding to the window's settings.
  QComboBox* colorCombo() const { return colorCombo_; }
  QSpinBox* toleranceSpin() const { return toleranceSpin_; }
  QSpinBox* strengthSpin() const { return strengthSpin_; }
  QCheckBox* useHintPaletteCheck() const { return useHintPaletteCheck_; }
  QCheckBox* refitCheck() const { return refitCheck_; }
  QCheckBox* postFixCheck() const { return postFixCheck_; }
  QSpinBox* postFixPctSpin() const { return postFixPctSpin_; }
  QSpinBox* dropperRadiusSpin() const { return radiusSpin_; }
  // Other parts, for tests and the window.
  ColorSwatchBar* swatchBar() const { return swatch_; }
  QPushButton* addHintButton() const { return addButton_; }
  QPushButton* dropperButton() const { return dropperButton_; }
  QPushButton* clearHintsButton() const { return clearButton_; }
  QLabel* tipLabel() const { return tipLabel_; }
  QPlainTextEdit* hintListMemo() const { return memo_; }

 signals:
  // The hint list changed (added, cleared); the window may mark its settings as changed.
  void hintsChanged();
  // A setting control of the tab changed (the window's SettingsChanged).
  void settingChanged();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void buildControls();
  void connectControls();

  TColorHintArray* hints_ = nullptr;
  ImageView* view_ = nullptr;
  std::function<const TSourceImage*()> picture_;
  bool dropperOn_ = false;

  ColorSwatchBar* swatch_ = nullptr;
  QComboBox* colorCombo_ = nullptr;
  QSpinBox* toleranceSpin_ = nullptr;
  QSpinBox* strengthSpin_ = nullptr;
  QCheckBox* useHintPaletteCheck_ = nullptr;
  QCheckBox* refitCheck_ = nullptr;
  QCheckBox* postFixCheck_ = nullptr;
  QSpinBox* postFixPctSpin_ = nullptr;
  QPushButton* addButton_ = nullptr;
  QPushButton* dropperButton_ = nullptr;
  QSpinBox* radiusSpin_ = nullptr;
  QLabel* tipLabel_ = nullptr;
  QPushButton* clearButton_ = nullptr;
  QPlainTextEdit* memo_ = nullptr;
};

}  // namespace pixmill::ui
