#include "core/pdf/pades_extractor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>
#include <tuple>

#include "core/base/file_util.h"
#include "core/crypto/background_hasher.h"
#include "core/cms/cms_parser.h"
#include "core/crypto/digest.h"
#include "core/pdf/pdf_object_scanner.h"
#include "core/pdf/pdf_syntax.h"

namespace korvessa::crypto {
namespace {

using pdf::isDigit;
using pdf::isSpace;

constexpr std::uint64_t kNotFound = ~std::uint64_t{0};
constexpr std::string_view kByteRangeKey = "/ByteRange";
constexpr std::size_t kLongestKey = kByteRangeKey.size();

constexpr bool isHexDigit(int c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
constexpr bool isZero(int c) { return c == '0'; }

std::string decimal(std::uint64_t v) { return std::to_string(v); }

// Offset of the first `needle` (at least two bytes) in [p, p + n), or
// kNotFound. memchr looks for its second byte, an upper-case letter for the
// keys searched here: rarer than the "/" that starts every PDF name.
std::uint64_t findInBlock(const std::uint8_t* p, std::size_t n, std::string_view needle) {
    if (n < needle.size()) return kNotFound;
    const auto key = static_cast<unsigned char>(needle[1]);
    const std::uint8_t* q = p + 1;
    const std::uint8_t* const last = p + (n - needle.size()) + 2;  // past the last place of needle[1]
    while (q < last) {
        q = static_cast<const std::uint8_t*>(std::memchr(q, key, static_cast<std::size_t>(last - q)));
        if (q == nullptr) return kNotFound;
        if (q[-1] == static_cast<unsigned char>(needle[0]) &&
            std::memcmp(q + 1, needle.data() + 2, needle.size() - 2) == 0)
            return static_cast<std::uint64_t>(q - 1 - p);
        ++q;
    }
    return kNotFound;
}

// ---- the bytes of a PDF, whole or from a file --------------------------------
//
// The matcher below reads through one of these. Each answers:
//   size()            the length of the PDF
//   at(pos)           the byte at pos, -1 past the end
//   find(needle, pos) the first needle at or after pos, or kNotFound
//   skip(pos, class)  the first position at or after pos whose byte is not in
//                     the class (size() at the end)
//   text(pos, len)    len bytes from pos, all inside the PDF

class MemorySource {
public:
    explicit MemorySource(ByteView data) : m_data(data) {}

    std::uint64_t size() const { return m_data.size(); }
    int at(std::uint64_t pos) const { return pos < m_data.size() ? m_data[pos] : -1; }
    std::uint64_t find(std::string_view needle, std::uint64_t from) const {
        if (from >= m_data.size()) return kNotFound;
        const std::uint64_t off = findInBlock(m_data.data() + from, m_data.size() - from, needle);
        return off == kNotFound ? kNotFound : from + off;
    }
    std::uint64_t skip(std::uint64_t pos, bool (*accept)(int)) const {
        while (pos < m_data.size() && accept(m_data[pos])) ++pos;
        return pos;
    }
    std::string text(std::uint64_t pos, std::size_t len) const {
        return std::string(reinterpret_cast<const char*>(m_data.data()) + pos, len);
    }

private:
    ByteView m_data;
};

std::runtime_error fileShrank(const std::filesystem::path& path) {
    return std::runtime_error("Cannot read " + path.string() + ": the file changed while it was read.");
}

class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::filesystem::path& path)
        : m_path(path), m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (!m_fd) throwFileError("Cannot open", path, errno);
        struct stat st {};
        if (::fstat(m_fd.get(), &st) != 0) throwFileError("Cannot read", path, errno);
        m_size = static_cast<std::uint64_t>(st.st_size);
    }

    std::uint64_t size() const { return m_size; }
    const std::filesystem::path& path() const { return m_path; }
    void adviseSequential() const { adviseSequentialRead(m_fd.get()); }
    int fd() const { return m_fd.get(); }

    // Exactly `len` bytes at `offset`; a file that ends earlier has been cut
    // since its length was taken.
    void readExactly(std::uint8_t* buf, std::size_t len, std::uint64_t offset) const {
        if (readAt(m_fd.get(), buf, len, offset, m_path) != len) throw fileShrank(m_path);
    }

private:
    std::filesystem::path m_path;
    UniqueFd m_fd;
    std::uint64_t m_size = 0;
};

// A window of up to one block over the file, moved wherever the matcher
// reads. The search for the key runs over whole blocks; consecutive windows
// overlap by the key's length minus one so that a key across a block border
// is seen.
//
// An observer, when given, sees every byte of the file once and in order, as
// the windows first reach it: the search runs forward, so it costs no read
// of its own but for a gap a window jumped over, and the rest of the file
// when the search ends early (`finishObserving`).
class FileSource {
public:
    using Observer = std::function<void(const std::uint8_t* data, std::size_t n)>;

