// The program started as real processes on the test display: one instance per session, a
// later launch handing over, the global keys, and the quit path on a termination signal.
#include <shell/Hotkeys.h>
#include <shell/SingleInstance.h>
#include <shell/XSession.h>

#include "../wait_util.h"
#include "video_probe.h"
#include <rec_test_util.h>
#include <support/private_xvfb.h>

#include <localisation/jvi18n.h>
#include <localisation/text.h>

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QWidget>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

// xdotool as another program: finds windows and types.
QStringList xdotool(const QStringList& args) {
  QProcess p;
  p.start("xdotool", args);
  p.waitForFinished(10000);
  return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// Whether another client may take Ctrl+Shift with each of the five letters right now.
bool keysFree() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  bool free = true;
  for (const Hotkeys::Key& k : Hotkeys::keys) {
    auto ck = xcb_grab_key_checked(c, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT, k.code, XCB_GRAB_MODE_ASYNC,
                                   XCB_GRAB_MODE_ASYNC);
    if (xcb_generic_error_t* e = xcb_request_check(c, ck)) {
      free = false;
      std::free(e);
    }
  }
  xcb_disconnect(c);  // our grabs end with the connection
  return free;
}

// A private X server of a test's own, which the test may take away: xdotool runs on it.
struct PrivateX {
  PrivateX() : display(QString::fromStdString(server.Display())) {}
  QStringList xdotool(const QStringList& args) const {
    QProcess x;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("DISPLAY", display);
    x.setProcessEnvironment(e);
    x.start("xdotool", args);
    x.waitForFinished(10000);
    return QString::fromUtf8(x.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  }
  QStringList shown(QProcess* p) const { return xdotool({"search", "--onlyvisible", "--pid", QString::number(p->processId())}); }
  // Gone as when it stops or the user logs out.
  void takeAway() { ::kill(server.Pid(), SIGKILL); }
  zibtest::PrivateXvfb server{"-screen 0 1280x720x24"};
  QString display;
};

// The recording files in the movie folder.
QStringList Recordings() {
  const QString movies = QDir(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation)).filePath("Jorvane Zib");
  QStringList out;
  for (QDirIterator it(movies, {"*.mp4"}, QDir::Files); it.hasNext();) out << it.next();
  return out;
}

// Starts a recording of the frame with the record key on `x`; the new file, empty when none.
QString RecordWithKeys(const PrivateX& x, QProcess* app) {
  const QStringList before = Recordings();
  // The keys are taken a moment after the window shows: press until the frame is up.
  bool framed = false;
  for (int i = 0; i < 5 && !framed; ++i) {
    x.xdotool({"key", "ctrl+shift+r"});
    framed = waitFor([&] { return x.shown(app).size() >= 2; }, 3000);
  }
  if (!framed) return {};
  x.xdotool({"key", "ctrl+shift+r"});
  QString file;
  waitFor(
      [&] {
        for (const QString& f : Recordings())
          if (!before.contains(f)) file = f;
        return !file.isEmpty();
      },
      20000);
  return file;
}

class App : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    // A private runtime folder of its own, where the one instance listens.
    env = QProcessEnvironment::systemEnvironment();
    const QString run = QDir(home.path()).filePath("run");
    QDir().mkpath(run);
    QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert("XDG_RUNTIME_DIR", run);
    env.insert("JV_NOUPDATE", "1");
    env.insert("JV_ZIB_NOHOTKEY", "");
  }
  void TearDown() override {
    for (auto& p : running)
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(5000);
      }
  }
  QProcess* launch(const QStringList& args = {}) { return launchWith(env, args); }
  // With an environment of its own; what it says on standard error is kept when `hear`.
  QProcess* launchWith(const QProcessEnvironment& e, const QStringList& args = {}, bool hear = false) {
    running.push_back(std::make_unique<QProcess>());
    QProcess* p = running.back().get();
    p->setProcessEnvironment(e);
    p->setProcessChannelMode(hear ? QProcess::SeparateChannels : QProcess::ForwardedErrorChannel);
    p->start(ZIB_APP_PATH, args);
    EXPECT_TRUE(p->waitForStarted(10000));
    return p;
  }
  static QStringList shown(QProcess* p, bool mainOnly = false) {
    QStringList args{"search", "--onlyvisible", "--pid", QString::number(p->processId())};
    if (mainOnly) args << "--name" << "^Jorvane Zib$";
    return xdotool(args);
  }
  // The session key of the test display.
  QString display() const { return XSession::sessionKey(env.value("DISPLAY")); }
  static bool ends(QProcess* p, int ms = 30000) {
    return p->state() == QProcess::NotRunning || p->waitForFinished(ms);
  }

  QTemporaryDir home;
  QProcessEnvironment env;
  std::vector<std::unique_ptr<QProcess>> running;
};

