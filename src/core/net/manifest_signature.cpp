/*
 * Checks and makes the Ed25519 signature of a server manifest, and gathers the build's keys for
 * checking it. signedText drops both signature members and canonicalises the rest, so signing and
 * verifying work over the same bytes. verify requires the HMAC envelope and then the Ed25519
 * signature. sign writes them in that order, so the HMAC is computed over a document that already
 * holds the Ed25519 member.
 */
#include "core/net/manifest_signature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <stdexcept>

#include "build_config.h"
#include "core/base/c_handle.h"
#include "core/net/signed_response.h"

namespace korvessa::net {
namespace {

using Json = nlohmann::ordered_json;

// Works on a copy, so the caller's document keeps its members, and erasing a member that is absent
// changes nothing.
Json withoutSignatures(const Json& document) {
    Json copy = document;
    copy.erase(SignedResponse::kSignatureMember);
    copy.erase(ManifestSignature::kEd25519Member);
    return copy;
}

// Only Ed25519 keys pass, so a PEM RSA or EC key that parses still fails here with the same kind
// of error as unreadable text.
EvpPkey readPrivateKey(std::string_view pem) {
    const Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) throw std::invalid_argument("Cannot read the private key");
    EvpPkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
        throw std::invalid_argument("The private key is not an Ed25519 key in PEM form");
    return key;
}

}  // namespace

// A public key that is not Base64, or that does not decode to exactly 32 bytes, leaves
// ed25519PublicKey empty, and verifyEd25519 then rejects every document.
ManifestKeys ManifestKeys::ofBuild() {
    ManifestKeys keys;
    keys.hmacKey = build::kResponseHmacKey;
    if (auto raw = base64Decode(build::kManifestPublicKey); raw && raw->size() == ManifestSignature::kPublicKeyBytes)
        keys.ed25519PublicKey = std::move(*raw);
    return keys;
}

std::string ManifestSignature::signedText(const Json& document) {
    return SignedResponse::canonicalJson(withoutSignatures(document));
}

bool ManifestSignature::verifyEd25519(const Json& document, ByteView publicKey) noexcept {
    try {
        if (!document.is_object() || publicKey.size() != kPublicKeyBytes) return false;
        const auto it = document.find(kEd25519Member);
        if (it == document.end() || !it->is_string()) return false;
        const auto signature = base64Decode(it->get_ref<const std::string&>());
        // An Ed25519 signature is 64 bytes, so a truncated or padded member gives false before
        // OpenSSL is called.
        if (!signature || signature->size() != 64) return false;
        const EvpPkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
        if (!key) return false;
        const EvpMdCtx ctx(EVP_MD_CTX_new());
        // Ed25519 is "pure": no digest is named, the whole message goes in one call.
        if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
        const std::string text = signedText(document);
        return EVP_DigestVerify(ctx.get(), signature->data(), signature->size(),
                                reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
    } catch (...) {
        // A document without a canonical form (NaN, too deep) verifies nothing.
        return false;
    }
}

bool ManifestSignature::verify(const Json& document, const ManifestKeys& keys) noexcept {
    try {
        // The && stops early, so the Ed25519 check runs only when the HMAC envelope holds.
        return SignedResponse::verify(document, keys.hmacKey) && verifyEd25519(document, keys.ed25519PublicKey);
    } catch (...) {
        return false;  // a "signature" member that is not a string
    }
}

void ManifestSignature::sign(Json& document, std::string_view privateKeyPem, std::string_view hmacKey) {
    if (!document.is_object()) throw std::invalid_argument("A manifest is a JSON object");
    const EvpPkey key = readPrivateKey(privateKeyPem);
    const std::string text = signedText(document);
    const EvpMdCtx ctx(EVP_MD_CTX_new());
    // EVP_DigestSign is called twice: first with a null buffer to learn the length (64 for
    // Ed25519), then to write the signature. The resize keeps whatever length the second call
    // reports.
    std::size_t length = 0;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1)
        throw std::invalid_argument("Cannot sign with this key");
    Bytes signature(length);
    if (EVP_DigestSign(ctx.get(), signature.data(), &length, reinterpret_cast<const unsigned char*>(text.data()),
                       text.size()) != 1)
        throw std::invalid_argument("Cannot sign with this key");
    signature.resize(length);
    // The signed text leaves out both members, so any existing signatureEd25519 is simply
    // overwritten. The HMAC is set last so that it is computed over the new Ed25519 member.
    document.erase(SignedResponse::kSignatureMember);
    document[kEd25519Member] = base64Encode(signature);
    document[SignedResponse::kSignatureMember] = SignedResponse::hmacOf(document, hmacKey);
}

std::string ManifestSignature::publicKeyBase64(std::string_view privateKeyPem) {
    const EvpPkey key = readPrivateKey(privateKeyPem);
    Bytes raw(kPublicKeyBytes);
    std::size_t length = raw.size();
    // A raw public part of any length other than 32 bytes fails here instead of being encoded.
    if (EVP_PKEY_get_raw_public_key(key.get(), raw.data(), &length) != 1 || length != kPublicKeyBytes)
        throw std::invalid_argument("Cannot read the public key");
    return base64Encode(raw);
}

}  // namespace korvessa::net
