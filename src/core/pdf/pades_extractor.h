#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/parse_error.h"
#include "core/base/time_format.h"
#include "core/domain/enums.h"
#include "core/pdf/pdf_object_scanner.h"

namespace korvessa::crypto {

// A signed PDF whose signature cannot be taken out. `what()` is the message
// alone; `toString()` is the form the verification failure quotes.
class PadesExtractException : public ParseError {
public:
    explicit PadesExtractException(const std::string& message) : ParseError("PadesExtractException", message) {}
    std::string message() const { return what(); }
};

struct PadesExtractedSignature {
    Bytes cms;            // the DER element at the start of /Contents, padding left out
    Bytes signedContent;  // the first byte range followed by the second
};

// Where one signature of a file stands, without its signed bytes.
struct PadesSignatureLocation {
    std::array<std::uint64_t, 4> byteRange{};  // start 1, length 1, start 2, length 2; inside the file
    std::uint64_t contentsOpen = 0;            // the "<" of the /Contents hex string
    std::uint64_t contentsClose = 0;           // its ">"
    Bytes cms;
    std::uint64_t fileLength = 0;
    // Something other than "0" digits follows the CMS in the hex string:
    // room for a second signature container that a reader might take.
    bool trailingData = false;
    // A document timestamp (/Type /DocTimeStamp, /SubFilter /ETSI.RFC3161):
    // `cms` is a TimeStampToken whose imprint covers the byte ranges.
    bool documentTimestamp = false;
    // The signature dictionary's /M: the signing time the signer claims,
    // and under the ETSI baseline profile the only one (ISO 32000-2
    // 12.8.1); signed like the rest of the dictionary.
    std::optional<DateTime> claimedSigningTime;
};

// What the byte ranges leave unsigned (ISO 32000-1 12.8.1: everything but the
// /Contents string itself must be signed).
struct PadesCoverage {
    // Range 1 starts at 0, and the gap between the ranges is exactly the
    // /Contents hex string, angle brackets included.
    bool rangesMatchContents = false;
    // Bytes between the end of the signed ranges and the end of the file:
    // incremental updates written after signing (ISO 32000-1 7.5.6).
    std::uint64_t bytesAfterSignedRevision = 0;
};

// Takes the signatures of a PDF apart for verification. The file is handled
// as bytes, without a cross-reference table: a signature is a dictionary
// with /Type /Sig, a /ByteRange of four integers and a /Contents hex string
// (ISO 32000-1 12.8.1, Table 252), found in the indirect object "N G obj"
// that starts at most 64 KiB before its /ByteRange key (or before the gap of
// its ranges, where NSS writes /Contents first). The object is read with the
// PDF token grammar (strings, names, nested dictionaries and arrays), so a
// "/Contents <hex>" of another dictionary, a string or a stream is never
// taken for the signature's. A CMS of indefinite length (BER, as NSS writes
// it) ends at its end-of-contents octets.
//
// The byte form holds the file; the path form never does: `locate` reads it
// once in large blocks and keeps only the CMS, and `digestSignedContent`
// reads the two ranges a second time while hashing them. Both forms give the
// same answer and the same messages for the same bytes. Stateless; safe from
// any thread. Malformed files throw PadesExtractException; file errors throw
// std::runtime_error naming the path.
class PadesExtractor {
public:
    static constexpr std::string_view kNotPdfMessage = "File does not look like a PDF (missing %PDF header).";
    static constexpr std::string_view kNoByteRangeMessage = "No /ByteRange found in PDF.";
    static constexpr std::string_view kNoContentsMessage = "No /Contents <...> hex string found after /ByteRange.";
    // /ByteRange keys, none of them in a signature dictionary.
    static constexpr std::string_view kNoSignatureMessage =
        "No signature dictionary (/Type /Sig with /ByteRange and /Contents) found in PDF.";
    static constexpr std::string_view kTrailingDataError =
        "The /Contents hex string holds more than the CMS and its zero padding.";
    // A /Contents string that does not begin with a definite-length DER header.
    static constexpr std::string_view kNoDerElementMessage =
        "The /Contents hex string does not begin with a DER element.";
    // Verification texts for what `coverage` finds.
    static constexpr std::string_view kRangeMismatchError = "The signature's byte range does not match its /Contents.";
    // "The document was changed after it was signed (N bytes added after the
    // signed revision)."
    static std::string changedAfterSigningWarning(std::uint64_t bytesAdded);

