/*
 * Runs a program as a child process with its standard input and output on pipes and an environment
 * of the caller's choosing, and speaks the four-byte length-prefixed framing the host tests use.
 * The constructor forks and execs. write and closeInput feed the child, read and readFrame take
 * its output against a deadline, and wait reaps it. The destructor kills and reaps a child that
 * wait has not seen exit, and frame() builds the prefix that readFrame parses.
 */
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace korvessa::test {

// A child process with pipes on its standard input and output, in an
// environment of the test's choosing (a private HOME and config folder).
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
        int in[2], out[2];
        // O_CLOEXEC keeps the original pipe ends out of the executed program; the copies dup2
        // makes on 0 and 1 do not carry the flag, so only those survive exec. If either pipe
        // fails, the object keeps pid -1 and descriptors of -1.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<std::string> envStrings;
        for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            // execve does not search PATH, so argv[0] must be a path to the program; a failed exec
            // makes the child exit with 127.
            std::vector<char*> args, envp;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            for (auto& e : envStrings) envp.push_back(e.data());
            envp.push_back(nullptr);
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        // The parent keeps the write end of the input pipe and the read end of the output pipe;
        // SIGPIPE is then ignored for the whole process, so writing to a child that has closed its
        // input fails instead of killing the test.
        m_in = in[1];
        m_out = out[0];
        ::signal(SIGPIPE, SIG_IGN);
    }
    ~ChildProcess() {
        closeInput();
        if (m_out >= 0) ::close(m_out);
        // m_exited is set only by wait, so a child that wait has already reaped is not killed or
        // waited for again.
        if (m_pid > 0 && !m_exited) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }

    bool write(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_in, bytes.data() + done, bytes.size() - done);
            // A short write resumes where it stopped; an error, such as EPIPE once the child's
            // input is closed, returns false.
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Closing the input is how the child sees end of file; a second call does nothing because m_in
    // is then -1.
    void closeInput() {
        if (m_in >= 0) ::close(m_in);
        m_in = -1;
    }

    // Exactly n bytes of the child's output, or fewer when it ends or the
    // time runs out.
    std::string read(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::string out;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (out.size() < n) {
            // The timeout covers the whole call, not each read: the time left is recomputed before
            // every poll.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buffer[65536];
            // Each read is capped at the bytes still wanted, so nothing past n is consumed and the
            // next frame stays in the pipe.
            const ssize_t got = ::read(m_out, buffer, std::min(sizeof buffer, n - out.size()));
            if (got <= 0) break;
            out.append(buffer, static_cast<std::size_t>(got));
        }
        return out;
    }

    // One reply frame's JSON text, or nullopt at the end of output.
    std::optional<std::string> readFrame() {
        const std::string prefix = read(4);
        if (prefix.size() != 4) return std::nullopt;
        std::uint32_t length = 0;
        // The prefix is copied in the machine's byte order, as frame() writes it; for the payload
        // {} of two bytes it is 02 00 00 00 on a little-endian machine.
        std::memcpy(&length, prefix.data(), 4);
        const std::string text = read(length);
        // A payload cut short by end of output or by the deadline counts as no frame.
        if (text.size() != length) return std::nullopt;
        return text;
    }

    // The exit status, or -1 when it did not exit normally in time.
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_exited = true;
                // A child ended by a signal also gives -1, the same as a timeout.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            ::usleep(20000);
        }
        return -1;
    }

private:
    pid_t m_pid = -1;
    int m_in = -1, m_out = -1;
    bool m_exited = false;
};

inline std::string frame(const std::string& json) {
    const auto length = static_cast<std::uint32_t>(json.size());
    std::string out(4, '\0');
    std::memcpy(out.data(), &length, 4);
    return out + json;
}

}  // namespace korvessa::test
