// Layout of the main window and its first four tab pages ("File && Render", "Image
// Adjustments", "Conversion Settings", "Color Hints"), with the control factories.
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ui/hints_panel.h"
#include "ui/image_filters.h"
#include "ui/image_view.h"
#include "ui/mainform.h"
#include "ui/mainform_layout_util.h"
#include "ui/preview_widget.h"

namespace pixmill::ui {

namespace {

// An unknown name gives an empty string, which the factories with a separate caption label take as
// "no caption".
QString DescCaption(std::string_view name) {
  const TSettingDesc* d = FindSettingDesc(name);
  return d != nullptr ? QString::fromUtf8(d->Caption.data(), static_cast<qsizetype>(d->Caption.size())) : QString();
}

// A caption label sized to its text (at least `minWidth`).
QLabel* CaptionLabel(QWidget* parent, const QString& text, int x, int y, int minWidth) {
  auto* label = new QLabel(text, parent);
  // A caption wider than its control runs on to the right instead of being cut: a 95 pixel text
  // over a 60 pixel spin edit gets a 95 pixel label, so the neighbor must start far enough away.
  const int w = std::max(minWidth, label->sizeHint().width());
  label->setGeometry(x, y, w, 18);
  return label;
}

}  // namespace

// ---------------------------------------------------------------------------
// Control factories

QSpinBox* TMainForm::MakeSpin(QWidget* parent, std::string_view name, int x, int y, int w, int h, bool captionAbove) {
  auto* spin = new QSpinBox(parent);
  spin->setGeometry(x, y, w, h);
  // Throws std::logic_error when the name has no descriptor. Range and default are set here,
  // before the callers connect SettingsChanged to the returned control.
  binding_.Bind(name, spin);
  if (captionAbove) {
    const QString caption = DescCaption(name);
    // The label is 18 pixels high and starts 20 above the control, leaving a gap of 2: for a spin
    // edit at y = 32 it covers 12 to 30. Callers have to leave that room free.
    if (!caption.isEmpty()) CaptionLabel(parent, caption, x, y - 20, w);
  }
  return spin;
}

QDoubleSpinBox* TMainForm::MakeFloatSpin(QWidget* parent, std::string_view name, int x, int y, int w, double step) {
  auto* spin = new QDoubleSpinBox(parent);
  spin->setGeometry(x, y, w, 24);
  // Bind sets two decimals, so a step below 0.01 would be rounded away: 1.00 plus 0.004 stays
  // 1.00.
  spin->setSingleStep(step);
  binding_.Bind(name, spin);
  const QString caption = DescCaption(name);
  if (!caption.isEmpty()) CaptionLabel(parent, caption, x, y - 20, w);
  return spin;
}

QComboBox* TMainForm::MakeCombo(QWidget* parent, std::string_view name, int x, int y, int w, bool captionAbove) {
  auto* combo = new QComboBox(parent);
  combo->setGeometry(x, y, w, 24);
  // The combo box is still empty at this point, so Bind fills it with the descriptor's items, if
  // it has any, before selecting the default.
  binding_.Bind(name, combo);
  if (captionAbove) {
    const QString caption = DescCaption(name);
    if (!caption.isEmpty()) CaptionLabel(parent, caption, x, y - 20, w);
  }
  return combo;
}

QCheckBox* TMainForm::MakeCheck(QWidget* parent, std::string_view name, int x, int y, int w, int h) {
  auto* check = new QCheckBox(DescCaption(name), parent);
  // The box may come out wider than `w` when its caption needs it; code that places something to
  // its right should use the resulting geometry, not `w`.
  check->setGeometry(x, y, std::max(w, check->sizeHint().width()), h);
  binding_.Bind(name, check);
  return check;
}

QSlider* TMainForm::MakeSlider(QWidget* parent, std::string_view name) {
  auto* slider = new QSlider(Qt::Horizontal, parent);
  slider->setTickPosition(QSlider::NoTicks);
  // Sets range and default, but no position: the caller has to call setGeometry on the returned
  // slider.
  binding_.Bind(name, slider);
  return slider;
}

QPushButton* TMainForm::MakeButton(QWidget* parent, const QString& caption, const QString& objectName) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(objectName);
  // Keeps Enter from pressing the button if it ever sits in a dialog.
  button->setAutoDefault(false);
  return button;
}