TEST_F(App, ASecondLaunchBringsTheRunningOneBackAndEnds) {
  QProcess* first = launch();
  ASSERT_TRUE(waitFor([&] { return shown(first, true).size() == 1; })) << "the main window comes up";
  const QString win = shown(first, true).front();
  // Closed by the window manager: hidden, the program goes on.
  xdotool({"windowactivate", "--sync", win, "key", "alt+F4"});
  ASSERT_TRUE(waitFor([&] { return shown(first, true).isEmpty(); }));
  ASSERT_EQ(first->state(), QProcess::Running);

  QProcess* second = launch();
  ASSERT_TRUE(ends(second));
  EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second->exitCode(), 0);
  EXPECT_TRUE(waitFor([&] { return shown(first, true).size() == 1; })) << "the running one shows its window";
  EXPECT_EQ(shown(first, true).front(), win) << "the same window, not a new one";

  // "--region" is handed over too: the selection overlay comes up in the running program.
  QProcess* third = launch({"--region"});
  ASSERT_TRUE(ends(third));
  EXPECT_EQ(third->exitCode(), 0);
  // The overlay alone: the main window stays off the screen that the overlay shows frozen.
  EXPECT_TRUE(waitFor([&] {
    const QStringList up = shown(first);
    return up.size() == 1 && up.front() != win;
  })) << "the overlay";
  xdotool({"key", "Escape"});
  EXPECT_TRUE(waitFor([&] { return shown(first) == QStringList{win}; })) << "the main window back, the overlay gone";

  ::kill(static_cast<pid_t>(first->processId()), SIGTERM);
  ASSERT_TRUE(ends(first));
  EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(first->exitCode(), 0);
}

// The panels of the first selection are made, hidden, soon after the start, so that the
// first capture does not wait for new windows: the overlay of the first capture is one of them.
TEST_F(App, TheFirstSelectionComesUpOnPanelsMadeAtTheStart) {
  QProcess* app = launch();
  ASSERT_TRUE(waitFor([&] { return shown(app, true).size() == 1; }));
  const QString win = shown(app, true).front();
  // A window of the screen's size, not on the screen.
  auto hiddenPanels = [&] {
    QStringList out;
    const QStringList up = shown(app);
    for (const QString& w : xdotool({"search", "--pid", QString::number(app->processId())})) {
      if (w == win || up.contains(w)) continue;
      const QStringList geo = xdotool({"getwindowgeometry", w});
      if (geo.size() >= 3 && geo[2].contains(QStringLiteral("1920x1080"))) out << w;
    }
    return out;
  };
  QStringList made;
  ASSERT_TRUE(waitFor([&] { return !(made = hiddenPanels()).isEmpty(); })) << "no panel made at the start";
  EXPECT_EQ(made.size(), 1) << "one screen, one panel";

  QProcess* region = launch({"--region"});
  ASSERT_TRUE(ends(region));
  EXPECT_TRUE(waitFor([&] { return shown(app) == made; })) << "the overlay is the panel made at the start";
  xdotool({"key", "Escape"});
  EXPECT_TRUE(waitFor([&] { return shown(app) == QStringList{win}; }));
}

TEST_F(App, QuitFromTheMenuKeyEndsTheProgram) {
  QProcess* app = launch();
  ASSERT_TRUE(waitFor([&] { return shown(app, true).size() == 1; }));
  const QString win = shown(app, true).front();
  xdotool({"windowactivate", "--sync", win, "key", "ctrl+q"});
  ASSERT_TRUE(ends(app));
  EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app->exitCode(), 0);
}

TEST_F(App, ALeftOverAddressOfAKilledProgramDoesNotStopANewOne) {
  QProcess* first = launch();
  ASSERT_TRUE(waitFor([&] { return shown(first, true).size() == 1; }));
  first->kill();
  ASSERT_TRUE(ends(first));
  QProcess* next = launch();
  EXPECT_TRUE(waitFor([&] { return shown(next, true).size() == 1; })) << "it starts as the one instance";
  EXPECT_EQ(next->state(), QProcess::Running);
  // And it answers later launches.
  QProcess* later = launch();
  ASSERT_TRUE(ends(later));
  EXPECT_EQ(later->exitCode(), 0);
  EXPECT_EQ(next->state(), QProcess::Running);
}

