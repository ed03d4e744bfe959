#include "core/xml/xml_document.h"

#include <fcntl.h>
#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlIO.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/file_util.h"

namespace korvessa::crypto {
namespace {

constexpr std::size_t kTextChunk = std::size_t{1} << 20;

// No XML_PARSE_NOENT (entities stay references), no DTDLOAD/DTDATTR/
// DTDVALID, no XINCLUDE, no HUGE (libxml2's depth and name limits stay on;
// text size is bounded by our own text handler, not by a parser limit).
// NOCDATA hands CDATA sections to the characters handler, which is where
// every piece of text then arrives.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

void initLibxml() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

void ignoreGenericError(void*, const char*, ...) {}

// libxml2 reports some errors (all canonicalization errors among them)
// through the thread's generic error function, which prints to stderr by
// default; the caller gets our own error values instead.
class QuietGenericErrors {
public:
    QuietGenericErrors() : m_function(xmlGenericError), m_context(xmlGenericErrorContext) {
        xmlSetGenericErrorFunc(nullptr, &ignoreGenericError);
    }
    QuietGenericErrors(const QuietGenericErrors&) = delete;
    QuietGenericErrors& operator=(const QuietGenericErrors&) = delete;
    ~QuietGenericErrors() { xmlSetGenericErrorFunc(m_context, m_function); }

private:
    xmlGenericErrorFunc m_function;
    void* m_context;
};

struct ParseState {
    bool sawDoctype = false;
    bool outOfMemory = false;
    xmlNode* text = nullptr;  // the node being filled while it is its parent's last child
    std::size_t length = 0;
    std::size_t capacity = 0;  // allocated octets, terminator included
};

ParseState& stateOf(void* context) {
    return *static_cast<ParseState*>(static_cast<xmlParserCtxt*>(context)->_private);
}

// internalSubset is reported as soon as "<!DOCTYPE name ..." has been read and
// before "[" opens the internal subset: stopping here means no markup
// declaration of the DTD is ever processed.
void onDoctype(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    stateOf(context).sawDoctype = true;
    xmlStopParser(static_cast<xmlParserCtxt*>(context));
}

// Replaces xmlSAX2Characters: appends to the element's last text node while
// it stays under kTextChunk, otherwise starts a new one. The nodes are linked
// by hand because xmlAddChild would merge adjacent text nodes again.
void onCharacters(void* context, const xmlChar* chars, int length) {
    auto* ctxt = static_cast<xmlParserCtxt*>(context);
    ParseState& state = stateOf(context);
    xmlNode* parent = ctxt->node;
    if (parent == nullptr || length <= 0) return;  // outside the root element: not part of the tree
    const auto n = static_cast<std::size_t>(length);

    if (state.text != nullptr && parent->last == state.text && state.length + n < kTextChunk) {
        if (state.length + n + 1 > state.capacity) {
            // Doubling while small; a node that is clearly part of a long
            // run goes straight to the full chunk, saving the copies of the
            // doublings in between.
            const std::size_t wanted = std::max(state.capacity * 2, state.length + n + 1);
            const std::size_t capacity = wanted > kTextChunk / 16 ? kTextChunk : wanted;
            auto* grown = static_cast<xmlChar*>(xmlRealloc(state.text->content, capacity));
            if (grown == nullptr) {
                state.outOfMemory = true;
                xmlStopParser(ctxt);
                return;
            }
            state.text->content = grown;
            state.capacity = capacity;
        }
        std::memcpy(state.text->content + state.length, chars, n);
        state.length += n;
        state.text->content[state.length] = 0;
        return;
    }

    xmlNode* node = xmlNewDocTextLen(parent->doc, chars, length);
    if (node == nullptr) {
        state.outOfMemory = true;
        xmlStopParser(ctxt);
        return;
    }
    node->parent = parent;
    if (parent->last == nullptr) {
        parent->children = node;
    } else {
        node->prev = parent->last;
        parent->last->next = node;
    }
    parent->last = node;
    state.text = node;
    state.length = n;
    state.capacity = n + 1;
}

std::string describe(const xmlError& error) {
    std::string message = error.message != nullptr ? error.message : "not well-formed";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    return "Invalid XML at line " + std::to_string(error.line) + ": " + message;
}

// Counts the attributes and namespace declarations of every start tag in
// the raw input before libxml2 reads it. libxml2 compares each attribute of
// an element with every other (duplicate check, XML Namespaces 6.3) and each
// declaration with those in scope, so one element with thousands of them,
// or thousands of declarations in scope, costs seconds to minutes; the
// canonicalizer sorts them by insertion into a list as well.
class MarkupLimits {
public:
    static constexpr std::size_t kMaxAttributes = 256;  // per element, declarations included
    static constexpr std::size_t kMaxDeclarations = 64;  // namespace declarations per element
    static constexpr std::size_t kMaxDeclarationsInDocument = 1024;

