/*
 * Stores the command line, decides from it whether the process is a self-test run and handles what
 * must happen before the application object exists. setArgs fills one list that the lookups
 * without a list parameter read, so it has to run before runIfAsked. That gate ends the process
 * itself when hooks are off or the translation report is asked for; with another option it returns
 * false and leaves the flow to the caller. logStalls belongs later, since its timer needs the
 * application object and a running event loop.
 */
#include "SelfTest.h"

#include <zib/config.h>

#include <JVZibBridge.h>
#include <localisation/text.h>

#include <QCoreApplication>
#include <QTimer>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

namespace SelfTest {

namespace {

// A function-local static is built at first use, so the list can be filled no matter in which
// order globals are set up.
std::vector<std::string>& storedArgs() {
  static std::vector<std::string> a;
  return a;
}

bool has(const std::vector<std::string>& args, std::string_view name) {
  for (const std::string& a : args)
    if (a == name) return true;
  return false;
}

// The keys whose translations the report shows: the screen-access guide, the microphone
// notes of recording and the capture errors.
constexpr const char* kReportKeys[] = {
    "화면을 캡쳐·녹화하려면 시스템 설정 ▸ 개인정보 보호 및 보안에서 Jorvane Zib 의 화면 기록을 허용한 뒤 앱을 다시 열어 주십시오.",
    "시스템 설정 열기",
    "마이크 소리를 녹화에 담기 위해 마이크를 씁니다.",
    "마이크를 쓸 수 없어 마이크 없이 녹화합니다.",
    "화면을 찾지 못했습니다.",
    "창을 찾지 못했습니다.",
};

}  // namespace

void resetHooks() {
  driving = false;
  textAnswer.reset();
  saveAsAnswer.reset();
  folderAnswer.reset();
  customSize.reset();
  outDir.reset();
  lastOverlay.reset();
}

void setArgs(int argc, char** argv) {
  std::vector<std::string> a;
  for (int i = 0; i < argc; ++i) a.emplace_back(argv[i] ? argv[i] : "");
  setArgs(std::move(a));
}

void setArgs(std::vector<std::string> args) { storedArgs() = std::move(args); }

const std::vector<std::string>& args() { return storedArgs(); }

bool wanted(const std::vector<std::string>& args) {
  for (const char* o : kOptions)
    if (has(args, o)) return true;
  return false;
}

bool wanted() { return wanted(storedArgs()); }

bool given(std::string_view name) { return has(storedArgs(), name); }

std::optional<std::string> arg(const std::vector<std::string>& args, std::string_view name) {
  // Only the first match counts, and whatever follows it is taken as the value, even another
  // option.
  for (size_t i = 0; i < args.size(); ++i)
    if (args[i] == name) {
      if (i + 1 < args.size()) return args[i + 1];
      return std::nullopt;
    }
  return std::nullopt;
}

std::optional<QString> arg(std::string_view name) {
  const auto a = arg(storedArgs(), name);
  if (!a) return std::nullopt;
  return QString::fromLocal8Bit(a->data(), static_cast<qsizetype>(a->size()));
}

std::string translationReport() {
  const std::string lang = JVZibBridge::lang().toStdString();
  std::string out;
  int k = 0;
  for (const char* key : kReportKeys) {
    QString v = T(key);
    v.replace(QLatin1Char('\n'), QLatin1Char(' '));
    out += "I18N lang=" + lang + " k=" + std::to_string(k++) + " v=" + v.toStdString() + "\n";
  }
  // Asked after the lookups above, so that they are counted too.
  out += "I18N lang=" + lang + " miss=" + std::to_string(JVZibBridge::missCount()) + "\n";
  return out;
}

bool runIfAsked() {
  if (!wanted()) return false;
  if (!zib::TestHooksEnabled()) {
    std::fputs("selftest: not a dev place\n", stderr);
    exitNow(3);
  }
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (!has(storedArgs(), "--selftest-i18n")) return false;
  const std::string report = translationReport();
  std::fwrite(report.data(), 1, report.size(), stdout);
  exitNow(0);
}

void logStalls() {
  const QByteArray path = qgetenv("JV_ZIB_STALL_LOG");
  if (!zib::TestHooksEnabled() || path.isEmpty() || !QCoreApplication::instance()) return;
  // Stays open until the process ends, as the timer callback writes to it on each late turn.
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // A timer due every millisecond: a late turn is a pause of the loop.
  auto* tick = new QTimer(QCoreApplication::instance());
  tick->setTimerType(Qt::PreciseTimer);
  tick->setInterval(1);
  QObject::connect(tick, &QTimer::timeout, tick, [fd, last = int64_t(0)]() mutable {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const int64_t now = int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    // The first turn has no predecessor and is passed over. The timer is due every 1,000,000 ns,
    // so a gap of 5,000,000 gives a line and one of 3,000,000 does not.
    if (last != 0 && now - last > 4000000) {
      char line[64];
      const int n = std::snprintf(line, sizeof line, "%lld %lld\n", static_cast<long long>(last),
                                  static_cast<long long>(now));
      [[maybe_unused]] const ssize_t w = ::write(fd, line, static_cast<size_t>(n));
    }
    last = now;
  });
  tick->start();
}

void exitNow(int code) {
  // _Exit need not flush stdio, so output still in a buffer could be lost without this.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace SelfTest
