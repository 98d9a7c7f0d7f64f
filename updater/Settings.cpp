// Build settings of the updater, fixed when the program is configured.
#include <updater/JVUpdate.h>

#include <zib/config.h>

#include <cstdlib>

namespace JVUpdate {
namespace {

// A test build may trust a key of the test's own instead of the release one.
std::string keyOr(const char* testVar, const char* built) {
  if (zib::TestHooksEnabled()) {
    if (const char* v = std::getenv(testVar)) return v;
  }
  return built;
}

}  // namespace

std::string pubB64() { return keyOr("JV_UPD_TEST_PUBKEY", ZIB_UPD_PUBKEY); }
std::string relKeyB64() { return keyOr("JV_UPD_TEST_RELKEY", ZIB_UPD_RELKEY); }
std::string teamID() { return ZIB_UPD_TEAMID; }
std::string host() { return ZIB_UPD_HOST; }
std::string siteURL() { return ZIB_UPD_SITE; }
bool developmentBuild() { return ZIB_UPD_DEVELOPMENT != 0; }

std::string shownVersion(const std::string& version) {
  const std::string prefix = versionPrefix;
  if (version.compare(0, prefix.size(), prefix) == 0) return version.substr(prefix.size());
  return version;
}

}  // namespace JVUpdate
