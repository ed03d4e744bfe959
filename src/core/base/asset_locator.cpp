/*
 * Builds the ordered list of asset roots for the running executable and returns the first root
 * under which a relative asset path exists. The development check compares the executable's
 * canonical path with the configure-time build tree. Only when that check passes do the
 * environment override (first) and the source assets folder (last) join the installed locations.
 * The overloads that take a Search or a root list do the same work from arguments, so they can be
 * exercised without the real executable or environment.
 */
#include "core/base/asset_locator.h"

#include <cstdlib>
#include <system_error>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace korvessa {
namespace fs = std::filesystem;

fs::path AssetLocator::executablePath() {
    std::error_code ec;
#if defined(__APPLE__)
    uint32_t size = 0;
    // The first call, with a null buffer, only reports the needed size in `size`; the second call
    // fills a buffer of that size.
    _NSGetExecutablePath(nullptr, &size);
    std::string buf(size, '\0');
    if (_NSGetExecutablePath(buf.data(), &size) != 0) return {};
    auto p = fs::weakly_canonical(fs::path(buf.c_str()), ec);
    return ec ? fs::path(buf.c_str()) : p;
#else
    // Linux finds the executable by following the /proc/self/exe link; on failure the path is
    // empty, which roots() treats as an unknown executable.
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
#endif
}

bool AssetLocator::isInside(const fs::path& executable, const fs::path& buildDir) {
    if (executable.empty() || buildDir.empty()) return false;
    std::error_code ec;
    const fs::path exe = fs::weakly_canonical(executable, ec);
    if (ec) return false;
    const fs::path tree = fs::weakly_canonical(buildDir, ec);
    if (ec) return false;
    // Component by component: /work/build2/x is not inside /work/build.
    auto e = exe.begin();
    for (auto t = tree.begin(); t != tree.end(); ++t, ++e) {
        if (t->empty()) continue;  // the trailing "" of a path ending in a separator
        if (e == exe.end() || *e != *t) return false;
    }
    // Reaching this point means every component of the tree matched; for example,
    // /work/build/bin/app against /work/build passes after the work and build components agree.
    return true;
}

std::vector<fs::path> AssetLocator::roots(const Search& search) {
    std::vector<fs::path> out;
    const bool development = isInside(search.executable, search.buildDir);
    if (development && search.overrideDir && !search.overrideDir->empty()) out.emplace_back(*search.overrideDir);
    if (!search.executable.empty()) {
        const fs::path dir = search.executable.parent_path();
#if defined(__APPLE__)
        out.push_back(dir / ".." / "Resources" / "assets");
#else
        out.push_back(dir / ".." / "share" / "korvessa" / "assets");
#endif
        out.push_back(dir / "assets");
    }
    if (development && !search.sourceAssetsDir.empty()) out.push_back(search.sourceAssetsDir);
    return out;
}

std::vector<fs::path> AssetLocator::roots() {
    const char* override = std::getenv("KORVESSA_ASSETS_DIR");
    // Compiled into this file alone (see CMakeLists.txt), so that the paths
    // of one checkout do not reach every object's cache key.
    return roots(Search{executablePath(), KORVESSA_BUILD_TREE, KORVESSA_SOURCE_ASSETS,
                        override ? std::optional<std::string>(override) : std::nullopt});
}

std::optional<fs::path> AssetLocator::find(const std::string& relative, const std::vector<fs::path>& roots) {
    std::error_code ec;
    for (const auto& root : roots) {
        const fs::path candidate = root / relative;
        // The error code is not checked, so a root that cannot be examined counts as missing and
        // the search moves on to the next root.
        if (fs::exists(candidate, ec)) return candidate.lexically_normal();
    }
    return std::nullopt;
}

std::optional<fs::path> AssetLocator::find(const std::string& relative) { return find(relative, roots()); }

}  // namespace korvessa
