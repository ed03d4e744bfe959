// Driver for bench/xades_verify_bench.sh.
//
//   xades_verify sign CONTENT KEY_PEM CERT_DER OUT   enveloping XAdES of CONTENT (SHA-256)
//   xades_verify verify FILE                         XadesVerifier::verifyFile
//   xades_verify verify-text FILE                    the file read into memory, then verify
//
// Prints the verdict and exits 0 only when references and signature verify.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "core/base/time_format.h"
#include "core/crypto/digest.h"
#include "core/xml/xades_builder.h"
#include "core/xml/xades_verifier.h"

namespace {

using namespace korvessa;

// The file is opened at its end in binary mode, so tellg gives its size in bytes. An empty file
// yields an empty string.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::string text(static_cast<std::size_t>(in.tellg()), '\0');
    // The position must return to the start before the read; the sized string is then filled in
    // one call.
    in.seekg(0);
    if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) throw std::runtime_error("cannot read " + path);
    return text;
}

// RSA PKCS#1 v1.5 over a SHA-256 DigestInfo, as a token signs.
Bytes signDigest(const std::string& keyPath, const Bytes& digest) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(keyPath.c_str(), "r"), &std::fclose);
    if (!file) throw std::runtime_error("cannot read " + keyPath);
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr),
                                                      &EVP_PKEY_free);
    std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                              &EVP_PKEY_CTX_free);
    // The input is the fixed hex prefix followed by the digest. PKCS#1 v1.5 padding is applied to
    // these bytes without hashing them again.
    Bytes input = *fromHex("3031300d060960864801650304020105000420");
    input.insert(input.end(), digest.begin(), digest.end());
    std::size_t length = 0;
    // The checks run in order, so a null key or context throws before either is used. The size
    // call writes the largest signature length into length.
    if (!key || !ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_sign(ctx.get(), nullptr, &length, input.data(), input.size()) != 1)
        throw std::runtime_error("cannot sign with " + keyPath);
    Bytes signature(length);
    if (EVP_PKEY_sign(ctx.get(), signature.data(), &length, input.data(), input.size()) != 1)
        throw std::runtime_error("signing failed");
    // The signing call stores the length it actually wrote, and the buffer is trimmed to it.
    signature.resize(length);
    return signature;
}

}  // namespace

// Exit codes: 0 after a sign, or a verify where both references and signature hold; 1 when either
// verdict fails; 2 for an exception or wrong usage.
int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "sign" && argc == 6) {
            const std::string content = readAll(argv[2]);
            const std::string certificate = readAll(argv[4]);
            // The whole content and certificate are held in memory. assemble then needs the
            // signature made over prepared.digestToSign.
            const crypto::XadesPrepared prepared = crypto::XadesBuilder::prepare(
                asBytes(content), HashAlgorithm::sha256, "application/octet-stream", asBytes(certificate), now());
            const std::string xml =
                crypto::XadesBuilder::assemble(prepared, signDigest(argv[3], prepared.digestToSign));
            std::ofstream(argv[5], std::ios::binary) << xml;
            return 0;
        }
        if ((mode == "verify" || mode == "verify-text") && argc == 3) {
            // "verify" hands the path to verifyFile, while "verify-text" first loads the whole
            // file into a string. Comparing the two modes times the file-based call against the
            // in-memory one on the same input.
            const crypto::XadesVerifyResult r = mode == "verify"
                                                    ? crypto::XadesVerifier::verifyFile(argv[2])
                                                    : crypto::XadesVerifier::verify(readAll(argv[2]));
            std::cout << "references " << (r.referencesValid ? "valid" : "INVALID") << ", signature "
                      << (r.signatureValid ? "valid" : "INVALID") << "\n";
            // Each error from the verifier is listed under the verdict line, whether or not the
            // verdict passed.
            for (const std::string& e : r.errors) std::cout << "  " << e << "\n";
            return r.referencesValid && r.signatureValid ? 0 : 1;
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 2;
    }
    // This is reached when the mode is unknown or its argument count is wrong, for example
    // "verify" given with no FILE.
    std::cerr << "usage: xades_verify sign CONTENT KEY_PEM CERT_DER OUT | verify FILE | verify-text FILE\n";
    return 2;
}
