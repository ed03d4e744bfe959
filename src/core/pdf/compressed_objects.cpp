/*
 * Reads the cross-reference sections of one PDF revision and answers where each object is defined.
 * The constructor starts at the trailer's startxref, and _walk follows /Prev (and /XRefStm in
 * hybrid files), passing each section to _readClassicSection or _readStreamSection. Those append
 * Entry rows newest first; the constructor then sorts and deduplicates them so that m_entries
 * holds one entry per number, sorted by number. locate is a binary search over m_entries, and
 * headerOffset, object and objectText build on it, with object opening the holding object stream
 * and splitting it through objectStreamObjects. The public entry points turn a PadesException from
 * deep nesting into false, nullopt or an empty result.
 */
#include "core/pdf/compressed_objects.h"

#include <algorithm>
#include <cstdint>
#include <set>

#include "core/base/file_util.h"
#include "core/pdf/pades_helper.h"
#include "core/pdf/pdf_object_scanner.h"
#include "core/pdf/pdf_syntax.h"

namespace korvessa::crypto::pdf {
namespace {

// A bare non-negative integer as the whole of `value`.
std::optional<std::uint64_t> integerIn(std::string_view value) {
    // The whole trimmed value must be one number: " 42 " gives 42, while "42 0" or "12 0 R" gives
    // nullopt because the cursor stops before the end, and a saturated value is refused rather
    // than clamped.
    value = trimView(value);
    Cursor c(value, 0);
    const auto n = c.number();
    if (!n || c.pos() != value.size() || n->value == Number::kSaturated) return std::nullopt;
    return n->value;
}

// nullopt both when the key is absent and when its value is anything but a bare integer, such as
// an indirect reference.
std::optional<std::uint64_t> integerEntry(std::string_view dictionary, std::string_view key) {
    const auto value = entryOf(dictionary, key);
    return value ? integerIn(*value) : std::nullopt;
}

// The members of "[ n n ... ]", every one an integer; nullopt for anything
// else or more than `max` members.
std::optional<std::vector<std::uint64_t>> integerArray(std::string_view array, std::size_t max) {
    array = trimView(array);
    if (array.size() < 2 || array.front() != '[' || array.back() != ']') return std::nullopt;
    std::vector<std::uint64_t> out;
    Cursor c(array, 1);
    for (;;) {
        c.spaces(0);
        // The first "]" must also be the last byte, so "[1] 2]" fails instead of yielding [1].
        if (c.literal("]")) return c.pos() == array.size() ? std::optional(std::move(out)) : std::nullopt;
        const auto n = c.number();
        // The size check comes before the push, so exactly `max` members pass and one more fails.
        if (!n || out.size() >= max) return std::nullopt;
        out.push_back(n->value);
    }
}

// "N G obj" at `offset`; the number.
std::optional<std::uint64_t> headerNumberAt(int fd, std::uint64_t offset, const std::filesystem::path& path) {
    // Only 64 bytes are looked at, and fewer near the end of the file, since the string is cut to
    // what readAt returned; a header that does not fit fails.
    std::string head(64, '\0');
    head.resize(readAt(fd, reinterpret_cast<std::uint8_t*>(head.data()), head.size(), offset, path));
    Cursor c(head, 0);
    const auto number = c.number();
    // The generation is parsed for the syntax only; just the object number is returned.
    if (!number || !c.spaces(1) || !c.number() || !c.spaces(1) || !c.literal("obj")) return std::nullopt;
    return number->value;
}

bool isObjectStream(std::string_view dictionary) {
    const auto type = entryOf(dictionary, "/Type");
    return type && trimView(*type) == "/ObjStm";
}

}  // namespace

// ISO 32000-1 7.5.8.2, Table 17: /W [w1 w2 w3] gives the bytes of the three
// fields of each row; /Index [first count ...] the numbers the rows stand
// for, [0 /Size] by default. Type 0 free, 1 at an offset (field 2) with a
// generation (field 3), 2 compressed in the stream numbered field 2 at
// index field 3. A zero-width type field means type 1.
bool CompressedObjects::xrefStreamEntries(std::string_view dictionary, ByteView data, std::vector<Entry>& out,
                                          std::size_t maxEntries) {
    // Same pattern as object and objectStreamObjects: nesting errors become a plain failure.
    // Entries appended before the throw stay in `out`.
    try {
        return _xrefStreamEntries(dictionary, data, out, maxEntries);
    } catch (const PadesException&) {
        return false;  // a dictionary nested too deeply
    }
}

bool CompressedObjects::_xrefStreamEntries(std::string_view dictionary, ByteView data, std::vector<Entry>& out,
                                           std::size_t maxEntries) {
    const auto w = entryOf(dictionary, "/W");
    const auto widths = w ? integerArray(*w, 3) : std::nullopt;
    // integerArray already caps the array at three members; this also rejects one or two.
    if (!widths || widths->size() != 3) return false;
    std::size_t row = 0;
    for (const std::uint64_t width : *widths) {
        // Eight bytes hold any offset; wider fields serve only to blow up a
        // reader's arithmetic.
        if (width > 8) return false;
        row += static_cast<std::size_t>(width);
    }
    // An all-zero /W is refused, which also keeps the division below defined.
    if (row == 0) return false;
    const auto size = integerEntry(dictionary, "/Size");
    if (!size) return false;
    // Without /Index one subsection covers numbers 0 to /Size - 1.
    std::vector<std::uint64_t> index{0, *size};
    if (const auto value = entryOf(dictionary, "/Index")) {
        // Two members per subsection; more subsections than there could be entries are refused
        // outright.
        auto members = integerArray(*value, 2 * maxEntries + 2);
        if (!members || members->size() % 2 != 0) return false;
        index = std::move(*members);
    }
    std::uint64_t rows = 0;
    // Each count is bounded before it is added, so `rows` never exceeds maxEntries and cannot
    // overflow; each subsection's numbers must also stay within kMaxObjectNumber.
    for (std::size_t i = 1; i < index.size(); i += 2) {
        if (index[i] > maxEntries) return false;
        rows += index[i];
        if (rows > maxEntries) return false;
        if (index[i - 1] > PadesHelper::kMaxObjectNumber || index[i - 1] + index[i] > PadesHelper::kMaxObjectNumber + 1)
            return false;
    }
    // Divides instead of multiplying rows by the row size. With /W [1 2 2] a row is 5 bytes, so 23
    // bytes hold 4 rows and /Index [0 5] fails; bytes past the last row are ignored.
    if (data.size() / row < rows) return false;
    // Reads a big-endian field and advances `at`. A width of 2 over bytes 0x01 0x2C gives 300; a
    // width of 0 gives 0 and consumes nothing.
    const auto field = [&](std::size_t& at, std::uint64_t width) {
        std::uint64_t v = 0;
        for (std::uint64_t k = 0; k < width; ++k) v = (v << 8) | data[at++];
        return v;
    };
    std::size_t at = 0;
    for (std::size_t i = 1; i < index.size(); i += 2) {
        for (std::uint64_t k = 0; k < index[i]; ++k) {
            // With a zero-width type field, no byte is consumed for it.
            const std::uint64_t type = (*widths)[0] == 0 ? 1 : field(at, (*widths)[0]);
            const std::uint64_t f2 = field(at, (*widths)[1]);
            const std::uint64_t f3 = field(at, (*widths)[2]);
            // Free entries and unknown types (7.5.8.3: read as null) define
            // nothing a reader could find.
            // A generation or index past 32 bits is no real one.
            if ((type == 1 || type == 2) && f3 <= UINT32_MAX)
                out.push_back({f2, static_cast<std::uint32_t>(index[i - 1] + k), static_cast<std::uint32_t>(f3),
                               static_cast<std::uint8_t>(type)});
        }
    }
    // True even when every row was dropped.
    return true;
}

// ISO 32000-1 7.5.7, Table 16: /N pairs of integers (object number, offset
// from /First) in the stream's first bytes, the objects from /First on in
// the same order.
std::vector<std::pair<std::uint64_t, std::string>> CompressedObjects::objectStreamObjects(std::string_view dictionary,
                                                                                          ByteView data) {
    // Every failure returns before anything is added, so the result is all objects or none.
    std::vector<std::pair<std::uint64_t, std::string>> out;
    std::optional<std::uint64_t> n, first;
    try {
        n = integerEntry(dictionary, "/N");
        first = integerEntry(dictionary, "/First");
    } catch (const PadesException&) {
        return out;  // a dictionary nested too deeply
    }
    // /First may equal the data size, which leaves no object bytes.
    if (!n || !first || *n > kMaxObjectsPerStream || *first > data.size()) return out;
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    const std::string_view objects = text.substr(static_cast<std::size_t>(*first));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
    // The number pairs are read only from the bytes before /First.
    Cursor c(text.substr(0, static_cast<std::size_t>(*first)), 0);
    for (std::uint64_t i = 0; i < *n; ++i) {
        c.spaces(0);
        const auto number = c.number();
        if (!number || !c.spaces(1)) return out;
        const auto offset = c.number();
        // An offset equal to the size of the object bytes is allowed and gives an empty text.
        if (!offset || offset->value > objects.size()) return out;
        // Offsets rise (Table 16); one that does not would give an object
        // text that overlaps another.
        if (!pairs.empty() && offset->value < pairs.back().second) return out;
        pairs.emplace_back(number->value, offset->value);
    }
    out.reserve(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const std::size_t begin = static_cast<std::size_t>(pairs[i].second);
        // Each object runs to the next offset and the last one to the end of the data: offsets 0
        // and 15 over 40 bytes give [0,15) and [15,40), each trimmed.
        const std::size_t end = i + 1 < pairs.size() ? static_cast<std::size_t>(pairs[i + 1].second) : objects.size();
        out.emplace_back(pairs[i].first, std::string(trimView(objects.substr(begin, end - begin))));
    }
    return out;
}

CompressedObjects::CompressedObjects(int fd, const std::filesystem::path& path, std::uint64_t end,
                                     Sections sections)
    : m_fd(fd), m_path(path), m_end(end) {
    std::vector<Entry> all;  // newest section first
    try {
        const auto keys = scanTrailer(readTail(fd, end, path));
        // Without a startxref the object stays empty: no entries, not complete.
        if (!keys.startxref) return;
        // The trailer's /Size counts numbers 0 to /Size - 1.
        if (keys.size.value_or(0) > 0) m_highestNumber = *keys.size - 1;
        // A first pass with no output only learns the section kinds. A file with no stream section
        // then keeps no entries, and the second, reading pass runs only when it is needed.
        if (sections == Sections::streamsOnly && !_walk(*keys.startxref, nullptr)) return;
        _walk(*keys.startxref, &all);
    } catch (const PadesException&) {
        // A dictionary nested too deeply: what was read before stands.
        m_complete = false;
    }
    // Includes entries that the deduplication below removes.
    for (const Entry& e : all) m_highestNumber = std::max<std::uint64_t>(m_highestNumber, e.number);
    // The newest definition of each number wins.
    std::stable_sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) { return a.number < b.number; });
    all.erase(std::unique(all.begin(), all.end(), [](const Entry& a, const Entry& b) { return a.number == b.number; }),
              all.end());
    all.shrink_to_fit();
    m_entries = std::move(all);
}

