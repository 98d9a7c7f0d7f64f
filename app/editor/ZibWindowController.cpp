/*
 * Builds the main window around the canvas, the tool bar and the status line, and holds the staged
 * record that edits go to. The canvas reports back through its owner pointer: it asks canEdit,
 * color and penW before acting, calls push to add a mark, and calls setNote and imageChanged after
 * edits it made itself. The staged image is shared by the record and the canvas, so both see one
 * document. showStage is where the staged record, the canvas, the bar and the title change
 * together, and its order of calls matters. Closing hides or minimises the window, so its state
 * lives until the program quits.
 */
#include "ZibWindowController.h"

#include <editor/Canvas.h>

#include <localisation/jvi18n.h>
#include <localisation/text.h>
#include <shell/windows/ListPanel.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWindow>

#include <selftest/hooks/SelfTest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr int kContentW = 1040;
constexpr int kContentH = 680;
constexpr int kMinW = 640;
constexpr int kMinH = 400;
// Holds a size only, read in the constructor and written by saveFrame; under another key the
// remembered size would be ignored.
const char* const kFrameKey = "JorvaneZibMain";
const QString kTitle = QStringLiteral("Jorvane Zib");

// The program's settings file, where the language preference is read from too; none without
// a home folder.
std::unique_ptr<QSettings> settingsFile() {
  const std::string path = jvi18n::SettingsPath();
  if (path.empty()) return nullptr;
  return std::make_unique<QSettings>(QString::fromStdString(path), QSettings::IniFormat);
}

QFont statusFont() {
  QFont f = QApplication::font();
  f.setPixelSize(11);
  return f;
}

// The palette's placeholder colour keeps the line muted. refreshStatus later overrides it on the
// recording label alone.
void styleStatusLabel(QLabel* l) {
  l->setFont(statusFont());
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, p.color(QPalette::PlaceholderText));
  l->setPalette(p);
}

}  // namespace

// ---- ElidedLabel ----

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
  // Ignored width together with the zero minimum width below lets a long note shrink with the
  // window instead of forcing the window wider.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

// The text is shortened only while painting, so text() still returns the whole note and a wider
// window shows more of it again.
void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(font());
  p.setPen(palette().color(QPalette::WindowText));
  const QRect r = contentsRect();
  const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, r.width());
  p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

// ---- window ----

ZibWindowController::ZibWindowController() {
  setWindowTitle(kTitle);
  setMinimumSize(kMinW, kMinH);
  resize(kContentW, kContentH);
  // Only the size is remembered between runs; the window always opens centred, on the screen.
  if (const std::unique_ptr<QSettings> settings = settingsFile()) {
    const QSize saved = settings->value(kFrameKey).toSize();
    // An absent or unreadable value gives an invalid size and the default stays. A saved 500 × 300
    // becomes 640 × 400.
    if (saved.isValid()) resize(saved.expandedTo(minimumSize()));
  }
  // Must follow the restored size, because build ends in fitToScreen, which takes the current size
  // as the wanted one.
  build();
  connect(qApp, &QCoreApplication::aboutToQuit, this, &ZibWindowController::saveFrame);
}

ZibWindowController::~ZibWindowController() {
  dropTimer(countdown);
  dropTimer(recTimer);
}

// The timer is deleted from the event loop, so it may be dropped from within its own timeout. The
// pointer is cleared at once because it would otherwise stay set until that deletion. An empty
// pointer is accepted.
void ZibWindowController::dropTimer(QPointer<QTimer>& timer) {
  if (!timer) return;
  timer->stop();
  timer->deleteLater();
  timer = nullptr;
}

