#pragma once

// OCSP and CRLs of a throw-away CA on 127.0.0.1, for revocation tests over
// real HTTP: `openssl ocsp -index` answers each OCSP request, `openssl ca
// -gencrl` output is served as files. The certificates come from
// tests/fixtures/revocation/make_pki.sh and name this server's port, so they
// are made after it binds. Header-only; link cpp-httplib, OpenSSL::Crypto
// and korvessa_base.

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/c_handle.h"
#include "core/base/file_util.h"
#include "support/command_line.h"
#include "support/temp_dir.h"

namespace korvessa::test {

// OCSP at /ocsp/MODE and CRLs at /crl/NAME. The modes, as the certificates
// of the fixture script name them:
//   ca, delegated   `openssl ocsp` signing as the CA or as its OCSP responder
//   badsig          as ca, with a corrupted signature
//   short           as ca, with a nextUpdate one minute ahead
//   forged          "good" for everything, signed by a key that only borrows the CA's name
//   http500         HTTP 500
//   trylater        responseStatus tryLater, unsigned by nature
//   otherserial     a genuine answer about another certificate
class RevocationServer {
public:
    explicit RevocationServer(const std::filesystem::path& pkiScript) {
        m_server.Post(R"(/ocsp/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::string mode = req.matches[1];
            {
                std::lock_guard lock(m_mutex);
                if (m_ocspMode) mode = *m_ocspMode;
                if (m_ocspBody) {
                    res.status = 200;
                    res.set_content(toString(*m_ocspBody), "application/ocsp-response");
                    m_ocspStatuses.push_back(res.status);
                    return;
                }
            }
            _ocsp(mode, toBytes(req.body), res);
            std::lock_guard lock(m_mutex);
            m_ocspStatuses.push_back(res.status);
        });
        m_server.Get(R"(/crl/([\w-]+\.crl))", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(m_mutex);
                if (m_crlStatus != 0) {
                    res.status = m_crlStatus;
                    return;
                }
            }
            const std::filesystem::path file = m_pki.path() / std::string(req.matches[1]);
            if (!std::filesystem::exists(file)) {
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
        const CommandResult made = runCaptured("sh " + shellQuote(pkiScript) + " " + shellQuote(m_pki.path()) + " " +
                                                   std::to_string(m_port) + " " + std::to_string(_closedPort()),
                                               m_work.path());
        if (made.status != 0) {
            _stop();
            throw std::runtime_error("make_pki.sh failed: " + made.out + made.err);
        }
    }
    ~RevocationServer() { _stop(); }
    RevocationServer(const RevocationServer&) = delete;
    RevocationServer& operator=(const RevocationServer&) = delete;

    // The fixture script's output folder (NAME.pem, NAME.key, ca.crl, ...).
    const std::filesystem::path& pkiDir() const { return m_pki.path(); }
    // `path` on this server, as the fixture's certificates name it.
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

    Bytes certificate(const std::string& name) const {
        const std::filesystem::path file = m_pki.path() / (name + ".pem");
        const Bio bio(BIO_new_file(file.c_str(), "r"));
        const X509Ptr x(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
        if (!x) throw std::runtime_error("cannot read " + file.string());
        unsigned char* out = nullptr;
        const int len = i2d_X509(x.get(), &out);
        Bytes der(out, out + std::max(len, 0));
        OPENSSL_free(out);
        return der;
    }

    // HTTP statuses of the OCSP answers given so far, oldest first; emptied.
    std::vector<int> takeOcspStatuses() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_ocspStatuses, {});
    }

    // Every OCSP request answered in `mode` whatever the URL names; nullopt
    // goes back to the URL's mode.
    void setOcspMode(std::optional<std::string> mode) {
        std::lock_guard lock(m_mutex);
        m_ocspMode = std::move(mode);
    }
    // Every OCSP request answered with these bytes (HTTP 200) whatever the
    // URL names; nullopt goes back to the modes.
    void setOcspBody(std::optional<Bytes> body) {
        std::lock_guard lock(m_mutex);
        m_ocspBody = std::move(body);
    }
    // Every CRL download answered with this HTTP status and no body; 0 serves
    // the files again.
    void setCrlStatus(int status) {
        std::lock_guard lock(m_mutex);
        m_crlStatus = status;
    }

private:
    // A loopback port where nothing listens: bound, never listened on, closed.
    static int _closedPort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
        if (fd >= 0) ::close(fd);
        if (!ok) throw std::runtime_error("cannot reserve a loopback port");
        return ntohs(addr.sin_port);
    }

    void _stop() {
        if (!m_thread.joinable()) return;
        m_server.stop();
        m_thread.join();
    }

    // The signer and database of each responder mode; empty: not `openssl ocsp`.
    std::string _responderArguments(const std::string& mode) const {
        const std::filesystem::path& d = m_pki.path();
        const std::string byCa = " -index " + shellQuote(d / "index.txt") + " -CA " + shellQuote(d / "ca.pem") +
                                 " -rsigner " + shellQuote(d / "ca.pem") + " -rkey " + shellQuote(d / "ca.key");
        if (mode == "ca") return byCa + " -ndays 1";
        if (mode == "badsig") return byCa + " -ndays 1 -badsig";
        if (mode == "short") return byCa + " -nmin 1";
        if (mode == "delegated")
            return " -index " + shellQuote(d / "index.txt") + " -CA " + shellQuote(d / "ca.pem") + " -rsigner " +
                   shellQuote(d / "responder.pem") + " -rkey " + shellQuote(d / "responder.key") + " -ndays 1";
        if (mode == "forged")
            return " -index " + shellQuote(d / "index-forged.txt") + " -CA " + shellQuote(d / "ca.pem") + " -rsigner " +
                   shellQuote(d / "rogue.pem") + " -rkey " + shellQuote(d / "rogue.key") + " -ndays 1";
        return {};
    }

    void _ocsp(const std::string& mode, const Bytes& request, httplib::Response& res) {
        res.status = 200;
        if (mode == "http500") {
            res.status = 500;
            res.set_content("internal error", "text/plain");
            return;
        }
        if (mode == "trylater") {  // OCSPResponse { responseStatus tryLater(3) }
            res.set_content(std::string("\x30\x03\x0a\x01\x03", 5), "application/ocsp-response");
            return;
        }
        if (mode == "otherserial") {
            res.set_content(toString(readFileBytes(m_pki.path() / "other-serial.resp")), "application/ocsp-response");
            return;
        }
        const std::string arguments = _responderArguments(mode);
        if (arguments.empty()) {
            res.status = 404;
            return;
        }
        const int n = ++m_counter;
        const std::filesystem::path in = m_work.path() / ("req" + std::to_string(n) + ".der");
        const std::filesystem::path out = m_work.path() / ("resp" + std::to_string(n) + ".der");
        writeFileBytes(in, request);
        if (std::system(("openssl ocsp" + arguments + " -reqin " + shellQuote(in) + " -respout " + shellQuote(out) +
                         " >/dev/null 2>&1")
                            .c_str()) != 0) {
            res.status = 500;
            return;
        }
        res.set_content(toString(readFileBytes(out)), "application/ocsp-response");
    }

    TempDir m_pki;
    TempDir m_work;
    httplib::Server m_server;
    int m_port = -1;
    std::thread m_thread;
    std::atomic<int> m_counter{0};
    std::mutex m_mutex;
    std::vector<int> m_ocspStatuses;
    std::optional<std::string> m_ocspMode;
    std::optional<Bytes> m_ocspBody;
    int m_crlStatus = 0;
};

}  // namespace korvessa::test