bool CompressedObjects::_walk(std::uint64_t startxref, std::vector<Entry>* out) {
    bool streams = false;
    std::set<std::uint64_t> visited;
    std::optional<std::uint64_t> next = startxref;
    // Reset on each walk; every return inside the loop leaves it false.
    m_complete = false;
    // `newest` holds only on the first section, the one at startxref, so only its stream
    // dictionary can become m_streamTrailer.
    for (bool newest = true; next; newest = false) {
        if (*next >= m_end || visited.size() >= kMaxSections) return streams;
        // The visited set also bounds the walk through kMaxSections.
        if (!visited.insert(*next).second) return streams;  // a /Prev cycle
        // 16 bytes are enough to find "xref" after what skipFiller passes over.
        std::string head(16, '\0');
        head.resize(readAt(m_fd, reinterpret_cast<std::uint8_t*>(head.data()), head.size(), *next, m_path));
        std::optional<std::uint64_t> prev, xrefStm;
        if (head.compare(skipFiller(head, 0), 4, "xref") == 0) {
            if (!_readClassicSection(*next, out, prev, xrefStm)) break;
            // A hybrid file (7.5.8.4): the stream holds what the table
            // leaves free, ahead of the older sections.
            if (xrefStm && *xrefStm < m_end && visited.insert(*xrefStm).second) {
                streams = true;
                std::optional<std::uint64_t> ignored;
                if (!_readStreamSection(*xrefStm, out, ignored, false)) return streams;
            }
        } else {
            streams = true;
            if (!_readStreamSection(*next, out, prev, newest)) return streams;
        }
        next = prev;
    }
    m_complete = !visited.empty();
    return streams;
}