    FileSource(const ReadOnlyFile& file, std::size_t blockSize, Observer observer = {})
        : m_file(file), m_blockSize(std::max(blockSize, kLongestKey)),
          m_buffer(std::make_unique<std::uint8_t[]>(m_blockSize)), m_observer(std::move(observer)) {}

    void finishObserving() {
        if (!m_observer) return;
        observeUpTo(size());
    }

    std::uint64_t size() const { return m_file.size(); }

    int at(std::uint64_t pos) {
        if (pos >= size()) return -1;
        if (!holds(pos, 1)) fill(pos);
        return m_buffer[pos - m_start];
    }

    std::uint64_t find(std::string_view needle, std::uint64_t from) {
        const std::size_t n = needle.size();
        for (std::uint64_t pos = from; pos < size() && size() - pos >= n;) {
            if (!holds(pos, n)) fill(pos);
            const auto available = static_cast<std::size_t>(m_start + m_length - pos);
            const std::uint64_t off = findInBlock(m_buffer.get() + (pos - m_start), available, needle);
            if (off != kNotFound) return pos + off;
            pos += available - (n - 1);
        }
        return kNotFound;
    }

    std::uint64_t skip(std::uint64_t pos, bool (*accept)(int)) {
        while (pos < size()) {
            if (!holds(pos, 1)) fill(pos);
            const std::uint8_t* const begin = m_buffer.get() + (pos - m_start);
            const std::uint8_t* const end = m_buffer.get() + m_length;
            const std::uint8_t* p = begin;
            while (p < end && accept(*p)) ++p;
            pos += static_cast<std::uint64_t>(p - begin);
            if (p < end) break;
        }
        return pos;
    }

    std::string text(std::uint64_t pos, std::size_t len) const {
        std::string out(len, '\0');
        m_file.readExactly(reinterpret_cast<std::uint8_t*>(out.data()), len, pos);
        return out;
    }

private:
    bool holds(std::uint64_t pos, std::size_t n) const {
        return m_length > 0 && pos >= m_start && pos - m_start + n <= m_length;
    }
    void fill(std::uint64_t pos) {
        const auto len = static_cast<std::size_t>(std::min<std::uint64_t>(m_blockSize, size() - pos));
        if (m_observer) observeUpTo(pos);
        m_length = 0;
        m_file.readExactly(m_buffer.get(), len, pos);
        m_start = pos;
        m_length = len;
        if (m_observer && pos + len > m_observed) {
            const auto from = static_cast<std::size_t>(m_observed - pos);
            m_observer(m_buffer.get() + from, len - from);
            m_observed = pos + len;
        }
    }

    // Hands the observer what lies between what it has seen and `end`,
    // read apart from the window.
    void observeUpTo(std::uint64_t end) {
        if (m_observed >= end) return;
        if (!m_gap) m_gap = std::make_unique<std::uint8_t[]>(m_blockSize);
        while (m_observed < end) {
            const auto len = static_cast<std::size_t>(std::min<std::uint64_t>(m_blockSize, end - m_observed));
            m_file.readExactly(m_gap.get(), len, m_observed);
            m_observer(m_gap.get(), len);
            m_observed += len;
        }
    }

    const ReadOnlyFile& m_file;
    std::size_t m_blockSize;
    std::unique_ptr<std::uint8_t[]> m_buffer;
    std::uint64_t m_start = 0;
    std::size_t m_length = 0;
    Observer m_observer;
    std::uint64_t m_observed = 0;  // the observer has seen [0, m_observed)
    std::unique_ptr<std::uint8_t[]> m_gap;
};

// ---- matching ----------------------------------------------------------------

struct DigitRun {
    std::uint64_t begin = 0, end = 0;
};

// A /ByteRange value as a number and as written without leading zeros. A
// value past 64 bits saturates, which puts it past the end of any file; its
// text keeps the first kMaxDigits digits for the message.
struct RangeValue {
    std::uint64_t value = 0;
    std::string text;
};

template <class Source>
RangeValue readValue(Source& src, DigitRun run) {
    constexpr std::size_t kMaxDigits = 40;
    const std::uint64_t first = src.skip(run.begin, isZero);
    const std::uint64_t count = run.end - first;
    if (count == 0) return {0, "0"};
    RangeValue v;
    v.text = src.text(first, static_cast<std::size_t>(std::min<std::uint64_t>(count, kMaxDigits)));
    v.value = count > 20 ? pdf::Number::kSaturated : pdf::parseDigits(v.text).value;
    if (count > kMaxDigits) v.text += "...";
    return v;
}

