#include "core/browser/origin_policy.h"

#include "build_config.h"
#include "core/base/bytes.h"

namespace korvessa {
namespace {

// Lower case only: normalise lowers the whole text before any check.
bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Commas, spaces, tabs, CR and LF all separate entries, and runs of them yield no empty entries:
// "a, ,b" gives a and b.
std::vector<std::string> splitList(std::string_view list) {
    std::vector<std::string> out;
    std::string current;
    for (const char c : list) {
        if (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (!current.empty()) out.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

// A Chromium extension id: 32 letters a to p.
bool isChromiumId(std::string_view id) {
    if (id.size() != 32) return false;
    for (const char c : id)
        if (c < 'a' || c > 'p') return false;
    return true;
}

}  // namespace

std::optional<std::string> OriginPolicy::normalise(std::string_view text) {
    // RFC 6454 7: serialised as scheme "://" host [ ":" port ].
    const std::string lower = toLowerAscii(text);
    const auto sep = lower.find("://");
    if (sep == std::string::npos || sep == 0) return std::nullopt;
    const std::string scheme = lower.substr(0, sep);
    for (const char c : scheme)
        if (!isAlnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    if (scheme[0] < 'a' || scheme[0] > 'z') return std::nullopt;
    std::string rest = lower.substr(sep + 3);
    if (rest.empty()) return std::nullopt;
    std::string host = rest, port;
    if (rest.front() == '[') {  // IPv6 literal
        const auto close = rest.find(']');
        if (close == std::string::npos) return std::nullopt;
        host = rest.substr(0, close + 1);
        const std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return std::nullopt;
            port = after.substr(1);
            if (port.empty()) return std::nullopt;
        }
        for (const char c : host.substr(1, host.size() - 2))
            if (!(isAlnum(c) || c == ':' || c == '.')) return std::nullopt;
    } else {
        const auto colon = rest.find(':');
        if (colon != std::string::npos) {
            host = rest.substr(0, colon);
            port = rest.substr(colon + 1);
            if (port.empty()) return std::nullopt;
        }
        if (host.empty()) return std::nullopt;
        for (const char c : host)
            if (!(isAlnum(c) || c == '-' || c == '.' || c == '_')) return std::nullopt;
    }
    // Five digits at most keeps stoul in range; the value must then be at most 65535, so ":65536"
    // fails.
    if (port.size() > 5) return std::nullopt;
    for (const char c : port)
        if (c < '0' || c > '9') return std::nullopt;
    if (!port.empty() && std::stoul(port) > 65535) return std::nullopt;
    return scheme + "://" + host + (port.empty() ? "" : ":" + port);
}

std::vector<std::string> OriginPolicy::parseList(std::string_view list) {
    std::vector<std::string> out;
    for (const auto& entry : splitList(list))
        if (auto origin = normalise(entry)) out.push_back(*origin);
    return out;
}

std::vector<std::string> OriginPolicy::invalidEntries(std::string_view list) {
    std::vector<std::string> out;
    for (const auto& entry : splitList(list))
        if (!normalise(entry)) out.push_back(entry);
    return out;
}

std::set<std::string> OriginPolicy::allowedOrigins(const AppSettings& settings) {
    std::set<std::string> allowed = {std::string("chrome-extension://") + build::kChromeExtensionId,
                                     std::string("chrome-extension://") + build::kEdgeExtensionId};
    // Only Chromium-shaped ids become origins; Firefox ids in this list are ignored here.
    for (const auto& id : splitList(settings.nmhExtensionIds))
        if (isChromiumId(id)) allowed.insert("chrome-extension://" + id);
    for (const auto& origin : parseList(settings.bridgeAllowedOrigins)) allowed.insert(origin);
    return allowed;
}

bool OriginPolicy::isAllowed(std::string_view origin, const AppSettings& settings) {
    // Browsers send the origin already serialised; only an exact match
    // counts, so "https://bank.example.evil.com" never passes for
    // "https://bank.example".
    if (origin == "null") return false;
    // The incoming origin is not normalised, so it must equal an entry byte for byte; the set is
    // rebuilt from the settings on every call.
    return allowedOrigins(settings).count(std::string(origin)) != 0;
}

}  // namespace korvessa
