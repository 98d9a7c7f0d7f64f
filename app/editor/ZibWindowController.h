// The controller of the one main window of the run: it owns the canvas, the tool bar row,
// the status line, the capture records of the run, the recorder and the recording frame,
// and holds every user setting of the run (none of them outlives the run).
#pragma once

#include <shell/windows/ListOwner.h>
#include <shell/windows/Shot.h>
#include <editor/Tools.h>

#include <JVZibBridge.h>
#include <JVZibImage.h>
#include <JVZibRecorder.h>

#include <QColor>
#include <QIcon>
#include <QLabel>
#include <QMargins>
#include <QList>
#include <QMainWindow>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class Canvas;
class QAction;
class QFrame;
class QMenu;
class QToolButton;
class RecFrame;
class QCloseEvent;
class QHBoxLayout;
class QWidget;

// The first part of the status line: one line that gives way first when the window is narrow,
// cut at its tail.
class ElidedLabel : public QLabel {
  Q_OBJECT
 public:
  explicit ElidedLabel(QWidget* parent = nullptr);
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;
};

class ZibWindowController : public QMainWindow, public ListOwner {
  Q_OBJECT
 public:
  ZibWindowController();
  ~ZibWindowController() override;

  // ---- stored state, in this order; initial values are the launch values ----
  Canvas* canvas = nullptr;          // the editing view; its owner is this controller
  QWidget* bar = nullptr;            // the tool bar row (buttons from rebuildBar())
  QHBoxLayout* barLayout = nullptr;  // its horizontal layout
  ElidedLabel* statusNote = nullptr; // status line: the current sentence
  QLabel* statusSize = nullptr;      // status line: size and zoom of the staged image
  QLabel* statusRec = nullptr;       // status line: recording clock
  std::vector<ShotPtr> shots;        // every capture record of the run, oldest first
  ShotPtr stage;                     // the record shown on the canvas
  Tool tool = Tool::rect;
  Tool shapeTool = Tool::rect;       // the shape of the shape button; a new capture selects it
  bool shapeFill = false;
  int colorIdx = 0;                  // into Palette colours
  int widthIdx = 2;                  // into Palette widths (5 pixels)
  int delay = 0;                     // capture delay in seconds
  bool cursorOn = false;             // the pointer in display captures
  bool topmost = false;
  bool autosave = false;
  bool copyOnShot = false;           // copy the next staged capture
  bool recSys = true;
  bool recMic = false;
  bool recCursor = true;
  int recFps = 30;
  bool recGif = false;
  bool recGifHalf = false;
  bool recGifDither = false;
  // Shared so that the stop at quit can run on a background thread without the controller.
  std::shared_ptr<JVZibRecorder> recorder = std::make_shared<JVZibRecorder>();
  std::shared_ptr<RecFrame> recFrame;  // the recording frame once shown
  QPointer<QTimer> recTimer;         // 0.25-second status clock while recording
  std::optional<QString> recPath;    // local path of the current or last started recording
  QPointer<QTimer> countdown;        // 1-second capture countdown

  // ---- status line ----
  const QString& note() const { return note_; }
  // Stores the sentence and refreshes the status line.
  void setNote(const QString& text) override;
  void refreshStatus();

  // ---- derived values ----
  const Palette::C& color() const;
  int penW() const;
  bool fillNow() const;
  // A record with an image is staged and no recording runs.
  bool canEdit() const;

  // ---- records and window ----
  void showStage(const ShotPtr& shot) override;
  void add(const ShotPtr& shot);
  void bringUp() override;
  void imageChanged();

  // ---- annotation entry points (the canvas calls them) ----
  // Adds one mark to the staged image; points in image pixels. True when the image changed.
  bool push(Tool t, const std::vector<QPointF>& pts, const QString& text);
  // The width value that goes with a mark of the current tool.
  int opWidth(const JVZibImage& img) const;
  // Asks for a text and pushes a text mark at an image point.
  void askTextAndPush(QPointF at);
  // Esc with nothing else to cancel: the tool goes off.
  void escape();

