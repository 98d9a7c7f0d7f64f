/*
 * Builds the guide dialog once and brings that same window back on later requests. The first
 * show() creates it, wires its buttons to the shared Opener and stores it in `panel`; later calls
 * find it there and only present it. Closing just hides it, so `panel` stays set and the window
 * keeps its place.
 */
#include "Permission.h"

#include <localisation/text.h>

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace Permission {

namespace {

// Where screen capture is granted on this platform; X11 has no such place.
constexpr bool kHasSettingsPlace = false;

// show() changes nothing for a guide already visible behind other windows, so it is also raised
// and activated.
void Present(QDialog* p) {
  p->show();
  p->raise();
  p->activateWindow();
}

}  // namespace

Opener& Opener::shared() {
  // Never deleted, so the buttons connected to it cannot outlive their target.
  static Opener* o = new Opener;
  return *o;
}

void Opener::open() {}

void Opener::close() {
  if (panel) panel->hide();
}

void show() {
  ++shownCount;
  if (panel) {
    Present(panel);
    return;
  }
  auto* p = new QDialog(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  // The title bar's close button must hide the dialog, not delete it, or the next request would
  // have to build a new one.
  p->setAttribute(Qt::WA_DeleteOnClose, false);
  p->setWindowTitle(QStringLiteral("Jorvane Zib"));

  auto* text = new QLabel(T("화면을 캡쳐·녹화하려면 X11 세션이 필요합니다. Wayland 세션이라면 로그아웃한 뒤 X11(Xorg) "
                            "세션으로 다시 로그인하고 앱을 다시 열어 주십시오."));
  text->setObjectName(QStringLiteral("text"));
  text->setWordWrap(true);
  text->setMaximumWidth(420);

  auto* open = new QPushButton(T("시스템 설정 열기"));
  open->setObjectName(QStringLiteral("open"));
  auto* close = new QPushButton(T("닫기"));
  close->setObjectName(QStringLiteral("close"));
  QObject::connect(open, &QPushButton::clicked, &Opener::shared(), &Opener::open);
  QObject::connect(close, &QPushButton::clicked, &Opener::shared(), &Opener::close);
  // Return presses the settings button where there is a place to open, else the close one.
  open->setVisible(kHasSettingsPlace);
  open->setDefault(kHasSettingsPlace);
  close->setDefault(!kHasSettingsPlace);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(open);
  buttons->addWidget(close);
  buttons->addStretch(1);
  auto* stack = new QVBoxLayout(p);
  stack->setSpacing(14);
  stack->setContentsMargins(18, 16, 18, 16);
  stack->addWidget(text, 0, Qt::AlignLeft);
  stack->addLayout(buttons);

  // At least 460 by 150, larger if the text needs it. On a 1920 by 1040 area at the origin, the
  // minimum size lands at (730, 445).
  p->resize(p->sizeHint().expandedTo(QSize(460, 150)));
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect a = s->availableGeometry();
    p->move(a.x() + (a.width() - p->width()) / 2, a.y() + (a.height() - p->height()) / 2);
  }
  panel = p;
  Present(p);
}

}  // namespace Permission
