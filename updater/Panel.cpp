/*
 * Shows the small window that accompanies an update and queues the message boxes that report its
 * outcome. Text and progress changes are posted as events to the Panel object, so they reach the
 * widgets on the thread it lives in, in the order of posting. Progress passes through one stored
 * view under a mutex, with at most one progress event waiting. Alerts are queued on the
 * application object instead, so their callers continue before the user has answered.
 */
#include <updater/Panel.h>

#include <localisation/text.h>

#include <QApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include <zib/config.h>

#include <chrono>
#include <cstdlib>
#include <climits>
#include <cmath>

namespace JVUpdate {

QUrl siteForAlerts() {
  if (zib::TestHooksEnabled()) {
    if (const char* v = std::getenv("JV_UPD_TEST_SITE")) return QUrl(QString::fromUtf8(v));
  }
  return QUrl(QString::fromStdString(siteURL()));
}

std::function<void(const QUrl&)> openWithDesktop = [](const QUrl& url) {
  QDesktopServices::openUrl(url);  // a failure is not the user's concern here
};

// For 5242880 of 20971520 bytes after 10 seconds, got is 5120 and total 20480 KiB, the rate 512
// KiB/s, the bar 250, and the time left 15360 / 512 + 1 = 31 seconds.
ProgressView progressView(std::int64_t received, std::int64_t size, double elapsed) {
  const double total = static_cast<double>(size) / 1024;
  const double got = static_cast<double>(received) / 1024;
  // During the first half second the rate stays 0, which avoids dividing by a tiny time and
  // selects the text without an estimate.
  const double rate = elapsed > 0.5 ? got / elapsed : 0;
  ProgressView v;
  if (total > 0) {
    // Limited before the conversion to int, so receiving more than the expected size just shows a
    // full bar.
    const double b = got * 1000 / total;
    v.bar = b <= 0 ? 0 : b >= 1000 ? 1000 : static_cast<int>(b);
  }
  if (rate > 0) {
    // A nearly stalled download of a large file can promise more seconds than an int holds:
    // then the amount alone is shown.
    const double left = std::trunc((total - got) / rate) + 1;
    if (std::isfinite(left) && left <= INT_MAX) {
      v.text = TF("새 판을 받는 중입니다 — %.1f / %.1f MB · 남은 시간 약 %d초", got / 1024,
                  total / 1024, static_cast<int>(left));
      return v;
    }
  }
  v.text = TF("새 판을 받는 중입니다 — %.1f MB", got / 1024);
  return v;
}

Panel::Panel(const QString& product) {
  // The window has no parent, so the destructor has to delete it. The flags ask for a title bar
  // without the usual buttons, which leaves Cancel as the way to stop.
  win = new QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                 Qt::WindowStaysOnTopHint);
  win->setWindowTitle(TF("%ls — 업데이트", product));
  win->setFixedSize(440, 120);
  // The layout is given from the bottom-left corner; Qt counts from the top.
  label = new QLabel(win);
  // Each y is the height 120 less the distance from the bottom less the widget's own height, here
  // 12.
  label->setGeometry(16, 120 - 72 - 36, 408, 36);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  bar = new QProgressBar(win);
  bar->setGeometry(16, 120 - 50 - 16, 408, 16);
  bar->setRange(0, 1000);
  bar->setValue(0);
  bar->setTextVisible(false);
  cancel = new QPushButton(T("취소"), win);
  cancel->setGeometry(324, 120 - 10 - 30, 100, 30);
  QObject::connect(cancel, &QPushButton::clicked, this, [this] { tapCancel(); });
  label->setText(T("새 판을 확인하는 중입니다…"));
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // Half of the fixed 440 by 120 size; change both together.
    win->move(area.center() - QPoint(220, 60));
  }
  win->show();
  win->raise();
  win->activateWindow();
}

// Takes the label, bar and button along as children of win, so it belongs on the main thread.
Panel::~Panel() { delete win; }