// "\s*\[\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s*\]" from `pos`, just after the key:
// the end of the match, or nullopt. Each class run is followed by a byte
// outside it, so the runs are read greedily without backtracking. Runs of
// failed candidates hold neither "/" nor letters, so no byte is read twice
// by two candidates and the search stays linear.
template <class Source>
std::optional<std::uint64_t> matchByteRange(Source& src, std::uint64_t pos, std::array<DigitRun, 4>& runs) {
    pos = src.skip(pos, isSpace);
    if (src.at(pos) != '[') return std::nullopt;
    pos = src.skip(pos + 1, isSpace);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (i > 0) {
            const std::uint64_t after = src.skip(pos, isSpace);
            if (after == pos) return std::nullopt;
            pos = after;
        }
        const std::uint64_t end = src.skip(pos, isDigit);
        if (end == pos) return std::nullopt;
        runs[i] = {pos, end};
        pos = end;
    }
    pos = src.skip(pos, isSpace);
    if (src.at(pos) != ']') return std::nullopt;
    return pos + 1;
}

// The identifier and length octets at the start of `head` (X.690 8.1.2,
// 8.1.3): the header's size and the content length it gives. A header that
// is cut off, or whose length is indefinite (BER only) or reserved, gives
// nullopt.
struct DerHeader {
    std::uint64_t headerSize;
    std::uint64_t contentLength;
};
constexpr std::size_t kMaxTagOctets = 6;
constexpr std::size_t kMaxHeaderOctets = kMaxTagOctets + 1 + 8;

std::optional<DerHeader> readDerHeader(ByteView head) {
    if (head.empty()) return std::nullopt;
    std::size_t i = 1;
    if ((head[0] & 0x1F) == 0x1F) {  // high tag number: base-128 octets, bit 8 set on all but the last
        while (i < head.size() && i < kMaxTagOctets && (head[i] & 0x80) != 0) ++i;
        if (i >= head.size() || (head[i] & 0x80) != 0) return std::nullopt;
        ++i;
    }
    if (i >= head.size()) return std::nullopt;
    const std::uint8_t first = head[i++];
    if (first < 0x80) return DerHeader{i, first};
    const std::size_t octets = first & 0x7F;
    if (octets == 0 || octets > 8 || head.size() - i < octets) return std::nullopt;
    std::uint64_t length = 0;
    for (std::size_t k = 0; k < octets; ++k) length = (length << 8) | head[i + k];
    return DerHeader{i + octets, length};
}

// The DER element at the start of the hex string between `open` and
// `close`, with the length its header gives: the zero padding after it is
// not part of it, while zero octets inside it are.
template <class Source>
Bytes readCms(Source& src, std::uint64_t open, std::uint64_t close) {
    const std::uint64_t available = (close - open - 1) / 2;  // whole octets in the string
    const auto headLength = static_cast<std::size_t>(std::min<std::uint64_t>(available, kMaxHeaderOctets));
    const Bytes head = fromHexPairs(src.text(open + 1, 2 * headLength));
    if (head.size() >= 2 && (head[0] & 0x20) != 0 && head[1] == 0x80) {
        // A constructed element of indefinite length (X.690 8.1.3.6), as NSS
        // writes its SignedData: it ends with its end-of-contents octets,
        // which only a walk through its elements finds.
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(available, PadesExtractor::kMaxCmsBytes));
        Bytes cms = fromHexPairs(src.text(open + 1, 2 * take));
        const auto length = CmsParser::encodedLength(cms);
        if (!length) {
            if (available > PadesExtractor::kMaxCmsBytes)
                throw PadesExtractException("The CMS in /Contents is larger than " +
                                            decimal(PadesExtractor::kMaxCmsBytes) + " bytes.");
            throw PadesExtractException(std::string(PadesExtractor::kNoDerElementMessage));
        }
        cms.resize(*length);
        return cms;
    }
    const auto header = readDerHeader(head);
    if (!header) throw PadesExtractException(std::string(PadesExtractor::kNoDerElementMessage));
    const std::uint64_t follow = available - header->headerSize;
    if (header->contentLength > follow)
        throw PadesExtractException("The CMS in /Contents is truncated: its header claims " +
                                    decimal(header->contentLength) + " content bytes, " + decimal(follow) +
                                    " follow.");
    const std::uint64_t total = header->headerSize + header->contentLength;
    if (total > PadesExtractor::kMaxCmsBytes)
        throw PadesExtractException("The CMS in /Contents is larger than " + decimal(PadesExtractor::kMaxCmsBytes) +
                                    " bytes.");
    return fromHexPairs(src.text(open + 1, static_cast<std::size_t>(2 * total)));
}

