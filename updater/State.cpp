// The updater's folders, its log, the installed folder it runs from, the greeting after an
// upgrade, and what the start decides and keeps for the pass.
#include <updater/JVUpdate.h>

#include <QString>
#include <QStringDecoder>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace JVUpdate {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLastVersion = "last-version.txt";
constexpr const char* kLogName = "jvpc-upd-last.txt";
constexpr const char* kBundleFile = "jv-bundle.txt";

std::optional<std::string> absoluteEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v || v[0] != '/') return std::nullopt;
  return std::string(v);
}

std::optional<std::string> home() {
  if (auto h = absoluteEnv("HOME")) return h;
  if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') {
    return std::string(pw->pw_dir);
  }
  return std::nullopt;
}

// An XDG base folder: the variable when it holds an absolute path, else the home's default.
std::optional<std::string> xdgBase(const char* var, const char* underHome) {
  if (auto v = absoluteEnv(var)) return v;
  if (auto h = home()) return *h + "/" + underHome;
  return std::nullopt;
}

// mkdir -p; folders it makes are private to the user.
void makeFolders(const std::string& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return;
  std::string sofar;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    sofar = path.substr(0, pos);
    if (!sofar.empty()) ::mkdir(sofar.c_str(), 0700);
  }
}

// One line stays one line: a tab or line end inside a field would split it.
std::string field(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

// The file as UTF-8 text with white space and line ends trimmed from both sides; empty when it
// cannot be read or is not UTF-8.
std::string readTrimmed(const std::string& path) {
  const auto bytes = readFile(path);
  if (!bytes) return {};
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = utf8(QByteArrayView(bytes->data(), static_cast<qsizetype>(bytes->size())));
  if (utf8.hasError()) return {};
  return text.trimmed().toStdString();
}

std::string bundleValue(const std::string& text, const std::string& key) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    if (line.compare(0, key.size() + 1, key + "=") == 0) {
      return QString::fromUtf8(line.substr(key.size() + 1)).trimmed().toStdString();
    }
    pos = end + 1;
  }
  return {};
}

std::mutex& callbackLock() {
  static std::mutex m;
  return m;
}
std::function<bool()>& storedCallback() {
  static std::function<bool()> f;
  return f;
}

}  // namespace

namespace detail {
// The start keeps the may-quit callback here for the pass, which reads it from its thread.
void keepCanQuit(std::function<bool()> canQuit) {
  std::lock_guard<std::mutex> g(callbackLock());
  storedCallback() = std::move(canQuit);
}
}  // namespace detail

std::function<bool()> canQuitCallback() {
  std::lock_guard<std::mutex> g(callbackLock());
  return storedCallback();
}

bool standsDown(const std::vector<std::string>& args, bool noUpdateEnv, bool development) {
  if (noUpdateEnv) return true;
  for (const auto& a : args) {
    if (a.rfind("--selftest", 0) == 0 || a.rfind("--i18n", 0) == 0 || a == "--shot") return true;
  }
  return development;
}

std::optional<std::string> stateDir(const std::string& app) {
  const auto base = xdgBase("XDG_DATA_HOME", ".local/share");
  if (!base) return std::nullopt;
  const std::string dir = *base + "/Jorvane/" + app;
  makeFolders(dir);
  return dir;
}

std::optional<std::string> tempDir() {
  const auto base = xdgBase("XDG_CACHE_HOME", ".cache");
  if (!base) return std::nullopt;
  const std::string dir = *base + "/Jorvane/tmp";
  makeFolders(dir);
  // Only a real folder of the user's own, closed to everyone else, will do: the work folders
  // in it hold a script that is run.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    return std::nullopt;
  }
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return std::nullopt;
  return dir;
}

std::optional<std::string> logFile() {
  const auto dir = tempDir();
  if (!dir) return std::nullopt;
  return *dir + "/" + kLogName;
}

void log(const std::string& app, const std::string& tag, const std::string& detail) {
  const auto path = logFile();
  if (!path) return;
  std::string line = std::to_string(static_cast<long long>(std::time(nullptr))) + "\t" +
                     field(app) + "\t" + field(tag);
  if (!detail.empty()) line += "\t" + field(detail);
  line += "\n";
  // One append-mode write per line, so lines of two processes never overwrite each other.
  const int fd =
      ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t w;
  do {
    w = ::write(fd, line.data(), line.size());
  } while (w < 0 && errno == EINTR);
  ::close(fd);
}

Bundle readBundle(const std::string& root, const std::string& exe) {
  Bundle b;
  b.root = root;
  b.exe = exe;
  if (const auto text = readFile(root + "/" + kBundleFile)) {
    b.id = bundleValue(*text, "id");
    b.version = bundleValue(*text, "version");
  }
  return b;
}

std::optional<Bundle> runningBundle() {
  std::error_code ec;
  const fs::path exe = fs::canonical("/proc/self/exe", ec);
  if (ec || exe.parent_path().filename() != "bin") return std::nullopt;
  return readBundle(exe.parent_path().parent_path().string(), exe.filename().string());
}

std::string currentVersion() {
  const auto b = runningBundle();
  return std::string(versionPrefix) + (b ? b->version : std::string());
}

namespace Greet {

void run(const std::string& app, const std::string& product, const std::string& cur) {
  const auto dir = stateDir(app);
  if (!dir) return;
  const std::string file = *dir + "/" + kLastVersion;
  const std::string prev = readTrimmed(file);
  if (prev != cur) writeFileAtomic(file, cur + "\n");
  if (prev.empty()) return;
  if (compare(prev, cur) != -1) return;
  JVUpdate::log(app, "updated", prev + "->" + cur);
  if (QCoreApplication* qapp = QCoreApplication::instance()) {
    QTimer::singleShot(1200, qapp, [product, cur, prev] { showUpdatedAlert(product, cur, prev); });
  }
}

}  // namespace Greet
}  // namespace JVUpdate
