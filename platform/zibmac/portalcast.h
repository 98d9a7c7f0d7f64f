// A screen cast through the desktop portal's ScreenCast interface: CreateSession,
// SelectSources, Start and OpenPipeWireRemote, answered on the main thread. The streams it
// gives are PipeWire nodes reached through the returned descriptor (pwframe.h reads them).
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QString>

namespace zibmac::portal {

// What the portal may cast: bits of AvailableSourceTypes and AvailableCursorModes.
enum CastSourceType : uint32_t { kMonitor = 1, kWindow = 2, kVirtual = 4 };
enum CastCursorMode : uint32_t { kCursorHidden = 1, kCursorEmbedded = 2, kCursorMetadata = 4 };

struct CastRequest {
  uint32_t types = kMonitor;
  bool multiple = false;
  uint32_t cursorMode = 0;   // 0: not asked (the portal's default)
  uint32_t persistMode = 0;  // 2: until revoked, with a restore token in the answer
  QString restoreToken;      // a token of an earlier session: no chooser if it still holds
};

struct CastStream {
  uint32_t node = 0;
  int x = 0, y = 0, w = 0, h = 0;  // position and size, where the portal tells them
  uint32_t sourceType = 0;
};

struct CastAnswer {
  uint32_t code = 2;  // portal.h's codes
  std::vector<CastStream> streams;
  QString restoreToken;
  int fd = -1;  // the PipeWire remote, owned by the receiver
  std::string detail;
};

// An open screen-cast session; closing it (destroying the last reference) ends the cast.
class CastSession {
 public:
  explicit CastSession(QString handle) : handle_(std::move(handle)) {}
  ~CastSession();
  CastSession(const CastSession&) = delete;
  CastSession& operator=(const CastSession&) = delete;
  const QString& handle() const { return handle_; }

 private:
  QString handle_;
};

using CastStarted = std::function<void(std::shared_ptr<CastSession> session, CastAnswer answer)>;

// Runs the four calls in order; `done` runs once, with the session (null when none was made)
// and, for code 0, the streams and the descriptor.
void StartCast(const CastRequest& request, CastStarted done);

// AvailableSourceTypes and AvailableCursorModes (0 and 0 with the failure's code).
void CastCapabilities(std::function<void(uint32_t code, uint32_t sourceTypes, uint32_t cursorModes)> done);

}  // namespace zibmac::portal
