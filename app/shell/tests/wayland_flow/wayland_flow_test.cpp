// Still captures of the main window controller natively on Wayland: sway with HEADLESS-1
// (1920x1080 at 0,0) and HEADLESS-2 (1280x720 at 1920,0) showing wlpaint's known pictures.
// Built three times: with the real portal, on a session bus of its own with no portal
// (NoPortal.*), and on one where the portal refuses as a user would (Refused.*).
#include <editor/ZibWindowController.h>
#include <shell/windows/Overlay.h>
#include <shell/windows/Permission.h>
#include <shell/windows/Shot.h>

#include <JVZibBridge.h>
#include <JVZibImage.h>

#include <support/wait.h>
#include <support/wayland_kit.h>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QWindow>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

bool WithPortal() { return zibtest::TestBus().empty(); }

// Pixels of an image that differ from wlpaint's picture.
long Differing(const QImage& img, int pattern) {
  long bad = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if ((img.pixel(x, y) & 0xFFFFFF) != zibtest::PaintColour(x, y, img.width(), img.height(), pattern)) ++bad;
  return bad;
}

// wlpaint's colour under the overlay's 35 % black.
bool DimmedPaint(QRgb got, int x, int y, int w, int h, int pattern) {
  const uint32_t c = zibtest::PaintColour(x, y, w, h, pattern);
  auto near = [](int a, double b) { return std::abs(a - b) <= 2; };
  return near(qRed(got), ((c >> 16) & 0xFF) * 0.65) && near(qGreen(got), ((c >> 8) & 0xFF) * 0.65) &&
         near(qBlue(got), (c & 0xFF) * 0.65);
}

class WaylandFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        << "run inside tools/wayland/wayland-env.sh";
    JVZibBridge::requestScreenAccess();
    main = std::make_unique<ZibWindowController>();
  }
  void TearDown() override {
    if (Overlay::current) Overlay::current->finish(std::nullopt);
    main.reset();
    zibtest::runFor(100);
  }
  std::unique_ptr<ZibWindowController> main;
};

TEST_F(WaylandFlow, FullScreenCaptureGivesEachOutputAsDrawn) {
  if (!WithPortal()) GTEST_SKIP() << "needs the portal";
  zibtest::Painter left(QStringLiteral("HEADLESS-1"), 0), right(QStringLiteral("HEADLESS-2"), 3);
  ASSERT_TRUE(left.shown());
  ASSERT_TRUE(right.shown());
  main->capture(ZibKind::full());
  ASSERT_TRUE(zibtest::runUntil([&] { return main->shots.size() == 2; }, 15000)) << main->note().toStdString();
  const QImage a = main->shots[0]->img->cgImage(), b = main->shots[1]->img->cgImage();
  EXPECT_EQ(a.size(), QSize(1920, 1080));
  EXPECT_EQ(b.size(), QSize(1280, 720));
  EXPECT_EQ(Differing(a, 0), 0);
  EXPECT_EQ(Differing(b, 3), 0);
  EXPECT_EQ(main->note(), QStringLiteral("전체 화면을 캡쳐했습니다"));
}

TEST_F(WaylandFlow, TheOverlayCoversEachOutputWithItsFrozenPicture) {
  if (!WithPortal()) GTEST_SKIP() << "needs the portal";
  zibtest::Painter left(QStringLiteral("HEADLESS-1"), 1), right(QStringLiteral("HEADLESS-2"), 2);
  ASSERT_TRUE(left.shown());
  ASSERT_TRUE(right.shown());
  zibtest::SeatKeyboard keyboard;
  zibtest::runFor(300);
  main->capture(ZibKind::region());
  ASSERT_TRUE(zibtest::runUntil(
      [&] {
        if (!Overlay::current || Overlay::current->panels().size() != 2) return false;
        for (const auto& p : Overlay::current->panels())
          if (!p->windowHandle() || !p->windowHandle()->isExposed()) return false;
        return true;
      },
      15000))
      << main->note().toStdString();
  struct Out {
    const char* name;
    int w, h, pattern;
  } outs[] = {{"HEADLESS-1", 1920, 1080, 1}, {"HEADLESS-2", 1280, 720, 2}};
  for (const Out& o : outs) {
    // The compositor's copy, once the panel's picture is on it: the frozen picture dimmed,
    // corner to corner (the hint's band at the top left out).
    QImage shown;
    const QPoint probes[] = {{2, 100}, {o.w - 3, 100}, {2, o.h - 3}, {o.w - 3, o.h - 3}, {o.w / 4, o.h * 3 / 4}};
    const bool ok = zibtest::runUntil(
        [&] {
          shown = zibtest::Grim(QString::fromLatin1(o.name));
          if (shown.size() != QSize(o.w, o.h)) return false;
          for (QPoint p : probes)
            if (!DimmedPaint(shown.pixel(p), p.x(), p.y(), o.w, o.h, o.pattern)) return false;
          return true;
        },
        5000);
    EXPECT_TRUE(ok) << o.name << ": " << std::hex << (shown.isNull() ? 0 : shown.pixel(probes[4]));
  }
  // Escape, typed through the compositor into the focused panel, cancels the selection.
  ASSERT_TRUE(zibtest::SeatKeyboard::Key(QStringLiteral("Escape")));
  EXPECT_TRUE(zibtest::runUntil([] { return !Overlay::current; }, 5000));
  EXPECT_TRUE(main->shots.empty());
}

