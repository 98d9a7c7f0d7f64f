// The updater's one entry point: decides whether this run takes part in updating, greets after
// an upgrade and schedules the single update pass.
#include <updater/JVUpdate.h>

#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace JVUpdate {
namespace detail {
void keepCanQuit(std::function<bool()> canQuit);
}

namespace {

constexpr int kPassDelayMs = 4000;

bool started = false;

// The command line as the kernel holds it, the program path included.
std::vector<std::string> commandLine() {
  std::vector<std::string> out;
  const auto raw = readFile("/proc/self/cmdline");
  if (!raw) return out;
  std::size_t pos = 0;
  while (pos < raw->size()) {
    const std::size_t end = raw->find('\0', pos);
    out.push_back(raw->substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return out;
}

// A program started from the old or the new folder of a stopped install (the program's own
// place being empty) puts the right folder back in that place.
void repairInterruptedInstall(const std::string& app) {
  const auto b = runningBundle();
  if (!b) return;
  std::string cur = b->root;
  for (const std::string suffix : {" (previous)", ".jvnew"}) {
    if (cur.size() > suffix.size() && cur.compare(cur.size() - suffix.size(), suffix.size(), suffix) == 0) {
      cur.resize(cur.size() - suffix.size());
      break;
    }
  }
  const std::string back = repairInstall(cur, b->exe, b->root);
  if (!back.empty()) log(app, "install-repaired", back);
}

}  // namespace

void start(const std::string& app, const std::string& product, std::function<bool()> canQuit) {
  if (started) return;
  started = true;
  detail::keepCanQuit(std::move(canQuit));
  if (standsDown(commandLine(), std::getenv("JV_NOUPDATE") != nullptr, developmentBuild())) {
    return;
  }
  repairInterruptedInstall(app);
  const std::string cur = currentVersion();
  Greet::run(app, product, cur);
  // The pass blocks on the network and on child processes: it gets a thread of its own, which
  // is never joined (a pass still running ends with the process).
  auto pass = [app, product, cur] { std::thread([=] { run(app, product, cur); }).detach(); };
  if (QCoreApplication* qapp = QCoreApplication::instance()) {
    QTimer::singleShot(kPassDelayMs, qapp, pass);
  } else {
    std::thread([=] {
      std::this_thread::sleep_for(std::chrono::milliseconds(kPassDelayMs));
      run(app, product, cur);
    }).detach();
  }
}

}  // namespace JVUpdate
