/*
 * Scans a JSON request body as it streams in, in pieces of any size. The Base64 value of the
 * top-level fileBase64 member, and of fileBase64 inside the top-level data object, is decoded into
 * one of two files rather than kept. Every other byte is kept, and each diverted string keeps only
 * a one-letter reference, t or d. The kept text therefore parses as ordinary JSON, and document()
 * maps the letter back to its file and validity. A string the scan cannot judge is copied raw from
 * that point, and recorded shifts let bodyOffset map kept offsets back to the body.
 */
#include "core/browser/sign_body_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace korvessa {
namespace {

// Decoded bytes are written once this many have gathered, bounding memory for large documents.
constexpr std::size_t kWriteChunk = 256 * 1024;

// Standard and URL-safe alphabets and the '=' padding all count as run symbols.
bool isBase64Symbol(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '-' || c == '_' || c == '=';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code point of "\uXXXX" held in `escape`, or -1.
long codePointOf(std::string_view escape) {
    long cp = 0;
    for (const char c : escape.substr(2)) {
        const int v = hexValue(c);
        if (v < 0) return -1;
        cp = cp * 16 + v;
    }
    return cp;
}

// Keeps writing after partial writes and retries interrupted ones; any other failure gives false.
bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

SignBodyReader::SignBodyReader(std::filesystem::path folder) : m_folder(std::move(folder)) {
    // Fixed names: a later member of the same kind truncates and reuses the same file.
    m_top.path = m_folder / "document-t";
    m_data.path = m_folder / "document-d";
}

SignBodyReader::~SignBodyReader() {
    for (Target* t : {&m_top, &m_data})
        if (t->fd >= 0) ::close(t->fd);
}

bool SignBodyReader::feed(std::string_view piece) {
    std::size_t i = 0;
    while (i < piece.size() && m_status == Status::reading) {
        if (m_mode == Mode::document && m_escape == 0) {
            // Nearly the whole body: runs of Base64 go to the decoder at once.
            std::size_t end = i;
            while (end < piece.size() && isBase64Symbol(piece[end])) ++end;
            if (end > i) {
                _decodeRun(piece.substr(i, end - i));
                // The bulk path advances m_bodyPos itself and skips the increment below.
                m_bodyPos += end - i;
                i = end;
                continue;
            }
        }
        // Quotes, escapes and all text outside documents go through the switch one character at a
        // time.
        const char c = piece[i++];
        switch (m_mode) {
            case Mode::structure: _structure(c); break;
            case Mode::key: _key(c); break;
            case Mode::string: _string(c); break;
            case Mode::document: _document(c); break;
            case Mode::documentRaw: _documentRaw(c); break;
        }
        ++m_bodyPos;
    }
    // Once the status leaves reading (too large, too deep, write failed), the rest of the piece is
    // ignored and false returned.
    return m_status == Status::reading;
}

bool SignBodyReader::finish() {
    // A body that ends inside a document still flushes and finishes its decoding.
    if (m_target != nullptr) _endDocument();
    for (Target* t : {&m_top, &m_data}) {
        // A failed close becomes writeFailed only if nothing had failed before, so the first cause
        // is kept.
        if (t->fd >= 0 && ::close(t->fd) != 0 && m_status == Status::reading) m_status = Status::writeFailed;
        t->fd = -1;
    }
    return m_status == Status::reading;
}

// Adds the last shift recorded at or before keptOffset. For {"fileBase64":"QUJD"} the kept text is
// {"fileBase64":"t"} with shift 3 recorded at kept 16: kept 16, the closing quote, maps to body
// 19, while kept 15, the t, maps to 15, the first Base64 symbol.
std::size_t SignBodyReader::bodyOffset(std::size_t keptOffset) const {
    std::ptrdiff_t shift = 0;
    for (const auto& [at, bodyMinusKept] : m_shifts) {
        if (at > keptOffset) break;
        shift = bodyMinusKept;
    }
    return static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, static_cast<std::ptrdiff_t>(keptOffset) + shift));
}

std::optional<SignBodyReader::Document> SignBodyReader::document(std::string_view fileBase64Value) const {
    if (fileBase64Value.empty()) return std::nullopt;
    // Only the value's first letter is looked at; an empty string member never wrote a reference,
    // so it yields nullopt.
    const Target* t = fileBase64Value.front() == 't' ? &m_top : fileBase64Value.front() == 'd' ? &m_data : nullptr;
    if (t == nullptr || t->reference == 0) return std::nullopt;
    return Document{t->path, t->valid};
}

