/*
 * Lets the user collect colour hints, each a sampled RGB paired with one of 16 ANSI colours and a
 * strength, and shows them as a text list and as counts on a colour bar. The free functions hold
 * the rules for averaging, geometry, wording and validation, and the widgets call them. The hint
 * list belongs to the caller and is set through attach; the panel appends to it from the selection
 * or from a dropper click, or clears it. After each such change refreshHintList must run, because
 * the memo and the bar hold copies, and hintsChanged then tells the listeners.
 */
#include "ui/hints_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QSpinBox>
#include <algorithm>
#include <cstdio>

#include "core/color_metrics.h"
#include "convert/convert_image.h"
#include "ui/dialogs.h"

namespace pixmill::ui {

namespace {

QColor ToQColor(TPacked c) {
  return QColor(PackedR(c), PackedG(c), PackedB(c));
}

}  // namespace

// --- plain rules -------------------------------------------------------------------------------------------------

const std::array<const char*, 16>& AnsiColorNames() {
  // The position in this table is the ANSI index, so the order must match the one hints store in
  // Index.
  static const std::array<const char*, 16> names{
      "Black",     "Blue",       "Green",       "Cyan",       "Red",       "Magenta",       "Brown",  "Light Gray",
      "Dark Gray", "Light Blue", "Light Green", "Light Cyan", "Light Red", "Light Magenta", "Yellow", "White"};
  return names;
}

// Row numbers double as ANSI indexes: the combo box is filled in this order and its current row is
// stored as the hint's Index. Sorting or inserting items would make hints point at other colours.
const std::array<const char*, 16>& BiasColorItems() {
  static const std::array<const char*, 16> items{"0  Black",       "1  Blue",
                                                 "2  Green",       "3  Cyan",
                                                 "4  Red",         "5  Magenta",
                                                 "6  Brown",       "7  Light Gray",
                                                 "8  Dark Gray",   "9  Light Blue",
                                                 "10 Light Green", "11 Light Cyan",
                                                 "12 Light Red",   "13 Light Magenta (pink)",
                                                 "14 Yellow",      "15 White"};
  return items;
}

// Averages a grid of samples rather than every pixel, so large regions stay cheap. The region is
// first passed through ClampSelection with the picture's size, as the dropper square can reach
// past an edge. A missing or empty picture gives 0.
TPacked AverageRegionColor(const TSourceImage* picture, const TRect& region) {
  if (picture == nullptr || picture->Empty()) return 0;
  const TRect r = ClampSelection(region, picture->Width, picture->Height);
  // The step is the side divided by 64, at least 1. A side of 1000 gives step 15 and 67 samples; a
  // side of 127 still gives step 1 and 127 samples, the most one axis can have.
  const int32_t rowStep = std::max(1, (r.Bottom - r.Top) / 64);
  const int32_t colStep = std::max(1, (r.Right - r.Left) / 64);
  int64_t sr = 0, sg = 0, sb = 0, count = 0;
  for (int32_t y = r.Top; y < r.Bottom; y += rowStep) {
    for (int32_t x = r.Left; x < r.Right; x += colStep) {
      const uint8_t* p = picture->PixelPtr(x, y);
      sr += p[0];
      sg += p[1];
      sb += p[2];
      ++count;
    }
  }
  // A region without pixels leaves count at 0, and this return keeps it out of the divisions
  // below.
  if (count == 0) return 0;
  return PackRGB(ClampByte(sr / count), ClampByte(sg / count), ClampByte(sb / count));
}

// The first line is a header with the count and the tolerance, so the text has to be rebuilt when
// either changes. Hints are numbered from 1 in list order.
std::vector<std::string> HintListLines(const TColorHintArray& hints, int32_t tolerance) {
  std::vector<std::string> lines;
  char buf[256];
  std::snprintf(buf, sizeof buf, "Hints: %d   (tolerance=%d)", static_cast<int>(hints.size()), tolerance);
  lines.emplace_back(buf);
  if (hints.empty()) {
    lines.emplace_back("No hints yet. Drag a selection on the image and click \"Add hint from selection\".");
    return lines;
  }
  for (size_t i = 0; i < hints.size(); ++i) {
    const TColorHint& h = hints[i];
    // The mask keeps the name lookup inside the 16 entries. The number printed before the name is
    // the unmasked Index, so an Index of 17 would show as 17 with the name Blue.
    std::snprintf(buf, sizeof buf, "%2d) %2d %s  src=(%3d,%3d,%3d)  strength=%d", static_cast<int>(i + 1),
                  static_cast<int>(h.Index), AnsiColorNames()[h.Index & 15], h.Color.R, h.Color.G, h.Color.B,
                  h.Strength);
    lines.emplace_back(buf);
  }
  return lines;
}

const char* DropperCaption(bool on) {
  return on ? "Dropper: ON (click image)" : "Dropper: OFF (click image)";
}

const char* DropperTip(bool on) {
  return on ? "Dropper is ON: click the image preview to sample a color and add a hint."
            : "Tip: Turn on Dropper, then click the image preview to add a hint.";
}

// Right and bottom are exclusive, hence the extra 1: radius 0 gives a single pixel, and radius 4
// at (10,10) gives 6 to 15, nine pixels each way. The result may lie partly outside the picture;
// AverageRegionColor handles that.
TRect DropperSquare(TPoint p, int32_t radius) {
  return TRect{p.X - radius, p.Y - radius, p.X + radius + 1, p.Y + radius + 1};
}

// Two pixels are reserved at each side and the rest is split into 16 by integer division: a width
// of 360 gives 356 / 16 = 22. The minimum of 8 also keeps the divisor in SwatchHitTest from being
// zero.
int32_t SwatchWidth(int32_t clientWidth) {
  return std::max(8, (clientWidth - 4) / 16);
}

// Swatches start every w pixels but are one pixel narrower, which leaves a gap between them. At a
// width of 360, swatch 1 runs from 24 up to but not including 45.
TRect SwatchRect(int32_t i, int32_t clientWidth, int32_t clientHeight) {
  const int32_t w = SwatchWidth(clientWidth);
  return TRect{w * i + 2, 2, w * i + 2 + w - 1, clientHeight - 2};
}

// Must use the same pitch and offset as SwatchRect. At a width of 360, x = 45 lies in the gap
// after swatch 1 and still counts as 1, while x = 354 gives 352 / 22 = 16 and so -1. Because of
// the truncation, x = 0 and x = 1 count as swatch 0.
int32_t SwatchHitTest(int32_t x, int32_t clientWidth) {
  const int32_t i = (x - 2) / SwatchWidth(clientWidth);  // truncates toward zero
  return (i >= 0 && i <= 15) ? i : -1;
}

// Hints with an Index of 16 or more are skipped, since they have no slot in the array.
std::array<int32_t, 16> HintCounts(const TColorHintArray& hints) {
  std::array<int32_t, 16> counts{};
  for (const TColorHint& h : hints)
    if (h.Index < 16) ++counts[h.Index];
  return counts;
}

// Returns the message to show, or an empty string when a hint was added. The checks run in the
// order the user has to act, and the list is untouched unless all of them pass. Equal hints are
// not merged, so repeating the action appends another entry.
std::string AddHintFromSelection(const TSourceImage* picture, bool hasSelection, const TRect& selection,
                                 int32_t colorIndex, int32_t strength, TColorHintArray& hints) {
  if (picture == nullptr || picture->Empty()) return "Open an image first.";
  if (!hasSelection) return "Drag a selection box on the image (left panel) first.";
  if (colorIndex < 0 || colorIndex > 15) return "Pick an ANSI color first.";
  TColorHint h;
  h.Color = UnpackRGB(AverageRegionColor(picture, selection));
  h.Index = static_cast<uint8_t>(colorIndex);
  h.Strength = strength;
  hints.push_back(h);
  return {};
}

// --- colour bar ------------------------------------------------------------------------------------------------------

ColorSwatchBar::ColorSwatchBar(QWidget* parent) : QWidget(parent) {
  setCursor(Qt::PointingHandCursor);
  setFixedSize(360, 40);
}

// Only the counts are kept, not the list, so this has to be called again after each change to the
// hints.
void ColorSwatchBar::setHints(const TColorHintArray& hints) {
  counts_ = HintCounts(hints);
  update();
}

// Values outside 0..15, such as the -1 of a combo box without a current row, remove the selection
// frame. No signal is emitted here, which lets the combo box and the bar update each other without
// looping.
void ColorSwatchBar::setSelectedIndex(int32_t index) {
  selected_ = (index >= 0 && index <= 15) ? index : -1;
  update();
}

void ColorSwatchBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().button());
  QFont f = font();
  f.setPointSize(8);
  p.setFont(f);
  const QFontMetrics fm(f);
  for (int32_t i = 0; i < 16; ++i) {
    const TRect r = SwatchRect(i, width(), height());
    if (r.Width() <= 0 || r.Height() <= 0) continue;
    // Without an engine the built-in VGA palette is used, so the bar can be painted before one is
    // set.
    const TPacked c = engine_ != nullptr ? engine_->PaletteColor(TPaletteKind::pkVGA, i)
                                         : BuiltinPalette(TPaletteKind::pkVGA)[static_cast<size_t>(i)];
    p.fillRect(QRect(r.Left, r.Top, r.Width(), r.Height()), ToQColor(c));
    p.setPen(Qt::black);
    p.setBrush(Qt::NoBrush);
    // A one-pixel outline drawn by QPainter covers one pixel more than the given width and height,
    // so 1 is subtracted to keep it within the fill.
    p.drawRect(QRect(r.Left, r.Top, r.Width() - 1, r.Height() - 1));
    if (counts_[static_cast<size_t>(i)] >= 1) {
      p.setPen(Qt::white);
      p.drawText(QPoint(r.Left + 2, r.Top + 2 + fm.ascent()), QString::number(counts_[static_cast<size_t>(i)]));
    }
  }
  // Drawn after the loop so that no neighbouring swatch paints over the frame.
  if (selected_ >= 0) {
    const TRect r = SwatchRect(selected_, width(), height());
    QPen pen(QColor(0, 255, 0));
    pen.setWidth(2);
    pen.setJoinStyle(Qt::MiterJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(r.Left + 0.5, r.Top + 0.5, std::max(0, r.Width() - 1), std::max(0, r.Height() - 1)));
  }
}

