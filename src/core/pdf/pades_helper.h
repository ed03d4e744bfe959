#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/base/bytes.h"
#include "core/base/file_util.h"
#include "core/base/time_format.h"
#include "core/domain/enums.h"
#include "core/pdf/pdf_revisions.h"

namespace korvessa::crypto {

// A PDF that cannot be prepared or a signature that does not fit. `what()` is
// the message alone, so the signing orchestration can word it as
// "Signing failed: " + what().
class PadesException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the tail of a PDF and its object headers tell about the document.
struct PdfInfo {
    std::uint64_t rootObjectNumber = 0;
    std::uint64_t rootGeneration = 0;
    // Offset of the last "<root> <gen> obj" header in the file.
    std::uint64_t catalogOffset = 0;
    // The number after the last "startxref".
    std::uint64_t previousXrefOffset = 0;
    // Largest object number in use: of any "<n> <g> obj" header outside
    // stream data, of the root, and one below the largest /Size outside
    // stream data (trailers and cross-reference streams), which also counts
    // the objects inside object streams.
    std::uint64_t highestObjectNumber = 0;
    std::optional<std::uint64_t> size;  // the last /Size
    std::optional<std::string> id;      // "[<first><second>]" from the last /ID
    // The document information dictionary of the last /Info (ISO 32000-1
    // 14.3.3): title, author and the like, kept in the signed copy.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> infoReference;
};

// Where the signature goes in a prepared file and what the signature covers.
struct PadesPrepareResult {
    Bytes digest;                     // over both byte ranges
    std::uint64_t contentsOffset = 0; // the "<" that opens /Contents
    std::uint64_t contentsLength = 0; // both angle brackets included
};

// Adds an invisible signature field to a PDF as an incremental update
// (ISO 32000-1 7.5.6) and later writes the CMS into its /Contents.
//
// Both operations are synchronous and throw: PadesException with the message
// of a malformed input or an oversized signature, std::runtime_error naming
// the path for file errors. The caller runs them on a worker and words the
// failure. Neither holds the document in memory: the input is read once, in
// blocks, while it is copied, hashed and scanned for object headers; the
// catalog is then read back by its offset.
class PadesHelper {
public:
    static constexpr std::size_t kPlaceholderDigits = 16384;           // room for 8192 CMS octets
    static constexpr std::size_t kContentsLength = kPlaceholderDigits + 2;
    static constexpr std::string_view kByteRangePlaceholder = "/ByteRange [0 0000000000 0000000000 0000000000]";
    static constexpr std::size_t kTailSize = 16384;
    static constexpr std::string_view kFieldName = "Signature1";  // of a document without form fields
    // ISO 32000-1 C.2: the largest object number a conforming reader takes.
    static constexpr std::uint64_t kMaxObjectNumber = 8'388'607;
    // A catalog is a small dictionary; one larger than this is refused rather
    // than held in memory.
    static constexpr std::size_t kMaxCatalogBytes = 8u << 20;

    // Writes `outputPath` as the input followed by the update holding a
    // zero-filled /Contents placeholder, and returns the digest of everything
    // but the placeholder under `hashAlgorithm`. The file appears at
    // `outputPath` only when preparation succeeded (it is built as a
    // TemporaryOutput beside it); the input is never changed. A reason that is
    // absent or empty writes no /Reason. `profile` chooses the /SubFilter:
    // adbe.pkcs7.detached, or ETSI.CAdES.detached for the baseline profile.
    // The file is created with the input's permission bits.
    static PadesPrepareResult prepareForSigning(HashAlgorithm hashAlgorithm, const std::filesystem::path& inputPath,
                                                const std::filesystem::path& outputPath,
                                                const std::optional<std::string>& reason, DateTime signingTime,
                                                PadesProfile profile = PadesProfile::adbe);
    // As above, into a temporary output the caller commits once the
    // signature is in it (see embedSignature below).
    static PadesPrepareResult prepareForSigning(HashAlgorithm hashAlgorithm, const std::filesystem::path& inputPath,
                                                TemporaryOutput& output, const std::optional<std::string>& reason,
                                                DateTime signingTime, PadesProfile profile = PadesProfile::adbe);

    // Throws the PadesException that preparing `pdfPath` would throw for its
    // trailer alone: no startxref or /Root, or "Encrypted PDFs cannot be
    // signed yet." Reads only the last kTailSize bytes, so callers ask it
    // before the PIN.
    static void checkSignable(const std::filesystem::path& pdfPath);