TEST_F(App, OnlyTheTwoRequestsAreTakenFromOtherLaunches) {
  QProcess* first = launch();
  ASSERT_TRUE(waitFor([&] { return shown(first, true).size() == 1; }));
  const QString socket = SingleInstance::socketPath(env.value("XDG_RUNTIME_DIR"), display());
  ASSERT_TRUE(QFileInfo::exists(socket));
  EXPECT_EQ(QFileInfo(socket).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup |
                                               QFile::WriteGroup),
            QFile::Permissions());
  const QByteArray junk[] = {"quit\n", "show --region; rm -rf /\n", QByteArray(4096, 'x'), "SHOW\n"};
  for (const QByteArray& line : junk) {
    QLocalSocket s;
    s.connectToServer(socket);
    ASSERT_TRUE(s.waitForConnected(3000));
    s.write(line);
    s.waitForBytesWritten(3000);
    // No answer: the connection is dropped.
    s.waitForReadyRead(1000);
    EXPECT_FALSE(s.readAll().contains("ok")) << line.left(30).toStdString();
  }
  EXPECT_EQ(first->state(), QProcess::Running);
  EXPECT_EQ(shown(first).size(), 1);
}

TEST_F(App, TheGlobalKeysAreHeldWhileTheProgramRuns) {
  ASSERT_TRUE(keysFree());
  env.remove("JV_ZIB_NOHOTKEY");
  QProcess* first = launch();
  ASSERT_TRUE(waitFor([&] { return shown(first, true).size() == 1; }));
  EXPECT_TRUE(waitFor([] { return !keysFree(); }));
  ::kill(static_cast<pid_t>(first->processId()), SIGTERM);
  ASSERT_TRUE(ends(first));
  EXPECT_EQ(first->exitCode(), 0);
  EXPECT_TRUE(keysFree());

  // With the test switch present, even empty, they are left alone.
  env.insert("JV_ZIB_NOHOTKEY", "");
  QProcess* quiet = launch();
  ASSERT_TRUE(waitFor([&] { return shown(quiet, true).size() == 1; }));
  EXPECT_TRUE(keysFree());
}

TEST_F(App, ATerminationSignalDuringARecordingFinishesTheFile) {
  env.remove("JV_ZIB_NOHOTKEY");
  QProcess* app = launch();
  ASSERT_TRUE(waitFor([&] { return shown(app, true).size() == 1; }));
  ASSERT_TRUE(waitFor([] { return !keysFree(); }));
  const QString movies0 =
      QDir(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation)).filePath("Jorvane Zib");
  QStringList before;
  for (QDirIterator it(movies0, {"*.mp4"}, QDir::Files); it.hasNext();) before << it.next();
  // The record key: the first press puts up the recording frame, the second starts.
  xdotool({"key", "ctrl+shift+r"});
  ASSERT_TRUE(waitFor([&] { return shown(app).size() >= 2; })) << "main window and recording frame";
  xdotool({"key", "ctrl+shift+r"});
  const QString movies =
      QDir(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation)).filePath("Jorvane Zib");
  QString file;
  ASSERT_TRUE(waitFor(
      [&] {
        QDirIterator it(movies, {"*.mp4"}, QDir::Files);
        while (it.hasNext()) {
          const QString f = it.next();
          if (!before.contains(f)) file = f;
        }
        return !file.isEmpty() && QFileInfo(file).size() > 0;
      },
      20000))
      << "a recording starts in " << movies.toStdString();
  waitFor([] { return false; }, 2000);
  ::kill(static_cast<pid_t>(app->processId()), SIGTERM);
  ASSERT_TRUE(ends(app, 60000));
  EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app->exitCode(), 0);
  EXPECT_GT(videoSeconds(file), 1.0) << file.toStdString();
}

// The X server going away during a recording (it stops, the user logs out) ends the
// program, as the toolkit does when its connection breaks: the recording is finished first,
// and the file plays up to the end.
TEST_F(App, AnXServerGoneDuringARecordingLeavesAFileThatPlays) {
  PrivateX x;
  ASSERT_FALSE(x.display.isEmpty());
  env.insert("DISPLAY", x.display);
  env.remove("JV_ZIB_NOHOTKEY");
  QProcess* app = launch();
  ASSERT_TRUE(waitFor([&] { return x.shown(app).size() == 1; }));
  const QString file = RecordWithKeys(x, app);
  ASSERT_FALSE(file.isEmpty()) << "a recording starts";
  waitFor([] { return false; }, 3000);
  x.takeAway();
  ASSERT_TRUE(ends(app, 60000));
  EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app->exitCode(), 1) << "the toolkit's end of a broken connection";
  const double seconds = videoSeconds(file);
  EXPECT_GT(seconds, 2.0) << file.toStdString();
  EXPECT_LT(seconds, 5.0) << file.toStdString();
}