// ---- signature dictionaries --------------------------------------------------
//
// ISO 32000-1 7.2: white space (NUL too), delimiters, regular characters.
constexpr bool isPdfSpace(int c) { return c == 0 || isSpace(c); }
constexpr bool isDelimiter(int c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
           c == '/' || c == '%';
}
constexpr bool isRegular(int c) { return c >= 0 && !isPdfSpace(c) && !isDelimiter(c); }
constexpr bool isHexOrSpace(int c) { return isHexDigit(c) || isPdfSpace(c); }
constexpr bool isNotEol(int c) { return c != '\r' && c != '\n'; }
constexpr bool isPlainStringByte(int c) { return c != '(' && c != ')' && c != '\\'; }

// What a dictionary says about being a signature (ISO 32000-1 12.8.1,
// Table 252): /Type /Sig, /ByteRange of four integers, /Contents as a hex
// string of digits only. A key given twice makes it unusable.
struct SigDictionary {
    bool typeSig = false;
    // /Type /DocTimeStamp (ISO 32000-2 12.8.5): the /Contents hold an RFC
    // 3161 token over the byte ranges instead of a signature.
    bool documentTimestamp = false;
    std::optional<std::array<DigitRun, 4>> byteRange;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> contents;  // "<" and ">"
    // /M as written between its parentheses, when short enough to be a date.
    std::optional<std::string> claimedTime;
    bool duplicateKey = false;
};

template <class Source>
std::uint64_t skipSpaceAndComments(Source& src, std::uint64_t pos) {
    for (;;) {
        pos = src.skip(pos, isPdfSpace);
        if (src.at(pos) != '%') return pos;
        pos = src.skip(pos + 1, isNotEol);
    }
}