  // ---- capture flow ----
  // A listed display with the image of the whole display captured just now.
  using FrozenDisplay = std::pair<JVZibDisplay, std::shared_ptr<JVZibImage>>;
  // `keepHidden` keeps the program's windows off the screen while it lives.
  using FreezeDone = std::function<void(QList<FrozenDisplay>, std::shared_ptr<void> keepHidden)>;
  // Entry of every still capture: refused while recording, after the delay, then by kind.
  void capture(ZibKind kind, bool viaHotkey = false);
  void performCapture(ZibKind kind);
  // Lists the displays (only the one given, else the first, when `only` is set) and captures
  // each; `done` gets the captured ones in list order, and is not called without a display.
  void freeze(std::optional<uint32_t> only, FreezeDone done);
  static std::optional<uint32_t> displayUnderMouse();
  // Turns a captured image into a record and, with stageIt, stages, copies and saves it.
  void accept(std::shared_ptr<JVZibImage> img, const QString& kind, const QString& what, bool stageIt);
  // Whether the screen may be captured; without access the system is asked and the guide shown.
  bool ensureScreenAccess();
  // While a recording runs a capture is refused with its sentence: true then.
  bool refusedWhileRecording();

  // ---- recording control ----
  // The display and the rectangle inside the recording frame (points from its top-left).
  using RecTarget = std::pair<uint32_t, QRectF>;
  void recToggle();
  // Begins a recording in the background: the status and the tool bar say so at once, and
  // recStarted() follows when the clock runs or the start failed.
  void recStart(const RecTarget& target);
  void recStop();
  // The status clock's tick: a recording that ended by itself is stopped and listed, a lost
  // sound server is told once, and while the start waits the line says for what.
  void recTick();
  // What a start under way waits for, in the status line's words (translated); empty when
  // it waits for nothing worth telling (the source making itself ready).
  static QString recWaitNote(JVZibRecorder::Wait wait);
  void recPause();
  void recShot();
  void showRecFrame();
  // Keeps the system sound flowing while the recording frame is up and a recording with
  // sound may start from it; lets it go otherwise.
  void recStandby();
  // Stops a running recording off the main thread, then calls `done` on the main thread.
  void stopRecordingForQuit(std::function<void()> done);
  // Set once the quit has begun stopping the recording: recording commands do nothing.
  bool quitting = false;
  bool soundLostTold = false;  // the current recording's note on the lost sound was set
  // Counts the starts and stops: an answer of a start that a stop came before is not taken.
  uint64_t recGen = 0;
  // A start has begun and not been answered yet: the status line may say what it waits for.
  bool recAwaiting = false;

  // ---- clipboard, saving and export ----
  // Each folder is made, with its parents, every time it is asked for.
  static QString shotDir();
  static QString movieDir();
  static QString exportDir();
  // Where save-as opens: the desktop folder, else the picture folder, else home.
  static QString saveAsStartDir();
  // Puts the export image on the clipboard as PNG (and TIFF where Qt writes it). The
  // clipboard is ours at once; the bytes are made on a worker and served when they exist.
  bool copyImage(JVZibImage& img);
  // Quick save of the staged image as PNG into the picture folder.
  void save();
  // Writes the export image as it is now; the encoding and the file are made on a worker,
  // and the outcome reaches the status line (and the record) when the file is done.
  void saveTo(const std::shared_ptr<JVZibImage>& img, const QString& path, const ShotPtr& shot);
  // True while a quick save or save-as is still being written.
  bool writing() const { return !writing_.isEmpty(); }
  // Save-as of the staged image; without a path the user is asked.
  void saveAs(const std::optional<QString>& path = std::nullopt);
  int saveSelected(const std::vector<ShotPtr>& list, const QString& dir) override;
  QString saveFolderStart() const override { return saveAsStartDir(); }
  int copyFiles(const std::vector<ShotPtr>& list) override;
  // One file per record that has one, in record order.
  QList<QUrl> exportFiles(const std::vector<ShotPtr>& list);
  QList<QUrl> dragOutURLs(const std::vector<ShotPtr>& list) override;
  // The capture list's view of the records.
  QObject* listObject() override { return this; }
  std::vector<ShotPtr>& listShots() override { return shots; }
  ShotPtr listStage() const override { return stage; }
  void commitStageText() override;

  // ---- Tool bar and commands (ZibWindowController_bar.cpp, ZibWindowController_commands.cpp) ----
 public:
  // Tool bar: throws the row away and builds the capture or the edit row from the state.
  void rebuildBar();
  QToolButton* button(const QString& title, const QString& tip, const QString& symbol,
                      const char* action, int tag, bool on);
  QFrame* sep();
  QToolButton* colorButton();