void Panel::post(std::function<void()> fn) {
  // Queued even when called on the main thread, so a change shows only once the event loop runs.
  // Events still waiting when the Panel is destroyed are dropped by Qt.
  QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

void Panel::set(const QString& text) {
  post([this, text] { label->setText(text); });
}

void Panel::close() {
  post([this] { win->hide(); });
}

void Panel::show() {
  post([this] {
    win->show();
    win->raise();
    win->activateWindow();
  });
}

std::function<void(std::int64_t)> Panel::progressReporter(std::int64_t size) {
  const auto start = std::chrono::steady_clock::now();
  // Holds a bare pointer to the Panel, so the callback must not be called after the Panel is gone.
  return [this, size, start](std::int64_t received) {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ProgressView v = progressView(received, size, elapsed);
    std::lock_guard<std::mutex> hold(progressLock_);
    latest_ = std::move(v);
    // The waiting event will read the view just stored: three reports before the main thread gets
    // to run cause one event, which shows the third.
    if (progressPosted_) return;
    progressPosted_ = true;
    post([this] {
      ProgressView now;
      {
        // The view is copied and the flag cleared under one lock, so a report arriving afterwards
        // posts a new event and is not lost. The widgets are updated outside the lock, so a
        // reporting thread does not wait for them.
        std::lock_guard<std::mutex> hold(progressLock_);
        now = latest_;
        progressPosted_ = false;
      }
      bar->setValue(now.bar);
      label->setText(now.text);
    });
  };
}

void Panel::tapCancel() {
  // Disabled first, so a second click cannot call onCancel again.
  cancel->setEnabled(false);
  label->setText(T("업데이트를 멈추는 중입니다…"));
  if (onCancel) onCancel();
}

namespace {

void onMainLater(std::function<void()> fn) {
  // Aimed at the application object, not a Panel, so an alert still appears after the Panel has
  // been destroyed.
  QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
}

// An alert with the product as its message and one informative text.
void prepare(QMessageBox& box, QMessageBox::Icon icon, const QString& product, const QString& info) {
  box.setIcon(icon);
  box.setWindowTitle(product);
  box.setText(product);
  box.setInformativeText(info);
  box.setTextFormat(Qt::PlainText);
}

// A modal alert with a single button, shown later on the main thread.
void tellOnce(const QString& product, const QString& info) {
  onMainLater([product, info] {
    QMessageBox box;
    prepare(box, QMessageBox::Information, product, info);
    box.addButton(T("확인"), QMessageBox::AcceptRole);
    box.exec();
  });
}

}  // namespace

void tellFailure(const QString& product, const QString& message, Panel* panel) {
  // Posted before the alert, so the always-on-top panel is hidden by the time the modal box opens.
  if (panel) panel->close();
  const QString info =
      TF("%ls\n\n홈페이지에서 새 판을 받아 설치해 주십시오. 지금 홈페이지를 열까요?", message);
  onMainLater([product, info] {
    QMessageBox box;
    prepare(box, QMessageBox::Warning, product, info);
    QPushButton* ok = box.addButton(T("확인"), QMessageBox::AcceptRole);
    box.addButton(T("취소"), QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    box.exec();
    const QUrl site = siteForAlerts();
    // Dismissing the box without choosing the first button opens nothing.
    if (box.clickedButton() == ok && site.isValid() && site.scheme() == QLatin1String("https"))
      openWithDesktop(site);
  });
}

void tellManualReplace(const QString& product) {
  tellOnce(product, T("새 판을 풀어 둔 폴더를 열었습니다. 그 안의 파일로 지금 설치된 판을 바꿔 주십시오."));
}

void showUpdatedAlert(const std::string& product, const std::string& cur, const std::string& prev) {
  const QString name = QString::fromStdString(product);
  tellOnce(name, TF("%ls %ls(으)로 업데이트되었습니다.\n이전 판: %ls", name, shownVersion(cur),
                    shownVersion(prev)));
}

}  // namespace JVUpdate
