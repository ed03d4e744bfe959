#include "core/providers/pkcs11_signing_provider.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "core/base/file_util.h"
#include "core/base/uuid.h"
#include "core/cms/cms_builder.h"
#include "core/crypto/digest.h"
#include "core/pdf/pades_helper.h"
#include "core/xml/xades_builder.h"
#include "core/net/revocation_fetch.h"
#include "core/net/tsa_client.h"
#include "core/pki/validation_data.h"
#include "core/cms/timestamp_verifier.h"
#include "core/providers/digest_info_builder.h"
#include "core/providers/signing_levels.h"

namespace korvessa {
namespace fs = std::filesystem;
using crypto::CmsBuilder;

namespace {

// The length of the value the token gives: the RSA modulus, or r ‖ s of an
// EC key, each as long as the field (PKCS #11 v2.40 2.3.1).
std::size_t expectedSignatureLength(const CertificateInfo& certificate, bool ec) {
    const auto bytes = static_cast<std::size_t>(std::max(certificate.keySize, 0) + 7) / 8;
    return ec ? 2 * bytes : bytes;
}

bool isEcKey(const CertificateInfo& certificate) {
    return certificate.keyAlgorithm == "EC" || certificate.keyAlgorithm == "ECDSA";
}

}  // namespace

// The key found for one signature, on the session the login left open.
struct Pkcs11SigningProvider::TokenKey {
    std::shared_ptr<Pkcs11Library> library;
    Pkcs11SessionPtr session;
    pkcs11::CkUlong handle = 0;
    bool ec = false;

    // PKCS #1 v1.5 over the DigestInfo (the token pads), or ECDSA over the
    // bare digest answering r ‖ s (PKCS #11 v2.40 2.3.1).
    Bytes signDigest(ByteView digest, HashAlgorithm algorithm) const {
        const Bytes input = ec ? Bytes(digest.begin(), digest.end()) : DigestInfoBuilder::build(digest, algorithm);
        auto signature = library->sign(*session, handle, input, ec ? pkcs11::kCkmEcdsa : pkcs11::kCkmRsaPkcs);
        if (signature.isFailure()) throw std::runtime_error(signature.exception().message());
        return std::move(signature).value();
    }

    // CMS carries an ECDSA value as the DER ECDSA-Sig-Value (RFC 5753 7.2).
    Bytes signDigestForCms(ByteView digest, HashAlgorithm algorithm) const {
        Bytes signature = signDigest(digest, algorithm);
        return ec ? CmsBuilder::rawEcdsaToDer(signature) : signature;
    }
};

Pkcs11SigningProvider::Pkcs11SigningProvider(std::shared_ptr<Pkcs11TokenProvider> tokenProvider,
                                             TimestampServer timestampServer, ValidationSources validationSources)
    : m_tokenProvider(std::move(tokenProvider)),
      m_timestampUrl(std::move(timestampServer.url)),
      m_timestampUsername(std::move(timestampServer.username)),
      m_timestampPassword(timestampServer.password.value_or("")),
      m_validationSources(std::move(validationSources)) {
    if (timestampServer.password) secureZero(timestampServer.password->data(), timestampServer.password->size());
}

std::string Pkcs11SigningProvider::mimeTypeFor(std::string_view fileName) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kTypes{{
        {".xml", "text/xml"},
        {".pdf", "application/pdf"},
        {".txt", "text/plain"},
        {".json", "application/json"},
        {".html", "text/html"},
        {".htm", "text/html"},
    }};
    const std::string lower = toLowerAscii(fileName);
    for (const auto& [ending, type] : kTypes)
        if (endsWith(lower, ending)) return std::string(type);
    return "application/octet-stream";
}

fs::path Pkcs11SigningProvider::cadesOutputPath(const fs::path& document) {
    fs::path out = document;
    out += ".p7s";
    return out;
}

std::optional<SigningException> Pkcs11SigningProvider::unsupportedLevel(SignatureLevel level) {
    if (auto refused = levelRefusal(level)) return SigningException(*refused);
    return std::nullopt;
}

std::optional<SigningException> Pkcs11SigningProvider::unsupportedLevel(SignatureType type, SignatureLevel level) {
    if (auto refused = levelRefusal(type, level)) return SigningException(*refused);
    return std::nullopt;
}

