// The install script's one step that the shell cannot take: two folders trade places in one
// rename, so that the program's path names a whole program at every moment of a swap and of
// the way back. Usage: jv-swap /FOLDER-A /FOLDER-B. Exit status 0 when they traded places,
// 1 when nothing changed, 2 for a wrong call.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3 || argv[1][0] != '/' || argv[2][0] != '/') {
    std::fputs("usage: jv-swap /FOLDER-A /FOLDER-B\n", stderr);
    return 2;
  }
  // Two real folders: a link would trade the link, not what it names.
  struct stat a, b;
  if (lstat(argv[1], &a) != 0 || !S_ISDIR(a.st_mode) || lstat(argv[2], &b) != 0 ||
      !S_ISDIR(b.st_mode)) {
    std::fprintf(stderr, "jv-swap: %s and %s are not two folders\n", argv[1], argv[2]);
    return 1;
  }
  if (renameat2(AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) != 0) {
    std::fprintf(stderr, "jv-swap: %s\n", std::strerror(errno));
    return 1;
  }
  // The trade reaches the disk before the script goes on to remove the folder it put aside.
  std::string parent(argv[2]);
  parent.resize(parent.find_last_of('/') == 0 ? 1 : parent.find_last_of('/'));
  const int dir = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return 0;
}
