#include "core/xml/xades_verifier.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "core/base/c_handle.h"
#include "core/cms/cms_builder.h"
#include "core/cms/cms_verifier.h"
#include "core/crypto/digest.h"
#include "core/xml/xml_document.h"

namespace korvessa::crypto {
namespace {

constexpr std::string_view kEnvelopedSignature = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
constexpr std::string_view kDsNamespace = "http://www.w3.org/2000/09/xmldsig#";
constexpr std::string_view kSignedPropertiesType = "http://uri.etsi.org/01903#SignedProperties";
constexpr std::string_view kCountersignedType = "http://uri.etsi.org/01903#CountersignedSignature";
// Each signature and reference costs a canonicalization and a digest; a
// real document has a handful.
constexpr std::size_t kMaxSignatures = 64;
constexpr std::size_t kMaxReferences = 64;

bool isElement(const xmlNode* node) { return node != nullptr && node->type == XML_ELEMENT_NODE; }

bool hasLocalName(const xmlNode* node, std::string_view localName) {
    return isElement(node) && node->name != nullptr && localName == reinterpret_cast<const char*>(node->name);
}

xmlNode* firstElementChild(xmlNode* node) {
    for (xmlNode* child = node->children; child != nullptr; child = child->next)
        if (isElement(child)) return child;
    return nullptr;
}

xmlNode* nextElementSibling(xmlNode* node) {
    for (xmlNode* sibling = node->next; sibling != nullptr; sibling = sibling->next)
        if (isElement(sibling)) return sibling;
    return nullptr;
}

// Pre-order successor of `node` among the elements of `scope`'s subtree;
// iterative, so a deep document cannot exhaust the stack.
xmlNode* nextInScope(xmlNode* node, const xmlNode* scope) {
    if (xmlNode* child = firstElementChild(node)) return child;
    for (; node != nullptr && node != scope; node = node->parent)
        if (xmlNode* sibling = nextElementSibling(node)) return sibling;
    return nullptr;
}

// The value of an attribute without namespace.
std::optional<std::string> attribute(const xmlNode* element, const char* name) {
    xmlChar* value = xmlGetNoNsProp(element, reinterpret_cast<const xmlChar*>(name));
    if (value == nullptr) return std::nullopt;
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

// The concatenated text of every descendant text node.
std::string innerText(const xmlNode* element) {
    xmlChar* content = xmlNodeGetContent(element);
    if (content == nullptr) return {};
    std::string text(reinterpret_cast<const char*>(content));
    xmlFree(content);
    return text;
}

std::string withoutWhiteSpace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) out += c;
    return out;
}

// The id an element answers to when looked up: "Id", else "id", else "ID".
std::optional<std::string> effectiveId(const xmlNode* element) {
    for (const char* name : {"Id", "id", "ID"})
        if (auto value = attribute(element, name)) return value;
    return std::nullopt;
}

// xml:id (W3C xml:id 1.0) is an ID wherever it appears; libxml2 and the
// verifiers built on it resolve "#x" to it, so it counts among the Ids.
// An attribute's value equals `text`, compared in place: the Id scans run
// over every element once per reference and must not allocate.
bool attributeValueIs(const xmlAttr* attr, std::string_view text) {
    const xmlNode* value = attr->children;
    if (value != nullptr && value->next == nullptr && value->type == XML_TEXT_NODE && value->content != nullptr)
        return text == reinterpret_cast<const char*>(value->content);
    xmlChar* joined = xmlNodeListGetString(attr->doc, attr->children, 1);
    const bool equal = joined != nullptr && text == reinterpret_cast<const char*>(joined);
    xmlFree(joined);
    return equal;
}

bool carriesId(const xmlNode* element, std::string_view id) {
    for (const xmlAttr* attr = element->properties; attr != nullptr; attr = attr->next) {
        const std::string_view name = reinterpret_cast<const char*>(attr->name);
        const bool idName = attr->ns == nullptr ? (name == "Id" || name == "id" || name == "ID")
                                                : (name == "id" && attr->ns->href != nullptr &&
                                                   std::string_view(reinterpret_cast<const char*>(attr->ns->href)) ==
                                                       reinterpret_cast<const char*>(XML_XML_NAMESPACE));
        if (idName && attributeValueIs(attr, id)) return true;
    }
    return false;
}

bool inNamespace(const xmlNode* node, std::string_view href) {
    return node->ns != nullptr && node->ns->href != nullptr && href == reinterpret_cast<const char*>(node->ns->href);
}

// A signature element of XMLDSig. Other vocabularies have elements named
// Signature too (UBL's cac:Signature names the signing party).
bool isDsSignature(const xmlNode* node) { return hasLocalName(node, "Signature") && inNamespace(node, kDsNamespace); }

bool within(const xmlNode* node, const xmlNode* ancestor) {
    for (; node != nullptr; node = node->parent)
        if (node == ancestor) return true;
    return false;
}

bool covers(const C14nNodeSet& nodes, const xmlNode* node) {
    if (nodes.excluded != nullptr && within(node, nodes.excluded)) return false;
    return nodes.apex == nullptr || within(node, nodes.apex);
}

// RSASSA-PSS (RFC 8017 8.1) as XML signatures name it.
struct PssParameters {
    HashAlgorithm hash = HashAlgorithm::sha256;
    HashAlgorithm mgfHash = HashAlgorithm::sha256;
    int saltLength = 32;
};
struct PssMethod {
    bool isPss = false;
    std::optional<PssParameters> parameters;  // nullopt: PSS with parameters not supported
};

int hashLength(HashAlgorithm h) { return h == HashAlgorithm::sha512 ? 64 : h == HashAlgorithm::sha384 ? 48 : 32; }

const EVP_MD* evpMd(HashAlgorithm h) {
    return h == HashAlgorithm::sha512 ? EVP_sha512() : h == HashAlgorithm::sha384 ? EVP_sha384() : EVP_sha256();
}

std::optional<HashAlgorithm> digestMethodOf(xmlNode* parent, HashAlgorithm fallback, bool& unsupported) {
    for (xmlNode* c = firstElementChild(parent); c != nullptr; c = nextElementSibling(c)) {
        if (!hasLocalName(c, "DigestMethod")) continue;
        const std::string uri = attribute(c, "Algorithm").value_or("");
        if (endsWith(uri, "#sha256")) return HashAlgorithm::sha256;
        if (endsWith(uri, "#sha384")) return HashAlgorithm::sha384;
        if (endsWith(uri, "#sha512")) return HashAlgorithm::sha512;
        unsupported = true;
        return std::nullopt;
    }
    return fallback;
}

PssMethod pssMethodOf(xmlNode* signatureMethod, std::string_view uri) {
    constexpr std::string_view kMore = "http://www.w3.org/2007/05/xmldsig-more#";
    PssMethod m;
    // RFC 6931 2.3.10: MGF1 with the signature's hash, a salt as long as it.
    for (const auto& [name, hash] : {std::pair{"sha256-rsa-MGF1", HashAlgorithm::sha256},
                                     std::pair{"sha384-rsa-MGF1", HashAlgorithm::sha384},
                                     std::pair{"sha512-rsa-MGF1", HashAlgorithm::sha512}}) {
        if (uri.size() == kMore.size() + std::strlen(name) && startsWith(uri, kMore) && endsWith(uri, name)) {
            m.isPss = true;
            m.parameters = PssParameters{hash, hash, hashLength(hash)};
            return m;
        }
    }
    if (uri != std::string(kMore) + "rsa-pss") return m;
    // RFC 9231 2.3.10: RSAPSSParams, each part with its default (SHA-256,
    // MGF1 with SHA-256, a salt as long as the digest, trailer field 1).
    m.isPss = true;
    PssParameters p;
    bool unsupported = false;
    if (xmlNode* params = [&]() -> xmlNode* {
            for (xmlNode* c = firstElementChild(signatureMethod); c != nullptr; c = nextElementSibling(c))
                if (hasLocalName(c, "RSAPSSParams")) return c;
            return nullptr;
        }()) {
        p.hash = digestMethodOf(params, HashAlgorithm::sha256, unsupported).value_or(HashAlgorithm::sha256);
        p.saltLength = hashLength(p.hash);
        for (xmlNode* c = firstElementChild(params); c != nullptr; c = nextElementSibling(c)) {
            if (hasLocalName(c, "MaskGenerationFunction")) {
                if (attribute(c, "Algorithm").value_or(std::string(kMore) + "MGF1") != std::string(kMore) + "MGF1")
                    unsupported = true;
                p.mgfHash = digestMethodOf(c, HashAlgorithm::sha256, unsupported).value_or(HashAlgorithm::sha256);
            } else if (hasLocalName(c, "SaltLength") || hasLocalName(c, "TrailerField")) {
                const std::string text = trim(innerText(c));
                int value = -1;
                if (!text.empty() && text.size() <= 4 &&
                    std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
                    value = std::stoi(text);
                if (hasLocalName(c, "SaltLength"))
                    p.saltLength = value;
                else if (value != 1)
                    unsupported = true;  // RFC 8017 9.1: only the trailer field 0xBC
            }
        }
    }
    if (!unsupported && p.saltLength >= 0) m.parameters = p;
    return m;
}

// RSASSA-PSS verification of `signature` over the already computed `digest`
// with the certificate's RSA key.
bool verifyRsaPss(ByteView certificateDer, const PssParameters& p, ByteView digest, ByteView signature) {
    const unsigned char* in = certificateDer.data();
    const X509Ptr cert(d2i_X509(nullptr, &in, static_cast<long>(certificateDer.size())));
    EVP_PKEY* key = cert ? X509_get0_pubkey(cert.get()) : nullptr;
    bool ok = false;
    if (key != nullptr && (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA || EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA_PSS)) {
        const EvpPkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
        ok = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
             EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) == 1 &&
             EVP_PKEY_CTX_set_signature_md(ctx.get(), evpMd(p.hash)) == 1 &&
             EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), evpMd(p.mgfHash)) == 1 &&
             EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), p.saltLength) == 1 &&
             EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(), digest.size()) == 1;
    }
    ERR_clear_error();
    return ok;
}

