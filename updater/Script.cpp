// The install script: waits for the program to end, swaps the new folder in with a way back
// at every step, starts the new version and puts the old one back when it does not come up.
#include <updater/JVUpdate.h>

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

// What every failure before the swap leaves the user: the unpacked new version, shown.
constexpr const char* kGiveUp = "xdg-open \"$MNT\" >/dev/null 2>&1 & exit 1; }";

}  // namespace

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
  for (const std::string* path : {&p.cur, &p.neu, &p.mnt, &p.tmp, &p.dmg}) {
    if (!absolutePath(*path)) return {};
  }
  if (!plainFileName(p.exe) || p.pid <= 0) return {};
  const std::string giveUp = kGiveUp;
  std::string s;
  s += "#!/bin/sh\n";
  s += "CUR=" + shellQuote(p.cur) + "; NEW=" + shellQuote(p.neu) + "; MNT=" + shellQuote(p.mnt) +
       "; TMP=" + shellQuote(p.tmp) + "; DMG=" + shellQuote(p.dmg) + "; EXE=" +
       shellQuote(p.exe) + "\n";
  s += "PREV=\"$CUR (previous)\"\n";
  s += "i=0; while kill -0 " + std::to_string(p.pid) +
       " 2>/dev/null; do i=$((i+1)); [ $i -gt 600 ] && { " + giveUp + "; sleep 0.1; done\n";
  s += "rm -rf \"$CUR.jvnew\" \"$PREV\"\n";
  s += "cp -a -T \"$NEW\" \"$CUR.jvnew\" || { rm -rf \"$CUR.jvnew\"; " + giveUp + "\n";
  // The copy's data reaches the disk before it takes the program's name: a power cut after
  // the old folder is gone must not leave files that were never written.
  s += "sync -f \"$CUR.jvnew\" 2>/dev/null\n";
  s += "mv -T \"$CUR\" \"$PREV\" || { rm -rf \"$CUR.jvnew\"; " + giveUp + "\n";
  s += "mv -T \"$CUR.jvnew\" \"$CUR\" || { mv -T \"$PREV\" \"$CUR\"; " + giveUp + "\n";
  s += "rm -rf \"$MNT\"\n";
  s += "\"$CUR/bin/$EXE\" </dev/null >/dev/null 2>&1 &\n";
  // The new version is up when a process runs that very file: compared by identity, so no
  // character of the path is read as a pattern.
  s += "i=0; while [ $i -lt 60 ]; do for p in /proc/[0-9]*; do [ \"$p/exe\" -ef "
       "\"$CUR/bin/$EXE\" ] && break 2; done; i=$((i+1)); sleep 1; done\n";
  s += "if [ $i -ge 60 ]; then rm -rf \"$CUR\"; mv -T \"$PREV\" \"$CUR\"; \"$CUR/bin/$EXE\" "
       "</dev/null >/dev/null 2>&1 & exit 1; fi\n";
  s += "rm -rf \"$PREV\" \"$TMP\"";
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
