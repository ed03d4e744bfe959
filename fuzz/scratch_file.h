#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

// A file of its own in TMPDIR for a fuzzer that must hand its input to code
// reading a path. Kept as a static and removed at exit: libFuzzer ends a run
// with exit(), which runs static destructors.
class ScratchFile {
public:
    explicit ScratchFile(const char* name) {
        std::string templ = (std::filesystem::temp_directory_path() / name).string() + "-XXXXXX";
        const int fd = ::mkstemp(templ.data());
        if (fd < 0) std::abort();
        ::close(fd);
        m_path = templ;
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    ~ScratchFile() {
        std::error_code ec;
        std::filesystem::remove(m_path, ec);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};
