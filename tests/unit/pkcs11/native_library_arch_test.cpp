/*
 * Tests for NativeLibraryArch, which reads a shared library's header and decides whether its
 * architecture suits the host. Helpers build minimal Mach-O fat and thin headers and ELF headers
 * byte by byte. checkHeader is tested on these in memory, and check on real files: a missing one,
 * a written one and the running test binary. Each ArchCheck result carries compatible,
 * undetermined, a file architecture text and the host architecture.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/file_util.h"
#include "core/pkcs11/native_library_arch.h"
#include "support/temp_dir.h"

namespace korvessa {
namespace {

// Writes v big-endian at offset at, growing the buffer if needed; for example, 0xCAFEBABE at 0
// gives CA FE BA BE.
void putBe32(Bytes& b, std::size_t at, std::uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// Little-endian counterpart of putBe32; for example, 0xFEEDFACF at 0 gives CF FA ED FE.
void putLe32(Bytes& b, std::size_t at, std::uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Mach-O fat header: magic, count, then one entry per slice whose first word
// is the cputype (all big-endian).
Bytes fat(std::uint32_t magic, std::vector<std::uint32_t> cpus) {
    // Each slice entry is 20 bytes under 0xCAFEBABE and 32 under the other magic, so slice i's
    // cputype sits at 8 + i * entry. For example, two 20-byte entries put cputypes at 8 and 28,
    // and the header is 48 bytes.
    const std::size_t entry = magic == 0xCAFEBABE ? 20 : 32;
    Bytes b;
    putBe32(b, 0, magic);
    putBe32(b, 4, static_cast<std::uint32_t>(cpus.size()));
    for (std::size_t i = 0; i < cpus.size(); ++i) putBe32(b, 8 + i * entry, cpus[i]);
    // Pads the last entry to its full width, since only its first word was written.
    b.resize(8 + cpus.size() * entry);
    return b;
}

// Thin header: little-endian magic, then the cputype, with the rest of the 32 bytes zero.
Bytes thin(std::uint32_t cpu) {
    Bytes b;
    putLe32(b, 0, 0xFEEDFACF);
    putLe32(b, 4, cpu);
    b.resize(32);
    return b;
}

// ELF e_ident (class, data) and e_machine at offset 18.
Bytes elf(std::uint8_t elfClass, std::uint8_t data, std::uint16_t machine) {
    Bytes b(64, 0);
    b[0] = 0x7F, b[1] = 'E', b[2] = 'L', b[3] = 'F', b[4] = elfClass, b[5] = data, b[6] = 1;
    b[16] = 3;  // ET_DYN
    // A data value of 2 stores e_machine big-endian and any other value little-endian. For
    // example, machine 183 little-endian gives b[18] = 183 and b[19] = 0.
    if (data == 2) {
        b[18] = static_cast<std::uint8_t>(machine >> 8), b[19] = static_cast<std::uint8_t>(machine);
    } else {
        b[18] = static_cast<std::uint8_t>(machine), b[19] = static_cast<std::uint8_t>(machine >> 8);
    }
    return b;
}

// The 64-bit cputypes are the 32-bit ones with bit 24 set, for example 0x01000007 against 7.
constexpr std::uint32_t kX86 = 7, kArm = 12, kX86_64 = 0x01000007, kArm64 = 0x0100000C;

TEST(NativeLibraryArch, CheckHeader_DecidesByPlatformFormat) {
    const struct {
        const char* name;
        Bytes header;
        Platform platform;
        const char* host;
        bool compatible;
        std::optional<std::string> fileArch;
    } cases[] = {
        {"universal on arm64", fat(0xCAFEBABE, {kX86_64, kArm64}), Platform::macos, "arm64", true, "arm64"},
        {"universal on x86_64", fat(0xCAFEBABE, {kX86_64, kArm64}), Platform::macos, "x86_64", true, "x86_64"},
        {"fat without host slice", fat(0xCAFEBABE, {kArm64, kArm}), Platform::macos, "x86_64", false, "arm64, armv7"},
        {"fat64 entries", fat(0xCAFEBABF, {kX86, kArm64}), Platform::macos, "arm64", true, "arm64"},
        {"fat64 without host slice", fat(0xCAFEBABF, {kX86, 0x12}), Platform::macos, "arm64", false, "x86, 0x12"},
        {"thin arm64 on x86_64", thin(kArm64), Platform::macos, "x86_64", false, "arm64"},
        {"thin x86_64 on x86_64", thin(kX86_64), Platform::macos, "x86_64", true, std::nullopt},
        {"thin unknown cpu", thin(0x0200000C), Platform::macos, "arm64", false, "0x200000c"},
        {"ELF on macOS is not judged", elf(1, 1, 3), Platform::macos, "arm64", true, std::nullopt},
        {"ELF x86_64 on x86_64", elf(2, 1, 62), Platform::linuxOs, "x86_64", true, std::nullopt},
        {"ELF aarch64 on arm64", elf(2, 1, 183), Platform::linuxOs, "arm64", true, std::nullopt},
        {"ELF 32-bit x86 on x86_64", elf(1, 1, 3), Platform::linuxOs, "x86_64", false, "x86"},
        {"ELF aarch64 on x86_64", elf(2, 1, 183), Platform::linuxOs, "x86_64", false, "arm64"},
        {"ELF x86_64 on arm64", elf(2, 1, 62), Platform::linuxOs, "arm64", false, "x86_64"},
        {"ELF 32-bit arm on arm64", elf(1, 1, 40), Platform::linuxOs, "arm64", false, "armv7"},
        {"ELF x32 ABI", elf(1, 1, 62), Platform::linuxOs, "x86_64", false, "x86_64 (32-bit)"},
        {"ELF big-endian aarch64", elf(2, 2, 183), Platform::linuxOs, "arm64", false, "arm64 (big-endian)"},
        {"ELF RISC-V", elf(2, 1, 243), Platform::linuxOs, "x86_64", false, "0xf3"},
        {"Mach-O on Linux", fat(0xCAFEBABE, {kX86_64, kArm64}), Platform::linuxOs, "x86_64", false,
         "Mach-O x86_64, arm64"},
        {"thin Mach-O on Linux", thin(kX86_64), Platform::linuxOs, "x86_64", false, "Mach-O x86_64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Per the expected column, fileArch names the matching slice of a fat header but stays
        // empty for a matching thin or ELF header.
        const ArchCheck r = NativeLibraryArch::checkHeader(c.header, c.platform, c.host);
        EXPECT_EQ(r.compatible, c.compatible);
        // A header given in memory is never undetermined; only check on a missing file sets that.
        EXPECT_FALSE(r.undetermined);
        EXPECT_EQ(r.fileArch, c.fileArch);
        if (!c.compatible) {
            EXPECT_EQ(r.hostArch, c.host);
        }
    }
}

TEST(NativeLibraryArch, CheckHeader_TooShortOrForeignBytesCountAsCompatible) {
    const Bytes threeBytes{0x7F, 'E', 'L'};
    Bytes shortElf = elf(1, 1, 3);
    shortElf.resize(12);  // ends before e_machine
    Bytes truncatedFat = fat(0xCAFEBABE, {kArm64, kArm64});
    truncatedFat.resize(10);  // count says 2, not one cputype is present
    // Headers that are too short or not recognised count as compatible on both platforms.
    for (const Platform p : {Platform::macos, Platform::linuxOs}) {
        EXPECT_TRUE(NativeLibraryArch::checkHeader(threeBytes, p, "x86_64").compatible);
        EXPECT_TRUE(NativeLibraryArch::checkHeader(toBytes("#!/bin/sh\necho hi\n"), p, "x86_64").compatible);
    }
    EXPECT_TRUE(NativeLibraryArch::checkHeader(shortElf, Platform::linuxOs, "x86_64").compatible);
    // In contrast, a fat magic with a count but no entries is judged incompatible, with an empty
    // architecture text.
    const ArchCheck fatResult = NativeLibraryArch::checkHeader(truncatedFat, Platform::macos, "x86_64");
    EXPECT_FALSE(fatResult.compatible);
    EXPECT_EQ(fatResult.fileArch, "");
}

TEST(NativeLibraryArch, Check_ReadsFilesAndReportsMissingOnesAsUndetermined) {
    test::TempDir dir;
    // A missing file is undetermined and not compatible, yet loadable() still allows it.
    const auto missing = NativeLibraryArch::check((dir.path() / "none.so").string(), Platform::linuxOs, "x86_64");
    EXPECT_TRUE(missing.undetermined);
    EXPECT_FALSE(missing.compatible);
    EXPECT_TRUE(missing.loadable());

    const auto arm = dir.path() / "arm.so";
    writeFileBytes(arm, elf(2, 1, 183));
    // An aarch64 ELF file on an x86_64 host fails loadable() and names its architecture.
    const auto r = NativeLibraryArch::check(arm.string(), Platform::linuxOs, "x86_64");
    EXPECT_FALSE(r.loadable());
    EXPECT_EQ(r.fileArch, "arm64");

    const auto tiny = dir.path() / "tiny.so";
    writeFileBytes(tiny, Bytes{1, 2, 3});
    EXPECT_TRUE(NativeLibraryArch::check(tiny.string(), Platform::macos, "x86_64").compatible);
}

TEST(NativeLibraryArch, Check_TheRunningTestBinaryMatchesTheHost) {
    // /proc/self/exe resolves to this test executable, built for the host. The overload given only
    // a path must therefore accept it.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const ArchCheck r = NativeLibraryArch::check(self);
    EXPECT_TRUE(r.compatible) << r.fileArch.value_or("?") << " vs " << NativeLibraryArch::hostArch();
}

}  // namespace
}  // namespace korvessa
