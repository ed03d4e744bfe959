#include "core/pdf/pades_helper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include "core/base/file_util.h"
#include "core/crypto/background_hasher.h"
#include "core/crypto/digest.h"
#include "core/pdf/pdf_object_scanner.h"

namespace korvessa::crypto {
namespace {

using pdf::isSpace;
using pdf::isWord;

constexpr std::string_view kEncryptedMessage = "Encrypted PDFs cannot be signed yet.";

std::string decimal(std::uint64_t v) { return std::to_string(v); }

std::string padLeft(std::string s, std::size_t width, char fill) {
    if (s.size() < width) s.insert(0, width - s.size(), fill);
    return s;
}

// The trailer keys of the last bytes of the file (ISO 32000-1 7.5.5).
PdfInfo infoFromTail(std::string_view tail) {
    const auto keys = pdf::scanTrailer(tail);
    if (!keys.startxref) throw PadesException("startxref not found near end of PDF.");
    if (!keys.root) throw PadesException("/Root reference not found in trailer.");
    // The update would be written in clear beside encrypted objects and
    // without /Encrypt: a copy no reader opens. Encrypting it needs the
    // document's key, which an owner-password file does not give.
    if (keys.encrypted) throw PadesException(std::string(kEncryptedMessage));
    PdfInfo info;
    info.previousXrefOffset = *keys.startxref;
    info.rootObjectNumber = keys.root->first;
    info.rootGeneration = keys.root->second;
    info.size = keys.size;
    info.id = keys.id;
    info.infoReference = keys.info;
    return info;
}

void takeHeaders(PdfInfo& info, const pdf::ObjectHeaderScanner& scanner) {
    if (!scanner.wantedOffset())
        throw PadesException("Catalog object (" + decimal(info.rootObjectNumber) + " " +
                             decimal(info.rootGeneration) + " obj) not found.");
    info.catalogOffset = *scanner.wantedOffset();
    // Headers and /Size values inside stream data were never fed to the
    // scanner: a content stream may show any text, a 20-digit "object
    // number" included, and taking it would wrap the new numbers round to 0.
    info.highestObjectNumber = std::max(info.rootObjectNumber, scanner.highestObjectNumber());
    // Objects kept in object streams (ISO 32000-1 7.5.7) have no header of
    // their own, and the last /Size need not count them: a linearized file's
    // closing cross-reference stream covers only a few objects, the full
    // /Size standing in the first-page trailer at the start (Annex F). The
    // largest /Size anywhere is one more than the highest number in use, so
    // the new objects never take the number of a compressed one.
    if (scanner.largestSize().value_or(0) > 0)
        info.highestObjectNumber = std::max(info.highestObjectNumber, *scanner.largestSize() - 1);
    // The current trailer counts even if the scan took it for stream data
    // (a "stream" keyword never closed).
    if (info.size.value_or(0) > 0) info.highestObjectNumber = std::max(info.highestObjectNumber, *info.size - 1);
    // ISO 32000-1 C.2: no object number above 8,388,607; the update takes
    // the next three.
    if (info.highestObjectNumber > PadesHelper::kMaxObjectNumber - 3)
        throw PadesException("The PDF has no free object numbers left (highest in use: " +
                             decimal(info.highestObjectNumber) + ", limit " + decimal(PadesHelper::kMaxObjectNumber) +
                             ").");
}

// Feeds the scanner what lies outside stream data.
void scanBlock(pdf::StreamSplitter& splitter, pdf::ObjectHeaderScanner& scanner, const std::uint8_t* data,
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

// Decodes UTF-8 (malformed sequences become U+FFFD) into code points.
std::vector<char32_t> codePoints(std::string_view utf8) {
    const std::string valid = decodeUtf8Lenient(asBytes(utf8));
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < valid.size();) {
        const auto b0 = static_cast<unsigned char>(valid[i]);
        const std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
        char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
        out.push_back(cp);
        i += len;
    }
    return out;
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

constexpr int kMaxNesting = 256;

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

// One top-level entry of a dictionary, key and value as written.
struct DictionaryEntry {
    std::string_view key;
    std::string_view value;
};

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
        pdf::Cursor ref(t, v);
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
    pdf::Cursor c(value, 0);
    const auto number = c.number();
    if (!number || !c.spaces(1)) return std::nullopt;
    const auto generation = c.number();
    if (!generation || !c.spaces(1) || !c.literal("R") || c.pos() != value.size()) return std::nullopt;
    return std::pair{number->value, generation->value};
}

// ---- files -----------------------------------------------------------------

// Bytes before the scanner's kept history, read from the input in small
// blocks walking backwards.
class BackwardReader {
public:
    BackwardReader(int fd, const std::filesystem::path& path) : m_fd(fd), m_path(path) {}
    int operator()(std::uint64_t pos) {
        if (!m_block.empty() && pos >= m_start && pos < m_start + m_block.size()) return m_block[pos - m_start];
        m_start = pos >= kBlock - 1 ? pos - (kBlock - 1) : 0;
        m_block.resize(kBlock);
        m_block.resize(readAt(m_fd, m_block.data(), kBlock, m_start, m_path));
        return pos < m_start + m_block.size() ? m_block[pos - m_start] : -1;
    }

private:
    static constexpr std::size_t kBlock = 4096;
    int m_fd;
    std::filesystem::path m_path;
    std::uint64_t m_start = 0;
    Bytes m_block;
};

// An object (the catalog, the form) from its header to the first "endobj",
// read by offset.
std::string readObjectAt(int fd, std::uint64_t offset, const std::filesystem::path& path,
                         const char* what = "Catalog") {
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

// The content of the last "N G obj" outside stream data, found by one more
// pass over the input: the form's number is known only once the catalog is
// read. An object inside an object stream has no header and is not found.
std::string readObjectByNumber(int fd, const std::filesystem::path& path, std::uint64_t number,
                               std::uint64_t generation, const char* what) {
    BackwardReader backward(fd, path);
    pdf::ObjectHeaderScanner scanner(number, generation, std::ref(backward));
    pdf::StreamSplitter splitter;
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
    return tail;
}

}  // namespace

// ---- parsing ---------------------------------------------------------------

PdfInfo PadesHelper::_parsePdf(ByteView pdf) {
    const auto text = std::string_view(reinterpret_cast<const char*>(pdf.data()), pdf.size());
    PdfInfo info = infoFromTail(text.substr(text.size() - std::min(text.size(), kTailSize)));
    pdf::ObjectHeaderScanner scanner(info.rootObjectNumber, info.rootGeneration, [](std::uint64_t) { return -1; });
    pdf::StreamSplitter splitter;
    scanBlock(splitter, scanner, pdf.data(), pdf.size());
    scanner.finish();
    takeHeaders(info, scanner);
    return info;
}

std::string PadesHelper::_readObjectContent(ByteView pdf, std::uint64_t offset) {
    const auto text = std::string_view(reinterpret_cast<const char*>(pdf.data()), pdf.size());
    return objectContentAt(text, static_cast<std::size_t>(std::min<std::uint64_t>(offset, text.size())), offset);
}

std::string PadesHelper::_addAcroFormToCatalog(std::string_view catalog, std::uint64_t acroFormNumber) {
    const auto entries = catalogEntries(catalog);
    // Every entry but the old /AcroForm, direct or indirect, in its order and
    // as written; the form it held goes into the new AcroForm object.
    std::string out = "<<";
    for (const auto& e : entries) {
        if (e.key == "/AcroForm") continue;
        out.append(" ").append(e.key).append(" ").append(e.value);
    }
    return out + " /AcroForm " + decimal(acroFormNumber) + " 0 R >>";
}

std::optional<std::string> PadesHelper::_acroFormOf(std::string_view catalog) {
    std::optional<std::string> value;
    for (const auto& e : catalogEntries(catalog))
        if (e.key == "/AcroForm") value = std::string(e.value);
    return value;
}

std::string PadesHelper::_mergeAcroForm(std::string_view oldForm, std::string_view oldFields,
                                        std::uint64_t fieldNumber) {
    // ISO 32000-1 12.7.2: /Fields lists the root fields; the new one joins
    // them. /SigFlags 3: signatures exist, and the file is to be changed
    // only by incremental updates (12.7.2, Table 219).
    std::string out = "<< /Fields [";
    const std::string_view fields = trimView(oldFields);
    if (!fields.empty()) out.append(fields).append(" ");
    out += decimal(fieldNumber) + " 0 R]";
    if (!oldForm.empty()) {
        const auto open = oldForm.find("<<");
        const auto entries = open == std::string_view::npos ? std::nullopt : dictionaryEntries(oldForm, open);
        if (!entries) throw PadesException("The document's form (/AcroForm) is not a dictionary.");
        for (const auto& e : *entries) {
            if (e.key == "/Fields" || e.key == "/SigFlags") continue;
            out.append(" ").append(e.key).append(" ").append(e.value);
        }
    }
    return out + " /SigFlags 3 >>";
}

std::string PadesHelper::_fieldNameAfter(std::string_view oldFields) {
    std::size_t references = 0;
    for (std::size_t i = skipFiller(oldFields, 0); i < oldFields.size(); i = skipFiller(oldFields, i)) {
        const std::size_t end = skipObject(oldFields, i, 1);
        if (end == std::string_view::npos) break;
        if (oldFields.substr(i, end - i) == "R") ++references;
        i = end;
    }
    return references == 0 ? std::string(kFieldName) : "Signature" + decimal(references + 1);
}

// ---- text ------------------------------------------------------------------

std::string PadesHelper::_formatPdfDate(DateTime time) {
    // ISO 32000-1 7.9.4: D:YYYYMMDDHHmmSSOHH'mm'
    const std::time_t t = std::chrono::system_clock::to_time_t(
        std::chrono::floor<std::chrono::seconds>(time));
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    const auto two = [](int v) { return padLeft(std::to_string(v), 2, '0'); };
    return std::to_string(tm.tm_year + 1900) + two(tm.tm_mon + 1) + two(tm.tm_mday) + two(tm.tm_hour) +
           two(tm.tm_min) + two(tm.tm_sec) + "+00'00'";
}

std::string PadesHelper::_pdfStringEscape(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 8);
    for (const char c : bytes) {
        if (c == '\\' || c == '(' || c == ')') {
            out.push_back('\\');
            out.push_back(c);
        } else if (c == '\r') {
            out += "\\r";  // ISO 32000-1 7.3.4.2: an unescaped end-of-line reads as a single LF
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::optional<std::string> PadesHelper::_latin1(std::string_view utf8) {
    std::string out;
    for (const char32_t cp : codePoints(utf8)) {
        if (cp > 0xFF) return std::nullopt;
        out.push_back(static_cast<char>(cp));
    }
    return out;
}

std::string PadesHelper::_encodeTextString(std::string_view utf8) {
    if (auto latin1 = _latin1(utf8)) return *latin1;
    std::string out = "\xFE\xFF";
    const auto unit = [&out](char32_t u) {
        out.push_back(static_cast<char>(u >> 8));
        out.push_back(static_cast<char>(u & 0xFF));
    };
    for (const char32_t cp : codePoints(utf8)) {
        if (cp < 0x10000) {
            unit(cp);
        } else {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    }
    return out;
}

std::int64_t PadesHelper::_findBytes(std::string_view haystack, std::string_view needle) {
    const auto at = haystack.find(needle);
    return at == std::string_view::npos ? -1 : static_cast<std::int64_t>(at);
}

void PadesHelper::_replaceByteRangePlaceholder(std::string& bytes, const std::uint64_t (&byteRange)[4]) {
    const auto at = _findBytes(bytes, kByteRangePlaceholder);
    if (at < 0) throw PadesException("ByteRange placeholder not found in assembled PDF.");
    const auto field = [](std::uint64_t v) { return padLeft(decimal(v), 10, ' '); };
    const std::string text =
        "/ByteRange [0 " + field(byteRange[1]) + " " + field(byteRange[2]) + " " + field(byteRange[3]) + "]";
    if (text.size() != kByteRangePlaceholder.size())
        throw PadesException("ByteRange replacement length mismatch: " + decimal(text.size()) + " vs " +
                             decimal(kByteRangePlaceholder.size()));
    bytes.replace(static_cast<std::size_t>(at), text.size(), text);
}

// ---- preparation -----------------------------------------------------------

void PadesHelper::checkSignable(const std::filesystem::path& pdfPath) {
    const UniqueFd in(::open(pdfPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) throwFileError("Cannot open", pdfPath, errno);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) throwFileError("Cannot read", pdfPath, errno);
    (void)infoFromTail(readTail(in.get(), static_cast<std::uint64_t>(st.st_size), pdfPath));
}

PadesPrepareResult PadesHelper::prepareForSigning(HashAlgorithm hashAlgorithm, const std::filesystem::path& inputPath,
                                                  const std::filesystem::path& outputPath,
                                                  const std::optional<std::string>& reason, DateTime signingTime,
                                                  PadesProfile profile) {
    // The signed copy replaces what stands at the output path; never the
    // document it is made from.
    struct stat input {}, existing {};
    if (::stat(inputPath.c_str(), &input) == 0 && ::stat(outputPath.c_str(), &existing) == 0 &&
        existing.st_dev == input.st_dev && existing.st_ino == input.st_ino)
        throw std::runtime_error("Cannot write " + outputPath.string() + ": it is the input document");
    // Nothing appears at the output path before the file is complete.
    TemporaryOutput output(outputPath, documentMode(inputPath));
    PadesPrepareResult result = prepareForSigning(hashAlgorithm, inputPath, output, reason, signingTime, profile);
    output.commit();
    return result;
}

PadesPrepareResult PadesHelper::prepareForSigning(HashAlgorithm hashAlgorithm, const std::filesystem::path& inputPath,
                                                  TemporaryOutput& output, const std::optional<std::string>& reason,
                                                  DateTime signingTime, PadesProfile profile) {
    const UniqueFd in(::open(inputPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) throwFileError("Cannot open", inputPath, errno);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) throwFileError("Cannot read", inputPath, errno);
    const auto inputSize = static_cast<std::uint64_t>(st.st_size);
    const std::filesystem::path& outputPath = output.target();
    const int out = output.fd();

    PdfInfo info = infoFromTail(readTail(in.get(), inputSize, inputPath));

    // One pass over the input: copy it, hash it (it lies wholly inside the
    // first byte range) and find the object headers. Hashing, the slowest
    // step, runs on a thread of its own a few blocks behind the copy.
    Hasher hasher(hashAlgorithm);
    BackwardReader backward(in.get(), inputPath);
    pdf::ObjectHeaderScanner scanner(info.rootObjectNumber, info.rootGeneration, std::ref(backward));
    pdf::StreamSplitter splitter;
    std::uint64_t copied = 0;
    std::uint8_t lastByte = 0;
    {
        BackgroundHasher background(hasher);
        adviseSequentialRead(in.get());
        for (;;) {
            std::uint8_t* const block = background.freeBlock();
            const std::size_t len = readFull(in.get(), block, BackgroundHasher::kBlockSize, inputPath);
            if (len == 0) break;
            scanBlock(splitter, scanner, block, len);
            writeAll(out, ByteView(block, len), outputPath);
            copied += len;
            lastByte = block[len - 1];
            background.hash(block, len);
        }
        background.finish();
    }
    scanner.finish();
    takeHeaders(info, scanner);

    const std::string catalogObject = readObjectAt(in.get(), info.catalogOffset, inputPath);
    const std::string catalog = _addAcroFormToCatalog(catalogObject, info.highestObjectNumber + 1);

    // The form of an earlier signature (or of a fillable document) keeps
    // every field, its resources and appearance settings; the new field is
    // appended. A form held in an object stream cannot be read here and is
    // refused rather than dropped.
    std::string oldForm, oldFields;
    if (const auto value = _acroFormOf(catalogObject)) {
        const auto reference = referenceIn(*value);
        oldForm = reference ? readObjectByNumber(in.get(), inputPath, reference->first, reference->second, "Form")
                            : *value;
        const auto open = oldForm.find("<<");
        const auto entries = open == std::string::npos ? std::nullopt : dictionaryEntries(oldForm, open);
        if (!entries) throw PadesException("The document's form (/AcroForm) is not a dictionary.");
        for (const auto& e : *entries) {
            if (e.key != "/Fields") continue;
            const auto fieldsReference = referenceIn(e.value);
            const std::string array =
                fieldsReference ? readObjectByNumber(in.get(), inputPath, fieldsReference->first,
                                                     fieldsReference->second, "Form fields")
                                : std::string(e.value);
            const std::size_t end = skipObject(array, 0, 1);
            if (array.empty() || array.front() != '[' || end == std::string::npos)
                throw PadesException("The document's form fields (/Fields) are not an array.");
            oldFields = array.substr(1, end - 2);
        }
    }
    const std::string fieldName = _fieldNameAfter(oldFields);
    const std::string acroForm = _mergeAcroForm(oldForm, oldFields, info.highestObjectNumber + 2);

    // The update (ISO 32000-1 7.5.6), assembled in memory: a few kilobytes
    // beside the placeholder.
    const std::uint64_t n = info.highestObjectNumber;
    const std::string root = decimal(info.rootObjectNumber), rootGen = decimal(info.rootGeneration);
    std::string update;
    update.reserve(kContentsLength + catalog.size() + acroForm.size() + 1024);
    if (copied == 0 || lastByte != '\n') update.push_back('\n');
    const auto here = [&] { return copied + update.size(); };

    std::vector<std::pair<std::uint64_t, std::uint64_t>> entries;  // object number, offset
    entries.emplace_back(info.rootObjectNumber, here());
    update += root + " " + rootGen + " obj\n" + catalog + "\nendobj\n";
    entries.emplace_back(n + 1, here());
    update += decimal(n + 1) + " 0 obj\n" + acroForm + "\nendobj\n";
    entries.emplace_back(n + 2, here());
    update += decimal(n + 2) + " 0 obj\n<< /FT /Sig /T (" + fieldName + ") /V " + decimal(n + 3) +
              " 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /F 132 >>\nendobj\n";
    entries.emplace_back(n + 3, here());
    // ETSI EN 319 142-1 5.1: the baseline profile's SubFilter.
    const std::string_view subFilter = profile == PadesProfile::baseline ? "ETSI.CAdES.detached" : "adbe.pkcs7.detached";
    update += decimal(n + 3) + " 0 obj\n<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /" + std::string(subFilter) +
              " /M (D:" + _formatPdfDate(signingTime) + ")";
    if (reason && !reason->empty()) update += " /Reason (" + _pdfStringEscape(_encodeTextString(*reason)) + ")";
    update += " " + std::string(kByteRangePlaceholder) + " /Contents ";
    const std::uint64_t b = here();
    update += "<" + std::string(kPlaceholderDigits, '0') + ">";
    const std::uint64_t c = here();
    update += " >>\nendobj\n";

    // ISO 32000-1 7.5.4: one subsection per run of consecutive numbers.
    const std::uint64_t xref = here();
    std::sort(entries.begin(), entries.end());
    update += "xref\n";
    for (std::size_t i = 0; i < entries.size();) {
        std::size_t j = i + 1;
        while (j < entries.size() && entries[j].first == entries[j - 1].first + 1) ++j;
        update += decimal(entries[i].first) + " " + decimal(j - i) + "\n";
        for (; i < j; ++i) {
            const bool isCatalog = entries[i].first == info.rootObjectNumber;
            update += padLeft(decimal(entries[i].second), 10, '0') + " " +
                      padLeft(isCatalog ? rootGen : "0", 5, '0') + " n \n";
        }
    }
    const std::uint64_t size = std::max(info.size.value_or(0), n + 4);
    update += "trailer\n<< /Size " + decimal(size) + " /Root " + root + " " + rootGen + " R /Prev " +
              decimal(info.previousXrefOffset) +
              (info.infoReference ? " /Info " + decimal(info.infoReference->first) + " " +
                                        decimal(info.infoReference->second) + " R"
                                  : "") +
              (info.id ? " /ID " + *info.id : "") + " >>\nstartxref\n" +
              decimal(xref) + "\n%%EOF\n";

    // Only the update is searched for the placeholder: the input may carry
    // the same text (a file prepared earlier and never signed), and its bytes
    // are not to be touched.
    const std::uint64_t total = here();
    const std::uint64_t byteRange[4] = {0, b, c, total - c};
    _replaceByteRangePlaceholder(update, byteRange);

    const auto updateBytes = asBytes(update);
    hasher.update(updateBytes.first(static_cast<std::size_t>(b - copied)));
    hasher.update(updateBytes.subspan(static_cast<std::size_t>(c - copied)));
    writeAll(out, updateBytes, outputPath);

    return PadesPrepareResult{hasher.finish(), b, c - b};
}

// ---- embedding -------------------------------------------------------------

void PadesHelper::embedSignature(ByteView cms, const std::filesystem::path& outputPath, std::uint64_t contentsLength,
                                 std::uint64_t contentsOffset) {
    UniqueFd file(::open(outputPath.c_str(), O_RDWR | O_CLOEXEC));
    if (!file) throwFileError("Cannot open", outputPath, errno);
    embedInto(cms, file.get(), outputPath, contentsLength, contentsOffset);
    if (file.close() != 0) throwFileError("Cannot write", outputPath, errno);
}

void PadesHelper::embedSignature(ByteView cms, TemporaryOutput& output, const PadesPrepareResult& placeholder) {
    embedInto(cms, output.fd(), output.target(), placeholder.contentsLength, placeholder.contentsOffset);
}

void PadesHelper::embedInto(ByteView cms, int fd, const std::filesystem::path& outputPath,
                            std::uint64_t contentsLength, std::uint64_t contentsOffset) {
    const std::string hex = toHex(cms);
    const std::uint64_t capacity = contentsLength >= 2 ? contentsLength - 2 : 0;
    if (hex.size() > capacity)
        throw PadesException("CMS signature (" + decimal(hex.size()) + " hex chars) exceeds placeholder (" +
                             decimal(capacity) + ").");

    // Check that the region is a hex string before writing into it: offsets
    // from another file would otherwise overwrite document bytes.
    const auto placeholderMissing = [&] {
        if (contentsLength < 2) return true;
        std::uint8_t first = 0, last = 0;
        return readAt(fd, &first, 1, contentsOffset, outputPath) != 1 ||
               readAt(fd, &last, 1, contentsOffset + contentsLength - 1, outputPath) != 1 || first != '<' ||
               last != '>';
    };
    if (placeholderMissing())
        throw PadesException("Signature placeholder not found at offset " + decimal(contentsOffset) + ".");

    std::string region = "<" + hex;
    region.resize(static_cast<std::size_t>(capacity) + 1, '0');
    region.push_back('>');
    writeAllAt(fd, asBytes(region), contentsOffset, outputPath);
}

}  // namespace korvessa::crypto