bool isEcdsaSignatureMethod(std::string_view uri) {
    return endsWith(uri, "ecdsa-sha256") || endsWith(uri, "ecdsa-sha384") || endsWith(uri, "ecdsa-sha512");
}

// The References in the SignedInfo children of a signature, at any depth.
std::size_t countReferences(xmlNode* signature) {
    std::size_t n = 0;
    for (xmlNode* child = firstElementChild(signature); child != nullptr; child = nextElementSibling(child)) {
        if (!hasLocalName(child, "SignedInfo")) continue;
        for (xmlNode* node = nextInScope(child, child); node != nullptr; node = nextInScope(node, child))
            if (hasLocalName(node, "Reference")) ++n;
    }
    return n;
}

// RFC 3986 4.2: a relative reference has no scheme and, here, no absolute
// path either.
bool isRelativeReference(std::string_view uri) {
    if (uri.empty() || uri.front() == '/' || uri.front() == '\\') return false;
    const std::size_t colon = uri.find(':');
    const std::size_t delimiter = uri.find_first_of("/?#");
    return colon == std::string_view::npos || (delimiter != std::string_view::npos && delimiter < colon);
}

// The last path segment of a reference, percent-decoded (RFC 3986 2.1).
std::string lastSegment(std::string_view uri) {
    uri = uri.substr(0, uri.find_first_of("?#"));
    if (const std::size_t slash = uri.rfind('/'); slash != std::string_view::npos) uri.remove_prefix(slash + 1);
    std::string out;
    const auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < uri.size(); ++i) {
        if (uri[i] == '%' && i + 2 < uri.size() && hex(uri[i + 1]) >= 0 && hex(uri[i + 2]) >= 0) {
            out += static_cast<char>(hex(uri[i + 1]) * 16 + hex(uri[i + 2]));
            i += 2;
        } else {
            out += uri[i];
        }
    }
    return out;
}

