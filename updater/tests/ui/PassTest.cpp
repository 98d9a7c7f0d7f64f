// The update pass end to end: a signed manifest and a real tarball served over HTTPS on
// loopback, the installation in a private home folder, the panel and alerts on the test
// display, and the real install script swapping in the new version.
#include <updater/Pass.h>

#include <updater/Panel.h>

#include "../ReleaseKit.h"
#include "AlertDriver.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <QMessageBox>

#include <atomic>
#include <ctime>
#include <random>
#include <sstream>
#include <thread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using zibtest::readAll;
using zibtest::writeAll;

// The id that ties the pieces together: it is passed to run, written into the bundles, starts the
// archive's key and picks this program's lines out of the log.
const char* kApp = "zib-linux";
}  // namespace

namespace JVUpdate::detail {
// Declared by hand, so the signature must stay the same as the definition's or the tests no longer
// link. It sits outside the unnamed namespace because a declaration in there would name a
// different function.
void keepCanQuit(std::function<bool()> canQuit);  // the start's store (State.cpp)
}

namespace {
// The program's file name under bin, the same in the installed folder and in the packed releases.
const char* kExe = "jorvane-zib";

// The may-quit answers the pass gets.
std::atomic<int> g_busyRounds{0};
// Counts the questions, so a test can tell that the pass asked again after it had a yes. Both
// counters are atomic because the pass runs on a thread of its own while the test sets and reads
// them.
std::atomic<int> g_canQuitAsked{0};

// What a manifest says about one archive. The hash and size are those of the finished archive
// file, so a test that serves other bytes under the same key gets a mismatch.
struct Release {
  fs::path archive;
  std::string key;
  std::string sha;
  std::int64_t size = 0;
};

// What one pass showed and logged, gathered by runPass while the pass ran. The panel's fields hold
// what the last look at a visible panel found.
struct Outcome {
  std::vector<std::string> log;  // "tag" or "tag\tdetail"
  std::vector<zibtest::SeenAlert> alerts;
  bool panelShown = false;
  int panelReturns = 0;  // times the panel showed again after it was hidden
  bool cancelHidden = false;
  QString lastPanelText;
};

// Finds the panel by its exact window title, so a changed title makes the tests see no panel at
// all. With visibleOnly false it also finds a panel that is hidden while the pass waits. It
// touches widgets and so belongs on the main thread.
QWidget* findPanel(bool visibleOnly = true) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if ((w->isVisible() || !visibleOnly) && w->windowTitle() == QStringLiteral("Jorvane Zib — 업데이트"))
      return w;
  return nullptr;
}

