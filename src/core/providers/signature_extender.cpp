/*
 * Raises an existing signature to baseline level LT or LTA without touching its signed parts, for
 * CAdES structures, XAdES documents and signed PDFs. extendFile picks the container from the file
 * name or its first bytes and hands it to extendCms, extendXades or extendPdf. Each of these adds,
 * in order, what is missing: a signature timestamp (level T), then certificates and revocation
 * answers (LT), then an archive timestamp over all of that (LTA). Every token comes through
 * _timestamp, which stores its time in the shared Outcome, and every step appends a label to
 * outcome.added. Errors from parsing, the network and validation-data collection all leave as
 * ExtendError.
 */
#include "core/providers/signature_extender.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <exception>

#include "core/base/file_util.h"
#include "core/cms/cms_parser.h"
#include "core/cms/cms_unsigned_attributes.h"
#include "core/cms/cms_verifier.h"
#include "core/crypto/digest.h"
#include "core/net/tsa_client.h"
#include "core/pdf/pades_extractor.h"
#include "core/pdf/pades_helper.h"
#include "core/pdf/pdf_revisions.h"
#include "core/cms/timestamp_verifier.h"
#include "core/pki/ca_issuers_fetcher.h"
#include "core/pki/chain_validator.h"
#include "core/pki/validation_data.h"
#include "core/xml/xades_builder.h"
#include "core/xml/xades_verifier.h"
#include "core/xml/xml_document.h"