void SignBodyReader::_keep(char c) {
    // Overflow marks the body too large; feed stops at the next character.
    if (m_kept.size() >= kMaxKeptBytes) {
        m_status = Status::tooLarge;
        return;
    }
    m_kept.push_back(c);
}

void SignBodyReader::_keep(std::string_view text) {
    for (const char c : text) _keep(c);
}

void SignBodyReader::_structure(char c) {
    Frame* frame = m_frames.empty() ? nullptr : &m_frames.back();
    switch (c) {
        case '"':
            // A fileBase64 value is diverted only at depth 1 or directly inside the top-level data
            // object; the same key elsewhere stays an ordinary string.
            if (frame != nullptr && frame->object && frame->expectKey) {
                m_mode = Mode::key;
                m_keyText.clear();
                m_keyPossible = m_frames.size() <= 2;
            } else if (frame != nullptr && frame->object && frame->key == Key::fileBase64 &&
                       (m_frames.size() == 1 || (m_frames.size() == 2 && frame->dataObject))) {
                _keep(c);
                // The opening quote is kept here and the return skips the final _keep, so it is
                // kept once.
                _startDocument(m_frames.size() == 1 ? m_top : m_data, m_frames.size() == 1 ? 't' : 'd');
                return;
            } else {
                m_mode = Mode::string;
            }
            m_escape = 0;
            break;
        case ':':
            if (frame != nullptr && frame->object) frame->expectKey = false;
            break;
        case ',':
            if (frame != nullptr && frame->object) {
                frame->expectKey = true;
                // A comma starts a new member, so the previous key no longer applies.
                frame->key = Key::other;
            }
            break;
        case '{':
        case '[': {
            Frame next;
            next.object = c == '{';
            next.expectKey = next.object;
            // True only for an object that is the value of the top-level data member; frame is
            // non-null here since exactly one frame is on the stack.
            next.dataObject = next.object && m_frames.size() == 1 && frame->object && frame->key == Key::data &&
                              !frame->expectKey;
            m_frames.push_back(next);
            if (m_frames.size() > static_cast<std::size_t>(kMaxDepth)) m_status = Status::tooDeep;
            break;
        }
        case '}':
        case ']':
            if (!m_frames.empty()) m_frames.pop_back();
            break;
        default: break;
    }
    _keep(c);
}

void SignBodyReader::_string(char c) {
    _keep(c);
    // Any character after a backslash is treated as escaped, which is enough to find the closing
    // quote.
    if (m_escape != 0) m_escape = 0;
    else if (c == '\\') m_escape = 1;
    else if (c == '"') m_mode = Mode::structure;
}

// A key is compared once unescaped, as the parser will read it:
// "file\u0042ase64" names the document too.
void SignBodyReader::_key(char c) {
    _keep(c);
    auto add = [&](long cp) {
        // A 17th character or anything non-ASCII rules out both fileBase64 and data.
        if (cp < 0 || cp >= 0x80 || m_keyText.size() >= 16) m_keyPossible = false;
        else m_keyText.push_back(static_cast<char>(cp));
    };
    if (m_escape == 0) {
        if (c == '\\') {
            m_escape = 1;
            m_escapeText = "\\";
        } else if (c == '"') {
            m_mode = Mode::structure;
            Frame& frame = m_frames.back();
            // m_keyPossible started false for keys deeper than two frames, so those are never
            // classified.
            frame.key = !m_keyPossible               ? Key::other
                        : m_keyText == "fileBase64" ? Key::fileBase64
                        : m_keyText == "data"       ? Key::data
                                                    : Key::other;
        } else {
            add(static_cast<unsigned char>(c));
        }
        return;
    }
    m_escapeText.push_back(c);
    if (m_escape == 1) {
        m_escape = 0;
        switch (c) {
            case 'u': m_escape = 2; break;
            case '"':
            case '\\':
            case '/': add(c); break;
            default: m_keyPossible = false; break;
        }
        return;
    }
    if (m_escapeText.size() == 6) {
        m_escape = 0;
        add(codePointOf(m_escapeText));
    }
}

