#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/time_format.h"
#include "core/domain/enums.h"

struct _xmlDoc;
struct _xmlNode;

namespace korvessa::crypto {

struct C14nMethod;
struct C14nNodeSet;

// An XAdES SignatureTimeStamp (ETSI EN 319 132-1 5.3) and what it must cover.
struct XadesSignatureTimestamp {
    Bytes token;  // the EncapsulatedTimeStamp's DER; empty when it is not Base64
    // ds:SignatureValue canonicalised by the timestamp's own
    // CanonicalizationMethod (Canonical XML 1.0 when it names none).
    Bytes canonicalSignatureValue;
};

// What XadesVerifier found in one XML signature. Certificate validity, chain
// and revocation are left to the caller.
struct XadesVerifyResult {
    bool referencesValid = false;  // no entry in `errors`
    bool signatureValid = false;   // SignatureValue verified over the canonical SignedInfo
    std::optional<Bytes> certificate;    // DER of the first X509Certificate in KeyInfo
    std::optional<DateTime> signingTime;  // the signed XAdES SigningTime, see verify()
    std::vector<std::string> errors;     // one text per failed reference
    // One text per reference to content outside the document that was not
    // given ("Reference(URI): external content not provided."): nothing is
    // known about it, so `referencesValid` is false without an error.
    std::vector<std::string> missingContent;
    // The SignatureMethod named an algorithm this verifier does not check
    // (its URI); `signatureValid` is false then, and says nothing.
    std::optional<std::string> unsupportedAlgorithm;
    // Every further ds:Signature of the document (another signer, a
    // counter-signature), in document order, verified the same way.
    std::vector<XadesVerifyResult> otherSignatures;
    // ds:SignatureValue as Canonical XML 1.0: what a SignatureTimeStamp added
    // now would cover.
    Bytes canonicalSignatureValue;
    // The first SignatureTimeStamp of the UnsignedSignatureProperties.
    std::optional<XadesSignatureTimestamp> signatureTimestamp;
    // Validation data of the UnsignedSignatureProperties (ETSI EN 319 132-1
    // 5.5): EncapsulatedX509Certificate, EncapsulatedOCSPValue (DER
    // OCSPResponse) and EncapsulatedCRLValue values, in document order.
    std::vector<Bytes> certificateValues;
    std::vector<Bytes> ocspValues;
    std::vector<Bytes> crlValues;
    // Each xades141:ArchiveTimeStamp token and the digest input it must
    // cover (ETSI EN 319 132-1 5.5.2), computed with its own method.
    std::vector<XadesSignatureTimestamp> archiveTimestamps;
};

// The document has no signature of the expected shape. `what()` is the text
// form "XadesVerifyException: " + message.
class XadesVerifyException : public std::runtime_error {
public:
    explicit XadesVerifyException(const std::string& message)
        : std::runtime_error("XadesVerifyException: " + message), m_message(message) {}
    const std::string& message() const noexcept { return m_message; }

private:
    std::string m_message;
};

// Verifies an XML signature (XMLDSig core validation, XML Signature 1.1
// 3.2): the enveloping XAdES-BES of XadesBuilder and signatures made by other
// producers with same-document references. Elements are matched by local
// name, whatever their prefix. Stateless; safe from any thread.
//
// Supported: CanonicalizationMethod and C14N transforms Canonical XML 1.0 and
// 1.1 and Exclusive XML Canonicalization 1.0 (with or without comments, an
// InclusiveNamespaces PrefixList honoured), the enveloped-signature
// transform, references by Id ("#id") and to the whole document (""),
// SHA-256/384/512 digests, RSA PKCS#1 v1.5 and ECDSA on P-256/384/521.
// External content is never fetched.
class XadesVerifier {
public:
    // Throws XmlDocumentError (xml_document.h) for text that is not
    // well-formed XML or carries a DOCTYPE, and XadesVerifyException when
    // there is no ds:Signature, SignedInfo or SignatureValue, when the
    // CanonicalizationMethod is not supported, or when the SignatureValue or
    // X509Certificate is not Base64. Reference problems never throw: each
    // becomes an entry in `errors`. A signature that cannot be checked (no
    // certificate, unsupported key, bad encoding) gives `signatureValid`
    // false.
    //
    // `signingTime` is given only when the SigningTime element lies inside
    // what a reference with a matching digest covers: a time nobody signed
    // is not the signing time.
    static XadesVerifyResult verify(std::string_view documentText);
    // An enveloping or enveloped signature holds its document: up to 1 GiB
    // is read. A detached signature is small: up to 64 MiB.
    static constexpr std::uint64_t kMaxDocumentBytes = std::uint64_t{1} << 30;
    static constexpr std::uint64_t kMaxDetachedSignatureBytes = std::uint64_t{64} << 20;

