// The progress panel and the alerts on the test display, driven with real Qt events.
#include <updater/Panel.h>

#include "AlertDriver.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <thread>

namespace {

using JVUpdate::Panel;
using zibtest::pumpUntil;

const QString kProduct = QStringLiteral("Jorvane Zib");

TEST(UpdatePanel, LayoutTitleAndFirstText) {
  Panel p(kProduct);
  EXPECT_EQ(p.win->windowTitle(), QStringLiteral("Jorvane Zib — 업데이트"));
  EXPECT_EQ(p.win->size(), QSize(440, 120));
  // Equal minimum and maximum sizes are what pins the window, since Qt then has no range left to
  // resize in.
  EXPECT_EQ(p.win->minimumSize(), p.win->maximumSize()) << "not resizable";
  const Qt::WindowFlags f = p.win->windowFlags();
  EXPECT_TRUE(f & Qt::WindowTitleHint);
  EXPECT_TRUE(f & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(f & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(f & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(f & Qt::WindowMaximizeButtonHint);
  // The numbers share one right edge: label and bar end at 16 + 408 = 424 and the button at 324 +
  // 100 = 424, leaving 16 of the 440 pixels as margin on both sides.
  EXPECT_EQ(p.label->geometry(), QRect(16, 12, 408, 36));
  EXPECT_EQ(p.bar->geometry(), QRect(16, 54, 408, 16));
  EXPECT_EQ(p.cancel->geometry(), QRect(324, 80, 100, 30));
  EXPECT_EQ(p.bar->minimum(), 0);
  EXPECT_EQ(p.bar->maximum(), 1000);
  EXPECT_TRUE(p.label->wordWrap());
  EXPECT_EQ(p.cancel->text(), QStringLiteral("취소"));
  EXPECT_EQ(p.label->text(), QStringLiteral("새 판을 확인하는 중입니다…"));
  EXPECT_TRUE(p.win->isVisible());
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const QPoint centre = p.win->geometry().center();
  // QRect::center rounds to whole pixels for both rectangles, so an exact comparison could fail
  // for a centred window.
  EXPECT_LE(std::abs(centre.x() - area.center().x()), 2);
  EXPECT_LE(std::abs(centre.y() - area.center().y()), 2);
}

TEST(UpdatePanel, CallsFromAnotherThreadArriveInOrder) {
  Panel p(kProduct);
  // The thread is joined while the main loop stands still, so set and close must queue their work
  // and return. If they waited for the main thread, this join would hang.
  std::thread([&p] {
    p.set(QStringLiteral("first"));
    p.close();
    p.set(QStringLiteral("second"));
  }).join();
  EXPECT_EQ(p.label->text(), QStringLiteral("새 판을 확인하는 중입니다…")) << "nothing before the main loop runs";
  ASSERT_TRUE(pumpUntil([&] { return p.label->text() == QStringLiteral("second"); }));
  // "second" was sent after close, so once that text is visible the close has been handled too.
  // This also shows that a closed panel still accepts text.
  EXPECT_FALSE(p.win->isVisible());
  std::thread([&p] { p.show(); }).join();
  ASSERT_TRUE(pumpUntil([&] { return p.win->isVisible(); }));
}

TEST(UpdatePanel, CancelWorksOnceAndAtOnce) {
  Panel p(kProduct);
  int calls = 0;
  p.onCancel = [&] { ++calls; };
  // mouseClick delivers the press and release directly, so the handler has finished when it
  // returns and the next checks need no event loop.
  QTest::mouseClick(p.cancel, Qt::LeftButton);
  // Before any event is processed: the button is off and the stopping text shows.
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(p.cancel->isEnabled());
  EXPECT_EQ(p.label->text(), QStringLiteral("업데이트를 멈추는 중입니다…"));
  // The button is disabled by now, so a second click must not reach the callback and the count
  // stays at 1.
  QTest::mouseClick(p.cancel, Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(calls, 1);

  Panel bare(kProduct);  // no callback yet: Cancel still answers
  QTest::mouseClick(bare.cancel, Qt::LeftButton);
  EXPECT_FALSE(bare.cancel->isEnabled());
}

TEST(UpdateProgress, BarAndText) {
  const std::int64_t mib = 1048576;
  // An estimate needs more than 0.5 seconds and some received bytes. For 5 of 10 MiB in 2.0
  // seconds the rate is 2.5 MiB/s and 2 seconds remain; the text says 3, one more than the whole
  // seconds left, and a finished download therefore says 1. The bar counts thousandths: 0.5 of 1.5
  // MiB gives 333.
  struct Case {
    std::int64_t received, size;
    double elapsed;
    int bar;
    const char* text;
  } cases[] = {
      {5 * mib, 10 * mib, 2.0, 500, "새 판을 받는 중입니다 — 5.0 / 10.0 MB · 남은 시간 약 3초"},
      {5 * mib, 10 * mib, 0.3, 500, "새 판을 받는 중입니다 — 5.0 MB"},
      {5 * mib, 10 * mib, 0.5, 500, "새 판을 받는 중입니다 — 5.0 MB"},
      {0, 10 * mib, 2.0, 0, "새 판을 받는 중입니다 — 0.0 MB"},
      {10 * mib, 10 * mib, 3.0, 1000, "새 판을 받는 중입니다 — 10.0 / 10.0 MB · 남은 시간 약 1초"},
      {mib / 2, 3 * mib / 2, 1.0, 333, "새 판을 받는 중입니다 — 0.5 / 1.5 MB · 남은 시간 약 3초"},
      // Nearly stalled on a large file: the estimate does not fit and is left out.
      {1, 2147483648LL, 1e6, 0, "새 판을 받는 중입니다 — 0.0 MB"},
  };
  for (const Case& c : cases) {
    const JVUpdate::ProgressView v = JVUpdate::progressView(c.received, c.size, c.elapsed);
    EXPECT_EQ(v.bar, c.bar) << c.received << "/" << c.size;
    EXPECT_EQ(v.text, QString::fromUtf8(c.text)) << c.received << "/" << c.size;
  }
}

TEST(UpdateProgress, ReporterShowsTheLatestCount) {
  Panel p(kProduct);
  const std::int64_t size = 10 * 1048576;
  auto report = p.progressReporter(size);
  // 10 MiB in steps of 16384 bytes makes 641 reports, counting the one for 0. They come far faster
  // than a window can draw, and the last one must not get lost.
  std::thread([&] {
    for (std::int64_t got = 0; got <= size; got += 16384) report(got);
  }).join();
  ASSERT_TRUE(pumpUntil([&] { return p.bar->value() == 1000; }));
  // The loop ends well within the half second that an estimate needs, so the text carries the
  // received amount alone.
  EXPECT_EQ(p.label->text(), QStringLiteral("새 판을 받는 중입니다 — 10.0 MB"));
}

TEST(UpdateAlerts, FailureOffersTheSite) {
  struct Case {
    const char* click;
    bool opens;
  } cases[] = {{"확인", true}, {"취소", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.click);
    std::vector<QUrl> opened;
    setenv("JV_UPD_TEST_SITE", "https://www.jorvane.test/", 1);
    // The replacement captures a local of this loop round by reference, which is why a harmless
    // function is put back after the loop.
    JVUpdate::openWithDesktop = [&](const QUrl& u) { opened.push_back(u); };
    Panel p(kProduct);
    // tellFailure must return before the alert is answered, because the answer comes from the next
    // statement on this same thread.
    JVUpdate::tellFailure(kProduct, QStringLiteral("새 판을 받지 못했습니다."), &p);
    const zibtest::SeenAlert seen = zibtest::answerAlert(QString::fromUtf8(c.click));
    ASSERT_TRUE(seen.shown);
    EXPECT_FALSE(p.win->isVisible()) << "the panel closes first";
    EXPECT_EQ(seen.text, kProduct);
    EXPECT_EQ(seen.info, QStringLiteral("새 판을 받지 못했습니다.\n\n홈페이지에서 새 판을 받아 설치해 "
                                        "주십시오. 지금 홈페이지를 열까요?"));
    EXPECT_EQ(seen.buttons, QStringList({QStringLiteral("확인"), QStringLiteral("취소")}));
    ASSERT_EQ(opened.size(), c.opens ? 1u : 0u);
    if (c.opens) {
      EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://www.jorvane.test/")));
    }
  }
  JVUpdate::openWithDesktop = [](const QUrl&) {};
  unsetenv("JV_UPD_TEST_SITE");
}

TEST(UpdateAlerts, OnlyAnHttpsSiteIsOpened) {
  for (const char* site : {"", "http://www.jorvane.test/", "file:///etc/passwd", "not a url"}) {
    SCOPED_TRACE(site);
    setenv("JV_UPD_TEST_SITE", site, 1);
    int opened = 0;
    JVUpdate::openWithDesktop = [&](const QUrl&) { ++opened; };
    JVUpdate::tellFailure(kProduct, QStringLiteral("x"), nullptr);
    // The user agrees to open the site here, so the count of 0 below comes from the address check
    // and not from a refusal.
    ASSERT_TRUE(zibtest::answerAlert(QStringLiteral("확인")).shown);
    EXPECT_EQ(opened, 0);
  }
  JVUpdate::openWithDesktop = [](const QUrl&) {};
  unsetenv("JV_UPD_TEST_SITE");
}

// A null panel is a valid argument, for failures that happen before a panel exists.
TEST(UpdateAlerts, FailureWithoutAPanel) {
  JVUpdate::tellFailure(kProduct, QStringLiteral("자동 업데이트를 끝내지 못했습니다."), nullptr);
  const zibtest::SeenAlert seen = zibtest::answerAlert(QStringLiteral("취소"));
  ASSERT_TRUE(seen.shown);
  EXPECT_TRUE(seen.info.startsWith(QStringLiteral("자동 업데이트를 끝내지 못했습니다.\n\n")));
}

TEST(UpdateAlerts, ManualReplaceAndUpdated) {
  // Both alerts are wrapped as functions so that one loop can check them. The version texts go in
  // as "linux-3.1.0" and must be shown without the "linux-" part.
  struct Case {
    std::function<void()> tell;
    const char* info;
  } cases[] = {
      {[] { JVUpdate::tellManualReplace(kProduct); },
       "새 판을 풀어 둔 폴더를 열었습니다. 그 안의 파일로 지금 설치된 판을 바꿔 주십시오."},
      {[] { JVUpdate::showUpdatedAlert("Jorvane Zib", "linux-3.1.0", "linux-3.0.9"); },
       "Jorvane Zib 3.1.0(으)로 업데이트되었습니다.\n이전 판: 3.0.9"},
  };
  for (const Case& c : cases) {
    c.tell();
    const zibtest::SeenAlert seen = zibtest::answerAlert(QStringLiteral("확인"));
    ASSERT_TRUE(seen.shown) << c.info;
    EXPECT_EQ(seen.text, kProduct);
    EXPECT_EQ(seen.info, QString::fromUtf8(c.info));
    EXPECT_EQ(seen.buttons, QStringList({QStringLiteral("확인")}));
  }
}

}  // namespace