// Gives each test a private home, its own server and keys, and an installed 3.1.0 with a live
// process to replace. A test describes a release with release(), publishes it with serve() and
// then calls runPass(). The environment, the pass hooks and openWithDesktop are global to the
// process, which is why TearDown has to put them back.
class UpdatePass : public testing::Test {
 protected:
  void SetUp() override {
    tmp_ = zibtest::tempFolder("zib-pass");
    for (const char* v : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
      const char* old = std::getenv(v);
      // nullopt marks a variable that was not set, so TearDown can unset it again instead of
      // leaving it empty.
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
    }
    setenv("HOME", (tmp_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (tmp_ / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (tmp_ / "cache").c_str(), 1);
    fs::create_directories(tmp_ / "home");
    zibtest::clearProxies();
    // The certificate file and the address below are asked of the server once it has started. If
    // this fails, the test body is skipped but TearDown still runs.
    ASSERT_TRUE(server_.start());
    setenv("JV_UPD_TEST_CAFILE", server_.caFile().c_str(), 1);
    setenv("JV_UPD_TEST_CONNECT_TO", server_.connectTo().c_str(), 1);
    setenv("JV_UPD_TEST_HOST", zibtest::kUpdateHost, 1);
    manifestKey_ = zibtest::Ed25519Key::make();
    releaseKey_ = zibtest::Ed25519Key::make();
    setenv("JV_UPD_TEST_PUBKEY", manifestKey_.publicB64().c_str(), 1);
    setenv("JV_UPD_TEST_RELKEY", releaseKey_.publicB64().c_str(), 1);
    // The program in the installed and released folders is a probe that appends its version and
    // process id to this file. TearDown needs the ids to end what the install script started.
    setenv("ZIB_PROBE_LOG", (tmp_ / "probe.log").c_str(), 1);

    // The may-quit callback as the start keeps it for the pass.
    JVUpdate::detail::keepCanQuit([] {
      // fetch_sub gives the value before the subtraction. With g_busyRounds at 2 the answers are
      // no (2), no (1), yes (0), and yes from then on as the counter goes below zero.
      ++g_canQuitAsked;
      return g_busyRounds.fetch_sub(1) <= 0;
    });
    // The counters outlive a test, and the callback leaves g_busyRounds negative, so both start
    // afresh here.
    g_busyRounds = 0;
    g_canQuitAsked = 0;

    // A folder the pass may replace by itself. Tests that want the replacement by hand call
    // install again with a place under Downloads.
    install(tmp_ / "home/.local/opt/Jorvane Zib");
    // Records the address instead of opening a file manager. The lambda holds this, so it must not
    // outlive the fixture.
    JVUpdate::openWithDesktop = [this](const QUrl& u) { opened_.push_back(u); };
  }

  void TearDown() override {
    stopOld();
    // Whatever the install script started stays up a while: end it.
    std::istringstream probes(readAll(tmp_ / "probe.log"));
    // Each probe line is a version, a space and a process id, which the stream reads as pairs.
    // With no log file the loop does not run.
    for (std::string version, pid; probes >> version >> pid;) kill(std::stoi(pid), SIGKILL);
    // The terminate hook holds a pointer to this fixture, so it is dropped before the fixture is
    // destroyed.
    JVUpdate::passHooks() = JVUpdate::PassHooks{};
    JVUpdate::openWithDesktop = [](const QUrl&) {};
    for (const char* v : {"JV_UPD_TEST_CAFILE", "JV_UPD_TEST_CONNECT_TO", "JV_UPD_TEST_HOST",
                          "JV_UPD_TEST_PUBKEY", "JV_UPD_TEST_RELKEY", "ZIB_PROBE_LOG"})
      unsetenv(v);
    for (auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    std::error_code ec;
    // Removed last, after the processes that run from it have been ended. The error code keeps a
    // failed removal from throwing out of TearDown.
    fs::remove_all(tmp_, ec);
  }

  // The running installation: version 3.1.0, with a stand-in old process for the script.
  void install(const fs::path& root) {
    // SetUp has already installed once when a test calls this again. The earlier process must be
    // ended before old_ is overwritten, or its id would be lost and nobody would reap it.
    stopOld();
    installed_ = root;
    zibtest::makeInstalledFolder(root, kApp, "3.1.0", kExe, readAll(ZIB_RELAUNCH_PROBE));
    fs::permissions(root / "bin" / kExe, fs::perms(0755));
    // The child becomes a plain sleep that plays the old program. If exec fails, _exit leaves
    // without running the test program's exit handlers a second time in the child.
    old_ = fork();
    if (old_ == 0) {
      execl("/bin/sleep", "sleep", "300", nullptr);
      _exit(127);
    }
    JVUpdate::PassHooks& h = JVUpdate::passHooks();
    // Read from the resolved path, so a symbolic link on the way to the temporary folder does not
    // end up in the bundle's path. Tests compare the logged folder with the canonical one too.
    h.bundle = JVUpdate::readBundle(fs::canonical(root).string(), kExe);
    h.pid = old_;
    // Takes the place of the program's own quit. It ends the sleeping process and reaps it, since
    // a zombie would still count as an existing process to a script that waits for the id to
    // vanish.
    h.terminate = [this] {
      ++terminated_;
      stopOld();
    };
    // Kept short so that waiting costs the tests little. Tests that must catch the pass while it
    // waits raise it to 0.3.
    h.waitSeconds = 0.05;
  }

  void stopOld() {
    // The check matters beyond tidiness: kill with -1 would signal every process this user may
    // signal, and -1 is both the value for no process and what a failed fork returns. Calling this
    // twice does no harm, since old_ goes back to -1.
    if (old_ > 0) {
      kill(old_, SIGKILL);
      waitpid(old_, nullptr, 0);
      old_ = -1;
    }
  }

  // A signed new version packed as the release does; change alters the folder before it is
  // packed (after signing unless resign is set).
  Release release(const std::string& version,
                  const std::function<void(const fs::path&)>& change = {},
                  bool resign = false) {
    // The running number keeps two releases of the same version apart, as when a test builds
    // several variants of 3.1.1.
    const fs::path dir = tmp_ / ("release-" + std::to_string(releases_++));
    const fs::path folder = dir / "pack/Jorvane Zib";
    zibtest::makeInstalledFolder(folder, kApp, version, kExe, readAll(ZIB_RELAUNCH_PROBE));
    zibtest::signFolder(folder, releaseKey_);
    // A change made here leaves the signature made above out of date, which is what the tampered
    // release needs. Tests that add a file and still want a valid release set resign.
    if (change) change(folder);
    if (resign) zibtest::signFolder(folder, releaseKey_);
    Release r;
    // The server offers the archive under /dl/ followed by this key.
    r.key = std::string(kApp) + "/Jorvane Zib " + version + ".tar.gz";
    r.archive = dir / ("Jorvane Zib " + version + ".tar.gz");
    std::string body;  // every top-level folder of the pack
    // A change may put another folder beside the first one. Listing the pack again here is what
    // brings that second folder into the archive.
    for (const auto& e : fs::directory_iterator(dir / "pack"))
      body += "add_tree(t, '" + e.path().string() + "', '" + e.path().filename().string() + "')\n";
    zibtest::makeTar(r.archive, body);
    const std::string bytes = readAll(r.archive);
    // Taken from the packed file, after all changes and signing, so an untouched release passes
    // the download's length and hash checks.
    r.size = static_cast<std::int64_t>(bytes.size());
    r.sha = zibtest::sha256Hex(bytes);
    return r;
  }

  // Serves a manifest naming r as latest, and r's archive (or other bytes in its place).
  void serve(const Release& r, const std::string& latest, const std::string& minSupported = "linux-3.0.0",
             const std::optional<fs::path>& servedArchive = std::nullopt,
             const std::string& archiveRoute = "") {
    serveBody(r, entryOf(r, latest, minSupported), servedArchive, archiveRoute);
  }

  // The manifest's body for r, with its entry as given (or the usual one).
  static std::string entryOf(const Release& r, const std::string& latest,
                             const std::string& minSupported = "linux-3.0.0") {
    // The text is joined without any escaping, so the values must hold no quotes or backslashes. A
    // min_supported above the running version makes the update mandatory: 3.1.1 does for a running
    // 3.1.0, while the default 3.0.0 leaves the user a Cancel button.
    return R"({"v":1,"apps":{"zib-linux":{"latest":")" + latest + R"(","min_supported":")" +
           minSupported + R"(","key":")" + r.key + R"(","sha256":")" + r.sha + R"(","size":)" +
           std::to_string(r.size) + "}}}";
  }

  // Serves body, signed, as the manifest, and r's archive; manifestRoute adds to the
  // manifest's route (its pace, say).
  void serveBody(const Release& r, const std::string& body,
                 const std::optional<fs::path>& servedArchive = std::nullopt,
                 const std::string& archiveRoute = "", const std::string& manifestRoute = "") {
    // The first line carries the signature and the body follows it byte for byte. The signature
    // covers the body alone, so a test that wants a signed but odd manifest must alter the body
    // before calling this.
    const std::string doc =
        "JVUPD1 " + JVUpdate::base64Encode(manifestKey_.sign(body)) + "\n" + body;
    writeAll(tmp_ / "manifest", doc);
    // Only the bytes are swapped. The key, hash and size in the manifest still describe r.
    const fs::path served = servedArchive ? *servedArchive : r.archive;
    // The extra route texts are placed right after the body_file value, so they must start with a
    // comma, as in ,"piece":1,"delay":1 for one byte a second.
    server_.routes(R"({"/update/v1":{"body_file":")" + (tmp_ / "manifest").string() + "\"" +
                   manifestRoute + R"(},"/dl/)" + r.key + R"(":{"body_file":")" + served.string() +
                   "\"" + archiveRoute + "}}");
  }

  // Runs one pass on its own thread while the main thread serves the panel and answers every
  // alert (the failure alert with "취소"); onPanel may act on the panel while it exists.
  Outcome runPass(const std::string& cur,
                  const std::function<void(QWidget*)>& onPanel = {}) {
    Outcome out;
    std::atomic<bool> done{false};
    // The pass needs a thread of its own because its panel and alerts live on the main thread,
    // which has to keep running its event loop meanwhile.
    std::thread pass([&] {
      JVUpdate::run(kApp, "Jorvane Zib", cur);
      done = true;
    });
    // The timer also fires inside the event loop of a modal alert. That is how an alert gets its
    // answer while the code that opened it is still waiting.
    QTimer poll;
    poll.setInterval(5);
    bool hidden = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      // Notes that a panel seen before has gone while the pass still runs. Without the check of
      // done, the panel closing at the end could be taken for a wait. The next sighting then
      // counts as one return, however many ticks the panel was away.
      if (out.panelShown && !findPanel() && !done) hidden = true;
      if (QWidget* p = findPanel()) {
        if (hidden) ++out.panelReturns;
        hidden = false;
        out.panelShown = true;
        // isHidden tells whether the button itself was hidden, whatever the state of the window
        // around it.
        if (auto* b = p->findChild<QPushButton*>()) out.cancelHidden = b->isHidden();
        if (auto* l = p->findChild<QLabel*>()) out.lastPanelText = l->text();
      }
      // Called on each tick, and for a hidden panel as well, so a callback that clicks something
      // has to remember that it did.
      if (QWidget* p = findPanel(false); p && onPanel) onPanel(p);
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      zibtest::SeenAlert seen;
      seen.shown = true;
      seen.text = box->text();
      seen.info = box->informativeText();
      QAbstractButton* answer = nullptr;
      for (QAbstractButton* b : box->buttons()) {
        seen.buttons << b->text();
        // Starts with the first button and moves to "취소" if there is one, so an alert with a
        // single button is closed and an offer to open the homepage is declined.
        if (!answer || b->text() == QStringLiteral("취소")) answer = b;
      }
      // Noted before the click, because the click ends the alert and its box may not outlive it.
      out.alerts.push_back(seen);
      QTest::mouseClick(answer, Qt::LeftButton);
    });
    poll.start();
    EXPECT_TRUE(zibtest::pumpUntil([&] { return done.load(); }, 120000));
    // The thread uses done and the arguments of this call, so it must have ended before they go
    // out of scope.
    pass.join();
    QTest::qWait(300);  // alerts and quits posted at the end
    zibtest::pumpUntil([] { return QApplication::activeModalWidget() == nullptr; }, 2000);
    poll.stop();
    std::istringstream log(JVUpdate::logFile() ? readAll(*JVUpdate::logFile()) : "");
    for (std::string line; std::getline(log, line);) {
      // A line holds a first field, the program's id, then the tag and perhaps a detail, parted by
      // tabs. From "x, zib-linux, up-to-date, linux-3.1.1" the last two are kept with their tab. A
      // line without tabs leaves a at npos; a + 1 wraps to 0, the second search fails as well, and
      // the line is skipped.
      const std::size_t a = line.find('\t'), b = line.find('\t', a + 1);
      if (b != std::string::npos && line.substr(a + 1, b - a - 1) == kApp) out.log.push_back(line.substr(b + 1));
    }
    // Removed so that the next pass in the same test is judged by its own lines.
    if (const auto file = JVUpdate::logFile()) fs::remove(*file);
    return out;
  }

  // Lies under the XDG_DATA_HOME that SetUp points into the temporary folder. A test that repeats
  // a pass removes it, unless the count is what it is testing.
  std::string attemptFile() const { return (tmp_ / "data/Jorvane/zib-linux/upd-attempt.txt").string(); }
  std::vector<fs::path> workFolders() const {
    std::vector<fs::path> out;
    std::error_code ec;
    // If there is no temporary folder, the iterator gets an empty path, sets ec and yields
    // nothing. The log jvpc-upd-last.txt has the same prefix, so this gives folders alone once
    // runPass has removed the log.
    for (const auto& e : fs::directory_iterator(JVUpdate::tempDir().value_or(""), ec))
      if (e.path().filename().string().rfind("jvpc-upd-", 0) == 0) out.push_back(e.path());
    return out;
  }
  int downloads() const {
    int n = 0;
    // Matches the text of the server's request records, including the space after the colon.
    // Requests for the manifest have another path and are not counted.
    for (const std::string& r : server_.requests()) n += r.find("\"path\": \"/dl/") != std::string::npos;
    return n;
  }

  fs::path tmp_, installed_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  zibtest::LoopbackHttps server_;
  zibtest::Ed25519Key manifestKey_, releaseKey_;
  pid_t old_ = -1;
  int terminated_ = 0;
  int releases_ = 0;
  // The addresses the pass asked the desktop to open, in order.
  std::vector<QUrl> opened_;
};