// How many References of a SignedInfo point outside the document by a
// relative reference.
std::size_t countRelativeReferences(xmlNode* signedInfo) {
    std::size_t n = 0;
    for (xmlNode* child = firstElementChild(signedInfo); child != nullptr; child = nextElementSibling(child))
        if (hasLocalName(child, "Reference")) {
            const auto uri = attribute(child, "URI");
            if (uri && !startsWith(*uri, "#") && isRelativeReference(*uri)) ++n;
        }
    return n;
}

// The digest a CertDigest names (XAdES 1.3.2 / ETSI EN 319 132-1 5.2.2:
// SHA-1 is still what many signers write there).
std::optional<DigestKind> certDigestKind(std::string_view uri) {
    if (uri == "http://www.w3.org/2000/09/xmldsig#sha1") return DigestKind::sha1;
    if (endsWith(uri, "#sha256")) return DigestKind::sha256;
    if (endsWith(uri, "#sha384")) return DigestKind::sha384;
    if (endsWith(uri, "#sha512")) return DigestKind::sha512;
    return std::nullopt;
}

// How much canonical XML one verification may produce: every reference may
// name the whole document, so without a bound 64 of them cost 64 passes
// over it. A few times the document's length covers every real layout.
struct CanonicalBudget {
    std::uint64_t left;
    bool exhausted = false;
};

class CanonicalBudgetScope {
public:
    CanonicalBudgetScope(xmlDoc* doc, std::uint64_t inputBytes)
        : m_doc(doc), m_budget{4 * inputBytes + (std::uint64_t{1} << 20)} {
        m_doc->_private = &m_budget;
    }
    CanonicalBudgetScope(const CanonicalBudgetScope&) = delete;
    CanonicalBudgetScope& operator=(const CanonicalBudgetScope&) = delete;
    ~CanonicalBudgetScope() { m_doc->_private = nullptr; }

private:
    xmlDoc* m_doc;
    CanonicalBudget m_budget;
};

bool budgetExhausted(xmlDoc* doc) {
    const auto* budget = static_cast<const CanonicalBudget*>(doc->_private);
    return budget != nullptr && budget->exhausted;
}

std::optional<Bytes> digestCanonical(xmlDoc* doc, const C14nNodeSet& nodes, const C14nMethod& method,
                                     HashAlgorithm hashAlgorithm) {
    auto* budget = static_cast<CanonicalBudget*>(doc->_private);
    if (budget != nullptr && budget->exhausted) return std::nullopt;
    Hasher hasher(hashAlgorithm);
    const bool done = canonicalizeXml(doc, nodes, method, [&](ByteView octets) {
        if (budget != nullptr) {
            if (octets.size() > budget->left) {
                budget->exhausted = true;
                throw std::length_error("canonical XML budget");
            }
            budget->left -= octets.size();
        }
        hasher.update(octets);
    });
    if (!done) return std::nullopt;
    return hasher.finish();
}

}  // namespace

XadesVerifyResult XadesVerifier::verify(std::string_view documentText) {
    const XmlDocument document = XmlDocument::parse(documentText);
    const CanonicalBudgetScope budget(document.get(), document.inputBytes());
    return _verifyDocument(document.get(), nullptr);
}

XadesVerifyResult XadesVerifier::verifyFile(const std::filesystem::path& path) {
    const XmlDocument document = XmlDocument::parseFile(
        path, kMaxDocumentBytes, "XML signature file too large: " + path.string() + " (the limit is 1 GiB).");
    const CanonicalBudgetScope budget(document.get(), document.inputBytes());
    return _verifyDocument(document.get(), nullptr);
}