    // False once a limit is passed; error() names it.
    bool feed(const char* p, std::size_t n) {
        const char* const end = p + n;
        while (p < end && m_error.empty()) {
            switch (m_state) {
                case State::text: {
                    const void* lt = std::memchr(p, '<', static_cast<std::size_t>(end - p));
                    if (lt == nullptr) return true;
                    p = static_cast<const char*>(lt) + 1;
                    m_state = State::open;
                    m_bang.clear();
                    continue;
                }
                case State::open:
                    if (*p == '!') {
                        m_state = State::bang;
                    } else if (*p == '?') {
                        m_state = State::pi;
                    } else if (*p == '/') {
                        m_state = State::skipTag;
                    } else {
                        m_state = State::tag;
                        m_attributes = m_declarations = 0;
                        m_token.clear();
                        m_lastToken.clear();
                        continue;  // the byte is the element name's first
                    }
                    break;
                case State::bang:
                    // "<!--" opens a comment, "<![CDATA[" a CDATA section;
                    // anything else is a declaration (which the parser refuses).
                    m_bang += *p;
                    if (m_bang == "--") {
                        m_state = State::comment;
                        m_tail = 0;
                    } else if (m_bang == "[CDATA[") {
                        m_state = State::cdata;
                        m_tail = 0;
                    } else if (std::string_view("--").substr(0, m_bang.size()) != m_bang &&
                               std::string_view("[CDATA[").substr(0, m_bang.size()) != m_bang) {
                        m_state = State::skipTag;
                    }
                    break;
                case State::comment: m_state = closes(*p, "-->") ? State::text : m_state; break;
                case State::cdata: m_state = closes(*p, "]]>") ? State::text : m_state; break;
                case State::pi: m_state = closes(*p, "?>") ? State::text : m_state; break;
                case State::skipTag:
                    if (*p == '>') m_state = State::text;
                    break;
                case State::quoted: {
                    const void* q = std::memchr(p, m_quote, static_cast<std::size_t>(end - p));
                    if (q == nullptr) return true;
                    p = static_cast<const char*>(q) + 1;
                    m_state = State::tag;
                    continue;
                }
                case State::tag: onTagByte(*p); break;
            }
            ++p;
        }
        return m_error.empty();
    }

    const std::string& error() const { return m_error; }

private:
    enum class State { text, open, bang, comment, cdata, pi, skipTag, tag, quoted };

    // Whether `c` completes `marker`, keeping the last bytes seen.
    bool closes(char c, std::string_view marker) {
        m_tail = ((m_tail << 8) | static_cast<unsigned char>(c)) & 0xFFFFFF;
        std::uint32_t want = 0;
        for (const char m : marker) want = (want << 8) | static_cast<unsigned char>(m);
        const std::uint32_t mask = marker.size() == 3 ? 0xFFFFFF : 0xFFFF;
        return (m_tail & mask) == want;
    }

    void onTagByte(char c) {
        if (c == '"' || c == '\'') {
            m_quote = c;
            m_state = State::quoted;
        } else if (c == '>') {
            m_state = State::text;
        } else if (c == '=') {
            // The name before "=", possibly with white space between.
            const std::string& name = m_token.empty() ? m_lastToken : m_token;
            ++m_attributes;
            if (name == "xmlns" || name.starts_with("xmlns:")) {
                ++m_declarations;
                ++m_declarationsInDocument;
            }
            m_token.clear();
            m_lastToken.clear();
            if (m_attributes > kMaxAttributes)
                m_error = "An element has more than " + std::to_string(kMaxAttributes) + " attributes.";
            else if (m_declarations > kMaxDeclarations)
                m_error = "An element has more than " + std::to_string(kMaxDeclarations) + " namespace declarations.";
            else if (m_declarationsInDocument > kMaxDeclarationsInDocument)
                m_error = "The document has more than " + std::to_string(kMaxDeclarationsInDocument) +
                          " namespace declarations.";
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (!m_token.empty()) m_lastToken = m_token;
            m_token.clear();
        } else if (m_token.size() < 6) {  // enough to tell "xmlns" and "xmlns:"
            m_token += c;
        }
    }