// The X server going away while the selection overlay is up ends the program as in any other
// state, with the toolkit's 1 and not a crash; so does a termination signal, with 0.
TEST_F(App, AnEndDuringASelectionIsAsInAnyOtherState) {
  struct Case {
    const char* what;
    bool serverGone;  // else a termination signal
    int code;
  };
  const Case cases[] = {{"X server gone", true, 1}, {"termination signal", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PrivateX x;
    ASSERT_FALSE(x.display.isEmpty());
    env.insert("DISPLAY", x.display);
    QProcess* app = launch();
    ASSERT_TRUE(waitFor([&] { return x.shown(app).size() == 1; }));
    const QStringList before = x.shown(app);
    QProcess* region = launch({"--region"});
    ASSERT_TRUE(ends(region));
    ASSERT_EQ(region->exitCode(), 0);
    ASSERT_TRUE(waitFor([&] {
      for (const QString& w : x.shown(app))
        if (!before.contains(w) && x.xdotool({"getwindowgeometry", w}).join(' ').contains("1280x720")) return true;
      return false;
    })) << "the overlay is up";
    waitFor([] { return false; }, 500);
    if (c.serverGone)
      x.takeAway();
    else
      ::kill(static_cast<pid_t>(app->processId()), SIGTERM);
    ASSERT_TRUE(ends(app, 60000));
    EXPECT_EQ(app->exitStatus(), QProcess::NormalExit) << "no crash";
    EXPECT_EQ(app->exitCode(), c.code);
  }
}

// Started where no X server answers (no display at all, a Wayland session without XWayland,
// a display nobody serves), the program says so in one sentence and ends with 1.
TEST_F(App, WithoutAnXDisplayItSaysSoAndEnds) {
  int unused = 900;
  while (QFileInfo::exists(QString("/tmp/.X11-unix/X%1").arg(unused))) ++unused;
  struct Case {
    const char* what;
    QString display;  // empty: unset
    QString wayland;
  };
  const Case cases[] = {{"no display", "", ""},
                        {"wayland only", "", "wayland-0"},
                        {"nobody there", QString(":%1").arg(unused), ""}};
  for (const Case& c : cases) {
    QProcessEnvironment e = env;
    e.remove("DISPLAY");
    e.remove("WAYLAND_DISPLAY");
    e.remove("QT_QPA_PLATFORM");
    if (!c.display.isEmpty()) e.insert("DISPLAY", c.display);
    if (!c.wayland.isEmpty()) {
      e.insert("WAYLAND_DISPLAY", c.wayland);
      e.insert("XDG_SESSION_TYPE", "wayland");
    }
    QProcess p;
    p.setProcessEnvironment(e);
    p.start(ZIB_APP_PATH, {});
    ASSERT_TRUE(p.waitForFinished(20000)) << c.what;
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << c.what;
    EXPECT_EQ(p.exitCode(), 1) << c.what;
    EXPECT_EQ(QString::fromLocal8Bit(p.readAllStandardError()),
              T("X 디스플레이에 연결하지 못했습니다. 이 프로그램은 X11 세션이 필요합니다.") + "\n")
        << c.what;
  }
}

// A running program that is slow to answer (stopped here) is never displaced: the later
// start waits, says that the running one does not answer, ends without a window of its own,
// and the first one goes on as the only one and takes the request when it goes on.
TEST_F(App, ASlowRunningProgramIsNeverDisplaced) {
  QProcess* first = launch();
  ASSERT_TRUE(waitFor([&] { return shown(first, true).size() == 1; }));
  const QString win = shown(first, true).front();
  xdotool({"windowactivate", "--sync", win, "key", "alt+F4"});
  ASSERT_TRUE(waitFor([&] { return shown(first, true).isEmpty(); }));
  const pid_t pid = static_cast<pid_t>(first->processId());
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  QProcess* second = launchWith(env, {}, true);
  const bool ended = ends(second, 30000);
  ::kill(pid, SIGCONT);
  ASSERT_TRUE(ended) << "the later start gives up";
  EXPECT_EQ(second->exitCode(), 1) << "nobody answered it";
  EXPECT_EQ(QString::fromLocal8Bit(second->readAllStandardError()),
            T("이미 실행 중인 Jorvane Zib이 응답하지 않습니다. 그 프로그램이 다시 움직이면 이 요청을 처리합니다.") + "\n");
  EXPECT_EQ(first->state(), QProcess::Running);
  EXPECT_TRUE(waitFor([&] { return shown(first, true) == QStringList{win}; })) << "the request is taken once it goes on";
  // The first one still owns the session: it answers the next start.
  QProcess* third = launch();
  ASSERT_TRUE(ends(third));
  EXPECT_EQ(third->exitCode(), 0);
  EXPECT_EQ(shown(first, true).size(), 1);
}

// The display decides, not the environment: a later start whose runtime folder is missing,
// open to others, a link to the running one's or simply another folder still finds the
// running program, hands over and ends; there is never a second copy on the display.
TEST_F(App, ALaterStartFindsTheRunningOneWhateverItsRuntimeFolder) {
  QProcess* first = launch();
  ASSERT_TRUE(waitFor([&] { return shown(first, true).size() == 1; }));
  const QString win = shown(first, true).front();
  const QString open = QDir(home.path()).filePath("open");
  const QString link = QDir(home.path()).filePath("link");
  const QString other = QDir(home.path()).filePath("other");
  QDir().mkpath(open);
  ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
  ASSERT_TRUE(QFile::link(env.value("XDG_RUNTIME_DIR"), link));
  QDir().mkpath(other);
  ASSERT_EQ(::chmod(QFile::encodeName(other).constData(), 0700), 0);
  struct Case {
    const char* what;
    QString runtime;  // empty: unset
  };
  const Case cases[] = {{"unset", {}}, {"open to others", open}, {"a link", link}, {"another folder", other}};
  for (const Case& c : cases) {
    QProcessEnvironment e = env;
    if (c.runtime.isEmpty())
      e.remove("XDG_RUNTIME_DIR");
    else
      e.insert("XDG_RUNTIME_DIR", c.runtime);
    e.insert("XDG_CACHE_HOME", QDir(home.path()).filePath(QStringLiteral("cache-") + c.what));
    xdotool({"windowactivate", "--sync", win, "key", "alt+F4"});
    ASSERT_TRUE(waitFor([&] { return shown(first, true).isEmpty(); })) << c.what;
    QProcess* later = launchWith(e);
    ASSERT_TRUE(ends(later)) << c.what;
    EXPECT_EQ(later->exitCode(), 0) << c.what;
    EXPECT_TRUE(waitFor([&] { return shown(first, true) == QStringList{win}; })) << c.what << ": the running one shows";
  }
  EXPECT_EQ(first->state(), QProcess::Running);
}

// Without any X display (a Wayland session without XWayland; the toolkit's off-screen
// platform stands in for one here), a lock beside the socket decides, one program per Wayland
// display: a later start on the same one hands over, a start on another runs.
TEST_F(App, WithoutAnXDisplayALockDecides) {
  env.remove("DISPLAY");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("WAYLAND_DISPLAY", "wayland-zib-a");
  const QString run = env.value("XDG_RUNTIME_DIR");
  QProcess* first = launch();
  ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(SingleInstance::socketPath(run, "wayland-zib-a")); }));
  QProcess* later = launch();
  ASSERT_TRUE(ends(later));
  EXPECT_EQ(later->exitCode(), 0) << "handed over";
  env.insert("WAYLAND_DISPLAY", "wayland-zib-b");
  QProcess* other = launch();
  EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(SingleInstance::socketPath(run, "wayland-zib-b")); }));
  EXPECT_EQ(other->state(), QProcess::Running);
  EXPECT_EQ(first->state(), QProcess::Running);
}

