// Check lines, the closing line and its exit code, waits that let the event loop run,
// the flatness measure, and synthetic input reaching a real canvas.
#include <selftest/hooks/SelfTest.h>
#include <selftest/SelfTestUI.h>

#include <editor/Canvas.h>
#include <shell/windows/Shot.h>
#include <editor/ZibWindowController.h>
#include <editor/tests/canvas_fixture.h>

#include <JVZibImage.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <memory>
#include <vector>

namespace {

struct LineCase {
  const char* name;
  bool passed;
  QString label;
  QString detail;
  // The exact text expected: two spaces, then "ok" with three spaces or "FAIL" with one. Both
  // marks take five characters, so the labels line up.
  QString line;
};

// A passed check drops its detail, so "1×2" shows up in the failure row alone. A failure with no
// detail ends at its label, without a dangling dash.
TEST(SelfTestChecks, LinesShowTheDetailOfAFailureOnly) {
  const LineCase cases[] = {
      {"pass", true, QStringLiteral("영역 덮개"), {}, QStringLiteral("  ok   영역 덮개")},
      {"pass with a detail", true, QStringLiteral("영역 덮개"), QStringLiteral("1×2"),
       QStringLiteral("  ok   영역 덮개")},
      {"failure without a detail", false, QStringLiteral("영역 덮개"), {}, QStringLiteral("  FAIL 영역 덮개")},
      {"failure with a detail", false, QStringLiteral("영역 덮개"), QStringLiteral("1×2"),
       QStringLiteral("  FAIL 영역 덮개 \u2014 1×2")},
  };
  for (const auto& c : cases) EXPECT_EQ(SelfTestUI::checkLine(c.passed, c.label, c.detail), c.line) << c.name;
}

TEST(SelfTestChecks, CountsAndTheReportLog) {
  // The counters and the log are static and shared by the tests in this program, so they start
  // from zero here; otherwise the totals at the end would include what earlier tests counted.
  SelfTestUI::pass = 0;
  SelfTestUI::fail = 0;
  SelfTestUI::realLog.clear();
  testing::internal::CaptureStdout();
  SelfTestUI::ok(true, QStringLiteral("가"), QStringLiteral("x"));
  SelfTestUI::rok(true, QStringLiteral("나"), QStringLiteral("y"));
  SelfTestUI::rok(false, QStringLiteral("다"));
  SelfTestUI::rok(false, QStringLiteral("라"), QStringLiteral("z"));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "  ok   가\n  ok   나\n  FAIL 다\n  FAIL 라 \u2014 z\n");
  // The log differs from standard output in two ways: the ok() check "가" is not in it, since rok()
  // alone adds to it, and the passed check "나" keeps its detail "y" there.
  EXPECT_EQ(SelfTestUI::realLog, QStringLiteral("  ok   나 \u2014 y\n  FAIL 다\n  FAIL 라 \u2014 z\n"));
  EXPECT_EQ(SelfTestUI::pass, 2);
  EXPECT_EQ(SelfTestUI::fail, 2);
}

struct FinishCase {
  int pass, fail, expects, code;
};

// Code 0 needs both no failure and exactly the expected number of passes. So 74 of 75 with no
// failure gives 5, because a check was skipped, and 76 gives 5 as well, while 0 of 0 gives 0.
TEST(SelfTestChecks, ClosingLineAndExitCode) {
  const FinishCase cases[] = {
      {75, 0, 75, 0}, {74, 0, 75, 5}, {75, 1, 75, 5}, {76, 0, 75, 5}, {0, 0, 0, 0}, {5, 0, 5, 0}, {0, 3, 5, 5},
  };
  for (const auto& c : cases) {
    SelfTestUI::pass = c.pass;
    SelfTestUI::fail = c.fail;
    EXPECT_EQ(SelfTestUI::finishCode(c.expects), c.code) << c.pass << "/" << c.fail << "/" << c.expects;
    EXPECT_EQ(SelfTestUI::closingLine(c.expects),
              QStringLiteral("결과: 맥 Zib 창 흐름 통과 %1 \u00b7 실패 %2 (정본 %3)").arg(c.pass).arg(c.fail).arg(c.expects));
  }
}

