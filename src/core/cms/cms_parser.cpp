#include "core/cms/cms_parser.h"

#include <string_view>

#include "core/cms/cms_util.h"
#include "core/der/der_writer.h"
#include "core/pki/certificate_parts.h"

namespace korvessa::crypto {
namespace {

constexpr std::string_view kSignedDataOid = "1.2.840.113549.1.7.2";
constexpr std::string_view kContentTypeOid = "1.2.840.113549.1.9.3";
constexpr std::string_view kMessageDigestOid = "1.2.840.113549.1.9.4";
constexpr std::string_view kSigningTimeOid = "1.2.840.113549.1.9.5";
constexpr std::string_view kTimeStampTokenOid = "1.2.840.113549.1.9.16.2.14";
constexpr std::string_view kSigningCertificateOid = "1.2.840.113549.1.9.16.2.12";
constexpr std::string_view kSigningCertificateV2Oid = "1.2.840.113549.1.9.16.2.47";
constexpr std::string_view kCertValuesOid = "1.2.840.113549.1.9.16.2.23";
constexpr std::string_view kRevocationValuesOid = "1.2.840.113549.1.9.16.2.24";
constexpr std::string_view kArchiveTimestampV3Oid = "0.4.0.1733.2.4";
constexpr std::string_view kOcspBasicOid = "1.3.6.1.5.5.7.48.1.1";
constexpr std::string_view kSha1Oid = "1.3.14.3.2.26";
constexpr std::string_view kSha256Oid = "2.16.840.1.101.3.4.2.1";

// A reason for "Failed to parse CMS: ". Kept apart from CmsParseException so
// that only `parse` decides which messages are wrapped.
class Malformed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

bool isContextSpecific(std::uint8_t tag) { return (tag & 0xC0) == 0x80; }
unsigned tagNumber(std::uint8_t tag) { return tag & 0x1F; }

std::vector<der::Element> childrenOf(ByteView content, const char* what) {
    std::vector<der::Element> out;
    der::Reader r(content);
    while (!r.empty()) {
        der::Element e;
        if (!r.readElement(e)) throw Malformed(std::string(what) + " holds malformed or truncated DER");
        out.push_back(e);
    }
    return out;
}

// The OID that opens an AlgorithmIdentifier, "" when there is none.
//   AlgorithmIdentifier ::= SEQUENCE {
//     algorithm OBJECT IDENTIFIER,
//     parameters ANY DEFINED BY algorithm OPTIONAL }
std::string algorithmOid(const der::Element& identifier, const char* what) {
    if (identifier.tag != der::tag::kSequence) throw Malformed(std::string(what) + " is not a SEQUENCE");
    der::Reader fields(identifier.content);
    std::string oid;
    return fields.readOid(oid) ? oid : std::string();
}

// X.690 8.3.2 leaves one encoding per integer; drop the redundant leading
// octets a lax encoder may have written so equal serials compare equal.
Bytes minimalInteger(ByteView c) {
    std::size_t i = 0;
    while (i + 1 < c.size() && ((c[i] == 0x00 && !(c[i + 1] & 0x80)) || (c[i] == 0xFF && (c[i + 1] & 0x80)))) ++i;
    return Bytes(c.begin() + static_cast<std::ptrdiff_t>(i), c.end());
}

//   SigningCertificate ::=  SEQUENCE {
//       certs        SEQUENCE OF ESSCertID,
//       policies     SEQUENCE OF PolicyInformation OPTIONAL }
//   ESSCertID ::=  SEQUENCE {
//        certHash                 Hash,
//        issuerSerial             IssuerSerial OPTIONAL }
//   SigningCertificateV2 ::=  SEQUENCE {
//       certs        SEQUENCE OF ESSCertIDv2,
//       policies     SEQUENCE OF PolicyInformation OPTIONAL }
//   ESSCertIDv2 ::=  SEQUENCE {
//       hashAlgorithm           AlgorithmIdentifier DEFAULT {algorithm id-sha256},
//       certHash                 Hash,
//       issuerSerial             IssuerSerial OPTIONAL }
//   Hash ::= OCTET STRING
//   IssuerSerial ::= SEQUENCE {
//       issuer                   GeneralNames,
//       serialNumber             CertificateSerialNumber }     -- RFC 5035 3
// Only the first ESSCertID is read: it names the signer's certificate; the
// others help path building. Nullopt when the value does not parse.
std::optional<EssCertId> readSigningCertificate(ByteView value, bool v2) {
    der::Reader input(value), signingCertificate, certs, certId;
    if (!input.readSequence(signingCertificate) || !input.empty() || !signingCertificate.readSequence(certs) ||
        !certs.readSequence(certId))
        return std::nullopt;
    EssCertId id;
    id.hashAlgorithmOid = std::string(v2 ? kSha256Oid : kSha1Oid);
    if (v2 && certId.peekTag() == der::tag::kSequence) {
        der::Reader algorithm;
        if (!certId.readSequence(algorithm) || !algorithm.readOid(id.hashAlgorithmOid)) return std::nullopt;
    }
    ByteView hash;
    if (!certId.readOctetString(hash)) return std::nullopt;
    id.certHash.assign(hash.begin(), hash.end());
    if (!certId.empty()) {
        der::Reader issuerSerial;
        der::Element names, serial;
        if (!certId.readSequence(issuerSerial) || !issuerSerial.readTagged(der::tag::kSequence, names) ||
            !issuerSerial.readTagged(der::tag::kInteger, serial) || serial.content.empty() || !issuerSerial.empty() ||
            !certId.empty())
            return std::nullopt;
        id.issuerNames = Bytes(names.content.begin(), names.content.end());
        id.serialNumber = minimalInteger(serial.content);
    }
    return id;
}

// ---- BER lengths -----------------------------------------------------------
// X.690 8.1.3: a BER length is short (< 0x80), long with any number of
// octets (leading zeros allowed), or indefinite (0x80, constructed only,
// closed by the end-of-contents octets 00 00, 8.1.5).

constexpr int kMaxBerDepth = 2 * der::Reader::kMaxDepth;

struct BerHeader {
    std::uint8_t tag = 0;
    std::size_t headerLength = 0;
    std::size_t length = 0;  // content octets; unused when indefinite
    bool indefinite = false;
    bool minimal = true;  // the length octets are already DER's
};

bool readBerHeader(ByteView data, BerHeader& h) {
    if (data.size() < 2) return false;
    h.tag = data[0];
    if ((h.tag & 0x1F) == 0x1F) return false;  // multi-octet tags: neither CMS nor X.509 uses them
    const std::uint8_t first = data[1];
    h.indefinite = false;
    h.minimal = true;
    if (first < 0x80) {
        h.headerLength = 2;
        h.length = first;
        return h.length <= data.size() - h.headerLength;
    }
    if (first == 0x80) {
        if ((h.tag & 0x20) == 0) return false;  // 8.1.3.2 a: primitive elements need a definite length
        h.headerLength = 2;
        h.indefinite = true;
        h.minimal = false;
        return true;
    }
    const std::size_t count = first & 0x7F;
    if (count > sizeof(std::size_t) || data.size() < 2 + count) return false;
    std::size_t length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | data[2 + i];
    h.headerLength = 2 + count;
    if (length > data.size() - h.headerLength) return false;
    h.length = length;
    h.minimal = data[2] != 0 && length >= 0x80 && count <= 4;
    return true;
}

bool isEndOfContents(ByteView data) { return data.size() >= 2 && data[0] == 0x00 && data[1] == 0x00; }

// One walk over the BER element at the start of `data`, for three uses.
// Measuring (no output) records, in pre-order, the content length each
// constructed element gets in definite form; writing (with output) emits
// that form from the recorded lengths, so the result is reserved once and
// written once however large an attached content is. Finding the extent only
// follows indefinite lengths: a definite length is taken at its word, so a
// CMS whose outer length is known is never looked into.
class BerWalk {
public:
    enum class Mode { extent, measure, write };

