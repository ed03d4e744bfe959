#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/file_util.h"
#include "core/pdf/compressed_objects.h"

namespace korvessa::crypto {

// The validation data of a document security store (ISO 32000-2 12.8.4.3):
// DER certificates, OCSPResponses and CertificateLists.
struct DssContents {
    std::vector<Bytes> certificates;
    std::vector<Bytes> ocspResponses;
    std::vector<Bytes> crls;

    bool empty() const { return certificates.empty() && ocspResponses.empty() && crls.empty(); }
};

// What incremental updates after a signed revision did, from harmless to
// not allowed, as the PAdES validators grade it (ISO 32000-2 12.8.2.2).
enum class ModificationLevel {
    none,
    // A document security store or a document timestamp: the long-term
    // levels add them after the signature they serve.
    ltaUpdates,
    // Field values and new signatures: what a later signer does.
    formFilling,
    // Comments and other annotations on the pages.
    annotations,
    // Anything else: page content, resources, objects rewritten in ways
    // the levels above do not explain.
    other,
};

std::string_view modificationLevelCode(ModificationLevel level);  // "none", "ltaUpdates", ...

// Reads what lies between the revisions of a PDF: objects are found by their
// "N G obj" headers outside stream data, as PadesHelper finds them, and
// those kept in object streams through the cross-reference streams. Construction reads the file once, in blocks,
// and keeps the headers (number, generation, offset; at most
// kMaxIndexedObjects); afterwards objects are read by offset. Holds at most
// the dictionaries of an update (kMaxUpdateText) and one stream of
// validation data (kMaxStreamBytes) besides. What cannot be read is
// reported, not thrown, where a verdict can still be given; file errors
// throw std::runtime_error naming the path.
class PdfRevisions {
public:
    // A certificate, OCSP response or CRL larger than this is left out.
    static constexpr std::size_t kMaxStreamBytes = 32u << 20;
    // Bounds on the document security store of a hostile file.
    static constexpr std::size_t kMaxDssEntries = 1024;
    // Dictionaries (stream data left out) of the updates after a revision;
    // an update with more is graded `other`.
    static constexpr std::size_t kMaxUpdateText = 16u << 20;
    // Headers kept; a file with more has no store read and every update
    // after a revision graded `other`.
    static constexpr std::size_t kMaxIndexedObjects = 1u << 20;

    explicit PdfRevisions(const std::filesystem::path& pdf);

    // The document security store of the file as it stands (the catalog of
    // its last revision); empty when it has none or it cannot be read.
    DssContents dss() const;

    // What the bytes after `revisionEnd` (the end of a signature's signed
    // ranges) changed. `added` is filled with short English notes of what
    // was seen ("document security store", "document timestamp",
    // "signature", "form field", "annotation", "page (object 3)", ...).
    ModificationLevel classifyUpdates(std::uint64_t revisionEnd, std::vector<std::string>* added = nullptr) const;

    // One-off forms of the above.
    static DssContents readDss(const std::filesystem::path& pdf) { return PdfRevisions(pdf).dss(); }
    static ModificationLevel classifyUpdates(const std::filesystem::path& pdf, std::uint64_t revisionEnd,
                                             std::vector<std::string>* added = nullptr) {
        return PdfRevisions(pdf).classifyUpdates(revisionEnd, added);
    }

private:
    struct Header {
        std::uint64_t number;
        std::uint64_t generation;
        std::uint64_t offset;
    };
    // The offset of the last header of the object before `end`.
    std::optional<std::uint64_t> _offsetOf(std::uint64_t number, std::uint64_t generation, std::uint64_t end) const;
    // The object as the revision that ends at `end` has it: from an object
    // stream when its newest cross-reference section says so, else by its
    // last header before `end`.
    std::optional<std::string> _objectText(std::uint64_t number, std::uint64_t generation, std::uint64_t end,
                                           const char* what) const;
    const pdf::CompressedObjects& _compressed(std::uint64_t end) const;
    ModificationLevel _classify(std::uint64_t revisionEnd, std::vector<std::string>* added) const;
    // The highest object number among the headers before `end`.
    std::uint64_t _highestBefore(std::uint64_t end) const;

    std::filesystem::path m_path;
    UniqueFd m_fd;
    std::uint64_t m_size = 0;
    std::vector<Header> m_headers;  // by number, generation, offset
    bool m_complete = true;         // every header fitted
    // The cross-reference index of the whole file and of the revision
    // last asked about, read when first needed.
    mutable std::unique_ptr<pdf::CompressedObjects> m_compressedWhole;
    mutable std::unique_ptr<pdf::CompressedObjects> m_compressedRevision;
    mutable std::uint64_t m_compressedRevisionEnd = 0;
};

}  // namespace korvessa::crypto
