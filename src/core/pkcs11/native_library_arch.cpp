/*
 * Reads the first 4096 bytes of a native library and tells whether its Mach-O or ELF header names
 * the architecture the process runs on, giving both names when they differ. check opens the file
 * and passes what it read to checkHeader, which looks only at Mach-O on macOS and at ELF or Mach-O
 * elsewhere. checkMachO and checkElf build the file's name through machOCpuName and elfArchName
 * and compare it as a string with the host name. A header that is unrecognised, too short or
 * unreadable counts as compatible; only a path that does not exist gives undetermined.
 */
#include "core/pkcs11/native_library_arch.h"

#include <fstream>
#include <system_error>
#include <filesystem>
#include <vector>

namespace korvessa {
namespace {

// Fat slice tables are read only within these bytes: at most 205 fat_arch entries or 128
// fat_arch_64 entries have their cputype inside the window.
constexpr std::size_t kHeaderBytes = 4096;

constexpr std::uint32_t kFatMagic = 0xCAFEBABE;    // fat_header, fat_arch entries of 20 bytes
constexpr std::uint32_t kFatMagic64 = 0xCAFEBABF;  // fat_arch_64 entries of 32 bytes
constexpr std::uint32_t kMhMagic = 0xFEEDFACE;
constexpr std::uint32_t kMhMagic64 = 0xFEEDFACF;
constexpr std::uint32_t kCpuX86 = 7;
constexpr std::uint32_t kCpuArm = 12;
constexpr std::uint32_t kCpuX86_64 = 0x01000007;
constexpr std::uint32_t kCpuArm64 = 0x0100000C;

// ELF e_ident and e_machine (System V ABI, "ELF Header").
constexpr std::uint8_t kElfClass32 = 1;
constexpr std::uint8_t kElfClass64 = 2;
constexpr std::uint8_t kElfDataLsb = 1;
constexpr std::uint8_t kElfDataMsb = 2;
constexpr std::uint16_t kEm386 = 3;
constexpr std::uint16_t kEmArm = 40;
constexpr std::uint16_t kEmX86_64 = 62;
constexpr std::uint16_t kEmAarch64 = 183;
constexpr std::size_t kElfMachineOffset = 18;

// Neither reader checks bounds. Callers keep at + 4 within the view: checkHeader requires 8 bytes,
// and the fat loops stop before a cut-off entry.
std::uint32_t be32(ByteView b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           std::uint32_t{b[at + 3]};
}

std::uint32_t le32(ByteView b, std::size_t at) {
    return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
           (std::uint32_t{b[at + 3]} << 24);
}

// Lower-case digits without leading zeros, and the do-while always emits at least one: 0x01000012
// gives "0x1000012" and 0 gives "0x0".
std::string hexName(std::uint32_t v) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string digits;
    do {
        digits.insert(digits.begin(), kDigits[v & 0xF]);
        v >>= 4;
    } while (v != 0);
    return "0x" + digits;
}

// hostArch is filled in only on incompatible results; compatible ones leave it at its default.
ArchCheck incompatible(std::string fileArch, const std::string& hostArch) {
    ArchCheck c;
    c.compatible = false;
    c.fileArch = std::move(fileArch);
    c.hostArch = hostArch;
    return c;
}

ArchCheck compatible(std::optional<std::string> fileArch = std::nullopt) {
    ArchCheck c;
    c.compatible = true;
    c.fileArch = std::move(fileArch);
    return c;
}

bool isMachO(std::uint32_t beMagic, std::uint32_t leMagic) {
    return beMagic == kFatMagic || beMagic == kFatMagic64 || leMagic == kMhMagic || leMagic == kMhMagic64;
}

// Mach-O <mach-o/fat.h>, <mach-o/loader.h>: a fat header lists one slice per
// architecture (big-endian); a thin header holds one cputype (little-endian
// on every architecture macOS runs on).
ArchCheck checkMachO(ByteView h, const std::string& hostArch) {
    // Every host name other than "arm64" is compared as x86_64.
    const std::uint32_t hostCpu = hostArch == "arm64" ? kCpuArm64 : kCpuX86_64;
    const std::uint32_t magic = be32(h, 0);
    if (magic == kFatMagic || magic == kFatMagic64) {
        // Each big-endian entry starts after the 8-byte header (magic, count) and begins with its
        // cputype.
        const std::size_t entrySize = magic == kFatMagic ? 20 : 32;
        const std::uint32_t count = be32(h, 4);
        std::string names;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t at = 8 + std::size_t{i} * entrySize;
            if (at + 4 > h.size()) break;
            const std::uint32_t cpu = be32(h, at);
            // The first slice that matches wins: a file with x86_64 and arm64 slices on an arm64
            // host returns compatible, named "arm64".
            if (cpu == hostCpu) return compatible(NativeLibraryArch::machOCpuName(cpu));
            if (!names.empty()) names += ", ";
            names += NativeLibraryArch::machOCpuName(cpu);
        }
        // With no match, the names read are joined, for example "x86, armv7"; a count of 0 gives
        // an empty name.
        return incompatible(names, hostArch);
    }
    // Thin header: the cputype follows the magic at offset 4 and is read little-endian.
    const std::uint32_t cpu = le32(h, 4);
    if (cpu == hostCpu) return compatible();
    return incompatible(NativeLibraryArch::machOCpuName(cpu), hostArch);
}

