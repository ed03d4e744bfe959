/*
 * Judges what a PDF gained after a signed revision, and reads the document security store and the
 * signature fields of the whole file. Where an object was defined or named before an offset is
 * answered by three sources: a lazily built ObjectIndex of headers and references found outside
 * stream data, cached CompressedObjects views of the whole file or of one revision end, and
 * decoded object streams. _classify reads the appended bytes without stream data, splits them into
 * objects and adds the members of their object streams. It then compares each object with its
 * signed version to raise a ModificationLevel, noting what it found. classifyUpdates wraps it so a
 * read error becomes ModificationLevel::other, while dss and formSignatures give partial or no
 * results on failure.
 */
#include "core/pdf/pdf_revisions.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "core/base/file_util.h"
#include "core/crypto/background_hasher.h"
#include "core/pdf/pades_helper.h"
#include "core/pdf/pdf_syntax.h"

namespace korvessa::crypto {
namespace {

using pdf::ObjectId;

// Returns the trimmed value of `key`, or an empty view when the dictionary has no such entry;
// callers compare it with names such as "/Page", so a missing entry never matches one.
std::string_view typeOf(std::string_view object, std::string_view key = "/Type") {
    const auto value = pdf::entryOf(object, key);
    return value ? pdf::trimView(*value) : std::string_view{};
}

// The entries of a dictionary object, key to value, for comparing two
// versions of it.
std::map<std::string, std::string> entryMap(std::string_view object) {
    std::map<std::string, std::string> out;
    // Only a body that opens with "<<" after filler counts; anything else yields an empty map, so
    // changedKeys reports no change between two such bodies.
    const std::size_t open = pdf::skipFiller(object, 0);
    if (object.compare(open, 2, "<<") != 0) return out;
    // A key written twice keeps its last value, since each assignment overwrites the one before.
    if (const auto entries = pdf::dictionaryEntries(object, open))
        for (const auto& e : *entries) out[std::string(e.key)] = std::string(pdf::trimView(e.value));
    return out;
}

// The keys whose values differ between two versions of a dictionary.
std::set<std::string> changedKeys(std::string_view before, std::string_view after) {
    // Collects keys present before whose value differs or is gone, then keys only present after.
    // Example: {/A 1, /B 2} against {/A 1, /B 3, /C 4} gives {/B, /C}.
    const auto a = entryMap(before), b = entryMap(after);
    std::set<std::string> out;
    for (const auto& [k, v] : a)
        if (auto it = b.find(k); it == b.end() || it->second != v) out.insert(k);
    for (const auto& [k, v] : b)
        if (!a.count(k)) out.insert(k);
    return out;
}

// One object of an update, stream data left out.
struct UpdateObject {
    ObjectId id;
    std::string_view body;
};

// Every "N G obj ... endobj" of `text`, in order.
std::vector<UpdateObject> objectsOf(std::string_view text) {
    std::vector<UpdateObject> out;
    // Each "obj" is checked as the end of a header. The step past a matched object lands on the
    // "obj" of its "endobj", so the next search starts after it.
    for (std::size_t at = text.find("obj"); at != std::string_view::npos; at = text.find("obj", at + 3)) {
        // An "obj" followed by a word character, as in "objects", is no keyword.
        if (at + 3 < text.size() && pdf::isWord(static_cast<unsigned char>(text[at + 3]))) continue;
        // Backwards: spaces, the generation, spaces, the number.
        std::size_t i = at;
        const auto digitsBefore = [&](std::size_t& pos) -> std::optional<std::uint64_t> {
            const std::size_t end = pos;
            while (pos > 0 && pdf::isDigit(static_cast<unsigned char>(text[pos - 1]))) --pos;
            // At most 19 digits keeps the value below 2^64, so it never saturates; an empty or
            // longer run rejects the header.
            if (pos == end || end - pos > 19) return std::nullopt;
            return pdf::parseDigits(text.substr(pos, end - pos)).value;
        };
        const auto spacesBefore = [&](std::size_t& pos) {
            const std::size_t end = pos;
            while (pos > 0 && pdf::isSpace(static_cast<unsigned char>(text[pos - 1]))) --pos;
            return pos < end;
        };
        // The layout must be: at least one space, the generation, at least one space, then the
        // number with no word character before it. Example: "x 12 0 obj" gives 12, while the 'a'
        // in "a12 0 obj" rejects the header.
        if (!spacesBefore(i)) continue;
        const auto generation = digitsBefore(i);
        if (!generation || !spacesBefore(i)) continue;
        const auto number = digitsBefore(i);
        if (!number || (i > 0 && pdf::isWord(static_cast<unsigned char>(text[i - 1])))) continue;
        // The body runs to the first "endobj" after the keyword. With none left, no later header
        // could find one either, so the search stops.
        const std::size_t end = text.find("endobj", at + 3);
        if (end == std::string_view::npos) break;
        // The body is the text between "obj" and "endobj". Keywords such as "stream" stay in it,
        // but updateText has already taken out the stream data.
        out.push_back({{*number, *generation}, text.substr(at + 3, end - at - 3)});
        at = end + 3;
    }
    return out;
}

// The update's text outside stream data; nullopt past kMaxUpdateText.
std::optional<std::string> updateText(int fd, const std::filesystem::path& path, std::uint64_t from,
                                      std::uint64_t to) {
    std::string text;
    bool tooLong = false;
    // One splitter carries its state across blocks, so a stream spanning several reads is still
    // recognised.
    pdf::StreamSplitter splitter;
    Bytes block(BackgroundHasher::kBlockSize);
    for (std::uint64_t offset = from; offset < to && !tooLong;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), to - offset));
        const std::size_t got = readAt(fd, block.data(), want, offset, path);
        // A read of zero bytes ends the loop early, and the text gathered so far is returned.
        if (got == 0) break;
        splitter.feed(block.data(), got, [&](const std::uint8_t* run, std::size_t n, bool streamData) {
            if (streamData) return;
            // The limit counts only bytes outside stream data; once it is passed, no further
            // blocks are read.
            if (text.size() + n > PdfRevisions::kMaxUpdateText) {
                tooLong = true;
                return;
            }
            text.append(reinterpret_cast<const char*>(run), n);
        });
        offset += got;
    }
    if (tooLong) return std::nullopt;
    return text;
}

