#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/c_handle.h"

namespace korvessa::crypto {

// The text is not a document we read: not well-formed XML, or it carries a
// document type declaration. `what()` is the whole text shown to the user.
class XmlDocumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One parsed XML document from outside (a signature file), read the hardened
// way: no network, no DTD (a DOCTYPE stops the parser before its internal
// subset is read, so no entity is ever declared, let alone expanded), no
// entity substitution, no XInclude. Character references and the five
// predefined entities are resolved as XML 1.0 4.6 requires.
//
// Every start tag is limited, before libxml2 reads it, to 256 attributes
// and 64 namespace declarations, and the document to 1024 declarations:
// libxml2's duplicate checks compare each with the others.
//
// Large text is kept in text nodes of at most 1 MiB each, one after the
// other: canonical XML writes adjacent text nodes as one run, and libxml2's
// canonicalizer escapes each node through a copy of its whole content, so a
// file-sized Base64 payload in one node would be held twice.
class XmlDocument {
public:
    // Throws XmlDocumentError.
    static XmlDocument parse(std::string_view text);
    // Reads the file in blocks; it is never held in memory as a whole besides
    // the tree. Only a regular file of at most `maxBytes` is read (checked on
    // the open descriptor, and counted while reading for a file that grows).
    // Throws XmlDocumentError, std::runtime_error with `tooLargeMessage`, or
    // std::runtime_error naming the path when the file cannot be read or is
    // no regular file.
    static XmlDocument parseFile(const std::filesystem::path& path, std::uint64_t maxBytes,
                                 const std::string& tooLargeMessage);

    xmlDoc* get() const noexcept { return m_doc.get(); }
    xmlNode* root() const noexcept { return xmlDocGetRootElement(m_doc.get()); }
    // The length of the text it was parsed from.
    std::uint64_t inputBytes() const noexcept { return m_inputBytes; }

private:
    using ReadFn = int (*)(void* context, char* buffer, int length);

    explicit XmlDocument(xmlDoc* doc) : m_doc(doc) {}
    // Pulls the input through `read` (libxml2's xmlInputReadCallback).
    static XmlDocument _parseStream(void* context, ReadFn read);

    XmlDocPtr m_doc;
    std::uint64_t m_inputBytes = 0;
};

enum class C14nMode {
    inclusive10,  // Canonical XML 1.0, http://www.w3.org/TR/2001/REC-xml-c14n-20010315
    inclusive11,  // Canonical XML 1.1, http://www.w3.org/2006/12/xml-c14n11
    exclusive10,  // Exclusive XML Canonicalization 1.0, http://www.w3.org/2001/10/xml-exc-c14n#
};

struct C14nMethod {
    C14nMode mode = C14nMode::inclusive10;
    bool withComments = false;
    // Exclusive only: the InclusiveNamespaces PrefixList, "#default" for the
    // default namespace (Exc-C14N 3).
    std::vector<std::string> inclusivePrefixes;
};

// The node-set to canonicalize: the subtree of `apex` (the whole document
// when null), minus the subtree of `excluded` (nothing when null). Namespace
// and attribute nodes belong to their element; comments are left out unless
// the method keeps them.
struct C14nNodeSet {
    const xmlNode* apex = nullptr;
    const xmlNode* excluded = nullptr;
};

// Canonicalizes the node-set in place in its document (inherited namespace
// declarations and xml:* attributes are what inclusive canonicalization
// writes on the apex, so a detached copy would give other bytes) and hands
// the octets to `sink` in pieces as they are produced. Returns false when
// libxml2 refuses the document (C14N 1.0 2.1: a relative namespace URI) or
// the sink throws.
bool canonicalizeXml(xmlDoc* doc, const C14nNodeSet& nodes, const C14nMethod& method,
                     const std::function<void(ByteView)>& sink);

}  // namespace korvessa::crypto
