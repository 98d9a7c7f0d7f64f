// Listing and still capture on the one-monitor test display, against windows of another
// client (the helper program) and of this program.
#include <atomic>
#include <cstdlib>
#include <thread>

#include <QScreen>

#include <localisation/jvi18n.h>

#include <gtest/gtest.h>

#include <zibmac/xgrab.h>
#include <zibmac/xleave.h>

#include "capture_support.h"
#include "xwin_client.h"

namespace {

using zibmac::WindowInfo;

class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no test display";
    TestApp();
  }
};

// The result points into ws, so it is valid until that vector is changed or assigned again. An
// absent id gives nullptr.
const WindowInfo* Find(const std::vector<WindowInfo>& ws, uint32_t id) {
  for (const auto& w : ws)
    if (w.id == id) return &w;
  return nullptr;
}

// The list runs from front to back, so a smaller index means a window higher in the stack. An
// absent id gives -1, which also compares as less than any real index, so a caller that compares
// positions has to rule it out first.
int IndexOf(const std::vector<WindowInfo>& ws, uint32_t id) {
  for (size_t i = 0; i < ws.size(); ++i)
    if (ws[i].id == id) return int(i);
  return -1;
}

// Shows a window of ours and waits until it is on the screen.
bool ShowOn(SolidWindow& own, const QRect& geometry) {
  own.setGeometry(geometry);
  own.show();
  bool exposed = RunUntil([&] { return own.isExposed(); });
  // Exposure tells that Qt may paint. The extra 100 ms lets the paint and the window manager's
  // placing reach the screen, and the returned value is the one from before this pause.
  RunFor(100);
  return exposed;
}

// Lists until `ready` holds for the windows (the window manager maps and stacks a little later).
Listed ListWhen(const std::function<bool(const std::vector<WindowInfo>&)>& ready) {
  Listed l;
  // Each try is a complete listing with its own nested wait, and l is replaced whole, so calls
  // counts the callbacks of the last listing alone. When the time runs out, the last listing is
  // returned all the same, so callers must check it themselves.
  RunUntil([&] {
    l = ListNow();
    return ready(l.windows);
  });
  return l;
}

TEST_F(Capture, ListsTheMonitorAsOneDisplayWithItsNameAtomAndFrame) {
  Listed l = ListNow();
  EXPECT_EQ(l.calls, 1);
  EXPECT_TRUE(l.onMain);
  EXPECT_EQ(l.err, "");
  ASSERT_EQ(l.displays.size(), 1u);
  const auto& d = l.displays[0];
  QScreen* primary = QGuiApplication::primaryScreen();
  EXPECT_NE(d.id, 0u);
  EXPECT_EQ(d.id, zibmac::DisplayIdOf(primary));
  EXPECT_EQ(zibmac::ScreenOf(d.id), primary);
  // The two lookups are inverse to each other for a known screen. An id that belongs to no screen
  // has to give nullptr, not a fallback such as the primary one.
  EXPECT_EQ(zibmac::ScreenOf(d.id + 12345), nullptr);
  EXPECT_EQ(d.x, 0);
  EXPECT_EQ(d.y, 0);
  EXPECT_EQ(d.w, 1920);
  EXPECT_EQ(d.h, 1080);
  EXPECT_EQ(d.scale, 1);
}

