// Tests inside a Wayland test desktop (tools/wayland): wlpaint's known picture on an output,
// keys through KWin's fake input, a session bus of one's own. For programs declared with
// zib_wayland_test(), which gives the kit's paths.
#pragma once

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QString>
#include <QStringList>

#include <sys/types.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace zibtest {

// The session bus this test program was given (ZIB_TEST_BUS): "" the desktop's own with its
// portals, "private" one where no portal answers, "refusing" one where the portal says no.
inline std::string TestBus() {
  const char* b = std::getenv("ZIB_TEST_BUS");
  return b ? b : "";
}

// The output of that name (as the compositor names it: "HEADLESS-1"), or null.
inline QScreen* OutputNamed(const char* name) {
  for (QScreen* s : QGuiApplication::screens())
    if (s->name() == QLatin1String(name)) return s;
  return nullptr;
}

// wlpaint's colour (0xRRGGBB) at (x, y) of a w x h output showing `pattern`: four quadrants
// of red, green, blue and yellow, turned by the pattern.
inline uint32_t PaintColour(int x, int y, int w, int h, int pattern) {
  static const uint32_t palette[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};
  const int q = (y >= h / 2) * 2 + (x >= w / 2);
  return palette[(q + pattern) % 4];
}

// The compositor's own copy of an output (grim; sway), as RGB32; null when it could not be had.
inline QImage Grim(const QString& output) {
  QProcess p;
  p.start(QStringLiteral("grim"), {QStringLiteral("-o"), output, QStringLiteral("-t"), QStringLiteral("ppm"),
                                    QStringLiteral("-")});
  p.waitForFinished(10000);
  QImage img;
  img.loadFromData(p.readAllStandardOutput(), "PPM");
  return img.convertToFormat(QImage::Format_RGB32);
}

// wlpaint full-screen on one output, until destroyed; shown() once the compositor's own copy
// of the output shows the picture.
class Painter {
 public:
  // `animate`: the 16x16 pixels at the top-left change every frame, so that a screen cast keeps
  // sending pictures (it sends one only when the screen changes).
  Painter(const QString& output, int pattern, bool animate = false) : output_(output), pattern_(pattern) {
    QStringList args{output, QString::number(pattern)};
    if (animate) args << QStringLiteral("anim");
    proc_.start(QStringLiteral(ZIB_WLPAINT), args);
  }
  ~Painter() {
    proc_.kill();
    proc_.waitForFinished(2000);
  }
  bool shown() {
    if (!proc_.waitForStarted(5000)) return false;
    return QProcess::execute(QStringLiteral(ZIB_WLKIT_DIR "/wait-shown.py"),
                             {output_, QString::number(pattern_), QStringLiteral("10")}) == 0;
  }

 private:
  QString output_;
  int pattern_;
  QProcess proc_;
};

// A keyboard on sway's seat for as long as this lives (the test desktop has no input device):
// a client binds its keyboard when the seat gains one, so keys typed by a short-lived
// virtual keyboard (wtype) alone would arrive before the client listens.
class SeatKeyboard {
 public:
  SeatKeyboard() {
    proc_.start(QStringLiteral("wtype"), {QStringLiteral("-s"), QStringLiteral("600000"), QStringLiteral("-k"),
                                          QStringLiteral("Shift_L")});
    proc_.waitForStarted(5000);
  }
  ~SeatKeyboard() {
    proc_.kill();
    proc_.waitForFinished(2000);
  }
  // Types one key (an xkb name: "Escape") through a second virtual keyboard.
  static bool Key(const QString& name) { return QProcess::execute(QStringLiteral("wtype"), {QStringLiteral("-k"), name}) == 0; }

 private:
  QProcess proc_;
};

// A pointer on sway's seat for as long as this lives (tools/wayland/wlpointer), for the same
// reason as SeatKeyboard; clicks and drags go through further wlpointer calls, at global
// places. The calls keep this process's events flowing, so that its own surfaces follow.
class SeatPointer {
 public:
  SeatPointer() {
    proc_.start(QStringLiteral(ZIB_WLPOINTER), {QStringLiteral("hold")});
    proc_.waitForStarted(5000);
  }
  ~SeatPointer() {
    proc_.kill();
    proc_.waitForFinished(2000);
  }
  static bool Move(int x, int y) { return Run({QStringLiteral("move"), QString::number(x), QString::number(y)}); }
  static bool Click(int x, int y) { return Run({QStringLiteral("click"), QString::number(x), QString::number(y)}); }
  static bool Drag(int x1, int y1, int x2, int y2) {
    return Run({QStringLiteral("drag"), QString::number(x1), QString::number(y1), QString::number(x2),
                QString::number(y2)});
  }
  // The same steps through KWin's fake input.
  static bool KwinDrag(int x1, int y1, int x2, int y2) {
    return Run({QStringLiteral("drag"), QString::number(x1), QString::number(y1), QString::number(x2),
                QString::number(y2)},
               QStringLiteral(ZIB_KWINKEY));
  }
  static bool KwinClick(int x, int y) {
    return Run({QStringLiteral("click"), QString::number(x), QString::number(y)}, QStringLiteral(ZIB_KWINKEY));
  }