namespace korvessa {
namespace fs = std::filesystem;
using crypto::CmsUnsignedAttributes;

namespace {

// Cap for CAdES and XAdES files, which extendFile reads whole into memory: 256 << 20 bytes is 256
// MiB, as its error text says. PDFs are streamed and not bound by it.
constexpr std::uint64_t kMaxSignatureBytes = std::uint64_t{256} << 20;
// The XAdES 1.3.2 namespace, declared on every element this file inserts except the archive
// timestamp. That element uses the 1.4.1 namespace below and names the c14n URI as its
// canonicalization.
constexpr std::string_view kXadesNamespace = "http://uri.etsi.org/01903/v1.3.2#";
constexpr std::string_view kXades141Namespace = "http://uri.etsi.org/01903/v1.4.1#";
constexpr std::string_view kC14nUri = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";

// Linear de-duplication by byte equality that keeps first-insertion order.
void addOnce(std::vector<Bytes>& list, const Bytes& item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// The timestamp authority's certificates, its chain and, where the chain's
// endpoints answer, their revocation answers (RFC 3161 4.1: a token is only
// as good as its authority's key), so that the token can be judged without
// the network later. Bounded as the signer's collection is. Best effort: an
// authority whose chain names no endpoint, or whose endpoints are silent,
// keeps its certificates alone; a revoked one ends the extension, since a
// long-term signature must not stand on its word.
void addAuthorityData(ByteView token, crypto::ValidationData& data, const SignatureExtender::Sources& sources) {
    const crypto::ParsedCms parsed = crypto::CmsParser::parse(token);
    for (const Bytes& c : parsed.certificates) addOnce(data.certificates, c);
    // The token's certificates are kept even when no chain can be built. Without a signer, a
    // fetcher or a trust source, the work stops here with those alone.
    if (parsed.signerInfos.empty() || !sources.fetch || !sources.trustedCertificates) return;
    const auto authority = crypto::CmsVerifier::findSignerCertificate(parsed.certificates, parsed.signerInfos.front());
    if (!authority) return;
    const std::vector<CertificateInfo> trusted = sources.trustedCertificates();
    // Missing intermediates are completed through the fetcher before the chain is built against
    // the anchors.
    const std::vector<Bytes> candidates =
        crypto::CaIssuersFetcher(sources.fetch).complete(*authority, parsed.certificates, trusted);
    const crypto::ChainBuildResult chain = crypto::ChainValidator::buildChain(candidates, *authority, trusted);
    // An untrusted chain, or one with errors, adds nothing further: its revocation is not asked,
    // and only the certificates the token itself carried remain.
    if (!chain.isTrusted || !chain.errors.empty()) return;
    std::vector<Bytes> members;
    for (const auto& m : chain.certificates) {
        members.push_back(m.der);
        addOnce(data.certificates, m.der);
    }
    // The answers already in data are offered as embedded evidence so the checker can reuse them.
    // With contact set to true, the network is asked, as of now(), where they do not suffice.
    const crypto::ChainRevocation revocation =
        crypto::RevocationChecker::checkChain(members, true, sources.fetch, now(), {data.ocspResponses, data.crls});
    // statuses is read by index against chain.certificates, because members was filled in that
    // order; the subject name in the error comes from the same position.
    for (std::size_t i = 0; i < revocation.statuses.size(); ++i) {
        const crypto::RevocationStatus& status = revocation.statuses[i];
        if (status.revoked)
            throw ExtendError("The timestamp authority's certificate of " + chain.certificates[i].info.subjectCN() +
                              " is revoked.");
        // Only answers that were actually checked and carry evidence are stored, filed by source:
        // "OCSP" into ocspResponses, any other source into crls.
        if (status.checked && !status.evidence.empty())
            addOnce(status.source == "OCSP" ? data.ocspResponses : data.crls, status.evidence);
    }
}

// lta_tsa counts as an archive level too, so both LTA variants get the archive timestamp in every
// container.
bool wantsArchive(SignatureLevel level) {
    return level == SignatureLevel::baseline_lta || level == SignatureLevel::baseline_lta_tsa;
}

// The offset of the ">" that ends the first end tag of an element with this
// local name, whatever its prefix; npos when there is none.
std::size_t endTagOf(const std::string& xml, std::string_view localName, std::size_t& tagStart) {
    // Each end tag is tried in turn. For "</ds:Object></xades:UnsignedSignatureProperties >", the
    // first yields Object and is skipped. The second is trimmed, loses its prefix and matches, and
    // tagStart is set to its "<".
    for (std::size_t at = xml.find("</"); at != std::string::npos; at = xml.find("</", at + 2)) {
        std::size_t name = at + 2;
        const std::size_t close = xml.find('>', name);
        // An end tag without a closing ">" ends the whole search rather than being skipped.
        if (close == std::string::npos) return std::string::npos;
        std::string_view tag(xml.data() + name, close - name);
        while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t' || tag.back() == '\n' || tag.back() == '\r'))
            tag.remove_suffix(1);
        // Only the part after the first colon is compared, so any prefix, or none, matches the
        // same local name.
        if (const auto colon = tag.find(':'); colon != std::string_view::npos) tag.remove_prefix(colon + 1);
        if (tag == localName) {
            tagStart = at;
            return close;
        }
    }
    return std::string::npos;
}

// Inserts `elements` as the last children of the first
// UnsignedSignatureProperties, or inside a new UnsignedProperties at the end
// of the first QualifyingProperties. The elements declare their own
// namespace, so the prefixes of the document do not matter.
std::string insertUnsigned(const std::string& xml, const std::string& elements) {
    // Inserting at tagStart, just before the end tag, makes the elements the last children; the
    // returned ">" offset is not the insertion point.
    std::size_t start = 0;
    if (endTagOf(xml, "UnsignedSignatureProperties", start) != std::string::npos)
        return xml.substr(0, start) + elements + xml.substr(start);
    // Only the first QualifyingProperties end tag in the text is used.
    if (endTagOf(xml, "QualifyingProperties", start) == std::string::npos)
        throw ExtendError("The XML signature has no XAdES QualifyingProperties to extend.");
    const std::string wrapped = "<xades:UnsignedProperties xmlns:xades=\"" + std::string(kXadesNamespace) +
                                "\"><xades:UnsignedSignatureProperties>" + elements +
                                "</xades:UnsignedSignatureProperties></xades:UnsignedProperties>";
    return xml.substr(0, start) + wrapped + xml.substr(start);
}

// Each top-level element of `elements` (as XadesBuilder writes them, with
// the "xades:" prefix) given its own namespace declaration.
std::string declareXades(const std::string& elements) {
    // Walks the markup one character at a time, tracking depth: opening tags raise it, and end
    // tags and self-closing tags lower it. Only a tag opened at depth zero gets the declaration,
    // so for "<xades:A><xades:B/></xades:A>" only A gains xmlns:xades.
    std::string out;
    std::size_t depth = 0;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        out.push_back(elements[i]);
        if (elements[i] != '<') continue;
        // An end tag only lowers the depth; its remaining characters are copied by the following
        // iterations.
        if (i + 1 < elements.size() && elements[i + 1] == '/') {
            --depth;
            continue;
        }
        if (depth++ == 0) {
            // After the element name.
            std::size_t end = i + 1;
            while (end < elements.size() && elements[end] != ' ' && elements[end] != '>' && elements[end] != '/')
                ++end;
            // The name is copied here and i jumps to its last character. The declaration therefore
            // lands right after the name, before any attributes the element already has.
            out += elements.substr(i + 1, end - i - 1) + " xmlns:xades=\"" + std::string(kXadesNamespace) + "\"";
            i = end - 1;
        }
        // Empty elements close themselves.
        const std::size_t gt = elements.find('>', i);
        // Looks ahead to the tag's closing ">". A "/" before it marks a self-closing tag, which
        // takes back the depth just added.
        if (gt != std::string::npos && gt > 0 && elements[gt - 1] == '/') --depth;
    }
    return out;
}

// Appends only items found neither in known nor already in to, so the list gains what is new
// compared with the document and with earlier additions.
void addNew(std::vector<Bytes>& to, const std::vector<Bytes>& known, const std::vector<Bytes>& items) {
    for (const Bytes& item : items)
        if (std::find(known.begin(), known.end(), item) == known.end() &&
            std::find(to.begin(), to.end(), item) == to.end())
            to.push_back(item);
}

// Copies the file at `from` into a working copy.
void copyInto(const fs::path& from, TemporaryOutput& to) {
    // O_CLOEXEC keeps the descriptor out of child processes started meanwhile.
    const UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) throwFileError("Cannot open", from, errno);
    // Copies in blocks of 1 << 20 bytes (1 MiB); a read that returns zero ends the copy.
    Bytes block(1u << 20);
    for (;;) {
        const std::size_t got = readFull(in.get(), block.data(), block.size(), from);
        if (got == 0) break;
        writeAll(to.fd(), ByteView(block.data(), got), to.target());
    }
}

}  // namespace