// These texts are compared in full with what the alert shows, so a changed wording in the updater
// has to be changed here too.
const char* kNotReceived = "새 판을 받지 못했습니다(인터넷 연결이 끊겼거나 파일이 온전하지 않습니다).";
const char* kNotSigned = "받은 파일의 서명이 Jorvane 의 것이 아니어서 설치하지 않았습니다.";

// The failure alerts share one ending, which offers to open the homepage. Tests pass just the
// sentence that differs.
QString failureText(const char* message) {
  return QString::fromUtf8(message) +
         QStringLiteral("\n\n홈페이지에서 새 판을 받아 설치해 주십시오. 지금 홈페이지를 열까요?");
}

// Each case ends with a log line and nothing else: no panel, no alert, no attempt on record and no
// download. The cases share one fixture, so the loop undoes what a case changed in the keys, the
// bundle and the attempt file.
TEST_F(UpdatePass, EndsBeforeThePanel) {
  const Release r = release("3.1.1");
  struct Case {
    const char* name;
    std::string cur;
    std::function<void()> setUp;
    std::vector<std::string> log;
  } cases[] = {
      {"up to date", "linux-3.1.1", [&] { serve(r, "linux-3.1.1"); }, {"up-to-date\tlinux-3.1.1"}},
      {"newer than latest", "linux-4.0.0", [&] { serve(r, "linux-3.1.1"); }, {"up-to-date\tlinux-3.1.1"}},
      {"own version unreadable", "linux-", [&] { serve(r, "linux-3.1.1"); }, {"up-to-date\tlinux-3.1.1"}},
      {"no manifest", "linux-3.1.0", [&] { server_.routes("{}"); }, {"no-manifest\thttp"}},
      {"empty manifest", "linux-3.1.0", [&] { server_.routes(R"({"/update/v1":{"body":""}})"); },
       {"no-manifest"}},
      {"attempt record cannot be kept", "linux-3.1.0",
       [&] {
         serve(r, "linux-3.1.1");
         // A folder at the file's own path makes writing the record fail. The pass then has to
         // stop, since an attempt it cannot count could repeat without end.
         fs::create_directories(attemptFile());
       },
       {"no-persist"}},
      {"manifest of another key", "linux-3.1.0",
       [&] {
         serve(r, "linux-3.1.1");
         // The manifest stays signed by manifestKey_, while the pass is told to expect a fresh,
         // unrelated key.
         setenv("JV_UPD_TEST_PUBKEY", zibtest::Ed25519Key::make().publicB64().c_str(), 1);
       },
       {"bad-manifest-sig"}},
      // Signed, but with "latest" twice: which one a reader keeps is not for the maker to
      // guess.
      {"a key twice in the manifest", "linux-3.1.0",
       [&] {
         std::string body = entryOf(r, "linux-3.1.1");
         // The body then names 3.0.9 first and 3.1.1 second. A reader keeping the first would see
         // nothing new and one keeping the last would update, so the document is refused. It is
         // signed after the insertion, which rules out a signature error.
         body.insert(body.find("\"latest\""), R"("latest":"linux-3.0.9",)");
         serveBody(r, body);
       },
       {"bad-json"}},
      // One byte a second never goes quiet for the idle limit; the manifest's wait ends it,
      // as a transfer that failed, not as a manifest the parser refused.
      {"manifest at one byte a second", "linux-3.1.0",
       [&] { serveBody(r, entryOf(r, "linux-3.1.1"), std::nullopt, "", R"(,"piece":1,"delay":1)"); },
       {"no-manifest\tdl-slow"}},
      // Not running from an installed folder (its folder replaced by another program of the
      // installation, say): nothing to replace, nothing to tell, nothing counted.
      {"own installation unreadable", "linux-3.1.0",
       [&] {
         serve(r, "linux-3.1.1");
         // The loop puts the bundle back before the next case. The log's detail is the running
         // program's path, here that of the test itself.
         JVUpdate::passHooks().bundle.reset();
       },
       {"no-bundle\t" + fs::read_symlink("/proc/self/exe").string()}},
  };
  const std::optional<JVUpdate::Bundle> installedBundle = JVUpdate::passHooks().bundle;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setenv("JV_UPD_TEST_PUBKEY", manifestKey_.publicB64().c_str(), 1);
    JVUpdate::passHooks().bundle = installedBundle;
    c.setUp();
    const Outcome o = runPass(c.cur);
    EXPECT_EQ(o.log, c.log);
    EXPECT_FALSE(o.panelShown);
    EXPECT_TRUE(o.alerts.empty());
    // Asks for a regular file because one case puts a folder at this path. For the same reason
    // remove_all is used below, as it also takes a folder.
    EXPECT_FALSE(fs::is_regular_file(attemptFile())) << "nothing was attempted";
    std::error_code ec;
    fs::remove_all(attemptFile(), ec);
  }
  EXPECT_EQ(downloads(), 0);
}

