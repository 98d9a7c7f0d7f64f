// Running the program as its own process with a fresh home, and reading back what it
// wrote with outside tools (ffprobe and an image decoder) rather than the program's own probe.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>

#include <QByteArray>
#include <QDir>
#include <QEventLoop>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

namespace flowtest {


// The defaults describe a run that never started or was killed at the time limit: code -1 and not
// finished. After a crash, finished is false as well, so test it before trusting code.
struct Result {
  int code = -1;
  bool finished = false;
  QString out;
  QString err;
  // Output ending in a line feed splits into one empty piece too many, which is dropped: "a\nb\n"
  // gives two lines, and empty output gives none.
  QStringList lines() const {
    QStringList l = out.split(QLatin1Char('\n'));
    if (!l.isEmpty() && l.back().isEmpty()) l.pop_back();
    return l;
  }
};

// A fresh home for each run, so no remembered setting of an earlier run changes this one.
class Home {
 public:
  QProcessEnvironment env(const QMap<QString, QString>& extra) const {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("HOME"), dir_.path());
    e.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath(QStringLiteral(".config")));
    e.insert(QStringLiteral("XDG_DATA_HOME"), dir_.filePath(QStringLiteral(".local/share")));
    e.insert(QStringLiteral("XDG_CACHE_HOME"), dir_.filePath(QStringLiteral(".cache")));
    e.insert(QStringLiteral("XDG_STATE_HOME"), dir_.filePath(QStringLiteral(".local/state")));
    e.insert(QStringLiteral("JV_NOUPDATE"), QStringLiteral("1"));
    // Values inherited from the developer's own shell are removed first and extra goes in
    // afterwards, so a test sees just the settings it names.
    for (const char* v : {"JV_ZIB_SOURCE", "JV_ZIB_SCREEN", "JV_LANG", "JV_ZIB_MIC"}) e.remove(QString::fromLatin1(v));
    for (auto it = extra.begin(); it != extra.end(); ++it) e.insert(it.key(), it.value());
    return e;
  }
  QString path(const QString& name) const { return dir_.filePath(name); }

 private:
  // The folder is deleted with the Home, so what the program wrote must be read while the Home is
  // alive.
  QTemporaryDir dir_;
};

// Runs the program and lets this process's own event loop turn meanwhile (the pattern
// window of the real-screen flow must keep painting).
inline Result runApp(const QStringList& args, const QProcessEnvironment& env, int timeoutMs = 120000) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(ZIB_APP_PATH), args);
  Result r;
  if (!p.waitForStarted(10000)) return r;
  QEventLoop loop;
  QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  // If the process has already ended, its finished signal may be past and the loop would sit until
  // the time limit, hence the test before entering it.
  if (p.state() != QProcess::NotRunning) loop.exec();
  // Still running here means the timer ended the loop. The process is killed, but the output it
  // had written is still collected below.
  if (p.state() != QProcess::NotRunning) {
    p.kill();
    p.waitForFinished(5000);
  } else {
    r.finished = p.exitStatus() == QProcess::NormalExit;
    r.code = p.exitCode();
  }
  r.out = QString::fromUtf8(p.readAllStandardOutput());
  r.err = QString::fromUtf8(p.readAllStandardError());
  return r;
}

// Counting frames makes ffprobe decode the whole file and fill nb_read_frames, which videoFrames
// needs. If the tool is missing or fails, the object is empty and the helpers below return an
// empty list or 0.
inline QJsonObject probe(const QString& path) {
  QProcess p;
  p.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                                      QStringLiteral("-show_streams"), QStringLiteral("-show_format"),
                                      QStringLiteral("-of"), QStringLiteral("json"), path});
  p.waitForFinished(60000);
  return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

inline QStringList codecs(const QJsonObject& info) {
  QStringList l;
  for (const auto& s : info.value(QStringLiteral("streams")).toArray())
    l << s.toObject().value(QStringLiteral("codec_type")).toString() + QLatin1Char('/') +
             s.toObject().value(QStringLiteral("codec_name")).toString();
  // Sorted, so the order of the streams in the file does not matter to a comparison.
  l.sort();
  return l;
}

inline double duration(const QJsonObject& info) {
  // ffprobe writes this number as a JSON string, so it is read as text first; reading it as a
  // number would give 0.
  return info.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble();
}

inline double videoDuration(const QJsonObject& info) {
  for (const auto& s : info.value(QStringLiteral("streams")).toArray())
    if (s.toObject().value(QStringLiteral("codec_type")).toString() == QLatin1String("video"))
      return s.toObject().value(QStringLiteral("duration")).toString().toDouble();
  return 0;
}

inline int videoFrames(const QJsonObject& info) {
  for (const auto& s : info.value(QStringLiteral("streams")).toArray())
    if (s.toObject().value(QStringLiteral("codec_type")).toString() == QLatin1String("video"))
      return s.toObject().value(QStringLiteral("nb_read_frames")).toString().toInt();
  return 0;
}

inline int distinctColours(const QImage& img) {
  QSet<QRgb> set;
  // One format without transparency keeps equal colours from counting twice because of their
  // alpha. Taking every third pixel each way makes the result a lower bound.
  const QImage i = img.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < i.height(); y += 3)
    for (int x = 0; x < i.width(); x += 3) set.insert(i.pixel(x, y));
  return static_cast<int>(set.size());
}

// A picture decoded by ImageMagick (not by Qt, which the program links): packed 8-bit RGB.
struct Rgb {
  int w = 0;
  int h = 0;
  QByteArray px;
  using Px = std::array<int, 3>;
  Px at(int x, int y) const {
    // Rows follow each other without padding: in a picture 600 wide, pixel (2, 1) starts at byte
    // (600 + 2) * 3 = 1806. Callers must stay inside the picture.
    const qsizetype i = (static_cast<qsizetype>(y) * w + x) * 3;
    // char may be signed, so without the cast a full 255 could read as -1.
    return {static_cast<uint8_t>(px[i]), static_cast<uint8_t>(px[i + 1]), static_cast<uint8_t>(px[i + 2])};
  }
};

inline Rgb decodeRgb(const QString& path) {
  QProcess p;
  p.start(QStringLiteral("convert"), {path, QStringLiteral("-depth"), QStringLiteral("8"), QStringLiteral("ppm:-")});
  p.waitForFinished(60000);
  const QByteArray ppm = p.readAllStandardOutput();
  // "P6", width, height, maximum, one whitespace byte, then the pixels.
  QList<QByteArray> head;
  qsizetype i = 0;
  while (head.size() < 4 && i < ppm.size()) {
    while (i < ppm.size() && std::isspace(static_cast<unsigned char>(ppm[i]))) ++i;
    const qsizetype start = i;
    while (i < ppm.size() && !std::isspace(static_cast<unsigned char>(ppm[i]))) ++i;
    // After the fourth field i stands on the single whitespace byte before the pixels. For
    // "P6\n600 400\n255\n" that is byte 14, so the pixels begin at 15. Skipping more whitespace
    // there could swallow pixel bytes.
    head << ppm.mid(start, i - start);
  }
  Rgb img;
  if (head.size() < 4 || head[0] != "P6" || head[3] != "255") return img;
  img.w = head[1].toInt();
  img.h = head[2].toInt();
  img.px = ppm.mid(i + 1);
  // A cut-off picture is dropped whole, so callers see width 0 instead of reading past the end.
  // 600×400 needs exactly 720000 bytes.
  if (img.px.size() != static_cast<qsizetype>(img.w) * img.h * 3) img = Rgb{};
  return img;
}

inline QStringList entries(const QString& dir) {
  return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace flowtest