// Of several starts at the same moment, each with a runtime folder of its own, exactly one
// runs; the others hand over to it.
TEST_F(App, OfStartsAtTheSameMomentOneRuns) {
  std::vector<QProcess*> starts;
  for (int i = 0; i < 4; ++i) {
    QProcessEnvironment e = env;
    const QString run = QDir(home.path()).filePath(QStringLiteral("run%1").arg(i));
    QDir().mkpath(run);
    ::chmod(QFile::encodeName(run).constData(), 0700);
    e.insert("XDG_RUNTIME_DIR", run);
    running.push_back(std::make_unique<QProcess>());
    QProcess* p = running.back().get();
    p->setProcessEnvironment(e);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(ZIB_APP_PATH, {});
    starts.push_back(p);
  }
  QProcess* runner = nullptr;
  ASSERT_TRUE(waitFor([&] {
    int ended = 0;
    for (QProcess* p : starts) {
      if (p->state() == QProcess::NotRunning) ++ended;
      else if (shown(p, true).size() == 1) runner = p;
    }
    return ended == 3 && runner;
  }, 30000));
  for (QProcess* p : starts) {
    if (p == runner) continue;
    EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p->exitCode(), 0);
  }
  EXPECT_EQ(runner->state(), QProcess::Running);
}

// The language is chosen once per run: a later start that asks for another one is told, on
// its own standard error and in the language it asked for, that the running one keeps its own.
TEST_F(App, ALaterStartAskingForALanguageHearsThatTheRunningOneKeepsItsOwn) {
  const char* key = "이미 실행 중인 Jorvane Zib은 지금 언어(%s)를 그대로 씁니다. 언어를 바꾸려면 끝낸 뒤 다시 시작하십시오.";
  QProcess* first = launch({"--lang", "ja"});
  ASSERT_TRUE(waitFor([&] { return shown(first, true).size() == 1; }));
  auto in = [&](const char* lang) {
    const char* text = jvi18n::FindIn(jvi18n_gen::kLocales[jvi18n::FindCode(lang)], key);
    return FormatText(QString::fromUtf8(text ? text : key), {"ja"}) + "\n";
  };
  struct Case {
    QStringList args;
    QString said;
  };
  const Case cases[] = {{{"--lang", "de"}, in("de")},
                        {{"--lang=fr"}, in("fr")},
                        // No such language: the later start speaks the one it would choose anyway.
                        {{"--lang", "xx"}, TF(key, "ja") + "\n"},
                        {{"--lang", "ja"}, ""},        // the running one's own: nothing to say
                        {{}, ""}};
  for (const Case& c : cases) {
    QProcess* later = launchWith(env, c.args, true);
    ASSERT_TRUE(ends(later)) << c.args.join(' ').toStdString();
    EXPECT_EQ(later->exitCode(), 0);
    EXPECT_EQ(QString::fromLocal8Bit(later->readAllStandardError()), c.said) << c.args.join(' ').toStdString();
  }
  EXPECT_EQ(first->state(), QProcess::Running);
}

