// Pinned images on the real test screen: size, window properties, real drags, double-clicks
// and keys, and the snapshot rule.
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <gtest/gtest.h>
#include <shell/windows/Pin.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "screen_support.h"

namespace {

// X keysyms, not Qt key codes.
constexpr uint32_t kEscape = 0xff1b;
constexpr uint32_t kLetterA = 0x61;

// Qt owns this connection, so nothing here disconnects it. The interface exists only on the xcb
// platform.
xcb_connection_t* Conn() { return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection(); }

// The 0 for only_if_exists creates a missing atom; a failed reply gives 0, which is no atom.
xcb_atom_t Atom(const char* name) {
  auto* r = xcb_intern_atom_reply(Conn(), xcb_intern_atom(Conn(), 0, uint16_t(strlen(name)), name), nullptr);
  xcb_atom_t a = r ? r->atom : 0;
  free(r);
  return a;
}

// Empty when the property is missing or not made of 32-bit items. The value length is in bytes, so
// three atoms give 12 / 4 = 3 entries; at most 64 are read.
std::vector<uint32_t> Property(QWidget* w, const char* name) {
  auto* r = xcb_get_property_reply(
      Conn(), xcb_get_property(Conn(), 0, xcb_window_t(w->winId()), Atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
      nullptr);
  std::vector<uint32_t> out;
  if (r && r->format == 32) {
    auto* v = static_cast<uint32_t*>(xcb_get_property_value(r));
    out.assign(v, v + xcb_get_property_value_length(r) / 4);
  }
  free(r);
  return out;
}

class PinScreen : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(input.ok()); }
  // Pin::all is static, and a failed ASSERT leaves a test early, so pins are closed here to keep
  // them out of the next test.
  void TearDown() override {
    Pin::closeAll();
    XTestInput::settle(50);
  }
  // Opens a pin of the image and waits until it is on screen.
  Pin* OpenShown(const std::shared_ptr<JVZibImage>& img) {
    // Comparing counts tells a refused open, reported as nullptr, from a new pin, which is the
    // last in the list.
    const auto before = Pin::all.size();
    Pin::open(img);
    if (Pin::all.size() != before + 1) return nullptr;
    Pin* p = Pin::all.back();
    XTestInput::runUntil([&] { return p->windowHandle() && p->windowHandle()->isExposed(); });
    XTestInput::settle(150);
    return p;
  }
  XTestInput input;
};

TEST_F(PinScreen, OpensAtTheCapturesSizeInPointsCentredAndFloating) {
  struct Case {
    double scale;
    // Pixels divided by scale, rounded: 1600 / 1.5 = 1066.7 gives 1067. A scale of 0.5 gives the
    // same size as 1, so the image is not enlarged.
    QSize want;
  } cases[] = {{2, {800, 500}}, {1, {1600, 1000}}, {0.5, {1600, 1000}}, {1.5, {1067, 667}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale);
    Pin* p = OpenShown(PatternImage(1600, 1000, c.scale));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->size(), c.want);
    EXPECT_EQ(p->geometry().center(), QRect(0, 0, 1920, 1080).center()) << "centred on the screen";
    Pin::closeAll();
  }
  Pin* p = OpenShown(PatternImage(300, 200));
  ASSERT_NE(p, nullptr);
  std::vector<uint32_t> state = Property(p, "_NET_WM_STATE");
  // The property is a list in no promised order, so each atom is searched for.
  for (const char* s : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
    EXPECT_NE(std::find(state.begin(), state.end(), Atom(s)), state.end()) << s;
  // All bits set is the window manager convention for a window on every desktop.
  EXPECT_EQ(Property(p, "_NET_WM_DESKTOP"), std::vector<uint32_t>{0xFFFFFFFFu});
  EXPECT_FALSE(p->isActiveWindow()) << "opening does not take the focus";
}

TEST_F(PinScreen, ShowsASnapshotThatLaterEditsLeaveAlone) {
  auto img = PatternImage(400, 300);
  Pin* p = OpenShown(img);
  ASSERT_NE(p, nullptr);
  const QPoint o = p->geometry().topLeft();
  QImage shown = ScreenPixels();
  // The corner samples sit one pixel inside the edge, clear of the outline.
  for (QPoint q : {QPoint(200, 150), QPoint(1, 1), QPoint(398, 298), QPoint(50, 250)})
    EXPECT_TRUE(Near(shown.pixel(o + q), PatternAt(q.x(), q.y()))) << q.x() << "," << q.y();
  // The outline runs along the edge in the accent colour.
  EXPECT_TRUE(Near(shown.pixel(o + QPoint(200, 0)), p->palette().color(QPalette::Highlight).rgb()));

  // A filled black rectangle over the middle of the capture.
  ASSERT_TRUE(img->pushTool(2, 0, 0, 0, 5, true, {100, 100, 300, 200}, QString(), 0));
  // Proves the edit reached the image; otherwise an unchanged pin would show nothing.
  ASSERT_EQ(img->opCount(), 1);
  // Forces a repaint, so old pixels left on screen cannot pass for a snapshot.
  p->update();
  XTestInput::settle(150);
  EXPECT_TRUE(Near(ScreenPixels().pixel(o + QPoint(200, 150)), PatternAt(200, 150)));
}

