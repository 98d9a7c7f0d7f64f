// The main window's tool bar: the capture row while nothing editable is staged, the edit row
// while an image is. The bar keeps no state of its own; every rebuild reads the controller.
#include <editor/ZibWindowController.h>

#include <editor/Tools.h>
#include <shell/windows/Symbols.h>
#include <localisation/text.h>

#include <JVZibRecorder.h>

#include <QFrame>
#include <QHBoxLayout>
#include <QLayoutItem>
#include <QPointer>
#include <QToolButton>

namespace {

// What lights a button.
enum class On { Never, RecFrame, Recording, Paused, Shape, Tool };

// Key names in tooltips that mean another key here: the window capture's hot key is
// Ctrl+Shift+W (Ctrl+W closes windows), and save-as is Ctrl+Shift+S.
struct KeyName {
  // Plain text searched for in the translated tooltip, so a translation has to spell the key
  // exactly like this for the swap to happen.
  const char* from;
  const char* to;
};
constexpr KeyName kCaptureKeys[] = {{"Ctrl+W", "Ctrl+Shift+W"}};
// Matching is by substring, and "Ctrl+S" is also the start of "Ctrl+Shift+A", which this pair
// would turn into "Ctrl+Shift+Shift+A". Give it only to rows whose tip names no Ctrl+Shift key.
constexpr KeyName kSaveAsKeys[] = {{"Ctrl+S", "Ctrl+Shift+S"}};

// Color is a kind of its own because its icon is tinted with the current colour, which a constant
// table cannot hold.
enum class Kind { Button, Separator, Color };

// One entry of a tool bar table. Texts stay untranslated here and are translated at each rebuild;
// a separator or colour entry leaves all fields but the kind at their defaults.
struct Row {
  Kind kind;
  const char* title = nullptr;
  const char* symbol = nullptr;
  const char* action = nullptr;
  int tag = 0;
  On on = On::Never;
  const char* tip = nullptr;
  const KeyName* keys = nullptr;
  int keyCount = 0;
};

constexpr Row sepRow() { return Row{Kind::Separator}; }

// N is deduced from the array, so the stored count cannot disagree with the pairs. The overload
// without keys stores null and 0, and the replacement loop then does nothing.
template <size_t N>
constexpr Row row(const char* title, const char* symbol, const char* action, int tag, On on, const char* tip,
                  const KeyName (&keys)[N]) {
  return Row{Kind::Button, title, symbol, action, tag, on, tip, keys, static_cast<int>(N)};
}
constexpr Row row(const char* title, const char* symbol, const char* action, int tag, On on, const char* tip) {
  return Row{Kind::Button, title, symbol, action, tag, on, tip, nullptr, 0};
}

const char* const kMenuTip = "설정·지연·크기 지정·예약 녹화·웹캠·GIF·워터마크·정보";

// The record button's symbol and the shape button's symbol are chosen when the row is built.
const Row kCaptureRow[] = {
    row("새캡처", "viewfinder", "cmdRegion", 0, On::Never, "끌어서 고른 자리를 캡쳐합니다 (Ctrl+Shift+A)", kCaptureKeys),
    row("창", "macwindow", "cmdWindow", 0, On::Never, "캡처할 창을 선택합니다 (Ctrl+W)", kCaptureKeys),
    row("이 모니터", "display", "cmdMonitor", 0, On::Never, "마우스가 있는 모니터를 캡쳐합니다 (Ctrl+M)"),
    row("전체 화면", "rectangle.on.rectangle", "cmdFull", 0, On::Never, "모니터 전부를 한 장으로 캡쳐합니다 (Ctrl+F)"),
    sepRow(),
    row("녹화 영역", "rectangle.dashed", "cmdRecFrame", 0, On::RecFrame,
        "녹화할 자리에 틀을 띄웁니다 (F1) — 여덟 손잡이로 크기를 잡으십시오"),
    row("녹화", "record.circle", "cmdRecToggle", 0, On::Recording,
        "틀 안을 동영상(MP4)으로 녹화합니다 · 다시 누르면 정지 (F2)"),
    row("멈춤", "pause.circle", "cmdRecPause", 0, On::Paused, "녹화를 잠시 멈춥니다 · 다시 누르면 계속 (F3)"),
    row("동영상", "folder", "cmdRecFolder", 0, On::Never, "녹화한 동영상 폴더를 엽니다"),
    sepRow(),
    row("목록", "square.grid.2x2", "cmdList", 0, On::Never,
        "이번에 찍은 장면·녹화한 영상을 축소본으로 봅니다 (Ctrl+L)"),
    sepRow(),
    row("메뉴", "line.3.horizontal", "cmdMenu:", 0, On::Never, kMenuTip),
};

// The tag of a "cmdTool:" row does two jobs: it is sent with the command and compared with the
// numeric value of the current tool to light the button. It must therefore equal the value of the
// Tool it selects.
const Row kEditRow[] = {
    row("새캡처", "viewfinder", "cmdRegion", 0, On::Never, "끌어서 고른 자리를 새로 캡쳐합니다 (Ctrl+Shift+A)",
        kCaptureKeys),
    row("녹화 영역", "rectangle.dashed", "cmdRecFrame", 0, On::RecFrame,
        "녹화할 자리에 틀을 띄웁니다 (F1) — 지금 그림은 그대로 둡니다"),
    sepRow(),
    row("저장", "square.and.arrow.down", "cmdSaveAs", 0, On::Never,
        "«다른 이름으로 저장» 창을 띄웁니다 — 기본 폴더는 바탕화면 (Ctrl+S)", kSaveAsKeys),
    row("복사", "doc.on.doc", "cmdCopy", 0, On::Never, "클립보드에 올립니다 (Ctrl+C)"),
    row("이전", "arrow.uturn.backward", "cmdUndo", 0, On::Never, "마지막 표시를 되돌립니다 (Ctrl+Z)"),
    row("다시", "arrow.uturn.forward", "cmdRedo", 0, On::Never, "되돌린 표시를 다시 넣습니다 (Ctrl+Y)"),
    row("초기화", "arrow.counterclockwise", "cmdReset", 0, On::Never, "표시를 전부 지우고 찍은 그대로로 돌아갑니다"),
    sepRow(),
    row("도형", "rectangle", "cmdShapeMenu:", 0, On::Shape,
        "네모·타원·말풍선·선·화살표 — 화살표를 눌러 고릅니다(기본 네모)"),
    row("펜", "pencil.tip", "cmdTool:", 1, On::Tool, "끌어서 자유롭게 그립니다 (Esc 로 도구 끄기)"),
    row("형광펜", "highlighter", "cmdTool:", 10, On::Tool, "끌어서 굵고 비치는 자국을 남깁니다"),
    row("텍스트", "textformat", "cmdTool:", 4, On::Tool, "클릭한 자리에 글자를 넣습니다"),
    Row{Kind::Color},
    row("굵기", "lineweight", "cmdWidthMenu:", 0, On::Never, "선 굵기를 고릅니다 (1 · 3 · 5 · 8 · 12 픽셀)"),
    sepRow(),
    row("모자이크", "square.grid.3x3.fill", "cmdTool:", 5, On::Tool, "끌어서 고른 자리를 흐립니다(개인정보 가림)"),
    row("가림", "rectangle.fill", "cmdTool:", 15, On::Tool,
        "끌어서 고른 자리를 까맣게 덮습니다 — 흐리는 것이 아니라 지웁니다"),
    row("자르기", "crop", "cmdTool:", 6, On::Tool, "끌어서 고른 자리만 남깁니다(Ctrl+Z 로 되돌림)"),
    row("지우개", "eraser", "cmdTool:", 11, On::Tool, "끌어서 지나간 표시를 지웁니다 — 찍은 그대로로 돌아갑니다"),
    sepRow(),
    row("메뉴", "line.3.horizontal", "cmdMenu:", 0, On::Never, kMenuTip),
};

constexpr int kIconPx = 18;

}  // namespace