Result<SigningResult> Pkcs11SigningProvider::sign(const SigningRequest& request, const SecureBuffer& pin) {
    const CertificateInfo& certificate = request.certificate;
    if (auto refused = unsupportedLevel(request.signatureType, request.signatureLevel)) return *refused;
    // A PDF that cannot be signed (an encrypted one, no trailer) is refused
    // before the PIN reaches the token; the check reads only the file's end.
    if (request.signatureType == SignatureType::pades) {
        try {
            crypto::PadesHelper::checkSignable(request.filePath);
        } catch (const std::exception& e) {
            return SigningException(std::string("Signing failed: ") + e.what());
        }
    }
    if (const auto planned = plannedOutputPath(request)) {
        try {
            _refuseExisting(*planned, request);
        } catch (const SigningException& e) {
            return e;
        }
    }
    // Every signature logs in: a token already logged in answers at once, and
    // one that was pulled and reinserted in between is logged in again.
    auto login = m_tokenProvider->login(certificate.tokenId, pin);
    if (login.isFailure()) return Failure{login.exception()};
    try {
        TokenKey key;
        key.library = m_tokenProvider->library();
        if (!key.library) return SigningException("PKCS#11 library not available");
        const auto slot = Pkcs11TokenProvider::_parseSlotId(certificate.tokenId);
        if (!slot) return SigningException("Invalid token ID");
        key.session = m_tokenProvider->getSession(*slot);
        if (!key.session) return SigningException("No active session");
        // The id is CKA_ID in hex, or the SHA-1 thumbprint when the token gave
        // none; the library falls back to the only private key for the latter.
        auto handle = key.library->findPrivateKeyForCert(*key.session, fromHexPairs(certificate.id));
        if (handle.isFailure()) return Failure{handle.exception()};
        key.handle = handle.value();
        key.ec = isEcKey(certificate);

        switch (request.signatureType) {
            case SignatureType::cades: return _signCades(request, key);
            case SignatureType::pades: return _signPades(request, key);
            case SignatureType::xades: return _signXades(request, key);
        }
        return SigningException("Signing failed: unknown signature type");
    } catch (const AppException& e) {
        return Failure{e};
    } catch (const std::exception& e) {
        return SigningException(std::string("Signing failed: ") + e.what());
    }
}

std::optional<std::string> Pkcs11SigningProvider::plannedOutputPath(const SigningRequest& request) const {
    if (request.outputPath) return request.outputPath;
    if (request.signatureType == SignatureType::cades) return cadesOutputPath(request.filePath).string();
    return std::nullopt;
}

void Pkcs11SigningProvider::_refuseExisting(const fs::path& target, const SigningRequest& request) {
    std::error_code ec;
    if (!request.replaceExisting && fs::exists(fs::symlink_status(target, ec)))
        throw SigningException(target.string() + " already exists");
}

std::optional<SigningException> Pkcs11SigningProvider::_missingTimestampUrl(SignatureLevel level) const {
    if (level == SignatureLevel::baseline_b) return std::nullopt;
    if (m_timestampUrl && !m_timestampUrl->empty()) return std::nullopt;
    return SigningException("Signature level " + std::string(code(level)) +
                            " requires a TSA URL. Configure one in Settings → Timestamp Server.");
}

std::optional<Bytes> Pkcs11SigningProvider::_timestamp(ByteView signatureValue, const SigningRequest& request) const {
    // Every level above B gets this signature timestamp (RFC 5126 6.1.1
    // signature-time-stamp over the SignerInfo's signature value, or the
    // XAdES SignatureTimeStamp over the canonical SignatureValue).
    if (request.signatureLevel == SignatureLevel::baseline_b) return std::nullopt;
    if (auto missing = _missingTimestampUrl(request.signatureLevel)) throw *missing;
    return _timestampImprint(crypto::computeHash(signatureValue, request.hashAlgorithm), request.hashAlgorithm);
}

Bytes Pkcs11SigningProvider::_timestampImprint(ByteView imprint, HashAlgorithm algorithm) const {
    if (!m_timestampUrl || m_timestampUrl->empty()) throw SigningException("No TSA URL configured.");
    auto token = net::TsaClient::requestTimestamp(imprint, algorithm, m_timestampPassword.view(), *m_timestampUrl,
                                                  m_timestampUsername.value_or(""));
    if (token.isFailure()) {
        const std::string& message = token.exception().message();
        throw SigningException("TSA request failed: " + (message.empty() ? std::string("unknown error") : message));
    }
    return std::move(token).value();
}

