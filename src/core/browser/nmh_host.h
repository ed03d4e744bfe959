#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/browser/terminal_summary.h"
#include "core/services/service_set.h"

namespace korvessa {

// The two descriptors of the native-messaging channel.
struct NmhChannel {
    int in = 0;
    int out = 1;

    // Moves the channel off descriptors 0 and 1 to private ones (closed on
    // exec), points 1 at stderr and 0 at /dev/null: a vendor module that
    // prints (many do, on stdout) or reads standard input can then no longer
    // corrupt or swallow a frame. Call before any module is loaded.
    static NmhChannel takeStdio();
};

struct NmhHostOptions {
    std::string logPath;      // "nmh.log"; empty: no log
    std::string bootLogPath;  // "boot.log"; empty: no log
    // Loads the settings (never fails: defaults when the store cannot be read).
    std::function<AppSettings()> loadSettings;
    // The PKCS#11 services for the settings.
    std::function<ServiceSet(const AppSettings&)> buildServices;
};

// The native-messaging host: length-prefixed JSON requests from the browser
// on one descriptor, replies on the other, one at a time, until the input
// ends. It answers PING and GET_TERMINALS; SIGN_REQUEST is refused (signing
// goes through the HTTP bridge, where the PIN is guarded).
//
// Frames: a 4-byte length in native byte order, then that many bytes of
// UTF-8 JSON. Requests over 32 MiB end the host; replies over 1,000,000
// bytes (Chrome's limit towards the extension) are replaced by "Reply too
// large". Logs name the kind and the offset of a broken frame, never its
// bytes (a frame can hold a PIN).
class NmhHost {
public:
    static constexpr std::uint32_t kMaxRequestBytes = 32 * 1024 * 1024;
    static constexpr std::size_t kMaxReplyBytes = 1000000;

    NmhHost(NmhHostOptions options, NmhChannel channel);

    // The whole host mode; returns when the input ends or after a fatal
    // error has been reported to the browser.
    void run();

    // The reply to one request object (without "requestId" and "type").
    static OrderedJson _handle(const nlohmann::json& request, const ServiceSet& services);
    // Encodes one frame, applying the reply limit.
    static std::string _frame(const OrderedJson& reply);

private:
    std::optional<std::string> _readMessage();
    bool _readExact(char* buffer, std::size_t n);
    void _writeOne(const OrderedJson& reply);
    void _log(const std::string& text) const;
    void _diag(const std::string& text) const;

    const NmhHostOptions m_options;
    const NmhChannel m_channel;
};

}  // namespace korvessa