TEST(SelfTestChecksDeathTest, FinishPrintsAndExits) {
  // In this style the child process starts the test program again and runs this test from its top,
  // so the counters must be set inside the body, before each EXPECT_EXIT. The child is needed
  // because finish() ends the process it runs in.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SelfTestUI::pass = 74;
  SelfTestUI::fail = 0;
  EXPECT_EXIT(SelfTestUI::finish(nullptr, 75), testing::ExitedWithCode(5), "");
  SelfTestUI::pass = 75;
  EXPECT_EXIT(SelfTestUI::finish(nullptr, 75), testing::ExitedWithCode(0), "");
}

TEST(SelfTestWaits, WaitLetsTimersRunAndAnswersTheConditionAtTheEnd) {
  bool fired = false;
  QTimer::singleShot(50, [&] { fired = true; });
  EXPECT_TRUE(SelfTestUI::wait(5, [&] { return fired; }));
  // A condition that only turns true when asked after the deadline.
  int asked = 0;
  bool late = false;
  QTimer::singleShot(0, [&] { late = true; });
  // The condition gives false on every call, so the result is false too; what matters is the count
  // it keeps in asked.
  EXPECT_FALSE(SelfTestUI::wait(0, [&] { return ++asked > 1 && false; }));
  EXPECT_EQ(asked, 1) << "with no time left the condition is asked once, after the deadline";
  EXPECT_FALSE(late) << "no slice runs when there is no time";
  bool flag = false;
  QTimer::singleShot(30, [&] { flag = true; });
  // The time is in seconds, so 0.2 leaves ample room for the 30 ms timer. This spin also runs the
  // zero timer still pending from above while late, which it writes by reference, is in scope.
  SelfTestUI::spin(0.2);
  EXPECT_TRUE(flag);
}

TEST(SelfTestWaits, OverlayAfterAnActionThatShowsNoneIsEmpty) {
  bool ran = false;
  // Cleared first, so that no overlay from an earlier test is still held here when the action
  // runs.
  SelfTest::lastOverlay.reset();
  EXPECT_EQ(SelfTestUI::overlayAfter([&] { ran = true; }), nullptr);
  EXPECT_TRUE(ran);
}

QImage checker(int w, int h) {
  QImage img(w, h, QImage::Format_RGB888);
  // White where x + y is odd. With an even width that is half of the pixels: 50 of 100 in the 10 x
  // 10 picture.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixelColor(x, y, (x + y) % 2 ? Qt::white : Qt::black);
  return img;
}

// On the checkerboard the mean is 127.5 and both black (0) and white (255) lie 127.5 from it,
// hence the spread. A flat picture and a null one both have spread 0; the colour count, 1 against
// 0, tells them apart.
TEST(SelfTestFlatness, SpreadAndColours) {
  struct Case {
    const char* name;
    QImage img;
    double spread;
    int colours;
  };
  QImage solid(40, 30, QImage::Format_RGB888);
  solid.fill(QColor::fromRgb(51, 102, 153));
  const Case cases[] = {
      {"one colour", solid, 0, 1},
      {"checkerboard", checker(10, 10), 127.5, 2},
      {"null", QImage(), 0, 0},
  };
  for (const auto& c : cases) {
    const auto [spread, colours] = SelfTestUI::flatness(c.img);
    EXPECT_NEAR(spread, c.spread, 1e-6) << c.name;
    EXPECT_EQ(colours, c.colours) << c.name;
  }
  const auto solidObj = SelfTestUI::solidImage(320, 200);
  ASSERT_TRUE(solidObj);
  EXPECT_EQ(solidObj->width(), 320);
  EXPECT_EQ(solidObj->height(), 200);
  EXPECT_EQ(SelfTestUI::flatness(solidObj).second, 1);
  EXPECT_EQ(solidObj->cgImage().pixelColor(10, 10), QColor::fromRgb(51, 102, 153));
  // A null pointer gives the same answer as a null picture, rather than being dereferenced.
  EXPECT_EQ(SelfTestUI::flatness(std::shared_ptr<JVZibImage>()), std::make_pair(0.0, 0));
}

