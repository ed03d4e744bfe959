#include "core/pdf/pdf_syntax.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/base/file_util.h"
#include "core/base/bytes.h"
#include "core/crypto/background_hasher.h"
#include "core/pdf/compressed_objects.h"
#include "core/pdf/pades_helper.h"

namespace korvessa::crypto::pdf {
namespace {
std::string decimal(std::uint64_t v) { return std::to_string(v); }
}  // namespace

// Feeds the scanner what lies outside stream data.
void scanBlock(StreamSplitter& splitter, ObjectHeaderScanner& scanner, const std::uint8_t* data,
               std::size_t n) {
    splitter.feed(data, n, [&scanner](const std::uint8_t* run, std::size_t length, bool streamData) {
        if (streamData)
            scanner.skip(length);
        else
            scanner.feed(run, length);
    });
}

// Between the "obj" of the header at or after `offset` and the next "endobj".
std::string objectContentAt(std::string_view text, std::size_t offset, std::uint64_t reportedOffset) {
    const auto endobj = text.find("endobj", offset);
    if (endobj == std::string_view::npos)
        throw PadesException("endobj not found after offset " + decimal(reportedOffset) + ".");
    const auto obj = text.find("obj", offset);
    const std::size_t begin = obj < endobj ? std::min(obj + 3, endobj) : endobj;
    return trim(text.substr(begin, endobj - begin));
}

// ---- dictionaries ----------------------------------------------------------

// ISO 32000-1 7.2.2: white space and the delimiters end a token.
bool isDelimiter(int c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
           c == '/' || c == '%';
}

std::string_view trimView(std::string_view t) {
    while (!t.empty() && isSpace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
    while (!t.empty() && isSpace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
    return t;
}

// Past white space and comments (ISO 32000-1 7.2.3, 7.2.4).
std::size_t skipFiller(std::string_view t, std::size_t i) {
    for (;;) {
        while (i < t.size() && isSpace(static_cast<unsigned char>(t[i]))) ++i;
        if (i >= t.size() || t[i] != '%') return i;
        while (i < t.size() && t[i] != '\r' && t[i] != '\n') ++i;
    }
}


// One past the object that starts at `i` (ISO 32000-1 7.3): a dictionary or
// an array with all it holds, a literal string with its nested and escaped
// parentheses, a hex string, a name, or a plain token; npos when the text
// ends first. A stray delimiter is one character.
std::size_t skipObject(std::string_view t, std::size_t i, int depth) {
    if (depth > kMaxNesting) throw PadesException("PDF object nested too deeply.");
    const std::size_t n = t.size();
    if (i >= n) return std::string_view::npos;
    const bool dictionary = t.compare(i, 2, "<<") == 0;
    if (dictionary || t[i] == '[') {
        i += dictionary ? 2 : 1;
        for (;;) {
            i = skipFiller(t, i);
            if (i >= n) return std::string_view::npos;
            if (dictionary ? t.compare(i, 2, ">>") == 0 : t[i] == ']') return i + (dictionary ? 2 : 1);
            i = skipObject(t, i, depth + 1);
            if (i == std::string_view::npos) return i;
        }
    }
    if (t[i] == '(') {
        int level = 1;
        for (++i; i < n; ++i) {
            if (t[i] == '\\')
                ++i;
            else if (t[i] == '(')
                ++level;
            else if (t[i] == ')' && --level == 0)
                return i + 1;
        }
        return std::string_view::npos;
    }
    if (t[i] == '<') {
        const auto end = t.find('>', i + 1);
        return end == std::string_view::npos ? end : end + 1;
    }
    const std::size_t start = i;
    if (t[i] == '/') ++i;
    while (i < n && !isSpace(static_cast<unsigned char>(t[i])) && !isDelimiter(static_cast<unsigned char>(t[i]))) ++i;
    return i == start ? start + 1 : i;
}



// The entries of the dictionary whose "<<" is at `open`, in order; an
// indirect reference "N G R" is one value. nullopt when the text ends
// before the closing ">>". A key without a value is left out.
std::optional<std::vector<DictionaryEntry>> dictionaryEntries(std::string_view t, std::size_t open) {
    std::vector<DictionaryEntry> entries;
    std::size_t i = open + 2;
    for (;;) {
        i = skipFiller(t, i);
        if (i >= t.size()) return std::nullopt;
        if (t.compare(i, 2, ">>") == 0) return entries;
        const std::size_t keyEnd = skipObject(t, i, 1);
        if (keyEnd == std::string_view::npos) return std::nullopt;
        const std::string_view key = t.substr(i, keyEnd - i);
        const std::size_t v = skipFiller(t, keyEnd);
        if (v >= t.size()) return std::nullopt;
        if (t.compare(v, 2, ">>") == 0) {
            i = v;
            continue;
        }
        std::size_t end = skipObject(t, v, 1);
        if (end == std::string_view::npos) return std::nullopt;
        Cursor ref(t, v);
        if (ref.number() && ref.spaces(1) && ref.number() && ref.spaces(1) && ref.literal("R") &&
            (ref.pos() == t.size() || !isWord(static_cast<unsigned char>(t[ref.pos()]))))
            end = ref.pos();
        entries.push_back({key, t.substr(v, end - v)});
        i = end;
    }
}

std::vector<DictionaryEntry> catalogEntries(std::string_view catalog) {
    const std::size_t open = catalog.find("<<");
    if (open == std::string_view::npos) throw PadesException("Catalog dict not found.");
    auto entries = dictionaryEntries(catalog, open);
    if (!entries) throw PadesException("Could not find matching >> in catalog.");
    return std::move(*entries);
}

// "N G R" alone, as the value of an entry.
std::optional<std::pair<std::uint64_t, std::uint64_t>> referenceIn(std::string_view value) {
    Cursor c(value, 0);
    const auto number = c.number();
    if (!number || !c.spaces(1)) return std::nullopt;
    const auto generation = c.number();
    if (!generation || !c.spaces(1) || !c.literal("R") || c.pos() != value.size()) return std::nullopt;
    return std::pair{number->value, generation->value};
}

// ---- files -----------------------------------------------------------------

// Bytes before the scanner's kept history, read from the input in small
// blocks walking backwards.
int BackwardReader::operator()(std::uint64_t pos) {
    if (!m_block.empty() && pos >= m_start && pos < m_start + m_block.size()) return m_block[pos - m_start];
    m_start = pos >= kBlock - 1 ? pos - (kBlock - 1) : 0;
    m_block.resize(kBlock);
    m_block.resize(readAt(m_fd, m_block.data(), kBlock, m_start, m_path));
    return pos < m_start + m_block.size() ? m_block[pos - m_start] : -1;
}

// An object (the catalog, the form) from its header to the first "endobj",
// read by offset.
std::string readObjectAt(int fd, std::uint64_t offset, const std::filesystem::path& path, const char* what) {
    constexpr std::size_t kStep = 64 * 1024;
    std::string text;
    std::size_t searched = 0;
    for (;;) {
        const std::size_t old = text.size();
        text.resize(old + kStep);
        const std::size_t got =
            readAt(fd, reinterpret_cast<std::uint8_t*>(text.data() + old), kStep, offset + old, path);
        text.resize(old + got);
        if (text.find("endobj", searched) != std::string::npos || got == 0) break;
        searched = text.size() >= 5 ? text.size() - 5 : 0;
        if (text.size() > PadesHelper::kMaxCatalogBytes)
            throw PadesException(std::string(what) + " object at offset " + decimal(offset) + " is larger than " +
                                 decimal(PadesHelper::kMaxCatalogBytes) + " bytes.");
    }
    return objectContentAt(text, 0, offset);
}

// The object as the newest cross-reference section places it: inside an
// object stream or at its entry's offset. Only a file whose sections do not
// lead to it is searched, by one more pass over the input, for the content
// of the last "N G obj" outside stream data (the form's number is known
// only once the catalog is read).
std::string readObjectByNumber(int fd, const std::filesystem::path& path, std::uint64_t number,
                               std::uint64_t generation, const char* what, const CompressedObjects* sections) {
    std::optional<CompressedObjects> own;
    if (!sections) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) throwFileError("Cannot read", path, errno);
        sections = &own.emplace(fd, path, static_cast<std::uint64_t>(st.st_size), CompressedObjects::Sections::all);
    }
    if (auto text = sections->objectText(number, generation, what)) return std::move(*text);
    BackwardReader backward(fd, path);
    ObjectHeaderScanner scanner(number, generation, std::ref(backward));
    StreamSplitter splitter;
    Bytes block(BackgroundHasher::kBlockSize);
    for (std::uint64_t offset = 0;;) {
        const std::size_t got = readAt(fd, block.data(), block.size(), offset, path);
        if (got == 0) break;
        scanBlock(splitter, scanner, block.data(), got);
        offset += got;
    }
    scanner.finish();
    if (!scanner.wantedOffset())
        throw PadesException(std::string(what) + " object (" + decimal(number) + " " + decimal(generation) +
                             " obj) not found.");
    return readObjectAt(fd, *scanner.wantedOffset(), path, what);
}

// The last kTailSize bytes, where the trailer keys are searched.
std::string readTail(int fd, std::uint64_t size, const std::filesystem::path& path) {
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(size, PadesHelper::kTailSize));
    std::string tail(length, '\0');
    tail.resize(readAt(fd, reinterpret_cast<std::uint8_t*>(tail.data()), length, size - length, path));
    // A cross-reference stream (ISO 32000-1 7.5.8) is its own trailer; a
    // large one starts before the tail, its /Root and /Size with it.
    const auto keys = scanTrailer(tail);
    if (keys.startxref && *keys.startxref < size - tail.size())
        if (const auto dictionary = dictionaryOfObjectAt(fd, *keys.startxref, path)) tail += "\n" + *dictionary;
    return tail;
}

