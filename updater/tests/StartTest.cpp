// The updater's start, run in real programs: which runs take part, the greeting's traces and
// the single update pass, read back from the state folder and the log.
#include <updater/JVUpdate.h>

#include "TestFiles.h"

#include <gtest/gtest.h>
#include <support/temp_dir.h>

#include <filesystem>
#include <thread>

#include <unistd.h>

namespace fs = std::filesystem;
using zibtest::put;
using zibtest::slurp;

namespace {

struct StartCase {
  const char* name;
  std::vector<std::string> env;   // extra variables for the program ("-NAME" unsets)
  std::vector<std::string> args;  // its arguments
  bool installed;                 // runs from an installed folder of version 3.1.0
  bool takesPart;                 // greets and runs one pass
};

struct Outcome {
  bool lastVersion = false;
  std::string lastVersionText;
  std::vector<std::string> tags;  // the log's tags in order
  int status = 0;
};

// A home of its own with the previous run's version linux-3.0.9 remembered, and the program
// (copied into an installed folder when the case asks). Made before any program is started:
// a copy still open for writing while another thread starts a program could not be run.
fs::path prepare(const StartCase& c, const fs::path& root) {
  fs::create_directories(root / "data" / "Jorvane" / "zib-linux");
  put(root / "data" / "Jorvane" / "zib-linux" / "last-version.txt", "linux-3.0.9\n");
  if (!c.installed) return ZIB_START_PROBE;
  const fs::path folder = root / "opt" / "Jorvane Zib";
  fs::create_directories(folder / "bin");
  fs::copy_file(ZIB_START_PROBE, folder / "bin" / "jorvane-zib");
  put(folder / "jv-bundle.txt", "id=zib-linux\nversion=3.1.0\n");
  return folder / "bin" / "jorvane-zib";
}

// Runs the start program once and reads back what it left.
Outcome runStart(const StartCase& c, const fs::path& root, const fs::path& program) {
  const fs::path data = root / "data", cache = root / "cache";
  std::vector<std::string> args = {"-u", "JV_NOUPDATE", "QT_QPA_PLATFORM=offscreen",
                                   "HOME=" + (root / "home").string(),
                                   "XDG_DATA_HOME=" + data.string(),
                                   "XDG_CACHE_HOME=" + cache.string()};
  for (const auto& e : c.env) {
    if (e[0] == '-') {
      args.insert(args.begin(), {"-u", e.substr(1)});
    } else {
      args.push_back(e);
    }
  }
  args.push_back(program.string());
  args.insert(args.end(), c.args.begin(), c.args.end());
  Outcome o;
  o.status = JVUpdate::sh("/usr/bin/env", args, {}, 120).status;
  const fs::path lv = data / "Jorvane" / "zib-linux" / "last-version.txt";
  o.lastVersionText = slurp(lv);
  o.lastVersion = o.lastVersionText != "linux-3.0.9\n";
  const fs::path log = cache / "Jorvane" / "tmp" / "jvpc-upd-last.txt";
  std::istringstream in(fs::exists(log) ? slurp(log) : std::string());
  for (std::string line; std::getline(in, line);) {
    const auto a = line.find('\t');
    const auto b = line.find('\t', a + 1);
    const auto e = line.find('\t', b + 1);
    o.tags.push_back(line.substr(b + 1, e == std::string::npos ? e : e - b - 1));
  }
  return o;
}

TEST(Start, WhichRunsTakePartAndWhatTheyLeave) {
  const std::vector<StartCase> table = {
      {"an installed run", {}, {}, true, true},
      {"start called twice", {"ZIB_PROBE_STARTS=2"}, {}, true, true},
      {"JV_NOUPDATE empty", {"JV_NOUPDATE="}, {}, true, false},
      {"JV_NOUPDATE set", {"JV_NOUPDATE=1"}, {}, true, false},
      {"second start after JV_NOUPDATE went away",
       {"JV_NOUPDATE=", "ZIB_PROBE_STARTS=2", "ZIB_PROBE_DROP_ENV=1"}, {}, true, false},
      {"self-test run", {}, {"--selftest-ui"}, true, false},
      {"translation report", {}, {"--i18n"}, true, false},
      {"screenshot run", {}, {"--shot"}, true, false},
      {"an argument merely beginning with --shot", {}, {"--shotx"}, true, true},
      {"a region capture argument", {}, {"--region"}, true, true},
  };
  std::vector<Outcome> got(table.size());
  std::vector<fs::path> roots;
  std::vector<std::thread> runs;
  std::vector<fs::path> programs;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const std::string tmpl = zibtest::MakeTempDir("zibupd-startrun");
    ASSERT_FALSE(tmpl.empty());
    roots.emplace_back(tmpl);
    programs.push_back(prepare(table[i], roots.back()));
  }
  for (std::size_t i = 0; i < table.size(); ++i) {
    runs.emplace_back([&, i] { got[i] = runStart(table[i], roots[i], programs[i]); });
  }
  for (auto& t : runs) t.join();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const StartCase& c = table[i];
    const Outcome& o = got[i];
    EXPECT_EQ(o.status, 0) << c.name;
    if (c.takesPart) {
      EXPECT_EQ(o.lastVersionText, "linux-3.1.0\n") << c.name;
      // The greeting's line, then exactly one pass (whose first word here is that no
      // manifest came: the test build names no update host).
      ASSERT_EQ(o.tags.size(), 2u) << c.name;
      EXPECT_EQ(o.tags[0], "updated") << c.name;
      EXPECT_EQ(o.tags[1], "no-manifest") << c.name;
    } else {
      EXPECT_FALSE(o.lastVersion) << c.name << ": the greeting must not run";
      EXPECT_TRUE(o.tags.empty()) << c.name;
    }
    fs::remove_all(roots[i]);
  }
}

TEST(Start, OutsideAnInstalledFolderTheVersionIsEmpty) {
  const std::string tmpl = zibtest::MakeTempDir("zibupd-startrun");
  ASSERT_FALSE(tmpl.empty());
  const StartCase c{"build folder", {}, {}, false, true};
  const Outcome o = runStart(c, tmpl, prepare(c, tmpl));
  EXPECT_EQ(o.lastVersionText, "linux-\n");
  EXPECT_EQ(o.tags, std::vector<std::string>{"no-manifest"});
  fs::remove_all(tmpl);
}

TEST(Start, AProgramStartedFromAStoppedInstallPutsItsFolderBack) {
  const std::string tmpl = zibtest::MakeTempDir("zibupd-startrun");
  ASSERT_FALSE(tmpl.empty());
  const fs::path root = tmpl;
  const StartCase c{"from the old folder", {}, {}, true, true};
  const fs::path installed = prepare(c, root).parent_path().parent_path();
  // The install stopped between its renames: the old folder moved aside, the new copy whole.
  const fs::path prev = installed.string() + " (previous)", copy = installed.string() + ".jvnew";
  fs::copy(installed, copy, fs::copy_options::recursive);
  put(copy / "jv-bundle.txt", "id=zib-linux\nversion=3.1.1\n");
  fs::rename(installed, prev);
  const Outcome o = runStart(c, root, prev / "bin" / "jorvane-zib");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(slurp(installed / "jv-bundle.txt"), "id=zib-linux\nversion=3.1.0\n");
  EXPECT_FALSE(fs::exists(prev));
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_EQ(o.tags, (std::vector<std::string>{"install-repaired", "updated", "no-manifest"}));
  EXPECT_EQ(o.lastVersionText, "linux-3.1.0\n");
  fs::remove_all(root);
}

}  // namespace