TEST(SelfTestFlatness, SamplesAboutTwentyThousandPixels) {
  struct Case {
    long long n, step;
  };
  // The expected steps are n / 20000 in whole numbers, but at least 1: 39999 still gives 1, 40000
  // gives 2, and 3840 x 2160 = 8294400 gives 414. A step of 0 would never move on.
  const Case cases[] = {{1, 1}, {100 * 100, 1}, {19999, 1}, {20000, 1}, {39999, 1}, {40000, 2}, {3840LL * 2160, 414}};
  for (const auto& c : cases) EXPECT_EQ(SelfTestUI::flatnessStep(c.n), c.step) << c.n;
  // With step 414 on a 3840-wide picture the samples walk across rows: a picture whose
  // pixels at the sampled places are black and white alternately must show both.
  QImage big(3840, 2160, QImage::Format_RGB888);
  big.fill(Qt::black);
  // Here i is the pixel's index counted row by row and k the sample's number. Sample 11 is index
  // 4554, which is row 1, column 714, and is painted white. The loop must use the step that
  // flatness() takes for this size, or its samples would miss the white pixels.
  for (long long i = 0, k = 0; i < 3840LL * 2160; i += 414, ++k)
    if (k % 2) big.setPixelColor(static_cast<int>(i % 3840), static_cast<int>(i / 3840), Qt::white);
  const auto [spread, colours] = SelfTestUI::flatness(big);
  EXPECT_EQ(colours, 2);
  // There are 20035 samples, 10018 black and 10017 white, so the mean is not quite 127.5 and the
  // tolerance is wider than in the small cases.
  EXPECT_NEAR(spread, 127.5, 0.1);
}

// A key must match as a whole: "264" finds nothing inside "h264=1", and "xh264" has its own value.
// An empty value, as in "err=", and a missing key both give an empty string, so a caller can't
// tell them apart.
TEST(SelfTestProbe, ValueOfAKey) {
  const QString line = QStringLiteral("ok=1 h264=1 aac=0 dur=5.03 frames=151 err= xh264=9");
  struct Case {
    const char* key;
    const char* value;
  };
  const Case cases[] = {{"h264", "1"}, {"aac", "0"}, {"dur", "5.03"}, {"frames", "151"}, {"err", ""},
                        {"missing", ""}, {"264", ""}, {"xh264", "9"}};
  for (const auto& c : cases) EXPECT_EQ(SelfTestUI::v(QString::fromLatin1(c.key), line), QString::fromLatin1(c.value)) << c.key;
}

TEST(SelfTestProbe, NumbersAsDetailsPrintThem) {
  // Whole numbers keep one decimal, while 1.25 keeps both of its own.
  EXPECT_EQ(SelfTestUI::num(2), QStringLiteral("2.0"));
  EXPECT_EQ(SelfTestUI::num(1.25), QStringLiteral("1.25"));
  EXPECT_EQ(SelfTestUI::num(960), QStringLiteral("960.0"));
}

// Step i of n lies i/n of the way along, and the last one is the end point itself. From 301 to
// 351, step 1 is 307.25 and gives 307, step 2 is 313.5 and gives 314. Below zero a half goes down:
// -2.5 gives -3.
TEST(SelfTestInput, StepsRoundHalvesAwayFromZero) {
  std::vector<int> ys;
  for (int i = 1; i <= 8; ++i) ys.push_back(SelfTestUI::stepPt(QPoint(200, 301), QPoint(200, 351), i, 8).y());
  EXPECT_EQ(ys, (std::vector<int>{307, 314, 320, 326, 332, 339, 345, 351}));
  EXPECT_EQ(SelfTestUI::stepPt(QPoint(0, 0), QPoint(-5, 5), 1, 2), QPoint(-3, 3));
  EXPECT_EQ(SelfTestUI::roundPt(-0.5, 0.5), QPoint(-1, 1));
  EXPECT_EQ(SelfTestUI::roundPt(2.49, -2.5), QPoint(2, -3));
}