QToolButton* ZibWindowController::button(const QString& title, const QString& tip, const QString& symbol,
                                         const char* action, int tag, bool on) {
  // The bar is the parent and so owns the button, even before it is put into the layout.
  auto* b = new QToolButton(bar);
  // A "&" in a translation is shown, not taken as a mnemonic.
  QString shown = title;
  shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
  b->setText(shown);
  b->setToolTip(tip);
  // Takes the title with its single "&", since the doubling is only meant for the drawn text.
  b->setAccessibleName(title);
  b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  b->setAutoRaise(true);
  QFont f = b->font();
  f.setPixelSize(11);
  b->setFont(f);
  // Buttons that only run a command are checkable too, so a click flips them as well; the click
  // handler below puts them back.
  b->setCheckable(true);
  b->setChecked(on);
  // The keyboard belongs to the canvas: a focused button would take Space and keep Esc from
  // the canvas.
  b->setFocusPolicy(Qt::NoFocus);
  // The click handler reads action, tag and lit state back from these properties, so they have to
  // be set on each button made here.
  b->setProperty("zibAction", QString::fromLatin1(action));
  b->setProperty("zibTag", tag);
  b->setProperty("zibOn", on);
  b->setProperty("symbol", symbol);
  // The tint is fixed when the icon is made. A change of state shows in the icon only after the
  // next rebuild.
  const QColor tint = on ? b->palette().color(QPalette::Highlight) : b->palette().color(QPalette::ButtonText);
  b->setIconSize(QSize(kIconPx, kIconPx));
  b->setIcon(SymbolIcon(symbol, tint));
  QPointer<ZibWindowController> self(this);
  // Running the command may throw this row away, and the button with it, hence the guarded pointer
  // and the second check after the command.
  QPointer<QToolButton> sender(b);
  QObject::connect(b, &QToolButton::clicked, this, [self, sender] {
    if (!self || !sender) return;
    self->runCommand(sender->property("zibAction").toString(), sender->property("zibTag").toInt(), sender);
    // A click flips the button; a command that did not rebuild the row leaves its state as
    // the controller has it.
    if (sender) sender->setChecked(sender->property("zibOn").toBool());
  });
  return b;
}

