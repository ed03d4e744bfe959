/*
 * Makes a fresh Ed25519 key pair for each call and signs manifest JSON with it, together with the
 * build's HMAC key.
 */
#pragma once

// A throw-away Ed25519 key pair for signing manifests in tests, and the
// HMAC key of the build. Header-only; link OpenSSL::Crypto and korvessa_net.

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <stdexcept>
#include <string>

#include "build_config.h"
#include "core/base/c_handle.h"
#include "core/net/manifest_signature.h"

namespace korvessa::test {

struct ManifestKeyPair {
    std::string privatePem;
    Bytes publicKey;  // raw 32 bytes

    static ManifestKeyPair generate() {
        EvpPkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
        if (!key) throw std::runtime_error("Ed25519 key generation failed");
        Bio bio(BIO_new(BIO_s_mem()));
        // The private key is written as unencrypted PEM, with no cipher and no passphrase.
        if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
            throw std::runtime_error("cannot write the Ed25519 key");
        char* data = nullptr;
        // `data` points into the BIO's own buffer, so it is copied before `bio` is freed.
        const long length = BIO_get_mem_data(bio.get(), &data);
        ManifestKeyPair pair;
        pair.privatePem.assign(data, static_cast<std::size_t>(length));
        pair.publicKey.resize(32);
        // `publicLength` goes in as the buffer size and comes back as the length that was written.
        std::size_t publicLength = pair.publicKey.size();
        if (EVP_PKEY_get_raw_public_key(key.get(), pair.publicKey.data(), &publicLength) != 1)
            throw std::runtime_error("cannot read the Ed25519 public key");
        return pair;
    }

    net::ManifestKeys keys() const { return {build::kResponseHmacKey, publicKey}; }

    // The document is taken by value, so the caller's copy stays unsigned and the signed copy is
    // returned.
    nlohmann::ordered_json sign(nlohmann::ordered_json document) const {
        net::ManifestSignature::sign(document, privatePem, build::kResponseHmacKey);
        return document;
    }
};

}  // namespace korvessa::test
