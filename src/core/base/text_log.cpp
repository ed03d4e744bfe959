#include "core/base/text_log.h"

#include <fcntl.h>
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

void appendTextLog(const std::string& path, std::string_view message) noexcept {
    try {
        const std::filesystem::path p(path);
        if (p.has_parent_path()) createPrivateDirectories(p.parent_path());
        const std::string line = textLogLine(message);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return;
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
