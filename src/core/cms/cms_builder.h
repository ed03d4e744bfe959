#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/base/bytes.h"
#include "core/base/time_format.h"
#include "core/domain/enums.h"

namespace korvessa::crypto {

// The signer's certificate cannot be read where its serial number and issuer
// must be, or a timestamp token is not one DER element.
class CmsBuildError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Builds the detached CMS SignedData (RFC 5652) that is both the CAdES
// signature file and the content of a PDF signature. Two-phase: the token
// signs `computeSignedAttributesDigest`, then `buildSignedData` writes the
// same signed attributes again around that signature. Everything written is
// a pure function of the inputs, which is what makes the second call
// reproduce the bytes that were signed. Stateless; safe from any thread.
class CmsBuilder {
public:
    // Digest of the DER signed-attributes SET (contentType, signingTime,
    // messageDigest, signingCertificateV2) for these inputs: the value the
    // token signs. `contentDigest` is the digest of the signed data under
    // `hashAlgorithm`; it is not computed here. Without a signing time the
    // attribute is left out, as a PAdES baseline signature must (ETSI EN
    // 319 142-1 5.2.3: the time is the signature dictionary's /M). Throws
    // CmsBuildError.
    static Bytes computeSignedAttributesDigest(ByteView contentDigest, HashAlgorithm hashAlgorithm,
                                               ByteView certificateDer, std::optional<DateTime> signingTime);

    // The digest of a signed-attributes encoding with its first octet set to
    // 0x31, so the [0] IMPLICIT form taken out of a SignerInfo hashes as the
    // SET it stands for (RFC 5652 5.4).
    static Bytes getSignedAttributesHash(ByteView signedAttributes, HashAlgorithm hashAlgorithm);

    // ContentInfo DER of the detached SignedData: only the signer's
    // certificate, AlgorithmIdentifiers without parameters, and the
    // timestamp token (a TimeStampToken ContentInfo, copied as it stands) as
    // the id-aa-timeStampToken unsigned attribute when given. `signature` is
    // the PKCS#1 v1.5 value for RSA or the DER ECDSA-Sig-Value for EC.
    // Throws CmsBuildError.
    static Bytes buildSignedData(ByteView contentDigest, HashAlgorithm hashAlgorithm, ByteView signature,
                                 ByteView certificateDer, std::optional<DateTime> signingTime,
                                 std::optional<ByteView> timestampToken = std::nullopt);

    // Raw r ‖ s from a token (first half r, the rest s) to the DER
    // ECDSA-Sig-Value SEQUENCE { INTEGER r, INTEGER s } (RFC 3279 2.2.3) in
    // minimal form. An odd length gives s the extra octet. Never throws.
    static Bytes rawEcdsaToDer(ByteView rawSignature);

private:
    friend struct CmsBuilderTestAccess;  // the unit test reaches the helpers through it

    static Bytes _buildSignedAttributes(ByteView contentDigest, std::string_view digestOid,
                                        HashAlgorithm hashAlgorithm, ByteView certificateDer,
                                        std::optional<DateTime> signingTime);
    // [0] EXPLICIT: a 0xA0 element whose content is the whole encoding.
    static Bytes _tagExplicit(ByteView encoding);
    // [n] IMPLICIT of a constructed type: the encoding's own tag and length
    // replaced by 0xA0 + n and a new length.
    static Bytes _tagImplicit(unsigned n, ByteView encoding);
    // Content octets of the certificate's serialNumber INTEGER as they stand
    // (two's complement), so the value is reproduced exactly, sign included.
    static Bytes _extractSerial(ByteView certificateDer);
    // The issuer Name element's full encoding, byte for byte.
    static Bytes _extractIssuerDer(ByteView certificateDer);
    static Bytes _hashBytes(ByteView data, HashAlgorithm hashAlgorithm);
    // ECDSA for an id-ecPublicKey certificate; RSA PKCS#1 v1.5 for any other
    // key and for a certificate that cannot be read. Never throws.
    static std::string _signatureAlgorithmOid(ByteView certificateDer, HashAlgorithm hashAlgorithm);
    // Big-endian octets as a non-negative integer: the magnitude without
    // leading zero octets (empty for zero).
    static Bytes _bytesToUnsignedBigInt(ByteView octets);
};

}  // namespace korvessa::crypto