QLabel* TMainForm::MakeLabel(QWidget* parent, const QString& text, int x, int y, int w, int h) {
  auto* label = new QLabel(text, parent);
  label->setGeometry(x, y, w, h);
  return label;
}

QScrollArea* TMainForm::WrapInScrollBox(QWidget* content) {
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  // The page widens with the viewport, and scroll bars appear once the viewport is smaller than
  // the page's minimum size.
  scroll->setWidgetResizable(true);
  // The panel's children have to be in place by now. "File && Render" and "Image Adjustments" have
  // already called FinishLayout(2) themselves and get this second call as well; "Conversion
  // Settings" relies on this one alone.
  if (auto* panel = dynamic_cast<TAnchorPanel*>(content)) panel->FinishLayout();
  // The scroll area becomes the owner of the page; the scroll area itself has no parent until
  // addTab takes it.
  scroll->setWidget(content);
  return scroll;
}

// Connects the change signal that fits the control's class to SettingsChanged; a control of
// another class, such as a TRadioGroup, is left unconnected. Apart from the line edit's, these
// signals also fire when code changes the value, unless signals are blocked as in the binding's
// Load.
void TMainForm::ConnectSC(QWidget* control) {
  if (auto* spin = qobject_cast<QSpinBox*>(control)) {
    connect(spin, &QSpinBox::valueChanged, this, &TMainForm::SettingsChanged);
  } else if (auto* dspin = qobject_cast<QDoubleSpinBox*>(control)) {
    connect(dspin, &QDoubleSpinBox::valueChanged, this, &TMainForm::SettingsChanged);
  } else if (auto* check = qobject_cast<QCheckBox*>(control)) {
    connect(check, &QCheckBox::toggled, this, &TMainForm::SettingsChanged);
  } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
    connect(combo, &QComboBox::currentIndexChanged, this, &TMainForm::SettingsChanged);
  } else if (auto* slider = qobject_cast<QSlider*>(control)) {
    connect(slider, &QSlider::valueChanged, this, &TMainForm::SettingsChanged);
  } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
    // Fires on Enter or loss of focus, not on each key, so a half-typed path does not count as a
    // change. Setting the text from code does not fire it.
    connect(edit, &QLineEdit::editingFinished, this, &TMainForm::SettingsChanged);
  }
}

// ---------------------------------------------------------------------------
// Window layout