XadesVerifyResult XadesVerifier::verifyDetached(const std::filesystem::path& signaturePath,
                                                const std::filesystem::path& contentPath) {
    const XmlDocument document =
        XmlDocument::parseFile(signaturePath, kMaxDetachedSignatureBytes,
                               "Signature file too large: " + signaturePath.string() + " (the limit is 64 MiB).");
    const CanonicalBudgetScope budget(document.get(), document.inputBytes());
    return _verifyDocument(document.get(), &contentPath);
}

XadesVerifyResult XadesVerifier::_verifyDocument(_xmlDoc* doc, const std::filesystem::path* detachedContent) {
    xmlNode* root = xmlDocGetRootElement(doc);
    xmlNode* first = root != nullptr ? _findSignatureElement(root) : nullptr;
    if (first == nullptr) throw XadesVerifyException("No <ds:Signature> element found.");
    // A decoy that verifies must not stand for a document whose other
    // signature does not: every signature is checked.
    std::vector<xmlNode*> others;
    for (xmlNode* node = root; node != nullptr; node = nextInScope(node, root))
        if (node != first && isDsSignature(node)) others.push_back(node);
    if (others.size() + 1 > kMaxSignatures)
        throw XadesVerifyException("Too many signatures in one document (more than " + std::to_string(kMaxSignatures) +
                                   ").");
    // Each reference costs a canonicalization of what it names, the whole
    // document at worst.
    std::size_t references = 0;
    for (xmlNode* signature : others) references += countReferences(signature);
    references += countReferences(first);
    if (references > kMaxReferences)
        throw XadesVerifyException("Too many references in one document (more than " +
                                   std::to_string(kMaxReferences) + ").");
    XadesVerifyResult result = _verifySignature(doc, first, detachedContent);
    for (xmlNode* other : others) {
        // A further signature that is not one (no SignedInfo, say) is a
        // finding about the document, not a reason to stop.
        try {
            result.otherSignatures.push_back(_verifySignature(doc, other, detachedContent));
        } catch (const XadesVerifyException& e) {
            XadesVerifyResult broken;
            broken.errors.push_back(e.message());
            result.otherSignatures.push_back(std::move(broken));
        }
    }
    return result;
}