// The first three cases fail while downloading and the rest when the unpacked version is checked.
// In all of them the user gets one alert, the attempt stays counted, the work folder goes and the
// installed 3.1.0 is untouched.
TEST_F(UpdatePass, FailedDownloadsAndChecks) {
  const Release good = release("3.1.1");
  std::string flipped = readAll(good.archive);
  // Flips one bit in the middle. The length stays right, so the hash is the check that has to
  // catch it.
  flipped[flipped.size() / 2] ^= 1;
  writeAll(tmp_ / "flipped.tar.gz", flipped);
  // Both folders carry a valid signature. The refusal comes from finding two programs where one is
  // expected, which the log shows as apps=2.
  const Release twoFolders = release("3.1.1", [](const fs::path& f) {
    fs::copy(f, f.parent_path() / "Second", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  });
  // Properly signed, but the manifest will promise 3.1.1. A valid signature on another version
  // must not be enough.
  const Release otherVersion = release("3.1.2");
  const Release tampered =
      release("3.1.1", [](const fs::path& f) { writeAll(f / "share/readme.txt", "changed"); });
  // Another team's line before the maker's, in a list the release key signed.
  const Release twoTeams = release("3.1.1", [this](const fs::path& f) {
    zibtest::signFolder(f, releaseKey_, "TeamIdentifier=OTHERTEAM1\nTeamIdentifier=" + JVUpdate::teamID());
  });
  struct Case {
    const char* name;
    std::function<void()> setUp;
    std::vector<std::string> log;
    const char* message;
  } cases[] = {
      {"one byte changed", [&] { serve(good, "linux-3.1.1", "linux-3.0.0", tmp_ / "flipped.tar.gz"); },
       {"dl-sha"}, kNotReceived},
      {"announced too long",
       [&] { serve(good, "linux-3.1.1", "linux-3.0.0", std::nullopt, ",\"length\":" + std::to_string(good.size + 1)); },
       {"dl-length"}, kNotReceived},
      {"cut short", [&] { serve(good, "linux-3.1.1", "linux-3.0.0", std::nullopt, ",\"close_after\":100"); },
       {"net"}, kNotReceived},
      {"two folders", [&] { serve(twoFolders, "linux-3.1.1"); }, {"bad-signature\tattach=0 apps=2"},
       kNotSigned},
      {"not the promised version", [&] { serve(otherVersion, "linux-3.1.1"); },
       {"bad-signature\tattach=0 apps=1"}, kNotSigned},
      {"changed after signing", [&] { serve(tampered, "linux-3.1.1"); },
       {"bad-signature\tattach=0 apps=1"}, kNotSigned},
      {"two team lines", [&] { serve(twoTeams, "linux-3.1.1"); },
       {"bad-signature\tattach=0 apps=1"}, kNotSigned},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the counts would add up. The first three cases offer the same archive, and with
    // two tries on record the third would end at the loop guard instead of at its own error.
    fs::remove(attemptFile());
    c.setUp();
    // The lower bound for the recorded time, taken before the pass starts.
    const std::int64_t before = std::time(nullptr);
    const Outcome o = runPass("linux-3.1.0");
    EXPECT_EQ(o.log, c.log);
    EXPECT_TRUE(o.panelShown);
    ASSERT_EQ(o.alerts.size(), 1u);
    EXPECT_EQ(o.alerts[0].text, QStringLiteral("Jorvane Zib"));
    EXPECT_EQ(o.alerts[0].info, failureText(c.message));
    EXPECT_TRUE(workFolders().empty()) << "the work folder is removed";
    // Counted before the download: a pass that fails (or crashes) is not repeated at every start.
    const auto a = JVUpdate::attemptFromText(readAll(attemptFile()));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->latest, "linux-3.1.1");
    EXPECT_EQ(a->tries, 1);
    EXPECT_GE(a->ts, before);
    EXPECT_EQ(readAll(installed_ / "jv-bundle.txt"), "id=zib-linux\nversion=3.1.0\n");
    EXPECT_EQ(terminated_, 0);
    EXPECT_EQ(findPanel(), nullptr);
  }
  // runPass answers with "취소", so the homepage must not have been opened in any case.
  EXPECT_TRUE(opened_.empty()) << "the failure alert was declined";
}

