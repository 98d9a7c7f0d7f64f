// The install script: waits for the program to end, trades the new folder for the old one in
// a single step (so the program's path is never empty), starts the new version and trades
// the old one back when it does not come up.
#include <updater/JVUpdate.h>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace JVUpdate {
namespace {

bool absolutePath(const std::string& p) {
  return p.size() > 1 && p.front() == '/' && p.back() != '/' &&
         p.find('\0') == std::string::npos;
}

bool plainFileName(const std::string& n) {
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos &&
         n.find('\0') == std::string::npos;
}

// What every failure before the swap leaves the user: the unpacked new version, shown. What
// the script starts to stay up does not keep its descriptor 3, the installation's lock.
constexpr const char* kGiveUp = "/usr/bin/xdg-open \"$MNT\" 3>&- >/dev/null 2>&1 & exit 1; }";
constexpr const char* kStart = "\"$CUR/bin/$EXE\" 3>&- </dev/null >/dev/null 2>&1 &";

// A folder that can run as the program: what a whole copy or a whole move leaves.
bool wholeInstall(const std::string& dir, const std::string& exe) {
  struct stat st;
  const std::string program = dir + "/bin/" + exe;
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         ::stat((dir + "/jv-bundle.txt").c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::stat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(program.c_str(), X_OK) == 0;
}

}  // namespace

std::string repairInstall(const std::string& cur, const std::string& exe,
                          const std::string& running) {
  struct stat st;
  if (!absolutePath(cur) || !plainFileName(exe) || ::lstat(cur.c_str(), &st) == 0 ||
      errno != ENOENT)
    return {};
  const std::string prev = cur + " (previous)", copy = cur + ".jvnew";
  auto moveBack = [&](const std::string& from) {
    return wholeInstall(from, exe) &&
           renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, cur.c_str(), RENAME_NOREPLACE) == 0;
  };
  if (moveBack(prev)) {
    if (copy != running) removeTree(copy);
    return prev;
  }
  return moveBack(copy) ? copy : std::string();
}

std::string shellQuote(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out += "'";
  return out;
}

std::string swapScript(const SwapPaths& p) {
  for (const std::string* path : {&p.cur, &p.neu, &p.mnt, &p.tmp, &p.dmg, &p.swap}) {
    if (!absolutePath(*path)) return {};
  }
  if (!plainFileName(p.exe) || p.pid <= 0 || p.launchWait < 1) return {};
  const std::string giveUp = kGiveUp, launch = kStart, wait = std::to_string(p.launchWait);
  // Tools by their full path: the inherited PATH is not the script's to trust.
  std::string s;
  s += "#!/bin/sh\n";
  s += "CUR=" + shellQuote(p.cur) + "; NEW=" + shellQuote(p.neu) + "; MNT=" + shellQuote(p.mnt) +
       "; TMP=" + shellQuote(p.tmp) + "; DMG=" + shellQuote(p.dmg) + "; EXE=" +
       shellQuote(p.exe) + "; SWAP=" + shellQuote(p.swap) + "\n";
  s += "PREV=\"$CUR (previous)\"\n";
  // An earlier version's script stopped between its two renames: the program's place is
  // empty. The old version comes back first; the new copy only when the old one is gone.
  s += "[ -e \"$CUR\" ] || [ -L \"$CUR\" ] || { if [ -f \"$PREV/jv-bundle.txt\" ] && [ -x "
       "\"$PREV/bin/$EXE\" ]; then /bin/mv -T \"$PREV\" \"$CUR\" && /bin/rm -rf \"$CUR.jvnew\"; "
       "elif [ -f \"$CUR.jvnew/jv-bundle.txt\" ] && [ -x \"$CUR.jvnew/bin/$EXE\" ]; then /bin/mv -T "
       "\"$CUR.jvnew\" \"$CUR\"; fi; }\n";
  s += "i=0; while kill -0 " + std::to_string(p.pid) +
       " 2>/dev/null; do i=$((i+1)); [ $i -gt 600 ] && { " + giveUp + "; /bin/sleep 0.1; done\n";
  s += "/bin/rm -rf \"$CUR.jvnew\" \"$PREV\"\n";
  s += "/bin/cp -a -T \"$NEW\" \"$CUR.jvnew\" || { /bin/rm -rf \"$CUR.jvnew\"; " + giveUp + "\n";
  // The copy's data reaches the disk before it takes the program's name: a power cut after
  // the old folder is gone must not leave files that were never written.
  s += "/bin/sync -f \"$CUR.jvnew\" 2>/dev/null\n";
  // One step: before it the old version is in place, after it the new one. The old one then
  // steps aside under its own name, for the way back.
  s += "\"$SWAP\" \"$CUR.jvnew\" \"$CUR\" || { /bin/rm -rf \"$CUR.jvnew\"; " + giveUp + "\n";
  s += "/bin/mv -T \"$CUR.jvnew\" \"$PREV\" || PREV=\"$CUR.jvnew\"\n";
  s += "/bin/rm -rf \"$MNT\"\n";
  s += launch + "\n";
  // The new version is up when a process runs that very file: compared by identity, so no
  // character of the path is read as a pattern.
  s += "i=0; while [ $i -lt " + wait + " ]; do for p in /proc/[0-9]*; do [ \"$p/exe\" -ef "
       "\"$CUR/bin/$EXE\" ] && break 2; done; i=$((i+1)); /bin/sleep 1; done\n";
  // The way back is the same single step.
  s += "if [ $i -ge " + wait + " ]; then \"$SWAP\" \"$PREV\" \"$CUR\" && /bin/rm -rf \"$PREV\"; " +
       launch + " exit 1; fi\n";
  s += "/bin/rm -rf \"$PREV\" \"$TMP\"";
  return s;
}

std::optional<std::string> writeSwapScript(const SwapPaths& p) {
  const std::string text = swapScript(p);
  if (text.empty()) return std::nullopt;
  const std::string path = p.tmp + "/swap.sh";
  if (!writeFileAtomic(path, text)) return std::nullopt;
  return path;
}

}  // namespace JVUpdate
