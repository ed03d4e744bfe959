#include "core/pki/certificate_parts.h"

#include <chrono>

namespace korvessa::crypto {
namespace {

bool readExtension(der::Reader& list, ExtensionView& out) {
    der::Reader ext;
    if (!list.readSequence(ext)) return false;
    ExtensionView view;
    if (!ext.readOid(view.oid)) return false;
    if (ext.peekTag() == der::tag::kBoolean && !ext.readBoolean(view.critical)) return false;
    if (!ext.readOctetString(view.value) || !ext.empty()) return false;
    out = std::move(view);
    return true;
}

bool digits(std::string_view s, std::size_t pos, std::size_t count, int& out) {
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

const ExtensionView* CertificateParts::extension(std::string_view oid) const {
    for (const auto& e : extensions)
        if (e.oid == oid) return &e;
    return nullptr;
}

std::optional<CertificateParts> splitCertificate(ByteView der) {
    //   Certificate  ::=  SEQUENCE  {
    //        tbsCertificate       TBSCertificate,
    //        signatureAlgorithm   AlgorithmIdentifier,
    //        signatureValue       BIT STRING  }
    const auto outer = der::parseSingle(der);
    if (!outer || outer->tag != der::tag::kSequence) return std::nullopt;
    CertificateParts parts;
    der::Reader certificate(outer->content, 1);
    der::Reader algorithm;
    std::uint8_t unused = 0;
    if (!certificate.readTagged(der::tag::kSequence, parts.tbs) || !certificate.readSequence(algorithm) ||
        !algorithm.readOid(parts.signatureAlgorithmOid) ||
        !certificate.readBitString(parts.signatureValue, unused) || unused != 0 || !certificate.empty())
        return std::nullopt;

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
    der::Reader tbs(parts.tbs.content, 2);
    ByteView serial;
    if (!tbs.skipOptional(der::tag::contextConstructed(0))) return std::nullopt;
    der::Reader serialAt = tbs;
    if (!tbs.readInteger(serial) || !serialAt.readElement(parts.serialNumber)) return std::nullopt;
    if (tbs.peekTag() != der::tag::kSequence || !tbs.skip()) return std::nullopt;
    if (!tbs.readTagged(der::tag::kSequence, parts.issuer)) return std::nullopt;
    if (tbs.peekTag() != der::tag::kSequence || !tbs.skip()) return std::nullopt;
    if (!tbs.readTagged(der::tag::kSequence, parts.subject)) return std::nullopt;
    if (!tbs.readTagged(der::tag::kSequence, parts.subjectPublicKeyInfo)) return std::nullopt;
    der::Reader spki(parts.subjectPublicKeyInfo.content, 3);
    if (!spki.skip() || !spki.readBitString(parts.subjectPublicKey, unused) || unused != 0) return std::nullopt;
    if (!tbs.skipOptional(der::tag::contextPrimitive(1)) || !tbs.skipOptional(der::tag::contextPrimitive(2)))
        return std::nullopt;
    bool present = false;
    der::Reader extensionsBlock;
    if (!tbs.readOptional(der::tag::contextConstructed(3), extensionsBlock, present) || !tbs.empty())
        return std::nullopt;
    if (present) {
        der::Element list;
        if (!extensionsBlock.readTagged(der::tag::kSequence, list) || !extensionsBlock.empty() ||
            !readExtensions(list.content, parts.extensions))
            return std::nullopt;
    }
    return parts;
}

bool readExtensions(ByteView sequenceContent, std::vector<ExtensionView>& out) {
    out.clear();
    der::Reader list(sequenceContent, 3);
    while (!list.empty()) {
        ExtensionView view;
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
    if (!input.readSequence(certificate) || !certificate.readSequence(tbs)) return;
    while (!tbs.empty()) {
        der::Element child;
        if (!tbs.readElement(child)) return;
        if (child.tag != der::tag::contextConstructed(3)) continue;
        der::Reader block(child.content, tbs.depth() + 1), list;
        if (!block.readSequence(list)) continue;
        while (!list.empty()) {
            ExtensionView view;
            if (!readExtension(list, view)) break;
            visit(view);
        }
    }
}

std::optional<DateTime> readUtcTime(const der::Element& time) {
    const std::string_view s(reinterpret_cast<const char*>(time.content.data()), time.content.size());
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::size_t pos = 0;
    if (time.tag == der::tag::kUtcTime) {
        if (s.size() != 13 || !digits(s, 0, 2, year)) return std::nullopt;
        year += year < 50 ? 2000 : 1900;
        pos = 2;
    } else if (time.tag == der::tag::kGeneralizedTime) {
        if (!digits(s, 0, 4, year)) return std::nullopt;
        pos = 4;
    } else {
        return std::nullopt;
    }
    if (!digits(s, pos, 2, month) || !digits(s, pos + 2, 2, day) || !digits(s, pos + 4, 2, hour) ||
        !digits(s, pos + 6, 2, minute) || !digits(s, pos + 8, 2, second))
        return std::nullopt;
    pos += 10;
    // X.690 11.7.4: a fraction follows a full stop. It is dropped: whole
    // seconds are fine enough for update times.
    if (time.tag == der::tag::kGeneralizedTime && pos < s.size() && s[pos] == '.') {
        ++pos;
        const std::size_t start = pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
        if (pos == start) return std::nullopt;
    }
    if (pos + 1 != s.size() || s[pos] != 'Z') return std::nullopt;
    if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
    const std::chrono::year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                          std::chrono::day{static_cast<unsigned>(day)}};
    if (!ymd.ok()) return std::nullopt;
    return utcDateTime(year, static_cast<unsigned>(month), static_cast<unsigned>(day), hour, minute, second);
}

}  // namespace korvessa::crypto