std::optional<std::string> dictionaryOfObjectAt(int fd, std::uint64_t offset, const std::filesystem::path& path) {
    constexpr std::size_t kHead = 64 * 1024;
    std::string head(kHead, '\0');
    head.resize(readAt(fd, reinterpret_cast<std::uint8_t*>(head.data()), kHead, offset, path));
    Cursor c(head, skipFiller(head, 0));
    if (!c.number() || !c.spaces(1) || !c.number() || !c.spaces(1) || !c.literal("obj")) return std::nullopt;
    const std::size_t open = skipFiller(head, c.pos());
    if (head.compare(open, 2, "<<") != 0) return std::nullopt;
    std::size_t close = std::string::npos;
    try {
        close = skipObject(head, open, 1);
    } catch (const PadesException&) {
        // Nested too deeply: no dictionary to read.
    }
    if (close == std::string::npos) return std::nullopt;
    return head.substr(open, close - open);
}

std::optional<std::string_view> entryOf(std::string_view object, std::string_view key) {
    const std::size_t open = skipFiller(object, 0);
    if (object.compare(open, 2, "<<") != 0) return std::nullopt;
    const auto entries = dictionaryEntries(object, open);
    if (!entries) return std::nullopt;
    std::optional<std::string_view> value;
    for (const auto& e : *entries)
        if (e.key == key) value = e.value;
    return value;
}