void ColorSwatchBar::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const int32_t i = SwatchHitTest(static_cast<int32_t>(e->position().x()), width());
  if (i < 0) return;
  // The bar is updated before the signal goes out, so listeners already find the new selection in
  // place.
  setSelectedIndex(i);
  emit colorClicked(i);
}

// --- the tab
// -------------------------------------------------------------------------------------------------------------

HintsPanel::HintsPanel(QWidget* parent) : QWidget(parent) {
  // The controls have to exist first, because refreshHintList reads the tolerance box and writes
  // to the memo and the bar.
  buildControls();
  refreshHintList();
}

namespace {

QLabel* Caption(QWidget* parent, const char* text, int x, int y, int w = 220) {
  auto* l = new QLabel(QString::fromUtf8(text), parent);
  l->setGeometry(x, y, w, 18);
  return l;
}

// The range is set before the value because a new QSpinBox covers 0..99 and clamps to it: a start
// value of 100 would otherwise become 99.
QSpinBox* Spin(QWidget* parent, int x, int y, int w, int lo, int hi, int value) {
  auto* s = new QSpinBox(parent);
  s->setGeometry(x, y, w, 24);
  s->setRange(lo, hi);
  s->setValue(value);
  return s;
}

QCheckBox* Check(QWidget* parent, const char* text, int x, int y, int w, bool checked) {
  auto* c = new QCheckBox(QString::fromUtf8(text), parent);
  c->setGeometry(x, y, w, 24);
  c->setChecked(checked);
  return c;
}

}  // namespace

