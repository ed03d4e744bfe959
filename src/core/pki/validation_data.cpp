/*
 * Gathers long-term validation data for a signer. It first completes the candidate certificates
 * with issuers fetched from the addresses the chain names, then builds the chain and refuses any
 * chain that is not trusted or has errors. For each member except the anchor, it asks
 * RevocationChecker for an answer, which uses an embedded answer first. Each answer's raw bytes
 * are filed under OCSP or CRL by source. basicOcspResponse separately unwraps the
 * BasicOCSPResponse from a successful OCSPResponse.
 */
#include "core/pki/validation_data.h"

#include "core/der/der_reader.h"
#include "core/pki/ca_issuers_fetcher.h"
#include "core/pki/chain_validator.h"

namespace korvessa::crypto {

ValidationData ValidationData::collect(ByteView signer, const std::vector<Bytes>& candidates,
                                       const std::vector<CertificateInfo>& trusted, const HttpFetch& fetch,
                                       const EmbeddedRevocation& embedded, DateTime at) {
    // The signer's card often lacks its issuing CA: what the chain names as
    // its issuers' addresses completes it, as in the verifier.
    const std::vector<Bytes> completed = CaIssuersFetcher(fetch).complete(signer, candidates, trusted);
    const ChainBuildResult chain = ChainValidator::buildChain(completed, signer, trusted);
    // Only a chain that reached a trusted anchor may let checkChain contact the hosts the
    // certificates name, which the next steps do with `contact` true.
    if (!chain.isTrusted || !chain.errors.empty())
        throw ValidationDataError(
            "The signer's certificate chain does not reach a trusted CA, so no validation data can be added.");
    ValidationData data;
    for (const auto& member : chain.certificates) data.certificates.push_back(member.der);
    // The statuses are one fewer than the certificates, since the anchor has none, so index i also
    // fits chain.certificates below.
    const ChainRevocation revocation = RevocationChecker::checkChain(data.certificates, true, fetch, at, embedded);
    for (std::size_t i = 0; i < revocation.statuses.size(); ++i) {
        const RevocationStatus& status = revocation.statuses[i];
        const std::string who = chain.certificates[i].info.subjectCN();
        if (status.revoked) throw ValidationDataError("The certificate of " + who + " is revoked.");
        // An answer counts only if it can be carried: an unchecked, unanswered or evidence-less
        // status stops collection rather than yielding partial data.
        if (!status.checked || status.evidence.empty())
            throw ValidationDataError("No revocation data for the certificate of " + who + ": " + status.detail);
        (status.source == "OCSP" ? data.ocspResponses : data.crls).push_back(status.evidence);
    }
    return data;
}

std::optional<Bytes> ValidationData::basicOcspResponse(ByteView ocspResponse) {
    //   OCSPResponse ::= SEQUENCE {
    //      responseStatus         OCSPResponseStatus,
    //      responseBytes          [0] EXPLICIT ResponseBytes OPTIONAL }
    //   ResponseBytes ::= SEQUENCE { responseType OBJECT IDENTIFIER, response OCTET STRING }
    der::Reader outer(ocspResponse), response, wrapper, bytes;
    der::Element status;
    std::string type;
    ByteView basic;
    // The status must be the single octet 0 (successful), and the response type must be
    // id-pkix-ocsp-basic; any other shape gives nullopt.
    if (!outer.readSequence(response) || !response.readTagged(der::tag::kEnumerated, status) ||
        status.content.size() != 1 || status.content[0] != 0 ||
        !response.readTagged(der::tag::contextConstructed(0), wrapper) || !wrapper.readSequence(bytes) ||
        !bytes.readOid(type) || type != "1.3.6.1.5.5.7.48.1.1" || !bytes.readOctetString(basic))
        return std::nullopt;
    // The result is a copy, so it stays valid after the input buffer is gone.
    return Bytes(basic.begin(), basic.end());
}

}  // namespace korvessa::crypto
