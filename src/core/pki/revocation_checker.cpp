#include "core/pki/revocation_checker.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "core/pki/certificate_parts.h"
#include "core/pki/chain_validator.h"
#include "core/crypto/digest.h"
#include "core/pki/x509_parser.h"
#include "core/der/der_writer.h"

namespace korvessa::crypto {
namespace {

constexpr std::string_view kAiaOid = "1.3.6.1.5.5.7.1.1";
constexpr std::string_view kCdpOid = "2.5.29.31";
constexpr std::string_view kOcspAccessMethodOid = "1.3.6.1.5.5.7.48.1";
constexpr std::string_view kOcspBasicOid = "1.3.6.1.5.5.7.48.1.1";
constexpr std::string_view kExtendedKeyUsageOid = "2.5.29.37";
constexpr std::string_view kOcspSigningOid = "1.3.6.1.5.5.7.3.9";
constexpr std::string_view kIssuingDistributionPointOid = "2.5.29.28";
constexpr std::string_view kSha1Oid = "1.3.14.3.2.26";

constexpr std::uint8_t kUriTag = der::tag::contextPrimitive(6);  // GeneralName uniformResourceIdentifier

RevocationStatus answer(const char* source, bool revoked, std::string detail) {
    RevocationStatus s;
    s.checked = true;
    s.revoked = revoked;
    s.source = source;
    s.detail = std::move(detail);
    return s;
}

// White space of the URL pattern "(https?://[^\s\x00]+)" with one character
// per octet: ECMAScript's \s within Latin-1 includes the no-break space.
bool endsUrl(std::uint8_t c) {
    return c == 0x00 || c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0xA0;
}

// The first match of "(https?://[^\s\x00]+)" in octets read as Latin-1.
std::optional<std::string> firstHttpUrl(ByteView octets) {
    const std::string_view text(reinterpret_cast<const char*>(octets.data()), octets.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::size_t schemeEnd = 0;
        if (text.substr(i, 7) == "http://")
            schemeEnd = i + 7;
        else if (text.substr(i, 8) == "https://")
            schemeEnd = i + 8;
        else
            continue;
        std::size_t end = schemeEnd;
        while (end < octets.size() && !endsUrl(octets[end])) ++end;
        if (end == schemeEnd) continue;
        std::string url;
        for (std::size_t k = i; k < end; ++k) appendUtf8(url, octets[k]);
        return url;
    }
    return std::nullopt;
}

std::optional<DigestKind> certIdHash(std::string_view oid) {
    if (oid == kSha1Oid) return DigestKind::sha1;
    if (oid == "2.16.840.1.101.3.4.2.1") return DigestKind::sha256;
    if (oid == "2.16.840.1.101.3.4.2.2") return DigestKind::sha384;
    if (oid == "2.16.840.1.101.3.4.2.3") return DigestKind::sha512;
    return std::nullopt;
}

CertificateParts requireParts(ByteView der, const char* which) {
    auto parts = splitCertificate(der);
    if (!parts) throw std::runtime_error(std::string("malformed ") + which + " certificate");
    return std::move(*parts);
}

//   CertID ::= SEQUENCE {
//       hashAlgorithm       AlgorithmIdentifier,
//       issuerNameHash      OCTET STRING, -- Hash of issuer's DN
//       issuerKeyHash       OCTET STRING, -- Hash of issuer's public key
//       serialNumber        CertificateSerialNumber }
// RFC 6960 4.1.1: the name hash covers the DER of the issuer's subject Name,
// the key hash the subjectPublicKey BIT STRING value without its
// unused-bits octet. A responder may answer with another hash than asked.
bool certIdMatches(ByteView certId, const CertificateParts& certificate, const CertificateParts& issuer) {
    der::Reader r(certId, 4), algorithm;
    std::string oid;
    ByteView nameHash, keyHash, serial;
    if (!r.readSequence(algorithm) || !algorithm.readOid(oid) || !r.readOctetString(nameHash) ||
        !r.readOctetString(keyHash) || !r.readInteger(serial) || !r.empty())
        return false;
    const auto kind = certIdHash(oid);
    if (!kind) return false;
    const ByteView ourSerial = certificate.serialNumber.content;
    return std::equal(serial.begin(), serial.end(), ourSerial.begin(), ourSerial.end()) &&
           digest(*kind, issuer.subject.encoding) == Bytes(nameHash.begin(), nameHash.end()) &&
           digest(*kind, issuer.subjectPublicKey) == Bytes(keyHash.begin(), keyHash.end());
}

bool hasOcspSigningUsage(const CertificateParts& parts) {
    const ExtensionView* eku = parts.extension(kExtendedKeyUsageOid);
    if (!eku) return false;
    //   ExtKeyUsageSyntax ::= SEQUENCE SIZE (1..MAX) OF KeyPurposeId
    der::Reader value(eku->value), purposes;
    if (!value.readSequence(purposes)) return false;
    while (!purposes.empty()) {
        std::string oid;
        if (!purposes.readOid(oid)) return false;
        if (oid == kOcspSigningOid) return true;
    }
    return false;
}

bool validAt(ByteView der, DateTime at) {
    try {
        const CertificateInfo info = X509Parser::parse(der, "check", {});
        return !info.isExpiredAt(at) && !info.isNotYetValidAt(at);
    } catch (const std::exception&) {
        return false;
    }
}

// RFC 6960 4.2.2.2: the response is signed by the CA that issued the
// certificate, or by a responder certificate that this CA issued and marked
// with id-kp-OCSPSigning. Any other signer, however valid its own chain, is
// not authorised to speak for this CA.
bool signedByAuthorisedResponder(std::string_view algorithm, ByteView tbsResponseData, ByteView signature,
                                 std::optional<der::Element> certs, ByteView issuerDer,
                                 const CertificateParts& issuer, DateTime at) {
    if (ChainValidator::verifySignedBytes(algorithm, tbsResponseData, signature, issuer.subjectPublicKeyInfo.encoding))
        return true;
    if (!certs) return false;
    //   certs  [0] EXPLICIT SEQUENCE OF Certificate OPTIONAL
    der::Reader wrapper(certs->content, 2), list;
    if (!wrapper.readSequence(list)) return false;
    while (!list.empty()) {
        der::Element candidate;
        if (!list.readElement(candidate)) return false;
        const auto parts = splitCertificate(candidate.encoding);
        if (!parts) continue;
        if (!std::ranges::equal(parts->issuer.encoding, issuer.subject.encoding)) continue;
        if (!hasOcspSigningUsage(*parts) || !validAt(candidate.encoding, at)) continue;
        if (!ChainValidator::verifyIssuerSignature(candidate.encoding, issuerDer)) continue;
        if (ChainValidator::verifySignedBytes(algorithm, tbsResponseData, signature,
                                              parts->subjectPublicKeyInfo.encoding))
            return true;
    }
    return false;
}

}  // namespace

RevocationStatus RevocationStatus::notChecked(std::string detail) {
    RevocationStatus s;
    s.detail = std::move(detail);
    return s;
}

Bytes RevocationChecker::buildOcspRequest(ByteView certificate, ByteView issuer) {
    const CertificateParts cert = requireParts(certificate, "subject");
    const CertificateParts ca = requireParts(issuer, "issuer");
    const Bytes nameHash = sha1(ca.subject.encoding);
    const Bytes keyHash = sha1(ca.subjectPublicKey);
    //   OCSPRequest ::= SEQUENCE { tbsRequest TBSRequest, ... }
    //   TBSRequest  ::= SEQUENCE { version [0] EXPLICIT Version DEFAULT v1, ...,
    //                              requestList SEQUENCE OF Request, ... }
    //   Request     ::= SEQUENCE { reqCert CertID, ... }
    return der::build([&](der::Writer& w) {
        w.sequence([&](der::Writer& ocspRequest) {
            ocspRequest.sequence([&](der::Writer& tbsRequest) {
                tbsRequest.sequence([&](der::Writer& requestList) {
                    requestList.sequence([&](der::Writer& request) {
                        request.sequence([&](der::Writer& certId) {
                            certId.sequence([&](der::Writer& algorithm) {
                                algorithm.oid(kSha1Oid);
                                algorithm.null();
                            });
                            certId.octetString(nameHash);
                            certId.octetString(keyHash);
                            certId.raw(cert.serialNumber.encoding);
                        });
                    });
                });
            });
        });
    });
}

std::optional<RevocationStatus> RevocationChecker::_readOcspResponse(ByteView response, ByteView certificate,
                                                                     ByteView issuer, DateTime at) {
    const auto cert = splitCertificate(certificate);
    const auto ca = splitCertificate(issuer);
    if (!cert || !ca) return std::nullopt;

    //   OCSPResponse ::= SEQUENCE {
    //      responseStatus         OCSPResponseStatus,   -- ENUMERATED
    //      responseBytes          [0] EXPLICIT ResponseBytes OPTIONAL }
    // Every status but successful (0) comes unsigned (RFC 6960 2.3), so
    // "tryLater" or "internalError" from anyone on the path is no answer.
    const auto outer = der::parseSingle(response);
    if (!outer || outer->tag != der::tag::kSequence) return std::nullopt;
    der::Reader ocspResponse(outer->content, 1), wrapper, responseBytes;
    der::Element status;
    if (!ocspResponse.readTagged(der::tag::kEnumerated, status) || status.content.size() != 1 ||
        status.content[0] != 0)
        return std::nullopt;
    if (!ocspResponse.readTagged(der::tag::contextConstructed(0), wrapper) || !ocspResponse.empty() ||
        !wrapper.readSequence(responseBytes) || !wrapper.empty())
        return std::nullopt;
    //   ResponseBytes ::= SEQUENCE {
    //      responseType   OBJECT IDENTIFIER,
    //      response       OCTET STRING }
    std::string responseType;
    ByteView basicBytes;
    if (!responseBytes.readOid(responseType) || responseType != kOcspBasicOid ||
        !responseBytes.readOctetString(basicBytes) || !responseBytes.empty())
        return std::nullopt;

    //   BasicOCSPResponse ::= SEQUENCE {
    //      tbsResponseData      ResponseData,
    //      signatureAlgorithm   AlgorithmIdentifier,
    //      signature            BIT STRING,
    //      certs            [0] EXPLICIT SEQUENCE OF Certificate OPTIONAL }
    const auto basicElement = der::parseSingle(basicBytes);
    if (!basicElement || basicElement->tag != der::tag::kSequence) return std::nullopt;
    der::Reader basic(basicElement->content, 3), algorithm;
    der::Element tbsResponseData;
    std::string signatureOid;
    ByteView signature;
    std::uint8_t unused = 0;
    if (!basic.readTagged(der::tag::kSequence, tbsResponseData) || !basic.readSequence(algorithm) ||
        !algorithm.readOid(signatureOid) || !basic.readBitString(signature, unused) || unused != 0)
        return std::nullopt;
    std::optional<der::Element> certs;
    if (basic.peekTag() == der::tag::contextConstructed(0)) {
        der::Element e;
        if (!basic.readElement(e)) return std::nullopt;
        certs = e;
    }
    if (!basic.empty()) return std::nullopt;
    if (!signedByAuthorisedResponder(signatureOid, tbsResponseData.encoding, signature, certs, issuer, *ca, at))
        return std::nullopt;

    //   ResponseData ::= SEQUENCE {
    //      version              [0] EXPLICIT Version DEFAULT v1,
    //      responderID              ResponderID,        -- [1] byName | [2] byKey
    //      producedAt               GeneralizedTime,
    //      responses                SEQUENCE OF SingleResponse,
    //      responseExtensions   [1] EXPLICIT Extensions OPTIONAL }
    der::Reader data(tbsResponseData.content, 4), responses;
    if (!data.skipOptional(der::tag::contextConstructed(0))) return std::nullopt;
    if ((data.peekTag() != der::tag::contextConstructed(1) && data.peekTag() != der::tag::contextConstructed(2)) ||
        !data.skip())
        return std::nullopt;
    if (data.peekTag() != der::tag::kGeneralizedTime || !data.skip() || !data.readSequence(responses))
        return std::nullopt;

    //   SingleResponse ::= SEQUENCE {
    //      certID                       CertID,
    //      certStatus                   CertStatus,
    //      thisUpdate                   GeneralizedTime,
    //      nextUpdate         [0]       EXPLICIT GeneralizedTime OPTIONAL,
    //      singleExtensions   [1]       EXPLICIT Extensions OPTIONAL }
    //   CertStatus ::= CHOICE {
    //      good        [0]     IMPLICIT NULL,
    //      revoked     [1]     IMPLICIT RevokedInfo,
    //      unknown     [2]     IMPLICIT UnknownInfo }
    // Only entries about this certificate count, and only while fresh
    // (RFC 6960 3.2 (6)); "unknown" says nothing either way.
    bool good = false;
    while (!responses.empty()) {
        der::Reader single, nextWrapper;
        der::Element certId, certStatus, thisUpdate;
        if (!responses.readSequence(single) || !single.readTagged(der::tag::kSequence, certId) ||
            !single.readElement(certStatus) || !single.readTagged(der::tag::kGeneralizedTime, thisUpdate))
            return std::nullopt;
        bool hasNext = false;
        if (!single.readOptional(der::tag::contextConstructed(0), nextWrapper, hasNext)) return std::nullopt;
        if (!readUtcTime(thisUpdate)) return std::nullopt;
        if (!certIdMatches(certId.content, *cert, *ca)) continue;
        if (hasNext) {
            der::Element nextUpdate;
            if (!nextWrapper.readTagged(der::tag::kGeneralizedTime, nextUpdate)) return std::nullopt;
            const auto next = readUtcTime(nextUpdate);
            if (!next) return std::nullopt;
            if (*next < at) continue;
        }
        if (certStatus.tag == der::tag::contextConstructed(1)) return answer("OCSP", true, "OCSP indicates revoked.");
        if (certStatus.tag == der::tag::contextPrimitive(0) && certStatus.content.empty()) good = true;
    }
    if (good) return answer("OCSP", false, "OCSP indicates not revoked.");
    return std::nullopt;
}

std::optional<RevocationStatus> RevocationChecker::_readCrl(ByteView crl, ByteView certificate, ByteView issuer,
                                                            DateTime at) {
    const auto cert = splitCertificate(certificate);
    const auto ca = splitCertificate(issuer);
    if (!cert || !ca) return std::nullopt;

    //   CertificateList  ::=  SEQUENCE  {
    //        tbsCertList          TBSCertList,
    //        signatureAlgorithm   AlgorithmIdentifier,
    //        signatureValue       BIT STRING  }
    const auto outer = der::parseSingle(crl);
    if (!outer || outer->tag != der::tag::kSequence) return std::nullopt;
    der::Reader list(outer->content, 1), algorithm;
    der::Element tbsElement;
    std::string signatureOid;
    ByteView signature;
    std::uint8_t unused = 0;
    if (!list.readTagged(der::tag::kSequence, tbsElement) || !list.readSequence(algorithm) ||
        !algorithm.readOid(signatureOid) || !list.readBitString(signature, unused) || unused != 0 || !list.empty())
        return std::nullopt;

    //   TBSCertList  ::=  SEQUENCE  {
    //        version                 Version OPTIONAL,  -- if present, MUST be v2
    //        signature               AlgorithmIdentifier,
    //        issuer                  Name,
    //        thisUpdate              Time,
    //        nextUpdate              Time OPTIONAL,
    //        revokedCertificates     SEQUENCE OF SEQUENCE  {
    //             userCertificate         CertificateSerialNumber,
    //             revocationDate          Time,
    //             crlEntryExtensions      Extensions OPTIONAL } OPTIONAL,
    //        crlExtensions           [0]  EXPLICIT Extensions OPTIONAL  }
    der::Reader tbs(tbsElement.content, 2);
    std::uint64_t version = 0;
    if (tbs.peekTag() == der::tag::kInteger && (!tbs.readSmallUnsigned(version) || version > 1)) return std::nullopt;
    der::Element crlIssuer, thisUpdate, nextUpdate;
    if (tbs.peekTag() != der::tag::kSequence || !tbs.skip() || !tbs.readTagged(der::tag::kSequence, crlIssuer) ||
        !tbs.readElement(thisUpdate) || !readUtcTime(thisUpdate))
        return std::nullopt;
    // RFC 5280 5.1.2.5: conforming issuers always include nextUpdate; a CRL
    // without one cannot show that it is still the current list.
    if ((tbs.peekTag() != der::tag::kUtcTime && tbs.peekTag() != der::tag::kGeneralizedTime) ||
        !tbs.readElement(nextUpdate))
        return std::nullopt;
    const auto next = readUtcTime(nextUpdate);
    if (!next || *next < at) return std::nullopt;
    der::Element revoked;
    bool hasRevoked = false;
    if (tbs.peekTag() == der::tag::kSequence) {
        if (!tbs.readElement(revoked)) return std::nullopt;
        hasRevoked = true;
    }
    bool hasExtensions = false;
    der::Reader extensionsBlock;
    if (!tbs.readOptional(der::tag::contextConstructed(0), extensionsBlock, hasExtensions) || !tbs.empty())
        return std::nullopt;
    if (hasExtensions) {
        // RFC 5280 5.2: a CRL with a critical extension we do not know (a
        // delta CRL's indicator, for one) must not be used.
        der::Element sequence;
        std::vector<ExtensionView> extensions;
        if (!extensionsBlock.readTagged(der::tag::kSequence, sequence) || !extensionsBlock.empty() ||
            !readExtensions(sequence.content, extensions))
            return std::nullopt;
        for (const auto& e : extensions)
            if (e.critical && e.oid != kIssuingDistributionPointOid) return std::nullopt;
    }

    // The list must come from this certificate's issuer and carry its
    // signature: a CRL over plain HTTP is otherwise anyone's word.
    if (!std::ranges::equal(crlIssuer.encoding, cert->issuer.encoding)) return std::nullopt;
    if (!ChainValidator::verifySignedBytes(signatureOid, tbsElement.encoding, signature,
                                           ca->subjectPublicKeyInfo.encoding))
        return std::nullopt;

    if (!hasRevoked) return answer("CRL", false, "CRL has no revoked entries.");
    der::Reader entries(revoked.content, 3);
    const ByteView ourSerial = cert->serialNumber.content;
    while (!entries.empty()) {
        der::Reader entry;
        ByteView serial;
        if (!entries.readSequence(entry) || !entry.readInteger(serial)) return std::nullopt;
        if (std::ranges::equal(serial, ourSerial)) return answer("CRL", true, "Serial number found in CRL.");
    }
    return answer("CRL", false, "Not in CRL.");
}

std::optional<RevocationStatus> RevocationChecker::_checkOcsp(ByteView certificate, ByteView issuer,
                                                              const std::string& url, const HttpFetch& fetch,
                                                              DateTime at) {
    FetchRequest request;
    request.method = "POST";
    request.url = url;
    request.body = buildOcspRequest(certificate, issuer);
    request.contentType = "application/ocsp-request";
    request.timeout = kRequestTimeout;
    const Result<HttpReply> reply = fetch(request);
    if (!reply || reply.value().status != 200) return std::nullopt;
    return _readOcspResponse(reply.value().body, certificate, issuer, at);
}

std::optional<RevocationStatus> RevocationChecker::_checkCrl(ByteView certificate, ByteView issuer,
                                                             const std::string& url, const HttpFetch& fetch,
                                                             DateTime at) {
    FetchRequest request;
    request.method = "GET";
    request.url = url;
    request.timeout = kRequestTimeout;
    const Result<HttpReply> reply = fetch(request);
    if (!reply || reply.value().status != 200) return std::nullopt;
    return _readCrl(reply.value().body, certificate, issuer, at);
}

RevocationStatus RevocationChecker::check(ByteView certificate, ByteView issuer, const HttpFetch& fetch, DateTime at) {
    const std::vector<std::string> ocspUrls = _extractOcspUrls(certificate);
    const std::vector<std::string> crlUrls = _extractCdpUrls(certificate);
    // Each endpoint that fails in any way, a malformed answer included, only
    // hands over to the next one.
    if (!ocspUrls.empty()) {
        try {
            if (auto status = _checkOcsp(certificate, issuer, ocspUrls.front(), fetch, at)) return *status;
        } catch (const std::exception&) {
        }
    }
    for (const std::string& url : crlUrls) {
        try {
            if (auto status = _checkCrl(certificate, issuer, url, fetch, at)) return *status;
        } catch (const std::exception&) {
        }
    }
    return RevocationStatus::notChecked(ocspUrls.empty() && crlUrls.empty() ? "No CRL/OCSP endpoints in certificate."
                                                                            : "All revocation endpoints unreachable.");
}

std::vector<std::string> RevocationChecker::_extractOcspUrls(ByteView certificate) {
    std::vector<std::string> urls;
    try {
        forEachExtension(certificate, [&](const ExtensionView& e) {
            if (e.oid != kAiaOid) return;
            for (auto& url : _parseAiaUrls(e.value)) urls.push_back(std::move(url));
        });
    } catch (const std::exception&) {
    }
    return urls;
}

std::vector<std::string> RevocationChecker::_extractCdpUrls(ByteView certificate) {
    std::vector<std::string> urls;
    try {
        forEachExtension(certificate, [&](const ExtensionView& e) {
            if (e.oid != kCdpOid) return;
            for (auto& url : _parseCrlDistributionPoints(e.value)) urls.push_back(std::move(url));
        });
    } catch (const std::exception&) {
    }
    return urls;
}

std::vector<std::string> RevocationChecker::_parseAiaUrls(ByteView extensionValue) {
    //   AuthorityInfoAccessSyntax  ::= SEQUENCE SIZE (1..MAX) OF AccessDescription
    //   AccessDescription  ::=  SEQUENCE {
    //           accessMethod          OBJECT IDENTIFIER,
    //           accessLocation        GeneralName  }
    std::vector<std::string> urls;
    der::Reader value(extensionValue), descriptions;
    if (!value.readSequence(descriptions)) return urls;
    while (!descriptions.empty()) {
        der::Reader description;
        if (!descriptions.readSequence(description)) break;
        std::string method;
        der::Element location;
        if (description.peekTag() != der::tag::kOid || !description.readOid(method) ||
            !description.readElement(location))
            continue;
        if (method != kOcspAccessMethodOid) continue;  // caIssuers and others
        if (auto url = firstHttpUrl(location.content)) urls.push_back(std::move(*url));
    }
    return urls;
}

std::vector<std::string> RevocationChecker::_parseCrlDistributionPoints(ByteView extensionValue) {
    //   CRLDistributionPoints ::= SEQUENCE SIZE (1..MAX) OF DistributionPoint
    //   DistributionPoint ::= SEQUENCE {
    //        distributionPoint       [0]     DistributionPointName OPTIONAL,
    //        reasons                 [1]     ReasonFlags OPTIONAL,
    //        cRLIssuer               [2]     GeneralNames OPTIONAL }
    //   DistributionPointName ::= CHOICE {
    //        fullName                [0]     GeneralNames,
    //        nameRelativeToCRLIssuer [1]     RelativeDistinguishedName }
    // Each distributionPoint gives at most one URL, the first http(s) URI in
    // it. The URIs are matched one by one, so that a URL never runs on into
    // the GeneralName after it; content of another shape is matched as text.
    std::vector<std::string> urls;
    der::Reader value(extensionValue), points;
    if (!value.readSequence(points)) return urls;
    while (!points.empty()) {
        der::Reader point;
        if (!points.readSequence(point)) break;
        while (!point.empty()) {
            der::Element child;
            if (!point.readElement(child)) break;
            if (child.tag != der::tag::contextConstructed(0)) continue;
            std::optional<std::string> url;
            der::Reader name(child.content, point.depth() + 1), generalNames;
            if (name.readTagged(der::tag::contextConstructed(0), generalNames) && name.empty()) {
                while (!url && !generalNames.empty()) {
                    der::Element generalName;
                    if (!generalNames.readElement(generalName)) break;
                    if (generalName.tag == kUriTag) url = firstHttpUrl(generalName.content);
                }
            } else {
                url = firstHttpUrl(child.content);
            }
            if (url) urls.push_back(std::move(*url));
        }
    }
    return urls;
}

}  // namespace korvessa::crypto
