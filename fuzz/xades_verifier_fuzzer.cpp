// Feeds arbitrary bytes to XadesVerifier::verify as a document text. A
// refusal of the XML (XmlDocumentError) or of the signature's structure
// (XadesVerifyException) is the expected answer to junk; any other
// exception, a crash, an out-of-bounds access, a leak or undefined behaviour
// is a finding. A result that does come back must be consistent: reference
// validity is exactly "no error text and no content missing", a signature
// without certificate or with an unsupported algorithm never verifies, and
// so for every further signature of the document.
//
//   xades_verifier_fuzzer -dict=fuzz/xades_verifier.dict CORPUS_DIR
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/xml/xades_verifier.h"
#include "core/xml/xml_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    korvessa::crypto::XadesVerifyResult result;
    try {
        result = korvessa::crypto::XadesVerifier::verify(text);
    } catch (const korvessa::crypto::XmlDocumentError&) {
        return 0;
    } catch (const korvessa::crypto::XadesVerifyException&) {
        return 0;
    }
    const auto consistent = [](const korvessa::crypto::XadesVerifyResult& r) {
        if (r.referencesValid != (r.errors.empty() && r.missingContent.empty())) return false;
        if (r.signatureValid && (!r.certificate || r.unsupportedAlgorithm)) return false;
        for (const auto& error : r.errors)
            if (error.empty()) return false;
        return true;
    };
    if (!consistent(result)) std::abort();
    for (const auto& other : result.otherSignatures)
        if (!consistent(other)) std::abort();
    return 0;
}