    // A signature container has a few certificates, CRLs and OCSP answers;
    // one claiming more is refused rather than held in memory.
    static constexpr std::size_t kMaxCmsBytes = 16u << 20;
    static constexpr std::size_t kBlockSize = 4u << 20;  // reads of the path form
    // Bounds on hostile files: signatures verified, /ByteRange keys looked at.
    static constexpr std::size_t kMaxSignatures = 64;
    static constexpr std::size_t kMaxByteRangeKeys = 4096;

    // True when the first four bytes read "%PDF".
    static bool looksLikePdf(ByteView bytes);
    static bool looksLikePdfFile(const std::filesystem::path& path);

    // The first signature in file order.
    static PadesExtractedSignature extract(ByteView pdf);

    // Every signature, in file order (of their /Contents); at least one.
    static std::vector<PadesSignatureLocation> locateAll(ByteView pdf);
    static std::vector<PadesSignatureLocation> locateAll(const std::filesystem::path& pdfPath);
    // The same, reporting every object header and reference outside stream
    // data to `visits` from the same pass (see ObjectHeaderScanner).
    static std::vector<PadesSignatureLocation> locateAll(const std::filesystem::path& pdfPath,
                                                         const pdf::ObjectVisits& visits);
    // The signatures whose dictionaries are the objects with headers at
    // these offsets (from the document's form, PdfRevisions::formSignatures),
    // read as locateAll reads them, without a pass over the file; in file
    // order. Objects without a signature dictionary are passed over.
    static std::vector<PadesSignatureLocation> locateAt(const std::filesystem::path& pdfPath,
                                                        const std::vector<std::uint64_t>& objectOffsets);
    // The first of locateAll.
    static PadesSignatureLocation locate(ByteView pdf);
    static PadesSignatureLocation locate(const std::filesystem::path& pdfPath);
    // The digest of range 1 followed by range 2 of the file `location` was
    // found in. Throws std::runtime_error when the file's length has changed
    // since, or when the location does not fit it.
    static Bytes digestSignedContent(const std::filesystem::path& pdfPath, const PadesSignatureLocation& location,
                                     HashAlgorithm algorithm);

    // Several signatures' digests from one pass over the file: each block
    // read goes to every signature whose ranges hold it, each hashed on a
    // thread of its own, at most kParallelDigests at a time (a group more
    // costs a pass more). The same errors as digestSignedContent. Ranges
    // out of file order (range 2 before the end of range 1) are hashed by a
    // pass of their own.
    struct DigestRequest {
        const PadesSignatureLocation* location;
        HashAlgorithm algorithm;
    };
    static constexpr std::size_t kParallelDigests = 4;
    static std::vector<Bytes> digestSignedContents(const std::filesystem::path& pdfPath,
                                                   const std::vector<DigestRequest>& requests);

    static PadesCoverage coverage(const PadesSignatureLocation& location);

private:
    friend struct PadesExtractorTestAccess;  // the unit test reaches the helper through it

    // Two hex digits per byte; a single digit left at the end is dropped.
    static Bytes _hexToBytes(std::string_view hex);
    // `locate` with blocks of `blockSize` bytes, at least the length of the
    // longest key, so that tests can put every border everywhere.
    static std::vector<PadesSignatureLocation> _locateAll(const std::filesystem::path& pdfPath, std::size_t blockSize,
                                                          const pdf::ObjectVisits* visits = nullptr);
    static PadesSignatureLocation _locate(const std::filesystem::path& pdfPath, std::size_t blockSize);
};

}  // namespace korvessa::crypto
