#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base/bytes.h"
#include "core/base/result.h"
#include "core/base/time_format.h"
#include "core/domain/enums.h"

namespace korvessa {

using Json = nlohmann::ordered_json;

// Summary of one X.509 certificate. Immutable by convention: a change makes a
// new record.
struct CertificateInfo {
    std::string id;
    std::string subject;
    std::string issuer;
    std::string serialNumber;
    DateTime notBefore;
    DateTime notAfter;
    std::string keyAlgorithm;
    int keySize = 0;
    std::vector<std::string> keyUsage;
    std::string thumbprint;
    Bytes derBytes;
    std::string tokenId;
    bool isQualified = false;

    // First capture of "CN=([^,]+)", or the whole name when there is none.
    std::string subjectCN() const;
    std::string issuerCN() const;
    bool isExpired() const { return isExpiredAt(now()); }
    bool isNotYetValid() const { return isNotYetValidAt(now()); }
    bool isExpiredAt(DateTime t) const { return t > notAfter; }
    bool isNotYetValidAt(DateTime t) const { return t < notBefore; }

    Json toJson() const;  // for the command-line tool's --json output
};

// The "CN=([^,]+)" capture of a one-line distinguished name.
std::string commonNameOf(const std::string& dn);

struct TokenInfo {
    std::string id;
    std::string label;
    std::string manufacturer;
    std::string model;
    std::string serialNumber;
    TokenSlotState state = TokenSlotState::tokenPresent;
    std::uint64_t slotIndex = 0;
    bool isHardware = false;
    // The token's own report on the user PIN's retry counter.
    PinState pinState = PinState::ok;
    // The PIN lengths the token accepts, when it reports them.
    std::optional<std::uint32_t> minPinLength;
    std::optional<std::uint32_t> maxPinLength;

    Json toJson() const;
};

struct SigningRequest {
    std::string id;
    std::string filePath;
    std::string fileName;
    CertificateInfo certificate;
    SignatureType signatureType = SignatureType::cades;
    SignatureLevel signatureLevel = SignatureLevel::baseline_b;
    HashAlgorithm hashAlgorithm = HashAlgorithm::sha256;
    // PAdES only.
    PadesProfile padesProfile = PadesProfile::baseline;
    std::optional<std::string> reason;
    std::optional<std::string> location;
    // Where the signature is written; absent: the provider's own name beside
    // the document.
    std::optional<std::string> outputPath;
    // Whether a file already standing at the output may be replaced.
    bool replaceExisting = true;
};

struct SigningResult {
    bool success = true;
    std::string outputPath;
    // The time the timestamp authority certified, when a timestamp was added.
    std::optional<DateTime> timestampTime;
};

struct VerificationRequest {
    std::string filePath;
    std::optional<std::string> signatureFilePath;
    SignatureType signatureType = SignatureType::cades;
    // The caller named the format (the CLI's --format): it is not inferred
    // from the file names.
    bool signatureTypeGiven = false;
};

struct CertificateChainInfo {
    std::vector<CertificateInfo> certificates;
    bool isComplete = false;
    bool isTrusted = false;
    std::optional<std::string> trustAnchor;
};

// What revocation checking found over the whole chain: "good" (every
// certificate answered for), "revoked", "unknown" (endpoints named, none
// answered) or "notChecked", with the reason.
struct RevocationSummary {
    std::string status;
    std::string reason;
};

// One signature or document timestamp of a document that holds several
// (a PDF), in file order, with what its signed revision covers.
struct SignatureEntry {
    bool documentTimestamp = false;
    VerificationStatus status = VerificationStatus::indeterminate;
    std::optional<std::string> signer;  // the signer's (or timestamp authority's) common name
    std::optional<DateTime> signingTime;
    std::optional<DateTime> timestampTime;
    // The signed revision: its length, and the file's.
    std::uint64_t signedBytes = 0;
    std::uint64_t fileBytes = 0;
    // What the updates after the revision did ("none", "ltaUpdates",
    // "formFilling", "annotations", "other"), and short notes of what they
    // added ("signature", "form field", "page (object 12)", ...).
    std::string modification = "none";
    std::vector<std::string> added;
    std::vector<std::string> warnings;
    std::vector<std::string> errors;

    bool coversWholeDocument() const { return signedBytes == fileBytes; }
    Json toJson() const;
};

struct VerificationResult {
    VerificationStatus status = VerificationStatus::indeterminate;
    std::string message;
    std::optional<CertificateInfo> signerCertificate;
    std::optional<DateTime> signingTime;
    bool isTimestamped = false;
    // The time a valid signature timestamp certifies, and its authority (the
    // TSA certificate's common name); empty without a timestamp that holds.
    std::optional<DateTime> timestampTime;
    std::optional<std::string> timestampAuthority;
    bool isCertificateTrusted = false;
    bool isSignatureValid = false;
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    std::optional<CertificateChainInfo> chain;
    std::optional<RevocationSummary> revocation;
    // Every signature of a PDF, in file order; empty for other formats.
    std::vector<SignatureEntry> signatures;

    Json toJson() const;
};

// One entry of the downloadable trusted-CA list.
struct TrustedCertificate {
    std::int64_t id = 0;
    std::string name;
    std::string fileName;
    std::string fingerprint;
    std::int64_t size = 0;
    std::optional<std::string> issuer;
    std::optional<std::string> subject;
    std::optional<DateTime> notBefore;
    std::optional<DateTime> notAfter;
    std::optional<DateTime> uploadedAt;
    std::optional<std::string> notes;
    std::string url;

    // Fails (CertificateException) when "id" is missing or not a number.
    static Result<TrustedCertificate> fromJson(const Json& map);
};

struct UpdateInfo {
    bool available = false;
    std::optional<std::string> latest;
    std::optional<std::string> downloadUrl;
    std::int64_t size = 0;
    std::optional<std::string> sha256;
    std::optional<std::string> releaseNotes;
    bool forceUpdate = false;

    static UpdateInfo fromJson(const Json& map);
};

struct LogEntry {
    std::string id;
    DateTime timestamp;
    LogLevel level = LogLevel::info;
    std::string source;
    std::string message;
    std::optional<std::string> details;
    std::optional<std::string> stack;

    // {"id","ts","level","source","message"[,"details"][,"stack"]}.
    Json toJson() const;
    std::string toJsonLine() const;  // without the line break
    // The reload rules of the log store: a missing id gets a fresh UUID, a
    // missing or unparsable "ts" the present time, an unknown level `info`,
    // missing texts the empty text. Nullopt when `line` is not a JSON object.
    static std::optional<LogEntry> fromJsonLine(std::string_view line);
};

}  // namespace korvessa
