// The capture records of a run and the kinds of still capture.
#pragma once

#include <JVZibImage.h>

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// One capture of the run: a still image or a recording file. Held through std::shared_ptr;
// the capture list keys its thumbnails by the record's identity.
class Shot {
 public:
  // An image record.
  Shot(std::shared_ptr<JVZibImage> img, const QString& kind);
  // A recording record; `video` is the local path of the file.
  explicit Shot(const QString& video);

  Shot(const Shot&) = delete;
  Shot& operator=(const Shot&) = delete;

  // Memory the record's image takes as RGB; 0 for a recording.
  int64_t bytes() const;

  // Exactly one of img and video is set.
  std::shared_ptr<JVZibImage> img;
  std::optional<QString> video;
  // The translated label of the kind, shown in the title and the capture list.
  QString kind;
  // Where the last successful quick save or save-as wrote this record.
  std::optional<QString> savedPath;
  // The export image's cache key when savedPath was written; an edit since gives a new key.
  int64_t savedKey = 0;
};

using ShotPtr = std::shared_ptr<Shot>;

// What a still capture takes. `fixed` carries the preset number and the box size in pixels,
// `custom` the box size.
struct ZibKind {
  enum class Case : uint8_t { fixed, custom, region, window, monitor, full };

  Case which = Case::region;
  int preset = 0;
  int w = 0;
  int h = 0;

  static ZibKind fixed(int preset, int w, int h) { return {Case::fixed, preset, w, h}; }
  static ZibKind custom(int w, int h) { return {Case::custom, 0, w, h}; }
  static ZibKind region() { return {Case::region, 0, 0, 0}; }
  static ZibKind window() { return {Case::window, 0, 0, 0}; }
  static ZibKind monitor() { return {Case::monitor, 0, 0, 0}; }
  static ZibKind full() { return {Case::full, 0, 0, 0}; }

  bool operator==(const ZibKind&) const = default;
};
