#include "core/cms/cms_builder.h"

#include <vector>

#include "core/cms/cms_util.h"
#include "core/crypto/digest.h"
#include "core/der/der_reader.h"
#include "core/der/der_writer.h"
#include "core/pki/certificate_parts.h"

namespace korvessa::crypto {
namespace {

constexpr std::string_view kSignedDataOid = "1.2.840.113549.1.7.2";
constexpr std::string_view kDataOid = "1.2.840.113549.1.7.1";
constexpr std::string_view kContentTypeOid = "1.2.840.113549.1.9.3";
constexpr std::string_view kMessageDigestOid = "1.2.840.113549.1.9.4";
constexpr std::string_view kSigningTimeOid = "1.2.840.113549.1.9.5";
constexpr std::string_view kSigningCertificateV2Oid = "1.2.840.113549.1.9.16.2.47";
constexpr std::string_view kTimeStampTokenOid = "1.2.840.113549.1.9.16.2.14";
constexpr std::string_view kEcPublicKeyOid = "1.2.840.10045.2.1";

// The signer's certificate read once, whatever padding its container added
// (only the certificate itself goes into the SignedData).
ParsedCertificate signerCertificate(ByteView certificateDer) {
    try {
        return parseCertificate(certificateDer);
    } catch (const CertificateParseError& e) {
        throw CmsBuildError(std::string("Signer certificate is unreadable: ") + e.what());
    }
}

// The signer's certificate in DER, as the SignedData carries it and the ESS
// certHash covers it.
Bytes signerCertificateDer(ByteView certificateDer) {
    try {
        return crypto::certificateDer(signerCertificate(certificateDer));
    } catch (const CertificateParseError& e) {
        throw CmsBuildError(std::string("Signer certificate is unreadable: ") + e.what());
    }
}

// AlgorithmIdentifier without parameters: RFC 5754 3 says the SHA-2 digest
// identifiers omit them, and RFC 5758 3.2 says the same of ecdsa-with-SHA*.
// For sha*WithRSAEncryption RFC 4055 5 asks for NULL, but implementations
// must accept absent parameters too; one form for every identifier is kept.
void algorithmIdentifier(der::Writer& w, std::string_view oid) {
    w.sequence([&](der::Writer& seq) { seq.oid(oid); });
}

}  // namespace

Bytes CmsBuilder::computeSignedAttributesDigest(ByteView contentDigest, HashAlgorithm hashAlgorithm,
                                                ByteView certificateDer, std::optional<DateTime> signingTime) {
    const Bytes attributes =
        _buildSignedAttributes(contentDigest, oid(hashAlgorithm), hashAlgorithm, certificateDer, signingTime);
    return getSignedAttributesHash(attributes, hashAlgorithm);
}

Bytes CmsBuilder::getSignedAttributesHash(ByteView signedAttributes, HashAlgorithm hashAlgorithm) {
    Bytes asSet(signedAttributes.begin(), signedAttributes.end());
    if (!asSet.empty()) asSet[0] = der::tag::kSet;
    return _hashBytes(asSet, hashAlgorithm);
}

Bytes CmsBuilder::buildSignedData(ByteView contentDigest, HashAlgorithm hashAlgorithm, ByteView signature,
                                  ByteView certificateDer, std::optional<DateTime> signingTime,
                                  std::optional<ByteView> timestampToken) {
    if (timestampToken && !der::parseSingle(*timestampToken))
        throw CmsBuildError("Timestamp token is not one DER element");

    const std::string_view digestOid = oid(hashAlgorithm);
    const Bytes signedAttributes =
        _buildSignedAttributes(contentDigest, digestOid, hashAlgorithm, certificateDer, signingTime);
    const Bytes issuer = _extractIssuerDer(certificateDer);
    const Bytes serial = _extractSerial(certificateDer);
    const std::string signatureOid = _signatureAlgorithmOid(certificateDer, hashAlgorithm);

    //   SignerInfo ::= SEQUENCE {
    //     version CMSVersion,
    //     sid SignerIdentifier,
    //     digestAlgorithm DigestAlgorithmIdentifier,
    //     signedAttrs [0] IMPLICIT SignedAttributes OPTIONAL,
    //     signatureAlgorithm SignatureAlgorithmIdentifier,
    //     signature SignatureValue,
    //     unsignedAttrs [1] IMPLICIT UnsignedAttributes OPTIONAL }
    // version 1 goes with an issuerAndSerialNumber sid (RFC 5652 5.3).
    const Bytes signerInfo = der::build([&](der::Writer& w) {
        w.sequence([&](der::Writer& si) {
            si.integer(std::uint64_t{1});
            si.sequence([&](der::Writer& sid) {
                sid.raw(issuer);
                sid.element(der::tag::kInteger, serial);
            });
            algorithmIdentifier(si, digestOid);
            si.raw(_tagImplicit(0, signedAttributes));
            algorithmIdentifier(si, signatureOid);
            si.octetString(signature);
            if (timestampToken) {
                // RFC 3161 Appendix A: the token over the signature value, as
                // an unsigned attribute of the SignerInfo.
                const Bytes unsignedAttributes = der::build([&](der::Writer& set) {
                    set.set([&](der::Writer& attrs) {
                        attrs.sequence([&](der::Writer& attr) {
                            attr.oid(kTimeStampTokenOid);
                            attr.set([&](der::Writer& values) { values.raw(*timestampToken); });
                        });
                    });
                });
                si.raw(_tagImplicit(1, unsignedAttributes));
            }
        });
    });

    //   SignedData ::= SEQUENCE {
    //     version CMSVersion,
    //     digestAlgorithms DigestAlgorithmIdentifiers,
    //     encapContentInfo EncapsulatedContentInfo,
    //     certificates [0] IMPLICIT CertificateSet OPTIONAL,
    //     crls [1] IMPLICIT RevocationInfoChoices OPTIONAL,
    //     signerInfos SignerInfos }
    // version 1: id-data content, no attribute certificates, v1 SignerInfos
    // (RFC 5652 5.1). No eContent: the signature is detached.
    const Bytes signedData = der::build([&](der::Writer& w) {
        w.sequence([&](der::Writer& sd) {
            sd.integer(std::uint64_t{1});
            sd.set([&](der::Writer& digests) { algorithmIdentifier(digests, digestOid); });
            sd.sequence([&](der::Writer& encap) { encap.oid(kDataOid); });
            sd.constructed(der::tag::contextConstructed(0),
                           [&](der::Writer& certs) { certs.raw(signerCertificateDer(certificateDer)); });
            sd.set([&](der::Writer& signerInfos) { signerInfos.raw(signerInfo); });
        });
    });

    //   ContentInfo ::= SEQUENCE {
    //     contentType ContentType,
    //     content [0] EXPLICIT ANY DEFINED BY contentType }
    return der::build([&](der::Writer& w) {
        w.sequence([&](der::Writer& ci) {
            ci.oid(kSignedDataOid);
            ci.raw(_tagExplicit(signedData));
        });
    });
}

Bytes CmsBuilder::rawEcdsaToDer(ByteView rawSignature) {
    const std::size_t half = rawSignature.size() / 2;
    const Bytes r = _bytesToUnsignedBigInt(rawSignature.first(half));
    const Bytes s = _bytesToUnsignedBigInt(rawSignature.subspan(half));
    //   ECDSA-Sig-Value  ::=  SEQUENCE  { r INTEGER, s INTEGER }
    return der::build([&](der::Writer& w) {
        w.sequence([&](der::Writer& seq) {
            seq.integer(r);
            seq.integer(s);
        });
    });
}

Bytes CmsBuilder::_buildSignedAttributes(ByteView contentDigest, std::string_view digestOid,
                                         HashAlgorithm hashAlgorithm, ByteView certificateDer,
                                         std::optional<DateTime> signingTime) {
    const Bytes issuer = _extractIssuerDer(certificateDer);
    const Bytes serial = _extractSerial(certificateDer);
    const Bytes certificateHash = _hashBytes(signerCertificateDer(certificateDer), hashAlgorithm);

    //   Attribute ::= SEQUENCE { attrType OBJECT IDENTIFIER, attrValues SET OF AttributeValue }
    auto attribute = [](der::Writer& attrs, std::string_view type, const der::Writer::Body& value) {
        attrs.sequence([&](der::Writer& attr) {
            attr.oid(type);
            attr.set(value);
        });
    };

    // DER sorts SET OF members by their encodings (X.690 11.6). Each of these
    // four (three without the time) is longer than the one before it, with a length octet below the
    // next one's, so the fixed order below is also the sorted order.
    return der::build([&](der::Writer& w) {
        w.set([&](der::Writer& attrs) {
            attribute(attrs, kContentTypeOid, [](der::Writer& v) { v.oid(kDataOid); });
            // RFC 5652 11.3 asks for UTCTime up to 2049; it is kept for later
            // years too, which readers of the two-digit year then misplace by
            // a century.
            if (signingTime)
                attribute(attrs, kSigningTimeOid, [&](der::Writer& v) { v.utcTime(*signingTime); });
            attribute(attrs, kMessageDigestOid, [&](der::Writer& v) { v.octetString(contentDigest); });
            //   SigningCertificateV2 ::= SEQUENCE {
            //     certs        SEQUENCE OF ESSCertIDv2,
            //     policies     SEQUENCE OF PolicyInformation OPTIONAL }
            //   ESSCertIDv2 ::= SEQUENCE {
            //     hashAlgorithm AlgorithmIdentifier DEFAULT {algorithm id-sha256},
            //     certHash      Hash,
            //     issuerSerial  IssuerSerial OPTIONAL }
            //   IssuerSerial ::= SEQUENCE { issuer GeneralNames, serialNumber CertificateSerialNumber }
            // (RFC 5035 3). The DEFAULT hashAlgorithm is written for SHA-256
            // too: some validators look for it.
            attribute(attrs, kSigningCertificateV2Oid, [&](der::Writer& v) {
                v.sequence([&](der::Writer& signingCertificate) {
                    signingCertificate.sequence([&](der::Writer& certs) {
                        certs.sequence([&](der::Writer& certId) {
                            algorithmIdentifier(certId, digestOid);
                            certId.octetString(certificateHash);
                            certId.sequence([&](der::Writer& issuerSerial) {
                                // GeneralNames of one directoryName [4]: EXPLICIT, as
                                // Name is a CHOICE (RFC 5280 4.2.1.6, X.680 31.2.7).
                                issuerSerial.sequence([&](der::Writer& names) {
                                    names.constructed(der::tag::contextConstructed(4),
                                                      [&](der::Writer& dn) { dn.raw(issuer); });
                                });
                                issuerSerial.element(der::tag::kInteger, serial);
                            });
                        });
                    });
                });
            });
        });
    });
}

Bytes CmsBuilder::_tagExplicit(ByteView encoding) {
    return der::build([&](der::Writer& w) { w.element(der::tag::contextConstructed(0), encoding); });
}

Bytes CmsBuilder::_tagImplicit(unsigned n, ByteView encoding) {
    return der::build([&](der::Writer& w) { w.element(der::tag::contextConstructed(n), stripContextTag(encoding)); });
}

Bytes CmsBuilder::_extractSerial(ByteView certificateDer) {
    const ByteView content = signerCertificate(certificateDer).serialNumber.content;
    return Bytes(content.begin(), content.end());
}

Bytes CmsBuilder::_extractIssuerDer(ByteView certificateDer) {
    // Copied into signed attributes, which are DER (RFC 5652 5.3): a Name
    // stored with long-form lengths is written in the shortest form.
    try {
        return der::toMinimalLengths(signerCertificate(certificateDer).issuer);
    } catch (const der::DerError&) {
        throw CmsBuildError("Signer certificate's issuer is not a readable Name");
    }
}

Bytes CmsBuilder::_hashBytes(ByteView data, HashAlgorithm hashAlgorithm) { return computeHash(data, hashAlgorithm); }

std::string CmsBuilder::_signatureAlgorithmOid(ByteView certificateDer, HashAlgorithm hashAlgorithm) {
    const auto certificate = splitCertificate(certificateDer);
    const bool ec = certificate && certificate->publicKeyAlgorithmOid == kEcPublicKeyOid;
    // RFC 5758 3.2 (ecdsa-with-SHA*) and RFC 4055 5 (sha*WithRSAEncryption).
    switch (hashAlgorithm) {
        case HashAlgorithm::sha256: return ec ? "1.2.840.10045.4.3.2" : "1.2.840.113549.1.1.11";
        case HashAlgorithm::sha384: return ec ? "1.2.840.10045.4.3.3" : "1.2.840.113549.1.1.12";
        case HashAlgorithm::sha512: return ec ? "1.2.840.10045.4.3.4" : "1.2.840.113549.1.1.13";
    }
    return ec ? "1.2.840.10045.4.3.2" : "1.2.840.113549.1.1.11";
}

Bytes CmsBuilder::_bytesToUnsignedBigInt(ByteView octets) {
    std::size_t start = 0;
    while (start < octets.size() && octets[start] == 0) ++start;
    return Bytes(octets.begin() + static_cast<std::ptrdiff_t>(start), octets.end());
}

}  // namespace korvessa::crypto
