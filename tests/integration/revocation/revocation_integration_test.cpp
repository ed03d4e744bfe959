// RevocationChecker with the production transport (net::revocationFetch over
// libcurl) against real answers: `openssl ocsp -index` run once per request
// behind a loopback HTTP server, and CRLs from `openssl ca -gencrl`. The
// certificates name that server's port, so they are made after it binds.

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/file_util.h"
#include "core/crypto/revocation_checker.h"
#include "core/net/revocation_fetch.h"
#include "support/temp_dir.h"

namespace korvessa::crypto {
namespace {

namespace fs = std::filesystem;

bool onCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

bool toolAvailable(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string quote(const fs::path& p) {
    std::string out = "'";
    for (const char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

int run(const std::string& command) {
    const int rc = std::system(command.c_str());
    return rc != -1 && WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// A loopback port where nothing listens: bound, never listened on, closed.
int closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("cannot reserve a loopback port");
    ::close(fd);
    return ntohs(addr.sin_port);
}

Bytes pemCertificateToDer(const fs::path& file) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(file.c_str(), "r"), BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> x(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)
                                                      : nullptr,
                                                  X509_free);
    if (!x) throw std::runtime_error("cannot read " + file.string());
    unsigned char* out = nullptr;
    const int len = i2d_X509(x.get(), &out);
    Bytes der(out, out + std::max(len, 0));
    OPENSSL_free(out);
    return der;
}

// OCSP at /ocsp/MODE and CRLs at /crl/NAME on 127.0.0.1, from the PKI that
// tests/fixtures/revocation/make_pki.sh writes once the port is known.
class RevocationServer {
public:
    RevocationServer() {
        m_server.Post(R"(/ocsp/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
            _ocsp(req.matches[1], toBytes(req.body), res);
            std::lock_guard lock(m_mutex);
            m_ocspStatuses.push_back(res.status);
        });
        m_server.Get(R"(/crl/([\w-]+\.crl))", [this](const httplib::Request& req, httplib::Response& res) {
            const fs::path file = m_pki.path() / std::string(req.matches[1]);
            if (!fs::exists(file)) {
                res.status = 404;
                return;
            }
            res.set_content(toString(readFileBytes(file)), "application/pkix-crl");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        if (m_port <= 0) throw std::runtime_error("cannot bind a loopback port");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // A stop() before the accept loop runs would be lost; wait until it runs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!m_server.is_running()) {
            if (std::chrono::steady_clock::now() > deadline) {
                _stop();
                throw std::runtime_error("loopback server did not start");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const std::string cmd = quote(KORVESSA_REVOCATION_PKI_SCRIPT) + " " + quote(m_pki.path()) + " " +
                                std::to_string(m_port) + " " + std::to_string(closedPort()) + " >" +
                                quote(m_work.path() / "make_pki.log") + " 2>&1";
        if (run(cmd) != 0) {
            _stop();
            throw std::runtime_error("make_pki.sh failed: " + readFileText(m_work.path() / "make_pki.log"));
        }
    }
    ~RevocationServer() { _stop(); }
    RevocationServer(const RevocationServer&) = delete;
    RevocationServer& operator=(const RevocationServer&) = delete;

    Bytes certificate(const std::string& name) const { return pemCertificateToDer(m_pki.path() / (name + ".pem")); }

    // HTTP statuses of the OCSP answers given so far, oldest first; emptied.
    std::vector<int> takeOcspStatuses() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_ocspStatuses, {});
    }

private:
    void _stop() {
        if (!m_thread.joinable()) return;
        m_server.stop();
        m_thread.join();
    }

    // The signer and database of each responder mode; empty: not `openssl ocsp`.
    std::string _responderArguments(const std::string& mode) const {
        const fs::path& d = m_pki.path();
        const std::string byCa = " -index " + quote(d / "index.txt") + " -CA " + quote(d / "ca.pem") + " -rsigner " +
                                 quote(d / "ca.pem") + " -rkey " + quote(d / "ca.key");
        if (mode == "ca") return byCa + " -ndays 1";
        if (mode == "badsig") return byCa + " -ndays 1 -badsig";
        if (mode == "short") return byCa + " -nmin 1";
        if (mode == "delegated")
            return " -index " + quote(d / "index.txt") + " -CA " + quote(d / "ca.pem") + " -rsigner " +
                   quote(d / "responder.pem") + " -rkey " + quote(d / "responder.key") + " -ndays 1";
        if (mode == "forged")  // "good" for everything, from a key that only borrows the CA's name
            return " -index " + quote(d / "index-forged.txt") + " -CA " + quote(d / "ca.pem") + " -rsigner " +
                   quote(d / "rogue.pem") + " -rkey " + quote(d / "rogue.key") + " -ndays 1";
        return {};
    }

    void _ocsp(const std::string& mode, const Bytes& request, httplib::Response& res) {
        res.status = 200;
        if (mode == "http500") {
            res.status = 500;
            res.set_content("internal error", "text/plain");
            return;
        }
        if (mode == "trylater") {  // OCSPResponse { responseStatus tryLater(3) }, unsigned by nature
            res.set_content(std::string("\x30\x03\x0a\x01\x03", 5), "application/ocsp-response");
            return;
        }
        if (mode == "otherserial") {  // a genuine answer, about another certificate
            res.set_content(toString(readFileBytes(m_pki.path() / "other-serial.resp")), "application/ocsp-response");
            return;
        }
        const std::string arguments = _responderArguments(mode);
        if (arguments.empty()) {
            res.status = 404;
            return;
        }
        const int n = ++m_counter;
        const fs::path in = m_work.path() / ("req" + std::to_string(n) + ".der");
        const fs::path out = m_work.path() / ("resp" + std::to_string(n) + ".der");
        writeFileBytes(in, request);
        if (run("openssl ocsp" + arguments + " -reqin " + quote(in) + " -respout " + quote(out) + " >/dev/null 2>&1") !=
            0) {
            res.status = 500;
            return;
        }
        res.set_content(toString(readFileBytes(out)), "application/ocsp-response");
    }

    test::TempDir m_pki;
    test::TempDir m_work;
    httplib::Server m_server;
    int m_port = -1;
    std::thread m_thread;
    std::atomic<int> m_counter{0};
    std::mutex m_mutex;
    std::vector<int> m_ocspStatuses;
};

class RevocationIntegrationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (toolAvailable("openssl")) s_server = new RevocationServer();
    }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override {
        if (s_server) return;
        if (onCi()) FAIL() << "openssl is not installed (Debian package openssl)";
        GTEST_SKIP() << "openssl is not installed; install the Debian package openssl";
    }