    struct Walked {
        std::size_t consumed = 0;  // octets of the input
        std::size_t size = 0;      // octets of the definite form (measure and write)
    };

    explicit BerWalk(Mode mode) : m_mode(mode) {}

    bool changed() const { return m_changed; }
    Bytes take() { return std::move(m_out); }
    void reserve(std::size_t n) { m_out.reserve(n); }
    // Write mode replays the lengths a measuring walk recorded.
    void replay(const BerWalk& measured) {
        m_lengths = measured.m_lengths;
        m_next = 0;
    }

    std::optional<Walked> element(ByteView data, int depth = 0) {
        BerHeader h;
        if (depth > kMaxBerDepth || !readBerHeader(data, h)) return std::nullopt;
        m_changed |= !h.minimal;
        if (m_mode == Mode::extent && !h.indefinite) return Walked{h.headerLength + h.length, 0};
        if ((h.tag & 0x20) == 0) {
            const ByteView content = data.subspan(h.headerLength, h.length);
            if (m_mode == Mode::write) append(h.tag, h.length, content);
            return Walked{h.headerLength + h.length, 1 + der::encodeLength(h.length).size() + h.length};
        }
        std::size_t slot = 0;
        if (m_mode == Mode::measure) {
            slot = m_lengths.size();
            m_lengths.push_back(0);
        } else if (m_mode == Mode::write) {
            append(h.tag, m_lengths.at(m_next++), {});
        }
        std::size_t pos = h.headerLength, content = 0;
        const std::size_t end = h.indefinite ? data.size() : h.headerLength + h.length;
        while (true) {
            if (h.indefinite && isEndOfContents(data.subspan(pos))) {
                pos += 2;
                break;
            }
            if (!h.indefinite && pos == end) break;
            const auto child = element(data.subspan(pos, end - pos), depth + 1);
            if (!child) return std::nullopt;
            pos += child->consumed;
            content += child->size;
        }
        if (m_mode == Mode::measure) m_lengths[slot] = content;
        return Walked{pos, 1 + der::encodeLength(content).size() + content};
    }

private:
    void append(std::uint8_t tag, std::size_t length, ByteView content) {
        m_out.push_back(tag);
        const Bytes encoded = der::encodeLength(length);
        m_out.insert(m_out.end(), encoded.begin(), encoded.end());
        m_out.insert(m_out.end(), content.begin(), content.end());
    }