void TMainForm::BuildLayout() {
  // Two nested splitters make up the window: the vertical rowsSplitter_ holds the tab pages above
  // and splitter_ below, and the horizontal splitter_ holds the source picture at the left and the
  // preview at the right.
  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // The tab area above, the picture panes below, with a handle between them.
  rowsSplitter_ = new QSplitter(Qt::Vertical, central);
  rowsSplitter_->setObjectName(QStringLiteral("rowsSplitter"));
  // Dragging a handle stops at a pane's minimum size instead of folding the pane away, so the
  // minimum sizes set below are real limits.
  rowsSplitter_->setChildrenCollapsible(false);
  rowsSplitter_->setHandleWidth(5);
  column->addWidget(rowsSplitter_, 1);

  pages_ = new QTabWidget(rowsSplitter_);
  pages_->setObjectName(QStringLiteral("pages"));
  pages_->setDocumentMode(true);
  // The order of the addWidget calls is the order of the panes. The tab area has to stay at index
  // 0, because the handle's handler and ApplyPaneSizes read its height with sizes().value(0).
  rowsSplitter_->addWidget(pages_);

  // The doubled ampersand shows as a single "&"; one alone would mark a shortcut key. The Build
  // functions bind their controls as they run, so the tab order here is also the order in which
  // the binding loads and stores those settings.
  pages_->addTab(BuildFileRenderTab(), QStringLiteral("File && Render"));
  pages_->addTab(BuildImageAdjustmentsTab(), QStringLiteral("Image Adjustments"));
  pages_->addTab(BuildConversionTab(), QStringLiteral("Conversion Settings"));
  pages_->addTab(BuildColorHintsTab(), QStringLiteral("Color Hints"));
  pages_->addTab(BuildAnsiArtTab(), QStringLiteral("ANSI Art"));
  pages_->addTab(BuildKorvelTab(), QStringLiteral("Korvelshade"));
  pages_->addTab(BuildAnsiLabTab(), QStringLiteral("AnsiLab"));
  pages_->addTab(BuildPatchStyleTab(), QStringLiteral("PatchStyle"));
  // At least the room of the "File && Render" page's two status lines above the scrolling.
  pages_->setMinimumHeight(pages_->tabBar()->sizeHint().height() + 60);

  splitter_ = new QSplitter(Qt::Horizontal, rowsSplitter_);
  splitter_->setObjectName(QStringLiteral("splitter"));
  splitter_->setChildrenCollapsible(false);
  splitter_->setHandleWidth(5);

  imageView_ = new ImageView(splitter_);
  imageView_->setObjectName(QStringLiteral("imageView"));
  // Matches the 120 pixels that ApplyPaneSizes keeps for the preview at the other side of the
  // handle.
  imageView_->setMinimumWidth(120);
  splitter_->addWidget(imageView_);

  previewScroll_ = new QScrollArea(splitter_);
  previewScroll_->setObjectName(QStringLiteral("previewScroll"));
  // The preview keeps its own size and is scrolled, rather than being stretched to the pane.
  previewScroll_->setWidgetResizable(false);
  previewScroll_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The preview area is a black screen, also around and before the first grid.
  QPalette black = previewScroll_->viewport()->palette();
  black.setColor(QPalette::Window, Qt::black);
  // The fill uses the color of the viewport's background role, so the role must be Window for the
  // black set above to show.
  previewScroll_->viewport()->setBackgroundRole(QPalette::Window);
  previewScroll_->viewport()->setPalette(black);
  previewScroll_->viewport()->setAutoFillBackground(true);
  preview_ = new PreviewWidget;
  preview_->setObjectName(QStringLiteral("preview"));
  // The preview gets a plain pointer and does not share ownership, so the engine must stay alive
  // as long as the preview uses it.
  preview_->setEngine(engine_.get());
  previewScroll_->setWidget(preview_);
  // The source pane shows what the preview shows as it scrolls or its pane changes size.
  for (QScrollBar* bar : {previewScroll_->horizontalScrollBar(), previewScroll_->verticalScrollBar()}) {
    connect(bar, &QScrollBar::valueChanged, this, &TMainForm::SyncSourcePart);
    // A resized pane can leave the scroll position at 0 while a different part of the preview is
    // visible, so valueChanged alone would miss it.
    connect(bar, &QScrollBar::rangeChanged, this, &TMainForm::SyncSourcePart);
  }
  ApplyZoom();
  splitter_->addWidget(previewScroll_);
  splitter_->setStretchFactor(0, 0);
  // Extra width goes to the preview while the source pane keeps its width; the rows splitter below
  // does the same for the pictures against the tab area.
  splitter_->setStretchFactor(1, 1);
  // Qt fits these sizes to the real width, so before the window has its final size it is their
  // ratio that counts.
  splitter_->setSizes({kDefaultSourceWidth, kMainWidth - kDefaultSourceWidth});
  rowsSplitter_->addWidget(splitter_);
  rowsSplitter_->setStretchFactor(0, 0);
  rowsSplitter_->setStretchFactor(1, 1);
  // A handle the user drags is kept (for the rest of the run and in window.ini); until then the tab area
  // follows the window's height (DefaultTabAreaHeight).
  connect(rowsSplitter_, &QSplitter::splitterMoved, this, [this] { tabAreaHeight_ = rowsSplitter_->sizes().value(0); });
  // splitterMoved comes from a moved handle and not from setSizes, so the sizes ApplyPaneSizes
  // sets are not mistaken for the user's choice.
  connect(splitter_, &QSplitter::splitterMoved, this, [this] { sourceWidth_ = splitter_->sizes().value(0); });

  setCentralWidget(central);

  statusBarLabel_ = new QLabel(QString::fromUtf8(kStatusBarText), this);
  statusBarLabel_->setObjectName(QStringLiteral("statusBarText"));
  statusBar()->addWidget(statusBarLabel_, 1);
  figuresLabel_ = new QLabel(this);
  figuresLabel_->setObjectName(QStringLiteral("qualityFigures"));
  // A permanent widget stays visible beside a temporary status message, whereas statusBarLabel_ is
  // covered by one until it is cleared.
  statusBar()->addPermanentWidget(figuresLabel_);
  statusBar()->setSizeGripEnabled(true);
}

