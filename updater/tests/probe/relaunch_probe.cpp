// A stand-in for the installed program in the install-script tests. It lives in
// <root>/bin/, appends "<version> <pid>" to $ZIB_PROBE_LOG and stays up a while.
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

int main() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path exe = fs::canonical("/proc/self/exe", ec);
  const fs::path root = exe.parent_path().parent_path();
  std::string version;
  std::ifstream bundle(root / "jv-bundle.txt");
  for (std::string line; std::getline(bundle, line);) {
    if (line.rfind("version=", 0) == 0) version = line.substr(8);
  }
  if (const char* log = std::getenv("ZIB_PROBE_LOG")) {
    const std::string line = version + " " + std::to_string(getpid()) + "\n";
    const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      (void)!write(fd, line.data(), line.size());
      close(fd);
    }
  }
  std::this_thread::sleep_for(std::chrono::seconds(150));
  return 0;
}
