// The updater's progress panel and its alerts: it shows itself only where the user should
// know or act. Everything that touches a widget runs on the main thread; the members marked
// "any thread" hop there themselves and keep their order.
#pragma once

#include <updater/JVUpdate.h>

#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace JVUpdate {

// The maker's web site root that the failure alert offers: the build's site address; in
// test-hook builds JV_UPD_TEST_SITE replaces it when set. Only an https address is opened.
QUrl siteForAlerts();

// Opens an address or a folder with the desktop (the default browser, the file manager). One
// replaceable function, so that tests see what would be opened.
extern std::function<void(const QUrl&)> openWithDesktop;

// What the panel shows for R bytes received of S expected, elapsed seconds after the start.
struct ProgressView {
  int bar = 0;  // 0 to 1000
  QString text;
};
ProgressView progressView(std::int64_t received, std::int64_t size, double elapsed);

class Panel : public QObject {
  Q_OBJECT

 public:
  // Main thread: builds the panel, centres it and brings it to the front.
  explicit Panel(const QString& product);
  ~Panel() override;

  QWidget* win = nullptr;
  QLabel* label = nullptr;
  QProgressBar* bar = nullptr;
  QPushButton* cancel = nullptr;
  std::function<void()> onCancel;

  void set(const QString& text);  // any thread
  void close();                   // any thread: hides the panel
  void show();                    // any thread: front and key again

  // The download's progress callback (any thread), timed from the moment it is made. Updates
  // that arrive faster than the main thread shows them are folded into the latest one.
  std::function<void(std::int64_t)> progressReporter(std::int64_t size);

  // The Cancel button's action (main thread).
  void tapCancel();

 private:
  void post(std::function<void()> fn);

  std::mutex progressLock_;
  ProgressView latest_;
  bool progressPosted_ = false;
};

// Closes the panel when given and shows the failure alert later on the main thread; offers
// the web site. Returns at once. Any thread.
void tellFailure(const QString& product, const QString& message, Panel* panel);

// The alert after the new version's folder was opened for a replacement by hand. Any thread.
void tellManualReplace(const QString& product);


}  // namespace JVUpdate
