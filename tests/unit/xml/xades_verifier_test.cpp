/*
 * Exercises the XAdES verifier from three sides: documents made by the builder and signed with
 * keys generated here, ds:Signature documents assembled by hand from canonical strings, and the
 * verifier's private finders, canonicalizer and hash-by-URI helpers reached through the befriended
 * access struct. The fixture creates one RSA and two P-256 keys with certificates once per suite,
 * and its helpers hash the exact SignedInfo text they embed. That text must therefore already be
 * what the verifier's canonicalization reproduces. Outcomes are read from the result's flags,
 * error and missing-content lists, certificate and signing time, or from the exceptions raised for
 * broken structure or rejected XML.
 */
#include "core/xml/xades_verifier.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/crypto/digest.h"
#include "core/xml/xades_builder.h"
#include "core/xml/xml_document.h"
#include "support/openssl_test_pki.h"

namespace korvessa::crypto {

// Reaches the verifier's private helpers (befriended in xades_verifier.h).
struct XadesVerifierTestAccess {
    // Returns the root itself when it is a Signature, else the first Signature in document order
    // at any depth; the finder test shows an unprefixed Signature in no namespace is found too.
    static xmlNode* findSignatureElement(xmlNode* root) { return XadesVerifier::_findSignatureElement(root); }
    // Searches the descendants of the given element only, never the element itself, matching Id,
    // ID or id; an element that has an Id attribute is matched only through that Id.
    static xmlNode* findElementById(xmlNode* e, std::string_view id) { return XadesVerifier::_findElementById(e, id); }
    // An absent DigestMethod gives no algorithm; otherwise only the ending of the URI decides, in
    // either letter case, and SHA-1 endings give none.
    static std::optional<HashAlgorithm> fromDigestMethod(std::optional<std::string_view> uri) {
        return XadesVerifier::_hashAlgorithmFromDigestMethod(uri);
    }
    // Accepts only rsa- or ecdsa- signature method endings; a bare digest URI, or a SHA-1 method,
    // gives no algorithm.
    static std::optional<HashAlgorithm> forSignatureMethod(std::string_view uri) {
        return XadesVerifier::_hashAlgorithmForSignatureMethod(uri);
    }
    // Converted to a string so that tests can compare the canonical octets with literal text.
    static std::string canonicalize(xmlNode* element) { return toString(XadesVerifier::_canonicalize(element)); }
};

namespace {

using Access = XadesVerifierTestAccess;
using namespace std::string_literals;

// Algorithm URIs written into the signed fragments; the verifier dispatches on them, so they must
// match byte for byte, and tests append #WithComments to the C14N one.
constexpr const char* kDs = "http://www.w3.org/2000/09/xmldsig#";
constexpr const char* kC14n = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
constexpr const char* kSha256 = "http://www.w3.org/2001/04/xmlenc#sha256";
constexpr const char* kSha384 = "http://www.w3.org/2001/04/xmldsig-more#sha384";
constexpr const char* kRsaSha256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
constexpr const char* kEnveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";

// chrono needs unsigned month and day; for example, hour 5, minute 6 and second 7 add 5h 6m 7s to
// midnight of the given civil day.
DateTime utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    using namespace std::chrono;
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

// Hashes the string exactly as given, so callers pass the canonical form the verifier will
// compute; any other text is meant to produce a digest mismatch.
std::string digestOf(const std::string& canonical, HashAlgorithm h = HashAlgorithm::sha256) {
    return base64Encode(computeHash(asBytes(canonical), h));
}

// A canonical ds:Reference (C14N 1.0: attributes sorted, no empty-element tags).
std::string reference(const std::string& uri, const std::string& digest, const std::string& digestUri = kSha256,
                      const std::string& transforms = "") {
    // The URI is the only attribute, so there is nothing to sort; an empty URI gives the
    // whole-document reference.
    std::string out = "<ds:Reference URI=\"" + uri + "\">";
    if (!transforms.empty()) out += "<ds:Transforms>" + transforms + "</ds:Transforms>";
    // An empty digestUri leaves DigestMethod out, and explicit end tags are written because C14N
    // never emits empty-element tags.
    if (!digestUri.empty()) out += "<ds:DigestMethod Algorithm=\"" + digestUri + "\"></ds:DigestMethod>";
    return out + "<ds:DigestValue>" + digest + "</ds:DigestValue></ds:Reference>";
}

std::string transform(const std::string& algorithm) {
    return "<ds:Transform Algorithm=\"" + algorithm + "\"></ds:Transform>";
}

// The canonical form of a SignedInfo that is a child of a ds:Signature
// declaring only the ds namespace inside elements without declarations.
std::string signedInfo(const std::string& references, const std::string& signatureMethod = kRsaSha256) {
    // The xmlns:ds declaration sits on SignedInfo because inclusive C14N writes in-scope
    // namespaces on the apex; handSigned declares ds only on ds:Signature, so parsing and
    // canonicalizing give back this exact text.
    std::string out = "<ds:SignedInfo xmlns:ds=\""s + kDs + "\"><ds:CanonicalizationMethod Algorithm=\"" + kC14n +
                      "\"></ds:CanonicalizationMethod>";
    // An empty method omits SignatureMethod, which makes the verifier fall back to the first
    // reference's DigestMethod.
    if (!signatureMethod.empty())
        out += "<ds:SignatureMethod Algorithm=\"" + signatureMethod + "\"></ds:SignatureMethod>";
    return out + references + "</ds:SignedInfo>";
}

// Declares ds itself so that its digest equals the canonical form of the same Object once it is
// placed under a ds:Signature that declares ds too; namespace declarations sort before Id.
std::string object(const std::string& id, const std::string& content) {
    return "<ds:Object xmlns:ds=\""s + kDs + "\" Id=\"" + id + "\">" + content + "</ds:Object>";
}

// Shares keys and certificates between tests through static members, so SetUpTestSuite has to run
// before ownSignature or handSigned is used.
class XadesVerifierTest : public ::testing::Test {
protected:
    // s_other is used only to obtain a certificate for a key that did not sign.
    static void SetUpTestSuite() {
        s_rsa.reset(EVP_RSA_gen(2048));
        s_ec.reset(EVP_EC_gen("P-256"));
        s_other.reset(EVP_EC_gen("P-256"));
        // Fails the whole suite setup if any one of the three key generations returned null.
        test::sslCheck(s_rsa && s_ec && s_other, "key generation");
        test::CertSpec rsa;
        rsa.key = s_rsa.get();
        // Characters the builder escapes in X509IssuerName.
        rsa.issuer = {{"C", "TR"}, {"O", "Güven & O'Brien <Ltd>"}, {"CN", "Test CA"}};
        s_rsaCert = test::makeCertificate(rsa);
        test::CertSpec ec;
        ec.key = s_ec.get();
        s_ecCert = test::makeCertificate(ec);
        test::CertSpec other;
        other.key = s_other.get();
        s_otherCert = test::makeCertificate(other);
    }
    // Only the keys are released; the certificate bytes stay until the program ends.
    static void TearDownTestSuite() {
        s_rsa.reset();
        s_ec.reset();
        s_other.reset();
    }