// Creates the controls at fixed positions, with this panel as their parent and therefore their
// owner. Start values are set before any signal is connected, so building the page triggers no
// handlers.
void HintsPanel::buildControls() {
  auto* intro = new QLabel(
      QStringLiteral("Teach the converter your intended ANSI colors. 1) Drag a selection box on the image (left "
                     "panel). 2) Choose the ANSI color here. 3) Click \"Add hint from selection\". Hints bias palette "
                     "matching so pastel/saturated colors don't wash out."),
      this);
  intro->setWordWrap(true);
  intro->setGeometry(12, 12, 900, 36);

  swatch_ = new ColorSwatchBar(this);
  swatch_->move(12, 52);

  Caption(this, "ANSI color to bias toward", 12, 98);
  colorCombo_ = new QComboBox(this);
  colorCombo_->setGeometry(12, 118, 220, 24);
  for (const char* item : BiasColorItems()) colorCombo_->addItem(QString::fromUtf8(item));
  colorCombo_->setCurrentIndex(13);
  // The combo box is not connected yet, so the bar has to be given the same start colour by hand.
  swatch_->setSelectedIndex(13);

  Caption(this, "Hint tolerance (0..255)", 250, 98, 180);
  toleranceSpin_ = Spin(this, 250, 118, 180, 0, 255, 50);
  toleranceSpin_->setToolTip(QStringLiteral("Higher tolerance = bias applies to a wider range of similar colors."));
  Caption(this, "Hint strength", 450, 98, 180);
  strengthSpin_ = Spin(this, 450, 118, 180, 0, 50000, 100);
  strengthSpin_->setToolTip(QStringLiteral("Higher strength = stronger push toward the selected ANSI color."));

  useHintPaletteCheck_ = Check(this, "Use hints to build a temporary palette (VGAPAL)", 650, 118, 380, true);
  useHintPaletteCheck_->setToolTip(
      QStringLiteral("Recommended: hinted ANSI indexes use the sampled RGB as their palette entry when matching."));
  refitCheck_ = Check(this, "Refit hinted palette each pass (gentle)", 650, 142, 420, true);
  refitCheck_->setToolTip(
      QStringLiteral("When using multiple passes, slightly adjust ONLY hinted ANSI palette entries toward the colors "
                     "actually used. Helps convergence without palette drift."));
  postFixCheck_ = Check(this, "Post-fix colors using hints (final pass)", 650, 166, 420, true);
  postFixCheck_->setToolTip(
      QStringLiteral("After rendering, if a cell's sampled color is very close to a hinted color, snap FG/BG to that "
                     "ANSI index."));
  Caption(this, "Post-fix match % (0..100)", 650, 190, 200);
  postFixPctSpin_ = Spin(this, 650, 210, 120, 0, 100, 90);
  postFixPctSpin_->setToolTip(QStringLiteral("Higher = more strict. 90 means only very close cells are snapped."));

  addButton_ = new QPushButton(QStringLiteral("Add hint from selection"), this);
  addButton_->setGeometry(12, 152, 220, 30);
  dropperButton_ = new QPushButton(QString::fromUtf8(DropperCaption(false)), this);
  dropperButton_->setGeometry(12, 188, 220, 30);
  dropperButton_->setToolTip(
      QStringLiteral("Turn on, then click the image preview to sample a color and create a hint."));
  Caption(this, "Dropper radius (px)", 250, 190, 180);
  radiusSpin_ = Spin(this, 250, 210, 180, 0, 64, 4);
  radiusSpin_->setToolTip(QStringLiteral("0 = single pixel; higher averages a small square around the click."));
  tipLabel_ = new QLabel(QString::fromUtf8(DropperTip(false)), this);
  tipLabel_->setWordWrap(true);
  tipLabel_->setGeometry(450, 190, 190, 42);
  clearButton_ = new QPushButton(QStringLiteral("Clear hints"), this);
  clearButton_->setGeometry(250, 152, 180, 30);

  memo_ = new QPlainTextEdit(this);
  memo_->setReadOnly(true);
  memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo_->setGeometry(12, 250, 900, 220);

  // The page scrolls when it is smaller than its controls; the list grows with the page.
  setMinimumSize(1072, 480);
  connectControls();
}

