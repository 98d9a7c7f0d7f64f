// A program that starts the updater as the application does, for the start tests: it calls
// start $ZIB_PROBE_STARTS times (default 1), optionally dropping JV_NOUPDATE between the
// calls ($ZIB_PROBE_DROP_ENV), and runs its event loop for $ZIB_PROBE_MS milliseconds.
#include <updater/JVUpdate.h>

#include <QApplication>
#include <QTimer>

#include <cstdlib>
#include <string>

namespace {
int envInt(const char* name, int dflt) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : dflt;
}
}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int starts = envInt("ZIB_PROBE_STARTS", 1);
  for (int i = 0; i < starts; ++i) {
    JVUpdate::start("zib-linux", "Jorvane Zib", [] { return true; });
    if (std::getenv("ZIB_PROBE_DROP_ENV")) ::unsetenv("JV_NOUPDATE");
  }
  QTimer::singleShot(envInt("ZIB_PROBE_MS", 6000), &app, [] { QCoreApplication::exit(0); });
  return app.exec();
}