TEST_F(Capture, ListsOtherWindowsFrontToBackAndLeavesOutTheFilteredOnes) {
  XWinHelper helper;
  XWinHelper::Spec a{120, 140, 300, 200, 250, 200, 40};
  a.decor = true;
  a.title = "Zib 테스트 창";
  XWinHelper::Spec b{200, 220, 260, 180, 40, 160, 220};
  b.title = "B";
  XWinHelper::Spec narrow{700, 200, 30, 200};
  XWinHelper::Spec dock{0, 1000, 600, 60};
  dock.type = "dock";
  XWinHelper::Spec util{900, 200, 200, 200};
  util.type = "utility";
  XWinHelper::Spec mini{1000, 500, 300, 200};
  mini.iconic = true;
  // The order of opening matters: b is opened after a and overlaps it, and the stacking check
  // below relies on that. The narrow, dock, utility and iconic windows are there to be missing
  // from the list.
  uint32_t ida = helper.Open("a", a), idb = helper.Open("b", b), idNarrow = helper.Open("n", narrow),
           idDock = helper.Open("d", dock), idUtil = helper.Open("u", util), idMini = helper.Open("m", mini);
  ASSERT_TRUE(ida && idb && idNarrow && idDock && idUtil && idMini);

  // A window of this process, which the listing has to leave out as well. It must be exposed
  // before the listing, or its absence would prove nothing.
  SolidWindow own(Qt::magenta);
  own.setGeometry(1300, 300, 300, 200);
  own.show();
  ASSERT_TRUE(RunUntil([&] { return own.isExposed(); }));

  Listed l = ListWhen([&](const auto& ws) { return Find(ws, ida) && Find(ws, idb); });
  EXPECT_EQ(l.calls, 1);
  EXPECT_TRUE(l.onMain);
  const WindowInfo* wa = Find(l.windows, ida);
  ASSERT_NE(wa, nullptr);
  EXPECT_EQ(wa->title, "Zib 테스트 창");
  EXPECT_EQ(wa->app, "ZibHelper");
  // The frame includes the decorations the window manager added.
  EXPECT_GE(wa->w, 300);
  // The decorated window is checked with a lower bound because the thickness of the frame depends
  // on the window manager. Window b asks for no decorations, so its size is compared exactly.
  EXPECT_GE(wa->h, 200);
  const WindowInfo* wb = Find(l.windows, idb);
  ASSERT_NE(wb, nullptr);
  EXPECT_EQ(wb->w, 260);
  EXPECT_EQ(wb->h, 180);
  EXPECT_LT(IndexOf(l.windows, idb), IndexOf(l.windows, ida)) << "b was opened last, so it is on top";
  for (uint32_t absent : {idNarrow, idDock, idUtil, idMini, uint32_t(own.winId())})
    EXPECT_EQ(Find(l.windows, absent), nullptr) << absent;

  ASSERT_EQ(helper.Ask("raise a"), "ok");
  // Raising takes effect some time after the helper's answer, hence the repeated listing. Without
  // the test for >= 0, a listing that lacks a would pass, since its index -1 is less than that of
  // b.
  l = ListWhen([&](const auto& ws) { return IndexOf(ws, ida) >= 0 && IndexOf(ws, ida) < IndexOf(ws, idb); });
  EXPECT_LT(IndexOf(l.windows, ida), IndexOf(l.windows, idb)) << "raised above b";
}

TEST_F(Capture, TitlesFromOtherClientsAreBoundedAndValidUtf8) {
  XWinHelper helper;
  XWinHelper::Spec bad{100, 600, 200, 100};
  bad.title = "caf\xe9 \xff";  // not UTF-8 as _NET_WM_NAME; WM_NAME is read as Latin-1
  XWinHelper::Spec huge{400, 600, 200, 100};
  // The 4095 letters are followed by a character of three bytes, so a cut inside it would leave a
  // broken UTF-8 sequence. The expected title drops the whole character and ends after the last x.
  huge.title = std::string(4095, 'x') + "창 and more";  // the bound falls inside the Korean letter
  uint32_t idBad = helper.Open("bad", bad), idHuge = helper.Open("huge", huge);
  ASSERT_TRUE(idBad && idHuge);
  Listed l = ListWhen([&](const auto& ws) { return Find(ws, idBad) && Find(ws, idHuge); });
  ASSERT_TRUE(Find(l.windows, idBad) && Find(l.windows, idHuge));
  // Read as Latin-1, the byte e9 becomes the pair c3 a9 and ff becomes c3 bf, so the title comes
  // out as valid UTF-8.
  EXPECT_EQ(Find(l.windows, idBad)->title, "caf\xc3\xa9 \xc3\xbf");
  EXPECT_EQ(Find(l.windows, idHuge)->title, std::string(4095, 'x'));
}

TEST_F(Capture, DisplayCaptureGivesTheExactPixelsAtNativeSize) {
  XWinHelper helper;
  uint32_t id = helper.Open("a", {100, 100, 300, 200, 200, 30, 90});
  ASSERT_NE(id, 0u);
  uint32_t display = zibmac::DisplayIdOf(QGuiApplication::primaryScreen());
  // Starts at -1 so that the 0 expected below can only have been written by CaptureNow, right
  // after the capture call returned.
  int callsAtReturn = -1;
  Captured c = CaptureNow([&](auto cb) { zibmac::CaptureDisplay(display, false, cb); }, &callsAtReturn);
  EXPECT_EQ(callsAtReturn, 0) << "the result never arrives inside the call";
  EXPECT_EQ(c.calls, 1);
  EXPECT_TRUE(c.onMain);
  ASSERT_TRUE(c.ok) << c.err;
  EXPECT_EQ(c.err, "");
  EXPECT_EQ(c.scale, 1);
  ASSERT_EQ(c.image.w, 1920);
  ASSERT_EQ(c.image.h, 1080);
  ASSERT_TRUE(c.image.Valid());
  EXPECT_EQ(CountOther(c.image, 100, 100, 300, 200, 200, 30, 90), 0);
  // The area is two pixels larger on each side: 304 x 204 is 62016 pixels, of which the window
  // fills 60000. Some of the other 2016 must differ, otherwise the first count could also pass on
  // a picture filled with this colour.
  EXPECT_GT(CountOther(c.image, 98, 98, 304, 204, 200, 30, 90), 0) << "the window ends where it should";
}

