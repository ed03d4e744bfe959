#include "core/pdf/pdf_object_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace korvessa::crypto::pdf {
namespace {

// Per byte of `text` fed in blocks of `blockSize`: 'd' for stream data, '.'
// for the rest.
std::string classify(const std::string& text, std::size_t blockSize) {
    StreamSplitter splitter;
    std::string kinds;
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    for (std::size_t at = 0; at < text.size(); at += blockSize)
        splitter.feed(data + at, std::min(blockSize, text.size() - at),
                      [&](const std::uint8_t*, std::size_t n, bool streamData) { kinds.append(n, streamData ? 'd' : '.'); });
    return kinds;
}

std::string dataOf(const std::string& text, const std::string& kinds) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (kinds[i] == 'd') out += text[i];
    return out;
}

TEST(StreamSplitter, StreamData_RunsFromTheEndOfLineToEndstream) {
    struct Case {
        const char* name;
        std::string text;
        std::string inside;
    } const cases[] = {
        {"LF", "1 0 obj << /Length 3 >>\nstream\nabc\nendstream endobj", "abc\n"},
        {"CRLF", "1 0 obj <</Length 3>>stream\r\nabc endstream", "abc "},
        {"lone CR", "<< >> stream\rabc endstream", "abc "},
        {"space before the marker", "<< >>  \r\n stream\nx endstream", "x "},
        {"two streams", "<< >>stream\na endstream 2 0 obj << >>stream\nb endstream", "a b "},
        {"never closed", "<< >>stream\nabc", "abc"},
        {"no dictionary before it", "(stream\nabc) endstream", ""},
        {"no end of line after it", "<< >> stream abc endstream", ""},
        {"part of a longer word", "<< >>xstream\nabc endstream", ""},
        {"endstream outside a stream", "endstream\nabc", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string whole = classify(c.text, c.text.size());
        ASSERT_EQ(whole.size(), c.text.size());
        EXPECT_EQ(dataOf(c.text, whole), c.inside);
        // Any cut of the input into blocks gives the same answer, but for
        // the letters of an "endstream" that the cut splits: those before
        // the cut went as data before the keyword was complete.
        for (std::size_t block = 1; block < c.text.size(); ++block) {
            SCOPED_TRACE(block);
            const std::string kinds = classify(c.text, block);
            ASSERT_EQ(kinds.size(), c.text.size());
            for (std::size_t i = 0; i < kinds.size(); ++i) {
                if (kinds[i] == whole[i]) continue;
                const auto keyword = c.text.rfind("endstream", i);
                ASSERT_TRUE(keyword != std::string::npos && i < keyword + 9) << "byte " << i;
            }
        }
    }
}

TEST(ObjectHeaderScanner, SkippedBytes_CountInOffsetsButAreNotSearched) {
    const std::string before = "1 0 obj << >> ", hidden = "9 0 obj /Size 99 ", after = "2 0 obj";
    const std::string text = before + hidden + after;
    ObjectHeaderScanner scanner(2, 0, [&](std::uint64_t pos) { return pos < text.size() ? text[pos] : -1; });
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    scanner.feed(data, before.size());
    scanner.skip(hidden.size());
    scanner.feed(data + before.size() + hidden.size(), after.size());
    scanner.finish();
    EXPECT_EQ(scanner.highestObjectNumber(), 2u);
    EXPECT_FALSE(scanner.largestSize());
    EXPECT_EQ(scanner.wantedOffset(), before.size() + hidden.size());
}

// References are what grading an update checks a new object against: one
// the scanner misses lets an update fill a name the signed revision left
// open. Leading zeros and long runs of white space hide none; operators and
// names ending in R ("RG", "/XRef") are none.
TEST(ObjectHeaderScanner, References_AreFoundAcrossBlocksWhateverTheirSpacing) {
    const std::string spaces(200, ' ');
    const std::string text = "1 0 obj << /Pages 2 0 R /Kids [3 0 R 4 0 R]/Next 007 0 R /A 5" + spaces +
                             "0\n\tR /Type /XRef /B 6 0 RG /C 8 0 R>> endobj 9 0 R";
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected = {
        {2, text.find("2 0 R")},   {3, text.find("3 0 R")}, {4, text.find("4 0 R")},
        {7, text.find("007 0 R")}, {5, text.find("5 ")},   {8, text.find("8 0 R")},
        {9, text.find("9 0 R")}};
    for (const std::size_t blockSize : {1u, 2u, 7u, 64u, 4096u}) {
        SCOPED_TRACE("block size " + std::to_string(blockSize));
        ObjectHeaderScanner scanner(0, 0, [&](std::uint64_t pos) { return pos < text.size() ? text[pos] : -1; });
        std::vector<std::pair<std::uint64_t, std::uint64_t>> found;
        scanner.onReference([&](std::uint64_t n, std::uint64_t o) { found.emplace_back(n, o); });
        const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
        for (std::size_t at = 0; at < text.size(); at += blockSize)
            scanner.feed(data + at, std::min(blockSize, text.size() - at));
        scanner.finish();
        EXPECT_EQ(found, expected);
    }
}

}  // namespace
}  // namespace korvessa::crypto::pdf
