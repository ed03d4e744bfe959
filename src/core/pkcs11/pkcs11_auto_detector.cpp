/*
 * Finds PKCS#11 module files in passes that feed one result list. scanForDrivers merges the
 * bundled drivers into the known-path table under the vendor label taken from their file name. It
 * then probes each vendor's paths in order, keeping the first loadable file or else the first
 * incompatible one. A deep scan of folder roots then adds files whose lower-case names pass
 * _looksLikePkcs11. The sets seenPaths and seenNames carry over from one pass to the next, so the
 * order of the passes decides which entry survives a duplicate.
 */
#include "core/pkcs11/pkcs11_auto_detector.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "build_config.h"
#include "core/base/bytes.h"
#include "core/pkcs11/bundled_drivers.h"
#include "core/pkcs11/native_library_arch.h"

namespace korvessa {
namespace fs = std::filesystem;
namespace {

// lexically_normal works on the text alone, without touching the file system or resolving links,
// so "/usr/lib/./x.so" and "/usr/lib//x.so" compare equal, but a symlink and its target do not.
std::string normalised(const std::string& path) { return fs::path(path).lexically_normal().string(); }

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

bool containsAny(const std::string& text, std::initializer_list<std::string_view> parts) {
    return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return contains(text, p); });
}

// These are ASCII-only tests, so the result does not depend on the locale; callers pass lower-case
// names, so upper-case letters never need to count.
bool isLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "(^|[^a-z0-9])p11([^0-9]|$)": p11 as its own word (p11-kit-proxy.so,
// acme-p11.dylib) but not inside one (cryptop11.so) nor before a digit
// (libp110.dylib).
bool hasP11Word(const std::string& name) {
    // The search restarts one character after each rejected hit, so a later standalone "p11" is
    // still found; "acme-p11.dylib" passes ('-' before, '.' after), while "cryptop11.so" fails
    // ('o' before).
    for (std::size_t at = name.find("p11"); at != std::string::npos; at = name.find("p11", at + 1)) {
        const bool before = at == 0 || !isLowerAlnum(name[at - 1]);
        // A name ending exactly in "p11" counts as having nothing after it.
        const bool after = at + 3 == name.size() || !isDigit(name[at + 3]);
        if (before && after) return true;
    }
    return false;
}

// Gives the Debian multiarch folder name; any other value, including "x86_64" and unknown
// architectures, falls back to the x86_64 triplet.
std::string multiarchTriplet(const std::string& hostArch) {
    if (hostArch == "arm64") return "aarch64-linux-gnu";
    if (hostArch == "x86") return "i386-linux-gnu";
    if (hostArch == "armv7") return "arm-linux-gnueabihf";
    return "x86_64-linux-gnu";
}

// The error_code overload turns a permission or I/O error into false instead of an exception.
bool existsQuietly(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec) && !ec;
}

// Lists one folder, sorted by name so that results do not depend on the
// file system's directory order, and enters subfolders up to the depth.
void walk(const fs::path& dir, int depthLeft, std::vector<fs::path>& files) {
    // A folder that cannot be opened contributes no files and stops nothing else.
    std::error_code ec;
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    if (ec) return;
    std::vector<fs::directory_entry> entries;
    // A listing error stops the listing but keeps the entries gathered so far.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        entries.push_back(*it);
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const auto& entry : entries) {
        // symlink_status does not follow links, so a linked file or folder is neither regular nor
        // a directory here and is skipped; this also keeps a link loop from recursing.
        const auto status = entry.symlink_status(ec);
        if (ec) continue;
        if (fs::is_regular_file(status)) {
            files.push_back(entry.path());
        } else if (fs::is_directory(status) && depthLeft != 0) {
            // A negative depth is passed on unchanged (no limit), and a positive one drops by one.
            // With /opt at 3, for example, walk enters /opt/a (2), /opt/a/b (1) and /opt/a/b/c
            // (0), then lists c's files without entering its subfolders.
            walk(entry.path(), depthLeft < 0 ? depthLeft : depthLeft - 1, files);
        }
    }
}

}  // namespace