    static RevocationServer* s_server;
};
RevocationServer* RevocationIntegrationTest::s_server = nullptr;

struct Expected {
    bool checked;
    bool revoked;
    std::string source;
    std::string detail;
};
const Expected kOcspGood{true, false, "OCSP", "OCSP indicates not revoked."};
const Expected kOcspRevoked{true, true, "OCSP", "OCSP indicates revoked."};
const Expected kCrlRevoked{true, true, "CRL", "Serial number found in CRL."};
const Expected kUnreachable{false, false, "none", "All revocation endpoints unreachable."};

TEST_F(RevocationIntegrationTest, Check_AgainstLocalResponderAndCrls) {
    const struct {
        const char* certificate;
        const char* issuer;
        std::chrono::minutes later;  // when the answers are judged, from now
        std::vector<int> ocspStatuses;  // what the local responder answered
        Expected expected;
    } cases[] = {
        {"leaf-good", "ca", {}, {200}, kOcspGood},
        {"leaf-good-delegated", "ca", {}, {200}, kOcspGood},
        {"revoked-ca", "ca", {}, {200}, kOcspRevoked},
        {"revoked-delegated", "ca", {}, {200}, kOcspRevoked},
        {"leaf-crl-only", "ca", {}, {}, {true, false, "CRL", "Not in CRL."}},
        // The responder answers, but not acceptably, and the CRL tells the truth.
        {"revoked-forged-good", "ca", {}, {200}, kCrlRevoked},
        {"revoked-bad-signature", "ca", {}, {200}, kCrlRevoked},
        {"revoked-http-500", "ca", {}, {500}, kCrlRevoked},
        {"revoked-try-later", "ca", {}, {200}, kCrlRevoked},
        {"revoked-other-serial", "ca", {}, {200}, kCrlRevoked},
        {"revoked-stale", "ca", std::chrono::minutes(5), {200}, kCrlRevoked},  // OCSP nextUpdate a minute ahead
        // A CRL under the CA's name but another key, then none at all.
        {"revoked-crl-forged", "ca", {}, {500}, kUnreachable},
        // The first CRL has expired; the second one answers.
        {"revoked-crl-expired", "ca", {}, {500}, kCrlRevoked},
        // Issued by another CA: the responder answers "unknown" and signs as
        // the wrong CA, and the CRL is the wrong CA's list.
        {"other-ca-leaf", "other-ca", {}, {200}, kUnreachable},
        {"leaf-unreachable", "ca", {}, {}, kUnreachable},
    };
    const crypto::HttpFetch fetch = net::revocationFetch();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.certificate);
        const RevocationStatus s = RevocationChecker::check(s_server->certificate(c.certificate),
                                                            s_server->certificate(c.issuer), fetch, now() + c.later);
        EXPECT_EQ(s.checked, c.expected.checked);
        EXPECT_EQ(s.revoked, c.expected.revoked);
        EXPECT_EQ(s.source, c.expected.source);
        EXPECT_EQ(s.detail, c.expected.detail);
        EXPECT_EQ(s_server->takeOcspStatuses(), c.ocspStatuses);
    }
}

}  // namespace
}  // namespace korvessa::crypto
