#include "core/pki/revocation_checker.h"

#include <algorithm>
#include <exception>
#include <future>
#include <stdexcept>

#include "core/pki/certificate_parts.h"
#include "core/pki/chain_validator.h"
#include "core/pki/extended_key_usage.h"
#include "core/crypto/digest.h"
#include "core/pki/x509_parser.h"
#include "core/der/der_writer.h"

namespace korvessa::crypto {
namespace {

constexpr std::string_view kAiaOid = "1.3.6.1.5.5.7.1.1";
constexpr std::string_view kCdpOid = "2.5.29.31";
constexpr std::string_view kOcspAccessMethodOid = "1.3.6.1.5.5.7.48.1";
constexpr std::string_view kOcspBasicOid = "1.3.6.1.5.5.7.48.1.1";
constexpr std::string_view kOcspSigningOid = "1.3.6.1.5.5.7.3.9";
constexpr std::string_view kIssuingDistributionPointOid = "2.5.29.28";
constexpr std::string_view kSha1Oid = "1.3.14.3.2.26";
constexpr std::string_view kReasonCodeOid = "2.5.29.21";
constexpr std::string_view kInvalidityDateOid = "2.5.29.24";

// CRLReason (RFC 5280 5.3.1)
constexpr int kKeyCompromise = 1;
constexpr int kCaCompromise = 2;
constexpr int kAaCompromise = 10;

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

// A URI naming an http or https address, as far as the first blank: the
// part of "(https?://[^\s\x00]+)" that starts the URI. Anything else
// (ldap, file, a scheme hidden further in) is no endpoint of ours.
std::optional<std::string> httpUrl(ByteView octets) {
    const std::string_view text(reinterpret_cast<const char*>(octets.data()), octets.size());
    auto startsWith = [&](std::string_view scheme) {
        if (text.size() < scheme.size()) return false;
        for (std::size_t i = 0; i < scheme.size(); ++i) {
            char c = text[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != scheme[i]) return false;
        }
        return true;
    };
    std::size_t schemeEnd = 0;
    if (startsWith("http://"))
        schemeEnd = 7;
    else if (startsWith("https://"))
        schemeEnd = 8;
    else
        return std::nullopt;
    std::size_t end = schemeEnd;
    while (end < octets.size() && !endsUrl(octets[end])) ++end;
    if (end == schemeEnd) return std::nullopt;
    std::string url;
    for (std::size_t k = 0; k < end; ++k) appendUtf8(url, octets[k]);
    return url;
}

std::optional<DigestKind> certIdHash(std::string_view oid) {
    if (oid == kSha1Oid) return DigestKind::sha1;
    if (oid == "2.16.840.1.101.3.4.2.1") return DigestKind::sha256;
    if (oid == "2.16.840.1.101.3.4.2.2") return DigestKind::sha384;
    if (oid == "2.16.840.1.101.3.4.2.3") return DigestKind::sha512;
    return std::nullopt;
}

ParsedCertificate requireParts(ByteView der, const char* which) {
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
bool certIdMatches(ByteView certId, const ParsedCertificate& certificate, const ParsedCertificate& issuer) {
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
                                 const ParsedCertificate& issuer, DateTime at) {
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
        if (!hasExtendedKeyUsage(*parts, kOcspSigningOid) || !validAt(candidate.encoding, at)) continue;
        if (!ChainValidator::verifyIssuerSignature(candidate.encoding, issuerDer)) continue;
        if (ChainValidator::verifySignedBytes(algorithm, tbsResponseData, signature,
                                              parts->subjectPublicKeyInfo.encoding))
            return true;
    }
    return false;
}

// Whether an answer made at `thisUpdate` and current until `nextUpdate`
// (without one, for kMaxAgeWithoutNextUpdate) speaks for the time judged.
// Without a proven time that is `at`. With one, an answer fresh at the
// proven time stands, and so does one made since: a responder's signed word
// given after that time is evidence of the status then, however long ago it
// expired. Only one answered before the proven time and expired before it
// says nothing about it. An answer from the future is no answer, whatever
// else it says.
bool timely(DateTime thisUpdate, std::optional<DateTime> nextUpdate, DateTime at,
            std::optional<DateTime> provenTime) {
    if (thisUpdate > at + RevocationChecker::kClockSkew) return false;
    const auto freshAt = [&](DateTime t) {
        if (thisUpdate > t + RevocationChecker::kClockSkew) return false;
        return nextUpdate ? *nextUpdate >= t : thisUpdate + RevocationChecker::kMaxAgeWithoutNextUpdate >= t;
    };
    if (!provenTime) return freshAt(at);
    return thisUpdate + RevocationChecker::kClockSkew >= *provenTime || freshAt(*provenTime);
}

// The reasonCode and invalidityDate entry extensions (RFC 5280 5.3.1,
// 5.3.2), of a CRL entry or an OCSP SingleResponse, into `status`. The
// invalidity date is when the key is known or suspected to have gone bad,
// which may be before the revocation was recorded: the earlier of the two
// is the revocation's time. Extensions that do not read leave no time, so
// the revocation counts as it always did.
void readEntryExtensions(der::Reader& block, RevocationStatus& status) {
    der::Element sequence;
    std::vector<ExtensionView> extensions;
    if (!block.readTagged(der::tag::kSequence, sequence) || !readExtensions(sequence.content, extensions)) {
        status.revokedSince.reset();
        return;
    }
    for (const auto& e : extensions) {
        der::Reader value(e.value, 6);
        der::Element element;
        if (e.oid == kReasonCodeOid) {
            if (!value.readTagged(der::tag::kEnumerated, element) || element.content.size() != 1 || !value.empty()) {
                status.revokedSince.reset();
                return;
            }
            status.revocationReason = element.content[0];
        } else if (e.oid == kInvalidityDateOid) {
            const auto when = value.readTagged(der::tag::kGeneralizedTime, element) && value.empty()
                                  ? readTime(element)
                                  : std::nullopt;
            if (!when) {
                status.revokedSince.reset();
                return;
            }
            if (status.revokedSince) status.revokedSince = std::min(*status.revokedSince, *when);
        }
    }
}

//   RevokedInfo ::= SEQUENCE {
//      revocationTime              GeneralizedTime,
//      revocationReason    [0]     EXPLICIT CRLReason OPTIONAL }
// (the content of the IMPLICIT [1] certStatus), and the SingleResponse's
// extensions when it has them.
void readRevokedInfo(ByteView revokedInfo, der::Reader singleExtensions, RevocationStatus& status) {
    der::Reader info(revokedInfo, 5), reasonWrapper;
    der::Element revocationTime, reason;
    bool hasReason = false;
    if (!info.readTagged(der::tag::kGeneralizedTime, revocationTime) ||
        !info.readOptional(der::tag::contextConstructed(0), reasonWrapper, hasReason) || !info.empty())
        return;
    if (hasReason) {
        if (!reasonWrapper.readTagged(der::tag::kEnumerated, reason) || reason.content.size() != 1) return;
        status.revocationReason = reason.content[0];
    }
    status.revokedSince = readTime(revocationTime);
    if (status.revokedSince && !singleExtensions.empty()) readEntryExtensions(singleExtensions, status);
}

//   SEQUENCE { userCertificate (read), revocationDate Time, crlEntryExtensions Extensions OPTIONAL }
void readCrlEntry(der::Reader& entry, RevocationStatus& status) {
    der::Element revocationDate;
    if (!entry.readElement(revocationDate)) return;
    status.revokedSince = readTime(revocationDate);
    if (status.revokedSince && !entry.empty()) readEntryExtensions(entry, status);
}

// A revocation for one of these may mean the key was in other hands before
// the revocation was recorded: a timestamp from before it proves nothing.
bool compromise(std::optional<int> reason) {
    return reason && (*reason == kKeyCompromise || *reason == kCaCompromise || *reason == kAaCompromise);
}

}  // namespace

std::string_view revocationOutcomeName(RevocationOutcome outcome) {
    switch (outcome) {
        case RevocationOutcome::good: return "good";
        case RevocationOutcome::revoked: return "revoked";
        case RevocationOutcome::unknown: return "unknown";
        case RevocationOutcome::notChecked: return "notChecked";
    }
    return "notChecked";
}

RevocationStatus RevocationStatus::notChecked(std::string detail) {
    RevocationStatus s;
    s.detail = std::move(detail);
    return s;
}

Bytes RevocationChecker::buildOcspRequest(ByteView certificate, ByteView issuer) {
    const ParsedCertificate cert = requireParts(certificate, "subject");
    const ParsedCertificate ca = requireParts(issuer, "issuer");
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
                                                                     ByteView issuer, DateTime at,
                                                                     std::optional<DateTime> provenTime) {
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

    //   ResponseData ::= SEQUENCE {
    //      version              [0] EXPLICIT Version DEFAULT v1,
    //      responderID              ResponderID,        -- [1] byName | [2] byKey
    //      producedAt               GeneralizedTime,
    //      responses                SEQUENCE OF SingleResponse,
    //      responseExtensions   [1] EXPLICIT Extensions OPTIONAL }
    der::Reader data(tbsResponseData.content, 4), responses;
    der::Element producedAtElement;
    if (!data.skipOptional(der::tag::contextConstructed(0))) return std::nullopt;
    if ((data.peekTag() != der::tag::contextConstructed(1) && data.peekTag() != der::tag::contextConstructed(2)) ||
        !data.skip())
        return std::nullopt;
    if (!data.readTagged(der::tag::kGeneralizedTime, producedAtElement) || !data.readSequence(responses))
        return std::nullopt;
    const auto producedAt = readTime(producedAtElement);
    if (!producedAt) return std::nullopt;
    // A delegated responder answers for the time it signed. An answer kept
    // in a signature is read long after its responder's certificate expired,
    // so that certificate is judged at producedAt; a fresh answer from the
    // network still needs a responder valid today.
    if (provenTime && *producedAt > at + kClockSkew) return std::nullopt;
    const DateTime responderAt = provenTime ? *producedAt : at;
    if (!signedByAuthorisedResponder(signatureOid, tbsResponseData.encoding, signature, certs, issuer, *ca,
                                     responderAt))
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
        der::Reader single, nextWrapper, extensionsWrapper;
        der::Element certId, certStatus, thisUpdate;
        if (!responses.readSequence(single) || !single.readTagged(der::tag::kSequence, certId) ||
            !single.readElement(certStatus) || !single.readTagged(der::tag::kGeneralizedTime, thisUpdate))
            return std::nullopt;
        bool hasNext = false, hasExtensions = false;
        if (!single.readOptional(der::tag::contextConstructed(0), nextWrapper, hasNext) ||
            !single.readOptional(der::tag::contextConstructed(1), extensionsWrapper, hasExtensions))
            return std::nullopt;
        const auto produced = readTime(thisUpdate);
        if (!produced) return std::nullopt;
        if (!certIdMatches(certId.content, *cert, *ca)) continue;
        std::optional<DateTime> next;
        if (hasNext) {
            der::Element nextUpdate;
            if (!nextWrapper.readTagged(der::tag::kGeneralizedTime, nextUpdate)) return std::nullopt;
            next = readTime(nextUpdate);
            if (!next) return std::nullopt;
        }
        // A signed "good" of long ago would otherwise stand for ever: a
        // recorded answer replayed after the certificate was revoked.
        if (!timely(*produced, next, at, provenTime)) continue;
        if (certStatus.tag == der::tag::contextConstructed(1)) {
            RevocationStatus revoked = answer("OCSP", true, "OCSP indicates revoked.");
            readRevokedInfo(certStatus.content, hasExtensions ? extensionsWrapper : der::Reader{}, revoked);
            return revoked;
        }
        if (certStatus.tag == der::tag::contextPrimitive(0) && certStatus.content.empty()) good = true;
    }
    if (good) return answer("OCSP", false, "OCSP indicates not revoked.");
    return std::nullopt;
}