// Only names ending exactly in ".so" or ".dylib" qualify, so a versioned file such as
// "libaetpkss.so.3" is never picked up by the deep scan, though the known table can still name it.
bool Pkcs11AutoDetector::_looksLikePkcs11(const std::string& name) {
    if (!endsWith(name, ".dylib") && !endsWith(name, ".so")) return false;
    // Runtime libraries of other systems that merely contain the letters.
    for (const char* prefix : {"msvc", "vcomp", "vcamp", "vcruntime", "concrt", "ucrtbase", "api-ms-"})
        if (startsWith(name, prefix)) return false;
    // Modules that are no card's driver: OpenSC's call logger, p11-kit's
    // view of the system trust store, and a helper library for applications.
    if (containsAny(name, {"pkcs11-spy", "pkcs11_spy", "p11-kit-trust", "pkcs11-helper"})) return false;
    // Exclusions run first, so "pkcs11-spy.so" is rejected even though it contains "pkcs11".
    return contains(name, "pkcs11") || hasP11Word(name) ||
           containsAny(name, {"akis", "etugra", "aetpkss", "asep11", "egpkcs", "etpkcs", "eps2003", "idprime", "bit4",
                              "ocscryptoki", "opensc", "etoken", "turktrust", "eimza", "imzatr"});
}

// The first matching rule wins, so the order matters: "libakisp11.so" gives the AKİS label, while
// a name that also holds "turktrust" or "eimza" goes to those labels. A name matching nothing,
// such as "p11-kit-proxy.so", gets "Bundled driver".
std::string Pkcs11AutoDetector::_vendorFromFilename(const std::string& name) {
    if (containsAny(name, {"eimza", "imzatr"})) return "E-İMZATR";
    if (contains(name, "turktrust")) return "TÜRKTRUST";
    if (contains(name, "akis")) return "KamuSM / AKİS";
    if (containsAny(name, {"etugra", "aetpkss"})) return "e-Tuğra";
    if (contains(name, "egpkcs")) return "e-Güven";
    if (containsAny(name, {"etpkcs", "eps2003", "idprime"})) return "SafeNet / Gemalto / Thales eToken";
    if (contains(name, "bit4")) return "Bit4id";
    if (contains(name, "ocscryptoki")) return "Oberthur (IDEMIA)";
    if (contains(name, "opensc")) return "OpenSC";
    return "Bundled driver";
}