// A mandatory download (no Cancel) at one byte a second: the floor (here 100 bytes a second
// over 2 s, through the test hooks) ends it as too slow, with an alert of its own.
TEST_F(UpdatePass, DownloadBelowTheFloorEndsAsTooSlow) {
  const Release r = release("3.1.1");
  // The lowest supported version is above the running 3.1.0, which makes the update mandatory and
  // hides the Cancel button.
  serve(r, "linux-3.1.1", "linux-3.1.1", std::nullopt, R"(,"piece":1,"delay":1)");
  setenv("JV_UPD_TEST_SLOW_FLOOR", "100", 1);
  setenv("JV_UPD_TEST_SLOW_SECONDS", "2", 1);
  const Outcome o = runPass("linux-3.1.0");
  // Unset before the first assertion, because a failing ASSERT returns at once and TearDown does
  // not clear these two.
  unsetenv("JV_UPD_TEST_SLOW_FLOOR");
  unsetenv("JV_UPD_TEST_SLOW_SECONDS");
  EXPECT_EQ(o.log, std::vector<std::string>{"dl-slow"});
  EXPECT_TRUE(o.panelShown);
  EXPECT_TRUE(o.cancelHidden) << "a mandatory update";
  ASSERT_EQ(o.alerts.size(), 1u);
  EXPECT_EQ(o.alerts[0].info,
            failureText("새 판을 받는 속도가 너무 느려 받기를 멈췄습니다(인터넷 연결을 확인해 주십시오)."));
  EXPECT_TRUE(workFolders().empty());
  const auto a = JVUpdate::attemptFromText(readAll(attemptFile()));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->tries, 1);
  EXPECT_EQ(readAll(installed_ / "jv-bundle.txt"), "id=zib-linux\nversion=3.1.0\n");
  EXPECT_EQ(terminated_, 0);
}