    State m_state = State::text;
    std::string m_bang;
    std::uint32_t m_tail = 0;
    char m_quote = '"';
    std::string m_token, m_lastToken;
    std::size_t m_attributes = 0, m_declarations = 0, m_declarationsInDocument = 0;
    std::string m_error;
};

struct MemoryInput {
    const char* cursor;
    std::size_t left;
};

int readMemory(void* context, char* buffer, int length) {
    auto& input = *static_cast<MemoryInput*>(context);
    const std::size_t n = std::min(input.left, static_cast<std::size_t>(std::max(length, 0)));
    std::memcpy(buffer, input.cursor, n);
    input.cursor += n;
    input.left -= n;
    return static_cast<int>(n);
}

struct FileInput {
    int fd;
    std::uint64_t maxBytes;
    std::uint64_t read = 0;
    bool failed = false;
    bool tooLarge = false;
};

int readFile(void* context, char* buffer, int length) {
    auto& input = *static_cast<FileInput*>(context);
    ssize_t n;
    do {
        n = ::read(input.fd, buffer, static_cast<std::size_t>(std::max(length, 0)));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        input.failed = true;
        return -1;
    }
    input.read += static_cast<std::uint64_t>(n);
    if (input.read > input.maxBytes) {
        input.tooLarge = true;
        return -1;
    }
    return static_cast<int>(n);
}

bool within(const xmlNode* node, const xmlNode* ancestor) {
    for (; node != nullptr; node = node->parent)
        if (node == ancestor) return true;
    return false;
}

// A namespace node (an xmlNs, which has no parent link) is given with the
// element it belongs to; attributes link to their element themselves.
int isVisible(void* userData, xmlNodePtr node, xmlNodePtr parent) {
    const auto& nodes = *static_cast<const C14nNodeSet*>(userData);
    const xmlNode* start = node->type == XML_NAMESPACE_DECL ? parent : node;
    if (nodes.excluded != nullptr && within(start, nodes.excluded)) return 0;
    return nodes.apex == nullptr || within(start, nodes.apex) ? 1 : 0;
}

// libxml2's canonicalizer walks the whole document and asks the
// visibility callback about every node, so a reference to a small element
// of a large document costs the whole document. For the time of one run the
// tree is cut down to the path from the document to the apex: each ancestor
// keeps only the child on that path. Parent links stay, and they are all
// that inclusive canonicalization reads of the ancestors (their namespace
// declarations and xml:* attributes), so the output is the same.
class PathOnlyView {
public:
    explicit PathOnlyView(const xmlNode* apex) {
        if (apex == nullptr) return;
        auto* node = const_cast<xmlNode*>(apex);
        for (xmlNode* parent = node->parent; parent != nullptr; node = parent, parent = parent->parent) {
            m_saved.push_back({parent, parent->children, parent->last, node, node->prev, node->next});
            parent->children = node;
            parent->last = node;
            node->prev = nullptr;
            node->next = nullptr;
        }
    }
    PathOnlyView(const PathOnlyView&) = delete;
    PathOnlyView& operator=(const PathOnlyView&) = delete;
    ~PathOnlyView() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            it->child->prev = it->prev;
            it->child->next = it->next;
            it->parent->children = it->children;
            it->parent->last = it->last;
        }
    }

private:
    struct Saved {
        xmlNode* parent;
        xmlNode* children;
        xmlNode* last;
        xmlNode* child;
        xmlNode* prev;
        xmlNode* next;
    };
    std::vector<Saved> m_saved;
};

struct SinkContext {
    const std::function<void(ByteView)>* sink;
    bool failed = false;
};

int writeToSink(void* context, const char* buffer, int length) {
    auto& out = *static_cast<SinkContext*>(context);
    try {
        (*out.sink)(ByteView(reinterpret_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(length)));
        return length;
    } catch (...) {  // never let an exception unwind through libxml2's C frames
        out.failed = true;
        return -1;
    }
}

}  // namespace

XmlDocument XmlDocument::parse(std::string_view text) {
    // Fed in blocks rather than through xmlReadMemory, which copies the whole
    // input into the parser's buffer first.
    MemoryInput input{text.data(), text.size()};
    return _parseStream(&input, &readMemory);
}