// Within each vendor, paths are probed in the listed order. The same file can sit under several
// vendors (libakisp11 under AKİS, TÜRKTRUST and E-İMZATR), and the known pass does not check
// seenPaths, so one file can yield one compatible entry per vendor.
std::vector<KnownDriver> Pkcs11AutoDetector::knownDrivers(Platform platform, const std::string& hostArch) {
    if (platform == Platform::macos) {
        return {
            {"KamuSM / TÜBİTAK AKİS",
             {"/Library/Akis/libakisp11.dylib", "/usr/local/lib/libakisp11.dylib",
              "/System/Library/Java/Extensions/libakisp11.dylib"}},
            {"e-Tuğra",
             {"/Library/eTugra/libeTugraPKCS11.dylib", "/Library/eTugra/lib/libeTugraPKCS11.dylib",
              "/Library/eTugra/lib/libASEP11.dylib", "/Library/eTugra/lib/libaetpkss.dylib",
              "/Library/eTugra/lib/libaetpkss1.dylib", "/Library/eTugra/lib/libeTPkcs11.dylib",
              "/Library/Athena/libASEP11.dylib", "/Library/Athena/lib/libASEP11.dylib",
              "/usr/local/lib/libeTugraPKCS11.dylib", "/usr/local/lib/libASEP11.dylib",
              "/usr/local/lib/libaetpkss.dylib", "/usr/local/lib/libaetpkss1.dylib",
              "/usr/local/lib/libeTPkcs11.dylib"}},
            {"e-Güven",
             {"/Library/e-Guven/libegpkcs11.dylib", "/usr/local/lib/libegpkcs11.dylib",
              "/usr/local/lib/libeTPkcs11.dylib"}},
            {"TÜRKTRUST",
             {"/Library/TURKTRUST/lib/libakisp11.dylib", "/Library/TurkTrust/lib/libakisp11.dylib",
              "/usr/local/lib/libakisp11.dylib"}},
            {"E-İMZATR",
             {"/Library/EIMZATR/lib/libakisp11.dylib", "/Library/E-ImzaTR/lib/libakisp11.dylib",
              "/usr/local/lib/libakisp11.dylib"}},
            {"SafeNet / Gemalto / Thales eToken",
             {"/usr/local/lib/libeTPkcs11.dylib", "/Library/Frameworks/eToken.framework/Versions/Current/libeTPkcs11.dylib",
              "/Library/Frameworks/eToken.framework/Versions/A/libeToken.dylib", "/usr/local/lib/libIDPrimePKCS11.dylib"}},
            {"Aladdin eToken", {"/usr/local/lib/libeTPkcs11.dylib"}},
            {"Oberthur (IDEMIA)", {"/Library/OberthurAWP/libOcsCryptoki.dylib", "/usr/local/lib/libOcsCryptoki.dylib"}},
            {"Bit4id", {"/Library/Bit4id/pkcs11/libbit4xpki.dylib", "/usr/local/lib/libbit4xpki.dylib"}},
            {"OpenSC",
             {"/Library/OpenSC/lib/opensc-pkcs11.so", "/usr/local/lib/opensc-pkcs11.so",
              "/opt/homebrew/lib/opensc-pkcs11.so", "/usr/local/lib/pkcs11/opensc-pkcs11.so"}},
            {"CryptoTokenKit (Apple)", {"/usr/lib/ssl-pkcs11.so"}},
        };
    }
    // Vendor packages for Debian and Ubuntu install to /usr/lib, RPM builds to
    // /usr/lib64, distribution modules to the multiarch folder. e-Güven,
    // TÜRKTRUST and E-İMZATR issue AKİS cards or SafeNet tokens and ship no
    // module of their own on Linux, so their entries point at those.
    const std::string m = "/usr/lib/" + multiarchTriplet(hostArch);
    // m is the multiarch folder for hostArch, for example /usr/lib/aarch64-linux-gnu on arm64.
    return {
        {"KamuSM / TÜBİTAK AKİS",
         {"/usr/lib/libakisp11.so", "/usr/lib/akia/libakisp11.so", "/usr/local/lib/libakisp11.so",
          m + "/libakisp11.so", "/usr/lib64/libakisp11.so"}},
        {"e-Tuğra",
         {"/usr/lib/libeTugraPKCS11.so", "/usr/lib/libaetpkss.so", "/usr/lib/libaetpkss.so.3", "/usr/lib/libASEP11.so",
          "/usr/lib64/libaetpkss.so", "/usr/local/lib/libeTugraPKCS11.so", "/usr/local/lib/libASEP11.so",
          "/usr/local/lib/libaetpkss.so", "/usr/lib/libeTPkcs11.so"}},
        {"e-Güven",
         {"/usr/lib/libegpkcs11.so", "/usr/local/lib/libegpkcs11.so", "/usr/lib/libakisp11.so",
          "/usr/lib/libeTPkcs11.so"}},
        {"TÜRKTRUST", {"/usr/lib/libakisp11.so", "/usr/lib/akia/libakisp11.so", "/usr/local/lib/libakisp11.so"}},
        {"E-İMZATR", {"/usr/lib/libakisp11.so", "/usr/lib/akia/libakisp11.so", "/usr/local/lib/libakisp11.so"}},
        {"SafeNet / Gemalto / Thales eToken",
         {"/usr/lib/libeTPkcs11.so", "/usr/lib/libIDPrimePKCS11.so", "/usr/lib64/libeTPkcs11.so",
          "/usr/lib64/libeToken.so", "/usr/lib64/pkcs11/libeTPkcs11.so", "/usr/lib64/libIDPrimePKCS11.so",
          "/usr/lib/libeToken.so", "/usr/local/lib/libeTPkcs11.so"}},
        {"Aladdin eToken", {"/usr/lib/libeTPkcs11.so", "/usr/local/lib/libeTPkcs11.so"}},
        {"Oberthur (IDEMIA)",
         {"/usr/local/AWP/lib/libOcsCryptoki.so", "/usr/lib/libOcsCryptoki.so", "/usr/local/lib/libOcsCryptoki.so"}},
        {"Bit4id", {"/usr/lib/libbit4xpki.so", "/usr/lib/bit4id/libbit4xpki.so", "/usr/local/lib/libbit4xpki.so"}},
        {"OpenSC",
         {m + "/opensc-pkcs11.so", m + "/pkcs11/opensc-pkcs11.so", "/usr/lib64/opensc-pkcs11.so",
          "/usr/lib64/pkcs11/opensc-pkcs11.so", "/usr/lib/opensc-pkcs11.so", "/usr/local/lib/opensc-pkcs11.so"}},
        // Linux's counterpart of a system-wide token layer: one module that
        // forwards to every module registered with p11-kit.
        {"p11-kit proxy", {m + "/p11-kit-proxy.so", "/usr/lib64/p11-kit-proxy.so"}},
    };
}

