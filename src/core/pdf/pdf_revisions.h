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
#include "core/pdf/pdf_object_scanner.h"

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

// Reads what lies between the revisions of a PDF. Objects are found as the
// revision's cross-reference sections place them (in the open or in object
// streams); where the sections do not lead to one, by its last "N G obj"
// header outside stream data, as PadesHelper finds them. The headers take a
// pass over the file: made when first needed, or handed over from a pass
// that read the file anyway (PadesExtractor::locateAll). Grading updates
// needs them (an object the sections leave out still counts as in use);
// reading the store does not. At most kMaxIndexedObjects headers are kept.
// Holds at most the dictionaries of an update (kMaxUpdateText) and one
// stream of validation data (kMaxStreamBytes) besides. What cannot be read
// is reported, not thrown, where a verdict can still be given; file errors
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
    // Headers kept, and numbers referenced; a file with more has every
    // update after a revision graded `other`.
    static constexpr std::size_t kMaxIndexedObjects = 1u << 20;

    struct Header {
        std::uint64_t number;
        std::uint64_t generation;
        std::uint64_t offset;
    };
    // The object headers and references a pass over the whole file visits:
    // give `visits()` to the pass, then the index to the constructor.
    class ObjectIndex {
    public:
        pdf::ObjectVisits visits();

    private:
        friend class PdfRevisions;
        void header(std::uint64_t number, std::uint64_t generation, std::uint64_t offset);
        void reference(std::uint64_t number, std::uint64_t offset);
        // By number with the first offset of each; past kMaxIndexedObjects
        // distinct numbers the references are given up (incomplete).
        void compactReferences();
        void sort();

        std::vector<Header> m_headers;
        bool m_complete = true;  // every header fitted
        // Number and the offset of its first reference.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> m_references;
        bool m_referencesComplete = true;
    };

    explicit PdfRevisions(const std::filesystem::path& pdf);
    // With the index of the file as it stands, made by another pass.
    PdfRevisions(const std::filesystem::path& pdf, ObjectIndex index);

    // The document security store of the file as it stands (the catalog of
    // its last revision); empty when it has none or it cannot be read.
    DssContents dss() const;

    // Where the signature values of the document's form are: the header
    // offsets of the objects the /V entries of its fields name (down their
    // /Kids), in field order, found through the cross-reference sections
    // alone. nullopt when the sections do not lead through the form, or it
    // names no such object: the signatures are then to be searched for.
    // At most kMaxFormFields fields, kMaxFieldDepth levels.
    static constexpr std::size_t kMaxFormFields = 4096;
    static constexpr std::size_t kMaxFieldDepth = 32;
    std::optional<std::vector<std::uint64_t>> formSignatures() const;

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
    // The last header of the object before `end`.
    std::optional<std::uint64_t> _headerBefore(std::uint64_t number, std::uint64_t generation, std::uint64_t end) const;
    // The object's header as the revision that ends at `end` places it.
    std::optional<std::uint64_t> _offsetOf(std::uint64_t number, std::uint64_t generation, std::uint64_t end) const;
    // The object as the revision that ends at `end` has it.
    std::optional<std::string> _objectText(std::uint64_t number, std::uint64_t generation, std::uint64_t end,
                                           const char* what) const;
    const pdf::CompressedObjects& _sections(std::uint64_t end) const;
    // Headers by number, generation and offset; the pass is made when
    // first asked.
    const ObjectIndex& _index() const;
    // Whether the first `end` bytes refer to object `number`: in the open,
    // or inside the revision's object streams. True when that cannot be
    // told (too many references, streams that cannot be read).
    bool _referencedBefore(std::uint64_t number, std::uint64_t end) const;
    ModificationLevel _classify(std::uint64_t revisionEnd, std::vector<std::string>* added) const;
    // The highest object number in use before `end`.
    std::uint64_t _highestBefore(std::uint64_t end) const;

    std::filesystem::path m_path;
    UniqueFd m_fd;
    std::uint64_t m_size = 0;
    mutable std::optional<ObjectIndex> m_index;
    // The numbers the object streams of the revision that ends at
    // m_compressedReferencesEnd refer to; nullopt when they cannot be read.
    mutable std::optional<std::vector<std::uint64_t>> m_compressedReferences;
    mutable std::optional<std::uint64_t> m_compressedReferencesEnd;
    // The cross-reference sections of the whole file and of the revision
    // last asked about, read when first needed.
    mutable std::unique_ptr<pdf::CompressedObjects> m_sectionsWhole;
    mutable std::unique_ptr<pdf::CompressedObjects> m_sectionsRevision;
    mutable std::uint64_t m_sectionsRevisionEnd = 0;
};

}  // namespace korvessa::crypto