void HintsPanel::connectControls() {
  // A click on the bar only moves the combo box, whose handler then updates the bar and reports
  // the change. Clicking the colour already selected changes no row, so settingChanged is not
  // emitted.
  connect(swatch_, &ColorSwatchBar::colorClicked, this, [this](int i) { colorCombo_->setCurrentIndex(i); });
  connect(colorCombo_, &QComboBox::currentIndexChanged, this, [this](int i) {
    swatch_->setSelectedIndex(i);
    emit settingChanged();
  });
  // The tolerance appears in the list's header line, so the text is rebuilt as well; the settings
  // below need only the signal.
  connect(toleranceSpin_, &QSpinBox::valueChanged, this, [this] {
    refreshHintList();
    emit settingChanged();
  });
  for (QSpinBox* s : {strengthSpin_, postFixPctSpin_})
    connect(s, &QSpinBox::valueChanged, this, &HintsPanel::settingChanged);
  for (QCheckBox* c : {useHintPaletteCheck_, refitCheck_, postFixCheck_})
    connect(c, &QCheckBox::toggled, this, &HintsPanel::settingChanged);
  connect(addButton_, &QPushButton::clicked, this, &HintsPanel::addHintFromSelection);
  connect(dropperButton_, &QPushButton::clicked, this, &HintsPanel::toggleDropper);
  connect(clearButton_, &QPushButton::clicked, this, &HintsPanel::clearHints);
}

void HintsPanel::resizeEvent(QResizeEvent* event) {
  // Below, the memo fills the page from its fixed corner but never shrinks under 900x220. A
  // 1200x700 page gives it 1176x440.
  QWidget::resizeEvent(event);
  // Anchored on all sides: keeps its distance to the right and bottom edges.
  memo_->setGeometry(12, 250, std::max(900, width() - 24), std::max(220, height() - 260));
}

