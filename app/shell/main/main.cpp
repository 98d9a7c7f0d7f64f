// The program: one application object, the delegate for the whole run, and the event loop.
#include <shell/AppDelegate.h>
#include <shell/CommandLine.h>
#include <shell/SingleInstance.h>
#include <shell/XSession.h>

#include <editor/ZibWindowController.h>
#include <localisation/jvi18n.h>
#include <localisation/text.h>
#include <selftest/hooks/SelfTest.h>

#include <JVZibBridge.h>

#include <QApplication>
#include <QIcon>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const char* const kNoDisplay = "X 디스플레이에 연결하지 못했습니다. 이 프로그램은 X11 세션이 필요합니다.";
const char* const kNoAnswer =
    "이미 실행 중인 Jorvane Zib이 응답하지 않습니다. 그 프로그램이 다시 움직이면 이 요청을 처리합니다.";
const char* const kKeepsLang =
    "이미 실행 중인 Jorvane Zib은 지금 언어(%s)를 그대로 씁니다. 언어를 바꾸려면 끝낸 뒤 다시 시작하십시오.";

void Say(const QString& text) { std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData()); }

// The language the command line asks for: the code of its first "--lang" option that names
// one, empty when its options name none, nothing without such an option.
std::optional<QString> LangOption(const QStringList& args) {
  std::optional<QString> asked;
  for (qsizetype i = 1; i < args.size(); ++i) {
    QString value;
    if (args[i] == QLatin1String("--lang") && i + 1 < args.size())
      value = args[i + 1];
    else if (args[i].startsWith(QLatin1String("--lang=")))
      value = args[i].mid(7);
    else
      continue;
    if (!asked) asked = QString();
    const int at = jvi18n::FindCode(value.toUtf8().constData());
    if (!value.isEmpty() && at >= 0) return QString::fromLatin1(jvi18n_gen::kLocales[at].code);
  }
  return asked;
}

int signalPipe[2] = {-1, -1};

void onSignal(int) {
  const char one = 1;
  // Only a write is safe here; the event loop does the rest.
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[0], &one, 1);
}

// A termination signal takes the same way out as the Quit command, so that a recording in
// progress is finished first.
void quitOnSignals(AppDelegate& delegate) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, &delegate);
  QObject::connect(notifier, &QSocketNotifier::activated, &delegate, [&delegate] {
    char buf[16];
    [[maybe_unused]] const ssize_t n = ::read(signalPipe[1], buf, sizeof buf);
    delegate.requestQuit();
  });
  struct sigaction sa = {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
}

// Whether a Wayland compositor listens where WAYLAND_DISPLAY points.
bool waylandAnswers() {
  QByteArray name = qgetenv("WAYLAND_DISPLAY");
  if (name.isEmpty()) name = "wayland-0";
  const QByteArray path = name.startsWith('/') ? name : qgetenv("XDG_RUNTIME_DIR") + '/' + name;
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  if (size_t(path.size()) >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Self-test and report runs are their own: they neither hand over nor answer later launches.
bool ownRun(const QStringList& args) {
  for (const QString& a : args)
    if (a.startsWith(QLatin1String("--selftest")) || a.startsWith(QLatin1String("--i18n")) || a == QLatin1String("--shot"))
      return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // A Wayland session runs Qt natively there (capture and keys go through the desktop's
  // portal), an X session as an X client; a platform the user chose wins. Without Qt's
  // Wayland plugin or compositor the X client through XWayland is what is left.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", JVZibBridge::waylandSession() && waylandAnswers() ? "wayland;xcb" : "xcb");
  // A file-size limit is a write error that the recorder and the savers report.
  JVZibBridge::ignoreFileSizeSignal();
  // The command line as given: Qt takes its own options out of argv.
  QStringList args;
  for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  if (const auto answered = CommandLine::answerIfAsked(args)) return *answered;
  // Self-test options are refused, or the translation report printed, before any window.
  SelfTest::setArgs(argc, argv);
  SelfTest::runIfAsked();

  // Without an X server Qt would abort with advice that does not fit: say what is missing.
  if (qEnvironmentVariable("QT_QPA_PLATFORM").startsWith(QLatin1String("xcb")) && !args.contains(QStringLiteral("-platform")) &&
      !XSession::reachable(XSession::displayName(args))) {
    Say(T(kNoDisplay));
    return 1;
  }

  QApplication app(argc, argv);
  SelfTest::logStalls();
  QApplication::setApplicationName(QStringLiteral("Jorvane Zib"));
  QApplication::setDesktopFileName(QStringLiteral("jorvane-zib"));
  // Every window carries the launcher's icon.
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512})
    icon.addFile(QStringLiteral(":/jorvane-zib/icon-%1.png").arg(size), QSize(size, size));
  QApplication::setWindowIcon(icon);
  QApplication::setQuitOnLastWindowClosed(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());

  const bool region = args.contains(QStringLiteral("--region"));
  SingleInstance instance(XSession::displayName(args));
  bool owner = false;
  if (!ownRun(args)) {
    switch (instance.claim(region ? SingleInstance::Ask::region : SingleInstance::Ask::show)) {
      case SingleInstance::Role::owner: owner = true; break;
      case SingleInstance::Role::handedOver:
        // The language is chosen once per run: the running one's stays.
        if (const std::optional<QString> asked = LangOption(args); asked && *asked != instance.runningLang())
          Say(TF(kKeepsLang, instance.runningLang().isEmpty() ? QStringLiteral("?") : instance.runningLang()));
        return 0;
      // The running one is alive but held up; it takes the request when it goes on.
      case SingleInstance::Role::noAnswer: Say(T(kNoAnswer)); return 1;
      case SingleInstance::Role::unusable: break;
    }
  }

  AppDelegate delegate(args);
  if (owner) {
    instance.listen([&delegate](SingleInstance::Ask ask) {
      delegate.applicationShouldHandleReopen();
      delegate.openMain();
      if (ask == SingleInstance::Ask::region && delegate.main) delegate.main->capture(ZibKind::region(), false);
    });
  }
  quitOnSignals(delegate);
  app.installEventFilter(&delegate);
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, [&delegate] { delegate.applicationWillTerminate(); });

  delegate.applicationWillFinishLaunching();
  QTimer::singleShot(0, &delegate, [&delegate] { delegate.applicationDidFinishLaunching(); });
  app.exec();
  return 0;
}
