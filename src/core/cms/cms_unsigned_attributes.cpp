/*
 * Adds CAdES unsigned attributes to an existing DER ContentInfo holding a SignedData, and computes
 * the archive-time-stamp-v3 imprint. split breaks the input into the ContentInfo OID, the
 * SignedData's top-level fields and its SignerInfos. append, archiveInput and archiveImprintFor
 * each start from split and pick one SignerInfo through signerAt. append copies every other
 * field's encoding byte for byte and rebuilds only the chosen SignerInfo. archiveInput hashes
 * certificates, CRLs and unsigned attribute values into an ats-hash-index-v3 and digests it with
 * the SignerInfo, while archiveImprintFor rebuilds that digest from the index a timestamp token
 * already carries.
 */
#include "core/cms/cms_unsigned_attributes.h"

#include <algorithm>
#include <optional>
#include <string>

#include "core/crypto/digest.h"
#include "core/der/der_reader.h"
#include "core/der/der_writer.h"
#include "core/pki/validation_data.h"

namespace korvessa::crypto {
namespace {

// Context-specific constructed tag [1], under which a SignerInfo holds its unsignedAttrs; every
// check here looks for it only as the SignerInfo's last field.
constexpr std::uint8_t kUnsignedAttrsTag = der::tag::contextConstructed(1);

// Reads consecutive DER elements from the content octets, in order. Empty content gives an empty
// vector, and any element that does not read throws CmsExtendError with `what` naming the part.
std::vector<der::Element> children(ByteView content, const char* what) {
    std::vector<der::Element> out;
    der::Reader r(content);
    while (!r.empty()) {
        der::Element e;
        if (!r.readElement(e)) throw CmsExtendError(std::string(what) + " is not DER.");
        out.push_back(e);
    }
    return out;
}

// One Attribute: SEQUENCE { OID, SET { values } }. Each value is written as given, without
// re-encoding, so every value must already be complete DER.
Bytes attribute(std::string_view oid, const std::vector<Bytes>& values) {
    return der::build([&](der::Writer& w) {
        w.sequence([&](der::Writer& a) {
            a.oid(oid);
            a.set([&](der::Writer& set) {
                for (const Bytes& v : values) set.raw(v);
            });
        });
    });
}

// The parts of a DER ContentInfo holding a SignedData.
struct SignedDataParts {
    // Elements keep their full encodings, so append can copy them unchanged.
    der::Element contentType;              // the ContentInfo's OID
    std::vector<der::Element> fields;      // of the SignedData, signerInfos last
    std::vector<der::Element> signerInfos;
};

// Checks the shape at each level from ContentInfo through [0] to SignedData and signerInfos. At
// least four SignedData fields are required (version, digestAlgorithms, encapContentInfo,
// signerInfos), which is what lets archiveImprint read fields[2] without a bounds check.
SignedDataParts split(ByteView cms) {
    //   ContentInfo ::= SEQUENCE { contentType, content [0] EXPLICIT ANY }
    const auto outer = der::parseSingle(cms);
    if (!outer || outer->tag != der::tag::kSequence)
        throw CmsExtendError("The signature is not a DER CMS structure; it cannot be extended.");
    const auto info = children(outer->content, "The ContentInfo");
    if (info.size() != 2 || info[0].tag != der::tag::kOid || info[1].tag != der::tag::contextConstructed(0))
        throw CmsExtendError("The signature is not a CMS SignedData.");
    const auto wrapped = children(info[1].content, "The SignedData");
    if (wrapped.size() != 1 || wrapped[0].tag != der::tag::kSequence)
        throw CmsExtendError("The signature is not a CMS SignedData.");
    SignedDataParts parts{info[0], children(wrapped[0].content, "The SignedData"), {}};
    if (parts.fields.size() < 4 || parts.fields.back().tag != der::tag::kSet)
        throw CmsExtendError("The SignedData has no signerInfos.");
    parts.signerInfos = children(parts.fields.back().content, "The signerInfos");
    return parts;
}

// Zero-based index into the signerInfos SET, in encoded order; an index out of range throws
// instead of returning a reference.
const der::Element& signerAt(const SignedDataParts& parts, std::size_t signer) {
    if (signer >= parts.signerInfos.size()) throw CmsExtendError("The SignedData has no such SignerInfo.");
    return parts.signerInfos[signer];
}

// Hashes a followed by b; with b left empty this is a plain hash of a.
Bytes hashOf(HashAlgorithm algorithm, ByteView a, ByteView b = {}) {
    Bytes joined(a.begin(), a.end());
    joined.insert(joined.end(), b.begin(), b.end());
    return computeHash(joined, algorithm);
}

std::string_view hashOid(HashAlgorithm algorithm) { return oid(algorithm); }

// ETSI EN 319 122-1 5.5.2:
//   ATSHashIndexV3 ::= SEQUENCE {
//      hashIndAlgorithm             AlgorithmIdentifier DEFAULT {algorithm id-sha256},
//      certificatesHashIndex        SEQUENCE OF OCTET STRING,
//      crlsHashIndex                SEQUENCE OF OCTET STRING,
//      unsignedAttrValuesHashIndex  SEQUENCE OF OCTET STRING }
struct HashIndex {
    // Hashes for each list, in the order currentIndex finds the items.
    std::vector<Bytes> certificates, crls, attributeValues;
};

// Fields from index 3 up to, but not including, signerInfos are the optional certificate and CRL
// sets. A field tagged [0] goes to certificates and any other tag to crls. Each entry is hashed
// over its whole encoding, tag and length included.
HashIndex currentIndex(const SignedDataParts& parts, const der::Element& signer, HashAlgorithm algorithm) {
    HashIndex index;
    for (std::size_t i = 3; i + 1 < parts.fields.size(); ++i) {
        const der::Element& f = parts.fields[i];
        auto& into = f.tag == der::tag::contextConstructed(0) ? index.certificates : index.crls;
        for (const auto& item : children(f.content, "A certificate set")) into.push_back(hashOf(algorithm, item.encoding));
    }
    const auto fields = children(signer.content, "The SignerInfo");
    // Without unsignedAttrs the attribute-value list stays empty.
    if (!fields.empty() && fields.back().tag == kUnsignedAttrsTag) {
        // Each value hashed together with its attribute's type.
        for (const auto& a : children(fields.back().content, "The unsigned attributes")) {
            const auto typeAndValues = children(a.content, "An unsigned attribute");
            if (typeAndValues.size() != 2) throw CmsExtendError("An unsigned attribute is malformed.");
            // Values keep their encoded order, so the index lists them attribute by attribute.
            for (const auto& v : children(typeAndValues[1].content, "An attribute value"))
                index.attributeValues.push_back(hashOf(algorithm, typeAndValues[0].encoding, v.encoding));
        }
    }
    return index;
}

// DER leaves out a DEFAULT value, so the AlgorithmIdentifier is written only for non-SHA-256
// hashes, and then as the OID alone with no parameters. The three lists follow in the fixed order
// certificates, CRLs, attribute values, and an empty list is still written as an empty SEQUENCE.
Bytes encodeIndex(const HashIndex& index, HashAlgorithm algorithm) {
    return der::build([&](der::Writer& w) {
        w.sequence([&](der::Writer& seq) {
            if (algorithm != HashAlgorithm::sha256)
                seq.sequence([&](der::Writer& id) { id.oid(hashOid(algorithm)); });
            for (const auto* list : {&index.certificates, &index.crls, &index.attributeValues})
                seq.sequence([&](der::Writer& hashes) {
                    for (const Bytes& h : *list) hashes.octetString(h);
                });
        });
    });
}

// ETSI EN 319 122-1 5.5.3: eContentType, the content's hash, the SignerInfo
// without its unsigned attributes, and the hash index, concatenated.
Bytes archiveImprint(const SignedDataParts& parts, const der::Element& signer, HashAlgorithm algorithm,
                     ByteView contentDigest, ByteView indexDer) {
    // fields[2] is encapContentInfo; split already guaranteed at least four fields.
    const auto encap = children(parts.fields[2].content, "The encapContentInfo");
    if (encap.empty() || encap[0].tag != der::tag::kOid) throw CmsExtendError("The eContentType is missing.");
    Bytes input(encap[0].encoding.begin(), encap[0].encoding.end());
    input.insert(input.end(), contentDigest.begin(), contentDigest.end());
    // Every SignerInfo field except unsignedAttrs goes in as encoded and in order, so attributes
    // appended later do not change the imprint.
    for (const auto& f : children(signer.content, "The SignerInfo"))
        if (f.tag != kUnsignedAttrsTag) input.insert(input.end(), f.encoding.begin(), f.encoding.end());
    input.insert(input.end(), indexDer.begin(), indexDer.end());
    return computeHash(input, algorithm);
}

}  // namespace

// The token bytes are wrapped as they stand, as the single value of the Attribute.
Bytes CmsUnsignedAttributes::signatureTimestamp(ByteView token) {
    return attribute(kSignatureTimestampOid, {Bytes(token.begin(), token.end())});
}

Bytes CmsUnsignedAttributes::certificateValues(const std::vector<Bytes>& certificates) {
    //   CertificateValues ::= SEQUENCE OF Certificate
    return attribute(kCertificateValuesOid, {der::build([&](der::Writer& w) {
                         w.sequence([&](der::Writer& list) {
                             for (const Bytes& c : certificates) list.raw(c);
                         });
                     })});
}

Bytes CmsUnsignedAttributes::revocationValues(const std::vector<Bytes>& ocspResponses, const std::vector<Bytes>& crls) {
    //   RevocationValues ::= SEQUENCE {
    //      crlVals   [0] SEQUENCE OF CertificateList OPTIONAL,
    //      ocspVals  [1] SEQUENCE OF BasicOCSPResponse OPTIONAL, ... }
    std::vector<Bytes> basic;
    // Only responses for which ValidationData::basicOcspResponse yields a value are kept. crlVals
    // and ocspVals are each left out when empty, so with neither the value is an empty SEQUENCE.
    for (const Bytes& r : ocspResponses)
        if (auto b = ValidationData::basicOcspResponse(r)) basic.push_back(std::move(*b));
    return attribute(kRevocationValuesOid, {der::build([&](der::Writer& w) {
                         w.sequence([&](der::Writer& values) {
                             if (!crls.empty())
                                 values.explicitTag(0, [&](der::Writer& t) {
                                     t.sequence([&](der::Writer& list) {
                                         for (const Bytes& c : crls) list.raw(c);
                                     });
                                 });
                             if (!basic.empty())
                                 values.explicitTag(1, [&](der::Writer& t) {
                                     t.sequence([&](der::Writer& list) {
                                         for (const Bytes& b : basic) list.raw(b);
                                     });
                                 });
                         });
                     })});
}

Bytes CmsUnsignedAttributes::archiveTimestampV3(ByteView token) {
    return attribute(kArchiveTimestampV3Oid, {Bytes(token.begin(), token.end())});
}

// Existing unsigned attributes stay first and the new ones follow them. When there are none, a
// fresh [1] field is added after the last SignerInfo field; this happens even for an empty
// `attributes`, which then adds an empty [1].
Bytes CmsUnsignedAttributes::append(ByteView cms, std::size_t signer, const std::vector<Bytes>& attributes) {
    const SignedDataParts parts = split(cms);
    const der::Element& target = signerAt(parts, signer);
    const auto fields = children(target.content, "The SignerInfo");
    const bool hasUnsigned = !fields.empty() && fields.back().tag == kUnsignedAttrsTag;
    const Bytes newSigner = der::build([&](der::Writer& w) {
        w.sequence([&](der::Writer& si) {
            for (std::size_t i = 0; i < fields.size(); ++i)
                if (!(hasUnsigned && i + 1 == fields.size())) si.raw(fields[i].encoding);
            si.constructed(kUnsignedAttrsTag, [&](der::Writer& u) {
                if (hasUnsigned) u.raw(fields.back().content);
                for (const Bytes& a : attributes) u.raw(a);
            });
        });
    });
    // Reassembles the ContentInfo from the original contentType and every SignedData field except
    // signerInfos, each copied as encoded. Only the chosen SignerInfo is replaced, at the same
    // position in the SET.
    return der::build([&](der::Writer& w) {
        w.sequence([&](der::Writer& info) {
            info.raw(parts.contentType.encoding);
            info.explicitTag(0, [&](der::Writer& content) {
                content.sequence([&](der::Writer& sd) {
                    for (std::size_t i = 0; i + 1 < parts.fields.size(); ++i) sd.raw(parts.fields[i].encoding);
                    sd.set([&](der::Writer& signers) {
                        for (std::size_t i = 0; i < parts.signerInfos.size(); ++i)
                            signers.raw(i == signer ? ByteView(newSigner) : parts.signerInfos[i].encoding);
                    });
                });
            });
        });
    });
}

CmsUnsignedAttributes::ArchiveInput CmsUnsignedAttributes::archiveInput(ByteView cms, std::size_t signer,
                                                                        HashAlgorithm algorithm,
                                                                        ByteView contentDigest) {
    const SignedDataParts parts = split(cms);
    const der::Element& target = signerAt(parts, signer);
    // The index is encoded once and used both in the imprint and in the returned attribute, so the
    // two stay byte-identical.
    const Bytes index = encodeIndex(currentIndex(parts, target, algorithm), algorithm);
    return {archiveImprint(parts, target, algorithm, contentDigest, index),
            attribute(kAtsHashIndexV3Oid, {index})};
}

std::optional<Bytes> CmsUnsignedAttributes::archiveImprintFor(ByteView cms, std::size_t signer,
                                                              ByteView archiveToken, HashAlgorithm algorithm,
                                                              ByteView contentDigest) {
    // Any CmsExtendError, whether from parsing the token or the CMS, becomes nullopt.
    try {
        // The index the authority's token carries, in its own SignerInfo's
        // unsigned attributes.
        const SignedDataParts token = split(archiveToken);
        // Only the token's first SignerInfo is read, and its last field must be unsignedAttrs.
        const auto tsaFields = children(signerAt(token, 0).content, "The token's SignerInfo");
        if (tsaFields.empty() || tsaFields.back().tag != kUnsignedAttrsTag) return std::nullopt;
        std::optional<Bytes> indexDer;
        for (const auto& a : children(tsaFields.back().content, "The token's unsigned attributes")) {
            der::Reader r(a.content), values;
            std::string type;
            der::Element value;
            // Takes the first value of an ats-hash-index-v3 attribute; when several are present,
            // the last one seen is kept.
            if (r.readOid(type) && type == kAtsHashIndexV3Oid && r.readSet(values) && values.readElement(value))
                indexDer = Bytes(value.encoding.begin(), value.encoding.end());
        }
        if (!indexDer) return std::nullopt;
        // Everything the index names must still be there: an archive
        // timestamp vouches for those items and no others.
        const SignedDataParts parts = split(cms);
        const der::Element& target = signerAt(parts, signer);
        const HashIndex current = currentIndex(parts, target, algorithm);
        der::Reader index(*indexDer), seq;
        if (!index.readSequence(seq)) return std::nullopt;
        // For a hash other than SHA-256 the stored index must start with an AlgorithmIdentifier,
        // which is skipped so that the three hash lists are read next.
        if (seq.peekTag() == der::tag::kSequence && algorithm != HashAlgorithm::sha256) {
            if (!seq.skip()) return std::nullopt;
        } else if (algorithm != HashAlgorithm::sha256) {
            return std::nullopt;
        }
        // Each stored hash must appear in the matching current list, while current entries missing
        // from the stored index are allowed. Example: stored certificates {h1} against current
        // {h1, h2} passes, but stored {h1, h3} against current {h1, h2} gives nullopt.
        for (const auto* list : {&current.certificates, &current.crls, &current.attributeValues}) {
            der::Reader hashes;
            if (!seq.readSequence(hashes)) return std::nullopt;
            while (!hashes.empty()) {
                ByteView h;
                if (!hashes.readOctetString(h)) return std::nullopt;
                if (std::none_of(list->begin(), list->end(), [&](const Bytes& x) { return std::ranges::equal(x, h); }))
                    return std::nullopt;
            }
        }
        // The imprint uses the index bytes as the token stored them, not a re-encoding of the
        // current index.
        return archiveImprint(parts, target, algorithm, contentDigest, *indexDer);
    } catch (const CmsExtendError&) {
        return std::nullopt;
    }
}

}  // namespace korvessa::crypto
