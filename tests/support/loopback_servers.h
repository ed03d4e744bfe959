#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/bytes.h"
#include "support/temp_dir.h"

namespace httplib {
class Server;
}

namespace korvessa::test {

// The throw-away PKI of tests/fixtures/net/make_pki.sh, generated once per
// test process into a temporary folder.
struct NetPki {
    std::filesystem::path dir;
    std::filesystem::path file(const std::string& name) const { return dir / name; }
};
const NetPki& netPki();

// Runs a shell command line; its exit status (-1 when it could not run).
int runCommand(const std::string& commandLine);

// An httplib server on 127.0.0.1 at an ephemeral port, served from its own
// thread until the object goes. Register routes on `server()` before start().
class LoopbackServer {
public:
    // Plain HTTP, or HTTPS with this certificate and key.
    LoopbackServer();
    LoopbackServer(const std::filesystem::path& certificate, const std::filesystem::path& key);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    httplib::Server& server() { return *m_server; }
    void start();
    int port() const { return m_port; }
    std::string url(const std::string& path) const;

private:
    std::unique_ptr<httplib::Server> m_server;
    bool m_tls = false;
    int m_port = -1;
    std::thread m_thread;
};

// A TCP port on 127.0.0.1 that accepts connections (the kernel completes the
// handshake into the backlog) but never reads or answers.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = -1;
};

// A port on 127.0.0.1 where nothing listens (connections are refused).
int closedPort();

// What a local timestamp authority does with the requests it gets.
enum class TsaBehaviour {
    grant,                 // openssl ts -reply, every digest
    rejectCertReqWith400,  // HTTP 400 to a request with certReq, grants the others
    unavailable503,        // HTTP 503 with an HTML page
    sha256Only,            // openssl ts -reply allowing SHA-256 alone: status 2 with a free text otherwise
    grantedWithoutToken,   // status 0 and nothing else
    replayFirst,           // grants the first request, then answers every later one with that same reply
    garbage200,            // HTTP 200 with a body that is not DER
    error500Then503,       // HTTP 500 first, 503 afterwards
    // Kamu SM: decrypts the `identity` header with the password of
    // kKamusmCustomer and grants only when it holds the request's imprint;
    // otherwise HTTP 200 with its ASN.1 refusal. A `credit_req` query is
    // answered with kKamusmCredits.
    kamusm,
};

inline constexpr const char* kKamusmCustomer = "4711";
inline constexpr const char* kKamusmPassword = "Parola şifre-9";
inline constexpr unsigned kKamusmCredits = 847;

struct ReceivedTsaRequest {
    Bytes body;
    std::string contentType;
    std::string accept;
    std::optional<std::string> authorization;
    bool certReq = false;  // read from the TimeStampReq itself
    std::optional<std::string> identity;
    std::optional<std::string> creditReq;
    // What the Kamu SM stand-in found in the identity: empty when it held.
    std::string refusal;
};

// An RFC 3161 authority made of `openssl ts -reply` behind a LoopbackServer.
class LocalTsa {
public:
    explicit LocalTsa(TsaBehaviour behaviour);
    // Over HTTPS with this server certificate and key.
    LocalTsa(TsaBehaviour behaviour, const std::filesystem::path& certificate, const std::filesystem::path& key);
    ~LocalTsa();

    std::string url() const { return m_server->url("/tsr"); }
    std::vector<ReceivedTsaRequest> requests() const;

private:
    void _install();
    Bytes _reply(const Bytes& query, const std::string& section);
    // Empty when the identity header proves the account's password for
    // `expected`; the service's refusal text otherwise.
    std::string _kamusmRefusal(const std::optional<std::string>& identity, const Bytes& expected);
    Bytes _openssl(const std::string& arguments, const std::optional<Bytes>& input);

    TsaBehaviour m_behaviour;
    TempDir m_work;
    std::unique_ptr<LoopbackServer> m_server;
    mutable std::mutex m_mutex;
    std::vector<ReceivedTsaRequest> m_requests;
    std::optional<Bytes> m_firstReply;
    std::atomic<int> m_counter{0};
};

// `openssl ts -verify` of a DER token against the test TSA's CA for `digest`.
bool opensslVerifiesToken(const Bytes& token, const Bytes& digest);

}  // namespace korvessa::test
