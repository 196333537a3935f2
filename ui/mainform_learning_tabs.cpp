// The tab pages "ANSI Art", "Korvelshade", "AnsiLab" and "PatchStyle": the learning half of the
// window. Their commands are in mainform_shader.cpp, mainform_library.cpp and
// mainform_ansilab.cpp.
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QVBoxLayout>

#include "ui/mainform.h"
#include "ui/mainform_layout_util.h"

namespace pixmill::ui {

namespace {

// Looks the setting up by name and copies its caption into a QString. The length is passed along
// because a string view need not end in a zero byte. A name without a description gives an empty
// caption, so a mistyped name shows up as a blank label rather than as an error.
QString DescCaption(std::string_view name) {
  const TSettingDesc* d = FindSettingDesc(name);
  return d != nullptr ? QString::fromUtf8(d->Caption.data(), static_cast<qsizetype>(d->Caption.size())) : QString();
}

}  // namespace

// Wires the click to a form method and records the button in busyBlocked_, then hands the same
// button back so the call can be wrapped around MakeButton. A button with its own enabling rule
// must not go through here; btnApplyLabPreset is connected by hand for that reason.
QPushButton* TMainForm::Command(QPushButton* button, void (TMainForm::*command)()) {
  connect(button, &QPushButton::clicked, this, command);
  busyBlocked_.push_back(button);
  return button;
}

// ---------------------------------------------------------------------------
// "ANSI Art"

QWidget* TMainForm::BuildAnsiArtTab() {
  auto* page = new TAnchorPanel;
  MakeLabel(page,
            QStringLiteral("GlyphFit converts images by matching real DOS CP437 glyph shapes (good for rounded edges "
                           "and shading)."),
            12, 12, 900);
  ConnectSC(MakeCombo(page, "GlyphSet", 12, 62, 200));
  ConnectSC(MakeFloatSpin(page, "GlyphSmooth", 230, 62, 140, 0.05));
  QComboBox* gradMode = MakeCombo(page, "GradMode", 450, 62, 200);
  ConnectSC(gradMode);
  ConnectSC(MakeSpin(page, "ColorMatch", 12, 116, 200));
  ConnectSC(MakeFloatSpin(page, "ShadeBlend", 230, 116, 140, 0.05));
  QComboBox* gradSet = MakeCombo(page, "GradSet", 450, 116, 260, false);
  // This caption is made by hand, 20 pixels above the combo box, because its pointer is kept in
  // gradSetLabel_ for use after the page is built.
  gradSetLabel_ = MakeLabel(page, DescCaption("GradSet"), 450, 96, 260);
  gradSetLabel_->setObjectName(QStringLiteral("gradSetLabel"));
  ConnectSC(gradSet);
  // Runs after both the combo box and its label exist, since gradSetLabel_ is not set before that.
  UpdateGradientSetEnabled();

  // A freshly constructed Settings supplies the numbers in the caption, so the text follows the
  // defaults in that type and not the values currently set. The lone percent sign after "weights"
  // is left as it is, because arg() replaces a percent sign only when a digit follows.
  const Settings defaults;
  MakeLabel(page,
            QStringLiteral("YCbCr weights % (Y / Cb / Cr)  - default %1 / %2 / %3")
                .arg(defaults.YWeight)
                .arg(defaults.CbWeight)
                .arg(defaults.CrWeight),
            12, 148, 520);
  // The three weights share the caption line above them. Their x positions are 78 apart with a
  // width of 70, which leaves gaps of 8 pixels: 12 to 82, 90 to 160, 168 to 238.
  struct Weight {
    const char* name;
    int x;
    const char* tip;
  };
  const Weight weights[] = {
      {"YWeight", 12, "Y (luma) weight: higher favors brightness match"},
      {"CbWeight", 90, "Cb (blue/yellow) chroma weight: higher preserves blues"},
      {"CrWeight", 168, "Cr (red/cyan) chroma weight: higher preserves reds / skin"},
  };
  for (const Weight& w : weights) {
    QSpinBox* spin = MakeSpin(page, w.name, w.x, 168, 70, 24, false);
    spin->setToolTip(QString::fromUtf8(w.tip));
    ConnectSC(spin);
  }

  BuildShaderControls(page);

  // The AutoShader spin edits, under the shader controls (at 420, 468 and 516 on the page); a wide window
  // puts them in a column to the right (FitAnsiArtColumns).
  auto* autoShader = new QWidget(page);
  // The children are placed relative to this container, so the same constant is subtracted from
  // their page positions. Were it 400, the spin edits would sit at 20, 68 and 116 inside a
  // container 142 high, and still at 420, 468 and 516 on the page. Changing the constant alone
  // therefore does not move them in the narrow arrangement.
  autoShader->setGeometry(0, kAnsiArtAutoShaderTop, 320, 542 - kAnsiArtAutoShaderTop);
  // FitAnsiArtColumns needs this pointer and the page pointer; it does nothing while either one is
  // null.
  ansiArtAutoShader_ = autoShader;
  ansiArtPage_ = page;
  QSpinBox* passes = MakeSpin(autoShader, "AutoShaderPasses", 12, 420 - kAnsiArtAutoShaderTop, 200);
  passes->setToolTip(QStringLiteral("Run multiple refinement passes (higher = closer match, slower)."));
  ConnectSC(passes);
  QSpinBox* below = MakeSpin(autoShader, "AutoShader3x3BelowPct", 12, 468 - kAnsiArtAutoShaderTop, 200);
  below->setToolTip(QStringLiteral(
      "If the cell match is below this %, refine block/shade colors using a 3x3 neighborhood average. 0 = off."));
  ConnectSC(below);
  QSpinBox* blocks = MakeSpin(autoShader, "AutoShaderBlocksOnlyPct", 12, 516 - kAnsiArtAutoShaderTop, 200);
  blocks->setToolTip(
      QStringLiteral("If \u2591\u2592\u2593\u2588 can match the cell at or above this %, pick blocks instead of ASCII. "
                     "0 = off."));
  ConnectSC(blocks);
  return WrapInScrollBox(page);
}

// Moves the AutoShader block between its place under the shader controls and a second column, and
// returns true only when it really moved. The threshold is the one FitKorvelColumns uses, so both
// pages change their arrangement at the same width.
bool TMainForm::FitAnsiArtColumns(int width) {
  if (ansiArtAutoShader_ == nullptr || ansiArtPage_ == nullptr) return false;
  const QPoint at = width >= kKorvelWideWidth ? QPoint(740, 40) : QPoint(0, kAnsiArtAutoShaderTop);
  // The block's current position serves as the state, so there is no separate flag to keep in
  // step. Repeated calls at widths on the same side of the threshold end here without a new layout
  // pass.
  if (ansiArtAutoShader_->pos() == at) return false;
  ansiArtAutoShader_->move(at);
  // The page's minimum size was taken from the old position and has to be measured again, or the
  // scroll range would not match. In the wide arrangement the block ends at 740 + 320 = 1060, so
  // with a margin of 8 the page needs at least 1068 pixels of width.
  ansiArtPage_->Relayout();
  return true;
}

// The shader style row, the shader import controls and the shader status line of "ANSI Art".
void TMainForm::BuildShaderControls(QWidget* page) {
  auto* shaderStyle = new QComboBox(page);
  // Must come before the lineEdit() connection below, because a combo box that is not editable has
  // no line edit and returns null there.
  shaderStyle->setEditable(true);
  shaderStyle->setGeometry(12, 224, 200, 24);
  binding_.Bind("ShaderProfile", shaderStyle);
  // A picked entry or a typed name that was confirmed (Enter or leaving the box).
  connect(shaderStyle, &QComboBox::activated, this, &TMainForm::ShaderStyleChange);
  // editingFinished comes on Enter and again when the focus leaves, and a picked entry also
  // reports through activated. ShaderStyleChange can therefore run more than once for the same
  // name and has to cope with that.
  connect(shaderStyle->lineEdit(), &QLineEdit::editingFinished, this, &TMainForm::ShaderStyleChange);
  MakeLabel(page, DescCaption("ShaderProfile"), 12, 204, 200);
  struct ShaderButton {
    const char* caption;
    const char* name;
    int x;
    const char* tip;
  };
  const ShaderButton shaderButtons[] = {
      {"Load", "btnShaderLoad", 220, "Load a KorvelShade/Shader style profile from the styles folder"},
      {"Save", "btnShaderSave", 284, "Save the current style profile to the styles folder"},
      {"New", "btnShaderNew", 348, "Clear the current profile (start fresh)"},
  };
  // Runs parallel to shaderButtons: entry i is the command of button i. The loop takes its count
  // from shaderButtons, so a button added there needs its command at the same position here, or
  // the loop would read past the end of this array.
  void (TMainForm::*const shaderCommands[])() = {&TMainForm::ShaderLoadClick, &TMainForm::ShaderSaveClick,
                                                 &TMainForm::ShaderNewClick};
  for (size_t i = 0; i < std::size(shaderButtons); ++i) {
    const ShaderButton& sb = shaderButtons[i];
    QPushButton* b = MakeButton(page, QString::fromUtf8(sb.caption), QString::fromUtf8(sb.name));
    b->setGeometry(sb.x, 224, 60, 24);
    b->setToolTip(QString::fromUtf8(sb.tip));
    connect(b, &QPushButton::clicked, this, shaderCommands[i]);
    // Recorded by hand in the same list that Command() fills, so these buttons are blocked
    // together with the others while the form is busy.
    busyBlocked_.push_back(b);
  }

  ConnectSC(MakeCheck(page, "DosBoxModel", 12, 252, 460));
  ConnectSC(MakeCheck(page, "UseShaderBin", 12, 274, 360));
  ConnectSC(MakeSpin(page, "ShaderRows", 12, 318, 120));
  QPushButton* import =
      MakeButton(page, QStringLiteral("Import shader (BIN/ANS)..."), QStringLiteral("btnImportShader"));
  import->setGeometry(150, 314, 180, 28);
  connect(import, &QPushButton::clicked, this, &TMainForm::ImportShaderClick);
  busyBlocked_.push_back(import);
  MakeCheck(page, "LearnShadeOnly", 12, 348, 520);
  shaderStatusLabel_ = MakeLabel(page, QString(), 12, 374, 900);
  shaderStatusLabel_->setObjectName(QStringLiteral("shaderStatusLabel"));
  // Has to stay last, after the profile combo box is bound and shaderStatusLabel_ is set, because
  // it fills both.
  InitShaderLibrary();  // the profile list and the status line
}

// ---------------------------------------------------------------------------
// "Korvelshade" (placed by layouts rather than by position)

namespace {

// A spin edit with its caption above, as one column of a row.
QWidget* Captioned(const QString& caption, QWidget* control) {
  // The box starts without a parent, and so may the control: adding the label and the control to
  // the layout makes the box their parent. From then on the control's parent is this box, and
  // whoever places the returned box owns all three.
  auto* box = new QWidget;
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(2);
  v->addWidget(new QLabel(caption));
  v->addWidget(control);
  return box;
}

}  // namespace

// Builds the left column as a group without a parent; the splitter in BuildKorvelTab takes
// ownership when it is added. The same holds for the widgets made here without a parent, which the
// group adopts through its layout.
QWidget* TMainForm::BuildKorvelLibraryColumn() {
  auto* group = new QGroupBox(QStringLiteral("Library / Training"));
  group->setMinimumHeight(260);
  auto* v = new QVBoxLayout(group);
  auto* loadSave = new QHBoxLayout;
  QPushButton* load = Command(MakeButton(group, QStringLiteral("Load..."), QStringLiteral("btnKorvelLoad")),
                              &TMainForm::KorvelLoadClick);
  QPushButton* save = Command(MakeButton(group, QStringLiteral("Save..."), QStringLiteral("btnKorvelSave")),
                              &TMainForm::KorvelSaveClick);
  loadSave->addWidget(load);
  loadSave->addWidget(save);
  v->addLayout(loadSave);
  QPushButton* loadAnsi =
      Command(MakeButton(group, QStringLiteral("Load ANSI..."), QStringLiteral("btnKorvelLoadAnsi")),
              &TMainForm::KorvelLoadAnsiClick);
  loadAnsi->setFixedHeight(28);
  v->addWidget(loadAnsi);

  auto* cols = new QHBoxLayout;
  auto* weight = new QSpinBox;
  weight->setMaximumWidth(90);
  binding_.Bind("KorvelImportWeight", weight);
  auto* passes = new QSpinBox;
  passes->setMaximumWidth(90);
  binding_.Bind("KorvelImportPasses", passes);
  auto* mirror = new QCheckBox(DescCaption("KorvelImportMirrorH"));
  binding_.Bind("KorvelImportMirrorH", mirror);
  mirror->setToolTip(QStringLiteral("Augment: mirror horizontal (learn mirrored patterns too)"));
  cols->addWidget(Captioned(DescCaption("KorvelImportWeight"), weight));
  cols->addWidget(Captioned(DescCaption("KorvelImportPasses"), passes));
  // The check box carries its caption beside it and not above, so it is aligned to the bottom to
  // stand level with the spin edits instead of their captions.
  cols->addWidget(mirror, 0, Qt::AlignBottom);
  v->addLayout(cols);

  korvelStyleLabel_ = new QLabel(QStringLiteral("Style: (none)"));
  korvelStyleLabel_->setObjectName(QStringLiteral("korvelStyleLabel"));
  korvelStyleLabel_->setWordWrap(true);
  // The minimum height reserves room for a wrapped second line, so a longer style name does not
  // push the rows below it down. The library size label is treated the same way.
  korvelStyleLabel_->setMinimumHeight(34);
  v->addWidget(korvelStyleLabel_);
  korvelLibSizeLabel_ = new QLabel(QStringLiteral("Lib size: 10x10=0\r\n5x5=0  3x3=0"));
  korvelLibSizeLabel_->setObjectName(QStringLiteral("korvelLibSizeLabel"));
  korvelLibSizeLabel_->setWordWrap(true);
  korvelLibSizeLabel_->setMinimumHeight(42);
  v->addWidget(korvelLibSizeLabel_);
  // Takes up spare height, which keeps the rows together at the top when the splitter is taller
  // than the column needs.
  v->addStretch(1);
  return group;
}

// Stacks the groups in a fixed order: "Core" is item 0, "Diffusion" 1, "Options" 2, "Edge /
// Texture" 3, then the stretch. FitKorvelColumns puts the edge group back by that index, so a
// group added or removed above it means changing the number there too.
QWidget* TMainForm::BuildKorvelCoreColumn() {
  auto* column = new QWidget;
  auto* v = new QVBoxLayout(column);
  v->setContentsMargins(0, 0, 0, 0);

  // "Core"
  auto* core = new QGroupBox(QStringLiteral("Core"));
  core->setMinimumHeight(190);
  auto* coreGrid = new QGridLayout(core);
  auto addSpin = [&](QGridLayout* grid, std::string_view name, int row, int col) {
    auto* spin = new QSpinBox;
    spin->setMaximumWidth(120);
    binding_.Bind(name, spin);
    ConnectSC(spin);
    grid->addWidget(Captioned(DescCaption(name), spin), row, col);
    return spin;
  };
  auto addCombo = [&](QGridLayout* grid, std::string_view name, int row, int col) {
    auto* combo = new QComboBox;
    combo->setMaximumWidth(220);
    binding_.Bind(name, combo);
    ConnectSC(combo);
    grid->addWidget(Captioned(DescCaption(name), combo), row, col);
    return combo;
  };
  addSpin(coreGrid, "KorvelStrength", 0, 0);
  addSpin(coreGrid, "KorvelTone", 0, 1);
  addCombo(coreGrid, "KorvelColorMetric", 0, 2);
  addSpin(coreGrid, "KorvelWindow", 1, 0);
  addSpin(coreGrid, "KorvelStep", 1, 1);
  addCombo(coreGrid, "KorvelGlyphSet", 1, 2);
  // Column 3 holds no control. Giving it the stretch lets it swallow the spare width, so the three
  // columns of controls stay packed at the left. "Diffusion" does the same with its column 2.
  coreGrid->setColumnStretch(3, 1);
  v->addWidget(core);

  // "Diffusion"
  auto* diff = new QGroupBox(QStringLiteral("Diffusion"));
  diff->setMinimumHeight(110);
  auto* diffGrid = new QGridLayout(diff);
  addCombo(diffGrid, "KorvelDiffModel", 0, 0);
  addSpin(diffGrid, "KorvelDiffAmount", 0, 1);
  diffGrid->setColumnStretch(2, 1);
  v->addWidget(diff);

  // "Options"
  auto* options = new QGroupBox(QStringLiteral("Options"));
  options->setMinimumHeight(92);
  auto* optGrid = new QGridLayout(options);
  struct Opt {
    const char* name;
    const char* tip;
  };
  const Opt opts[] = {
      {"KorvelLumaOnly", "Luma-only matching (ignore hue when picking glyph/colors)"},
      {"KorvelAutoShader", "AutoShader tone field (10x10 window, step 5)"},
      {"KorvelGlyphOnly", "Glyph-only (keep existing colors; change characters only)"},
      {"KorvelEdgeShade", "Edge texture (prefer shade blocks on palette boundaries)"},
      {"KorvelCornersShadesOnly", "Corners/junctions: shades only (avoid half-blocks)"},
  };
  int i = 0;
  for (const Opt& o : opts) {
    auto* check = new QCheckBox(DescCaption(o.name));
    binding_.Bind(o.name, check);
    check->setToolTip(QString::fromUtf8(o.tip));
    ConnectSC(check);
    // Fills the grid three to a row from the running index: KorvelGlyphOnly with i = 2 lands in
    // row 0, column 2, and KorvelEdgeShade with i = 3 starts row 1 at column 0. A further option
    // needs just a new entry in the table.
    optGrid->addWidget(check, i / 3, i % 3);
    ++i;
  }
  v->addWidget(options);

  // The page is built in the narrow arrangement, with the edge group inside the column. The group
  // and this layout are remembered so that FitKorvelColumns can move the group out and back.
  korvelEdge_ = BuildKorvelEdgeGroup();
  korvelCoreLayout_ = v;
  v->addWidget(korvelEdge_);
  v->addStretch(1);
  return column;
}

// Moves the edge group between the core column and a third splitter column, and returns true only
// when the arrangement changed. Until all three pointers are set it returns false, so it may be
// called before the page has been built.
bool TMainForm::FitKorvelColumns(int width) {
  if (korvelSplit_ == nullptr || korvelEdge_ == nullptr || korvelCoreLayout_ == nullptr) return false;
  const bool wide = width >= kKorvelWideWidth;
  const bool isWide = korvelEdge_->parentWidget() == korvelSplit_;
  // The group's parent tells which arrangement is in force: the splitter itself when wide, the
  // column widget when narrow. This check ends the call while the width stays on one side of the
  // threshold, so the hints are not dropped on each resize.
  if (wide == isWide) return false;
  if (wide) {
    korvelSplit_->addWidget(korvelEdge_);  // takes it out of the column
    // Index 2 is the edge group, after the library (0) and core (1) columns. Its factor equals
    // that of the core column, so the two share added width while the library column, with factor
    // 0, keeps its own.
    korvelSplit_->setStretchFactor(2, 1);
  } else {
    // Inserting it into the layout gives it the column as parent, which also takes it out of the
    // splitter. Index 3 places it ahead of the closing stretch.
    korvelCoreLayout_->insertWidget(3, korvelEdge_);  // back under "Options"
  }
  // Qt hides a widget when its parent changes, so it is shown again explicitly in both directions.
  korvelEdge_->show();
  // The page is usually hidden (another tab is current), where Qt does not pass a changed size up the
  // widgets: the size hints are dropped here so the page's minimum size is the new one at once.
  QWidget* page = korvelSplit_->parentWidget() != nullptr ? korvelSplit_->parentWidget()->parentWidget() : nullptr;
  // The splitter's parent is the group box and that one's parent is the page; both links come from
  // the layouts in BuildKorvelTab. Another container put between them would make this stop one
  // level short of the page.
  if (page != nullptr) {
    // The search goes through all levels below the page but leaves out the page itself, which is
    // why the page's own layout is invalidated separately after the loop.
    for (QWidget* w : page->findChildren<QWidget*>()) {
      w->updateGeometry();
      if (w->layout() != nullptr) w->layout()->invalidate();
    }
    if (page->layout() != nullptr) page->layout()->invalidate();
  }
  return true;
}

QWidget* TMainForm::BuildKorvelEdgeGroup() {
  // "Edge / Texture"
  auto* edge = new QGroupBox(QStringLiteral("Edge / Texture"));
  edge->setMinimumHeight(240);
  auto* ev = new QVBoxLayout(edge);
  auto* sample = new QComboBox;
  sample->setMinimumWidth(90);
  binding_.Bind("KorvelEdgeSample", sample);
  ConnectSC(sample);
  auto* sampleRow = new QHBoxLayout;
  sampleRow->addWidget(Captioned(DescCaption("KorvelEdgeSample"), sample));
  sampleRow->addStretch(1);
  ev->addLayout(sampleRow);
  // The last parameter is a reference to a pointer, so the member passed in receives the new
  // label. The label starts out empty; its fixed width of 40 keeps the slider's length steady
  // while the number beside it gains or loses digits.
  auto addTrack = [&](const QString& caption, std::string_view name, int tick, QLabel*& valueLabel) {
    ev->addWidget(new QLabel(caption));
    auto* row = new QHBoxLayout;
    QSlider* slider = MakeSlider(nullptr, name);
    slider->setTickInterval(tick);
    ConnectSC(slider);
    valueLabel = new QLabel;
    valueLabel->setFixedWidth(40);
    row->addWidget(slider, 1);
    row->addWidget(valueLabel);
    ev->addLayout(row);
  };
  addTrack(QStringLiteral("Block threshold (more shading \u27F7 more half-blocks)"), "KorvelBlockThreshold", 5,
           blockThresholdValueLabel_);
  // Possible only after addTrack, which is what sets this pointer.
  blockThresholdValueLabel_->setObjectName(QStringLiteral("blockThresholdValue"));
  addTrack(QStringLiteral("Shade weight (edge texture strength)"), "KorvelShadeWeight", 20, shadeWeightValueLabel_);
  shadeWeightValueLabel_->setObjectName(QStringLiteral("shadeWeightValue"));
  ev->addStretch(1);
  return edge;
}

// Uses a plain widget with layouts, so its minimum size comes from the layouts and not from a
// measured bounding box as on the TAnchorPanel pages.
QWidget* TMainForm::BuildKorvelTab() {
  auto* page = new QWidget;
  auto* outer = new QVBoxLayout(page);
  outer->setContentsMargins(8, 8, 8, 8);
  auto* group = new QGroupBox(QStringLiteral("Korvelshade (char-driven bias / \"dither-like\" mode)"));
  outer->addWidget(group);
  outer->addStretch(1);
  auto* gv = new QVBoxLayout(group);

  // First row: preset, style, texture, include blocks; "Render Korvelshade" on the right.
  auto* first = new QHBoxLayout;
  first->addWidget(new QLabel(QStringLiteral("Preset:")));
  auto* preset = new QComboBox;
  preset->setFixedWidth(160);
  binding_.Bind("KorvelPreset", preset);
  // Connected after Bind, so an index change made during binding does not run KorvelPresetChange.
  // Later changes made by code do run it, since currentIndexChanged does not tell them from a
  // user's choice.
  connect(preset, &QComboBox::currentIndexChanged, this, &TMainForm::KorvelPresetChange);
  first->addWidget(preset);
  first->addWidget(new QLabel(QStringLiteral("Style:")));
  auto* style = new QComboBox;
  style->setFixedWidth(120);
  binding_.Bind("KorvelRetroStyle", style);
  first->addWidget(style);
  first->addWidget(new QLabel(QStringLiteral("Texture:")));
  QSlider* texture = MakeSlider(nullptr, "KorvelTexture");
  texture->setFixedSize(190, 34);
  first->addWidget(texture);
  textureValueLabel_ = new QLabel;
  textureValueLabel_->setObjectName(QStringLiteral("textureValue"));
  textureValueLabel_->setMinimumWidth(28);
  first->addWidget(textureValueLabel_);
  // Connected once textureValueLabel_ exists, so a change of the slider cannot reach TextureChange
  // before there is a label.
  connect(texture, &QSlider::valueChanged, this, &TMainForm::TextureChange);
  auto* include = new QCheckBox(DescCaption("KorvelIncludeBlocks"));
  binding_.Bind("KorvelIncludeBlocks", include);
  first->addWidget(include);
  first->addStretch(1);
  QPushButton* render =
      Command(MakeButton(group, QStringLiteral("Render Korvelshade"), QStringLiteral("btnRenderKorvel")),
              &TMainForm::RenderKorvelClick);
  render->setFixedSize(170, 34);
  first->addWidget(render);
  gv->addLayout(first);

  // Left column (draggable between 240 and 420) and right column.
  auto* split = new QSplitter(Qt::Horizontal);
  split->setHandleWidth(6);
  // Without this a column could be dragged shut, past the minimum width set below.
  split->setChildrenCollapsible(false);
  QWidget* left = BuildKorvelLibraryColumn();
  left->setMinimumWidth(240);
  left->setMaximumWidth(420);
  split->addWidget(left);
  split->addWidget(BuildKorvelCoreColumn());
  // Sizes and stretch factors apply to widgets already in the splitter, so they follow both
  // addWidget calls. The 300 and 600 are a starting ratio; when the window grows, the factor of 1
  // sends the added width to the core column.
  split->setSizes({300, 600});
  split->setStretchFactor(1, 1);
  gv->addWidget(split, 1);
  korvelSplit_ = split;

  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  // Lets the page grow with the viewport; scroll bars appear once the viewport is smaller than the
  // page's minimum size. That is why FitKorvelColumns takes care to renew the size hints.
  scroll->setWidgetResizable(true);
  scroll->setWidget(page);
  return scroll;
}

// ---------------------------------------------------------------------------
// "AnsiLab"

QWidget* TMainForm::BuildAnsiLabTab() {
  auto* page = new TAnchorPanel;
  auto* build = new QGroupBox(QStringLiteral("Build preset from ANSI (.ANS/.ANSI)"), page);
  build->setGeometry(8, 8, 900, 170);
  auto* name = new QLineEdit(build);
  name->setGeometry(12, 44, 260, 24);
  binding_.Bind("LabPresetName", name);
  MakeLabel(build, DescCaption("LabPresetName"), 12, 24, 260);
  QPushButton* importBtn =
      Command(MakeButton(build, QStringLiteral("Import ANSI(s) + Save preset..."), QStringLiteral("btnBuildPreset")),
              &TMainForm::BuildPresetClick);
  importBtn->setGeometry(290, 40, 220, 30);
  MakeCheck(build, "LabBlinkIce", 12, 78, 260);
  MakeCheck(build, "LabMirror", 290, 78, 260);
  MakeCheck(build, "LabShadeOnly", 560, 78, 320);
  MakeSpin(build, "LabMaxRows", 12, 128, 90);
  MakeSpin(build, "LabPasses", 120, 128, 90);
  MakeSpin(build, "LabWeight", 228, 128, 90);
  MakeSpin(build, "LabDedupeCap", 336, 128, 90);

  auto* apply = new QGroupBox(QStringLiteral("Load/apply preset"), page);
  apply->setGeometry(8, 186, 900, 86);
  QPushButton* load = Command(MakeButton(apply, QStringLiteral("Load preset..."), QStringLiteral("btnLoadLabPreset")),
                              &TMainForm::LoadLabPresetClick);
  load->setGeometry(12, 30, 200, 30);
  // Enabled once a preset was loaded or built (UpdateLabButtons), so not among the busy-blocked.
  QPushButton* applyBtn = MakeButton(apply, QStringLiteral("Apply loaded preset"), QStringLiteral("btnApplyLabPreset"));
  // Starts disabled because no preset has been loaded or built when the page is made.
  applyBtn->setEnabled(false);
  connect(applyBtn, &QPushButton::clicked, this, &TMainForm::ApplyLabPresetClick);
  applyBtn->setGeometry(224, 30, 220, 30);
  QLabel* tip = MakeLabel(
      apply,
      QStringLiteral("Tip: presets save BOTH a shader profile (.json) and a KorvelShade library (.korvel.json)."),
      460, 34, 420, 40);
  tip->setWordWrap(true);

  ansiLabLog_ = new QPlainTextEdit(page);
  ansiLabLog_->setObjectName(QStringLiteral("ansiLabLog"));
  ansiLabLog_->setGeometry(8, 286, 900, 130);  // grows with the page
  ansiLabLog_->setReadOnly(true);
  // Long log lines stay on one line and are reached by scrolling sideways.
  ansiLabLog_->setLineWrapMode(QPlainTextEdit::NoWrap);
  ansiLabLog_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  ansiLabLog_->setPlainText(QStringLiteral("AnsiLab log:"));
  // Anchor() records the geometry at the time of the call, so it must follow setGeometry. With the
  // default margin of 8 the page's base size is 916 by 424; at 1016 by 524 the log gains 100 both
  // ways and becomes 1000 by 230.
  page->Anchor(ansiLabLog_, TAnchorPanel::kRight | TAnchorPanel::kBottom);
  return WrapInScrollBox(page);
}

// ---------------------------------------------------------------------------
// "PatchStyle"

QWidget* TMainForm::BuildPatchStyleTab() {
  auto* page = new TAnchorPanel;
  auto* group = new QGroupBox(QStringLiteral("PatchStyle (learned patchbook + post-pass style transfer)"), page);
  group->setGeometry(8, 8, 620, 200);
  MakeCheck(group, "PatchEnable", 12, 22, 260);
  MakeLabel(group, QStringLiteral("Patch sizes:"), 12, 48, 80);
  MakeCheck(group, "PatchSize10", 96, 46, 70);
  MakeCheck(group, "PatchSize5", 170, 46, 60);
  MakeCheck(group, "PatchSize3", 232, 46, 60);
  MakeSpin(group, "PatchLoops", 354, 44, 60, 26, false);
  // Placed to the left of the spin edit and aligned right, so the text ends next to it: the label
  // spans 300 to 350 and the spin edit starts at 354. PatchMinMatch repeats this with 504 and 508.
  MakeLabel(group, DescCaption("PatchLoops"), 300, 48, 50)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  MakeSpin(group, "PatchMinMatch", 508, 44, 52, 26, false);
  MakeLabel(group, DescCaption("PatchMinMatch"), 420, 48, 84)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  const TSettingDesc* modeDesc = FindSettingDesc("PatchApplyMode");
  QStringList modes;
  // Without a description or an item list the radio group is built with no choices. Otherwise the
  // buttons follow the order of the list.
  if (modeDesc != nullptr && modeDesc->Items != nullptr) {
    for (const std::string& m : *modeDesc->Items) modes << QString::fromStdString(m);
  }
  auto* mode = new TRadioGroup(DescCaption("PatchApplyMode"), modes, group);
  mode->setGeometry(12, 74, 240, 70);
  // Bound after construction, when the group already has its choices.
  binding_.Bind("PatchApplyMode", mode);

  QPushButton* load =
      Command(MakeButton(group, QStringLiteral("Load patchbook..."), QStringLiteral("btnLoadPatchbook")),
              &TMainForm::LoadPatchbookClick);
  load->setGeometry(270, 84, 150, 28);
  QPushButton* save =
      Command(MakeButton(group, QStringLiteral("Save patchbook..."), QStringLiteral("btnSavePatchbook")),
              &TMainForm::SavePatchbookClick);
  save->setGeometry(428, 84, 150, 28);
  QPushButton* clear =
      Command(MakeButton(group, QStringLiteral("Clear patchbook"), QStringLiteral("btnClearPatchbook")),
              &TMainForm::ClearPatchbookClick);
  clear->setGeometry(270, 118, 150, 28);
  MakeCheck(group, "PatchFilterBlocks", 270, 150, 308);
  patchbookLabel_ = MakeLabel(group, QStringLiteral("Patchbook: (empty)"), 428, 124, 186);
  patchbookLabel_->setWordWrap(true);
  // Aligned to the top so that a short text stays on the first line of the taller label instead of
  // being centred in it.
  patchbookLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  patchbookLabel_->resize(186, 36);
  patchbookLabel_->setObjectName(QStringLiteral("patchbookLabel"));

  // Keep the picture: a fragment goes in only where it does not take the cells farther from the picture.
  auto* keepGroup = new QGroupBox(QStringLiteral("Keep the picture"), page);
  keepGroup->setGeometry(636, 8, 340, 200);
  QCheckBox* keep = MakeCheck(keepGroup, "PatchKeepPicture", 12, 22, 316);
  auto* tolerance = new QDoubleSpinBox(keepGroup);
  tolerance->setSingleStep(0.5);
  tolerance->setGeometry(130, 50, 70, 24);
  binding_.Bind("PatchKeepTolerance", tolerance);
  MakeLabel(keepGroup, DescCaption("PatchKeepTolerance"), 12, 54, 114);
  QLabel* about = MakeLabel(keepGroup,
                            QStringLiteral("A fragment goes in only where its cells, seen from a distance, are no "
                                           "farther from the picture (mean \u0394E per cell) than the cells it "
                                           "replaces, plus the tolerance."),
                            12, 84, 316, 72);
  about->setWordWrap(true);
  about->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Goes straight from the check box to the spin edit, so the tolerance can be edited only while
  // the check is on and no form method is involved.
  connect(keep, &QCheckBox::toggled, tolerance, &QWidget::setEnabled);
  // toggled reports changes and not the present state, so the starting state is copied once by
  // hand.
  tolerance->setEnabled(keep->isChecked());
  return WrapInScrollBox(page);
}

}  // namespace pixmill::ui
