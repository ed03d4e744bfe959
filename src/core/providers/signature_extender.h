#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/file_util.h"
#include "core/base/time_format.h"
#include "core/domain/enums.h"
#include "core/domain/models.h"
#include "core/pki/revocation_checker.h"

namespace korvessa {

// A signature cannot be brought to the level asked: the file is no
// signature of ours to extend, the chain is not trusted, revocation data
// or a timestamp could not be had. `what()` is a whole sentence.
class ExtendError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Adds what the long-term levels need to an existing signature, ours or
// another producer's, without touching anything it signs: a signature
// timestamp when it has none (T), the certificates and revocation answers of
// its chain (LT), and an archive timestamp over all of it (LTA). CAdES takes
// unsigned attributes (ETSI EN 319 122-1 5.3, 5.5); XAdES unsigned signature
// properties (ETSI EN 319 132-1 5.3, 5.5), inserted into the text as it
// stands. Stateless apart from the sources given.
class SignatureExtender {
public:
    struct Sources {
        std::function<std::vector<CertificateInfo>()> trustedCertificates;
        crypto::HttpFetch fetch;
        // An RFC 3161 token over `imprint`, a digest made with `algorithm`;
        // throws with a sentence for the user when none can be had.
        std::function<Bytes(ByteView imprint, HashAlgorithm algorithm)> timestamp;
    };

    struct Outcome {
        std::string outputPath;
        std::optional<DateTime> timestampTime;  // of the last timestamp added
        std::vector<std::string> added;         // "signature timestamp", "validation data", "archive timestamp"
    };

    // Only LT and LTA (and LTATSA, made as LTA) are levels to extend to.
    static bool extendable(SignatureLevel level);

    // The digest of the signed content under an algorithm.
    using ContentDigest = std::function<Bytes(HashAlgorithm)>;

    // SignerInfo `signer` of a DER CMS brought to `level`. Throws ExtendError.
    static Bytes extendCms(ByteView cms, std::size_t signer, SignatureLevel level, const ContentDigest& content,
                           const Sources& sources, Outcome& outcome);
    // The first ds:Signature of an XAdES document brought to `level`.
    // Throws ExtendError.
    static std::string extendXades(const std::string& xml, SignatureLevel level, const Sources& sources,
                                   Outcome& outcome);

    // Every signature of the PDF in `document` (a working copy holding the
    // complete file) brought to `level` by incremental updates (ETSI EN
    // 319 142-1 5.4): a document timestamp first when a signature has no
    // timestamp (T), a document security store with the validation data of
    // every signer's chain and timestamp authority (LT), and a document
    // timestamp over all of it (LTA). Nothing signed changes. Throws
    // ExtendError.
    static void extendPdf(TemporaryOutput& document, SignatureLevel level, const Sources& sources, Outcome& outcome);

    // A signature file: a .p7s (the content beside it, without the
    // extension, or given), an XML signature or a signed PDF. The result replaces the file,
    // or goes to `output`. Throws ExtendError.
    static Outcome extendFile(const std::filesystem::path& file, const std::optional<std::filesystem::path>& content,
                              const std::optional<std::filesystem::path>& output, SignatureLevel level,
                              const Sources& sources);

private:
    static Bytes _timestamp(const Sources& sources, ByteView imprint, HashAlgorithm algorithm, Outcome& outcome);
};

}  // namespace korvessa