 private:
  static bool Run(const QStringList& args, const QString& program = QStringLiteral(ZIB_WLPOINTER)) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(5000)) return false;
    while (!p.waitForFinished(10)) QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  }
  QProcess proc_;
};

// Keys through KWin's fake input (evdev codes, pressed in order, released in reverse).
inline bool KwinKeys(const std::vector<int>& codes) {
  QStringList args;
  for (int c : codes) args << QString::number(c);
  return QProcess::execute(QStringLiteral(ZIB_KWINKEY), args) == 0;
}

// A session bus where nothing else is and nothing can be started (no service folders, so
// no portal is activated on demand): made in main() before the first use of the bus, and
// stopped when destroyed.
class PrivateBus {
 public:
  PrivateBus() {
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/zib-bus-XXXXXX";
    std::vector<char> name(path.begin(), path.end());
    name.push_back(0);
    const int fd = mkstemp(name.data());
    if (fd < 0) return;
    conf_ = name.data();
    const std::string xml =
        "<busconfig><type>session</type><listen>unix:tmpdir=" + std::string(tmp && *tmp ? tmp : "/tmp") +
        "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    const bool written = write(fd, xml.data(), xml.size()) == ssize_t(xml.size());
    close(fd);
    if (!written) return;
    const std::string cmd = "dbus-daemon --config-file='" + conf_ + "' --fork --nopidfile --print-address=1 --print-pid=1";
    FILE* f = popen(cmd.c_str(), "r");
    char address[512] = {}, pid[32] = {};
    if (f && std::fgets(address, sizeof address, f) && std::fgets(pid, sizeof pid, f)) {
      address[std::strcspn(address, "\n")] = 0;
      address_ = address;
      pid_ = std::atol(pid);
    }
    if (f) pclose(f);
  }
  ~PrivateBus() {
    if (pid_ > 0) kill(pid_t(pid_), SIGTERM);
    if (!conf_.empty()) unlink(conf_.c_str());
  }
  bool ok() const { return pid_ > 0 && !address_.empty(); }
  // Points this process's session bus at it.
  void use() const { setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1); }

 private:
  std::string conf_;
  std::string address_;
  long pid_ = 0;
};

// How often the sway desktop's screen-cast chooser (tools/wayland/cast-chooser.sh) has been
// asked in this desktop's life; -1 outside the desktop.
inline int ChooserAsked() {
  const char* dir = std::getenv("WL_ENV_DIR");
  if (dir == nullptr) return -1;
  FILE* log = std::fopen((std::string(dir) + "/cast-chooser.log").c_str(), "r");
  if (log == nullptr) return 0;
  int n = 0;
  for (int c; (c = std::fgetc(log)) != EOF;) n += c == '\n';
  std::fclose(log);
  return n;
}

// The desktop that says no (tools/wayland/refusing-portal.py): the real portal frontend on
// this process's session bus (a PrivateBus in use), answering every screenshot and screen cast
// as a user who refuses. Stopped when destroyed.
class RefusingDesktop {
 public:
  RefusingDesktop() {
    f_ = popen("echo $$; exec " ZIB_WLKIT_DIR "/refusing-portal.py", "r");
    char pid[32] = {}, line[64] = {};
    if (f_ && std::fgets(pid, sizeof pid, f_) && std::fgets(line, sizeof line, f_)) {
      pid_ = std::atol(pid);
      ready_ = std::strncmp(line, "ready", 5) == 0;
    }
  }
  ~RefusingDesktop() {
    if (pid_ > 0) kill(pid_t(pid_), SIGTERM);
    if (f_) pclose(f_);
  }
  bool ok() const { return ready_; }
  // Sets how the running one refuses (its RefuseAt / AnswerAfter calls, on this process's
  // session bus): Tell("RefuseAt", "Start"), Tell("AnswerAfter", "2000").
  static bool Tell(const char* method, const char* arg) {
    return QProcess::execute(QStringLiteral("gdbus"),
                             {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                              QStringLiteral("org.freedesktop.impl.portal.desktop.refusing"),
                              QStringLiteral("--object-path"), QStringLiteral("/org/freedesktop/portal/desktop"),
                              QStringLiteral("--method"),
                              QStringLiteral("org.freedesktop.impl.portal.test.") + QString::fromLatin1(method),
                              QString::fromLatin1(arg)}) == 0;
  }

 private:
  FILE* f_ = nullptr;
  long pid_ = 0;
  bool ready_ = false;
};

}  // namespace zibtest
