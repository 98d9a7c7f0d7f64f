#include "AppDelegate.h"

#include "Hotkeys.h"
#include "MainMenu.h"
#include "StatusItem.h"
#include <shell/windows/Workspace.h>

#include <shell/windows/Overlay.h>
#include <shell/windows/Shot.h>
#include <editor/ZibWindowController.h>
#include <selftest/hooks/SelfTest.h>
#include <selftest/SelfTestLaunch.h>
#include <updater/JVUpdate.h>
#include <zib/config.h>

#include <JVZibBridge.h>
#include <JVZibRecorder.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QSessionManager>
#include <QTimer>
#include <QTranslator>
#include <QUrl>

#ifndef ZIB_VERSION
#define ZIB_VERSION ""
#endif

namespace {

// After the start, once the main window has had its first paint.
constexpr int kPrepareCaptureMs = 300;

}  // namespace

AppDelegate::AppDelegate(QStringList args) : args_(std::move(args)) {}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationWillFinishLaunching() {
  // The first question about the language also chooses it for the run.
  if (JVZibBridge::isRtl()) QGuiApplication::setLayoutDirection(Qt::RightToLeft);
  // Qt's own dialogs (file chooser, message box buttons) in the chosen language.
  auto* qt = new QTranslator(QCoreApplication::instance());
  const QLocale chosen(JVZibBridge::lang().replace('-', '_'));
  if (qt->load(chosen, QStringLiteral("qtbase"), QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(qt);
  else
    delete qt;
  // The session ending (log-out) may take the X server away right after: the recording is
  // finished and listed while the session manager waits.
  QObject::connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
    if (main && main->recorder->running() && !main->quitting) main->recStop();
  });
}

void AppDelegate::applicationDidFinishLaunching() {
  main = std::make_unique<ZibWindowController>();
  // The menu bar belongs to the main window here, so it is built once the window exists.
  buildMenu();
  // A self-test run takes over here: no status item, hot keys or region capture.
  if (SelfTest::afterLaunch(main.get())) return;
  main->show();
  buildStatusItem();
  const bool noKeys = zib::TestHooksEnabled() && qEnvironmentVariableIsSet("JV_ZIB_NOHOTKEY");
  if (!SelfTest::driving && !noKeys) Hotkeys::shared().registerKeys(main.get());
  if (hasArg(QStringLiteral("--region"))) {
    main->capture(ZibKind::region(), false);
    return;
  }
  // What the first capture would make while the user waits for it, made now, once the
  // window is up.
  QTimer::singleShot(kPrepareCaptureMs, this, [] {
    JVZibBridge::prepareCapture();
    Overlay::prepare();
  });
  // The updater may end the program by itself only while nothing would be lost.
  QPointer<AppDelegate> self(this);
  JVUpdate::start("zib-linux", "Jorvane Zib", [self] { return !self || self->mayQuit(); });
}

namespace {

MainMenu::ShellActions shellActions(AppDelegate* delegate) {
  QPointer<AppDelegate> self(delegate);
  MainMenu::ShellActions a;
  a.about = [self] {
    if (self) self->about();
  };
  a.notices = [self] {
    if (self) self->notices();
  };
  a.openMain = [self] {
    if (self) self->openMain();
  };
  a.quit = [self] {
    if (self) self->requestQuit();
  };
  return a;
}

}  // namespace

void AppDelegate::buildMenu() {
  if (main) MainMenu::build(*main, shellActions(this));
}

void AppDelegate::buildStatusItem() {
  if (main) status = MainMenu::buildStatusItem(*main, shellActions(this));
}

bool AppDelegate::applicationShouldTerminate() {
  if (!main) return true;
  if (main->recorder && main->recorder->running()) {
    QPointer<AppDelegate> self(this);
    main->stopRecordingForQuit([self] {
      if (self) QCoreApplication::exit(0);
    });
    return false;
  }
  return true;
}

void AppDelegate::applicationWillTerminate() { Hotkeys::shared().unregister(); }

void AppDelegate::applicationShouldHandleReopen() {
  if (!main) return;
  if (main->isMinimized())
    main->showNormal();
  else
    main->show();
}

void AppDelegate::openMain() {
  if (!main) return;
  main->bringUp();
}

void AppDelegate::requestQuit() {
  if (quitting_) return;
  if (applicationShouldTerminate()) {
    QCoreApplication::exit(0);
    return;
  }
  quitting_ = true;
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
  if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) {
    requestQuit();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

bool AppDelegate::mayQuit() const { return mayQuit(main.get()); }

bool AppDelegate::mayQuit(const ZibWindowController* main) {
  if (!main) return true;
  if (main->recorder && main->recorder->running()) return false;
  for (const ShotPtr& s : main->shots)
    if (s && s->img && !s->savedPath) return false;
  return true;
}

QString AppDelegate::aboutText() {
  const QString version = QStringLiteral(ZIB_VERSION);
  return QStringLiteral("Jorvane Zib ") + (version.isEmpty() ? QStringLiteral("?") : version);
}

QString AppDelegate::aboutInfo() { return aboutInfo(QString::fromStdString(JVUpdate::siteURL())); }

QString AppDelegate::aboutInfo(const QString& site) {
  // A build without a web address has no second line at all.
  if (site.isEmpty()) return QStringLiteral("© Jorvane");
  return QStringLiteral("© Jorvane\n") + site;
}

void AppDelegate::about() {
  QMessageBox box(main.get());
  box.setWindowTitle(QStringLiteral("Jorvane Zib"));
  box.setText(aboutText());
  box.setInformativeText(aboutInfo());
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
}

QString AppDelegate::noticesPath() {
  // Installed as <prefix>/share/jorvane-zib/, next to the program's bin/.
  const QString path = QDir(QCoreApplication::applicationDirPath())
                           .filePath(QStringLiteral("../share/jorvane-zib/THIRD_PARTY_NOTICES.txt"));
  return QFileInfo(path).isFile() ? QFileInfo(path).canonicalFilePath() : QString();
}

void AppDelegate::notices() {
  const QString path = noticesPath();
  if (path.isEmpty()) return;
  QPointer<ZibWindowController> window(main.get());
  Workspace::open(QUrl::fromLocalFile(path), [window] {
    if (window) window->setNote(Workspace::failureText());
  });
}
