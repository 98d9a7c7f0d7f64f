// The application delegate: the start-up in two halves, the one main window controller
// and the status item of the run, bringing the main window back, and the quit path, which
// finishes a running recording first. Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class StatusItem;
class ZibWindowController;

class AppDelegate : public QObject {
  Q_OBJECT

 public:
  // `args`: the command line as given, before Qt took its own options out.
  explicit AppDelegate(QStringList args);
  ~AppDelegate() override;

  // Before any window exists: text direction and the standard dialogs' language.
  void applicationWillFinishLaunching();
  // Once the event loop runs: the main window, hot keys, and a region capture when asked.
  void applicationDidFinishLaunching();
  // A request to quit: true when the application may end now; false when it ends by
  // itself once the running recording has been finished.
  bool applicationShouldTerminate();
  // As the application ends: the global keys go back.
  void applicationWillTerminate();
  // Closing the main window never ends the application.
  static bool applicationShouldTerminateAfterLastWindowClosed() { return false; }
  // Another launch or the status item asks for the main window.
  void applicationShouldHandleReopen();

  void openMain();
  void about();
  void notices();
  // Every item aimed at the delegate is enabled.
  static bool validateMenuItem() { return true; }

  // Every way of quitting comes here: the menu, the status item, the updater and the
  // termination signals. A second request while the recording is being finished waits too.
  void requestQuit();
  // Whether the application can be quit and started again now without losing work: no
  // recording runs and every image capture has been saved at least once.
  bool mayQuit() const;
  static bool mayQuit(const ZibWindowController* main);

  // The About box's message and informative text.
  static QString aboutText();
  static QString aboutInfo();
  // The informative text for a build with this web address (empty: none).
  static QString aboutInfo(const QString& site);
  // The open-source notices file installed with the program; empty when there is none.
  static QString noticesPath();

  // The menu bar of the main window and the status item, with the delegate's own actions.
  void buildMenu();
  void buildStatusItem();

  bool hasArg(const QString& exact) const { return args_.contains(exact); }

  // Installed on the application: a quit asked of the application by anyone (the updater,
  // the session) takes the delegate's way out instead of closing the windows.
  bool eventFilter(QObject* watched, QEvent* event) override;

  std::unique_ptr<ZibWindowController> main;
  std::unique_ptr<StatusItem> status;

 private:
  QStringList args_;
  bool quitting_ = false;
};
