#pragma once

#include <optional>
#include <string>

namespace korvessa::timestamp_consent {

// HTTP Basic credentials sent over plain http:// travel readable by anyone on
// the path, so each such timestamp server needs the user's yes once. The
// answers are kept in one settings text, a line per server: "allow URL" or
// "deny URL".

// True for an http:// address whose host is not this machine's loopback.
bool needsConsent(const std::string& url);
std::optional<bool> answerFor(const std::string& answers, const std::string& url);
// `answers` with the answer for `url` replaced or added.
std::string withAnswer(const std::string& answers, const std::string& url, bool allow);
// Whether stored credentials may be sent to `url`.
bool mayUseBasicAuth(const std::string& url, const std::string& answers);

}  // namespace korvessa::timestamp_consent
