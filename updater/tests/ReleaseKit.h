// What the maker's release side does, for the updater's tests: Ed25519 keys made at test
// time, installed folders with their signed file list, tarballs written by Python's tarfile.
#pragma once

#include <updater/Pass.h>

#include "LoopbackHttps.h"

#include <gtest/gtest.h>
#include <support/temp_dir.h>

#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace zibtest {

namespace fs = std::filesystem;

inline fs::path tempFolder(const char* prefix) {
  const std::string made = MakeTempDir(prefix);
  if (made.empty()) {
    ADD_FAILURE() << "no temporary folder";
    return {};
  }
  return made;
}

class Ed25519Key {
 public:
  static Ed25519Key make() {
    Ed25519Key k;
    k.key_ = std::shared_ptr<EVP_PKEY>(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
    EXPECT_TRUE(k.key_);
    return k;
  }
  std::string publicB64() const {
    unsigned char raw[32];
    std::size_t len = sizeof raw;
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(key_.get(), raw, &len), 1);
    return JVUpdate::base64Encode(std::string(reinterpret_cast<char*>(raw), len));
  }
  std::string sign(const std::string& message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char sig[64];
    std::size_t len = sizeof sig;
    EXPECT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()), 1);
    EXPECT_EQ(EVP_DigestSign(ctx.get(), sig, &len,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()),
              1);
    return std::string(reinterpret_cast<char*>(sig), len);
  }

 private:
  std::shared_ptr<EVP_PKEY> key_;
};

// An installed folder as the release makes it: bin/<exe> (the given script), the built swap
// step in libexec/, lib/ with a library and its link, share/, and "jv-bundle.txt".
inline void makeInstalledFolder(const fs::path& dir, const std::string& id,
                                const std::string& version, const std::string& exe,
                                const std::string& program = "#!/bin/sh\nexit 0\n") {
  fs::create_directories(dir / "bin");
  fs::create_directories((dir / JVUpdate::kSwapTool).parent_path());
  writeAll(dir / JVUpdate::kSwapTool, readAll(ZIB_SWAP_TOOL));
  fs::permissions(dir / JVUpdate::kSwapTool, fs::perms(0755));
  fs::create_directories(dir / "lib");
  fs::create_directories(dir / "share");
  writeAll(dir / "jv-bundle.txt", "id=" + id + "\nversion=" + version + "\n");
  writeAll(dir / "bin" / exe, program);
  fs::permissions(dir / "bin" / exe, fs::perms(0755));
  writeAll(dir / "lib/libzib.so.1", "lib");
  fs::permissions(dir / "lib/libzib.so.1", fs::perms(0644));
  fs::create_symlink("libzib.so.1", dir / "lib/libzib.so");
  writeAll(dir / "share/readme.txt", "readme");
  fs::permissions(dir / "share/readme.txt", fs::perms(0644));
}

// Lists the folder and signs the list; teamLine replaces the build's team line (an empty one
// leaves it out).
inline void signFolder(const fs::path& dir, const Ed25519Key& key,
                       const std::optional<std::string>& teamLine = std::nullopt) {
  const auto list = JVUpdate::fileListOf(dir.string());
  ASSERT_TRUE(list);
  const std::string team = teamLine ? *teamLine : "TeamIdentifier=" + JVUpdate::teamID();
  const std::string text = *list + (team.empty() ? "" : team + "\n");
  writeAll(dir / JVUpdate::kFileList, text);
  writeAll(dir / JVUpdate::kFileListSig, JVUpdate::base64Encode(key.sign(text)) + "\n");
}