// Reads the one object that starts at `pos` (just after "N G obj") and
// hands every dictionary in it, at any depth, to `dicts`. Iterative, with a
// depth limit. Returns the offset where reading stopped and whether the
// object was well-formed.
template <class Source>
std::pair<std::uint64_t, bool> readObjectDictionaries(Source& src, std::uint64_t pos,
                                                      std::vector<SigDictionary>& dicts) {
    constexpr std::size_t kMaxDepth = 64;
    constexpr std::size_t kMaxToken = 32;  // longer names and keywords matter to nobody here
    enum class Kind { other, name, integer, hexDigits, literal };
    constexpr std::size_t kMaxDateString = 64;
    struct Frame {
        bool dict = false;
        SigDictionary d{};
        std::optional<std::string> key;
        std::uint64_t keyAt = 0;
        bool collectsRange = false;  // the array of a /ByteRange key
        std::vector<DigitRun> integers{};
        bool rangeBroken = false;
        std::set<std::string> seen{};
    };
    std::vector<Frame> stack;
    const auto fail = [&] { return std::pair{pos, false}; };

    for (;;) {
        pos = skipSpaceAndComments(src, pos);
        const int c = src.at(pos);
        if (c < 0) return fail();
        Kind kind = Kind::other;
        std::string text;  // a name's or keyword's first kMaxToken bytes
        DigitRun run{};
        std::pair<std::uint64_t, std::uint64_t> hex{};

        if (!stack.empty() && stack.back().dict && !stack.back().key) {
            // A key, or the end of the dictionary.
            if (c == '>') {
                if (src.at(pos + 1) != '>') return fail();
                pos += 2;
                dicts.push_back(std::move(stack.back().d));
                stack.pop_back();
            } else if (c == '/') {
                const std::uint64_t end = src.skip(pos + 1, isRegular);
                Frame& f = stack.back();
                f.key = src.text(pos + 1, static_cast<std::size_t>(std::min<std::uint64_t>(end - pos - 1, kMaxToken)));
                if (!f.seen.insert(*f.key).second) f.d.duplicateKey = true;
                f.keyAt = pos;
                pos = end;
                continue;
            } else {
                return fail();
            }
        } else if (c == '<' && src.at(pos + 1) == '<') {
            if (stack.size() >= kMaxDepth) return fail();
            stack.emplace_back();
            stack.back().dict = true;
            pos += 2;
            continue;
        } else if (c == '[') {
            if (stack.size() >= kMaxDepth) return fail();
            const bool range = !stack.empty() && stack.back().dict && stack.back().key == "ByteRange";
            stack.emplace_back();
            stack.back().collectsRange = range;
            ++pos;
            continue;
        } else if (c == ']') {
            if (stack.empty() || stack.back().dict) return fail();
            Frame array = std::move(stack.back());
            stack.pop_back();
            ++pos;
            if (array.collectsRange && !array.rangeBroken && array.integers.size() == 4 && !stack.empty()) {
                std::array<DigitRun, 4> runs{};
                std::copy(array.integers.begin(), array.integers.end(), runs.begin());
                stack.back().d.byteRange = runs;
            }
        } else if (c == '<') {
            const std::uint64_t end = src.skip(pos + 1, isHexOrSpace);
            if (src.at(end) != '>') return fail();
            if (end > pos + 1 && src.skip(pos + 1, isHexDigit) == end) {
                kind = Kind::hexDigits;
                hex = {pos, end};
            }
            pos = end + 1;
        } else if (c == '(') {
            // ISO 32000-1 7.3.4.2: balanced parentheses, a backslash escapes
            // the byte after it.
            const std::uint64_t open = pos;
            std::size_t depth = 1;
            ++pos;
            while (depth > 0) {
                pos = src.skip(pos, isPlainStringByte);
                const int s = src.at(pos);
                if (s < 0) return fail();
                if (s == '\\') {
                    if (src.at(pos + 1) < 0) return fail();
                    pos += 2;
                    continue;
                }
                depth += s == '(' ? 1 : -1;
                ++pos;
            }
            if (pos - open - 2 <= kMaxDateString) {
                kind = Kind::literal;
                text = src.text(open + 1, static_cast<std::size_t>(pos - open - 2));
            }
        } else if (c == '/') {
            const std::uint64_t end = src.skip(pos + 1, isRegular);
            kind = Kind::name;
            text = src.text(pos + 1, static_cast<std::size_t>(std::min<std::uint64_t>(end - pos - 1, kMaxToken)));
            pos = end;
        } else if (isRegular(c)) {
            const std::uint64_t end = src.skip(pos, isRegular);
            if (src.skip(pos, isDigit) == end) {
                kind = Kind::integer;
                run = {pos, end};
                // An indirect reference "N G R" is one value.
                const std::uint64_t second = skipSpaceAndComments(src, end);
                const std::uint64_t secondEnd = src.skip(second, isDigit);
                if (!stack.empty() && stack.back().dict && secondEnd > second && !isRegular(src.at(secondEnd))) {
                    const std::uint64_t r = skipSpaceAndComments(src, secondEnd);
                    if (src.at(r) == 'R' && !isRegular(src.at(r + 1))) {
                        kind = Kind::other;
                        pos = r + 1;
                    } else {
                        pos = end;
                    }
                } else {
                    pos = end;
                }
            } else {
                pos = end;  // a real number, true, false, null or another keyword
            }
        } else {
            return fail();
        }

        // A value is complete.
        if (stack.empty()) return {pos, true};
        Frame& f = stack.back();
        if (f.dict) {
            if (f.key == "Type") {
                f.d.typeSig = kind == Kind::name && (text == "Sig" || text == "DocTimeStamp");
                f.d.documentTimestamp = kind == Kind::name && text == "DocTimeStamp";
            }
            if (f.key == "M") {
                if (kind == Kind::literal)
                    f.d.claimedTime = text;
                else
                    f.d.claimedTime.reset();
            }
            if (f.key == "Contents") {
                if (kind == Kind::hexDigits)
                    f.d.contents = hex;
                else
                    f.d.contents.reset();
            }
            f.key.reset();
        } else if (f.collectsRange) {
            if (kind == Kind::integer)
                f.integers.push_back(run);
            else
                f.rangeBroken = true;
        }
    }
}

// The offset just after the "obj" of the last object header "N G obj" that
// ends in the kLookBack bytes before `before`, or nullopt.
template <class Source>
std::optional<std::uint64_t> objectStartBefore(Source& src, std::uint64_t before) {
    constexpr std::uint64_t kLookBack = 64u << 10;
    const std::uint64_t from = before > kLookBack ? before - kLookBack : 0;
    const std::string window = src.text(from, static_cast<std::size_t>(before - from));
    const auto back = [&](std::size_t& q, bool (*accept)(int)) {
        const std::size_t end = q;
        while (q > 0 && accept(static_cast<unsigned char>(window[q - 1]))) --q;
        return q < end;
    };
    for (std::size_t at = window.rfind("obj"); at != std::string::npos;
         at = at == 0 ? std::string::npos : window.rfind("obj", at - 1)) {
        if (isRegular(src.at(from + at + 3))) continue;
        std::size_t q = at;
        if (!back(q, isPdfSpace) || !back(q, isDigit) || !back(q, isPdfSpace) || !back(q, isDigit)) continue;
        if (q > 0 && isRegular(static_cast<unsigned char>(window[q - 1]))) continue;
        return from + at + 3;
    }
    return std::nullopt;
}