// Records every mouse and key event that reaches the canvas, as the canvas sees it.
struct Recorder : QObject {
  struct Seen {
    QEvent::Type type;
    QPointF pos;
    Qt::MouseButton button;
    Qt::MouseButtons buttons;
    Qt::KeyboardModifiers mods;
    int key;
  };
  std::vector<Seen> seen;
  bool eventFilter(QObject*, QEvent* e) override {
    switch (e->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseMove:
      case QEvent::MouseButtonRelease: {
        auto* m = static_cast<QMouseEvent*>(e);
        seen.push_back({e->type(), m->position(), m->button(), m->buttons(), m->modifiers(), 0});
        break;
      }
      case QEvent::KeyPress: {
        auto* k = static_cast<QKeyEvent*>(e);
        seen.push_back({e->type(), {}, Qt::NoButton, Qt::NoButton, k->modifiers(), k->key()});
        break;
      }
      default:
        break;
    }
    // False lets the event go on to the canvas; true would swallow it, and the drags would draw
    // nothing.
    return false;
  }
};

// The canvas fixture of the editor's tests, staged with the plain picture of the flows.
class SelfTestCanvas : public CanvasFixture {
 protected:
  void SetUp() override {
    // The base must run first, since staging and the filter use its window and canvas.
    CanvasFixture::SetUp();
    restage();
    cv->installEventFilter(&rec);
  }
  void TearDown() override {
    // Taken off before the base tears down, while the canvas pointer is still good.
    cv->removeEventFilter(&rec);
    CanvasFixture::TearDown();
  }
  // A new picture each time, so the operation count of one case does not carry over into the next.
  void restage() {
    img = SelfTestUI::solidImage(600, 400);
    ctl->showStage(std::make_shared<Shot>(img, QStringLiteral("test")));
  }
  QPointF view(double x, double y) const { return cv->toView(QRectF(x, y, 0, 0)).topLeft(); }

  Recorder rec;
};

TEST_F(SelfTestCanvas, DragEventsReachTheCanvasAtPixelCentres) {
  ctl->tool = Tool::rect;
  SelfTestUI::mdrag(cv, QPoint(200, 301), QPoint(200, 351), Qt::ShiftModifier);
  // One press, eight moves and one release.
  ASSERT_EQ(rec.seen.size(), 10u);
  EXPECT_EQ(rec.seen.front().type, QEvent::MouseButtonPress);
  EXPECT_EQ(rec.seen.front().button, Qt::LeftButton);
  const int ys[] = {307, 314, 320, 326, 332, 339, 345, 351};
  for (int i = 0; i < 8; ++i) {
    // The press is at index 0, so move i is at i + 1.
    const auto& s = rec.seen[static_cast<size_t>(i) + 1];
    EXPECT_EQ(s.type, QEvent::MouseMove);
    // A move has no button of its own that caused it; the held left button shows in buttons, and
    // is gone from there at the release.
    EXPECT_EQ(s.button, Qt::NoButton);
    EXPECT_EQ(s.buttons, Qt::MouseButtons(Qt::LeftButton));
    // The fraction of the pixel centre survives the delivery.
    EXPECT_EQ(s.pos, view(200.5, ys[i] + 0.5)) << i;
  }
  EXPECT_EQ(rec.seen.back().type, QEvent::MouseButtonRelease);
  EXPECT_EQ(rec.seen.back().buttons, Qt::MouseButtons(Qt::NoButton));
  for (const auto& s : rec.seen) EXPECT_EQ(s.mods, Qt::KeyboardModifiers(Qt::ShiftModifier));
}