// The list is kept by pointer, so it must stay alive until another one is attached. The picture is
// kept as a function and asked for at each use, which lets it change without a new attach. The
// list, the view and the function may each be empty.
void HintsPanel::attach(TColorHintArray* hints, ImageView* view, std::function<const TSourceImage*()> picture) {
  hints_ = hints;
  picture_ = std::move(picture);
  // Drops the connections from the previous view. Otherwise its clicks would still add hints, and
  // attaching the same view twice would add two for each click.
  if (view_ != nullptr) disconnect(view_, nullptr, this, nullptr);
  view_ = view;
  if (view_ != nullptr) {
    // A newly attached view takes over the dropper state the button already shows.
    view_->setDropperOn(dropperOn_);
    connect(view_, &ImageView::dropperSample, this, &HintsPanel::sampleHintAt);
    connect(view_, &ImageView::dropperOffRequested, this, [this] {
      // toggleDropper flips the state, so without this test a request to switch off would turn an
      // inactive dropper on.
      if (dropperOn_) toggleDropper();
    });
  }
  refreshHintList();
}

void HintsPanel::setEngine(const TEngine* engine) {
  swatch_->setEngine(engine);
}

int32_t HintsPanel::selectedColorIndex() const {
  return colorCombo_->currentIndex();
}

// Rebuilds the memo and the bar's counts from the attached list, or from an empty one when none is
// attached. Code that changes the list from outside has to call this to make the change visible.
void HintsPanel::refreshHintList() {
  static const TColorHintArray kNone;
  const TColorHintArray& hints = hints_ != nullptr ? *hints_ : kNone;
  QString text;
  for (const std::string& line : HintListLines(hints, toleranceSpin_->value())) {
    if (!text.isEmpty()) text += QLatin1Char('\n');
    text += QString::fromUtf8(line.c_str());
  }
  memo_->setPlainText(text);
  swatch_->setHints(hints);
}

void HintsPanel::addHintFromSelection() {
  const TSourceImage* pic = picture_ ? picture_() : nullptr;
  const bool hasSel = view_ != nullptr && view_->hasSelection();
  const TRect sel = view_ != nullptr ? view_->normalizedSelection() : TRect{};
  // Stands in when no list is attached, so the checks still run and their messages still appear; a
  // hint added to it is discarded.
  TColorHintArray scratch;
  TColorHintArray& list = hints_ != nullptr ? *hints_ : scratch;
  // An empty message means success. Otherwise the text is shown and the method returns without a
  // refresh or a signal.
  const std::string msg = AddHintFromSelection(pic, hasSel, sel, selectedColorIndex(), strengthSpin_->value(), list);
  if (!msg.empty()) {
    CurrentDialogs().Message(window(), MessageKind::Plain, ApplicationCaption(), QString::fromUtf8(msg.c_str()));
    return;
  }
  refreshHintList();
  emit hintsChanged();
}

// The flag is flipped first, because the caption, the tip and the view are all set from its new
// value.
void HintsPanel::toggleDropper() {
  dropperOn_ = !dropperOn_;
  dropperButton_->setText(QString::fromUtf8(DropperCaption(dropperOn_)));
  tipLabel_->setText(QString::fromUtf8(DropperTip(dropperOn_)));
  if (view_ != nullptr) view_->setDropperOn(dropperOn_);
}

// hintsChanged is emitted even if the list was already empty or none is attached.
void HintsPanel::clearHints() {
  if (hints_ != nullptr) hints_->clear();
  refreshHintList();
  emit hintsChanged();
}

// Adds a hint from a click on the preview, using the current colour and strength. Unlike the
// button, it ignores a click without a message when there is no picture, colour or list. The
// colour test also matters for the cast below, where -1 would become 255.
void HintsPanel::sampleHintAt(TPoint p) {
  const TSourceImage* pic = picture_ ? picture_() : nullptr;
  if (pic == nullptr || pic->Empty() || selectedColorIndex() < 0 || hints_ == nullptr) return;
  const TRect square = DropperSquare(p, radiusSpin_->value());
  TColorHint h;
  h.Color = UnpackRGB(AverageRegionColor(pic, square));
  h.Index = static_cast<uint8_t>(selectedColorIndex());
  h.Strength = strengthSpin_->value();
  hints_->push_back(h);
  // Picking a colour leaves the crop box as it was: the sampled square is no crop.
  refreshHintList();
  emit hintsChanged();
}

}  // namespace pixmill::ui
