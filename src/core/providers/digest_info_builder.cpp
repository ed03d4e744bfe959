/*
 * Wraps a precomputed digest in a DER DigestInfo, the SEQUENCE of an AlgorithmIdentifier (the hash
 * OID and NULL) and an OCTET STRING holding the digest. It first checks that the digest length
 * matches the chosen algorithm.
 */
#include "core/providers/digest_info_builder.h"

#include <stdexcept>
#include <string>

#include "core/der/der_writer.h"

namespace korvessa {
namespace {

std::size_t digestLength(HashAlgorithm algorithm) {
    switch (algorithm) {
        case HashAlgorithm::sha256: return 32;
        case HashAlgorithm::sha384: return 48;
        case HashAlgorithm::sha512: return 64;
    }
    // This is reached only for a value outside the three enumerators.
    return 0;
}

}  // namespace

Bytes DigestInfoBuilder::build(ByteView digest, HashAlgorithm hashAlgorithm) {
    // A 32-byte digest passed with sha384 throws here, because 32 is not 48, instead of encoding a
    // DigestInfo that would never match.
    if (digest.size() != digestLength(hashAlgorithm))
        throw std::invalid_argument("a " + std::string(algorithmName(hashAlgorithm)) + " digest has " +
                                    std::to_string(digestLength(hashAlgorithm)) + " bytes, not " +
                                    std::to_string(digest.size()));
    // The NULL parameters are written: RFC 8017 9.2 note 1 gives the encodings
    // with them, and they are what verifiers compare against.
    return der::build([&](der::Writer& w) {
        w.sequence([&](der::Writer& info) {
            info.sequence([&](der::Writer& algorithm) {
                algorithm.oid(oid(hashAlgorithm));
                algorithm.null();
            });
            info.octetString(digest);
        });
    });
}

}  // namespace korvessa
