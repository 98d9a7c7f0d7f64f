// The command actions of the main window: every menu item, status-item entry and tool-bar
// button ends in one of them. Also the menu validation and the pop-up menus of the tool bar.
#include <editor/ZibWindowController.h>

#include <editor/Canvas.h>
#include <editor/Tools.h>
#include <shell/windows/Symbols.h>
#include <localisation/text.h>
#include <selftest/hooks/SelfTest.h>
#include <shell/windows/ListPanel.h>
#include <shell/windows/Pin.h>
#include <shell/windows/RecFrame.h>
#include <shell/windows/Workspace.h>

#include <JVZibImage.h>
#include <JVZibRecorder.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

namespace {

// Fixed-size capture presets, shared with the capture menu's titles.
constexpr int kPresets[5][2] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 720}, {1920, 1080}};

// When a menu item of the command is enabled.
enum class When { Always, ImageStaged, Recording };

}  // namespace

// One command: what it does with its tag (and the sending button for the pop-ups), when its
// items are enabled, and when they carry a check mark (no function: never checked).
struct ZibWindowController::Command {
  // The lookup key, matched character by character, so the trailing colon belongs to it. In this
  // table the entries with a colon use the tag or the sender, and those without ignore both.
  const char* action;
  // A plain function pointer, so an entry's lambda can capture nothing and reaches the window only
  // through its first argument.
  void (*run)(ZibWindowController& c, int tag, QWidget* sender);
  // Only validateMenuItem reads this. runCommand does not test it, so a command that needs an
  // image or a running recording has to check that for itself.
  When enabled;
  // Gets a const controller because it runs on every validation. It compares the tag with the
  // current state and must not change anything.
  bool (*checked)(const ZibWindowController& c, int tag);
};