TEST_F(PinScreen, RealDragsMovePinsAndADoubleClickClosesOnlyThatOne) {
  Pin* first = OpenShown(PatternImage(300, 200));
  Pin* second = OpenShown(PatternImage(300, 200));
  Pin* third = OpenShown(PatternImage(300, 200));
  ASSERT_TRUE(first && second && third);
  const QPoint c = third->geometry().center();
  // All three sit on the centre: the latest on top.
  input.drag(c.x(), c.y(), c.x() - 500, c.y() + 100);
  EXPECT_EQ(third->geometry().center(), c + QPoint(-500, 100));
  // The third pin is 300 wide and moved 500 left, so the same press now lands on the second.
  input.drag(c.x(), c.y(), c.x() + 500, c.y() - 100);
  EXPECT_EQ(second->geometry().center(), c + QPoint(500, -100));
  EXPECT_EQ(first->geometry().center(), c);
  XTestInput::settle(100);

  // Goes null when the pin is deleted, where the plain pointer would dangle.
  QPointer<Pin> gone = second;
  // No settle between the two clicks, so they fall within the double-click interval.
  input.click(c.x() + 500, c.y() - 100);
  input.click(c.x() + 500, c.y() - 100);
  XTestInput::settle(100);
  EXPECT_EQ(Pin::all, (QList<Pin*>{first, third}));
  EXPECT_TRUE(!gone || !gone->isVisible());
  EXPECT_TRUE(XTestInput::runUntil([&] { return gone.isNull(); })) << "a closed pin is released";
  EXPECT_TRUE(first->isVisible() && third->isVisible());
}

TEST_F(PinScreen, AnotherButtonLetGoDuringADragDoesNotEndIt) {
  Pin* p = OpenShown(PatternImage(300, 200));
  ASSERT_NE(p, nullptr);
  const QPoint c = p->geometry().center();
  input.move(c.x(), c.y());
  XTestInput::settle();
  input.press(1);
  XTestInput::settle();
  input.press(3);
  XTestInput::settle();
  // Button 1 is still down here, so the moves that follow must go on dragging.
  input.release(3);
  XTestInput::settle();
  for (int i = 1; i <= 4; ++i) {
    input.move(c.x() - 60 * i, c.y() + 20 * i);
    XTestInput::settle();
  }
  input.release(1);
  XTestInput::settle(100);
  // The last step is i = 4: -60 * 4 = -240 and 20 * 4 = 80.
  EXPECT_EQ(p->geometry().center(), c + QPoint(-240, 80));
  EXPECT_EQ(Pin::all, QList<Pin*>{p});
}

TEST_F(PinScreen, EscClosesThePinWithTheFocusOtherKeysDoNothing) {
  Pin* a = OpenShown(PatternImage(300, 200));
  ASSERT_NE(a, nullptr);
  const QPoint c = a->geometry().center();
  // Clears the centre, so the click there later can only hit the second pin.
  input.drag(c.x(), c.y(), c.x() - 400, c.y());
  Pin* b = OpenShown(PatternImage(300, 200));
  ASSERT_NE(b, nullptr);
  // Clicking a pin gives it the keyboard.
  input.click(c.x(), c.y());
  ASSERT_TRUE(XTestInput::runUntil([&] { return b->isActiveWindow(); }));
  // Sent while the pin has the focus, so its survival shows the key was ignored, not misdirected.
  ASSERT_TRUE(input.key(kLetterA));
  XTestInput::settle(100);
  EXPECT_EQ(Pin::all, (QList<Pin*>{a, b}));
  ASSERT_TRUE(input.key(kEscape));
  ASSERT_TRUE(XTestInput::runUntil([&] { return Pin::all.size() == 1; }));
  EXPECT_EQ(Pin::all, QList<Pin*>{a});
  EXPECT_TRUE(a->isVisible());
}

TEST_F(PinScreen, CloseAllHidesEveryPinAndACaptureWithoutPictureOpensNone) {
  Pin::open(std::make_shared<JVZibImage>());
  Pin::open(nullptr);
  EXPECT_TRUE(Pin::all.isEmpty());
  QList<QPointer<Pin>> pins;
  for (int i = 0; i < 3; ++i) pins.append(OpenShown(PatternImage(200 + 10 * i, 100)));
  ASSERT_EQ(Pin::all.size(), 3);
  Pin::closeAll();
  EXPECT_TRUE(Pin::all.isEmpty());
  // Hiding must be immediate, though deletion may come later.
  for (const auto& p : pins) EXPECT_TRUE(!p || !p->isVisible());
  // Released once the event loop deletes what was left for it (the test runs outside one).
  EXPECT_TRUE(XTestInput::runUntil([&] {
    // Deletions posted with deleteLater outside an event loop are not run by plain event
    // processing, so they are flushed by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return std::all_of(pins.begin(), pins.end(), [](auto& p) { return p.isNull(); });
  }));
}

}  // namespace
