/*
 * Turns the domain models into nlohmann JSON and back. The writers emit every field and put null
 * in place of an absent optional. The readers go through lenient helpers that treat a missing or
 * wrongly typed key as absent or as a fallback, so malformed input seldom fails as a whole.
 * TrustedCertificate::fromJson is the one reader that can refuse an entry. LogEntry pairs
 * toJsonLine with fromJsonLine for one-object-per-line log files.
 */
#include "core/domain/models.h"

#include <nlohmann/json.hpp>

#include "core/base/uuid.h"

namespace korvessa {
namespace {

// A key of any other type counts as absent, e.g. {"notes": 5} gives nullopt.
std::optional<std::string> optionalText(const Json& map, const char* key) {
    auto it = map.find(key);
    if (it == map.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Missing or non-string keys read as the empty string.
std::string text(const Json& map, const char* key) { return optionalText(map, key).value_or(""); }

std::optional<DateTime> optionalTime(const Json& map, const char* key) {
    auto t = optionalText(map, key);
    // Only string values are passed on; whether a time results depends on parseIsoDateTime.
    return t ? parseIsoDateTime(*t) : std::nullopt;
}

std::int64_t integerOr(const Json& map, const char* key, std::int64_t fallback) {
    auto it = map.find(key);
    if (it == map.end() || !it->is_number()) return fallback;
    // Floating values are truncated toward zero, e.g. 12.9 gives 12 and -3.7 gives -3.
    return it->is_number_float() ? static_cast<std::int64_t>(it->get<double>()) : it->get<std::int64_t>();
}

bool strictTrue(const Json& map, const char* key) {
    auto it = map.find(key);
    // Only a JSON true counts; the string "true" or the number 1 give false.
    return it != map.end() && it->is_boolean() && it->get<bool>();
}

Json optionalJson(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

std::string commonNameOf(const std::string& dn) {
    // Same as the first match of "CN=([^,]+)": an occurrence followed directly
    // by a comma (or nothing) is not a match, so the search moves on.
    for (auto pos = dn.find("CN="); pos != std::string::npos; pos = dn.find("CN=", pos + 1)) {
        const auto start = pos + 3;
        // min turns a missing comma (npos) into the end of the string.
        const auto end = std::min(dn.find(',', start), dn.size());
        if (end > start) return dn.substr(start, end - start);
    }
    // With no non-empty CN value the whole DN is returned.
    return dn;
}

std::string CertificateInfo::subjectCN() const { return commonNameOf(subject); }
std::string CertificateInfo::issuerCN() const { return commonNameOf(issuer); }

Json CertificateInfo::toJson() const {
    Json j;
    j["id"] = id;
    j["subject"] = subject;
    j["issuer"] = issuer;
    j["serialNumber"] = serialNumber;
    j["notBefore"] = formatIsoOffset(notBefore);
    j["notAfter"] = formatIsoOffset(notAfter);
    j["keyAlgorithm"] = keyAlgorithm;
    j["keySize"] = keySize;
    j["keyUsage"] = keyUsage;
    j["thumbprint"] = thumbprint;
    j["tokenId"] = tokenId;
    j["isQualified"] = isQualified;
    return j;
}

Json TokenInfo::toJson() const {
    Json j;
    j["id"] = id;
    j["label"] = label;
    j["manufacturer"] = manufacturer;
    j["model"] = model;
    j["serialNumber"] = serialNumber;
    j["state"] = std::string(name(state));
    j["slotIndex"] = slotIndex;
    j["isHardware"] = isHardware;
    j["pinState"] = std::string(name(pinState));
    j["minPinLength"] = minPinLength ? Json(*minPinLength) : Json(nullptr);
    j["maxPinLength"] = maxPinLength ? Json(*maxPinLength) : Json(nullptr);
    return j;
}

Json SignatureEntry::toJson() const {
    Json j;
    // One entry shape serves both kinds, told apart by "type".
    j["type"] = documentTimestamp ? "documentTimestamp" : "signature";
    j["status"] = std::string(name(status));
    j["signer"] = optionalJson(signer);
    j["signingTime"] = signingTime ? Json(formatIsoOffset(*signingTime)) : Json(nullptr);
    j["timestampTime"] = timestampTime ? Json(formatIsoOffset(*timestampTime)) : Json(nullptr);
    // Written from the method's answer, so it is computed at serialisation time.
    j["coversWholeDocument"] = coversWholeDocument();
    j["signedBytes"] = signedBytes;
    j["fileBytes"] = fileBytes;
    j["modification"] = modification;
    j["added"] = added;
    j["warnings"] = warnings;
    j["errors"] = errors;
    return j;
}

Json VerificationResult::toJson() const {
    Json j;
    j["status"] = std::string(name(status));
    j["message"] = message;
    // The certificate is nested with its own toJson, or null.
    j["signerCertificate"] = signerCertificate ? signerCertificate->toJson() : Json(nullptr);
    j["signingTime"] = signingTime ? Json(formatIsoOffset(*signingTime)) : Json(nullptr);
    j["isTimestamped"] = isTimestamped;
    j["timestampTime"] = timestampTime ? Json(formatIsoOffset(*timestampTime)) : Json(nullptr);
    j["timestampAuthority"] = optionalJson(timestampAuthority);
    j["isCertificateTrusted"] = isCertificateTrusted;
    j["isSignatureValid"] = isSignatureValid;
    j["warnings"] = warnings;
    j["errors"] = errors;
    if (chain) {
        Json c;
        c["certificates"] = Json::array();
        for (const auto& cert : chain->certificates) c["certificates"].push_back(cert.toJson());
        c["isComplete"] = chain->isComplete;
        c["isTrusted"] = chain->isTrusted;
        c["trustAnchor"] = optionalJson(chain->trustAnchor);
        j["chain"] = c;
    } else {
        j["chain"] = nullptr;
    }
    if (revocation) {
        Json rv;
        rv["status"] = revocation->status;
        rv["reason"] = revocation->reason;
        j["revocation"] = rv;
    } else {
        j["revocation"] = nullptr;
    }
    // Unlike chain and revocation, an empty signature list leaves the key out rather than writing
    // null.
    if (!signatures.empty()) {
        j["signatures"] = Json::array();
        for (const auto& s : signatures) j["signatures"].push_back(s.toJson());
    }
    return j;
}

Result<TrustedCertificate> TrustedCertificate::fromJson(const Json& map) {
    if (!map.is_object()) return CertificateException("Trusted certificate entry is not an object");
    auto idIt = map.find("id");
    // The id must be a JSON number; a floating id is then truncated by integerOr.
    if (idIt == map.end() || !idIt->is_number()) return CertificateException("Trusted certificate entry has no numeric id");
    TrustedCertificate c;
    c.id = integerOr(map, "id", 0);
    c.name = text(map, "name");
    c.fileName = text(map, "fileName");
    c.fingerprint = text(map, "fingerprint");
    c.size = integerOr(map, "size", 0);
    c.issuer = optionalText(map, "issuer");
    c.subject = optionalText(map, "subject");
    c.notBefore = optionalTime(map, "notBefore");
    c.notAfter = optionalTime(map, "notAfter");
    c.uploadedAt = optionalTime(map, "uploadedAt");
    c.notes = optionalText(map, "notes");
    c.url = text(map, "url");
    return Success<TrustedCertificate>{std::move(c)};
}

UpdateInfo UpdateInfo::fromJson(const Json& map) {
    UpdateInfo u;
    // Anything but an object gives a default-constructed UpdateInfo.
    if (!map.is_object()) return u;
    u.available = strictTrue(map, "available");
    u.latest = optionalText(map, "latest");
    u.downloadUrl = optionalText(map, "downloadUrl");
    u.size = integerOr(map, "size", 0);
    u.sha256 = optionalText(map, "sha256");
    u.releaseNotes = optionalText(map, "releaseNotes");
    u.forceUpdate = strictTrue(map, "forceUpdate");
    return u;
}

Json LogEntry::toJson() const {
    Json j;
    j["id"] = id;
    // Written in local time, while fromJsonLine reads it back through parseIsoDateTime.
    j["ts"] = formatIsoLocal(timestamp);
    j["level"] = std::string(name(level));
    j["source"] = source;
    j["message"] = message;
    // details and stack are left out when absent; fromJsonLine reads them back as optional text.
    if (details) j["details"] = *details;
    if (stack) j["stack"] = *stack;
    return j;
}

std::string LogEntry::toJsonLine() const {
    // Replace invalid UTF-8 instead of throwing: logging never fails its caller.
    return toJson().dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<LogEntry> LogEntry::fromJsonLine(std::string_view line) {
    // With exceptions off, a syntax error gives a discarded value instead of throwing.
    const Json j = Json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    LogEntry e;
    auto id = optionalText(j, "id");
    // A line without an id gets a fresh UUID, so reading the same line twice gives two ids.
    e.id = id ? std::move(*id) : uuidV4();
    // A missing or unparsable timestamp becomes the current time.
    e.timestamp = optionalTime(j, "ts").value_or(now());
    const auto level = optionalText(j, "level");
    // A missing or unknown level name falls back to info.
    e.level = level ? logLevelFromName(*level).value_or(LogLevel::info) : LogLevel::info;
    e.source = text(j, "source");
    e.message = text(j, "message");
    e.details = optionalText(j, "details");
    e.stack = optionalText(j, "stack");
    return e;
}

}  // namespace korvessa