void ZibWindowController::build() {
  canvas = new Canvas();
  // Without an owner the canvas refuses text, colour changes and its editing keys.
  canvas->owner = this;
  canvas->hint = NL(T("「영역 캡쳐」를 누르거나 Ctrl+Shift+A 로 원하는 자리를 끌어 보십시오.\r\n"
                      "찍은 뒤 Ctrl+C 로 복사하고, Ctrl+S 로 사진 폴더에 저장합니다."));

  bar = new QWidget();
  barLayout = new QHBoxLayout(bar);
  barLayout->setSpacing(2);
  barLayout->setContentsMargins(8, 4, 8, 4);

  statusNote = new ElidedLabel();
  statusSize = new QLabel();
  statusRec = new QLabel();
  for (QLabel* l : {static_cast<QLabel*>(statusNote), statusSize, statusRec}) styleStatusLabel(l);
  statusSize->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  statusRec->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  auto* statusRow = new QWidget();
  auto* statusLayout = new QHBoxLayout(statusRow);
  statusLayout->setSpacing(14);
  statusLayout->setContentsMargins(10, 3, 10, 3);
  // The note takes all spare width; the two fixed labels after it keep the size of their text.
  statusLayout->addWidget(statusNote, 1);
  statusLayout->addWidget(statusSize);
  statusLayout->addWidget(statusRec);

  canvas->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  auto* content = new QWidget();
  auto* column = new QVBoxLayout(content);
  column->setSpacing(0);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(bar);
  column->addWidget(canvas, 1);
  column->addWidget(statusRow);
  setCentralWidget(content);

  // The zoom percentage depends on the canvas's size, which is only known after the layout.
  canvas->installEventFilter(this);

  rebuildBar();
  refreshStatus();
  fitToScreen();
}

// Returns the client area, without the frame, centred in the available area. The room left by the
// frame wins over the minimum: with 600 × 400 available and margins 2, 30, 2, 4 the room is 596 ×
// 366, so a wanted 1040 × 680 with minimum 640 × 400 comes out as 596 × 366.
QRect ZibWindowController::fitFrame(QSize wanted, QSize minimum, const QRect& avail, const QMargins& frame) {
  const QSize room = avail.size().shrunkBy(frame).expandedTo(QSize(1, 1));
  const QSize size = wanted.expandedTo(minimum.boundedTo(room)).boundedTo(room);
  QRect outer(QPoint(), size.grownBy(frame));
  outer.moveCenter(avail.center());
  // An odd pixel of the centring never pushes the frame past the area's top-left edge.
  outer.moveTopLeft(QPoint(std::max(outer.left(), avail.left()), std::max(outer.top(), avail.top())));
  return outer.marginsRemoved(frame);
}

void ZibWindowController::fitToScreen() {
  // There is no window handle before the native window exists, and a screen may have been
  // unplugged since; both cases use the primary screen.
  QScreen* s = windowHandle() ? windowHandle()->screen() : nullptr;
  if (!s || !QGuiApplication::screens().contains(s)) s = QGuiApplication::primaryScreen();
  if (!s) return;
  const QRect avail = s->availableGeometry();
  // Until the window manager has framed the window, a title bar and thin borders of screen
  // pixels are assumed; the window is fitted again once its frame is known.
  QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
  if (frame.isNull()) {
    const double dpr = std::max(s->devicePixelRatio(), 1.0);
    // Rounds up so the assumed frame is never too thin: at a ratio of 1.5, 30 pixels become 20
    // points and 4 become 3.
    auto points = [dpr](int px) { return static_cast<int>(std::ceil(px / dpr)); };
    frame = QMargins(points(2), points(30), points(2), points(4));
  }
  const QRect r = fitFrame(size(), QSize(kMinW, kMinH), avail, frame);
  // The minimum is lowered before the resize, which would otherwise be held at the old minimum on
  // a small screen.
  setMinimumSize(QSize(kMinW, kMinH).boundedTo(r.size()));
  resize(r.size());
  // A top-level window's position is its frame's.
  move(r.topLeft() - QPoint(frame.left(), frame.top()));
}