// Level B or T alone is refused; only LT and the two archive levels can be requested.
bool SignatureExtender::extendable(SignatureLevel level) {
    return level == SignatureLevel::baseline_lt || wantsArchive(level);
}

Bytes SignatureExtender::_timestamp(const Sources& sources, ByteView imprint, HashAlgorithm algorithm,
                                    Outcome& outcome) {
    // An ExtendError from the timestamp source passes through unchanged, and any other standard
    // exception becomes one prefixed "TSA request failed". outcome.timestampTime is overwritten
    // for every token, so after several tokens it holds the last one's time.
    try {
        Bytes token = sources.timestamp(imprint, algorithm);
        outcome.timestampTime = net::TsaClient::genTimeOf(token);
        return token;
    } catch (const ExtendError&) {
        throw;
    } catch (const std::exception& e) {
        throw ExtendError(std::string("TSA request failed: ") + e.what());
    }
}

// Works on a copy of the DER and returns the extended copy. The steps run T, then LT, then LTA,
// because each later step either covers or depends on the earlier ones.
Bytes SignatureExtender::extendCms(ByteView cmsDer, std::size_t signerIndex, SignatureLevel level,
                                   const ContentDigest& content, const Sources& sources, Outcome& outcome) {
    if (!extendable(level)) throw ExtendError("Only the levels LT and LTA can be added to a signature.");
    try {
        Bytes cms(cmsDer.begin(), cmsDer.end());
        crypto::ParsedCms parsed = crypto::CmsParser::parse(cms);
        if (signerIndex >= parsed.signerInfos.size()) throw ExtendError("The signature has no such signer.");
        crypto::ParsedSignerInfo signer = parsed.signerInfos[signerIndex];
        // Every imprint reuses the signer's own digest algorithm; an unknown OID falls back to
        // SHA-256.
        const auto algorithm = crypto::CmsVerifier::hashAlgorithmForOid(signer.digestAlgorithmOid).value_or(HashAlgorithm::sha256);

        // T first: the validation data and the archive timestamp stand on it.
        if (!signer.timestampToken) {
            // The signature timestamp's imprint is the hash of the SignerInfo's signature value.
            const Bytes token = _timestamp(sources, crypto::computeHash(signer.signature, algorithm), algorithm, outcome);
            cms = CmsUnsignedAttributes::append(cms, signerIndex, {CmsUnsignedAttributes::signatureTimestamp(token)});
            outcome.added.emplace_back("signature timestamp");
            // parsed is not read again after the append. The local signer copy is updated instead,
            // so the LT step below can hand the new token to addAuthorityData.
            signer.timestampToken = token;
        }

        // LT is added only when certificate values are missing, or when no revocation answer of
        // either kind is present. A signer with certificate values and at least one OCSP or CRL
        // value skips this step.
        if (signer.certificateValues.empty() || (signer.ocspValues.empty() && signer.crlValues.empty())) {
            // Certificates from the SignedData and from the signer's certificate-values attribute
            // together serve to locate the signer and build its chain.
            std::vector<Bytes> pool = parsed.certificates;
            pool.insert(pool.end(), signer.certificateValues.begin(), signer.certificateValues.end());
            const auto signerCertificate = crypto::CmsVerifier::findSignerCertificate(pool, signer);
            if (!signerCertificate) throw ExtendError("The signer's certificate is not in the signature.");
            crypto::ValidationData data;
            try {
                // The answers the signer already carries are passed as embedded evidence, so they
                // can be reused instead of fetched again.
                data = crypto::ValidationData::collect(*signerCertificate, pool, sources.trustedCertificates(),
                                                       sources.fetch, {signer.ocspValues, signer.crlValues});
            } catch (const crypto::ValidationDataError& e) {
                throw ExtendError(e.what());
            }
            // The signature timestamp's authority is covered too, so its token can be checked
            // offline. A revoked authority throws here, and nothing is returned.
            addAuthorityData(*signer.timestampToken, data, sources);
            cms = CmsUnsignedAttributes::append(
                cms, signerIndex,
                {CmsUnsignedAttributes::certificateValues(data.certificates),
                 CmsUnsignedAttributes::revocationValues(data.ocspResponses, data.crls)});
            outcome.added.emplace_back("validation data");
        }

        // Every call at an archive level adds a new archive timestamp, even when one is already
        // present. It is computed over the DER after the T and LT attributes were appended, so it
        // covers them.
        if (wantsArchive(level)) {
            // ETSI EN 319 122-1 5.5.3: the timestamp is over the content, the
            // SignerInfo and the hash index of everything around it; the index
            // travels in the token's own unsigned attributes.
            const auto input = CmsUnsignedAttributes::archiveInput(cms, signerIndex, algorithm, content(algorithm));
            Bytes token = _timestamp(sources, input.imprint, algorithm, outcome);
            // The ATS hash index goes into the token's first SignerInfo (index 0) as an unsigned
            // attribute, which lies outside what the authority signed.
            token = CmsUnsignedAttributes::append(token, 0, {input.atsHashIndex});
            cms = CmsUnsignedAttributes::append(cms, signerIndex, {CmsUnsignedAttributes::archiveTimestampV3(token)});
            outcome.added.emplace_back("archive timestamp");
        }
        return cms;
    } catch (const crypto::CmsParseException& e) {
        throw ExtendError(std::string("The signature cannot be read: ") + e.what());
    } catch (const crypto::CmsExtendError& e) {
        throw ExtendError(e.what());
    }
}