    Mode m_mode;
    bool m_changed = false;
    std::vector<std::size_t> m_lengths;
    std::size_t m_next = 0;
    Bytes m_out;
};

void keep(std::vector<Bytes>& into, ByteView encoding) {
    if (into.size() < CmsParser::kMaxValidationValues) into.emplace_back(encoding.begin(), encoding.end());
}

//   CertificateValues ::= SEQUENCE OF Certificate        -- ETSI EN 319 122-1 5.5.1
void readCertificateValues(const der::Element& value, std::vector<Bytes>& into) {
    if (value.tag != der::tag::kSequence) return;
    der::Reader list(value.content);
    der::Element certificate;
    while (!list.empty() && list.readElement(certificate))
        if (certificate.tag == der::tag::kSequence) keep(into, certificate.encoding);
}

//   RevocationValues ::= SEQUENCE {                       -- ETSI EN 319 122-1 5.5.2
//      crlVals     [0] SEQUENCE OF CertificateList OPTIONAL,
//      ocspVals    [1] SEQUENCE OF BasicOCSPResponse OPTIONAL,
//      otherRevVals [2] OtherRevVals OPTIONAL }
// A BasicOCSPResponse is wrapped into a successful OCSPResponse, the form
// the revocation checker reads.
void readRevocationValues(const der::Element& value, std::vector<Bytes>& ocsp, std::vector<Bytes>& crls) {
    if (value.tag != der::tag::kSequence) return;
    der::Reader fields(value.content);
    while (!fields.empty()) {
        der::Element field;
        if (!fields.readElement(field)) return;
        der::Reader wrapper(field.content), list;
        if (!wrapper.readSequence(list)) continue;
        der::Element item;
        while (!list.empty() && list.readElement(item)) {
            if (field.tag == der::tag::contextConstructed(0)) keep(crls, item.encoding);
            if (field.tag == der::tag::contextConstructed(1))
                keep(ocsp, der::build([&](der::Writer& w) {
                         w.sequence([&](der::Writer& response) {
                             response.raw(Bytes{der::tag::kEnumerated, 0x01, 0x00});
                             response.explicitTag(0, [&](der::Writer& bytes) {
                                 bytes.sequence([&](der::Writer& rb) {
                                     rb.oid(kOcspBasicOid);
                                     rb.octetString(item.encoding);
                                 });
                             });
                         });
                     }));
        }
    }
}

}  // namespace

std::optional<std::size_t> CmsParser::encodedLength(ByteView data) {
    const auto walked = BerWalk(BerWalk::Mode::extent).element(data);
    return walked ? std::optional(walked->consumed) : std::nullopt;
}

std::optional<Bytes> CmsParser::_definiteLengthForm(ByteView data) {
    BerWalk measure(BerWalk::Mode::measure);
    const auto measured = measure.element(data);
    if (!measured || !measure.changed()) return std::nullopt;
    BerWalk write(BerWalk::Mode::write);
    write.replay(measure);
    write.reserve(measured->size);
    (void)write.element(data.first(measured->consumed));
    return write.take();
}

ParsedCms CmsParser::parse(ByteView input) {
    if (const auto extent = encodedLength(input); extent && *extent < input.size())
        throw CmsParseException("Failed to parse CMS: data after the ContentInfo (" +
                                std::to_string(input.size() - *extent) + " bytes)");
    try {
        return _parseDer(input);
    } catch (const CmsParseException&) {
        // Streaming encoders (NSS, OpenSSL's -stream) write indefinite
        // lengths. Such input is read again with its lengths made definite;
        // nothing else of BER is taken. DER input never gets here, so its
        // certificates reach the caller exactly as they were embedded.
        std::optional<Bytes> definite;
        try {
            definite = _definiteLengthForm(input);
        } catch (const std::exception&) {
        }
        if (!definite) throw;
        return _parseDer(*definite);
    }
}

ParsedCms CmsParser::_parseDer(ByteView der) {
    try {
        //   ContentInfo ::= SEQUENCE {
        //     contentType ContentType,
        //     content [0] EXPLICIT ANY DEFINED BY contentType }      -- RFC 5652 3
        der::Reader reader(der);
        der::Element contentInfo;
        if (reader.peekTag() != der::tag::kSequence) throw Malformed("ContentInfo is not a SEQUENCE");
        if (!reader.readElement(contentInfo)) throw Malformed("ContentInfo is truncated or malformed");
        if (!reader.empty()) throw Malformed("bytes follow the ContentInfo");
        const std::vector<der::Element> outer = childrenOf(contentInfo.content, "ContentInfo");
        if (outer.empty() || outer[0].tag != der::tag::kOid) throw Malformed("ContentInfo lacks its contentType");
        const std::optional<std::string> contentType = der::decodeOid(outer[0].content);
        if (!contentType) throw Malformed("contentType is a malformed OID");
        if (*contentType != kSignedDataOid) throw CmsParseException("Not a CMS SignedData. ContentType=" + *contentType);
        if (outer.size() < 2) throw Malformed("ContentInfo lacks its content");
        if (outer.size() > 2 || outer[1].tag != der::tag::contextConstructed(0))
            throw Malformed("ContentInfo holds more than its [0] content");

        //   SignedData ::= SEQUENCE {
        //     version CMSVersion,
        //     digestAlgorithms DigestAlgorithmIdentifiers,
        //     encapContentInfo EncapsulatedContentInfo,
        //     certificates [0] IMPLICIT CertificateSet OPTIONAL,
        //     crls [1] IMPLICIT RevocationInfoChoices OPTIONAL,
        //     signerInfos SignerInfos }                             -- RFC 5652 5.1
        der::Reader explicitContent(stripContextTag(outer[1].encoding));
        der::Element signedData;
        if (explicitContent.peekTag() != der::tag::kSequence) throw Malformed("SignedData is not a SEQUENCE");
        if (!explicitContent.readElement(signedData)) throw Malformed("SignedData is truncated or malformed");
        if (!explicitContent.empty()) throw Malformed("bytes follow the SignedData");
        const std::vector<der::Element> fields = childrenOf(signedData.content, "SignedData");
        if (fields.size() < 3) throw Malformed("SignedData lacks version, digestAlgorithms or encapContentInfo");

        //   EncapsulatedContentInfo ::= SEQUENCE {
        //     eContentType ContentType,
        //     eContent [0] EXPLICIT OCTET STRING OPTIONAL }
        ParsedCms parsed;
        if (fields[2].tag != der::tag::kSequence || !der::Reader(fields[2].content).readOid(parsed.eContentType))
            throw Malformed("encapContentInfo lacks its eContentType");
        {
            der::Reader encap(fields[2].content), wrapper;
            bool present = false;
            ByteView content;
            if (encap.skip() && encap.readOptional(der::tag::contextConstructed(0), wrapper, present) && present &&
                wrapper.readOctetString(content) && content.size() <= kMaxKeptContent)
                parsed.eContent = Bytes(content.begin(), content.end());
        }
        std::size_t i = 3;
        for (; i < fields.size() && isContextSpecific(fields[i].tag); ++i) {
            const unsigned number = tagNumber(fields[i].tag);
            if (number == 0) {
                // CertificateChoices of every kind are kept as they stand;
                // the signer lookup tells certificates apart. Past the first
                // kMaxCertificates they are only walked over and counted.
                der::Reader certificates(fields[i].content);
                while (!certificates.empty()) {
                    der::Element certificate;
                    if (!certificates.readElement(certificate))
                        throw Malformed("certificates holds malformed or truncated DER");
                    if (parsed.certificates.size() < kMaxCertificates)
                        parsed.certificates.emplace_back(certificate.encoding.begin(), certificate.encoding.end());
                    else
                        ++parsed.certificatesIgnored;
                }
            } else if (number != 1) {  // [1] crls: revocation is fetched, not taken from here
                break;
            }
        }
        if (i == fields.size()) throw Malformed("SignedData lacks signerInfos");
        if (fields[i].tag != der::tag::kSet) throw Malformed("signerInfos is not a SET");
        if (i + 1 != fields.size()) throw Malformed("bytes follow the signerInfos");
        for (const der::Element& signerInfo : childrenOf(fields[i].content, "signerInfos")) {
            if (signerInfo.tag != der::tag::kSequence) continue;
            if (parsed.signerInfos.size() == kMaxSignerInfos)
                throw Malformed("more than " + std::to_string(kMaxSignerInfos) + " SignerInfos");
            parsed.signerInfos.push_back(_parseSignerInfo(signerInfo));
        }
        return parsed;
    } catch (const CmsParseException&) {
        throw;
    } catch (const std::exception& e) {
        throw CmsParseException(std::string("Failed to parse CMS: ") + e.what());
    }
}

ParsedSignerInfo CmsParser::_parseSignerInfo(const der::Element& signerInfo) {
    //   SignerInfo ::= SEQUENCE {
    //     version CMSVersion,
    //     sid SignerIdentifier,
    //     digestAlgorithm DigestAlgorithmIdentifier,
    //     signedAttrs [0] IMPLICIT SignedAttributes OPTIONAL,
    //     signatureAlgorithm SignatureAlgorithmIdentifier,
    //     signature SignatureValue,
    //     unsignedAttrs [1] IMPLICIT UnsignedAttributes OPTIONAL }  -- RFC 5652 5.3
    const std::vector<der::Element> fields = childrenOf(signerInfo.content, "SignerInfo");
    if (fields.size() < 3) throw Malformed("SignerInfo lacks sid or digestAlgorithm");
    ParsedSignerInfo info;

    //   SignerIdentifier ::= CHOICE {
    //     issuerAndSerialNumber IssuerAndSerialNumber,
    //     subjectKeyIdentifier [0] SubjectKeyIdentifier }
    //   IssuerAndSerialNumber ::= SEQUENCE {
    //     issuer Name,
    //     serialNumber CertificateSerialNumber }
    //   SubjectKeyIdentifier ::= OCTET STRING
    if (fields[1].tag == der::tag::contextPrimitive(0)) {
        if (fields[1].content.empty()) throw Malformed("SignerInfo subjectKeyIdentifier is empty");
        info.subjectKeyIdentifier = Bytes(fields[1].content.begin(), fields[1].content.end());
    } else {
        if (fields[1].tag != der::tag::kSequence)
            throw Malformed("SignerInfo sid is neither an issuerAndSerialNumber nor a subjectKeyIdentifier");
        const std::vector<der::Element> sid = childrenOf(fields[1].content, "issuerAndSerialNumber");
        if (sid.size() < 2) throw Malformed("issuerAndSerialNumber lacks issuer or serialNumber");
        if (sid[1].tag != der::tag::kInteger || sid[1].content.empty())
            throw Malformed("SignerInfo serialNumber is not an INTEGER");
        info.issuerDer.assign(sid[0].encoding.begin(), sid[0].encoding.end());
        info.serialNumber = minimalInteger(sid[1].content);
    }

    info.digestAlgorithmOid = algorithmOid(fields[2], "SignerInfo digestAlgorithm");

    std::size_t next = 3;
    if (next < fields.size() && isContextSpecific(fields[next].tag) && tagNumber(fields[next].tag) == 0) {
        // RFC 5652 5.4: the signature covers the DER of the SET, not of the
        // [0] IMPLICIT field that carries it.
        const ByteView content = stripContextTag(fields[next].encoding);
        info.signedAttributes.push_back(der::tag::kSet);
        const Bytes length = lengthHeaderFor(content.size());
        info.signedAttributes.insert(info.signedAttributes.end(), length.begin(), length.end());
        info.signedAttributes.insert(info.signedAttributes.end(), content.begin(), content.end());

        //   Attribute ::= SEQUENCE {
        //     attrType OBJECT IDENTIFIER,
        //     attrValues SET OF AttributeValue }
        for (const der::Element& attribute : childrenOf(content, "signedAttrs")) {
            if (attribute.tag != der::tag::kSequence) continue;
            const std::vector<der::Element> parts = childrenOf(attribute.content, "signed Attribute");
            if (parts.size() < 2 || parts[0].tag != der::tag::kOid || parts[1].tag != der::tag::kSet) continue;
            const std::string type = der::decodeOid(parts[0].content).value_or("");
            const std::vector<der::Element> values = childrenOf(parts[1].content, "signed attrValues");
            if (type == kSigningCertificateOid || type == kSigningCertificateV2Oid) {
                if (values.empty()) info.signingCertificateMalformed = true;
                for (const der::Element& value : values) {
                    auto id = readSigningCertificate(value.encoding, type == kSigningCertificateV2Oid);
                    if (id)
                        info.signingCertificates.push_back(std::move(*id));
                    else
                        info.signingCertificateMalformed = true;
                }
                continue;
            }
            if (type == kContentTypeOid) {
                //   ContentType ::= OBJECT IDENTIFIER                  -- RFC 5652 11.1
                for (const der::Element& value : values)
                    info.contentTypes.push_back(value.tag == der::tag::kOid
                                                    ? der::decodeOid(value.content).value_or(std::string())
                                                    : std::string());
                continue;
            }
            if (values.empty()) continue;
            const der::Element& value = values[0];
            if (type == kMessageDigestOid) {
                //   MessageDigest ::= OCTET STRING                  -- RFC 5652 11.2
                if (value.tag == der::tag::kOctetString) info.messageDigest = Bytes(value.content.begin(), value.content.end());
            } else if (type == kSigningTimeOid) {
                //   SigningTime ::= Time                              -- RFC 5652 11.3
                if (value.tag == der::tag::kUtcTime || value.tag == der::tag::kGeneralizedTime)
                    info.signingTime = readTime(value);
            }
        }
        ++next;
    }

    if (next >= fields.size()) throw Malformed("SignerInfo lacks signatureAlgorithm");
    info.signatureAlgorithmOid = algorithmOid(fields[next], "SignerInfo signatureAlgorithm");
    if (der::Reader identifier(fields[next].content); identifier.skip()) {
        const ByteView parameters = identifier.rest();
        info.signatureAlgorithmParameters.assign(parameters.begin(), parameters.end());
    }
    ++next;
    if (next >= fields.size()) throw Malformed("SignerInfo lacks signature");
    if (fields[next].tag != der::tag::kOctetString) throw Malformed("SignerInfo signature is not an OCTET STRING");
    info.signature.assign(fields[next].content.begin(), fields[next].content.end());

    // Unsigned attributes can be added by anyone after signing; a broken one
    // must not turn a readable signature into an unreadable one. What was
    // read before the break stays.
    for (++next; next < fields.size(); ++next) {
        if (!isContextSpecific(fields[next].tag) || tagNumber(fields[next].tag) != 1) continue;
        info.unsignedAttributes.assign(fields[next].encoding.begin(), fields[next].encoding.end());
        der::Reader attributes(stripContextTag(fields[next].encoding));
        while (!attributes.empty()) {
            der::Element attribute;
            if (!attributes.readElement(attribute)) break;
            der::Reader parts(attribute.content);
            std::string type;
            der::Reader values;
            der::Element first;
            if (attribute.tag != der::tag::kSequence || !parts.readOid(type) || !parts.readSet(values)) continue;
            //   TimeStampToken ::= ContentInfo                    -- RFC 3161 2.4.2
            if (type == kTimeStampTokenOid && values.readElement(first))
                info.timestampToken = Bytes(first.encoding.begin(), first.encoding.end());
            else if (type == kArchiveTimestampV3Oid && values.readElement(first))
                keep(info.archiveTimestamps, first.encoding);
            else if (type == kCertValuesOid && values.readElement(first))
                readCertificateValues(first, info.certificateValues);
            else if (type == kRevocationValuesOid && values.readElement(first))
                readRevocationValues(first, info.ocspValues, info.crlValues);
        }
    }
    return info;
}

}  // namespace korvessa::crypto