// Writes a tarball with Python's tarfile: body is Python code that calls add_file(t, name,
// bytes, mode, uid), add_header(t, name, size, bytes) (a header claiming size, then only
// bytes), add_dir(t, name, mode), add_link(t, name, target), add_other(t, name, type,
// link) and add_pax(t, [(key, value), ...]) (a pax header for the next member, bytes kept as
// given) on the open archive t; it may set TRUNCATE (bytes to keep) or GARBAGE (write junk).
inline void makeTar(const fs::path& out, const std::string& body, const char* mode = "w:gz") {
  static const char* kScript = R"PY(
import tarfile, io, sys, os
out, mode, body = sys.argv[1], sys.argv[2], open(sys.argv[3]).read()
def add_file(t, name, data, mode=0o644, uid=0):
    i = tarfile.TarInfo(name); i.size = len(data); i.mode = mode; i.mtime = 1700000000; i.uid = uid
    t.addfile(i, io.BytesIO(data))
def add_header(t, name, size, data):
    # A member whose header claims size while only data follows.
    i = tarfile.TarInfo(name); i.size = size
    t.fileobj.write(i.tobuf(tarfile.GNU_FORMAT, "utf-8", "surrogateescape") + data)
    t.offset += 512 + len(data)
def add_dir(t, name, mode=0o755):
    i = tarfile.TarInfo(name); i.type = tarfile.DIRTYPE; i.mode = mode; t.addfile(i)
def add_link(t, name, target):
    i = tarfile.TarInfo(name); i.type = tarfile.SYMTYPE; i.linkname = target; t.addfile(i)
def add_other(t, name, kind, link=""):
    i = tarfile.TarInfo(name); i.type = kind; i.linkname = link; t.addfile(i)
def add_pax(t, records):
    data = b""
    for k, v in records:
        s = b" " + k + b"=" + v + b"\n"
        n = len(s) + 1
        while len(str(n)) + len(s) != n: n += 1
        data += str(n).encode() + s
    i = tarfile.TarInfo("PaxHeader"); i.type = tarfile.XHDTYPE; i.size = len(data)
    t.addfile(i, io.BytesIO(data))
def add_tree(t, root, arcname):
    t.add(root, arcname=arcname)
buf = io.BytesIO()
ns = dict(globals())
with tarfile.open(fileobj=buf, mode=mode, format=tarfile.GNU_FORMAT) as t:
    ns["t"] = t
    exec(body, ns)
data = buf.getvalue()
if ns.get("GARBAGE"): data = b"this is not an archive at all " * 50
if ns.get("TRUNCATE"): data = data[:ns["TRUNCATE"]]
open(out, "wb").write(data)
)PY";
  const fs::path script = out.parent_path() / "maketar.py";
  const fs::path code = out.parent_path() / "maketar.body";
  writeAll(script, kScript);
  writeAll(code, body);
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/usr/bin/python3", "python3", script.c_str(), out.c_str(), mode, code.c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "tarfile failed for:\n" << body;
}

// Packs folder (an installed folder, signed) as the release side does into dir, and has server
// answer the manifest, signed with manifestKey, that names it as version (and minSupported),
// and the archive. The archive's path.
inline fs::path serveRelease(LoopbackHttps& server, const fs::path& folder, const std::string& version,
                             const std::string& minSupported, const Ed25519Key& manifestKey,
                             const fs::path& dir) {
  const std::string file = "Jorvane Zib " + version + ".tar.gz";
  const fs::path archive = dir / file;
  makeTar(archive, "add_tree(t, '" + folder.string() + "', 'Jorvane Zib')\n");
  const std::string bytes = readAll(archive);
  const std::string key = "zib-linux/" + file;
  const std::string body = R"({"v":1,"apps":{"zib-linux":{"latest":"linux-)" + version +
                           R"(","min_supported":")" + minSupported + R"(","key":")" + key +
                           R"(","sha256":")" + sha256Hex(bytes) + R"(","size":)" +
                           std::to_string(bytes.size()) + "}}}";
  writeAll(dir / "manifest", "JVUPD1 " + JVUpdate::base64Encode(manifestKey.sign(body)) + "\n" + body);
  server.routes(R"({"/update/v1":{"body_file":")" + (dir / "manifest").string() + R"("},"/dl/)" +
                key + R"(":{"body_file":")" + archive.string() + R"("}})");
  return archive;
}

}  // namespace zibtest