XmlDocument XmlDocument::parseFile(const std::filesystem::path& path, std::uint64_t maxBytes,
                                   const std::string& tooLargeMessage) {
    // Not blocking: a FIFO in the file's place must not stall the open.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) throwFileError("Cannot open", path, errno);
    FileInput input{fd.get(), maxBytes};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throwFileError("Cannot read", path, errno);
    if (!S_ISREG(st.st_mode)) throw std::runtime_error("Not a regular file: " + path.string());
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) throw std::runtime_error(tooLargeMessage);
    try {
        XmlDocument doc = _parseStream(&input, &readFile);
        if (input.tooLarge) throw std::runtime_error(tooLargeMessage);
        if (input.failed) throw std::runtime_error("Cannot read " + path.string());
        return doc;
    } catch (const XmlDocumentError&) {
        if (input.tooLarge) throw std::runtime_error(tooLargeMessage);
        if (input.failed) throw std::runtime_error("Cannot read " + path.string());
        throw;
    }
}

namespace {

struct LimitedInput {
    void* inner;
    int (*read)(void*, char*, int);
    MarkupLimits limits;
    std::uint64_t bytes = 0;
};

int readLimited(void* context, char* buffer, int length) {
    auto& input = *static_cast<LimitedInput*>(context);
    const int n = input.read(input.inner, buffer, length);
    if (n > 0) input.bytes += static_cast<std::uint64_t>(n);
    if (n > 0 && !input.limits.feed(buffer, static_cast<std::size_t>(n))) return -1;
    return n;
}

}  // namespace

XmlDocument XmlDocument::_parseStream(void* context, ReadFn read) {
    initLibxml();
    QuietGenericErrors quiet;
    LimitedInput limited{context, read, {}};
    const XmlParserCtxtPtr ctxt(
        xmlCreateIOParserCtxt(nullptr, nullptr, &readLimited, nullptr, &limited, XML_CHAR_ENCODING_NONE));
    if (!ctxt) throw std::bad_alloc();
    xmlCtxtUseOptions(ctxt.get(), kParseOptions);
    ParseState state;
    ctxt->_private = &state;
    ctxt->sax->characters = &onCharacters;
    ctxt->sax->ignorableWhitespace = &onCharacters;
    ctxt->sax->internalSubset = &onDoctype;
    ctxt->sax->externalSubset = nullptr;

    xmlParseDocument(ctxt.get());
    XmlDocument doc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    if (state.outOfMemory) throw std::bad_alloc();
    if (!limited.limits.error().empty()) throw XmlDocumentError(limited.limits.error());
    if (state.sawDoctype) throw XmlDocumentError("XML documents with a DTD are not accepted.");
    if (!ctxt->wellFormed || doc.root() == nullptr) throw XmlDocumentError(describe(ctxt->lastError));
    doc.m_inputBytes = limited.bytes;
    return doc;
}

bool canonicalizeXml(xmlDoc* doc, const C14nNodeSet& nodes, const C14nMethod& method,
                     const std::function<void(ByteView)>& sink) {
    QuietGenericErrors quiet;
    SinkContext out{&sink};
    xmlOutputBuffer* buffer = xmlOutputBufferCreateIO(&writeToSink, nullptr, &out, nullptr);
    if (buffer == nullptr) throw std::bad_alloc();

    int mode = XML_C14N_1_0;
    std::vector<xmlChar*> prefixes;
    switch (method.mode) {
        case C14nMode::inclusive10: mode = XML_C14N_1_0; break;
        case C14nMode::inclusive11: mode = XML_C14N_1_1; break;
        case C14nMode::exclusive10:
            mode = XML_C14N_EXCLUSIVE_1_0;
            for (const std::string& prefix : method.inclusivePrefixes)
                prefixes.push_back(const_cast<xmlChar*>(reinterpret_cast<const xmlChar*>(prefix.c_str())));
            prefixes.push_back(nullptr);
            break;
    }
    // Without a callback libxml2 takes every node of the document.
    const bool wholeDocument = nodes.apex == nullptr && nodes.excluded == nullptr;
    C14nNodeSet scope = nodes;
    const PathOnlyView view(nodes.apex);
    const int written = xmlC14NExecute(doc, wholeDocument ? nullptr : &isVisible, wholeDocument ? nullptr : &scope,
                                       mode, prefixes.empty() ? nullptr : prefixes.data(),
                                       method.withComments ? 1 : 0, buffer);
    const int closed = xmlOutputBufferClose(buffer);
    return written >= 0 && closed >= 0 && !out.failed;
}

}  // namespace korvessa::crypto
