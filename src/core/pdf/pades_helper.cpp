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
#include "core/pdf/compressed_objects.h"
#include "core/pdf/pdf_object_scanner.h"
#include "core/pdf/pdf_syntax.h"

namespace korvessa::crypto {
namespace {

using namespace pdf;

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

void requireFreeNumbers(const PdfInfo& info);

// `catalogCompressed`: the catalog lies in an object stream and has no
// header of its own.
void takeHeaders(PdfInfo& info, const pdf::ObjectHeaderScanner& scanner, bool catalogCompressed = false) {
    if (!scanner.wantedOffset() && !catalogCompressed)
        throw PadesException("Catalog object (" + decimal(info.rootObjectNumber) + " " +
                             decimal(info.rootGeneration) + " obj) not found.");
    info.catalogOffset = scanner.wantedOffset().value_or(0);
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
    requireFreeNumbers(info);
}

void requireFreeNumbers(const PdfInfo& info) {
    // ISO 32000-1 C.2: no object number above 8,388,607; the update takes
    // the next three.
    if (info.highestObjectNumber > PadesHelper::kMaxObjectNumber - 3)
        throw PadesException("The PDF has no free object numbers left (highest in use: " +
                             decimal(info.highestObjectNumber) + ", limit " + decimal(PadesHelper::kMaxObjectNumber) +
                             ").");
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

namespace {

// The input copied to the output in one pass, hashed on the way when a
// hasher is given, and what its trailer and object headers tell.
struct CopiedInput {
    PdfInfo info;
    std::uint64_t copied = 0;
    std::uint8_t lastByte = 0;
    std::string catalogObject;
    // The input's cross-reference sections, all tables read, once for the
    // form and store objects read by number.
    mutable std::shared_ptr<const pdf::CompressedObjects> sections;

    std::string readObject(int in, const std::filesystem::path& inputPath, const ObjectId& id, const char* what) const {
        if (!sections)
            sections = std::make_shared<const pdf::CompressedObjects>(in, inputPath, copied,
                                                                      pdf::CompressedObjects::Sections::all);
        return readObjectByNumber(in, inputPath, id.first, id.second, what, sections.get());
    }
};

// `out` below 0: the input is the output itself, read from its start and
// left positioned at its end for the update.
CopiedInput copyInput(int in, const std::filesystem::path& inputPath, int out, const std::filesystem::path& outputPath,
                      Hasher* hasher) {
    if (out < 0 && ::lseek(in, 0, SEEK_SET) != 0) throwFileError("Cannot read", inputPath, errno);
    struct stat st {};
    if (::fstat(in, &st) != 0) throwFileError("Cannot read", inputPath, errno);
    const auto inputSize = static_cast<std::uint64_t>(st.st_size);
    CopiedInput r;
    r.info = infoFromTail(readTail(in, inputSize, inputPath));

    // One pass over the input: copy it, hash it (it lies wholly inside the
    // first byte range) and find the object headers. Hashing, the slowest
    // step, runs on a thread of its own a few blocks behind the copy.
    BackwardReader backward(in, inputPath);
    pdf::ObjectHeaderScanner scanner(r.info.rootObjectNumber, r.info.rootGeneration, std::ref(backward));
    pdf::StreamSplitter splitter;
    std::optional<Hasher> unused;
    if (!hasher) hasher = &unused.emplace(HashAlgorithm::sha256);
    {
        BackgroundHasher background(*hasher);
        adviseSequentialRead(in);
        for (;;) {
            std::uint8_t* const block = background.freeBlock();
            const std::size_t len = readFull(in, block, BackgroundHasher::kBlockSize, inputPath);
            if (len == 0) break;
            scanBlock(splitter, scanner, block, len);
            if (out >= 0) writeAll(out, ByteView(block, len), outputPath);
            r.copied += len;
            r.lastByte = block[len - 1];
            // Without a hasher the block only goes back to the pool.
            background.hash(block, unused ? 0 : len);
        }
        background.finish();
    }
    scanner.finish();
    // The newest cross-reference section decides: a catalog it puts in an
    // object stream is read there even where an older version has a header.
    auto compressed = r.info.rootGeneration == 0
                          ? pdf::readCompressedObject(in, inputPath, inputSize, r.info.rootObjectNumber)
                          : std::nullopt;
    takeHeaders(r.info, scanner, compressed.has_value());
    r.catalogObject = compressed ? std::move(*compressed) : readObjectAt(in, r.info.catalogOffset, inputPath);
    return r;
}

// What an update that only adds objects needs of the input, the catalog and
// the numbers in use, from its cross-reference sections, without reading
// the file through. nullopt when the sections do not lead to the catalog:
// copyInput then scans. Left positioned at the end for the update.
std::optional<CopiedInput> inputFromSections(int in, const std::filesystem::path& inputPath) {
    struct stat st {};
    if (::fstat(in, &st) != 0) throwFileError("Cannot read", inputPath, errno);
    const auto inputSize = static_cast<std::uint64_t>(st.st_size);
    CopiedInput r;
    r.info = infoFromTail(readTail(in, inputSize, inputPath));
    r.copied = inputSize;
    r.sections = std::make_shared<const pdf::CompressedObjects>(in, inputPath, inputSize,
                                                                pdf::CompressedObjects::Sections::all);
    const pdf::CompressedObjects& sections = *r.sections;
    if (!sections.complete()) return std::nullopt;
    auto catalog = sections.objectText(r.info.rootObjectNumber, r.info.rootGeneration, "Catalog");
    if (!catalog) return std::nullopt;
    r.catalogObject = std::move(*catalog);
    r.info.catalogOffset = sections.headerOffset(r.info.rootObjectNumber, r.info.rootGeneration).value_or(0);
    r.info.highestObjectNumber = std::max(r.info.rootObjectNumber, sections.highestNumber());
    if (r.info.size.value_or(0) > 0) r.info.highestObjectNumber = std::max(r.info.highestObjectNumber, *r.info.size - 1);
    requireFreeNumbers(r.info);
    if (inputSize > 0 && readAt(in, &r.lastByte, 1, inputSize - 1, inputPath) != 1) throwFileError("Cannot read", inputPath, EIO);
    if (::lseek(in, 0, SEEK_END) < 0) throwFileError("Cannot read", inputPath, errno);
    return r;
}

// The document's form and the inside of its /Fields array, both empty when
// it has none. A form that cannot be read is refused rather than dropped.
std::pair<std::string, std::string> readForm(const CopiedInput& input, int in, const std::filesystem::path& inputPath,
                                             const std::optional<std::string>& value) {
    std::string oldForm, oldFields;
    if (!value) return {oldForm, oldFields};
    const auto reference = referenceIn(*value);
    oldForm = reference ? input.readObject(in, inputPath, *reference, "Form") : *value;
    const auto open = oldForm.find("<<");
    const auto entries = open == std::string::npos ? std::nullopt : dictionaryEntries(oldForm, open);
    if (!entries) throw PadesException("The document's form (/AcroForm) is not a dictionary.");
    for (const auto& e : *entries) {
        if (e.key != "/Fields") continue;
        const auto fieldsReference = referenceIn(e.value);
        const std::string array = fieldsReference ? input.readObject(in, inputPath, *fieldsReference, "Form fields")
                                                  : std::string(e.value);
        const std::size_t end = skipObject(array, 0, 1);
        if (array.empty() || array.front() != '[' || end == std::string::npos)
            throw PadesException("The document's form fields (/Fields) are not an array.");
        oldFields = array.substr(1, end - 2);
    }
    return {oldForm, oldFields};
}

// An incremental update (ISO 32000-1 7.5.6) after `input`, assembled in
// memory: objects, then one cross-reference subsection per run of
// consecutive numbers (7.5.4) and the trailer.
class UpdateWriter {
public:
    explicit UpdateWriter(const CopiedInput& input) : m_input(input) {
        if (input.copied == 0 || input.lastByte != '\n') m_text.push_back('\n');
    }
    std::uint64_t here() const { return m_input.copied + m_text.size(); }
    std::string& text() { return m_text; }
    void open(std::uint64_t number, std::uint64_t generation) {
        m_entries.push_back({number, generation, here()});
        m_text += decimal(number) + " " + decimal(generation) + " obj\n";
    }
    void close() { m_text += "\nendobj\n"; }
    void object(std::uint64_t number, std::uint64_t generation, std::string_view body) {
        open(number, generation);
        m_text.append(body);
        close();
    }
    void finish(std::uint64_t highestNumber) {
        const PdfInfo& info = m_input.info;
        const std::uint64_t xref = here();
        std::sort(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) { return a.number < b.number; });
        m_text += "xref\n";
        for (std::size_t i = 0; i < m_entries.size();) {
            std::size_t j = i + 1;
            while (j < m_entries.size() && m_entries[j].number == m_entries[j - 1].number + 1) ++j;
            m_text += decimal(m_entries[i].number) + " " + decimal(j - i) + "\n";
            for (; i < j; ++i)
                m_text += padLeft(decimal(m_entries[i].offset), 10, '0') + " " +
                          padLeft(decimal(m_entries[i].generation), 5, '0') + " n \n";
        }
        const std::uint64_t size = std::max(info.size.value_or(0), highestNumber + 1);
        m_text += "trailer\n<< /Size " + decimal(size) + " /Root " + decimal(info.rootObjectNumber) + " " +
                  decimal(info.rootGeneration) + " R /Prev " + decimal(info.previousXrefOffset) +
                  (info.infoReference ? " /Info " + decimal(info.infoReference->first) + " " +
                                            decimal(info.infoReference->second) + " R"
                                      : "") +
                  (info.id ? " /ID " + *info.id : "") + " >>\nstartxref\n" + decimal(xref) + "\n%%EOF\n";
    }

private:
    struct Entry {
        std::uint64_t number, generation, offset;
    };
    const CopiedInput& m_input;
    std::string m_text;
    std::vector<Entry> m_entries;
};

// The catalog's entries but `key`, then `key` with `value`.
std::string replaceCatalogEntry(std::string_view catalog, std::string_view key, std::string_view value) {
    std::string out = "<<";
    for (const auto& e : catalogEntries(catalog)) {
        if (e.key == key) continue;
        out.append(" ").append(e.key).append(" ").append(e.value);
    }
    return out.append(" ").append(key).append(" ").append(value).append(" >>");
}

}  // namespace

PadesPrepareResult PadesHelper::prepareForSigning(HashAlgorithm hashAlgorithm, const std::filesystem::path& inputPath,
                                                  TemporaryOutput& output, const std::optional<std::string>& reason,
                                                  DateTime signingTime, PadesProfile profile) {
    const UniqueFd in(::open(inputPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) throwFileError("Cannot open", inputPath, errno);
    return _prepare(hashAlgorithm, in.get(), inputPath, output, true, reason, signingTime, false, profile);
}

PadesPrepareResult PadesHelper::prepareDocumentTimestamp(HashAlgorithm hashAlgorithm, TemporaryOutput& document) {
    return _prepare(hashAlgorithm, document.fd(), document.target(), document, false, std::nullopt, now(), true);
}

PadesPrepareResult PadesHelper::_prepare(HashAlgorithm hashAlgorithm, int in, const std::filesystem::path& inputPath,
                                         TemporaryOutput& output, bool copy, const std::optional<std::string>& reason,
                                         DateTime signingTime, bool documentTimestamp, PadesProfile profile) {
    Hasher hasher(hashAlgorithm);
    const CopiedInput input = copyInput(in, inputPath, copy ? output.fd() : -1, output.target(), &hasher);
    const PdfInfo& info = input.info;
    const std::uint64_t n = info.highestObjectNumber;
    const std::string catalog = _addAcroFormToCatalog(input.catalogObject, n + 1);

    // The form of an earlier signature (or of a fillable document) keeps
    // every field, its resources and appearance settings; the new field is
    // appended, so the document grows a chain of signatures.
    const auto [oldForm, oldFields] = readForm(input, in, inputPath, _acroFormOf(input.catalogObject));
    const std::string fieldName = _fieldNameAfter(oldFields);
    const std::string acroForm = _mergeAcroForm(oldForm, oldFields, n + 2);

    UpdateWriter update(input);
    update.text().reserve(kContentsLength + catalog.size() + acroForm.size() + 1024);
    update.object(info.rootObjectNumber, info.rootGeneration, catalog);
    update.object(n + 1, 0, acroForm);
    update.object(n + 2, 0,
                  "<< /FT /Sig /T (" + fieldName + ") /V " + decimal(n + 3) +
                      " 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /F 132 >>");
    update.open(n + 3, 0);
    // ETSI EN 319 142-1 5.4: a document timestamp is its own dictionary
    // type whose /Contents is a bare RFC 3161 token over the byte ranges.
    if (documentTimestamp) {
        update.text() += "<< /Type /DocTimeStamp /Filter /Adobe.PPKLite /SubFilter /ETSI.RFC3161";
    } else {
        // ETSI EN 319 142-1 5.1: the baseline profile's SubFilter.
        const std::string_view subFilter =
            profile == PadesProfile::baseline ? "ETSI.CAdES.detached" : "adbe.pkcs7.detached";
        update.text() += "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /" + std::string(subFilter) + " /M (D:" +
                         _formatPdfDate(signingTime) + ")";
        if (reason && !reason->empty()) update.text() += " /Reason (" + _pdfStringEscape(_encodeTextString(*reason)) + ")";
    }
    update.text() += " " + std::string(kByteRangePlaceholder) + " /Contents ";
    const std::uint64_t b = update.here();
    update.text() += "<" + std::string(kPlaceholderDigits, '0') + ">";
    const std::uint64_t c = update.here();
    update.text() += " >>";
    update.close();
    update.finish(n + 3);

    // Only the update is searched for the placeholder: the input may carry
    // the same text (a file prepared earlier and never signed), and its bytes
    // are not to be touched.
    std::string& text = update.text();
    const std::uint64_t total = update.here();
    const std::uint64_t byteRange[4] = {0, b, c, total - c};
    _replaceByteRangePlaceholder(text, byteRange);

    const std::uint64_t copied = input.copied;
    const auto updateBytes = asBytes(text);
    hasher.update(updateBytes.first(static_cast<std::size_t>(b - copied)));
    hasher.update(updateBytes.subspan(static_cast<std::size_t>(c - copied)));
    writeAll(output.fd(), updateBytes, output.target());

    return PadesPrepareResult{hasher.finish(), b, c - b};
}

void PadesHelper::appendDss(TemporaryOutput& document, const DssContents& data) {
    const int in = document.fd();
    const std::filesystem::path& inputPath = document.target();
    std::optional<CopiedInput> fromSections = inputFromSections(in, inputPath);
    const CopiedInput input = fromSections ? std::move(*fromSections) : copyInput(in, inputPath, -1, inputPath, nullptr);
    const PdfInfo& info = input.info;

    // An existing store keeps what it holds (its arrays and /VRI as
    // written); the new streams join its arrays.
    std::string oldDss;
    if (const auto value = pdf::entryOf(input.catalogObject, "/DSS")) {
        const auto reference = referenceIn(trimView(*value));
        oldDss = reference ? input.readObject(in, inputPath, *reference, "Document security store")
                           : std::string(trimView(*value));
    }
    const auto oldArray = [&](std::string_view key) -> std::string {
        const auto value = oldDss.empty() ? std::nullopt : pdf::entryOf(oldDss, key);
        if (!value) return "";
        std::string array(trimView(*value));
        if (const auto reference = referenceIn(array))
            array = input.readObject(in, inputPath, *reference, "Validation data");
        std::string inside;
        for (const auto& [number, generation] : pdf::referencesInArray(array))
            inside += decimal(number) + " " + decimal(generation) + " R ";
        return inside;
    };

    UpdateWriter update(input);
    std::uint64_t next = info.highestObjectNumber + 1;
    const std::uint64_t dssNumber = next++;
    const auto streams = [&](const std::vector<Bytes>& items) {
        std::string refs;
        for (const Bytes& item : items) {
            const std::uint64_t number = next++;
            update.open(number, 0);
            update.text() += "<< /Length " + decimal(item.size()) + " >>\nstream\n";
            update.text().append(reinterpret_cast<const char*>(item.data()), item.size());
            update.text() += "\nendstream";
            update.close();
            refs += decimal(number) + " 0 R ";
        }
        return refs;
    };
    std::string dss = "<< /Type /DSS";
    const std::pair<std::string_view, const std::vector<Bytes>*> arrays[] = {
        {"/Certs", &data.certificates}, {"/OCSPs", &data.ocspResponses}, {"/CRLs", &data.crls}};
    for (const auto& [key, items] : arrays) {
        const std::string inside = oldArray(key) + streams(*items);
        if (!inside.empty()) dss.append(" ").append(key).append(" [").append(trimView(inside)).append("]");
    }
    if (!oldDss.empty())
        if (const auto vri = pdf::entryOf(oldDss, "/VRI")) dss.append(" /VRI ").append(trimView(*vri));
    dss += " >>";
    update.object(dssNumber, 0, dss);
    update.object(info.rootObjectNumber, info.rootGeneration,
                  replaceCatalogEntry(input.catalogObject, "/DSS", decimal(dssNumber) + " 0 R"));
    update.finish(next - 1);
    writeAll(in, asBytes(update.text()), inputPath);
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
