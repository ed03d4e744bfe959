// Feeds arbitrary bytes to the reader of cross-reference and object streams.
// The first byte chooses what is fed: the whole input as a file (the walk
// along /Prev, then the objects it locates), a cross-reference stream's
// dictionary and decoded rows, an object stream's dictionary and data, or
// predictor parameters and encoded rows. A finding is any exception, a
// crash, an out-of-bounds read, undefined behaviour, or a result past its
// bounds (more entries or objects than allowed, predictor output longer
// than its input).
//
//   TMPDIR=/dev/shm compressed_objects_fuzzer -dict=fuzz/pades_extractor_fuzzer.dict CORPUS_DIR
#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "scratch_file.h"
#include "core/base/file_util.h"
#include "core/pdf/compressed_objects.h"
#include "core/pdf/pdf_syntax.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvessa;
    using korvessa::crypto::pdf::CompressedObjects;
    if (size < 2) return 0;
    const std::uint8_t mode = data[0] % 4;
    const ByteView rest(data + 1, size - 1);
    // Dictionary text up to the first NUL, the stream's data after it.
    const auto split = [&rest]() {
        std::size_t i = 0;
        while (i < rest.size() && rest[i] != 0) ++i;
        const std::string_view dictionary(reinterpret_cast<const char*>(rest.data()), i);
        return std::pair{dictionary, i < rest.size() ? rest.subspan(i + 1) : ByteView{}};
    };
    switch (mode) {
        case 0: {
            static const ScratchFile file("compressed-objects-fuzz");
            writeFileBytes(file.path(), rest);
            const UniqueFd fd(::open(file.path().c_str(), O_RDONLY | O_CLOEXEC));
            if (!fd) std::abort();
            const CompressedObjects objects(fd.get(), file.path(), rest.size());
            for (std::uint64_t number = 0; number < 16; ++number) {
                if (const auto text = objects.object(number))
                    if (text->size() > CompressedObjects::kMaxObjectStreamBytes) std::abort();
                if (const auto at = objects.locate(number); at && at->kind == CompressedObjects::Location::Kind::offset)
                    (void)CompressedObjects::objectsOfStreamAt(fd.get(), file.path(), at->offset);
            }
            (void)crypto::pdf::readTail(fd.get(), rest.size(), file.path());
            break;
        }
        case 1: {
            const auto [dictionary, rows] = split();
            std::vector<CompressedObjects::Entry> out;
            (void)CompressedObjects::xrefStreamEntries(dictionary, rows, out, 4096);
            if (out.size() > 4096) std::abort();
            break;
        }
        case 2: {
            const auto [dictionary, stream] = split();
            const auto objects = CompressedObjects::objectStreamObjects(dictionary, stream);
            if (objects.size() > CompressedObjects::kMaxObjectsPerStream) std::abort();
            break;
        }
        default: {
            if (rest.size() < 4) return 0;
            const crypto::pdf::PredictorParameters parameters{rest[0], rest[1] % 8, rest[2] % 17, rest[3] + 1};
            const ByteView encoded = rest.subspan(4);
            const auto decoded = crypto::pdf::undoPredictor(Bytes(encoded.begin(), encoded.end()), parameters);
            if (decoded && decoded->size() > encoded.size()) std::abort();
            break;
        }
    }
    return 0;
}
