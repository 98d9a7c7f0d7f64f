// The editing window as a user meets it: keys typed and pointer gestures made with XTest go
// through the X server to whatever widget holds the focus, and marks are judged by the
// screen's pixels.
#include "../commands_test_support.h"

#include <editor/Canvas.h>
#include <editor/Tools.h>
#include <editor/ZibWindowController.h>
#include <localisation/text.h>
#include <selftest/hooks/SelfTest.h>
#include <shell/windows/Overlay.h>

#include "screen_support.h"
#include <support/xtest_input.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWindow>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace cmdtest;

constexpr uint32_t kSpace = 0x0020, kEscape = 0xff1b, kControlL = 0xffe3;

// Sets an environment variable for the life of the object, then puts the old value back.
class EnvSet {
 public:
  EnvSet(const char* name, const QString& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = std::string(old);
    setenv(name, value.toLocal8Bit().constData(), 1);
  }
  ~EnvSet() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  EnvSet(const EnvSet&) = delete;
  EnvSet& operator=(const EnvSet&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A mark's colour on screen, told from the grey test image and from the canvas's margin.
bool markColour(QRgb c) { return qRed(c) > 170 && qGreen(c) < 120 && qBlue(c) < 120; }

class RealInput : public OutDirTest {
 protected:
  void SetUp() override {
    OutDirTest::SetUp();
    ASSERT_TRUE(in.ok());
    open();
  }
  void TearDown() override {
    if (Overlay::current) Overlay::current->finish(std::nullopt);
    c.reset();
    XTestInput::settle(50);
    OutDirTest::TearDown();
  }

  void open() {
    c = std::make_unique<ZibWindowController>();
    c->move(200, 120);
    c->resize(1000, 700);
    c->show();
    ASSERT_TRUE(XTestInput::runUntil([&] { return c->windowHandle() && c->windowHandle()->isExposed(); }));
    ASSERT_TRUE(activate());
  }
  bool activate() {
    if (!c->isActiveWindow()) c->activateWindow();
    const bool ok = XTestInput::runUntil([&] { return c->isActiveWindow(); });
    XTestInput::settle(100);
    return ok;
  }
  QPoint globalOf(QWidget* w, QPointF p) const { return w->mapToGlobal(p.toPoint()); }
  // The root point over the centre of an image pixel.
  QPoint screenOfPixel(QPointF px) const {
    return globalOf(c->canvas, c->canvas->toView(QRectF(px, QSizeF(1, 1))).center());
  }
  bool clickButton(const char* title) {
    XTestInput::settle(100);  // a rebuilt row is laid out first
    QToolButton* b = buttonTitled(*c, T(title));
    if (!b) return false;
    const QPoint g = globalOf(b, QPointF(b->rect().center()));
    in.click(g.x(), g.y());
    return true;
  }
  bool waitStaged(size_t n) {
    return XTestInput::runUntil([&] { return c->shots.size() >= n && c->stage && c->stage->img; }, 8000);
  }

  XTestInput in;
  std::unique_ptr<ZibWindowController> c;
};

// However the window came to the front, the keys go to the canvas: Space starts nothing
// through a focused tool-bar button, and Esc turns the tool off.
TEST_F(RealInput, KeysReachTheCanvasWheneverTheWindowIsActive) {
  struct Case {
    const char* name;
    bool staged;
    std::function<void()> arrive;
  };
  const Case cases[] = {
      {"at start-up", false, [] {}},
      {"after a capture", true,
       [this] {
         c->capture(ZibKind::full());
         ASSERT_TRUE(waitStaged(1));
         ASSERT_TRUE(XTestInput::runUntil([&] { return c->isVisible(); }));
         ASSERT_TRUE(activate());
       }},
      {"after the save dialog is closed", true,
       [this] {
         stageImage(*c, 400, 300);
         ASSERT_TRUE(clickButton("저장"));
         QFileDialog* dlg = nullptr;
         ASSERT_TRUE(XTestInput::runUntil([&] {
           dlg = c->findChild<QFileDialog*>();
           return dlg && dlg->isVisible() && dlg->isActiveWindow();
         }));
         XTestInput::settle(100);
         ASSERT_TRUE(in.key(kEscape));
         ASSERT_TRUE(XTestInput::runUntil([&] { return !c->findChild<QFileDialog*>(); }));
         ASSERT_TRUE(activate());
       }},
      {"brought up again", true,
       [this] {
         stageImage(*c, 400, 300);
         c->showMinimized();
         ASSERT_TRUE(XTestInput::runUntil([&] { return !c->isActiveWindow(); }));
         c->bringUp();
         ASSERT_TRUE(activate());
       }},
  };
  bool first = true;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    if (!first) {
      c.reset();
      XTestInput::settle(50);
      open();
    }
    first = false;
    k.arrive();
    if (HasFatalFailure()) return;
    if (k.staged) {
      EXPECT_EQ(QApplication::focusWidget(), c->canvas);
    }

    const size_t shots = c->shots.size();
    ASSERT_TRUE(in.key(kSpace));
    XTestInput::settle(700);
    EXPECT_FALSE(Overlay::current) << "Space started a region capture";
    EXPECT_EQ(c->shots.size(), shots);
    EXPECT_TRUE(c->isVisible());
    if (Overlay::current) Overlay::current->finish(std::nullopt);
    if (!k.staged) continue;

    ASSERT_TRUE(clickButton("펜"));
    ASSERT_TRUE(XTestInput::runUntil([&] { return c->tool == Tool::pen; }));
    ASSERT_TRUE(in.key(kEscape));
    EXPECT_TRUE(XTestInput::runUntil([&] { return c->tool == Tool::none; }, 2000))
        << "Esc did not reach the canvas";
    QToolButton* pen = buttonTitled(*c, T("펜"));
    ASSERT_NE(pen, nullptr);
    EXPECT_FALSE(pen->isChecked());
  }
}

// With Ctrl held at the press a drag over a mark draws a new stroke, for window managers
// that keep Alt+drag to themselves; without it the selected mark moves.
TEST_F(RealInput, CtrlAtThePressDrawsOverAMarkInsteadOfPickingIt) {
  struct Case {
    const char* name;
    bool ctrl;
  };
  for (const Case& k : {Case{"plain drag", false}, Case{"Ctrl held", true}}) {
    SCOPED_TRACE(k.name);
    stageImage(*c, 400, 300);
    XTestInput::settle(100);
    const std::shared_ptr<JVZibImage> img = c->stage->img;

    // A rectangle drawn with the pointer is selected when it is done.
    ASSERT_EQ(c->tool, Tool::rect);
    const QPoint a = screenOfPixel({100, 100}), b = screenOfPixel({250, 200});
    in.drag(a.x(), a.y(), b.x(), b.y());
    ASSERT_TRUE(XTestInput::runUntil([&] { return img->opCount() == 1 && c->canvas->selId != 0; }));
    const uint32_t rect = c->canvas->selId;
    const QRect before = img->boundsOf(rect).toRect();

    ASSERT_TRUE(clickButton("펜"));
    ASSERT_TRUE(XTestInput::runUntil([&] { return c->tool == Tool::pen; }));
    ASSERT_EQ(c->canvas->selId, rect);

    // From the rectangle's top edge, away from its handles, 60 pixels up.
    const QPoint from = screenOfPixel({140, 100}), to = screenOfPixel({140, 40});
    if (k.ctrl) {
      ASSERT_TRUE(in.keyDown(kControlL));
    }
    XTestInput::settle(50);
    in.drag(from.x(), from.y(), to.x(), to.y(), 6);
    if (k.ctrl) {
      ASSERT_TRUE(in.keyUp(kControlL));
    }
    XTestInput::settle(100);

    // Esc lets the selection go, so that its handles cover nothing read below.
    ASSERT_TRUE(in.key(kEscape));
    ASSERT_TRUE(XTestInput::runUntil([&] { return c->canvas->selId == 0; }, 2000));
    XTestInput::settle(150);
    const QImage screen = ScreenPixels();
    // The rectangle's 5-pixel line lies inside its box: its top edge is read 2 pixels down.
    auto shown = [&](QPointF px) {
      const QPoint g = screenOfPixel(px);
      return screen.pixel(g.x(), g.y());
    };
    if (k.ctrl) {
      EXPECT_EQ(img->opCount(), 2) << "a new stroke";
      EXPECT_EQ(img->boundsOf(rect).toRect(), before) << "the rectangle stays";
      EXPECT_TRUE(markColour(shown({140, 60}))) << "the stroke is on screen";
      EXPECT_TRUE(markColour(shown({200, 102}))) << "the rectangle's top edge is where it was";
    } else {
      EXPECT_EQ(img->opCount(), 1) << "no stroke";
      EXPECT_EQ(img->boundsOf(rect).toRect(), before.translated(0, -60)) << "the rectangle moved";
      EXPECT_FALSE(markColour(shown({200, 102})));
      EXPECT_TRUE(markColour(shown({200, 42})));
    }
    c->tool = Tool::rect;
    c->rebuildBar();
  }
}

// Save-as opens in a folder that exists: the desktop, else the picture folder the quick save
// writes to, else home; never the folder the program was started from.
TEST_F(RealInput, SaveAsOpensInAFolderThatExists) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const EnvSet homeVar("HOME", home.path());
  const EnvSet config("XDG_CONFIG_HOME", QDir(home.path()).filePath(QStringLiteral("config")));
  const QString desktop = QDir(home.path()).filePath(QStringLiteral("Desktop"));
  const QString notAFolder = QDir(out.path()).filePath(QStringLiteral("file"));
  {
    QFile f(notAFolder);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  struct Case {
    const char* name;
    bool desktopThere;
    QString outDir;  // where the picture folder lies
    QString want;
  };
  const Case cases[] = {
      {"the desktop", true, out.path(), desktop},
      {"no desktop: the picture folder", false, out.path(), QDir(out.path()).filePath(QStringLiteral("Pictures"))},
      {"no picture folder either: home", false, notAFolder, home.path()},
  };
  stageImage(*c, 400, 300);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    if (k.desktopThere) {
      ASSERT_TRUE(QDir().mkpath(desktop));
    } else {
      ASSERT_TRUE(QDir(desktop).removeRecursively());
    }
    SelfTest::outDir = k.outDir;
    ASSERT_TRUE(activate());
    ASSERT_TRUE(clickButton("저장"));
    QFileDialog* dlg = nullptr;
    ASSERT_TRUE(XTestInput::runUntil([&] {
      dlg = c->findChild<QFileDialog*>();
      return dlg && dlg->isVisible() && dlg->isActiveWindow();
    }));
    EXPECT_EQ(QFileInfo(dlg->directory().absolutePath()).canonicalFilePath(), QFileInfo(k.want).canonicalFilePath());
    EXPECT_NE(dlg->directory().absolutePath(), QDir::currentPath());
    XTestInput::settle(100);
    ASSERT_TRUE(in.key(kEscape));
    ASSERT_TRUE(XTestInput::runUntil([&] { return !c->findChild<QFileDialog*>(); }));
  }
}

}  // namespace
