// PAdES verification of a large PDF for timing and memory measurements.
//
//   pades_verify sign INPUT OUTPUT KEY.pem CERT.der
//       prepares INPUT with PadesHelper and embeds a CMS made with CmsBuilder
//       and the RSA key, as a token-backed signature would be;
//   pades_verify verify PDF
//       finds the first signature with PadesExtractor, streams its byte ranges
//       through the digest and checks the CMS: messageDigest against that
//       digest, the signature over the signed attributes with the embedded
//       certificate (OpenSSL, certificate not validated), and the coverage
//       of the byte ranges. Exit 0 when everything holds. Timings go to
//       stderr.
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/base/c_handle.h"
#include "core/base/file_util.h"
#include "core/cms/cms_builder.h"
#include "core/pdf/pades_extractor.h"
#include "core/pdf/pades_helper.h"

namespace {

using korvessa::Bytes;
using korvessa::ByteView;
using korvessa::HashAlgorithm;
using korvessa::crypto::PadesExtractor;

// Each failed OpenSSL step throws with the text prefixed by "OpenSSL: ". The throw is caught in
// main's std::exception handler, which prints it and exits 1.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("OpenSSL: ") + what);
}

// CKM_RSA_PKCS over the DigestInfo (RFC 8017 9.2), as a token signs.
Bytes signDigest(EVP_PKEY* key, ByteView digest) {
    static const unsigned char kSha256Prefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                                  0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    // The signed input is the fixed 19-byte table followed by the digest. No message digest is set
    // on the context, so PKCS#1 v1.5 padding wraps these bytes as they are and does not hash them
    // again.
    Bytes input(std::begin(kSha256Prefix), std::end(kSha256Prefix));
    input.insert(input.end(), digest.begin(), digest.end());
    korvessa::EvpPkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
    check(ctx && EVP_PKEY_sign_init(ctx.get()) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1,
          "sign init");
    // Size query first: a null output buffer makes EVP_PKEY_sign store the largest possible
    // signature length in len.
    std::size_t len = 0;
    check(EVP_PKEY_sign(ctx.get(), nullptr, &len, input.data(), input.size()) == 1, "sign size");
    Bytes sig(len);
    check(EVP_PKEY_sign(ctx.get(), sig.data(), &len, input.data(), input.size()) == 1, "sign");
    // The second call stores the length it actually wrote in len, so the buffer is trimmed to it.
    sig.resize(len);
    return sig;
}

// Sign mode returns 0 when it completes; any failure throws to main. The order matters:
// prepareForSigning writes OUTPUT and digests it; that digest goes into the signed attributes;
// those are signed; and embedSignature writes the CMS into the same OUTPUT, using `prepared`.
int sign(const char* input, const char* output, const char* keyPath, const char* certPath) {
    korvessa::CHandle<FILE, std::fclose> keyFile(std::fopen(keyPath, "r"));
    check(keyFile != nullptr, "open key");
    korvessa::EvpPkey key(
        PEM_read_PrivateKey(keyFile.get(), nullptr, nullptr, nullptr));
    check(key != nullptr, "read key");
    const Bytes certificate = korvessa::readFileBytes(certPath);

    using korvessa::crypto::CmsBuilder;
    using korvessa::crypto::PadesHelper;
    // The one timestamp goes to both the signed-attribute digest and buildSignedData. This way the
    // attributes the signature covers and the ones written into the CMS are built from the same
    // inputs.
    const auto time = korvessa::now();
    const auto prepared = PadesHelper::prepareForSigning(HashAlgorithm::sha256, input, output, std::nullopt, time);
    const Bytes toSign =
        CmsBuilder::computeSignedAttributesDigest(prepared.digest, HashAlgorithm::sha256, certificate, time);
    const Bytes cms = CmsBuilder::buildSignedData(prepared.digest, HashAlgorithm::sha256,
                                                  signDigest(key.get(), toSign), certificate, time);
    PadesHelper::embedSignature(cms, output, prepared);
    return 0;
}