// Example with a tab bar of 30: base is max(200, 212) = 212. In a splitter 900 high, share is 495,
// so a page needing 300 counts and one needing 520 does not; need becomes 300. A window 50 pixels
// above kMainHeight gives 262, one 150 above would give 362 and is held at 300.
int TMainForm::DefaultTabAreaHeight(int windowHeight) const {
  // Today's 200 pixels (more when the tab bar is tall) at the first-run size. A taller window gives what it
  // adds to the tab area until the tallest page fits without scrolling; the pictures keep at least 45 % of
  // the height, and a page too tall for the rest scrolls without taking more room from them.
  const int bar = pages_->tabBar()->sizeHint().height();
  const int base = std::max(200, bar + 182);
  const int share = rowsSplitter_ != nullptr ? rowsSplitter_->height() * 55 / 100 : base;
  int need = base;
  for (int i = 0; i < pages_->count(); ++i) {
    auto* scroll = qobject_cast<QScrollArea*>(pages_->widget(i));
    // A page that is not a filled scroll area has no measurable content and does not influence the
    // height.
    if (scroll == nullptr || scroll->widget() == nullptr) continue;
    // Takes the larger of the layout's minimum and an explicitly set one, since pages placed by
    // coordinates may have just the latter, then adds the tab bar and 4 pixels to turn a page
    // height into a tab area height.
    const int page = scroll->widget()->minimumSizeHint().expandedTo(scroll->widget()->minimumSize()).height() + bar + 4;
    // A page above the share is ignored, not cut down to it, so the tallest page that does fit
    // decides.
    if (page <= share) need = std::max(need, page);
  }
  const int grown = base + std::max(0, windowHeight - kMainHeight);
  // The outer max keeps the result at base or above, also for a window lower than kMainHeight,
  // where grown equals base.
  return std::max(base, std::min(grown, need));
}

void TMainForm::ApplyPaneSizes() {
  if (rowsSplitter_ == nullptr) return;
  // Kept in a variable so that both column fits run: inside the || below, a true result from one
  // would skip the other.
  const bool korvel = FitKorvelColumns(rowsSplitter_->width());
  // A queued call repeats the whole method from the event loop, while this pass continues with the
  // present heights. The repetition ends when neither fit returns true, so both have to return
  // false once nothing is left to change.
  if (FitAnsiArtColumns(rowsSplitter_->width()) || korvel) {
    // The pages' new heights count once their layouts have settled.
    QMetaObject::invokeMethod(this, &TMainForm::ApplyPaneSizes, Qt::QueuedConnection);
  }
  const int total = rowsSplitter_->height() - rowsSplitter_->handleWidth();
  // Before the splitter has a usable height there is nothing to divide.
  if (total <= 0) return;
  // A height the user dragged takes precedence over the computed default.
  const int top = tabAreaHeight_ ? *tabAreaHeight_ : DefaultTabAreaHeight(height());
  // std::clamp needs its upper bound at or above the lower one, hence the inner max. With a
  // minimum of 90 and a total of 200 the bounds are 90 and 90, so the pictures get 110.
  // tabAreaHeight_ itself is not changed, so the user's height comes back when the window grows
  // again.
  const int clampedTop = std::clamp(top, pages_->minimumHeight(), std::max(pages_->minimumHeight(), total - 120));
  if (rowsSplitter_->sizes().value(0) != clampedTop) rowsSplitter_->setSizes({clampedTop, total - clampedTop});
  // Without a chosen width the stretch factors alone decide how the panes share the window.
  if (sourceWidth_ && splitter_->sizes().value(0) != *sourceWidth_) {
    const int width = splitter_->width() - splitter_->handleWidth();
    // With 700 pixels to share and a chosen width of 650, the source pane gets 580 and the preview
    // its 120.
    const int left = std::clamp(*sourceWidth_, imageView_->minimumWidth(), std::max(imageView_->minimumWidth(), width - 120));
    splitter_->setSizes({left, width - left});
  }
}

