// Judging a recorded file from outside, with ffprobe.
#pragma once

#include <QProcess>
#include <QRegularExpression>
#include <QString>

// Seconds of H.264 video in a file; negative when it has no readable H.264 video.
inline double videoSeconds(const QString& path) {
  QProcess p;
  p.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name:format=duration",
                      "-of", "default=nw=1", path});
  if (!p.waitForFinished(30000) || p.exitCode() != 0) return -1;
  const QString out = QString::fromUtf8(p.readAllStandardOutput());
  if (!out.contains("codec_name=h264")) return -1;
  const QRegularExpressionMatch m = QRegularExpression("duration=([0-9.]+)").match(out);
  return m.hasMatch() ? m.captured(1).toDouble() : -1;
}