// The one list behind binding, validation and running. A new command needs an entry here; without
// one its items are disabled and runCommand returns false.
const std::vector<ZibWindowController::Command>& ZibWindowController::commands() {
  using C = ZibWindowController;
  // Built on the first call and never altered afterwards, so the pointers commandNamed hands out
  // into it stay valid for the rest of the run.
  static const std::vector<Command> table = {
      {"cmdRegion", [](C& c, int, QWidget*) { c.cmdRegion(); }, When::Always, nullptr},
      {"cmdWindow", [](C& c, int, QWidget*) { c.cmdWindow(); }, When::Always, nullptr},
      {"cmdMonitor", [](C& c, int, QWidget*) { c.cmdMonitor(); }, When::Always, nullptr},
      {"cmdFull", [](C& c, int, QWidget*) { c.cmdFull(); }, When::Always, nullptr},
      {"cmdSizeFixed:", [](C& c, int t, QWidget*) { c.cmdSizeFixed(t); }, When::Always, nullptr},
      {"cmdSizeCustom", [](C& c, int, QWidget*) { c.cmdSizeCustom(); }, When::Always, nullptr},
      {"cmdPin", [](C& c, int, QWidget*) { c.cmdPin(); }, When::ImageStaged, nullptr},
      {"cmdPinCloseAll", [](C& c, int, QWidget*) { c.cmdPinCloseAll(); }, When::Always, nullptr},
      {"cmdCopy", [](C& c, int, QWidget*) { c.cmdCopy(); }, When::ImageStaged, nullptr},
      {"cmdSave", [](C& c, int, QWidget*) { c.cmdSave(); }, When::ImageStaged, nullptr},
      {"cmdSaveAs", [](C& c, int, QWidget*) { c.cmdSaveAs(); }, When::ImageStaged, nullptr},
      {"cmdList", [](C& c, int, QWidget*) { c.cmdList(); }, When::Always, nullptr},
      {"cmdOpenFolder", [](C& c, int, QWidget*) { c.cmdOpenFolder(); }, When::Always, nullptr},
      {"cmdTool:", [](C& c, int t, QWidget*) { c.cmdTool(t); }, When::Always,
       [](const C& c, int t) { return t == static_cast<int>(c.tool); }},
      {"cmdShape:", [](C& c, int t, QWidget*) { c.cmdShape(t); }, When::Always,
       [](const C& c, int t) { return t == static_cast<int>(c.shapeTool); }},
      {"cmdShapeFill", [](C& c, int, QWidget*) { c.cmdShapeFill(); }, When::Always, nullptr},
      {"cmdColor:", [](C& c, int t, QWidget*) { c.cmdColor(t); }, When::Always,
       [](const C& c, int t) { return t == c.colorIdx; }},
      {"cmdWidth:", [](C& c, int t, QWidget*) { c.cmdWidth(t); }, When::Always,
       [](const C& c, int t) { return t == c.widthIdx; }},
      {"cmdUndo", [](C& c, int, QWidget*) { c.cmdUndo(); }, When::ImageStaged, nullptr},
      {"cmdRedo", [](C& c, int, QWidget*) { c.cmdRedo(); }, When::ImageStaged, nullptr},
      {"cmdReset", [](C& c, int, QWidget*) { c.cmdReset(); }, When::ImageStaged, nullptr},
      {"cmdRecFrame", [](C& c, int, QWidget*) { c.cmdRecFrame(); }, When::Always, nullptr},
      {"cmdRecFitMonitor", [](C& c, int, QWidget*) { c.cmdRecFitMonitor(); }, When::Always, nullptr},
      {"cmdRecToggle", [](C& c, int, QWidget*) { c.cmdRecToggle(); }, When::Always, nullptr},
      {"cmdRecPause", [](C& c, int, QWidget*) { c.cmdRecPause(); }, When::Recording, nullptr},
      {"cmdRecShot", [](C& c, int, QWidget*) { c.cmdRecShot(); }, When::Recording, nullptr},
      {"cmdRecSys", [](C& c, int, QWidget*) { c.cmdRecSys(); }, When::Always,
       [](const C& c, int) { return c.recSys; }},
      {"cmdRecMic", [](C& c, int, QWidget*) { c.cmdRecMic(); }, When::Always,
       [](const C& c, int) { return c.recMic; }},
      {"cmdRecCursor", [](C& c, int, QWidget*) { c.cmdRecCursor(); }, When::Always,
       [](const C& c, int) { return c.recCursor; }},
      {"cmdRecFps:", [](C& c, int t, QWidget*) { c.cmdRecFps(t); }, When::Always,
       [](const C& c, int t) { return t == c.recFps; }},
      {"cmdRecGif", [](C& c, int, QWidget*) { c.cmdRecGif(); }, When::Always,
       [](const C& c, int) { return c.recGif; }},
      {"cmdRecGifHalf", [](C& c, int, QWidget*) { c.cmdRecGifHalf(); }, When::Always,
       [](const C& c, int) { return c.recGifHalf; }},
      {"cmdRecGifDither", [](C& c, int, QWidget*) { c.cmdRecGifDither(); }, When::Always,
       [](const C& c, int) { return c.recGifDither; }},
      {"cmdRecFolder", [](C& c, int, QWidget*) { c.cmdRecFolder(); }, When::Always, nullptr},
      {"cmdDelay:", [](C& c, int t, QWidget*) { c.cmdDelay(t); }, When::Always,
       [](const C& c, int t) { return t == c.delay; }},
      {"cmdCursor", [](C& c, int, QWidget*) { c.cmdCursor(); }, When::Always,
       [](const C& c, int) { return c.cursorOn; }},
      {"cmdTopmost", [](C& c, int, QWidget*) { c.cmdTopmost(); }, When::Always,
       [](const C& c, int) { return c.topmost; }},
      {"cmdAutosave", [](C& c, int, QWidget*) { c.cmdAutosave(); }, When::Always,
       [](const C& c, int) { return c.autosave; }},
      {"cmdMenu:", [](C& c, int, QWidget* s) { c.cmdMenu(s); }, When::Always, nullptr},
      {"cmdShapeMenu:", [](C& c, int, QWidget* s) { c.cmdShapeMenu(s); }, When::Always, nullptr},
      {"cmdColorMenu:", [](C& c, int, QWidget* s) { c.cmdColorMenu(s); }, When::Always, nullptr},
      {"cmdWidthMenu:", [](C& c, int, QWidget* s) { c.cmdWidthMenu(s); }, When::Always, nullptr},
  };
  return table;
}

