#include "core/pdf/pades_extractor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <tuple>

#include "core/crypto/background_hasher.h"
#include "core/cms/cms_parser.h"
#include "core/crypto/digest.h"
#include "core/pdf/pdf_object_scanner.h"

namespace korvessa::crypto {
namespace {

using pdf::isDigit;
using pdf::isSpace;

constexpr std::uint64_t kNotFound = ~std::uint64_t{0};
constexpr std::string_view kByteRangeKey = "/ByteRange";
constexpr std::string_view kContentsKey = "/Contents";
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

std::string systemError(const std::string& what, const std::filesystem::path& path, int err) {
    return what + " " + path.string() + ": " + std::strerror(err);
}

std::runtime_error fileShrank(const std::filesystem::path& path) {
    return std::runtime_error("Cannot read " + path.string() + ": the file changed while it was read.");
}

class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::filesystem::path& path) : m_path(path) {
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0) throw std::runtime_error(systemError("Cannot open", path, errno));
        struct stat st {};
        if (::fstat(m_fd, &st) != 0) {
            const int err = errno;
            ::close(m_fd);
            throw std::runtime_error(systemError("Cannot read", path, err));
        }
        m_size = static_cast<std::uint64_t>(st.st_size);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ~ReadOnlyFile() { ::close(m_fd); }

    std::uint64_t size() const { return m_size; }
    const std::filesystem::path& path() const { return m_path; }

    void adviseSequential() const {
#ifdef POSIX_FADV_SEQUENTIAL
        ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    }

    // Exactly `len` bytes at `offset`; a file that ends earlier has been cut
    // since its length was taken.
    void readExactly(std::uint8_t* buf, std::size_t len, std::uint64_t offset) const {
        std::size_t done = 0;
        while (done < len) {
            const ssize_t n = ::pread(m_fd, buf + done, len - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw std::runtime_error(systemError("Cannot read", m_path, errno));
            if (n == 0) throw fileShrank(m_path);
            done += static_cast<std::size_t>(n);
        }
    }

private:
    std::filesystem::path m_path;
    int m_fd = -1;
    std::uint64_t m_size = 0;
};

// A window of up to one block over the file, moved wherever the matcher
// reads. The search for the key runs over whole blocks; consecutive windows
// overlap by the key's length minus one so that a key across a block border
// is seen.
class FileSource {
public:
    FileSource(const ReadOnlyFile& file, std::size_t blockSize)
        : m_file(file), m_blockSize(std::max(blockSize, kLongestKey)),
          m_buffer(std::make_unique<std::uint8_t[]>(m_blockSize)) {}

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
        m_length = 0;
        m_file.readExactly(m_buffer.get(), len, pos);
        m_start = pos;
        m_length = len;
    }

    const ReadOnlyFile& m_file;
    std::size_t m_blockSize;
    std::unique_ptr<std::uint8_t[]> m_buffer;
    std::uint64_t m_start = 0;
    std::size_t m_length = 0;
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

// "/Contents\s*<([0-9A-Fa-f]+)>" at `key`: the offsets of "<" and ">".
template <class Source>
std::optional<std::pair<std::uint64_t, std::uint64_t>> matchContents(Source& src, std::uint64_t key) {
    const std::uint64_t open = src.skip(key + kContentsKey.size(), isSpace);
    if (src.at(open) != '<') return std::nullopt;
    const std::uint64_t close = src.skip(open + 1, isHexDigit);
    if (close == open + 1 || src.at(close) != '>') return std::nullopt;
    return std::pair{open, close};
}

// A "/Contents <hex>" whose "<" is at `open`: the offsets of "<" and ">".
// White space between the key and the string is looked back over for a
// bounded distance; more than that is no signature a signer wrote.
template <class Source>
std::optional<std::pair<std::uint64_t, std::uint64_t>> contentsOpeningAt(Source& src, std::uint64_t open) {
    constexpr std::uint64_t kLookBack = kContentsKey.size() + 32;
    if (open >= src.size() || src.at(open) != '<') return std::nullopt;
    const std::uint64_t from = open > kLookBack ? open - kLookBack : 0;
    std::string before = src.text(from, static_cast<std::size_t>(open - from));
    while (!before.empty() && isSpace(static_cast<unsigned char>(before.back()))) before.pop_back();
    if (!before.ends_with(kContentsKey)) return std::nullopt;
    const auto brackets = matchContents(src, from + before.size() - kContentsKey.size());
    if (!brackets || brackets->first != open) return std::nullopt;
    return brackets;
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

template <class Source>
PadesSignatureLocation locateIn(Source& src) {
    std::array<DigitRun, 4> runs{};
    std::uint64_t afterByteRange = 0;
    for (std::uint64_t from = 0;;) {
        const std::uint64_t key = src.find(kByteRangeKey, from);
        if (key == kNotFound) throw PadesExtractException(std::string(PadesExtractor::kNoByteRangeMessage));
        if (const auto end = matchByteRange(src, key + kByteRangeKey.size(), runs)) {
            afterByteRange = *end;
            break;
        }
        from = key + 1;
    }

    PadesSignatureLocation loc;
    loc.fileLength = src.size();
    std::array<RangeValue, 4> values;
    for (std::size_t i = 0; i < runs.size(); ++i) values[i] = readValue(src, runs[i]);

    // The keys of a dictionary come in any order (ISO 32000-1 7.3.7), and
    // NSS-based signers such as poppler's pdfsig write /Contents before
    // /ByteRange. The string that opens exactly where the first range ends
    // is the signature's own (12.8.1: the ranges leave out just that
    // string); otherwise the first one after /ByteRange is taken.
    const bool gapInFile = values[0].value <= loc.fileLength && values[1].value <= loc.fileLength - values[0].value;
    if (const auto inGap = gapInFile ? contentsOpeningAt(src, values[0].value + values[1].value) : std::nullopt) {
        std::tie(loc.contentsOpen, loc.contentsClose) = *inGap;
    } else {
        for (std::uint64_t from = afterByteRange;;) {
            const std::uint64_t key = src.find(kContentsKey, from);
            if (key == kNotFound) throw PadesExtractException(std::string(PadesExtractor::kNoContentsMessage));
            if (const auto brackets = matchContents(src, key)) {
                std::tie(loc.contentsOpen, loc.contentsClose) = *brackets;
                break;
            }
            from = key + 1;
        }
    }

    loc.cms = readCms(src, loc.contentsOpen, loc.contentsClose);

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

PadesSignatureLocation PadesExtractor::locate(ByteView pdf) {
    MemorySource src(pdf);
    return locateIn(src);
}

PadesSignatureLocation PadesExtractor::locate(const std::filesystem::path& pdfPath) {
    return _locate(pdfPath, kBlockSize);
}

PadesSignatureLocation PadesExtractor::_locate(const std::filesystem::path& pdfPath, std::size_t blockSize) {
    const ReadOnlyFile file(pdfPath);
    file.adviseSequential();
    FileSource src(file, blockSize);
    return locateIn(src);
}

Bytes PadesExtractor::digestSignedContent(const std::filesystem::path& pdfPath, const PadesSignatureLocation& location,
                                          HashAlgorithm algorithm) {
    const ReadOnlyFile file(pdfPath);
    if (file.size() != location.fileLength)
        throw std::runtime_error("Cannot read " + pdfPath.string() + ": the file changed after its signature was read.");
    const auto& r = location.byteRange;
    for (std::size_t i = 0; i < 4; i += 2)
        if (r[i] > file.size() || r[i + 1] > file.size() - r[i])
            throw std::runtime_error("Cannot read " + pdfPath.string() + ": the byte range lies outside the file.");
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
