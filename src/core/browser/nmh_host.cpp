/*
 * Runs the browser's native-messaging host. takeStdio first moves the channel off standard input
 * and output. run then loads the settings, builds the PKCS#11 services and loops: it reads one
 * length-prefixed frame, parses it, answers it through _handle and writes one framed reply. The
 * loop ends on end of input, on a read error or on an oversized length, and all three look the
 * same to run. Every reply passes through _frame, which swaps an oversized reply for a short error
 * that keeps the request's id and type.
 */
#include "core/browser/nmh_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/base/asset_locator.h"
#include "core/base/bytes.h"
#include "core/base/text_log.h"
#include "core/browser/bridge_request.h"

namespace korvessa {
namespace {


// Sent unasked, before any request is read, when the settings name no module path; the host then
// returns.
constexpr const char* kNotConfigured =
    "PKCS#11 library not configured in Korvessa. Open Korvessa and set the driver path in Settings.";

// Every reply starts from these two members in this order; data, requestId, type or
// exceptionMessage are added after them.
OrderedJson reply(bool success, const std::string& message) {
    OrderedJson j;
    j["success"] = success;
    j["message"] = message;
    return j;
}

// The request's text member `key`: absent is nullopt, another type throws
// (a fatal error of the host, as the protocol has no way to name it).
std::optional<std::string> textMember(const nlohmann::json& request, const char* key) {
    const auto it = request.find(key);
    if (it == request.end()) return std::nullopt;
    if (!it->is_string()) throw std::runtime_error(std::string(key) + " is not a string");
    return it->get<std::string>();
}

}  // namespace

NmhChannel NmhChannel::takeStdio() {
    // Text already buffered for stdout is written now, while descriptor 1 still leads to the
    // browser, instead of later into stderr.
    std::fflush(stdout);
    NmhChannel channel;
    // Duplicating from 3 up means the copies can never land on 0, 1 or 2, and close-on-exec keeps
    // programs started later from inheriting them.
    channel.in = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    channel.out = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (channel.in < 0 || channel.out < 0) return NmhChannel{};  // keep 0 and 1
    ::dup2(2, 1);
    // If /dev/null cannot be opened, descriptor 0 keeps pointing at the browser's pipe next to the
    // private copy.
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devNull >= 0) {
        ::dup2(devNull, 0);
        ::close(devNull);
    }
    return channel;
}

NmhHost::NmhHost(NmhHostOptions options, NmhChannel channel)
    : m_options(std::move(options)), m_channel(channel) {}

void NmhHost::_log(const std::string& text) const {
    if (!m_options.logPath.empty()) appendTextLog(m_options.logPath, text);
}

void NmhHost::_diag(const std::string& text) const {
    if (!m_options.bootLogPath.empty()) appendTextLog(m_options.bootLogPath, text);
}

