// Feeds arbitrary bytes to PadesExtractor in both of its forms. The byte form
// runs over the input in memory; the path form reads it back from a file in
// blocks of 10 to 73 bytes (chosen by the first input byte), so that block
// borders fall inside keys, numbers and hex strings. PadesExtractException
// is the expected answer to junk. A finding is: any other exception, a
// crash, an out-of-bounds read, undefined behaviour, the two forms
// disagreeing, or a result that does not describe the input (a CMS that is
// not the start of the /Contents hex string, ranges outside the file), or
// the digests of one shared pass differing from those of passes of their own.
//
//   TMPDIR=/dev/shm pades_extractor_fuzzer -dict=fuzz/pades_extractor_fuzzer.dict CORPUS_DIR
//
// The scratch file lives in TMPDIR; on tmpfs the fuzzer runs ten times faster.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "scratch_file.h"
#include "core/base/file_util.h"
#include "core/crypto/digest.h"
#include "core/pdf/pades_extractor.h"

namespace korvessa::crypto {

// The unit test's access to the block size of the path form.
struct PadesExtractorTestAccess {
    static PadesSignatureLocation locate(const std::filesystem::path& path, std::size_t blockSize) {
        return PadesExtractor::_locate(path, blockSize);
    }
};

}  // namespace korvessa::crypto

namespace {

using namespace korvessa;
using namespace korvessa::crypto;

struct Outcome {
    bool failed = false;
    std::string error;
    PadesSignatureLocation location;
    Bytes contentDigest;
};

const std::filesystem::path& scratchFile() {
    static const ScratchFile file("pades-fuzz");
    return file.path();
}

bool isHex(std::uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

int hexValue(std::uint8_t c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input(data, size);

    Outcome bytes;
    try {
        bytes.location = PadesExtractor::locate(input);
        const PadesExtractedSignature sig = PadesExtractor::extract(input);
        if (sig.cms != bytes.location.cms) std::abort();
        const auto& r = bytes.location.byteRange;
        if (sig.signedContent.size() != r[1] + r[3]) std::abort();
        bytes.contentDigest = sha256(sig.signedContent);
    } catch (const PadesExtractException& e) {
        bytes.failed = true;
        bytes.error = e.what();
    }

    if (!bytes.failed) {
        const PadesSignatureLocation& loc = bytes.location;
        if (loc.fileLength != size) std::abort();
        for (std::size_t i = 0; i < 4; i += 2)
            if (loc.byteRange[i] > size || loc.byteRange[i + 1] > size - loc.byteRange[i]) std::abort();
        if (loc.contentsClose >= size || loc.contentsOpen + 1 >= loc.contentsClose || data[loc.contentsOpen] != '<' ||
            data[loc.contentsClose] != '>')
            std::abort();
        for (std::uint64_t i = loc.contentsOpen + 1; i < loc.contentsClose; ++i)
            if (!isHex(data[i])) std::abort();
        if (loc.cms.empty() || loc.cms.size() > PadesExtractor::kMaxCmsBytes ||
            2 * loc.cms.size() > loc.contentsClose - loc.contentsOpen - 1)
            std::abort();
        for (std::size_t i = 0; i < loc.cms.size(); ++i) {
            const std::uint8_t* h = data + loc.contentsOpen + 1 + 2 * i;
            if (loc.cms[i] != hexValue(h[0]) * 16 + hexValue(h[1])) std::abort();
        }
        (void)PadesExtractor::coverage(loc);
    }

    writeFileBytes(scratchFile(), input);
    const std::size_t blockSize = 10 + (size > 0 ? data[0] % 64 : 0);
    Outcome file;
    try {
        file.location = PadesExtractorTestAccess::locate(scratchFile(), blockSize);
        file.contentDigest = PadesExtractor::digestSignedContent(scratchFile(), file.location, HashAlgorithm::sha256);
    } catch (const PadesExtractException& e) {
        file.failed = true;
        file.error = e.what();
    }
    if (file.failed != bytes.failed || file.error != bytes.error) std::abort();
    if (!file.failed && (file.location.byteRange != bytes.location.byteRange ||
                         file.location.contentsOpen != bytes.location.contentsOpen ||
                         file.location.contentsClose != bytes.location.contentsClose ||
                         file.location.cms != bytes.location.cms || file.location.fileLength != size ||
                         file.contentDigest != bytes.contentDigest))
        std::abort();

    // Every signature's digest from the one shared pass equals its own.
    if (!file.failed) {
        const auto all = PadesExtractor::locateAll(scratchFile());
        std::vector<PadesExtractor::DigestRequest> requests;
        for (const auto& location : all) requests.push_back({&location, HashAlgorithm::sha256});
        const std::vector<Bytes> digests = PadesExtractor::digestSignedContents(scratchFile(), requests);
        for (std::size_t i = 0; i < all.size(); ++i)
            if (digests[i] != PadesExtractor::digestSignedContent(scratchFile(), all[i], HashAlgorithm::sha256))
                std::abort();
    }
    return 0;
}