XadesVerifyResult XadesVerifier::_verifySignature(_xmlDoc* doc, _xmlNode* signature,
                                                  const std::filesystem::path* detachedContent) {
    xmlNode* signedInfo = _firstChild(signature, "SignedInfo");
    if (signedInfo == nullptr) throw XadesVerifyException("Missing <ds:SignedInfo>.");
    xmlNode* signatureValue = _firstChild(signature, "SignatureValue");
    if (signatureValue == nullptr) throw XadesVerifyException("Missing <ds:SignatureValue>.");

    // The hash of the signature: named by the SignatureMethod, else by the
    // first reference's DigestMethod, else SHA-256.
    xmlNode* signatureMethod = _firstChild(signedInfo, "SignatureMethod");
    const std::string signatureMethodUri =
        signatureMethod != nullptr ? attribute(signatureMethod, "Algorithm").value_or("") : "";
    std::optional<HashAlgorithm> signatureHash = _hashAlgorithmForSignatureMethod(signatureMethodUri);
    const PssMethod pss = signatureMethod != nullptr ? pssMethodOf(signatureMethod, signatureMethodUri) : PssMethod{};
    if (pss.parameters) signatureHash = pss.parameters->hash;
    XadesVerifyResult result;
    // A document the canonicalizer refuses is judged below as it was; only
    // a timestamp over this value then has nothing to match.
    if (!canonicalizeXml(doc, {signatureValue, nullptr}, C14nMethod{}, [&](ByteView octets) {
            result.canonicalSignatureValue.insert(result.canonicalSignatureValue.end(), octets.begin(), octets.end());
        }))
        result.canonicalSignatureValue.clear();
    if (signatureMethod != nullptr && (!signatureHash || (pss.isPss && !pss.parameters)))
        result.unsupportedAlgorithm = signatureMethodUri;
    if (!signatureHash) {
        xmlNode* firstReference = _firstChild(signedInfo, "Reference");
        xmlNode* digestMethod = firstReference != nullptr ? _firstChild(firstReference, "DigestMethod") : nullptr;
        const std::optional<std::string> uri =
            digestMethod != nullptr ? attribute(digestMethod, "Algorithm") : std::nullopt;
        signatureHash = _hashAlgorithmFromDigestMethod(uri ? std::optional<std::string_view>(*uri) : std::nullopt);
    }
    const HashAlgorithm hashAlgorithm = signatureHash.value_or(HashAlgorithm::sha256);

    xmlNode* keyInfo = _firstChild(signature, "KeyInfo");
    xmlNode* x509Data = keyInfo != nullptr ? _firstChild(keyInfo, "X509Data") : nullptr;
    xmlNode* x509Certificate = x509Data != nullptr ? _firstChild(x509Data, "X509Certificate") : nullptr;
    if (x509Certificate != nullptr) {
        const std::string base64 = withoutWhiteSpace(innerText(x509Certificate));
        if (!base64.empty()) {
            std::optional<Bytes> der = base64Decode(base64);
            if (!der) throw XadesVerifyException("Invalid Base64 in <ds:X509Certificate>.");
            result.certificate = std::move(*der);
        }
    }

    // An unknown canonicalization cannot be approximated by another one: the
    // octets signed would differ, so there is nothing to verify.
    C14nMethod signedInfoMethod;
    if (xmlNode* method = _firstChild(signedInfo, "CanonicalizationMethod")) {
        std::optional<C14nMethod> named = _c14nMethodOf(method);
        if (!named)
            throw XadesVerifyException("Unsupported CanonicalizationMethod: " +
                                       attribute(method, "Algorithm").value_or("") + ".");
        signedInfoMethod = std::move(*named);
    }

    // The signed octets first: they are small, and no reference, however
    // much it names, may use up the canonicalization budget before them.
    const std::optional<Bytes> signedDigest = digestCanonical(doc, {signedInfo, nullptr}, signedInfoMethod, hashAlgorithm);

    // XML Signature 1.1 3.2.1: reference validation.
    std::vector<C14nNodeSet> verifiedNodeSets;
    bool anyReference = false;
    for (xmlNode* node = nextInScope(signedInfo, signedInfo); node != nullptr; node = nextInScope(node, signedInfo)) {
        if (!hasLocalName(node, "Reference")) continue;
        anyReference = true;
        C14nNodeSet nodes;
        bool contentMissing = false;
        if (std::optional<std::string> error =
                _checkReference(doc, signature, node, hashAlgorithm, nodes, detachedContent, contentMissing))
            (contentMissing ? result.missingContent : result.errors).push_back(std::move(*error));
        else
            verifiedNodeSets.push_back(nodes);
    }
    if (!anyReference) result.errors.push_back("No references in SignedInfo.");

    // ETSI EN 319 132-1 5.2.2: the signed properties name the signing
    // certificate by its digest. A certificate with the same key put into
    // KeyInfo (a renewal, another holder's) must not pass for it.
    if (result.certificate) {
        for (xmlNode* node = nextInScope(signature, signature); node != nullptr; node = nextInScope(node, signature)) {
            if (!hasLocalName(node, "SigningCertificate") && !hasLocalName(node, "SigningCertificateV2")) continue;
            const bool signedElement = std::any_of(verifiedNodeSets.begin(), verifiedNodeSets.end(),
                                                   [&](const C14nNodeSet& nodes) { return covers(nodes, node); });
            if (!signedElement) continue;
            bool named = false;
            for (xmlNode* cert = firstElementChild(node); cert != nullptr && !named; cert = nextElementSibling(cert)) {
                xmlNode* certDigest = hasLocalName(cert, "Cert") ? _firstChild(cert, "CertDigest") : nullptr;
                xmlNode* method = certDigest != nullptr ? _firstChild(certDigest, "DigestMethod") : nullptr;
                xmlNode* value = certDigest != nullptr ? _firstChild(certDigest, "DigestValue") : nullptr;
                if (method == nullptr || value == nullptr) continue;
                const auto kind = certDigestKind(attribute(method, "Algorithm").value_or(""));
                named = kind && base64Encode(digest(*kind, *result.certificate)) == withoutWhiteSpace(innerText(value));
            }
            if (!named)
                result.errors.emplace_back(
                    "The certificate in KeyInfo is not the signing certificate named in the signed properties.");
            break;
        }
    }

    if (xmlNode* qualifying = _findDescendant(signature, "QualifyingProperties")) {
        if (xmlNode* signingTime = _findDescendant(qualifying, "SigningTime")) {
            const bool signedTime = std::any_of(verifiedNodeSets.begin(), verifiedNodeSets.end(),
                                                [&](const C14nNodeSet& nodes) { return covers(nodes, signingTime); });
            if (signedTime) result.signingTime = parseIsoDateTime(trim(innerText(signingTime)));
        }
        if (xmlNode* unsignedProperties = _findDescendant(qualifying, "UnsignedSignatureProperties"))
            _readUnsignedProperties(doc, signature, signatureValue, unsignedProperties, result);
    }

    // XML Signature 1.1 3.2.2: signature validation over the canonical
    // SignedInfo, in place so that inherited namespaces are part of it.
    std::optional<Bytes> signatureBytes = base64Decode(withoutWhiteSpace(innerText(signatureValue)));
    if (!signatureBytes) throw XadesVerifyException("Invalid Base64 in <ds:SignatureValue>.");
    if (signedDigest && result.certificate && !result.unsupportedAlgorithm) {
        // XML Signature 1.1 6.4.3: an ECDSA value is r || s, each the size
        // of the group order; the check takes the DER ECDSA-Sig-Value.
        result.signatureValid =
            pss.parameters ? verifyRsaPss(*result.certificate, *pss.parameters, *signedDigest, *signatureBytes)
            : isEcdsaSignatureMethod(signatureMethodUri)
                ? CmsVerifier::verifyEcdsaSignature(CmsBuilder::rawEcdsaToDer(*signatureBytes), *signedDigest,
                                                    *result.certificate)
                : CmsVerifier::verifyRsaDigest(hashAlgorithm, *signatureBytes, *signedDigest, *result.certificate);
    }
    result.referencesValid = result.errors.empty() && result.missingContent.empty();
    return result;
}

