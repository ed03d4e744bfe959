// Feeds arbitrary bytes to XadesVerifier::verify as a document text. A
// refusal of the XML (XmlDocumentError) or of the signature's structure
// (XadesVerifyException) is the expected answer to junk; any other
// exception, a crash, an out-of-bounds access, a leak or undefined behaviour
// is a finding. A result that does come back must be consistent: reference
// validity is exactly "no error text", and a signature without certificate
// never verifies.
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
    if (result.referencesValid != result.errors.empty()) std::abort();
    if (result.signatureValid && !result.certificate) std::abort();
    for (const auto& error : result.errors)
        if (error.empty()) std::abort();
    return 0;
}