// A linear search by exact name. It returns null for an unknown name, and callers must test for
// that before they use the entry.
const ZibWindowController::Command* ZibWindowController::commandNamed(const QString& action) {
  for (const Command& c : commands())
    if (action == QLatin1String(c.action)) return &c;
  return nullptr;
}

// The common way in for bound items and for choices from the pop-ups. Returns false, with nothing
// run or refreshed, when the name is not in the table; true says only that the command was called,
// not that it achieved anything.
bool ZibWindowController::runCommand(const QString& action, int tag, QWidget* sender) {
  const Command* c = commandNamed(action);
  if (!c) return false;
  c->run(*this, tag, sender);
  // Nearly any command can change what other items show, so all bound items are validated again.
  // This also corrects Qt's own toggling: choosing the already checked width makes Qt clear its
  // mark before the command runs, and the refresh sets it again.
  refreshActions();
  return true;
}

// Ties an item to a command by storing the name and tag on the item itself. Bind an item once
// only: a second call adds a second connection, and each click would then run the command twice.
void ZibWindowController::bindCommand(QAction* item, const char* action, int tag) {
  item->setProperty("zibAction", QString::fromLatin1(action));
  item->setData(tag);
  const Command* c = commandNamed(QString::fromLatin1(action));
  item->setCheckable(c && c->checked);
  QPointer<ZibWindowController> self(this);
  // The name and tag are read from the item when it is triggered, not captured here, so a later
  // change to either one takes effect on the next click.
  QObject::connect(item, &QAction::triggered, this, [self, item] {
    if (self) self->runCommand(item->property("zibAction").toString(), item->data().toInt());
  });
  // Membership has two uses: refreshActions keeps these items current, and popUp recognises them
  // as items that run by their own connection.
  boundActions_.append(item);
  // Sets the first enabled state and check mark at once, so the state its command reads must
  // already be set up when an item is bound.
  validateMenuItem(item);
}

// Brings one item in line with the current state and returns whether it can be chosen. It must not
// be given null.
bool ZibWindowController::validateMenuItem(QAction* item) {
  const QString action = item->property("zibAction").toString();
  // Separators, submenu titles and other items without a command keep whatever state they have.
  if (action.isEmpty()) return item->isEnabled();
  // An item whose command nothing here answers cannot be chosen.
  const Command* c = commandNamed(action);
  if (!c) {
    item->setEnabled(false);
    return false;
  }
  int tag = item->data().toInt();
  bool enabled = true;
  switch (c->enabled) {
    case When::Always:
      break;
    case When::ImageStaged:
      // Both parts are tested because a stage can exist without an image.
      enabled = stage && stage->img;
      break;
    case When::Recording:
      // The recorder is used without a null test, so it must exist before an item of such a
      // command is bound or validated.
      enabled = recorder->running();
      break;
  }
  if (c->checked) {
    item->setCheckable(true);
    // Setting the mark from code emits toggled but not triggered, so validation never runs the
    // command it is validating.
    item->setChecked(c->checked(*this, tag));
  }
  item->setEnabled(enabled);
  return enabled;
}

// Validates a menu's direct items just before it opens, which catches state that changed without a
// command. Items inside its submenus are not reached; each submenu needs its own call.
void ZibWindowController::validateOnShow(QMenu* menu) {
  QPointer<ZibWindowController> self(this);
  QObject::connect(menu, &QMenu::aboutToShow, this, [self, menu] {
    if (!self) return;
    for (QAction* a : menu->actions()) self->validateMenuItem(a);
  });
}

void ZibWindowController::refreshActions() {
  // An entry turns null when its action is deleted elsewhere. Those entries have to go first,
  // because validateMenuItem uses the item without a test.
  boundActions_.removeAll(QPointer<QAction>());
  for (const QPointer<QAction>& a : boundActions_) validateMenuItem(a);
}

// ---- captures ----