// Without a runtime folder of the user's own (unset, or open to others) the socket and the
// lock go to a 0700 folder of the user's cache, never to a shared temporary folder.
TEST_F(App, WithoutAPrivateRuntimeFolderTheSocketGoesToTheCache) {
  const QString cache = QDir(home.path()).filePath("cache");
  const QString open = QDir(home.path()).filePath("open");
  QDir().mkpath(open);
  ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
  env.insert("XDG_CACHE_HOME", cache);
  const QString runtimes[] = {QString(), open};
  for (const QString& runtime : runtimes) {
    if (runtime.isEmpty())
      env.remove("XDG_RUNTIME_DIR");
    else
      env.insert("XDG_RUNTIME_DIR", runtime);
    QProcess* app = launch();
    ASSERT_TRUE(waitFor([&] { return shown(app, true).size() == 1; })) << runtime.toStdString();
    const QString folder = QDir(cache).filePath("jorvane-zib");
    struct stat st = {};
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0) << runtime.toStdString();
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_TRUE(QFileInfo::exists(SingleInstance::socketPath(folder, display()))) << runtime.toStdString();
    EXPECT_TRUE(QDir(open).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty());
    // And a later start there hands over to it.
    QProcess* later = launch();
    ASSERT_TRUE(ends(later));
    EXPECT_EQ(later->exitCode(), 0);
    ::kill(static_cast<pid_t>(app->processId()), SIGTERM);
    ASSERT_TRUE(ends(app));
  }
}

// Each X display is a session of its own: a start on the second test display runs there,
// beside the one on the first display, and each answers the later starts on its display.
TEST_F(App, AStartOnAnotherDisplayRunsThere) {
  const QString other = qEnvironmentVariable("ZIB_TEST_DISPLAY2");
  if (other.isEmpty()) GTEST_SKIP() << "no second test display";
  QProcess* first = launch();
  ASSERT_TRUE(waitFor([&] { return shown(first, true).size() == 1; }));
  env.insert("DISPLAY", other);
  QProcess* second = launch();
  auto shownThere = [&](QProcess* p) {
    QProcess x;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("DISPLAY", other);
    x.setProcessEnvironment(e);
    x.start("xdotool", {"search", "--onlyvisible", "--pid", QString::number(p->processId()), "--name", "^Jorvane Zib$"});
    x.waitForFinished(10000);
    return !x.readAllStandardOutput().trimmed().isEmpty();
  };
  EXPECT_TRUE(waitFor([&] { return shownThere(second); })) << "its own main window on the other display";
  EXPECT_EQ(second->state(), QProcess::Running);
  QProcess* later = launch();
  ASSERT_TRUE(ends(later));
  EXPECT_EQ(later->exitCode(), 0) << "handed over on the other display";
  EXPECT_EQ(first->state(), QProcess::Running);
  EXPECT_EQ(shown(first, true).size(), 1);
}

