// Image files and encodings made off the main thread. The main thread hands over a snapshot
// of the picture (a QImage, which shares its pixels and never changes under the worker) and
// goes on; a worker encodes and writes through the image writer, keeping its rules (the
// file appears whole or not at all, the old file is never damaged, odd targets are
// refused), and the result comes back to the main thread as a call of `done`. Every job
// finishes before the application ends, so no save is cut off by a quit.
#pragma once

#include <QImage>
#include <QObject>
#include <QString>

#include <functional>

namespace JVZibWriter {

// Main thread. Writes `snapshot` to `path` (format by extension, JPEG at `jpegQuality`);
// `done` runs later on the main thread with true, or false and the writer's sentence,
// unless `context` is gone by then. Two writes to one path at once leave one whole file.
void save(const QImage& snapshot, const QString& path, int jpegQuality, QObject* context,
          std::function<void(bool ok, QString err)> done);

// Runs `work` on a worker thread of the same pool (the clipboard's encoders use it).
void run(std::function<void()> work);

// Blocks until every job handed over so far has finished (quit, tests and benchmarks).
void drain();

// 8-bit RGB rows as a snapshot holds them: Format_RGB888, converted when it is another.
QImage rgbRows(const QImage& snapshot);

}  // namespace JVZibWriter
