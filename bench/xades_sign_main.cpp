// Signs one document as enveloping XAdES the way the signing provider does
// (streamed, the digest signed with a software RSA key standing in for the
// token), for timing and memory measurements:
//   xades_sign DOCUMENT OUTPUT KEY.pem CERT.der
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <exception>
#include <memory>

#include "core/base/file_util.h"
#include "core/xml/xades_builder.h"

int main(int argc, char** argv) {
    using namespace korvessa;
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s DOCUMENT OUTPUT KEY.pem CERT.der\n", argv[0]);
        return 2;
    }
    try {
        std::unique_ptr<FILE, int (*)(FILE*)> keyFile(std::fopen(argv[3], "rb"), &std::fclose);
        if (!keyFile) throw std::runtime_error("cannot open the key");
        std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(
            PEM_read_PrivateKey(keyFile.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
        if (!key) throw std::runtime_error("cannot read the key");
        const Bytes certificate = readFileBytes(argv[4]);

        TemporaryOutput output(argv[2], 0600);
        const auto prepared = crypto::XadesBuilder::prepareStreaming(
            argv[1], HashAlgorithm::sha256, "application/octet-stream", certificate, now(),
            static_cast<std::size_t>(EVP_PKEY_get_size(key.get())), output);

        // What the token does with CKM_RSA_PKCS over the DigestInfo.
        std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                   &EVP_PKEY_CTX_free);
        Bytes signature(static_cast<std::size_t>(EVP_PKEY_get_size(key.get())));
        std::size_t length = signature.size();
        if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
            EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1 ||
            EVP_PKEY_sign(ctx.get(), signature.data(), &length, prepared.digestToSign.data(),
                          prepared.digestToSign.size()) != 1)
            throw std::runtime_error("signing failed");
        signature.resize(length);
        crypto::XadesBuilder::assembleStreaming(prepared, signature, argv[1], HashAlgorithm::sha256, output);
        output.commit();
        std::printf("%s\n", toHex(prepared.digestToSign).c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