std::optional<RevocationStatus> RevocationChecker::_readCrl(ByteView crl, ByteView certificate, ByteView issuer,
                                                            DateTime at, std::optional<DateTime> provenTime) {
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
        !tbs.readElement(thisUpdate) || !readTime(thisUpdate))
        return std::nullopt;
    // RFC 5280 5.1.2.5: conforming issuers always include nextUpdate; a CRL
    // without one cannot show that it is still the current list.
    if ((tbs.peekTag() != der::tag::kUtcTime && tbs.peekTag() != der::tag::kGeneralizedTime) ||
        !tbs.readElement(nextUpdate))
        return std::nullopt;
    const auto last = readTime(thisUpdate);
    const auto next = readTime(nextUpdate);
    if (!last || !next) return std::nullopt;
    // A list from the future is no list, as OpenSSL's "CRL is not yet valid".
    if (!timely(*last, next, at, provenTime)) return std::nullopt;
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
        if (!std::ranges::equal(serial, ourSerial)) continue;
        RevocationStatus revoked = answer("CRL", true, "Serial number found in CRL.");
        readCrlEntry(entry, revoked);
        return revoked;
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
    auto status = _readOcspResponse(reply.value().body, certificate, issuer, at);
    if (status) status->evidence = reply.value().body;
    return status;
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
    auto status = _readCrl(reply.value().body, certificate, issuer, at);
    if (status) status->evidence = reply.value().body;
    return status;
}

