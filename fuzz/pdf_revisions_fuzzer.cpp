// Feeds arbitrary bytes to PdfRevisions as a file: the document security
// store of its last revision, the grading of the updates after a revision
// end chosen by the first input bytes (with the index made by a pass of its
// own, and by the signature search's), and the signatures the form leads
// to. Junk has answers (an empty
// store, `other`), never exceptions: a finding is any exception, a crash, an
// out-of-bounds read, undefined behaviour, or a store past its bounds.
//
//   TMPDIR=/dev/shm pdf_revisions_fuzzer -dict=fuzz/pades_extractor_fuzzer.dict CORPUS_DIR
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "scratch_file.h"
#include "core/base/file_util.h"
#include "core/pdf/pades_extractor.h"
#include "core/pdf/pdf_revisions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvessa;
    using namespace korvessa::crypto;
    static const ScratchFile file("pdf-revisions-fuzz");
    writeFileBytes(file.path(), ByteView(data, size));
    const std::uint64_t end = size >= 2 ? (data[0] << 8 | data[1]) % (size + 1) : 0;
    const PdfRevisions revisions(file.path());
    const DssContents dss = revisions.dss();
    if (dss.certificates.size() + dss.ocspResponses.size() + dss.crls.size() > PdfRevisions::kMaxDssEntries)
        std::abort();
    for (const auto* items : {&dss.certificates, &dss.ocspResponses, &dss.crls})
        for (const Bytes& item : *items)
            if (item.empty() || item.size() > PdfRevisions::kMaxStreamBytes) std::abort();
    std::vector<std::string> added;
    const ModificationLevel level = revisions.classifyUpdates(end, &added);
    if (end >= size && level != ModificationLevel::none) std::abort();

    // The same grade from the index the signature search makes.
    PdfRevisions::ObjectIndex index;
    try {
        (void)PadesExtractor::locateAll(file.path(), index.visits());
    } catch (const PadesExtractException&) {
        // No signature: the index is whole all the same.
    }
    if (PdfRevisions(file.path(), std::move(index)).classifyUpdates(end) != level) std::abort();

    if (const auto offsets = revisions.formSignatures()) {
        if (offsets->empty() || offsets->size() > PdfRevisions::kMaxFormFields) std::abort();
        try {
            for (const auto& location : PadesExtractor::locateAt(file.path(), *offsets))
                if (location.fileLength != size) std::abort();
        } catch (const PadesExtractException&) {
        }
    }
    return 0;
}