void ZibWindowController::cmdRegion() { capture(ZibKind::region(), false); }
void ZibWindowController::cmdWindow() { capture(ZibKind::window(), false); }
void ZibWindowController::cmdMonitor() { capture(ZibKind::monitor(), false); }
void ZibWindowController::cmdFull() { capture(ZibKind::full(), false); }

void ZibWindowController::cmdSizeFixed(int tag) {
  // Keeps the row index inside the five presets: tag 3 gives 1280 × 720, and a tag of 7 would read
  // the last row, 1920 × 1080.
  int i = std::clamp(tag, 0, 4);
  capture(ZibKind::fixed(tag, kPresets[i][0], kPresets[i][1]), false);
}

// Turns the two typed texts into a capture size. A side under 8 rejects the whole size, while one
// over 8192 is cut down to 8192: "12px" and "99999" give 12 × 8192, but "5" and "600" give
// nothing.
std::optional<QSize> ZibWindowController::customSizeFrom(const QString& w, const QString& h) {
  // A field's number is its leading integer, as a text field reads it: "12px" is 12, no
  // number at all is 0, and a number too large for the type is the largest one.
  auto value = [](const QString& s) -> long long {
    const QByteArray b = s.toUtf8();
    // Stops at the first character that is not a digit and saturates on overflow. A negative
    // number comes through as negative and then fails the minimum of 8.
    return std::strtoll(b.constData(), nullptr, 10);
  };
  long long wv = value(w);
  if (wv < 8) return std::nullopt;
  long long hv = value(h);
  if (hv < 8) return std::nullopt;
  // The limit is applied while the values are still long long, so the casts to int cannot
  // overflow.
  return QSize(static_cast<int>(std::min(wv, 8192LL)), static_cast<int>(std::min(hv, 8192LL)));
}

void ZibWindowController::cmdSizeCustom() {
  // A size preset by the self-test takes the place of the dialog, which would otherwise block
  // until someone answered it. It does not pass through customSizeFrom, so its limits are not
  // applied.
  if (SelfTest::customSize) {
    capture(ZibKind::custom(SelfTest::customSize->first, SelfTest::customSize->second), false);
    return;
  }
  QDialog box(this);
  box.setWindowTitle(M("크기 지정 캡쳐"));
  auto* column = new QVBoxLayout(&box);
  auto* message = new QLabel(M("크기 지정 캡쳐"), &box);
  QFont bold = message->font();
  bold.setBold(true);
  message->setFont(bold);
  column->addWidget(message);
  auto* fields = new QWidget(&box);
  fields->setFixedSize(200, 24);
  auto* row = new QHBoxLayout(fields);
  row->setContentsMargins(0, 0, 0, 0);
  auto* wField = new QLineEdit(QStringLiteral("800"), fields);
  wField->setObjectName(QStringLiteral("width"));
  wField->setFixedWidth(80);
  auto* hField = new QLineEdit(QStringLiteral("600"), fields);
  hField->setObjectName(QStringLiteral("height"));
  hField->setFixedWidth(80);
  row->addWidget(wField);
  row->addWidget(new QLabel(QStringLiteral("×"), fields));
  row->addWidget(hField);
  column->addWidget(fields);
  auto* buttons = new QDialogButtonBox(&box);
  buttons->addButton(T("확인"), QDialogButtonBox::AcceptRole)->setDefault(true);
  buttons->addButton(T("취소"), QDialogButtonBox::RejectRole);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
  column->addWidget(buttons);
  // Cancelling or closing the dialog ends the command without a capture. So does a size that is
  // too small, and no message is shown for it.
  if (box.exec() != QDialog::Accepted) return;
  std::optional<QSize> size = customSizeFrom(wField->text(), hField->text());
  if (!size) return;
  capture(ZibKind::custom(size->width(), size->height()), false);
}

// ---- image commands ----

void ZibWindowController::cmdPin() {
  // Text still being typed is not yet a mark on the image, so it is committed before the image is
  // handed over. Copying and saving do the same.
  canvas->commitText();
  if (stage && stage->img) Pin::open(stage->img);
}

