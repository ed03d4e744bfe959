// Writes the browsers' system-wide native-messaging host manifests below a
// staging root, for `cmake --install` and the packages. The text comes from
// the installer that `korvessa-cli host install --system` uses, so the
// allowed extensions of a package and of a user registration cannot drift.
//
//   korvessa_nmh_manifests HOST_PATH ROOT
//
// HOST_PATH is where korvessa-host will live once installed (absolute); the
// manifests go to ROOT/<system folder>/com.velmora.korvessa.json. Prints each
// manifest's installed path (without ROOT), one a line.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>

#include "core/browser/nmh_installer.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: korvessa_nmh_manifests HOST_PATH ROOT\n";
        return 2;
    }
    const fs::path host = argv[1];
    const fs::path root = argv[2];
    if (!host.is_absolute()) {
        std::cerr << "korvessa_nmh_manifests: the host path must be absolute: " << host << "\n";
        return 2;
    }
    korvessa::NmhInstaller::Options options;
    options.platform = korvessa::Platform::linuxOs;
    options.hostPath = host.lexically_normal();
    options.systemWide = true;
    const korvessa::NmhInstaller installer(options);
    const std::string text = installer._buildManifestBody({}).dump(2);

    for (const auto& browser : korvessa::NmhInstaller::systemBrowsers(options.platform)) {
        const fs::path installed = browser.manifestDir / (std::string(korvessa::NmhInstaller::kHostName) + ".json");
        const fs::path staged = root / installed.relative_path();
        std::error_code ec;
        fs::create_directories(staged.parent_path(), ec);
        std::ofstream out(staged, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (ec || !out) {
            std::cerr << "korvessa_nmh_manifests: cannot write " << staged.string()
                      << (ec ? ": " + ec.message() : std::string()) << "\n";
            return 1;
        }
        fs::permissions(staged, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                    fs::perms::others_read, ec);
        std::cout << installed.string() << "\n";
    }
    return 0;
}
