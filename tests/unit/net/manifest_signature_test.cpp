/*
 * Tests the two-layer signature on update manifests: an Ed25519 signature over the canonical JSON,
 * wrapped by the response HMAC that also covers it. One generated key pair is shared by the tests.
 * Altered or foreign documents must fail even when their HMAC has been recomputed. The external
 * signing tool is run to prove it produces what the application verifies, and the last test fixes
 * how server error bodies become short status messages.
 */
#include "core/net/manifest_signature.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/base/file_util.h"
#include "core/net/server_reply.h"
#include "core/net/signed_response.h"
#include "support/manifest_keys.h"
#include "support/temp_dir.h"

namespace korvessa::net {
namespace {

using Json = nlohmann::ordered_json;
using test::ManifestKeyPair;

// The pair is generated once and kept in a function-local static, so the tests sign and verify
// with the same keys.
const ManifestKeyPair& key() {
    static const ManifestKeyPair k = ManifestKeyPair::generate();
    return k;
}

// Non-ASCII text, a floating-point number, null and a nested object with members out of order give
// the canonical form something to reorder and format.
Json manifest() {
    return Json::parse(R"({"available":true,"latest":"1.2.0","current":"1.1.0","size":10,
                           "notes":"Yeni sürüm","nested":{"b":[1,2.5,null],"a":false}})");
}

TEST(ManifestSignature, SignedManifest_Verifies) {
    // sign returns the manifest with the signature members added, and verify checks the Ed25519
    // signature against the build's keys.
    const Json signed_ = key().sign(manifest());
    EXPECT_TRUE(ManifestSignature::verify(signed_, key().keys()));
    // Member order and white space do not matter: the canonical form is signed.
    const Json reordered = Json::parse(Json(nlohmann::json::parse(signed_.dump(4))).dump());
    EXPECT_TRUE(ManifestSignature::verify(reordered, key().keys()));
    // The HMAC of the envelope covers the Ed25519 member as well.
    EXPECT_TRUE(SignedResponse::verify(signed_, key().keys().hmacKey));
}

TEST(ManifestSignature, TamperedOrForged_Refused) {
    const ManifestKeyPair other = ManifestKeyPair::generate();
    struct Case {
        const char* name;
        std::function<Json()> make;
        ManifestKeys keys;
    };
    const Case cases[] = {
        {"changed member", [] { Json j = key().sign(manifest()); j["latest"] = "9.9.9"; return j; }, key().keys()},
        {"added member", [] { Json j = key().sign(manifest()); j["extra"] = 1; return j; }, key().keys()},
        {"nested change", [] { Json j = key().sign(manifest()); j["nested"]["a"] = true; return j; }, key().keys()},
        // What anyone holding the program can do: rewrite the document and
        // recompute the HMAC with the key every copy carries.
        {"HMAC recomputed after a change",
         [] {
             Json j = key().sign(manifest());
             j["latest"] = "9.9.9";
             // The old HMAC member is removed before hmacOf runs, so the new HMAC is valid for the
             // altered body and only the Ed25519 signature can reveal the change.
             j.erase("signature");
             j["signature"] = SignedResponse::hmacOf(j);
             return j;
         },
         key().keys()},
        {"HMAC only", [] { Json j = manifest(); j["signature"] = SignedResponse::hmacOf(j); return j; }, key().keys()},
        {"signed by another key", [&] { return other.sign(manifest()); }, key().keys()},
        {"wrong HMAC", [] { Json j = key().sign(manifest()); j["signature"] = std::string(64, '0'); return j; },
         key().keys()},
        {"HMAC not a string", [] { Json j = key().sign(manifest()); j["signature"] = 5; return j; }, key().keys()},
        {"Ed25519 not Base64", [] { Json j = key().sign(manifest()); j["signatureEd25519"] = "***"; return j; },
         key().keys()},
        {"Ed25519 a number", [] { Json j = key().sign(manifest()); j["signatureEd25519"] = 1; return j; },
         key().keys()},
        {"no public key in the build", [] { return key().sign(manifest()); }, ManifestKeys{key().keys().hmacKey, {}}},
        {"not an object", [] { return Json::array({1, 2}); }, key().keys()},
    };
    // Every case must be refused, whether the Ed25519 signature, the HMAC, the document shape or
    // the key set is what is wrong.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // make builds each document afresh, so a change made for one case never carries into
        // another.
        EXPECT_FALSE(ManifestSignature::verify(c.make(), c.keys));
    }
}