void ZibWindowController::cmdPinCloseAll() {
  Pin::closeAll();
  setNote(T("고정한 그림을 모두 닫았습니다"));
}



void ZibWindowController::cmdCopy() {
  canvas->commitText();
  if (!stage || !stage->img) return;
  // The note claims success only when the copy reported it; after a failed copy the previous note
  // stays.
  if (copyImage(*stage->img)) setNote(TF("%ls · 클립보드에 복사됨(Ctrl+V)", stage->kind));
}

void ZibWindowController::cmdSave() {
  canvas->commitText();
  save();
}

void ZibWindowController::cmdSaveAs() {
  canvas->commitText();
  saveAs(std::nullopt);
}

void ZibWindowController::cmdList() { ListPanel::shared().show(this); }

namespace {

// An opener that is missing or fails would otherwise leave the user waiting for a window.
void OpenOrSay(ZibWindowController* c, const QString& folder) {
  // The failure callback holds a guarded pointer, so a report that arrives after the window has
  // been destroyed does nothing.
  QPointer<ZibWindowController> self(c);
  Workspace::open(QUrl::fromLocalFile(folder), [self] {
    if (self) self->setNote(Workspace::failureText());
  });
}

}  // namespace

void ZibWindowController::cmdOpenFolder() { OpenOrSay(this, shotDir()); }

// ---- tools and style ----

void ZibWindowController::cmdTool(int tag) {
  const Tool t = toolFromRaw(tag).value_or(Tool::none);
  // Choosing the active tool again switches it off. A tag that names no tool has already become
  // none, which also leaves no tool active.
  tool = (tool == t) ? Tool::none : t;
  rebuildBar();
}

// Unlike cmdTool this does not toggle: choosing the current shape keeps it active. The shape is
// stored twice, so shapeTool still remembers it after another tool has been chosen.
void ZibWindowController::cmdShape(int tag) {
  const Tool t = toolFromRaw(tag).value_or(Tool::rect);
  shapeTool = t;
  tool = t;
  rebuildBar();
}

void ZibWindowController::cmdShapeFill() { shapeFill = !shapeFill; }

void ZibWindowController::cmdColor(int tag) {
  // Both this clamp and the one for widths need a palette with at least one entry, since the upper
  // bound must not fall below 0.
  colorIdx = std::clamp(tag, 0, static_cast<int>(Palette::colors().size()) - 1);
  // Recolours the open text editor or the selected mark.
  canvas->applyColor(colorIdx);
  rebuildBar();
}

void ZibWindowController::cmdWidth(int tag) {
  widthIdx = std::clamp(tag, 0, static_cast<int>(Palette::widths().size()) - 1);
  rebuildBar();
}

// ---- history ----

namespace {

// The status sentence of a history item: its menu text without the key hint.
QString beforeTab(const QString& s) {
  // "되돌리기\tCtrl+Z" gives "되돌리기"; a text without a tab comes back whole.
  qsizetype tab = s.indexOf(QLatin1Char('\t'));
  return tab < 0 ? s : s.left(tab);
}

}  // namespace

// Shared body of undo, redo and reset; the caller passes the image method to run and the sentence
// to show. The open text is committed first, so the step works on a history that already contains
// it.
void ZibWindowController::historyStep(bool (JVZibImage::*step)(), const QString& sentence) {
  canvas->commitText();
  canvas->cancel();
  // The step may remove the very mark that is selected, so the selection is cleared beforehand.
  // This happens even when there turns out to be no image or nothing to step.
  canvas->selId = 0;
  if (!stage || !stage->img) return;
  // False means the step changed nothing, for instance with nothing left to undo, so there is no
  // repaint and no note.
  if (!((*stage->img).*step)()) return;
  canvas->update();
  setNote(sentence);
}

void ZibWindowController::cmdUndo() { historyStep(&JVZibImage::undo, beforeTab(T("되돌리기\tCtrl+Z"))); }
void ZibWindowController::cmdRedo() { historyStep(&JVZibImage::redo, beforeTab(T("다시 실행\tCtrl+Y"))); }
void ZibWindowController::cmdReset() { historyStep(&JVZibImage::reset, T("원본으로(표시 전부 지우기)")); }

