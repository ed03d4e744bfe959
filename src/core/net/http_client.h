#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"

namespace korvessa::net {

// What went wrong below HTTP. A host-name mismatch and an untrusted chain are
// both `tlsPeerVerification` (libcurl reports them with one code);
// `tlsTrustStoreUnreadable` is a CA file that is missing or cannot be read
// (libcurl's CURLE_SSL_CACERT_BADFILE).
enum class HttpErrorKind { tlsPeerVerification, tlsTrustStoreUnreadable, dns, connectionRefused, timeout, other };

// A request that produced no HTTP response (or whose response was cut off).
// An HTTP error status is not an HttpError: it is a response like any other.
class HttpError : public std::runtime_error {
public:
    HttpError(HttpErrorKind kind, const std::string& message) : std::runtime_error(message), m_kind(kind) {}
    HttpErrorKind kind() const noexcept { return m_kind; }

private:
    HttpErrorKind m_kind;
};

struct HttpHeader {
    std::string name;
    std::string value;
};
using HttpHeaders = std::vector<HttpHeader>;

struct HttpRequest {
    static constexpr std::size_t kDefaultMaxResponseBytes = 64u << 20;

    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    Bytes body;
    // Bound on the whole exchange (connect, TLS, send, receive); zero means none.
    std::chrono::milliseconds timeout{0};
    // Bound on establishing the connection alone; the client's default when absent.
    std::optional<std::chrono::milliseconds> connectTimeout;
    // A transfer during which no byte arrives for this long fails with
    // "Transfer stalled (no data for N s)" (an HttpError of kind timeout);
    // absent: no such limit. Long downloads bound their time with this
    // instead of a total limit.
    std::optional<std::chrono::seconds> stallTimeout;
    // A buffered body larger than this fails the request (a streamed one has no cap).
    std::size_t maxResponseBytes = kDefaultMaxResponseBytes;
    // GET and HEAD follow up to five redirects; other methods never do.
    bool followRedirects = true;
};

struct HttpResponse {
    long status = 0;
    HttpHeaders headers;  // of the final response, in arrival order
    Bytes body;           // empty when the body went to a sink

    // First header of that name, compared case-insensitively.
    std::optional<std::string> header(std::string_view name) const;
};

// Receives the body piece by piece; returning false aborts the transfer.
using BodySink = std::function<bool(ByteView chunk)>;

struct HttpClientOptions {
    // Trust exactly the certificates of this PEM file, or of this PEM text,
    // instead of the system store. At most one of the two may be set.
    std::optional<std::filesystem::path> caBundleFile;
    std::optional<std::string> caBundlePem;
    // Connection time limit of requests that carry none themselves.
    std::optional<std::chrono::milliseconds> connectTimeout;
};

// A small synchronous HTTP(S) client over libcurl. Each call uses its own
// transfer, so one client may be shared between threads. Only http and https
// URLs are accepted (also for redirects, which never leave https for http).
// Proxies come from the usual environment variables (http_proxy, https_proxy,
// no_proxy). With default options TLS peers are checked against the system
// store: on Linux the distribution's bundle, on macOS the Keychain when the
// build has native CA support.
class HttpClient {
public:
    HttpClient() = default;
    explicit HttpClient(HttpClientOptions options);

    // Throws HttpError when no complete response arrives.
    HttpResponse send(const HttpRequest& request) const;
    // As above, but the body is handed to `sink` instead of being kept.
    HttpResponse send(const HttpRequest& request, const BodySink& sink) const;

    const HttpClientOptions& options() const noexcept { return m_options; }

private:
    HttpResponse _perform(const HttpRequest& request, const BodySink* sink) const;

    HttpClientOptions m_options;
};

}  // namespace korvessa::net