// ISO 32000-1 7.5.4: "xref", then subsections "first count" of 20-byte
// entries "nnnnnnnnnn ggggg n\r\n"; 7.5.5: "trailer" and its dictionary.
bool CompressedObjects::_readClassicSection(std::uint64_t offset, std::vector<Entry>* out,
                                            std::optional<std::uint64_t>& prev,
                                            std::optional<std::uint64_t>& xrefStm) {
    constexpr std::size_t kEntry = 20;
    std::string text(64, '\0');
    const auto load = [&](std::uint64_t at, std::size_t n) {
        text.resize(n);
        text.resize(readAt(m_fd, reinterpret_cast<std::uint8_t*>(text.data()), n, at, m_path));
    };
    load(offset, 64);
    // Lands just past the "xref" keyword that _walk already matched.
    std::uint64_t pos = offset + skipFiller(text, 0) + 4;
    // Each subsection costs a read; a table of empty ones would otherwise
    // walk the whole file a few bytes at a time.
    for (std::size_t subsections = 0;; ++subsections) {
        if (subsections > kMaxSubsections) return false;
        load(pos, 64);
        const std::size_t start = skipFiller(text, 0);
        // "trailer" ends the list of subsections, and pos moves past the keyword.
        if (text.compare(start, 7, "trailer") == 0) {
            pos += start + 7;
            break;
        }
        Cursor c(text, start);
        const auto first = c.number();
        if (!first || !c.spaces(1)) return false;
        const auto count = c.number();
        const std::size_t held = out ? out->size() : 0;
        // The count must fit into what remains of kMaxEntries after the entries already held; min
        // keeps the subtraction from wrapping.
        if (!count || first->value > PadesHelper::kMaxObjectNumber ||
            count->value > kMaxEntries - std::min(kMaxEntries, held))
            return false;
        pos += skipFiller(text, c.pos());
        // When only the kinds are wanted, the entries are stepped over at 20 bytes each without
        // being read.
        if (!out) {
            pos += count->value * kEntry;
            continue;
        }
        // The entries in blocks; a malformed one ends the section.
        constexpr std::size_t kPerBlock = 4096;
        // A block of 4096 entries is one read of up to 81920 bytes.
        for (std::uint64_t done = 0; done < count->value;) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kPerBlock, count->value - done));
            load(pos, n * kEntry);
            if (text.size() < n * kEntry) return false;
            for (std::size_t k = 0; k < n; ++k) {
                const std::string_view e(text.data() + k * kEntry, kEntry);
                // The columns are fixed: offset in bytes 0-9, a space, the generation in 11-15, a
                // space, the kind at 17; the two end-of-line bytes are not checked.
                if (e[10] != ' ' || e[16] != ' ' || (e[17] != 'n' && e[17] != 'f')) return false;
                const auto entryOffset = integerIn(e.substr(0, 10));
                const auto generation = integerIn(e.substr(11, 5));
                if (!entryOffset || !generation) return false;
                // A free entry of a hybrid file's table is defined by its
                // stream; elsewhere it frees nothing a reader could find.
                if (e[17] == 'n')
                    out->push_back({*entryOffset, static_cast<std::uint32_t>(first->value + done + k),
                                    static_cast<std::uint32_t>(*generation), 1});
            }
            done += n;
            pos += n * kEntry;
        }
    }
    // The trailer dictionary must start in, and end within, one 64 KiB read after "trailer", or
    // the section fails.
    const auto dictionary = [&]() -> std::optional<std::string> {
        load(pos, 64 * 1024);
        const std::size_t open = skipFiller(text, 0);
        if (text.compare(open, 2, "<<") != 0) return std::nullopt;
        const std::size_t close = skipObject(text, open, 1);
        if (close == std::string::npos) return std::nullopt;
        return text.substr(open, close - open);
    }();
    if (!dictionary) return false;
    // Raises, never lowers, the highest number.
    if (const auto size = integerEntry(*dictionary, "/Size"); size.value_or(0) > 0)
        m_highestNumber = std::max(m_highestNumber, *size - 1);
    prev = integerEntry(*dictionary, "/Prev");
    xrefStm = integerEntry(*dictionary, "/XRefStm");
    return true;
}

