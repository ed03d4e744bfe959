#include "core/store/timestamp_consent.h"

#include <sstream>
#include <vector>

#include "core/base/bytes.h"

namespace korvessa::timestamp_consent {
namespace {

// "http://user@host:port/path" → "host" (brackets kept off an IPv6 literal).
std::string hostOf(const std::string& rest) {
    // The authority ends at the first '/', '?' or '#'. With none of these, npos makes substr take
    // everything, so "user@[::1]:8080/ts" gives "user@[::1]:8080".
    std::string authority = rest.substr(0, rest.find_first_of("/?#"));
    // rfind lets the last '@' win, so "user@[::1]:8080" becomes "[::1]:8080".
    if (const auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
    // "[::1]:8080" gives "::1". Without a ']', npos - 1 makes substr take the rest.
    if (!authority.empty() && authority.front() == '[') return authority.substr(1, authority.find(']') - 1);
    // "host:8080" gives "host"; with no colon the whole authority is returned.
    return authority.substr(0, authority.find(':'));
}

}  // namespace

bool needsConsent(const std::string& url) {
    const std::string trimmed = trim(url);
    if (toLowerAscii(trimmed.substr(0, 7)) != "http://") return false;
    const std::string host = toLowerAscii(hostOf(trimmed.substr(7)));
    // Credentials to this machine never cross a network.
    if (host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0) return false;
    return true;
}

// Returns the verb of the first line whose URL part equals the trimmed URL. A matching line with
// any other verb is passed over, and no match gives nullopt.
std::optional<bool> answerFor(const std::string& answers, const std::string& url) {
    std::istringstream in(answers);
    std::string line;
    const std::string wanted = trim(url);
    while (std::getline(in, line)) {
        const auto space = line.find(' ');
        // The split is at the first space, so the URL is everything after it; stored lines are not
        // trimmed.
        if (space == std::string::npos || line.substr(space + 1) != wanted) continue;
        const std::string verb = line.substr(0, space);
        if (verb == "allow") return true;
        if (verb == "deny") return false;
    }
    return std::nullopt;
}

std::string withAnswer(const std::string& answers, const std::string& url, bool allow) {
    std::istringstream in(answers);
    std::string line;
    std::string out;
    const std::string wanted = trim(url);
    while (std::getline(in, line)) {
        const auto space = line.find(' ');
        // Every line for this URL is dropped, and so are empty lines. The new answer goes last, so
        // answerFor then finds exactly one line.
        if (line.empty() || (space != std::string::npos && line.substr(space + 1) == wanted)) continue;
        out += line + "\n";
    }
    out += std::string(allow ? "allow " : "deny ") + wanted + "\n";
    return out;
}

bool mayUseBasicAuth(const std::string& url, const std::string& answers) {
    // When consent is not needed, the answers are never read. A missing answer counts as false.
    return !needsConsent(url) || answerFor(answers, url).value_or(false);
}

}  // namespace korvessa::timestamp_consent
