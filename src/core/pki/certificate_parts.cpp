/*
 * Reads X.509 certificates into views over their DER and answers questions about them.
 * parseCertificate walks Certificate and TBSCertificate field by field and throws
 * CertificateParseError at the first wrong shape; splitCertificate turns that throw into nullopt.
 * readExtension is shared by the all-or-nothing readExtensions and the lenient forEachExtension,
 * which scans raw DER without a full parse. readTime converts UTCTime and GeneralizedTime to
 * DateTime, and certificateDer rewrites a certificate's lengths in shortest form.
 */
#include "core/pki/certificate_parts.h"
#include "core/pki/extended_key_usage.h"

#include <chrono>

#include "core/der/der_writer.h"

namespace korvessa::crypto {
namespace {

bool readExtension(der::Reader& list, ExtensionView& out) {
    der::Reader ext;
    if (!list.readSequence(ext)) return false;
    ExtensionView view;
    if (!ext.readOid(view.oid)) return false;
    // The BOOLEAN is read only when present, since its DEFAULT FALSE may be omitted; the extension
    // must then end right after extnValue.
    if (ext.peekTag() == der::tag::kBoolean && !ext.readBoolean(view.critical)) return false;
    if (!ext.readOctetString(view.value) || !ext.empty()) return false;
    out = std::move(view);
    return true;
}

bool digits(std::string_view s, std::size_t pos, std::size_t count, int& out) {
    // Fails when the field runs past the text, so short strings are never overread. For example,
    // four digits "2024" give 2024, while a sign or blank anywhere fails.
    if (pos + count > s.size()) return false;
    int v = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

}  // namespace

// First match wins, so a certificate repeating an extension answers with the first one.
const ExtensionView* ParsedCertificate::extension(std::string_view oid) const {
    for (const auto& e : extensions)
        if (e.oid == oid) return &e;
    return nullptr;
}

ParsedCertificate parseCertificate(ByteView der) {
    using Error = CertificateParseError;
    ParsedCertificate parts;
    //   Certificate  ::=  SEQUENCE  {
    //        tbsCertificate       TBSCertificate,
    //        signatureAlgorithm   AlgorithmIdentifier,
    //        signatureValue       BIT STRING  }
    der::Reader input(der, 0, der::Lengths::anyDefinite);
    der::Element outer;
    if (input.peekTag() != der::tag::kSequence) throw Error("Certificate is not a SEQUENCE");
    // Only the first element is read; bytes after it are never looked at, which is how padding of
    // card files is tolerated.
    if (!input.readElement(outer)) throw Error("Certificate is truncated or malformed");
    parts.encoding = outer.encoding;

    der::Reader certificate = input.child(outer);
    der::Reader algorithm;
    std::uint8_t unused = 0;
    if (certificate.peekTag() != der::tag::kSequence) throw Error("TBSCertificate is not a SEQUENCE");
    // Kept as an Element, because its full encoding is what the issuer's signature covers.
    if (!certificate.readTagged(der::tag::kSequence, parts.tbs)) throw Error("TBSCertificate is truncated");
    if (!certificate.readSequence(algorithm) || !algorithm.readOid(parts.signatureAlgorithmOid))
        throw Error("signatureAlgorithm is malformed");
    if (!certificate.readBitString(parts.signatureValue, unused) || unused != 0)
        throw Error("signatureValue is not a whole-octet BIT STRING");
    if (!certificate.empty()) throw Error("Certificate holds more than its three fields");

    //   TBSCertificate  ::=  SEQUENCE  {
    //        version         [0]  EXPLICIT Version DEFAULT v1,
    //        serialNumber         CertificateSerialNumber,
    //        signature            AlgorithmIdentifier,
    //        issuer               Name,
    //        validity             Validity,
    //        subject              Name,
    //        subjectPublicKeyInfo SubjectPublicKeyInfo,
    //        issuerUniqueID  [1]  IMPLICIT UniqueIdentifier OPTIONAL,
    //        subjectUniqueID [2]  IMPLICIT UniqueIdentifier OPTIONAL,
    //        extensions      [3]  EXPLICIT Extensions OPTIONAL }
    der::Reader tbs = certificate.child(parts.tbs);
    bool present = false;
    der::Reader version;
    // Absent [0] leaves version at 0; present, it must hold one small INTEGER and nothing else.
    if (!tbs.readOptional(der::tag::contextConstructed(0), version, present) ||
        (present && (!version.readSmallUnsigned(parts.version) || !version.empty())))
        throw Error("version is malformed");
    //   CertificateSerialNumber  ::=  INTEGER
    // Not required to be minimal: some CAs wrote a redundant leading octet,
    // and the serial is copied as it stands wherever it is quoted.
    if (!tbs.readTagged(der::tag::kInteger, parts.serialNumber) || parts.serialNumber.content.empty())
        throw Error("serialNumber is not an INTEGER");
    // The inner signature AlgorithmIdentifier is only checked to be a SEQUENCE;
    // signatureAlgorithmOid comes from the outer field.
    if (tbs.peekTag() != der::tag::kSequence || !tbs.skip()) throw Error("signature is not an AlgorithmIdentifier");
    if (!tbs.readTagged(der::tag::kSequence, parts.issuer)) throw Error("issuer is not a Name");
    //   Validity ::= SEQUENCE { notBefore Time, notAfter Time }
    der::Element validityElement;
    if (!tbs.readTagged(der::tag::kSequence, validityElement)) throw Error("validity is not a SEQUENCE");
    der::Reader validity = tbs.child(validityElement);
    // Times stay as encoded elements; their tag and text are judged only when readTime reads them.
    if (!validity.readElement(parts.notBefore) || !validity.readElement(parts.notAfter) || !validity.empty())
        throw Error("validity is not notBefore and notAfter");
    if (!tbs.readTagged(der::tag::kSequence, parts.subject)) throw Error("subject is not a Name");
    //   SubjectPublicKeyInfo  ::=  SEQUENCE  {
    //        algorithm            AlgorithmIdentifier,
    //        subjectPublicKey     BIT STRING  }
    if (!tbs.readTagged(der::tag::kSequence, parts.subjectPublicKeyInfo))
        throw Error("subjectPublicKeyInfo is not a SEQUENCE");
    der::Reader spki = tbs.child(parts.subjectPublicKeyInfo), keyAlgorithm;
    der::Element keyOid;
    if (!spki.readSequence(keyAlgorithm) || !keyAlgorithm.readTagged(der::tag::kOid, keyOid))
        throw Error("public key algorithm is malformed");
    // An OID whose arcs do not decode names no algorithm anyone knows: its
    // users see "" rather than a failure.
    parts.publicKeyAlgorithmOid = der::decodeOid(keyOid.content).value_or("");
    if (!spki.readBitString(parts.subjectPublicKey, unused) || unused != 0 || !spki.empty())
        throw Error("subjectPublicKey is not a whole-octet BIT STRING");
    if (!tbs.skipOptional(der::tag::contextPrimitive(1)) || !tbs.skipOptional(der::tag::contextPrimitive(2)))
        throw Error("unique identifier is malformed");
    der::Reader extensionsBlock;
    if (!tbs.readOptional(der::tag::contextConstructed(3), extensionsBlock, present))
        throw Error("extensions are truncated");
    // Checked before the extensions are read, so any element after [3], or an unexpected tag where
    // the optional fields stand, fails the parse.
    if (!tbs.empty()) throw Error("TBSCertificate holds unknown fields");
    if (present) {
        //   Extensions  ::=  SEQUENCE SIZE (1..MAX) OF Extension
        der::Element list;
        // The [3] block must hold exactly one SEQUENCE, read with the block's own length rules so
        // that long-form lengths inside are accepted like the rest.
        if (!extensionsBlock.readTagged(der::tag::kSequence, list) || !extensionsBlock.empty() ||
            !readExtensions(list.content, parts.extensions, extensionsBlock.lengths()))
            throw Error("extensions are malformed");
    }
    return parts;
}

Bytes certificateDer(const ParsedCertificate& certificate) {
    der::Reader input(certificate.encoding, 0, der::Lengths::anyDefinite);
    der::Element element;
    if (!input.readElement(element)) throw CertificateParseError("Certificate is truncated or malformed");
    try {
        // Rewrites every length inside the element in shortest form; malformed inner DER surfaces
        // as DerError and is reported as a parse error.
        return der::toMinimalLengths(element);
    } catch (const der::DerError&) {
        throw CertificateParseError("Certificate holds malformed DER");
    }
}

std::optional<ParsedCertificate> splitCertificate(ByteView der) {
    try {
        return parseCertificate(der);
    } catch (const CertificateParseError&) {
        return std::nullopt;
    }
}

bool readExtensions(ByteView sequenceContent, std::vector<ExtensionView>& out, der::Lengths lengths) {
    out.clear();
    der::Reader list(sequenceContent, 3, lengths);
    while (!list.empty()) {
        ExtensionView view;
        // All or nothing: one bad Extension clears what was read, so out never holds a partial
        // list.
        if (!readExtension(list, view)) {
            out.clear();
            return false;
        }
        out.push_back(std::move(view));
    }
    return true;
}

void forEachExtension(ByteView certificateDer, const std::function<void(const ExtensionView&)>& visit) {
    der::Reader input(certificateDer), certificate, tbs;
    // Walks TBSCertificate's elements without parsing them, so certificates that parseCertificate
    // rejects still have their extensions visited.
    if (!input.readSequence(certificate) || !certificate.readSequence(tbs)) return;
    while (!tbs.empty()) {
        der::Element child;
        if (!tbs.readElement(child)) return;
        // Elements other than [3] are skipped, as is a [3] block without a SEQUENCE inside; each
        // [3] block found is visited.
        if (child.tag != der::tag::contextConstructed(3)) continue;
        der::Reader block(child.content, tbs.depth() + 1), list;
        if (!block.readSequence(list)) continue;
        while (!list.empty()) {
            ExtensionView view;
            // A malformed Extension ends this block's list; the outer loop still goes on to any
            // later elements.
            if (!readExtension(list, view)) break;
            visit(view);
        }
    }
}

std::optional<DateTime> readTime(const der::Element& time) {
    const std::string_view s(reinterpret_cast<const char*>(time.content.data()), time.content.size());
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::size_t pos = 0;
    if (time.tag == der::tag::kUtcTime) {
        //   UTCTime  "YYMMDDHHMMSSZ" (RFC 5280 4.1.2.5.1). CAs must switch to
        //   GeneralizedTime from 2050 on, so 50..99 can only mean 1950..1999
        //   (a notBefore of 700101000000Z is common in generated certificates).
        if (s.size() != 13 || !digits(s, 0, 2, year)) return std::nullopt;
        // "491231235959Z" reads as year 2049, "700101000000Z" as 1970.
        year += year < 50 ? 2000 : 1900;
        pos = 2;
    } else if (time.tag == der::tag::kGeneralizedTime) {
        //   GeneralizedTime  "YYYYMMDDHHMMSS[.fff](Z|+hhmm|-hhmm)" (X.680 46);
        //   RFC 5280 wants Z and no fraction, older issuers wrote both forms.
        if (!digits(s, 0, 4, year)) return std::nullopt;
        pos = 4;
    } else {
        return std::nullopt;
    }
    if (!digits(s, pos, 2, month) || !digits(s, pos + 2, 2, day) || !digits(s, pos + 4, 2, hour) ||
        !digits(s, pos + 6, 2, minute) || !digits(s, pos + 8, 2, second))
        return std::nullopt;
    pos += 10;
    std::chrono::milliseconds fraction{0};
    // Only GeneralizedTime takes a fraction; a UTCTime's length check above leaves room only for
    // the final Z.
    if (time.tag == der::tag::kGeneralizedTime && pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
        // X.690 11.7.4 and X.680 46.2: a fraction follows a full stop (or a
        // comma); its first three digits are kept.
        const std::size_t start = ++pos;
        int scale = 100;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // scale runs 100, 10, 1 and then 0, so digits after the third add nothing: ".5" gives
            // 500 ms and ".123456" gives 123 ms.
            fraction += std::chrono::milliseconds((s[pos] - '0') * scale);
            scale /= 10;
            ++pos;
        }
        // A full stop or comma with no digit after it is rejected.
        if (pos == start) return std::nullopt;
    }
    std::chrono::minutes offset{0};
    // Z must be the last character; any other suffix, or none, gives nullopt.
    if (pos + 1 == s.size() && s[pos] == 'Z') {
        // UTC
    } else if (time.tag == der::tag::kGeneralizedTime && pos + 5 == s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int offsetHours = 0, offsetMinutes = 0;
        if (!digits(s, pos + 1, 2, offsetHours) || !digits(s, pos + 3, 2, offsetMinutes) || offsetHours > 23 ||
            offsetMinutes > 59)
            return std::nullopt;
        // The offset is subtracted to reach UTC: local 12:00 with "+0130" is 10:30 UTC.
        offset = std::chrono::minutes(offsetHours * 60 + offsetMinutes) * (s[pos] == '+' ? 1 : -1);
    } else {
        return std::nullopt;
    }
    // A second of 60 is allowed for a leap second; ymd.ok() then rejects days a month lacks, such
    // as February 29 outside leap years.
    if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
    const std::chrono::year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                          std::chrono::day{static_cast<unsigned>(day)}};
    if (!ymd.ok()) return std::nullopt;
    return utcDateTime(year, static_cast<unsigned>(month), static_cast<unsigned>(day), hour, minute, second) +
           fraction - offset;
}

bool hasExtendedKeyUsage(const ParsedCertificate& certificate, std::string_view purposeOid) {
    // Only the first extension with this OID is read, since extension() returns the first match.
    const ExtensionView* eku = certificate.extension("2.5.29.37");
    if (!eku) return false;
    //   ExtKeyUsageSyntax ::= SEQUENCE SIZE (1..MAX) OF KeyPurposeId
    der::Reader value(eku->value), purposes;
    if (!value.readSequence(purposes)) return false;
    while (!purposes.empty()) {
        std::string oid;
        // A malformed member makes the answer false even if the purpose appears later in the list.
        if (!purposes.readOid(oid)) return false;
        if (oid == purposeOid) return true;
    }
    return false;
}

}  // namespace korvessa::crypto