std::vector<ObjectId> referencesInArray(std::string_view array) {
    std::vector<ObjectId> out;
    std::size_t i = skipFiller(array, 0);
    if (i >= array.size() || array[i] != '[') return out;
    for (++i;;) {
        i = skipFiller(array, i);
        if (i >= array.size() || array[i] == ']') return out;
        Cursor ref(array, i);
        const auto number = ref.number();
        if (number && ref.spaces(1)) {
            const auto generation = ref.number();
            if (generation && ref.spaces(1) && ref.literal("R")) {
                out.emplace_back(number->value, generation->value);
                i = ref.pos();
                continue;
            }
        }
        const std::size_t end = skipObject(array, i, 1);
        if (end == std::string_view::npos) return out;
        i = end;
    }
}

std::uint64_t scanHeaders(int fd, const std::filesystem::path& path, std::uint64_t end, const ObjectVisits& visits) {
    BackwardReader backward(fd, path);
    ObjectHeaderScanner scanner(0, 0, std::ref(backward));
    scanner.onHeader(visits.header);
    if (visits.reference) scanner.onReference(visits.reference);
    StreamSplitter splitter;
    Bytes block(BackgroundHasher::kBlockSize);
    adviseSequentialRead(fd);
    for (std::uint64_t offset = 0; offset < end;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), end - offset));
        const std::size_t got = readAt(fd, block.data(), want, offset, path);
        if (got == 0) break;
        scanBlock(splitter, scanner, block.data(), got);
        offset += got;
    }
    scanner.finish();
    return std::max(scanner.highestObjectNumber(),
                    scanner.largestSize().value_or(0) > 0 ? *scanner.largestSize() - 1 : 0);
}

