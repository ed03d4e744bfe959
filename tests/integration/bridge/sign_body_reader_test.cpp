/*
 * Checks SignBodyReader, which takes a sign request body in pieces, writes the fileBase64 document
 * to a file under a directory and keeps the rest of the body with the document replaced by a short
 * reference. The first test holds every streamed outcome equal to test::readSignBodyWhole on the
 * same body, across valid and broken inputs alike; the others check the kept text, the written
 * file and the bound on what is kept.
 */
#include "core/browser/sign_body_reader.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/file_util.h"
#include "core/browser/bridge_request.h"
#include "support/sign_body_outcome.h"
#include "support/temp_dir.h"

namespace korvessa {
namespace {
namespace fs = std::filesystem;

TEST(SignBodyReader, AgreesWithTheWholeBodyParsedAtOnce) {
    const std::string doc = base64Encode(asBytes("a document with some length to it, and a few bytes \xfb\xff"));
    const struct {
        const char* name;
        std::string body;
    } cases[] = {
        {"plain", R"({"fileBase64":")" + doc + R"(","pin":"1234"})"},
        {"in data", R"({"pin":"1","data":{"pin":"2","fileBase64":")" + doc + R"("}})"},
        {"data after the top-level one", R"({"fileBase64":"aGk=","data":{"fileBase64":")" + doc + R"("}})"},
        {"data is a string", R"({"fileBase64":")" + doc + R"(","data":"x","pin":"3"})"},
        {"data object without one", R"({"fileBase64":")" + doc + R"(","data":{"pin":"3"}})"},
        {"the last of two wins", R"({"fileBase64":")" + doc + R"(","fileBase64":"aGk="})"},
        {"the last data wins", R"({"data":{"fileBase64":")" + doc + R"("},"data":{"fileBase64":""}})"},
        {"escaped slashes", R"({"fileBase64":"\/+\/+\u0041Q==","pin":"1"})"},
        {"escaped key", R"({"file\u0042ase64":")" + doc + R"("})"},
        {"white space", "{ \"fileBase64\" :\n \"" + doc + "\" , \"pin\" : \"1\" }"},
        {"empty", R"({"fileBase64":"","pin":"1"})"},
        {"deeper is not the document", R"({"x":{"fileBase64":"!!"},"fileBase64":"aGk="})"},
        {"an array holds none", R"([{"fileBase64":"aGk="}])"},
        {"not a string", R"({"fileBase64":12})"},
        {"not Base64", R"({"fileBase64":"aGk=!","pin":"1"})"},
        {"escaped new line", R"({"fileBase64":"aGk\n=","pin":"1"})"},
        {"non-ASCII escape", R"({"fileBase64":"aG\u00e9k="})"},
        {"bad padding", R"({"fileBase64":"aGk"})"},
        {"raw control character", "{\"fileBase64\":\"aG\x01k=\"}"},
        {"not UTF-8 in the document", "{\"fileBase64\":\"aG\xffk=\"}"},
        {"UTF-8 in the document", "{\"fileBase64\":\"aG\xc3\xa9k=\"}"},
        {"lone surrogate", R"({"fileBase64":"aG\ud800k="})"},
        {"paired surrogates", R"({"fileBase64":"aG\ud83d\ude00k="})"},
        {"bad escape", R"({"fileBase64":"aG\qk="})"},
        {"bad unicode escape", R"({"fileBase64":"aG\u12"k="})"},
        {"unterminated", R"({"fileBase64":")" + doc},
        {"syntax error after it", R"({"fileBase64":")" + doc + R"(", oops})"},
        {"syntax error inside data", R"({"data":{"fileBase64":")" + doc + R"(",,}})"},
        {"too deep", R"({"fileBase64":")" + doc + "\",\"x\":" + std::string(70, '[') + std::string(70, ']') + "}"},
        {"too deep and not UTF-8", "{\"x\":\"\xff\",\"y\":" + std::string(70, '[')},
        {"brackets in strings", R"({"x":"[[[{{{","fileBase64":"aGk="})"},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole-body outcome is the reference, errors included, so streamed reading must fail
        // on the same inputs and in the same way.
        const test::SignBodyOutcome expected = test::readSignBodyWhole(c.body);
        // Pieces of 1, 3 and 7 bytes split escapes, surrogate pairs and multibyte UTF-8 across
        // feeds; size plus one delivers the whole body in a single feed.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}, c.body.size() + 1}) {
            SCOPED_TRACE(piece);
            EXPECT_EQ(test::readSignBodyStreamed(c.body, piece, dir.path() / "request"), expected);
        }
    }
}

// A 300000-byte document is written out in decoded form, while the kept text holds only "t" in its
// place, which document("t") resolves to the file.
TEST(SignBodyReader, KeepsTheBodyButNotItsDocument) {
    test::TempDir dir;
    const std::string doc = base64Encode(Bytes(300'000, 0x5a));
    SignBodyReader reader(dir.path());
    ASSERT_TRUE(reader.feed(R"({"pin":"1","fileBase64":")" + doc + R"(","fileName":"a.pdf"})"));
    ASSERT_TRUE(reader.finish());
    EXPECT_EQ(reader.kept(), R"({"pin":"1","fileBase64":"t","fileName":"a.pdf"})");
    EXPECT_EQ(fs::file_size(reader.document("t")->path), 300'000u);
}

// A fileName as long as kMaxKeptBytes, plus the surrounding JSON, goes over the limit: feed
// returns false, status becomes tooLarge, and kept never grows past the bound.
TEST(SignBodyReader, TheRestOfTheBodyIsBounded) {
    test::TempDir dir;
    SignBodyReader reader(dir.path());
    const std::string name(SignBodyReader::kMaxKeptBytes, 'n');
    EXPECT_FALSE(reader.feed(R"({"fileName":")" + name + R"("})"));
    EXPECT_EQ(reader.status(), SignBodyReader::Status::tooLarge);
    EXPECT_LE(reader.kept().size(), SignBodyReader::kMaxKeptBytes);
}

}  // namespace
}  // namespace korvessa