template <class Source>
PadesSignatureLocation locationOf(Source& src, const SigDictionary& d) {
    PadesSignatureLocation loc;
    loc.fileLength = src.size();
    loc.documentTimestamp = d.documentTimestamp;
    if (d.claimedTime) loc.claimedSigningTime = parsePdfDate(*d.claimedTime);
    std::array<RangeValue, 4> values;
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = readValue(src, (*d.byteRange)[i]);
    std::tie(loc.contentsOpen, loc.contentsClose) = *d.contents;
    loc.cms = readCms(src, loc.contentsOpen, loc.contentsClose);
    // The placeholder is filled with "0" digits (ISO 32000-1 12.8.1 leaves
    // the room; what the signer did not use stays zero).
    loc.trailingData = src.skip(loc.contentsOpen + 1 + 2 * loc.cms.size(), isZero) < loc.contentsClose;
    for (std::size_t r = 0; r < 2; ++r) {
        const std::uint64_t start = values[2 * r].value, length = values[2 * r + 1].value;
        if (start > loc.fileLength || length > loc.fileLength - start)
            throw PadesExtractException("ByteRange exceeds PDF length (file=" + decimal(loc.fileLength) + ", range=[" +
                                        values[0].text + ", " + values[1].text + ", " + values[2].text + ", " +
                                        values[3].text + "]).");
    }
    for (std::size_t i = 0; i < values.size(); ++i) loc.byteRange[i] = values[i].value;
    return loc;
}

// The signature dictionaries of one object, `start` just after its "obj".
// Returns where the object's reading ended.
template <class Source>
std::uint64_t signaturesOfObject(Source& src, std::uint64_t start, std::vector<PadesSignatureLocation>& found) {
    std::vector<SigDictionary> dicts;
    const std::uint64_t end = readObjectDictionaries(src, start, dicts).first;
    for (const SigDictionary& d : dicts) {
        if (!d.typeSig || !d.byteRange || !d.contents || d.duplicateKey) continue;
        found.push_back(locationOf(src, d));
        if (found.size() > PadesExtractor::kMaxSignatures)
            throw PadesExtractException("More than " + decimal(PadesExtractor::kMaxSignatures) +
                                        " signatures in the PDF.");
    }
    return end;
}

void sortByContents(std::vector<PadesSignatureLocation>& found) {
    std::sort(found.begin(), found.end(), [](const auto& x, const auto& y) { return x.contentsOpen < y.contentsOpen; });
}

// Every /ByteRange key leads to the object around it, which is read once;
// its signature dictionaries are the file's signatures. A key inside an
// object already read (or skipped as broken) needs no second look, so the
// file is read about once whatever it holds.
template <class Source>
std::vector<PadesSignatureLocation> locateAllIn(Source& src) {
    std::vector<PadesSignatureLocation> found;
    std::set<std::uint64_t> objects;
    std::uint64_t readUpTo = 0;
    std::size_t keys = 0;
    std::array<DigitRun, 4> runs{};
    for (std::uint64_t from = 0;;) {
        const std::uint64_t key = src.find(kByteRangeKey, from);
        if (key == kNotFound) break;
        from = key + 1;
        ++keys;
        if (key < readUpTo) continue;
        if (keys > PadesExtractor::kMaxByteRangeKeys)
            throw PadesExtractException("More than " + decimal(PadesExtractor::kMaxByteRangeKeys) +
                                        " /ByteRange keys in the PDF.");
        // The dictionary opens before its /ByteRange key and, where /Contents
        // comes first, before the hex string in the gap of the ranges.
        std::uint64_t before = key;
        if (matchByteRange(src, key + kByteRangeKey.size(), runs)) {
            const std::uint64_t a = readValue(src, runs[0]).value, b = readValue(src, runs[1]).value;
            if (a <= key && b <= key - a) before = a + b;
        }
        // Ranges that point elsewhere lead to another object: the key's own
        // is then looked for from the key.
        for (const std::uint64_t end : {before, key}) {
            const auto start = objectStartBefore(src, end);
            if (start && objects.insert(*start).second)
                readUpTo = std::max(readUpTo, signaturesOfObject(src, *start, found));
            if (readUpTo > key) break;
        }
    }
    if (found.empty())
        throw PadesExtractException(std::string(keys == 0 ? PadesExtractor::kNoByteRangeMessage
                                                           : PadesExtractor::kNoSignatureMessage));
    sortByContents(found);
    return found;
}

}  // namespace

std::string PadesExtractor::changedAfterSigningWarning(std::uint64_t bytesAdded) {
    return "The document was changed after it was signed (" + decimal(bytesAdded) +
           " bytes added after the signed revision).";
}

bool PadesExtractor::looksLikePdf(ByteView bytes) {
    return bytes.size() >= 4 && bytes[0] == '%' && bytes[1] == 'P' && bytes[2] == 'D' && bytes[3] == 'F';
}

