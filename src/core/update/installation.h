#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace korvessa::update {

// How the running copy was installed decides how it may be updated.
enum class InstallKind {
    debPackage,        // its files belong to the Debian package: the system's package manager updates it
    userArchive,       // unpacked from the .tar.gz into a folder of the user's: replaced folder for folder
    developmentBuild,  // run from a build tree
    unsupported,       // anything else (a copy installed by hand into a system folder)
};

struct Installation {
    InstallKind kind = InstallKind::unsupported;
    std::filesystem::path executable;          // resolved path of the running program
    std::filesystem::path root;                // userArchive: the install folder
    std::filesystem::path relativeExecutable;  // userArchive: the program inside root ("bin/korvessa")
};

struct InstallProbe {
    std::filesystem::path executable;
    std::filesystem::path buildTree;  // the configure-time build folder; empty: none
    std::filesystem::path dpkgInfoDir = "/var/lib/dpkg/info";
    std::string packageName = "korvessa";
    // HOME: an unmarked install counts as the user's only inside it.
    std::optional<std::string> home;
};

class InstallationDetector {
public:
    // The file at the top of a user-local install that marks it as one.
    static constexpr const char* kUserInstallMarker = ".korvessa-user-install";

    // In order: inside the build tree; listed in the package's file list
    // (/var/lib/dpkg/info/korvessa.list or korvessa:<arch>.list); a user
    // install: the program sits in bin/ of a folder that holds the marker,
    // or (an archive unpacked before the marker existed) holds
    // share/korvessa/assets, lies inside HOME and is writable by us.
    static Installation detect(const InstallProbe& probe);

    // The probe of the running program.
    static InstallProbe runningProbe();
};

}  // namespace korvessa::update