TEST_F(SelfTestCanvas, StrokesAndDragsDrawMarks) {
  struct Case {
    const char* name;
    bool events;
    QPoint from, to;
    int ops;
  };
  const Case cases[] = {
      {"stroke steps", false, {10, 10}, {100, 80}, 1},
      {"pointer events", true, {50, 50}, {300, 200}, 1},
  };
  for (const auto& c : cases) {
    restage();
    ctl->tool = Tool::rect;
    if (c.events)
      SelfTestUI::mdrag(cv, c.from, c.to);
    else
      SelfTestUI::drag(cv, c.from, c.to);
    EXPECT_EQ(img->opCount(), c.ops) << c.name;
    // The rectangle's outline runs through the start corner's row; the middle stays blank.
    const QImage pic = img->cgImage();
    const QPoint mid((c.from.x() + c.to.x()) / 2, (c.from.y() + c.to.y()) / 2);
    EXPECT_EQ(pic.pixelColor(mid), QColor::fromRgb(51, 102, 153)) << c.name;
    // For the first case the middle is (55, 45), which must keep the ground colour, and this point
    // is (55, 10) on the top edge, which must not. Together they show an outline rather than a
    // fill or an empty picture.
    EXPECT_NE(pic.pixelColor(mid.x(), c.from.y()), QColor::fromRgb(51, 102, 153)) << c.name;
    EXPECT_FALSE(cv->drawing) << c.name;
  }
}

TEST_F(SelfTestCanvas, KeysReachTheCanvas) {
  SelfTestUI::key(cv, SelfTestUI::kEscape, QStringLiteral("\x1b"));
  SelfTestUI::key(cv, SelfTestUI::kRight, QStringLiteral("→"), Qt::ShiftModifier);
  // Counted before the zoom shortcuts below, which could add events of their own.
  ASSERT_EQ(rec.seen.size(), 2u);
  EXPECT_EQ(rec.seen[0].key, Qt::Key_Escape);
  EXPECT_EQ(rec.seen[1].key, Qt::Key_Right);
  EXPECT_EQ(rec.seen[1].mods, Qt::KeyboardModifiers(Qt::ShiftModifier));
  // Ctrl+= zooms in, Ctrl+0 goes back to the fitted view.
  const int fitted = cv->zoomPercent();
  EXPECT_TRUE(SelfTestUI::keyEquivalent(cv, SelfTestUI::kEqual, QStringLiteral("="), Qt::ControlModifier));
  EXPECT_GT(cv->zoomPercent(), fitted);
  EXPECT_TRUE(SelfTestUI::keyEquivalent(cv, SelfTestUI::kZero, QStringLiteral("0"), Qt::ControlModifier));
  EXPECT_EQ(cv->zoomPercent(), fitted);
}

TEST_F(SelfTestCanvas, ShotWritesThePictureOfTheWindow) {
  QTemporaryDir dir;
  ctl->resize(800, 500);
  ctl->show();
  // Lets the event loop show and lay out the window before its picture is taken.
  SelfTestUI::spin(0.1);
  SelfTestUI::fail = 0;
  const QString path = dir.filePath(QStringLiteral("w.png"));
  SelfTestUI::shot(ctl.get(), path);
  const QImage back(path);
  ASSERT_FALSE(back.isNull());
  // The file holds device pixels: a window of 800 x 500 gives 1600 x 1000 at a ratio of 2.
  EXPECT_EQ(back.size(), ctl->size() * ctl->devicePixelRatioF());
  // Into a folder that does not exist: nothing written, nothing counted.
  const QString missing = dir.filePath(QStringLiteral("no/such/w.png"));
  SelfTestUI::shot(ctl.get(), missing);
  EXPECT_FALSE(QFile::exists(missing));
  EXPECT_EQ(SelfTestUI::fail, 0);
  // The path is a good one, so the failure counted here comes from the missing window.
  SelfTestUI::shot(nullptr, path);
  EXPECT_EQ(SelfTestUI::fail, 1);
}

}  // namespace