QFrame* ZibWindowController::sep() {
  auto* line = new QFrame(bar);
  line->setFrameShape(QFrame::VLine);
  line->setFrameShadow(QFrame::Sunken);
  line->setFixedWidth(1);
  return line;
}

// Goes through button() for the common look and click handling, then replaces the icon with one in
// the drawing colour. It is never lit, and a newly chosen colour appears with the next rebuild.
QToolButton* ZibWindowController::colorButton() {
  QToolButton* b = button(T("색상"), T("표시 색을 고릅니다"), QStringLiteral("circle.fill"), "cmdColorMenu:", 0, false);
  const QColor c = color().ns();
  b->setProperty("tint", c);
  b->setIcon(SymbolIcon(QStringLiteral("circle.fill"), c));
  return b;
}

// Empties the row, reads the state, fills the row from one of the two tables and refreshes the
// menu items. The bar must already have its box layout.
void ZibWindowController::rebuildBar() {
  auto* layout = qobject_cast<QBoxLayout*>(bar->layout());
  // The clicked button may be the one being thrown away: never delete it here.
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Deletion waits for the event loop, and until then the old widget is still a child of the
      // bar; hiding it keeps it from showing among the new buttons.
      w->hide();
      w->deleteLater();
    }
    // takeAt() hands the item over to the caller. The closing stretch is an item without a widget,
    // so this is all there is to free for it.
    delete item;
  }

  // Read once, so that the choice of row, the lit buttons and the record symbol agree within one
  // rebuild.
  const bool running = recorder->running();
  // A running recording brings back the capture row even with an image staged, because only that
  // row has the record and pause buttons.
  const bool edit = stage && stage->img && !running;
  // Stays in use when no palette shape matches the selected shape tool.
  QString shapeSymbol = QStringLiteral("rectangle");
  for (const Palette::S& s : Palette::shapes())
    if (s.tool == shapeTool) {
      shapeSymbol = s.symbol;
      break;
    }

  // The frame button is lit as long as the frame object exists, recording or not. The shape button
  // is lit for any shape tool, while a tool button needs its exact number: tag 10 lights only when
  // the tool's value is 10.
  auto lit = [&](const Row& r) {
    switch (r.on) {
      case On::Never:
        return false;
      case On::RecFrame:
        return recFrame != nullptr;
      case On::Recording:
        return running;
      case On::Paused:
        return running && recorder->paused();
      case On::Shape:
        return isShape(tool);
      case On::Tool:
        return static_cast<int>(tool) == r.tag;
    }
    return false;
  };

  auto add = [&](const Row* rows, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const Row& r = rows[i];
      if (r.kind == Kind::Separator) {
        layout->addWidget(sep());
        continue;
      }
      if (r.kind == Kind::Color) {
        layout->addWidget(colorButton());
        continue;
      }
      // Translation comes first, as the table text is what gets looked up; the keys are swapped in
      // the result. "(Ctrl+W)" becomes "(Ctrl+Shift+W)", while a tip with "(Ctrl+Shift+A)" has no
      // match and stays as it is.
      QString tip = T(r.tip);
      for (int k = 0; k < r.keyCount; ++k)
        tip.replace(QString::fromUtf8(r.keys[k].from), QString::fromUtf8(r.keys[k].to));
      QString symbol = QString::fromLatin1(r.symbol);
      // The same button starts and stops a recording, so its symbol shows what the next click
      // does.
      if (r.on == On::Recording && running) symbol = QStringLiteral("stop.circle.fill");
      if (r.on == On::Shape) symbol = shapeSymbol;
      layout->addWidget(button(T(r.title), tip, symbol, r.action, r.tag, lit(r)));
    }
  };
  if (edit)
    add(kEditRow, std::size(kEditRow));
  else
    add(kCaptureRow, std::size(kCaptureRow));
  // Takes up the spare width, so the buttons stay together at the start of the row.
  layout->addStretch(1);
  // Menu items follow the same state as the row, so they are brought up to date with it.
  refreshActions();
}
