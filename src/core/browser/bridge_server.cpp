/*
 * Runs the bridge's HTTP connections on httplib's server, taking over its socket handling.
 * process_and_close_socket serves each accepted socket through one ConnectionStream for several
 * keep-alive requests, and ConnectionPool decides which thread runs it, or refuses it with 503.
 * The stream buffers reads and writes, applies a header deadline, a request deadline and a header
 * size cap, and records its first failure. After each request the server answers a timeout with
 * 408 and oversized headers with 431, then closes. The routing hooks reach the current stream
 * through the thread-local t_stream, and an eventfd written by beginStop wakes connections idling
 * between requests.
 */
#include "core/browser/bridge_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace korvessa {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped to 0..1000000 so it fits poll's int timeout. A passed deadline gives 0, which makes poll
// return at once.
int millisUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1'000'000));
}

// Sends every byte of the buffers or fails; a peer that takes nothing for
// `timeout` is given up.
bool sendAll(int sock, iovec* iov, int count, std::chrono::milliseconds timeout) {
    // The timeout starts again after every partial send, so it bounds one stall and not the whole
    // transfer. With timeout 0, as for the 503 refusal, a full socket buffer fails at once.
    while (count > 0) {
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = static_cast<std::size_t>(count);
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of SIGPIPE.
        const ssize_t n = ::sendmsg(sock, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
            pollfd p{sock, POLLOUT, 0};
            if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
            continue;
        }
        // Advances the caller's iovecs past what went out. Example: buffers of 10 and 20 bytes
        // with n = 15 drop the first, and the second becomes 15 bytes starting 5 bytes in.
        auto sent = static_cast<std::size_t>(n);
        while (count > 0 && sent >= iov->iov_len) {
            sent -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<char*>(iov->iov_base) + sent;
            iov->iov_len -= sent;
        }
    }
    return true;
}

bool sendText(int sock, std::string_view text, std::chrono::milliseconds timeout) {
    iovec iov{const_cast<char*>(text.data()), text.size()};
    return sendAll(sock, &iov, 1, timeout);
}

std::string plainReply(int status, const char* reason, const char* message) {
    // The message goes into the JSON unescaped, so callers pass fixed texts without quotes or
    // backslashes.
    const std::string body = std::string(R"({"success":false,"message":")") + message + "\"}";
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

void addressOf(int sock, bool peer, std::string& ip, int& port) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    const int rc = peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len)
                        : ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
    // For anything but IPv4, ip and port are left as they were, so the stream keeps an empty
    // address and -1.
    if (rc != 0 || addr.ss_family != AF_INET) return;
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(in->sin_port);
}

// One connection's stream, kept from request to request, so that bytes of
// a pipelined request read ahead are not lost. Reads are served from a
// buffer (httplib reads the request line and headers a byte at a time);
// writes are gathered and sent when the server next waits for the peer, or
// at the end of the reply.
class ConnectionStream final : public httplib::Stream {
public:
    // The first failure sticks: from then on read and write return -1 and flush sends nothing.
    enum class Failure { none, timedOut, headersTooLarge, writeFailed };

    ConnectionStream(int sock, const BridgeServer::Limits& limits) : m_sock(sock), m_limits(limits) {
        addressOf(sock, true, m_remoteIp, m_remotePort);
        addressOf(sock, false, m_localIp, m_localPort);
    }

    // A request's first byte is here (or buffered): its deadlines start.
    void beginRequest() {
        const auto now = Clock::now();
        m_headerDeadline = now + m_limits.headerDeadline;
        m_requestDeadline = now + m_limits.requestDeadline;
        m_headersDone = false;
        m_headerBytes = 0;
        m_closeAfterReply = false;
    }
    void headersDone() { m_headersDone = true; }
    void closeAfterReply() { m_closeAfterReply = true; }
    bool closingAfterReply() const { return m_closeAfterReply; }
    Failure failure() const { return m_failure; }
    bool hasBufferedInput() const { return m_inOff < m_inLen; }

    bool flush() {
        // Nothing buffered counts as success. The buffer is emptied before sending, so on a failed
        // send its bytes are dropped.
        if (m_outLen == 0 || m_failure != Failure::none) return m_failure == Failure::none;
        iovec iov{m_out, m_outLen};
        m_outLen = 0;
        if (!sendAll(m_sock, &iov, 1, m_limits.writeTimeout)) m_failure = Failure::writeFailed;
        return m_failure == Failure::none;
    }