// env is used only to find the application's Linux support folder. The macOS list contains only
// fixed folders, each walked without a depth limit.
std::vector<DeepScanRoot> Pkcs11AutoDetector::deepScanRoots(Platform platform, const EnvLookup& env,
                                                            const std::string& hostArch) {
    if (platform == Platform::macos) {
        std::vector<DeepScanRoot> roots;
        for (const char* p : {"/Library/eTugra", "/Library/Akis", "/Library/e-Guven", "/Library/TURKTRUST",
                              "/Library/TurkTrust", "/Library/EIMZATR", "/Library/E-ImzaTR", "/Library/Athena",
                              "/Library/Bit4id", "/Library/OberthurAWP", "/Library/OpenSC",
                              "/Library/Frameworks/eToken.framework", "/usr/local/lib", "/opt/homebrew/lib"})
            roots.push_back({p, -1});
        // The drivers folder under Application Support is named after the build's bundle id.
        roots.push_back({std::string("/Library/Application Support/") + build::kBundleId + "/drivers", -1});
        return roots;
    }
    // Vendor folders in full; the big library folders only at their top
    // level (modules sit directly in them, and a full walk of /usr/lib costs
    // seconds); /usr/local/lib and /opt a few levels deep.
    const std::string m = "/usr/lib/" + multiarchTriplet(hostArch);
    return {
        {"/usr/lib/akia", -1},
        {"/usr/lib/bit4id", -1},
        {"/usr/local/AWP", -1},
        {"/usr/lib/pkcs11", -1},
        {m + "/pkcs11", -1},
        {"/usr/lib64/pkcs11", -1},
        {"/usr/lib", 0},
        {m, 0},
        {"/usr/lib64", 0},
        {"/usr/local/lib", 2},
        {"/opt", 3},
        {paths::supportDir(Platform::linuxOs, env) + "/drivers", -1},
    };
}

// Roots that are missing, or not a directory, are skipped. Each file whose lower-case name passes
// is checked for architecture and named "vendor — original file name".
std::vector<DetectedDriver> Pkcs11AutoDetector::_deepScan(const std::vector<DeepScanRoot>& roots, Platform platform,
                                                          const std::string& hostArch) {
    std::vector<DetectedDriver> out;
    for (const auto& root : roots) {
        std::error_code ec;
        if (!fs::is_directory(root.path, ec)) continue;
        std::vector<fs::path> files;
        walk(root.path, root.maxDepth, files);
        for (const auto& file : files) {
            try {
                const std::string fileName = file.filename().string();
                const std::string lower = toLowerAscii(fileName);
                // The rules get the lower-case name, but the displayed name keeps the original
                // case.
                if (!_looksLikePkcs11(lower)) continue;
                const ArchCheck arch = NativeLibraryArch::check(file.string(), platform, hostArch);
                const std::string vendor = _vendorFromFilename(lower);
                DetectedDriver d;
                d.path = file.string();
                d.compatible = arch.loadable();
                d.name = vendor + " — " + fileName;
                d.vendor = vendor;
                if (!d.compatible) {
                    // If no architecture was read, value_or leaves the note as "(incompatible: )".
                    d.name += " (incompatible: " + arch.fileArch.value_or("") + ")";
                    d.fileArch = arch.fileArch;
                    d.hostArch = arch.hostArch;
                }
                out.push_back(std::move(d));
            } catch (...) {
                // A file that cannot be examined is skipped.
            }
        }
    }
    return out;
}