// A form field, its widget annotation or the form dictionary.
bool isFormObject(std::string_view body) {
    // Any /FT marks a field, a /Subtype /Widget marks its widget, and a /Fields entry marks the
    // form dictionary.
    return pdf::entryOf(body, "/FT") || typeOf(body, "/Subtype") == "/Widget" || pdf::entryOf(body, "/Fields");
}

// An annotation: /Type /Annot, or a /Subtype with a /Rect.
bool isAnnotation(std::string_view body) {
    // Without /Type /Annot, a /Subtype counts only together with a /Rect. Image XObjects and fonts
    // carry a /Subtype but no /Rect.
    return typeOf(body) == "/Annot" || (!typeOf(body, "/Subtype").empty() && pdf::entryOf(body, "/Rect"));
}

void note(std::vector<std::string>* added, const std::string& what) {
    // Adds `what` once, keeping the order in which items were first seen; a null list takes
    // nothing, so callers may pass none.
    if (added && std::find(added->begin(), added->end(), what) == added->end()) added->push_back(what);
}

}  // namespace

// Gives a text code for each level; a value outside the enumerators falls through to "other".
std::string_view modificationLevelCode(ModificationLevel level) {
    switch (level) {
        case ModificationLevel::none: return "none";
        case ModificationLevel::ltaUpdates: return "ltaUpdates";
        case ModificationLevel::formFilling: return "formFilling";
        case ModificationLevel::annotations: return "annotations";
        case ModificationLevel::other: return "other";
    }
    return "other";
}