    // A document timestamp (ETSI EN 319 142-1 5.4, ISO 32000-2 12.8.5)
    // prepared in place: `document`, a working copy that holds a complete
    // PDF, gains an update with a /Type /DocTimeStamp dictionary
    // (/SubFilter /ETSI.RFC3161) in a new signature field, its /Contents
    // left for the RFC 3161 token over the returned digest.
    static PadesPrepareResult prepareDocumentTimestamp(HashAlgorithm hashAlgorithm, TemporaryOutput& document);

    // Appends to `document` (a working copy holding a complete PDF) an
    // update with a document security store (ISO 32000-2 12.8.4.3): the
    // catalog gains /DSS, whose /Certs, /OCSPs and /CRLs arrays keep the
    // entries of an earlier store and name one new stream per item of
    // `data`. Nothing signed changes.
    static void appendDss(TemporaryOutput& document, const DssContents& data);

    // Overwrites the placeholder of a prepared file, in place, with the CMS in
    // lower-case hex padded with "0". The file keeps its zero placeholder when
    // this throws.
    static void embedSignature(ByteView cms, const std::filesystem::path& outputPath, std::uint64_t contentsLength,
                               std::uint64_t contentsOffset);
    static void embedSignature(ByteView cms, const std::filesystem::path& outputPath,
                               const PadesPrepareResult& placeholder) {
        embedSignature(cms, outputPath, placeholder.contentsLength, placeholder.contentsOffset);
    }
    static void embedSignature(ByteView cms, TemporaryOutput& output, const PadesPrepareResult& placeholder);

private:
    friend struct PadesHelperTestAccess;  // the unit test reaches the helpers through it

    // The PDF is handled as bytes; a std::string holds them one char per byte.
    static PdfInfo _parsePdf(ByteView pdf);
    // The update of a signature or document timestamp field after the PDF
    // read from `in`: copied into `output` first, or, with `copy` false,
    // `in` is the output's own descriptor and the update is appended.
    static PadesPrepareResult _prepare(HashAlgorithm hashAlgorithm, int in, const std::filesystem::path& inputPath,
                                       TemporaryOutput& output, bool copy, const std::optional<std::string>& reason,
                                       DateTime signingTime, bool documentTimestamp,
                                       PadesProfile profile = PadesProfile::adbe);
    static std::string _readObjectContent(ByteView pdf, std::uint64_t offset);
    // The catalog's entries but /AcroForm, then "/AcroForm <number> 0 R".
    static std::string _addAcroFormToCatalog(std::string_view catalog, std::uint64_t acroFormNumber);
    // The value of the catalog's /AcroForm as written: "N G R" or a dictionary.
    static std::optional<std::string> _acroFormOf(std::string_view catalog);
    // The new AcroForm dictionary: the old form's fields (the inside of its
    // /Fields array) followed by the new field, every other entry of the old
    // form (/DR, /DA, /NeedAppearances, ...) as written, and /SigFlags 3.
    static std::string _mergeAcroForm(std::string_view oldForm, std::string_view oldFields,
                                      std::uint64_t fieldNumber);
    // "Signature1" for the first field; "Signature<k+1>" after k fields, so
    // the new field's name differs from those of earlier signatures.
    static std::string _fieldNameAfter(std::string_view oldFields);
    static std::string _formatPdfDate(DateTime time);
    // The inside of a literal string (ISO 32000-1 7.3.4.2) for bytes already
    // encoded: "\\", "\(", "\)", and "\r" for a carriage return, which readers
    // would otherwise turn into a line feed.
    static std::string _pdfStringEscape(std::string_view bytes);
    // One byte per code point of UTF-8 text; nullopt when a code point is
    // beyond U+00FF.
    static std::optional<std::string> _latin1(std::string_view utf8);
    // The /Reason string's bytes: Latin-1 when every character fits, else
    // UTF-16BE behind the byte-order mark FE FF (ISO 32000-1 7.9.2.2).
    static std::string _encodeTextString(std::string_view utf8);
    static std::int64_t _findBytes(std::string_view haystack, std::string_view needle);
    static void _replaceByteRangePlaceholder(std::string& bytes, const std::uint64_t (&byteRange)[4]);
    static void embedInto(ByteView cms, int fd, const std::filesystem::path& outputPath, std::uint64_t contentsLength,
                          std::uint64_t contentsOffset);
};

}  // namespace korvessa::crypto
