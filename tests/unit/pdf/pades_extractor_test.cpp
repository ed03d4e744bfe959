/*
 * Checks PadesExtractor, which finds a PDF signature dictionary, takes the DER element at the
 * start of its /Contents hex string and hashes the bytes its /ByteRange names. A table of handmade
 * documents goes through both the in-memory form and the path form, the path form also with tiny
 * read blocks, and both must give the same message or the same location and digest. A fixture then
 * signs small PDFs with PadesHelper and CmsBuilder under one EC key. It checks extraction,
 * OpenSSL's verdict, coverage of appended updates and rewritten ranges, multi-signature passes,
 * and files that change after locating. PadesExtractorTestAccess reaches the variants that take an
 * explicit block size.
 */
#include "core/pdf/pades_extractor.h"

#include <gtest/gtest.h>
#include <openssl/cms.h>

#include <fcntl.h>

#include <algorithm>
#include <tuple>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/file_util.h"
#include "core/cms/cms_builder.h"
#include "core/crypto/digest.h"
#include "core/pdf/pades_helper.h"
#include "core/pdf/pdf_revisions.h"
#include "core/pdf/pdf_syntax.h"
#include "support/minimal_pdf.h"
#include "support/openssl_test_pki.h"
#include "support/temp_dir.h"

namespace korvessa::crypto {

// Forwards to PadesExtractor's underscore-named statics, so the tests can choose the read block
// size and pass object visitors; the public forms do neither.
struct PadesExtractorTestAccess {
    static Bytes hexToBytes(std::string_view hex) { return PadesExtractor::_hexToBytes(hex); }
    static PadesSignatureLocation locate(const std::filesystem::path& path, std::size_t blockSize) {
        return PadesExtractor::_locate(path, blockSize);
    }
    static std::vector<PadesSignatureLocation> locateAll(const std::filesystem::path& path, std::size_t blockSize,
                                                         const pdf::ObjectVisits& visits) {
        // The visitors are passed by address; they are used during this call only, because
        // `visits` is a reference the caller keeps alive for it.
        return PadesExtractor::_locateAll(path, blockSize, &visits);
    }
};

namespace {

namespace fs = std::filesystem;

// ---- both forms over the same bytes -----------------------------------------

// What one form made of a file: the message of its PadesExtractException, or
// the location and the signed content (whole or as its SHA-256).
struct Outcome {
    // Stays empty when no PadesExtractException was thrown, so an empty `error` in a Case means
    // success is expected.
    std::string error;
    std::string errorText;  // toString()
    PadesSignatureLocation location;
    Bytes signedContent;  // byte form only
    // Filled by both forms: the byte form hashes `signedContent` itself and the path form digests
    // the file, so the two can be compared without the path form ever returning the content.
    Bytes contentDigest;
};

// Runs locate and extract over the same bytes; a PadesExtractException from either ends the try
// block with only the error fields set.
Outcome fromBytes(const std::string& pdf) {
    Outcome out;
    try {
        out.location = PadesExtractor::locate(asBytes(pdf));
        const PadesExtractedSignature sig = PadesExtractor::extract(asBytes(pdf));
        // Both calls must find the same CMS; a mismatch is reported but does not stop the outcome
        // being filled.
        EXPECT_EQ(sig.cms, out.location.cms);
        out.signedContent = sig.signedContent;
        out.contentDigest = sha256(sig.signedContent);
    } catch (const PadesExtractException& e) {
        out.error = e.what();
        out.errorText = e.toString();
    }
    return out;
}

// `blockSize` 0 is the public form's own.
Outcome fromFile(const fs::path& path, std::size_t blockSize) {
    Outcome out;
    try {
        // A block size of 0 selects the public locate with the extractor's own block size; any
        // other value goes through the test access so borders fall inside keys and strings.
        out.location = blockSize == 0 ? PadesExtractor::locate(path) : PadesExtractorTestAccess::locate(path, blockSize);
        // Uses the location just found, so a failure here means the ranges could not be read from
        // the file. The location is checked only when no exception was thrown.
        out.contentDigest = PadesExtractor::digestSignedContent(path, out.location, HashAlgorithm::sha256);
    } catch (const PadesExtractException& e) {
        out.error = e.what();
        out.errorText = e.toString();
    }
    return out;
}

const std::string kHead = "%PDF-1.7\n";

// Every table document starts with the same nine-byte header and ends with "%%EOF", so offsets in
// the cases count from the start of that header.
std::string doc(const std::string& body) { return kHead + body + "\n%%EOF\n"; }

// Replaces the ten characters "##########" with `value`, zero-padded: a
// number that depends on the length of the file it stands in.
std::string withField(std::string pdf, std::uint64_t value) {
    // Example: value 123 becomes "0000000123". Ten digits for ten '#' keep the file's length
    // unchanged, so offsets measured before filling stay true after it.
    const auto at = pdf.find("##########");
    std::string digits = std::to_string(value);
    digits.insert(0, 10 - digits.size(), '0');
    return pdf.replace(at, 10, digits);
}

// `tail` placed at `offset`, after a filler of near-misses of the keys.
std::string atOffset(std::size_t offset, const std::string& tail) {
    // The filler doubles on each pass by appending everything after the header, then it is cut to
    // exactly `offset`, possibly mid-word. Example: offset 30 gives 9 + 20 = 29 bytes, one more
    // pass gives 49, cut to 30.
    std::string pdf = kHead + "/ByteRang /Content[ ";
    while (pdf.size() < offset) pdf += pdf.substr(kHead.size());
    pdf.resize(offset);
    return pdf + tail + "\n%%EOF\n";
}

// Builds the exact message the extractor must give, with the file's length in bytes and the range
// text as the case expects it to be printed.
std::string exceeds(const std::string& pdf, const std::string& range) {
    return "ByteRange exceeds PDF length (file=" + std::to_string(pdf.size()) + ", range=" + range + ").";
}

// `ranges` holds two (start, length) pairs, not start and end, matching how the table loop calls
// substr.
struct Case {
    std::string name;
    std::string pdf;
    std::string error{};                  // expected message; empty when the signature comes out
    std::string cmsHex{};                 // expected CMS, lower case
    std::array<std::size_t, 4> ranges{};  // expected signed bytes: pdf[r0, r0 + r1) + pdf[r2, r2 + r3)
};

// `keys` as the signature dictionary of object 1 (ISO 32000-1 12.8.1).
std::string sigDoc(const std::string& keys) { return doc("1 0 obj\n<< /Type /Sig " + keys + " >>\nendobj"); }

// Fills the "##########" fields of a dictionary whose ranges leave out just
// its /Contents string: [0, "<", after ">", to the end].
std::string withGapRanges(std::string pdf, const std::string& hex) {
    // The three fields are filled in order: length of range one (= index of '<'), start of range
    // two (just past '>'), and its length to the end. Example: '<' at 40 with 10 hex digits gives
    // [0 40 52 n-52].
    const std::size_t open = pdf.find("<" + hex + ">");
    const std::size_t after = open + hex.size() + 2;
    pdf = withField(pdf, open);
    pdf = withField(pdf, after);
    return withField(pdf, pdf.size() - after);
}

std::vector<Case> cases() {
    // The expected messages come from the extractor's own constants, so only cases whose text is
    // built here spell a message out.
    const std::string noByteRange(PadesExtractor::kNoByteRangeMessage);
    const std::string noSignature(PadesExtractor::kNoSignatureMessage);
    const std::string noDer(PadesExtractor::kNoDerElementMessage);
    const std::string sig = "/ByteRange [0 9 1 4] /Contents <3003020105>";
    // The usual ranges: nine bytes from 0, then four from 1. They overlap and ignore /Contents,
    // because the table checks only that the named bytes come out, not that they frame the string.
    const std::array<std::size_t, 4> r{0, 9, 1, 4};
    // Some cases plant false matches. In OtherKeysAndNestedValues, an escaped ')' keeps ">>
    // /Contents <00>" inside a literal string. TwoSignatures must give the first dictionary.
    // InAString and InAStream hide a whole dictionary where the grammar must not read it as one.
    std::vector<Case> c = {
        // The signature dictionary, read with the PDF grammar.
        {"Plain", sigDoc(sig), "", "3003020105", r},
        {"NoWhiteSpace", doc("1 0 obj<</Type/Sig/ByteRange[0 9 1 4]/Contents<3003020105>>>endobj"), "", "3003020105",
         r},
        {"EveryAsciiWhiteSpace",
         sigDoc("/ByteRange \t\n\v\f\r[\t0\n9\v1\f4\r] /Contents\r\n\t<3003020105>% a comment\n"), "", "3003020105",
         r},
        {"LeadingZeros", sigDoc("/ByteRange [000 0009 01 004] /Contents <3003020105>"), "", "3003020105", r},
        {"ContentsBeforeByteRange", sigDoc("/Contents <3003020105> /ByteRange [0 9 1 4]"), "", "3003020105", r},
        {"OtherKeysAndNestedValues",
         sigDoc("/Filter /Adobe.PPKLite /M (D:2026\\) >> /Contents <00>) /Prop_Build << /App << /Name /X >> >> "
                "/Reference [<< /Type /SigRef /Data 5 0 R >>] /Reason <FEFF> " + sig),
         "", "3003020105", r},
        {"TwoSignatures", doc("1 0 obj\n<< /Type /Sig " + sig + " >>\nendobj\n2 0 obj\n<< /Type /Sig "
                              "/ByteRange [2 3 4 5] /Contents <3003020106> >>\nendobj"),
         "", "3003020105", r},
        {"NotSigned", doc("1 0 obj << /Type /Catalog >> endobj"), noByteRange},
        // /ByteRange keys, but no signature dictionary around them.
        {"NoObjectHeader", doc("<< /Type /Sig " + sig + " >>"), noSignature},
        {"NotTypeSig", doc("1 0 obj\n<< /Type /Annot " + sig + " >>\nendobj"), noSignature},
        {"NoType", doc("1 0 obj\n<< " + sig + " >>\nendobj"), noSignature},
        {"InAString", doc("1 0 obj\n<< /Type /Sig /T (" + sig + ") >>\nendobj"), noSignature},
        {"InAStream", doc("1 0 obj\n<< /Length 60 >>\nstream\n<< /Type /Sig " + sig + " >>\nendstream\nendobj"),
         noSignature},
        {"KeyGivenTwice", sigDoc(sig + " /Contents <3003020106>"), noSignature},
        {"ThreeNumbers", sigDoc("/ByteRange [0 9 1] /Contents <3003020105>"), noSignature},
        {"FiveNumbers", sigDoc("/ByteRange [0 9 1 4 5] /Contents <3003020105>"), noSignature},
        {"NegativeNumber", sigDoc("/ByteRange [0 9 -1 4] /Contents <3003020105>"), noSignature},
        {"Commas", sigDoc("/ByteRange [0,9,1,4] /Contents <3003020105>"), noSignature},
        {"HexNotClosed", sigDoc("/ByteRange [0 9 1 4] /Contents <3003020105"), noSignature},
        {"WhiteSpaceInsideHex", sigDoc("/ByteRange [0 9 1 4] /Contents <3003 020105>"), noSignature},
        {"EmptyHex", sigDoc("/ByteRange [0 9 1 4] /Contents <>"), noSignature},
        {"LiteralContents", sigDoc("/ByteRange [0 9 1 4] /Contents (0)"), noSignature},

        // The DER element at the start of the hex string.
        {"MixedCaseHex", sigDoc("/ByteRange [0 9 1 4] /Contents <30040402aBCd>"), "", "30040402abcd", r},
        {"PaddingDroppedZeroOctetKept", sigDoc("/ByteRange [0 9 1 4] /Contents <3003020100000000>"), "", "3003020100",
         r},
        {"OddDigitCount", sigDoc("/ByteRange [0 9 1 4] /Contents <30030201050>"), "", "3003020105", r},
        {"LongFormLength",
         sigDoc("/ByteRange [0 9 1 4] /Contents <30820100" + std::string(2 * 0x100, 'a') + "0000>"), "",
         "30820100" + std::string(2 * 0x100, 'a'), r},
        {"HighTagNumber", sigDoc("/ByteRange [0 9 1 4] /Contents <1f81010200ff00>"), "", "1f81010200ff", r},
        {"UnsignedPlaceholder", sigDoc("/ByteRange [0 9 1 4] /Contents <" + std::string(32, '0') + ">"), "", "0000",
         r},
        {"HeaderClaimsMore", sigDoc("/ByteRange [0 9 1 4] /Contents <3082FFFF0000>"),
         "The CMS in /Contents is truncated: its header claims 65535 content bytes, 2 follow."},
        {"OddDigitCutsContent", sigDoc("/ByteRange [0 9 1 4] /Contents <3003020>"),
         "The CMS in /Contents is truncated: its header claims 3 content bytes, 1 follow."},
        // NSS writes its SignedData with indefinite lengths: the CMS ends
        // with its end-of-contents octets, the padding after them dropped.
        {"IndefiniteLength", sigDoc("/ByteRange [0 9 1 4] /Contents <30803080020105000000000000>"), "",
         "3080308002010500000000", r},
        {"IndefiniteLengthNeverEnded", sigDoc("/ByteRange [0 9 1 4] /Contents <308002010500>"), noDer},
        {"IndefiniteLengthPrimitive", sigDoc("/ByteRange [0 9 1 4] /Contents <04800000>"), noDer},
        {"NineLengthOctets", sigDoc("/ByteRange [0 9 1 4] /Contents <3089" + std::string(18, '1') + ">"), noDer},
        {"HeaderCutOff", sigDoc("/ByteRange [0 9 1 4] /Contents <3082ff>"), noDer},
        {"SingleDigit", sigDoc("/ByteRange [0 9 1 4] /Contents <3>"), noDer},
    };

    // A CMS one byte over the cap, all of it present.
    char length[9];
    // Eight hex digits after the long-form byte 84 give four length octets. Content of cap − 5
    // bytes plus a six-byte header makes an element of exactly cap + 1 bytes.
    std::snprintf(length, sizeof length, "%08zx", PadesExtractor::kMaxCmsBytes - 5);
    c.push_back({"LargerThanTheCap",
                 sigDoc("/ByteRange [0 9 1 4] /Contents <3084" + std::string(length) +
                        std::string(2 * (PadesExtractor::kMaxCmsBytes - 5), '1') + ">"),
                 "The CMS in /Contents is larger than 16777216 bytes."});

    // Ranges against the file's length.
    std::string pdf = sigDoc("/ByteRange [0 9 18446744073709551616 4] /Contents <3003020105>");
    // One more than the largest 64-bit value: the number cannot be stored, yet it must be reported
    // as exceeding the file, not as a malformed dictionary.
    c.push_back({"NumberPast64Bits", pdf, exceeds(pdf, "[0, 9, 18446744073709551616, 4]")});
    pdf = sigDoc("/ByteRange [1 18446744073709551615 0 0] /Contents <3003020105>");
    // Start plus length does not fit in 64 bits; the check must still report the range as
    // exceeding the file.
    c.push_back({"LengthOfMaxUint64", pdf, exceeds(pdf, "[1, 18446744073709551615, 0, 0]")});
    pdf = sigDoc("/ByteRange [0 9 " + std::string(60, '7') + " 4] /Contents <3003020105>");
    // Sixty digits are printed as the first forty followed by "...", so the message stays bounded
    // whatever the number's length.
    c.push_back({"VeryLongNumber", pdf, exceeds(pdf, "[0, 9, " + std::string(40, '7') + "..., 4]")});
    pdf = sigDoc("/ByteRange [00 0099999 0 0] /Contents <3003020105>");
    // The message shows each number as parsed, with its leading zeros gone.
    c.push_back({"WrittenWithoutLeadingZeros", pdf, exceeds(pdf, "[0, 99999, 0, 0]")});
    pdf = sigDoc("/ByteRange [0 9 ########## 2] /Contents <3003020105>");
    // Measured before filling; since the field is exactly ten characters wide, `n` is also the
    // filled document's length.
    const std::size_t n = pdf.size();
    // A start of n − 1 with length 2 ends at n + 1, one byte past the file.
    c.push_back({"RangeTwoPastTheEnd", withField(pdf, n - 1),
                 exceeds(pdf, "[0, 9, " + std::to_string(n - 1) + ", 2]")});
    // A start of n − 2 with length 2 ends exactly at n, the last byte included.
    c.push_back({"RangeTwoToTheEnd", withField(pdf, n - 2), "", "3003020105", {0, 9, n - 2, 2}});
    pdf = sigDoc("/ByteRange [0 ########## 0 0] /Contents <3003020105>");
    const std::size_t m = pdf.size();
    // A single range of m + 1 bytes from 0 is one byte longer than the file, while m bytes is the
    // whole file and is accepted.
    c.push_back({"RangeOnePastTheEnd", withField(pdf, m + 1), exceeds(pdf, "[0, " + std::to_string(m + 1) + ", 0, 0]")});
    c.push_back({"RangeOneIsTheFile", withField(pdf, m), "", "3003020105", {0, m, 0, 0}});

    // The ranges around the dictionary's own /Contents, before or after the
    // key (poppler's pdfsig writes /Contents first), far from the header.
    const std::string gap = "/ByteRange [0 ########## ########## ##########]";
    pdf = withGapRanges(sigDoc("/Contents <3003020105> " + gap), "3003020105");
    // The 12 is the length of "<3003020105>", so range two begins right after '>' and runs to the
    // end of the document.
    const auto gapRanges = [](const std::string& p) {
        const std::size_t open = p.find("<3003020105>");
        return std::array<std::size_t, 4>{0, open, open + 12, p.size() - open - 12};
    };
    c.push_back({"ContentsBeforeByteRangeInTheGap", pdf, "", "3003020105", gapRanges(pdf)});
    // 60000 characters of a date string put /Contents and the object header far apart but still
    // within the backward search.
    pdf = withGapRanges(sigDoc("/M (" + std::string(60000, 'x') + ") /Contents  \n <3003020105> " + gap),
                        "3003020105");
    c.push_back({"GapStringFarFromTheObjectHeader", pdf, "", "3003020105", gapRanges(pdf)});
    // The header is looked for up to 64 KiB back.
    pdf = withGapRanges(sigDoc("/M (" + std::string(70000, 'x') + ") /Contents <3003020105> " + gap), "3003020105");
    // 70000 bytes exceed the 65536-byte look-back, so the dictionary is never tied to an object
    // header and counts as no signature.
    c.push_back({"ObjectHeaderTooFarBack", pdf, noSignature});
    // An annotation's /Contents in the gap: the signature's own string is
    // the one taken, and the ranges do not match it.
    pdf = withGapRanges(doc("1 0 obj\n<< /Type /Annot /Contents <3003020106> >>\nendobj\n2 0 obj\n<< /Type /Sig " + gap +
                            " /Contents <3003020105> >>\nendobj"),
                        "3003020106");
    // The ranges were filled around this annotation string, so the expected signed bytes skip it
    // rather than the signature's own /Contents.
    const std::size_t annot = pdf.find("<3003020106>");
    c.push_back({"AnotherDictionarysContentsInTheGap", pdf, "", "3003020105",
                 {0, annot, annot + 12, pdf.size() - annot - 12}});

    // Blocks of the path form's own size: the key across the first border,
    // a hex string across the next, ranges of more than one block.
    constexpr std::size_t kBlock = PadesExtractor::kBlockSize;
    const std::string object = "\n1 0 obj << /Type /Sig ";
    // Range one runs two bytes past the first border and range two starts after it, so both the
    // key and the hashed bytes cross block edges.
    const std::string ranges = "/ByteRange [0 " + std::to_string(kBlock + 2) + " " + std::to_string(kBlock + 7) + " 30]";
    // The object text ends four bytes before the first border, so "/ByteRange" starts four bytes
    // before it and is split after "/Byt".
    c.push_back({"KeyAcrossTheBlockBorder",
                 atOffset(kBlock - 4 - object.size(), object + ranges + " /Contents <3003020105> >> endobj"), "",
                 "3003020105", {0, kBlock + 2, kBlock + 7, 30}});
    // The 23-byte object text and 31 bytes of keys put '<' at 2·kBlock − 6, so the CMS and its 80
    // zeros of padding cross the second border.
    c.push_back({"HexAcrossTheBlockBorder",
                 atOffset(2 * kBlock - 60, object + "/ByteRange [0 9 1 4] /Contents <3003020105" + std::string(80, '0') +
                                               "> >> endobj"),
                 "", "3003020105", r});
    return c;
}

TEST(PadesExtractor, Table_ByteAndPathFormsGiveTheSameAnswer) {
    test::TempDir dir;
    const fs::path path = dir.path() / "case.pdf";
    // One file path is rewritten for each case, so each case's path-form result comes from its own
    // bytes only.
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Outcome bytes = fromBytes(c.pdf);
        EXPECT_EQ(bytes.error, c.error);
        if (c.error.empty()) {
            EXPECT_EQ(toHex(bytes.location.cms), c.cmsHex);
            // The byte form's content must equal the two named slices joined in order, with
            // nothing from between them.
            EXPECT_EQ(toString(bytes.signedContent),
                      c.pdf.substr(c.ranges[0], c.ranges[1]) + c.pdf.substr(c.ranges[2], c.ranges[3]));
            EXPECT_EQ(bytes.location.fileLength, c.pdf.size());
            // contentsOpen and contentsClose index the '<' and '>' themselves, both inclusive.
            EXPECT_EQ(c.pdf[bytes.location.contentsOpen], '<');
            EXPECT_EQ(c.pdf[bytes.location.contentsClose], '>');
        } else {
            // toString() prefixes the class name to what(); failures compare both forms.
            EXPECT_EQ(bytes.errorText, "PadesExtractException: " + c.error);
        }

        // Small blocks put a border inside every key, number and hex string
        // of the small cases.
        writeFileText(path, c.pdf);
        std::vector<std::size_t> blockSizes = {0};
        // Only documents under 4096 bytes are also read with tiny blocks; the large cases, such as
        // the one over the CMS cap, use the public block size alone.
        if (c.pdf.size() < 4096) blockSizes.insert(blockSizes.end(), {10, 11, 13, 64});
        for (const std::size_t blockSize : blockSizes) {
            SCOPED_TRACE("block size " + std::to_string(blockSize));
            const Outcome file = fromFile(path, blockSize);
            EXPECT_EQ(file.error, c.error);
            // For failures only the message must agree; locations are compared only when a
            // signature was found.
            if (!c.error.empty()) continue;
            EXPECT_EQ(file.location.cms, bytes.location.cms);
            EXPECT_EQ(file.location.byteRange, bytes.location.byteRange);
            EXPECT_EQ(file.location.contentsOpen, bytes.location.contentsOpen);
            EXPECT_EQ(file.location.contentsClose, bytes.location.contentsClose);
            EXPECT_EQ(file.location.fileLength, bytes.location.fileLength);
            // The path form's digest must equal the SHA-256 of the byte form's content, proving
            // both read the same ranges.
            EXPECT_EQ(file.contentDigest, bytes.contentDigest);
        }
    }
}

TEST(PadesExtractor, LocateAll_EverySignatureInFileOrder) {
    // Two objects, each with a signature; the second also nests one in a
    // field dictionary and has more than zero padding after its CMS.
    const std::string pdf = doc(
        "2 0 obj\n<< /Type /Sig /ByteRange [1 2 3 4] /Contents <30030201070000> >>\nendobj\n"
        "1 0 obj\n<< /FT /Sig /V << /Type /Sig /Contents <3003020108000001> /ByteRange [5 6 7 8] >> >>\nendobj");
    // Returned in file order, so object 2 comes first, and the signature nested under /V of a
    // field dictionary is found as well.
    const std::vector<PadesSignatureLocation> all = PadesExtractor::locateAll(asBytes(pdf));
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(toHex(all[0].cms), "3003020107");
    EXPECT_EQ(all[0].byteRange, (std::array<std::uint64_t, 4>{1, 2, 3, 4}));
    // All bytes after this CMS up to '>' are zero, the usual padding, so nothing is flagged.
    EXPECT_FALSE(all[0].trailingData);
    EXPECT_EQ(toHex(all[1].cms), "3003020108");
    EXPECT_EQ(all[1].byteRange, (std::array<std::uint64_t, 4>{5, 6, 7, 8}));
    // A nonzero octet follows the CMS, so the padding holds other data and `trailingData` is set.
    EXPECT_TRUE(all[1].trailingData);

    test::TempDir dir;
    writeFileText(dir.path() / "two.pdf", pdf);
    // The path form must report the same trailing data as the byte form.
    const std::vector<PadesSignatureLocation> fromFile = PadesExtractor::locateAll(dir.path() / "two.pdf");
    ASSERT_EQ(fromFile.size(), 2u);
    EXPECT_EQ(fromFile[1].cms, all[1].cms);
    EXPECT_TRUE(fromFile[1].trailingData);
}

TEST(PadesExtractor, LooksLikePdf_FirstFourBytes) {
    test::TempDir dir;
    const struct {
        std::string bytes;
        bool pdf;
    } cases[] = {{"", false}, {"%PD", false}, {"%PDF", true}, {"%PDF-1.7\n", true}, {"%pdf-1.7", false},
                 {" %PDF-1.7", false}, {"\xEF\xBB\xBF%PDF", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(PadesExtractor::looksLikePdf(asBytes(c.bytes)), c.pdf);
        writeFileText(dir.path() / "f", c.bytes);
        EXPECT_EQ(PadesExtractor::looksLikePdfFile(dir.path() / "f"), c.pdf);
    }
    // A missing file throws instead of answering false, so callers can tell unreadable files from
    // non-PDFs.
    EXPECT_THROW(PadesExtractor::looksLikePdfFile(dir.path() / "missing.pdf"), std::runtime_error);
}

TEST(PadesExtractor, HexToBytes_PairsAndADroppedLastDigit) {
    const struct {
        std::string hex;
        Bytes bytes;
    } cases[] = {{"", {}}, {"a", {}}, {"0aF", {0x0A}}, {"FFee00", {0xFF, 0xEE, 0x00}}, {"3082010", {0x30, 0x82, 0x01}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(PadesExtractorTestAccess::hexToBytes(c.hex), c.bytes);
    }
}

// ---- files prepared and signed by PadesHelper ---------------------------------

class PadesExtractorSignedTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // One P-256 key and one certificate serve every test of the suite; they are statics, set
        // once before the first test.
        s_key.reset(EVP_EC_gen("P-256"));
        s_certificate = test::makeCertificate({.key = s_key.get()});
    }

    // Writes a three-object PDF with an xref table once per test directory; later calls in the
    // same test return the existing file.
    fs::path input() {
        const fs::path path = m_dir.path() / "input.pdf";
        if (fs::exists(path)) return path;
        std::string pdf = kHead;
        std::vector<std::size_t> offsets;
        for (const std::string body : {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"}) {
            offsets.push_back(pdf.size());
            // The object number is the count of offsets so far, so the three bodies become objects
            // 1, 2 and 3 in that order.
            pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
        }
        const std::size_t xref = pdf.size();
        // Entry 0 is the free-list head; each following entry is a ten-digit offset, generation
        // 00000 and 'n', as the table's fixed layout needs.
        pdf += "xref\n0 4\n0000000000 65535 f \n";
        for (const std::size_t o : offsets) {
            const std::string s = std::to_string(o);
            pdf += std::string(10 - s.size(), '0') + s + " 00000 n \n";
        }
        pdf += "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        writeFileText(path, pdf);
        return path;
    }

    struct Signed {
        PadesPrepareResult prepared;
        Bytes cms;
    };

    // Prepares `from` into `to` and embeds a CMS over the prepared digest.
    Signed sign(const fs::path& from, const fs::path& to, HashAlgorithm algorithm) {
        // One time value is passed to preparation, to the signed-attributes digest and to the
        // SignedData build, so all three share it.
        const DateTime time = now();
        // Preparation writes `to` with a /Contents placeholder and returns the digest of the
        // ranges around it; nothing is signed yet.
        const PadesPrepareResult prepared = PadesHelper::prepareForSigning(algorithm, from, to, "test", time);
        const Bytes toSign =
            CmsBuilder::computeSignedAttributesDigest(prepared.digest, algorithm, s_certificate, time);
        // The token-style signature comes back as raw ECDSA and is turned into DER before it goes
        // into the SignedData.
        const Bytes signature = CmsBuilder::rawEcdsaToDer(test::signLikeToken(s_key.get(), algorithm, toSign));
        const Bytes cms = CmsBuilder::buildSignedData(prepared.digest, algorithm, signature, s_certificate, time);
        // Embedding writes the CMS into the placeholder found by preparation, so `prepared` must
        // be the result for this same `to` file.
        PadesHelper::embedSignature(cms, to, prepared);
        return {prepared, cms};
    }

    // OpenSSL's own verdict on a detached CMS over `content`: the
    // messageDigest attribute and the signature, the certificate unchecked.
    static bool opensslVerifies(ByteView cms, ByteView content) {
        // d2i_CMS_ContentInfo advances `p`; `cms` itself is left as it was.
        const unsigned char* p = cms.data();
        CHandle<CMS_ContentInfo, CMS_ContentInfo_free> ci(
            d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(cms.size())));
        Bio data(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
        const bool ok = ci && data &&
                        CMS_verify(ci.get(), nullptr, nullptr, data.get(), nullptr,
                                   CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) == 1;
        // A failed verification leaves entries on OpenSSL's error queue; clearing them keeps them
        // from showing up in later checks.
        ERR_clear_error();
        return ok;
    }

    static EvpPkey s_key;
    static Bytes s_certificate;
    // Fresh for each test instance, so files like "input.pdf" never carry over between tests.
    test::TempDir m_dir;
};

EvpPkey PadesExtractorSignedTest::s_key;
Bytes PadesExtractorSignedTest::s_certificate;

TEST_F(PadesExtractorSignedTest, SignedFile_YieldsTheEmbeddedCmsAndThePreparedDigest) {
    for (const HashAlgorithm algorithm : {HashAlgorithm::sha256, HashAlgorithm::sha384, HashAlgorithm::sha512}) {
        SCOPED_TRACE(static_cast<int>(algorithm));
        const fs::path path = m_dir.path() / "signed.pdf";
        // Removed first so each algorithm prepares a new file from the plain input, not from the
        // last loop's signed output.
        fs::remove(path);
        const Signed s = sign(input(), path, algorithm);
        const Bytes pdf = readFileBytes(path);

        const PadesExtractedSignature sig = PadesExtractor::extract(pdf);
        EXPECT_EQ(sig.cms, s.cms);
        // Hashing the extracted content gives the digest preparation computed, so the ranges read
        // back are the ones that were signed.
        EXPECT_EQ(computeHash(sig.signedContent, algorithm), s.prepared.digest);
        EXPECT_TRUE(opensslVerifies(sig.cms, sig.signedContent));

        const PadesSignatureLocation loc = PadesExtractor::locate(path);
        EXPECT_EQ(loc.cms, s.cms);
        EXPECT_EQ(loc.contentsOpen, s.prepared.contentsOffset);
        // contentsClose is the index of '>', so one past it equals the placeholder's offset plus
        // its length.
        EXPECT_EQ(loc.contentsClose + 1, s.prepared.contentsOffset + s.prepared.contentsLength);
        EXPECT_EQ(PadesExtractor::digestSignedContent(path, loc, algorithm), s.prepared.digest);

        const PadesCoverage coverage = PadesExtractor::coverage(loc);
        EXPECT_TRUE(coverage.rangesMatchContents);
        // Nothing follows the signed revision in a file signed once.
        EXPECT_EQ(coverage.bytesAfterSignedRevision, 0u);
    }
}

TEST_F(PadesExtractorSignedTest, CmsEndingInZero_IsExtractedWhole) {
    const fs::path path = m_dir.path() / "signed.pdf";
    const PadesPrepareResult prepared =
        PadesHelper::prepareForSigning(HashAlgorithm::sha256, input(), path, std::nullopt, now());
    // The CMS must come out with its last zero octet, so the extractor follows the DER length
    // instead of trimming zeros.
    const Bytes cms = *fromHex("3006020100020100");  // ends in a zero octet, as the padding does
    PadesHelper::embedSignature(cms, path, prepared);
    EXPECT_EQ(PadesExtractor::extract(readFileBytes(path)).cms, cms);
    EXPECT_EQ(PadesExtractor::locate(path).cms, cms);
}

TEST_F(PadesExtractorSignedTest, SignedTwice_FirstSignatureWithTheSecondRevisionAfterIt) {
    const fs::path once = m_dir.path() / "once.pdf", twice = m_dir.path() / "twice.pdf";
    const Signed first = sign(input(), once, HashAlgorithm::sha256);
    const Signed second = sign(once, twice, HashAlgorithm::sha384);
    ASSERT_NE(first.cms, second.cms);

    const PadesSignatureLocation loc = PadesExtractor::locate(twice);
    // locate returns the first signature in file order, even though the second revision also holds
    // one.
    EXPECT_EQ(loc.cms, first.cms);
    EXPECT_EQ(PadesExtractor::extract(readFileBytes(twice)).cms, first.cms);
    EXPECT_EQ(PadesExtractor::digestSignedContent(twice, loc, HashAlgorithm::sha256), first.prepared.digest);
    const PadesCoverage coverage = PadesExtractor::coverage(loc);
    EXPECT_TRUE(coverage.rangesMatchContents);
    // The second signing adds exactly the bytes between the two file sizes, all outside the first
    // signature's ranges.
    EXPECT_EQ(coverage.bytesAfterSignedRevision, fs::file_size(twice) - fs::file_size(once));
}

// Verification reads a file twice however many signatures it holds: the
// search for them also finds the object headers, and one more pass hashes
// every signature's ranges. Each must give what a pass of its own gives.
TEST_F(PadesExtractorSignedTest, SeveralSignatures_OnePassDigestsAndHeadersMatchPassesOfTheirOwn) {
    // A large stream puts the ranges across many read blocks.
    const std::string big(3u << 20, 'x');
    // A 3 MiB stream object makes the later revisions' ranges span many read blocks.
    const std::string large = test::pdfOfObjects({"<< /Type /Catalog /Pages 2 0 R >>",
                                                  "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
                                                  "<< /Length " + std::to_string(big.size()) + " >>\nstream\n" + big +
                                                      "\nendstream"});
    writeFileText(m_dir.path() / "large.pdf", large);
    for (const fs::path& base : {input(), m_dir.path() / "large.pdf"}) {
        SCOPED_TRACE(base.filename().string());
        const fs::path a = m_dir.path() / "a.pdf", b = m_dir.path() / "b.pdf", c = m_dir.path() / "c.pdf";
        // The same three names serve both bases, so files from the previous base are removed
        // before signing again.
        for (const auto& p : {a, b, c}) fs::remove(p);
        const Signed first = sign(base, a, HashAlgorithm::sha256);
        const Signed second = sign(a, b, HashAlgorithm::sha384);
        const Signed third = sign(b, c, HashAlgorithm::sha256);

        // Headers and references, as a pass of their own finds them.
        struct Seen {
            std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> headers;
            std::vector<std::pair<std::uint64_t, std::uint64_t>> references;
            // Each callback records in call order, so the vectors compare the order of visits as
            // well as their content.
            pdf::ObjectVisits visits() {
                return {[this](std::uint64_t n, std::uint64_t g, std::uint64_t o) { headers.emplace_back(n, g, o); },
                        [this](std::uint64_t n, std::uint64_t o) { references.emplace_back(n, o); }};
            }
        };
        Seen scanned;
        const UniqueFd fd(::open(c.c_str(), O_RDONLY | O_CLOEXEC));
        // The independent scan over the final file gives the reference that the locate passes must
        // reproduce.
        pdf::scanHeaders(fd.get(), c, fs::file_size(c), scanned.visits());
        EXPECT_GE(scanned.headers.size(), 13u);     // 4 or 5 objects, then 4 per signature
        EXPECT_GE(scanned.references.size(), 20u);  // /Pages, /Parent, /AcroForm, /Fields, /V, ...
        Seen seen;
        // Locating all signatures also drives the visitors, reporting headers and references found
        // along the way.
        const auto all = PadesExtractor::locateAll(c, seen.visits());
        ASSERT_EQ(all.size(), 3u);
        EXPECT_EQ(seen.headers, scanned.headers);
        EXPECT_EQ(seen.references, scanned.references);
        // Other block sizes put borders elsewhere; the visits must still be the same and in the
        // same order.
        for (const std::size_t blockSize : {64u, 4096u}) {
            Seen small;
            PadesExtractorTestAccess::locateAll(c, blockSize, small.visits());
            EXPECT_EQ(small.headers, scanned.headers) << "block size " << blockSize;
            EXPECT_EQ(small.references, scanned.references) << "block size " << blockSize;
        }

        // The extender finds the same signatures through the form alone.
        const auto offsets = PdfRevisions(c).formSignatures();
        ASSERT_TRUE(offsets);
        // Going through the form's signature offsets must find the same three signatures in the
        // same order as the full search.
        const auto throughForm = PadesExtractor::locateAt(c, *offsets);
        ASSERT_EQ(throughForm.size(), all.size());
        for (std::size_t i = 0; i < all.size(); ++i) {
            EXPECT_EQ(throughForm[i].cms, all[i].cms);
            EXPECT_EQ(throughForm[i].byteRange, all[i].byteRange);
            EXPECT_EQ(throughForm[i].contentsOpen, all[i].contentsOpen);
            EXPECT_EQ(throughForm[i].claimedSigningTime, all[i].claimedSigningTime);
        }

        // Six requests: more than one group; the last has its ranges out
        // of file order and takes a pass of its own.
        PadesSignatureLocation swapped = all[1];
        // Range two now comes first and starts at 0 while range one follows it, so the bytes are
        // the same but in a new order, unlike the signed digest.
        swapped.byteRange = {all[1].byteRange[2], all[1].byteRange[3], 0, all[1].byteRange[1]};
        const std::vector<PadesExtractor::DigestRequest> requests = {
            {&all[0], HashAlgorithm::sha256}, {&all[1], HashAlgorithm::sha384}, {&all[2], HashAlgorithm::sha256},
            {&all[0], HashAlgorithm::sha512}, {&all[2], HashAlgorithm::sha384}, {&swapped, HashAlgorithm::sha256}};
        // More requests than kParallelDigests, so the batch cannot be served by a single group.
        ASSERT_GT(requests.size(), PadesExtractor::kParallelDigests);
        const std::vector<Bytes> digests = PadesExtractor::digestSignedContents(c, requests);
        ASSERT_EQ(digests.size(), requests.size());
        EXPECT_EQ(digests[0], first.prepared.digest);
        EXPECT_EQ(digests[1], second.prepared.digest);
        EXPECT_EQ(digests[2], third.prepared.digest);
        for (std::size_t i = 3; i < requests.size(); ++i)
            EXPECT_EQ(digests[i], PadesExtractor::digestSignedContent(c, *requests[i].location, requests[i].algorithm))
                << "request " << i;

        // The file changed since it was located: nothing is digested.
        fs::resize_file(c, fs::file_size(c) + 1);
        EXPECT_THROW(PadesExtractor::digestSignedContents(c, requests), std::runtime_error);
    }
}

// Attack: content changed by an incremental update after signing still
// carries a signature that verifies; only the uncovered tail tells.
TEST_F(PadesExtractorSignedTest, UpdateAppendedAfterSigning_IsCountedAndTheSignatureStillMatches) {
    const fs::path path = m_dir.path() / "signed.pdf";
    const Signed s = sign(input(), path, HashAlgorithm::sha256);
    std::string pdf = readFileText(path);
    const std::string update =
        "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 9 0 R >>\nendobj\n"
        "xref\n3 1\n0000000000 00000 n \ntrailer\n<< /Size 10 /Root 1 0 R /Prev 1 >>\nstartxref\n0\n%%EOF\n";
    // The update only adds bytes after %%EOF; nothing inside the signed revision moves.
    pdf += update;
    writeFileText(path, pdf);

    const PadesSignatureLocation loc = PadesExtractor::locate(path);
    // The appended bytes lie outside both ranges, so the signed digest is unchanged.
    EXPECT_EQ(PadesExtractor::digestSignedContent(path, loc, HashAlgorithm::sha256), s.prepared.digest);
    const PadesCoverage coverage = PadesExtractor::coverage(loc);
    EXPECT_TRUE(coverage.rangesMatchContents);
    EXPECT_EQ(coverage.bytesAfterSignedRevision, update.size());
    // The byte form counts the same tail as the path form.
    EXPECT_EQ(PadesExtractor::coverage(PadesExtractor::locate(asBytes(pdf))).bytesAfterSignedRevision, update.size());
    // The warning states the exact byte count passed in.
    EXPECT_EQ(PadesExtractor::changedAfterSigningWarning(coverage.bytesAfterSignedRevision),
              "The document was changed after it was signed (" + std::to_string(update.size()) +
                  " bytes added after the signed revision).");
}

// Attack: byte ranges rewritten so that bytes outside the /Contents string
// go unsigned, with the ByteRange text kept at its length so nothing moves.
TEST_F(PadesExtractorSignedTest, RangesThatDoNotFrameTheContents_DoNotMatch) {
    const fs::path path = m_dir.path() / "signed.pdf";
    const Signed s = sign(input(), path, HashAlgorithm::sha256);
    const std::string signedPdf = readFileText(path);
    const std::uint64_t b = s.prepared.contentsOffset, c = b + s.prepared.contentsLength, n = signedPdf.size();

    const struct {
        const char* name;
        std::array<std::uint64_t, 4> ranges;
        bool matches;
    } cases[] = {
        {"AsSigned", {0, b, c, n - c}, true},
        {"RangeOneEndsEarly", {0, b - 40, c, n - c}, false},
        {"RangeTwoStartsLate", {0, b, c + 10, n - c - 10}, false},
        {"ShiftedByTen", {0, b + 10, c + 10, n - c - 10}, false},
        {"RangeOneNotAtZero", {10, b - 10, c, n - c}, false},
        {"GapInsideTheHex", {0, b + 1, c - 1, n - c + 1}, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::string text = "/ByteRange [" + std::to_string(k.ranges[0]) + " " + std::to_string(k.ranges[1]) + " " +
                           std::to_string(k.ranges[2]) + " " + std::to_string(k.ranges[3]);
        // Spaces pad the text to the placeholder's length, with ']' last, so the replacement
        // overwrites the old array in place and every offset stays put.
        text += std::string(PadesHelper::kByteRangePlaceholder.size() - text.size() - 1, ' ') + "]";
        std::string pdf = signedPdf;
        const auto at = pdf.find("/ByteRange [");
        // Only text.size() characters are replaced, so the file keeps its length and the embedded
        // CMS stays at its offset.
        pdf.replace(at, text.size(), text);
        writeFileText(path, pdf);

        const PadesSignatureLocation loc = PadesExtractor::locate(path);
        // The rewritten numbers are read back as written, even where they no longer frame the
        // string.
        EXPECT_EQ(loc.byteRange, k.ranges);
        EXPECT_EQ(loc.cms, s.cms);
        const PadesCoverage coverage = PadesExtractor::coverage(loc);
        // Only ranges of exactly [0, '<') and (after '>', end) match; any shift, late start or gap
        // that cuts into the hex makes this false.
        EXPECT_EQ(coverage.rangesMatchContents, k.matches);
        EXPECT_EQ(PadesExtractor::coverage(PadesExtractor::locate(asBytes(pdf))).rangesMatchContents, k.matches);
        // Range two still runs to the file's end in every case, so no bytes count as added after
        // the signed revision.
        EXPECT_EQ(coverage.bytesAfterSignedRevision, 0u);
    }
}

TEST_F(PadesExtractorSignedTest, FileChangedAfterLocating_IsNotDigested) {
    const fs::path path = m_dir.path() / "signed.pdf";
    sign(input(), path, HashAlgorithm::sha256);
    const PadesSignatureLocation loc = PadesExtractor::locate(path);
    // One byte shorter than the length recorded at locate time.
    fs::resize_file(path, loc.fileLength - 1);
    // The digest refuses a file whose length differs from the location's instead of hashing
    // different bytes.
    EXPECT_THROW(PadesExtractor::digestSignedContent(path, loc, HashAlgorithm::sha256), std::runtime_error);
}

}  // namespace
}  // namespace korvessa::crypto