bool CompressedObjects::_readStreamSection(std::uint64_t offset, std::vector<Entry>* out,
                                           std::optional<std::uint64_t>& prev, bool newest) {
    // The offset must hold an object header before anything else is read.
    if (!headerNumberAt(m_fd, offset, m_path)) return false;
    // In the kinds-only pass the /Type is not checked.
    if (!out) {
        // The kinds alone: the dictionary tells where the next section is.
        const auto dictionary = dictionaryOfObjectAt(m_fd, offset, m_path);
        if (!dictionary) return false;
        prev = integerEntry(*dictionary, "/Prev");
        return true;
    }
    const auto stream = readStreamObjectAt(m_fd, offset, m_path, kMaxXrefStreamBytes);
    if (!stream) return false;
    const auto type = entryOf(stream->dictionary, "/Type");
    // Any other stream at this offset ends the walk.
    if (!type || trimView(*type) != "/XRef") return false;
    // The room left in kMaxEntries is passed on so that all sections together stay within it.
    if (!xrefStreamEntries(stream->dictionary, stream->data, *out, kMaxEntries - std::min(kMaxEntries, out->size())))
        return false;
    // xrefStreamEntries checked /Size.
    if (const auto size = integerEntry(stream->dictionary, "/Size"); size.value_or(0) > 0)
        m_highestNumber = std::max(m_highestNumber, *size - 1);
    prev = integerEntry(stream->dictionary, "/Prev");
    if (newest) m_streamTrailer = stream->dictionary;
    return true;
}

