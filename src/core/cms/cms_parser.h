#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/parse_error.h"
#include "core/base/time_format.h"
#include "core/der/der_reader.h"

namespace korvessa::crypto {

// The bytes are not a CMS SignedData this verifier can read. `what()` is the
// message alone; `toString()` is the form a failed verification reports.
class CmsParseException : public ParseError {
public:
    explicit CmsParseException(const std::string& message) : ParseError("CmsParseException", message) {}
};

// The first ESSCertID of a signingCertificate or signingCertificateV2
// signed attribute (RFC 5035 3): the certificate the signer meant, bound into
// the signature, so that another certificate of the same key cannot stand in.
struct EssCertId {
    // SHA-1 for signingCertificate; for ESSCertIDv2 its hashAlgorithm, SHA-256
    // when left at its DEFAULT.
    std::string hashAlgorithmOid;
    Bytes certHash;
    // IssuerSerial, when present: the content octets of its GeneralNames
    // SEQUENCE as written, and its serial number in minimal form.
    std::optional<Bytes> issuerNames;
    std::optional<Bytes> serialNumber;
};

// One SignerInfo (RFC 5652 5.3) as the verification needs it.
struct ParsedSignerInfo {
    // The sid is either an issuerAndSerialNumber or a subjectKeyIdentifier
    // (RFC 5652 5.3); the fields of the other choice stay empty.
    Bytes issuerDer;     // issuer Name of the issuerAndSerialNumber, full encoding
    // serialNumber INTEGER of the issuerAndSerialNumber: big-endian two's
    // complement in minimal form (X.690 8.3.2), so that two encodings of the
    // same integer compare equal byte for byte.
    Bytes serialNumber;
    std::optional<Bytes> subjectKeyIdentifier;  // the key identifier octets
    std::string digestAlgorithmOid;     // "" when absent
    std::string signatureAlgorithmOid;  // "" when absent
    // What follows the OID in the signatureAlgorithm identifier, as written
    // (the RSASSA-PSS-params of RFC 4055 3.1, a NULL, or nothing).
    Bytes signatureAlgorithmParameters;
    // The signed attributes as the DER SET that was signed: 0x31, a DER
    // length and the content of the [0] IMPLICIT field; empty without them.
    Bytes signedAttributes;
    Bytes signature;  // content octets of the signature OCTET STRING
    // Every value of every content-type attribute, in order, as dotted OIDs
    // ("" for a value that is not one). RFC 5652 11.1 allows exactly one.
    std::vector<std::string> contentTypes;
    std::optional<Bytes> messageDigest;
    // Absent also when the attribute's time cannot be read: a made-up time
    // would be shown as the moment of signing.
    std::optional<DateTime> signingTime;
    // One entry per value of every signingCertificate and signingCertificateV2
    // attribute, in order. A value that cannot be read sets the flag instead:
    // the verifier must not take an unreadable binding for an absent one.
    std::vector<EssCertId> signingCertificates;
    bool signingCertificateMalformed = false;
    std::optional<Bytes> timestampToken;  // DER of the id-aa-timeStampToken value
    // Validation data carried beside the signature (ETSI EN 319 122-1 5.5):
    // certificates of certificate-values, and the OCSP responses (DER
    // OCSPResponse, the BasicOCSPResponse wrapped as RFC 6960 4.2.1 has it)
    // and CRLs of revocation-values, each in encoded order.
    std::vector<Bytes> certificateValues;
    std::vector<Bytes> ocspValues;
    std::vector<Bytes> crlValues;
    // Each archive-time-stamp-v3 token (DER ContentInfo), in encoded order.
    std::vector<Bytes> archiveTimestamps;
    // The unsignedAttrs field as written (tag, length and content), empty
    // without one: an archive timestamp covers the attributes before it.
    Bytes unsignedAttributes;
};

struct ParsedCms {
    std::string eContentType;         // of the encapContentInfo, dotted
    // CertificateChoices encodings, in encoded order: the first
    // CmsParser::kMaxCertificates only; how many more there were is counted.
    std::vector<Bytes> certificates;
    std::size_t certificatesIgnored = 0;
    std::vector<ParsedSignerInfo> signerInfos;
    // The eContent octets of an encapsulating SignedData up to
    // CmsParser::kMaxKeptContent (a timestamp token's TSTInfo); nullopt for a
    // detached signature or larger content.
    std::optional<Bytes> eContent;
};

// Reads a CMS ContentInfo holding a SignedData (RFC 5652 3, 5) into what
// signature verification needs. Encapsulated content is not kept. Stateless;
// safe from any thread.
//
// Input is expected in DER. BER input whose only departure from DER is the
// form of its lengths (indefinite lengths, non-minimal length octets), as
// streaming encoders such as NSS and OpenSSL's `-stream` write it, is read
// after its lengths are brought to the definite minimal form; the content
// octets, and so the signed attributes, certificates and signature, stay as
// they are. Nothing may follow the SignedData or the ContentInfo: bytes a
// signature does not cover have no place in its file.
class CmsParser {
public:
    // A SignedData with more SignerInfos is refused: each costs a chain and
    // revocation check, and real documents carry a handful.
    static constexpr std::size_t kMaxSignerInfos = 16;
    // Certificates kept from a SignedData. A signature needs its signer's
    // chain, a handful; a flood of them must cost neither memory nor a chain
    // search through all of them. CRLs are not kept at all: revocation is
    // asked of the CA.
    static constexpr std::size_t kMaxCertificates = 64;
    // Encapsulated content kept: a TSTInfo is a few hundred octets.
    static constexpr std::size_t kMaxKeptContent = 64 * 1024;
    // Unsigned validation values kept per kind (certificates, OCSP
    // responses, CRLs, archive timestamps).
    static constexpr std::size_t kMaxValidationValues = 64;

    // Throws CmsParseException: "Not a CMS SignedData. ContentType=" + OID
    // for another content type, otherwise "Failed to parse CMS: " + reason.
    static ParsedCms parse(ByteView der);

    // Octets taken by the BER or DER element at the start of `data`, end of
    // contents octets of indefinite lengths included; nullopt when no whole
    // element is there. Tells where a CMS ends inside a zero-padded buffer
    // when its header gives no length.
    static std::optional<std::size_t> encodedLength(ByteView data);

private:
    friend struct CmsParserTestAccess;  // the unit test reaches the helpers through it

    // `parse` over input in DER; the BER retry runs it again.
    static ParsedCms _parseDer(ByteView der);
    // Throws std::runtime_error (or der::DerError); `_parseDer` wraps it.
    static ParsedSignerInfo _parseSignerInfo(const der::Element& signerInfo);
    // The first element of `data` with every length in the definite minimal
    // form; nullopt when it is in that form already or is not readable BER.
    static std::optional<Bytes> _definiteLengthForm(ByteView data);
};

}  // namespace korvessa::crypto
