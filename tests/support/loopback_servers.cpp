/*
 * Stands up local network fixtures for tests: a lazily generated PKI, an httplib server on a
 * loopback port with its own thread, a socket that accepts but never answers, a port that refuses,
 * and a timestamp authority built on that server. LocalTsa registers one /tsr handler, then starts
 * the server; each request is parsed, recorded under the mutex and answered by shelling out to
 * `openssl`, using numbered scratch files in its own work folder. Handler threads and the test
 * thread share the recorded requests, the first reply and the file counter.
 */
#include "support/loopback_servers.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "core/base/file_util.h"
#include "core/der/der_reader.h"

namespace korvessa::test {
namespace fs = std::filesystem;

// Runs the PKI script on first call only; later calls return the same folder. If the script fails,
// the exception leaves `pki` uninitialised, so the next call runs the script again.
const NetPki& netPki() {
    // Declared before `pki`, so the folder is destroyed after it at exit.
    static TempDir dir;
    static const NetPki pki = [] {
        const fs::path out = dir.path() / "pki";
        const std::string cmd = std::string("'") + KORVESSA_NET_PKI_SCRIPT + "' '" + out.string() + "'";
        if (runCommand(cmd) != 0) throw std::runtime_error("make_pki.sh failed");
        return NetPki{out};
    }();
    return pki;
}

// Returns -1 both when the shell could not be started and when the command was ended by a signal;
// otherwise the command's own exit code.
int runCommand(const std::string& commandLine) {
    const int rc = std::system(commandLine.c_str());
    if (rc == -1 || !WIFEXITED(rc)) return -1;
    return WEXITSTATUS(rc);
}

LoopbackServer::LoopbackServer() : m_server(std::make_unique<httplib::Server>()) {}

LoopbackServer::LoopbackServer(const fs::path& certificate, const fs::path& key)
    : m_server(std::make_unique<httplib::SSLServer>(certificate.c_str(), key.c_str())), m_tls(true) {
    // Fails here when httplib could not load the certificate or key, not later at start().
    if (!m_server->is_valid()) throw std::runtime_error("cannot load the TLS server certificate");
}

void LoopbackServer::start() {
    // Binding before the thread starts means the port is known, and url() is usable, as soon as
    // start() returns.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0) throw std::runtime_error("cannot bind a loopback port");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // stop() before the accept loop runs would be lost; wait until it runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!m_server->is_running()) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("loopback server did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Only a started server has a thread to stop; stop() makes listen_after_bind return so the join
// completes.
LoopbackServer::~LoopbackServer() {
    if (m_thread.joinable()) {
        m_server->stop();
        m_thread.join();
    }
}

std::string LoopbackServer::url(const std::string& path) const {
    return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + path;
}

namespace {

// Port 0 lets the kernel choose a free port, and getsockname reads back which one. The socket is
// closed on failure, so nothing leaks when this throws.
int boundSocket(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    port = ntohs(addr.sin_port);
    return fd;
}

// Walks the TimeStampReq's top-level fields and takes the first BOOLEAN as certReq. No BOOLEAN
// gives false, matching its RFC 3161 default, and malformed DER also gives false.
bool hasCertReq(const Bytes& query) {
    der::Reader top(query), req;
    if (!top.readSequence(req)) return false;
    while (!req.empty()) {
        if (req.peekTag() == der::tag::kBoolean) {
            bool value = false;
            return req.readBoolean(value) && value;
        }
        if (!req.skip()) return false;
    }
    return false;
}

// The hashedMessage of a TimeStampReq's MessageImprint.
Bytes imprintOf(const Bytes& query) {
    // Skips the version, enters messageImprint, skips its hashAlgorithm and reads hashedMessage;
    // any malformed step yields empty bytes.
    der::Reader top(query), req, imprint;
    ByteView hashed;
    if (!top.readSequence(req) || !req.skip() || !req.readSequence(imprint) || !imprint.skip() ||
        !imprint.readOctetString(hashed))
        return {};
    return Bytes(hashed.begin(), hashed.end());
}

// How the service words a refusal: a small ASN.1 body that is no TimeStampResp.
Bytes kamusmMessage(const std::string& text) {
    //   SEQUENCE { INTEGER 1, UTF8String text }   (texts below 120 octets)
    const std::string utf8 = std::string{'\x0C', static_cast<char>(text.size())} + text;
    // The sequence length is the UTF8String plus the three octets of INTEGER 1. For the text
    // "847", `utf8` is 5 octets, so the length octet is 8.
    return toBytes(std::string{'\x30', static_cast<char>(utf8.size() + 3), '\x02', '\x01', '\x01'} + utf8);
}

}  // namespace

SilentListener::SilentListener() {
    m_fd = boundSocket(m_port);
    // A backlog of 16 lets that many clients complete their handshakes while nothing calls accept.
    if (::listen(m_fd, 16) != 0) {
        ::close(m_fd);
        throw std::runtime_error("listen failed");
    }
}

SilentListener::~SilentListener() {
    if (m_fd >= 0) ::close(m_fd);
}

// Binding then closing releases the port, so it is free and nothing listens on it.
int closedPort() {
    int port = 0;
    ::close(boundSocket(port));
    return port;
}

LocalTsa::LocalTsa(TsaBehaviour behaviour) : m_behaviour(behaviour), m_server(std::make_unique<LoopbackServer>()) {
    _install();
}

LocalTsa::LocalTsa(TsaBehaviour behaviour, const fs::path& certificate, const fs::path& key)
    : m_behaviour(behaviour), m_server(std::make_unique<LoopbackServer>(certificate, key)) {
    _install();
}

// The server goes first so its handler thread is joined while m_work, m_mutex and m_requests still
// exist; the default member order would destroy those first.
LocalTsa::~LocalTsa() { m_server.reset(); }

std::vector<ReceivedTsaRequest> LocalTsa::requests() const {
    // Returns a copy, so callers can read it while handler threads keep appending.
    std::lock_guard lock(m_mutex);
    return m_requests;
}

Bytes LocalTsa::_reply(const Bytes& query, const std::string& section) {
    // Each call takes a fresh number, so concurrent handlers never share scratch files.
    const int n = ++m_counter;
    const fs::path q = m_work.path() / ("q" + std::to_string(n) + ".tsq");
    const fs::path r = m_work.path() / ("r" + std::to_string(n) + ".tsr");
    writeFileBytes(q, query);
    const std::string cmd = "openssl ts -reply -config '" + netPki().file("tsa.cnf").string() + "' -section " +
                            section + " -queryfile '" + q.string() + "' -out '" + r.string() + "' >/dev/null 2>&1";
    // The throw reaches the handler's catch and becomes HTTP 599.
    if (runCommand(cmd) != 0) throw std::runtime_error("openssl ts -reply failed");
    return readFileBytes(r);
}

Bytes LocalTsa::_openssl(const std::string& arguments, const std::optional<Bytes>& input) {
    const int n = ++m_counter;
    const fs::path in = m_work.path() / ("in" + std::to_string(n));
    const fs::path out = m_work.path() / ("out" + std::to_string(n));
    // `arguments` names the files as IN and OUT.
    std::string command = "openssl " + arguments;
    const auto put = [&](const std::string& name, const fs::path& file) {
        // Only the first occurrence of each placeholder is replaced.
        if (const auto at = command.find(name); at != std::string::npos)
            command.replace(at, name.size(), "'" + file.string() + "'");
    };
    if (input) writeFileBytes(in, *input);
    put("IN", in);
    put("OUT", out);
    // Failure returns empty bytes, which the callers treat as a refusal.
    if (runCommand(command + " 2>/dev/null") != 0) return {};
    return readFileBytes(out);
}

// The identity checked with the OpenSSL command line, apart from the code
// under test: `openssl kdf` derives the key, `openssl enc -d` decrypts.
std::string LocalTsa::_kamusmRefusal(const std::optional<std::string>& identity, const Bytes& expected) {
    const std::string kRefused = "Account could not be authenticated";
    if (!identity) return kRefused;
    std::string text = *identity;
    // A leading zero pads odd-length hex so it can be parsed into whole bytes.
    if (text.size() % 2) text.insert(0, "0");
    const auto bytes = fromHex(text);
    if (!bytes) return kRefused;
    //   ESYAReqEx ::= SEQUENCE { userid INTEGER, salt OCTET STRING, iterationCount INTEGER,
    //                            iv OCTET STRING, encryptedMessageImprint OCTET STRING }
    der::Reader top(*bytes), seq;
    std::uint64_t user = 0, iterations = 0;
    ByteView salt, iv, encrypted;
    if (!top.readSequence(seq) || !seq.readSmallUnsigned(user) || !seq.readOctetString(salt) ||
        !seq.readSmallUnsigned(iterations) || !seq.readOctetString(iv) || !seq.readOctetString(encrypted) ||
        !seq.empty() || !top.empty())
        return kRefused;
    // Parsing succeeded but the account is wrong, so the refusal names the user number instead of
    // the generic text.
    if (std::to_string(user) != kKamusmCustomer) return "User " + std::to_string(user) + " is not known";
    // The salt must be 16 octets and identical to the IV, and the iteration count must be 100,
    // which matches the PBKDF2 call below.
    if (iterations != 100 || salt.size() != 16 || !std::equal(salt.begin(), salt.end(), iv.begin(), iv.end()))
        return kRefused;
    const Bytes key = _openssl("kdf -out OUT -binary -keylen 32 -kdfopt digest:SHA256 -kdfopt hexpass:" +
                                   toHex(asBytes(kKamusmPassword)) + " -kdfopt hexsalt:" + toHex(salt) +
                                   " -kdfopt iter:100 PBKDF2",
                               std::nullopt);
    if (key.size() != 32) return kRefused;
    const Bytes plain =
        _openssl("enc -d -aes-256-cbc -in IN -out OUT -K " + toHex(key) + " -iv " + toHex(iv), Bytes(encrypted.begin(), encrypted.end()));
    // The decrypted plaintext must equal `expected` exactly; an empty decryption never counts as
    // proof.
    return !plain.empty() && plain == expected ? std::string() : kRefused;
}

void LocalTsa::_install() {
    // Registered before start() below, so no request can arrive before the route exists.
    m_server->server().Post("/tsr", [this](const httplib::Request& req, httplib::Response& res) {
        ReceivedTsaRequest received;
        received.body = toBytes(req.body);
        received.contentType = req.get_header_value("Content-Type");
        received.accept = req.get_header_value("Accept");
        if (req.has_header("Authorization")) received.authorization = req.get_header_value("Authorization");
        received.certReq = hasCertReq(received.body);
        if (req.has_header("identity")) received.identity = req.get_header_value("identity");
        if (req.has_header("credit_req")) received.creditReq = req.get_header_value("credit_req");
        if (m_behaviour == TsaBehaviour::kamusm) {
            // A credit query proves the password over SHA-1 of customer number and time.
            const Bytes expected =
                received.creditReq
                    ? _openssl("dgst -sha1 -binary -out OUT IN", toBytes(*received.creditReq + req.get_header_value("credit_req_time")))
                    : imprintOf(received.body);
            received.refusal = _kamusmRefusal(received.identity, expected);
        }
        // The request is recorded before it is answered, so its index is its arrival order;
        // error500Then503 uses index 0 to pick 500 for the first request only.
        std::size_t index = 0;
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(received);
            index = m_requests.size() - 1;
        }
        auto reply = [&](const Bytes& der) {
            res.status = 200;
            res.set_content(toString(der), "application/timestamp-reply");
        };
        try {
            switch (m_behaviour) {
                case TsaBehaviour::grant: reply(_reply(received.body, "tsa_config")); return;
                case TsaBehaviour::sha256Only: reply(_reply(received.body, "tsa_sha256_only")); return;
                case TsaBehaviour::rejectCertReqWith400:
                    if (received.certReq) {
                        res.status = 400;
                        res.set_content("certReq is not supported", "text/plain");
                        return;
                    }
                    reply(_reply(received.body, "tsa_config"));
                    return;
                case TsaBehaviour::unavailable503:
                    res.status = 503;
                    res.set_content(
                        "<html>\n  <body>\n    <h1>Service Unavailable</h1>\n\tThe timestamp service is "
                        "down for maintenance.\n  </body>\n</html>\n",
                        "text/html");
                    return;
                case TsaBehaviour::grantedWithoutToken:
                    // TimeStampResp { PKIStatusInfo { granted } }
                    reply(Bytes{0x30, 0x05, 0x30, 0x03, 0x02, 0x01, 0x00});
                    return;
                case TsaBehaviour::replayFirst: {
                    // The lock is held while the first reply is made, so concurrent first requests
                    // all get that one reply.
                    std::lock_guard lock(m_mutex);
                    if (!m_firstReply) m_firstReply = _reply(received.body, "tsa_config");
                    reply(*m_firstReply);
                    return;
                }
                case TsaBehaviour::garbage200:
                    res.status = 200;
                    res.set_content("<html>Not a timestamp</html>", "text/html");
                    return;
                case TsaBehaviour::kamusm:
                    if (!received.refusal.empty()) reply(kamusmMessage(received.refusal));
                    else if (received.creditReq) reply(kamusmMessage(std::to_string(kKamusmCredits)));
                    else reply(_reply(received.body, "tsa_config"));
                    return;
                case TsaBehaviour::error500Then503:
                    res.status = index == 0 ? 500 : 503;
                    res.set_content(index == 0 ? "internal error" : "overloaded", "text/plain");
                    return;
            }
        } catch (const std::exception& e) {
            // Any exception from `openssl` or file I/O becomes HTTP 599, carrying the exception's
            // message as the body.
            res.status = 599;
            res.set_content(e.what(), "text/plain");
        }
    });
    m_server->start();
}

bool opensslVerifiesToken(const Bytes& token, const Bytes& digest) {
    TempDir dir;
    const fs::path file = dir.path() / "token.der";
    writeFileBytes(file, token);
    const auto& pki = netPki();
    const std::string cmd = "openssl ts -verify -digest " + toHex(digest) + " -token_in -in '" + file.string() +
                            "' -CAfile '" + pki.file("tsa-ca.pem").string() + "' -untrusted '" +
                            pki.file("tsa.pem").string() + "' >/dev/null 2>&1";
    return runCommand(cmd) == 0;
}

}  // namespace korvessa::test
