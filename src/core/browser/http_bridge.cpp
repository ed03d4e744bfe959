/*
 * Runs the loopback HTTP server through which pages reach the user's tokens. start binds a
 * BridgeServer with header, request and write deadlines, sends every route through _handle, and
 * runs the loop on its own thread; stop and start share m_startMutex. _handle first runs _admit
 * (Host, header size, Origin and CORS), then dispatches to the status, terminal-list or signing
 * handler. Token work goes through _onTokenQueue, which uses the caller's queue or m_tokenMutex. A
 * signing streams its body into a private RequestFolder, validates it, then picks the token, logs
 * in, chooses a certificate and signs, answering with the signed file in Base64.
 */
#include "core/browser/http_bridge.h"

#include <httplib.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "core/base/bytes.h"
#include "core/base/file_util.h"
#include "core/base/secure_buffer.h"
#include "core/base/text_log.h"
#include "core/base/uuid.h"
#include "core/browser/bridge_request.h"
#include "core/browser/bridge_server.h"
#include "core/browser/origin_policy.h"
#include "core/browser/sign_body_reader.h"
#include "core/browser/terminal_summary.h"

namespace korvessa {
namespace fs = std::filesystem;
namespace {

constexpr const char* kNotConfigured = "PKCS#11 library not configured. Open Korvessa Settings.";
constexpr const char* kPinGuarded = "PIN is locked or has one try left; sign in the Korvessa window.";

// Every reply starts with "success" then "message"; OrderedJson keeps keys in insertion order.
OrderedJson reply(bool success, const std::string& message) {
    OrderedJson j;
    j["success"] = success;
    j["message"] = message;
    return j;
}

void writeJson(httplib::Response& res, int status, const OrderedJson& body) {
    res.status = status;
    // Moved in: a signed document's reply is not copied once more.
    res.body = body.dump();
    res.set_header("Content-Type", "application/json; charset=utf-8");
}

// The request's own folder, private to the user and removed with whatever
// it holds (the staged document and the signed output) on every path.
class RequestFolder {
public:
    // mkdtemp replaces the six X's in place. A failure throws, so no signing proceeds without its
    // folder, and _handle turns the throw into a 500.
    explicit RequestFolder(const fs::path& root) {
        std::string templ = (root / "korvessa-bridge-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
        m_path = templ;  // mkdtemp makes it 0700
    }
    // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
    ~RequestFolder() {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    // Copying is deleted because the first copy destroyed would remove the folder that the other
    // still names.
    RequestFolder(const RequestFolder&) = delete;
    RequestFolder& operator=(const RequestFolder&) = delete;
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// The certificate for a bridge signing: the first whose key usage allows
// non-repudiation (the qualified-signature key), else the first.
const CertificateInfo& chooseCertificate(const std::vector<CertificateInfo>& certs) {
    // For example, certificates [A{digitalSignature}, B{nonRepudiation}] give B; if none has
    // nonRepudiation, A is chosen. front() requires a non-empty list, which the caller checks
    // first.
    for (const auto& c : certs)
        for (const auto& usage : c.keyUsage)
            if (usage == "nonRepudiation") return c;
    return certs.front();
}

std::size_t headerBytes(const httplib::Request& req) {
    std::size_t total = req.method.size() + req.target.size();
    for (const auto& [name, value] : req.headers) total += name.size() + value.size() + 4;
    return total;
}

}  // namespace

HttpBridge::HttpBridge(HttpBridgeOptions options) : m_options(std::move(options)) {}

HttpBridge::~HttpBridge() { stop(); }

void HttpBridge::_log(const std::string& text) const {
    if (!m_options.logPath.empty()) appendTextLog(m_options.logPath, text);
}

bool HttpBridge::start() {
    std::lock_guard lock(m_startMutex);
    // A bridge that is already serving answers true without binding again.
    if (m_server) return true;
    BridgeServer::Limits limits;
    limits.headerDeadline = std::chrono::seconds(kHeaderTimeoutSeconds);
    limits.requestDeadline = std::chrono::seconds(kReceiveTimeoutSeconds);
    limits.writeTimeout = std::chrono::seconds(kReceiveTimeoutSeconds);
    auto server = std::make_unique<BridgeServer>(limits);
    // httplib's default sets SO_REUSEPORT, with which a second process of
    // the user could bind the same port and take a share of the requests
    // (and the PINs in them). SO_REUSEADDR alone only allows a restart while
    // old connections linger.
    server->set_socket_options([](socket_t sock) {
        // This replaces httplib's own socket setup, so SO_REUSEADDR is the only option set.
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // httplib refuses a body whose declared length exceeds this before reading it.
    server->set_payload_max_length(kMaxBodyBytes);
    // The generic routes pass no reader, so httplib reads their bodies, including a POST to any
    // path other than /sign.
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { _handle(req, res, nullptr); };
    // The signing body is read as it arrives: its document is decoded into
    // the request's folder, never held (SignBodyReader).
    server->Post("/sign", [this](const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& reader) { _handle(req, res, &reader); });
    // Catch-all patterns for every method send each request through _admit; methods without a
    // route end in 404 after admission.
    server->Get(".*", handler);
    server->Post(".*", handler);
    server->Put(".*", handler);
    server->Delete(".*", handler);
    server->Patch(".*", handler);
    server->Options(".*", handler);
    server->set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // A body already written, for example by a handler, is left as it is.
        if (!res.body.empty()) return;
        const char* message = res.status == 413 ? "Request body too large" : "Bad request";
        writeJson(res, res.status, reply(false, message));
    });
    // The exception itself goes into neither the log nor the reply.
    server->set_exception_handler([this](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        _log("handler error: unexpected");
        writeJson(res, 500, reply(false, "Internal error"));
    });

    // With port 0, bind_to_any_port answers the chosen port; otherwise the bool result becomes the
    // port or -1. Both failure forms are caught by bound <= 0.
    const int bound = m_options.port == 0 ? server->bind_to_any_port(m_options.bindAddress)
                                          : (server->bind_to_port(m_options.bindAddress, m_options.port) ? m_options.port : -1);
    if (bound <= 0) {
        _log("bind failed on " + std::to_string(m_options.port) + ": " + std::strerror(errno));
        return false;
    }
    // The port is set before serving begins, because _admit compares the Host header against it.
    m_port = bound;
    _log("HTTP bridge listening on " + m_options.bindAddress + ":" + std::to_string(bound));
    // m_server is in place before the thread starts, since the thread dereferences it.
    m_server = std::move(server);
    m_thread = std::thread([this] {
        if (!m_server->listen_after_bind()) _log("listen error: the server stopped");
    });
    // stop() before the loop runs would not reach it: wait until it does.
    for (int i = 0; i < 500 && !m_server->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return true;
}

void HttpBridge::stop() {
    std::lock_guard lock(m_startMutex);
    // A never-started or already-stopped bridge, including the destructor's call, returns here.
    if (!m_server) return;
    // Closes the listening socket; listen_after_bind returns once the
    // requests in progress have been answered.
    m_server->beginStop();
    m_server->stop();
    // The thread is joined before the reset, because it still uses m_server.
    if (m_thread.joinable()) m_thread.join();
    m_server.reset();
    // Resetting to 0 makes port() report "not started" again.
    m_port = 0;
}

std::optional<ServiceSet> HttpBridge::_services() const {
    try {
        if (!m_options.services) return std::nullopt;
        auto set = m_options.services();
        // All three services must be present; a missing one, or a std::exception from the
        // provider, reads as not configured.
        if (set && set->tokens && set->certificates && set->signer) return set;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

void HttpBridge::_onTokenQueue(const std::function<void()>& job) {
    // The caller's queue must return only after the job has run, because handlers read results the
    // job writes by reference.
    if (m_options.runOnTokenQueue) {
        m_options.runOnTokenQueue(job);
        return;
    }
    // The fallback lock runs jobs from concurrent request threads one at a time.
    std::lock_guard lock(m_tokenMutex);
    job();
}

bool HttpBridge::_admit(const httplib::Request& req, httplib::Response& res) {
    // The CORS headers go on every response, refusals included; 86400 s lets a browser cache a
    // preflight for a day.
    res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    res.set_header("Access-Control-Allow-Headers", "Content-Type, Authorization");
    res.set_header("Access-Control-Max-Age", "86400");

    // DNS rebinding: a page of evil.example whose name now resolves to
    // 127.0.0.1 sends "Host: evil.example:51720".
    const std::string host = req.get_header_value("Host");
    const std::string port = std::to_string(m_port.load());
    if (host != "127.0.0.1:" + port && host != "localhost:" + port) {
        writeJson(res, 403, reply(false, "Host not allowed"));
        return false;
    }
    if (headerBytes(req) > kMaxHeaderBytes) {
        writeJson(res, 431, reply(false, "Request headers too large"));
        return false;
    }
    if (req.has_header("Origin")) {
        const std::string origin = req.get_header_value("Origin");
        // Settings are read on each request, so a newly allowed origin applies at once; without a
        // callback, default settings are used.
        const AppSettings settings = m_options.settings ? m_options.settings() : AppSettings{};
        bool allowed = OriginPolicy::isAllowed(origin, settings);
        // The user is asked only about origins other than "null" that already equal their
        // normalised form. This request is allowed even when there is no allowOrigin to record the
        // choice.
        if (!allowed && origin != "null" && OriginPolicy::normalise(origin) == origin && m_options.askToAllowOrigin &&
            m_options.askToAllowOrigin(origin)) {
            if (m_options.allowOrigin) m_options.allowOrigin(origin);
            allowed = true;
        }
        if (!allowed) {
            writeJson(res, 403, reply(false, "Origin not allowed: " + origin + ". Allow it in Korvessa."));
            return false;
        }
        // The origin is echoed back, and Vary keeps caches from reusing the reply for another
        // origin.
        res.set_header("Access-Control-Allow-Origin", origin);
        res.set_header("Vary", "Origin");
    } else {
        // A local program of the user: no browser enforces CORS for it.
        res.set_header("Access-Control-Allow-Origin", "*");
    }
    return true;
}

void HttpBridge::_handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
    // Checked here, not before routing, and a refused request's body is
    // still read to its end: a body left unread on a kept-alive connection
    // would be parsed as a second request, one without the Origin of the
    // page that sent it.
    if (!_admit(req, res)) {
        // The reader's callback accepts and discards every chunk. If reading fails, the connection
        // is closed after the reply so leftover bytes are never parsed.
        if (reader != nullptr && !(*reader)([](const char*, std::size_t) { return true; }))
            BridgeServer::closeConnectionAfterReply();
        return;
    }
    // A preflight gets 204 with only the CORS headers, and it is not logged.
    if (req.method == "OPTIONS") {
        res.status = 204;
        return;
    }
    _log(req.method + " " + req.path);
    try {
        if (req.method == "GET" && (req.path == "/" || req.path == "/ping" || req.path == "/status")) {
            _status(res);
        } else if (req.method == "GET" && req.path == "/terminals") {
            _handleTerminals(res);
        } else if (req.method == "POST" && req.path == "/sign" && reader != nullptr) {
            _handleSign(req, *reader, res);
        } else {
            writeJson(res, 404, reply(false, "Not found: " + req.path));
        }
    } catch (const BadRequest& e) {
        writeJson(res, 400, reply(false, std::string("Invalid JSON body: ") + e.what()));
    } catch (const std::exception& e) {
        // The texts that reach here (type errors, I/O) never quote a body.
        _log(std::string("handler error: ") + e.what());
        writeJson(res, 500, reply(false, std::string("Internal error: ") + e.what()));
    }
}

void HttpBridge::_status(httplib::Response& res) {
    OrderedJson data;
    data["host"] = "korvessa";
    data["version"] = "1";
    // This is true only when all three services can be built; the status itself is always 200.
    data["pkcs11Configured"] = _services().has_value();
    OrderedJson body = reply(true, "ok");
    body["data"] = data;
    writeJson(res, 200, body);
}

void HttpBridge::_handleTerminals(httplib::Response& res) {
    const auto services = _services();
    if (!services) {
        // Missing services give 503. Token failures below still answer 200, with success false.
        writeJson(res, 503, reply(false, kNotConfigured));
        return;
    }
    OrderedJson body;
    // The job fills body by reference, and _onTokenQueue returns only after it has run.
    _onTokenQueue([&] {
        const auto tokens = services->tokens->getAvailableTokens();
        if (tokens.isFailure()) {
            body = reply(false, tokens.exception().message());
            return;
        }
        body = reply(true, "ok");
        body["data"] = terminalList(tokens.value(), services->certificates.get());
    });
    writeJson(res, 200, body);
}

void HttpBridge::_handleSign(const httplib::Request& req, const httplib::ContentReader& reader,
                             httplib::Response& res) {
    auto drain = [&] {
        if (!reader([](const char*, std::size_t) { return true; })) BridgeServer::closeConnectionAfterReply();
    };
    const auto services = _services();
    if (!services) {
        // An unserved body is still read to its end, as in _handle.
        drain();
        writeJson(res, 503, reply(false, kNotConfigured));
        return;
    }
    const fs::path root = m_options.tempRoot.empty() ? fs::temp_directory_path() : m_options.tempRoot;
    // The folder's destructor removes everything under it on every return or throw below,
    // including the staged input.
    RequestFolder folder(root);
    SignBodyReader bodyReader(folder.path());
    const bool complete = reader([&](const char* data, std::size_t length) {
        // A refused body is still read to its end, and dropped.
        bodyReader.feed(std::string_view(data, length));
        return true;
    });
    if (!complete) {
        // Over the limit (drained by httplib, never kept) or cut short.
        const bool tooLarge = req.has_header("Content-Length") &&
                              req.get_header_value<std::uint64_t>("Content-Length") > kMaxBodyBytes;
        writeJson(res, tooLarge ? 413 : 400, reply(false, tooLarge ? "Request body too large" : "Bad request"));
        return;
    }
    bodyReader.finish();
    switch (bodyReader.status()) {
        // Only the reading status proceeds. tooDeep throws BadRequest, which _handle answers with
        // 400; writeFailed answers 500.
        case SignBodyReader::Status::reading: break;
        case SignBodyReader::Status::tooLarge:
            writeJson(res, 413, reply(false, "Request body too large"));
            return;
        case SignBodyReader::Status::tooDeep: throw BadRequest("nesting deeper than 64 levels");
        case SignBodyReader::Status::writeFailed: throw std::runtime_error("cannot stage the document");
    }
    SignParameters p = BridgeRequest::readSignParameters(BridgeRequest::parseObject(
        bodyReader.kept(), [&](std::size_t offset) { return bodyReader.bodyOffset(offset); }));
    // The body's copy of the PIN is the request's; this one is wiped below.
    SecureBuffer pin(std::move(p.pin));
    // These checks precede decoding and the token, so a missing field costs nothing.
    if (p.fileBase64.empty()) {
        writeJson(res, 400, reply(false, "fileBase64 is required"));
        return;
    }
    if (pin.view().empty()) {
        writeJson(res, 400, reply(false, "PIN is required"));
        return;
    }
    // Decoded before the token is touched: a broken document costs no PIN try.
    const auto document = bodyReader.document(p.fileBase64);
    // Invalid Base64 throws a runtime_error, which _handle answers with 500 and the message.
    if (!document || !document->validBase64) throw std::runtime_error("fileBase64 is not valid Base64");
    const SignatureType type = BridgeRequest::signatureTypeFromInt(p.type);
    // The name is a fresh UUID plus an extension chosen from the type and file name, so the
    // caller's file name never forms the path.
    const fs::path input = folder.path() / (uuidV4() + BridgeRequest::extensionForType(type, p.fileName));
    fs::rename(document->path, input);

    OrderedJson body;
    // A throw inside the job is caught there and rethrown on the request thread, so the queue
    // never sees it.
    std::exception_ptr failure;
    _onTokenQueue([&] {
        try {
            const auto tokens = services->tokens->getAvailableTokens();
            if (tokens.isFailure()) {
                body = reply(false, tokens.exception().message());
                return;
            }
            const auto& list = tokens.value();
            if (list.empty()) {
                body = reply(false, "No USB tokens detected");
                return;
            }
            const TokenInfo* token = nullptr;
            for (const auto& t : list)
                if (p.terminalIndex >= 0 && t.slotIndex == static_cast<std::uint64_t>(p.terminalIndex)) token = &t;
            // A stale index is only safe to redirect when there is no other
            // card it could have meant.
            if (token == nullptr && list.size() == 1) token = &list.front();
            if (token == nullptr) {
                body = reply(false, "Terminal not found: " + std::to_string(p.terminalIndex));
                return;
            }
            // No caller may lock the card through the bridge.
            if (token->pinFinalTry || token->pinLocked) {
                body = reply(false, kPinGuarded);
                return;
            }
            const auto login = services->tokens->loginCheckingPin(token->id, std::string(pin.view()));
            if (login.isFailure()) {
                body = reply(false, "Login failed: " + login.exception().message());
                return;
            }
            // Logout runs at every return or throw below, and its destructor swallows errors. Its
            // id refers into list, which outlives it.
            struct Logout {
                TokenProvider& tokens;
                const std::string& id;
                ~Logout() {
                    try {
                        (void)tokens.logout(id);
                    } catch (...) {
                    }
                }
            } logout{*services->tokens, token->id};

            const auto certs = services->certificates->getCertificates(token->id);
            if (certs.isFailure()) {
                body = reply(false, "Failed to read certificates: " + certs.exception().message());
                return;
            }
            if (certs.value().empty()) {
                body = reply(false, "No certificates found on token");
                return;
            }
            SigningRequest request;
            request.id = uuidV4();
            request.filePath = input.string();
            request.fileName = p.fileName;
            // The certificate list is known to be non-empty here.
            request.certificate = chooseCertificate(certs.value());
            request.signatureType = type;
            request.signatureLevel = BridgeRequest::signatureLevelFromString(p.profile);
            request.hashAlgorithm = HashAlgorithm::sha256;
            const auto signedResult = services->signer->sign(request, std::string(pin.view()));
            if (signedResult.isFailure()) {
                body = reply(false, signedResult.exception().message());
                return;
            }
            const fs::path output = signedResult.value().outputPath;
            OrderedJson data;
            data["id"] = p.id;
            data["digitKey"] = p.digitKey;
            // The whole signed file is read and Base64-encoded into the reply.
            data["signedHash"] = base64Encode(readFileBytes(output));
            // Only the file name is sent, never the folder path.
            data["signedFileName"] = output.filename().string();
            data["success"] = true;
            body = reply(true, "ok");
            body["data"] = std::move(data);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (failure) std::rethrow_exception(failure);
    // A token failure still answers 200; the success flag carries the outcome.
    writeJson(res, 200, body);
}

}  // namespace korvessa
