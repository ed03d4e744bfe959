// Feeds arbitrary bytes to the PDF reading of PadesHelper. PadesException is
// the expected answer to junk; any other exception, a crash, an out-of-bounds
// read or undefined behaviour is a finding. Two properties are checked too:
// the object-header scan, stream data left out, gives the same answer
// whatever block sizes the file arrives in (the signing path reads 1 MiB
// blocks), and a catalog that is accepted comes back as one dictionary
// carrying the new /AcroForm. The input is then prepared for signing as a file: a prepared file must begin
// with the input, byte for byte, and its placeholder must lie inside it.
//
//   TMPDIR=/dev/shm pades_helper_fuzzer CORPUS_DIR
//
// Its two scratch files live in TMPDIR and are removed when the run ends.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <filesystem>
#include <string_view>

#include "scratch_file.h"
#include "core/base/file_util.h"
#include "core/pdf/pades_helper.h"
#include "core/pdf/pdf_object_scanner.h"

namespace korvessa::crypto {

struct PadesHelperTestAccess {
    static PdfInfo parsePdf(ByteView pdf) { return PadesHelper::_parsePdf(pdf); }
    static std::string addAcroForm(std::string_view catalog) { return PadesHelper::_addAcroFormToCatalog(catalog, 7); }
};

}  // namespace korvessa::crypto

namespace {

using namespace korvessa;
using namespace korvessa::crypto;

struct ScanResult {
    std::uint64_t highest;
    std::optional<std::uint64_t> wanted;
    std::optional<std::uint64_t> largestSize;
    bool operator==(const ScanResult&) const = default;
};

// Blocks of sizes taken from the first input byte, a few bytes of history
// from the scanner itself and the rest through the fallback reader.
ScanResult scan(ByteView data, std::size_t blockSize) {
    pdf::ObjectHeaderScanner scanner(1, 0, [&](std::uint64_t pos) {
        return pos < data.size() ? static_cast<int>(data[pos]) : -1;
    });
    pdf::StreamSplitter splitter;
    for (std::size_t at = 0; at < data.size(); at += blockSize)
        splitter.feed(data.data() + at, std::min(blockSize, data.size() - at),
                      [&](const std::uint8_t* run, std::size_t n, bool streamData) {
                          if (streamData)
                              scanner.skip(n);
                          else
                              scanner.feed(run, n);
                      });
    scanner.finish();
    return {scanner.highestObjectNumber(), scanner.wantedOffset(), scanner.largestSize()};
}

void prepare(ByteView input) {
    static const ScratchFile in("pades-helper-fuzz-in");
    static const ScratchFile out("pades-helper-fuzz-out");
    writeFileBytes(in.path(), input);
    PadesPrepareResult prepared;
    try {
        prepared = PadesHelper::prepareForSigning(HashAlgorithm::sha256, in.path(), out.path(), "fuzz (reason)",
                                                  DateTime{});
    } catch (const PadesException&) {
        return;
    }
    const Bytes output = readFileBytes(out.path());
    if (output.size() < input.size() || !std::equal(input.begin(), input.end(), output.begin())) std::abort();
    if (prepared.contentsOffset + prepared.contentsLength > output.size() || output[prepared.contentsOffset] != '<' ||
        output[prepared.contentsOffset + prepared.contentsLength - 1] != '>')
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input(data, size);

    if (size > 0 && scan(input, size) != scan(input, 1 + data[0] % 97)) std::abort();

    try {
        const PdfInfo info = PadesHelperTestAccess::parsePdf(input);
        if (info.catalogOffset >= size || info.highestObjectNumber < info.rootObjectNumber) std::abort();
    } catch (const PadesException&) {
    }

    try {
        const std::string catalog =
            PadesHelperTestAccess::addAcroForm(std::string_view(reinterpret_cast<const char*>(data), size));
        if (!startsWith(catalog, "<< ") || !endsWith(catalog, " /AcroForm 7 0 R >>")) std::abort();
    } catch (const PadesException&) {
    }

    prepare(input);
    return 0;
}