static_assert(RevocationChecker::kRequestTimeout <= RevocationChecker::kTotalTimeout,
              "requests run in parallel, so the longest one bounds the whole check");

RevocationStatus RevocationChecker::check(ByteView certificate, ByteView issuer, const HttpFetch& fetch, DateTime at) {
    std::vector<std::string> ocspUrls = _extractOcspUrls(certificate);
    std::vector<std::string> crlUrls = _extractCdpUrls(certificate);
    if (ocspUrls.empty() && crlUrls.empty()) return RevocationStatus::notChecked("No CRL/OCSP endpoints in certificate.");
    if (ocspUrls.size() > kMaxUrlsPerKind) ocspUrls.resize(kMaxUrlsPerKind);
    if (crlUrls.size() > kMaxUrlsPerKind) crlUrls.resize(kMaxUrlsPerKind);

    // All endpoints at once, each bounded by its own time-out: the slowest
    // decides how long this takes, not their sum, and checkChain asks every
    // member at once too. Each endpoint that fails
    // in any way, a malformed answer included, is only no answer.
    const Bytes cert(certificate.begin(), certificate.end());
    const Bytes ca(issuer.begin(), issuer.end());
    std::vector<std::future<std::optional<RevocationStatus>>> answers;
    for (const std::string& url : ocspUrls)
        answers.push_back(std::async(std::launch::async, [&cert, &ca, url, &fetch, at]() -> std::optional<RevocationStatus> {
            try {
                return _checkOcsp(cert, ca, url, fetch, at);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        }));
    for (const std::string& url : crlUrls)
        answers.push_back(std::async(std::launch::async, [&cert, &ca, url, &fetch, at]() -> std::optional<RevocationStatus> {
            try {
                return _checkCrl(cert, ca, url, fetch, at);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        }));
    std::optional<RevocationStatus> first;
    for (auto& answer : answers) {
        auto status = answer.get();
        if (status && !first) first = std::move(status);
    }
    if (first) return *first;
    RevocationStatus none = RevocationStatus::notChecked("All revocation endpoints unreachable.");
    none.unanswered = true;
    return none;
}

std::optional<RevocationStatus> RevocationChecker::checkEmbedded(ByteView certificate, ByteView issuer,
                                                                 const EmbeddedRevocation& embedded, DateTime at,
                                                                 std::optional<DateTime> provenTime) {
    const auto mark = [](RevocationStatus status, ByteView evidence) {
        status.embedded = true;
        status.detail += " (validation data in the signature)";
        status.evidence.assign(evidence.begin(), evidence.end());
        return status;
    };
    // Several timely answers may disagree (an old "good", a newer
    // "revoked"): the revocation is not hidden behind the one listed first.
    std::optional<RevocationStatus> first;
    const auto consider = [&](std::optional<RevocationStatus> status, ByteView evidence) {
        if (!status) return false;
        if (status->revoked) {
            first = mark(*status, evidence);
            return true;
        }
        if (!first) first = mark(*status, evidence);
        return false;
    };
    try {
        for (const Bytes& response : embedded.ocspResponses)
            if (consider(_readOcspResponse(response, certificate, issuer, at, provenTime), response)) return first;
        for (const Bytes& crl : embedded.crls)
            if (consider(_readCrl(crl, certificate, issuer, at, provenTime), crl)) return first;
    } catch (const std::exception&) {
    }
    return first;
}

ChainRevocation RevocationChecker::checkChain(const std::vector<Bytes>& chain, bool contact, const HttpFetch& fetch,
                                              DateTime at, const EmbeddedRevocation& embedded,
                                              std::optional<DateTime> provenTime) {
    ChainRevocation out;
    if (chain.size() < 2) {
        out.reason = "Issuer certificate not available for revocation check.";
        return out;
    }
    const std::size_t members = chain.size() - 1;
    // Embedded answers first: the network only for members the signature
    // carries nothing fresh about.
    std::vector<std::optional<RevocationStatus>> known(members);
    for (std::size_t i = 0; i < members && !embedded.empty(); ++i)
        known[i] = checkEmbedded(chain[i], chain[i + 1], embedded, at, provenTime);
    if (contact) {
        std::vector<std::future<RevocationStatus>> pending;
        for (std::size_t i = 0; i < members; ++i) {
            if (known[i]) continue;
            pending.push_back(std::async(std::launch::async, [&chain, i, &fetch, at] {
                try {
                    return check(chain[i], chain[i + 1], fetch, at);
                } catch (const std::exception& e) {
                    return RevocationStatus::notChecked(std::string("Revocation check threw: ") + e.what());
                }
            }));
        }
        std::size_t next = 0;
        for (std::size_t i = 0; i < members; ++i)
            out.statuses.push_back(known[i] ? std::move(*known[i]) : pending[next++].get());
    } else {
        for (std::size_t i = 0; i < members; ++i) {
            if (known[i]) {
                out.statuses.push_back(std::move(*known[i]));
                continue;
            }
            const bool named = !_extractOcspUrls(chain[i]).empty() || !_extractCdpUrls(chain[i]).empty();
            out.statuses.push_back(RevocationStatus::notChecked(
                named ? "The chain does not reach a trusted CA, so its revocation endpoints were not asked."
                      : "No CRL/OCSP endpoints in certificate."));
        }
    }

    // ETSI EN 319 102-1 past signature validation: the timestamp proves the
    // signature existed while the certificate was good. A compromise is the
    // exception, since the key may have been in other hands before anyone
    // recorded it.
    if (provenTime) {
        for (RevocationStatus& s : out.statuses) {
            if (!s.revoked || !s.revokedSince || *s.revokedSince <= *provenTime || compromise(s.revocationReason))
                continue;
            s.revoked = false;
            s.revokedAfterProvenTime = true;
            s.detail = s.source + " indicates revoked on " + formatUtcMinutes(*s.revokedSince) +
                       ", after the proven time." + (s.embedded ? " (validation data in the signature)" : "");
        }
    }

    const auto any = [&](auto predicate) {
        return std::find_if(out.statuses.begin(), out.statuses.end(), predicate);
    };
    if (auto it = any([](const RevocationStatus& s) { return s.revoked; }); it != out.statuses.end()) {
        out.outcome = RevocationOutcome::revoked;
        out.reason = it->detail;
    } else if (auto it2 = any([](const RevocationStatus& s) { return s.unanswered; }); it2 != out.statuses.end()) {
        out.outcome = RevocationOutcome::unknown;
        out.reason = it2->detail;
    } else if (auto it3 = any([](const RevocationStatus& s) { return !s.checked; }); it3 != out.statuses.end()) {
        out.outcome = RevocationOutcome::notChecked;
        out.reason = it3->detail;
    } else {
        out.outcome = RevocationOutcome::good;
        out.reason = out.statuses.front().detail;
    }
    return out;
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
        if (location.tag != kUriTag) continue;
        if (auto url = httpUrl(location.content)) urls.push_back(std::move(*url));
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
    // the GeneralName after it; a name relative to the CRL issuer gives none.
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
                    if (generalName.tag == kUriTag) url = httpUrl(generalName.content);
                }
            }
            if (url) urls.push_back(std::move(*url));
        }
    }
    return urls;
}

}  // namespace korvessa::crypto