// Seconds elapsed since t0, as a fraction, on the monotonic clock.
double since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Exits 1 when the file is not a PDF, printing the extractor's message. Otherwise it prints one
// verdict line to stdout and the timings to stderr.
int verify(const char* path) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!PadesExtractor::looksLikePdfFile(path)) {
        std::printf("%s\n", std::string(PadesExtractor::kNotPdfMessage).c_str());
        return 1;
    }
    const auto location = PadesExtractor::locate(path);
    const double locateSeconds = since(t0);

    // d2i_CMS_ContentInfo advances p, so a separate pointer is passed rather than the buffer's own
    // data.
    const unsigned char* p = location.cms.data();
    korvessa::CHandle<CMS_ContentInfo, CMS_ContentInfo_free> cms(
        d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(location.cms.size())));
    check(cms != nullptr, "parse CMS");
    // Only the first SignerInfo is checked. If the CMS has none, the lookup yields null and check
    // throws.
    CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
    check(signer != nullptr, "no SignerInfo");
    X509_ALGOR* digestAlgorithm = nullptr;
    CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, &digestAlgorithm, nullptr);
    const int nid = OBJ_obj2nid(digestAlgorithm->algorithm);
    // The digest algorithm declared by the signer selects the hash for re-digesting the byte
    // ranges. SHA-512 and SHA-384 map to their own values; any other OID is treated as SHA-256.
    const HashAlgorithm algorithm = nid == NID_sha512   ? HashAlgorithm::sha512
                                    : nid == NID_sha384 ? HashAlgorithm::sha384
                                                        : HashAlgorithm::sha256;

    const auto t1 = std::chrono::steady_clock::now();
    const Bytes digest = PadesExtractor::digestSignedContent(path, location, algorithm);
    const double digestSeconds = since(t1);

    const auto* messageDigest = static_cast<const ASN1_OCTET_STRING*>(CMS_signed_get0_data_by_OBJ(
        signer, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
    // A missing attribute gives null and counts as a mismatch. Otherwise the attribute's bytes
    // must equal the digest streamed over the byte ranges.
    const bool digestOk = messageDigest != nullptr &&
                          Bytes(messageDigest->data, messageDigest->data + messageDigest->length) == digest;
    // Passing no certificates makes OpenSSL match the signer against the certificates embedded in
    // the CMS; a result below 1 means none matched. CMS_SignerInfo_verify checks only the
    // signature over the signed attributes; messageDigest is compared above.
    const bool signatureOk =
        CMS_set1_signers_certs(cms.get(), nullptr, 0) >= 1 && CMS_SignerInfo_verify(signer) == 1;
    // Failed checks leave entries on OpenSSL's per-thread error queue. Clearing it keeps them out
    // of any later OpenSSL error report.
    ERR_clear_error();
    const auto coverage = PadesExtractor::coverage(location);

    std::printf("messageDigest %s, signature %s, %s, %llu bytes after the signed revision\n",
                digestOk ? "matches" : "DIFFERS", signatureOk ? "verifies" : "DOES NOT VERIFY",
                coverage.rangesMatchContents ? "ranges frame /Contents" : "RANGES DO NOT FRAME /Contents",
                static_cast<unsigned long long>(coverage.bytesAfterSignedRevision));
    std::fprintf(stderr, "locate %.3f s, digest %.3f s, total %.3f s\n", locateSeconds, digestSeconds, since(t0));
    // Exit 0 needs four things: the digest matches, the signature verifies, the ranges frame
    // /Contents, and nothing follows the signed revision. Any appended bytes give exit 1.
    return digestOk && signatureOk && coverage.rangesMatchContents && coverage.bytesAfterSignedRevision == 0 ? 0 : 1;
}

}  // namespace

// Exit codes: 2 for wrong usage, 1 after an exception or a failed verdict, and otherwise what sign
// or verify returns.
int main(int argc, char** argv) {
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "sign" && argc == 6) return sign(argv[2], argv[3], argv[4], argv[5]);
        if (mode == "verify" && argc == 3) return verify(argv[2]);
        std::fprintf(stderr, "usage: %s sign INPUT OUTPUT KEY.pem CERT.der | verify PDF\n", argv[0]);
        return 2;
    } catch (const korvessa::crypto::PadesExtractException& e) {
        std::fprintf(stderr, "%s\n", e.toString().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    return 1;
}