    bool is_readable() const override {
        if (hasBufferedInput()) return true;
        // A zero timeout: this only asks whether input is waiting and never blocks.
        pollfd p{m_sock, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
    bool is_writable() const override { return m_failure == Failure::none; }

    ssize_t read(char* ptr, size_t size) override {
        if (m_failure != Failure::none) return -1;
        if (!hasBufferedInput()) {
            // Returns 0 when the peer ended the stream or recv failed without a recorded failure,
            // and -1 when fill timed out.
            if (!flush() || !fill()) return m_failure == Failure::none ? 0 : -1;
        }
        const std::size_t n = std::min(size, m_inLen - m_inOff);
        std::memcpy(ptr, m_in + m_inOff, n);
        m_inOff += n;
        // Only bytes handed over before the pre-routing hook calls headersDone are counted, so a
        // large body never trips the header cap.
        if (!m_headersDone && (m_headerBytes += n) > m_limits.maxHeaderBytes) {
            m_failure = Failure::headersTooLarge;
            return -1;
        }
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (m_failure != Failure::none) return -1;
        if (m_outLen + size <= sizeof m_out) {
            std::memcpy(m_out + m_outLen, ptr, size);
            m_outLen += size;
            return static_cast<ssize_t>(size);
        }
        // A write that does not fit the buffer goes out at once in one gathered sendmsg behind
        // what was buffered. Example: 10 KiB buffered and an 8 KiB write are sent as two iovecs.
        iovec iov[2] = {{m_out, m_outLen}, {const_cast<char*>(ptr), size}};
        const int first = m_outLen == 0 ? 1 : 0;
        m_outLen = 0;
        if (!sendAll(m_sock, iov + first, 2 - first, m_limits.writeTimeout)) {
            m_failure = Failure::writeFailed;
            return -1;
        }
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = m_remoteIp;
        port = m_remotePort;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = m_localIp;
        port = m_localPort;
    }
    socket_t socket() const override { return m_sock; }

private:
    // Reads what the socket has, waiting at most until the request's
    // deadline. False at the end of the stream or on a failure.
    bool fill() {
        // One recv of up to 64 KiB replaces the buffer, which fill is only called for once it is
        // empty.
        m_inOff = m_inLen = 0;
        for (;;) {
            const ssize_t n = ::recv(m_sock, m_in, sizeof m_in, MSG_DONTWAIT);
            if (n > 0) {
                m_inLen = static_cast<std::size_t>(n);
                return true;
            }
            if (n == 0) return false;
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
            // While headers are still arriving, the earlier of the two deadlines applies; after
            // headersDone, only the request deadline does.
            const auto deadline = m_headersDone ? m_requestDeadline : std::min(m_headerDeadline, m_requestDeadline);
            pollfd p{m_sock, POLLIN, 0};
            const int ready = ::poll(&p, 1, millisUntil(deadline));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) {
                m_failure = Failure::timedOut;
                return false;
            }
        }
    }

    const int m_sock;
    // A reference: the stream must not outlive the server's limits, which it takes from
    // BridgeServer::m_limits.
    const BridgeServer::Limits& m_limits;
    std::string m_remoteIp, m_localIp;
    int m_remotePort = -1, m_localPort = -1;
    Clock::time_point m_headerDeadline{}, m_requestDeadline{};
    bool m_headersDone = false;
    bool m_closeAfterReply = false;
    std::size_t m_headerBytes = 0;
    Failure m_failure = Failure::none;
    // 80 KiB of buffers live inside the object, which process_and_close_socket keeps on the
    // serving thread's stack.
    char m_in[64 * 1024];
    std::size_t m_inOff = 0, m_inLen = 0;
    char m_out[16 * 1024];
    std::size_t m_outLen = 0;
};

// The stream of the connection this thread serves, for the routing hooks.
thread_local ConnectionStream* t_stream = nullptr;
// Set while the pool refuses a connection it has no room for.
thread_local bool t_refusing = false;

// A worker thread per connection, at most `workers`, started as needed;
// at most `waiting` connections queue for one, the others are refused.
class ConnectionPool final : public httplib::TaskQueue {
public:
    ConnectionPool(std::size_t workers, std::size_t waiting) : m_maxWorkers(workers), m_maxWaiting(waiting) {}
    ~ConnectionPool() override = default;
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    void enqueue(std::function<void()> fn) override {
        {
            std::unique_lock lock(m_mutex);
            // A connection is admitted while fewer than m_maxWaiting are queued, or when idle
            // workers outnumber the queued jobs, so one that an idle worker takes at once is never
            // refused. A thread is added only when the idle ones cannot cover the queue, up to
            // m_maxWorkers. Threads then stay until shutdown.
            if (m_jobs.size() < m_maxWaiting || m_idle > m_jobs.size()) {
                m_jobs.push_back(std::move(fn));
                if (m_idle < m_jobs.size() && m_threads.size() < m_maxWorkers) m_threads.emplace_back([this] { _work(); });
                m_cv.notify_one();
                return;
            }
        }
        // No room: the connection is answered and closed on this thread.
        t_refusing = true;
        // The job runs on the accepting thread with t_refusing set, which process_and_close_socket
        // reads to send 503 and close.
        fn();
        t_refusing = false;
    }