bool ZibWindowController::event(QEvent* e) {
  if (e->type() == QEvent::Show) framedFit_ = false;
  const bool result = QMainWindow::event(e);
  if (!framedFit_ && isVisible() && (e->type() == QEvent::Move || e->type() == QEvent::Resize) &&
      windowHandle() && !windowHandle()->frameMargins().isNull()) {
    // Set before fitting, since fitToScreen moves and resizes the window and so comes back into
    // this handler. Each Show clears it, allowing one more check.
    framedFit_ = true;
    const QRect frame = frameGeometry();
    QScreen* s = windowHandle()->screen();
    if (s && !s->availableGeometry().contains(frame)) fitToScreen();
  }
  return result;
}

bool ZibWindowController::eventFilter(QObject* watched, QEvent* e) {
  if (watched == canvas && e->type() == QEvent::Resize) {
    // After the canvas has taken its new size.
    QMetaObject::invokeMethod(this, [w = QPointer<ZibWindowController>(this)] {
      if (w) w->refreshStatus();
    }, Qt::QueuedConnection);
  }
  return QMainWindow::eventFilter(watched, e);
}

void ZibWindowController::saveFrame() const {
  if (const std::unique_ptr<QSettings> settings = settingsFile()) settings->setValue(kFrameKey, size());
}

void ZibWindowController::closeEvent(QCloseEvent* e) {
  // Closing only puts the window away; records and settings stay. Without a tray the window
  // could not be found again, so it is minimised instead.
  saveFrame();
  e->ignore();
  if (QSystemTrayIcon::isSystemTrayAvailable())
    hide();
  else
    showMinimized();
}

void ZibWindowController::changeEvent(QEvent* e) {
  // Back from a capture, a dialog or another program.
  if (e->type() == QEvent::ActivationChange && isActiveWindow()) focusCanvas();
  QMainWindow::changeEvent(e);
}

void ZibWindowController::focusCanvas() {
  if (!canvas || !stage || !stage->img) return;
  QWidget* f = focusWidget();
  // The inline text editor is a child of the canvas. Taking the focus from it would interrupt
  // typing.
  if (f && (f == canvas || canvas->isAncestorOf(f))) return;
  canvas->setFocus(Qt::OtherFocusReason);
}

// ---- status line ----

void ZibWindowController::setNote(const QString& text) {
  note_ = text;
  refreshStatus();
}

void ZibWindowController::refreshStatus() {
  // The labels exist only once build has made them; a note set earlier is kept in note_ and shown
  // by the refresh that ends build.
  if (!statusNote) return;
  statusNote->setText(note_);
  statusNote->update();
  if (stage && stage->img) {
    statusSize->setText(QStringLiteral("%1 × %2 · %3%")
                            .arg(stage->img->width())
                            .arg(stage->img->height())
                            .arg(canvas->zoomPercent()));
  } else {
    statusSize->clear();
  }
  // The clock shows from when the recording's source is ready.
  if (recorder->running() && !recorder->starting()) {
    const QString mark = recorder->paused() ? QStringLiteral("⏸ ") : QStringLiteral("● ");
    statusRec->setText(mark + JVZibBridge::clockText(recorder->elapsedMs()));
    QPalette p = statusRec->palette();
    p.setColor(QPalette::WindowText, QColor(255, 59, 48));
    statusRec->setPalette(p);
  } else {
    statusRec->clear();
  }
}

// ---- derived values ----

const Palette::C& ZibWindowController::color() const { return Palette::colors()[colorIdx]; }

int ZibWindowController::penW() const { return Palette::widths()[widthIdx]; }

// The fill choice is kept while a tool that cannot be filled is active, and simply has no effect
// until a fillable shape is chosen again.
bool ZibWindowController::fillNow() const { return shapeFill && fillable(tool); }

// The document is locked while a recording runs, paused or not as far as running() reports it.
// Canvas::commitText discards typed text when this is false.
bool ZibWindowController::canEdit() const {
  return stage && stage->img && !recorder->running();
}

// ---- records and window ----