namespace {

// RFC 1950 data, at most `limit` bytes of output.
std::optional<Bytes> inflateBounded(ByteView compressed, std::size_t limit) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return std::nullopt;
    Bytes out;
    z.next_in = const_cast<Bytef*>(compressed.data());
    z.avail_in = static_cast<uInt>(compressed.size());
    int status = Z_OK;
    while (status == Z_OK) {
        if (out.size() >= limit) break;
        const std::size_t old = out.size();
        out.resize(std::min(limit, old + 65536));
        z.next_out = out.data() + old;
        z.avail_out = static_cast<uInt>(out.size() - old);
        status = inflate(&z, Z_NO_FLUSH);
        out.resize(out.size() - z.avail_out);
    }
    inflateEnd(&z);
    if (status != Z_STREAM_END || out.empty()) return std::nullopt;
    return out;
}

// The length of the DER element at the start of `data` (header included);
// nullopt for an indefinite or unreadable length.
std::optional<std::size_t> derElementLength(ByteView data) {
    if (data.size() < 2) return std::nullopt;
    std::size_t length = data[1];
    std::size_t header = 2;
    if (length & 0x80) {
        const std::size_t octets = length & 0x7F;
        if (octets == 0 || octets > 4 || data.size() < 2 + octets) return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < octets; ++i) length = (length << 8) | data[2 + i];
        header += octets;
    }
    return header + length;
}

}  // namespace

std::optional<Bytes> undoPredictor(Bytes data, const PredictorParameters& p) {
    if (p.predictor == 1) return data;
    if (p.colors < 1 || p.colors > 32 || p.columns < 1 || p.columns > (1 << 20) ||
        (p.bitsPerComponent != 1 && p.bitsPerComponent != 2 && p.bitsPerComponent != 4 &&
         p.bitsPerComponent != 8 && p.bitsPerComponent != 16))
        return std::nullopt;
    // Bytes per row, and per pixel (at least one) for the left neighbour.
    const std::size_t row = (static_cast<std::size_t>(p.colors) * p.bitsPerComponent * p.columns + 7) / 8;
    const std::size_t pixel = std::max<std::size_t>(1, static_cast<std::size_t>(p.colors) * p.bitsPerComponent / 8);
    if (p.predictor == 2) {
        // TIFF predictor 2 (ISO 32000-1 7.4.4.4), byte-sized components only.
        if (p.bitsPerComponent != 8 || data.size() % row != 0) return std::nullopt;
        for (std::size_t r = 0; r < data.size(); r += row)
            for (std::size_t i = pixel; i < row; ++i) data[r + i] = static_cast<std::uint8_t>(data[r + i] + data[r + i - pixel]);
        return data;
    }
    if (p.predictor < 10 || p.predictor > 15) return std::nullopt;
    // PNG predictors (RFC 2083 6): each row starts with its own filter type,
    // whatever /Predictor says among 10 to 15.
    const std::size_t stride = row + 1;
    if (data.size() % stride != 0) return std::nullopt;
    Bytes out(data.size() / stride * row);
    const std::uint8_t* previous = nullptr;
    for (std::size_t r = 0; r < data.size() / stride; ++r) {
        const std::uint8_t* in = data.data() + r * stride + 1;
        std::uint8_t* cur = out.data() + r * row;
        const int type = data[r * stride];
        for (std::size_t i = 0; i < row; ++i) {
            const int a = i >= pixel ? cur[i - pixel] : 0;
            const int b = previous ? previous[i] : 0;
            const int c = previous && i >= pixel ? previous[i - pixel] : 0;
            int predicted = 0;
            switch (type) {
                case 0: predicted = 0; break;
                case 1: predicted = a; break;
                case 2: predicted = b; break;
                case 3: predicted = (a + b) / 2; break;
                case 4: {
                    const int e = a + b - c;
                    const int pa = std::abs(e - a), pb = std::abs(e - b), pc = std::abs(e - c);
                    predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                    break;
                }
                default: return std::nullopt;
            }
            cur[i] = static_cast<std::uint8_t>(in[i] + predicted);
        }
        previous = cur;
    }
    return out;
}