bool PadesExtractor::looksLikePdfFile(const std::filesystem::path& path) {
    const ReadOnlyFile file(path);
    if (file.size() < 4) return false;
    std::uint8_t head[4];
    file.readExactly(head, sizeof head, 0);
    return looksLikePdf(head);
}

PadesExtractedSignature PadesExtractor::extract(ByteView pdf) {
    PadesSignatureLocation loc = locate(pdf);
    const auto& r = loc.byteRange;
    Bytes content;
    content.reserve(static_cast<std::size_t>(r[1] + r[3]));
    for (std::size_t i = 0; i < 4; i += 2) {
        const auto begin = pdf.begin() + static_cast<std::ptrdiff_t>(r[i]);
        content.insert(content.end(), begin, begin + static_cast<std::ptrdiff_t>(r[i + 1]));
    }
    return PadesExtractedSignature{std::move(loc.cms), std::move(content)};
}

std::vector<PadesSignatureLocation> PadesExtractor::locateAll(ByteView pdf) {
    MemorySource src(pdf);
    return locateAllIn(src);
}

std::vector<PadesSignatureLocation> PadesExtractor::locateAll(const std::filesystem::path& pdfPath) {
    return _locateAll(pdfPath, kBlockSize);
}

std::vector<PadesSignatureLocation> PadesExtractor::locateAt(const std::filesystem::path& pdfPath,
                                                             const std::vector<std::uint64_t>& objectOffsets) {
    const ReadOnlyFile file(pdfPath);
    // Windows the size of a large signature dictionary: objects are read,
    // not the file.
    FileSource src(file, 64u << 10);
    std::vector<PadesSignatureLocation> found;
    std::set<std::uint64_t> read;
    for (const std::uint64_t offset : objectOffsets) {
        if (offset >= file.size() || !read.insert(offset).second) continue;
        const std::string head = src.text(offset, static_cast<std::size_t>(std::min<std::uint64_t>(64, file.size() - offset)));
        const std::size_t obj = head.find("obj");
        if (obj == std::string::npos) continue;
        signaturesOfObject(src, offset + obj + 3, found);
    }
    sortByContents(found);
    return found;
}

PadesSignatureLocation PadesExtractor::locate(ByteView pdf) { return locateAll(pdf).front(); }

PadesSignatureLocation PadesExtractor::locate(const std::filesystem::path& pdfPath) {
    return _locate(pdfPath, kBlockSize);
}

std::vector<PadesSignatureLocation> PadesExtractor::locateAll(const std::filesystem::path& pdfPath,
                                                              const pdf::ObjectVisits& visits) {
    return _locateAll(pdfPath, kBlockSize, &visits);
}

std::vector<PadesSignatureLocation> PadesExtractor::_locateAll(const std::filesystem::path& pdfPath,
                                                               std::size_t blockSize, const pdf::ObjectVisits* visits) {
    const ReadOnlyFile file(pdfPath);
    file.adviseSequential();
    if (!visits) {
        FileSource src(file, blockSize);
        return locateAllIn(src);
    }
    pdf::BackwardReader backward(file.fd(), pdfPath);
    pdf::ObjectHeaderScanner scanner(0, 0, std::ref(backward));
    scanner.onHeader(visits->header);
    if (visits->reference) scanner.onReference(visits->reference);
    pdf::StreamSplitter splitter;
    FileSource src(file, blockSize, [&](const std::uint8_t* data, std::size_t n) {
        pdf::scanBlock(splitter, scanner, data, n);
    });
    auto found = locateAllIn(src);
    src.finishObserving();
    scanner.finish();
    return found;
}

PadesSignatureLocation PadesExtractor::_locate(const std::filesystem::path& pdfPath, std::size_t blockSize) {
    return _locateAll(pdfPath, blockSize).front();
}

namespace {

void requireRangesInside(const ReadOnlyFile& file, const PadesSignatureLocation& location) {
    const auto& path = file.path();
    if (file.size() != location.fileLength)
        throw std::runtime_error("Cannot read " + path.string() + ": the file changed after its signature was read.");
    const auto& r = location.byteRange;
    for (std::size_t i = 0; i < 4; i += 2)
        if (r[i] > file.size() || r[i + 1] > file.size() - r[i])
            throw std::runtime_error("Cannot read " + path.string() + ": the byte range lies outside the file.");
}

}  // namespace