std::optional<CompressedObjects::Location> CompressedObjects::locate(std::uint64_t number) const {
    // Relies on m_entries being sorted by number, which the constructor ensures.
    const auto it = std::lower_bound(m_entries.begin(), m_entries.end(), number,
                                     [](const Entry& e, std::uint64_t n) { return e.number < n; });
    if (it == m_entries.end() || it->number != number) return std::nullopt;
    // For a compressed entry, field 2 is the stream's number and field 3 the index; a type-1 entry
    // keeps only its offset, not its generation.
    if (it->type == 2) return Location{Location::Kind::compressed, 0, it->field2, it->field3};
    return Location{Location::Kind::offset, it->field2, 0, 0};
}

std::vector<std::uint64_t> CompressedObjects::objectStreamNumbers() const {
    // The set gives each stream number once, in ascending order.
    std::set<std::uint64_t> streams;
    for (const Entry& e : m_entries)
        if (e.type == 2) streams.insert(e.field2);
    return {streams.begin(), streams.end()};
}

std::optional<std::uint64_t> CompressedObjects::headerOffset(std::uint64_t number, std::uint64_t generation) const {
    const auto at = locate(number);
    if (!at || at->kind != Location::Kind::offset || at->offset >= m_end) return std::nullopt;
    // A byte before the header too: "11 0 obj" read from its second digit
    // is no header of object 1.
    const std::uint64_t from = at->offset > 0 ? at->offset - 1 : 0;
    std::string head(65, '\0');
    head.resize(readAt(m_fd, reinterpret_cast<std::uint8_t*>(head.data()), head.size(), from, m_path));
    const std::size_t start = static_cast<std::size_t>(at->offset - from);
    // An offset inside a longer token, or one where nothing could be read, is refused.
    if (start > 0 && (head.empty() || isWord(static_cast<unsigned char>(head[0])))) return std::nullopt;
    Cursor c(head, start);
    const auto n = c.number();
    // The number and generation must match the request and be canonical as Cursor reports them.
    if (!n || n->value != number || !n->canonical || !c.spaces(1)) return std::nullopt;
    const auto g = c.number();
    if (!g || g->value != generation || !g->canonical || !c.spaces(1) || !c.literal("obj")) return std::nullopt;
    // "obj" must end the token: "objx" is no header.
    if (c.pos() < head.size() && isWord(static_cast<unsigned char>(head[c.pos()]))) return std::nullopt;
    return at->offset;
}