namespace {

// /DecodeParms of a /FlateDecode stream: a dictionary, or a one-member
// array of one; nullopt for anything else (an indirect reference included).
std::optional<PredictorParameters> predictorOf(std::string_view value) {
    value = trimView(value);
    if (!value.empty() && value.front() == '[') {
        const std::size_t open = skipFiller(value, 1);
        const std::size_t end = skipObject(value, open, 1);
        if (end == std::string_view::npos || skipFiller(value, end) != value.size() - 1) return std::nullopt;
        value = value.substr(open, end - open);
    }
    if (value.compare(0, 2, "<<") != 0) return std::nullopt;
    PredictorParameters p;
    const std::pair<std::string_view, int*> keys[] = {{"/Predictor", &p.predictor},
                                                      {"/Colors", &p.colors},
                                                      {"/BitsPerComponent", &p.bitsPerComponent},
                                                      {"/Columns", &p.columns}};
    for (const auto& [key, target] : keys) {
        const auto v = entryOf(value, key);
        if (!v) continue;
        const std::string_view digits = trimView(*v);
        Cursor c(digits, 0);
        const auto n = c.number();
        if (!n || c.pos() != digits.size() || n->value > (1u << 24)) return std::nullopt;
        *target = static_cast<int>(n->value);
    }
    return p;
}

}  // namespace

std::optional<StreamObject> readStreamObjectAt(int fd, std::uint64_t offset, const std::filesystem::path& path,
                                               std::size_t limit) {
    // The dictionary and the "stream" keyword; the data follows its
    // end-of-line marker (ISO 32000-1 7.3.8.1).
    constexpr std::size_t kHead = 64 * 1024;
    std::string head(kHead, '\0');
    head.resize(readAt(fd, reinterpret_cast<std::uint8_t*>(head.data()), kHead, offset, path));
    const std::size_t obj = head.find("obj");
    if (obj == std::string::npos) return std::nullopt;
    const std::size_t open = skipFiller(head, obj + 3);
    if (head.compare(open, 2, "<<") != 0) return std::nullopt;
    const std::size_t close = skipObject(head, open, 1);
    if (close == std::string::npos) return std::nullopt;
    StreamObject out;
    out.dictionary.assign(head.data() + open, close - open);
    const std::string_view dictionary = out.dictionary;
    std::size_t data = skipFiller(head, close);
    if (head.compare(data, 6, "stream") != 0) return std::nullopt;
    data += 6;
    if (data < head.size() && head[data] == '\r') ++data;
    if (data >= head.size() || head[data] != '\n') return std::nullopt;
    ++data;

    const auto filter = entryOf(dictionary, "/Filter");
    const bool flate = filter && (trimView(*filter) == "/FlateDecode" || trimView(*filter) == "[/FlateDecode]" ||
                                  trimView(*filter) == "[ /FlateDecode ]");
    if (filter && !flate) return std::nullopt;
    PredictorParameters predictor;
    if (const auto parms = entryOf(dictionary, "/DecodeParms")) {
        const auto p = flate ? predictorOf(*parms) : std::nullopt;
        if (!p) return std::nullopt;
        predictor = *p;
    }
    // A direct /Length tells where the data ends; an indirect one would
    // need another pass, and what a document security store holds is DER,
    // which carries its own length once decoded.
    std::optional<std::uint64_t> length;
    if (const auto value = entryOf(dictionary, "/Length")) {
        Cursor c(trimView(*value), 0);
        if (const auto n = c.number(); n && c.pos() == trimView(*value).size()) length = n->value;
    }
    const std::uint64_t start = offset + data;
    if (!flate) {
        Bytes header(8);
        header.resize(readAt(fd, header.data(), header.size(), start, path));
        const auto der = derElementLength(header);
        const std::uint64_t size = length ? *length : der.value_or(0);
        if (size == 0 || size > limit) return std::nullopt;
        out.data.resize(static_cast<std::size_t>(size));
        if (readAt(fd, out.data.data(), out.data.size(), start, path) != out.data.size()) return std::nullopt;
        return out;
    }
    // Compressed data is no longer than the limit allows for anything that
    // decodes within it, give or take zlib's framing.
    const std::uint64_t size = length ? *length : limit + 1024;
    if (size > limit + 1024) return std::nullopt;
    Bytes compressed(static_cast<std::size_t>(size));
    compressed.resize(readAt(fd, compressed.data(), compressed.size(), start, path));
    auto inflated = inflateBounded(compressed, limit);
    if (!inflated) return std::nullopt;
    auto decoded = undoPredictor(std::move(*inflated), predictor);
    if (!decoded) return std::nullopt;
    out.data = std::move(*decoded);
    return out;
}

std::optional<Bytes> readStreamAt(int fd, std::uint64_t offset, const std::filesystem::path& path,
                                  std::size_t limit) {
    auto stream = readStreamObjectAt(fd, offset, path, limit);
    if (!stream) return std::nullopt;
    return std::move(stream->data);
}

}  // namespace korvessa::crypto::pdf
