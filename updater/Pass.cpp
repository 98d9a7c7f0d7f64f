// The update pass: manifest, loop guard, download, wait for a safe moment, unpack and check
// the new version, then hand over to the install script or leave the replacement to the user.
#include <updater/Pass.h>

#include <updater/Fetch.h>
#include <updater/Panel.h>

#include <localisation/text.h>
#include <zib/config.h>

#include <QCoreApplication>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <memory>
#include <string_view>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace JVUpdate {
namespace {

bool sameTarget(const Attempt& a, const Entry& e) {
  return (!a.sha.empty() && a.sha == e.sha256) || (!a.latest.empty() && a.latest == e.latest);
}

// A decimal integer with an optional sign and nothing else, within 64 bits.
std::optional<std::int64_t> wholeNumber(const std::string& s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return std::nullopt;
  std::uint64_t v = 0;
  const std::uint64_t limit = negative ? std::uint64_t(INT64_MAX) + 1 : std::uint64_t(INT64_MAX);
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    const unsigned d = static_cast<unsigned>(s[i] - '0');
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  if (negative) return v == std::uint64_t(INT64_MAX) + 1 ? INT64_MIN : -static_cast<std::int64_t>(v);
  return static_cast<std::int64_t>(v);
}

void removeWork(const std::string& path) {
  if (!path.empty()) removeTree(path);
}

// The local path an argument names: the argument itself, or the path of a file:// address
// (what the desktop hands a file manager); empty for an address of another kind or host.
std::string argumentPath(const std::string& arg) {
  if (arg.compare(0, 7, "file://") != 0) return arg;
  const QUrl url(QString::fromUtf8(arg.data(), static_cast<qsizetype>(arg.size())),
                 QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("file") ||
      !(url.host().isEmpty() || url.host() == QLatin1String("localhost")))
    return {};
  return url.path(QUrl::FullyDecoded).toStdString();
}

// Whether a running process names folder or something in it on its command line: an install
// script started on its file, or a file manager showing the unpacked version to the user.
bool namedByAProcess(const std::string& folder) {
  DIR* proc = opendir("/proc");
  if (!proc) return true;  // cannot tell: leave it
  bool used = false;
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const auto cmdline = readFile(std::string("/proc/") + e->d_name + "/cmdline", 1 << 16);
    if (!cmdline) continue;
    for (std::size_t pos = 0; pos < cmdline->size() && !used;) {
      std::size_t end = cmdline->find('\0', pos);
      if (end == std::string::npos) end = cmdline->size();
      std::string path = argumentPath(cmdline->substr(pos, end - pos));
      while (path.size() > 1 && path.back() == '/') path.pop_back();
      used = path.compare(0, folder.size(), folder) == 0 &&
             (path.size() == folder.size() || path[folder.size()] == '/');
      pos = end + 1;
    }
    if (used) break;
  }
  closedir(proc);
  return used;
}

// Removes the work folders that earlier passes left, except those that a pass of another
// instance holds (its lock) or that a running install script uses.
void removeEarlierWork(const std::string& tmp) {
  DIR* d = opendir(tmp.c_str());
  if (!d) return;
  std::vector<std::string> folders;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    struct stat st;
    if (name.rfind("jvpc-upd-", 0) == 0 &&
        fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
      folders.push_back(tmp + "/" + name);
  }
  closedir(d);
  for (const std::string& f : folders) {
    const int fd = open(f.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && !namedByAProcess(f)) removeTree(f);
    ::close(fd);
  }
}

// The lock that keeps a pass's work folder from the clean-up of other instances' passes.
class WorkLock {
 public:
  explicit WorkLock(const std::string& folder)
      : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {
    if (fd_ >= 0) flock(fd_, LOCK_EX | LOCK_NB);
  }
  ~WorkLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  WorkLock(const WorkLock&) = delete;
  WorkLock& operator=(const WorkLock&) = delete;
  // Held until the process ends: the user copies from the folder meanwhile.
  void keep() { fd_ = -1; }