void SignBodyReader::_startDocument(Target& target, char reference) {
    if (target.fd < 0) {
        // Mode 0600, and O_NOFOLLOW makes open fail on a symbolic link instead of writing through
        // it.
        target.fd = ::open(target.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    } else if (::ftruncate(target.fd, 0) != 0 || ::lseek(target.fd, 0, SEEK_SET) != 0) {
        ::close(target.fd);
        target.fd = -1;
    }
    if (target.fd < 0) {
        m_status = Status::writeFailed;
        return;
    }
    // A later member of the same name replaces an earlier one, as in the parse.
    target.decoder = Base64Decoder{};
    target.valid = true;
    // Stays 0 until the first content arrives, so an empty string keeps no letter.
    target.reference = 0;
    m_target = &target;
    m_pendingReference = reference;
    m_decoded.clear();
    m_mode = Mode::document;
    m_escape = 0;
}

// From here on the kept text and the body advance together.
void SignBodyReader::_alignAt(std::size_t bodyPos) {
    // From this kept offset on, the body is ahead of the kept text by the stored amount.
    m_shifts.emplace_back(m_kept.size(), static_cast<std::ptrdiff_t>(bodyPos) - static_cast<std::ptrdiff_t>(m_kept.size()));
}

void SignBodyReader::_writeReference() {
    // Written once per document, at its first content, so the kept string holds one letter however
    // long the value.
    if (m_target->reference != 0) return;
    m_target->reference = m_pendingReference;
    _keep(m_pendingReference);
}

void SignBodyReader::_decodeRun(std::string_view run) {
    _writeReference();
    // Once invalid, symbols are still consumed but no longer decoded or written.
    if (!m_target->valid) return;
    if (!m_target->decoder.update(run, m_decoded)) {
        m_target->valid = false;
        return;
    }
    if (m_decoded.size() >= kWriteChunk) _flush();
}

void SignBodyReader::_document(char c) {
    if (m_escape == 0) {
        if (c == '"') {
            _endDocument();
            _keep(c);
            m_mode = Mode::structure;
        } else if (c == '\\') {
            m_escape = 1;
            m_escapeText = "\\";
        } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x80) {
            _toRaw(std::string_view(&c, 1));
        } else {
            // Valid in a JSON string, not in Base64.
            _writeReference();
            m_target->valid = false;
        }
        return;
    }
    m_escapeText.push_back(c);
    if (m_escape == 1) {
        m_escape = 0;
        switch (c) {
            // "\/" is the only single-character escape that yields a Base64 symbol.
            case '/': _decodeRun("/"); break;
            case 'u': m_escape = 2; break;
            case '"':
            case '\\':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                _writeReference();
                m_target->valid = false;
                break;
            // Not a JSON escape: kept as written for the parser to judge.
            default: _toRaw(m_escapeText); break;
        }
        return;
    }
    if (hexValue(c) < 0) {
        m_escape = 0;
        _toRaw(m_escapeText);
        return;
    }
    if (m_escapeText.size() < 6) return;
    m_escape = 0;
    const long cp = codePointOf(m_escapeText);
    if (cp >= 0xD800 && cp <= 0xDFFF) {
        // Whether the surrogates pair up is the parser's to judge.
        _toRaw(m_escapeText);
    } else if (cp < 0x80 && isBase64Symbol(static_cast<char>(cp))) {
        const char symbol = static_cast<char>(cp);
        _decodeRun(std::string_view(&symbol, 1));
    } else {
        _writeReference();
        m_target->valid = false;
    }
}

// The rest of the string is kept as it came, for the parser to judge.
void SignBodyReader::_toRaw(std::string_view pending) {
    _writeReference();
    m_target->valid = false;
    // pending began pending.size() - 1 characters before the current one: a six-character escape
    // ending at body 105 started at 100, where the kept copy now aligns.
    _alignAt(m_bodyPos + 1 - pending.size());
    _keep(pending);
    m_mode = Mode::documentRaw;
    m_escape = 0;
}

void SignBodyReader::_documentRaw(char c) {
    if (m_escape != 0) {
        // The character after a backslash is copied and never taken as the closing quote.
        m_escape = 0;
    } else if (c == '\\') {
        m_escape = 1;
    } else if (c == '"') {
        _endDocument();
        _keep(c);
        m_mode = Mode::structure;
        return;
    }
    _keep(c);
}

void SignBodyReader::_endDocument() {
    Target& target = *m_target;
    _flush();
    // A decoder that cannot finish cleanly marks the document invalid.
    if (target.valid && !target.decoder.finish()) target.valid = false;
    // Realigns at the closing quote, so later kept offsets map back exactly.
    _alignAt(m_bodyPos);
    m_target = nullptr;
}

bool SignBodyReader::_flush() {
    // Outside a document, or with nothing buffered, there is nothing to write and that counts as
    // success.
    if (m_target == nullptr || m_decoded.empty()) return true;
    if (!writeAll(m_target->fd, m_decoded.data(), m_decoded.size())) {
        m_status = Status::writeFailed;
        return false;
    }
    m_decoded.clear();
    return true;
}

}  // namespace korvessa
