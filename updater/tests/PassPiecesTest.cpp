// The pieces of the update pass on real files: the attempt record and loop guard, unpacking
// archives made by Python's tarfile (honest and hostile ones), finding and checking the new
// folder, and the rule for replacing in place.
#include <updater/Pass.h>

#include "ReleaseKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using JVUpdate::Attempt;
using JVUpdate::Entry;
namespace fs = std::filesystem;
using zibtest::readAll;
using zibtest::writeAll;

// ---- attempt record ----

TEST(AttemptRecord, TextAndReading) {
  // An empty record still has all five tab-separated fields, so its text reads back as the same
  // empty record and not as a missing one.
  EXPECT_EQ(JVUpdate::attemptText(Attempt{}), "v1\t\t\t0\t0\n");
  // In this order: digest, version, time of the first try in the window, number of tries.
  const Attempt a{"ab12", "linux-3.1.1", 1700000000, 2};
  EXPECT_EQ(JVUpdate::attemptText(a), "v1\tab12\tlinux-3.1.1\t1700000000\t2\n");
  EXPECT_EQ(JVUpdate::attemptFromText(JVUpdate::attemptText(a)), a);

  // The first line that is not empty counts; later ones are ignored and its line feed may be
  // missing. A sign is allowed on either number, but tries below zero are refused while a negative
  // time is not. One past the 64-bit range is refused, not clamped, and a carriage return fails
  // because it becomes part of the last number.
  struct Case {
    const char* text;
    std::optional<Attempt> record;
  } cases[] = {
      {"v1\t\t\t0\t0\n", Attempt{}},
      {"v1\ts\tl\t+5\t+3\n", Attempt{"s", "l", 5, 3}},
      {"v1\ts\tl\t-5\t0", Attempt{"s", "l", -5, 0}},
      {"\n\nv1\ts\tl\t7\t1\nv1\tx\ty\t8\t2\n", Attempt{"s", "l", 7, 1}},
      {"v1\ts\tl\t-9223372036854775808\t9223372036854775807\n",
       Attempt{"s", "l", INT64_MIN, INT64_MAX}},
      {"v1\ts\tl\t5\t1\r\n", std::nullopt},
      {"v1\ts\tl\t5\t-1\n", std::nullopt},
      {"v1\ts\tl\t9223372036854775808\t1\n", std::nullopt},
      {"v1\ts\tl\t12a\t1\n", std::nullopt},
      {"v1\ts\tl\t\t1\n", std::nullopt},
      {"v1\ts\tl\t+\t1\n", std::nullopt},
      {"v1\ts\tl\t5\n", std::nullopt},
      {"v1\ts\tl\t5\t1\textra\n", std::nullopt},
      {"v2\ts\tl\t5\t1\n", std::nullopt},
      {"", std::nullopt},
      {"\n\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(JVUpdate::attemptFromText(c.text), c.record) << c.text;
}

// Follows one record through its window. guardBlocks() answers whether a try may start and next()
// gives the record to store for it. Two tries go through, the third is blocked, and the block ends
// when the window is over.
TEST(LoopGuard, FourPassesInADayThenANewWindow) {
  const Entry e{"linux-3.1.1", "linux-3.0.0", "zib-linux/a.tar.gz", std::string(64, 'a'), 10};
  const std::string cur = "linux-3.1.0";
  const std::int64_t t1 = 1700000000;
  Attempt a;  // no record yet
  ASSERT_FALSE(JVUpdate::guardBlocks(a, e, cur, t1));
  a = JVUpdate::next(a, e, t1);
  EXPECT_EQ(a, (Attempt{e.sha256, e.latest, t1, 1}));
  ASSERT_FALSE(JVUpdate::guardBlocks(a, e, cur, t1 + 100));
  a = JVUpdate::next(a, e, t1 + 100);
  EXPECT_EQ(a, (Attempt{e.sha256, e.latest, t1, 2})) << "the window keeps its first time";
  EXPECT_TRUE(JVUpdate::guardBlocks(a, e, cur, t1 + 200));
  // The window includes its last second: at 86400 seconds after the first try the guard still
  // blocks, at 86401 it lets go.
  EXPECT_TRUE(JVUpdate::guardBlocks(Attempt{e.sha256, e.latest, t1, 3}, e, cur, t1 + 86400));
  EXPECT_FALSE(JVUpdate::guardBlocks(a, e, cur, t1 + 86401));
  // Once the window is over, next() starts a new one: the time moves to now and the count goes
  // back to 1, rather than on to 3.
  EXPECT_EQ(JVUpdate::next(a, e, t1 + 86401), (Attempt{e.sha256, e.latest, t1 + 86401, 1}));
}

// Checks the verdict and the next record separately, since next() counts on even where the guard
// blocks. A record belongs to the entry if the digest or the version matches, so changing one of
// them does not reset the count; changing both does. A first time of 0 or in the future counts as
// no window. With the target version already running nothing is blocked, and a count at INT64_MAX
// stays there, because one more would overflow.
TEST(LoopGuard, Table) {
  const Entry e{"linux-3.1.1", "linux-3.0.0", "zib-linux/a.tar.gz", std::string(64, 'a'), 10};
  const std::string sha = e.sha256, other = std::string(64, 'b');
  const std::int64_t now = 1700000000;
  struct Case {
    const char* name;
    Attempt a;
    std::string cur;
    bool blocks;
    Attempt next;
  } cases[] = {
      {"two tries", {sha, e.latest, now - 10, 2}, "linux-3.1.0", true, {sha, e.latest, now - 10, 3}},
      {"one try", {sha, e.latest, now - 10, 1}, "linux-3.1.0", false, {sha, e.latest, now - 10, 2}},
      {"same version, new digest", {other, e.latest, now - 10, 2}, "linux-3.1.0", true,
       {sha, e.latest, now - 10, 3}},
      {"same digest, other version", {sha, "linux-3.1.2", now - 10, 2}, "linux-3.1.0", true,
       {sha, e.latest, now - 10, 3}},
      {"both changed", {other, "linux-3.1.2", now - 10, 2}, "linux-3.1.0", false,
       {sha, e.latest, now, 1}},
      {"time in the future", {sha, e.latest, now + 5, 2}, "linux-3.1.0", false, {sha, e.latest, now, 1}},
      {"no time", {sha, e.latest, 0, 2}, "linux-3.1.0", false, {sha, e.latest, now, 1}},
      {"no tries", {sha, e.latest, now - 10, 0}, "linux-3.1.0", false, {sha, e.latest, now - 10, 1}},
      {"window over", {sha, e.latest, now - 86401, 2}, "linux-3.1.0", false, {sha, e.latest, now, 1}},
      {"already at the target", {sha, e.latest, now - 10, 2}, "linux-3.1.1", false,
       {sha, e.latest, now - 10, 3}},
      {"stored version unreadable", {sha, "x", now - 10, 2}, "linux-3.1.0", true,
       {sha, e.latest, now - 10, 3}},
      {"empty names never match", {"", "", now - 10, 2}, "linux-3.1.0", false,
       {sha, e.latest, now, 1}},
      {"tries saturate", {sha, e.latest, now - 10, INT64_MAX}, "linux-3.1.0", true,
       {sha, e.latest, now - 10, INT64_MAX}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JVUpdate::guardBlocks(c.a, e, c.cur, now), c.blocks) << c.name;
    EXPECT_EQ(JVUpdate::next(c.a, e, now), c.next) << c.name;
  }
}

// ---- unpacking ----

class Unpack : public testing::Test {
 protected:
  // "outside" lies next to the destination, so "../outside/x" in an archive would land in a folder
  // that exists. An escape would then succeed and be noticed instead of failing for want of a
  // folder.
  void SetUp() override {
    root_ = zibtest::tempFolder("zib-unpack");
    dest_ = root_ / "mnt";
    fs::create_directory(dest_);
    fs::create_directory(root_ / "outside");
  }
  void TearDown() override {
    // The calls with an error code do not throw on file errors, so a failed clean-up cannot hide
    // the result of the test.
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
  // Python code that fills the open tarfile t.
  int unpack(const std::string& body, const char* mode = "w:gz") {
    // The archive is stored beside the destination, not in it, so the destination holds nothing
    // but what was unpacked. In the tests below 0 means success and 1 a refusal.
    const fs::path archive = root_ / "a.tar.gz";
    zibtest::makeTar(archive, body, mode);
    return JVUpdate::unpackArchive(archive.string(), dest_.string());
  }
  bool outsideTouched() const { return !fs::is_empty(root_ / "outside"); }

  fs::path root_, dest_;
};

TEST_F(Unpack, HonestArchive) {
  // The file name alone is longer than the 100 bytes a plain tar header has for it, so the archive
  // needs an extended record to carry it.
  const std::string longName = "Jorvane Zib/share/" + std::string(120, 'n') + ".txt";
  // The bin, lib and share folders have no entries of their own, so unpacking has to create them
  // for the files inside. "ro" comes without write permission and then receives a file. The last
  // name has 1 + 62 + 1 = 64 parts, exactly the depth limit.
  ASSERT_EQ(unpack(R"(
add_dir(t, "./")
add_dir(t, "Jorvane Zib", 0o755)
add_file(t, "Jorvane Zib/jv-bundle.txt", b"id=zib-linux\nversion=3.1.1\n", 0o644)
add_file(t, "Jorvane Zib/bin/jorvane-zib", b"#!/bin/sh\n", 0o4755)
add_file(t, "./Jorvane Zib/lib/libzib.so.1", b"lib", 0o664)
add_link(t, "Jorvane Zib/lib/libzib.so", "libzib.so.1")
add_file(t, ")" + longName + R"(", b"long", 0o600)
add_dir(t, "Jorvane Zib/ro", 0o555)
add_file(t, "Jorvane Zib/ro/inside", b"x", 0o644)
add_file(t, "Jorvane Zib/owned", b"o", 0o644, 4321)
add_file(t, "Jorvane Zib/" + "d/" * 62 + "deepest", b"64 levels")
)"),
            0);
  const fs::path b = dest_ / "Jorvane Zib";
  EXPECT_EQ(readAll(b / "jv-bundle.txt"), "id=zib-linux\nversion=3.1.1\n");
  EXPECT_EQ(readAll(b / "lib/libzib.so"), "lib") << "a relative link inside works";
  EXPECT_TRUE(fs::is_symlink(b / "lib/libzib.so"));
  EXPECT_EQ(readAll(dest_ / longName), "long");
  EXPECT_EQ(readAll(b / "ro/inside"), "x");
  struct stat st;
  ASSERT_EQ(stat((b / "bin/jorvane-zib").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "set-id bits are dropped";
  ASSERT_EQ(stat((b / "lib/libzib.so.1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u) << "no write for the group";
  ASSERT_EQ(stat((b / "ro").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "the user keeps every right on folders";
  // This says most when run as root: an ordinary user cannot give files away, so the file would be
  // theirs in any case, whereas root could really have set the owner 4321.
  ASSERT_EQ(stat((b / "owned").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, getuid()) << "owners are never restored";
  std::string deep = "Jorvane Zib";
  for (int i = 0; i < 62; ++i) deep += "/d";
  EXPECT_EQ(readAll(dest_ / deep / "deepest"), "64 levels") << "the depth bound itself is fine";
  // Full paths come back, not bare names, and the unpacked folder is the single match.
  EXPECT_EQ(JVUpdate::findBundles(dest_.string()), std::vector<std::string>{b.string()});
}

TEST_F(Unpack, HostileArchivesAreRefused) {
  // From dest_, both "a/../../outside/x" and a link in "a" to "../../outside" lead to the sibling
  // folder. Pax records carry their own length and can hold a NUL, so code that stops there sees
  // ".." while other code sees a longer name. 100 + 2^63 - 11 exceeds the signed 64-bit range, so
  // a careless sum turns negative and slips under the limit. In the last case the plain header
  // says 512 bytes, but the pax record overrides it with 4 GiB + 1.
  struct Case {
    const char* name;
    std::string body;
    const char* mode = "w:gz";
  } cases[] = {
      {"absolute name", R"(add_file(t, "/tmp/zib-abs-probe", b"x"))"},
      {"parent step", R"(add_file(t, "../outside/x", b"x"))"},
      {"parent step inside", R"(add_file(t, "a/../../outside/x", b"x"))"},
      {"absolute link", R"(add_link(t, "a/l", "/etc/passwd"))"},
      {"link upwards", R"(add_link(t, "a/l", "../../outside"))"},
      {"write through a link", R"(
add_link(t, "up", "a")
add_dir(t, "a")
add_file(t, "up/f", b"x"))"},
      {"link over a file", R"(
add_file(t, "f", b"x")
add_link(t, "f", "g"))"},
      {"file over a link", R"(
add_link(t, "f", "g")
add_file(t, "f", b"x"))"},
      {"twice the same file", R"(
add_file(t, "f", b"x")
add_file(t, "f", b"y"))"},
      {"NUL in a pax name", R"(
add_pax(t, [(b"path", b"..\0a/outside/x")])
add_file(t, "plain", b"x"))"},
      {"NUL in a pax link target", R"(
add_pax(t, [(b"linkpath", b"..\0a")])
add_link(t, "l", "plain"))"},
      {"hard link", R"(
add_file(t, "f", b"x")
add_other(t, "h", tarfile.LNKTYPE, "f"))"},
      {"character device", R"(add_other(t, "dev", tarfile.CHRTYPE))"},
      {"fifo", R"(add_other(t, "fifo", tarfile.FIFOTYPE))"},
      {"plain tarball", R"(add_file(t, "f", b"x"))", "w"},
      {"truncated", R"(add_file(t, "f", os.urandom(100000))
TRUNCATE = 300)"},
      {"garbage", R"(GARBAGE = True)"},
      {"deeper than 64 levels", R"(add_file(t, "d/" * 64 + "f", b"x"))"},
      {"2000 levels", R"(add_file(t, "d/" * 2000 + "f", b"x"))"},
      {"more entries than the bound", R"(
i = tarfile.TarInfo("d"); i.type = tarfile.DIRTYPE
for n in range(100001): t.addfile(i))"},
      {"one size beyond the cap", R"(add_header(t, "big", (4 << 30) + 1, b"\0" * 512))"},
      {"sizes that wrap the total", R"(
add_file(t, "small", b"x" * 100)
add_header(t, "big", (1 << 63) - 11, b"\0" * 4096))"},
      {"pax size beyond the cap", R"(
add_pax(t, [(b"size", str((4 << 30) + 1).encode())])
add_header(t, "big", 512, b"\0" * 512))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh destination for each case: a file left by an earlier one could make the next fail
    // for the wrong reason, for instance a second "f".
    fs::remove_all(dest_);
    fs::create_directory(dest_);
    EXPECT_EQ(unpack(c.body, c.mode), 1);
    EXPECT_FALSE(outsideTouched());
    EXPECT_FALSE(fs::exists("/tmp/zib-abs-probe"));
    EXPECT_FALSE(fs::exists(dest_ / "big")) << "sizes are judged before anything is written";
  }
}

// A folder counts if it is a real folder with a regular jv-bundle.txt directly inside. "linked"
// would otherwise report "one" a second time under another name. A place that does not exist gives
// an empty list, not an error.
TEST_F(Unpack, FindBundlesTakesRealFoldersWithTheirFile) {
  ASSERT_EQ(unpack(R"(
add_file(t, "one/jv-bundle.txt", b"id=a\n")
add_file(t, "two/jv-bundle.txt", b"id=b\n")
add_dir(t, "none")
add_file(t, "none/other.txt", b"")
add_link(t, "linked", "one")
add_dir(t, "marker-is-folder")
add_dir(t, "marker-is-folder/jv-bundle.txt")
add_file(t, "loose.txt", b""))"),
            0);
  EXPECT_EQ(JVUpdate::findBundles(dest_.string()),
            (std::vector<std::string>{(dest_ / "one").string(), (dest_ / "two").string()}));
  EXPECT_TRUE(JVUpdate::findBundles((root_ / "missing").string()).empty());
}

// ---- checking the new folder ----

class VerifyRelease : public testing::Test {
 protected:
  // Each test gets a new release key, whose public half reaches the code under test through the
  // environment. The folder has to be complete before it is signed, since files added afterwards
  // make the check fail.
  void SetUp() override {
    root_ = zibtest::tempFolder("zib-verify");
    release_ = zibtest::Ed25519Key::make();
    setenv("JV_UPD_TEST_RELKEY", release_.publicB64().c_str(), 1);
    app_ = root_ / "Jorvane Zib";
    zibtest::makeInstalledFolder(app_, "zib-linux", "3.1.1", "jorvane-zib");
    zibtest::signFolder(app_, release_);
  }
  void TearDown() override {
    unsetenv("JV_UPD_TEST_RELKEY");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // The defaults describe the folder SetUp made, so a test passes just the arguments it wants to
  // be wrong.
  bool verify(const char* id = "zib-linux", const char* version = "linux-3.1.1",
              const char* exe = "jorvane-zib") {
    return JVUpdate::verifyApp(app_.string(), id, version, exe);
  }

  fs::path root_, app_;
  zibtest::Ed25519Key release_;
};

TEST_F(VerifyRelease, TheSignedReleaseAtTheManifestVersionPasses) {
  EXPECT_TRUE(verify());
  EXPECT_FALSE(verify("zib-other")) << "another application";
  EXPECT_FALSE(verify("")) << "the running program has no id";
  EXPECT_FALSE(verify("zib-linux", "linux-3.1.2")) << "not the version the manifest names";
  // jv-bundle.txt holds the bare "3.1.1", while the version passed in has to carry the platform
  // prefix; the bare form is refused here.
  EXPECT_FALSE(verify("zib-linux", "3.1.1"));
  EXPECT_FALSE(verify("zib-linux", "linux-3.1.1", "other-exe")) << "its program is missing";
}

// Some cases leave a broken signature or a tree that differs from its list. Others sign again
// after the change, so list and signature agree, and the refusal has to come from the key, the
// team line or the version.
TEST_F(VerifyRelease, AnyChangeAfterSigningFails) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
  } cases[] = {
      {"a byte of a file", [](const fs::path& a) { writeAll(a / "lib/libzib.so.1", "lic"); }},
      {"a file added", [](const fs::path& a) { writeAll(a / "bin/extra", ""); }},
      {"a file removed", [](const fs::path& a) { fs::remove(a / "share/readme.txt"); }},
      {"a folder added", [](const fs::path& a) { fs::create_directory(a / "more"); }},
      {"execute right added",
       [](const fs::path& a) {
         fs::permissions(a / "share/readme.txt", fs::perms::owner_exec, fs::perm_options::add);
       }},
      {"program no longer executable",
       [](const fs::path& a) {
         fs::permissions(a / "bin/jorvane-zib", fs::perms::owner_exec | fs::perms::group_exec |
                                                    fs::perms::others_exec,
                         fs::perm_options::remove);
       }},
      {"a link retargeted",
       [](const fs::path& a) {
         fs::remove(a / "lib/libzib.so");
         // The new target is still inside the folder, so a check that links stay inside would not
         // notice; the target itself has to be compared with the list.
         fs::create_symlink("../bin/jorvane-zib", a / "lib/libzib.so");
       }},
      {"file list edited",
       [](const fs::path& a) {
         // The list gets a line for the folder created next, so list and tree agree with each
         // other. The signature over the list is what gives the change away.
         writeAll(a / JVUpdate::kFileList, readAll(a / JVUpdate::kFileList) + "d\tmore\n");
         fs::create_directory(a / "more");
       }},
      {"signature missing", [](const fs::path& a) { fs::remove(a / JVUpdate::kFileListSig); }},
      {"signature by another key",
       [](const fs::path& a) { zibtest::signFolder(a, zibtest::Ed25519Key::make()); }},
      {"another team",
       [this](const fs::path& a) { zibtest::signFolder(a, release_, "TeamIdentifier=OTHERTEAM1"); }},
      {"no team line", [this](const fs::path& a) { zibtest::signFolder(a, release_, ""); }},
      {"another team, then the maker's",
       [this](const fs::path& a) {
         // The right team stands in the second line, so a search for it anywhere in the text would
         // pass. The next case shows that even the right line may not appear twice.
         zibtest::signFolder(a, release_,
                             "TeamIdentifier=OTHERTEAM1\nTeamIdentifier=" + JVUpdate::teamID());
       }},
      {"the maker's team twice",
       [this](const fs::path& a) {
         const std::string team = "TeamIdentifier=" + JVUpdate::teamID();
         zibtest::signFolder(a, release_, team + "\n" + team);
       }},
      {"version changed and re-listed",
       [this](const fs::path& a) {
         // A correctly signed release that is older than the manifest says. Without the comparison
         // of versions, an old release could be passed off as the new one.
         writeAll(a / "jv-bundle.txt", "id=zib-linux\nversion=3.1.0\n");
         zibtest::signFolder(a, release_);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(app_);
    zibtest::makeInstalledFolder(app_, "zib-linux", "3.1.1", "jorvane-zib");
    zibtest::signFolder(app_, release_);
    // Shows that the rebuilt folder is good before the change, so the refusal afterwards is caused
    // by the change and not by the set-up.
    ASSERT_TRUE(verify());
    c.change(app_);
    EXPECT_FALSE(verify());
  }
}

TEST(ReplaceInPlace, OnlyTheUsersProgramFolders) {
  const fs::path home = zibtest::tempFolder("zib-home");
  const char* oldHome = std::getenv("HOME");
  // Copied, because the pointer from getenv may no longer be valid once setenv has replaced the
  // value.
  const std::string keepHome = oldHome ? oldHome : "";
  setenv("HOME", home.c_str(), 1);
  // Both the place and the jv-bundle.txt marker are needed: "Jorvane Zib 2" is in the right place
  // without one, "Downloads" has one in the wrong place. ".local/optional" begins with the same
  // letters as ".local/opt", so paths have to be compared by whole folder names and not as text.
  struct Case {
    fs::path folder;
    bool marker;
    bool inPlace;
  } cases[] = {
      {home / ".local/opt/Jorvane Zib", true, true},
      {home / "Applications/Jorvane Zib", true, true},
      {home / ".local/opt/Jorvane Zib 2", false, false},
      {home / "Downloads/Jorvane Zib", true, false},
      {home / ".local/optional/Jorvane Zib", true, false},
  };
  for (const Case& c : cases) {
    fs::create_directories(c.folder);
    if (c.marker) writeAll(c.folder / "jv-bundle.txt", "id=zib-linux\n");
    EXPECT_EQ(JVUpdate::canReplaceInPlace(c.folder.string()), c.inPlace) << c.folder;
  }
  EXPECT_FALSE(JVUpdate::canReplaceInPlace((home / ".local/opt").string())) << "the place itself";
  EXPECT_FALSE(JVUpdate::canReplaceInPlace("relative/Jorvane Zib"));
  EXPECT_FALSE(JVUpdate::canReplaceInPlace("/usr/lib/jorvane-zib"));
  if (getuid() != 0) {
    // A folder the user cannot write to is replaced by hand (root writes everywhere).
    const fs::path ro = home / ".local/opt/Jorvane Zib";
    fs::permissions(ro, fs::perms::owner_write, fs::perm_options::remove);
    EXPECT_FALSE(JVUpdate::canReplaceInPlace(ro.string()));
    // Gives the right back, since without it the marker file inside could not be deleted and the
    // clean-up at the end would leave the folder behind.
    fs::permissions(ro, fs::perms::owner_write, fs::perm_options::add);
  }
  setenv("HOME", keepHome.c_str(), 1);
  std::error_code ec;
  fs::remove_all(home, ec);
}

}  // namespace

namespace {

// A chain of `levels` folders "d" below base, made without a descriptor per level.
void makeDeepFolders(const fs::path& base, int levels) {
  // Goes down one level at a time relative to the open folder, with at most two descriptors open
  // at once. A full path would not do: 3000 times "d/" is 6000 bytes, more than the 4096 Linux
  // accepts in one path.
  int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < levels && fd >= 0; ++i) {
    mkdirat(fd, "d", 0700);
    const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  if (fd >= 0) {
    // Created and closed without a write, so the leaf is empty and its digest is known in advance.
    const int f = openat(fd, "leaf", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (f >= 0) close(f);
    close(fd);
  }
}

// Runs body in a child process under the given limits; the child's exit code is body's answer
// (0 for success), so a crash or an exhausted limit fails the test.
int inChildWithLimits(rlim_t files, rlim_t addressBytes, const std::function<int()>& body) {
  // The limits are set in the child because they would otherwise bind the whole test program from
  // then on. A limit of 0 means it is left alone. Checks made by body in the child do not reach
  // the parent's test result; just the exit code does.
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit nofile{files, files};
    // 90 and 91 mark a limit that could not be set, so body should keep to other codes.
    if (files && setrlimit(RLIMIT_NOFILE, &nofile) != 0) _exit(90);
    if (addressBytes) {
      const rlimit as{addressBytes, addressBytes};
      if (setrlimit(RLIMIT_AS, &as) != 0) _exit(91);
    }
    // _exit ends the child without running the exit handlers and destructors it copied from the
    // test program.
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal is reported above 128, so an abort (signal 6) gives 134 and cannot be taken
  // for success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The process's address space now (VmSize), in bytes.
rlim_t addressSpaceNow() {
  std::istringstream in(readAll("/proc/self/status"));
  // The line gives the size in kB, hence the factor 1024 below; stoull skips the blanks before the
  // number and stops at the unit. 0 means that no such line was found.
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  return 0;
}

}  // namespace

TEST(DeepTrees, ListedAndRemovedWithAFewDescriptors) {
  const fs::path root = zibtest::tempFolder("zib-deep");
  const fs::path tree = root / "tree";
  fs::create_directory(tree);
  writeAll(root / "outside", "kept");
  fs::create_symlink(root / "outside", tree / "link-out");
  // Points at the folder that holds the tree itself, so a walk that followed links would go round
  // in circles.
  fs::create_symlink(root, tree / "link-up");
  makeDeepFolders(tree, 3000);
  // 3000 levels with 32 descriptors: a walk that holds one per level could not get far.
  EXPECT_EQ(inChildWithLimits(32, 0, [&] {
              // Runs in the child with 32 descriptors. Each step has its own exit code: 1 for no
              // list, 2 for a wrong number of lines, 3 for a missing leaf, 4 for a failed removal.
              const auto list = JVUpdate::fileListOf(tree.string());
              if (!list) return 1;
              // The SHA-256 of no bytes at all, as the leaf is empty. The path that follows is
              // relative to the tree.
              std::string leaf = "f\te3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\t";
              for (int i = 0; i < 3000; ++i) leaf += "d/";
              leaf += "leaf\n";
              // 3000 folders, two links and the leaf, and one line more. A followed link would add
              // lines and break the count.
              if (std::count(list->begin(), list->end(), '\n') != 3000 + 3 + 1) return 2;
              if (list->find(leaf) == std::string::npos) return 3;
              return JVUpdate::removeTree(tree.string()) ? 0 : 4;
            }),
            0);
  // The child did the removing, but the files on disk are shared, so the parent can check the
  // outcome.
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_EQ(readAll(root / "outside"), "kept") << "links are removed, never followed";
  EXPECT_TRUE(JVUpdate::removeTree((root / "missing").string())) << "nothing to remove";
  fs::remove_all(root);
}

// A check that loaded the whole file before judging its size would run out of memory in the child
// and end with a nonzero code. The right outcome is an ordinary refusal, reported as 0.
TEST_F(VerifyRelease, OversizedFileListOrSignatureIsRefusedUnread) {
  // Sparse files of 1 GiB: reading either whole would not fit in the address space left.
  const rlim_t limit = addressSpaceNow() + (256u << 20);
  for (const char* name : {JVUpdate::kFileList, JVUpdate::kFileListSig}) {
    SCOPED_TRACE(name);
    fs::remove_all(app_);
    zibtest::makeInstalledFolder(app_, "zib-linux", "3.1.1", "jorvane-zib");
    zibtest::signFolder(app_, release_);
    ASSERT_TRUE(verify());
    // Growing a file keeps its old content in front and adds zeros behind, so the beginning still
    // looks like the genuine file.
    fs::resize_file(app_ / name, 1u << 30);
    EXPECT_EQ(inChildWithLimits(0, limit, [&] { return verify() ? 1 : 0; }), 0);
  }
}
