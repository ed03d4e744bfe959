#include "core/pdf/compressed_objects.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/file_util.h"
#include "core/pdf/pades_helper.h"
#include "core/pdf/pdf_syntax.h"
#include "support/object_stream_pdf.h"
#include "support/temp_dir.h"

namespace korvessa::crypto::pdf {
namespace {

namespace fs = std::filesystem;
using Entry = CompressedObjects::Entry;
using CompressedUpdate = test::CompressedUpdate;

const std::string kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";
const std::string kPages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
const std::string kPage = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>";
const std::string kContent = "<< /Length 11 >>\nstream\nBT (x) Tj ET\nendstream";

// A first revision as qpdf --object-streams=generate writes one: everything
// but the content stream packed into an object stream.
std::string compressedPdf(bool predictor = true) {
    return test::withCompressedUpdate("", {{{1, kCatalog}, {2, kPages}, {3, kPage}}, {{4, kContent}}, "1 0 R", predictor});
}

// `pdf` followed by a classic update rewriting these objects in the open.
std::string withClassicUpdate(const std::string& pdf, const std::vector<std::pair<int, std::string>>& objects) {
    std::string out = pdf, xref = "xref\n";
    for (const auto& [number, body] : objects) {
        const std::string digits = std::to_string(out.size());
        xref += std::to_string(number) + " 1\n" + std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
        out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    }
    const std::size_t start = out.size();
    return out + xref + "trailer\n<< /Size 9 /Root 1 0 R /Prev " +
           std::to_string(test::lastNumberAfter(pdf, "startxref", 0)) + " >>\nstartxref\n" + std::to_string(start) +
           "\n%%EOF\n";
}

class CompressedObjectsTest : public ::testing::Test {
protected:
    // The file written, opened; `end` defaults to its size.
    struct Opened {
        fs::path path;
        UniqueFd fd;
        std::uint64_t size;
    };
    Opened open(const std::string& name, const std::string& text) {
        const fs::path p = m_dir.path() / name;
        writeFileText(p, text);
        return {p, UniqueFd(::open(p.c_str(), O_RDONLY | O_CLOEXEC)), text.size()};
    }
    test::TempDir m_dir;
};

// The newest section decides where an object is: a later object stream
// replaces an earlier one, a later classic table's object in the open
// replaces both, and an earlier revision still reads its own version.
TEST_F(CompressedObjectsTest, NewestSectionDecidesWhereAnObjectIs) {
    for (const bool predictor : {true, false}) {
        SCOPED_TRACE(predictor ? "PNG Up rows" : "plain rows");
        const std::string first = compressedPdf(predictor);
        const std::string withForm = kCatalog.substr(0, kCatalog.size() - 2) + "/AcroForm 6 0 R >>";
        const std::string second = test::withCompressedUpdate(first, {{{1, withForm}, {6, "<< /Fields [] >>"}}});
        const std::string opened = "<< /Type /Catalog /Pages 2 0 R /PageMode /UseOutlines >>";
        const std::string third = withClassicUpdate(second, {{1, opened}});

        const auto f = open("objs.pdf", third);
        const CompressedObjects firstRevision(f.fd.get(), f.path, first.size());
        EXPECT_EQ(firstRevision.object(1), kCatalog);
        EXPECT_EQ(firstRevision.object(3), kPage);
        EXPECT_EQ(firstRevision.object(6), std::nullopt);  // not yet in use
        ASSERT_TRUE(firstRevision.locate(4));
        EXPECT_EQ(firstRevision.locate(4)->kind, CompressedObjects::Location::Kind::offset);
        EXPECT_EQ(first.compare(firstRevision.locate(4)->offset, 7, "4 0 obj"), 0);

        const CompressedObjects secondRevision(f.fd.get(), f.path, second.size());
        EXPECT_EQ(secondRevision.object(1), withForm);
        EXPECT_EQ(secondRevision.object(6), "<< /Fields [] >>");
        EXPECT_EQ(secondRevision.object(2), kPages);  // from the first revision's stream

        // Whole file: the classic table's object in the open shadows both
        // streams; the reader of headers takes it from there.
        EXPECT_EQ(CompressedObjects(f.fd.get(), f.path, f.size).object(1), std::nullopt);
        EXPECT_EQ(readObjectByNumber(f.fd.get(), f.path, 1, 0, "Catalog"), opened);
        EXPECT_EQ(readObjectByNumber(f.fd.get(), f.path, 6, 0, "Form"), "<< /Fields [] >>");
        EXPECT_EQ(readObjectByNumber(f.fd.get(), f.path, 3, 0, "Page"), kPage);
    }
}

// A large cross-reference stream starts before the tail where the trailer
// keys are looked for: its dictionary is read by offset.
TEST_F(CompressedObjectsTest, TrailerOfALargeCrossReferenceStream_IsRead) {
    CompressedUpdate update;
    update.compressed = {{1, kCatalog}, {2, kPages}, {3, kPage}};
    update.plain = {{4, kContent}};
    // Incompressible filler objects make the stream longer than the tail.
    std::string noise;
    std::uint32_t x = 12345;
    for (int i = 0; i < 40000; ++i) {
        x = x * 1103515245u + 12345u;
        noise.push_back(static_cast<char>('a' + (x >> 16) % 26));
    }
    for (std::uint64_t n = 5; n < 5 + 3000; ++n) update.plain.push_back({n, "(" + noise.substr(n * 7 % 39000, 8) + ")"});
    const std::string pdf = test::withCompressedUpdate("", update);
    const auto dictionaryAt = pdf.rfind("/Type /XRef");
    ASSERT_LT(dictionaryAt, pdf.size() - PadesHelper::kTailSize);

    const auto f = open("long-xref.pdf", pdf);
    const auto keys = scanTrailer(readTail(f.fd.get(), f.size, f.path));
    ASSERT_TRUE(keys.root);
    EXPECT_EQ(*keys.root, ObjectId(1, 0));
    EXPECT_EQ(keys.size, 3007u);
    EXPECT_EQ(readObjectByNumber(f.fd.get(), f.path, 1, 0, "Catalog"), kCatalog);
}

// ISO 32000-1 7.4.4.4 with the PNG filter types of RFC 2083 6: the rows
// {10 20 30} {11 22 33} written with each filter type.
TEST(UndoPredictor, DecodesEachFilterTypeAndRefusesMalformedRows) {
    const Bytes raw{10, 20, 30, 11, 22, 33};
    const PredictorParameters png{12, 1, 8, 3};
    struct Case {
        const char* name;
        Bytes encoded;
        PredictorParameters parameters;
        std::optional<Bytes> expected;
    } cases[] = {
        {"none", {0, 10, 20, 30, 0, 11, 22, 33}, png, raw},
        {"sub", {1, 10, 10, 10, 1, 11, 11, 11}, png, raw},
        {"up", {2, 10, 20, 30, 2, 1, 2, 3}, png, raw},
        {"average", {3, 10, 15, 20, 3, 6, 7, 7}, png, raw},
        {"paeth", {4, 10, 10, 10, 4, 1, 2, 3}, png, raw},
        {"types differ per row whatever /Predictor says", {0, 10, 20, 30, 2, 1, 2, 3}, {15, 1, 8, 3}, raw},
        // Two colours: the left neighbour is two bytes back.
        {"sub over two-byte pixels", {1, 1, 2, 2, 2}, {11, 2, 8, 2}, Bytes{1, 2, 3, 4}},
        {"TIFF", {10, 10, 10, 11, 11, 11}, {2, 1, 8, 3}, raw},
        {"no predictor", raw, {1, 1, 8, 3}, raw},
        {"partial row", {2, 10, 20, 30, 2, 1}, png, std::nullopt},
        {"unknown filter type", {5, 10, 20, 30, 2, 1, 2, 3}, png, std::nullopt},
        {"unknown predictor", raw, {3, 1, 8, 3}, std::nullopt},
        {"no columns", raw, {12, 1, 8, 0}, std::nullopt},
        {"odd component size", raw, {12, 1, 7, 3}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(undoPredictor(c.encoded, c.parameters), c.expected);
    }
}

// Hostile /W, /Index and /Size values are refused before any row is read;
// rows map to numbers through /Index.
TEST(CompressedObjectsParsing, CrossReferenceStreamRows) {
    // W [1 2 1]: type 1 at offset 10; type 2 in stream 5 at index 3; free.
    const Bytes rows{1, 0, 10, 0, 2, 0, 5, 3, 0, 0, 0, 0};
    struct Case {
        const char* name;
        std::string dictionary;
        std::size_t maxEntries;
        bool ok;
        std::vector<std::uint64_t> numbers;  // of the entries read
    } cases[] = {
        {"default index", "<< /Size 3 /W [1 2 1] >>", 100, true, {0, 1}},
        {"index ranges", "<< /Size 30 /W [1 2 1] /Index [7 1 20 2] >>", 100, true, {7, 20}},
        {"type field left out means type 1", "<< /Size 4 /W [0 2 1] >>", 100, true, {0, 1, 2, 3}},
        {"field wider than eight bytes", "<< /Size 1 /W [1 9 1] >>", 100, false, {}},
        {"two widths", "<< /Size 3 /W [1 2] >>", 100, false, {}},
        {"zero-width rows", "<< /Size 3 /W [0 0 0] >>", 100, false, {}},
        {"no widths", "<< /Size 3 >>", 100, false, {}},
        {"no size", "<< /W [1 2 1] >>", 100, false, {}},
        {"odd index", "<< /Size 3 /W [1 2 1] /Index [0 2 5] >>", 100, false, {}},
        {"index count beyond the bound", "<< /Size 3 /W [1 2 1] /Index [0 4000000000] >>", 100, false, {}},
        {"index count overflowing", "<< /Size 3 /W [1 2 1] /Index [0 1 1 18446744073709551615] >>", 100, false, {}},
        {"number beyond the largest", "<< /Size 3 /W [1 2 1] /Index [8388607 3] >>", 100, false, {}},
        {"fewer rows than the index", "<< /Size 4 /W [1 2 1] >>", 100, false, {}},
        {"more rows than allowed", "<< /Size 3 /W [1 2 1] >>", 2, false, {}},
        {"index of names", "<< /Size 3 /W [1 2 1] /Index [/a 3] >>", 100, false, {}},
        {"value nested too deeply", "<< /Size 3 /W [1 2 1] /X " + std::string(300, '[') + " >>", 100, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Entry> out;
        EXPECT_EQ(CompressedObjects::xrefStreamEntries(c.dictionary, rows, out, c.maxEntries), c.ok);
        if (!c.ok) continue;
        std::vector<std::uint64_t> numbers;
        for (const Entry& e : out) numbers.push_back(e.number);
        EXPECT_EQ(numbers, c.numbers);
    }
    std::vector<Entry> out;
    ASSERT_TRUE(CompressedObjects::xrefStreamEntries("<< /Size 3 /W [1 2 1] >>", rows, out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(std::tuple(out[0].type, out[0].field2, out[0].field3), std::tuple(std::uint8_t{1}, 10ull, 0u));
    EXPECT_EQ(std::tuple(out[1].type, out[1].field2, out[1].field3), std::tuple(std::uint8_t{2}, 5ull, 3u));
}

TEST(CompressedObjectsParsing, ObjectStreamHeader) {
    const std::string data = "1 0 2 6 << >>\n[1 2]";
    const auto bytes = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    struct Case {
        const char* name;
        std::string dictionary;
        std::string data;
        std::vector<std::pair<std::uint64_t, std::string>> expected;
    } cases[] = {
        {"two objects", "<< /Type /ObjStm /N 2 /First 8 >>", data, {{1, "<< >>"}, {2, "[1 2]"}}},
        {"too many objects", "<< /Type /ObjStm /N 70000 /First 8 >>", data, {}},
        {"first past the data", "<< /Type /ObjStm /N 2 /First 99 >>", data, {}},
        {"fewer pairs than /N", "<< /Type /ObjStm /N 3 /First 8 >>", data, {}},
        {"offsets falling", "<< /Type /ObjStm /N 2 /First 8 >>", "1 6 2 0 << >>\n[1 2]", {}},
        {"offset past the data", "<< /Type /ObjStm /N 2 /First 8 >>", "1 0 2 99 << >>\n[1 2]", {}},
        {"no /N", "<< /Type /ObjStm /First 8 >>", data, {}},
        {"value nested too deeply", "<< /Type /ObjStm /N 2 /First 8 /X " + std::string(300, '[') + " >>", data, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CompressedObjects::objectStreamObjects(c.dictionary, bytes(c.data)), c.expected);
    }
}

// A /Prev cycle, a cross-reference or object stream that inflates past its
// bound, and a stream that does not list the object where the index says:
// the reader ends, finds nothing where nothing can be trusted, and never
// throws.
TEST_F(CompressedObjectsTest, HostileFiles_EndTheWalkWithoutThrowing) {
    const std::string first = compressedPdf();
    const std::string second = test::withCompressedUpdate(first, {{{6, "<< /Fields [] >>"}}});
    const std::size_t xrefAt = test::lastNumberAfter(second, "startxref", 0);

    // The newest section's /Prev names itself: what it defines stands.
    std::string cycle = second;
    const auto prev = cycle.rfind("/Prev ");
    cycle.replace(prev, cycle.find(' ', prev + 6) - prev, "/Prev " + std::to_string(xrefAt));
    {
        const auto f = open("cycle.pdf", cycle);
        const CompressedObjects reader(f.fd.get(), f.path, f.size);
        EXPECT_EQ(reader.object(6), "<< /Fields [] >>");
        EXPECT_EQ(reader.object(1), std::nullopt);
    }

    // A classic table of empty subsections, more than one table may hold,
    // in front of the streams: the walk ends there.
    std::string subsections = first;
    const std::size_t tableAt = subsections.size();
    subsections += "xref\n";
    for (int i = 0; i < 70000; ++i) subsections += "0 0\n";
    subsections += "trailer\n<< /Size 8 /Root 1 0 R /Prev " + std::to_string(test::lastNumberAfter(first, "startxref", 0)) +
                   " >>\nstartxref\n" + std::to_string(tableAt) + "\n%%EOF\n";
    {
        const auto f = open("subsections.pdf", subsections);
        EXPECT_EQ(CompressedObjects(f.fd.get(), f.path, f.size).object(1), std::nullopt);
        // 10000 of them are allowed; the stream behind is then read.
        std::string ok = subsections;
        ok.erase(tableAt + 5, 4 * 60000);
        const auto g = open("fewer.pdf", ok);
        EXPECT_EQ(CompressedObjects(g.fd.get(), g.path, g.size).object(1), kCatalog);
    }

    // 17 MiB of zeros compress to a few KiB.
    const std::string bomb = test::deflate(std::string(17u << 20, '\0'));
    std::string xrefBomb = first;
    xrefBomb += "9 0 obj\n<< /Type /XRef /Size 10 /W [1 4 2] /Filter /FlateDecode /Length " +
                std::to_string(bomb.size()) + " >>\nstream\n" + bomb + "\nendstream\nendobj\nstartxref\n" +
                std::to_string(first.size()) + "\n%%EOF\n";
    {
        const auto f = open("xref-bomb.pdf", xrefBomb);
        EXPECT_EQ(CompressedObjects(f.fd.get(), f.path, f.size).object(1), std::nullopt);
    }

    // An object stream that inflates past its bound.
    const std::string objBomb = test::withCompressedUpdate(
        "", {{}, {{4, kContent}, {5, "<< /Type /ObjStm /N 3 /First 12 /Filter /FlateDecode /Length " +
                                         std::to_string(bomb.size()) + " >>\nstream\n" + bomb + "\nendstream"}}});
    {
        const auto f = open("objstm-bomb.pdf", objBomb);
        EXPECT_TRUE(CompressedObjects::objectsOfStreamAt(f.fd.get(), f.path, objBomb.find("5 0 obj")).empty());
    }

    // The index puts object 1 first in the stream, whose header lists 9.
    CompressedUpdate mislabelled{{{1, kCatalog}, {2, kPages}, {3, kPage}}, {{4, kContent}}};
    mislabelled.listedAs = {9, 2, 3};
    {
        const auto f = open("mislabelled.pdf", test::withCompressedUpdate("", mislabelled));
        const CompressedObjects reader(f.fd.get(), f.path, f.size);
        EXPECT_EQ(reader.object(1), std::nullopt);
        EXPECT_EQ(reader.object(2), kPages);
    }
}

}  // namespace
}  // namespace korvessa::crypto::pdf