// Collects exactly n bytes, retrying reads interrupted by a signal; end of input (read returns 0)
// or any other error gives false, even part way through a frame.
bool NmhHost::_readExact(char* buffer, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        // Only the bytes still missing: nothing of the next frame is taken.
        const ssize_t got = ::read(m_channel.in, buffer + done, n - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

std::optional<std::string> NmhHost::_readMessage() {
    std::uint32_t length = 0;
    // The prefix is copied straight into the integer's memory, so it is read in the machine's own
    // byte order.
    if (!_readExact(reinterpret_cast<char*>(&length), sizeof length)) return std::nullopt;
    // The payload is not skipped: nullopt ends run's read loop just as end of input does.
    if (length > kMaxRequestBytes) {
        _log("frame length " + std::to_string(length) + " over the limit");
        return std::nullopt;
    }
    std::string payload(length, '\0');
    if (length > 0 && !_readExact(payload.data(), length)) return std::nullopt;
    return payload;
}

std::string NmhHost::_frame(const OrderedJson& replyObject) {
    // The replace handler turns invalid UTF-8 inside strings into U+FFFD instead of throwing, so
    // dump does not fail on such text.
    std::string text = replyObject.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Only the encoded size counts: a 1,000,001-byte reply becomes success false with "Reply too
    // large", plus the original requestId and type so the extension can still match it.
    if (text.size() > kMaxReplyBytes) {
        OrderedJson tooLarge = reply(false, "Reply too large");
        if (replyObject.contains("requestId")) tooLarge["requestId"] = replyObject["requestId"];
        if (replyObject.contains("type")) tooLarge["type"] = replyObject["type"];
        text = tooLarge.dump();
    }
    const auto length = static_cast<std::uint32_t>(text.size());
    std::string frame(sizeof length, '\0');
    std::memcpy(frame.data(), &length, sizeof length);
    return frame + text;
}

void NmhHost::_writeOne(const OrderedJson& replyObject) {
    const std::string frame = _frame(replyObject);
    std::size_t done = 0;
    while (done < frame.size()) {
        const ssize_t n = ::write(m_channel.out, frame.data() + done, frame.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the browser has gone; nothing to tell it
        done += static_cast<std::size_t>(n);
    }
}

// type and requestId are read before the try, so a present but non-string one throws out of
// _handle. An absent type equals no name and ends in the unknown branch as "null".
OrderedJson NmhHost::_handle(const nlohmann::json& request, const ServiceSet& services) {
    const auto type = textMember(request, "type");
    const auto requestId = textMember(request, "requestId");
    OrderedJson out;
    try {
        if (type == "PING") {
            out = reply(true, "pong");
            out["data"] = OrderedJson{{"host", "korvessa"}, {"version", "1"}};
        } else if (type == "GET_TERMINALS") {
            const auto tokens = services.tokens->getAvailableTokens();
            // A failed token query becomes an ordinary error reply carrying the query's own
            // message.
            if (tokens.isFailure()) {
                out = reply(false, tokens.exception().message());
            } else {
                out = reply(true, "ok");
                out["data"] = terminalList(tokens.value(), services.certificates.get());
            }
        } else if (type == "SIGN_REQUEST") {
            out = reply(false, "Native messaging signing is disabled; use the HTTP bridge.");
        } else {
            out = reply(false, "Unknown request type: " + type.value_or("null"));
        }
    } catch (const std::exception& e) {
        out = reply(false, std::string("Internal error: ") + e.what());
        out["exceptionMessage"] = e.what();
    }
    // Added after the branches, so success and error replies alike carry them.
    if (requestId) out["requestId"] = *requestId;
    if (type) out["type"] = *type;
    return out;
}

void NmhHost::run() {
    _log("NMH start pid=" + std::to_string(::getpid()) + " exe=" + AssetLocator::executablePath().string());
    _diag("NmhHost.run after _initLog");
    std::optional<ServiceSet> services;
    try {
        _diag("NmhHost.run before loadIfNeeded");
        const AppSettings settings = m_options.loadSettings ? m_options.loadSettings() : AppSettings{};
        _diag("NmhHost.run after loadIfNeeded");
        const std::string path = settings.pkcs11LibraryPath.value_or("");
        _diag("NmhHost.run pkcs11Path=" + (settings.pkcs11LibraryPath ? path : std::string("null")));
        // A path of only blanks counts as unset; no services are built and no input is read.
        if (trim(path).empty()) {
            _log("PKCS#11 path not configured; replying error");
            _writeOne(reply(false, kNotConfigured));
            return;
        }
        // This mode always speaks to the configured module, whatever the
        // window's provider type.
        AppSettings native = settings;
        native.providerType = ProviderType::native;
        // If this throws, services stays empty and the catch below skips disposeAll.
        services = m_options.buildServices(native);
        _diag("NmhHost.run providers built, entering read loop");

        while (auto payload = _readMessage()) {
            nlohmann::json request;
            try {
                // A body that does not parse gets an error reply and the loop goes on; its length
                // was already consumed, so framing stays in step.
                request = BridgeRequest::parseObject(*payload);
            } catch (const BadRequest& e) {
                _log(std::string("Invalid JSON: ") + e.what());
                _writeOne(reply(false, std::string("Invalid JSON request: ") + e.what()));
                continue;
            }
            // A type or requestId that is present but not a string throws here and ends the host
            // through the fatal branch below.
            const auto type = textMember(request, "type");
            const auto requestId = textMember(request, "requestId");
            _log("REQ type=" + type.value_or("null") + " reqId=" + requestId.value_or("null"));
            const OrderedJson out = _handle(request, *services);
            _log(std::string("RES success=") + (out["success"].get<bool>() ? "true" : "false") +
                 " reqId=" + requestId.value_or("null"));
            _writeOne(out);
        }
        _log("stdin closed, exiting loop");
        // Modules stay loaded across every request of the session and are released only once input
        // ends.
        services->modules->disposeAll();
    } catch (const std::exception& e) {
        _log(std::string("FATAL ") + e.what());
        _diag(std::string("NmhHost.run FATAL ") + e.what());
        // The fatal reply is the last frame sent; run then returns without reading more.
        OrderedJson fatal = reply(false, std::string("NMH host fatal error: ") + e.what());
        fatal["exceptionMessage"] = e.what();
        _writeOne(fatal);
        if (services && services->modules) services->modules->disposeAll();
    }
}

}  // namespace korvessa