// ---------------------------------------------------------------------------
// "File && Render"

QWidget* TMainForm::BuildFileRenderTab() {
  auto* page = new TAnchorPanel;

  // Top row: a non-wrapping flow of buttons sized to their captions.
  auto* row = new QWidget(page);
  // A provisional place; the width is set again below once the contents can be measured.
  row->setGeometry(8, 8, 900, 40);
  auto* flow = new QHBoxLayout(row);
  flow->setContentsMargins(0, 0, 0, 0);
  flow->setSpacing(0);
  auto addButton = [&](const QString& caption, const QString& name, int extraLeft) {
    QPushButton* b = MakeButton(row, caption, name);
    // Neighboring buttons are 4 + 4 = 8 pixels apart. An extraLeft of 12 makes that 20 before
    // "Preview Font...", which sets off a new group.
    flow->addSpacing(4 + extraLeft);
    flow->addWidget(b);
    flow->addSpacing(4);
    return b;
  };
  QPushButton* open = addButton(QStringLiteral("Open Image..."), QStringLiteral("btnOpenImage"), 0);
  QPushButton* render = addButton(QStringLiteral("Render Preview"), QStringLiteral("btnRenderPreview"), 0);
  QPushButton* best = addButton(QStringLiteral("Best match"), QStringLiteral("btnBestMatch"), 0);
  QPushButton* save = addButton(QStringLiteral("Save..."), QStringLiteral("btnSave"), 0);
  QPushButton* clearSel = addButton(QStringLiteral("Clear Selection"), QStringLiteral("btnClearSelection"), 0);
  QPushButton* font = addButton(QStringLiteral("Preview Font..."), QStringLiteral("btnPreviewFont"), 12);
  fontLabel_ = new QLabel(row);
  fontLabel_->setObjectName(QStringLiteral("fontLabel"));
  flow->addSpacing(8);
  flow->addWidget(fontLabel_);
  flow->addSpacing(8);
  auto* bios = new QCheckBox(DescCaption("BiosPreview"), row);
  // Bound directly because MakeCheck would give it fixed coordinates, while here the row's layout
  // places it.
  binding_.Bind("BiosPreview", bios);
  flow->addSpacing(8);
  flow->addWidget(bios);
  flow->addSpacing(8);
  QPushButton* loadPreset = addButton(QStringLiteral("Load Preset..."), QStringLiteral("btnLoadPreset"), 12);
  QPushButton* savePreset = addButton(QStringLiteral("Save Preset..."), QStringLiteral("btnSavePreset"), 0);
  flow->addStretch(1);

  connect(open, &QPushButton::clicked, this, &TMainForm::OpenImageClick);
  connect(render, &QPushButton::clicked, this, &TMainForm::RenderPreviewClick);
  connect(best, &QPushButton::clicked, this, &TMainForm::BestMatchClick);
  connect(save, &QPushButton::clicked, this, &TMainForm::SaveClick);
  connect(clearSel, &QPushButton::clicked, this, &TMainForm::ClearSelectionClick);
  connect(font, &QPushButton::clicked, this, &TMainForm::PreviewFontClick);
  // This check box runs BiosPreviewChange and is not connected to SettingsChanged here.
  connect(bios, &QCheckBox::toggled, this, &TMainForm::BiosPreviewChange);
  connect(loadPreset, &QPushButton::clicked, this, &TMainForm::LoadPresetClick);
  connect(savePreset, &QPushButton::clicked, this, &TMainForm::SavePresetClick);
  // "Clear Selection" is not in this list, so code that walks busyBlocked_ leaves that button as
  // it is.
  busyBlocked_.insert(busyBlocked_.end(), {open, render, best, save, font, loadPreset, savePreset});
  // Has to come before the row is measured below, because the font label's text is part of the
  // layout's sizeHint.
  UpdateFontLabel();
  // The row never wraps: it is as wide as its contents need (at least 900 pixels), with room
  // for a longer font name in the label.
  row->setGeometry(8, 8, std::max(900, flow->sizeHint().width() + 96), 40);

  MakeCheck(page, "UseSelection", 12, 56, 200);
  BuildLivePreview(page, 230, 56);
  // Rows and CellW are not passed to ConnectSC, so editing them does not call SettingsChanged from
  // here; the binding's Store still picks up their values, typed but unconfirmed ones included.
  MakeSpin(page, "Rows", 12, 108, 100);
  MakeSpin(page, "CellW", 130, 108, 100);
  statusLine1_ = MakeLabel(page, QString(), 12, 142, 700);
  statusLine1_->setObjectName(QStringLiteral("statusLine1"));
  statusLine2_ = MakeLabel(page, QString(), 12, 160, 700);
  statusLine2_->setObjectName(QStringLiteral("statusLine2"));
  page->FinishLayout(2);
  return WrapInScrollBox(page);
}