 private:
  int fd_;
};

// The lock of one installation, held from the hand-off's checks through the install script's
// last step (the script inherits it): two programs of one installation, on two displays, must
// not swap it at once. On the folder that holds the installation, whose identity survives the
// swap (the installed folder itself is traded for another).
class InstallLock {
 public:
  explicit InstallLock(const std::string& root) {
    const std::size_t slash = root.find_last_of('/');
    const std::string parent = slash == 0 ? "/" : root.substr(0, slash);
    fd_ = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    int r;
    while ((r = flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~InstallLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

const PassHooks* hooks() { return zib::TestHooksEnabled() ? &passHooks() : nullptr; }

std::optional<Bundle> ownBundle() {
  const PassHooks* h = hooks();
  return h && h->bundle ? h->bundle : runningBundle();
}

// What the running program's file is called now (for the log when it is no installed folder).
std::string exeLink() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A folder that an install script moved aside: this program was replaced under it.
bool movedAside(const std::string& root) {
  return endsWith(root, " (previous)") || endsWith(root, ".jvnew");
}

// Whether the installation this program runs from still holds the version it runs (cur): not
// when another program of it has installed a new one meanwhile.
bool stillInstalled(const Bundle& own, const std::string& cur) {
  const std::optional<Bundle> now = ownBundle();
  return now && now->root == own.root && !movedAside(own.root) &&
         std::string(versionPrefix) + readBundle(own.root, own.exe).version == cur;
}

std::int64_t unixNow() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Asks the may-quit callback on the main thread until it says yes, with the panel hidden while
// the pass waits. Nothing to wait for without a callback. False when the application went
// away before it answered: the pass has nothing left to do.
bool waitUntilMayQuit(const std::string& app, Panel* panel) {
  const std::function<bool()> canQuit = canQuitCallback();
  if (!canQuit) return true;
  std::optional<bool> may = onMain(canQuit);
  if (!may) return false;
  if (*may) return true;
  log(app, "wait-idle", "");
  panel->close();
  const PassHooks* h = hooks();
  const double pause = h ? h->waitSeconds : 5;
  while (!(may = onMain(canQuit)).value_or(true))
    std::this_thread::sleep_for(std::chrono::duration<double>(pause));
  if (!may) return false;
  panel->show();
  return true;
}

// Ends the pass's use of the panel: hidden, and gone once the main thread gets to it.
void dropPanel(Panel* panel, bool hide) {
  if (hide) panel->close();
  panel->deleteLater();
}

}  // namespace

PassHooks& passHooks() {
  static PassHooks h;
  return h;
}

std::string attemptText(const Attempt& a) {
  return "v1\t" + a.sha + "\t" + a.latest + "\t" + std::to_string(a.ts) + "\t" +
         std::to_string(a.tries) + "\n";
}

std::optional<Attempt> attemptFromText(const std::string& text) {
  std::size_t start = 0;
  std::string line;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) {
      line = text.substr(start, end - start);
      break;
    }
    start = end + 1;
  }
  if (line.empty()) return std::nullopt;
  std::vector<std::string> f;
  for (std::size_t p = 0;;) {
    const std::size_t tab = line.find('\t', p);
    f.push_back(line.substr(p, tab == std::string::npos ? std::string::npos : tab - p));
    if (tab == std::string::npos) break;
    p = tab + 1;
  }
  if (f.size() != 5 || f[0] != "v1") return std::nullopt;
  const auto ts = wholeNumber(f[3]);
  const auto tries = wholeNumber(f[4]);
  if (!ts || !tries || *tries < 0) return std::nullopt;
  return Attempt{f[1], f[2], *ts, *tries};
}

bool guardBlocks(const Attempt& a, const Entry& e, const std::string& cur, std::int64_t now) {
  return a.ts > 0 && a.tries > 0 && now >= a.ts && now - a.ts <= static_cast<std::int64_t>(guardSec) &&
         sameTarget(a, e) && compare(cur, a.latest) < 0 && a.tries >= maxTries;
}

Attempt next(const Attempt& a, const Entry& e, std::int64_t now) {
  if (a.ts < 1 || now < a.ts || now - a.ts > static_cast<std::int64_t>(guardSec) || !sameTarget(a, e))
    return Attempt{e.sha256, e.latest, now, 1};
  return Attempt{e.sha256, e.latest, a.ts, a.tries == INT64_MAX ? a.tries : a.tries + 1};
}

void run(const std::string& app, const std::string& product, const std::string& cur) {
  const QString name = QString::fromStdString(product);
  const PassHooks* h = hooks();

  const auto state = stateDir(app);
  if (!state) return;
  // What earlier passes left goes first, whatever this pass comes to.
  if (const auto tmp = tempDir()) removeEarlierWork(*tmp);

  Fetch manifest;
  requestManifest(manifest, unixNow());
  if (manifest.err) return log(app, "no-manifest", *manifest.err);
  if (manifest.data.empty()) return log(app, "no-manifest", "");

  const auto [result, e] = parse(manifest.data, app);
  if (result != ParseResult::ok) return log(app, text(result), "");

  const std::string attemptFile = *state + "/upd-attempt.txt";
  Attempt a;
  if (const auto t = readFile(attemptFile))
    if (const auto r = attemptFromText(*t)) a = *r;
  const std::int64_t now = unixNow();

  if (compare(cur, e.latest) != -1) return log(app, "up-to-date", e.latest);

  if (guardBlocks(a, e, cur, now)) {
    log(app, "loop-guard", e.latest);
    if (a.tries == maxTries) {
      Attempt told = a;
      told.tries = maxTries + 1;
      writeFileAtomic(attemptFile, attemptText(told));
      tellFailure(name, T("자동 업데이트를 끝내지 못했습니다."), nullptr);
    }
    return;
  }

  // Without the installed folder it runs from, this program has nothing it could replace: it
  // was started from elsewhere, or another program of its installation replaced it. Nothing
  // for the user to act on, and nothing is counted.
  const std::optional<Bundle> own = ownBundle();
  if (!own) return log(app, "no-bundle", exeLink());
  if (movedAside(own->root)) return log(app, "install-changed", own->root);

  // The attempt counts from here, before anything that could fail or crash: a pass that never
  // comes back is not repeated at every start. Written and read back, so that a record that
  // cannot be kept ends the pass.
  const std::string record = attemptText(next(a, e, now));
  if (!writeFileAtomic(attemptFile, record) || readFile(attemptFile) != record)
    return log(app, "no-persist", "");
  // A cancel is the user's choice, not a failed attempt.
  auto uncount = [&] { writeFileAtomic(attemptFile, attemptText(a)); };

  const bool mandatory = compare(cur, e.minSupported) == -1;
  const std::optional<Panel*> made = onMain([&name] { return new Panel(name); });
  if (!made) return;  // the application is gone
  Panel* panel = *made;
  if (mandatory) onMain([panel] { panel->cancel->hide(); });
  auto fail = [&](const char* message) {
    tellFailure(name, T(message), panel);
    dropPanel(panel, false);
  };

  // The work folder, private to this pass, in the updater's own temporary folder.
  const std::string fileName = e.key.substr(app.size() + 1);
  const auto tmp = tempDir();
  const std::string work =
      tmp ? *tmp + "/jvpc-upd-" +
                QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(12).toStdString()
          : std::string();
  if (!work.empty()) mkdir(work.c_str(), 0700);
  WorkLock lock(work);
  const std::string archive = work + "/" + fileName;
  const int fd = work.empty() ? -1
                              : open(archive.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("새 판을 받을 자리를 만들지 못했습니다.");

  auto download = std::make_shared<Fetch>();
  download->file = fd;
  download->expect = e.size;
  download->onProgress = panel->progressReporter(e.size);
  onMain([panel, download] { panel->onCancel = [download] { download->cancelled = true; }; });
  requestDownload(*download, e.key);

  const char* notReceived = "새 판을 받지 못했습니다(인터넷 연결이 끊겼거나 파일이 온전하지 않습니다).";
  if (download->err == "cancelled") {
    log(app, "cancelled", "");
    uncount();
    dropPanel(panel, true);
    return removeWork(work);
  }
  const char* tag = download->err                   ? download->err->c_str()
                    : download->got != e.size         ? "dl-short"
                    : download->digestHex() != e.sha256 ? "dl-sha"
                                                        : nullptr;
  if (tag) {
    log(app, tag, "");
    removeWork(work);
    return fail(std::string_view(tag) == "dl-slow"
                    ? "새 판을 받는 속도가 너무 느려 받기를 멈췄습니다(인터넷 연결을 확인해 주십시오)."
                    : notReceived);
  }

  if (!waitUntilMayQuit(app, panel)) return;
  panel->set(T("새 판의 서명을 확인하는 중입니다…"));

  // Unpack into a private folder and check what came out. The archive is not needed after.
  const std::string mnt = work + "/mnt";
  mkdir(mnt.c_str(), 0700);
  const int attach = unpackArchive(archive, mnt, 180);
  ::unlink(archive.c_str());
  const std::vector<std::string> bundles =
      attach == 0 ? findBundles(mnt) : std::vector<std::string>();
  if (attach != 0 || bundles.size() != 1 || !verifyApp(bundles[0], own->id, e.latest, own->exe)) {
    log(app, "bad-signature",
        "attach=" + std::to_string(attach) + " apps=" + std::to_string(bundles.size()));
    removeWork(work);
    return fail("받은 파일의 서명이 Jorvane 의 것이 아니어서 설치하지 않았습니다.");
  }

  if (!mandatory && download->cancelled) {
    removeWork(mnt);
    uncount();
    return dropPanel(panel, true);
  }

  // From here to the script's end, one program of this installation at a time. A second one
  // waits here, then finds the installation replaced and stands down.
  const InstallLock installLock(own->root);
  if (!stillInstalled(*own, cur)) {
    log(app, "install-changed", own->root);
    removeWork(work);
    return dropPanel(panel, true);
  }

  const std::optional<std::string> swapTool =
      installLock.fd() >= 0 && canReplaceInPlace(own->root) ? prepareSwapTool(own->root, work)
                                                            : std::nullopt;
  if (!swapTool) {
    // The unpacked, checked version stays for the user to copy over the installed one.
    log(app, "manual-drag", own->root);
    lock.keep();
    dropPanel(panel, true);
    const QUrl folder = QUrl::fromLocalFile(QString::fromStdString(mnt));
    QMetaObject::invokeMethod(
        qApp, [folder] { openWithDesktop(folder); }, Qt::QueuedConnection);
    return tellManualReplace(name);
  }

  // Work made while the checks ran (a new capture, a recording) must not be lost to the quit.
  if (!waitUntilMayQuit(app, panel)) return;

  SwapPaths paths;
  paths.cur = own->root;
  paths.neu = bundles[0];
  paths.mnt = mnt;
  paths.tmp = work;
  paths.dmg = archive;
  paths.exe = own->exe;
  paths.swap = *swapTool;
  paths.pid = h && h->pid > 0 ? h->pid : static_cast<long long>(getpid());
  const auto script = writeSwapScript(paths);
  if (!script) return dropPanel(panel, true);
  if (!startScript(*script, installLock.fd())) {
    log(app, "run-failed", "");
    return fail("설치 프로그램을 실행하지 못했습니다.");
  }
  log(app, "handed-off", e.latest);
  panel->set(T("설치하는 중입니다… 끝나면 프로그램이 다시 열립니다."));
  std::function<void()> quit = h && h->terminate ? h->terminate : [] { QCoreApplication::quit(); };
  QMetaObject::invokeMethod(
      qApp, [quit] { QTimer::singleShot(600, qApp, quit); }, Qt::QueuedConnection);
}

}  // namespace JVUpdate
