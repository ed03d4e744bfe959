/*
 * Tests for CmsVerifier, which checks CMS SignerInfos and the RSA and ECDSA signatures inside them
 * against a signer certificate. Some cases read SignedData files made by the openssl command line
 * from the fixture directory; others build signatures in memory with fresh OpenSSL keys. The
 * OpenSSL-file cases run over four signer keys and three SHA-2 digests. Further suites cover
 * DigestInfo forms, malformed signatures, ECDSA digest truncation, point compression, key types
 * the verifier refuses, inputs that must not throw, hash OID mapping, and RSASSA-PSS parameter
 * parsing with its refusal reasons.
 */
#include "core/cms/cms_verifier.h"

#include <openssl/core_names.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cms/cms_builder.h"
#include "core/crypto/digest.h"
#include "core/der/der_writer.h"
#include "support/openssl_test_pki.h"
#include "unit/cms/openssl_cms_fixture.h"

namespace korvessa::crypto {

// Reaches the verifier's private helpers (befriended in cms_verifier.h).
struct CmsVerifierTestAccess {
    // True when the private helper finds an RSA public key in the certificate; a null result means
    // the key was refused or absent.
    static bool hasRsaKey(ByteView cert) { return CmsVerifier::_extractRsaPublicKey(cert) != nullptr; }
    static bool hasEcKey(ByteView cert) { return CmsVerifier::_extractEcPublicKey(cert) != nullptr; }
    // Maps a named-curve OID to the domain name the verifier uses, or nullopt for curves it does
    // not support.
    static std::optional<std::string_view> curve(std::string_view oid) { return CmsVerifier::_curveDomainForOid(oid); }
};

namespace {

using Access = CmsVerifierTestAccess;

// Every SHA-2 digest the tests loop over; both the fixture file names and the SCOPED_TRACE labels
// are built from each entry's name().
constexpr HashAlgorithm kHashes[] = {HashAlgorithm::sha256, HashAlgorithm::sha384, HashAlgorithm::sha512};
// Prefixes of the fixture files: "<key>.der" is the signer certificate and "<key>-<hash>.p7s" is
// its signature.
const char* const kSignerKeys[] = {"rsa", "p256", "p384", "p521"};

std::string nameOf(HashAlgorithm h) { return std::string(name(h)); }

// Wraps a key in a test certificate, so the verifier reads the public key from a real
// SubjectPublicKeyInfo rather than taking an EVP_PKEY.
Bytes certificateFor(EVP_PKEY* key) {
    test::CertSpec spec;
    spec.key = key;
    return test::makeCertificate(spec);
}

// PKCS#1 v1.5 with the private key over exactly `input` (a DigestInfo of the
// test's choosing), or over a block the test padded itself.
Bytes rsaPrivateOperation(EVP_PKEY* key, ByteView input, int padding) {
    // The first EVP_PKEY_sign call, with a null buffer, only reports the maximum length; the
    // second writes the result, and the resize trims the buffer to the length actually written.
    EvpPkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
    test::sslCheck(ctx && EVP_PKEY_sign_init(ctx.get()) == 1 &&
                       EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) == 1,
                   "RSA sign init");
    std::size_t len = 0;
    test::sslCheck(EVP_PKEY_sign(ctx.get(), nullptr, &len, input.data(), input.size()) == 1, "RSA size");
    Bytes out(len);
    test::sslCheck(EVP_PKEY_sign(ctx.get(), out.data(), &len, input.data(), input.size()) == 1, "RSA sign");
    out.resize(len);
    return out;
}

// ECDSA over a digest of any length; OpenSSL keeps its leftmost bits.
Bytes ecdsaDer(EVP_PKEY* key, ByteView digest) {
    // The same two-step sizing as the RSA helper is needed here because a DER ECDSA signature
    // varies in length with the leading bits of r and s, so the maximum length reported first can
    // exceed the final length.
    EvpPkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
    test::sslCheck(ctx && EVP_PKEY_sign_init(ctx.get()) == 1, "ECDSA sign init");
    std::size_t len = 0;
    test::sslCheck(EVP_PKEY_sign(ctx.get(), nullptr, &len, digest.data(), digest.size()) == 1, "ECDSA size");
    Bytes out(len);
    test::sslCheck(EVP_PKEY_sign(ctx.get(), out.data(), &len, digest.data(), digest.size()) == 1, "ECDSA sign");
    out.resize(len);
    return out;
}

// Takes the bytes by value and returns a copy with one octet XORed; at() throws on an out-of-range
// offset, so a bad index fails the test instead of corrupting memory.
Bytes flipped(Bytes b, std::size_t at, std::uint8_t mask = 0x01) {
    b.at(at) ^= mask;
    return b;
}

// A byte in the middle of the certificate's SubjectPublicKeyInfo: inside the
// modulus of an RSA key, inside the point of an EC key.
std::size_t publicKeyOffset(ByteView cert) {
    const der::Element spki = test::subjectPublicKeyInfoOf(cert);
    // Relies on spki.encoding pointing into cert itself, so that the pointer difference is the
    // SPKI's offset within the certificate.
    return static_cast<std::size_t>(spki.encoding.data() - cert.data()) + spki.encoding.size() / 2;
}

bool allPassed(const CmsSignerCheck& c) {
    // Only the four outcome flags are read here; a check passes only when all four are true.
    return c.messageDigestPresent && c.messageDigestMatches && c.signedAttributesPresent && c.signatureValid;
}

// ---- signatures made by openssl cms -sign -----------------------------------

TEST(CmsVerifierOpenSsl, SignedAttributes_VerifyForEachKeyAndDigest_InMemoryAndStreamed) {
    const Bytes content = test::opensslCmsFile("content.bin");
    // Each const char* in the list is copied into a std::string so that "+" can build the file
    // names.
    for (const std::string key : kSignerKeys) {
        const Bytes cert = test::opensslCmsFile(key + ".der");
        for (const HashAlgorithm h : kHashes) {
            SCOPED_TRACE(key + "-" + nameOf(h));
            const ParsedCms cms = CmsParser::parse(test::opensslCmsFile(key + "-" + nameOf(h) + ".p7s"));
            const ParsedSignerInfo& si = cms.signerInfos.at(0);
            // Asserts that the file names the expected digest, so a fixture built with another
            // hash stops this iteration before any signature is checked.
            ASSERT_EQ(CmsVerifier::hashAlgorithmForOid(si.digestAlgorithmOid), h);
            EXPECT_TRUE(allPassed(CmsVerifier::checkSignerOverContent(si, h, content, cert)));
            // Streams the file from disk to get a digest and feeds it to checkSigner, which must
            // agree with checkSignerOverContent hashing the same bytes in memory.
            const Bytes streamed = digestFile((test::opensslCmsDir() / "content.bin").string(), h);
            EXPECT_TRUE(allPassed(CmsVerifier::checkSigner(si, h, streamed, cert)));
        }
    }
}

// One changed byte anywhere that is signed or that names the key breaks the
// check it belongs to, and only that one.
TEST(CmsVerifierOpenSsl, TamperedContentAttributeOrCertificate_DoesNotVerify) {
    const Bytes content = test::opensslCmsFile("content.bin");
    for (const std::string key : kSignerKeys) {
        const Bytes file = test::opensslCmsFile(key + "-sha256.p7s");
        const ParsedCms cms = CmsParser::parse(file);
        const ParsedSignerInfo& si = cms.signerInfos.at(0);
        const Bytes cert = test::opensslCmsFile(key + ".der");
        SCOPED_TRACE(key);

        // The signature covers only the signed attributes, so changing the content breaks the
        // messageDigest comparison and leaves the signature valid.
        const CmsSignerCheck content1 =
            CmsVerifier::checkSignerOverContent(si, HashAlgorithm::sha256, flipped(content, 100), cert);
        EXPECT_FALSE(content1.messageDigestMatches);
        EXPECT_TRUE(content1.signatureValid);

        // Last digit of the signingTime's seconds, in the file itself.
        Bytes signedAttributesInFile = si.signedAttributes;
        // The parsed attributes are stored under whatever tag the parser gives them, but in the
        // file the same bytes appear under the implicit [0] tag 0xA0; setting that tag lets the
        // search find them in the raw file.
        signedAttributesInFile[0] = 0xA0;
        const auto at = std::search(file.begin(), file.end(), signedAttributesInFile.begin(),
                                    signedAttributesInFile.end());
        ASSERT_NE(at, file.end());
        // A DER UTCTime header: tag 0x17 and length 13, the length of YYMMDDHHMMSSZ.
        const Bytes utcTimeHeader = {0x17, 0x0D};
        const auto time = std::search(at, at + static_cast<std::ptrdiff_t>(signedAttributesInFile.size()),
                                      utcTimeHeader.begin(), utcTimeHeader.end());
        // Skips the 2-octet header and lands on index 11 of the time, the second digit of the
        // seconds; XOR with 0x01 keeps it an ASCII digit, for example '7' becomes '6', so the file
        // still parses.
        const Bytes tamperedFile = flipped(file, static_cast<std::size_t>(time - file.begin()) + 2 + 11);
        const ParsedSignerInfo tampered = CmsParser::parse(tamperedFile).signerInfos.at(0);
        ASSERT_NE(tampered.signingTime, si.signingTime);
        // Now the content and its messageDigest still match, but the signature over the changed
        // attributes must fail.
        const CmsSignerCheck attribute = CmsVerifier::checkSignerOverContent(tampered, HashAlgorithm::sha256, content, cert);
        EXPECT_TRUE(attribute.messageDigestMatches);
        EXPECT_FALSE(attribute.signatureValid);

        // Mask 0x10 changes a byte inside the RSA modulus or the EC point, so the certificate
        // names a different key.
        const Bytes tamperedCert = flipped(cert, publicKeyOffset(cert), 0x10);
        EXPECT_FALSE(CmsVerifier::checkSignerOverContent(si, HashAlgorithm::sha256, content, tamperedCert).signatureValid);
        // Another signer's certificate does not verify it either.
        const std::string other = key == "rsa" ? "p256" : "rsa";
        EXPECT_FALSE(CmsVerifier::checkSignerOverContent(si, HashAlgorithm::sha256, content,
                                                          test::opensslCmsFile(other + ".der"))
                         .signatureValid);
    }
}

// Without signed attributes the SignerInfo check fails, yet the signature
// itself, over the content, is sound: the primitives verify it.
TEST(CmsVerifierOpenSsl, NoSignedAttributes_CheckFailsButPrimitivesVerifyTheContentSignature) {
    const Bytes content = test::opensslCmsFile("content.bin");
    for (const std::string key : kSignerKeys) {
        const Bytes cert = test::opensslCmsFile(key + ".der");
        for (const HashAlgorithm h : kHashes) {
            SCOPED_TRACE(key + "-" + nameOf(h));
            const ParsedSignerInfo si =
                CmsParser::parse(test::opensslCmsFile(key + "-" + nameOf(h) + "-noattr.p7s")).signerInfos.at(0);
            const CmsSignerCheck check = CmsVerifier::checkSignerOverContent(si, h, content, cert);
            // With no signed attributes there is no messageDigest attribute either, and the
            // SignerInfo check reports the signature as invalid.
            EXPECT_FALSE(check.signedAttributesPresent);
            EXPECT_FALSE(check.messageDigestPresent);
            EXPECT_FALSE(check.signatureValid);
            // The RSA primitive hashes the content itself, while the ECDSA primitive takes a
            // digest, so the two calls are given different inputs.
            const bool direct = key == "rsa"
                                    ? CmsVerifier::verifyRsaSignature(h, si.signature, content, cert)
                                    : CmsVerifier::verifyEcdsaSignature(si.signature, computeHash(content, h), cert);
            EXPECT_TRUE(direct);
        }
    }
}

TEST(CmsVerifierOpenSsl, BrainpoolCurve_IsUnknownAndAnswersFalse) {
    const Bytes content = test::opensslCmsFile("content.bin");
    const Bytes cert = test::opensslCmsFile("brainpool.der");
    // The brainpool certificate's key is not accepted as an EC key, so its signature cannot
    // verify; the messageDigest check does not depend on the key and still passes.
    EXPECT_FALSE(Access::hasEcKey(cert));
    for (const HashAlgorithm h : kHashes) {
        SCOPED_TRACE(nameOf(h));
        const ParsedSignerInfo si = CmsParser::parse(test::opensslCmsFile("brainpool-" + nameOf(h) + ".p7s")).signerInfos.at(0);
        const CmsSignerCheck check = CmsVerifier::checkSignerOverContent(si, h, content, cert);
        EXPECT_TRUE(check.messageDigestMatches);
        EXPECT_FALSE(check.signatureValid);
    }
}

// The same content signed in streamed form must parse and pass all four checks.
TEST(CmsVerifierOpenSsl, StreamedBer_Verifies) {
    const ParsedSignerInfo si = CmsParser::parse(test::opensslCmsFile("rsa-stream.p7m")).signerInfos.at(0);
    EXPECT_TRUE(allPassed(CmsVerifier::checkSignerOverContent(si, HashAlgorithm::sha256, test::opensslCmsFile("content.bin"),
                                                              test::opensslCmsFile("rsa.der"))));
}

// ---- our own signatures, signed as a token signs ----------------------------

TEST(CmsVerifierOwnSignature, CmsBuilderOutput_VerifiesForEachKeyAndDigest) {
    EvpPkey rsa(EVP_RSA_gen(2048)), p256(EVP_EC_gen("P-256")), p521(EVP_EC_gen("P-521"));
    ASSERT_TRUE(rsa && p256 && p521);
    const Bytes content = toBytes("%PDF-1.7 signed by the builder");
    const DateTime time = now();
    for (EVP_PKEY* key : {rsa.get(), p256.get(), p521.get()}) {
        const Bytes cert = certificateFor(key);
        // EC keys need conversion of the token-style signature to DER before it goes into the
        // SignedData.
        const bool ec = EVP_PKEY_get_base_id(key) == EVP_PKEY_EC;
        for (const HashAlgorithm h : kHashes) {
            SCOPED_TRACE(std::to_string(EVP_PKEY_get_bits(key)) + " " + nameOf(h));
            const Bytes digest = computeHash(content, h);
            // The signature is made over the digest of the signed attributes the builder will
            // emit, with the same time, so it only verifies if builder and verifier agree on those
            // bytes.
            Bytes signature = test::signLikeToken(key, h, CmsBuilder::computeSignedAttributesDigest(digest, h, cert, time));
            if (ec) signature = CmsBuilder::rawEcdsaToDer(signature);
            const ParsedSignerInfo si =
                CmsParser::parse(CmsBuilder::buildSignedData(digest, h, signature, cert, time)).signerInfos.at(0);
            EXPECT_TRUE(allPassed(CmsVerifier::checkSigner(si, h, digest, cert)));
            // A digest of other data fails the messageDigest comparison for the same SignerInfo.
            EXPECT_FALSE(CmsVerifier::checkSigner(si, h, computeHash(toBytes("other"), h), cert).messageDigestMatches);
        }
    }
}

// ---- RSA --------------------------------------------------------------------

class CmsVerifierRsa : public ::testing::Test {
protected:
    // One 2048-bit key and certificate are shared by every test in the suite; the 256-byte blocks
    // and signature sizes below depend on that key size.
    static void SetUpTestSuite() {
        s_key.reset(EVP_RSA_gen(2048));
        test::sslCheck(s_key != nullptr, "RSA key");
        s_cert = certificateFor(s_key.get());
    }
    // The key is freed at suite end rather than left to static destruction.
    static void TearDownTestSuite() { s_key.reset(); }
    static EvpPkey s_key;
    static Bytes s_cert;
};
// Out-of-class definitions of the static members, which SetUpTestSuite fills.
EvpPkey CmsVerifierRsa::s_key;
Bytes CmsVerifierRsa::s_cert;

TEST_F(CmsVerifierRsa, DigestInfoWithOrWithoutNull_OnlyForTheRequestedAlgorithm) {
    const Bytes data = toBytes("signed bytes");
    for (const HashAlgorithm h : kHashes) {
        SCOPED_TRACE(nameOf(h));
        const Bytes digest = computeHash(data, h);
        // test::digestInfo yields the form whose AlgorithmIdentifier carries a NULL parameter.
        const Bytes withNull = test::digestInfo(h, digest);
        // RFC 5754 3: SHA-2 AlgorithmIdentifiers may leave the parameters out.
        Bytes withoutNull = withNull;
        // In the DER DigestInfo octet 1 is the outer SEQUENCE length and octet 3 the
        // AlgorithmIdentifier length; both shrink by the 2 octets of NULL (05 00). All lengths are
        // short form because even SHA-512's DigestInfo is 83 octets.
        withoutNull[1] = static_cast<std::uint8_t>(withoutNull[1] - 2);
        withoutNull[3] = static_cast<std::uint8_t>(withoutNull[3] - 2);
        // Octets 15 and 16 are the NULL: 0-1 outer header, 2-3 AlgorithmIdentifier header, 4-5 OID
        // header, 6-14 the 9-octet OID.
        withoutNull.erase(withoutNull.begin() + 15, withoutNull.begin() + 17);

        EXPECT_TRUE(CmsVerifier::verifyRsaSignature(h, rsaPrivateOperation(s_key.get(), withNull, RSA_PKCS1_PADDING),
                                                    data, s_cert));
        const Bytes noNullSignature = rsaPrivateOperation(s_key.get(), withoutNull, RSA_PKCS1_PADDING);
        EXPECT_TRUE(CmsVerifier::verifyRsaSignature(h, noNullSignature, data, s_cert));
        EXPECT_TRUE(CmsVerifier::verifyRsaDigest(h, noNullSignature, digest, s_cert));
        // A valid signature over other data must still fail.
        EXPECT_FALSE(CmsVerifier::verifyRsaSignature(h, noNullSignature, toBytes("other bytes"), s_cert));

        // The same digest bytes under another algorithm's prefix, and the
        // bare digest without any DigestInfo.
        const HashAlgorithm other = h == HashAlgorithm::sha256 ? HashAlgorithm::sha384 : HashAlgorithm::sha256;
        // A well-formed DigestInfo for a different algorithm, over that algorithm's own digest,
        // must not be accepted when h is requested.
        Bytes foreign = test::digestInfo(other, computeHash(data, other));
        EXPECT_FALSE(CmsVerifier::verifyRsaSignature(h, rsaPrivateOperation(s_key.get(), foreign, RSA_PKCS1_PADDING),
                                                     data, s_cert));
        // Signing the bare digest without a DigestInfo wrapper must also be refused.
        EXPECT_FALSE(
            CmsVerifier::verifyRsaDigest(h, rsaPrivateOperation(s_key.get(), digest, RSA_PKCS1_PADDING), digest, s_cert));
    }
}

TEST_F(CmsVerifierRsa, WrongPaddingOrMalformedSignature_AnswersFalse) {
    const Bytes data = toBytes("signed bytes");
    const Bytes digestInfo = test::digestInfo(HashAlgorithm::sha256, sha256(data));
    // 00 02 <non-zero> 00 DigestInfo: encryption padding (block type 2), not a signature.
    Bytes block(256, 0xA5);
    block[0] = 0x00;
    block[1] = 0x02;
    // The zero separator sits just before the DigestInfo, which fills the last octets of the
    // block.
    block[256 - digestInfo.size() - 1] = 0x00;
    std::copy(digestInfo.begin(), digestInfo.end(), block.end() - static_cast<std::ptrdiff_t>(digestInfo.size()));
    // RSA_NO_PADDING applies the raw private operation to the hand-built block, which OpenSSL
    // would never produce for a signature.
    const Bytes typeTwo = rsaPrivateOperation(s_key.get(), block, RSA_NO_PADDING);
    const Bytes good = rsaPrivateOperation(s_key.get(), digestInfo, RSA_PKCS1_PADDING);
    // Guards the negative cases below: the unaltered signature must verify, so each failure comes
    // from its own alteration.
    ASSERT_TRUE(CmsVerifier::verifyRsaSignature(HashAlgorithm::sha256, good, data, s_cert));

    // Each case is one malformed or wrongly padded signature over the same data and certificate;
    // none may verify.
    const struct {
        const char* name;
        Bytes signature;
    } cases[] = {
        {"block type 2", typeTwo},
        {"one bit changed", flipped(good, 40)},
        {"empty", {}},
        {"longer than the modulus", Bytes(257, 0x01)},
        {"all ones", Bytes(256, 0xFF)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(CmsVerifier::verifyRsaSignature(HashAlgorithm::sha256, c.signature, data, s_cert));
    }
}

// ---- ECDSA ------------------------------------------------------------------

TEST(CmsVerifierEcdsa, DigestLongerThanTheOrder_OnlyItsLeftmostBitsCount) {
    EvpPkey key(EVP_EC_gen("P-256"));
    ASSERT_NE(key, nullptr);
    const Bytes cert = certificateFor(key.get());
    // A 64-octet SHA-512 digest used with a P-256 key, whose 256-bit order keeps only the first 32
    // octets.
    const Bytes digest = sha512(toBytes("data"));
    const Bytes signature = ecdsaDer(key.get(), digest);
    EXPECT_TRUE(CmsVerifier::verifyEcdsaSignature(signature, digest, cert));
    // Octet 40 lies beyond the 256 bits of the order; octet 0 does not.
    EXPECT_TRUE(CmsVerifier::verifyEcdsaSignature(signature, flipped(digest, 40), cert));
    EXPECT_FALSE(CmsVerifier::verifyEcdsaSignature(signature, flipped(digest, 0), cert));
    // SHA-256 of the same data differs from SHA-512's leftmost 32 octets, so it does not verify
    // either.
    EXPECT_FALSE(CmsVerifier::verifyEcdsaSignature(signature, sha256(toBytes("data")), cert));
}

TEST(CmsVerifierEcdsa, CompressedPoint_IsReadLikeUncompressed) {
    EvpPkey key(EVP_EC_gen("P-384"));
    ASSERT_NE(key, nullptr);
    // Makes the key export its public point compressed, so the certificate carries the compressed
    // form.
    test::sslCheck(EVP_PKEY_set_utf8_string_param(key.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                                  "compressed") == 1,
                   "point format");
    const Bytes cert = certificateFor(key.get());
    // The SPKI content is a 2+16-octet AlgorithmIdentifier, a 2-octet BIT STRING header, the
    // unused-bits octet, and a 49-octet point: one prefix octet plus the 48-octet x coordinate of
    // P-384. An uncompressed point would be 97 octets.
    ASSERT_EQ(test::subjectPublicKeyInfoOf(cert).content.size(), 2u + 16u + 2u + 1u + 49u) << "point not compressed";
    const Bytes digest = sha384(toBytes("data"));
    EXPECT_TRUE(CmsVerifier::verifyEcdsaSignature(ecdsaDer(key.get(), digest), digest, cert));
}

TEST(CmsVerifierEcdsa, MalformedSignature_AnswersFalse) {
    EvpPkey key(EVP_EC_gen("P-256"));
    ASSERT_NE(key, nullptr);
    const Bytes cert = certificateFor(key.get());
    const Bytes digest = sha256(toBytes("data"));
    const Bytes good = ecdsaDer(key.get(), digest);
    ASSERT_TRUE(CmsVerifier::verifyEcdsaSignature(good, digest, cert));
    // The token-style signature is raw r||s; the verifier accepts it only after rawEcdsaToDer,
    // which the next assert proves before the raw form is tried as a failing case.
    const Bytes raw = test::signLikeToken(key.get(), HashAlgorithm::sha256, digest);
    ASSERT_TRUE(CmsVerifier::verifyEcdsaSignature(CmsBuilder::rawEcdsaToDer(raw), digest, cert));
    Bytes trailing = good;
    trailing.push_back(0x00);
    // DER-level defects: wrong format, an extra octet after the SEQUENCE, one INTEGER instead of
    // two, and r and s of zero, which lie outside the range 1..n-1.
    const struct {
        const char* name;
        Bytes signature;
    } cases[] = {
        {"raw r || s", raw},
        {"trailing octet", trailing},
        {"one INTEGER", der::build([](der::Writer& w) { w.sequence([](der::Writer& s) { s.integer(1); }); })},
        {"r and s zero", der::build([](der::Writer& w) {
             w.sequence([](der::Writer& s) {
                 s.integer(0);
                 s.integer(0);
             });
         })},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(CmsVerifier::verifyEcdsaSignature(c.signature, digest, cert));
    }
}

// ---- keys the checks refuse ------------------------------------------------

TEST(CmsVerifierKeys, OnlyRsaEncryptionAndNamedNistCurves) {
    EvpPkey rsa(EVP_RSA_gen(2048)), ec(EVP_EC_gen("P-256"));
    ASSERT_TRUE(rsa && ec);
    const Bytes rsaCert = certificateFor(rsa.get()), ecCert = certificateFor(ec.get());

    // A key of type RSA-PSS yields a certificate with an RSASSA-PSS key identifier, which
    // hasRsaKey must refuse.
    EvpPkey pss;
    {
        EvpPkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA-PSS", nullptr));
        EVP_PKEY* raw = nullptr;
        test::sslCheck(ctx && EVP_PKEY_keygen_init(ctx.get()) == 1 && EVP_PKEY_generate(ctx.get(), &raw) == 1,
                       "RSA-PSS key");
        pss.reset(raw);
    }
    // P-256 encoded with explicit curve parameters instead of the named-curve OID; the verifier
    // accepts only named curves, so this key is refused.
    EvpPkey explicitCurve;
    {
        EvpPkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
        EVP_PKEY* raw = nullptr;
        test::sslCheck(ctx && EVP_PKEY_keygen_init(ctx.get()) == 1 &&
                           EVP_PKEY_CTX_set_group_name(ctx.get(), "P-256") == 1 &&
                           EVP_PKEY_CTX_set_ec_param_enc(ctx.get(), OPENSSL_EC_EXPLICIT_CURVE) == 1 &&
                           EVP_PKEY_generate(ctx.get(), &raw) == 1,
                       "explicit-curve key");
        explicitCurve.reset(raw);
    }
    const Bytes pssCert = certificateFor(pss.get()), explicitCert = certificateFor(explicitCurve.get());

    EXPECT_TRUE(Access::hasRsaKey(rsaCert));
    EXPECT_FALSE(Access::hasRsaKey(ecCert));
    EXPECT_FALSE(Access::hasRsaKey(pssCert));
    EXPECT_TRUE(Access::hasEcKey(ecCert));
    EXPECT_FALSE(Access::hasEcKey(rsaCert));
    EXPECT_FALSE(Access::hasEcKey(explicitCert));

    const Bytes digest = sha256(toBytes("data"));
    // The explicit-curve signature is itself valid, so the failure comes only from the refused
    // key.
    EXPECT_FALSE(CmsVerifier::verifyEcdsaSignature(ecdsaDer(explicitCurve.get(), digest), digest, explicitCert));
    const Bytes rsaSignature = rsaPrivateOperation(rsa.get(), test::digestInfo(HashAlgorithm::sha256, digest),
                                                   RSA_PKCS1_PADDING);
    // A valid RSA signature checked against an EC certificate must fail, and the reverse on the
    // next line.
    EXPECT_FALSE(CmsVerifier::verifyRsaDigest(HashAlgorithm::sha256, rsaSignature, digest, ecCert));
    EXPECT_FALSE(CmsVerifier::verifyEcdsaSignature(ecdsaDer(ec.get(), digest), digest, rsaCert));

    // The three supported curves map to OpenSSL group names; the two below map to nothing.
    EXPECT_EQ(Access::curve("1.2.840.10045.3.1.7"), "prime256v1");
    EXPECT_EQ(Access::curve("1.3.132.0.34"), "secp384r1");
    EXPECT_EQ(Access::curve("1.3.132.0.35"), "secp521r1");
    EXPECT_EQ(Access::curve("1.3.36.3.3.2.8.1.1.7"), std::nullopt);  // brainpoolP256r1
    EXPECT_EQ(Access::curve("1.3.132.0.10"), std::nullopt);          // secp256k1
}

// No check may throw, whatever it is given.
TEST(CmsVerifierKeys, GarbageInputs_AnswerFalseWithoutThrowing) {
    const Bytes digest = sha256(toBytes("x"));
    const Bytes cert = test::opensslCmsFile("p256.der");
    // Certificates that fail in different ways: empty, not DER at all, the first 40 octets of a
    // real one, and a short well-formed DER value that is not a certificate.
    const std::vector<Bytes> certificates = {{}, toBytes("not DER"), Bytes(cert.begin(), cert.begin() + 40),
                                             *fromHex("3003020101")};
    for (const Bytes& c : certificates) {
        EXPECT_FALSE(CmsVerifier::verifyRsaSignature(HashAlgorithm::sha256, Bytes(256, 1), toBytes("x"), c));
        EXPECT_FALSE(CmsVerifier::verifyEcdsaSignature(Bytes(70, 1), digest, c));
        ParsedSignerInfo si;
        // A minimal empty attribute SET, so checkSigner reaches the key lookup and fails there.
        si.signedAttributes = {0x31, 0x00};
        si.signatureAlgorithmOid = "1.2.840.10045.4.3.2";
        EXPECT_FALSE(CmsVerifier::checkSigner(si, HashAlgorithm::sha256, digest, c).signatureValid);
    }
}

TEST(CmsVerifierHash, ComputeHashAndDigestOids) {
    // A fixed known answer, then agreement with the free computeHash for each algorithm.
    EXPECT_EQ(toHex(CmsVerifier::computeHash(toBytes("abc"), HashAlgorithm::sha256)),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    for (const HashAlgorithm h : kHashes) {
        EXPECT_EQ(CmsVerifier::computeHash(toBytes("abc"), h), computeHash(toBytes("abc"), h));
        EXPECT_EQ(CmsVerifier::hashAlgorithmForOid(oid(h)), h);
    }
    // SHA-1 is not mapped, so SignerInfos naming it get no hash algorithm.
    EXPECT_EQ(CmsVerifier::hashAlgorithmForOid("1.3.14.3.2.26"), std::nullopt);  // SHA-1
    EXPECT_EQ(CmsVerifier::hashAlgorithmForOid(""), std::nullopt);
}

// RFC 4055 3.1: every field DEFAULTs to SHA-1, which is not taken; what is
// taken comes back as read.
TEST(CmsVerifierPss, Parameters_ReadOrRefusedWithTheReason) {
    // Builds an AlgorithmIdentifier with or without a NULL parameter; both forms must be accepted.
    auto hashId = [](std::string_view oid, bool null) {
        return der::build([&](der::Writer& w) {
            w.sequence([&](der::Writer& a) {
                a.oid(oid);
                if (null) a.null();
            });
        });
    };
    const std::string sha256 = "2.16.840.1.101.3.4.2.1", sha512 = "2.16.840.1.101.3.4.2.3";
    // Builds RSASSA-PSS-params with the explicit tags [0] hash, [1] mask generation, [2] salt
    // length, [3] trailer field; each nullopt leaves its field out, which means its DEFAULT.
    auto params = [&](std::optional<Bytes> hash, std::optional<std::pair<std::string, Bytes>> mgf,
                      std::optional<std::uint64_t> salt, std::optional<std::uint64_t> trailer) {
        return der::build([&](der::Writer& w) {
            w.sequence([&](der::Writer& p) {
                if (hash) p.explicitTag(0, [&](der::Writer& t) { t.raw(*hash); });
                if (mgf)
                    p.explicitTag(1, [&](der::Writer& t) {
                        t.sequence([&](der::Writer& a) {
                            a.oid(mgf->first);
                            a.raw(mgf->second);
                        });
                    });
                if (salt) p.explicitTag(2, [&](der::Writer& t) { t.integer(*salt); });
                if (trailer) p.explicitTag(3, [&](der::Writer& t) { t.integer(*trailer); });
            });
        });
    };
    const std::string mgf1 = "1.2.840.113549.1.1.8";
    const struct {
        const char* name;
        Bytes encoding;
        std::optional<RsaPssParameters> want;
        std::string reason;
    } cases[] = {
        {"SHA-256, MGF1-SHA-256, salt 32", params(hashId(sha256, true), {{mgf1, hashId(sha256, true)}}, 32, std::nullopt),
         RsaPssParameters{HashAlgorithm::sha256, HashAlgorithm::sha256, 32}, ""},
        {"SHA-512 without NULL, MGF1-SHA-256, salt DEFAULT, trailer 1",
         params(hashId(sha512, false), {{mgf1, hashId(sha256, false)}}, std::nullopt, 1),
         RsaPssParameters{HashAlgorithm::sha512, HashAlgorithm::sha256, 20}, ""},
        {"all DEFAULT", params(std::nullopt, std::nullopt, std::nullopt, std::nullopt), std::nullopt,
         "RSASSA-PSS with SHA-1"},
        {"SHA-1 named", params(hashId("1.3.14.3.2.26", true), {{mgf1, hashId(sha256, true)}}, 20, std::nullopt),
         std::nullopt, "RSASSA-PSS with the hash 1.3.14.3.2.26"},
        {"MGF1 DEFAULT", params(hashId(sha256, true), std::nullopt, 32, std::nullopt), std::nullopt,
         "RSASSA-PSS with MGF1 over SHA-1"},
        {"another mask generation", params(hashId(sha256, true), {{"1.2.3", hashId(sha256, true)}}, 32, std::nullopt),
         std::nullopt, "RSASSA-PSS with the mask generation 1.2.3"},
        {"trailer 2", params(hashId(sha256, true), {{mgf1, hashId(sha256, true)}}, 32, 2), std::nullopt,
         "RSASSA-PSS with the trailer field 2"},
        {"no parameters", {}, std::nullopt, "RSASSA-PSS with malformed parameters"},
        {"NULL parameters", {0x05, 0x00}, std::nullopt, "RSASSA-PSS with malformed parameters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Preset to "unset" so that the successful cases, which expect "", prove that the reader
        // clears the reason on success.
        std::string reason = "unset";
        const auto got = CmsVerifier::readRsaPssParameters(c.encoding, reason);
        // Success and failure must match before the fields are compared, since the comparisons
        // dereference both optionals.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_EQ(got->hash, c.want->hash);
            EXPECT_EQ(got->mgf1Hash, c.want->mgf1Hash);
            EXPECT_EQ(got->saltLength, c.want->saltLength);
        }
        EXPECT_EQ(reason, c.reason);
    }
}

}  // namespace
}  // namespace korvessa::crypto
