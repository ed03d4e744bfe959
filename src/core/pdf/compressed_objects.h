#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/bytes.h"

// Objects kept inside object streams (ISO 32000-1 7.5.7) have no "N G obj"
// header of their own: only the cross-reference streams (7.5.8) tell where
// they are. Word, Acrobat and qpdf put the catalog, the form and often a
// document security store there.
namespace korvessa::crypto::pdf {

// The cross-reference sections of one revision of a file (the one that ends
// at `end`), newest first along /Prev and /XRefStm, reduced to the newest
// definition of each object number. Classic tables and streams mix: an
// update written as a classic table after a stream-based file is followed
// back into the streams. Hostile input is bounded: at most kMaxSections
// sections (a /Prev cycle ends the walk), kMaxEntries entries in all,
// kMaxSubsections per classic table, kMaxXrefStreamBytes decoded per
// stream, /W fields of at most 8 bytes. A section that cannot be read ends
// the walk; what was read before stands.
// Reading never throws for malformed input; file errors throw
// std::runtime_error naming the path.
class CompressedObjects {
public:
    static constexpr std::size_t kMaxSections = 1024;
    static constexpr std::size_t kMaxEntries = 1u << 20;
    static constexpr std::size_t kMaxSubsections = 1u << 16;  // of one classic table
    static constexpr std::size_t kMaxXrefStreamBytes = 16u << 20;
    static constexpr std::size_t kMaxObjectStreamBytes = 16u << 20;
    static constexpr std::size_t kMaxObjectsPerStream = 1u << 16;

    // Where the newest definition puts an object.
    struct Location {
        enum class Kind { offset, compressed };
        Kind kind;
        std::uint64_t offset = 0;       // of the header, for `offset`
        std::uint64_t stream = 0;       // the object stream's number, for `compressed`
        std::uint64_t index = 0;        // the object's place in it
    };

    // A file of classic tables alone has nothing compressed: `streamsOnly`
    // skips over its tables unread. `all` reads them too, so that objects
    // can be found by their entries instead of by a pass over the file.
    enum class Sections { streamsOnly, all };

    CompressedObjects(int fd, const std::filesystem::path& path, std::uint64_t end,
                      Sections sections = Sections::streamsOnly);

    // nullopt when no section defines the number in use.
    std::optional<Location> locate(std::uint64_t number) const;

    // The walk reached the oldest section (one without /Prev) and read every
    // section on the way: the entries then say where every object of the
    // revision is. False after a section that cannot be read, a /Prev cycle,
    // a bound, or when no section was found.
    bool complete() const { return m_complete; }
    // The highest object number any section defines, or counts with its
    // /Size: new objects numbered above it take no number in use.
    std::uint64_t highestNumber() const { return m_highestNumber; }
    // The object streams the entries place objects in, each once.
    std::vector<std::uint64_t> objectStreamNumbers() const;
    // The offset of the object's "number generation obj" header where the
    // newest definition puts it, when that header stands there.
    std::optional<std::uint64_t> headerOffset(std::uint64_t number, std::uint64_t generation) const;
    // The object's text as the newest definition gives it: from its object
    // stream, or from its header on ("<< ... >>" up to "endobj"). nullopt
    // when no section defines it or the definition does not hold.
    std::optional<std::string> objectText(std::uint64_t number, std::uint64_t generation, const char* what) const;

    // The text of a compressed object ("<< ... >>", "[ ... ]", ...), when
    // the newest definition puts it in an object stream that can be read
    // and that lists it at its index.
    std::optional<std::string> object(std::uint64_t number) const;

    // Every object of the object stream whose header is at `offset`:
    // number and text, in the stream's order. Empty when it cannot be read.
    static std::vector<std::pair<std::uint64_t, std::string>> objectsOfStreamAt(int fd,
                                                                                const std::filesystem::path& path,
                                                                                std::uint64_t offset);

    // The dictionary of the newest cross-reference stream (its /Root, /Size,
    // /ID, ...), when the revision's last section is one.
    const std::optional<std::string>& streamTrailer() const { return m_streamTrailer; }

    // Parsing steps, reachable for tests and the fuzzer: the entries of one
    // cross-reference stream's decoded data under its dictionary, appended
    // to `out` (number, type, second field, third field).
    struct Entry {
        std::uint64_t field2;  // offset, or the object stream's number
        std::uint32_t number;
        std::uint32_t field3;  // generation, or the index in the stream
        std::uint8_t type;
    };
    static bool xrefStreamEntries(std::string_view dictionary, ByteView data, std::vector<Entry>& out,
                                  std::size_t maxEntries = kMaxEntries);
    // The objects of an object stream's decoded data under its dictionary
    // (/N pairs "number offset", objects from /First).
    static std::vector<std::pair<std::uint64_t, std::string>> objectStreamObjects(std::string_view dictionary,
                                                                                  ByteView data);

private:
    static bool _xrefStreamEntries(std::string_view dictionary, ByteView data, std::vector<Entry>& out,
                                   std::size_t maxEntries);
    std::optional<std::string> _object(std::uint64_t number) const;
    // Along /Prev from the revision's startxref; with `out` null only the
    // kinds of the sections are seen (tables are skipped, not read).
    // Whether any section is a stream. Sets m_complete.
    bool _walk(std::uint64_t startxref, std::vector<Entry>* out);
    bool _readClassicSection(std::uint64_t offset, std::vector<Entry>* out, std::optional<std::uint64_t>& prev,
                             std::optional<std::uint64_t>& xrefStm);
    bool _readStreamSection(std::uint64_t offset, std::vector<Entry>* out, std::optional<std::uint64_t>& prev,
                            bool newest);

    int m_fd;
    std::filesystem::path m_path;
    std::uint64_t m_end;
    std::vector<Entry> m_entries;  // by number, the newest definition of each
    std::optional<std::string> m_streamTrailer;
    bool m_complete = false;
    std::uint64_t m_highestNumber = 0;
};

// The text of object `number` from its object stream in the first `end`
// bytes of the file, when the newest cross-reference section puts it in
// one; nullopt otherwise (the object then has a header of its own).
std::optional<std::string> readCompressedObject(int fd, const std::filesystem::path& path, std::uint64_t end,
                                                std::uint64_t number);

}  // namespace korvessa::crypto::pdf
