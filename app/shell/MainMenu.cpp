// The menu bar of the main window and the status item's menu, built from tables. The menus
// hold no logic: each item runs one command of the main window controller (which enables and
// checks it) or one action of the shell.
#include <shell/MainMenu.h>

#include <shell/StatusItem.h>

#include <editor/Tools.h>
#include <editor/ZibWindowController.h>
#include <localisation/text.h>

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include <vector>

namespace MainMenu {

// Works on a copy, so the caller's text stays as it is: "A & B" comes back as "A && B". Apply it
// once only, since a second pass doubles the signs again.
QString plainTitle(const QString& text) {
  QString s = text;
  s.replace(QLatin1Char('&'), QStringLiteral("&&"));
  return s;
}

namespace {

// What the shell answers; the rest goes to the controller.
enum class Shell { None, About, Notices, OpenMain, Quit };

// One row of a menu table. `kind` decides which of the other fields fill() reads. The helpers
// below initialise it by position, so a field put in between or moved shifts their values into the
// wrong members.
struct Entry {
  enum Kind { Item, Fixed, Separator, Sub } kind;
  QByteArray text;               // translation key (Item, Sub) or fixed title (Fixed)
  // Only the pointer is kept, so it has to name a string that outlives the table; the tables use
  // literals. Null sends the row to `shell` instead.
  const char* action = nullptr;  // controller command
  // Passed along with the command, so that several rows can share one. In these tables the
  // commands that use it end in a colon; the others leave it at 0.
  int tag = 0;
  QList<QKeySequence> keys = {};
  Shell shell = Shell::None;
  std::vector<Entry> items = {};  // Sub
  bool plain = false;             // title is T(key), not M(key)
};

// `shell` stays None here, so a null `action` would give an item that does nothing when chosen.
Entry item(const QByteArray& key, const char* action, QList<QKeySequence> keys = {}, int tag = 0) {
  return Entry{Entry::Item, key, action, tag, keys};
}
// The title skips translation. A null title, as opposed to an empty one, asks fill() to make it
// from the line width at index `tag`.
Entry raw(const QByteArray& title, const char* action, int tag) { return Entry{Entry::Fixed, title, action, tag}; }
// The null command is what makes fill() connect the item to the shell's function.
Entry shellItem(const QByteArray& key, Shell what, QList<QKeySequence> keys = {}, bool plain = false) {
  Entry e{Entry::Item, key, nullptr, 0, keys, what};
  e.plain = plain;
  return e;
}
Entry separator() { return Entry{Entry::Separator}; }
Entry sub(const QByteArray& key, std::vector<Entry> items) {
  Entry e{Entry::Sub, key};
  e.items = std::move(items);
  return e;
}

using Keys = QList<QKeySequence>;
Keys ctrl(Qt::Key k) { return {QKeySequence(Qt::CTRL | k)}; }
Keys ctrlShift(Qt::Key k) { return {QKeySequence(Qt::CTRL | Qt::SHIFT | k)}; }

// The capture menu's items; Quit closes the first menu, as Linux menu bars do.
std::vector<Entry> zibMenuItems() {
  std::vector<Entry> sizes;
  static const char* const kPresetTitles[] = {"640 × 480", "800 × 600", "1024 × 768", "1280 × 720", "1920 × 1080"};
  // The tag is the position in the title list: "1280 × 720" sends 3. Reordering the titles changes
  // which number each one sends, and the bound of 5 has to follow the length of the list.
  for (int i = 0; i < 5; ++i) sizes.push_back(raw(kPresetTitles[i], "cmdSizeFixed:", i));
  sizes.push_back(separator());
  sizes.push_back(item("직접 입력…", "cmdSizeCustom"));
  return {
      item("영역 캡쳐\tCtrl+Shift+A", "cmdRegion", ctrlShift(Qt::Key_A)),
      item("창 캡쳐\tCtrl+W", "cmdWindow", ctrlShift(Qt::Key_W)),
      item("이 모니터\tCtrl+M", "cmdMonitor"),
      item("전체 화면\tCtrl+F", "cmdFull"),
      separator(),
      item("화면에 고정하기(항상 맨 위)", "cmdPin"),
      item("고정한 그림 모두 닫기", "cmdPinCloseAll"),
      sub("크기 지정 캡쳐", std::move(sizes)),
      separator(),
      shellItem("끝내기\tAlt+F4", Shell::Quit, ctrl(Qt::Key_Q)),
  };
}

std::vector<Entry> editItems() {
  std::vector<Entry> shapes, colors, widths;
  // A shape sends the raw value of its tool, so its place in the palette doesn't matter. Its name
  // serves as the translation key.
  for (const Palette::S& s : Palette::shapes()) shapes.push_back(item(s.name.toUtf8(), "cmdShape:", {}, rawValue(s.tool)));
  const auto& cs = Palette::colors();
  // Unlike a shape, a colour sends its index, so the order of the palette decides what each item
  // means.
  for (int i = 0; i < static_cast<int>(cs.size()); ++i) colors.push_back(item(cs[i].name.toUtf8(), "cmdColor:", {}, i));
  // Width titles are made when the menu is built (numbers, not keys).
  const auto& ws = Palette::widths();
  for (int i = 0; i < static_cast<int>(ws.size()); ++i) widths.push_back(raw(QByteArray(), "cmdWidth:", i));
  return {
      item("복사\tCtrl+C", "cmdCopy", ctrl(Qt::Key_C)),
      item("저장\tCtrl+S", "cmdSave", ctrl(Qt::Key_S)),
      item("다른 이름으로 저장…\tCtrl+Shift+S", "cmdSaveAs", ctrlShift(Qt::Key_S)),
      item("저장한 폴더 열기", "cmdOpenFolder"),
      separator(),
      item("캡쳐 목록…\tCtrl+L", "cmdList", ctrl(Qt::Key_L)),
      separator(),
      item("펜", "cmdTool:", {}, 1),
      item("형광펜", "cmdTool:", {}, 10),
      sub("도형", std::move(shapes)),
      item("글자", "cmdTool:", {}, 4),
      item("모자이크", "cmdTool:", {}, 5),
      item("가림", "cmdTool:", {}, 15),
      item("자르기", "cmdTool:", {}, 6),
      item("지우개", "cmdTool:", {}, 11),
      sub("표시 색", std::move(colors)),
      sub("선 굵기", std::move(widths)),
      separator(),
      item("되돌리기\tCtrl+Z", "cmdUndo", ctrl(Qt::Key_Z)),
      // Redo also answers Ctrl+Y, the key its hint names.
      item("다시 실행\tCtrl+Y", "cmdRedo", ctrlShift(Qt::Key_Z) + ctrl(Qt::Key_Y)),
      item("원본으로(표시 전부 지우기)", "cmdReset"),
  };
}

// The frame rate rows carry the rate itself as their tag, so 30 fps sends 30, not a position in
// the list.
std::vector<Entry> recordingItems() {
  return {
      item("녹화 틀 보이기/숨기기\tF1", "cmdRecFrame", ctrl(Qt::Key_E)),
      item("틀을 이 모니터에 맞추기", "cmdRecFitMonitor"),
      separator(),
      item("녹화 시작/정지\tF2", "cmdRecToggle", ctrlShift(Qt::Key_R)),
      item("일시정지/계속\tF3", "cmdRecPause", ctrlShift(Qt::Key_P)),
      item("틀 안 찍기(녹화 중 스크린샷)\tF4", "cmdRecShot", ctrlShift(Qt::Key_T)),
      separator(),
      item("시스템 소리 녹음", "cmdRecSys"),
      item("마이크 녹음", "cmdRecMic"),
      item("마우스 화살표도 녹화", "cmdRecCursor"),
      raw("15 fps", "cmdRecFps:", 15),
      raw("30 fps", "cmdRecFps:", 30),
      raw("60 fps", "cmdRecFps:", 60),
      separator(),
      item("GIF(움짤)로 녹화(소리 없음 · 15fps 까지)", "cmdRecGif"),
      item("GIF 를 반 크기로(파일 ≈ 1/4)", "cmdRecGifHalf"),
      item("GIF 디더링(사진·영상의 색 띠를 줄임 · 파일 커짐)", "cmdRecGifDither"),
      separator(),
      item("동영상 폴더 열기", "cmdRecFolder"),
  };
}

// The tag of a delay row is the number of seconds in its title, with 0 for capturing at once.
std::vector<Entry> settingsItems() {
  return {
      item("미루지 않고 바로", "cmdDelay:", {}, 0),
      item("3초 뒤에", "cmdDelay:", {}, 3),
      item("5초 뒤에", "cmdDelay:", {}, 5),
      item("10초 뒤에", "cmdDelay:", {}, 10),
      separator(),
      item("마우스 화살표도 함께 찍기", "cmdCursor"),
      item("항상 맨 위에 두기", "cmdTopmost"),
      item("찍으면 사진 폴더에 바로 저장", "cmdAutosave"),
  };
}

std::vector<Entry> helpItems() {
  return {
      shellItem("Jorvane Zib 정보", Shell::About, {}, true),
      shellItem("오픈소스 라이선스 고지", Shell::Notices, {}, true),
  };
}

// Gives the text that fill() stores on the action. There is no default case, so a compiler that
// checks switches over enums can point out a newly added value.
const char* shellName(Shell what) {
  switch (what) {
    case Shell::About:
      return "about";
    case Shell::Notices:
      return "notices";
    case Shell::OpenMain:
      return "openMain";
    case Shell::Quit:
      return "quit";
    case Shell::None:
      break;
  }
  return "";
}

// The pointer leads into `shell` and is good only as long as that object lives, so fill() copies
// the function before connecting it. None gives null, and the item is then left unconnected.
const std::function<void()>* shellAction(const ShellActions& shell, Shell what) {
  switch (what) {
    case Shell::About:
      return &shell.about;
    case Shell::Notices:
      return &shell.notices;
    case Shell::OpenMain:
      return &shell.openMain;
    case Shell::Quit:
      return &shell.quit;
    case Shell::None:
      break;
  }
  return nullptr;
}

// Adds the rows in table order and calls itself for submenus, passing `withKeys` down unchanged.
// The status menu passes false: Qt treats a shortcut held by two active actions as ambiguous and
// triggers neither.
void fill(QMenu* menu, const std::vector<Entry>& entries, ZibWindowController& main, const ShellActions& shell,
          bool withKeys) {
  for (const Entry& e : entries) {
    switch (e.kind) {
      case Entry::Separator:
        menu->addSeparator();
        break;
      case Entry::Sub: {
        QMenu* child = menu->addMenu(M(e.text.constData()));
        // Each submenu is registered on its own, just as the top menus are by the callers.
        main.validateOnShow(child);
        fill(child, e.items, main, shell, withKeys);
        break;
      }
      case Entry::Item:
      case Entry::Fixed: {
        QString title;
        // Three sources: a fixed text, a width looked up by tag (a width of 3 reads "3 px"), or a
        // translation. Fixed and plain titles go through plainTitle(); those from M() don't need
        // it.
        if (e.kind == Entry::Fixed)
          title = !e.text.isNull() ? plainTitle(QString::fromUtf8(e.text))
                         : QString::number(Palette::widths()[static_cast<size_t>(e.tag)]) + QStringLiteral(" px");
        else
          title = e.plain ? plainTitle(T(e.text.constData())) : M(e.text.constData());
        QAction* a = menu->addAction(title);
        if (withKeys && !e.keys.isEmpty()) {
          a->setShortcuts(e.keys);
          // The keys also work while another window of the program (a pin, the capture list,
          // the player) has the focus, as the menu bar belongs to the whole program.
          a->setShortcutContext(Qt::ApplicationShortcut);
        }
        // The command wins: a row that had both a command and a shell action would run the command
        // only.
        if (e.action) {
          main.bindCommand(a, e.action, e.tag);
        } else if (const std::function<void()>* f = shellAction(shell, e.shell)) {
          a->setProperty("shell", QString::fromLatin1(shellName(e.shell)));
          // Copied because the caller may pass a temporary ShellActions, as AppDelegate does; a
          // reference would dangle by the time the item is chosen.
          std::function<void()> run = *f;
          QObject::connect(a, &QAction::triggered, a, [run] {
            // Calling an empty std::function throws, so an action the shell left out is skipped
            // here.
            if (run) run();
          });
        }
        break;
      }
    }
  }
}

}  // namespace

// The window owns the bar, first as its parent and then through setMenuBar(), so the returned
// pointer must not be deleted by the caller.
QMenuBar* build(ZibWindowController& main, const ShellActions& shell) {
  auto* bar = new QMenuBar(&main);
  const std::pair<const char*, std::vector<Entry>> menus[] = {
      {"캡쳐(&C)", zibMenuItems()}, {"편집(&E)", editItems()},   {"녹화(&R)", recordingItems()},
      {"설정(&O)", settingsItems()}, {"도움말(&H)", helpItems()},
  };
  for (const auto& [key, entries] : menus) {
    QMenu* menu = bar->addMenu(M(key));
    main.validateOnShow(menu);
    fill(menu, entries, main, shell, true);
  }
  main.setMenuBar(bar);
  return bar;
}

// The menu has no parent and is held by the unique_ptr until the status item takes it over.
// Everything that needs menu.get() therefore comes before the move, after which it would be null.
std::unique_ptr<StatusItem> buildStatusItem(ZibWindowController& main, const ShellActions& shell) {
  auto menu = std::make_unique<QMenu>();
  const std::vector<Entry> entries = {
      item("영역 캡쳐\tCtrl+Shift+A", "cmdRegion"),
      item("창 캡쳐\tCtrl+W", "cmdWindow"),
      item("이 모니터\tCtrl+M", "cmdMonitor"),
      item("전체 화면\tCtrl+F", "cmdFull"),
      separator(),
      item("녹화 시작/정지\tF2", "cmdRecToggle"),
      item("녹화 틀 보이기/숨기기\tF1", "cmdRecFrame"),
      separator(),
      shellItem("Jorvane Zib 열기", Shell::OpenMain),
      shellItem("끝내기\tAlt+F4", Shell::Quit),
  };
  main.validateOnShow(menu.get());
  // The rows above list no keys either, so the shortcuts stay with the menu bar's actions alone.
  fill(menu.get(), entries, main, shell, false);
  return std::make_unique<StatusItem>(std::move(menu));
}

}  // namespace MainMenu