std::string SignatureExtender::extendXades(const std::string& original, SignatureLevel level, const Sources& sources,
                                           Outcome& outcome) {
    if (!extendable(level)) throw ExtendError("Only the levels LT and LTA can be added to a signature.");
    std::string xml = original;
    try {
        // The verifier is run here to find what the signature already holds: its certificate, its
        // timestamps, and its embedded certificates and answers.
        crypto::XadesVerifyResult found = crypto::XadesVerifier::verify(xml);
        if (!found.certificate) throw ExtendError("The XML signature carries no signer certificate.");
        // XAdES imprints are always SHA-256, unlike the CMS path, which follows the signer's
        // algorithm.
        const HashAlgorithm algorithm = HashAlgorithm::sha256;

        crypto::XadesUnsignedValues values;
        // The new token is kept in values, not yet in the XML; it is written together with any
        // validation data in a single insertion below.
        if (!found.signatureTimestamp) {
            values.signatureTimestamp =
                _timestamp(sources, crypto::computeHash(found.canonicalSignatureValue, algorithm), algorithm, outcome);
            outcome.added.emplace_back("signature timestamp");
        }
        if (found.certificateValues.empty() || (found.ocspValues.empty() && found.crlValues.empty())) {
            crypto::ValidationData data;
            try {
                data = crypto::ValidationData::collect(*found.certificate, found.certificateValues,
                                                       sources.trustedCertificates(), sources.fetch,
                                                       {found.ocspValues, found.crlValues});
            } catch (const crypto::ValidationDataError& e) {
                throw ExtendError(e.what());
            }
            // The authority to cover is the existing timestamp's when there is one, and otherwise
            // that of the token just requested.
            const Bytes& token = found.signatureTimestamp ? found.signatureTimestamp->token : values.signatureTimestamp;
            addAuthorityData(token, data, sources);
            values.certificates = std::move(data.certificates);
            values.ocspResponses = std::move(data.ocspResponses);
            values.crls = std::move(data.crls);
            outcome.added.emplace_back("validation data");
        }
        std::string elements = crypto::XadesBuilder::unsignedSignaturePropertyElements(values);
        // Nothing is inserted when there was nothing to add. Otherwise each top-level element gets
        // its own xmlns:xades, so the document's prefixes do not matter.
        if (!elements.empty()) xml = insertUnsigned(xml, declareXades(elements));

        if (wantsArchive(level)) {
            // The archive timestamp covers what precedes it: a placeholder
            // in its place tells the verifier's reading of that input, and
            // the token then takes the placeholder's place.
            const std::string open = "<xades141:ArchiveTimeStamp xmlns:xades141=\"" + std::string(kXades141Namespace) +
                                     "\"><ds:CanonicalizationMethod xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" "
                                     "Algorithm=\"" + std::string(kC14nUri) + "\"></ds:CanonicalizationMethod>"
                                     "<xades:EncapsulatedTimeStamp xmlns:xades=\"" + std::string(kXadesNamespace) + "\">";
            const std::string close = "</xades:EncapsulatedTimeStamp></xades141:ArchiveTimeStamp>";
            // The placeholder is the complete ArchiveTimeStamp with an empty
            // EncapsulatedTimeStamp. The verifier run on the document with it inserted computes
            // the input the token must cover. The last archive timestamp it reports is the
            // placeholder, because insertUnsigned adds it as the last child.
            const std::string placeholder = open + close;
            const std::string withPlaceholder = insertUnsigned(xml, placeholder);
            const crypto::XadesVerifyResult input = crypto::XadesVerifier::verify(withPlaceholder);
            // An empty computed input means the verifier could not derive what the archive
            // timestamp covers, so the extension stops before any token is requested.
            if (input.archiveTimestamps.empty() || input.archiveTimestamps.back().canonicalSignatureValue.empty())
                throw ExtendError("The archive timestamp's input cannot be computed for this signature.");
            const Bytes token = _timestamp(
                sources, crypto::computeHash(input.archiveTimestamps.back().canonicalSignatureValue, algorithm), algorithm,
                outcome);
            // The real element goes into xml, not withPlaceholder, at the same position, so a
            // later verifier reads the same input the token was computed over.
            xml = insertUnsigned(xml, open + base64Encode(token) + close);
            outcome.added.emplace_back("archive timestamp");
        }
        return xml;
    } catch (const crypto::XadesVerifyException& e) {
        throw ExtendError(e.message());
    } catch (const crypto::XmlDocumentError& e) {
        throw ExtendError(e.what());
    } catch (const crypto::CmsParseException& e) {
        throw ExtendError(std::string("The signature timestamp cannot be read: ") + e.what());
    }
}

