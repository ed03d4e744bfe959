#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace korvessa::crypto::pdf {

// The text view of a PDF is one character per byte. White space and word
// characters follow the regular-expression classes \s and \w over ASCII,
// which is what trailer keys and object headers are written in.
constexpr bool isSpace(int c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
constexpr bool isDigit(int c) { return c >= '0' && c <= '9'; }
constexpr bool isWord(int c) {
    return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// A run of decimal digits. Values past 64 bits saturate: no real file has
// such an offset or object number.
struct Number {
    static constexpr std::uint64_t kSaturated = ~std::uint64_t{0};
    std::uint64_t value = 0;
    bool canonical = true;  // no leading zero, as a number printed in decimal has
};
Number parseDigits(std::string_view digits);

// A forward cursor for the small grammars of trailer keys and references.
class Cursor {
public:
    Cursor(std::string_view text, std::size_t pos) : m_text(text), m_pos(pos) {}

    bool literal(std::string_view s);
    bool spaces(std::size_t min);  // \s* for 0, \s+ for 1
    std::optional<std::string_view> run(bool (*accept)(int));
    std::optional<Number> number();  // \d+
    std::size_t pos() const { return m_pos; }

private:
    std::string_view m_text;
    std::size_t m_pos;
};

// The current trailer's keys, each from its last match in the text.
struct TrailerKeys {
    std::optional<std::uint64_t> startxref;  // "startxref\s+(\d+)"
    std::optional<std::pair<std::uint64_t, std::uint64_t>> root;  // "/Root\s+(\d+)\s+(\d+)\s+R"
    std::optional<std::uint64_t> size;                             // "/Size\s+(\d+)"
    std::optional<std::string> id;  // "[<a><b>]" from "/ID\s*\[\s*<(hex)>\s*<(hex)>\s*\]"
    std::optional<std::pair<std::uint64_t, std::uint64_t>> info;  // "/Info\s+(\d+)\s+(\d+)\s+R"
    // An /Encrypt entry (ISO 32000-1 7.5.5): "/Encrypt" followed by a
    // reference or a dictionary; /EncryptMetadata and the like do not count.
    bool encrypted = false;
};
TrailerKeys scanTrailer(std::string_view tail);

// Finds every object header "\b(\d+)\s+(\d+)\s+obj\b" and every
// "/Size\s+(\d+)" in data that arrives in consecutive blocks, keeping the
// highest object number, the largest /Size and the offset of the last header
// of one given object. It looks for the rare 'j' and 'z' with memchr and
// reads from there, so a block costs little more than two memchr. The last
// bytes of the previous block are kept for headers that straddle two blocks;
// a header whose spaces or digits reach further back (only a forged file has
// such runs) is read through `readBefore`. A /Size value that runs into the
// next block is finished there.
class ObjectHeaderScanner {
public:
    // Byte at an absolute offset before the kept history; -1 when none.
    using ByteReader = std::function<int(std::uint64_t)>;

    ObjectHeaderScanner(std::uint64_t wantedNumber, std::uint64_t wantedGeneration, ByteReader readBefore);

    void feed(const std::uint8_t* data, std::size_t n);
    // Passes over `n` bytes that are not to be searched (stream data), as a
    // boundary: a header or /Size value before them ends there.
    void skip(std::size_t n);
    void finish();  // the end of the data is a word boundary

    std::uint64_t highestObjectNumber() const { return m_highest; }
    // Of every /Size in the file: trailers and cross-reference streams.
    const std::optional<std::uint64_t>& largestSize() const { return m_largestSize; }
    // Offset of the first digit of the last "N G obj" of the wanted object,
    // both numbers written without leading zeros.
    const std::optional<std::uint64_t>& wantedOffset() const { return m_wantedOffset; }
    // Called with every header whose numbers are written without leading
    // zeros, in file order: number, generation, offset of its first digit.
    using HeaderVisit = std::function<void(std::uint64_t, std::uint64_t, std::uint64_t)>;
    void onHeader(HeaderVisit visit) { m_onHeader = std::move(visit); }
    // Called with every indirect reference "N G R" (ISO 32000-1 7.3.10), in
    // file order: the number and the offset of its first digit. Leading
    // zeros do not hide one: readers take the value. Only looked for when
    // set ('R' is common, 'j' is not).
    using ReferenceVisit = std::function<void(std::uint64_t, std::uint64_t)>;
    void onReference(ReferenceVisit visit) { m_onReference = std::move(visit); }

private:
    struct Header {
        Number number;
        Number generation;
        std::uint64_t offset;
    };

    int byteAt(std::uint64_t pos) const;
    std::optional<Header> readHeaderBefore(std::uint64_t obj) const;
    std::optional<Number> digitsBefore(std::uint64_t& end) const;
    void accept(const Header& h);
    void findReferences();
    void acceptReference(const Header& h) const;
    void keepHistory();
    void findSizes();
    const std::uint8_t* continueSize(const std::uint8_t* p, const std::uint8_t* end);
    const std::uint8_t* stopSize(const std::uint8_t* p);

    // How far "/Size\s+(\d+)" has been read after "/Siz".
    enum class SizeState { none, letterE, firstSpace, spaces, digits };

    std::uint64_t m_wantedNumber;
    std::uint64_t m_wantedGeneration;
    ByteReader m_readBefore;
    std::uint64_t m_base = 0;  // offset of the current block
    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    std::array<std::uint8_t, 64> m_history{};
    std::size_t m_historySize = 0;
    std::optional<Header> m_pending;  // its "obj" ended the previous block
    std::optional<Header> m_pendingReference;  // its "R" ended the previous block
    ReferenceVisit m_onReference;
    std::uint64_t m_highest = 0;
    std::optional<std::uint64_t> m_wantedOffset;
    HeaderVisit m_onHeader;
    SizeState m_sizeState = SizeState::none;
    std::uint64_t m_sizeValue = 0;
    std::optional<std::uint64_t> m_largestSize;
};

// What a pass over a file reports of its objects, outside stream data.
struct ObjectVisits {
    ObjectHeaderScanner::HeaderVisit header;
    ObjectHeaderScanner::ReferenceVisit reference;  // unset: references are not looked for
};

// Tells stream data (ISO 32000-1 7.3.8.1) from the rest of a PDF arriving in
// consecutive blocks: the bytes after the keyword "stream" and its end-of-line
// marker, up to the keyword "endstream". Content streams may hold any text,
// "99999999999999999999 0 obj" or "/Size 9" included, that is no object of
// the file. The keyword counts only where it follows the dictionary's ">>"
// (white space between allowed) and is followed by CRLF or LF; anything else
// stays outside, so a misread can only make more text searched, never hide a
// real object header. The end is the first "endstream" (a stream's /Length
// may be an indirect object, unknown while the data passes).
class StreamSplitter {
public:
    // One run of a block: `streamData` tells which side it lies on.
    using Visit = std::function<void(const std::uint8_t* data, std::size_t n, bool streamData)>;

    void feed(const std::uint8_t* data, std::size_t n, const Visit& visit);

private:
    enum class State { outside, afterKeyword, afterCarriageReturn, inside };

    // Start of the next `keyword` at or after `from`, relative to `data`;
    // negative when it begins in the bytes kept from earlier blocks.
    std::optional<std::ptrdiff_t> find(std::string_view keyword, const std::uint8_t* data, std::size_t n,
                                       std::ptrdiff_t from) const;
    int byteAt(const std::uint8_t* data, std::size_t n, std::ptrdiff_t pos) const;
    bool opensStream(const std::uint8_t* data, std::size_t n, std::ptrdiff_t keyword) const;
    void keepTail(const std::uint8_t* data, std::size_t n);

    State m_state = State::outside;
    std::array<std::uint8_t, 64> m_tail{};
    std::size_t m_tailSize = 0;
};

}  // namespace korvessa::crypto::pdf
