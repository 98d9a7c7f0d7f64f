// Shared pieces of the tool bar, command and menu tests: a controller state to start from
// (an image staged, a recording running) and the output folder of the run.
#pragma once

#include <shell/windows/Shot.h>
#include <editor/ZibWindowController.h>
#include <localisation/text.h>
#include <selftest/hooks/SelfTest.h>

#include <JVZibBridge.h>
#include <JVZibImage.h>
#include <JVZibRecorder.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QHBoxLayout>
#include <QScreen>
#include <QTemporaryDir>
#include <QToolButton>

#include <memory>

namespace cmdtest {

inline std::shared_ptr<JVZibImage> testImage(int w = 120, int h = 80) {
  zibedit::Image img;
  img.w = w;
  img.h = h;
  img.px.assign(static_cast<size_t>(w) * h * 3, 200);
  return JVZibImage::fromImage(std::move(img), 1.0);
}

// A new region capture of w x h, listed and staged.
inline ShotPtr stageImage(ZibWindowController& c, int w = 120, int h = 80) {
  auto shot = std::make_shared<Shot>(testImage(w, h), T("영역"));
  c.add(shot);
  c.showStage(shot);
  return shot;
}

// A short silent GIF recording of a corner of the test screen, straight through the recorder.
inline bool startRecording(ZibWindowController& c, const QTemporaryDir& dir) {
  QString err;
  const uint32_t display = JVZibBridge::displayIdOf(QGuiApplication::primaryScreen());
  const bool ok = c.recorder->startDisplay(display, QRectF(0, 0, 64, 48), 0, 10, 1, false, false, false, true, false,
                                           false, dir.filePath(QStringLiteral("t.gif")), &err);
  EXPECT_TRUE(ok) << err.toStdString();
  return ok;
}

// A menu item bound to a command, as the menus make them.
inline std::unique_ptr<QAction> bound(ZibWindowController& c, const char* action, int tag = 0) {
  auto a = std::make_unique<QAction>(QString::fromLatin1(action));
  c.bindCommand(a.get(), action, tag);
  return a;
}

// The item of that title in the menu or any of its submenus.
inline QAction* itemTitled(QMenu* m, const QString& title) {
  for (QAction* a : m->actions()) {
    if (a->text() == title) return a;
    if (a->menu())
      if (QAction* in = itemTitled(a->menu(), title)) return in;
  }
  return nullptr;
}

inline QToolButton* buttonTitled(ZibWindowController& c, const QString& title) {
  for (int i = 0; i < c.barLayout->count(); ++i)
    if (auto* b = qobject_cast<QToolButton*>(c.barLayout->itemAt(i)->widget()))
      if (b->text() == title) return b;
  return nullptr;
}

// Every case starts from a normal run whose pictures and movies go into a folder of its own.
class OutDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SelfTest::resetHooks();
    ASSERT_TRUE(out.isValid());
    SelfTest::outDir = out.path();
  }
  void TearDown() override { SelfTest::resetHooks(); }
  QTemporaryDir out;
};

}  // namespace cmdtest
