#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/bytes.h"

namespace korvessa::net {

// What a manifest of the application's server (trusted-CA list, update)
// must carry to be believed. The HMAC "signature" of SignedResponse keeps the
// envelope the server has always sent, but its key is in every copy of the
// program, so anyone holding one can forge it. What authenticates a manifest
// is "signatureEd25519": the Base64 of an Ed25519 signature (RFC 8032) over
// the canonical JSON of the document without both signature members, made
// with the maker's private key and checked against the public key of the
// build. The server signs Ed25519 first and computes the HMAC last, over
// everything but "signature" (so the HMAC covers "signatureEd25519" too).
struct ManifestKeys {
    std::string hmacKey;
    // Raw 32-byte Ed25519 public key; empty: no manifest verifies.
    Bytes ed25519PublicKey;

    // The keys of this build (build::kResponseHmacKey and
    // build::kManifestPublicKey).
    static ManifestKeys ofBuild();
};

class ManifestSignature {
public:
    static constexpr const char* kEd25519Member = "signatureEd25519";
    static constexpr std::size_t kPublicKeyBytes = 32;

    // Canonical JSON of `document` without "signature" and "signatureEd25519":
    // the bytes the Ed25519 signature covers.
    static std::string signedText(const nlohmann::ordered_json& document);

    // Whether "signatureEd25519" is a valid signature over signedText under
    // `publicKey`. False for a missing or malformed member, a key that is not
    // 32 bytes, or any non-object; never throws.
    static bool verifyEd25519(const nlohmann::ordered_json& document, ByteView publicKey) noexcept;

    // Both the HMAC envelope and the Ed25519 signature hold.
    static bool verify(const nlohmann::ordered_json& document, const ManifestKeys& keys) noexcept;

    // Adds "signatureEd25519" (with the private key in PEM, PKCS#8, as
    // `openssl genpkey -algorithm ed25519` writes it) and then the HMAC
    // "signature", replacing both when present. For the server's signing
    // tool and for tests. Throws std::invalid_argument for a key that is not
    // an Ed25519 private key.
    static void sign(nlohmann::ordered_json& document, std::string_view privateKeyPem, std::string_view hmacKey);

    // The raw public key of an Ed25519 private key in PEM, Base64-encoded as
    // the build setting takes it. Throws std::invalid_argument.
    static std::string publicKeyBase64(std::string_view privateKeyPem);
};

}  // namespace korvessa::net
