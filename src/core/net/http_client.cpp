/*
 * Sends one HTTP(S) request per call through a fresh libcurl easy handle and turns the outcome
 * into an HttpResponse or an HttpError. `_perform` does the work for both `send` overloads. It
 * sets the options and builds a header list that is wiped when freed. It then runs the transfer
 * with three callbacks sharing one `Transfer` record: `onBody` buffers the body or hands it to the
 * sink, `onHeader` collects the headers, and `onProgress` watches for stalls. After the transfer
 * it reads the flags those callbacks left to say why an aborted transfer failed.
 */
#include "core/net/http_client.h"

#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

#include "build_config.h"
#include "core/base/c_handle.h"

namespace korvessa::net {
namespace {

// Header lines may carry credentials (Authorization): wipe libcurl's copies
// before they go back to the allocator.
void freeWipedSlist(curl_slist* list) noexcept {
    // Each `data` is a NUL-terminated copy that libcurl made in `curl_slist_append`, so `strlen`
    // gives the length to wipe.
    for (curl_slist* item = list; item != nullptr; item = item->next)
        if (item->data != nullptr) secureZero(item->data, std::strlen(item->data));
    curl_slist_free_all(list);
}
using Slist = CHandle<curl_slist, freeWipedSlist>;

void globalInit() {
    // `call_once` makes the process-wide libcurl initialisation run once, even when the first
    // requests start on several threads at the same time.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) { return toLowerAscii(a) == toLowerAscii(b); }

bool hasHeader(const HttpHeaders& headers, std::string_view name) {
    for (const auto& h : headers)
        if (equalsIgnoreCase(h.name, name)) return true;
    return false;
}

void appendHeader(Slist& list, const std::string& line) {
    // `curl_slist_append` returns the head of the grown list, which is a new pointer on the first
    // append, and null when it fails, in which case the old list is left as it was.
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    // The handle then still owns the old list, so the header lines appended so far are freed and
    // wiped on unwinding.
    if (grown == nullptr) throw HttpError(HttpErrorKind::other, "Out of memory building request headers");
    (void)list.release();
    list.reset(grown);
}

// Per-call state shared by the three callbacks through their user pointer; it lives on
// `_perform`'s stack for the whole transfer.
struct Transfer {
    const BodySink* sink = nullptr;
    std::size_t maxBytes = 0;
    // Set by the callbacks just before they abort the transfer, so that `_perform` can report the
    // true cause instead of libcurl's generic write or callback error.
    bool tooLarge = false;
    bool sinkStopped = false;
    HttpResponse response;
    // Stall watch: when bytes last arrived (or the transfer began).
    std::optional<std::chrono::seconds> stallLimit;
    std::chrono::steady_clock::time_point lastArrival = std::chrono::steady_clock::now();
    curl_off_t lastCount = 0;
    bool stalled = false;
};

// libcurl's own low-speed limit averages over several seconds and counts
// header bytes; a stall is measured here from the last byte that arrived.
// Called by libcurl at least once a second.
int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto* t = static_cast<Transfer*>(user);
    const auto now = std::chrono::steady_clock::now();
    // Any change in the combined up and down count counts as progress and restarts the clock. Only
    // the totals are compared, so the sizes libcurl reports in advance play no part.
    if (downloaded + uploaded != t->lastCount) {
        t->lastCount = downloaded + uploaded;
        t->lastArrival = now;
        return 0;
    }
    // Only registered when a stall limit is set, so `stallLimit` holds a value here. Example: with
    // a 30 s limit and 31 s since the last byte arrived, the transfer is aborted.
    if (now - t->lastArrival >= *t->stallLimit) {
        t->stalled = true;
        return 1;  // aborts the transfer
    }
    return 0;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    const ByteView chunk(reinterpret_cast<const std::uint8_t*>(data), n);
    if (t->sink != nullptr) {
        // Returning 0, which is less than `n`, makes libcurl stop with a write error.
        if (!(*t->sink)(chunk)) {
            t->sinkStopped = true;
            return 0;
        }
        return n;
    }
    // Only a buffered body is capped. Example: with the default 64 MiB cap, a chunk that would
    // take the body past 67108864 bytes aborts the transfer before anything is copied.
    if (t->response.body.size() + n > t->maxBytes) {
        t->tooLarge = true;
        return 0;
    }
    t->response.body.insert(t->response.body.end(), chunk.begin(), chunk.end());
    return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    const std::string_view line(data, n);
    // A status line starts the headers of a new response (after a redirect
    // or an interim 1xx); only the final response's headers are kept.
    if (startsWith(line, "HTTP/")) {
        t->response.headers.clear();
        return n;
    }
    // The blank line that ends each header block has no colon and is skipped. `trim` drops the
    // trailing CRLF and the space after the colon.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    t->response.headers.push_back({trim(line.substr(0, colon)), trim(line.substr(colon + 1))});
    return n;
}

template <class T>
void setOpt(CURL* curl, CURLoption option, T value) {
    const CURLcode rc = curl_easy_setopt(curl, option, value);
    if (rc != CURLE_OK)
        throw HttpError(HttpErrorKind::other, std::string("Cannot configure request: ") + curl_easy_strerror(rc));
}

// `osErrno` tells a refused connection apart from other connect failures that share
// CURLE_COULDNT_CONNECT.
HttpErrorKind kindOf(CURLcode code, long osErrno) {
    switch (code) {
        case CURLE_PEER_FAILED_VERIFICATION: return HttpErrorKind::tlsPeerVerification;
        case CURLE_SSL_CACERT_BADFILE: return HttpErrorKind::tlsTrustStoreUnreadable;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return HttpErrorKind::dns;
        case CURLE_COULDNT_CONNECT:
            return osErrno == ECONNREFUSED ? HttpErrorKind::connectionRefused : HttpErrorKind::other;
        case CURLE_OPERATION_TIMEDOUT: return HttpErrorKind::timeout;
        default: return HttpErrorKind::other;
    }
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    // Returns the first match, so a repeated header such as Set-Cookie yields only its first
    // value.
    for (const auto& h : headers)
        if (equalsIgnoreCase(h.name, name)) return h.value;
    return std::nullopt;
}

HttpClient::HttpClient(HttpClientOptions options) : m_options(std::move(options)) {
    // The two CA sources are exclusive: each request sets the trust store from exactly one of
    // them.
    if (m_options.caBundleFile && m_options.caBundlePem)
        throw std::invalid_argument("HttpClient: give the CA bundle as a file or as text, not both");
}

HttpResponse HttpClient::send(const HttpRequest& request) const { return _perform(request, nullptr); }

HttpResponse HttpClient::send(const HttpRequest& request, const BodySink& sink) const {
    return _perform(request, &sink);
}

HttpResponse HttpClient::_perform(const HttpRequest& request, const BodySink* sink) const {
    globalInit();
    // The easy handle is released when the call returns or throws, so nothing is reused between
    // calls and one client can serve several threads.
    const CurlEasy easy(curl_easy_init());
    if (!easy) throw HttpError(HttpErrorKind::other, "Cannot create an HTTP transfer");
    CURL* curl = easy.get();

    // libcurl writes its detailed message into this buffer, which must stay alive until
    // `curl_easy_perform` returns.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    Transfer transfer;
    transfer.sink = sink;
    transfer.maxBytes = request.maxResponseBytes;

    setOpt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    setOpt(curl, CURLOPT_URL, request.url.c_str());
    // Nothing but HTTP(S): an address from settings must not reach file://,
    // ldap:// or any other scheme libcurl happens to support.
    setOpt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Stops libcurl from using signals, which a multithreaded program cannot rely on; the timeouts
    // still apply.
    setOpt(curl, CURLOPT_NOSIGNAL, 1L);
    setOpt(curl, CURLOPT_USERAGENT, (std::string("Korvessa/") + build::kVersion).c_str());
    setOpt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 makes libcurl check that the certificate matches the host name, in addition to
    // the chain check that `VERIFYPEER` enables.
    setOpt(curl, CURLOPT_SSL_VERIFYHOST, 2L);

    if (m_options.caBundleFile) {
        setOpt(curl, CURLOPT_CAINFO, m_options.caBundleFile->c_str());
        // Debian's libcurl also searches /etc/ssl/certs unless told otherwise.
        setOpt(curl, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    } else if (m_options.caBundlePem) {
        // With `CURL_BLOB_COPY` libcurl copies the PEM text, so the options do not have to outlive
        // the setting.
        curl_blob blob{const_cast<char*>(m_options.caBundlePem->data()), m_options.caBundlePem->size(),
                       CURL_BLOB_COPY};
        setOpt(curl, CURLOPT_CAINFO_BLOB, &blob);
        // The file and directory defaults are cleared so that only the given PEM text is trusted.
        setOpt(curl, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
        setOpt(curl, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    } else {
#if defined(KORVESSA_CURL_NATIVE_CA) && defined(CURLSSLOPT_NATIVE_CA)
        // macOS: OpenSSL does not read the Keychain; libcurl can.
        setOpt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    }

    // An empty method is taken as GET.
    const std::string method = request.method.empty() ? std::string("GET") : request.method;
    const bool isGet = method == "GET";
    const bool isHead = method == "HEAD";
    if (isGet) {
        setOpt(curl, CURLOPT_HTTPGET, 1L);
    } else if (isHead) {
        setOpt(curl, CURLOPT_NOBODY, 1L);
    } else {
        // Methods other than GET, HEAD and POST, such as PUT, still send `body` through the POST
        // machinery, but under their own verb.
        if (method != "POST") setOpt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        setOpt(curl, CURLOPT_POST, 1L);
        setOpt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        static const char kEmpty[] = "";
        // A zero-length vector may have a null `data()`, so a static empty string is passed
        // instead.
        setOpt(curl, CURLOPT_POSTFIELDS,
               request.body.empty() ? kEmpty : reinterpret_cast<const char*>(request.body.data()));
    }
    if (request.followRedirects && (isGet || isHead)) {
        setOpt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        setOpt(curl, CURLOPT_MAXREDIRS, 5L);
        const bool secure = startsWith(toLowerAscii(request.url), "https:");
        // A request that starts on https may only be redirected to https; one that starts on http
        // may be redirected to either scheme.
        setOpt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    }

    if (request.timeout.count() > 0) setOpt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    if (request.stallTimeout && request.stallTimeout->count() > 0) {
        transfer.stallLimit = request.stallTimeout;
        setOpt(curl, CURLOPT_XFERINFOFUNCTION, &onProgress);
        setOpt(curl, CURLOPT_XFERINFODATA, &transfer);
        setOpt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    // The request's own connection limit takes precedence over the client's default; when neither
    // is set, libcurl's default applies.
    const auto connectLimit = request.connectTimeout ? request.connectTimeout : m_options.connectTimeout;
    if (connectLimit && connectLimit->count() > 0)
        setOpt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectLimit->count()));

    Slist headers;
    for (const auto& h : request.headers) appendHeader(headers, h.name + ": " + h.value);
    // libcurl would otherwise announce "Expect: 100-continue" on larger bodies
    // (an extra round trip some servers mishandle) and label every POST as a
    // form submission.
    if (!hasHeader(request.headers, "Expect")) appendHeader(headers, "Expect:");
    if (!isGet && !isHead && !hasHeader(request.headers, "Content-Type")) appendHeader(headers, "Content-Type:");
    // `headers` is destroyed at the end of this function, after the transfer, so the list stays
    // valid for as long as libcurl uses it.
    setOpt(curl, CURLOPT_HTTPHEADER, headers.get());

    setOpt(curl, CURLOPT_WRITEFUNCTION, &onBody);
    setOpt(curl, CURLOPT_WRITEDATA, &transfer);
    setOpt(curl, CURLOPT_HEADERFUNCTION, &onHeader);
    setOpt(curl, CURLOPT_HEADERDATA, &transfer);

    const CURLcode rc = curl_easy_perform(curl);
    if (rc != CURLE_OK) {
        // The checks for the callbacks' abort flags come first, because libcurl's own code for
        // those aborts would not say why the transfer stopped.
        if (transfer.tooLarge)
            throw HttpError(HttpErrorKind::other,
                            "Response body exceeds " + std::to_string(request.maxResponseBytes) + " bytes");
        if (transfer.sinkStopped) throw HttpError(HttpErrorKind::other, "Transfer aborted by the receiver");
        if (transfer.stalled)
            throw HttpError(HttpErrorKind::timeout,
                            "Transfer stalled (no data for " + std::to_string(request.stallTimeout->count()) + " s)");
        long osErrno = 0;
        curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osErrno);
        const HttpErrorKind kind = kindOf(rc, osErrno);
        if (kind == HttpErrorKind::timeout) {
            // libcurl's own text carries the elapsed milliseconds, which vary
            // from run to run; callers match on error texts, so give the limit.
            // The connection limit covers the TLS handshake too.
            curl_off_t connected = 0;
            const bool secure = startsWith(toLowerAscii(request.url), "https:");
            curl_easy_getinfo(curl, secure ? CURLINFO_APPCONNECT_TIME_T : CURLINFO_CONNECT_TIME_T, &connected);
            // A connect or TLS handshake time of zero means the timeout hit before the connection
            // was established. This is reported as the connection limit only if that limit could
            // have fired first. Example: with a 10000 ms connection limit and a 30000 ms total
            // limit, the message is "Connection timed out (time limit 10000 ms)"; with a 5000 ms
            // total limit, it names the total limit instead.
            const bool connectPhase = connected == 0 && connectLimit &&
                                      (request.timeout.count() <= 0 || *connectLimit < request.timeout);
            if (connectPhase)
                throw HttpError(kind, "Connection timed out (time limit " + std::to_string(connectLimit->count()) +
                                          " ms)");

            throw HttpError(kind, "Request timed out (time limit " + std::to_string(request.timeout.count()) + " ms)");
        }
        std::string message = errorBuffer[0] != '\0' ? std::string(errorBuffer) : std::string(curl_easy_strerror(rc));
        throw HttpError(kind, message);
    }
    long status = 0;
    // The code of the final response after any redirects; a 4xx or 5xx is returned, not thrown.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    transfer.response.status = status;
    return std::move(transfer.response);
}

}  // namespace korvessa::net
