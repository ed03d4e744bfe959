#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/bytes.h"
#include "core/net/http_client.h"

namespace korvessa::net {

// Which trust a request attempt used.
enum class TrustAttempt { system, fallback };

// HTTPS with the system trust store first and, only when the peer's
// certificate is refused (an untrusted chain or a host-name mismatch) or the
// system's CA file is missing or unreadable, one more attempt with a client
// that trusts exactly the packaged CA list "tls/cacert.pem". Machines with an
// outdated, stripped or absent trust store can so still reach the timestamp
// authority and the application's server; any other failure (DNS, refused
// connection, time-out, an HTTP error status) is raised at once, as a plain
// client would.
//
// A time-out on either attempt reads "Request timed out (time limit <the
// caller's limit> ms)": callers match on error texts (the timestamp client
// retries on "500"), so the text never carries another number, such as the
// fallback's own connection limit of 15000 ms.
//
// The fallback client is made at first need and kept; when its bundle cannot
// be read the first error is raised and the next certificate failure tries
// again. Shared by all threads; `send` never retries beyond that one attempt.
class SecureHttp {
public:
    static constexpr const char* kFallbackBundleAsset = "tls/cacert.pem";
    static constexpr std::chrono::seconds kFallbackConnectTimeout{15};

    using AttemptObserver = std::function<void(TrustAttempt)>;

    // System trust of this machine; fallback bundle found through AssetLocator.
    SecureHttp();
    // The fallback bundle at `fallbackBundle` instead of the packaged asset.
    explicit SecureHttp(std::filesystem::path fallbackBundle);
    // Also replaces the first client's trust (tests stand in for the system store).
    SecureHttp(HttpClientOptions systemOptions, std::optional<std::filesystem::path> fallbackBundle,
               std::chrono::milliseconds fallbackConnectTimeout = kFallbackConnectTimeout);

    // The process-wide instance over the packaged asset.
    static SecureHttp& shared();

    // `timeout` bounds the whole call, the fallback attempt included.
    HttpResponse get(const std::string& url, std::chrono::milliseconds timeout, HttpHeaders headers = {}) const;
    HttpResponse post(const std::string& url, ByteView body, HttpHeaders headers,
                      std::chrono::milliseconds timeout) const;
    // `request.timeout` bounds the whole call likewise. Throws HttpError.
    HttpResponse send(const HttpRequest& request) const;
    // Streams the body into `sink`. A certificate failure happens before any
    // body arrives, so the sink never sees bytes of a failed first attempt.
    HttpResponse send(const HttpRequest& request, const BodySink& sink) const;

    // Called before each attempt (for diagnostics and tests).
    void setAttemptObserver(AttemptObserver observer);

    // True for a refused peer certificate or an unreadable system CA file:
    // what the fallback is for.
    static bool _isCertificateError(const HttpError& error) noexcept;

private:
    using Operation = std::function<HttpResponse(const HttpClient&, const HttpRequest&)>;

    HttpResponse _run(const HttpRequest& request, const Operation& operation) const;
    std::shared_ptr<const HttpClient> _fallbackClient() const;
    std::filesystem::path _fallbackBundlePath() const;
    void _notify(TrustAttempt attempt) const;

    HttpClient m_system;
    std::optional<std::filesystem::path> m_fallbackBundle;  // nullopt: the packaged asset
    std::chrono::milliseconds m_fallbackConnectTimeout{kFallbackConnectTimeout};
    mutable std::mutex m_fallbackMutex;
    mutable std::shared_ptr<const HttpClient> m_fallback;
    mutable std::mutex m_observerMutex;
    AttemptObserver m_observer;
};

}  // namespace korvessa::net
