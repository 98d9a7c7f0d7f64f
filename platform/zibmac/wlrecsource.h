// The Wayland frame source of a recording: a screen cast of the display through the desktop
// portal, read from PipeWire, cut to the recorded region and handed on once per tick.
//
// The portal may ask the user which screen to share (its chooser is the consent); the answer
// comes back with a restore token, kept in the settings file, so that later recordings start
// without asking. The compositor sends a picture only when the screen changes: a tick with
// nothing new is idle and the recorder repeats the last frame. The cast ending from outside
// (the user stops sharing, the compositor or its portal goes away) fails the recording.
//
// Threads: made on the main thread (the screens and the settings are read there); Open,
// Prepare and Start on the recorder's start thread, which waits while the portal calls run on
// the main thread; frames are converted on PipeWire's thread and handed on from a tick
// thread of the source's own.
#pragma once

#include "recsource.h"

#include <memory>
#include <string>

namespace zibmac {

class PortalSource : public FrameSource {
 public:
  explicit PortalSource(const RecSource& src);
  ~PortalSource() override;
  PortalSource(const PortalSource&) = delete;
  PortalSource& operator=(const PortalSource&) = delete;

  // Asks the portal for a cast of the display (waiting as long as the user takes in the
  // portal's chooser) and checks that the shared screen holds the recorded region. Errors:
  // kRefusedError when the user said no, kNoPortalError without a portal, else a sentence.
  bool Open(const RecSource& src, SourceSize& size, std::string& err) override;
  // Connects to the cast's stream and waits until `untilMs` at most for its first picture.
  bool Prepare(int w, int h, int64_t untilMs, std::string& err) override;
  bool Start(int fps, bool cursor, int64_t startMs, int64_t untilMs, PutFn put, IdleFn idle, FailFn fail,
             std::string& err) override;
  void Stop(int waitMs = 3000) override;
  void Cancel() override;

  // The start errors the window code tells apart.
  static constexpr const char* kRefusedError = "screencast refused";
  static constexpr const char* kNoPortalError = "screencast portal missing";
  // Settings key of the restore token.
  static constexpr const char* kTokenKey = "ScreenCastRestoreToken";

  struct Impl;

 private:
  std::shared_ptr<Impl> p_;  // shared with the main-thread hops and PipeWire's callbacks
};

}  // namespace zibmac