    // A document made by the builder, signed as the token signs.
    static std::string ownSignature(EVP_PKEY* key, const Bytes& cert, HashAlgorithm h, const Bytes& content,
                                    const std::string& mimeType = "application/pdf") {
        // prepare fixes every signed fragment and the digest to sign; the signing time is always
        // kTime, so a test can compare it with the result.
        const XadesPrepared prepared = XadesBuilder::prepare(content, h, mimeType, cert, kTime);
        return XadesBuilder::assemble(prepared, test::signLikeToken(key, h, prepared.digestToSign));
    }

    // `before` + ds:Signature (SignedInfo signed with the RSA key, then
    // SignatureValue, KeyInfo and `rest`) + `after`.
    static std::string handSigned(const std::string& info, const std::string& rest, const std::string& before = "",
                                  const std::string& after = "", HashAlgorithm h = HashAlgorithm::sha256) {
        // Signs the hash of the info string as written, not of a re-parsed tree, always with the
        // RSA key; only the hash varies with h, and the embedded certificate is always the RSA
        // one.
        const Bytes value = test::signLikeToken(s_rsa.get(), h, computeHash(asBytes(info), h));
        // Nothing but the ds declaration goes on ds:Signature, which keeps the canonical
        // SignedInfo equal to signedInfo()'s output.
        return before + "<ds:Signature xmlns:ds=\"" + kDs + "\">" + info + "<ds:SignatureValue>" +
               base64Encode(value) + "</ds:SignatureValue><ds:KeyInfo><ds:X509Data><ds:X509Certificate>" +
               base64Encode(s_rsaCert) + "</ds:X509Certificate></ds:X509Data></ds:KeyInfo>" + rest +
               "</ds:Signature>" + after;
    }