// An install folder that is a mount of its own (a tmpfs, or a bind mount of a folder of the
// same file system) cannot be renamed: the new version is left for the user before the
// program is asked to quit.
TEST_F(UpdatePass, AnInstallFolderThatIsAMountPointIsReplacedByHand) {
  const Release r = release("3.1.1");
  serve(r, "linux-3.1.1");
  const fs::path place = tmp_ / "home/.local/opt/Mounted Zib";
  for (const std::string kind : {"tmpfs", "bind"}) {
    SCOPED_TRACE(kind);
    stopOld();
    fs::create_directories(place);
    const fs::path source = tmp_ / ("source-" + kind);
    int rc;
    if (kind == "tmpfs") {
      // Needs the right to mount, which an ordinary test run may lack; the test is then skipped.
      rc = mount("zibtest", place.c_str(), "tmpfs", 0, "mode=0755");
    } else {
      fs::create_directories(source);
      // A bind mount has the same device number as the folder around it, so comparing devices
      // would miss it. Renaming a mount point still fails, and this case shows that the pass
      // notices.
      rc = mount(source.c_str(), place.c_str(), nullptr, MS_BIND, nullptr);
    }
    if (rc != 0) GTEST_SKIP() << "mounting is not allowed here: " << std::strerror(errno);
    // Unmounts at the end of each round and also when an ASSERT returns early, so TearDown does
    // not find a mount in the tree it deletes. MNT_DETACH works even if something still uses the
    // folder.
    struct Unmount {
      fs::path at;
      ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{place};
    // Must come after the mount, or the files would lie hidden beneath it.
    install(place);
    fs::remove(attemptFile());
    const Outcome o = runPass("linux-3.1.0");
    const std::string root = fs::canonical(place).string();
    EXPECT_EQ(o.log, std::vector<std::string>{"manual-drag\t" + root});
    ASSERT_EQ(o.alerts.size(), 1u);
    EXPECT_EQ(o.alerts[0].info,
              QStringLiteral("새 판을 풀어 둔 폴더를 열었습니다. 그 안의 파일로 지금 설치된 판을 바꿔 주십시오."));
    EXPECT_EQ(terminated_, 0) << "the program keeps running";
    EXPECT_EQ(readAll(place / "jv-bundle.txt"), "id=zib-linux\nversion=3.1.0\n");
    // The swap would set the old version aside under the first name and the new one under the
    // second. Neither may exist when the pass leaves the replacement to the user.
    EXPECT_FALSE(fs::exists(place.string() + " (previous)"));
    EXPECT_FALSE(fs::exists(place.string() + ".jvnew"));
    std::vector<fs::path> probes;
    for (const auto& e : fs::directory_iterator(place.parent_path()))
      if (e.path().filename().string().find(".jvprobe-") != std::string::npos) probes.push_back(e);
    EXPECT_TRUE(probes.empty()) << "no trial folders left";
    ASSERT_EQ(opened_.size(), 1u);
    // Cleared so that the next kind of mount can again expect exactly one address.
    opened_.clear();
    const auto work = workFolders();
    // This program still runs, so its own folder would be spared by the next pass and counted
    // there. The test removes it itself.
    for (const fs::path& w : work) fs::remove_all(w);
  }
}

// The folder the user was shown for a replacement by hand stays while a program (the file
// manager) names it, by its path or by its file:// address; other earlier folders go.
TEST_F(UpdatePass, EarlierFolderShownToTheUserStays) {
  // A cache folder whose name an address must percent-encode.
  setenv("XDG_CACHE_HOME", (tmp_ / "cache home ü").c_str(), 1);
  const auto tmp = JVUpdate::tempDir();
  ASSERT_TRUE(tmp);
  struct Case {
    const char* name;
    // Gets the unpack folder and returns the argument its viewer process will carry.
    std::function<std::string(const fs::path& mnt)> argument;  // empty: no program names it
    bool stays;
  } cases[] = {
      {"its address", [](const fs::path& m) {
         return QUrl::fromLocalFile(QString::fromStdString(m.string())).toEncoded().toStdString(); }, true},
      {"its address with the local host", [](const fs::path& m) {
         QUrl u = QUrl::fromLocalFile(QString::fromStdString(m.string()));
         u.setHost("localhost");
         return u.toEncoded().toStdString(); }, true},
      {"its address with a slash after", [](const fs::path& m) {
         return QUrl::fromLocalFile(QString::fromStdString(m.string() + "/")).toEncoded().toStdString(); }, true},
      {"its path", [](const fs::path& m) { return m.string(); }, true},
      {"an address on another host", [](const fs::path& m) {
         QUrl u = QUrl::fromLocalFile(QString::fromStdString(m.string()));
         // A file address with another host names a folder on that machine, so it must not protect
         // the local one.
         u.setHost("elsewhere");
         return u.toEncoded().toStdString(); }, false},
      {"a folder beside it", [](const fs::path& m) {
         // For this case the folder is jvpc-upd-100005A1B2C3 and the viewer names
         // jvpc-upd-100005A1B2C3x/mnt. A comparison by the bare start of the path would wrongly
         // keep the folder.
         const std::string beside = m.parent_path().string() + "x/mnt";
         return QUrl::fromLocalFile(QString::fromStdString(beside)).toEncoded().toStdString(); }, false},
      {"nobody", {}, false},
  };
  std::vector<pid_t> viewers;
  std::vector<fs::path> folders;
  int n = 0;
  for (const Case& c : cases) {
    const fs::path work = fs::path(*tmp) / ("jvpc-upd-" + std::to_string(100000 + n++) + "A1B2C3");
    fs::create_directories(work / "mnt/Jorvane Zib");
    writeAll(work / "mnt/Jorvane Zib/jv-bundle.txt", "id=zib-linux\nversion=3.1.1\n");
    folders.push_back(work);
    if (!c.argument) continue;
    const std::string arg = c.argument(work / "mnt");
    const pid_t viewer = fork();
    if (viewer == 0) {
      // A group of its own lets the test end the shell and its current sleep with one signal.
      setpgid(0, 0);
      // The argument after the script becomes $0, so it stands in the shell's command line for as
      // long as it runs. The loop matters: given one simple command, a shell may replace itself
      // with it and the argument would be gone.
      execl("/bin/sh", "sh", "-c", "while :; do /bin/sleep 1; done", arg.c_str(), nullptr);
      _exit(127);
    }
    viewers.push_back(viewer);
  }
  // Until exec has happened, a child still shows the test's own command line.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the viewers are up
  const Release r = release("3.1.1");
  serve(r, "linux-3.1.1");
  // Already up to date, which shows that the clean-up does not depend on there being an update.
  const Outcome o = runPass("linux-3.1.1");
  for (const pid_t v : viewers) {
    kill(-v, SIGKILL);
    waitpid(v, nullptr, 0);
  }
  EXPECT_EQ(o.log, std::vector<std::string>{"up-to-date\tlinux-3.1.1"});
  // folders was filled in the order of cases, so one index serves both.
  for (std::size_t i = 0; i < folders.size(); ++i)
    EXPECT_EQ(fs::exists(folders[i]), cases[i].stays) << cases[i].name;
}

TEST_F(UpdatePass, HostileArchiveIsRefusedAsUnsigned) {
  // A proper bundle file comes first in each archive, so the refusal cannot be put down to a
  // missing one.
  const std::string bundle = R"(add_file(t, "Jorvane Zib/jv-bundle.txt", b"id=zib-linux\nversion=3.1.1\n")
)";
  // Each body makes an archive that must be refused while unpacking. In the last, 100 bytes and a
  // declared 2^63 - 11 add up to 2^63 + 89, beyond the largest signed 64-bit number, so a plain
  // sum would turn negative and slip under a limit.
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"a name that climbs out", bundle + R"(add_file(t, "../../../../escaped", b"x"))"},
      {"2000 levels deep", bundle + R"(add_file(t, "Jorvane Zib/" + "d/" * 2000 + "f", b"x"))"},
      {"sizes that wrap the total", bundle + R"(
add_file(t, "Jorvane Zib/small", b"x" * 100)
add_header(t, "Jorvane Zib/big", (1 << 63) - 11, b"\0" * 4096))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(attemptFile());
    Release r;
    r.key = "zib-linux/evil.tar.gz";
    r.archive = tmp_ / "evil.tar.gz";
    zibtest::makeTar(r.archive, c.body);
    const std::string bytes = readAll(r.archive);
    r.size = static_cast<std::int64_t>(bytes.size());
    // The true hash and size let the download succeed. The log then shows attach=1 and apps=0, a
    // failure to unpack, unlike the attach=0 of a version that unpacked but failed its check.
    r.sha = zibtest::sha256Hex(bytes);
    serve(r, "linux-3.1.1");
    const Outcome o = runPass("linux-3.1.0");
    EXPECT_EQ(o.log, std::vector<std::string>{"bad-signature\tattach=1 apps=0"});
    ASSERT_EQ(o.alerts.size(), 1u);
    EXPECT_EQ(o.alerts[0].info, failureText(kNotSigned));
    // Four steps up from the unpack folder (cache/Jorvane/tmp/jvpc-upd-*/mnt) is the cache folder.
    EXPECT_FALSE(fs::exists(tmp_ / "cache/escaped"));
    EXPECT_FALSE(fs::exists(tmp_ / "cache/Jorvane/escaped"));
    EXPECT_FALSE(fs::exists(tmp_ / "escaped"));
    EXPECT_TRUE(workFolders().empty()) << "nothing is left behind";
    const auto a = JVUpdate::attemptFromText(readAll(attemptFile()));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->tries, 1) << "the attempt was counted before the archive was opened";
  }
}