    // The same for a file, read in blocks so that it is not held in memory
    // twice. Also throws std::runtime_error when the file cannot be read, is
    // no regular file, or is larger than kMaxDocumentBytes.
    static XadesVerifyResult verifyFile(const std::filesystem::path& path);
    // A detached signature and the document it signs. The signature file is
    // read up to kMaxDetachedSignatureBytes ("Signature file too large: ...").
    // A relative reference (no scheme, not starting with "/") names the
    // content file: the one whose last path segment is the file's name, or
    // the only relative reference. Nothing else is ever opened or fetched.
    static XadesVerifyResult verifyDetached(const std::filesystem::path& signaturePath,
                                            const std::filesystem::path& contentPath);

private:
    friend struct XadesVerifierTestAccess;  // the unit test reaches the helpers through it

    // `detachedContent` is the document a relative reference names, or null.
    static XadesVerifyResult _verifyDocument(_xmlDoc* doc, const std::filesystem::path* detachedContent);
    // One ds:Signature element: its references, its SignatureValue.
    static XadesVerifyResult _verifySignature(_xmlDoc* doc, _xmlNode* signature,
                                              const std::filesystem::path* detachedContent);
    // Where a same-document reference may point (XAdES placement): into an
    // Object of the signature that holds the reference (enveloping), or into
    // the document around it but not into another signature (enveloped);
    // SignedProperties only inside that signature's own QualifyingProperties
    // whose Target names it. Anything else is a wrapped layout: the error
    // text, or nullopt.
    static std::optional<std::string> _placementError(_xmlNode* signature, _xmlNode* reference, _xmlNode* target,
                                                      const std::string& uri);
    // Digests what one ds:Reference names and compares it with its
    // DigestValue. Returns the error text, or nullopt with `nodes` set to
    // the node-set that the matching digest covers.
    static std::optional<std::string> _checkReference(_xmlDoc* doc, _xmlNode* signature, _xmlNode* reference,
                                                      HashAlgorithm signatureHash, C14nNodeSet& nodes,
                                                      const std::filesystem::path* detachedContent,
                                                      bool& contentMissing);

    // The root when its local name is "Signature", else the first such
    // descendant in document order.
    static _xmlNode* _findSignatureElement(_xmlNode* root);
    static _xmlNode* _firstChild(_xmlNode* element, std::string_view localName);
    // Document order, the element itself excluded.
    static _xmlNode* _findDescendant(_xmlNode* element, std::string_view localName);
    // The first descendant (document order, the element itself excluded)
    // whose "Id" attribute, or "id" when it has no "Id", or "ID" failing
    // both, equals `id`. Unqualified attributes only.
    static _xmlNode* _findElementById(_xmlNode* element, std::string_view id);
    // How many elements of the whole document carry `id` in any of those
    // three attributes or in xml:id (which other verifiers resolve).
    static std::size_t _countElementsWithId(_xmlDoc* doc, std::string_view id);

    // By the URI's ending: "#sha256"/"#SHA256" and the 384 and 512 forms.
    static std::optional<HashAlgorithm> _hashAlgorithmFromDigestMethod(std::optional<std::string_view> uri);
    // By the URI's ending: "rsa-sha256"/"ecdsa-sha256" and the 384 and 512 forms.
    static std::optional<HashAlgorithm> _hashAlgorithmForSignatureMethod(std::string_view uri);

    // The canonicalization a CanonicalizationMethod or Transform element
    // names (its Algorithm attribute and InclusiveNamespaces child), or
    // nullopt when the URI is not a canonicalization algorithm.
    static std::optional<C14nMethod> _c14nMethodOf(_xmlNode* methodElement);
    // Timestamps and validation data of the UnsignedSignatureProperties.
    static void _readUnsignedProperties(_xmlDoc* doc, _xmlNode* signature, _xmlNode* signatureValue,
                                        _xmlNode* properties, XadesVerifyResult& result);
    // Canonical XML 1.0 (inclusive, without comments) of the element in
    // place in its document.
    static Bytes _canonicalize(_xmlNode* element);
};

}  // namespace korvessa::crypto
