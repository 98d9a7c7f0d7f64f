// The recording frame on the real test screen: placement, target, shape seen in the
// screen's pixels, clicks through its inside and real drags of its border and handles.
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>
#include <shell/windows/ListPanel.h>
#include <shell/windows/Player.h>
#include <shell/windows/RecFrame.h>

#include "screen_support.h"
#include "xwin_client.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

// A plain window of this program under the frame, one colour, counting the presses it gets.
class Beneath : public QWidget {
 public:
  Beneath() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) { setGeometry(300, 150, 1320, 780); }
  int presses = 0;
  QPoint last;

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(20, 60, 220)); }
  void mousePressEvent(QMouseEvent* e) override {
    ++presses;
    last = e->globalPosition().toPoint();
  }
};

// The capture list's side of a main window with nothing in it.
class EmptyList : public ListOwner {
 public:
  QObject* listObject() override { return &object; }
  std::vector<ShotPtr>& listShots() override { return shots; }
  ShotPtr listStage() const override { return nullptr; }
  void commitStageText() override {}
  void setNote(const QString&) override {}
  void showStage(const ShotPtr&) override {}
  void bringUp() override {}
  int saveSelected(const std::vector<ShotPtr>&, const QString&) override { return 0; }
  QString saveFolderStart() const override { return {}; }
  int copyFiles(const std::vector<ShotPtr>&) override { return 0; }
  QList<QUrl> dragOutURLs(const std::vector<ShotPtr>&) override { return {}; }

 private:
  QObject object;
  std::vector<ShotPtr> shots;
};

// The stacking order as the X server has it, on a connection of the test's own.
class Stacking {
 public:
  Stacking() : c_(xcb_connect(nullptr, nullptr)) {}
  ~Stacking() { xcb_disconnect(c_); }
  Stacking(const Stacking&) = delete;
  Stacking& operator=(const Stacking&) = delete;

  // The place from the bottom, among the windows on screen, of the root's child that holds
  // `w` (its window manager's frame, or itself); -1 when it is not on screen.
  int placeOf(WId w) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    xcb_window_t top = xcb_window_t(w);
    for (int i = 0; i < 16; ++i) {
      xcb_query_tree_reply_t* r = xcb_query_tree_reply(c_, xcb_query_tree(c_, top), nullptr);
      if (!r) return -1;
      const xcb_window_t parent = r->parent;
      free(r);
      if (parent == root) break;
      top = parent;
    }
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root), nullptr);
    if (!tree) return -1;
    int place = 0, found = -1;
    const xcb_window_t* kids = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && found < 0; ++i) {
      xcb_get_window_attributes_reply_t* a =
          xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, kids[i]), nullptr);
      const bool shown = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
      free(a);
      if (shown && kids[i] == top) found = place;
      if (shown) ++place;
    }
    free(tree);
    return found;
  }

 private:
  xcb_connection_t* c_;
};

// A green window of another program, 300 x 300 around `at`; its id, 0 when it did not open.
uint32_t OpenOver(XWinHelper& other, QPoint at) {
  XWinHelper::Spec spec;
  spec.x = at.x() - 100;
  spec.y = at.y() - 100;
  spec.w = spec.h = 300;
  spec.g = 200;
  return other.Open("over", spec);
}

const QRgb kBlue = qRgb(20, 60, 220);
const QRgb kOrange = qRgb(255, 149, 0);
const QRgb kRed = qRgb(255, 59, 48);

class RecFrameScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(input.ok());
    screenId = JVZibBridge::displayIdOf(QGuiApplication::primaryScreen());
    ASSERT_NE(screenId, 0u);
  }
  void ShowFrame(RecFrame& f) {
    f.show();
    ASSERT_TRUE(XTestInput::runUntil([&] { return f.win()->windowHandle() && f.win()->windowHandle()->isExposed(); }));
    XTestInput::settle(150);
  }
  // A region overlay over the frozen pattern on the primary display, once it is on screen.
  std::shared_ptr<Overlay> ShowRegionOverlay(Completions& done) {
    auto ov = std::make_shared<Overlay>(QList<Overlay::Frozen>{{ListedDisplays().front(), PatternImage(1920, 1080)}},
                                        Overlay::Mode::region(), done.done());
    ov->show();
    EXPECT_TRUE(XTestInput::runUntil([&] { return ov->panels().front()->windowHandle()->isExposed(); }));
    return ov;
  }
  // Presses at `at`, moves through the offsets from there and releases.
  void Drag(QPoint at, std::initializer_list<QPoint> offsets) {
    input.move(at.x(), at.y());
    XTestInput::settle();
    input.press();
    XTestInput::settle();
    for (QPoint d : offsets) {
      input.move(at.x() + d.x(), at.y() + d.y());
      XTestInput::settle(40);
    }
    input.release();
    XTestInput::settle(100);
  }

  XTestInput input;
  uint32_t screenId = 0;
};