    static inline const DateTime kTime = utc(2026, 3, 4, 5, 6, 7);
    static EvpPkey s_rsa, s_ec, s_other;
    static Bytes s_rsaCert, s_ecCert, s_otherCert;
};
// Out-of-class definitions for the static members declared in the fixture.
EvpPkey XadesVerifierTest::s_rsa, XadesVerifierTest::s_ec, XadesVerifierTest::s_other;
Bytes XadesVerifierTest::s_rsaCert, XadesVerifierTest::s_ecCert, XadesVerifierTest::s_otherCert;

void replaceOnce(std::string& text, const std::string& from, const std::string& to) {
    // Only the first occurrence is replaced; a missing pattern fails the test and prints the
    // pattern.
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

// ---- our own signatures -------------------------------------------------

TEST_F(XadesVerifierTest, OwnSignature_VerifiesForEveryKeyAndHash) {
    // The s suffix keeps the NUL byte, since a plain literal would stop the string before it; CR
    // LF, 0xFF, & and < must survive Base64 embedding and digesting unchanged.
    const Bytes content = toBytes("%PDF-1.7\r\n\x00\xff binary & <text>"s);
    const struct {
        const char* name;
        EVP_PKEY* key;
        const Bytes* cert;
        HashAlgorithm hash;
    } cases[] = {
        {"RSA SHA-256", s_rsa.get(), &s_rsaCert, HashAlgorithm::sha256},
        {"RSA SHA-512", s_rsa.get(), &s_rsaCert, HashAlgorithm::sha512},
        {"EC SHA-256", s_ec.get(), &s_ecCert, HashAlgorithm::sha256},
        {"EC SHA-384", s_ec.get(), &s_ecCert, HashAlgorithm::sha384},
    };
    // Covers both key types with two hashes each; each run needs both flags true, no errors, the
    // signer's certificate returned and the fixed signing time.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const XadesVerifyResult r = XadesVerifier::verify(ownSignature(c.key, *c.cert, c.hash, content));
        EXPECT_TRUE(r.referencesValid);
        EXPECT_TRUE(r.signatureValid);
        // The streamed front() is evaluated only when the expectation fails, that is, when errors
        // is not empty.
        EXPECT_TRUE(r.errors.empty()) << r.errors.front();
        EXPECT_EQ(r.certificate, *c.cert);
        EXPECT_EQ(r.signingTime, kTime);
    }
}

// The builder writes each signed fragment as Canonical XML 1.0 renders it in
// the assembled document; the verifier's canonicalization must give those
// very bytes, escapes in the issuer name and MIME type included.
TEST_F(XadesVerifierTest, OwnSignature_InclusiveC14nReproducesTheBuilderFragments) {
    // The MIME type holds &, <, >, both quote characters and a carriage return, so that each
    // escape rule shows up in the signed object.
    const XadesPrepared prepared = XadesBuilder::prepare(toBytes("content"), HashAlgorithm::sha256,
                                                         "application/x-a&b<c>\"d\"'e'\r", s_rsaCert, kTime);
    // The signature value is a placeholder; only the canonical fragments are compared before the
    // real signature is checked below.
    const std::string xml = XadesBuilder::assemble(prepared, Bytes(256, 0x01));
    const XmlDocument doc = XmlDocument::parse(xml);

    xmlNode* signature = Access::findSignatureElement(doc.root());
    // The builder's output has the signature as its root element.
    ASSERT_EQ(signature, doc.root());
    const std::string propertiesId = "Signed-Properties-Id-";
    // Finds the first Id=" followed by the prefix and returns the value up to the closing quote;
    // at + 4 skips the four characters Id=".
    const auto idOf = [&](const std::string& prefix) {
        const auto at = xml.find("Id=\"" + prefix);
        return xml.substr(at + 4, xml.find('"', at + 4) - at - 4);
    };
    // The first child of the signature is compared as SignedInfo, so the builder must write no
    // text node ahead of it.
    EXPECT_EQ(Access::canonicalize(signature->children), prepared.signedInfo);
    EXPECT_EQ(Access::canonicalize(Access::findElementById(doc.root(), idOf(propertiesId))), prepared.signedProperties);
    EXPECT_EQ(Access::canonicalize(Access::findElementById(doc.root(), idOf("Object-Id-"))), prepared.object);
    // A real signature over prepared.digestToSign verifies, which ties the digest the builder
    // signs to the SignedInfo it writes.
    EXPECT_TRUE(XadesVerifier::verify(
                    XadesBuilder::assemble(prepared, test::signLikeToken(s_rsa.get(), HashAlgorithm::sha256,
                                                                        prepared.digestToSign)))
                    .signatureValid);
}

TEST_F(XadesVerifierTest, OwnSignature_TamperedCopiesFail) {
    const std::string good = ownSignature(s_ec.get(), s_ecCert, HashAlgorithm::sha256, toBytes("the signed text"));
    // Takes the 10-character Object-Id- prefix and the 36 characters after it as the Object's Id,
    // so the expected error names that reference.
    const std::string objectUri = "#" + good.substr(good.find("Object-Id-"), 10 + 36);
    const struct {
        const char* name;
        std::string from, to;
        bool referencesValid, signatureValid;
        std::vector<std::string> errors;
    } cases[] = {
        {"content byte", base64Encode(toBytes("the signed text"s)), base64Encode(toBytes("the signed texT"s)), false,
         true, {"Reference(" + objectUri + "): digest mismatch."}},
        {"SignedInfo", "Reference Id=\"Reference-Id-", "Reference Id=\"Reference-Id-X", true, false, {}},
        // Not the certificate the signed properties name either.
        {"certificate", base64Encode(s_ecCert), base64Encode(s_otherCert), false, false,
         {"The certificate in KeyInfo is not the signing certificate named in the signed properties."}},
        {"signing time", "2026-03-04T05:06:07", "2026-03-04T05:06:08", false, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string xml = good;
        // Each case starts from a fresh copy of the good document, so the edits never accumulate.
        replaceOnce(xml, c.from, c.to);
        const XadesVerifyResult r = XadesVerifier::verify(xml);
        EXPECT_EQ(r.referencesValid, c.referencesValid);
        EXPECT_EQ(r.signatureValid, c.signatureValid);
        // An empty expected list means the errors are not checked, not that none are expected.
        if (!c.errors.empty()) {
            EXPECT_EQ(r.errors, c.errors);
        }
    }
}

// ---- signatures built by hand ------------------------------------------

TEST_F(XadesVerifierTest, References_ErrorTexts) {
    const std::string obj = object("obj", "data");
    // The digest covers the Object's canonical form, which is what the verifier computes for URI
    // #obj.
    const std::string good = reference("#obj", digestOf(obj));
    const struct {
        const char* name;
        std::string info, rest;
        std::vector<std::string> errors;
    } cases[] = {
        {"valid", signedInfo(good), obj, {}},
        {"digest mismatch", signedInfo(reference("#obj", digestOf(obj + " "))), obj,
         {"Reference(#obj): digest mismatch."}},
        {"missing DigestValue",
         signedInfo("<ds:Reference URI=\"#obj\"><ds:DigestMethod Algorithm=\""s + kSha256 +
                    "\"></ds:DigestMethod></ds:Reference>"),
         obj, {"Reference(#obj): missing DigestValue."}},
        {"target not found", signedInfo(reference("#nothing", digestOf(obj))), obj,
         {"Reference(#nothing): target element not found."}},
        {"unsupported transform",
         signedInfo(reference("#obj", digestOf(obj), kSha256, transform("http://www.w3.org/TR/1999/REC-xpath-19991116"))),
         obj, {"Reference(#obj): unsupported transform http://www.w3.org/TR/1999/REC-xpath-19991116."}},
        {"no references", signedInfo(""), obj, {"No references in SignedInfo."}},
        // A second element with the signed Id: the reference could name
        // either, whichever a verifier happens to look at first.
        {"duplicate Id", signedInfo(good), obj + "<ds:Object Id=\"obj\">other</ds:Object>",
         {"Duplicate Id \"obj\" in document."}},
        {"duplicate Id through id", signedInfo(good), "<ds:Object id=\"obj\">other</ds:Object>" + obj,
         {"Duplicate Id \"obj\" in document."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // handSigned always signs the SignedInfo correctly, so only reference checks can fail, and
        // referencesValid is true exactly when no error is reported.
        const XadesVerifyResult r = XadesVerifier::verify(handSigned(c.info, c.rest));
        EXPECT_EQ(r.errors, c.errors);
        EXPECT_EQ(r.referencesValid, c.errors.empty());
        EXPECT_TRUE(r.signatureValid);  // the SignedInfo itself is signed correctly in every case
    }
    // Content outside the document that nobody gave: unknown, not wrong.
    const XadesVerifyResult external = XadesVerifier::verify(
        handSigned(signedInfo(reference("https://example.org/doc.pdf", digestOf(obj)) + good), obj));
    EXPECT_TRUE(external.errors.empty());
    EXPECT_EQ(external.missingContent,
              std::vector<std::string>{"Reference(https://example.org/doc.pdf): external content not provided."});
    EXPECT_FALSE(external.referencesValid);
}

// Each case lacks or breaks one required part; the verifier throws XadesVerifyException, and
// what() prefixes the message with the class name.
TEST_F(XadesVerifierTest, Structure_MissingPartsRaiseWithTheirText) {
    const std::string info = signedInfo(reference("#obj", digestOf(object("obj", "x"))));
    const std::string certificate = "<ds:KeyInfo><ds:X509Data><ds:X509Certificate>" + base64Encode(s_rsaCert) +
                                    "</ds:X509Certificate></ds:X509Data></ds:KeyInfo>";
    const std::string open = "<ds:Signature xmlns:ds=\""s + kDs + "\">";
    const struct {
        const char* name;
        std::string xml;
        std::string message;
    } cases[] = {
        {"no Signature", "<doc><Signatures></Signatures></doc>", "No <ds:Signature> element found."},
        {"no SignedInfo", open + "<ds:SignatureValue>AA==</ds:SignatureValue></ds:Signature>",
         "Missing <ds:SignedInfo>."},
        {"no SignatureValue", open + info + "</ds:Signature>", "Missing <ds:SignatureValue>."},
        {"SignatureValue not Base64", open + info + "<ds:SignatureValue>a*b</ds:SignatureValue></ds:Signature>",
         "Invalid Base64 in <ds:SignatureValue>."},
        {"certificate not Base64",
         open + info + "<ds:SignatureValue>AA==</ds:SignatureValue><ds:KeyInfo><ds:X509Data><ds:X509Certificate>%"
                       "</ds:X509Certificate></ds:X509Data></ds:KeyInfo></ds:Signature>",
         "Invalid Base64 in <ds:X509Certificate>."},
        {"unknown canonicalization",
         open + "<ds:SignedInfo><ds:CanonicalizationMethod Algorithm=\"urn:home-made\"/></ds:SignedInfo>"
                "<ds:SignatureValue>AA==</ds:SignatureValue>" + certificate + "</ds:Signature>",
         "Unsupported CanonicalizationMethod: urn:home-made."},
    };
    // ADD_FAILURE marks a case that returned instead of throwing; any other exception type escapes
    // the test.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            XadesVerifier::verify(c.xml);
            ADD_FAILURE() << "no exception";
        } catch (const XadesVerifyException& e) {
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(std::string(e.what()), "XadesVerifyException: " + c.message);
        }
    }
}

// Unlike undecodable Base64, these cases leave a signature that cannot be checked: no KeyInfo, a
// certificate that is not DER, and a method whose key type differs from the certificate's.
TEST_F(XadesVerifierTest, Signature_UncheckableGivesFalseWithoutException) {
    const std::string obj = object("obj", "x");
    const std::string info = signedInfo(reference("#obj", digestOf(obj)));
    std::string noKeyInfo = handSigned(info, obj);
    // Cuts from <ds:KeyInfo> through its end tag; 13 is the length of </ds:KeyInfo>.
    replaceOnce(noKeyInfo, noKeyInfo.substr(noKeyInfo.find("<ds:KeyInfo>"),
                                            noKeyInfo.find("</ds:KeyInfo>") + 13 - noKeyInfo.find("<ds:KeyInfo>")),
                "");
    std::string notACertificate = handSigned(info, obj);
    // The replacement is valid Base64, so decoding succeeds and only certificate parsing fails.
    replaceOnce(notACertificate, base64Encode(s_rsaCert), base64Encode(toBytes("not DER"s)));
    // An ECDSA method over an RSA key, and RSA over an EC key.
    const std::string ecdsaMethod =
        handSigned(signedInfo(reference("#obj", digestOf(obj)), "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256"),
                   obj);
    std::string rsaOverEc = handSigned(info, obj);
    // The SignedInfo still names rsa-sha256 while the certificate now carries the EC key.
    replaceOnce(rsaOverEc, base64Encode(s_rsaCert), base64Encode(s_ecCert));

    // The references are untouched in every variant, so only signatureValid turns false.
    for (const std::string& xml : {noKeyInfo, notACertificate, ecdsaMethod, rsaOverEc}) {
        const XadesVerifyResult r = XadesVerifier::verify(xml);
        EXPECT_TRUE(r.referencesValid);
        EXPECT_FALSE(r.signatureValid);
    }
    // With KeyInfo gone no certificate is reported at all.
    EXPECT_FALSE(XadesVerifier::verify(noKeyInfo).certificate.has_value());
}

// Without a SignatureMethod the first reference's DigestMethod names the
// hash of the signature: signed over SHA-384 it verifies, a SHA-256
// signature over the same SignedInfo does not.
TEST_F(XadesVerifierTest, Signature_HashFallsBackToTheFirstDigestMethod) {
    const std::string obj = object("obj", "x");
    // No SignatureMethod, and the only reference uses SHA-384 for both its DigestMethod and its
    // digest value.
    const std::string info = signedInfo(reference("#obj", digestOf(obj, HashAlgorithm::sha384), kSha384), "");
    EXPECT_TRUE(XadesVerifier::verify(handSigned(info, obj, "", "", HashAlgorithm::sha384)).signatureValid);
    EXPECT_FALSE(XadesVerifier::verify(handSigned(info, obj, "", "", HashAlgorithm::sha256)).signatureValid);
    // Neither names a hash: SHA-256.
    const std::string plain = signedInfo(reference("#obj", digestOf(obj), "http://example.org/unknown-digest"), "");
    EXPECT_TRUE(XadesVerifier::verify(handSigned(plain, obj)).signatureValid);
}

// A comment in SignedInfo is signed only under a #WithComments method.
TEST_F(XadesVerifierTest, Signature_CommentsInSignedInfoCountOnlyWhenNamed) {
    const std::string obj = object("obj", "x");
    const std::string plain = signedInfo(reference("#obj", digestOf(obj)));
    std::string withComments = plain;
    // The first occurrence of the C14N URI followed by a quote is the CanonicalizationMethod's, so
    // this switches the method to the one that keeps comments.
    replaceOnce(withComments, kC14n + "\""s, kC14n + "#WithComments\""s);
    replaceOnce(withComments, "<ds:SignatureMethod", "<!-- signed note --><ds:SignatureMethod");
    // The hashed text contains the comment, and the verifier keeps it under #WithComments, so the
    // octets match.
    EXPECT_TRUE(XadesVerifier::verify(handSigned(withComments, obj)).signatureValid);

    // Under plain C14N the comment is not part of the signed octets, so a
    // value computed over the text with the comment does not verify.
    std::string withComment = plain;
    replaceOnce(withComment, "<ds:SignatureMethod", "<!-- note --><ds:SignatureMethod");
    // The hashed text still contains the comment, but the verifier drops it, so the hashes differ.
    EXPECT_FALSE(XadesVerifier::verify(handSigned(withComment, obj)).signatureValid);
}

// RSA signers that leave out the NULL parameters of the DigestInfo's
// AlgorithmIdentifier (RFC 4055 2.1) are accepted too.
TEST_F(XadesVerifierTest, Signature_RsaDigestInfoWithoutNullAccepted) {
    const std::string obj = object("obj", "x");
    const std::string info = signedInfo(reference("#obj", digestOf(obj)));
    const Bytes digest = computeHash(asBytes(info), HashAlgorithm::sha256);
    // Hand-built encoding prefix followed by the SHA-256 digest, giving a DigestInfo without the
    // NULL parameters.
    Bytes digestInfo = *fromHex("302f300b06096086480165030402010420");
    digestInfo.insert(digestInfo.end(), digest.begin(), digest.end());
    // Signing the raw DigestInfo with PKCS#1 v1.5 padding stops OpenSSL from wrapping the data in
    // a DigestInfo of its own.
    EvpPkeyCtx ctx(EVP_PKEY_CTX_new(s_rsa.get(), nullptr));
    // 256 bytes is the modulus length of the 2048-bit key, the size of the signature.
    std::size_t length = 256;
    Bytes value(length);
    test::sslCheck(ctx && EVP_PKEY_sign_init(ctx.get()) == 1 &&
                       EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
                       EVP_PKEY_sign(ctx.get(), value.data(), &length, digestInfo.data(), digestInfo.size()) == 1,
                   "sign");
    std::string xml = handSigned(info, obj);
    // 19 is the length of <ds:SignatureValue>; the old value runs up to the next < and is replaced
    // by the new one.
    const auto at = xml.find("<ds:SignatureValue>") + 19;
    xml.replace(at, xml.find('<', at) - at, base64Encode(value));
    EXPECT_TRUE(XadesVerifier::verify(xml).signatureValid);
}

// ---- what a reference digests -------------------------------------------

// URI "" is the whole document without comments; the enveloped-signature
// transform takes out this ds:Signature and nothing else.
TEST_F(XadesVerifierTest, WholeDocument_EnvelopedTransformRemovesOnlyThisSignature) {
    // What remains after the signature is removed, comments are dropped and the split text joins
    // up as payload.
    const std::string canonicalDoc = "<doc><data a=\"1\">payload</data></doc>";
    const std::string info = signedInfo(reference("", digestOf(canonicalDoc), kSha256, transform(kEnveloped)));
    // The comment before the root and the one inside the text are both left out of URI ""; the
    // signature sits inside doc after data, where the transform removes it.
    const std::string xml = handSigned(info, "", "<!-- before --><doc><data a=\"1\">pay<!-- c -->load</data>", "</doc>");
    const XadesVerifyResult r = XadesVerifier::verify(xml);
    EXPECT_TRUE(r.referencesValid) << r.errors.front();
    EXPECT_TRUE(r.signatureValid);

    // Content added after signing under an element named Signature stays
    // part of what is digested.
    std::string injected = xml;
    // An unprefixed Signature is in no namespace, so the transform keeps it; it also comes after
    // the real signature, which the finder still reaches first.
    replaceOnce(injected, "</doc>", "<Signature>pay 1000 EUR</Signature></doc>");
    EXPECT_EQ(XadesVerifier::verify(injected).errors, std::vector<std::string>{"Reference(): digest mismatch."});
    std::string injectedDs = xml;
    // Inserted ahead of the real signature, so the first-in-document-order search picks it.
    replaceOnce(injectedDs, "<doc>", "<doc><ds:Signature xmlns:ds=\""s + kDs + "\">x</ds:Signature>");
    // The first Signature is now the injected one: it has no SignedInfo.
    EXPECT_THROW(XadesVerifier::verify(injectedDs), XadesVerifyException);

    // Without the transform the signature is part of its own reference.
    const std::string noTransform = handSigned(signedInfo(reference("", digestOf(canonicalDoc))), "", "<doc><data a=\"1\">payload</data>", "</doc>");
    EXPECT_EQ(XadesVerifier::verify(noTransform).errors, std::vector<std::string>{"Reference(): digest mismatch."});
}

TEST_F(XadesVerifierTest, ById_CommentsInsideTheTargetDoNotCount) {
    const std::string obj = object("obj", "<item>a</item>");
    const std::string info = signedInfo(reference("#obj", digestOf(obj)));
    // No xmlns:ds here: the declaration in scope from ds:Signature is written on the apex, so the
    // canonical form matches object(), with both comments dropped.
    const std::string withComment = "<ds:Object Id=\"obj\"><!-- note --><item>a<!-- x --></item></ds:Object>";
    const XadesVerifyResult r = XadesVerifier::verify(handSigned(info, withComment));
    EXPECT_TRUE(r.referencesValid) << r.errors.front();
}

// Inclusive C14N writes the namespace declarations and xml:* attributes in
// scope on the apex (C14N 1.0 2.4), sorts attributes by namespace URI (the
// XML namespace sorts before "urn:p") then local name, and escapes a
// carriage return in text.
TEST_F(XadesVerifierTest, Canonicalize_InPlaceWithInheritedNamespaces) {
    // The xml:lang on r is inherited and written on e, and &#13; in text is parsed to a carriage
    // return.
    const XmlDocument doc = XmlDocument::parse(
        "<r xmlns=\"urn:d\" xmlns:p=\"urn:p\" xml:lang=\"tr\"><e b=\"1\" a=\"2\" p:z=\"3\" Id=\"t\">x&#13;y<empty/>"
        "</e></r>");
    EXPECT_EQ(Access::canonicalize(Access::findElementById(doc.root(), "t")),
              "<e xmlns=\"urn:d\" xmlns:p=\"urn:p\" Id=\"t\" a=\"2\" b=\"1\" xml:lang=\"tr\" p:z=\"3\">x&#xD;y"
              "<empty></empty></e>");
}

TEST_F(XadesVerifierTest, Finders_SignatureRootOrNestedAndIdPrecedence) {
    const XmlDocument nested = XmlDocument::parse(
        "<a Id=\"root\"><b><Signature n=\"1\"/></b><x:Signature xmlns:x=\"urn:x\" n=\"2\"/>"
        "<c id=\"k\" Id=\"other\"/><d ID=\"k\"/><e id=\"m\"/></a>");
    // The nested Signature under b comes before x:Signature in document order, so it is found even
    // though it is deeper.
    xmlNode* found = Access::findSignatureElement(nested.root());
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(Access::canonicalize(found), "<Signature n=\"1\"></Signature>");
    EXPECT_EQ(Access::findElementById(nested.root(), "root"), nullptr) << "the element itself is not examined";
    // c has id k but also Id other, so the search moves on to d, whose ID k matches.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Access::findElementById(nested.root(), "k")->name)), "d")
        << "an element with Id is not found through its id";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Access::findElementById(nested.root(), "m")->name)), "e");
    const XmlDocument root = XmlDocument::parse("<Signature/>");
    // A root named Signature is returned itself.
    EXPECT_EQ(Access::findSignatureElement(root.root()), root.root());
}