// ---- recording ----

void ZibWindowController::cmdRecFrame() {
  // Hidden (and dropped, so the next one starts from its first place) only when it is up and
  // nothing is being recorded: the frame shows what a recording takes.
  if (recFrame && recFrame->visible() && !recorder->running()) {
    recFrame->hide();
    // Must come before recStandby, which looks at recFrame to decide whether the recorder should
    // stand by; without a frame it switches standby off.
    recFrame.reset();
    recStandby();
    rebuildBar();
    return;
  }
  // Also reached while recording with the frame up: it is then shown again rather than hidden.
  showRecFrame();
}

void ZibWindowController::cmdRecFitMonitor() {
  // Creates the frame if there is none yet, so the fit below has something to work on.
  showRecFrame();
  if (recFrame) recFrame->fitMonitor();
}

void ZibWindowController::cmdRecToggle() { recToggle(); }
void ZibWindowController::cmdRecPause() { recPause(); }
void ZibWindowController::cmdRecShot() { recShot(); }

void ZibWindowController::cmdRecSys() {
  recSys = !recSys;
  // Standby depends on system sound being on and GIF being off, so the switches for those two
  // recompute it. The microphone, cursor and frame rate play no part in it and are simply read
  // when a recording starts.
  recStandby();
}
void ZibWindowController::cmdRecMic() { recMic = !recMic; }
void ZibWindowController::cmdRecCursor() { recCursor = !recCursor; }
void ZibWindowController::cmdRecFps(int tag) { recFps = tag; }
void ZibWindowController::cmdRecGif() {
  recGif = !recGif;
  recStandby();
}
void ZibWindowController::cmdRecGifHalf() { recGifHalf = !recGifHalf; }
void ZibWindowController::cmdRecGifDither() { recGifDither = !recGifDither; }
void ZibWindowController::cmdRecFolder() { OpenOrSay(this, movieDir()); }

// ---- settings ----

void ZibWindowController::cmdDelay(int tag) { delay = tag; }
void ZibWindowController::cmdCursor() { cursorOn = !cursorOn; }

void ZibWindowController::cmdTopmost() {
  topmost = !topmost;
  // Changing the flag takes the window down; put it back if it was up.
  bool shown = isVisible();
  // Visibility has to be read before this call, because afterwards the window is hidden and would
  // always count as not shown.
  setWindowFlag(Qt::WindowStaysOnTopHint, topmost);
  if (shown) show();
}

void ZibWindowController::cmdAutosave() { autosave = !autosave; }

// ---- pop-up menus ----

namespace {

// A translated name as a menu item's title: a "&" in it is shown, not taken as a mnemonic.
QString itemTitle(const QString& name) {
  QString s = T(name);
  s.replace(QLatin1Char('&'), QStringLiteral("&&"));
  return s;
}

}  // namespace

// Draws a round colour sample for a menu item, 14 × 14 in logical units. At a pixel ratio of 2 the
// pixmap holds 28 × 28 device pixels, while the drawing below keeps using the logical size.
QIcon ZibWindowController::swatch(const QColor& color) {
  const qreal dpr = qApp->devicePixelRatio();
  QPixmap pm(QSize(14, 14) * dpr);
  pm.setDevicePixelRatio(dpr);
  // A new pixmap has undefined contents, so the corners around the oval would show garbage without
  // this.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // The inset leaves a 12 × 12 oval. Its outline, 1 wide and centred on the edge, then reaches
  // from 0.5 to 13.5 and is not cut off.
  QRectF oval = QRectF(0, 0, 14, 14).adjusted(1, 1, -1, -1);
  QColor fill = color;
  // A translucent colour is shown solid here, so that the sample stays recognisable against any
  // menu background.
  fill.setAlpha(255);
  p.setBrush(fill);
  p.setPen(QPen(QColor(142, 142, 147), 1));
  p.drawEllipse(oval);
  // Painting must be finished before the pixmap is copied into the icon.
  p.end();
  return QIcon(pm);
}

