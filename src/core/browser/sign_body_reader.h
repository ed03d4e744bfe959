#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/bytes.h"

namespace korvessa {

// Reads a signing request's body as it arrives, without holding the
// document: the Base64 text of each "fileBase64" member that can be the
// document (a member of the body object, or of its member "data" when that
// is an object) is decoded straight into a file of `folder`, and the body
// is kept with that text replaced by a short reference ("t" or "d"). That
// kept text is parsed as usual (BridgeRequest), so what is valid JSON, the
// nesting limit and the parameter rules stay in one place; document(), given
// the "fileBase64" value the parse read, names the file.
//
// The reader only follows strings and brackets; it never decides whether
// the body is valid. The replaced text is a string's content only, so the
// kept text is valid JSON exactly when the body is. Content the parser must
// judge (a control character, a byte beyond ASCII, an escape that is not
// "\/" or "\u" of an ASCII Base64 character) is kept as it came, and the
// document is then not valid Base64 either.
class SignBodyReader {
public:
    // The body apart from its documents stays small; more than this is
    // refused (413) rather than held.
    static constexpr std::size_t kMaxKeptBytes = 1024 * 1024;
    static constexpr int kMaxDepth = 64;

    enum class Status { reading, tooLarge, tooDeep, writeFailed };

    explicit SignBodyReader(std::filesystem::path folder);
    ~SignBodyReader();
    SignBodyReader(const SignBodyReader&) = delete;
    SignBodyReader& operator=(const SignBodyReader&) = delete;

    // Takes the next piece of the body. False once the body is refused
    // (status()); later pieces are then ignored.
    bool feed(std::string_view piece);
    // Call once the body is complete: flushes the documents.
    bool finish();
    Status status() const { return m_status; }

    // The body with the document text replaced.
    const std::string& kept() const { return m_kept; }
    // The offset in the body of an offset in kept().
    std::size_t bodyOffset(std::size_t keptOffset) const;

    struct Document {
        std::filesystem::path path;
        bool validBase64 = false;
    };
    // The document a "fileBase64" value of kept() refers to; nullopt for a
    // value the reader did not write (an empty one).
    std::optional<Document> document(std::string_view fileBase64Value) const;

private:
    enum class Key { other, fileBase64, data };
    struct Frame {
        bool object = false;
        bool expectKey = false;
        bool dataObject = false;  // the body's member "data"
        Key key = Key::other;
    };
    enum class Mode { structure, string, key, document, documentRaw };
    struct Target {
        std::filesystem::path path;
        int fd = -1;
        Base64Decoder decoder;
        bool valid = false;
        char reference = 0;  // written once the value has content
    };

    void _structure(char c);
    void _string(char c);
    void _key(char c);
    void _document(char c);
    void _documentRaw(char c);
    void _keep(char c);
    void _keep(std::string_view text);
    void _startDocument(Target& target, char reference);
    void _writeReference();
    void _decodeRun(std::string_view run);
    void _toRaw(std::string_view pending);
    void _alignAt(std::size_t bodyPos);
    void _endDocument();
    bool _flush();

    const std::filesystem::path m_folder;
    Status m_status = Status::reading;
    std::string m_kept;
    std::vector<Frame> m_frames;
    Mode m_mode = Mode::structure;
    // Escape state of the string being read: 0 none, 1 after "\", 2..5 the
    // hex digits of "\u".
    int m_escape = 0;
    std::string m_escapeText;
    // The key being read, unescaped, while it can still be one we look for.
    std::string m_keyText;
    bool m_keyPossible = false;
    Target m_top, m_data;
    Target* m_target = nullptr;
    char m_pendingReference = 0;
    std::size_t m_bodyPos = 0;
    Bytes m_decoded;
    // (offset in the kept text, body offset minus kept offset from there on)
    std::vector<std::pair<std::size_t, std::ptrdiff_t>> m_shifts;
};

}  // namespace korvessa