SignatureExtender::Sources Pkcs11SigningProvider::_extenderSources() const {
    SignatureExtender::Sources sources;
    sources.trustedCertificates = m_validationSources.trustedCertificates
                                      ? m_validationSources.trustedCertificates
                                      : [] { return std::vector<CertificateInfo>{}; };
    sources.fetch = m_validationSources.fetch ? m_validationSources.fetch : net::revocationFetch();
    sources.timestamp = [this](ByteView imprint, HashAlgorithm algorithm) { return _timestampImprint(imprint, algorithm); };
    return sources;
}

Result<SigningResult> Pkcs11SigningProvider::_signCades(const SigningRequest& request, const TokenKey& key) const {
    // Checked before the token signs: a request that cannot be completed
    // costs no signature and writes nothing.
    if (auto missing = _missingTimestampUrl(request.signatureLevel)) return *missing;
    const HashAlgorithm algorithm = request.hashAlgorithm;
    const fs::path document(request.filePath);
    const Bytes& certificate = request.certificate.derBytes;

    // Streamed in blocks: a document of any size is read once and never held.
    const Bytes contentDigest = crypto::digestFile(request.filePath, algorithm);
    const DateTime signingTime = now();
    const Bytes toSign = CmsBuilder::computeSignedAttributesDigest(contentDigest, algorithm, certificate, signingTime);
    const Bytes signature = key.signDigestForCms(toSign, algorithm);
    const std::optional<Bytes> token = _timestamp(signature, request);
    Bytes cms = CmsBuilder::buildSignedData(contentDigest, algorithm, signature, certificate, signingTime,
                                            token ? std::optional<ByteView>(*token) : std::nullopt);
    std::optional<DateTime> stampedAt = token ? net::TsaClient::genTimeOf(*token) : std::nullopt;
    if (SignatureExtender::extendable(request.signatureLevel)) {
        // LT and LTA: the chain's validation data, and the archive timestamp
        // over everything, as `extend` adds them to any signature.
        SignatureExtender::Outcome outcome;
        try {
            cms = SignatureExtender::extendCms(
                cms, 0, request.signatureLevel,
                [&](HashAlgorithm h) { return h == algorithm ? contentDigest : crypto::digestFile(request.filePath, h); },
                _extenderSources(), outcome);
        } catch (const ExtendError& e) {
            throw SigningException(std::string("Signing failed: ") + e.what());
        }
    }

    const fs::path output = request.outputPath ? fs::path(*request.outputPath) : cadesOutputPath(document);
    _refuseExisting(output, request);
    writeFileAtomically(output, cms, documentMode(document));
    return Success<SigningResult>{{true, output.string(), stampedAt}};
}

Result<SigningResult> Pkcs11SigningProvider::_signPades(const SigningRequest& request, const TokenKey& key) const {
    if (auto missing = _missingTimestampUrl(request.signatureLevel)) return *missing;
    const HashAlgorithm algorithm = request.hashAlgorithm;
    const fs::path document(request.filePath);
    const Bytes& certificate = request.certificate.derBytes;
    const fs::path output = request.outputPath ? fs::path(*request.outputPath)
                                               : document.parent_path() / (uuidV4() + document.extension().string());

    // The copy is prepared and signed as a temporary file with the
    // document's permission bits and appears at `output` only once the
    // signature is in it; any failure on the way (token, timestamp
    // authority, an oversized CMS), a crash or a kill leaves nothing.
    TemporaryOutput pending(output, documentMode(document));
    const DateTime signingTime = now();
    const crypto::PadesPrepareResult prepared = crypto::PadesHelper::prepareForSigning(
        algorithm, document, pending, request.reason, signingTime, request.padesProfile);
    // The baseline profile keeps the time out of the CMS: /M holds it.
    const std::optional<DateTime> cmsTime =
        request.padesProfile == PadesProfile::baseline ? std::nullopt : std::optional<DateTime>(signingTime);
    const Bytes toSign = CmsBuilder::computeSignedAttributesDigest(prepared.digest, algorithm, certificate, cmsTime);
    const Bytes signature = key.signDigestForCms(toSign, algorithm);
    const std::optional<Bytes> token = _timestamp(signature, request);
    const Bytes cms = CmsBuilder::buildSignedData(prepared.digest, algorithm, signature, certificate, cmsTime,
                                                  token ? std::optional<ByteView>(*token) : std::nullopt);
    crypto::PadesHelper::embedSignature(cms, pending, prepared);
    std::optional<DateTime> stampedAt = token ? net::TsaClient::genTimeOf(*token) : std::nullopt;
    if (SignatureExtender::extendable(request.signatureLevel)) {
        // LT and LTA: the store and the document timestamp, appended to the
        // working copy as `extend` appends them to any signed PDF.
        SignatureExtender::Outcome outcome;
        try {
            SignatureExtender::extendPdf(pending, request.signatureLevel, _extenderSources(), outcome);
        } catch (const ExtendError& e) {
            throw SigningException(std::string("Signing failed: ") + e.what());
        }
        if (outcome.timestampTime && !stampedAt) stampedAt = outcome.timestampTime;
    }
    _refuseExisting(output, request);
    pending.commit();
    return Success<SigningResult>{{true, output.string(), stampedAt}};
}

