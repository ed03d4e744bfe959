/*
 * Scans PDF bytes in blocks without holding the document. scanTrailer reads the trailer keys from
 * the file's last bytes, and the last match of each key wins. ObjectHeaderScanner takes
 * consecutive blocks through feed, or skips them with skip, and must get finish after the last
 * one. It finds "N G obj" headers by reading backwards from each "obj", keeps the largest /Size
 * through a state machine that carries over between blocks, and can report "N G R" references. A
 * header or /Size that straddles two blocks is held as pending state, and bytes before the current
 * block come from a kept history or from readBefore. StreamSplitter cuts the same blocks into
 * stream data and everything else.
 */
#include "core/pdf/pdf_object_scanner.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace korvessa::crypto::pdf {
namespace {

// Calls `tryAt` with a cursor after every occurrence of `key` in `text` and
// keeps the result of the last occurrence at which it matched.
template <class T, class F>
std::optional<T> lastMatch(std::string_view text, std::string_view key, F tryAt) {
    // found is overwritten on each accepted occurrence, so an earlier match is lost once a later
    // one parses; the search resumes at p + 1, so overlapping occurrences are tried too.
    std::optional<T> found;
    for (std::size_t p = text.find(key); p != std::string_view::npos; p = text.find(key, p + 1)) {
        Cursor c(text, p + key.size());
        if (auto r = tryAt(c)) found = std::move(r);
    }
    return found;
}

// At least one white-space byte must come before the digits: "/Size 12" gives 12, while "/Size12"
// gives nullopt.
std::optional<std::uint64_t> spacedNumber(Cursor& c) {
    if (!c.spaces(1)) return std::nullopt;
    const auto n = c.number();
    return n ? std::optional(n->value) : std::nullopt;
}

bool isHex(int c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

}  // namespace

// number() passes only a non-empty digit run, so front() has a byte to read. "0" is canonical but
// "07" is not.
Number parseDigits(std::string_view digits) {
    Number n;
    n.canonical = digits.size() == 1 || digits.front() != '0';
    for (const char c : digits) {
        const auto d = static_cast<std::uint64_t>(c - '0');
        // This is value * 10 + d > kSaturated rearranged so the test itself cannot overflow; past
        // that point the value stays at kSaturated.
        if (n.value > (Number::kSaturated - d) / 10) {
            n.value = Number::kSaturated;
            break;
        }
        n.value = n.value * 10 + d;
    }
    return n;
}

// The cursor moves only on a full match; near the end of the text, substr is shorter than s and
// the match fails.
bool Cursor::literal(std::string_view s) {
    if (m_text.substr(m_pos, s.size()) != s) return false;
    m_pos += s.size();
    return true;
}

// Every white-space byte is consumed either way; the result only says whether at least min were,
// so spaces(0) just skips.
bool Cursor::spaces(std::size_t min) {
    std::size_t n = 0;
    while (m_pos < m_text.size() && isSpace(static_cast<unsigned char>(m_text[m_pos]))) ++m_pos, ++n;
    return n >= min;
}

std::optional<std::string_view> Cursor::run(bool (*accept)(int)) {
    const std::size_t start = m_pos;
    while (m_pos < m_text.size() && accept(static_cast<unsigned char>(m_text[m_pos]))) ++m_pos;
    // The cursor is left unchanged when the first byte is not accepted.
    if (m_pos == start) return std::nullopt;
    return m_text.substr(start, m_pos - start);
}

std::optional<Number> Cursor::number() {
    const auto d = run([](int c) { return isDigit(c); });
    if (!d) return std::nullopt;
    return parseDigits(*d);
}

// An incremental update writes its trailer last (ISO 32000-1 7.5.6), so the
// last match of each key is the current one.
TrailerKeys scanTrailer(std::string_view tail) {
    TrailerKeys keys;
    keys.startxref = lastMatch<std::uint64_t>(tail, "startxref", spacedNumber);
    using Ref = std::pair<std::uint64_t, std::uint64_t>;
    // Parses "N G R" with white space before each part: " 1 0 R" gives {1, 0}.
    const auto reference = [](Cursor& c) -> std::optional<Ref> {
        const auto number = spacedNumber(c);
        const auto generation = number ? spacedNumber(c) : std::nullopt;
        if (!generation || !c.spaces(1) || !c.literal("R")) return std::nullopt;
        return Ref{*number, *generation};
    };
    keys.root = lastMatch<Ref>(tail, "/Root", reference);
    keys.info = lastMatch<Ref>(tail, "/Info", reference);
    keys.encrypted = lastMatch<bool>(tail, "/Encrypt", [&reference](Cursor& c) -> std::optional<bool> {
        // The copy tries "<<" after optional spaces without moving c, because reference needs the
        // original cursor; spacedNumber requires at least one space of its own.
        Cursor dictionary = c;
        dictionary.spaces(0);
        if (dictionary.literal("<<") || reference(c)) return true;
        return std::nullopt;
    }).has_value();
    keys.size = lastMatch<std::uint64_t>(tail, "/Size", spacedNumber);
    // Two non-empty hex strings are required, and the result drops the white space: "[ <AB> <CD>
    // ]" gives "[<AB><CD>]".
    keys.id = lastMatch<std::string>(tail, "/ID", [](Cursor& c) -> std::optional<std::string> {
        c.spaces(0);
        if (!c.literal("[")) return std::nullopt;
        std::string out = "[";
        for (int i = 0; i < 2; ++i) {
            c.spaces(0);
            if (!c.literal("<")) return std::nullopt;
            const auto hex = c.run(isHex);
            if (!hex || !c.literal(">")) return std::nullopt;
            out += "<" + std::string(*hex) + ">";
        }
        c.spaces(0);
        if (!c.literal("]")) return std::nullopt;
        return out + "]";
    });
    return keys;
}

ObjectHeaderScanner::ObjectHeaderScanner(std::uint64_t wantedNumber, std::uint64_t wantedGeneration,
                                         ByteReader readBefore)
    : m_wantedNumber(wantedNumber), m_wantedGeneration(wantedGeneration), m_readBefore(std::move(readBefore)) {}

void ObjectHeaderScanner::feed(const std::uint8_t* data, std::size_t n) {
    if (n == 0) return;
    // byteAt, findSizes and findReferences read the block through these until keepHistory copies
    // its end.
    m_data = data;
    m_size = n;
    if (m_pending) {
        // A header whose "obj" ended the previous block counts only now that the next byte is
        // known not to be a word character, as \b would require.
        if (!isWord(data[0])) accept(*m_pending);
        m_pending.reset();
    }
    if (m_pendingReference) {
        if (!isWord(data[0])) acceptReference(*m_pendingReference);
        m_pendingReference.reset();
    }
    const std::uint8_t* p = data;
    const std::uint8_t* const end = data + n;
    while ((p = static_cast<const std::uint8_t*>(std::memchr(p, 'j', static_cast<std::size_t>(end - p))))) {
        const auto j = m_base + static_cast<std::uint64_t>(p - data);
        ++p;
        // The "ob" before the 'j' may lie in the kept history or before it, and byteAt reaches
        // both.
        if (j < 2 || byteAt(j - 1) != 'b' || byteAt(j - 2) != 'o') continue;
        const auto header = readHeaderBefore(j - 2);
        if (!header) continue;
        if (p == end)
            m_pending = header;  // "obj\b" needs the next block's first byte
        else if (!isWord(*p))
            accept(*header);
    }
    // Both searches run before keepHistory replaces the history and before m_base moves, so
    // offsets in this block are still m_base plus the index.
    findSizes();
    if (m_onReference) findReferences();
    keepHistory();
    m_base += n;
}

void ObjectHeaderScanner::findReferences() {
    const std::uint8_t* p = m_data;
    const std::uint8_t* const end = m_data + m_size;
    while ((p = static_cast<const std::uint8_t*>(std::memchr(p, 'R', static_cast<std::size_t>(end - p))))) {
        const auto r = m_base + static_cast<std::uint64_t>(p - m_data);
        ++p;
        // A reference needs white space before its "R". readHeaderBefore then reads "N G"
        // backwards exactly as it does for "obj", and the offset is that of the number's first
        // digit.
        if (r == 0 || !isSpace(byteAt(r - 1))) continue;
        const auto reference = readHeaderBefore(r);
        if (!reference) continue;
        if (p == end)
            m_pendingReference = reference;
        else if (!isWord(*p))
            acceptReference(*reference);
    }
}

void ObjectHeaderScanner::acceptReference(const Header& h) const {
    // A saturated number is not reported.
    if (h.number.value != Number::kSaturated) m_onReference(h.number.value, h.offset);
}

void ObjectHeaderScanner::skip(std::size_t n) {
    if (n == 0) return;
    // No further byte arrives at this point, so a pending header or reference counts as if a
    // non-word byte followed.
    if (m_pending) accept(*m_pending);
    m_pending.reset();
    if (m_pendingReference) acceptReference(*m_pendingReference);
    m_pendingReference.reset();
    // A /Size digit run that reached the skipped bytes ends here with its value so far; any
    // partial "/Size" match is dropped.
    if (m_sizeState == SizeState::digits) m_largestSize = std::max(m_largestSize.value_or(0), m_sizeValue);
    m_sizeState = SizeState::none;
    // What lies before the next block is no longer the kept history; a look
    // further back goes to `readBefore`, which sees the skipped bytes.
    m_historySize = 0;
    m_base += n;
}

// The end of input is a boundary like any other, so the last pending header and a /Size run ending
// the file count only through this call.
void ObjectHeaderScanner::finish() {
    if (m_pending) accept(*m_pending);
    m_pending.reset();
    if (m_pendingReference) acceptReference(*m_pendingReference);
    m_pendingReference.reset();
    if (m_sizeState == SizeState::digits) m_largestSize = std::max(m_largestSize.value_or(0), m_sizeValue);
    m_sizeState = SizeState::none;
}

void ObjectHeaderScanner::findSizes() {
    const std::uint8_t* p = m_data;
    const std::uint8_t* const end = m_data + m_size;
    // A /Size begun in the previous block is completed first. stopSize leaves p on the byte that
    // broke the match, so that byte is searched again for 'z'.
    if (m_sizeState != SizeState::none) p = continueSize(p, end);
    while (p < end && (p = static_cast<const std::uint8_t*>(std::memchr(p, 'z', static_cast<std::size_t>(end - p))))) {
        const auto z = m_base + static_cast<std::uint64_t>(p - m_data);
        ++p;
        // The 'z' must follow "/Si", possibly across the block boundary.
        if (z < 3 || byteAt(z - 1) != 'i' || byteAt(z - 2) != 'S' || byteAt(z - 3) != '/') continue;
        m_sizeState = SizeState::letterE;
        p = continueSize(p, end);
    }
}

// One byte at a time from the "e" of "/Size" on; the state carries over to
// the next block.
const std::uint8_t* ObjectHeaderScanner::continueSize(const std::uint8_t* p, const std::uint8_t* end) {
    // Example: "/Size 12>>" goes 'e' to firstSpace, ' ' to spaces, '1' to digits with value 1, '2'
    // to 12, and '>' records 12. "/Size7" stops at firstSpace, matching spacedNumber.
    for (; p < end; ++p) {
        const int c = *p;
        switch (m_sizeState) {
            case SizeState::letterE:
                if (c != 'e') return stopSize(p);
                m_sizeState = SizeState::firstSpace;
                break;
            case SizeState::firstSpace:
                if (!isSpace(c)) return stopSize(p);
                m_sizeState = SizeState::spaces;
                break;
            case SizeState::spaces:
                if (isDigit(c)) {
                    m_sizeState = SizeState::digits;
                    m_sizeValue = static_cast<std::uint64_t>(c - '0');
                } else if (!isSpace(c)) {
                    return stopSize(p);
                }
                break;
            case SizeState::digits:
                if (!isDigit(c)) {
                    // The value is recorded only when a non-digit ends the run; at the block's end
                    // the state is kept.
                    m_largestSize = std::max(m_largestSize.value_or(0), m_sizeValue);
                    return stopSize(p);
                }
                m_sizeValue = m_sizeValue > (Number::kSaturated - static_cast<std::uint64_t>(c - '0')) / 10
                                  ? Number::kSaturated
                                  : m_sizeValue * 10 + static_cast<std::uint64_t>(c - '0');
                break;
            case SizeState::none:
                return p;
        }
    }
    return p;
}

const std::uint8_t* ObjectHeaderScanner::stopSize(const std::uint8_t* p) {
    m_sizeState = SizeState::none;
    return p;
}

// Example with m_base 100 and m_historySize 10: pos 95 reads m_history[5], and pos 85 goes to
// readBefore(85).
int ObjectHeaderScanner::byteAt(std::uint64_t pos) const {
    if (pos >= m_base) return m_data[pos - m_base];
    if (pos + m_historySize >= m_base) return m_history[m_historySize - (m_base - pos)];
    return m_readBefore(pos);
}

// Reads "N G" and the spaces around it backwards from the "o" of "obj".
// Each run is the longest one, as the regular expression's would be: digits
// must follow a space or a boundary and spaces must end at "obj".
std::optional<ObjectHeaderScanner::Header> ObjectHeaderScanner::readHeaderBefore(std::uint64_t obj) const {
    // Example: for "12 0 obj", q skips the spaces before "obj", reads "0", skips spaces, reads
    // "12", and the header's offset is that of the '1'.
    std::uint64_t q = obj;  // one past the next byte to look at
    const auto skipSpaces = [&] {
        const std::uint64_t from = q;
        while (q > 0 && isSpace(byteAt(q - 1))) --q;
        return q < from;
    };
    // "0obj" is refused: white space must separate the generation from "obj".
    if (!skipSpaces()) return std::nullopt;
    const auto generation = digitsBefore(q);
    if (!generation || !skipSpaces()) return std::nullopt;
    const auto number = digitsBefore(q);
    if (!number) return std::nullopt;
    // "x12 0 obj" is refused because the number must start at a word boundary.
    if (q > 0 && isWord(byteAt(q - 1))) return std::nullopt;  // \b before the number
    return Header{*number, *generation, q};
}

// The digit run ending just before `end`, accumulated from its last digit on
// so that a forged run of any length costs no memory; `end` moves to its
// first digit.
std::optional<Number> ObjectHeaderScanner::digitsBefore(std::uint64_t& end) const {
    // Example "120": '0' adds nothing and place becomes 10, '2' adds 20, '1' adds 100, giving 120.
    // "007" gives 7, but it is not canonical.
    Number n;
    std::uint64_t place = 1;  // 0 once 10^k no longer fits
    int first = 0;
    std::size_t count = 0;
    for (int c; end > 0 && isDigit(c = byteAt(end - 1)); --end, ++count) {
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Zero digits never saturate, so leading zeros beyond the range of place leave a small
        // value intact.
        if (d != 0 && n.value != Number::kSaturated) {
            if (place == 0 || d > (Number::kSaturated - n.value) / place)
                n.value = Number::kSaturated;
            else
                n.value += d * place;
        }
        // Once place is 0, any further non-zero digit saturates the value.
        place = place > Number::kSaturated / 10 ? 0 : place * 10;
        first = c;
    }
    if (count == 0) return std::nullopt;
    n.canonical = count == 1 || first != '0';
    return n;
}

void ObjectHeaderScanner::accept(const Header& h) {
    // Every header raises the highest number, the non-canonical "007 0 obj" too. Only canonical
    // ones can be the wanted object, where the last one wins, or reach m_onHeader.
    m_highest = std::max(m_highest, h.number.value);
    if (h.number.canonical && h.generation.canonical && h.number.value == m_wantedNumber &&
        h.generation.value == m_wantedGeneration)
        m_wantedOffset = h.offset;
    if (m_onHeader && h.number.canonical && h.generation.canonical)
        m_onHeader(h.number.value, h.generation.value, h.offset);
}

void ObjectHeaderScanner::keepHistory() {
    // The history keeps the stream's last bytes, up to its capacity. Example with capacity 8, a
    // full history and a 3-byte block: the newest 5 old bytes move to the front and the block's 3
    // follow.
    const std::size_t fromBlock = std::min(m_size, m_history.size());
    const std::size_t fromOld = std::min(m_historySize, m_history.size() - fromBlock);
    std::memmove(m_history.data(), m_history.data() + m_historySize - fromOld, fromOld);
    std::memcpy(m_history.data() + fromOld, m_data + m_size - fromBlock, fromBlock);
    m_historySize = fromOld + fromBlock;
}

// ---- StreamSplitter ------------------------------------------------------------

int StreamSplitter::byteAt(const std::uint8_t* data, std::size_t n, std::ptrdiff_t pos) const {
    // A negative pos indexes the kept tail from its end, so -1 is the previous block's last byte.
    // Out of reach gives -1, which matches no keyword byte and is not white space.
    if (pos >= 0) return static_cast<std::size_t>(pos) < n ? data[pos] : -1;
    const auto back = static_cast<std::size_t>(-pos);
    return back <= m_tailSize ? m_tail[m_tailSize - back] : -1;
}

std::optional<std::ptrdiff_t> StreamSplitter::find(std::string_view keyword, const std::uint8_t* data, std::size_t n,
                                                   std::ptrdiff_t from) const {
    const auto k = static_cast<std::ptrdiff_t>(keyword.size());
    // A keyword that began in an earlier block and ends in this one.
    const std::ptrdiff_t earliest = -std::min<std::ptrdiff_t>(k - 1, static_cast<std::ptrdiff_t>(m_tailSize));
    for (std::ptrdiff_t start = std::max(from, earliest); start < 0; ++start) {
        // A straddling match must end inside this block.
        if (start + k > static_cast<std::ptrdiff_t>(n)) break;
        bool match = true;
        for (std::ptrdiff_t i = 0; i < k && match; ++i) match = byteAt(data, n, start + i) == keyword[i];
        if (match) return start;
    }
    const auto begin = static_cast<std::size_t>(std::max<std::ptrdiff_t>(from, 0));
    if (begin >= n) return std::nullopt;
    const void* at = ::memmem(data + begin, n - begin, keyword.data(), keyword.size());
    if (at == nullptr) return std::nullopt;
    // A result below 0 means the keyword began in an earlier block.
    return static_cast<const std::uint8_t*>(at) - data;
}

// "stream" after the stream dictionary: ">>", optional white space, the
// keyword. The bytes before it come from this block or the kept tail; a run
// of white space longer than the tail does not count.
bool StreamSplitter::opensStream(const std::uint8_t* data, std::size_t n, std::ptrdiff_t keyword) const {
    // Example: ">>\nstream" opens a stream, while the "stream" in "endstream" follows 'd' and does
    // not.
    std::ptrdiff_t pos = keyword - 1;
    int c = byteAt(data, n, pos);
    while (c >= 0 && isSpace(c)) c = byteAt(data, n, --pos);
    return c == '>' && byteAt(data, n, pos - 1) == '>';
}

void StreamSplitter::keepTail(const std::uint8_t* data, std::size_t n) {
    const std::size_t fromBlock = std::min(n, m_tail.size());
    const std::size_t fromOld = std::min(m_tailSize, m_tail.size() - fromBlock);
    std::memmove(m_tail.data(), m_tail.data() + m_tailSize - fromOld, fromOld);
    std::memcpy(m_tail.data() + fromOld, data + n - fromBlock, fromBlock);
    m_tailSize = fromOld + fromBlock;
}

void StreamSplitter::feed(const std::uint8_t* data, std::size_t n, const Visit& visit) {
    static constexpr std::string_view kStream = "stream";
    static constexpr std::string_view kEndstream = "endstream";
    std::size_t i = 0;
    // Where the search outside may start when it starts at this block's
    // first byte: in the kept tail, unless an "endstream" ended there.
    std::ptrdiff_t resume = std::numeric_limits<std::ptrdiff_t>::min() / 2;
    // Each byte of the block goes to visit exactly once, in order, in pieces flagged as stream
    // data or not; the state carries over to the next block.
    const auto emit = [&](std::size_t end, bool streamData) {
        if (end > i) visit(data + i, end - i, streamData);
        i = end;
    };
    while (i < n) {
        switch (m_state) {
            case State::outside: {
                std::ptrdiff_t from = i == 0 ? resume : static_cast<std::ptrdiff_t>(i);
                std::optional<std::ptrdiff_t> at;
                while ((at = find(kStream, data, n, from)) && !opensStream(data, n, *at)) from = *at + 1;
                if (!at) {
                    emit(n, false);
                    break;
                }
                // The keyword goes out as non-stream bytes; its end-of-line marker is handled
                // next.
                emit(static_cast<std::size_t>(*at + static_cast<std::ptrdiff_t>(kStream.size())), false);
                m_state = State::afterKeyword;
                break;
            }
            case State::afterKeyword:
                // ISO 32000-1 7.3.8.1: CRLF or LF, not CR alone; a lone CR
                // is taken as the marker all the same, as readers do.
                m_state = data[i] == '\r' ? State::afterCarriageReturn
                          : data[i] == '\n' ? State::inside
                                            : State::outside;
                // Any other byte returns to outside without being emitted, and outside then
                // handles it at the same i.
                if (m_state != State::outside) emit(i + 1, false);
                break;
            case State::afterCarriageReturn:
                // After a lone CR, the data starts at this byte.
                if (data[i] == '\n') emit(i + 1, false);
                m_state = State::inside;
                break;
            case State::inside: {
                // The first "endstream" ends the data; the dictionary's /Length is not read.
                const auto at = find(kEndstream, data, n, i == 0 ? resume : static_cast<std::ptrdiff_t>(i));
                if (!at) {
                    emit(n, true);
                    break;
                }
                // The keyword itself is outside the data; when it began in
                // an earlier block, that part already went as data.
                emit(static_cast<std::size_t>(std::max<std::ptrdiff_t>(*at, 0)), true);
                resume = *at + static_cast<std::ptrdiff_t>(kEndstream.size());
                m_state = State::outside;
                break;
            }
        }
    }
    // The block's end is kept only after processing, so the next block's straddling checks see it.
    keepTail(data, n);
}

}  // namespace korvessa::crypto::pdf
