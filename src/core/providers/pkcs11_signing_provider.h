#pragma once

#include <filesystem>
#include <functional>
#include <vector>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/secure_buffer.h"
#include "core/domain/providers.h"
#include "core/domain/timestamp_auth.h"
#include "core/pki/revocation_checker.h"
#include "core/providers/pkcs11_token_provider.h"
#include "core/providers/signature_extender.h"

namespace korvessa {

// The RFC 3161 authority of the settings; each part optional. Basic
// authentication is sent only with a non-empty user name; the Kamu SM
// identity whenever `auth` asks for it.
struct TimestampServer {
    std::optional<std::string> url;
    std::optional<std::string> username;
    std::optional<std::string> password;
    TimestampAuth auth = TimestampAuth::basic;
};

// Where the long-term levels find the signer's chain and its revocation
// answers: the trust anchors and the revocation transport. Left empty, no
// chain is trusted and LT signing fails with a message.
struct ValidationSources {
    std::function<std::vector<CertificateInfo>()> trustedCertificates;
    crypto::HttpFetch fetch;
};

// The native SigningProvider: logs in on the certificate's token, finds the
// key paired with the certificate, lets the token sign what the format
// builders prepared, obtains a signature timestamp when the level asks for
// one, and writes the result beside the document:
//
//   CAdES  <document file name>.p7s   detached CMS (report.pdf -> report.pdf.p7s)
//   PAdES  <uuid><document extension>  signed copy; the input is never changed
//   XAdES  <uuid>.xml                  enveloping XML
//
// or exactly at the request's outputPath. An existing file there is replaced
// only when the request allows it.
//
// A failure leaves no signature file behind: outputs are written under a
// temporary name in the same folder and renamed into place once complete,
// and a timestamp URL missing for the level is reported before the token
// signs or anything is written. The token sees only digests (DigestInfo for
// RSA under CKM_RSA_PKCS, the bare digest for EC under CKM_ECDSA).
//
// Holds no state between calls; the login lives in the token provider's
// session cache. The PIN goes to the token provider's login and nowhere else.
class Pkcs11SigningProvider : public SigningProvider {
public:
    Pkcs11SigningProvider(std::shared_ptr<Pkcs11TokenProvider> tokenProvider, TimestampServer timestampServer,
                          ValidationSources validationSources = {});

    Result<SigningResult> sign(const SigningRequest& request, const SecureBuffer& pin) override;
    // A fixed "indeterminate" answer: verification proper belongs to the
    // VerificationProvider.
    Result<VerificationResult> verify(const VerificationRequest& request) override;
    // The request's output, else the CAdES name; PAdES and XAdES names are
    // fresh for every signature.
    std::optional<std::string> plannedOutputPath(const SigningRequest& request) const override;

    // The MIME type XAdES records for a document, from the end of its name
    // compared in lower case; "application/octet-stream" for anything unknown.
    static std::string mimeTypeFor(std::string_view fileName);
    // The refusal of a level no format makes (the old ES-C, ES-X and ES-XL
    // forms); nullopt for the others.
    static std::optional<SigningException> unsupportedLevel(SignatureLevel level);
    // The refusal of a level `type` cannot make (signing_levels.h); nullopt
    // for the others.
    static std::optional<SigningException> unsupportedLevel(SignatureType type, SignatureLevel level);
    // report.pdf -> report.pdf.p7s in the same folder.
    static std::filesystem::path cadesOutputPath(const std::filesystem::path& document);

private:
    struct TokenKey;

    Result<SigningResult> _signCades(const SigningRequest& request, const TokenKey& key) const;
    Result<SigningResult> _signPades(const SigningRequest& request, const TokenKey& key) const;
    Result<SigningResult> _signXades(const SigningRequest& request, const TokenKey& key) const;
    // The failure to answer when the level needs a timestamp and no server
    // is configured; nullopt otherwise.
    std::optional<SigningException> _missingTimestampUrl(SignatureLevel level) const;
    // The signature timestamp token over `signatureValue` (as it stands in
    // the CMS), or nullopt at level B. Throws SigningException.
    std::optional<Bytes> _timestamp(ByteView signatureValue, const SigningRequest& request) const;
    // A timestamp token over a digest made with `algorithm`; throws
    // SigningException.
    Bytes _timestampImprint(ByteView imprint, HashAlgorithm algorithm) const;
    // The extender's sources: this provider's anchors, transport and TSA.
    SignatureExtender::Sources _extenderSources() const;
    // Throws SigningException when `target` stands and the request keeps
    // existing files.
    static void _refuseExisting(const std::filesystem::path& target, const SigningRequest& request);

    const std::shared_ptr<Pkcs11TokenProvider> m_tokenProvider;
    const std::optional<std::string> m_timestampUrl;
    const std::optional<std::string> m_timestampUsername;
    const SecureBuffer m_timestampPassword;
    const TimestampAuth m_timestampAuth;
    const ValidationSources m_validationSources;
};

}  // namespace korvessa
