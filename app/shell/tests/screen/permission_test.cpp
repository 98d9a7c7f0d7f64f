// The screen-access guide: one window per process, counted requests, the Linux sentence. It
// shows and activates a window, so it runs with the screen to itself.
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QWindow>

#include <gtest/gtest.h>
#include <localisation/text.h>
#include <shell/windows/Permission.h>

namespace {

// Test bodies hold the thread, so window events are handled only while something pumps them. The
// short sleep keeps the wait from spinning a core.
void Pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
}

// Tests f before the first wait, so a condition that already holds returns at once, then retries
// after each 10 ms pump; false means the time ran out.
bool WaitFor(const std::function<bool()>& f, int ms = 3000) {
  QElapsedTimer t;
  t.start();
  while (!f()) {
    if (t.elapsed() > ms) return false;
    Pump(10);
  }
  return true;
}

TEST(PermissionGuide, RequestsAreCountedAndShareOneWindow) {
  // The counter is static and outlives a test, so the checks are relative to its starting value.
  const int before = Permission::shownCount;
  Permission::show();
  Permission::show();
  EXPECT_EQ(Permission::shownCount, before + 2);
  ASSERT_TRUE(Permission::panel);
  QDialog* p = Permission::panel;
  // Kept to show after the reopening that the native window was not recreated.
  const WId id = p->winId();
  ASSERT_TRUE(WaitFor([&] { return p->windowHandle() && p->windowHandle()->isExposed(); }));
  EXPECT_TRUE(p->isVisible());
  EXPECT_EQ(p->windowTitle(), QString("Jorvane Zib"));
  int guides = 0;
  // Searching by title would also find a second guide that panel no longer points to.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->windowTitle() == "Jorvane Zib" && qobject_cast<QDialog*>(w)) ++guides;
  EXPECT_EQ(guides, 1);

  auto* text = p->findChild<QLabel*>("text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), T("화면을 캡쳐·녹화하려면 X11 세션이 필요합니다. Wayland 세션이라면 로그아웃한 뒤 "
                            "X11(Xorg) 세션으로 다시 로그인하고 앱을 다시 열어 주십시오."));
  EXPECT_TRUE(text->wordWrap());
  EXPECT_LE(text->width(), 420);
  auto* open = p->findChild<QPushButton*>("open");
  auto* close = p->findChild<QPushButton*>("close");
  ASSERT_TRUE(open && close);
  EXPECT_FALSE(open->isVisible()) << "there is no settings place to open on X11";
  EXPECT_TRUE(close->isVisible());
  EXPECT_EQ(close->text(), T("닫기"));

  // Closing keeps the window; the next request shows the same one where it was.
  Pump(100);
  // Read after the pump, once the window manager has had time to place the window.
  const QRect where = p->geometry();
  close->click();
  EXPECT_FALSE(p->isVisible());
  EXPECT_EQ(Permission::panel, p);
  Permission::show();
  EXPECT_EQ(Permission::shownCount, before + 3);
  EXPECT_EQ(Permission::panel, p);
  EXPECT_EQ(p->winId(), id);
  // Closing unmapped the window, so its exposure has to be awaited again before the geometry is
  // compared.
  ASSERT_TRUE(WaitFor([&] { return p->isVisible() && p->windowHandle()->isExposed(); }));
  Pump(100);
  EXPECT_EQ(p->geometry(), where);
}

TEST(PermissionGuide, ReturnPressesTheCloseButton) {
  Permission::show();
  QDialog* p = Permission::panel;
  ASSERT_TRUE(p && p->isVisible());
  // Sent straight to the dialog, so the result does not hang on keyboard focus. QDialog answers
  // Return by clicking its default button.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(p, &press);
  Pump(50);
  EXPECT_FALSE(p->isVisible());
  EXPECT_EQ(Permission::panel, p);
}

}  // namespace