Result<SigningResult> Pkcs11SigningProvider::_signXades(const SigningRequest& request, const TokenKey& key) const {
    // Enveloping: the document travels Base64-encoded inside the XML. It is
    // streamed into the output in one pass while the object's digest is
    // taken, so a document of any size costs a few blocks of memory. Above
    // level B the qualifying properties follow the document, so that the
    // timestamp, whose length is known only once it arrives, is written
    // after it without moving it.
    if (auto missing = _missingTimestampUrl(request.signatureLevel)) return *missing;
    const bool stamped = request.signatureLevel != SignatureLevel::baseline_b;
    // The chain's validation data is asked for before the token signs: a
    // chain that cannot be validated costs no signature.
    std::optional<crypto::ValidationData> validation;
    if (SignatureExtender::extendable(request.signatureLevel)) {
        const SignatureExtender::Sources sources = _extenderSources();
        try {
            validation = crypto::ValidationData::collect(request.certificate.derBytes, {}, sources.trustedCertificates(),
                                                         sources.fetch);
        } catch (const crypto::ValidationDataError& e) {
            return SigningException(std::string("Signing failed: ") + e.what());
        }
    }
    const HashAlgorithm algorithm = request.hashAlgorithm;
    const fs::path document(request.filePath);
    const fs::path output =
        request.outputPath ? fs::path(*request.outputPath) : document.parent_path() / (uuidV4() + ".xml");
    TemporaryOutput pending(output, documentMode(document));
    const crypto::XadesPrepared prepared = crypto::XadesBuilder::prepareStreaming(
        document, algorithm, mimeTypeFor(request.fileName), request.certificate.derBytes, now(),
        expectedSignatureLength(request.certificate, key.ec), pending, stamped);
    // XML Signature keeps ECDSA as raw r ‖ s (XML Signature 1.1, 6.4.3).
    const Bytes signature = key.signDigest(prepared.digestToSign, algorithm);
    // ETSI EN 319 132-1 5.3: the SignatureTimeStamp covers the canonical
    // ds:SignatureValue element.
    const std::optional<Bytes> token =
        _timestamp(crypto::XadesBuilder::canonicalSignatureValue(signature), request);
    crypto::XadesUnsignedValues values;
    if (token) values.signatureTimestamp = *token;
    if (validation) {
        values.certificates = validation->certificates;
        for (const Bytes& c : crypto::TimestampVerifier::certificatesOf(*token))
            if (std::find(values.certificates.begin(), values.certificates.end(), c) == values.certificates.end())
                values.certificates.push_back(c);
        values.ocspResponses = validation->ocspResponses;
        values.crls = validation->crls;
    }
    crypto::XadesBuilder::assembleStreaming(prepared, signature, document, algorithm, pending,
                                            stamped ? crypto::XadesBuilder::unsignedProperties(values) : "");
    _refuseExisting(output, request);
    pending.commit();
    std::optional<DateTime> stampedAt = token ? net::TsaClient::genTimeOf(*token) : std::nullopt;
    if (request.signatureLevel == SignatureLevel::baseline_lta || request.signatureLevel == SignatureLevel::baseline_lta_tsa) {
        // The archive timestamp covers the whole signature as written.
        try {
            const auto outcome = SignatureExtender::extendFile(output, std::nullopt, std::nullopt,
                                                               request.signatureLevel, _extenderSources());
            if (outcome.timestampTime) stampedAt = outcome.timestampTime;
        } catch (const ExtendError& e) {
            std::error_code ignored;
            fs::remove(output, ignored);
            throw SigningException(std::string("Signing failed: ") + e.what());
        }
    }
    return Success<SigningResult>{{true, output.string(), stampedAt}};
}

Result<VerificationResult> Pkcs11SigningProvider::verify(const VerificationRequest&) {
    VerificationResult r;
    r.status = VerificationStatus::indeterminate;
    r.message = "Verification with native provider requires certificate chain validation.";
    r.warnings = {"Advanced verification is in development"};
    return Success<VerificationResult>{std::move(r)};
}

}  // namespace korvessa