// A local user other than the owner who reaches the socket anyway (its folder opened up by
// hand here) gets no answer: only starts of the same user are taken.
TEST_F(App, AnotherUserIsNotAnswered) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  QProcess* first = launch();
  ASSERT_TRUE(waitFor([&] { return shown(first, true).size() == 1; }));
  const QString run = env.value("XDG_RUNTIME_DIR");
  const QByteArray socket = QFile::encodeName(SingleInstance::socketPath(run, display()));
  ::chmod(QFile::encodeName(home.path()).constData(), 0755);
  ::chmod(QFile::encodeName(run).constData(), 0755);
  ::chmod(socket.constData(), 0777);
  const pid_t child = ::fork();
  if (child == 0) {
    // 65534: nobody.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.constData());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(4);
    // The owner may already have hung up on us: a refused write is not answered, not a
    // death by SIGPIPE.
    const char line[] = "show\n";
    if (::send(fd, line, sizeof line - 1, MSG_NOSIGNAL) < 0) ::_exit(errno == EPIPE || errno == ECONNRESET ? 0 : 5);
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[8] = {};
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::_exit(n > 0 && std::string(buf).find("ok") != std::string::npos ? 1 : 0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered; 3-5: could not even ask";
  EXPECT_EQ(first->state(), QProcess::Running);
  // The user's own starts are still answered (in the folder closed again).
  ::chmod(QFile::encodeName(run).constData(), 0700);
  QProcess* later = launch();
  ASSERT_TRUE(ends(later));
  EXPECT_EQ(later->exitCode(), 0);
}


// The program recording by its keys: a board of the test's own in one colour where the
// recording frame comes up, the frame put up by the record key, and the new file of the
// recording folder. Nothing plays into the sound server unless the test plays it.
class RecordingByKeys : public App {
 protected:
  void SetUp() override {
    App::SetUp();
    env.remove("JV_ZIB_NOHOTKEY");
    movies = QDir(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation)).filePath("Jorvane Zib");
    for (QDirIterator it(movies, {"*.mp4"}, QDir::Files); it.hasNext();) before << it.next();
  }
  // Starts the program, shows the board and puts the recording frame up over it.
  void Ready(const QColor& colour) {
    app = launch();
    ASSERT_TRUE(waitFor([&] { return shown(app, true).size() == 1; }));
    ASSERT_TRUE(waitFor([] { return !keysFree(); }));
    board = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    board->setAutoFillBackground(true);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    board->setGeometry(QRect(0, 0, 1100, 700).translated(screen.center() - QPoint(550, 350)));
    Paint(colour);
    board->show();
    waitFor([] { return false; }, 300);
    bool framed = false;
    for (int i = 0; i < 5 && !framed; ++i) {
      Key("ctrl+shift+r");
      framed = waitFor([&] { return shown(app).size() >= 2; }, 3000);
    }
    ASSERT_TRUE(framed) << "main window and recording frame";
    waitFor([] { return false; }, 300);
  }
  void Paint(const QColor& colour) {
    QPalette pal = board->palette();
    pal.setColor(QPalette::Window, colour);
    board->setPalette(pal);
    board->repaint();
  }
  static void Key(const char* keys) { xdotool({"key", keys}); }
  static void Wait(int ms) { waitFor([] { return false; }, ms); }
  // The new recording once the program has written its end (its size stands still for a
  // second after the stop).
  QString Finished() {
    QString file;
    qint64 size = -1;
    int still = 0;
    waitFor(
        [&] {
          for (QDirIterator it(movies, {"*.mp4"}, QDir::Files); it.hasNext();) {
            const QString f = it.next();
            if (!before.contains(f)) file = f;
          }
          const qint64 now = file.isEmpty() ? -1 : QFileInfo(file).size();
          still = now > 0 && now == size ? still + 1 : 0;
          size = now;
          Wait(100);
          return still >= 10;
        },
        30000);
    return file;
  }

  QProcess* app = nullptr;
  std::unique_ptr<QWidget> board;
  QString movies;
  QStringList before;
};

// R, G, B of every decoded frame at its upper-left quarter point (a 4 x 4 block averaged, away
// from the pointer in the middle), in order.
std::vector<QColor> FrameMiddles(const QString& path) {
  QProcess ff;
  ff.start("ffmpeg", {"-v", "error", "-i", path, "-fps_mode", "passthrough", "-vf", "crop=4:4:iw/4-2:ih/4-2", "-f",
                      "rawvideo", "-pix_fmt", "rgb24", "-"});
  ff.waitForFinished(60000);
  const QByteArray px = ff.readAllStandardOutput();
  std::vector<QColor> out;
  for (int at = 0; at + 48 <= px.size(); at += 48) {
    int r = 0, g = 0, b = 0;
    for (int i = 0; i < 48; i += 3) {
      r += uint8_t(px[at + i]);
      g += uint8_t(px[at + i + 1]);
      b += uint8_t(px[at + i + 2]);
    }
    out.emplace_back(r / 16, g / 16, b / 16);
  }
  return out;
}

bool Near(const QColor& a, const QColor& b, int tol = 24) {
  return std::abs(a.red() - b.red()) <= tol && std::abs(a.green() - b.green()) <= tol &&
         std::abs(a.blue() - b.blue()) <= tol;
}

