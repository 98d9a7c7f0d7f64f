// Folders of a test's own, made fresh (mode 0700) under $TMPDIR, or /tmp when that is not
// set: MakeTempDir() for a folder the caller removes, TempDir for one removed with
// everything in it when the object goes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace zibtest {

// "$TMPDIR/<prefix>-XXXXXX" made; its path, empty when it could not be made.
inline std::string MakeTempDir(const std::string& prefix = "zib") {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  return mkdtemp(tmpl.data()) ? tmpl : std::string();
}

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "zib") : path_(MakeTempDir(prefix)) {}
  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    // A test may have left a folder it took the rights of; give them back first.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Empty when the folder could not be made.
  const std::string& Path() const { return path_; }
  bool Ok() const { return !path_.empty(); }
  // The path of `name` inside the folder.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace zibtest