TEST_F(UpdatePass, EarlierWorkFoldersGoUnlessInUse) {
  const fs::path tmp = tmp_ / "cache/Jorvane/tmp";
  fs::create_directories(tmp);
  fs::permissions(tmp_ / "cache/Jorvane/tmp", fs::perms::owner_all);
  // Left by an earlier pass: an archive, an unpacked copy and a tree far deeper than a
  // descriptor per level would reach.
  const fs::path left = tmp / "jvpc-upd-0A1B2C3D-4E5";
  fs::create_directories(left / "mnt/Jorvane Zib");
  writeAll(left / "Jorvane Zib 3.1.0.tar.gz", "old archive");
  // Built through descriptors because 2000 levels of "d/" are already 4000 characters, which with
  // the folders above comes to about the longest path the system takes. The parent is closed after
  // each step, so no more than two descriptors are open.
  int fd = open(left.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < 2000 && fd >= 0; ++i) {
    mkdirat(fd, "d", 0700);
    const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  if (fd >= 0) close(fd);
  // In use by a running install script.
  const fs::path scripted = tmp / "jvpc-upd-1A1B2C3D-4E5";
  fs::create_directories(scripted);
  // The sleep keeps the shell busy with the script, whose path stands in its command line while
  // the pass looks for folders in use.
  writeAll(scripted / "swap.sh", "/bin/sleep 60\n");
  const pid_t script = fork();
  if (script == 0) {
    setpgid(0, 0);
    execl("/bin/sh", "sh", (scripted / "swap.sh").c_str(), nullptr);
    _exit(127);
  }
  // Held by the pass of another instance.
  const fs::path held = tmp / "jvpc-upd-2A1B2C3D-4E5";
  fs::create_directories(held);
  // The lock belongs to this open descriptor and not to the process. The pass opens the folder
  // anew and so meets a conflict, although it runs in the same process.
  const int lock = open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  // Not a work folder.
  fs::create_directories(tmp / "other");

  const Release r = release("3.1.1");
  serve(r, "linux-3.1.1");
  install(tmp_ / "home/Downloads/Jorvane Zib");  // ends at the manual step
  const Outcome o = runPass("linux-3.1.0");
  // The script and the lock are let go before the first assertion, so a failure below leaves
  // neither behind. They had to last until the pass was over.
  kill(-script, SIGKILL);
  waitpid(script, nullptr, 0);
  close(lock);
  ASSERT_EQ(o.log.size(), 1u);
  EXPECT_EQ(o.log[0].rfind("manual-drag\t", 0), 0u);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(scripted / "swap.sh"));
  EXPECT_TRUE(fs::exists(held));
  EXPECT_TRUE(fs::exists(tmp / "other"));
  // This pass's folder keeps the unpacked version for the user, not the archive.
  std::vector<fs::path> mine;
  for (const fs::path& w : workFolders())
    if (w != scripted && w != held) mine.push_back(w);
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_TRUE(fs::is_regular_file(mine[0] / "mnt/Jorvane Zib/jv-bundle.txt"));
  EXPECT_FALSE(fs::exists(mine[0] / "Jorvane Zib 3.1.1.tar.gz")) << "the archive goes once unpacked";

  // The next pass cleans up even when it finds nothing to do; the folder the user copies from
  // stays while this program runs.
  const fs::path later = tmp / "jvpc-upd-3A1B2C3D-4E5";
  fs::create_directories(later / "mnt");
  const Outcome upToDate = runPass("linux-3.1.1");
  EXPECT_EQ(upToDate.log, std::vector<std::string>{"up-to-date\tlinux-3.1.1"});
  EXPECT_FALSE(fs::exists(later));
  // The second pass comes from the same process, which counts as still using the folder it showed
  // to the user.
  EXPECT_TRUE(fs::is_regular_file(mine[0] / "mnt/Jorvane Zib/jv-bundle.txt"));
}

TEST_F(UpdatePass, CancelDuringTheDownload) {
  const Release r = release("3.1.1", [](const fs::path& f) {
    // Random bytes do not compress, so the archive stays near 3 MiB. In pieces of 65536 bytes that
    // is 48 pieces at 0.05 s each, about 2.4 s in which to press Cancel. The fixed seed gives the
    // same bytes on each run.
    std::string big(3 << 20, '\0');
    std::mt19937 g(1);
    for (char& c : big) c = static_cast<char>(g());
    writeAll(f / "share/big.bin", big);
  }, true);
  serve(r, "linux-3.1.1", "linux-3.0.0", std::nullopt, ",\"piece\":65536,\"delay\":0.05");
  bool pressed = false;
  const Outcome o = runPass("linux-3.1.0", [&](QWidget* panel) {
    auto* bar = panel->findChild<QProgressBar*>();
    auto* cancel = panel->findChild<QPushButton*>();
    // A value above zero shows that bytes are arriving, so the click lands within the transfer.
    // The flag limits it to one click, as the callback runs on each tick.
    if (!pressed && bar && bar->value() > 0 && cancel) {
      pressed = true;
      QTest::mouseClick(cancel, Qt::LeftButton);
    }
  });
  ASSERT_TRUE(pressed);
  EXPECT_EQ(o.log, std::vector<std::string>{"cancelled"});
  EXPECT_TRUE(o.alerts.empty());
  EXPECT_TRUE(workFolders().empty());
  EXPECT_EQ(findPanel(), nullptr);
}

TEST_F(UpdatePass, CancelAfterTheDownloadEndsQuietlyAfterTheCheck) {
  const Release r = release("3.1.1");
  serve(r, "linux-3.1.1");
  // Two refusals at 0.3 s each keep the panel around long enough for the poll to find the full bar
  // and click.
  g_busyRounds = 2;  // the pass waits a moment after the download
  JVUpdate::passHooks().waitSeconds = 0.3;
  bool pressed = false;
  const Outcome o = runPass("linux-3.1.0", [&](QWidget* panel) {
    auto* bar = panel->findChild<QProgressBar*>();
    auto* cancel = panel->findChild<QPushButton*>();
    if (!pressed && bar && bar->value() == 1000 && cancel) {
      pressed = true;  // every byte is in: the transfer cannot see it any more
      QTest::mouseClick(cancel, Qt::LeftButton);
    }
  });
  ASSERT_TRUE(pressed);
  // No handed-off line follows, so the pass stopped after its wait without starting the install
  // script.
  EXPECT_EQ(o.log, std::vector<std::string>{"wait-idle"});
  EXPECT_TRUE(o.alerts.empty());
  const auto work = workFolders();
  ASSERT_EQ(work.size(), 1u) << "the work folder stays";
  EXPECT_FALSE(fs::exists(work[0] / "mnt")) << "the unpacked version is gone";
  // The record is still there but blank: empty text fields, and zero for both time and tries. A
  // user's Cancel therefore does not bring the loop guard closer.
  EXPECT_EQ(readAll(attemptFile()), "v1\t\t\t0\t0\n") << "not counted as an attempt";
  EXPECT_EQ(findPanel(), nullptr);
  EXPECT_EQ(terminated_, 0);
}

