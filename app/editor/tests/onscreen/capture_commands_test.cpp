// The capture commands as the menus send them: the kind and box size that reach the
// selection overlay, and what the whole-screen kinds stage.
#include "../commands_test_support.h"

#include <shell/MainMenu.h>
#include <shell/windows/Overlay.h>

#include <editor/ZibWindowController.h>
#include <localisation/text.h>
#include <selftest/hooks/SelfTest.h>

#include <support/xtest_input.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>

#include <optional>
#include <string>

namespace {

using cmdtest::itemTitled;

using CaptureCommands = cmdtest::OutDirTest;

// The overlay a command put up, once the displays are frozen; the caller cancels it.
std::shared_ptr<Overlay> overlayAfter(const std::function<void()>& command) {
  // Drops an overlay left from an earlier command, which would otherwise end the wait below at
  // once.
  Overlay::current.reset();
  command();
  // A command that puts up no overlay in time gives null, which the callers assert on before they
  // read the mode.
  if (!XTestInput::runUntil([] { return Overlay::current && !Overlay::current->panels().empty(); })) return nullptr;
  return Overlay::current;
}

// Ends the overlay without a selection and lets the event loop run briefly, so that the next
// command starts with none open. Null is accepted.
void cancel(const std::shared_ptr<Overlay>& o) {
  if (o) o->finish(std::nullopt);
  XTestInput::settle(30);
}

TEST_F(CaptureCommands, PresetItemsAskForTheirBox) {
  ZibWindowController c;
  QMenuBar* bar = MainMenu::build(c, {});
  QMenu* capture = bar->actions()[0]->menu();
  struct Case {
    const char* title;
    int w, h;
  };
  const Case cases[] = {
      {"640 × 480", 640, 480},   {"800 × 600", 800, 600},     {"1024 × 768", 1024, 768},
      {"1280 × 720", 1280, 720}, {"1920 × 1080", 1920, 1080},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.title);
    // The titles hold the multiplication sign, not the letter x, so they are decoded as UTF-8 to
    // match the menu's text.
    QAction* item = itemTitled(capture, QString::fromUtf8(k.title));
    ASSERT_NE(item, nullptr);
    auto o = overlayAfter([&] { item->trigger(); });
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->mode().kind, Overlay::Mode::Kind::Fixed);
    EXPECT_EQ(o->mode().w, k.w);
    EXPECT_EQ(o->mode().h, k.h);
    cancel(o);
  }
}

// Tags count from 0, so 3 is the fourth preset, 1280 x 720. Of the five presets, -1 falls back to
// the first and 9 to the last.
TEST_F(CaptureCommands, PresetTagsOutOfRangeTakeTheNearestPreset) {
  ZibWindowController c;
  const std::pair<int, QSize> cases[] = {{-1, QSize(640, 480)}, {9, QSize(1920, 1080)}, {3, QSize(1280, 720)}};
  for (auto [tag, size] : cases) {
    SCOPED_TRACE(tag);
    auto o = overlayAfter([&] { c.cmdSizeFixed(tag); });
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(QSize(o->mode().w, o->mode().h), size);
    cancel(o);
  }
}

TEST_F(CaptureCommands, CustomSizeReachesTheOverlay) {
  ZibWindowController c;
  // The self-test's size is taken as it is.
  SelfTest::customSize = std::make_pair(5, 7000);
  auto o = overlayAfter([&] { c.cmdSizeCustom(); });
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(QSize(o->mode().w, o->mode().h), QSize(5, 7000));
  cancel(o);
  // While the hook holds a size the question would not come up, so it is cleared before the second
  // half.
  SelfTest::customSize.reset();

  // Asked: the answer is limited to 8192 each way.
  QTimer::singleShot(0, [] {
    auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    box->findChild<QLineEdit*>(QStringLiteral("width"))->setText(QStringLiteral("9000"));
    box->findChild<QLineEdit*>(QStringLiteral("height"))->setText(QStringLiteral("9000"));
    box->accept();
  });
  o = overlayAfter([&] { c.cmdSizeCustom(); });
  ASSERT_NE(o, nullptr);
  // Each side is limited by itself: 9000 becomes 8192 for the width and for the height.
  EXPECT_EQ(QSize(o->mode().w, o->mode().h), QSize(8192, 8192));
  cancel(o);
}

TEST_F(CaptureCommands, RegionAndWindowItemsAskForTheirSelection) {
  ZibWindowController c;
  QMenuBar* bar = MainMenu::build(c, {});
  QMenu* capture = bar->actions()[0]->menu();
  auto region = overlayAfter([&] { itemTitled(capture, QStringLiteral("영역 캡쳐"))->trigger(); });
  ASSERT_NE(region, nullptr);
  EXPECT_EQ(region->mode().kind, Overlay::Mode::Kind::Region);
  // Overlay::current.reset() in the next overlayAfter would not end this overlay, as region still
  // holds a reference to it.
  cancel(region);
  auto window = overlayAfter([&] { itemTitled(capture, QStringLiteral("창 캡쳐"))->trigger(); });
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->mode().kind, Overlay::Mode::Kind::Window);
  cancel(window);
}

TEST_F(CaptureCommands, WholeScreenItemsStageTheScreen) {
  ZibWindowController c;
  QMenuBar* bar = MainMenu::build(c, {});
  QMenu* capture = bar->actions()[0]->menu();
  struct Case {
    const char* item;
    const char* note;
  };
  const Case cases[] = {{"이 모니터", "모니터를 캡쳐했습니다"}, {"전체 화면", "전체 화면을 캡쳐했습니다"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.item);
    // Clears the stage so that the wait below ends on this case's capture; the second case would
    // otherwise pass on the image staged by the first.
    c.showStage(nullptr);
    itemTitled(capture, QString::fromUtf8(k.item))->trigger();
    ASSERT_TRUE(XTestInput::runUntil([&] { return c.stage != nullptr; }));
    EXPECT_EQ(c.note().toStdString(), k.note);
    ASSERT_NE(c.stage->img, nullptr);
    // The image is measured in pixels and the screen geometry in Qt's device-independent units, so
    // this equality needs a scale factor of 1. It also expects the full-screen kind to stage an
    // image no wider than the primary screen.
    EXPECT_EQ(c.stage->img->width(), QGuiApplication::primaryScreen()->geometry().width());
  }
}

}  // namespace