TEST_F(Capture, CoveredWindowComesOutWhole) {
  XWinHelper helper;
  uint32_t under = helper.Open("under", {600, 300, 400, 300, 40, 160, 220});
  ASSERT_NE(under, 0u);
  // This window covers 200 x 200 pixels of the first one, starting 100 right and 50 down from its
  // corner. A plain copy of the screen area would therefore show 40000 pixels of the wrong colour.
  ASSERT_NE(helper.Open("over", {700, 350, 200, 200, 10, 200, 10}), 0u);
  Captured c = CaptureNow([&](auto cb) { zibmac::CaptureWindow(under, false, cb); });
  EXPECT_EQ(c.calls, 1);
  EXPECT_TRUE(c.onMain);
  ASSERT_TRUE(c.ok) << c.err;
  EXPECT_EQ(c.scale, 1);
  ASSERT_EQ(c.image.w, 400);
  ASSERT_EQ(c.image.h, 300);
  EXPECT_EQ(CountOther(c.image, 0, 0, 400, 300, 40, 160, 220), 0);
}

TEST_F(Capture, AClientDrawnShadowIsNeitherListedNorCaptured) {
  XWinHelper helper;
  uint32_t id = helper.Open("csd", {1200, 600, 300, 200, 40, 160, 220});
  ASSERT_NE(id, 0u);
  ASSERT_EQ(helper.Ask("shadow csd 10 20 5 15"), "ok");
  const WindowInfo* w = nullptr;
  Listed l;
  // The shadow margins are left 10, right 20, top 5 and bottom 15. The width becomes 300 - 10 - 20
  // = 270 and the height 200 - 5 - 15 = 180, with the corner at 1200 + 10 and 600 + 5. The listing
  // is repeated until the new width shows. w points into l, so both are replaced together.
  ASSERT_TRUE(RunUntil([&] {
    l = ListNow();
    w = Find(l.windows, id);
    return w && w->w == 270;
  }));
  EXPECT_EQ(w->x, 1210);
  EXPECT_EQ(w->y, 605);
  EXPECT_EQ(w->h, 180);
  Captured c = CaptureNow([&](auto cb) { zibmac::CaptureWindow(id, false, cb); });
  ASSERT_TRUE(c.ok) << c.err;
  ASSERT_EQ(c.image.w, 270);
  ASSERT_EQ(c.image.h, 180);
  EXPECT_EQ(CountOther(c.image, 0, 0, 270, 180, 40, 160, 220), 0);
}

TEST_F(Capture, UnknownOrVanishedIdsAnswerNotFoundLaterOnTheMainThread) {
  XWinHelper helper;
  uint32_t gone = helper.Open("gone", {300, 300, 200, 200, 1, 2, 3});
  ASSERT_NE(gone, 0u);
  ASSERT_EQ(helper.Ask("close gone"), "ok");

  struct Case {
    const char* what;
    std::function<void(zibmac::CaptureCallback)> start;
    const char* err;
  } cases[] = {
      {"display 0xDEAD", [](auto cb) { zibmac::CaptureDisplay(0xDEAD, false, cb); }, "화면을 찾지 못했습니다."},
      {"window 0xDEAD", [](auto cb) { zibmac::CaptureWindow(0xDEAD, true, cb); }, "창을 찾지 못했습니다."},
      {"closed window", [&](auto cb) { zibmac::CaptureWindow(gone, false, cb); }, "창을 찾지 못했습니다."},
      {"root window", [](auto cb) { zibmac::CaptureWindow(0, false, cb); }, "창을 찾지 못했습니다."},
  };
  // Each case goes through the same check, so an id that is refused early must still answer once,
  // after the call and on the main thread. The texts are stored untranslated and pass through TRA
  // here.
  for (const auto& k : cases) ExpectFailsLater(k.what, k.start, TRA(k.err));
}

