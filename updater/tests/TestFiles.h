// Small file helpers of the updater's tests.
#pragma once

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>

namespace zibtest {

// A missing or unreadable file gives an empty string, the same as an empty file.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void put(const std::filesystem::path& p, const std::string& s) {
  std::ofstream(p, std::ios::binary) << s;
}

// Every process whose program file lies under root (a version an install script started).
inline std::vector<int> programsUnder(const std::filesystem::path& root) {
  std::vector<int> out;
  DIR* proc = opendir("/proc");
  if (!proc) return out;
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::error_code ec;
    // Reading the link fails for a process that has just ended or belongs to another user; ec lets
    // the scan pass over it.
    const std::string exe =
        std::filesystem::read_symlink(std::filesystem::path("/proc") / e->d_name / "exe", ec).string();
    // The added slash keeps /a/zib from matching /a/zib2. The kernel reports resolved paths, so
    // root must have no symbolic links in it.
    if (!ec && exe.rfind(root.string() + "/", 0) == 0) out.push_back(std::atoi(e->d_name));
  }
  closedir(proc);
  return out;
}

inline void killProgramsUnder(const std::filesystem::path& root) {
  for (const int pid : programsUnder(root)) ::kill(pid, SIGKILL);
}

}  // namespace zibtest
