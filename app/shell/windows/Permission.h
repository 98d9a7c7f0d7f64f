// The screen-access guide: a small window telling the user why the screen cannot be
// captured here and what to do. One guide per process; every request brings the same
// window back, and the requests are counted. Main thread only.
#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>

namespace Permission {

// The guide window; none until the first request.
inline QPointer<QDialog> panel;
// How often show() was called.
inline int shownCount = 0;

// Counts the request and shows the guide, building it on the first call.
void show();

// The target of the guide's buttons.
class Opener : public QObject {
  Q_OBJECT

 public:
  static Opener& shared();

  // Opens the system's place for granting screen capture. X11 has no such place, so the
  // button is not shown and this does nothing.
  void open();
  // Hides the guide; the next request shows it again where it was.
  void close();
};

}  // namespace Permission
