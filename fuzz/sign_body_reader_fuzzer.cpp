// SignBodyReader against the body parsed whole: whatever the body and however
// it is cut into pieces, the streamed reading must come to the same refusal,
// the same parameters and the same document bytes.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/sign_body_outcome.h"

namespace {
namespace fs = std::filesystem;
using namespace korvessa;

// A folder of its own, removed at exit (libFuzzer ends with exit()).
struct ScratchFolder {
    ScratchFolder() {
        std::string templ = (fs::temp_directory_path() / "sign-body-reader-fuzz-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) std::abort();
        path = templ;
    }
    ~ScratchFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ScratchFolder scratch;
    if (size < 1) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);

    const test::SignBodyOutcome whole = test::readSignBodyWhole(body);
    const test::SignBodyOutcome streamed = test::readSignBodyStreamed(body, piece, scratch.path / "request");
    if (!(whole == streamed)) std::abort();
    return 0;
}