std::optional<std::string> CompressedObjects::objectText(std::uint64_t number, std::uint64_t generation,
                                                         const char* what) const {
    // Only generation 0 is tried in an object stream first; if the number is not compressed, the
    // header at its offset is tried.
    if (generation == 0)
        if (auto text = object(number)) return text;
    const auto at = headerOffset(number, generation);
    if (!at) return std::nullopt;
    return readObjectAt(m_fd, *at, m_path, what);
}

std::optional<std::string> CompressedObjects::object(std::uint64_t number) const {
    try {
        return _object(number);
    } catch (const PadesException&) {
        return std::nullopt;
    }
}

std::optional<std::string> CompressedObjects::_object(std::uint64_t number) const {
    const auto at = locate(number);
    if (!at || at->kind != Location::Kind::compressed) return std::nullopt;
    // 7.5.7: an object stream is never compressed itself; its generation is 0.
    const auto holder = locate(at->stream);
    if (!holder || holder->kind != Location::Kind::offset || holder->offset >= m_end) return std::nullopt;
    // An unreadable header gives nullopt, which differs from the number and so also fails.
    if (headerNumberAt(m_fd, holder->offset, m_path) != at->stream) return std::nullopt;
    const auto stream = readStreamObjectAt(m_fd, holder->offset, m_path, kMaxObjectStreamBytes);
    if (!stream || !isObjectStream(stream->dictionary)) return std::nullopt;
    auto objects = objectStreamObjects(stream->dictionary, stream->data);
    // Only the listed index is checked; the stream is not searched for the number elsewhere.
    if (at->index >= objects.size() || objects[static_cast<std::size_t>(at->index)].first != number)
        return std::nullopt;
    return std::move(objects[static_cast<std::size_t>(at->index)].second);
}

std::vector<std::pair<std::uint64_t, std::string>> CompressedObjects::objectsOfStreamAt(
    int fd, const std::filesystem::path& path, std::uint64_t offset) {
    // Static: it needs no cross-reference entries and reads whatever object stream stands at
    // `offset`.
    try {
        const auto stream = readStreamObjectAt(fd, offset, path, kMaxObjectStreamBytes);
        if (!stream || !isObjectStream(stream->dictionary)) return {};
        return objectStreamObjects(stream->dictionary, stream->data);
    } catch (const PadesException&) {
        return {};
    }
}

std::optional<std::string> readCompressedObject(int fd, const std::filesystem::path& path, std::uint64_t end,
                                                std::uint64_t number) {
    // Each call walks the sections again with Sections::streamsOnly, so a file of classic tables
    // alone gives nullopt.
    return CompressedObjects(fd, path, end).object(number);
}

}  // namespace korvessa::crypto::pdf
