#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/bytes.h"
#include "core/base/platform_paths.h"

namespace korvessa {

// Whether a module file can be mapped into this process. `undetermined`:
// the file does not exist, so nothing could be checked.
struct ArchCheck {
    bool compatible = false;
    bool undetermined = false;
    std::optional<std::string> fileArch;  // set when incompatible (and for a matching fat slice)
    std::optional<std::string> hostArch;  // set when incompatible

    bool loadable() const noexcept { return compatible || undetermined; }
};

// Reads the first bytes of a module to compare its processor architecture with
// the running process, so that a wrong build is named instead of failing
// inside the dynamic loader with a vague message.
//
// macOS: Mach-O thin and fat headers decide; any other file counts as
// compatible. Linux: the ELF header decides (class and e_machine); a Mach-O
// file is reported incompatible, as no Linux loader maps it; any other file
// counts as compatible. Never fails: an unreadable file counts as compatible.
class NativeLibraryArch {
public:
    static ArchCheck check(const std::string& path);
    static ArchCheck check(const std::string& path, Platform platform, const std::string& hostArch);
    // The decision on the first bytes of a file (up to 4096).
    static ArchCheck checkHeader(ByteView header, Platform platform, const std::string& hostArch);

    // The running process's architecture: "x86_64" or "arm64" (also "x86" or
    // "armv7" for such builds). A process under Rosetta reports "x86_64".
    static std::string hostArch();

    // Mach-O cputype names: 7 x86, 12 armv7, 0x01000007 x86_64, 0x0100000c
    // arm64, anything else "0x" + lower-case hex.
    static std::string machOCpuName(std::uint32_t cpuType);
    // ELF names from e_machine and EI_CLASS (1 = 32-bit, 2 = 64-bit): x86,
    // x86_64, armv7, arm64; a class unusual for the machine adds " (32-bit)"
    // or " (64-bit)"; an unknown machine is "0x" + lower-case hex.
    static std::string elfArchName(std::uint16_t machine, std::uint8_t elfClass);
};

}  // namespace korvessa
