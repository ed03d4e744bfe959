#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>

namespace korvessa {

// The bridge's HTTP server: httplib's request parsing and routing, with a
// connection loop of our own around it.
//
// httplib serves each connection with a fresh stream per request, polls a
// kept-alive connection every 10 ms, writes a reply's headers and body as
// two segments (which Nagle's algorithm and the peer's delayed ACK hold for
// 40 ms), asks the kernel for both addresses on every request and has no
// bound on the time a request may take to arrive. Here a connection keeps
// one buffered stream, waits for its next request in one poll, sends a reply
// as one segment (TCP_NODELAY, writes gathered until the server reads
// again), and every request must arrive within a deadline counted from its
// first byte: 408 and the connection is closed.
//
// Connections are served by at most kMaxWorkers threads; up to kMaxWaiting
// more wait for one; beyond that a connection is answered 503 and closed at
// once, so a flood of connections cannot hold an unbounded number of
// descriptors.
class BridgeServer : public httplib::Server {
public:
    struct Limits {
        std::chrono::milliseconds headerDeadline{10'000};
        std::chrono::milliseconds requestDeadline{30'000};
        std::chrono::milliseconds keepAlive{5'000};
        std::chrono::milliseconds writeTimeout{30'000};
        std::size_t maxRequestsPerConnection = 1000;
        // Request line and headers as read from the socket; beyond this the
        // request is refused with 431 before httplib has parsed it all.
        std::size_t maxHeaderBytes = 64 * 1024;
    };
    static constexpr std::size_t kMaxWorkers = 64;
    static constexpr std::size_t kMaxWaiting = 64;

    explicit BridgeServer(Limits limits);
    ~BridgeServer() override;
    BridgeServer(const BridgeServer&) = delete;
    BridgeServer& operator=(const BridgeServer&) = delete;

    // From a handler: the connection ends after this reply (a body that
    // could not be read to its end).
    static void closeConnectionAfterReply();

    // Ends the wait of every idle kept-alive connection; requests in
    // progress are answered first. Call before stop().
    void beginStop();

private:
    bool process_and_close_socket(socket_t sock) override;

    const Limits m_limits;
    int m_stopFd = -1;
};

}  // namespace korvessa