// Each URI is passed to both lookups; a digest URI must give nothing as a signature method, and
// the reverse holds as well.
TEST(XadesVerifierHashes, AlgorithmByUriEnding) {
    const struct {
        const char* uri;
        std::optional<HashAlgorithm> digest, signature;
    } cases[] = {
        {"http://www.w3.org/2001/04/xmlenc#sha256", HashAlgorithm::sha256, std::nullopt},
        {"urn:x#SHA384", HashAlgorithm::sha384, std::nullopt},
        {"http://www.w3.org/2001/04/xmlenc#sha512", HashAlgorithm::sha512, std::nullopt},
        {"http://www.w3.org/2000/09/xmldsig#sha1", std::nullopt, std::nullopt},
        {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha384", std::nullopt, HashAlgorithm::sha384},
        {"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha512", std::nullopt, HashAlgorithm::sha512},
        {"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256", std::nullopt, HashAlgorithm::sha256},
        {"http://www.w3.org/2000/09/xmldsig#rsa-sha1", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(Access::fromDigestMethod(std::string_view(c.uri)), c.digest);
        EXPECT_EQ(Access::forSignatureMethod(c.uri), c.signature);
    }
    // An absent DigestMethod attribute yields no algorithm.
    EXPECT_EQ(Access::fromDigestMethod(std::nullopt), std::nullopt);
}

// The signing time shown is one that a verified reference covers.
TEST_F(XadesVerifierTest, SigningTime_OnlyWhenSigned) {
    const std::string obj = object("obj", "x");
    // The SigningTime is in the document but no reference covers it, so it must not be reported.
    const std::string properties =
        "<ds:Object><QualifyingProperties><SignedProperties><SigningTime> 2026-01-02T03:04:05Z "
        "</SigningTime></SignedProperties></QualifyingProperties></ds:Object>";
    const XadesVerifyResult unsigned_ = XadesVerifier::verify(handSigned(signedInfo(reference("#obj", digestOf(obj))),
                                                                         properties + obj));
    EXPECT_TRUE(unsigned_.referencesValid);
    EXPECT_FALSE(unsigned_.signingTime.has_value());

    const std::string signedProperties =
        "<ds:Object><QualifyingProperties Target=\"#sig\"><SignedProperties Id=\"sp\"><SigningTime> "
        "2026-01-02T03:04:05Z </SigningTime></SignedProperties></QualifyingProperties></ds:Object>";
    // SignedProperties as apex, with xmlns:ds in scope from the signature and QualifyingProperties
    // left out; the spaces around the time are kept in the signed text.
    const std::string canonical =
        "<SignedProperties xmlns:ds=\""s + kDs + "\" Id=\"sp\"><SigningTime> 2026-01-02T03:04:05Z </SigningTime>"
        "</SignedProperties>";
    std::string xml = handSigned(signedInfo(reference("#sp", digestOf(canonical)) + reference("#obj", digestOf(obj))),
                                 signedProperties + obj);
    // The Id of the signature is not part of the canonical SignedInfo.
    replaceOnce(xml, "<ds:Signature ", "<ds:Signature Id=\"sig\" ");
    // The time is reported without its surrounding spaces, so the value is trimmed before being
    // parsed.
    const XadesVerifyResult signed_ = XadesVerifier::verify(xml);
    EXPECT_TRUE(signed_.referencesValid) << signed_.errors.front();
    EXPECT_EQ(signed_.signingTime, utc(2026, 1, 2, 3, 4, 5));
}

// XAdES placement: a reference by Id names an Object of its own signature,
// or the document around it; SignedProperties sit in that signature's
// QualifyingProperties, whose Target names it. Digests match in every case.
TEST_F(XadesVerifierTest, Placement_WrappedLayoutsAreErrors) {
    const std::string obj = object("obj", "x");
    const std::string objRef = reference("#obj", digestOf(obj));
    const std::string properties = "<SignedProperties Id=\"sp\"><SigningTime>2026-01-02T03:04:05Z</SigningTime>"
                                   "</SignedProperties>";
    // Digests the canonical SignedProperties, with ds declared from the enclosing signature.
    const std::string propertiesRef = reference(
        "#sp", digestOf("<SignedProperties xmlns:ds=\""s + kDs + "\" Id=\"sp\"><SigningTime>2026-01-02T03:04:05Z"
                        "</SigningTime></SignedProperties>"));
    // A signature of its own (signing nothing) that holds the object.
    const std::string decoy = "<ds:Signature xmlns:ds=\""s + kDs + "\"><ds:SignedInfo><ds:CanonicalizationMethod "
                              "Algorithm=\"" + kC14n + "\"/></ds:SignedInfo><ds:SignatureValue>AA==</ds:SignatureValue>" +
                              obj + "</ds:Signature>";
    // Wraps the properties in an Object whose QualifyingProperties Target is the given URI; only
    // #sig names the real signature.
    const auto qualifying = [&](const std::string& target) {
        return "<ds:Object><QualifyingProperties Target=\"" + target + "\">" + properties +
               "</QualifyingProperties></ds:Object>";
    };
    const struct {
        const char* name;
        std::string references, rest, before, after;
        std::vector<std::string> errors;
    } cases[] = {
        {"Object of this signature", objRef, obj, "", "", {}},
        {"enveloped: data in the document around it", objRef, "", "<doc>" + obj, "</doc>", {}},
        {"target inside KeyInfo", objRef, "<ds:KeyInfo>" + obj + "</ds:KeyInfo>", "", "",
         {"Reference(#obj): the target is not in an Object of this signature."}},
        {"target inside another signature", objRef, "", "<doc>", decoy + "</doc>",
         {"Reference(#obj): the target lies inside another signature."}},
        {"SignedProperties in place", propertiesRef + objRef, qualifying("#sig") + obj, "", "", {}},
        {"Target names another", propertiesRef + objRef, qualifying("#other") + obj, "", "",
         {"Reference(#sp): the QualifyingProperties Target does not name this signature."}},
        {"SignedProperties without QualifyingProperties", propertiesRef + objRef,
         "<ds:Object>" + properties + "</ds:Object>" + obj, "", "",
         {"Reference(#sp): the SignedProperties are not in this signature's QualifyingProperties."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string xml = handSigned(signedInfo(c.references), c.rest, c.before, c.after);
        // Adds the Id after signing; being on ds:Signature, it is outside the canonical
        // SignedInfo, so the signature stays valid.
        replaceOnce(xml, "<ds:Signature xmlns", "<ds:Signature Id=\"sig\" xmlns");
        // Each expected list holds only a placement error, since every digest matches.
        EXPECT_EQ(XadesVerifier::verify(xml).errors, c.errors);
    }
}

// ---- outside XML that is refused -----------------------------------------

TEST(XadesVerifierDocument, DoctypeRefusedBeforeAnyEntityIsRead) {
    // Nine entity levels each repeat the one below ten times, so lol9 would expand to 10^9 copies;
    // the test passes only if the DTD is refused before any expansion.
    const std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
        "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
        "<!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">"
        "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">"
        "<!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">"
        "<!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">"
        "<!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">"
        "<!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">"
        "<!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">"
        "<!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">]>"
        "<Signature><SignedInfo>&lol9;</SignedInfo></Signature>";
    // An internal subset with no entities, an external DTD, an external entity and the nested
    // expansion all get the same refusal.
    const char* cases[] = {
        "<!DOCTYPE Signature><Signature/>",
        "<!DOCTYPE Signature SYSTEM \"http://127.0.0.1:9/x.dtd\"><Signature/>",
        "<!DOCTYPE s [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><Signature>&x;</Signature>",
        laughs.c_str(),
    };
    // XmlDocumentError passes through the verifier untranslated; any other exception escapes the
    // test.
    for (const char* xml : cases) {
        SCOPED_TRACE(xml);
        try {
            XadesVerifier::verify(xml);
            ADD_FAILURE() << "accepted";
        } catch (const XmlDocumentError& e) {
            EXPECT_STREQ(e.what(), "XML documents with a DTD are not accepted.");
        }
    }
}

TEST(XadesVerifierDocument, SyntaxAndEntityErrorsPassThrough) {
    std::string deep;
    // The open tags are never closed.
    for (int i = 0; i < 100'000; ++i) deep += "<Signature>";  // libxml2's depth limit stays on
    // An empty input, an unclosed root, an undeclared entity, two roots and the deep nesting each
    // raise XmlDocumentError, not XadesVerifyException.
    for (const std::string& xml : {""s, "<Signature>"s, "<Signature>&undeclared;</Signature>"s, "<a/><b/>"s, deep}) {
        SCOPED_TRACE(xml.substr(0, 40));
        EXPECT_THROW(XadesVerifier::verify(xml), XmlDocumentError);
    }
    // The five predefined entities and character references are resolved.
    const XmlDocument doc = XmlDocument::parse("<a>&lt;&amp;&gt;&quot;&apos;&#x41;&#66;</a>");
    // &quot; and &apos; become literal characters, &#x41; and &#66; become A and B, and only &, <
    // and > are escaped again in text.
    EXPECT_EQ(Access::canonicalize(doc.root()), "<a>&lt;&amp;&gt;\"'AB</a>");
}

// Text is kept in nodes of bounded size; canonicalization writes adjacent
// text nodes as one run, so large content digests as it stands.
TEST(XadesVerifierDocument, LargeTextCanonicalizesAsOneRun) {
    std::string source, canonical;
    // Each chunk is 21 characters in source and canonical form alike and parses to 13 characters;
    // 142858 chunks reach 3,000,018 characters, so the text spans many nodes.
    while (source.size() < 3'000'000) {
        source += "abcdefghij&amp;&#13;\n";
        canonical += "abcdefghij&amp;&#xD;\n";
    }
    // The b element separates two long runs, checking that joining adjacent text nodes stops at
    // element boundaries.
    const XmlDocument doc = XmlDocument::parse("<a>" + source + "<b/>" + source + "</a>");
    EXPECT_EQ(Access::canonicalize(doc.root()), "<a>" + canonical + "<b></b>" + canonical + "</a>");
}

}  // namespace
}  // namespace korvessa::crypto