// With nothing playing (the sound server's sink idle, as on a machine without sound), the
// recording begins at the start key: it lasts from key to key, and its first frame shows
// the screen of that moment, not one from a second later.
TEST_F(RecordingByKeys, ARecordingRunsFromTheStartKeyToTheStopKey) {
  const QColor before(40, 110, 170), after(200, 120, 40);
  Ready(before);
  QElapsedTimer t;
  Key("ctrl+shift+r");
  t.start();
  Wait(700);
  Paint(after);
  Wait(int(4000 - t.elapsed()));
  Key("ctrl+shift+r");
  const QString file = Finished();
  ASSERT_FALSE(file.isEmpty()) << "a recording in " << movies.toStdString();
  EXPECT_NEAR(videoSeconds(file), 4.0, 0.4) << file.toStdString();
  const std::vector<QColor> mid = FrameMiddles(file);
  ASSERT_FALSE(mid.empty());
  EXPECT_TRUE(Near(mid.front(), before)) << "frame 0 shows " << mid.front().name().toStdString();
  EXPECT_TRUE(Near(mid.back(), after)) << "the last frame shows " << mid.back().name().toStdString();
}

// A tone that plays before the start key is in the recording from its first moments.
TEST_F(RecordingByKeys, SoundPlayingBeforeTheStartKeyIsThereFromTheStart) {
  rectest::Tone tone(440);
  ASSERT_FALSE(tone.module.empty());
  Ready(QColor(40, 110, 170));
  QElapsedTimer t;
  Key("ctrl+shift+r");
  t.start();
  Wait(3000);
  Key("ctrl+shift+r");
  const QString file = Finished();
  ASSERT_FALSE(file.isEmpty());
  EXPECT_NEAR(videoSeconds(file), 3.0, 0.4) << file.toStdString();
  rectest::ExpectSoundThroughout(file.toStdString(), videoSeconds(file), 100);
}

// A pause by its key keeps the sound up to the pause point (a tone playing throughout has no
// quiet moment in the file), and sound and picture stay in step after it: a flash and a
// second tone that begin together lie as close together after the pause as before it.
TEST_F(RecordingByKeys, APauseByItsKeyKeepsTheSoundAndTheStep) {
  rectest::Tone tone(330);
  ASSERT_FALSE(tone.module.empty());
  const QColor dark(30, 30, 90), flash(250, 250, 250);
  Ready(dark);
  // A flash with the second tone, `ms` long.
  auto flashWithTone = [&](int ms) {
    auto second = std::make_unique<rectest::Tone>(1320, false);
    Paint(flash);
    Wait(ms);
    second.reset();
    Paint(dark);
  };
  Key("ctrl+shift+r");
  Wait(1000);
  flashWithTone(500);
  Wait(1000);
  Key("ctrl+shift+p");
  Wait(1200);
  Key("ctrl+shift+p");
  Wait(800);
  flashWithTone(600);
  Wait(400);
  Key("ctrl+shift+r");
  const QString file = Finished();
  ASSERT_FALSE(file.isEmpty());
  const double seconds = videoSeconds(file);
  EXPECT_NEAR(seconds, 4.3, 0.4) << "the paused time is not in the file";
  // No 20 ms of it quiet, before the pause point least of all.
  rectest::ExpectSoundThroughout(file.toStdString(), seconds, 100, 20);

  // The flashes: the first frames showing each.
  const std::vector<QColor> mid = FrameMiddles(file);
  const std::vector<double> times = rectest::FrameTimes(file.toStdString());
  ASSERT_EQ(mid.size(), times.size());
  std::vector<double> flashes;
  for (size_t i = 0; i < mid.size(); ++i)
    if (Near(mid[i], flash) && (i == 0 || !Near(mid[i - 1], flash))) flashes.push_back(times[i]);
  ASSERT_EQ(flashes.size(), 2u) << "a flash before the pause and one after it";
  // The second tone: the first 10 ms after each flash's beginning whose level stands well
  // above the first tone's alone.
  const std::vector<double> level = rectest::WindowRms(rectest::DecodeStereo(file.toStdString()), 10);
  ASSERT_GT(level.size(), size_t(flashes[1] * 100) + 50);
  std::vector<double> early(level.begin() + 20, level.begin() + 90);
  std::sort(early.begin(), early.end());
  const double base = early[early.size() / 2];
  std::vector<double> offsets;
  for (double at : flashes) {
    double toneAt = -1;
    for (size_t i = size_t(std::max(0.0, at - 0.3) * 100); i < level.size() && toneAt < 0; ++i)
      if (level[i] > base * 1.25) toneAt = double(i) / 100;
    ASSERT_GT(toneAt, 0) << "no second tone near the flash at " << at << " s";
    offsets.push_back(toneAt - at);
  }
  EXPECT_NEAR(offsets[1], offsets[0], 0.035)
      << "sound against picture: " << offsets[0] * 1000 << " ms before the pause, " << offsets[1] * 1000
      << " ms after it";
}

}  // namespace