TEST_F(Capture, AWindowClosedDuringItsCaptureIsNotFoundRatherThanTheScreenBehindIt) {
  XWinHelper helper;
  uint32_t id = helper.Open("closing", {600, 450, 300, 200, 40, 160, 220});
  ASSERT_NE(id, 0u);
  // The callback shares ownership of the result, so it can still write to it if a failed assertion
  // ends the test before the capture answers.
  auto out = std::make_shared<Captured>();
  zibmac::CaptureWindow(id, false, [out](bool ok, zibedit::Image img, double, std::string err) {
    ++out->calls;
    out->ok = ok;
    out->image = std::move(img);
    out->err = std::move(err);
  });
  RunFor(60);  // the capture has found the window and waits for its repaint (no compositor here)
  ASSERT_EQ(helper.Ask("close closing"), "ok");
  ASSERT_TRUE(RunUntil([&] { return out->calls > 0; }));
  // Closing races with the grab, so both outcomes are accepted. What may not happen is success
  // with pixels from behind the window.
  if (out->ok) {
    // Grabbed before it went: then it is the window's own pixels.
    ASSERT_EQ(out->image.w, 300);
    EXPECT_EQ(CountOther(out->image, 0, 0, 300, 200, 40, 160, 220), 0);
  } else {
    EXPECT_EQ(out->err, TRA("창을 찾지 못했습니다."));
  }
}

TEST_F(Capture, OwnVisibleWindowIsAbsentFromADisplayCaptureAndShownAgain) {
  XWinHelper helper;
  ASSERT_NE(helper.Open("green", {300, 300, 400, 300, 0, 128, 0}), 0u);
  SolidWindow own(QColor(255, 0, 255));
  // Our window lies wholly inside the green one: 350 to 550 across and 350 to 500 down, within 300
  // to 700 and 300 to 600. Once it is hidden, the whole green area has to be free of other
  // colours.
  ASSERT_TRUE(ShowOn(own, {350, 350, 200, 150}));

  uint32_t display = zibmac::DisplayIdOf(QGuiApplication::primaryScreen());
  Captured c = CaptureNow([&](auto cb) { zibmac::CaptureDisplay(display, false, cb); });
  ASSERT_TRUE(c.ok) << c.err;
  EXPECT_TRUE(own.isVisible()) << "shown again by the time the result arrives";
  EXPECT_EQ(CountOther(c.image, 300, 300, 400, 300, 0, 128, 0), 0) << "the foreign window shows where ours was";
  // CountOther counts the pixels that differ, so a count equal to the whole area, 1920 x 1080 =
  // 2073600, means that not one pixel is magenta.
  EXPECT_EQ(CountOther(c.image, 0, 0, 1920, 1080, 255, 0, 255), 1920 * 1080) << "no pixel of ours";
  // isVisible tells what Qt was asked to show, while isExposed follows later through the event
  // loop, so it needs a wait of its own.
  ASSERT_TRUE(RunUntil([&] { return own.isExposed(); })) << "our window is back on screen";
  RunFor(100);
  EXPECT_EQ(own.geometry(), QRect(350, 350, 200, 150)) << "where it was";
}

// Hides our window as a display capture does and waits as its grab does, on another thread;
// true when the screen was drawn again, false when the deadline ended the wait.
bool HideAndWait(SolidWindow& own, const zibmac::XRect& monitor) {
  zibmac::Leaving l;
  // Following has to start while the window is still on screen. If it were hidden first, its
  // leaving could be over before anything watched for it.
  zibmac::Follow(l, {uint32_t(own.winId())}, 150);
  own.setVisible(false);
  // -1 means the waiter is still running; then it becomes 1 for drawn or 0 for the deadline. It is
  // atomic because the main thread reads it while the waiter writes it.
  std::atomic<int> drawn{-1};
  std::thread waiter([&] { drawn = zibmac::WaitDrawn(l, monitor) ? 1 : 0; });
  // WaitDrawn blocks its thread, so the main thread keeps running the event loop meanwhile and Qt
  // can carry out the hiding.
  RunUntil([&] { return drawn.load() >= 0; });
  // The waiter uses l and drawn by reference, so it must be finished before End and before they go
  // out of scope.
  waiter.join();
  zibmac::End(l);
  return drawn.load() == 1;
}