// ---------------------------------------------------------------------------
// "Image Adjustments"

QWidget* TMainForm::BuildImageAdjustmentsTab() {
  auto* page = new TAnchorPanel;
  // WinX, WinY and Aspect are likewise bound without ConnectSC, unlike the picture adjustments
  // that follow.
  MakeSpin(page, "WinX", 12, 32, 80);
  MakeSpin(page, "WinY", 110, 32, 80);
  MakeFloatSpin(page, "Aspect", 210, 32, 100, 0.01);
  ConnectSC(MakeFloatSpin(page, "Gamma", 330, 32, 100, 0.05));
  ConnectSC(MakeFloatSpin(page, "Contrast", 450, 32, 100, 0.05));
  ConnectSC(MakeFloatSpin(page, "Saturation", 12, 90, 100, 0.05));
  ConnectSC(MakeFloatSpin(page, "DitherStrength", 130, 90, 120, 0.05));
  ConnectSC(MakeFloatSpin(page, "Brightness", 260, 90, 120, 0.05));

  // The eight filter buttons in one row under their label, 6 pixels around each, so that all
  // of them show on the page without scrolling (two rows of four would not fit its height).
  MakeLabel(page, QStringLiteral("Pre-render filters"), 12, 114, 600);
  // The index ties the parts together: caption i, object name "btnFilter" plus i, and
  // FilterClick(i) have to mean the same filter.
  const auto& captions = FilterButtonCaptions();
  for (int i = 0; i < kFilterCount; ++i) {
    QPushButton* b =
        MakeButton(page, QString::fromUtf8(captions[static_cast<size_t>(i)]), QStringLiteral("btnFilter%1").arg(i));
    // Buttons are 144 pixels apart: the first starts at x = 18, the eighth at 18 + 7 * 144 = 1026
    // and ends at 1158, which a narrow window reaches by scrolling.
    b->setGeometry(12 + 6 + i * (132 + 12), 132 + 6, 132, 32);
    // `i` is captured by value, since the loop variable is gone when the button is clicked.
    connect(b, &QPushButton::clicked, this, [this, i] { FilterClick(i); });
    busyBlocked_.push_back(b);
  }
  page->FinishLayout(2);
  return WrapInScrollBox(page);
}

