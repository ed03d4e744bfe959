#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/app_settings.h"

namespace korvessa {

// Which web origins may use the HTTP bridge. Without this any page the user
// visits could read the card holder's name from /terminals and spend PIN
// tries on /sign until the card locks.
//
// Allowed: the companion extension's built-in Chromium origins, the
// Chromium-style ids of `nmhExtensionIds` (as chrome-extension://ID), and
// the entries of `bridgeAllowedOrigins`. Firefox gives every installation of
// an add-on its own random moz-extension:// origin, so Firefox ids cannot be
// matched here; such an origin is allowed by adding it to
// `bridgeAllowedOrigins`. "null" (sandboxed frames, file: pages) is never
// allowed.
class OriginPolicy {
public:
    // The normal form of an origin entry, "scheme://host[:port]" with scheme
    // and host in lower case, or nullopt when `text` is not one (a path, a
    // query, user information, an empty host, "null").
    static std::optional<std::string> normalise(std::string_view text);
    // The entries of a list separated by commas or white space, normalised;
    // invalid entries are left out.
    static std::vector<std::string> parseList(std::string_view list);
    // The invalid entries of such a list, as written (for a clear message).
    static std::vector<std::string> invalidEntries(std::string_view list);

    static std::set<std::string> allowedOrigins(const AppSettings& settings);
    static bool isAllowed(std::string_view origin, const AppSettings& settings);
};

}  // namespace korvessa