std::vector<std::string> machONames(ByteView h) {
    std::vector<std::string> names;
    const std::uint32_t magic = be32(h, 0);
    if (magic == kFatMagic || magic == kFatMagic64) {
        const std::size_t entrySize = magic == kFatMagic ? 20 : 32;
        const std::uint32_t count = be32(h, 4);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t at = 8 + std::size_t{i} * entrySize;
            if (at + 4 > h.size()) break;
            names.push_back(NativeLibraryArch::machOCpuName(be32(h, at)));
        }
    } else {
        names.push_back(NativeLibraryArch::machOCpuName(le32(h, 4)));
    }
    return names;
}

// The module must match the process in word size, byte order and machine;
// glibc's loader refuses anything else ("wrong ELF class", "cannot open
// shared object file: ... wrong machine type").
ArchCheck checkElf(ByteView h, const std::string& hostArch) {
    // A header too short to hold e_machine, or one with an unknown EI_DATA byte, is passed as
    // compatible.
    if (h.size() < kElfMachineOffset + 2) return compatible();
    const std::uint8_t elfClass = h[4];
    const std::uint8_t data = h[5];
    if (data != kElfDataLsb && data != kElfDataMsb) return compatible();
    const std::uint16_t machine =
        data == kElfDataLsb
            ? static_cast<std::uint16_t>(h[kElfMachineOffset] | (h[kElfMachineOffset + 1] << 8))
            : static_cast<std::uint16_t>((h[kElfMachineOffset] << 8) | h[kElfMachineOffset + 1]);
    std::string name = NativeLibraryArch::elfArchName(machine, elfClass);
    // Every architecture named above runs little-endian here.
    if (data == kElfDataMsb) name += " (big-endian)";
    // The class suffix makes the difference: on an x86_64 host, EM_X86_64 with class 2 gives
    // "x86_64" and matches, while class 1 gives "x86_64 (32-bit)" and does not.
    if (name == hostArch) return compatible();
    return incompatible(name, hostArch);
}

}  // namespace

// Fixed at compile time, using the same strings that machOCpuName and elfArchName produce, so a
// plain string comparison decides compatibility.
std::string NativeLibraryArch::hostArch() {
#if defined(__aarch64__) || defined(__arm64__)
    return "arm64";
#elif defined(__x86_64__)
    return "x86_64";
#elif defined(__i386__)
    return "x86";
#elif defined(__arm__)
    return "armv7";
#else
    return "unknown";
#endif
}

std::string NativeLibraryArch::machOCpuName(std::uint32_t cpuType) {
    switch (cpuType) {
        case kCpuX86: return "x86";
        case kCpuArm: return "armv7";
        case kCpuX86_64: return "x86_64";
        case kCpuArm64: return "arm64";
        default: return hexName(cpuType);
    }
}

std::string NativeLibraryArch::elfArchName(std::uint16_t machine, std::uint8_t elfClass) {
    std::string name;
    std::uint8_t usual;
    switch (machine) {
        case kEm386: name = "x86", usual = kElfClass32; break;
        case kEmX86_64: name = "x86_64", usual = kElfClass64; break;
        case kEmArm: name = "armv7", usual = kElfClass32; break;
        case kEmAarch64: name = "arm64", usual = kElfClass64; break;
        default: return hexName(machine);
    }
    // A suffix is added only when the class differs from the machine's usual one; any other class
    // byte adds nothing.
    if (elfClass == kElfClass32 && usual != kElfClass32) name += " (32-bit)";
    if (elfClass == kElfClass64 && usual != kElfClass64) name += " (64-bit)";
    return name;
}

ArchCheck NativeLibraryArch::checkHeader(ByteView h, Platform platform, const std::string& hostArch) {
    // Fewer than 8 bytes holds no magic and cputype to read, so the file counts as compatible.
    if (h.size() < 8) return compatible();
    const std::uint32_t beMagic = be32(h, 0);
    const std::uint32_t leMagic = le32(h, 0);
    // On macOS only Mach-O files are judged; an ELF file passes.
    if (platform == Platform::macos) {
        if (isMachO(beMagic, leMagic)) return checkMachO(h, hostArch);
        return compatible();
    }
    if (h[0] == 0x7F && h[1] == 'E' && h[2] == 'L' && h[3] == 'F') return checkElf(h, hostArch);
    // On other platforms a Mach-O file is always incompatible and is named "Mach-O" followed by
    // its slice names.
    if (isMachO(beMagic, leMagic)) {
        std::string names;
        for (const auto& n : machONames(h)) names += (names.empty() ? "" : ", ") + n;
        return incompatible("Mach-O " + names, hostArch);
    }
    return compatible();
}

ArchCheck NativeLibraryArch::check(const std::string& path, Platform platform, const std::string& hostArch) {
    try {
        std::error_code ec;
        // A missing path sets only undetermined and leaves compatible at its default.
        if (!std::filesystem::exists(path, ec) || ec) {
            ArchCheck c;
            c.undetermined = true;
            return c;
        }
        std::ifstream in(path, std::ios::binary);
        // A file that exists but cannot be opened counts as compatible.
        if (!in) return compatible();
        std::vector<std::uint8_t> header(kHeaderBytes);
        in.read(reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(header.size()));
        // Trimmed to the bytes actually read, so a short file gives a short view and the size
        // guards in checkHeader apply.
        header.resize(static_cast<std::size_t>(in.gcount()));
        return checkHeader(header, platform, hostArch);
    } catch (...) {
        return compatible();
    }
}

ArchCheck NativeLibraryArch::check(const std::string& path) { return check(path, hostPlatform(), hostArch()); }

}  // namespace korvessa