// ---------------------------------------------------------------------------
// "Conversion Settings"

QWidget* TMainForm::BuildConversionTab() {
  auto* page = new TAnchorPanel;
  QComboBox* style = MakeCombo(page, "Style", 12, 32, 120);
  ConnectSC(style);
  // `activated` comes from a choice by the user, also when the same item is picked again, and not
  // from code that sets the index. On a real change SettingsChanged, connected to
  // currentIndexChanged, runs before StyleChange.
  connect(style, &QComboBox::activated, this, &TMainForm::StyleChange);
  ConnectSC(MakeCombo(page, "Mode", 150, 32, 120));
  ConnectSC(MakeCombo(page, "Dither", 290, 32, 120));
  ConnectSC(MakeCombo(page, "Palette", 430, 32, 120));
  ConnectSC(MakeCombo(page, "CellDiffModel", 590, 32, 190));
  ConnectSC(MakeSpin(page, "CellDiffAmount", 790, 32, 60));
  ConnectSC(MakeSpin(page, "CellTone", 860, 32, 60));

  QComboBox* look = MakeCombo(page, "Look", 12, 90, 120);
  // LookChange takes the place of SettingsChanged for this list. currentIndexChanged also fires
  // for changes made by code, except under blocked signals as in the binding's Load.
  connect(look, &QComboBox::currentIndexChanged, this, &TMainForm::LookChange);
  ConnectSC(MakeCombo(page, "ColorMetric", 150, 90, 280));

  MakeCheck(page, "Ice", 12, 128, 200);
  QCheckBox* palMatch = MakeCheck(page, "PalMatch", 12, 154, 220);
  // `clicked` is used instead of the `toggled` that ConnectSC would choose, so setChecked from
  // code does not run SettingsChanged.
  connect(palMatch, &QCheckBox::clicked, this, &TMainForm::SettingsChanged);

  auto* hexLabel = MakeLabel(page, QStringLiteral("Custom pre-match palette file (.hex, optional)"), 240, 134, 260);
  hexLabel->hide();  // belongs to the file edit, never shown
  // The file edit and its buttons start right of the check box's caption (240 or more).
  const int hexX = std::max(240, palMatch->geometry().right() + 12);
  // Above the file edit, in line with "iCE".
  QCheckBox* cellMatch = MakeCheck(page, "CellColorMatch", hexX, 128, 300);
  cellMatch->setToolTip(
      QStringLiteral("After the conversion, choose each cell's colors (and among blocks and shades its glyph) so the "
                     "cell's average color and the lightness and hue of its quarters come closest to the picture."));
  ConnectSC(cellMatch);
  auto* hexEdit = new QLineEdit(page);
  // At the check box's smallest width of 220 its right() is 12 + 220 - 1 = 231, so hexX is 243. A
  // wider caption moves the edit and both buttons together, because the buttons are placed
  // relative to hexX with gaps of 8.
  hexEdit->setGeometry(hexX, 152, 260, 24);
  hexEdit->setToolTip(
      QStringLiteral("Optional: choose a .hex palette file (2..256 colors). Leave blank to use built-in pre-match."));
  binding_.Bind("PreMatchHexFile", hexEdit);
  // Reacts to editing by hand; code that fills or clears the edit with setText gets no
  // SettingsChanged through this connection.
  ConnectSC(hexEdit);
  QPushButton* browse = MakeButton(page, QStringLiteral("Browse..."), QStringLiteral("btnBrowseHex"));
  browse->setGeometry(hexX + 268, 150, 80, 26);
  connect(browse, &QPushButton::clicked, this, &TMainForm::BrowseHexClick);
  QPushButton* clear = MakeButton(page, QStringLiteral("Clear"), QStringLiteral("btnClearHex"));
  clear->setGeometry(hexX + 356, 150, 60, 26);
  connect(clear, &QPushButton::clicked, this, &TMainForm::ClearHexClick);

  bayerLabel_ = MakeLabel(page, QString(), 12, 180, 640);
  bayerLabel_->setObjectName(QStringLiteral("bayerLabel"));
  page->Anchor(bayerLabel_, TAnchorPanel::kRight);
  QSlider* bayer = MakeSlider(page, "PreMatchBayerStrength");
  bayer->setGeometry(12, 198, 640, 32);
  bayer->setTickInterval(10);
  bayer->setToolTip(QStringLiteral(
      "0 disables ordered dithering for custom pre-match palettes. Higher values increase the Bayer 4x4 strength."));
  page->Anchor(bayer, TAnchorPanel::kRight);
  ConnectSC(bayer);

  MakeLabel(page, QStringLiteral("Block / shade weights (100=neutral)"), 12, 236, 400);
  // These captions stand left of their spin edits and their width comes from the two x values: the
  // first has 72 - 12 - 4 = 56 pixels, the third 406 - 310 - 4 = 92. MakeLabel does not widen
  // them, so a longer caption needs new coordinates here.
  struct Weight {
    const char* name;
    int spinX, captionX;
    const char* tip;
  };
  const Weight weights[] = {
      {"BlockUpWeight", 72, 12,
       "Preference for the upper-half block (\u2580). 100=neutral, >100 prefer, <100 discourage."},
      {"BlockDownWeight", 224, 150,
       "Preference for the lower-half block (\u2584). 100=neutral, >100 prefer, <100 discourage."},
      {"ShadeBlockWeight", 406, 310,
       "Preference for shade blocks (\u2591\u2592\u2593). 100=neutral, >100 prefer, <100 discourage."},
  };
  for (const Weight& w : weights) {
    // captionAbove is false because the caption goes to the left, 4 pixels lower than the spin
    // edit's top to line up with its text.
    QSpinBox* spin = MakeSpin(page, w.name, w.spinX, 254, 60, 24, false);
    // The tips are narrow strings with block characters, so they have to be compiled as UTF-8 to
    // decode properly here.
    spin->setToolTip(QString::fromUtf8(w.tip));
    QLabel* caption = MakeLabel(page, DescCaption(w.name), w.captionX, 258, w.spinX - w.captionX - 4);
    caption->setToolTip(spin->toolTip());
    ConnectSC(spin);
  }
  return WrapInScrollBox(page);
}

