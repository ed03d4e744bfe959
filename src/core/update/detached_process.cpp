/*
 * Starts a program detached through a double fork, and looks up programs on PATH. startDetached
 * builds argv and opens /dev/null and a close-on-exec pipe before forking. The intermediate child
 * forks the grandchild and exits, and the parent reaps it and then reads the pipe. A successful
 * exec closes the pipe's write end, so the read sees end of file; a failed exec first writes its
 * errno there.
 */
#include "core/update/detached_process.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace korvessa::update {
namespace fs = std::filesystem;

// The program gets this process's current environment through execve.
extern "C" char** environ;

namespace {

// Between fork and exec only async-signal-safe calls: everything else is
// prepared before.
[[noreturn]] void runGrandchild(const char* path, char* const* argv, int devNull, int errorPipe) {
    ::setsid();
    ::dup2(devNull, 0);
    ::dup2(devNull, 1);
    ::dup2(devNull, 2);
    ::dup2(errorPipe, 3);
    ::fcntl(3, F_SETFD, FD_CLOEXEC);
#ifdef SYS_close_range
    // Closes every descriptor from 4 upward. Where close_range is missing or fails, the loop
    // closes up to _SC_OPEN_MAX, capped at 65536.
    if (::syscall(SYS_close_range, 4u, ~0u, 0u) != 0)
#endif
    {
        const long max = ::sysconf(_SC_OPEN_MAX);
        for (int fd = 4; fd < (max > 0 && max < 65536 ? max : 65536); ++fd) ::close(fd);
    }
    ::execve(path, argv, environ);
    // errno is saved before write can change it. Descriptor 3 is the pipe, which exec would have
    // closed on success.
    const int err = errno;
    (void)!::write(3, &err, sizeof err);
    ::_exit(127);
}

}  // namespace

void startDetached(const fs::path& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> storage;
    storage.push_back(program.string());
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // `storage` owns the strings and must outlive the fork; argv only points into it.
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);

    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0) throw std::runtime_error("Cannot open /dev/null");
    int pipeFds[2];
    if (::pipe(pipeFds) != 0 || ::fcntl(pipeFds[0], F_SETFD, FD_CLOEXEC) != 0 ||
        ::fcntl(pipeFds[1], F_SETFD, FD_CLOEXEC) != 0) {
        ::close(devNull);
        throw std::runtime_error("Cannot start " + program.string() + ": " + std::strerror(errno));
    }
    const pid_t child = ::fork();
    if (child < 0) {
        const int err = errno;
        ::close(devNull);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        throw std::runtime_error("Cannot start " + program.string() + ": " + std::strerror(err));
    }
    if (child == 0) {
        // The intermediate child exits at once, so the program is adopted
        // by init and never lingers as our zombie.
        const pid_t grandchild = ::fork();
        if (grandchild == 0) runGrandchild(storage[0].c_str(), argv.data(), devNull, pipeFds[1]);
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    ::close(devNull);
    ::close(pipeFds[1]);
    int status = 0;
    // Retries only on EINTR.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int execError = 0;
    ssize_t n = 0;
    do {
        n = ::read(pipeFds[0], &execError, sizeof execError);
    } while (n < 0 && errno == EINTR);
    ::close(pipeFds[0]);
    // A nonzero exit of the intermediate child means its own fork failed.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("Cannot start " + program.string());
    // A whole int read means exec failed with that errno. Zero bytes means exec succeeded.
    if (n == static_cast<ssize_t>(sizeof execError))
        throw std::runtime_error("Cannot start " + program.string() + ": " + std::strerror(execError));
}

std::optional<fs::path> findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    // This fallback list is used only when PATH is unset.
    std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        // Empty and relative entries are skipped, so "a:b::/usr/bin" tries only /usr/bin.
        if (dir.empty() || dir.front() != '/') continue;  // never the working folder
        const fs::path candidate = fs::path(dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

}  // namespace korvessa::update
