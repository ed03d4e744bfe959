/*
 * Classifies how the running executable was installed, in this order: inside the build tree, owned
 * by a dpkg package, a user archive under a bin folder, or else unsupported. detect takes every
 * path from an InstallProbe, so runningProbe supplies the live values and a test probe can point
 * elsewhere. Only the user-archive kind fills in root and relativeExecutable.
 */
#include "core/update/installation.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "core/base/asset_locator.h"

namespace korvessa::update {
namespace fs = std::filesystem;
namespace {

bool listedIn(const fs::path& list, const fs::path& executable) {
    std::ifstream in(list);
    std::string line;
    // Lines are compared whole and exactly. A list file that cannot be opened yields no lines.
    while (std::getline(in, line))
        if (line == executable.string()) return true;
    return false;
}

bool ownedByPackage(const InstallProbe& probe, const fs::path& executable) {
    std::error_code ec;
    for (fs::directory_iterator it(probe.dpkgInfoDir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // "korvessa.list", or "korvessa:amd64.list" for a package of another
        // architecture on a multiarch system.
        const bool ours = name == probe.packageName + ".list" ||
                          (name.rfind(probe.packageName + ":", 0) == 0 && it->path().extension() == ".list");
        if (ours && listedIn(it->path(), executable)) return true;
    }
    return false;
}

}  // namespace

Installation InstallationDetector::detect(const InstallProbe& probe) {
    Installation out;
    std::error_code ec;
    // Links are resolved where possible; on error the probe's own path is used unchanged.
    out.executable = fs::weakly_canonical(probe.executable, ec);
    if (ec) out.executable = probe.executable;
    if (AssetLocator::isInside(out.executable, probe.buildTree)) {
        out.kind = InstallKind::developmentBuild;
        return out;
    }
    // dpkg lists the path the package shipped; /usr/bin may be reached
    // through the /bin link of a merged-/usr system, so both are tried.
    if (ownedByPackage(probe, out.executable) || ownedByPackage(probe, probe.executable)) {
        out.kind = InstallKind::debPackage;
        return out;
    }
    const fs::path bin = out.executable.parent_path();
    const fs::path root = bin.parent_path();
    // The parent of bin must be neither empty nor the filesystem root, so /bin/korvessa is
    // refused, while ~/.local/bin/korvessa gives root ~/.local.
    if (bin.filename() == "bin" && !root.empty() && root != root.root_path()) {
        const bool marked = fs::is_regular_file(root / kUserInstallMarker, ec);
        bool unmarkedButOurs = false;
        // Without the marker, root still counts when it is inside a non-empty HOME, holds
        // share/korvessa/assets, and both root and its parent are writable.
        if (!marked && probe.home && !probe.home->empty() && fs::is_directory(root / "share" / "korvessa" / "assets", ec))
            unmarkedButOurs = AssetLocator::isInside(root, *probe.home) && ::access(root.c_str(), W_OK) == 0 &&
                              ::access(root.parent_path().c_str(), W_OK) == 0;
        if (marked || unmarkedButOurs) {
            out.kind = InstallKind::userArchive;
            out.root = root;
            // For ~/.local/bin/korvessa this gives "bin/korvessa".
            out.relativeExecutable = out.executable.lexically_relative(root);
            return out;
        }
    }
    out.kind = InstallKind::unsupported;
    return out;
}

InstallProbe InstallationDetector::runningProbe() {
    InstallProbe probe;
    probe.executable = AssetLocator::executablePath();
    // The build tree path comes from a build-time macro.
    probe.buildTree = KORVESSA_BUILD_TREE;
    if (const char* home = std::getenv("HOME")) probe.home = home;
    return probe;
}

}  // namespace korvessa::update
