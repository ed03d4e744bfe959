/*
 * Joins the support folder, recomputed from the host platform and environment on every call, to
 * each log's fixed file name.
 */
#include "app/app_paths.h"

#include "core/base/platform_paths.h"

namespace korvessa::app_paths {
namespace {
std::string inSupport(const char* name) {
    return paths::supportDir(hostPlatform(), processEnvironment()) + "/" + name;
}
}  // namespace

std::string bootLog() { return inSupport("boot.log"); }
std::string nmhLog() { return inSupport("nmh.log"); }
std::string bridgeLog() { return inSupport("http_bridge.log"); }

}  // namespace korvessa::app_paths
