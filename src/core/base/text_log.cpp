#include "core/base/text_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/base/file_util.h"
#include "core/base/time_format.h"

namespace korvessa {

std::string textLogLine(std::string_view message) {
    std::string line = "[" + formatIsoLocal(now()) + "] ";
    line.append(message);
    line.push_back('\n');
    return line;
}

void appendTextLog(const std::string& path, std::string_view message, std::uintmax_t rotateAt) noexcept {
    try {
        const std::filesystem::path p(path);
        if (p.has_parent_path()) createPrivateDirectories(p.parent_path());
        const std::string line = textLogLine(message);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return;
        struct stat st {};
        if (rotateAt > 0 && ::fstat(fd, &st) == 0 && static_cast<std::uintmax_t>(st.st_size) >= rotateAt) {
            // One older generation is kept. Several processes may rotate at
            // once (a browser starts one host per connection); rename is
            // atomic, so the worst case is a short ".1".
            ::close(fd);
            (void)::rename(path.c_str(), (path + ".1").c_str());
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (fd < 0) return;
        }
        std::size_t done = 0;
        while (done < line.size()) {
            const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    } catch (...) {
    }
}

}  // namespace korvessa
