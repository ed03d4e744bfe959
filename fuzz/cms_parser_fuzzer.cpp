// Feeds arbitrary bytes to CmsParser::parse and hands whatever it returns to
// the signature checks (RSA, RSASSA-PSS, ECDSA) and the signing-certificate
// binding. Seeds: fuzz/make_seeds.sh. CmsParseException is the expected answer to junk;
// any other exception, a crash, an out-of-bounds read or undefined behaviour
// is a finding. Also checks the BER length rewriting: its output must be in
// the definite form the DER reader takes, must need no second rewrite, and
// must end where encodedLength says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "core/cms/cms_parser.h"
#include "core/cms/cms_verifier.h"
#include "core/der/der_reader.h"

namespace korvessa::crypto {

// Befriended in cms_parser.h for the tests.
struct CmsParserTestAccess {
    static std::optional<Bytes> definiteLengthForm(ByteView data) { return CmsParser::_definiteLengthForm(data); }
};

}  // namespace korvessa::crypto

namespace {

using namespace korvessa;
using namespace korvessa::crypto;

void checkLengthRewriting(ByteView input) {
    const std::optional<std::size_t> extent = CmsParser::encodedLength(input);
    if (extent && *extent > input.size()) std::abort();
    der::Reader reader(input);
    der::Element first;
    if (reader.readElement(first) && extent != first.encoding.size()) std::abort();

    const std::optional<Bytes> definite = CmsParserTestAccess::definiteLengthForm(input);
    if (!definite) return;
    if (!extent) std::abort();  // rewritten, so it was one whole element
    if (!der::parseSingle(*definite)) std::abort();
    if (CmsParser::encodedLength(*definite) != definite->size()) std::abort();
    if (CmsParserTestAccess::definiteLengthForm(*definite)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input(data, size);
    checkLengthRewriting(input);

    ParsedCms cms;
    try {
        cms = CmsParser::parse(input);
    } catch (const CmsParseException& e) {
        if (e.toString().rfind("CmsParseException: ", 0) != 0) std::abort();
        return 0;
    }
    const Bytes noCertificate;
    for (const ParsedSignerInfo& si : cms.signerInfos) {
        // The re-tagged attributes are always one SET element.
        if (!si.signedAttributes.empty()) {
            const auto set = der::parseSingle(si.signedAttributes);
            if (!set || set->tag != der::tag::kSet) std::abort();
        }
        // Exactly one choice of sid is filled in.
        if (si.serialNumber.empty() == !si.subjectKeyIdentifier.has_value()) std::abort();
        // The checks promise never to throw; a throw ends the run here.
        const ByteView certificate = cms.certificates.empty() ? ByteView(noCertificate) : ByteView(cms.certificates[0]);
        const HashAlgorithm algorithm =
            CmsVerifier::hashAlgorithmForOid(si.digestAlgorithmOid).value_or(HashAlgorithm::sha256);
        const Bytes digest = si.messageDigest.value_or(Bytes{});
        (void)CmsVerifier::checkSigner(si, algorithm, digest, certificate);
        (void)CmsVerifier::checkSigningCertificate(si, certificate);
        (void)CmsVerifier::verifyEcdsaSignature(si.signature, digest, certificate);
    }
    return 0;
}