void ZibWindowController::showStage(const ShotPtr& shot) {
  // Runs while stage is still the old record, because push writes to stage: anything the canvas
  // pushes here lands in the record being left. setImage below would drop an open editor unsaved.
  canvas->leaveScene();
  stage = shot;
  canvas->cancel();
  canvas->setImage(shot ? shot->img : nullptr);
  rebuildBar();
  // Comes after setImage, as the zoom percentage is read from the canvas.
  refreshStatus();
  focusCanvas();
  if (shot && shot->img)
    setWindowTitle(kTitle + QStringLiteral(" — ") + shot->kind);
  else
    setWindowTitle(kTitle);
}

// Only lists the record; showing it takes a separate showStage call.
void ZibWindowController::add(const ShotPtr& shot) {
  if (!shot) return;
  shots.push_back(shot);
  ListPanel::shared().reload(this);
}

void ZibWindowController::commitStageText() {
  if (canvas) canvas->commitText();
}

void ZibWindowController::bringUp() {
  // show() alone would leave a minimised window minimised.
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
  // Hidden for a capture and shown again within Qt's focus-out grace, the window is still Qt's
  // focus window but no longer the active widget window, and activating it changes nothing.
  if (!isActiveWindow() && QGuiApplication::focusWindow() == windowHandle()) QApplication::setActiveWindow(this);
  focusCanvas();
}

void ZibWindowController::imageChanged() { canvas->update(); }

// ---- annotation entry points ----

int ZibWindowController::opWidth(const JVZibImage& img) const {
  if (tool == Tool::mosaic) {
    const int m = JVZibImage::mosaicCell(img.width(), img.height());
    // Widths 1, 3 and 5 give the cell size computed for the image, 8 and 12 give twice that.
    return penW() > 7 ? m * 2 : m;
  }
  return penW();
}

bool ZibWindowController::push(Tool t, const std::vector<QPointF>& pts, const QString& text) {
  if (!stage || !stage->img) return false;
  // A reference of its own keeps the image alive through the calls below, whatever happens to the
  // stage.
  const std::shared_ptr<JVZibImage> img = stage->img;
  const Palette::C& c = color();
  const bool changed = img->pushTool(int(t), c.r, c.g, c.b, opWidth(*img), fillNow(), Canvas::flat(pts),
                                     text, Palette::textPx(penW()));
  // False tells the caller that no mark was added, so Canvas::commitText leaves the selection
  // alone instead of taking lastPushedId.
  if (!changed) return false;
  // For the image already on the canvas this only redraws, so selection and zoom survive.
  canvas->setImage(img);
  canvas->update();
  if (t == Tool::crop)
    setNote(TF("%d × %d 로 잘랐습니다 — Ctrl+Z 로 되돌립니다", img->width(), img->height()));
  else
    setNote(TF("표시를 넣었습니다(%d개) — Ctrl+Z 로 되돌립니다", img->opCount()));
  return true;
}

void ZibWindowController::askTextAndPush(QPointF at) {
  QString text;
  // A preset answer replaces the dialog, which would otherwise block in exec() until someone
  // answered it.
  if (SelfTest::textAnswer) {
    text = *SelfTest::textAnswer;
  } else {
    QDialog dlg(this);
    dlg.setWindowTitle(kTitle);
    auto* column = new QVBoxLayout(&dlg);
    column->addWidget(new QLabel(T("넣을 글자를 적어 주십시오."), &dlg));
    auto* field = new QLineEdit(&dlg);
    field->setFixedSize(320, 24);
    column->addWidget(field);
    auto* buttons = new QDialogButtonBox(&dlg);
    QPushButton* ok = buttons->addButton(T("확인"), QDialogButtonBox::AcceptRole);
    buttons->addButton(T("취소"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    column->addWidget(buttons);
    field->setFocus();
    if (dlg.exec() != QDialog::Accepted) return;
    text = field->text();
  }
  if (text.isEmpty()) return;
  push(Tool::text, {at}, text);
}

// The last step of Escape in the canvas: a first press cancels a gesture, the next clears the
// selection, and only then does the key reach this method and turn the tool off.
void ZibWindowController::escape() {
  if (tool == Tool::none) return;
  tool = Tool::none;
  rebuildBar();
}
