#include "core/net/secure_http.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <exception>

#include "core/base/asset_locator.h"
#include "core/base/c_handle.h"
#include "core/base/file_util.h"

namespace korvessa::net {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string timeoutMessage(milliseconds limit) {
    return "Request timed out (time limit " + std::to_string(limit.count()) + " ms)";
}

// Number of certificates in a PEM text; text around the blocks is ignored.
int countPemCertificates(const std::string& pem) {
    const Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return 0;
    int count = 0;
    while (X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))) ++count;
    ERR_clear_error();  // the read that ends the loop leaves "no start line" behind
    return count;
}

}  // namespace

SecureHttp::SecureHttp() = default;

SecureHttp::SecureHttp(std::filesystem::path fallbackBundle) : m_fallbackBundle(std::move(fallbackBundle)) {}

SecureHttp::SecureHttp(HttpClientOptions systemOptions, std::optional<std::filesystem::path> fallbackBundle,
                       milliseconds fallbackConnectTimeout)
    : m_system(std::move(systemOptions)),
      m_fallbackBundle(std::move(fallbackBundle)),
      m_fallbackConnectTimeout(fallbackConnectTimeout) {}

SecureHttp& SecureHttp::shared() {
    static SecureHttp instance;
    return instance;
}

HttpResponse SecureHttp::get(const std::string& url, milliseconds timeout, HttpHeaders headers) const {
    HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.headers = std::move(headers);
    request.timeout = timeout;
    return send(request);
}

HttpResponse SecureHttp::post(const std::string& url, ByteView body, HttpHeaders headers,
                              milliseconds timeout) const {
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = std::move(headers);
    request.body.assign(body.begin(), body.end());
    request.timeout = timeout;
    return send(request);
}

HttpResponse SecureHttp::send(const HttpRequest& request) const {
    return _run(request, [](const HttpClient& client, const HttpRequest& r) { return client.send(r); });
}

HttpResponse SecureHttp::send(const HttpRequest& request, const BodySink& sink) const {
    return _run(request, [&sink](const HttpClient& client, const HttpRequest& r) { return client.send(r, sink); });
}

void SecureHttp::setAttemptObserver(AttemptObserver observer) {
    std::lock_guard lock(m_observerMutex);
    m_observer = std::move(observer);
}

bool SecureHttp::_isCertificateError(const HttpError& error) noexcept {
    // A missing or unreadable CA file (libcurl error 77) is the very case the
    // packaged list exists for.
    return error.kind() == HttpErrorKind::tlsPeerVerification ||
           error.kind() == HttpErrorKind::tlsTrustStoreUnreadable;
}

void SecureHttp::_notify(TrustAttempt attempt) const {
    AttemptObserver observer;
    {
        std::lock_guard lock(m_observerMutex);
        observer = m_observer;
    }
    if (observer) observer(attempt);
}

HttpResponse SecureHttp::_run(const HttpRequest& request, const Operation& operation) const {
    const auto started = Clock::now();
    // Both attempts word a time-out alike, with the caller's limit.
    const auto normalised = [&request](const HttpError& error) {
        return error.kind() == HttpErrorKind::timeout && request.timeout.count() > 0
                   ? HttpError(HttpErrorKind::timeout, timeoutMessage(request.timeout))
                   : error;
    };
    std::exception_ptr firstError;
    try {
        _notify(TrustAttempt::system);
        return operation(m_system, request);
    } catch (const HttpError& error) {
        if (!_isCertificateError(error)) throw normalised(error);
        firstError = std::current_exception();
    }

    std::shared_ptr<const HttpClient> fallback;
    try {
        fallback = _fallbackClient();
    } catch (...) {
        // Without a usable bundle there is nothing better to say than why the
        // system store refused the peer.
        std::rethrow_exception(firstError);
    }

    HttpRequest second = request;
    // The copy may carry credentials (Authorization); wipe them on every path.
    struct Wipe {
        HttpRequest& r;
        ~Wipe() {
            for (auto& h : r.headers) secureZero(h.value.data(), h.value.size());
        }
    } wipe{second};
    if (request.timeout.count() > 0) {
        const auto spent = std::chrono::duration_cast<milliseconds>(Clock::now() - started);
        const milliseconds left = request.timeout - spent;
        if (left.count() <= 0) throw HttpError(HttpErrorKind::timeout, timeoutMessage(request.timeout));
        second.timeout = left;
    }
    second.connectTimeout = request.connectTimeout
                                ? std::min<milliseconds>(*request.connectTimeout, m_fallbackConnectTimeout)
                                : m_fallbackConnectTimeout;
    _notify(TrustAttempt::fallback);
    try {
        return operation(*fallback, second);
    } catch (const HttpError& error) {
        // The second attempt ran on what was left of the caller's limit and
        // under the fallback's own connection limit; report the limit the
        // caller set, as the first attempt does.
        throw normalised(error);
    }
}

std::filesystem::path SecureHttp::_fallbackBundlePath() const {
    if (m_fallbackBundle) return *m_fallbackBundle;
    const auto found = AssetLocator::find(kFallbackBundleAsset);
    if (!found) throw std::runtime_error(std::string("Asset not found: ") + kFallbackBundleAsset);
    return *found;
}

std::shared_ptr<const HttpClient> SecureHttp::_fallbackClient() const {
    // Held while the client is made, so concurrent callers share one attempt;
    // a failed attempt leaves nothing behind and the next caller tries again.
    std::lock_guard lock(m_fallbackMutex);
    if (m_fallback) return m_fallback;
    const auto path = _fallbackBundlePath();
    std::string pem = readFileText(path);
    if (countPemCertificates(pem) == 0) throw std::runtime_error("No certificates in " + path.string());
    HttpClientOptions options;
    options.caBundlePem = std::move(pem);
    options.connectTimeout = m_fallbackConnectTimeout;
    m_fallback = std::make_shared<const HttpClient>(std::move(options));
    return m_fallback;
}

}  // namespace korvessa::net