// ---------------------------------------------------------------------------
// "Color Hints": the hints panel builds the tab; its setting controls are bound here.

QWidget* TMainForm::BuildColorHintsTab() {
  hintsPanel_ = new HintsPanel;
  hintsPanel_->setObjectName(QStringLiteral("hintsPanel"));
  // The panel creates the controls and this page binds them, so they have to exist once its
  // constructor returns. A name without a descriptor, or a null control, makes Bind throw while
  // the window is being built.
  binding_.Bind("HintColor", hintsPanel_->colorCombo());
  binding_.Bind("HintTolerance", hintsPanel_->toleranceSpin());
  binding_.Bind("HintStrength", hintsPanel_->strengthSpin());
  binding_.Bind("UseHintPalette", hintsPanel_->useHintPaletteCheck());
  binding_.Bind("RefitHintedPaletteEachPass", hintsPanel_->refitCheck());
  binding_.Bind("PostFix", hintsPanel_->postFixCheck());
  binding_.Bind("PostFixPct", hintsPanel_->postFixPctSpin());
  binding_.Bind("PickRadius", hintsPanel_->dropperRadiusSpin());
  // One signal of the panel stands in for a ConnectSC call per control.
  connect(hintsPanel_, &HintsPanel::settingChanged, this, &TMainForm::SettingsChanged);

  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  // Hands the panel to the scroll area. Returning a scroll area with the page inside, as the other
  // pages here do, also lets DefaultTabAreaHeight measure this page.
  scroll->setWidget(hintsPanel_);
  return scroll;
}

}  // namespace pixmill::ui