void SignatureExtender::extendPdf(TemporaryOutput& document, SignatureLevel level, const Sources& sources,
                                  Outcome& outcome) {
    if (!extendable(level)) throw ExtendError("Only the levels LT and LTA can be added to a signature.");
    // All reads below go through this path, taken once from the working output.
    const fs::path readable = document.readablePath();
    // The token it embeds, which the store needs next: reading it back would
    // be one more pass over the whole file.
    const auto addDocumentTimestamp = [&] {
        // Document timestamps always use SHA-256. A failure of embedSignature is reported as the
        // token not fitting into what prepareDocumentTimestamp set up.
        const HashAlgorithm algorithm = HashAlgorithm::sha256;
        const crypto::PadesPrepareResult prepared = crypto::PadesHelper::prepareDocumentTimestamp(algorithm, document);
        const Bytes token = _timestamp(sources, prepared.digest, algorithm, outcome);
        try {
            crypto::PadesHelper::embedSignature(token, document, prepared);
        } catch (const crypto::PadesException& e) {
            throw ExtendError(std::string("The document timestamp does not fit: ") + e.what());
        }
        outcome.added.emplace_back("document timestamp");
        return token;
    };
    try {
        std::vector<crypto::PadesSignatureLocation> locations;
        try {
            // The signatures the document's form lists, as readers show them,
            // without reading the whole file; searched for where the form
            // does not lead to them.
            if (const auto offsets = crypto::PdfRevisions(readable).formSignatures())
                locations = crypto::PadesExtractor::locateAt(readable, *offsets);
            // locateAll is the fallback both when the form names no signatures and when the
            // offsets it names yield none.
            if (locations.empty()) locations = crypto::PadesExtractor::locateAll(readable);
        } catch (const crypto::PadesExtractException& e) {
            throw ExtendError("The PDF has no signature to extend: " + e.message());
        }
        // anyDocumentTimestamp records that the file already has a document timestamp;
        // anyUnstamped records that some signer lacks a timestamp of its own. Together they decide
        // below whether a document timestamp is added for level T.
        bool anyDocumentTimestamp = false, anyUnstamped = false;
        std::vector<crypto::ParsedCms> signatures;
        std::vector<Bytes> timestampTokens;
        for (const auto& location : locations) {
            // Document timestamps are not extended themselves, but their tokens join
            // timestampTokens so that their authorities' data is gathered.
            if (location.documentTimestamp) {
                anyDocumentTimestamp = true;
                timestampTokens.push_back(location.cms);
                continue;
            }
            try {
                signatures.push_back(crypto::CmsParser::parse(location.cms));
            } catch (const crypto::CmsParseException& e) {
                throw ExtendError(std::string("A signature of the PDF cannot be read: ") + e.what());
            }
            // Each SignerInfo's own timestamp token is gathered as well; a signer without one
            // marks the document as needing a document timestamp.
            for (const auto& signer : signatures.back().signerInfos) {
                if (signer.timestampToken)
                    timestampTokens.push_back(*signer.timestampToken);
                else
                    anyUnstamped = true;
            }
        }
        // A file that holds only document timestamps has no signature to raise, and it is refused
        // before anything is written to it.
        if (signatures.empty()) throw ExtendError("The PDF has no signature to extend, only document timestamps.");

        // ETSI EN 319 142-1 5.4.2: a document timestamp gives a signature
        // without a timestamp of its own the proven time of level T.
        if (anyUnstamped && !anyDocumentTimestamp) timestampTokens.push_back(addDocumentTimestamp());

        // LT: the chain of every signer and its answers, from the store
        // first, the network for what is missing or stale.
        const crypto::DssContents existing = crypto::PdfRevisions::readDss(readable);
        // added collects only what existing does not already hold, so the store update carries new
        // material alone.
        crypto::DssContents added;
        // The anchors are loaded once here for all signers.
        const std::vector<CertificateInfo> trusted = sources.trustedCertificates();
        for (const crypto::ParsedCms& cms : signatures) {
            for (const auto& signer : cms.signerInfos) {
                // Unlike extendCms, this collects LT data for every signer whatever it already
                // carries. The store's certificates widen the pool used to find the signer and its
                // chain.
                std::vector<Bytes> pool = cms.certificates;
                pool.insert(pool.end(), signer.certificateValues.begin(), signer.certificateValues.end());
                pool.insert(pool.end(), existing.certificates.begin(), existing.certificates.end());
                const auto signerCertificate = crypto::CmsVerifier::findSignerCertificate(pool, signer);
                if (!signerCertificate) throw ExtendError("A signer's certificate is not in the PDF.");
                // The store's answers and those in the signer's own attributes together are
                // offered as embedded evidence, so the network is asked only for what they do not
                // cover.
                crypto::EmbeddedRevocation embedded{existing.ocspResponses, existing.crls};
                embedded.ocspResponses.insert(embedded.ocspResponses.end(), signer.ocspValues.begin(),
                                              signer.ocspValues.end());
                embedded.crls.insert(embedded.crls.end(), signer.crlValues.begin(), signer.crlValues.end());
                crypto::ValidationData data;
                try {
                    data = crypto::ValidationData::collect(*signerCertificate, pool, trusted, sources.fetch, embedded);
                } catch (const crypto::ValidationDataError& e) {
                    throw ExtendError(e.what());
                }
                // Anything already in the store is dropped, and duplicates across signers are
                // merged.
                addNew(added.certificates, existing.certificates, data.certificates);
                addNew(added.ocspResponses, existing.ocspResponses, data.ocspResponses);
                addNew(added.crls, existing.crls, data.crls);
            }
        }
        // The timestamp authorities' chains and answers, so that their
        // tokens can be judged without the network as well.
        const auto addAuthorities = [&](const std::vector<Bytes>& tokens, const crypto::DssContents& known,
                                        crypto::DssContents& to) {
            // data starts with the known answers so that addAuthorityData can reuse them, but its
            // certificates start empty; addNew then filters out whatever known already has.
            crypto::ValidationData data;
            data.ocspResponses = known.ocspResponses;
            data.crls = known.crls;
            for (const Bytes& token : tokens) addAuthorityData(token, data, sources);
            addNew(to.certificates, known.certificates, data.certificates);
            addNew(to.ocspResponses, known.ocspResponses, data.ocspResponses);
            addNew(to.crls, known.crls, data.crls);
        };
        // Only the original store is offered to the authority checks; the answers gathered for the
        // signers above are not.
        addAuthorities(timestampTokens, existing, added);
        // The store update is written only when something new was found, so an already complete
        // file gets no new revision for LT.
        if (!added.empty()) {
            crypto::PadesHelper::appendDss(document, added);
            outcome.added.emplace_back("validation data");
        }

        if (wantsArchive(level)) {
            // Added after the store update, so this document timestamp covers that update and
            // every earlier revision.
            const Bytes archive = addDocumentTimestamp();
            // The new timestamp's own authority, in a last store update (an
            // allowed change after it), so that the file needs no network
            // for any of its tokens until the next archive timestamp.
            crypto::DssContents known = existing;
            // known is existing plus everything just appended, so the final update carries only
            // the new authority's data that is not stored yet.
            addNew(known.certificates, {}, added.certificates);
            addNew(known.ocspResponses, {}, added.ocspResponses);
            addNew(known.crls, {}, added.crls);
            crypto::DssContents last;
            addAuthorities({archive}, known, last);
            // A second store update follows only when the new authority brought something new, and
            // the outcome labels it separately.
            if (!last.empty()) {
                crypto::PadesHelper::appendDss(document, last);
                outcome.added.emplace_back("timestamp validation data");
            }
        }
    } catch (const crypto::PadesException& e) {
        throw ExtendError(std::string("The PDF cannot be extended: ") + e.what());
    }
}