    void shutdown() override {
        {
            std::lock_guard lock(m_mutex);
            m_shutdown = true;
        }
        m_cv.notify_all();
        // Workers still run the jobs already queued before returning, so the joins wait for every
        // connection in service.
        for (auto& t : m_threads) t.join();
    }

private:
    void _work() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            // m_idle counts the workers waiting here; enqueue reads it to decide admission and
            // thread creation.
            ++m_idle;
            m_cv.wait(lock, [&] { return !m_jobs.empty() || m_shutdown; });
            --m_idle;
            if (m_jobs.empty()) return;
            auto fn = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            fn();
            lock.lock();
        }
    }

    const std::size_t m_maxWorkers, m_maxWaiting;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    std::size_t m_idle = 0;
    bool m_shutdown = false;
};

// Statuses after which what follows on the connection cannot be trusted to
// start a request: the body may be partly unread.
bool endsConnection(int status) { return status == 400 || status == 413 || status == 414 || status == 431; }

}  // namespace

BridgeServer::BridgeServer(Limits limits) : m_limits(limits) {
    // On failure m_stopFd is -1. Every use checks it, and poll ignores an entry with a negative
    // descriptor.
    m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    new_task_queue = [] { return new ConnectionPool(kMaxWorkers, kMaxWaiting); };
    set_keep_alive_max_count(m_limits.maxRequestsPerConnection);
    set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(m_limits.keepAlive).count());
    // Runs once httplib has read the headers, before routing. From then on reads count only
    // against the request deadline, and Unhandled lets routing go on.
    set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        if (t_stream != nullptr) t_stream->headersDone();
        return HandlerResponse::Unhandled;
    });
    // Replaces httplib's Connection and Keep-Alive headers with "Connection: close" whenever this
    // reply must end the connection.
    set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
        if (t_stream == nullptr) return;
        if (endsConnection(res.status)) t_stream->closeAfterReply();
        if (!t_stream->closingAfterReply()) return;
        res.headers.erase("Keep-Alive");
        res.headers.erase("Connection");
        res.set_header("Connection", "close");
    });
}

BridgeServer::~BridgeServer() {
    if (m_stopFd >= 0) ::close(m_stopFd);
}

// Only has an effect on a thread serving a connection; anywhere else t_stream is null.
void BridgeServer::closeConnectionAfterReply() {
    if (t_stream != nullptr) t_stream->closeAfterReply();
}

void BridgeServer::beginStop() {
    const std::uint64_t one = 1;
    // The counter is not read anywhere here, so once written it stays readable and wakes every
    // connection waiting between requests.
    if (m_stopFd >= 0) (void)!::write(m_stopFd, &one, sizeof one);
}

bool BridgeServer::process_and_close_socket(socket_t sock) {
    // Declared first, so it is destroyed last: the socket is shut down and closed on every return,
    // after the stream and t_stream are gone.
    struct Closer {
        int sock;
        ~Closer() {
            ::shutdown(sock, SHUT_RDWR);
            ::close(sock);
        }
    } closer{sock};
    if (t_refusing) {
        (void)sendText(sock, plainReply(503, "Service Unavailable", "Too many connections"),
                       std::chrono::milliseconds(0));
        return false;
    }
    const int yes = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);

    ConnectionStream stream(sock, m_limits);
    t_stream = &stream;
    struct Reset {
        ~Reset() { t_stream = nullptr; }
    } reset;
    bool ok = true;
    // Serves up to maxRequestsPerConnection requests, and stops early once svr_sock_ is
    // INVALID_SOCKET.
    for (std::size_t served = 0; served < m_limits.maxRequestsPerConnection && svr_sock_ != INVALID_SOCKET; ++served) {
        // Bytes of a pipelined request already buffered skip the idle wait. Otherwise a keep-alive
        // timeout, or a wake by the stop eventfd alone, ends the connection; a hang-up or error
        // still enters the request so the stream sees the end.
        if (!stream.hasBufferedInput()) {
            pollfd fds[2] = {{sock, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
            const int ready = ::poll(fds, 2, static_cast<int>(m_limits.keepAlive.count()));
            if (ready <= 0 || (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) break;
        }
        stream.beginRequest();
        bool closed = false;
        // The last allowed request is told to close, so its reply says so.
        ok = process_request(stream, served + 1 == m_limits.maxRequestsPerConnection, closed, nullptr);
        // Sends the gathered reply before the failure is checked, so a write failure is known.
        stream.flush();
        switch (stream.failure()) {
            case ConnectionStream::Failure::timedOut:
                (void)sendText(sock, plainReply(408, "Request Timeout", "Request timeout"), m_limits.writeTimeout);
                return false;
            case ConnectionStream::Failure::headersTooLarge:
                (void)sendText(sock, plainReply(431, "Request Header Fields Too Large", "Request headers too large"),
                               m_limits.writeTimeout);
                return false;
            case ConnectionStream::Failure::writeFailed: return false;
            case ConnectionStream::Failure::none: break;
        }
        // A failed request, a close decided by httplib, or one asked for by closeAfterReply ends
        // the connection.
        if (!ok || closed || stream.closingAfterReply()) break;
    }
    return ok;
}

}  // namespace korvessa
