#pragma once

#include <atomic>
#include <mutex>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/services/service_set.h"
#include "core/store/app_settings.h"

namespace httplib {
struct Request;
struct Response;
class ContentReader;
}  // namespace httplib

namespace korvessa {

class BridgeServer;

struct HttpBridgeOptions {
    std::string bindAddress = "127.0.0.1";
    // The product's port; 0 picks an ephemeral one (tests).
    int port = 51720;
    // "http_bridge.log" in the support folder; empty: no log.
    std::string logPath;
    // The current services; nullopt while none can be built.
    std::function<std::optional<ServiceSet>()> services;
    std::function<AppSettings()> settings;
    // Runs a job on the token queue and returns once it has run. Empty: the
    // bridge runs its token work one job at a time by itself.
    std::function<void(const std::function<void()>&)> runOnTokenQueue;
    // Asked when a page of an origin that is not allowed calls; true allows
    // it from now on (allowOrigin records it). Without a window the answer
    // is no.
    std::function<bool(const std::string& origin)> askToAllowOrigin;
    std::function<void(const std::string& origin)> allowOrigin;
    // Where each request's private folder is made; empty: the system's
    // temporary folder.
    std::filesystem::path tempRoot;
};

// The loopback HTTP server through which web pages list the user's tokens
// and have documents signed: GET /, /ping, /status, /terminals, POST /sign,
// OPTIONS for CORS preflights.
//
// Beyond the routes, the server defends the token: a Host header must name
// the loopback address and the bound port (DNS rebinding), an Origin must be
// allowed (OriginPolicy), headers stay under 16 KiB, a body under 64 MiB
// (refused from its Content-Length, before it is read) and a request must
// arrive within 30 s of its first byte, its headers within 10 s
// (BridgeServer). Each signing runs on the token queue, after the token
// has checked the PIN itself, in a private temporary folder removed on every
// path. The log holds methods and paths only, never a body.
class HttpBridge {
public:
    static constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
    static constexpr std::size_t kMaxBodyBytes = 64 * 1024 * 1024;
    static constexpr int kReceiveTimeoutSeconds = 30;
    static constexpr int kHeaderTimeoutSeconds = 10;

    explicit HttpBridge(HttpBridgeOptions options);
    ~HttpBridge();
    HttpBridge(const HttpBridge&) = delete;
    HttpBridge& operator=(const HttpBridge&) = delete;

    // Binds and starts serving on a thread of its own. A second call after a
    // successful one answers true and binds nothing; a failed bind is logged
    // and answers false (a later call tries again).
    bool start();
    // The bound port, or 0 before a successful start.
    int port() const { return m_port.load(); }
    // Stops accepting, lets the requests in progress finish, and returns.
    void stop();

private:
    // `reader` reads the body of a POST /sign; other routes have theirs read.
    void _handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader);
    bool _admit(const httplib::Request& req, httplib::Response& res);
    void _status(httplib::Response& res);
    void _handleTerminals(httplib::Response& res);
    void _handleSign(const httplib::Request& req, const httplib::ContentReader& reader, httplib::Response& res);
    void _onTokenQueue(const std::function<void()>& job);
    std::optional<ServiceSet> _services() const;
    void _log(const std::string& text) const;

    const HttpBridgeOptions m_options;
    std::unique_ptr<BridgeServer> m_server;
    std::thread m_thread;
    std::atomic<int> m_port{0};
    std::mutex m_startMutex;
    std::mutex m_tokenMutex;  // the fallback token queue
};

}  // namespace korvessa
