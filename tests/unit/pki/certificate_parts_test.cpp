#include "core/pki/certificate_parts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "core/crypto/digest.h"
#include "core/pki/x509_parser.h"
#include "support/long_form_lengths.h"
#include "support/openssl_test_pki.h"

namespace korvessa::crypto {
namespace {

DateTime utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
    using namespace std::chrono;
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

Bytes certificate() {
    static const Bytes der = [] {
        static const EvpPkey key(EVP_EC_gen("P-256"));
        test::CertSpec spec;
        spec.key = key.get();
        spec.serialHex = "00C0FFEE";
        return test::makeCertificate(spec);
    }();
    return der;
}

// A card's certificate object is often longer than the certificate, and some
// cards store it with long-form lengths; both read as the certificate, for
// the token list as for signing (a listed certificate that cannot sign was
// the fault). Bytes after it are the container's, never the certificate's.
TEST(ParsedCertificate, PaddedOrLongForm_ReadsAsTheCertificateItself) {
    const Bytes plain = certificate();
    Bytes zeros = plain, ones = plain;
    zeros.insert(zeros.end(), 48, 0x00);
    ones.insert(ones.end(), 5, 0xFF);
    const Bytes longForm = test::withLongFormLengths(plain);
    ASSERT_NE(longForm.size(), plain.size());
    const struct {
        const char* name;
        const Bytes* stored;
        const Bytes* encoding;  // the certificate as it stands in the input
    } cases[] = {
        {"DER", &plain, &plain},
        {"zero padding", &zeros, &plain},
        {"0xFF padding", &ones, &plain},
        {"long-form lengths", &longForm, &longForm},
    };
    const ParsedCertificate reference = parseCertificate(plain);
    const CertificateInfo referenceInfo = X509Parser::parse(plain, "t", {});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedCertificate parsed = parseCertificate(*c.stored);
        EXPECT_TRUE(std::ranges::equal(parsed.encoding, *c.encoding));
        EXPECT_EQ(certificateDer(parsed), plain);
        EXPECT_TRUE(std::ranges::equal(parsed.serialNumber.content, reference.serialNumber.content));
        EXPECT_TRUE(std::ranges::equal(parsed.subjectPublicKey, reference.subjectPublicKey));
        EXPECT_EQ(parsed.publicKeyAlgorithmOid, "1.2.840.10045.2.1");
        EXPECT_EQ(parsed.version, 2u);
        EXPECT_EQ(parsed.extensions.size(), reference.extensions.size());

        const CertificateInfo info = X509Parser::parse(*c.stored, "t", {});
        EXPECT_EQ(info.derBytes, plain);
        EXPECT_EQ(info.thumbprint, toHexUpper(sha1(plain)));
        EXPECT_EQ(info.subject, referenceInfo.subject);
        EXPECT_EQ(info.issuer, referenceInfo.issuer);
        EXPECT_EQ(info.serialNumber, referenceInfo.serialNumber);
        EXPECT_EQ(info.notBefore, referenceInfo.notBefore);
        EXPECT_EQ(info.keySize, 256);
        EXPECT_EQ(info.keyUsage, referenceInfo.keyUsage);
    }
}

TEST(ParsedCertificate, IndefiniteLengthOrCutCertificate_IsRefusedByEveryReader) {
    const Bytes plain = certificate();
    Bytes indefinite = plain;
    indefinite[1] = 0x80;  // BER indefinite form: never a certificate here
    const Bytes cut(plain.begin(), plain.end() - 1);
    for (const Bytes* der : {static_cast<const Bytes*>(&indefinite), &cut}) {
        EXPECT_THROW(parseCertificate(*der), CertificateParseError);
        EXPECT_FALSE(splitCertificate(*der));
        EXPECT_THROW(X509Parser::parse(*der, "t", {}), CertificateParseError);
    }
}

der::Element timeElement(std::uint8_t tag, const std::string& text) {
    static std::vector<Bytes> keep;
    keep.push_back(Bytes{tag, static_cast<std::uint8_t>(text.size())});
    keep.back().insert(keep.back().end(), text.begin(), text.end());
    return *der::parseSingle(keep.back());
}

// One reader for certificate validity, CRL and OCSP times and the CMS
// signingTime. A time without a zone is local time somewhere unknown: it is
// refused rather than read in the zone of the machine that checks it (two
// readers used to disagree on exactly this).
TEST(ReadTime, EveryTimeForm) {
    using std::chrono::milliseconds;
    using namespace der::tag;
    const struct {
        const char* name;
        std::uint8_t tag;
        const char* text;
        std::optional<DateTime> expected;
    } cases[] = {
        {"UTCTime last year of 20YY", kUtcTime, "491231235959Z", utc(2049, 12, 31, 23, 59, 59)},
        {"UTCTime first year of 19YY", kUtcTime, "500101000000Z", utc(1950, 1, 1)},
        {"UTCTime without Z", kUtcTime, "491231235959", std::nullopt},
        {"UTCTime with offset", kUtcTime, "4912312359+0100", std::nullopt},
        {"UTCTime February 30", kUtcTime, "260230000000Z", std::nullopt},
        {"UTCTime letters", kUtcTime, "49123123595AZ", std::nullopt},
        {"GeneralizedTime Z", kGeneralizedTime, "20500101000000Z", utc(2050, 1, 1)},
        {"GeneralizedTime no expiry", kGeneralizedTime, "99991231235959Z", utc(9999, 12, 31, 23, 59, 59)},
        {"GeneralizedTime fraction", kGeneralizedTime, "20260315101112.25Z",
         utc(2026, 3, 15, 10, 11, 12) + milliseconds(250)},
        {"GeneralizedTime offset", kGeneralizedTime, "20260315101112+0130", utc(2026, 3, 15, 8, 41, 12)},
        {"GeneralizedTime negative offset", kGeneralizedTime, "20260315101112-0200", utc(2026, 3, 15, 12, 11, 12)},
        {"GeneralizedTime without zone", kGeneralizedTime, "20260315101112", std::nullopt},
        {"GeneralizedTime fraction without zone", kGeneralizedTime, "20260315101112.5", std::nullopt},
        {"GeneralizedTime too short", kGeneralizedTime, "202603151011Z", std::nullopt},
        {"GeneralizedTime trailing junk", kGeneralizedTime, "20260315101112Zjunk", std::nullopt},
        {"GeneralizedTime bad offset", kGeneralizedTime, "20260315101112+2460", std::nullopt},
        {"other tag", kPrintableString, "491231235959Z", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readTime(timeElement(c.tag, c.text)), c.expected);
    }
}

}  // namespace
}  // namespace korvessa::crypto