pdf::ObjectVisits PdfRevisions::ObjectIndex::visits() {
    // Both callbacks hold `this`, so the index must stay at one address, neither moved nor
    // destroyed, while the pass that calls them runs.
    return {[this](std::uint64_t n, std::uint64_t g, std::uint64_t o) { header(n, g, o); },
            [this](std::uint64_t n, std::uint64_t o) { reference(n, o); }};
}

void PdfRevisions::ObjectIndex::header(std::uint64_t number, std::uint64_t generation, std::uint64_t offset) {
    // Headers past kMaxIndexedObjects are dropped and the index is marked incomplete, and
    // _classify then refuses to inspect updates.
    if (m_headers.size() < kMaxIndexedObjects)
        m_headers.push_back({number, generation, offset});
    else
        m_complete = false;
}

void PdfRevisions::ObjectIndex::reference(std::uint64_t number, std::uint64_t offset) {
    // Once references are marked incomplete they are no longer gathered, and _referencedBefore
    // answers yes for every number.
    if (!m_referencesComplete) return;
    m_references.emplace_back(number, offset);
    // A page tree names each number many times: duplicates go from time to
    // time, and only more distinct numbers than objects end the index.
    if (m_references.size() >= 2 * kMaxIndexedObjects) compactReferences();
}

void PdfRevisions::ObjectIndex::compactReferences() {
    // Sorting by number then offset, and keeping the first pair of each number, leaves each number
    // once with its earliest offset. Example: (5,900), (3,40), (5,120) becomes (3,40), (5,120).
    std::sort(m_references.begin(), m_references.end());
    m_references.erase(std::unique(m_references.begin(), m_references.end(),
                                   [](const auto& a, const auto& b) { return a.first == b.first; }),
                       m_references.end());
    // With more distinct numbers than the cap, the list is given up and its memory freed.
    if (m_references.size() > kMaxIndexedObjects) {
        m_referencesComplete = false;
        m_references.clear();
        m_references.shrink_to_fit();
    }
}

void PdfRevisions::ObjectIndex::sort() {
    // Headers are ordered by number, generation and offset so _headerBefore can binary-search for
    // an object's last header before an offset.
    std::sort(m_headers.begin(), m_headers.end(), [](const Header& a, const Header& b) {
        return std::tie(a.number, a.generation, a.offset) < std::tie(b.number, b.generation, b.offset);
    });
    // Leaves references sorted and deduplicated, which the lower_bound in _referencedBefore
    // requires.
    if (m_referencesComplete) compactReferences();
}

PdfRevisions::PdfRevisions(const std::filesystem::path& path)
    : m_path(path), m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    // Open and fstat failures throw with errno; m_size is taken once, at opening.
    if (!m_fd) throwFileError("Cannot open", path, errno);
    struct stat st {};
    if (::fstat(m_fd.get(), &st) != 0) throwFileError("Cannot read", path, errno);
    m_size = static_cast<std::uint64_t>(st.st_size);
}

PdfRevisions::PdfRevisions(const std::filesystem::path& path, ObjectIndex index) : PdfRevisions(path) {
    // A prebuilt index is sorted here into the order that _headerBefore and _referencedBefore rely
    // on, and _index then never scans the file.
    index.sort();
    m_index = std::move(index);
}

const PdfRevisions::ObjectIndex& PdfRevisions::_index() const {
    // Built on first use from a full pass over the file. The pass's own result is discarded; only
    // what the callbacks gathered is kept, completeness flags included.
    if (!m_index) {
        ObjectIndex index;
        (void)pdf::scanHeaders(m_fd.get(), m_path, m_size, index.visits());
        index.sort();
        m_index = std::move(index);
    }
    return *m_index;
}