TEST_F(Capture, TheGrabWaitsUntilWhatLayBeneathOurWindowIsDrawnAgain) {
  XWinHelper helper;
  ASSERT_NE(helper.Open("under", {300, 300, 400, 300, 0, 128, 0}), 0u);
  const zibmac::XRect screen{0, 0, 1920, 1080};
  const struct {
    const char* name;
    const char* beneath;  // a command for the other program first, or none
    QRect own;
    zibmac::XRect monitor;
    bool drawn;
    bool green;  // the other program's colour shows where ours was
  } cases[] = {
      {"over another program's window", nullptr, {350, 350, 200, 150}, screen, true, true},
      {"over a program that repaints 40 ms late", "slow under 40", {350, 350, 200, 150}, screen, true, true},
      {"over the bare screen", "slow under 0", {1000, 600, 200, 150}, screen, true, false},
      {"on another monitor than the one grabbed", nullptr, {1000, 600, 200, 150}, {0, 0, 900, 500}, true, false},
      // Last: the other program answers no more.
      {"over a program that no longer repaints", "hang under", {350, 350, 200, 150}, screen, false, false},
  };
  // The cases share one helper, so their order counts: the delay of 40 ms set by the second case
  // lasts until the third sets it to 0, and the hang comes last because no command is answered
  // after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.beneath) {
      ASSERT_EQ(helper.Ask(c.beneath), "ok");
    }
    SolidWindow own(QColor(255, 0, 255));
    ASSERT_TRUE(ShowOn(own, c.own));
    EXPECT_EQ(HideAndWait(own, c.monitor), c.drawn);
    // The pixels are looked at just where the wait succeeded for the full screen. After a deadline
    // the old pixels may still be there, and with the 900 x 500 monitor our window at (1000, 600)
    // lies outside the area waited for.
    if (!c.drawn || c.monitor.w != screen.w) continue;
    zibmac::XGrab grab;
    std::string err;
    uint8_t* px = grab.Grab({c.own.x(), c.own.y(), c.own.width(), c.own.height()}, err);
    ASSERT_NE(px, nullptr) << err;
    zibedit::Image img;
    // The grabbed rows hold four bytes per pixel, so a row 200 wide takes 800 bytes. The converted
    // image has three bytes per pixel, as CountOther expects.
    ASSERT_TRUE(zibmac::FromCG(px, c.own.width(), c.own.height(), size_t(c.own.width()) * 4, img));
    EXPECT_EQ(CountOther(img, 0, 0, img.w, img.h, 255, 0, 255), img.w * img.h) << "nothing of ours is left";
    if (c.green) {
      EXPECT_EQ(CountOther(img, 0, 0, img.w, img.h, 0, 128, 0), 0) << "the other program shows";
    }
  }
}

TEST_F(Capture, OverlappingDisplayCapturesShareOneHiding) {
  // As when every display is captured at once: both results are free of our window, which
  // comes back only after the last of them.
  XWinHelper helper;
  ASSERT_NE(helper.Open("green", {900, 300, 400, 300, 0, 128, 0}), 0u);
  SolidWindow own(QColor(255, 0, 255));
  ASSERT_TRUE(ShowOn(own, {950, 350, 200, 150}));

  uint32_t display = zibmac::DisplayIdOf(QGuiApplication::primaryScreen());
  std::vector<Captured> results(2);
  std::vector<bool> visibleAtResult;
  // Both captures are started before the event loop runs again, so they are pending together. i is
  // captured by value, which gives each callback its own slot in results.
  for (int i = 0; i < 2; ++i)
    zibmac::CaptureDisplay(display, false, [&, i](bool ok, zibedit::Image img, double, std::string err) {
      results[size_t(i)].calls++;
      results[size_t(i)].ok = ok;
      results[size_t(i)].image = std::move(img);
      results[size_t(i)].err = std::move(err);
      // Entries are added in the order of arrival, which need not be the order of starting. Index
      // 0 below is therefore the first answer, whichever capture it belongs to.
      visibleAtResult.push_back(own.isVisible());
    });
  ASSERT_TRUE(RunUntil([&] { return visibleAtResult.size() == 2; }, 10000));
  for (const auto& c : results) {
    ASSERT_TRUE(c.ok) << c.err;
    EXPECT_EQ(c.calls, 1);
    EXPECT_EQ(CountOther(c.image, 900, 300, 400, 300, 0, 128, 0), 0);
  }
  EXPECT_FALSE(visibleAtResult[0]) << "still hidden while the other capture is pending";
  EXPECT_TRUE(visibleAtResult[1]);
}

}  // namespace