std::vector<Bytes> PadesExtractor::digestSignedContents(const std::filesystem::path& pdfPath,
                                                        const std::vector<DigestRequest>& requests) {
    const ReadOnlyFile file(pdfPath);
    std::vector<Bytes> out(requests.size());
    std::vector<std::size_t> inOrder;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const PadesSignatureLocation& location = *requests[i].location;
        requireRangesInside(file, location);
        const auto& r = location.byteRange;
        if (r[0] + r[1] <= r[2])
            inOrder.push_back(i);
        else
            out[i] = digestSignedContent(pdfPath, location, requests[i].algorithm);
    }
    // One signature: its own pass reads straight into the hasher's blocks.
    if (inOrder.size() == 1) {
        const std::size_t only = inOrder.front();
        out[only] = digestSignedContent(pdfPath, *requests[only].location, requests[only].algorithm);
        return out;
    }
    for (std::size_t first = 0; first < inOrder.size(); first += kParallelDigests) {
        const std::vector<std::size_t> group(inOrder.begin() + static_cast<std::ptrdiff_t>(first),
                                             inOrder.begin() + static_cast<std::ptrdiff_t>(
                                                                   std::min(inOrder.size(), first + kParallelDigests)));
        std::vector<Hasher> hashers;
        std::uint64_t end = 0;
        for (const std::size_t i : group) {
            hashers.emplace_back(requests[i].algorithm);
            const auto& r = requests[i].location->byteRange;
            end = std::max(end, r[2] + r[3]);
        }
        // Most signed documents are small: threads would cost more than
        // they save.
        const bool background = end > BackgroundHasher::kBlockSize;
        std::vector<std::unique_ptr<BackgroundHasher>> threads;
        if (background)
            for (Hasher& h : hashers) threads.push_back(std::make_unique<BackgroundHasher>(h));
        Bytes block(static_cast<std::size_t>(std::min<std::uint64_t>(end, BackgroundHasher::kBlockSize)));
        file.adviseSequential();
        for (std::uint64_t pos = 0; pos < end;) {
            const auto len = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), end - pos));
            file.readExactly(block.data(), len, pos);
            for (std::size_t g = 0; g < group.size(); ++g) {
                const auto& r = requests[group[g]].location->byteRange;
                for (std::size_t k = 0; k < 4; k += 2) {
                    const std::uint64_t from = std::max(r[k], pos), to = std::min(r[k] + r[k + 1], pos + len);
                    if (from >= to) continue;
                    const ByteView part(block.data() + (from - pos), static_cast<std::size_t>(to - from));
                    if (!background) {
                        hashers[g].update(part);
                        continue;
                    }
                    std::uint8_t* const copy = threads[g]->freeBlock();
                    std::memcpy(copy, part.data(), part.size());
                    threads[g]->hash(copy, part.size());
                }
            }
            pos += len;
        }
        for (auto& t : threads) t->finish();
        threads.clear();
        for (std::size_t g = 0; g < group.size(); ++g) out[group[g]] = hashers[g].finish();
    }
    return out;
}

Bytes PadesExtractor::digestSignedContent(const std::filesystem::path& pdfPath, const PadesSignatureLocation& location,
                                          HashAlgorithm algorithm) {
    const ReadOnlyFile file(pdfPath);
    requireRangesInside(file, location);
    const auto& r = location.byteRange;
    file.adviseSequential();

    Hasher hasher(algorithm);
    if (r[1] + r[3] <= BackgroundHasher::kBlockSize) {
        // Most signed documents: a thread and its blocks would cost more
        // than they save.
        Bytes buffer(static_cast<std::size_t>(std::max(r[1], r[3])));
        for (std::size_t i = 0; i < 4; i += 2) {
            const auto len = static_cast<std::size_t>(r[i + 1]);
            file.readExactly(buffer.data(), len, r[i]);
            hasher.update({buffer.data(), len});
        }
        return hasher.finish();
    }
    // Reading and hashing overlap: blocks are hashed on a thread of their own
    // while the next ones are read.
    {
        BackgroundHasher background(hasher);
        for (std::size_t i = 0; i < 4; i += 2) {
            for (std::uint64_t pos = r[i], left = r[i + 1]; left > 0;) {
                const auto len =
                    static_cast<std::size_t>(std::min<std::uint64_t>(left, BackgroundHasher::kBlockSize));
                std::uint8_t* const block = background.freeBlock();
                file.readExactly(block, len, pos);
                background.hash(block, len);
                pos += len;
                left -= len;
            }
        }
        background.finish();
    }
    return hasher.finish();
}

PadesCoverage PadesExtractor::coverage(const PadesSignatureLocation& location) {
    const auto& r = location.byteRange;
    PadesCoverage c;
    c.rangesMatchContents = r[0] == 0 && r[1] == location.contentsOpen && r[2] == location.contentsClose + 1;
    const std::uint64_t signedEnd = std::max(r[0] + r[1], r[2] + r[3]);
    c.bytesAfterSignedRevision = location.fileLength > signedEnd ? location.fileLength - signedEnd : 0;
    return c;
}

Bytes PadesExtractor::_hexToBytes(std::string_view hex) { return fromHexPairs(hex); }

}  // namespace korvessa::crypto