std::optional<std::string> XadesVerifier::_checkReference(_xmlDoc* doc, _xmlNode* signature, _xmlNode* reference,
                                                          HashAlgorithm signatureHash, C14nNodeSet& nodes,
                                                          const std::filesystem::path* detachedContent,
                                                          bool& contentMissing) {
    const std::string uri = attribute(reference, "URI").value_or("");
    xmlNode* digestMethod = _firstChild(reference, "DigestMethod");
    const std::optional<std::string> digestUri =
        digestMethod != nullptr ? attribute(digestMethod, "Algorithm") : std::nullopt;
    xmlNode* digestValue = _firstChild(reference, "DigestValue");
    if (digestValue == nullptr) return "Reference(" + uri + "): missing DigestValue.";
    const std::string expected = withoutWhiteSpace(innerText(digestValue));

    if (startsWith(uri, "#")) {
        const std::string id = uri.substr(1);
        // Two elements answering to the same Id make the reference name
        // either of them (signature wrapping): nothing is verified then.
        if (_countElementsWithId(doc, id) > 1) return "Duplicate Id \"" + id + "\" in document.";
        xmlNode* target = _findElementById(xmlDocGetRootElement(doc), id);
        if (target == nullptr) return "Reference(#" + id + "): target element not found.";
        if (auto misplaced = _placementError(signature, reference, target, uri)) return misplaced;
        nodes.apex = target;
    } else if (!uri.empty()) {
        // Never fetched, never a path of its own: a relative reference
        // names the document given beside the signature, or nothing.
        if (detachedContent == nullptr || !isRelativeReference(uri) ||
            (lastSegment(uri) != detachedContent->filename().string() && countRelativeReferences(reference->parent) != 1)) {
            contentMissing = true;
            return "Reference(" + uri + "): external content not provided.";
        }
        // An octet stream: canonicalization and the enveloped-signature
        // transform have no XML to work on.
        if (_firstChild(reference, "Transforms") != nullptr)
            return "Reference(" + uri + "): transforms on external content are not supported.";
        const HashAlgorithm hash =
            _hashAlgorithmFromDigestMethod(digestUri ? std::optional<std::string_view>(*digestUri) : std::nullopt)
                .value_or(signatureHash);
        if (base64Encode(digestFile(detachedContent->string(), hash)) != expected)
            return "Reference(" + uri + "): digest mismatch.";
        return std::nullopt;
    }
    // URI "" with no transform is the whole document (XML Signature 1.1
    // 4.4.3.2), comments left out.

    // Only transforms that act on the node-set before its final
    // serialization are supported: enveloped-signature, then at most one
    // canonicalization. Without one, Canonical XML 1.0 turns the
    // node-set into octets (XML Signature 1.1 4.4.3.2).
    C14nMethod method;
    bool canonicalized = false;
    std::optional<std::string> unsupported;
    if (xmlNode* transforms = _firstChild(reference, "Transforms")) {
        for (xmlNode* t = firstElementChild(transforms); t != nullptr && !unsupported; t = nextElementSibling(t)) {
            if (!hasLocalName(t, "Transform")) continue;
            const std::string algorithm = attribute(t, "Algorithm").value_or("");
            std::optional<C14nMethod> named;
            if (algorithm == kEnvelopedSignature && !canonicalized) {
                // Removes the Signature that holds this reference, and
                // nothing else (XML Signature 1.1 6.6.4).
                nodes.excluded = signature;
            } else if (!canonicalized && (named = _c14nMethodOf(t))) {
                method = std::move(*named);
                canonicalized = true;
            } else {
                unsupported = algorithm;
            }
        }
    }
    if (unsupported) return "Reference(" + uri + "): unsupported transform " + *unsupported + ".";
    // A same-document reference drops comments before any transform
    // (XML Signature 1.1 4.4.3.3), so a WithComments variant finds none.
    method.withComments = false;

    const HashAlgorithm referenceHash =
        _hashAlgorithmFromDigestMethod(digestUri ? std::optional<std::string_view>(*digestUri) : std::nullopt)
            .value_or(signatureHash);
    const std::optional<Bytes> digest = digestCanonical(doc, nodes, method, referenceHash);
    if (!digest && budgetExhausted(doc))
        return "Reference(" + uri + "): the references name more than four times the document.";
    if (!digest) return "Reference(" + uri + "): canonicalization failed.";
    if (base64Encode(*digest) != expected) return "Reference(" + uri + "): digest mismatch.";
    return std::nullopt;
}

std::optional<std::string> XadesVerifier::_placementError(_xmlNode* signature, _xmlNode* reference,
                                                         _xmlNode* target, const std::string& uri) {
    const std::string type = attribute(reference, "Type").value_or("");
    const std::string prefix = "Reference(" + uri + "): ";
    if (type == kSignedPropertiesType || hasLocalName(target, "SignedProperties")) {
        // ETSI EN 319 132-1 4.3: ds:Signature/ds:Object/QualifyingProperties/
        // SignedProperties, Target = "#" + the Id of that ds:Signature.
        xmlNode* qualifying = target->parent;
        xmlNode* object = qualifying != nullptr ? qualifying->parent : nullptr;
        if (!hasLocalName(target, "SignedProperties") || !hasLocalName(qualifying, "QualifyingProperties") ||
            !hasLocalName(object, "Object") || object->parent != signature)
            return prefix + "the SignedProperties are not in this signature's QualifyingProperties.";
        const std::optional<std::string> id = effectiveId(signature);
        if (!id || attribute(qualifying, "Target") != "#" + *id)
            return prefix + "the QualifyingProperties Target does not name this signature.";
        return std::nullopt;
    }
    if (type == kCountersignedType) {
        // ETSI EN 319 132-1 5.4.2: a counter-signature signs the
        // SignatureValue of a signature that holds it.
        if (hasLocalName(target, "SignatureValue") && target->parent != nullptr &&
            isDsSignature(target->parent) && target->parent != signature && within(signature, target->parent))
            return std::nullopt;
        return prefix + "a counter-signature must sign the SignatureValue of the signature that holds it.";
    }
    if (target == signature) return prefix + "a signature cannot sign itself.";
    if (within(target, signature)) {
        // Enveloping: the signed data is an Object of this very signature.
        xmlNode* top = target;
        while (top->parent != signature) top = top->parent;
        if (!hasLocalName(top, "Object")) return prefix + "the target is not in an Object of this signature.";
        return std::nullopt;
    }
    // Enveloped: the document around the signature, not the inside of
    // another signature (where a verified object can be hidden while a
    // forged one takes its place).
    for (xmlNode* node = target; node != nullptr; node = node->parent)
        if (isDsSignature(node)) return prefix + "the target lies inside another signature.";
    return std::nullopt;
}

