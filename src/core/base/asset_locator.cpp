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
    _NSGetExecutablePath(nullptr, &size);
    std::string buf(size, '\0');
    if (_NSGetExecutablePath(buf.data(), &size) != 0) return {};
    auto p = fs::weakly_canonical(fs::path(buf.c_str()), ec);
    return ec ? fs::path(buf.c_str()) : p;
#else
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
#endif
}

std::vector<fs::path> AssetLocator::roots(const fs::path& executable, const fs::path& workingDir,
                                          const std::optional<std::string>& overrideDir) {
    std::vector<fs::path> out;
    if (overrideDir && !overrideDir->empty()) out.emplace_back(*overrideDir);
    if (!executable.empty()) {
        const fs::path dir = executable.parent_path();
#if defined(__APPLE__)
        out.push_back(dir / ".." / "Resources" / "assets");
#else
        out.push_back(dir / ".." / "share" / "korvessa" / "assets");
#endif
        out.push_back(dir / "assets");
    }
    if (!workingDir.empty()) out.push_back(workingDir / "assets");
    return out;
}

std::vector<fs::path> AssetLocator::roots() {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    const char* override = std::getenv("KORVESSA_ASSETS_DIR");
    return roots(executablePath(), ec ? fs::path() : cwd,
                 override ? std::optional<std::string>(override) : std::nullopt);
}

std::optional<fs::path> AssetLocator::find(const std::string& relative, const std::vector<fs::path>& roots) {
    std::error_code ec;
    for (const auto& root : roots) {
        const fs::path candidate = root / relative;
        if (fs::exists(candidate, ec)) return candidate.lexically_normal();
    }
    return std::nullopt;
}

std::optional<fs::path> AssetLocator::find(const std::string& relative) { return find(relative, roots()); }

}  // namespace korvessa