TEST(ManifestSignature, SignedText_LeavesOutBothSignatures) {
    Json j = manifest();
    // The canonical text is taken before any signature member exists.
    const std::string before = ManifestSignature::signedText(j);
    j = key().sign(j);
    // Adding both signature members leaves the signed text unchanged, so neither signature covers
    // itself.
    EXPECT_EQ(ManifestSignature::signedText(j), before);
    // Without signature members, the signed text equals the response layer's plain canonical JSON.
    EXPECT_EQ(before, SignedResponse::canonicalJson(manifest()));
}

TEST(ManifestSignature, PublicKeyOfPrivateKey_MatchesTheRawKey) {
    // The public key derived from the private PEM must equal, once Base64-encoded, the raw key the
    // pair was generated with.
    EXPECT_EQ(ManifestSignature::publicKeyBase64(key().privatePem), base64Encode(key().publicKey));
    // Text that is not a key throws instead of yielding an empty key.
    EXPECT_THROW(ManifestSignature::publicKeyBase64("not a key"), std::invalid_argument);
}

// The maker's signing program and the application share the canonical form:
// what the program signs, the application accepts.
TEST(ManifestSignTool, SignsWhatTheApplicationAccepts) {
    test::TempDir dir;
    writeFileText(dir.path() / "key.pem", key().privatePem);
    writeFileText(dir.path() / "in.json", manifest().dump(2));
    const std::string tool = KORVESSA_MANIFEST_SIGN_TOOL;
    // std::system runs the command through the shell and returns its status, so 0 means the tool
    // succeeded.
    const auto run = [&](const std::string& args) { return std::system((tool + " " + args).c_str()); };
    const std::string d = dir.path().string();
    // The tool signs the manifest file with the same private key that the tests hold.
    ASSERT_EQ(run("sign --key " + d + "/key.pem --in " + d + "/in.json --out " + d + "/out.json"), 0);
    const Json signed_ = Json::parse(readFileText(dir.path() / "out.json"));
    EXPECT_TRUE(ManifestSignature::verify(signed_, key().keys()));
    ASSERT_EQ(run("public-key --key " + d + "/key.pem > " + d + "/pub.txt"), 0);
    // public-key prints the Base64 key followed by exactly one newline.
    EXPECT_EQ(readFileText(dir.path() / "pub.txt"), base64Encode(key().publicKey) + "\n");
    const std::string pub = base64Encode(key().publicKey);
    EXPECT_EQ(run("verify --public-key " + pub + " --in " + d + "/out.json > /dev/null"), 0);
    // Replacing the opening brace with one that starts a new member adds "x" to the document,
    // which the tool's verify must reject with a nonzero status.
    writeFileText(dir.path() / "bad.json", readFileText(dir.path() / "out.json").replace(0, 1, "{\"x\":1,"));
    EXPECT_NE(run("verify --public-key " + pub + " --in " + d + "/bad.json > /dev/null"), 0);
}

TEST(ServerReply, StatusMessage_BoundedPlainText) {
    struct Case {
        std::string body;
        std::string expected;
    };
    // A message is "HTTP <status>: " followed by the body. Newlines, tabs and carriage returns
    // become spaces. Text over 200 characters is cut there and a three-byte marker is added. Each
    // invalid byte becomes one fixed three-byte sequence.
    const Case cases[] = {
        {"Not found", "HTTP 404: Not found"},
        {"line one\nline\ttwo\r", "HTTP 404: line one line two "},
        {std::string(250, 'a'), "HTTP 404: " + std::string(200, 'a') + "\xE2\x80\xA6"},
        {std::string(200, 'a'), "HTTP 404: " + std::string(200, 'a')},
        // Characters, not bytes, are counted; a cut never splits one.
        {[] { std::string s; for (int i = 0; i < 201; ++i) s += "\xC4\xB1"; return s; }(),
         [] { std::string s = "HTTP 404: "; for (int i = 0; i < 200; ++i) s += "\xC4\xB1"; return s + "\xE2\x80\xA6"; }()},
        {std::string("a\xFF" "b\xC4", 4), "HTTP 404: a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
        {"", "HTTP 404: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // The status appears only in the prefix, so 404 serves for every case.
        EXPECT_EQ(ServerReply::statusMessage(404, asBytes(c.body)), c.expected);
    }
}

}  // namespace
}  // namespace korvessa::net