// The table is copied, so the caller's setup is not modified.
std::vector<DetectedDriver> Pkcs11AutoDetector::scanForDrivers(const DriverScanSetup& setup) {
    std::vector<KnownDriver> table = setup.knownDrivers;
    for (const auto& bundled : setup.bundledPaths) {
        const std::string vendor = _vendorFromFilename(toLowerAscii(fs::path(bundled).filename().string()));
        // Bundled files join the table entry whose label equals the one derived from their name;
        // "libetugrapkcs11.dylib", for example, gives "e-Tuğra" and joins that entry. A label with
        // no matching entry becomes a new entry at the end.
        auto it = std::find_if(table.begin(), table.end(), [&](const KnownDriver& k) { return k.vendor == vendor; });
        if (it == table.end())
            table.push_back({vendor, {bundled}});
        else
            it->paths.insert(it->paths.begin(), bundled);
    }

    std::vector<DetectedDriver> compatible, incompatible;
    std::set<std::string> seenPaths, seenNames;
    for (const auto& vendor : table) {
        std::optional<DetectedDriver> firstIncompatible;
        bool found = false;
        for (const auto& path : vendor.paths) {
            // existsQuietly runs before the architecture check, so a missing path is skipped
            // rather than reported as undetermined.
            if (!existsQuietly(path)) continue;
            const ArchCheck arch = NativeLibraryArch::check(path, setup.platform, setup.hostArch);
            // The first loadable path ends the vendor's search. Incompatible paths tried before it
            // are not added to seenPaths, so the deep scan may still list them as incompatible.
            if (arch.loadable()) {
                compatible.push_back({vendor.vendor, path, true, std::nullopt, std::nullopt, vendor.vendor});
                seenPaths.insert(normalised(path));
                seenNames.insert(vendor.vendor);
                found = true;
                break;
            }
            // Only the first incompatible path is kept, so a vendor gives at most one entry.
            if (!firstIncompatible)
                firstIncompatible = DetectedDriver{vendor.vendor + " (incompatible: " + arch.fileArch.value_or("") + ")",
                                                   path, false, arch.fileArch, arch.hostArch, vendor.vendor};
        }
        if (!found && firstIncompatible) {
            // Recording the incompatible path stops the deep scan from listing the same file
            // again.
            seenPaths.insert(normalised(firstIncompatible->path));
            incompatible.push_back(std::move(*firstIncompatible));
        }
    }

    for (auto& d : _deepScan(setup.deepScanRoots, setup.platform, setup.hostArch)) {
        if (seenPaths.count(normalised(d.path)) != 0) continue;
        // A compatible deep-scan hit is dropped when an earlier one had the same name, that is the
        // same vendor label and file name; opensc-pkcs11.so under both /usr/lib and
        // /usr/local/lib, for example, is listed once. Incompatible hits are deduplicated by path
        // only.
        if (d.compatible && seenNames.count(d.name) != 0) continue;
        seenPaths.insert(normalised(d.path));
        if (d.compatible) {
            seenNames.insert(d.name);
            compatible.push_back(std::move(d));
        } else {
            incompatible.push_back(std::move(d));
        }
    }

    // Each group keeps the order it was found in: known table first, then deep-scan roots in
    // order, then file names sorted.
    compatible.insert(compatible.end(), std::make_move_iterator(incompatible.begin()),
                      std::make_move_iterator(incompatible.end()));
    return compatible;
}

// The host architecture is read before the tables are built, because the Linux paths depend on its
// multiarch triplet.
DriverScanSetup Pkcs11AutoDetector::defaultSetup() {
    DriverScanSetup setup;
    setup.platform = hostPlatform();
    setup.hostArch = NativeLibraryArch::hostArch();
    setup.knownDrivers = knownDrivers(setup.platform, setup.hostArch);
    setup.deepScanRoots = deepScanRoots(setup.platform, processEnvironment(), setup.hostArch);
    // The bundled drivers are unpacked here, each time a default setup is built.
    setup.bundledPaths = BundledDrivers::ensureExtracted();
    return setup;
}

std::vector<DetectedDriver> Pkcs11AutoDetector::scanForDrivers() {
    try {
        return scanForDrivers(defaultSetup());
    } catch (...) {
        return {};
    }
}

}  // namespace korvessa
