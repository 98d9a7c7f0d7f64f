// The update pass and its pieces: the attempt record and loop guard, unpacking the new
// version into a private folder, checking it, and whether this installation can be replaced
// in place. run(), guardBlocks() and next() are declared in JVUpdate.h.
#pragma once

#include <updater/JVUpdate.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace JVUpdate {

// ---- Attempt record ("upd-attempt.txt") --------------------------------------------------

// "v1", TAB, sha, TAB, latest, TAB, ts, TAB, tries, LF.
std::string attemptText(const Attempt& a);
// The record of the file's first non-empty line, or none when it is not one.
std::optional<Attempt> attemptFromText(const std::string& text);

// ---- The new version's archive -----------------------------------------------------------

// Unpacks the gzip tarball at archive into the empty folder dest. Only directories, regular
// files and symbolic links are taken; a name that is absolute or holds "..", a link whose
// target is absolute or holds "..", a hard link, a device or any other kind, a second entry
// of one name, or a write through a link refuse the whole archive. Permissions keep only the
// user's bits and read/execute for others; owners and set-id bits are never restored.
// Answers 0 when everything was unpacked, 1 when the archive was refused, is damaged, is
// larger than the limits below (bytes, entries, folder depth; each judged before the entry
// is written) or the deadline passed (seconds).
int unpackArchive(const std::string& archive, const std::string& dest, double deadline = 180);

inline constexpr std::int64_t kUnpackMaxBytes = 4LL << 30;
inline constexpr std::int64_t kUnpackMaxEntries = 100000;
// Folders nested deeper than this are refused: far beyond any release, and it keeps every
// walk over the unpacked tree short.
inline constexpr std::size_t kUnpackMaxDepth = 64;

// The top-level folders of dest (real folders, not links) that hold a regular file
// "jv-bundle.txt": the installed folders found in an unpacked archive.
std::vector<std::string> findBundles(const std::string& dest);

// ---- Checking the new folder -------------------------------------------------------------

// The release's signed file list, at the folder's root: "jv-files.txt" and, in "jv-files.sig",
// the Base64 Ed25519 signature of its exact bytes by the release key. The list's first line is
// "JVFILES1", then one line per entry below the root other than these two files, fields
// separated by TAB:
//   "f", sha256, path: a regular file;  "x", sha256, path: an executable file;
//   "d", path: a folder;  "l", target, path: a symbolic link;
// and a line "TeamIdentifier=<team id>".
inline constexpr const char* kFileList = "jv-files.txt";
inline constexpr const char* kFileListSig = "jv-files.sig";

// The file list text for the folder at root as it stands (for the release tools and tests);
// without the TeamIdentifier line, which the release adds.
std::optional<std::string> fileListOf(const std::string& root);

// True when the folder at root is the maker's release of this application at that version:
// the file list is signed by the release key (relKeyB64()), names exactly what the folder holds
// with matching digests, and carries the team id (teamID()); its "jv-bundle.txt" names
// bundleID and, with versionPrefix, version; and bin/<exe> is an executable regular file.
bool verifyApp(const std::string& root, const std::string& bundleID, const std::string& version,
               const std::string& exe);

// ---- Replacing in place ------------------------------------------------------------------

// Whether the installed folder root (absolute, links resolved) may be swapped by the install
// script: it holds "jv-bundle.txt", lies in one of the user's own program folders
// ($HOME/.local/opt/, $HOME/Applications/) or under /opt/, is not a mount point of its own
// (which no rename can move), and both it and its parent folder are writable by the user.
bool canReplaceInPlace(const std::string& root);

// True when path is the root of a mount (a bind mount of a folder of the same file system
// included).
bool isMountPoint(const std::string& path);

// The step that trades two folders in one rename, in every installed folder.
inline constexpr const char* kSwapTool = "libexec/jv-swap";

// Copies root's swap step into the work folder and tries it there on two empty folders next
// to root: the path of the copy when it runs and trades them (the file system can swap root
// in one step), none otherwise.
std::optional<std::string> prepareSwapTool(const std::string& root, const std::string& work);

// ---- Test seams (honoured only in builds with test hooks) --------------------------------

struct PassHooks {
  std::optional<Bundle> bundle;           // stands in for the running installation
  long long pid = 0;                      // stands in for this process's id in the script
  std::function<void()> terminate;        // stands in for the application's quit request
  double waitSeconds = 5;                 // the rounds of the may-quit wait
};
PassHooks& passHooks();

}  // namespace JVUpdate