TEST_F(WaylandFlow, AHotKeyCaptureIsOnTheClipboardForOtherPrograms) {
  if (!WithPortal()) GTEST_SKIP() << "needs the portal";
  zibtest::SeatKeyboard keyboard;
  // (sway gives no focus to a new window behind a full-screen one: none is up here)
  main->show();
  ASSERT_TRUE(zibtest::runUntil([&] { return QGuiApplication::focusWindow() == main->windowHandle(); }, 5000));
  // The key press that started the capture (the compositor takes a selection only from a
  // client that has had input).
  ASSERT_TRUE(zibtest::SeatKeyboard::Key(QStringLiteral("Shift_L")));
  zibtest::runFor(200);
  main->capture(ZibKind::monitor(), true);
  ASSERT_TRUE(zibtest::runUntil([&] { return main->shots.size() == 1; }, 15000)) << main->note().toStdString();
  EXPECT_TRUE(
      zibtest::runUntil([&] { return main->note().endsWith(QStringLiteral("클립보드에 복사됨(Ctrl+V)")); }, 5000))
      << main->note().toStdString();
  // Another program reads it as the compositor hands it over.
  QImage pasted;
  const bool ok = zibtest::runUntil(
      [&] {
        QProcess paste;
        paste.start(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline"), QStringLiteral("--type"),
                                                 QStringLiteral("image/png")});
        // Our side of the hand-over runs in this event loop.
        while (!paste.waitForFinished(10)) QCoreApplication::processEvents();
        return pasted.loadFromData(paste.readAllStandardOutput(), "PNG");
      },
      5000);
  ASSERT_TRUE(ok);
  const QImage staged = main->shots[0]->img->cgImage().convertToFormat(QImage::Format_RGB888);
  pasted = pasted.convertToFormat(QImage::Format_RGB888);
  ASSERT_EQ(pasted.size(), staged.size());
  long bad = 0;
  for (int y = 0; y < staged.height(); ++y)
    bad += std::memcmp(pasted.constScanLine(y), staged.constScanLine(y), size_t(staged.width()) * 3) != 0;
  EXPECT_EQ(bad, 0) << "rows differing";
}

TEST_F(WaylandFlow, WindowKindIsNotOfferedAndTheLineSaysWhy) {
  main->capture(ZibKind::window());
  zibtest::runFor(300);
  EXPECT_FALSE(Overlay::current);
  EXPECT_EQ(main->note(),
            QStringLiteral("Wayland 에서는 창을 골라 캡쳐할 수 없습니다 — 영역이나 모니터로 캡쳐해 주십시오."));
}

TEST_F(WaylandFlow, WithoutAPortalTheGuideSaysSo) {
  if (zibtest::TestBus() != "private") GTEST_SKIP() << "runs on a bus without a portal";
  const int before = Permission::shownCount;
  main->capture(ZibKind::region());
  ASSERT_TRUE(zibtest::runUntil([&] { return Permission::shownCount == before + 1; }, 15000));
  EXPECT_FALSE(Overlay::current);
  EXPECT_TRUE(main->shots.empty());
  EXPECT_EQ(main->note(), QStringLiteral("데스크톱 포털(xdg-desktop-portal)이 없어 화면을 캡쳐할 수 없습니다."));
  ASSERT_TRUE(Permission::panel);
  auto* text = Permission::panel->findChild<QLabel*>(QStringLiteral("text"));
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->text().startsWith(QStringLiteral("이 Wayland 세션에는 화면 캡쳐를 맡는 데스크톱 포털")));
  Permission::Opener::shared().close();
}

TEST_F(WaylandFlow, ARefusalShowsTheGuideAndTheNextCaptureAsksAgain) {
  if (zibtest::TestBus() != "refusing") GTEST_SKIP() << "runs where the portal refuses";
  for (int attempt = 1; attempt <= 2; ++attempt) {
    const int before = Permission::shownCount;
    main->capture(ZibKind::monitor());
    ASSERT_TRUE(zibtest::runUntil([&] { return Permission::shownCount == before + 1; }, 15000)) << attempt;
    EXPECT_TRUE(main->shots.empty());
    EXPECT_EQ(main->note(), QStringLiteral("화면 캡쳐를 허용하지 않았습니다."));
    ASSERT_TRUE(Permission::panel);
    auto* text = Permission::panel->findChild<QLabel*>(QStringLiteral("text"));
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->text().startsWith(QStringLiteral("화면을 캡쳐·녹화하려면 데스크톱이 묻는 화면 공유를 허용해")));
    // Showing the guide asked again: the next capture goes to the portal, not straight to the guide.
    EXPECT_TRUE(JVZibBridge::screenAccess()) << attempt;
  }
  Permission::Opener::shared().close();
}

}  // namespace