std::unique_ptr<QMenu> ZibWindowController::wholeMenu() {
  auto menu = std::make_unique<QMenu>();
  // Linux menu bars have neither an application menu nor a Window menu, so every menu of the
  // bar is taken.
  if (QMenuBar* bar = menuBar())
    for (QAction* top : bar->actions())
      if (top->menu()) menu->addMenu(top->menu());
  return menu;
}

std::unique_ptr<QMenu> ZibWindowController::shapeMenu() {
  auto menu = std::make_unique<QMenu>();
  // The symbols take the menu's own text colour, so they stay readable in light and dark themes.
  const QColor ink = menu->palette().color(QPalette::WindowText);
  for (const Palette::S& s : Palette::shapes()) {
    QAction* a = menu->addAction(SymbolIcon(s.symbol, ink), itemTitle(s.name));
    // These items are not passed to bindCommand. They only carry a name and a tag, and popUp runs
    // the command after the menu closes; the menus for colour and width work the same way.
    a->setProperty("zibAction", QStringLiteral("cmdShape:"));
    a->setData(static_cast<int>(s.tool));
    a->setCheckable(true);
    // Compared with shapeTool rather than tool, so the last shape stays marked while a different
    // tool is active.
    a->setChecked(s.tool == shapeTool);
  }
  return menu;
}

std::unique_ptr<QMenu> ZibWindowController::colorMenu() {
  auto menu = std::make_unique<QMenu>();
  const auto& colors = Palette::colors();
  for (int i = 0; i < static_cast<int>(colors.size()); ++i) {
    QAction* a = menu->addAction(swatch(colors[i].ns()), itemTitle(colors[i].name));
    a->setProperty("zibAction", QStringLiteral("cmdColor:"));
    // The tag is the position in the palette, the same number cmdColor stores in colorIdx, so the
    // order of the menu must follow that of the palette.
    a->setData(i);
    a->setCheckable(true);
    a->setChecked(i == colorIdx);
  }
  return menu;
}

std::unique_ptr<QMenu> ZibWindowController::widthMenu() {
  auto menu = std::make_unique<QMenu>();
  const auto& widths = Palette::widths();
  for (int i = 0; i < static_cast<int>(widths.size()); ++i) {
    QAction* a = menu->addAction(QString::number(widths[i]) + QStringLiteral(" px"));
    a->setProperty("zibAction", QStringLiteral("cmdWidth:"));
    a->setData(i);
    a->setCheckable(true);
    a->setChecked(i == widthIdx);
  }
  return menu;
}

// Shows the menu and runs what was chosen. It owns the menu until it returns, which keeps the
// chosen item alive while its name and tag are read.
void ZibWindowController::popUp(std::unique_ptr<QMenu> menu, QWidget* sender) {
  // Opens 4 pixels below the lower left corner of the button: for one 30 high, at y = 34 in its
  // own coordinates. Without a button the menu opens at the mouse pointer.
  QPoint at = sender ? sender->mapToGlobal(QPoint(0, sender->height() + 4)) : QCursor::pos();
  QPointer<ZibWindowController> self(this);
  // This runs its own event loop until the menu closes, and the window can be destroyed in the
  // meantime. Hence the guarded pointer, tested before any member is touched; a null result means
  // the menu was dismissed.
  QAction* chosen = menu->exec(at);
  if (!self || !chosen) return;
  QString action = chosen->property("zibAction").toString();
  // Items of the whole menu are bound menu-bar items and have already run.
  if (!action.isEmpty() && !boundActions_.contains(chosen)) runCommand(action, chosen->data().toInt());
}

void ZibWindowController::cmdMenu(QWidget* sender) { popUp(wholeMenu(), sender); }
void ZibWindowController::cmdShapeMenu(QWidget* sender) { popUp(shapeMenu(), sender); }
void ZibWindowController::cmdColorMenu(QWidget* sender) { popUp(colorMenu(), sender); }
void ZibWindowController::cmdWidthMenu(QWidget* sender) { popUp(widthMenu(), sender); }