bool PdfRevisions::_referencedBefore(std::uint64_t number, std::uint64_t end) const {
    const ObjectIndex& index = _index();
    // An unknown answer counts as referenced, so a new object is then reported as a change.
    if (!index.m_referencesComplete) return true;
    const auto it = std::lower_bound(index.m_references.begin(), index.m_references.end(),
                                     std::pair<std::uint64_t, std::uint64_t>(number, 0));
    // Each number keeps only its earliest reference, so checking that one offset against `end`
    // tells whether any reference lies before it.
    if (it != index.m_references.end() && it->first == number && it->second < end) return true;

    // Objects kept in the revision's object streams refer from inside
    // stream data, where the pass does not look.
    if (m_compressedReferencesEnd != end) {
        m_compressedReferencesEnd = end;
        m_compressedReferences = std::vector<std::uint64_t>{};
        std::size_t decoded = 0;
        // Every object stream of the revision is decoded, and each member is scanned for "N G R";
        // the member's own number is not needed.
        for (const std::uint64_t stream : _sections(end).objectStreamNumbers()) {
            const auto at = _sections(end).headerOffset(stream, 0);
            const auto objects = at ? pdf::CompressedObjects::objectsOfStreamAt(m_fd.get(), m_path, *at)
                                    : std::vector<std::pair<std::uint64_t, std::string>>{};
            // A stream that cannot be located or decoded makes the list unknown, and unknown means
            // referenced.
            if (objects.empty()) {
                m_compressedReferences.reset();
                break;
            }
            for (const auto& [unused, text] : objects) {
                decoded += text.size();
                // The member text is whole in memory, so there is nothing before it to read and
                // the reader returns -1.
                pdf::ObjectHeaderScanner scanner(0, 0, [](std::uint64_t) { return -1; });
                scanner.onReference([&](std::uint64_t n, std::uint64_t) { m_compressedReferences->push_back(n); });
                scanner.feed(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
                scanner.finish();
            }
            // Past the decoded-text cap or the reference cap the list is given up, which again
            // means referenced.
            if (decoded > kMaxUpdateText || m_compressedReferences->size() > kMaxIndexedObjects) {
                m_compressedReferences.reset();
                break;
            }
        }
        if (m_compressedReferences) std::sort(m_compressedReferences->begin(), m_compressedReferences->end());
    }
    // The answer is yes when the list is unknown or the number is among the sorted compressed
    // references.
    return !m_compressedReferences ||
           std::binary_search(m_compressedReferences->begin(), m_compressedReferences->end(), number);
}

std::optional<std::uint64_t> PdfRevisions::_headerBefore(std::uint64_t number, std::uint64_t generation,
                                                         std::uint64_t end) const {
    // Sorted by number, generation and offset.
    const auto& headers = _index().m_headers;
    // lower_bound finds the first header not below (number, generation, end); the one before it,
    // if it is the same object, is its last header below `end`. Example: with headers of 5 0 at
    // 100 and 900, end 500 gives 100, while end 50 gives nullopt.
    const auto key = [](const Header& h) { return std::tuple(h.number, h.generation, h.offset); };
    auto it = std::lower_bound(headers.begin(), headers.end(), std::tuple(number, generation, end),
                               [&](const Header& h, const auto& k) { return key(h) < k; });
    if (it == headers.begin()) return std::nullopt;
    --it;
    if (it->number != number || it->generation != generation) return std::nullopt;
    return it->offset;
}

const pdf::CompressedObjects& PdfRevisions::_sections(std::uint64_t end) const {
    constexpr auto all = pdf::CompressedObjects::Sections::all;
    // A revision end at or past the file's size uses the whole-file view, which is kept for the
    // object's lifetime.
    if (end >= m_size) {
        if (!m_sectionsWhole) m_sectionsWhole = std::make_unique<pdf::CompressedObjects>(m_fd.get(), m_path, m_size, all);
        return *m_sectionsWhole;
    }
    // Only one revision view is cached at a time, so a different `end` replaces it and alternating
    // between two ends rebuilds each time.
    if (!m_sectionsRevision || m_sectionsRevisionEnd != end) {
        m_sectionsRevision = std::make_unique<pdf::CompressedObjects>(m_fd.get(), m_path, end, all);
        m_sectionsRevisionEnd = end;
    }
    return *m_sectionsRevision;
}

std::optional<std::uint64_t> PdfRevisions::_offsetOf(std::uint64_t number, std::uint64_t generation,
                                                     std::uint64_t end) const {
    // The sections' answer goes first; the raw header search covers objects the sections do not
    // list.
    if (const auto at = _sections(end).headerOffset(number, generation)) return at;
    return _headerBefore(number, generation, end);
}

std::optional<std::string> PdfRevisions::_objectText(std::uint64_t number, std::uint64_t generation,
                                                     std::uint64_t end, const char* what) const {
    // Looks in the sections first, then reads at the last header before `end`; returns nullopt
    // when neither finds the object.
    if (auto text = _sections(end).objectText(number, generation, what)) return text;
    const auto at = _headerBefore(number, generation, end);
    if (!at) return std::nullopt;
    return pdf::readObjectAt(m_fd.get(), *at, m_path, what);
}

std::uint64_t PdfRevisions::_highestBefore(std::uint64_t end) const {
    // Every header counts, not only what the sections define: an object a
    // signed revision holds outside its sections may still be shown by a
    // reader that rebuilds them, so rewriting it is no new object.
    std::uint64_t highest = _sections(end).highestNumber();
    // A header counts only when it starts before `end`.
    for (const Header& h : _index().m_headers)
        if (h.offset < end) highest = std::max(highest, h.number);
    return highest;
}

DssContents PdfRevisions::dss() const {
    DssContents out;
    const int fd = m_fd.get();
    const auto& path = m_path;
    // Reads always use the whole file's end, so the latest version of each object is the one read.
    const auto read = [&](const ObjectId& id, const char* what) {
        return _objectText(id.first, id.second, m_size, what);
    };
    try {
        // The trailer is found in the file's tail; without a /Root, nothing is read.
        const auto keys = pdf::scanTrailer(pdf::readTail(fd, m_size, path));
        if (!keys.root) return out;
        const auto catalog = read(*keys.root, "Catalog");
        if (!catalog) return out;
        const auto dssValue = pdf::entryOf(*catalog, "/DSS");
        if (!dssValue) return out;
        std::string dss(pdf::trimView(*dssValue));
        // /DSS may be the dictionary itself or a reference to it; either way `dss` ends up holding
        // dictionary text.
        if (const auto ref = pdf::referenceIn(dss)) {
            const auto object = read(*ref, "Document security store");
            if (!object) return out;
            dss = *object;
        }
        // /Certs, /OCSPs and /CRLs: arrays of stream references, held
        // directly or in array objects of their own.
        constexpr std::string_view kKeys[] = {"/Certs", "/OCSPs", "/CRLs"};
        std::vector<Bytes>* targets[] = {&out.certificates, &out.ocspResponses, &out.crls};
        // One count runs across all three arrays; once it passes kMaxDssEntries, the lists are
        // returned as filled so far.
        std::size_t entries = 0;
        for (int k = 0; k < 3; ++k) {
            const auto value = pdf::entryOf(dss, kKeys[k]);
            if (!value) continue;
            std::string array(pdf::trimView(*value));
            // An array kept in its own object is read from there; if that read fails, the empty
            // string yields no references.
            if (const auto ref = pdf::referenceIn(array)) array = read(*ref, "Validation data").value_or("");
            for (const ObjectId& id : pdf::referencesInArray(array)) {
                if (++entries > kMaxDssEntries) return out;
                const auto at = _offsetOf(id.first, id.second, m_size);
                // References whose objects cannot be located are skipped, as are streams that
                // readStreamAt does not return.
                if (!at) continue;
                if (auto data = pdf::readStreamAt(fd, *at, path, kMaxStreamBytes))
                    targets[k]->push_back(std::move(*data));
            }
        }
    } catch (const PadesException&) {
        // What could be read stands; the rest is asked of the network.
    }
    return out;
}

std::optional<std::vector<std::uint64_t>> PdfRevisions::formSignatures() const {
    try {
        // Only complete sections of the whole file are used, and every lookup below goes through
        // them with no header-index fallback; an incomplete view gives nullopt.
        const pdf::CompressedObjects& sections = _sections(m_size);
        if (!sections.complete()) return std::nullopt;
        const auto keys = pdf::scanTrailer(pdf::readTail(m_fd.get(), m_size, m_path));
        if (!keys.root) return std::nullopt;
        const auto catalog = sections.objectText(keys.root->first, keys.root->second, "Catalog");
        if (!catalog) return std::nullopt;
        // A direct value, or the object a reference names.
        const auto resolve = [&](std::string_view value, const char* what) -> std::optional<std::string> {
            value = pdf::trimView(value);
            if (const auto ref = pdf::referenceIn(value)) return sections.objectText(ref->first, ref->second, what);
            return std::string(value);
        };
        const auto formValue = pdf::entryOf(*catalog, "/AcroForm");
        const auto form = formValue ? resolve(*formValue, "Form") : std::nullopt;
        const auto fieldsValue = form ? pdf::entryOf(*form, "/Fields") : std::nullopt;
        const auto fields = fieldsValue ? resolve(*fieldsValue, "Form fields") : std::nullopt;
        // A missing /AcroForm, a missing /Fields, or one that cannot be read gives nullopt.
        if (!fields) return std::nullopt;

        std::vector<std::uint64_t> out;
        std::set<ObjectId> visited;
        std::vector<std::pair<ObjectId, std::size_t>> pending;  // field and depth, next last
        // Each array is pushed in reverse so its first element is popped first, giving a
        // depth-first walk in document order.
        const auto push = [&](std::string_view array, std::size_t depth) {
            const auto refs = pdf::referencesInArray(array);
            for (auto it = refs.rbegin(); it != refs.rend(); ++it) pending.emplace_back(*it, depth);
        };
        push(*fields, 0);
        while (!pending.empty()) {
            const auto [id, depth] = pending.back();
            pending.pop_back();
            // A field seen before is skipped, which also breaks cycles through /Kids.
            if (!visited.insert(id).second) continue;
            // Too many distinct fields or too deep a tree gives nullopt for the whole list, as
            // does any field that cannot be read.
            if (visited.size() > kMaxFormFields || depth > kMaxFieldDepth) return std::nullopt;
            const auto field = sections.objectText(id.first, id.second, "Form field");
            if (!field) return std::nullopt;
            // Only a /V that is a reference counts, and what is recorded is its object's header
            // offset.
            if (const auto value = pdf::entryOf(*field, "/V"))
                if (const auto ref = pdf::referenceIn(pdf::trimView(*value))) {
                    // A signature's dictionary is never compressed: its
                    // /Contents must lie in the open between the ranges.
                    const auto at = sections.headerOffset(ref->first, ref->second);
                    if (!at) return std::nullopt;
                    out.push_back(*at);
                }
            if (const auto kids = pdf::entryOf(*field, "/Kids"))
                if (const auto array = resolve(*kids, "Form field kids")) push(*array, depth + 1);
        }
        // A form without any signed field gives nullopt, the same as having no form.
        if (out.empty()) return std::nullopt;
        return out;
    } catch (const PadesException&) {
        return std::nullopt;
    }
}

ModificationLevel PdfRevisions::classifyUpdates(std::uint64_t revisionEnd, std::vector<std::string>* added) const {
    try {
        // Any read error means the updates cannot be judged, so they count as
        // ModificationLevel::other.
        return _classify(revisionEnd, added);
    } catch (const PadesException&) {
        note(added, "updates that cannot be read");
        return ModificationLevel::other;
    }
}

ModificationLevel PdfRevisions::_classify(std::uint64_t revisionEnd, std::vector<std::string>* added) const {
    const int fd = m_fd.get();
    const auto& path = m_path;
    // Nothing follows the signed revision, so there is no modification.
    if (revisionEnd >= m_size) return ModificationLevel::none;
    // An incomplete header index may miss signed objects, so it is handled like updates too large
    // to inspect.
    const auto text = _index().m_complete ? updateText(fd, path, revisionEnd, m_size) : std::nullopt;
    if (!text) {
        note(added, "updates too large to inspect");
        return ModificationLevel::other;
    }
    // The entries are views into `text`, which lives until the function returns.
    std::vector<UpdateObject> objects = objectsOf(*text);

    // The objects of the update's object streams are judged as if written
    // in the open: their headers are the stream's.
    std::vector<std::pair<std::uint64_t, std::string>> compressed;
    std::size_t compressedText = 0;
    bool unreadable = false;
    for (const UpdateObject& o : objects) {
        // Object streams written in the update are opened at their latest header in the whole
        // file, and their members are added as objects of the update.
        if (typeOf(o.body) != "/ObjStm") continue;
        const auto at = _offsetOf(o.id.first, o.id.second, m_size);
        auto inside = at ? pdf::CompressedObjects::objectsOfStreamAt(fd, path, *at)
                         : std::vector<std::pair<std::uint64_t, std::string>>{};
        // A stream that cannot be located or decoded is flagged, and is judged below as an
        // unreadable change.
        if (inside.empty()) unreadable = true;
        for (auto& member : inside) {
            compressedText += member.second.size();
            // The cap counts the members' text across all object streams together.
            if (compressedText > kMaxUpdateText) {
                note(added, "updates too large to inspect");
                return ModificationLevel::other;
            }
            compressed.push_back(std::move(member));
        }
    }
    // Members get generation 0, as objects in object streams have. Their views into `compressed`
    // are taken only after it stops growing, because growth moves the strings, and short strings
    // move their bytes with them.
    for (const auto& [number, body] : compressed) objects.push_back({{number, 0}, body});

    // The numbers the signed revision used: a number above them is a new
    // object; a rewritten one is compared with its signed version.
    const std::uint64_t highest = _highestBefore(revisionEnd);
    std::optional<ObjectId> root;
    // The signed revision's own trailer names its catalog, which gets the key-by-key treatment
    // below.
    if (const auto keys = pdf::scanTrailer(pdf::readTail(fd, revisionEnd, path)); keys.root) root = keys.root;

    ModificationLevel level = ModificationLevel::none;
    // The level only rises, following the declared order of ModificationLevel's enumerators, so a
    // later, lesser finding never lowers an earlier one.
    const auto raise = [&level](ModificationLevel l) { level = std::max(level, l); };
    if (unreadable) {
        note(added, "compressed objects that cannot be read");
        raise(ModificationLevel::other);
    }
    bool documentTimestamp = false, signature = false, signatureFields = false;
    for (const UpdateObject& o : objects) {
        // A number above every number the signed revision used counts as new; an equal or lower
        // one is a rewrite.
        const bool isNew = o.id.first > highest;
        const std::string_view type = typeOf(o.body);
        std::optional<std::string> old;
        // The signed version is read at most once per object, and only by branches that need it;
        // an object that is not found reads as empty text.
        const auto oldBody = [&]() -> const std::string& {
            if (!old) old = _objectText(o.id.first, o.id.second, revisionEnd, "Object").value_or(std::string());
            return *old;
        };
        // A rewritten object keeps what it is: a content stream written
        // again with /Type /DSS (or /Sig, /Annot, a field's keys) in its
        // dictionary is still drawn on its page.
        const auto was = [&](auto predicate) { return isNew || predicate(std::string_view(oldBody())); };
        const auto sameType = [&](std::string_view body) { return typeOf(body) == type; };
        const auto changed = [&](const std::string& what) {
            note(added, what);
            raise(ModificationLevel::other);
        };
        const std::string number = std::to_string(o.id.first);
        // Example: object 12 with /Type /Annot is described as "object 12 (/Annot)".
        const std::string described = "object " + number + (type.empty() ? "" : " (" + std::string(type) + ")");
        if (isNew && _referencedBefore(o.id.first, revisionEnd)) {
            // The signed revision names it: a reference that led nowhere
            // when it was signed now shows whatever the update put there.
            changed(described + ", named by the signed revision");
        } else if (type == "/DocTimeStamp" || type == "/Sig") {
            // Rewriting a signed signature or timestamp dictionary is a change. A new /Sig raises
            // the level to formFilling and a new /DocTimeStamp to ltaUpdates, and both are
            // remembered for the field check at the end.
            if (!isNew) {
                changed(described);
            } else if (type == "/Sig") {
                signature = true;
                note(added, "signature");
                raise(ModificationLevel::formFilling);
            } else {
                documentTimestamp = true;
                note(added, "document timestamp");
                raise(ModificationLevel::ltaUpdates);
            }
        } else if (type == "/DSS" || type == "/VRI") {
            // A DSS or VRI object may be new, or may rewrite one that had the same type.
            if (!was(sameType)) {
                changed(described);
            } else {
                note(added, "document security store");
                raise(ModificationLevel::ltaUpdates);
            }
        } else if (type == "/XRef" || type == "/ObjStm") {
            // The update's own cross-reference stream; an object stream's
            // objects are judged one by one.
            if (!was(sameType)) changed(described);
        } else if (root && o.id == *root) {
            // Only the catalog's changed keys are judged: /DSS and /Extensions are validation
            // data, /AcroForm is settled at the end, and any other key is a change.
            for (const std::string& key : changedKeys(oldBody(), o.body)) {
                if (key == "/DSS" || key == "/Extensions") {
                    note(added, "document security store");
                    raise(ModificationLevel::ltaUpdates);
                } else if (key == "/AcroForm") {
                    signatureFields = true;
                } else {
                    changed("catalog entry " + key);
                }
            }
        } else if (isFormObject(o.body)) {
            // A field, its widget or the form: a value filled in, or the
            // field of a new signature or document timestamp.
            if (!was(isFormObject)) {
                changed(described);
            } else if (typeOf(o.body, "/FT") == "/Sig" || pdf::entryOf(o.body, "/Fields")) {
                signatureFields = true;
            } else {
                note(added, "form field");
                raise(ModificationLevel::formFilling);
            }
        } else if (isAnnotation(o.body)) {
            if (!was(isAnnotation)) {
                changed(described);
            } else {
                note(added, "annotation");
                raise(ModificationLevel::annotations);
            }
        } else if (type == "/Page" && !isNew) {
            const auto keys = changedKeys(oldBody(), o.body);
            // A page rewritten with no changed key, or with only /Annots changed, counts as an
            // annotation; any other changed key is a change of the page.
            if (keys.empty() || (keys.size() == 1 && *keys.begin() == "/Annots")) {
                note(added, "annotation");
                raise(ModificationLevel::annotations);
            } else {
                changed("page (object " + number + ")");
            }
        } else if (isNew && type.empty()) {
            // A stream or dictionary no earlier object points at (validation
            // data, an appearance): only a changed object could make it
            // matter, and that object is judged itself.
        } else {
            // Anything else is a change: a rewritten object that fits none of the cases above, or
            // a new typed one not listed.
            changed(described);
        }
    }
    // The field and the form a document timestamp needs are part of it.
    if (signatureFields) {
        // Example: a new /DocTimeStamp with a new signature field and a rewritten form gives
        // ltaUpdates. The same fields with a new /Sig, or with neither, give formFilling.
        if (documentTimestamp && !signature) {
            raise(ModificationLevel::ltaUpdates);
        } else {
            note(added, signature ? "signature" : "form field");
            raise(ModificationLevel::formFilling);
        }
    }
    return level;
}

}  // namespace korvessa::crypto
