#include "JVZibWriter.h"

#include "JVZibMemory.h"

#include <zibmac/imagewrite.h>

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QThreadPool>

#include <string>

namespace JVZibWriter {
namespace {

QThreadPool& pool() {
  static QThreadPool* p = [] {
    // A few threads: a clipboard copy makes two encodings at once, a quick save a third, and
    // each 4K job holds some 60 MB while it runs.
    static QThreadPool threads;
    threads.setMaxThreadCount(4);
    if (QCoreApplication* app = QCoreApplication::instance())
      QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { drain(); });
    return &threads;
  }();
  return *p;
}

}  // namespace

QImage rgbRows(const QImage& snapshot) {
  if (snapshot.format() == QImage::Format_RGB888) return snapshot;
  return snapshot.convertToFormat(QImage::Format_RGB888);
}

void run(std::function<void()> work) { pool().start(std::move(work)); }

void drain() { pool().waitForDone(); }

void save(const QImage& snapshot, const QString& path, int jpegQuality, QObject* context,
          std::function<void(bool ok, QString err)> done) {
  const QByteArray native = QFile::encodeName(path);
  QPointer<QObject> guard(context);
  run([snapshot, native, jpegQuality, guard, done = std::move(done)] {
    const QImage rows = rgbRows(snapshot);
    std::string err;
    const bool ok = zibmac::Save(
        zibmac::RgbRows{rows.constBits(), rows.width(), rows.height(), static_cast<int>(rows.bytesPerLine())},
        std::string(native.constData(), static_cast<size_t>(native.size())), jpegQuality, err);
    QString text;
    if (!ok) {
      text = QString::fromUtf8(err);
      // Only a sentence that survives the round trip is shown; the caller words its own.
      if (text.toUtf8() != QByteArray::fromStdString(err)) text.clear();
    }
    // The main thread hears of it; a context gone by then hears nothing, and the file stays
    // written.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [guard, ok, text, done] {
          JVZibMemory::returnFreedSoon();
          if (guard) done(ok, text);
        },
        Qt::QueuedConnection);
  });
}

}  // namespace JVZibWriter