_xmlNode* XadesVerifier::_findSignatureElement(_xmlNode* root) {
    if (hasLocalName(root, "Signature")) return root;
    return _findDescendant(root, "Signature");
}

_xmlNode* XadesVerifier::_firstChild(_xmlNode* element, std::string_view localName) {
    for (xmlNode* child = firstElementChild(element); child != nullptr; child = nextElementSibling(child))
        if (hasLocalName(child, localName)) return child;
    return nullptr;
}

_xmlNode* XadesVerifier::_findDescendant(_xmlNode* element, std::string_view localName) {
    for (xmlNode* node = nextInScope(element, element); node != nullptr; node = nextInScope(node, element))
        if (hasLocalName(node, localName)) return node;
    return nullptr;
}

_xmlNode* XadesVerifier::_findElementById(_xmlNode* element, std::string_view id) {
    // Only elements that carry the id at all need the precedence of Id, id
    // and ID worked out.
    for (xmlNode* node = nextInScope(element, element); node != nullptr; node = nextInScope(node, element))
        if (carriesId(node, id))
            if (const auto value = effectiveId(node); value && *value == id) return node;
    return nullptr;
}

std::size_t XadesVerifier::_countElementsWithId(_xmlDoc* doc, std::string_view id) {
    xmlNode* root = xmlDocGetRootElement(doc);
    std::size_t count = 0;
    for (xmlNode* node = root; node != nullptr; node = nextInScope(node, root))
        if (carriesId(node, id)) ++count;
    return count;
}

std::optional<HashAlgorithm> XadesVerifier::_hashAlgorithmFromDigestMethod(std::optional<std::string_view> uri) {
    if (!uri) return std::nullopt;
    if (endsWith(*uri, "#sha256") || endsWith(*uri, "#SHA256")) return HashAlgorithm::sha256;
    if (endsWith(*uri, "#sha384") || endsWith(*uri, "#SHA384")) return HashAlgorithm::sha384;
    if (endsWith(*uri, "#sha512") || endsWith(*uri, "#SHA512")) return HashAlgorithm::sha512;
    return std::nullopt;
}

std::optional<HashAlgorithm> XadesVerifier::_hashAlgorithmForSignatureMethod(std::string_view uri) {
    if (endsWith(uri, "rsa-sha256") || endsWith(uri, "ecdsa-sha256")) return HashAlgorithm::sha256;
    if (endsWith(uri, "rsa-sha384") || endsWith(uri, "ecdsa-sha384")) return HashAlgorithm::sha384;
    if (endsWith(uri, "rsa-sha512") || endsWith(uri, "ecdsa-sha512")) return HashAlgorithm::sha512;
    return std::nullopt;
}

std::optional<C14nMethod> XadesVerifier::_c14nMethodOf(_xmlNode* methodElement) {
    struct Known {
        std::string_view uri;
        C14nMode mode;
        bool withComments;
    };
    static constexpr std::array<Known, 6> kKnown = {{
        {"http://www.w3.org/TR/2001/REC-xml-c14n-20010315", C14nMode::inclusive10, false},
        {"http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments", C14nMode::inclusive10, true},
        {"http://www.w3.org/2006/12/xml-c14n11", C14nMode::inclusive11, false},
        {"http://www.w3.org/2006/12/xml-c14n11#WithComments", C14nMode::inclusive11, true},
        {"http://www.w3.org/2001/10/xml-exc-c14n#", C14nMode::exclusive10, false},
        {"http://www.w3.org/2001/10/xml-exc-c14n#WithComments", C14nMode::exclusive10, true},
    }};
    const std::string algorithm = attribute(methodElement, "Algorithm").value_or("");
    const auto known = std::find_if(kKnown.begin(), kKnown.end(), [&](const Known& k) { return k.uri == algorithm; });
    if (known == kKnown.end()) return std::nullopt;

    C14nMethod method;
    method.mode = known->mode;
    method.withComments = known->withComments;
    if (method.mode == C14nMode::exclusive10) {
        // Exc-C14N 3: <ec:InclusiveNamespaces PrefixList="a b #default"/>,
        // prefixes separated by white space.
        if (xmlNode* inclusive = _firstChild(methodElement, "InclusiveNamespaces")) {
            const std::string list = attribute(inclusive, "PrefixList").value_or("");
            std::size_t i = 0;
            while (i < list.size()) {
                while (i < list.size() && std::isspace(static_cast<unsigned char>(list[i]))) ++i;
                std::size_t end = i;
                while (end < list.size() && !std::isspace(static_cast<unsigned char>(list[end]))) ++end;
                if (end > i) method.inclusivePrefixes.push_back(list.substr(i, end - i));
                i = end;
            }
        }
    }
    return method;
}