TEST_F(UpdatePass, NoPlaceForTheDownload) {
  const Release r = release("3.1.1");
  serve(r, "linux-3.1.1");
  fs::create_directories(tmp_ / "cache/Jorvane");
  // A regular file at this path cannot be made into a folder, so the pass fails before it asks for
  // the archive.
  writeAll(tmp_ / "cache/Jorvane/tmp", "a file where the folder should be");
  const Outcome o = runPass("linux-3.1.0");
  // The log belongs in that same folder, so there is no line to read; the alert is the one sign of
  // the failure.
  EXPECT_TRUE(o.log.empty());
  ASSERT_EQ(o.alerts.size(), 1u);
  EXPECT_EQ(o.alerts[0].info, failureText("새 판을 받을 자리를 만들지 못했습니다."));
  EXPECT_EQ(downloads(), 0);
}

TEST_F(UpdatePass, MandatoryUpdateHasNoCancel) {
  const Release r = release("3.1.1");
  serve(r, "linux-3.1.1", "linux-3.1.1");
  install(tmp_ / "home/Downloads/Jorvane Zib");  // ends at the manual step, quickly
  const Outcome o = runPass("linux-3.1.0");
  EXPECT_TRUE(o.panelShown);
  EXPECT_TRUE(o.cancelHidden);
}

TEST_F(UpdatePass, OutsideTheProgramFoldersTheUserReplacesByHand) {
  const Release r = release("3.1.1");
  serve(r, "linux-3.1.1");
  // Writable, but not a place for programs, so the pass unpacks and checks the new version and
  // leaves the swap to the user.
  install(tmp_ / "home/Downloads/Jorvane Zib");
  const std::int64_t before = std::time(nullptr);
  const Outcome o = runPass("linux-3.1.0");
  const std::string root = fs::canonical(installed_).string();
  EXPECT_EQ(o.log, std::vector<std::string>{"manual-drag\t" + root});
  ASSERT_EQ(o.alerts.size(), 1u);
  EXPECT_EQ(o.alerts[0].info,
            QStringLiteral("새 판을 풀어 둔 폴더를 열었습니다. 그 안의 파일로 지금 설치된 판을 바꿔 주십시오."));
  const auto work = workFolders();
  ASSERT_EQ(work.size(), 1u) << "the unpacked version stays for the user";
  EXPECT_EQ(readAll(work[0] / "mnt/Jorvane Zib/jv-bundle.txt"), "id=zib-linux\nversion=3.1.1\n");
  ASSERT_EQ(opened_.size(), 1u);
  // The user is shown the folder that holds the unpacked version, not the version's own folder.
  EXPECT_EQ(opened_[0], QUrl::fromLocalFile(QString::fromStdString((work[0] / "mnt").string())));
  const auto a = JVUpdate::attemptFromText(readAll(attemptFile()));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->tries, 1) << "counted all the same";
  EXPECT_GE(a->ts, before);
  EXPECT_EQ(readAll(installed_ / "jv-bundle.txt"), "id=zib-linux\nversion=3.1.0\n");
  EXPECT_EQ(terminated_, 0);
}

TEST_F(UpdatePass, LoopGuardSpeaksOncePerWindow) {
  const Release r = release("3.1.1");
  serve(r, "linux-3.1.1");
  // Recent enough to lie within the guard's window, and different from the current time, so the
  // checks below can tell whether the pass rewrote it.
  const std::int64_t t1 = std::time(nullptr) - 100;
  fs::create_directories(fs::path(attemptFile()).parent_path());
  // Two tries are on record. The first pass below raises them to 3 and tells the user; the second
  // finds 3 and just logs.
  writeAll(attemptFile(), JVUpdate::attemptText({r.sha, "linux-3.1.1", t1, 2}));
  Outcome o = runPass("linux-3.1.0");
  EXPECT_EQ(o.log, std::vector<std::string>{"loop-guard\tlinux-3.1.1"});
  ASSERT_EQ(o.alerts.size(), 1u);
  EXPECT_EQ(o.alerts[0].info, failureText("자동 업데이트를 끝내지 못했습니다."));
  EXPECT_FALSE(o.panelShown);
  // The time stays at t1, so a refused pass does not prolong the window.
  EXPECT_EQ(readAll(attemptFile()), JVUpdate::attemptText({r.sha, "linux-3.1.1", t1, 3}));
  o = runPass("linux-3.1.0");
  EXPECT_EQ(o.log, std::vector<std::string>{"loop-guard\tlinux-3.1.1"});
  EXPECT_TRUE(o.alerts.empty()) << "later passes in the window only log";
  EXPECT_EQ(downloads(), 0);
}

TEST_F(UpdatePass, HandsOverAndTheNewVersionComesUp) {
  const Release r = release("3.1.1");
  serve(r, "linux-3.1.1");
  // The first two questions get a no and the third a yes. The two refusals give one wait-idle line
  // in the log, not two.
  g_busyRounds = 2;  // a recording or an unsaved capture at first
  JVUpdate::passHooks().waitSeconds = 0.3;
  const Outcome o = runPass("linux-3.1.0");
  EXPECT_EQ(o.log, (std::vector<std::string>{"wait-idle", "handed-off\tlinux-3.1.1"}));
  EXPECT_TRUE(o.alerts.empty());
  // Two refusals and a yes make three questions. The fourth shows that the pass asks once more
  // right before it hands over, in case the program became busy during the check.
  EXPECT_GE(g_canQuitAsked.load(), 4) << "asked again before the hand-over";
  EXPECT_EQ(o.panelReturns, 1) << "hidden while waiting, then back";
  EXPECT_EQ(o.lastPanelText, QStringLiteral("설치하는 중입니다… 끝나면 프로그램이 다시 열립니다."));
  // Waited for with the event loop running, because the request may still be under way when run
  // returns.
  ASSERT_TRUE(zibtest::pumpUntil([&] { return terminated_ == 1; }, 5000)) << "the quit request";
  // The script waits for the old process, swaps the folders and starts the new version.
  ASSERT_TRUE(zibtest::pumpUntil(
      [&] { return workFolders().empty() && !fs::exists(installed_.string() + " (previous)"); }, 90000));
  EXPECT_EQ(readAll(installed_ / "jv-bundle.txt"), "id=zib-linux\nversion=3.1.1\n");
  // The space after the version is the one the probe writes before its process id, so 3.1.10 would
  // not match.
  EXPECT_NE(readAll(tmp_ / "probe.log").find("3.1.1 "), std::string::npos) << "the new version ran";
  const auto a = JVUpdate::attemptFromText(readAll(attemptFile()));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->latest, "linux-3.1.1");
  EXPECT_EQ(a->tries, 1);
  // After a hand-over the panel stays up until the program ends. The test program goes on, so it
  // closes the panel lest the next test find it.
  if (QWidget* p = findPanel()) p->close();
}

}  // namespace
