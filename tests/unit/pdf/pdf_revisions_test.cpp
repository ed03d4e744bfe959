#include "core/pdf/pdf_revisions.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/base/file_util.h"
#include "core/pdf/pades_extractor.h"
#include "core/pdf/pades_helper.h"
#include "support/minimal_pdf.h"
#include "support/object_stream_pdf.h"
#include "support/temp_dir.h"

namespace korvessa::crypto {
namespace {

namespace fs = std::filesystem;

// `pdf` followed by an incremental update of these objects (number, body),
// with its own cross-reference section and a trailer pointing back.
std::string withUpdate(const std::string& pdf, const std::vector<std::pair<int, std::string>>& objects) {
    const auto at = pdf.rfind("startxref");
    const std::string previous = pdf.substr(at + 10, pdf.find('\n', at + 10) - at - 10);
    std::string out = pdf;
    std::string xref = "xref\n";
    std::vector<std::pair<int, std::size_t>> offsets;
    for (const auto& [number, body] : objects) {
        offsets.emplace_back(number, out.size());
        out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    }
    const std::size_t start = out.size();
    for (const auto& [number, offset] : offsets) {
        const std::string digits = std::to_string(offset);
        xref += std::to_string(number) + " 1\n" + std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
    }
    out += xref + "trailer\n<< /Size 20 /Root 1 0 R /Prev " + previous + " >>\nstartxref\n" + std::to_string(start) +
           "\n%%EOF\n";
    return out;
}

std::string stream(const std::string& data, const std::string& extra = "") {
    return "<< /Length " + std::to_string(data.size()) + extra + " >>\nstream\n" + data + "\nendstream";
}

const std::string kCatalog = "<< /Type /Catalog /Pages 2 0 R";
const std::string kPage =
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >>";

class PdfRevisionsTest : public ::testing::Test {
protected:
    fs::path write(const std::string& name, const std::string& text) {
        const fs::path p = m_dir.path() / name;
        writeFileText(p, text);
        return p;
    }
    test::TempDir m_dir;
};

// Each kind of update after a signed revision, graded as a validator that
// tells later signers and long-term data from changes to what was signed.
TEST_F(PdfRevisionsTest, ClassifiesWhatAnUpdateChanged) {
    const std::string base = test::onePagePdf();
    const std::string signatureField = "<< /FT /Sig /T (Signature2) /V 8 0 R /Type /Annot /Subtype /Widget "
                                       "/Rect [0 0 0 0] /F 132 >>";
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::string>> objects;
        ModificationLevel expected;
        const char* note;  // one of the notes, or empty
    } cases[] = {
        {"document security store",
         {{1, kCatalog + " /DSS 6 0 R >>"}, {6, "<< /Type /DSS /Certs [7 0 R] >>"}, {7, stream("\x30\x00")}},
         ModificationLevel::ltaUpdates, "document security store"},
        {"document timestamp",
         {{1, kCatalog + " /AcroForm 6 0 R >>"},
          {6, "<< /Fields [7 0 R] /SigFlags 3 >>"},
          {7, signatureField},
          {8, "<< /Type /DocTimeStamp /SubFilter /ETSI.RFC3161 /ByteRange [0 1 2 3] /Contents <00> >>"}},
         ModificationLevel::ltaUpdates, "document timestamp"},
        {"second signature",
         {{1, kCatalog + " /AcroForm 6 0 R >>"},
          {6, "<< /Fields [7 0 R] /SigFlags 3 >>"},
          {7, signatureField},
          {8, "<< /Type /Sig /SubFilter /adbe.pkcs7.detached /ByteRange [0 1 2 3] /Contents <00> >>"}},
         ModificationLevel::formFilling, "signature"},
        {"text field filled in",
         {{1, kCatalog + " /AcroForm 6 0 R >>"},
          {6, "<< /Fields [7 0 R] >>"},
          {7, "<< /FT /Tx /T (name) /V (Ay\xfe\x65) /Type /Annot /Subtype /Widget /Rect [0 0 10 10] >>"}},
         ModificationLevel::formFilling, "form field"},
        {"comment on the page",
         {{3, kPage + " /Annots [6 0 R] >>"}, {6, "<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] /Contents (ok) >>"}},
         ModificationLevel::annotations, "annotation"},
        {"page content rewritten", {{4, stream("BT /F1 24 Tf 20 100 Td (Paid) Tj ET")}}, ModificationLevel::other,
         "object 4"},
        {"page points at new content",
         {{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 6 0 R >>"},
          {6, stream("BT (x) Tj ET")}},
         ModificationLevel::other, "page (object 3)"},
        {"font replaced", {{5, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"}}, ModificationLevel::other,
         "object 5 (/Font)"},
        {"catalog gains an action", {{1, kCatalog + " /OpenAction 3 0 R >>"}}, ModificationLevel::other,
         "catalog entry /OpenAction"},
        {"store together with a content change",
         {{1, kCatalog + " /DSS 6 0 R >>"}, {6, "<< /Type /DSS >>"}, {4, stream("BT (y) Tj ET")}},
         ModificationLevel::other, "object 4"},
        // Attacks: the page's content stream written again under a type that
        // would pass, beside a store so that the update looks long-term.
        {"content rewritten as a store",
         {{1, kCatalog + " /DSS 4 0 R >>"}, {4, stream("BT (Paid) Tj ET", " /Type /DSS")}},
         ModificationLevel::other, "object 4 (/DSS)"},
        {"content rewritten as a cross-reference stream",
         {{1, kCatalog + " /DSS 6 0 R >>"}, {6, "<< /Type /DSS >>"}, {4, stream("BT (Paid) Tj ET", " /Type /XRef")}},
         ModificationLevel::other, "object 4 (/XRef)"},
        {"content rewritten as a signature", {{4, stream("BT (Paid) Tj ET", " /Type /Sig")}},
         ModificationLevel::other, "object 4 (/Sig)"},
        {"content rewritten as an annotation",
         {{4, stream("BT (Paid) Tj ET", " /Type /Annot /Subtype /Text /Rect [0 0 1 1]")}}, ModificationLevel::other,
         "object 4 (/Annot)"},
        {"content rewritten as a form field", {{4, stream("BT (Paid) Tj ET", " /FT /Tx /T (x)")}},
         ModificationLevel::other, "object 4"},
    };
    EXPECT_EQ(PdfRevisions::classifyUpdates(write("plain.pdf", base), base.size()), ModificationLevel::none);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = write("updated.pdf", withUpdate(base, c.objects));
        std::vector<std::string> added;
        EXPECT_EQ(PdfRevisions::classifyUpdates(file, base.size(), &added), c.expected);
        EXPECT_NE(std::find(added.begin(), added.end(), c.note), added.end()) << testing::PrintToString(added);
    }
}

// Attack: the signed revision names an object it does not hold (a reader
// shows nothing there), and an update supplies it, typed as validation data
// or not at all, beside a store. The signed page then draws what the update
// put there, so the update is a change, whether the name stands in the open
// or inside an object stream.
TEST_F(PdfRevisionsTest, UpdateFillingANameTheSignedRevisionLeftOpen_IsAChange) {
    const std::string content = "BT (signed) Tj ET";
    const std::string pageNamingThirty =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents [4 0 R 30 0 R] >>";
    const std::string open = test::pdfOfObjects({kCatalog + " >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                                 pageNamingThirty, stream(content)});
    const std::string compressed = test::withCompressedUpdate(
        "", {{{1, kCatalog + " >>"}, {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"}, {3, pageNamingThirty}},
             {{4, stream(content)}}});
    const std::string forged = stream("BT (pay 1,000,000) Tj ET");
    for (const auto& [name, signedRevision] : {std::pair{"in the open", open}, std::pair{"compressed", compressed}}) {
        for (const std::string& filler : {forged, stream("BT (pay 1,000,000) Tj ET", " /Type /DSS")}) {
            SCOPED_TRACE(std::string(name) + ": " + filler.substr(0, 30));
            const fs::path file = write("filled.pdf", withUpdate(signedRevision, {{1, kCatalog + " /DSS 31 0 R >>"},
                                                                                   {30, filler},
                                                                                   {31, "<< /Type /DSS >>"}}));
            std::vector<std::string> added;
            EXPECT_EQ(PdfRevisions::classifyUpdates(file, signedRevision.size(), &added), ModificationLevel::other);
            EXPECT_NE(std::find_if(added.begin(), added.end(),
                                   [](const std::string& a) { return a.find("object 30") == 0; }),
                      added.end())
                << testing::PrintToString(added);
        }
        // The same store without the filler stays a long-term update.
        const fs::path store = write("store.pdf", withUpdate(signedRevision, {{1, kCatalog + " /DSS 31 0 R >>"},
                                                                              {31, "<< /Type /DSS /Certs [32 0 R] >>"},
                                                                              {32, stream("\x30\x00")}}));
        EXPECT_EQ(PdfRevisions::classifyUpdates(store, signedRevision.size()), ModificationLevel::ltaUpdates);
    }
}

std::string deflate(const std::string& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
             static_cast<uLong>(data.size()));
    out.resize(size);
    return out;
}

// The store of another producer: compressed streams, an array held in an
// object of its own, a /Length given by reference, a filter that cannot be
// read (left out rather than misread).
TEST_F(PdfRevisionsTest, ReadsForeignDocumentSecurityStore) {
    const std::string certificate = std::string("\x30\x03\x02\x01\x07", 5);
    const std::string ocsp = std::string("\x30\x04\x0a\x01\x00\x05", 6) + std::string(40, 'o');
    const std::string crl = std::string("\x30\x02\x05\x00", 4);
    const std::string base = test::onePagePdf();
    const std::string pdf = withUpdate(base, {
        {1, kCatalog + " /DSS 6 0 R >>"},
        {6, "<< /Type /DSS /Certs [7 0 R 11 0 R] /OCSPs [8 0 R] /CRLs 9 0 R >>"},
        {7, "<< /Length 12 0 R >>\nstream\n" + certificate + "\nendstream"},
        {8, stream(deflate(ocsp), " /Filter /FlateDecode")},
        {9, "[10 0 R]"},
        {10, stream(crl)},
        {11, stream("3003020107", " /Filter /ASCIIHexDecode")},
        {12, std::to_string(certificate.size())},
    });
    const DssContents dss = PdfRevisions::readDss(write("foreign.pdf", pdf));
    EXPECT_EQ(dss.certificates, std::vector<Bytes>{toBytes(certificate)});
    EXPECT_EQ(dss.ocspResponses, std::vector<Bytes>{toBytes(ocsp)});
    EXPECT_EQ(dss.crls, std::vector<Bytes>{toBytes(crl)});

    EXPECT_TRUE(PdfRevisions::readDss(write("none.pdf", base)).empty());
    // A /DSS naming an object that is not there.
    EXPECT_TRUE(PdfRevisions::readDss(write("dangling.pdf", withUpdate(base, {{1, kCatalog + " /DSS 9 0 R >>"}})))
                    .empty());
}

// Objects are read where the cross-reference sections put them; where they
// put them wrongly (offsets one byte off, or no readable section at all) the
// objects' own headers still lead to them, as before the sections were read.
TEST_F(PdfRevisionsTest, SectionsThatMisplaceObjects_FallBackToTheirHeaders) {
    const std::string certificate = "\x30\x03\x02\x01\x07";
    const std::string base = test::onePagePdf();
    const std::string pdf = withUpdate(base, {{1, kCatalog + " /DSS 6 0 R >>"},
                                              {6, "<< /Type /DSS /Certs [7 0 R 11 0 R] >>"},
                                              {7, stream(certificate)},
                                              {11, stream(certificate + certificate)}});
    const std::vector<Bytes> expected = {toBytes(certificate), toBytes(certificate + certificate)};
    ASSERT_EQ(PdfRevisions::readDss(write("sound.pdf", pdf)).certificates, expected);

    // Every offset of the update's section one byte past its header.
    std::string offByOne = pdf;
    const std::size_t section = offByOne.rfind("xref\n");
    for (std::size_t at = offByOne.find(" 00000 n", section); at != std::string::npos;
         at = offByOne.find(" 00000 n", at + 1)) {
        const std::string digits = std::to_string(std::stoull(offByOne.substr(at - 10, 10)) + 1);
        offByOne.replace(at - 10, 10, std::string(10 - digits.size(), '0') + digits);
    }
    // A line inserted after the header moves every object and section.
    std::string shifted = pdf;
    shifted.insert(std::string("%PDF-1.7\n").size(), "% moved\n");
    for (const auto& [name, text] : {std::pair{"off-by-one.pdf", offByOne}, std::pair{"shifted.pdf", shifted}}) {
        SCOPED_TRACE(name);
        const fs::path file = write(name, text);
        EXPECT_EQ(PdfRevisions::readDss(file).certificates, expected);
        EXPECT_EQ(PdfRevisions::classifyUpdates(file, text.rfind("%%EOF", text.rfind("xref")) + 6),
                  ModificationLevel::ltaUpdates);
    }
}

// Attack: an object the signed revision holds outside its cross-reference
// sections (a reader that rebuilds them shows it) is rewritten later. It is
// no new object however the sections count: the rewrite is a change.
TEST_F(PdfRevisionsTest, RewrittenObjectOutsideTheSignedSections_IsAChange) {
    const std::string signedRevision =
        test::onePagePdf() + "30 0 obj\n" + stream("BT (signed) Tj ET") + "\nendobj\n";
    const fs::path file = write("orphan.pdf", withUpdate(signedRevision, {{30, stream("BT (forged) Tj ET")}}));
    std::vector<std::string> added;
    EXPECT_EQ(PdfRevisions::classifyUpdates(file, signedRevision.size(), &added), ModificationLevel::other);
    EXPECT_EQ(added, std::vector<std::string>{"object 30"});
}

// The extender finds signatures through the form: fields in a referenced
// array, down /Kids (a cycle ends), values that are no signature passed
// over by the reader of the objects; no form, or sections that do not lead
// through it, leave the search to a pass over the file.
TEST_F(PdfRevisionsTest, FormSignatures_FollowTheFieldsOrGiveUp) {
    const std::string sig = "<< /Type /Sig /ByteRange [0 1 2 3] /Contents <3003020107> >>";
    const std::string base = test::onePagePdf();
    const std::string pdf = withUpdate(base, {{1, kCatalog + " /AcroForm << /Fields 6 0 R >> >>"},
                                              {6, "[7 0 R 9 0 R 13 0 R]"},
                                              {7, "<< /FT /Sig /T (A) /V 8 0 R >>"},
                                              {8, sig},
                                              {9, "<< /T (Group) /Kids [10 0 R 9 0 R] >>"},
                                              {10, "<< /FT /Sig /T (B) /V 11 0 R /Parent 9 0 R >>"},
                                              {11, sig},
                                              {12, "(a text value)"},
                                              {13, "<< /FT /Tx /T (C) /V 12 0 R >>"}});
    const fs::path form = write("form.pdf", pdf);
    const auto offsets = PdfRevisions(form).formSignatures();
    ASSERT_TRUE(offsets);
    EXPECT_EQ(*offsets, (std::vector<std::uint64_t>{pdf.find("\n8 0 obj") + 1, pdf.find("\n11 0 obj") + 1,
                                                    pdf.find("\n12 0 obj") + 1}));
    const auto found = PadesExtractor::locateAt(form, *offsets);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_LT(found[0].contentsOpen, found[1].contentsOpen);

    EXPECT_EQ(PdfRevisions(write("none.pdf", base)).formSignatures(), std::nullopt);
    EXPECT_EQ(PdfRevisions(write("empty.pdf", withUpdate(base, {{1, kCatalog + " /AcroForm << /Fields [] >> >>"}})))
                  .formSignatures(),
              std::nullopt);
    std::string moved = pdf;
    moved.insert(std::string("%PDF-1.7\n").size(), "% moved\n");
    EXPECT_EQ(PdfRevisions(write("moved.pdf", moved)).formSignatures(), std::nullopt);
}

// Our own updates: a store appended twice keeps the first one's entries, a
// document timestamp is found as one, and neither counts as a change of
// the signed revision. The store's update takes the catalog and the numbers
// in use from the cross-reference sections, or from a pass over the file
// where the sections do not lead to the catalog (a line inserted after the
// header moved everything); an older trailer's larger /Size counts.
TEST_F(PdfRevisionsTest, AppendedStoreAndDocumentTimestampAreLongTermUpdates) {
    std::string shifted = test::onePagePdf();
    shifted.insert(std::string("%PDF-1.7\n").size(), "% moved\n");
    const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>";
    std::string olderSize = withUpdate(withUpdate(test::onePagePdf(), {{5, font}}), {{5, font}});
    olderSize.replace(olderSize.rfind("/Size 20"), 8, "/Size 6 ");
    const std::pair<const char*, std::string> bases[] = {
        {"sound", test::onePagePdf()}, {"moved", shifted}, {"older /Size 20", olderSize}};
    for (const auto& [name, base] : bases) {
        SCOPED_TRACE(name);
        const fs::path file = write("signed.pdf", base);
        DssContents first;
        first.certificates = {toBytes(std::string("\x30\x01\x01", 3))};
        first.crls = {toBytes(std::string("\x30\x01\x02", 3))};
        DssContents second;
        second.certificates = {toBytes(std::string("\x30\x01\x03", 3))};
        second.ocspResponses = {toBytes(std::string("\x30\x01\x04", 3))};
        for (const DssContents* data : {&first, &second}) {
            TemporaryOutput working(file, 0644);
            const Bytes current = readFileBytes(file);
            writeAll(working.fd(), current, file);
            PadesHelper::appendDss(working, *data);
            working.commit();
        }
        const DssContents read = PdfRevisions::readDss(file);
        EXPECT_EQ(read.certificates, (std::vector<Bytes>{first.certificates[0], second.certificates[0]}));
        EXPECT_EQ(read.ocspResponses, second.ocspResponses);
        EXPECT_EQ(read.crls, first.crls);
        EXPECT_EQ(PdfRevisions::classifyUpdates(file, base.size()), ModificationLevel::ltaUpdates);

        const std::uint64_t beforeStamp = fs::file_size(file);
        {
            TemporaryOutput working(file, 0644);
            writeAll(working.fd(), readFileBytes(file), file);
            const PadesPrepareResult prepared = PadesHelper::prepareDocumentTimestamp(HashAlgorithm::sha256, working);
            PadesHelper::embedSignature(toBytes(std::string("\x30\x03\x02\x01\x01", 5)), working, prepared);
            working.commit();
        }
        const auto locations = PadesExtractor::locateAll(file);
        ASSERT_EQ(locations.size(), 1u);
        EXPECT_TRUE(locations[0].documentTimestamp);
        EXPECT_TRUE(PadesExtractor::coverage(locations[0]).rangesMatchContents);
        EXPECT_EQ(locations[0].byteRange[2] + locations[0].byteRange[3], fs::file_size(file));
        std::vector<std::string> added;
        EXPECT_EQ(PdfRevisions::classifyUpdates(file, beforeStamp, &added), ModificationLevel::ltaUpdates);
        EXPECT_EQ(added, std::vector<std::string>{"document timestamp"});
        EXPECT_EQ(PdfRevisions::classifyUpdates(file, base.size()), ModificationLevel::ltaUpdates);
        // The store is still the catalog's after the timestamp's update.
        EXPECT_EQ(PdfRevisions::readDss(file).certificates.size(), 2u);
        // The store's objects took numbers no section or header used.
        const std::string text = readFileText(file);
        const std::uint64_t dss = std::stoull(text.substr(text.rfind("/DSS ") + 5, 20));
        EXPECT_GE(dss, std::string(name).find("20") != std::string::npos ? 20u : 6u);
    }
}

// A first revision with the catalog, the page tree and the font inside an
// object stream (6, its cross-reference stream 7), as Word and qpdf write
// them.
std::string compressedBase() {
    return test::withCompressedUpdate(
        "", {{{1, kCatalog + " >>"},
              {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
              {3, kPage + " >>"},
              {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}},
             {{4, stream("BT /F1 24 Tf 20 100 Td (Hello) Tj ET")}}});
}

// An update written as an object stream is graded by the objects inside it,
// each compared with its signed version, itself read from an object stream.
TEST_F(PdfRevisionsTest, UpdateInAnObjectStream_IsGradedByItsObjects) {
    const std::string base = compressedBase();
    struct Case {
        const char* name;
        test::CompressedUpdate update;
        ModificationLevel expected;
        const char* note;
        const char* absent;  // a note that a misread old version would add
    } cases[] = {
        {"document security store",
         {{{1, kCatalog + " /DSS 10 0 R >>"}, {10, "<< /Type /DSS /Certs [11 0 R] >>"}}, {{11, stream("\x30\x00")}}},
         ModificationLevel::ltaUpdates, "document security store", "catalog entry /Pages"},
        {"text field filled in",
         {{{1, kCatalog + " /AcroForm 10 0 R >>"},
           {10, "<< /Fields [11 0 R] >>"},
           {11, "<< /FT /Tx /T (name) /V (Ada) /Type /Annot /Subtype /Widget /Rect [0 0 10 10] >>"}}},
         ModificationLevel::formFilling, "form field", "catalog entry /Type"},
        {"comment on the page",
         {{{3, kPage + " /Annots [10 0 R] >>"}, {10, "<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] >>"}}},
         ModificationLevel::annotations, "annotation", "page (object 3)"},
        {"catalog gains an action", {{{1, kCatalog + " /OpenAction 3 0 R >>"}}}, ModificationLevel::other,
         "catalog entry /OpenAction", "catalog entry /Pages"},
        {"page points at new content",
         {{{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 10 0 R >>"}},
          {{10, stream("BT (x) Tj ET")}}},
         ModificationLevel::other, "page (object 3)", ""},
        {"object stream that cannot be read",
         {{}, {{10, "<< /Type /ObjStm /N 1 /First 4 /Length 3 >>\nstream\nxyz\nendstream"}}},
         ModificationLevel::other, "compressed objects that cannot be read", ""},
    };
    EXPECT_EQ(PdfRevisions::classifyUpdates(write("plain.pdf", base), base.size()), ModificationLevel::none);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = write("updated.pdf", test::withCompressedUpdate(base, c.update));
        std::vector<std::string> added;
        EXPECT_EQ(PdfRevisions::classifyUpdates(file, base.size(), &added), c.expected)
            << testing::PrintToString(added);
        EXPECT_NE(std::find(added.begin(), added.end(), c.note), added.end()) << testing::PrintToString(added);
        EXPECT_EQ(std::find(added.begin(), added.end(), c.absent), added.end()) << testing::PrintToString(added);
    }
}

// A catalog, store and array kept in object streams (the certificates are
// streams, which never are): the store is read without the network.
TEST_F(PdfRevisionsTest, ReadsStoreKeptInObjectStreams) {
    const std::string certificate = std::string("\x30\x03\x02\x01\x07", 5);
    const std::string ocsp = std::string("\x30\x02\x0a\x00", 4);
    const std::string pdf = test::withCompressedUpdate(
        compressedBase(), {{{1, kCatalog + " /DSS 10 0 R >>"}, {10, "<< /Type /DSS /Certs [11 0 R] /OCSPs 12 0 R >>"},
                            {12, "[13 0 R]"}},
                           {{11, stream(deflate(certificate), " /Filter /FlateDecode")}, {13, stream(ocsp)}}});
    const DssContents dss = PdfRevisions::readDss(write("compressed-store.pdf", pdf));
    EXPECT_EQ(dss.certificates, std::vector<Bytes>{toBytes(certificate)});
    EXPECT_EQ(dss.ocspResponses, std::vector<Bytes>{toBytes(ocsp)});
}

}  // namespace
}  // namespace korvessa::crypto