  // Commands of the menus, the status item and the tool bar. Those that take a tag read it
  // from the item that sent them; the pop-ups open below the sending button.
  void cmdRegion();
  void cmdWindow();
  void cmdMonitor();
  void cmdFull();
  void cmdSizeFixed(int tag);
  void cmdSizeCustom();
  void cmdPin();
  void cmdPinCloseAll();
  void cmdCopy();
  void cmdSave();
  void cmdSaveAs();
  void cmdOpenFolder();
  void cmdList();
  void cmdTool(int tag);
  void cmdShape(int tag);
  void cmdShapeFill();
  void cmdColor(int tag);
  void cmdWidth(int tag);
  void cmdUndo();
  void cmdRedo();
  void cmdReset();
  void cmdRecFrame();
  void cmdRecFitMonitor();
  void cmdRecToggle();
  void cmdRecPause();
  void cmdRecShot();
  void cmdRecSys();
  void cmdRecMic();
  void cmdRecCursor();
  void cmdRecFps(int tag);
  void cmdRecGif();
  void cmdRecGifHalf();
  void cmdRecGifDither();
  void cmdRecFolder();
  void cmdDelay(int tag);
  void cmdCursor();
  void cmdTopmost();
  void cmdAutosave();
  void cmdMenu(QWidget* sender);
  void cmdShapeMenu(QWidget* sender);
  void cmdColorMenu(QWidget* sender);
  void cmdWidthMenu(QWidget* sender);

  // Runs the command named by its action ("cmdTool:", "cmdCopy"...) with the tag, then
  // brings every bound menu item up to date. False for an unknown action.
  bool runCommand(const QString& action, int tag, QWidget* sender = nullptr);
  // Makes a menu item send the command: triggering runs it, validation enables and checks it.
  void bindCommand(QAction* item, const char* action, int tag);
  // Enables and checks one item from the state; answers whether it is enabled. Items of no
  // command of this controller are left enabled.
  bool validateMenuItem(QAction* item);
  // Validates the menu's items each time it opens (each submenu is given its own call).
  void validateOnShow(QMenu* menu);
  // Validates every bound item now: shortcuts of disabled items do not fire, so the items
  // follow the state without waiting for their menu to open.
  void refreshActions();

  // The pop-up menus, built anew for each opening (the caller owns them).
  std::unique_ptr<QMenu> wholeMenu();
  std::unique_ptr<QMenu> shapeMenu();
  std::unique_ptr<QMenu> colorMenu();
  std::unique_ptr<QMenu> widthMenu();
  // A colour's 14 x 14 swatch: a filled circle with a grey rim.
  static QIcon swatch(const QColor& color);
  // Width and height from the custom-size question's fields, limited to 8192; none below 8.
  static std::optional<QSize> customSizeFrom(const QString& w, const QString& h);

 private:
  struct Command;
  static const std::vector<Command>& commands();
  static const Command* commandNamed(const QString& action);
  void popUp(std::unique_ptr<QMenu> menu, QWidget* sender);
  // Undo, redo or reset of the staged image: the sentence only when something changed.
  void historyStep(bool (JVZibImage::*step)(), const QString& sentence);
  QList<QPointer<QAction>> boundActions_;
  // ---- end of tool bar and commands ----

 public:
  // The window (its client rectangle, points) on a screen's available area `avail`, with
  // the window manager's frame `frame` around it: the wanted size, made smaller where the
  // area is smaller, the minimum giving way too, and the frame centred in the area.
  static QRect fitFrame(QSize wanted, QSize minimum, const QRect& avail, const QMargins& frame);
  // Sizes and centres the window so that it and its frame lie on the available area of the
  // screen it is on, or of the primary screen when that one is gone.
  void fitToScreen();

 protected:
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void build();
  void saveFrame() const;
  // The window is fitted once more when the window manager has put its frame around it.
  bool framedFit_ = false;
  // With an image staged, the keyboard goes to the canvas (or the text being typed on it).
  void focusCanvas();
  // The steps of an accepted capture from staging on.
  void stageAccepted(const ShotPtr& shot, const QString& what);
  void selectWindow(QList<FrozenDisplay> frozen, const QList<JVZibWindowInfo>& windows,
                    std::shared_ptr<void> keepHidden);
  void selectRegion(QList<FrozenDisplay> frozen, ZibKind kind, std::shared_ptr<void> keepHidden);
  std::optional<RecTarget> frameTarget() const;
  void setFrameRecording(bool on);
  // The answer of the start `gen` (recStart): `previous` is the recording path before it.
  void recStarted(uint64_t gen, bool ok, const QString& err, const std::optional<QString>& previous);
  // Stops the timer, lets it go and clears the reference.
  static void dropTimer(QPointer<QTimer>& timer);

  QString note_;
  // Paths of the quick saves and save-as still being written: a name not to hand out again.
  QStringList writing_;
};
