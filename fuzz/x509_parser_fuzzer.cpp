// Feeds arbitrary bytes to X509Parser::parse. Its own CertificateParseError is
// the expected answer to junk; any other exception, a crash, an out-of-bounds
// read or undefined behaviour is a finding. A record that does come back must
// hold valid UTF-8 texts and carry the DER of the certificate at the start of
// the input (what follows it is padding), and the one certificate reader the
// signing and verification code use must accept what the record came from:
// nothing is listed that cannot sign. The chain's name comparison
// runs over the certificate's names too: a name is always the same name as
// itself. Seeds: fuzz/make_seeds.sh.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>

#include "core/base/bytes.h"
#include "core/pki/certificate_parts.h"
#include "core/pki/chain_validator.h"
#include "core/pki/x509_parser.h"

namespace {

bool validText(const std::string& s) { return korvessa::isValidUtf8(s); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const korvessa::ByteView input(data, size);
    korvessa::CertificateInfo info;
    const auto parts = korvessa::crypto::splitCertificate(input);
    try {
        info = korvessa::crypto::X509Parser::parse(input, "fuzz", {});
    } catch (const korvessa::crypto::CertificateParseError&) {
        return 0;
    }
    if (!parts) std::abort();
    if (!validText(info.subject) || !validText(info.issuer) || !validText(info.serialNumber) ||
        !validText(info.keyAlgorithm))
        std::abort();
    for (const auto& usage : info.keyUsage)
        if (!validText(usage)) std::abort();
    if (info.keySize < 0 || info.thumbprint.size() != 40 || info.id != info.thumbprint || info.tokenId != "fuzz")
        std::abort();
    if (info.derBytes != korvessa::crypto::certificateDer(*parts)) std::abort();
    using korvessa::crypto::ChainValidator;
    if (!ChainValidator::sameName(parts->subject.encoding, parts->subject.encoding)) std::abort();
    if (ChainValidator::sameName(parts->issuer.encoding, parts->subject.encoding) !=
        ChainValidator::sameName(parts->subject.encoding, parts->issuer.encoding))
        std::abort();
    return 0;
}