void XadesVerifier::_readUnsignedProperties(_xmlDoc* doc, _xmlNode* signature, _xmlNode* signatureValue,
                                            _xmlNode* properties, XadesVerifyResult& result) {
    const auto decoded = [](xmlNode* element) {
        return base64Decode(withoutWhiteSpace(innerText(element))).value_or(Bytes{});
    };
    const auto methodOf = [](xmlNode* stamp) {
        xmlNode* method = _firstChild(stamp, "CanonicalizationMethod");
        return method != nullptr ? _c14nMethodOf(method) : std::optional<C14nMethod>(C14nMethod{});
    };
    const auto canonical = [&](const std::vector<xmlNode*>& elements, const std::optional<C14nMethod>& method) {
        Bytes out;
        if (!method) return out;
        for (xmlNode* element : elements)
            if (element != nullptr &&
                !canonicalizeXml(doc, {element, nullptr}, *method,
                                 [&](ByteView octets) { out.insert(out.end(), octets.begin(), octets.end()); }))
                return Bytes{};
        return out;
    };
    constexpr std::size_t kMaxValues = 64;
    const auto keep = [&](std::vector<Bytes>& into, xmlNode* element) {
        if (into.size() < kMaxValues) into.push_back(decoded(element));
    };
    std::vector<xmlNode*> before;  // unsigned properties that precede an archive timestamp
    for (xmlNode* child = firstElementChild(properties); child != nullptr; child = nextElementSibling(child)) {
        if (hasLocalName(child, "SignatureTimeStamp") && !result.signatureTimestamp) {
            xmlNode* encapsulated = _firstChild(child, "EncapsulatedTimeStamp");
            result.signatureTimestamp = XadesSignatureTimestamp{
                encapsulated != nullptr ? decoded(encapsulated) : Bytes{}, canonical({signatureValue}, methodOf(child))};
        } else if (hasLocalName(child, "CertificateValues")) {
            for (xmlNode* v = firstElementChild(child); v != nullptr; v = nextElementSibling(v))
                if (hasLocalName(v, "EncapsulatedX509Certificate")) keep(result.certificateValues, v);
        } else if (hasLocalName(child, "RevocationValues")) {
            for (xmlNode* kind = firstElementChild(child); kind != nullptr; kind = nextElementSibling(kind))
                for (xmlNode* v = firstElementChild(kind); v != nullptr; v = nextElementSibling(v)) {
                    if (hasLocalName(v, "EncapsulatedOCSPValue")) keep(result.ocspValues, v);
                    if (hasLocalName(v, "EncapsulatedCRLValue")) keep(result.crlValues, v);
                }
        } else if (hasLocalName(child, "ArchiveTimeStamp") && result.archiveTimestamps.size() < kMaxValues) {
            // ETSI EN 319 132-1 5.5.2.2: the references' inputs, SignedInfo,
            // SignatureValue, KeyInfo, every unsigned property before it and
            // the ds:Object elements but the one holding the qualifying
            // properties, each canonicalised and concatenated. Only
            // same-document references by Id are followed here, as our
            // signatures use.
            std::vector<xmlNode*> covered;
            xmlNode* signedInfo = _firstChild(signature, "SignedInfo");
            for (xmlNode* ref = signedInfo != nullptr ? firstElementChild(signedInfo) : nullptr; ref != nullptr;
                 ref = nextElementSibling(ref)) {
                if (!hasLocalName(ref, "Reference")) continue;
                const std::string uri = attribute(ref, "URI").value_or("");
                if (uri.size() > 1 && uri[0] == '#') covered.push_back(_findElementById(signature, uri.substr(1)));
            }
            covered.push_back(signedInfo);
            covered.push_back(signatureValue);
            covered.push_back(_firstChild(signature, "KeyInfo"));
            covered.insert(covered.end(), before.begin(), before.end());
            for (xmlNode* object = firstElementChild(signature); object != nullptr; object = nextElementSibling(object))
                if (hasLocalName(object, "Object") && _firstChild(object, "QualifyingProperties") == nullptr)
                    covered.push_back(object);
            xmlNode* encapsulated = _firstChild(child, "EncapsulatedTimeStamp");
            result.archiveTimestamps.push_back(XadesSignatureTimestamp{
                encapsulated != nullptr ? decoded(encapsulated) : Bytes{}, canonical(covered, methodOf(child))});
        }
        before.push_back(child);
    }
}

Bytes XadesVerifier::_canonicalize(_xmlNode* element) {
    Bytes out;
    if (!canonicalizeXml(element->doc, {element, nullptr}, C14nMethod{},
                         [&](ByteView octets) { out.insert(out.end(), octets.begin(), octets.end()); }))
        throw XadesVerifyException("Canonicalization failed.");
    return out;
}

}  // namespace korvessa::crypto
