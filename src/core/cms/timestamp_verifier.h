#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/time_format.h"
#include "core/domain/enums.h"
#include "core/domain/models.h"

namespace korvessa::crypto {

// What one RFC 3161 TimeStampToken proves about the data it was asked for.
struct TimestampCheck {
    enum class Outcome {
        valid,      // authentic, over this data, from a trusted authority
        invalid,    // broken: a signature, an imprint or a time does not hold
        untrusted,  // intact, but its authority does not reach a trusted anchor
    };
    Outcome outcome = Outcome::invalid;
    std::optional<DateTime> genTime;  // read from the TSTInfo, whatever the outcome
    std::string authority;            // the TSA certificate's subject CN, when found
    std::optional<CertificateInfo> authorityCertificate;
    std::vector<std::string> errors;    // why it is invalid
    std::vector<std::string> warnings;  // why it is untrusted

    bool valid() const { return outcome == Outcome::valid; }
};

// Validates timestamp tokens wherever a signature carries one: a CAdES
// signature-time-stamp, an XAdES SignatureTimeStamp, a PDF document
// timestamp, an archive timestamp. Stateless; safe from any thread.
class TimestampVerifier {
public:
    // The digest, under the algorithm the token names, of the data the token
    // must cover (a signature value, a canonical XML element, a PDF's byte
    // ranges). Computed only once the token's algorithm is known.
    using ImprintSource = std::function<Bytes(HashAlgorithm)>;

    // RFC 3161 2.4.2 and 2.3: the token is a SignedData over a TSTInfo whose
    // messageImprint equals `imprint`; its SignerInfo verifies with the key
    // of a certificate in the token (or in `extraCertificates`) that carries
    // the id-kp-timeStamping purpose and that, like every certificate of its
    // chain, was valid at genTime; that chain reaches one of `trusted`.
    // Never throws.
    static TimestampCheck verify(ByteView token, const ImprintSource& imprint,
                                 const std::vector<CertificateInfo>& trusted,
                                 const std::vector<Bytes>& extraCertificates = {});

    // The certificates a token carries (the TSA's, maybe its chain), for
    // validation data collected around it; empty when it does not read.
    static std::vector<Bytes> certificatesOf(ByteView token);

    // The algorithm of the token's message imprint, so that the data it
    // covers can be hashed before the token is judged; nullopt when the
    // token does not read or names an algorithm not supported.
    static std::optional<HashAlgorithm> imprintAlgorithmOf(ByteView token);

private:
    friend struct TimestampVerifierTestAccess;

    struct TstInfo {
        std::string hashOid;
        Bytes hashedMessage;
        DateTime genTime;
    };
    // TSTInfo (RFC 3161 2.4.2); nullopt when it does not read.
    static std::optional<TstInfo> _readTstInfo(ByteView content);
    static bool _hasTimeStampingPurpose(ByteView certificate);
};

}  // namespace korvessa::crypto
