#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/bytes.h"
#include "core/pdf/pdf_object_scanner.h"

// The small part of the PDF object grammar (ISO 32000-1 7.2, 7.3) that the
// signing and verifying code reads: tokens, dictionaries and references, and
// objects found by their "N G obj" headers without a cross-reference table.
// Malformed text throws PadesException; file errors std::runtime_error
// naming the path.
namespace korvessa::crypto::pdf {

class CompressedObjects;

using ObjectId = std::pair<std::uint64_t, std::uint64_t>;  // number, generation

// ISO 32000-1 7.2.2: white space and the delimiters end a token.
bool isDelimiter(int c);
std::string_view trimView(std::string_view t);
// Past white space and comments (ISO 32000-1 7.2.3, 7.2.4).
std::size_t skipFiller(std::string_view t, std::size_t i);

constexpr int kMaxNesting = 256;

// One past the object that starts at `i`: a dictionary or an array with all
// it holds, a literal string with its nested and escaped parentheses, a hex
// string, a name, or a plain token; npos when the text ends first. A stray
// delimiter is one character.
std::size_t skipObject(std::string_view t, std::size_t i, int depth);

// One top-level entry of a dictionary, key and value as written.
struct DictionaryEntry {
    std::string_view key;
    std::string_view value;
};

// The entries of the dictionary whose "<<" is at `open`, in order; an
// indirect reference "N G R" is one value. nullopt when the text ends
// before the closing ">>". A key without a value is left out.
std::optional<std::vector<DictionaryEntry>> dictionaryEntries(std::string_view t, std::size_t open);
std::vector<DictionaryEntry> catalogEntries(std::string_view catalog);
// The value of `key` in the dictionary that opens `object`; nullopt when the
// object is no dictionary or lacks the key.
std::optional<std::string_view> entryOf(std::string_view object, std::string_view key);
// "N G R" alone, as the value of an entry.
std::optional<ObjectId> referenceIn(std::string_view value);
// Every "N G R" of an array's text "[ ... ]"; other members are skipped.
std::vector<ObjectId> referencesInArray(std::string_view array);

// Feeds the scanner what lies outside stream data.
void scanBlock(StreamSplitter& splitter, ObjectHeaderScanner& scanner, const std::uint8_t* data, std::size_t n);
// Between the "obj" of the header at or after `offset` and the next "endobj".
std::string objectContentAt(std::string_view text, std::size_t offset, std::uint64_t reportedOffset);

// Bytes before the scanner's kept history, read from the input in small
// blocks walking backwards.
class BackwardReader {
public:
    BackwardReader(int fd, const std::filesystem::path& path) : m_fd(fd), m_path(path) {}
    int operator()(std::uint64_t pos);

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
                         const char* what = "Catalog");
// The object as the newest cross-reference section places it: from its
// object stream or at its entry's offset, or else the content of the last
// "N G obj" outside stream data, found by one more pass over the input.
// `sections`, the file's cross-reference sections (all tables) when a
// caller reads several objects; read here when null.
std::string readObjectByNumber(int fd, const std::filesystem::path& path, std::uint64_t number,
                               std::uint64_t generation, const char* what,
                               const CompressedObjects* sections = nullptr);
// Visits every object header (and reference, when asked) outside stream
// data in the first `end` bytes of the file, in one pass, and returns the
// highest object number in use there (headers, and one below the largest
// /Size).
std::uint64_t scanHeaders(int fd, const std::filesystem::path& path, std::uint64_t end, const ObjectVisits& visits);
// The last kTailSize bytes before `size`, where the trailer keys are
// searched; when the last cross-reference section is a stream that starts
// before them, its dictionary follows.
std::string readTail(int fd, std::uint64_t size, const std::filesystem::path& path);
// The dictionary of the object whose "N G obj" header is at `offset`.
std::optional<std::string> dictionaryOfObjectAt(int fd, std::uint64_t offset, const std::filesystem::path& path);

// /DecodeParms of a /FlateDecode stream (ISO 32000-1 7.4.4.4, Table 8).
struct PredictorParameters {
    int predictor = 1;
    int colors = 1;
    int bitsPerComponent = 8;
    int columns = 1;
};
// The data before its predictor: 1 (none), 2 (TIFF, 8-bit components), or
// 10 to 15 (PNG, the filter type at the start of each row). nullopt for
// another predictor, parameters out of range, or data that is not a whole
// number of rows.
std::optional<Bytes> undoPredictor(Bytes data, const PredictorParameters& parameters);

// A stream object's dictionary as written and its decoded data.
struct StreamObject {
    std::string dictionary;
    Bytes data;
};
// The stream object whose header is at `offset`: raw or /FlateDecode (with
// a predictor), at most `limit` decoded bytes either way; nullopt for
// another filter, data longer than the limit or a stream that cannot be read.
std::optional<StreamObject> readStreamObjectAt(int fd, std::uint64_t offset, const std::filesystem::path& path,
                                               std::size_t limit);
// Its data alone.
std::optional<Bytes> readStreamAt(int fd, std::uint64_t offset, const std::filesystem::path& path,
                                  std::size_t limit);

}  // namespace korvessa::crypto::pdf