// Besides the signature file, only a detached CAdES signature's content file is read. The result
// goes to output when one is given, and otherwise replaces file.
SignatureExtender::Outcome SignatureExtender::extendFile(const fs::path& file, const std::optional<fs::path>& content,
                                                         const std::optional<fs::path>& output, SignatureLevel level,
                                                         const Sources& sources) {
    requireRegularFile(file);
    Outcome outcome;
    outcome.outputPath = (output ? *output : file).string();
    const std::string lower = toLowerAscii(file.string());
    // A ".pdf" name (compared in lower case, so ".PDF" matches) or the check by looksLikePdfFile
    // selects the streamed PDF path. That path is taken before the size limit below applies.
    if (endsWith(lower, ".pdf") || crypto::PadesExtractor::looksLikePdfFile(file)) {
        // Streamed: the PDF is copied once and the updates appended; only
        // the signatures and the store are read back.
        TemporaryOutput working(outcome.outputPath, documentMode(file));
        // The working copy gets the source file's mode. commit is reached only when extendPdf
        // returns, so a thrown ExtendError skips it.
        copyInto(file, working);
        extendPdf(working, level, sources, outcome);
        working.commit();
        return outcome;
    }
    const Bytes bytes = readRegularFile(file, kMaxSignatureBytes,
                                        "Signature file too large: " + file.string() + " (the limit is 256 MiB).");
    Bytes result;
    // A ".xml" name or a first byte of '<' selects XAdES; everything else is parsed as CMS.
    const bool xml = endsWith(lower, ".xml") || (!bytes.empty() && bytes.front() == '<');
    if (xml) {
        result = toBytes(extendXades(toString(bytes), level, sources, outcome));
    } else {
        const crypto::ParsedCms parsed = [&] {
            try {
                return crypto::CmsParser::parse(bytes);
            } catch (const crypto::CmsParseException& e) {
                throw ExtendError(std::string("The signature cannot be read: ") + e.what());
            }
        }();
        // The signed content: encapsulated, or the file the name points to.
        ContentDigest digest;
        // Encapsulated content is hashed from memory; the lambda refers to parsed, which lives
        // until this function returns.
        if (parsed.eContent) {
            digest = [&](HashAlgorithm h) { return crypto::computeHash(*parsed.eContent, h); };
        } else {
            // Without --content, the content path is the signature path minus its last four
            // characters, so contract.pdf.p7s gives contract.pdf. That guess is accepted only for
            // names ending ".p7s" or ".sig", both four characters long.
            fs::path contentPath = content ? *content : fs::path(file.string().substr(0, file.string().size() - 4));
            if (!content && !endsWith(lower, ".p7s") && !endsWith(lower, ".sig"))
                throw ExtendError("The signed content of a detached signature is needed: name it with --content.");
            requireRegularFile(contentPath);
            // The detached content is hashed from disk only when extendCms needs it for an archive
            // timestamp, once per signer.
            digest = [contentPath](HashAlgorithm h) { return crypto::digestFile(contentPath.string(), h); };
        }
        // Signers are extended one after another, each call re-parsing the DER the previous one
        // returned, so all additions build up in one structure. outcome.added gets each label once
        // for every signer that needed that step.
        for (std::size_t i = 0; i < parsed.signerInfos.size(); ++i) {
            result = extendCms(result.empty() ? bytes : result, i, level, digest, sources, outcome);
        }
    }
    // CMS and XML results are written atomically with the source file's mode.
    writeFileAtomically(outcome.outputPath, result, documentMode(file));
    return outcome;
}

}  // namespace korvessa
