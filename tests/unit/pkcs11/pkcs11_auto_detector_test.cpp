/*
 * Tests the driver auto-detector: its filename rules, vendor labels, per-platform known-driver
 * tables, and a scan of a temporary directory tree. The filename tests call the static helpers
 * directly with tables of names. The scan tests build fake modules that hold only an ELF header.
 * This lets the detector tell a module for the host architecture from a foreign one. The scan
 * expectations fix the output order: table entries, then bundled paths, then deep-scan finds, with
 * incompatible modules listed after all compatible ones.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/file_util.h"
#include "core/pkcs11/pkcs11_auto_detector.h"
#include "support/temp_dir.h"

namespace korvessa {
namespace {
namespace fs = std::filesystem;

// Both .so and .dylib names are accepted on either side of the table. A .dll name, a versioned
// suffix such as .so.1, and names where p11 sits inside another word (cryptop11, libp110, msvcp11)
// are all rejected.
TEST(Pkcs11AutoDetector, LooksLikePkcs11_FileNameRules) {
    const struct {
        const char* name;
        bool expected;
    } cases[] = {
        {"libakisp11.dylib", true},       {"opensc-pkcs11.so", true},  {"acme-p11.dylib", true},
        {"p11-kit-proxy.so", true},       {"libeps2003csp11.so", true}, {"libbit4xpki.so", true},
        {"libetoken.so", true},           {"eimza.dylib", true},        {"libocscryptoki.so", true},
        {"cryptop11.so", false},          {"libp110.dylib", false},     {"msvcp11.dylib", false},
        {"libfoo.dylib", false},          {"libakisp11.so.1", false},   {"vcruntime-pkcs11.so", false},
        {"api-ms-pkcs11.so", false},      {"opensc-pkcs11.dll", false}, {"p11.so", true},
        // A call logger, a trust store and a helper library are no card's driver.
        {"pkcs11-spy.so", false},         {"p11-kit-trust.so", false},  {"libpkcs11-helper.so", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Pkcs11AutoDetector::_looksLikePkcs11(c.name), c.expected);
    }
}

// Several names match more than one rule, such as eimza-akis.so and libturktrust-akis.so. Each
// must get the label of the earlier rule, so reordering the rules changes these results. An
// unmatched name such as p11-kit-proxy.so falls back to the "Bundled driver" label.
TEST(Pkcs11AutoDetector, VendorFromFilename_FirstRuleWins) {
    const struct {
        const char* name;
        const char* vendor;
    } cases[] = {
        {"eimza-akis.so", "E-İMZATR"},
        {"libturktrust-akis.so", "TÜRKTRUST"},
        {"libakisp11.so", "KamuSM / AKİS"},
        {"libetugrapkcs11.dylib", "e-Tuğra"},
        {"libaetpkss.so", "e-Tuğra"},
        {"libegpkcs11.so", "e-Güven"},
        {"libetpkcs11.so", "SafeNet / Gemalto / Thales eToken"},
        {"libidprimepkcs11.so", "SafeNet / Gemalto / Thales eToken"},
        {"libbit4xpki.so", "Bit4id"},
        {"libocscryptoki.so", "Oberthur (IDEMIA)"},
        {"opensc-pkcs11.so", "OpenSC"},
        {"p11-kit-proxy.so", "Bundled driver"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Pkcs11AutoDetector::_vendorFromFilename(c.name), c.vendor);
    }
}

// Every macOS vendor label except the one skipped below must reappear in the Linux table. For an
// arm64 host, no Linux path may be a .dylib or point into the x86_64 multiarch folder.
TEST(Pkcs11AutoDetector, KnownDrivers_LinuxKeepsTheVendorLabels) {
    const auto mac = Pkcs11AutoDetector::knownDrivers(Platform::macos, "arm64");
    const auto onLinux = Pkcs11AutoDetector::knownDrivers(Platform::linuxOs, "arm64");
    for (const auto& vendor : mac) {
        if (vendor.vendor == "CryptoTokenKit (Apple)") continue;  // no Linux counterpart
        SCOPED_TRACE(vendor.vendor);
        // Comparison is by label only, so a Linux entry may carry different paths or a different
        // count of them.
        EXPECT_TRUE(std::any_of(onLinux.begin(), onLinux.end(), [&](const KnownDriver& k) { return k.vendor == vendor.vendor; }));
    }
    for (const auto& vendor : onLinux)
        for (const auto& path : vendor.paths) {
            EXPECT_TRUE(path.find(".dylib") == std::string::npos) << path;
            EXPECT_TRUE(path.find("x86_64-linux-gnu") == std::string::npos) << "arm64 host got " << path;
        }
}

// A temporary machine: modules are ELF headers, x86_64 (loadable here) or
// arm64 (not), placed in a small tree.
class DriverScan : public ::testing::Test {
protected:
    // A 64-byte header is enough for the architecture check: magic, class 2 (64-bit), data 1
    // (little-endian), version 1. The 16-bit machine field is written little-endian at offsets 18
    // and 19.
    static Bytes elf(std::uint16_t machine) {
        Bytes b(64, 0);
        b[0] = 0x7F, b[1] = 'E', b[2] = 'L', b[3] = 'F', b[4] = 2, b[5] = 1, b[6] = 1;
        b[18] = static_cast<std::uint8_t>(machine);
        b[19] = static_cast<std::uint8_t>(machine >> 8);
        return b;
    }
    // Creates any missing parent folders and returns the absolute path as a string, so tests can
    // compare it with the detector's output. The default machine is the loadable one named in the
    // comment above.
    std::string put(const std::string& relative, std::uint16_t machine = 62) {
        const fs::path p = m_dir.path() / relative;
        fs::create_directories(p.parent_path());
        writeFileBytes(p, elf(machine));
        return p.string();
    }
    std::string at(const std::string& relative) const { return (m_dir.path() / relative).string(); }

    // Pins the platform and host architecture so the results do not depend on the machine running
    // the tests.
    DriverScanSetup setup() const {
        DriverScanSetup s;
        s.platform = Platform::linuxOs;
        s.hostArch = "x86_64";
        return s;
    }

    test::TempDir m_dir;
};

constexpr std::uint16_t kArm64 = 183;

TEST_F(DriverScan, ScanForDrivers_TableThenDeepScanThenIncompatible) {
    // The table's first existing path for two vendors, and also a deep-scan hit under local. The
    // deep scan must not list it a third time.
    const std::string akis = put("local/libakisp11.so");
    put("local/acme-p11.so");
    put("local/other/acme-p11.so");  // same display name as the first: listed once
    // Rejected by the filename rules, like libfoo.so below, so neither appears in the results.
    put("local/cryptop11.so");
    put("local/libfoo.so");
    const std::string deepOpensc = put("local/sub/deeper/opensc-pkcs11.so");
    fs::create_symlink(akis, at("local/link-pkcs11.so"));  // links are not followed
    // Both Bit4id files carry the arm64 machine, so whichever copy is chosen is reported as
    // incompatible.
    const std::string bit4Table = put("bit4/libbit4xpki.so", kArm64);
    const std::string bit4Deep = put("bit4/lib/libbit4xpki.so", kArm64);
    const std::string bundledAkis = put("drivers/libakisp11.so");
    const std::string bundledOpensc = put("drivers/opensc-pkcs11.so");

    DriverScanSetup s = setup();
    // KamuSM's first path is missing, so the second is used. OpenSC's only path is missing, so its
    // slot is filled by the bundled OpenSC module instead.
    s.knownDrivers = {
        {"KamuSM / TÜBİTAK AKİS", {at("missing/libakisp11.so"), akis}},
        {"TÜRKTRUST", {akis}},
        {"Bit4id", {bit4Table, at("bit4/lib/libbit4xpki.so")}},
        {"OpenSC", {at("missing/opensc-pkcs11.so")}},
    };
    // Each -1 lets the scan reach local/sub/deeper, two levels down. The absent root must be
    // skipped without failing the scan.
    s.deepScanRoots = {{at("local"), -1}, {at("bit4"), -1}, {at("absent"), -1}};
    s.bundledPaths = {bundledAkis, bundledOpensc};

    const auto found = Pkcs11AutoDetector::scanForDrivers(s);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& d : found) got.emplace_back(d.name, d.path);
    // Order: table hits, then bundled modules (a vendor known to the table first, an unknown one
    // after), then deep-scan hits named "vendor — file", then the incompatible entries. The
    // bundled AKIS module's own label differs from the table's KamuSM label, which is why it
    // counts as unknown.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"KamuSM / TÜBİTAK AKİS", akis},
        {"TÜRKTRUST", akis},
        {"OpenSC", bundledOpensc},
        {"KamuSM / AKİS", bundledAkis},  // a vendor the table does not know goes last
        {"Bundled driver — acme-p11.so", at("local/acme-p11.so")},
        {"OpenSC — opensc-pkcs11.so", deepOpensc},
        {"Bit4id (incompatible: arm64)", bit4Table},
        {"Bit4id — libbit4xpki.so (incompatible: arm64)", bit4Deep},
    };
    EXPECT_EQ(got, expected);

    // The arch fields are set only on incompatible entries and stay empty otherwise. Every name
    // starts with its vendor, so a suffix never replaces the label.
    for (const auto& d : found) {
        SCOPED_TRACE(d.name);
        const bool incompatible = d.name.find("incompatible") != std::string::npos;
        EXPECT_EQ(d.compatible, !incompatible);
        EXPECT_EQ(d.fileArch, incompatible ? std::optional<std::string>("arm64") : std::nullopt);
        EXPECT_EQ(d.hostArch, incompatible ? std::optional<std::string>("x86_64") : std::nullopt);
        EXPECT_EQ(d.name.rfind(d.vendor, 0), 0u);
    }
    // A deep-scan name without a specific rule takes the fallback vendor.
    EXPECT_EQ(found[4].vendor, "Bundled driver");
    EXPECT_EQ(found[6].vendor, "Bit4id");
}

// A table entry whose only file is incompatible is still listed, and with nothing compatible to
// come before it, it is first. The deep scan reaches the same file but adds no second entry.
TEST_F(DriverScan, ScanForDrivers_OnlyIncompatibleModuleStillComesFirst) {
    const std::string arm = put("lib/libakisp11.so", kArm64);
    DriverScanSetup s = setup();
    s.knownDrivers = {{"KamuSM / TÜBİTAK AKİS", {arm}}};
    s.deepScanRoots = {{at("lib"), -1}};  // finds the same file: not listed twice
    const auto found = Pkcs11AutoDetector::scanForDrivers(s);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FALSE(found[0].compatible);
    EXPECT_EQ(found[0].name, "KamuSM / TÜBİTAK AKİS (incompatible: arm64)");
}

// Depth 0 keeps only files directly in the root. Depth 2 reaches two/a/b but not two/a/b/c.
TEST_F(DriverScan, DeepScan_DepthLimitAndPathNormalisation) {
    put("shallow/top-pkcs11.so");
    put("shallow/sub/below-pkcs11.so");
    put("two/a/b/deep-pkcs11.so");
    put("two/a/b/c/deeper-pkcs11.so");
    const auto found = Pkcs11AutoDetector::_deepScan(
        {{at("shallow"), 0}, {at("two"), 2}}, Platform::linuxOs, "x86_64");
    std::vector<std::string> names;
    for (const auto& d : found) names.push_back(d.name);
    // Neither name matches a vendor rule, so both carry the fallback label.
    EXPECT_EQ(names, (std::vector<std::string>{"Bundled driver — top-pkcs11.so", "Bundled driver — deep-pkcs11.so"}));

    // A known path written with "./" and ".." is the same file as the deep
    // scan's result.
    DriverScanSetup s = setup();
    // The ".." is normalised away, so this path and the deep-scan hit are one file. The single
    // result keeps the table's name.
    s.knownDrivers = {{"OpenSC", {at("shallow/sub/../top-pkcs11.so")}}};
    s.deepScanRoots = {{at("shallow"), 0}};
    const auto merged = Pkcs11AutoDetector::scanForDrivers(s);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].name, "OpenSC");
}

}  // namespace
}  // namespace korvessa
