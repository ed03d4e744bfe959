/*
 * Unit tests for the PAdES signing helper. A small access struct calls the helper's
 * underscore-named steps directly, and builders write classic PDFs with exact cross-reference
 * offsets so each test can control trailer keys, object headers and appended revisions. The single
 * steps are checked first: trailer and header scanning, reading an object, rewriting the catalog's
 * /AcroForm, and date and text encoding. Then prepareForSigning runs end to end on files in a
 * temporary directory, and the incremental update it appends is compared byte for byte. The
 * embedSignature tests need a prepared file and its PadesPrepareResult, so they always run
 * preparation first. Errors are compared by their exception text through the message helper.
 */
#include "core/pdf/pades_helper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/base/file_util.h"
#include "core/crypto/digest.h"
#include "support/temp_dir.h"

namespace korvessa::crypto {

// Forwards to the helper's internal steps. Inputs that those steps take as bytes are wrapped with
// asBytes; the catalog and form steps take the dictionary text as is.
struct PadesHelperTestAccess {
    static PdfInfo parsePdf(std::string_view pdf) { return PadesHelper::_parsePdf(asBytes(pdf)); }
    static std::string readObjectContent(std::string_view pdf, std::uint64_t offset) {
        return PadesHelper::_readObjectContent(asBytes(pdf), offset);
    }
    static std::string addAcroForm(std::string_view catalog, std::uint64_t number) {
        return PadesHelper::_addAcroFormToCatalog(catalog, number);
    }
    static std::optional<std::string> acroFormOf(std::string_view catalog) { return PadesHelper::_acroFormOf(catalog); }
    static std::string mergeAcroForm(std::string_view form, std::string_view fields, std::uint64_t number) {
        return PadesHelper::_mergeAcroForm(form, fields, number);
    }
    static std::string fieldNameAfter(std::string_view fields) { return PadesHelper::_fieldNameAfter(fields); }
    static std::string formatPdfDate(DateTime t) { return PadesHelper::_formatPdfDate(t); }
    // Encodes first and escapes second, so the escaping also sees the UTF-16 bytes that encoding
    // produced. That order is what the Reason tests below check.
    static std::string reasonLiteral(std::string_view utf8) {
        return PadesHelper::_pdfStringEscape(PadesHelper::_encodeTextString(utf8));
    }
};

namespace {

using Access = PadesHelperTestAccess;
namespace fs = std::filesystem;

// A classic PDF with one xref subsection per object, so every offset is
// right. `objects` are (number, body) in file order; the trailer names
// object `root` and carries `trailerExtra`.
struct PdfSpec {
    // The smallest usable document: catalog 1, page tree 2 and one page 3. Tests append objects to
    // this list, or replace it to move the catalog.
    std::vector<std::pair<int, std::string>> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"},
    };
    // Becomes "/Root 1 0 R" in the trailer. Tests point it at a missing object to provoke the
    // catalog-not-found error.
    std::string root = "1 0";
    // Inserted verbatim inside the trailer dictionary after /Root. An empty string leaves the
    // trailer without /Size.
    std::string trailerExtra = " /Size 4";
    // Lets a test choose the last bytes of the file, including none at all.
    std::string ending = "\n";  // after %%EOF
};

// Each object's offset is taken before its header is written. The xref table then gets one "N 1"
// subsection per object, so object numbers need not be contiguous or unique. Each entry is a
// 10-digit zero-padded offset, generation 00000 and "n". The first object always sits at offset 9,
// right after the 9-byte "%PDF-1.7\n".
std::string makePdf(const PdfSpec& spec) {
    std::string pdf = "%PDF-1.7\n";
    std::vector<std::pair<int, std::size_t>> offsets;
    for (const auto& [number, body] : spec.objects) {
        offsets.emplace_back(number, pdf.size());
        pdf += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    // Entry for object 0, the head of the free list, with generation 65535.
    pdf += "xref\n0 1\n0000000000 65535 f \n";
    for (const auto& [number, offset] : offsets) {
        std::string o = std::to_string(offset);
        // Offsets must have at most ten digits for the padding count to stay valid; the test files
        // are far smaller than that.
        pdf += std::to_string(number) + " 1\n" + std::string(10 - o.size(), '0') + o + " 00000 n \n";
    }
    pdf += "trailer\n<< /Root " + spec.root + " R" + spec.trailerExtra + " >>\nstartxref\n" + std::to_string(xref) +
           "\n%%EOF" + spec.ending;
    return pdf;
}

// Finds the last "startxref" line and returns the digits after it, skipping the 10 characters of
// keyword and line feed. This gives the newest xref offset, which is both the expected
// previousXrefOffset and the /Prev of a new revision.
std::string lastStartxref(const std::string& pdf) {
    const auto at = pdf.rfind("startxref\n");
    return pdf.substr(at + 10, pdf.find('\n', at + 10) - at - 10);
}

// Appends an update that rewrites `number` with `body` (ISO 32000-1 7.5.6).
std::string appendRevision(std::string pdf, int number, const std::string& body, const std::string& trailer) {
    // The new revision's /Prev must name the xref section that was newest before this append.
    const std::string prev = lastStartxref(pdf);
    // Callers pass files ending in a line feed, so the new header starts its own line at this
    // offset.
    const std::size_t offset = pdf.size();
    pdf += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    const std::size_t xref = pdf.size();
    std::string o = std::to_string(offset);
    // A one-entry xref subsection covers only the rewritten object; every other object is still
    // found through /Prev.
    pdf += "xref\n" + std::to_string(number) + " 1\n" + std::string(10 - o.size(), '0') + o + " 00000 n \n";
    pdf += "trailer\n<< " + trailer + " /Prev " + prev + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// Builds a UTC time point from calendar fields so the date checks do not depend on the local time
// zone.
DateTime utc(int y, int mo, int d, int h, int mi, int s) {
    using namespace std::chrono;
    return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s};
}

// Exceptions that do not derive from std::exception propagate. Returning "(no exception)" on
// success lets table-driven cases compare success and failure as plain strings.
std::string message(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no exception)";
}

// ---- _parsePdf ---------------------------------------------------------------

TEST(PadesHelperParse, OneRevision_ReadsTrailerKeysAndHeaders) {
    PdfSpec spec;
    // Object 41 makes the highest header 41 although the file holds only four objects.
    spec.objects.emplace_back(41, "<< /Filler true >>");
    spec.trailerExtra = " /Size 42 /ID [<0A1b><FF00>]";
    const std::string pdf = makePdf(spec);

    const PdfInfo info = Access::parsePdf(pdf);
    EXPECT_EQ(info.rootObjectNumber, 1u);
    EXPECT_EQ(info.rootGeneration, 0u);
    EXPECT_EQ(info.catalogOffset, pdf.find("1 0 obj"));
    EXPECT_EQ(std::to_string(info.previousXrefOffset), lastStartxref(pdf));
    EXPECT_EQ(info.highestObjectNumber, 41u);
    EXPECT_EQ(info.size, 42u);
    // The ID is kept as raw text, brackets and hex case as written.
    EXPECT_EQ(info.id, "[<0A1b><FF00>]");
}

TEST(PadesHelperParse, UpdatedFile_TakesTheLastTrailerAndTheLastCatalogHeader) {
    PdfSpec spec;
    spec.trailerExtra = " /Size 4 /ID [<AA><BB>]";
    const std::string first = makePdf(spec);
    // The second revision rewrites the catalog and replaces /Size and /ID in a trailer that chains
    // back with /Prev.
    const std::string pdf =
        appendRevision(first, 1, "<< /Type /Catalog /Pages 2 0 R /Lang (tr) >>", "/Size 5 /Root 1 0 R /ID [<AA><CC>]");

    const PdfInfo info = Access::parsePdf(pdf);
    // The catalog offset must be the later copy's, which lies past the end of the first revision.
    EXPECT_EQ(info.catalogOffset, pdf.rfind("1 0 obj"));
    EXPECT_GE(info.catalogOffset, first.size());
    EXPECT_EQ(std::to_string(info.previousXrefOffset), lastStartxref(pdf));
    EXPECT_EQ(info.size, 5u);
    EXPECT_EQ(info.id, "[<AA><CC>]");
}

TEST(PadesHelperParse, NoSizeOrId_LeavesThemAbsent) {
    PdfSpec spec;
    // Removes /Size from the trailer, so the optional fields stay empty and the highest number
    // comes from headers 1 to 3 alone.
    spec.trailerExtra = "";
    const PdfInfo info = Access::parsePdf(makePdf(spec));
    EXPECT_FALSE(info.size.has_value());
    EXPECT_FALSE(info.id.has_value());
    EXPECT_EQ(info.highestObjectNumber, 3u);
}

// Which runs of text count as object headers: "\b(\d+)\s+(\d+)\s+obj\b".
TEST(PadesHelperParse, ObjectHeaders_MatchOnlyAtWordBoundaries) {
    // Each probe is placed after a closed string in the body of a second object numbered 3. A
    // highest value of 3 means the probe was not taken as a header; 7 from "007" shows that
    // leading zeros are read as a number.
    struct Case {
        const char* probe;
        std::uint64_t highest;
    } const cases[] = {
        {"12 0 obj", 12},
        {"12\r\n0\t\fobj", 12},
        {"(x)12 0 obj", 12},
        {"007 0 obj", 7},
        {"x12 0 obj", 3},
        {"12 0 objx", 3},
        {"12 0obj", 3},
        {"12 0 endobj", 3},
        {"12 x 0 obj", 3},
        {"12_0 0 obj", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.probe);
        PdfSpec spec;
        // The probe follows ") ", so "(x)12 0 obj" tests that a closing parenthesis also counts as
        // a boundary.
        spec.objects.emplace_back(3, std::string("(") + "padding) " + c.probe + " ");
        EXPECT_EQ(Access::parsePdf(makePdf(spec)).highestObjectNumber, c.highest);
    }
}

// A linearized file keeps its full /Size in the first-page trailer near the
// start; the closing cross-reference stream's /Size counts only its own
// objects. Compressed objects have no header, so the largest /Size anywhere
// bounds the numbers in use.
TEST(PadesHelperParse, LargestSizeAnywhere_BoundsTheHighestObjectNumber) {
    PdfSpec spec;
    // The /Size 11 of a cross-reference stream dictionary gives 10 as the highest number, while
    // info.size still reports the trailer's 2.
    spec.objects.emplace_back(4, "<< /Type /XRef /Size 11 /W [1 2 1] /Length 0 >>");
    spec.trailerExtra = " /Size 2";
    const PdfInfo info = Access::parsePdf(makePdf(spec));
    EXPECT_EQ(info.highestObjectNumber, 10u);
    EXPECT_EQ(info.size, 2u);

    // /Sizes, /XSize and a /Size holding an array are not a /Size with a number, so only header 4
    // counts.
    spec.objects.back().second = "<< /Sizes 90 /XSize 80 /Size [ 70 ] >>";
    EXPECT_EQ(Access::parsePdf(makePdf(spec)).highestObjectNumber, 4u);
}

// What a content stream shows is no object of the file: a 20-digit "header"
// there once wrapped the new object numbers round to 0, 1 and 2.
TEST(PadesHelperParse, StreamData_HoldsNeitherHeadersNorSizes) {
    // "stream" right after ">>" and followed by an end of line starts data that is skipped up to
    // "endstream". Text after endstream is scanned again, so the third case reaches 60. The xref
    // stream case counts its dictionary's /Size 30 (highest 29) and ignores the /Size 99 in its
    // data.
    struct Case {
        const char* name;
        std::string object4;
        std::uint64_t highest;
    } const cases[] = {
        {"header in a content stream", "<< /Length 40 >>\nstream\n(99999999999999999999 0 obj) Tj\nendstream", 4},
        {"size in a content stream", "<< /Length 40 >>stream\r\n/Size 99999999999999999999\nendstream", 4},
        {"a header after the stream counts", "<< /Length 9 >>\nstream\n50 0 obj\nendstream 60 0 obj", 60},
        // Not stream data: "stream" without ">>" before it or without an
        // end-of-line after it is searched like any text.
        {"keyword inside a string", "<< /T (a stream\n50 0 obj) >>", 50},
        {"keyword without end of line", "<< /L 1 >> stream 50 0 obj endstream", 50},
        {"xref stream dictionary", "<< /Type /XRef /Size 30 >>\nstream\n/Size 99\nendstream", 29},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PdfSpec spec;
        spec.objects.emplace_back(4, c.object4);
        EXPECT_EQ(Access::parsePdf(makePdf(spec)).highestObjectNumber, c.highest);
    }
}

// ISO 32000-1 C.2: object numbers end at 8,388,607 and the update takes
// three more.
TEST(PadesHelperParse, ObjectNumbersPastTheLimit_AreRefused) {
    // Compared with rfind(..., 0), which is a starts-with test, so the message may carry more
    // after this prefix.
    const std::string refused = "The PDF has no free object numbers left";
    struct Case {
        const char* name;
        std::string object4;
        std::string trailerExtra;
        bool accepted;
    } const cases[] = {
        {"room for exactly three", "8388604 0 obj << >>", " /Size 5", true},
        {"one short", "8388605 0 obj << >>", " /Size 5", false},
        {"20-digit header outside streams", "99999999999999999999 0 obj << >>", " /Size 5", false},
        {"trailer size at the limit", "<< >>", " /Size 8388605", true},
        {"trailer size past the limit", "<< >>", " /Size 8388606", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PdfSpec spec;
        spec.objects.emplace_back(4, c.object4);
        spec.trailerExtra = c.trailerExtra;
        const std::string error = message([&] { Access::parsePdf(makePdf(spec)); });
        if (c.accepted)
            EXPECT_EQ(error, "(no exception)");
        else
            EXPECT_EQ(error.rfind(refused, 0), 0u) << error;
    }
}

// A signed copy is written in clear and without /Encrypt: no reader could
// open it, so an encrypted document is refused from its trailer alone.
TEST(PadesHelperParse, EncryptedTrailer_IsRefusedAndInfoIsRead) {
    // Both the indirect and the direct form of /Encrypt are refused. /EncryptMetadata is a
    // different key and must not match.
    const std::string refused = "Encrypted PDFs cannot be signed yet.";
    struct Case {
        const char* name;
        std::string trailerExtra;
        std::string error;
    } const cases[] = {
        {"indirect /Encrypt", " /Size 4 /Encrypt 3 0 R", refused},
        {"direct /Encrypt", " /Size 4 /Encrypt<< /Filter /Standard /V 2 >>", refused},
        {"plain", " /Size 4 /Info 3 0 R", "(no exception)"},
        {"other keys starting with Encrypt", " /Size 4 /EncryptMetadata false /Info 3 0 R", "(no exception)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PdfSpec spec;
        spec.trailerExtra = c.trailerExtra;
        // Stays empty when parsing throws, so the /Info check runs only for accepted trailers.
        std::optional<PdfInfo> info;
        EXPECT_EQ(message([&] { info = Access::parsePdf(makePdf(spec)); }), c.error);
        if (info) {
            // In the accepted cases, /Info 3 0 R must be read as object 3.
            ASSERT_TRUE(info->infoReference);
            EXPECT_EQ(info->infoReference->first, 3u);
        }
    }
}

TEST(PadesHelperParse, CatalogHeaderWithLeadingZeros_IsNotTheCatalog) {
    PdfSpec spec;
    std::string pdf = makePdf(spec);
    // "01 0 obj" still counts toward the highest number, but the catalog lookup wants the exact
    // header "1 0 obj", so the root is not found.
    pdf.replace(pdf.find("1 0 obj"), 7, "01 0 obj");
    EXPECT_EQ(message([&] { Access::parsePdf(pdf); }), "Catalog object (1 0 obj) not found.");
}

TEST(PadesHelperParse, BrokenTrailers_FailWithTheirMessages) {
    PdfSpec noRoot;
    noRoot.root = "1 0";
    std::string withoutRoot = makePdf(noRoot);
    // Replaces the 11 characters of "/Root 1 0 R" so the reference lacks its R.
    withoutRoot.replace(withoutRoot.find("/Root 1 0 R"), 11, "/Root 1 0 X");

    PdfSpec otherRoot;
    otherRoot.root = "7 0";

    std::string startxrefTooEarly = makePdf(PdfSpec{});
    // A comment of kTailSize bytes after %%EOF pushes startxref out of the end window that the
    // helper searches.
    startxrefTooEarly += "%" + std::string(PadesHelper::kTailSize, 'x') + "\n";

    struct Case {
        const char* name;
        std::string pdf;
        const char* message;
    } const cases[] = {
        {"no startxref", "%PDF-1.7\ntrailer << /Root 1 0 R >>\n%%EOF\n", "startxref not found near end of PDF."},
        {"startxref before the tail", startxrefTooEarly, "startxref not found near end of PDF."},
        {"startxref without number", "%PDF-1.7\n<< /Root 1 0 R >>\nstartxref\n%%EOF\n",
         "startxref not found near end of PDF."},
        {"no /Root reference", withoutRoot, "/Root reference not found in trailer."},
        {"catalog missing", makePdf(otherRoot), "Catalog object (7 0 obj) not found."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(message([&] { Access::parsePdf(c.pdf); }), c.message);
    }
}

// ---- _readObjectContent -------------------------------------------------------

TEST(PadesHelperReadObject, ReturnsTheTrimmedTextUpToEndobj) {
    // The offset points at the header. The result is the text between "obj" and "endobj", trimmed
    // of spaces, tabs, CR and LF on both ends; the following object 6 is not read.
    const std::string pdf = "%PDF\n5 0 obj \r\n << /A 1 >>\n\t endobj\n6 0 obj << >> endobj";
    EXPECT_EQ(Access::readObjectContent(pdf, pdf.find("5 0 obj")), "<< /A 1 >>");
    // Without "endobj" the error names the offset it started from.
    EXPECT_EQ(message([&] { Access::readObjectContent("%PDF\n9 0 obj << >>", 5); }), "endobj not found after offset 5.");
}

// ---- _addAcroFormToCatalog ----------------------------------------------------

// The catalog keeps its entries, as written and in order, and only the new
// /AcroForm reference: an old one, direct or indirect, is not left beside it.
TEST(PadesHelperCatalog, KeepsEveryEntryButTheOldAcroForm) {
    // The scan for the matching ">>" skips literal strings, with nesting and backslash escapes, as
    // well as hex strings and % comments up to the line end. A top-level /AcroForm is dropped
    // whether it is a reference or a nested dictionary, and the new reference is appended last. An
    // /AcroForm inside a nested dictionary, and keys that only begin with "AcroForm", are kept.
    struct Case {
        const char* name;
        const char* catalog;
        const char* expected;
    } const cases[] = {
        {"plain", "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Catalog /Pages 2 0 R /AcroForm 42 0 R >>"},
        {"compact", "<</Type/Catalog/Pages 2 0 R>>", "<< /Type /Catalog /Pages 2 0 R /AcroForm 42 0 R >>"},
        {"nested dictionaries", "<< /Pages 2 0 R /VP << /A << /B 1 >> >> /Z 1 >>",
         "<< /Pages 2 0 R /VP << /A << /B 1 >> >> /Z 1 /AcroForm 42 0 R >>"},
        {"text after the dictionary is dropped", "<< /Pages 2 0 R >> trailing junk",
         "<< /Pages 2 0 R /AcroForm 42 0 R >>"},
        {"string with >>", "<< /Lang (a >> b) /Pages 2 0 R >>", "<< /Lang (a >> b) /Pages 2 0 R /AcroForm 42 0 R >>"},
        {"nested parentheses", "<< /T (a (b >> c) d) >>", "<< /T (a (b >> c) d) /AcroForm 42 0 R >>"},
        {"escaped unbalanced parenthesis", R"(<< /T (a \( >> b) /U (c\\) >>)",
         R"(<< /T (a \( >> b) /U (c\\) /AcroForm 42 0 R >>)"},
        {"escaped closing parenthesis", R"(<< /T (x\) >> y) >>)", R"(<< /T (x\) >> y) /AcroForm 42 0 R >>)"},
        {"string with <<", "<< /T (<<) /Pages 2 0 R >>", "<< /T (<<) /Pages 2 0 R /AcroForm 42 0 R >>"},
        {"hex string before >>", "<< /Pages 2 0 R /X <0AFF>>>", "<< /Pages 2 0 R /X <0AFF> /AcroForm 42 0 R >>"},
        {"comment with a bracket", "<< /Pages 2 0 R % a ) or >>\n/Z 1 >>", "<< /Pages 2 0 R /Z 1 /AcroForm 42 0 R >>"},
        {"array of references", "<< /OCProperties << /OCGs [5 0 R 6 0 R] >> >>",
         "<< /OCProperties << /OCGs [5 0 R 6 0 R] >> /AcroForm 42 0 R >>"},
        {"indirect AcroForm replaced", "<< /AcroForm 7 0 R /Pages 2 0 R >>", "<< /Pages 2 0 R /AcroForm 42 0 R >>"},
        {"indirect AcroForm across lines", "<< /Pages 2 0 R /AcroForm\r\n17\n0\tR>>",
         "<< /Pages 2 0 R /AcroForm 42 0 R >>"},
        {"direct AcroForm replaced", "<< /AcroForm << /Fields [5 0 R] /DR << /F 1 >> >> /Pages 2 0 R >>",
         "<< /Pages 2 0 R /AcroForm 42 0 R >>"},
        {"direct AcroForm without space", "<</AcroForm<</Fields[5 0 R]>>/Pages 2 0 R>>",
         "<< /Pages 2 0 R /AcroForm 42 0 R >>"},
        {"AcroForm twice", "<< /AcroForm 7 0 R /AcroForm << /Fields [] >> >>", "<< /AcroForm 42 0 R >>"},
        {"AcroForm in a nested dictionary kept", "<< /Names << /AcroForm 7 0 R >> >>",
         "<< /Names << /AcroForm 7 0 R >> /AcroForm 42 0 R >>"},
        {"other keys starting AcroForm kept", "<< /AcroFormX 7 0 R >>", "<< /AcroFormX 7 0 R /AcroForm 42 0 R >>"},
    };
    // Each case asks for object 42 as the new form, so each expected output ends in "/AcroForm 42
    // 0 R >>".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Access::addAcroForm(c.catalog, 42), c.expected);
    }
}

// The new form keeps what the old one had: its fields, then the new one;
// resources, default appearance and NeedAppearances as written; SigFlags 3.
TEST(PadesHelperCatalog, NewFormKeepsTheOldFieldsAndSettings) {
    // fields is the text inside the old /Fields brackets. The new field reference 43 goes after
    // it, keeping its inner line break. Other entries of the old form stay in place, and /SigFlags
    // is written as 3 even where the old form had 1. The field name is "Signature" plus the count
    // of old references plus one: none gives Signature1, two give Signature3.
    struct Case {
        const char* name;
        const char* form;
        const char* fields;
        const char* expected;
        const char* fieldName;
    } const cases[] = {
        {"no form", "", "", "<< /Fields [43 0 R] /SigFlags 3 >>", "Signature1"},
        {"one signature before", "<< /Fields [12 0 R] /SigFlags 3 >>", "12 0 R",
         "<< /Fields [12 0 R 43 0 R] /SigFlags 3 >>", "Signature2"},
        {"fillable form", "<< /Fields [5 0 R 6 0 R] /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 9 0 R >> >> "
         "/NeedAppearances true /SigFlags 1 >>",
         " 5 0 R\n6 0 R ",
         "<< /Fields [5 0 R\n6 0 R 43 0 R] /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 9 0 R >> >> "
         "/NeedAppearances true /SigFlags 3 >>",
         "Signature3"},
        {"empty field list", "<< /Fields [] /DR 8 0 R >>", "", "<< /Fields [43 0 R] /DR 8 0 R /SigFlags 3 >>",
         "Signature1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Access::mergeAcroForm(c.form, c.fields, 43), c.expected);
        EXPECT_EQ(Access::fieldNameAfter(c.fields), c.fieldName);
    }
    // acroFormOf returns the raw value text, a reference or a nested dictionary, and nullopt when
    // the catalog has no /AcroForm.
    EXPECT_EQ(Access::acroFormOf("<< /Pages 2 0 R /AcroForm 7 0 R >>"), "7 0 R");
    EXPECT_EQ(Access::acroFormOf("<< /AcroForm << /Fields [] >> >>"), "<< /Fields [] >>");
    EXPECT_EQ(Access::acroFormOf("<< /Pages 2 0 R >>"), std::nullopt);
    // A form value that is an array, not a dictionary, is refused.
    EXPECT_EQ(message([] { Access::mergeAcroForm("[1 0 R]", "", 43); }),
              "The document's form (/AcroForm) is not a dictionary.");
}

TEST(PadesHelperCatalog, MalformedCatalogs_FailWithTheirMessages) {
    // With no "<<" at all there is no dictionary to edit.
    EXPECT_EQ(message([] { Access::addAcroForm("/Type /Catalog", 6); }), "Catalog dict not found.");
    // The inner dictionary uses up the only ">>", so the outer one never closes.
    EXPECT_EQ(message([] { Access::addAcroForm("<< /Pages 2 0 R << /A 1 >>", 6); }),
              "Could not find matching >> in catalog.");
    // The ">>" inside the string does not count, and the final single ">" is no closing bracket.
    EXPECT_EQ(message([] { Access::addAcroForm("<< /T (never closed >>) >", 6); }),
              "Could not find matching >> in catalog.");
}

// ---- text ---------------------------------------------------------------------

TEST(PadesHelperText, PdfDate_IsUtcWithZeroOffset) {
    using namespace std::chrono_literals;
    // The layout is four-digit year, then month, day, hour, minute and second, then a zero offset
    // written +00'00'.
    EXPECT_EQ(Access::formatPdfDate(utc(2026, 3, 5, 8, 9, 7)), "20260305080907+00'00'");
    // Adding 999 ms still yields second 59, so fractions are dropped, not rounded up.
    EXPECT_EQ(Access::formatPdfDate(utc(2026, 12, 31, 23, 59, 59) + 999ms), "20261231235959+00'00'");
    EXPECT_EQ(Access::formatPdfDate(utc(2001, 2, 3, 4, 5, 6)), "20010203040506+00'00'");
}

TEST(PadesHelperText, Reason_IsEncodedAndEscapedForALiteralString) {
    using namespace std::string_literals;
    // Text whose characters all fit in one byte is written one byte each. Any character beyond
    // U+00FF switches the whole string to UTF-16BE behind a FE FF mark, and characters beyond the
    // BMP become surrogate pairs. After encoding, every byte equal to a parenthesis, backslash or
    // CR is escaped. A truncated UTF-8 sequence becomes U+FFFD.
    struct Case {
        const char* name;
        std::string reason;
        std::string literal;
    } const cases[] = {
        {"ASCII", "Approved", "Approved"},
        {"parentheses", "Approved (final)", R"(Approved \(final\))"},
        {"backslash", R"(C:\docs)", R"(C:\\docs)"},
        {"carriage return", "a\r\nb", "a\\r\nb"},
        {"Latin-1 in one byte each", "Größe é", "Gr\xF6\xDF" "e \xE9"},
        {"Turkish beyond U+00FF as UTF-16BE", "İmza ğ",
         "\xFE\xFF\x01\x30\x00m\x00z\x00" "a\x00 \x01\x1F"s},
        {"UTF-16 bytes that need escapes", "ş(Ĩ\\č",  // U+0128 holds 0x28, U+010D holds 0x0D
         "\xFE\xFF\x01\x5F\x00\\(\x01\\(\x00\\\\\x01\\r"s},
        {"beyond the BMP as a surrogate pair", "ı😀", "\xFE\xFF\x01\x31\xD8\x3D\xDE\x00"s},
        {"malformed UTF-8 becomes U+FFFD", "a\xC3", "\xFE\xFF\x00" "a\xFF\xFD"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Compared as hex so that a failure shows readable bytes.
        EXPECT_EQ(toHex(asBytes(Access::reasonLiteral(c.reason))), toHex(asBytes(c.literal)));
    }
}

// ---- prepareForSigning ---------------------------------------------------------

class PadesPrepareTest : public ::testing::Test {
protected:
    // Writes the bytes into the test's temporary directory and returns the full path.
    fs::path write(const std::string& name, const std::string& bytes) {
        const fs::path p = m_dir.path() / name;
        writeFileText(p, bytes);
        return p;
    }
    // Always reads in.pdf and writes out.pdf with a fixed signing time, so /M in the output is
    // predictable.
    PadesPrepareResult prepare(const std::string& pdf, HashAlgorithm alg = HashAlgorithm::sha256,
                               const std::optional<std::string>& reason = std::nullopt) {
        return PadesHelper::prepareForSigning(alg, write("in.pdf", pdf), out(), reason, utc(2026, 1, 2, 3, 4, 5));
    }
    fs::path out() const { return m_dir.path() / "out.pdf"; }
    std::string output() const { return readFileText(out()); }
    // Sorted names let the failure tests check that nothing but the input was left in the
    // directory.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_dir.path())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Created anew for each test, since gtest builds a fresh fixture per TEST_F.
    test::TempDir m_dir;
};

// Zero-pads to ten digits, the width of offsets in a classic xref entry.
std::string ten(std::uint64_t v) {
    std::string s = std::to_string(v);
    return std::string(10 - s.size(), '0') + s;
}

TEST_F(PadesPrepareTest, Placeholder_ByteRangeAndDigestCoverAllButTheContents) {
    const std::string input = makePdf(PdfSpec{});
    const struct {
        HashAlgorithm algorithm;
        DigestKind kind;
    } cases[] = {{HashAlgorithm::sha256, DigestKind::sha256},
                 {HashAlgorithm::sha384, DigestKind::sha384},
                 {HashAlgorithm::sha512, DigestKind::sha512}};
    for (const auto& c : cases) {
        SCOPED_TRACE(name(c.algorithm));
        const auto r = prepare(input, c.algorithm);
        const std::string pdf = output();
        // The update is incremental: every input byte stays unchanged at the start of the output.
        ASSERT_EQ(pdf.substr(0, input.size()), input);

        // 16384 hex zeros plus the two angle brackets, a capacity of 8192 octets for the CMS
        // signature.
        EXPECT_EQ(r.contentsLength, 16386u);
        const std::size_t b = r.contentsOffset, c2 = b + r.contentsLength;
        EXPECT_EQ(pdf.substr(b - 10, 10), "/Contents ");
        EXPECT_EQ(pdf.substr(b, r.contentsLength), "<" + std::string(16384, '0') + ">");

        // Each ByteRange number is right-aligned in ten spaces, so the array has a fixed length
        // whatever the offsets are. That fixed length is what lets it be filled in after the
        // file's layout is final.
        const auto field = [](std::uint64_t v) {
            std::string s = std::to_string(v);
            return std::string(10 - s.size(), ' ') + s;
        };
        const std::string byteRange =
            "/ByteRange [0 " + field(b) + " " + field(c2) + " " + field(pdf.size() - c2) + "]";
        // 14 for "/ByteRange [0 ", three fields of 10, two separating spaces and "]" make 47.
        EXPECT_EQ(byteRange.size(), 47u);
        EXPECT_EQ(pdf.substr(b - 10 - 48, 48), byteRange + " ");

        // The covered bytes exclude the whole <...> value, brackets included; the digest must
        // match this exact byte set.
        const std::string covered = pdf.substr(0, b) + pdf.substr(c2);
        EXPECT_EQ(toHex(r.digest), toHex(digest(c.kind, asBytes(covered))));
    }
}

TEST_F(PadesPrepareTest, Update_HoldsTheFourObjectsXrefRunsAndTrailer) {
    PdfSpec spec;
    // With headers up to 41 and /Size 42, the new objects become 42 (form), 43 (field) and 44
    // (signature).
    spec.objects.emplace_back(41, "<< >>");
    spec.trailerExtra = " /Size 42 /Info 41 0 R /ID [<01><02>]";
    const std::string input = makePdf(spec);
    prepare(input, HashAlgorithm::sha256, "Onay");
    const std::string pdf = output();
    const std::string update = pdf.substr(input.size());

    const auto at = [&](const std::string& header) { return pdf.find(header, input.size()); };
    const std::size_t catalog = at("1 0 obj\n"), acroForm = at("42 0 obj\n"), field = at("43 0 obj\n"),
                      sig = at("44 0 obj\n"), xref = at("xref\n");
    ASSERT_NE(sig, std::string::npos);
    EXPECT_EQ(pdf.substr(catalog, acroForm - catalog),
              "1 0 obj\n<< /Type /Catalog /Pages 2 0 R /AcroForm 42 0 R >>\nendobj\n");
    EXPECT_EQ(pdf.substr(acroForm), "42 0 obj\n<< /Fields [43 0 R] /SigFlags 3 >>\nendobj\n" + pdf.substr(field));
    EXPECT_EQ(pdf.substr(field, sig - field),
              "43 0 obj\n<< /FT /Sig /T (Signature1) /V 44 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] "
              "/F 132 >>\nendobj\n");
    const std::string sigStart =
        "44 0 obj\n<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached "
        "/M (D:20260102030405+00'00') /Reason (Onay) /ByteRange [0 ";
    EXPECT_EQ(pdf.substr(sig, sigStart.size()), sigStart);

    // Two subsections: "1 1" for the rewritten catalog and "42 3" for the new run. /Size rises to
    // 45, /Prev names the input's xref, and /Info and /ID are carried over.
    EXPECT_EQ(pdf.substr(xref), "xref\n1 1\n" + ten(catalog) + " 00000 n \n42 3\n" + ten(acroForm) + " 00000 n \n" +
                                    ten(field) + " 00000 n \n" + ten(sig) +
                                    " 00000 n \ntrailer\n<< /Size 45 /Root 1 0 R /Prev " + lastStartxref(input) +
                                    " /Info 41 0 R /ID [<01><02>] >>\nstartxref\n" + std::to_string(xref) +
                                    "\n%%EOF\n");
    // /Reason appears only once in the update, inside the signature dictionary.
    EXPECT_EQ(update.find("/Reason"), update.rfind("/Reason"));
}

TEST_F(PadesPrepareTest, ObjectNumbers_FollowTheHighestHeaderAndTheOldSize) {
    struct Case {
        const char* name;
        std::string root;
        std::string rootHeader;
        std::string trailer;
        std::string xref;
        std::string size;
    } const cases[] = {
        // The numbers of the new objects run on from the highest header.
        {"root 1, highest 3", "1 0", "1 0 obj", "", "1 1\n@ 00000 n \n4 3\n", "/Size 7 "},
        {"old size larger than N+4", "1 0", "1 0 obj", " /Size 9", "1 1\n@ 00000 n \n9 3\n", "/Size 12 "},
        // The catalog right below the new objects joins their run.
        {"catalog is the highest object", "3 0", "3 0 obj", " /Size 4", "3 4\n@ 00000 n \n", "/Size 7 "},
        {"catalog generation kept", "1 2", "1 2 obj", " /Size 4", "1 1\n@ 00002 n \n4 3\n", "/Size 7 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PdfSpec spec;
        spec.root = c.root;
        spec.trailerExtra = c.trailer;
        // Reorders the objects so that the catalog is object 3, the highest.
        if (c.root == "3 0")
            spec.objects = {{1, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"},
                            {2, "<< /Type /Pages /Kids [1 0 R] /Count 1 >>"},
                            {3, "<< /Type /Catalog /Pages 2 0 R >>"}};
        std::string input = makePdf(spec);
        // Only the header changes to generation 2, not the xref entry, matching root "1 2".
        if (c.root == "1 2") input.replace(input.find("1 0 obj"), 7, "1 2 obj");
        prepare(input);
        const std::string pdf = output();
        const std::size_t catalog = pdf.find(c.rootHeader + "\n", input.size());
        ASSERT_NE(catalog, std::string::npos);
        std::string expected = c.xref;
        // '@' stands where the catalog's offset in the update belongs.
        expected.replace(expected.find('@'), 1, ten(catalog));
        // Skips past the last "xref" line to the update's first subsection line.
        const std::size_t xref = pdf.rfind("\nxref\n") + 6;
        EXPECT_EQ(pdf.substr(xref, expected.size()), expected);
        EXPECT_NE(pdf.find("trailer\n<< " + c.size, xref), std::string::npos);
    }
}

TEST_F(PadesPrepareTest, LineFeed_IsAddedOnlyWhenTheInputDoesNotEndWithOne) {
    // Endings "\n" and "\r\n" end in LF, so the catalog copy starts right away. "", "\r" and "  "
    // get one LF inserted first, which is the 9th compared byte.
    for (const std::string ending : {"\n", "", "\r", "\r\n", "  "}) {
        SCOPED_TRACE("ending [" + ending + "]");
        PdfSpec spec;
        spec.ending = ending;
        const std::string input = makePdf(spec);
        prepare(input);
        const std::string pdf = output();
        const bool endsWithLf = !ending.empty() && ending.back() == '\n';
        EXPECT_EQ(pdf.substr(input.size(), endsWithLf ? 8 : 9), (endsWithLf ? "" : "\n") + std::string("1 0 obj\n"));
    }
}

TEST_F(PadesPrepareTest, Reason_AbsentOrEmptyWritesNone) {
    using namespace std::string_literals;
    // Absent and empty reasons alike must leave /Reason out.
    for (const auto& reason : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        prepare(makePdf(PdfSpec{}), HashAlgorithm::sha256, reason);
        EXPECT_EQ(output().find("/Reason"), std::string::npos);
    }
    prepare(makePdf(PdfSpec{}), HashAlgorithm::sha256, "İmza (onay)");
    EXPECT_NE(output().find("/Reason (\xFE\xFF\x01\x30\x00m\x00z\x00" "a\x00 \x00\\(\x00o"s), std::string::npos);
}

// A file that was prepared before and never signed still holds the
// placeholder text; only the new update's is filled in.
TEST_F(PadesPrepareTest, PlaceholderTextInTheInput_IsLeftAlone) {
    PdfSpec spec;
    // The placeholder text sits inside a string of the input, so a search from the start of the
    // file would find it first.
    spec.objects.emplace_back(4, "<< /Note (" + std::string(PadesHelper::kByteRangePlaceholder) + ") >>");
    const std::string input = makePdf(spec);
    const auto r = prepare(input);
    const std::string pdf = output();
    EXPECT_EQ(pdf.substr(0, input.size()), input);
    // 48 bytes of ByteRange and space plus the 10 of "/Contents " place the array 58 bytes before
    // the contents.
    EXPECT_EQ(pdf.substr(r.contentsOffset - 58, 14), "/ByteRange [0 ");
    EXPECT_EQ(pdf.find(PadesHelper::kByteRangePlaceholder, input.size()), std::string::npos);
}

// Objects kept in object streams have no header; the trailer's /Size still
// counts them, so new objects start above it.
TEST_F(PadesPrepareTest, SizeAboveEveryHeader_NewObjectsStartAtTheSize) {
    PdfSpec spec;
    // Headers stop at 3, so /Size 60 alone decides: form 60, field 61, signature 62 and a new
    // /Size 63.
    spec.trailerExtra = " /Size 60";
    prepare(makePdf(spec));
    const std::string pdf = output();
    EXPECT_NE(pdf.find("60 0 obj\n<< /Fields [61 0 R] /SigFlags 3 >>"), std::string::npos);
    EXPECT_NE(pdf.find("/Size 63 /Root 1 0 R"), std::string::npos);
}

TEST_F(PadesPrepareTest, Failure_LeavesNoFileBehind) {
    PdfSpec missingCatalog;
    missingCatalog.root = "9 0";
    const struct {
        std::string input;
        const char* message;
    } cases[] = {
        {makePdf(missingCatalog), "Catalog object (9 0 obj) not found."},
        {"%PDF-1.7\nnothing here\n", "startxref not found near end of PDF."},
        {"", "startxref not found near end of PDF."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(message([&] { prepare(c.input); }), c.message);
        // No out.pdf may remain after a failure.
        EXPECT_EQ(files(), std::vector<std::string>{"in.pdf"});
    }
    EXPECT_EQ(message([&] {
                  // The input does not exist, so the error starts with "Cannot open" and names
                  // more after that.
                  PadesHelper::prepareForSigning(HashAlgorithm::sha256, m_dir.path() / "absent.pdf", out(),
                                                 std::nullopt, now());
              }).rfind("Cannot open", 0),
              0u);

    const std::string original = makePdf(PdfSpec{});
    const fs::path in = write("in.pdf", original);
    // A hard link is another name for the same file, so writing to it would overwrite the input
    // too.
    fs::create_hard_link(in, m_dir.path() / "link.pdf");
    for (const fs::path& target : {in, m_dir.path() / "link.pdf"}) {
        EXPECT_NE(message([&] { PadesHelper::prepareForSigning(HashAlgorithm::sha256, in, target, std::nullopt, now()); })
                      .find("it is the input document"),
                  std::string::npos);
        // The refusal happens before anything is written, so the input keeps its bytes.
        EXPECT_EQ(readFileText(in), original);
    }
}

TEST_F(PadesPrepareTest, EncryptedDocument_RefusedByTheCheckAndByPreparation) {
    PdfSpec spec;
    spec.trailerExtra = " /Size 4 /Encrypt 3 0 R /ID [<01><02>]";
    const fs::path in = write("in.pdf", makePdf(spec));
    // checkSignable reads the trailer of the file it is given and refuses /Encrypt the same way
    // preparation does.
    EXPECT_EQ(message([&] { PadesHelper::checkSignable(in); }), "Encrypted PDFs cannot be signed yet.");
    EXPECT_EQ(message([&] { prepare(readFileText(in)); }), "Encrypted PDFs cannot be signed yet.");
    EXPECT_EQ(files(), std::vector<std::string>{"in.pdf"});
    EXPECT_EQ(message([&] { PadesHelper::checkSignable(write("plain.pdf", makePdf(PdfSpec{}))); }),
              "(no exception)");
}

// The form of a signed or fillable document is read wherever the catalog
// keeps it (directly, or as an object found by its header, its field list
// too), and the new form object carries it on.
TEST_F(PadesPrepareTest, ExistingForm_IsCarriedIntoTheNewOne) {
    struct Case {
        const char* name;
        std::string catalog;
        std::vector<std::pair<int, std::string>> extra;
        std::string acroForm;  // expected, or the error
        const char* fieldName;
    } const cases[] = {
        {"indirect form", "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>",
         {{4, "<< /Fields [5 0 R] /DA (/Helv 0 Tf 0 g) /SigFlags 3 >>"}, {5, "<< /FT /Sig /T (Signature1) >>"}},
         "<< /Fields [5 0 R 7 0 R] /DA (/Helv 0 Tf 0 g) /SigFlags 3 >>", "Signature2"},
        {"direct form", "<< /Type /Catalog /AcroForm << /Fields [5 0 R] /NeedAppearances true >> /Pages 2 0 R >>",
         {{4, "<< >>"}, {5, "<< /FT /Tx /T (name) >>"}},
         "<< /Fields [5 0 R 7 0 R] /NeedAppearances true /SigFlags 3 >>", "Signature2"},
        {"indirect field list", "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields 4 0 R >> >>",
         {{4, "[5 0 R]"}, {5, "<< /FT /Tx /T (name) >>"}}, "<< /Fields [5 0 R 7 0 R] /SigFlags 3 >>", "Signature2"},
        {"form inside an object stream", "<< /Type /Catalog /Pages 2 0 R /AcroForm 9 0 R >>", {{4, "<< >>"}},
         "Form object (9 0 obj) not found.", ""},
        // Inside stream data a header is no object: not taken for the form.
        {"form header only in a stream", "<< /Type /Catalog /Pages 2 0 R /AcroForm 9 0 R >>",
         {{4, "<< /Length 30 >>\nstream\n9 0 obj << /Fields [] >> endobj\nendstream"}},
         "Form object (9 0 obj) not found.", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PdfSpec spec;
        spec.objects[0].second = c.catalog;
        for (const auto& o : c.extra) spec.objects.push_back(o);
        spec.trailerExtra = " /Size 6";
        const std::string input = makePdf(spec);
        const std::string error = message([&] { prepare(input); });
        if (*c.fieldName == '\0') {
            EXPECT_EQ(error, c.acroForm);
            continue;
        }
        ASSERT_EQ(error, "(no exception)");
        const std::string pdf = output();
        EXPECT_NE(pdf.find("6 0 obj\n" + c.acroForm + "\nendobj\n", input.size()), std::string::npos)
            << pdf.substr(input.size(), 400);
        EXPECT_NE(pdf.find("7 0 obj\n<< /FT /Sig /T (" + std::string(c.fieldName) + ") /V 8 0 R", input.size()),
                  std::string::npos);
        const std::string update = pdf.substr(input.size());
        // The only /AcroForm in the update is the catalog's new reference; the new form object has
        // no such key.
        EXPECT_EQ(update.find("/AcroForm"), update.rfind("/AcroForm"));
    }
}

TEST_F(PadesPrepareTest, OversizedCatalog_IsRefused) {
    PdfSpec spec;
    // The catalog is a full MiB larger than the limit, so size alone refuses it.
    spec.objects[0].second = "<< /Type /Catalog /Pages 2 0 R /Big (" + std::string(PadesHelper::kMaxCatalogBytes + (1 << 20), 'x') + ") >>";
    const std::string input = makePdf(spec);
    // Offset 9 is where makePdf places the first object.
    EXPECT_EQ(message([&] { prepare(input); }),
              "Catalog object at offset 9 is larger than " + std::to_string(PadesHelper::kMaxCatalogBytes) + " bytes.");
    EXPECT_EQ(files(), std::vector<std::string>{"in.pdf"});
}

// The input is read in blocks of 1 MiB; headers that straddle a block
// boundary, or whose white space reaches far back past it, are found all the
// same. The catalog (object 90, the highest) is placed around the boundary.
TEST_F(PadesPrepareTest, HeadersAcrossReadBlocks_AreFound) {
    constexpr std::size_t kBlock = 1 << 20;
    struct Case {
        std::string header;
        std::size_t startBeforeBoundary;
    } const cases[] = {
        {"90 0 obj", 1}, {"90 0 obj", 2}, {"90 0 obj", 4}, {"90 0 obj", 6}, {"90 0 obj", 7}, {"90 0 obj", 8},
        {"90 0 obj", 9},
        {"90" + std::string(300, ' ') + "0" + std::string(200, '\n') + "obj", 250},
        {"0090 0 obj", 1},  // leading zeros: object 90 for the highest number, but not the catalog
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header.size());
        PdfSpec spec;
        spec.objects = {{2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"}};
        spec.root = "90 0";
        spec.trailerExtra = "";
        std::string input = makePdf(spec);
        // Pad with a comment so that the catalog's header begins just before
        // the boundary, then append the catalog as an update.
        const std::size_t headerStart = kBlock - c.startBeforeBoundary;
        const std::string prev = lastStartxref(input);
        // The 'p' count leaves room for the "%" and the LF so that the header begins exactly at
        // headerStart.
        input += "%" + std::string(headerStart - input.size() - 2, 'p') + "\n";
        ASSERT_EQ(input.size(), headerStart);
        input += c.header + "\n<< /Type /Catalog /Pages 2 0 R /Marker 1 >>\nendobj\n";
        const std::size_t xref = input.size();
        input += "xref\n90 1\n" + ten(headerStart) + " 00000 n \ntrailer\n<< /Root 90 0 R /Prev " + prev +
                 " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";

        // "0090 0 obj" counts as 90 toward the highest number but is not the exact catalog header,
        // so preparation fails.
        const bool isCatalog = c.header.rfind("00", 0) != 0;
        const std::string error = message([&] { prepare(input); });
        if (!isCatalog) {
            EXPECT_EQ(error, "Catalog object (90 0 obj) not found.");
            continue;
        }
        EXPECT_EQ(error, "(no exception)");
        const std::string pdf = output();
        // With 90 as the highest, the form is 91 and the signature 93.
        EXPECT_NE(pdf.find("90 0 obj\n<< /Type /Catalog /Pages 2 0 R /Marker 1 /AcroForm 91 0 R >>", input.size()),
                  std::string::npos);
        EXPECT_NE(pdf.find("93 0 obj\n<< /Type /Sig", input.size()), std::string::npos);
    }
}

// A /Size whose key or value is cut by a block boundary still counts.
TEST_F(PadesPrepareTest, SizeAcrossReadBlocks_IsRead) {
    constexpr std::size_t kBlock = 1 << 20;
    for (const std::size_t beforeBoundary : {1, 2, 4, 5, 6, 8, 12, 13}) {
        SCOPED_TRACE(beforeBoundary);
        PdfSpec spec;
        spec.trailerExtra = "";
        std::string pdf = makePdf(spec);
        const std::string prev = lastStartxref(pdf);
        const std::size_t keyAt = kBlock - beforeBoundary;
        // The 13 is the "%", the LF and the 11 bytes of "7 0 obj\n<< " placed before the key.
        pdf += "%" + std::string(keyAt - pdf.size() - 13, 'p') + "\n";
        const std::size_t offset = pdf.size();
        pdf += "7 0 obj\n<< /Size 123456 /W [1 2 1] >>\nendobj\n";
        ASSERT_EQ(pdf.find("/Size 123456"), keyAt);
        const std::size_t xref = pdf.size();
        pdf += "xref\n7 1\n" + ten(offset) + " 00000 n \ntrailer\n<< /Root 1 0 R /Prev " + prev + " >>\nstartxref\n" +
               std::to_string(xref) + "\n%%EOF\n";
        prepare(pdf);
        // Any "/Size 123456" counts, even in a dictionary that is not a trailer, so the new form
        // is 123456 and its field 123457.
        EXPECT_NE(output().find("123456 0 obj\n<< /Fields [123457 0 R]", pdf.size()), std::string::npos);
    }
}

// ---- embedSignature -------------------------------------------------------------

TEST_F(PadesPrepareTest, Embed_FillsThePlaceholderInPlace) {
    const auto r = prepare(makePdf(PdfSpec{}));
    const std::string before = output();
    const Bytes cms = {0x30, 0x82, 0xAB, 0x00};
    PadesHelper::embedSignature(cms, out(), r);
    const std::string after = output();

    ASSERT_EQ(after.size(), before.size());
    // Written as lowercase hex right after "<". The file keeps its size, and the 16376 zeros after
    // the 8 hex digits remain.
    EXPECT_EQ(after.substr(r.contentsOffset, 9), "<3082ab00");
    EXPECT_EQ(after.substr(r.contentsOffset + 9), std::string(16376, '0') + ">" + before.substr(r.contentsOffset + 16386));
    EXPECT_EQ(after.substr(0, r.contentsOffset), before.substr(0, r.contentsOffset));
    const std::string covered = after.substr(0, r.contentsOffset) + after.substr(r.contentsOffset + r.contentsLength);
    // Only bytes inside the excluded range changed, so the digest from preparation still matches.
    EXPECT_EQ(r.digest, sha256(asBytes(covered)));
}

TEST_F(PadesPrepareTest, Embed_SignatureOfTheFullCapacityFitsAndOneOctetMoreFails) {
    const auto r = prepare(makePdf(PdfSpec{}));
    const Bytes full(8192, 0xA5);
    // 8192 octets make 16384 hex digits and fill the placeholder exactly. This overload takes the
    // length and offset instead of the result struct.
    PadesHelper::embedSignature(full, out(), r.contentsLength, r.contentsOffset);
    EXPECT_EQ(output().substr(r.contentsOffset, r.contentsLength), "<" + toHex(full) + ">");

    const auto r2 = prepare(makePdf(PdfSpec{}));
    const std::string prepared = output();
    // One more octet needs 16386 hex digits, which is more than the 16384 available, and the file
    // is left as prepared.
    EXPECT_EQ(message([&] { PadesHelper::embedSignature(Bytes(8193, 0x01), out(), r2); }),
              "CMS signature (16386 hex chars) exceeds placeholder (16384).");
    EXPECT_EQ(output(), prepared);
}

TEST_F(PadesPrepareTest, Embed_RefusesOffsetsThatDoNotPointAtAPlaceholder) {
    const auto r = prepare(makePdf(PdfSpec{}));
    const std::string prepared = output();
    // Offset 5 lies inside the header, not at a zero-filled placeholder.
    EXPECT_EQ(message([&] { PadesHelper::embedSignature(Bytes{1}, out(), r.contentsLength, 5); }),
              "Signature placeholder not found at offset 5.");
    // A placeholder of contentsLength bytes starting 10 bytes before the end would run past the
    // file.
    EXPECT_EQ(message([&] { PadesHelper::embedSignature(Bytes{1}, out(), r.contentsLength, prepared.size() - 10); }),
              "Signature placeholder not found at offset " + std::to_string(prepared.size() - 10) + ".");
    EXPECT_EQ(output(), prepared);
}

}  // namespace
}  // namespace korvessa::crypto