TEST_F(RecFrameScreen, ANewFrameIsCentredHiddenAndTargetsItsInside) {
  RecFrame f;
  EXPECT_FALSE(f.visible());
  EXPECT_EQ(f.win()->geometry(), QRect(556, 311, 808, 458));
  EXPECT_EQ(f.win()->windowTitle(), QString::fromUtf8("Jorvane Zib 녹화 틀"));
  ShowFrame(f);
  EXPECT_TRUE(f.visible());
  EXPECT_EQ(f.target(), (RecFrame::Target{screenId, QRectF(560, 315, 800, 450)}));
  f.hide();
  XTestInput::settle(50);
  EXPECT_FALSE(f.visible());
}

TEST_F(RecFrameScreen, TargetsAtOnceAfterShowingAndMoving) {
  struct Case {
    const char* name;
    std::optional<QRect> moveTo;
    RecFrame::Target want;
  } cases[] = {
      {"just shown", std::nullopt, {0, QRectF(560, 315, 800, 450)}},
      {"moved", QRect(100, 80, 808, 458), {0, QRectF(104, 84, 800, 450)}},
      {"partly off the left", QRect(-300, 80, 808, 458), {0, QRectF(0, 84, 504, 450)}},
      {"partly off the bottom right", QRect(1500, 900, 808, 458), {0, QRectF(1504, 904, 416, 176)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecFrame f;
    if (c.moveTo) f.view()->applyFrame(*c.moveTo);
    f.show();
    RecFrame::Target want = c.want;
    want.displayId = screenId;
    EXPECT_EQ(f.target(), want) << "right after showing";
    XTestInput::settle(150);
    EXPECT_EQ(f.target(), want) << "once on screen";
    if (c.moveTo) {
      f.view()->applyFrame(QRect(200, 120, 808, 458));
      EXPECT_EQ(f.target(), (RecFrame::Target{screenId, QRectF(204, 124, 800, 450)})) << "moved while shown";
    }
  }
}

TEST_F(RecFrameScreen, FitToTheMonitorRecordsTheWholeScreenButNotWhileRecording) {
  RecFrame f;
  ShowFrame(f);
  f.fitMonitor();
  XTestInput::settle(100);
  EXPECT_EQ(f.win()->geometry(), QRect(-4, -4, 1928, 1088));
  EXPECT_EQ(f.target(), (RecFrame::Target{screenId, QRectF(0, 0, 1920, 1080)}));

  RecFrame g;
  ShowFrame(g);
  g.setRecording(true);
  g.fitMonitor();
  XTestInput::settle(50);
  EXPECT_EQ(g.win()->geometry(), QRect(556, 311, 808, 458));
}

TEST_F(RecFrameScreen, TheInsideShowsAndTakesWhatIsBeneathTheBandIsOrangeThenRed) {
  Beneath under;
  under.show();
  ASSERT_TRUE(XTestInput::runUntil([&] { return under.windowHandle() && under.windowHandle()->isExposed(); }));
  XTestInput::settle(150);
  RecFrame f;
  f.owner = &under;  // the main window, which the frame stays over
  ShowFrame(f);
  const QPoint o = f.win()->geometry().topLeft();

  QImage idle = ScreenPixels();
  EXPECT_TRUE(Near(idle.pixel(o + QPoint(404, 229)), kBlue)) << "the inside is not part of the window";
  EXPECT_TRUE(Near(idle.pixel(o + QPoint(30, 30)), kBlue));
  EXPECT_TRUE(Near(idle.pixel(o + QPoint(1, 100)), kOrange));
  EXPECT_TRUE(Near(idle.pixel(o + QPoint(300, 456)), kOrange));
  EXPECT_TRUE(Near(idle.pixel(o + QPoint(6, 6)), qRgb(255, 255, 255))) << "a handle reaches inwards";
  EXPECT_TRUE(Near(idle.pixel(o + QPoint(403, 450)), qRgb(255, 255, 255)));

  // A click inside, away from the handles, reaches the window beneath.
  input.click(o.x() + 404, o.y() + 229);
  EXPECT_EQ(under.presses, 1);
  EXPECT_EQ(under.last, o + QPoint(404, 229));
  // A click on a handle does not.
  input.click(o.x() + 6, o.y() + 6);
  EXPECT_EQ(under.presses, 1);

  f.setRecording(true);
  XTestInput::settle(150);
  QImage rec = ScreenPixels();
  EXPECT_TRUE(Near(rec.pixel(o + QPoint(1, 100)), kRed));
  EXPECT_TRUE(Near(rec.pixel(o + QPoint(806, 300)), kRed));
  EXPECT_TRUE(Near(rec.pixel(o + QPoint(6, 6)), kBlue)) << "no handles while recording";
  EXPECT_TRUE(Near(rec.pixel(o + QPoint(403, 450)), kBlue));
  input.click(o.x() + 6, o.y() + 6);
  EXPECT_EQ(under.presses, 2);

  f.setRecording(false);
  XTestInput::settle(150);
  EXPECT_TRUE(Near(ScreenPixels().pixel(o + QPoint(6, 6)), qRgb(255, 255, 255)));
}

TEST_F(RecFrameScreen, StaysAboveWindowsOpenedLaterButNeverAboveAnOverlay) {
  RecFrame f;
  ShowFrame(f);
  const QPoint band = f.win()->geometry().topLeft() + QPoint(1, 100);
  // Another program's window, opened after the frame over its band.
  XWinHelper other;
  ASSERT_NE(OpenOver(other, band), 0u);
  // Within a moment the frame is back on top of the window opened after it.
  EXPECT_TRUE(XTestInput::runUntil([&] { return Near(ScreenPixels().pixel(band), kOrange); }, 3000));

  Completions done;
  auto ov = ShowRegionOverlay(done);
  XTestInput::settle(1200);
  EXPECT_TRUE(Near(ScreenPixels().pixel(band), Dimmed(PatternAt(band.x(), band.y()))));
  ov->finish(std::nullopt);
}

TEST_F(RecFrameScreen, AFrameShownWhileAnOverlayIsUpStaysBeneathIt) {
  Completions done;
  auto ov = ShowRegionOverlay(done);
  XTestInput::settle(100);
  RecFrame f;
  const QPoint band = f.win()->geometry().topLeft() + QPoint(1, 100);
  for (const char* step : {"first shown", "hidden and shown again"}) {
    SCOPED_TRACE(step);
    f.hide();
    f.show();
    ASSERT_TRUE(XTestInput::runUntil([&] { return f.win()->windowHandle()->isExposed(); }));
    XTestInput::settle(700);
    EXPECT_TRUE(Near(ScreenPixels().pixel(band), Dimmed(PatternAt(band.x(), band.y()))));
  }
  // A press on the band belongs to the overlay: it starts a selection there.
  input.drag(band.x(), band.y(), band.x() + 200, band.y() + 100);
  ASSERT_TRUE(XTestInput::runUntil([&] { return !done.got.empty(); }));
  ASSERT_TRUE(done.got[0].has_value());
  EXPECT_EQ(done.got[0]->rect, QRectF(band.x(), band.y(), 200, 100));
  // Once the overlay is gone the frame shows on top again.
  EXPECT_TRUE(XTestInput::runUntil([&] { return Near(ScreenPixels().pixel(band), kOrange); }, 3000));
}

TEST_F(RecFrameScreen, RealDragsMoveAndResizeTheFrame) {
  struct Case {
    const char* name;
    QPoint press;  // in the frame
    std::initializer_list<QPoint> path;
    QRect want;
  } cases[] = {
      {"the top band moves it", {200, 1}, {{10, 5}, {30, 20}, {50, 30}}, QRect(606, 341, 808, 458)},
      {"the left band moves it", {1, 100}, {{-100, 50}, {-300, 200}}, QRect(256, 511, 808, 458)},
      {"the top left handle", {6, 6}, {{-10, -5}, {-20, -10}}, QRect(536, 301, 828, 468)},
      {"the bottom right handle", {803, 453}, {{30, 40}}, QRect(556, 311, 838, 498)},
      {"the left handle stops at 64 points", {5, 229}, {{300, 0}, {744, 0}, {800, 0}, {900, 0}, {1500, 0}},
       QRect(1300, 311, 64, 458)},
      {"the top handle stops at 48 points", {404, 5}, {{0, 200}, {0, 410}, {0, 500}}, QRect(556, 721, 808, 48)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecFrame f;
    ShowFrame(f);
    Drag(f.win()->geometry().topLeft() + c.press, c.path);
    EXPECT_EQ(f.win()->geometry(), c.want);
    EXPECT_FALSE(f.view()->grab.has_value());
    // The shape follows the size.
    EXPECT_EQ(f.win()->mask(), f.view()->shape());
    EXPECT_EQ(f.view()->size(), c.want.size());
  }
}

TEST_F(RecFrameScreen, WhileRecordingPressesNeitherMoveNorResize) {
  RecFrame f;
  ShowFrame(f);
  f.setRecording(true);
  const QPoint o = f.win()->geometry().topLeft();
  Drag(o + QPoint(200, 1), {{50, 30}, {100, 60}});
  Drag(o + QPoint(1, 229), {{300, 0}});
  EXPECT_EQ(f.win()->geometry(), QRect(556, 311, 808, 458));
  EXPECT_EQ(f.target(), (RecFrame::Target{screenId, QRectF(560, 315, 800, 450)}));
}

TEST_F(RecFrameScreen, AFrameMostlyOffTheScreenHasNoTarget) {
  RecFrame f;
  ShowFrame(f);
  const QPoint o = f.win()->geometry().topLeft();
  // Inner area from x = 1905: 15 points on screen (the pointer itself stays on the screen,
  // so the press is on the left band).
  Drag(o + QPoint(1, 100), {{1905 - 560, 0}});
  EXPECT_EQ(f.win()->geometry().x(), 1901);
  EXPECT_EQ(f.target(), std::nullopt);
  Drag(QPoint(1901 + 1, 311 + 100), {{-1, 0}});
  EXPECT_EQ(f.target(), (RecFrame::Target{screenId, QRectF(1904, 315, 16, 450)}));
}

// The frame goes back above other programs' windows, but never above the program's own
// open menu or dialog: where one of them lies over the band, the screen keeps showing it.
TEST_F(RecFrameScreen, NeverAboveTheProgramsOwnMenusAndDialogs) {
  RecFrame f;
  ShowFrame(f);
  const QPoint band = f.win()->geometry().topLeft() + QPoint(1, 100);
  ASSERT_TRUE(Near(ScreenPixels().pixel(band), kOrange));

  // Another program's window opened over the band: the frame comes back above it.
  XWinHelper other;
  ASSERT_NE(OpenOver(other, band), 0u);
  EXPECT_TRUE(XTestInput::runUntil([&] { return Near(ScreenPixels().pixel(band), kOrange); }, 3000));

  struct Case {
    const char* name;
    std::function<QWidget*()> open;
  };
  const Case cases[] = {
      {"menu",
       [&] {
         auto* m = new QMenu;
         for (int i = 0; i < 8; ++i) m->addAction(QStringLiteral("Jorvane Zib menu item %1").arg(i));
         m->popup(band - QPoint(60, 60));
         return m;
       }},
      {"dialog",
       [&] {
         auto* b = new QMessageBox(QMessageBox::Information, "Jorvane Zib", "Jorvane Zib, a dialog over the frame");
         b->setModal(false);
         b->show();
         return b;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<QWidget> w(c.open());
    ASSERT_TRUE(XTestInput::runUntil([&] { return w->windowHandle() && w->windowHandle()->isExposed(); }));
    if (w->windowType() == Qt::Dialog) {
      // Over the band, wherever the window manager put it first.
      w->move(band - QPoint(40, 40) - (w->geometry().topLeft() - w->frameGeometry().topLeft()));
      XTestInput::settle(200);
    }
    ASSERT_TRUE(w->geometry().contains(band)) << "the window lies over the band";
    // Several turns of the frame's re-raising.
    XTestInput::settle(1500);
    const QRgb seen = ScreenPixels().pixel(band);
    EXPECT_FALSE(Near(seen, kOrange, 30)) << "the band is drawn over the " << c.name;
    const QRgb drawn = w->grab().toImage().pixel(w->mapFromGlobal(band));
    EXPECT_TRUE(Near(seen, drawn, 6)) << c.name;
    w->close();
    w.reset();
    // Gone: the band shows again.
    EXPECT_TRUE(XTestInput::runUntil([&] { return Near(ScreenPixels().pixel(band), kOrange); }, 3000));
  }
}

// Over the windows of other programs and the window that started it; under every other
// window of the program (the capture list, a player), wherever they lie and whichever came
// up last, and after any of them is clicked to the front.
TEST_F(RecFrameScreen, StaysOverOtherProgramsAndItsStarterButUnderTheProgramsOtherWindows) {
  Beneath main;
  main.setWindowFlags(Qt::Window);  // managed and decorated, as the main window is
  main.setGeometry(200, 150, 700, 500);
  main.show();
  ASSERT_TRUE(XTestInput::runUntil([&] { return main.windowHandle() && main.windowHandle()->isExposed(); }));
  RecFrame f;
  f.owner = &main;
  ShowFrame(f);
  const QRect fg = f.win()->geometry();
  Stacking x;
  const WId frame = f.win()->winId();
  EXPECT_GT(x.placeOf(frame), x.placeOf(main.winId())) << "over the window that started it";

  EmptyList owner;
  ListPanel& list = ListPanel::shared();
  list.show(&owner);
  QWidget* panel = list.panel();
  Player* player = Player::open(QUrl::fromLocalFile(QStringLiteral("/nonexistent/recording.mp4")));
  for (QWidget* w : {panel, player->win()})
    ASSERT_TRUE(XTestInput::runUntil([&] { return w->windowHandle() && w->windowHandle()->isExposed(); }));
  // The list over the frame's left band, the player over its bottom right corner.
  panel->move(fg.topLeft() - QPoint(200, -60));
  player->win()->move(fg.bottomRight() - QPoint(300, 200));
  XTestInput::settle(200);
  const QPoint underList = fg.topLeft() + QPoint(1, 200);
  const QPoint underPlayer = fg.bottomRight() - QPoint(1, 100);
  ASSERT_TRUE(panel->frameGeometry().contains(underList));
  ASSERT_TRUE(player->win()->frameGeometry().contains(underPlayer));

  auto expectOver = [&](const char* step, std::initializer_list<WId> below, std::initializer_list<WId> above) {
    SCOPED_TRACE(step);
    XTestInput::settle(1500);  // several turns of the frame's checks
    const int at = x.placeOf(frame);
    ASSERT_GE(at, 0);
    for (WId w : below) EXPECT_GT(at, x.placeOf(w));
    for (WId w : above) EXPECT_LT(at, x.placeOf(w));
  };
  expectOver("list and player opened", {main.winId()}, {panel->winId(), player->win()->winId()});
  const QImage shown = ScreenPixels();
  EXPECT_FALSE(Near(shown.pixel(underList), kOrange, 30)) << "the band is drawn over the list";
  EXPECT_FALSE(Near(shown.pixel(underPlayer), kOrange, 30)) << "the band is drawn over the player";

  // Another program's window over all of them: the frame comes back above it alone.
  XWinHelper other;
  XWinHelper::Spec spec;
  spec.x = fg.x() - 250;
  spec.y = fg.y() + 100;
  spec.w = 1200;
  spec.h = 250;
  spec.g = 200;
  const uint32_t otherId = other.Open("over", spec);
  ASSERT_NE(otherId, 0u);
  expectOver("another program's window opened", {main.winId(), WId(otherId)}, {});
  EXPECT_TRUE(Near(ScreenPixels().pixel(fg.topLeft() + QPoint(1, 200)), kOrange));

  // Clicked to the front, the list and then the window that started the frame.
  input.click(panel->geometry().left() + 20, panel->geometry().bottom() - 20);
  expectOver("the list clicked", {main.winId(), WId(otherId)}, {panel->winId()});
  EXPECT_FALSE(Near(ScreenPixels().pixel(underList), kOrange, 30));
  const QPoint mainSpot = main.geometry().topLeft() + QPoint(20, 20);
  ASSERT_FALSE(panel->frameGeometry().contains(mainSpot));
  input.click(mainSpot.x(), mainSpot.y());
  expectOver("the starting window clicked", {main.winId(), WId(otherId)}, {});

  panel->hide();
  player->win()->close();
}

}  // namespace
